/* Stand-in for the facade core's shared records until that core lands on this branch; the
 * layouts are the core's. Removed when the branches meet. */
#ifndef TALVEX_QZLIB_QZPREMERGE_H
#define TALVEX_QZLIB_QZPREMERGE_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#define QZ_OK 0
#define QZ_FAILED (-1)
#define QZ_NO_AGENT (-2)
#define QZ_BAD_ARGUMENT (-5)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QzAsyncArgs {
    int32_t agent;
    int32_t context;
    int32_t result;
} _QzAsyncArgs;

typedef void (*QzAsyncCallback)(_QzAsyncArgs args);

typedef struct _QzBinary {
    uint32_t count;
    const uint8_t* bytes;
} _QzBinary;

typedef struct _QzPortrait {
    int32_t crc;
    _QzBinary image;
} _QzPortrait;

typedef struct _QzLoginAccountData {
    const wchar_t* accountId;
    const wchar_t* mobileNo;
    const wchar_t* serviceAddress;
    const wchar_t* internalId;
    const wchar_t* passwordDigest;
    int16_t idType;
    int32_t presence;
} _QzLoginAccountData;

#ifdef __cplusplus
}
#endif

#endif
