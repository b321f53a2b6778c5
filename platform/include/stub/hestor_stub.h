/* hestor_stub.h - controls of the system-manager stand-in (libhestor_stub.so). */
#ifndef HESTOR_STUB_H
#define HESTOR_STUB_H

#include "hestor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context number that hestor_pik_get returns from now on (default 1). */
void hestor_stub_set_context(int context);
/* How many times hestor_pik_get has been called. */
unsigned long hestor_stub_calls(void);

#ifdef __cplusplus
}
#endif

#endif /* HESTOR_STUB_H */
