/* vzreason.h - the meaning of a reason code, for C and C++.
 *
 * xcsReasonText gives the short meaning of a reason code of the queue
 * interface calls, in lower case and without a full stop, to be shown after
 * the number: "reason 2053 (the queue is full)". It gives NULL for a code
 * that has no text (a caller prints the number alone). The text is static
 * and read-only: it stays valid for the life of the process, is never freed
 * by the caller, and the call is safe from any number of threads at once.
 *
 * Library: libvzreason (pkg-config module vzreason, CMake target
 * Norvane::reason). The common services (xcs.h) give the same call. */
#ifndef VZREASON_H
#define VZREASON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const char* xcsReasonText(int32_t reason);

#ifdef __cplusplus
}
#endif

#endif /* VZREASON_H */
