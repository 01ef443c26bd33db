/* Records of the own account that the business layer and the client interface share: the
 * connection test's report and the own profile.
 *
 * Contract: C and C++ see the same layouts (this header is compiled by both); C++ code also
 * gets zeroed defaults. Texts are zero-terminated wide texts, borrowed: whoever hands a record
 * over says how long they stay valid. Nothing here owns memory. */
#ifndef TALVEX_QZBIZ_API_QZACCOUNTTYPES_H
#define TALVEX_QZBIZ_API_QZACCOUNTTYPES_H

#include <stdint.h>
#include <wchar.h>

#include "qzbiz/api/QzApiTypes.h" /* QZ_FIELD_INIT */

#ifdef __cplusplus
extern "C" {
#endif

/* One report of the network test: the step (2 navigation, 3 HTTPS, 4 done) and its outcome
 * (0 started, 1 succeeded, 2 failed, 3 timed out). */
typedef struct _QzTestProxyInfo {
    int32_t step QZ_FIELD_INIT(0);
    int32_t result QZ_FIELD_INIT(0);
} _QzTestProxyInfo;

/* The own profile, as the profile query hands it out and the profile updates read it. */
typedef struct _QzUserInfo {
    const wchar_t* uniqueId QZ_FIELD_INIT(nullptr); /* internal id, else the raw address */
    const wchar_t* sid QZ_FIELD_INIT(nullptr);
    const wchar_t* uri QZ_FIELD_INIT(nullptr);
    const wchar_t* mobileNo QZ_FIELD_INIT(nullptr);
    const wchar_t* nickname QZ_FIELD_INIT(nullptr);
    const wchar_t* impresa QZ_FIELD_INIT(nullptr); /* the mood phrase */
    int32_t vipLevel QZ_FIELD_INIT(0);
    uint8_t carrierCode QZ_FIELD_INIT(0); /* 1 "CORVANE", 2 "TAMREL", else 0 */
    uint8_t carrierStatus QZ_FIELD_INIT(0);
    const wchar_t* name QZ_FIELD_INIT(nullptr);
    int32_t gender QZ_FIELD_INIT(0);
    int32_t bloodType QZ_FIELD_INIT(0);
    /* The birth date, laid out as a _QzSimpleDate; month and day 0 when not valid. */
    int16_t birthYear QZ_FIELD_INIT(0);
    int16_t birthMonth QZ_FIELD_INIT(0);
    int16_t birthDay QZ_FIELD_INIT(0);
    uint8_t birthdayValid QZ_FIELD_INIT(0);
    int32_t userRegion[3] QZ_FIELD_INIT({}); /* the dotted region's parts: nation, province, city */
    int32_t carrierRegion[3] QZ_FIELD_INIT({}); /* likewise */
    /* 0 from the queries; the profile update takes them as the lunar animal and sign. */
    int32_t lunarAnimal QZ_FIELD_INIT(0);
    int32_t horoscope QZ_FIELD_INIT(0);
    const wchar_t* company QZ_FIELD_INIT(nullptr);
    const wchar_t* companyWebsite QZ_FIELD_INIT(nullptr);
    const wchar_t* jobTitle QZ_FIELD_INIT(nullptr);
    const wchar_t* workEmail QZ_FIELD_INIT(nullptr);
    const wchar_t* workPhone QZ_FIELD_INIT(nullptr);
    int32_t scoreThird QZ_FIELD_INIT(0);
    int32_t scoreSecond QZ_FIELD_INIT(0);
    int32_t scoreFirst QZ_FIELD_INIT(0);
    uint8_t pwdQuestion QZ_FIELD_INIT(0); /* a password question is set */
    uint8_t saveXenoMsg QZ_FIELD_INIT(0); /* save messages from strangers */
    /* The home area as the profile's nation, province and city codes ("CN", "SH", "ARA"...,
     * the codes of the client's area table); empty texts when the profile names none. The
     * region numbers above read such letter codes as 0. */
    const wchar_t* nation QZ_FIELD_INIT(nullptr);
    const wchar_t* province QZ_FIELD_INIT(nullptr);
    const wchar_t* city QZ_FIELD_INIT(nullptr);
} _QzUserInfo;

#ifdef __cplusplus
}
#endif

#endif
