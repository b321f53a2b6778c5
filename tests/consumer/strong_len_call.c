/* A library that calls ulk_payload_len_get as an ordinary, strong
 * reference: the checks of the three-operation platform must refuse it
 * (it does not load beside a messaging library that lacks the call). */
#include "ulk.h"

uint32_t strong_len_call(const struct ulk_msg *msg);
uint32_t strong_len_call(const struct ulk_msg *msg) { return ulk_payload_len_get(msg); }
