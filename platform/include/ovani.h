/* ovani.h - the platform multi-chassis manager, as the kelm client library
 * uses it. */
#ifndef OVANI_H
#define OVANI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *role with the switch's local role; 0 when the role is known, any
 * other result when it is not. */
int ovani_api_get_local_perm_role(int32_t *role);

#ifdef __cplusplus
}
#endif

#endif /* OVANI_H */
