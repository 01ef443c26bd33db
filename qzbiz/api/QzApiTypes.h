/* The plain records every part of the client interface shares: the asynchronous-call record,
 * dates, byte blocks and portraits.
 *
 * Contract: C and C++ see the same layouts (this header is compiled by both); wide texts are
 * wchar_t (32-bit here) and zero-terminated. Nothing here owns memory: who owns the bytes a
 * record points at is said by the function or callback that hands the record over. */
#ifndef TALVEX_QZBIZ_API_QZAPITYPES_H
#define TALVEX_QZBIZ_API_QZAPITYPES_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

/* The client interface's exported functions. */
#ifndef QZ_API
#if defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The first argument of every asynchronous function, handed back to its callback: the agent
 * (the function finds its session with it), the caller's own word, and the result the facade
 * writes before calling back (0, or the operation's status code). */
typedef struct _QzAsyncArgs {
    int32_t agent;
    int32_t context;
    int32_t result;
} _QzAsyncArgs;

/* Called at most once, on the main thread, and only when the call returned 0. */
typedef void (*QzAsyncCallback)(_QzAsyncArgs args);

/* C++ code of the core keeps these records as members: there they start zeroed. */
#ifdef __cplusplus
#define QZ_FIELD_INIT(value) = value
#else
#define QZ_FIELD_INIT(value)
#endif

typedef struct _QzSimpleDate {
    int16_t year QZ_FIELD_INIT(0);
    int16_t month QZ_FIELD_INIT(0); /* 1 to 12 */
    int16_t day QZ_FIELD_INIT(0);   /* 1 to 31 */
} _QzSimpleDate;

/* Always local time. */
typedef struct _QzDateTime {
    int32_t year;
    int32_t month;        /* 1 to 12 */
    int32_t day_of_week;  /* 0 Sunday to 6 Saturday */
    int32_t day_of_month; /* 1 to 31 */
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} _QzDateTime;

typedef struct _QzBinary {
    uint32_t count;
    const uint8_t* bytes;
} _QzBinary;

typedef struct _QzPortrait {
    int32_t crc;
    _QzBinary image;
} _QzPortrait;

#ifdef __cplusplus
}

inline bool operator==(const _QzSimpleDate& a, const _QzSimpleDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}
inline bool operator!=(const _QzSimpleDate& a, const _QzSimpleDate& b) { return !(a == b); }
#endif

#endif
