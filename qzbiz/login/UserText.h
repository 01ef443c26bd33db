// The text forms in which the own profile travels: birth dates, the SMS-off
// time and the global-permission text of the privacy settings.
//
// Pure functions on values; any thread. Nothing here throws: text that does
// not parse gives the documented fallback.
#pragma once

#include <string>

#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Permission.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

// The own privacy record before the service names any value.
inline constexpr int DEFAULT_BIRTHDAY = 1;
inline constexpr int DEFAULT_BUDDY = 2;
inline constexpr int DEFAULT_BUSINESS = 0;
inline constexpr int DEFAULT_CONTACT = 1;
inline constexpr int DEFAULT_EMAIL = 0;
inline constexpr int DEFAULT_IVR = 2;
inline constexpr int DEFAULT_LOCATION = 1;
inline constexpr int DEFAULT_PHONE = 0;

CGlobalPermission MakeDefaultGlobalPermission();

// Whether an internal id that came from outside may name the user's folder:
// ASCII letters and digits only (the service's ids are decimal numbers), so
// that no id can hold a separator, ".." or anything a file system reads
// specially. The empty id is not safe either: it names no user.
bool IsSafeInternalId(const std::wstring& id);

namespace user_text {

// "%d-%d-%d"; a year below 1900 is written 1900, a month or day below 1 as 1.
std::wstring BirthDateToText(const _QzSimpleDate& date);
// Exactly three "-"-separated numbers (empty pieces dropped), else 0-0-0.
_QzSimpleDate TextToBirthDate(const std::wstring& text);

// "%d.%02d:%02d:%02d": whole days, then hours, minutes and seconds.
std::wstring SmsStatusToText(const qzsys::CPcTimeDelta& span);
// Days, hours, minutes and seconds as "%d.%d:%d:%d" reads them (missing fields
// count 0). Computed in 64 bits and kept inside the microsecond range, so a
// huge day count from the service cannot wrap into a negative time.
qzsys::CPcTimeDelta TextToSmsStatus(const std::wstring& text);

// Applies the items of a global-permission text ("key=value;...") to the
// record; keys not named keep their values. False for an empty text or one
// without any piece.
bool LoadGlobalPermission(const std::wstring& text, CGlobalPermission& record);
// The items of `changed` that are set (not -1) and differ from `held`, in the
// order birthday, buddy, business, contact, email, ivr, phone.
std::wstring GetGlobalPermissionString(const CGlobalPermission& changed,
                                       const CGlobalPermission& held);

}  // namespace user_text
}  // namespace qzbiz
