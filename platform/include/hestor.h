/* hestor.h - the platform system manager, as the kelm client library uses it. */
#ifndef HESTOR_H
#define HESTOR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The number of the context the calling process runs in. */
int hestor_pik_get(void);

#ifdef __cplusplus
}
#endif

#endif /* HESTOR_H */
