/*
 * Turns birth dates, SMS-off times and privacy settings into text and back, and checks ids before
 * they name a folder. The functions share no mutable state and can be called in any order. One
 * read-only table of keys drives both directions of the permission text, so a key added there is
 * parsed and written alike. Parsing is lenient: a broken permission item is skipped, and a time
 * that stops early keeps the fields read so far.
 */
#include "qzbiz/login/UserText.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace txt = qzsys::txtutil;

// Sets location too, although the permission text never carries it, so a record that starts here
// keeps DEFAULT_LOCATION through LoadGlobalPermission.
CGlobalPermission MakeDefaultGlobalPermission() {
    CGlobalPermission record;
    record.SetBirthdayPermission(DEFAULT_BIRTHDAY);
    record.SetBuddyPermission(DEFAULT_BUDDY);
    record.SetBusinessPermission(DEFAULT_BUSINESS);
    record.SetContactPermission(DEFAULT_CONTACT);
    record.SetEmailPermission(DEFAULT_EMAIL);
    record.SetIvrPermission(DEFAULT_IVR);
    record.SetLocationPermission(DEFAULT_LOCATION);
    record.SetPhonePermission(DEFAULT_PHONE);
    return record;
}

bool IsSafeInternalId(const std::wstring& id) {
    if (id.empty() || id.size() > 64) return false;
    for (wchar_t c : id) {
        // Explicit ranges keep the test independent of the locale; a letter such as "é" is
        // refused.
        const bool plain =
            (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!plain) return false;
    }
    return true;
}

namespace user_text {

namespace {

// One "%d" of the C scanner: blanks, a sign, digits. The value saturates at
// the int range instead of being undefined as it is for sscanf.
bool ScanInt(const std::wstring& text, size_t& at, std::int64_t& value) {
    // Works on a copy of the position: when no digit follows the blanks and sign, `at` and `value`
    // stay as they were.
    size_t i = at;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Once v has passed the int maximum further digits are skipped but still consumed. The
        // largest v is therefore 2147483647 * 10 + 9, which fits easily in 64 bits.
        if (v <= std::numeric_limits<std::int32_t>::max()) v = v * 10 + (text[i] - L'0');
    }
    if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
    value = negative ? -v : v;
    at = i;
    return true;
}

// Ties a key of the text to its getter and setter, so that loading and writing can loop over the
// fields instead of naming them.
struct TPermissionKey {
    const wchar_t* name;
    int (CGlobalPermission::*get)() const;
    void (CGlobalPermission::*set)(int);
};

// Location is kept by the client only: it is never part of the text.
const TPermissionKey kPermissionKeys[] = {
    {L"birthday", &CGlobalPermission::GetBirthdayPermission,
     &CGlobalPermission::SetBirthdayPermission},
    {L"buddy", &CGlobalPermission::GetBuddyPermission, &CGlobalPermission::SetBuddyPermission},
    {L"business", &CGlobalPermission::GetBusinessPermission,
     &CGlobalPermission::SetBusinessPermission},
    {L"contact", &CGlobalPermission::GetContactPermission,
     &CGlobalPermission::SetContactPermission},
    {L"email", &CGlobalPermission::GetEmailPermission, &CGlobalPermission::SetEmailPermission},
    {L"ivr", &CGlobalPermission::GetIvrPermission, &CGlobalPermission::SetIvrPermission},
    {L"phone", &CGlobalPermission::GetPhonePermission, &CGlobalPermission::SetPhonePermission},
};

}  // namespace

std::wstring BirthDateToText(const _QzSimpleDate& date) {
    // Only the lower bounds are enforced, and numbers are not padded: 0-0-0 becomes "1900-1-1".
    const int year = date.year < 1900 ? 1900 : date.year;
    const int month = date.month < 1 ? 1 : date.month;
    const int day = date.day < 1 ? 1 : date.day;
    return txt::int_to_wcs(year) + L"-" + txt::int_to_wcs(month) + L"-" + txt::int_to_wcs(day);
}

_QzSimpleDate TextToBirthDate(const std::wstring& text) {
    std::vector<std::wstring> pieces;
    txt::wcs_split(text, L"-", pieces);
    _QzSimpleDate date;
    if (pieces.size() != 3) return date;
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) txt::try_parse_wcs_to_int(pieces[i], values[i]);
    date.year = static_cast<int16_t>(values[0]);
    date.month = static_cast<int8_t>(values[1]);
    date.day = static_cast<int8_t>(values[2]);
    return date;
}

std::wstring SmsStatusToText(const qzsys::CPcTimeDelta& span) {
    const std::int64_t seconds = span.InSeconds();
    wchar_t buffer[64];
    // The size is given in characters, not bytes, as swprintf expects. For example, 93784 seconds
    // gives 1 day, 2 hours, 3 minutes and 4 seconds: "1.02:03:04".
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%lld.%02d:%02d:%02d",
                  static_cast<long long>(seconds / 86400), static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buffer;
}

qzsys::CPcTimeDelta TextToSmsStatus(const std::wstring& text) {
    static const wchar_t kSeparators[] = {L'.', L':', L':'};
    std::int64_t fields[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (!ScanInt(text, at, fields[i])) break;
        // The test for the last field comes first because kSeparators has only three entries. A
        // missing or wrong separator ends the scan without discarding earlier fields: "1.02" gives
        // 86400 + 7200 = 93600 seconds.
        if (i == 3 || at >= text.size() || text[at] != kSeparators[i]) break;
        ++at;
    }
    // ScanInt keeps the fields within the int range, so this sum cannot overflow 64 bits.
    std::int64_t seconds = fields[0] * 86400 + fields[1] * 3600 + fields[2] * 60 + fields[3];
    // The largest number of seconds that still fits in 64 bits as microseconds, 9223372036854. A
    // day count of 2147483647 exceeds it and is cut down here.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000;
    if (seconds > kLimit) seconds = kLimit;
    if (seconds < -kLimit) seconds = -kLimit;
    return qzsys::CPcTimeDelta::FromSeconds(seconds);
}

bool LoadGlobalPermission(const std::wstring& text, CGlobalPermission& record) {
    if (text.empty()) return false;
    std::vector<std::wstring> items;
    if (!txt::wcs_split(text, L";", items)) return false;
    for (const auto& item : items) {
        std::vector<std::wstring> parts;
        txt::wcs_split(item, L"=", parts);
        // An item without a value is skipped and the rest still apply; the result stays true even
        // if no item was usable.
        if (parts.size() < 2) continue;
        std::wstring key = parts[0];
        std::wstring value = parts[1];
        txt::wcs_trim(key, L" ");
        txt::wcs_trim(value, L" ");
        int number = 0;
        if (!txt::try_parse_wcs_to_int(value, number)) continue;
        for (const auto& k : kPermissionKeys) {
            // An unknown key matches no entry and is ignored. Matching is case-sensitive, and a
            // repeated key takes its last value.
            if (key == k.name) (record.*k.set)(number);
        }
    }
    return true;
}

std::wstring GetGlobalPermissionString(const CGlobalPermission& changed,
                                       const CGlobalPermission& held) {
    std::wstring text;
    for (const auto& k : kPermissionKeys) {
        const int value = (changed.*k.get)();
        // With buddy 2 and phone 1 in `changed`, and buddy 2 and phone 0 in `held`, only
        // "phone=1;" is written. If nothing differs the text is empty.
        if (value == -1 || value == (held.*k.get)()) continue;
        text += k.name;
        text += L"=";
        text += txt::int_to_wcs(value);
        text += L";";
    }
    return text;
}

}  // namespace user_text
}  // namespace qzbiz
