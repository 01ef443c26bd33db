/* Password digest and calendar utilities of the client interface.
 *
 * Contract:
 * - Plain C functions that need no agent and keep no state; they may run on
 *   any thread once the core has read its local configuration (the digest
 *   takes the password domain from it).
 * - Texts are zero-terminated wide texts whose units hold UTF-16 code units;
 *   a null text counts as empty.
 * - The digest functions report only by result (0, -1, -5) and write nothing
 *   into the caller's buffer on failure.
 * - The digest is password-equivalent: callers keep it only where a password
 *   may be kept and never log it.
 */
#ifndef TALVEX_QZLIB_QZUTILITY_H
#define TALVEX_QZLIB_QZUTILITY_H

#include <stdint.h>
#include <wchar.h>

#include "qzbiz/api/QzApiTypes.h"
#include "qzlib/QzLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room the digest needs: 40 hexadecimal digits and the terminating zero, with
 * the margin callers have always passed. */
#define QZ_PASSWORD_DIGEST_CAPACITY 50

/* The final digest of the password for the account's internal id (a decimal
 * number; null or empty gives the first-stage digest) as 40 lower-case hex
 * digits. 0 written; -1 capacity below 50; -5 a user id that is not a decimal
 * number in the signed 32-bit range, or a null buffer. */
QZ_API int32_t QuEncryptPasswordV4(const wchar_t* password, const wchar_t* userId,
                                   uint32_t capacity, wchar_t* buffer);
/* The first-stage digest of the password alone. 0, -1, or -5 for a null buffer. */
QZ_API int32_t QuEncryptPasswordV4Step1(const wchar_t* password, uint32_t capacity,
                                        wchar_t* buffer);
/* The final digest from a first-stage digest (hex text; odd length or a
 * non-hex digit counts as no bytes) and a user id that must be given.
 * 0, -1, -5 (null, empty or malformed user id, null buffer). */
QZ_API int32_t QuEncryptPasswordV4Step2(const wchar_t* step1Digest, const wchar_t* userId,
                                        uint32_t capacity, wchar_t* buffer);

/* The zodiac animal 1 (rat) to 12 (pig) of the date's lunar year; 0 outside
 * the lunar years 1900 to 2099 or for a month or day out of range. */
QZ_API uint32_t QuComputeLunar(_QzSimpleDate date);
/* The western zodiac sign 1 (Capricorn) to 12 (Sagittarius); 0 when the month
 * is not 1 to 12 or the day not 1 to 31. */
QZ_API uint32_t QuComputeHoroscope(_QzSimpleDate date);

#ifdef __cplusplus
}
#endif

#endif
