/* ovani_stub.h - controls of the multi-chassis stand-in (libovani_stub.so). */
#ifndef OVANI_STUB_H
#define OVANI_STUB_H

#include <stdint.h>

#include "ovani.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What ovani_api_get_local_perm_role does from now on: it returns result,
 * and stores role in its argument when write_role is non-zero.
 * Default: result 0, role 0, written. */
void ovani_stub_set(int result, int32_t role, int write_role);
/* How many times ovani_api_get_local_perm_role has been called. */
unsigned long ovani_stub_calls(void);

#ifdef __cplusplus
}
#endif

#endif /* OVANI_STUB_H */
