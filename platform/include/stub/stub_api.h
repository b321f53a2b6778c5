/* stub_api.h - how the stand-ins, and test programs that define platform or
 * C library functions themselves, export a definition: by its C name, and
 * visible even where the rest is built hidden. */
#ifndef STUB_API_H
#define STUB_API_H

#ifdef __cplusplus
#define STUB_API extern "C" __attribute__((visibility("default")))
#else
#define STUB_API __attribute__((visibility("default")))
#endif

#endif /* STUB_API_H */
