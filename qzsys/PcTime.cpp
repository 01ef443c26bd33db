/*
 * Converts between instants, held as microseconds since 1970 UTC, and calendar fields in UTC or
 * local time, and reads dates from free-form text. Fields become an instant through the C library,
 * and results outside the signed 32-bit seconds range saturate instead of failing. The parser
 * walks the text token by token, letting each token fill fields of one shared state, and combines
 * them only when the text is used up. Unknown tokens are passed over, so parsing fails only when
 * the day, month or year is missing.
 */
#include "qzsys/PcTime.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "qzsys/TxtUtil.h"

namespace qzsys {

namespace {

// Calendar values are kept within the signed 32-bit seconds range.
constexpr std::int64_t kMinSeconds = INT32_MIN;
// The range runs from 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC.
constexpr std::int64_t kMaxSeconds = INT32_MAX;
constexpr std::int64_t kMinTime = kMinSeconds * kMicrosecondsPerSecond;
// The largest calendar value with milliseconds, and the largest parsed one (whole seconds).
constexpr std::int64_t kMaxExplodedTime = kMaxSeconds * kMicrosecondsPerSecond + 999 * 1000;
constexpr std::int64_t kMaxParsedTime = kMaxSeconds * kMicrosecondsPerSecond;

bool InRange(std::int64_t seconds) { return seconds >= kMinSeconds && seconds <= kMaxSeconds; }

// Rounds towards minus infinity where "/" rounds towards zero: FloorDiv(-1, 1000) is -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::tm ToTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out for itself whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    // The conversions set the day of the week only on success; -1 left there
    // tells a failure apart from the valid result -1 (1969-12-31 23:59:59).
    tm.tm_wday = -1;
    return tm;
}

// Seconds of the fields as UTC or local time; false when they cannot be converted.
bool ConvertFields(std::tm tm, bool local, std::int64_t& seconds) {
    // Both calls normalise fields that are out of range, so a date that does not exist is not
    // refused: 30 February becomes 1 or 2 March. They change the tm they are given, which here is
    // this function's own copy.
    const std::time_t t = local ? ::mktime(&tm) : ::timegm(&tm);
    if (tm.tm_wday == -1) return false;
    seconds = t;
    return true;
}

CPcTime FromExploded(const _QzDateTime& e, bool local) {
    std::int64_t seconds = 0;
    const bool converted = ConvertFields(
        ToTm(e.year, e.month, e.day_of_month, e.hour, e.minute, e.second), local, seconds);
    if (!converted || !InRange(seconds)) {
        // Saturate in the direction of the overflow (an unconvertible value
        // lies beyond the range on the side its year points to).
        const bool below = converted ? seconds < kMinSeconds : e.year < 1970;
        return CPcTime(below ? kMinTime : kMaxExplodedTime);
    }
    // The millisecond always counts forward from the second, which makes this the inverse of
    // Explode: second -1 with millisecond 500 gives -500000 microseconds.
    return CPcTime((seconds * 1000 + e.millisecond) * 1000);
}

void Explode(std::int64_t time, bool local, _QzDateTime& e) {
    // Floor division, so a time before 1970 with a fraction of a second keeps
    // its second and gets a millisecond from 0 to 999.
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(time, kMicrosecondsPerSecond));
    // For a time of -1 microsecond, the second is -1 and the floored millisecond count is -1, so
    // the result is -1 + 1000 = 999, that is 23:59:59.999 on 1969-12-31. Anything finer than a
    // millisecond is dropped.
    const std::int64_t milliseconds =
        FloorDiv(time, kMicrosecondsPerMillisecond) - std::int64_t(seconds) * 1000;
    std::tm tm{};
    if (local) {
        ::localtime_r(&seconds, &tm);
    } else {
        ::gmtime_r(&seconds, &tm);
    }
    e.year = tm.tm_year + 1900;
    e.month = tm.tm_mon + 1;
    e.day_of_week = tm.tm_wday;
    e.day_of_month = tm.tm_mday;
    e.hour = tm.tm_hour;
    e.minute = tm.tm_min;
    e.second = tm.tm_sec;
    e.millisecond = static_cast<std::int32_t>(milliseconds);
}

// --- the free-form parser ------------------------------------------------------

// Only ASCII takes part in the grammar; every other unit is a plain character
// that belongs to whatever token it stands in.
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Signs end a token but are not among the skipped characters, because they may begin a zone
// offset.
bool EndsToken(wchar_t c) { return c == 0 || std::wcschr(L" \t,;-+/()[]", c) != nullptr; }
// wcschr also finds the terminating NUL, so without the test for 0 the end of the text would count
// as a separator and SkipSeparators would never stop.
bool IsSkipped(wchar_t c) { return c != 0 && std::wcschr(L" \t,;/()[]", c) != nullptr; }

// The parser tells apart only kNoZone, kGmt and kUt, after which a numeric offset may still
// follow. The other values just record that a zone is known.
enum EZone {
    kNoZone,
    kGmt,
    kUt,
    kPst,
    kPdt,
    kMst,
    kMdt,
    kCst,
    kCdt,
    kEst,
    kEdt,
    kAst,
    kNst,
    kBst,
    kMet,
    kEet,
    kJst
};

struct TZoneWord {
    const wchar_t* word;
    EZone zone;
    int offset_minutes;  // east of UTC
};

// Words are in lower case and three letters long, as ReadWord prepares them for comparison. "ut"
// is shorter and is handled there.
const TZoneWord kZoneWords[] = {
    {L"gmt", kGmt, 0},    {L"pst", kPst, -480}, {L"pdt", kPdt, -420}, {L"mst", kMst, -420},
    {L"mdt", kMdt, -360}, {L"cst", kCst, -360}, {L"cdt", kCdt, -300}, {L"est", kEst, -300},
    {L"edt", kEdt, -240}, {L"ast", kAst, -240}, {L"nst", kNst, -210}, {L"bst", kBst, 60},
    {L"met", kMet, 60},   {L"eet", kEet, 120},  {L"jst", kJst, 540},
};
const wchar_t* const kMonths[] = {L"jan", L"feb", L"mar", L"apr", L"may", L"jun",
                                  L"jul", L"aug", L"sep", L"oct", L"nov", L"dec"};
const wchar_t* const kWeekdays[] = {L"sun", L"mon", L"tue", L"wed", L"thu", L"fri", L"sat"};

constexpr int kUnset = -1;
// Cannot be kUnset, because "-0001" is an offset of -1 minute.
constexpr int kNoOffset = INT_MIN;

// Good for one text: the fields start unset and are not reset between calls. The text is held by
// reference and must outlive the parser. In general the first value found for a field wins, but a
// numeric date replaces a day or year read before it.
class CDateParser {
public:
    explicit CDateParser(const std::wstring& text) : m_text(text) {}

    bool Parse(CPcTime& result) {
        std::size_t i = 0;
        SkipSeparators(i);
        while (At(i) != 0) {
            const std::size_t start = i;
            ReadToken(i);
            // A sign is neither skipped as a separator nor passed by the loop below, so an unused
            // one would hold the parser in place for ever.
            if (i == start && (At(i) == L'+' || At(i) == L'-')) ++i;  // a sign that led nowhere
            while (!EndsToken(At(i))) ++i;
            SkipSeparators(i);
        }
        return Finish(result);
    }

private:
    // Past the end reads as NUL, so look-aheads need no bounds checks; an
    // embedded NUL ends the text.
    wchar_t At(std::size_t i) const { return i < m_text.size() ? m_text[i] : L'\0'; }

    std::size_t CountDigits(std::size_t i) const {
        std::size_t n = 0;
        while (IsAsciiDigit(At(i + n))) ++n;
        return n;
    }
    // A run of digits longer than any field saturates instead of overflowing.
    int Number(std::size_t i, std::size_t digits) const {
        long long value = 0;
        // ReadNumber passes runs of any length, so the loop stops as soon as the value exceeds
        // INT_MAX, well before a long long could overflow.
        for (std::size_t k = 0; k < digits && value <= INT_MAX; ++k)
            value = value * 10 + (At(i + k) - L'0');
        return value > INT_MAX ? INT_MAX : static_cast<int>(value);
    }

    void SkipSeparators(std::size_t& i) const {
        for (;;) {
            // Whether a dash separates or is a sign depends on the year. In "30-AUG-1966" the year
            // is still unset after "AUG", so the dash is skipped. In "30 Aug 1966 10:00 GMT-0800"
            // the year is known, so the dash stays and ReadOffset sees it.
            const wchar_t c = At(i);
            if (IsSkipped(c)) {
                ++i;
            } else if (c == L'-' && ((i > 0 && IsAsciiLetter(At(i - 1)) && m_year == kUnset) ||
                                     !IsAsciiDigit(At(i + 1)))) {
                ++i;  // "30-AUG-1966", or a dash that starts no number
            } else {
                return;
            }
        }
    }

    // Reads one token at i, moving i past what it used (a token it does not
    // recognise leaves i where it was; the caller skips to the token's end).
    void ReadToken(std::size_t& i) {
        const wchar_t c = At(i);
        if (IsAsciiLetter(c)) {
            ReadWord(i);
        } else if ((c == L'+' || c == L'-') && IsAsciiDigit(At(i + 1))) {
            ReadOffset(i);
        } else if (IsAsciiDigit(c)) {
            const std::size_t digits = CountDigits(i);
            const wchar_t after = At(i + digits);
            if (after == L':') {
                ReadTime(i, digits);
            } else if ((after == L'/' || after == L'-') && IsAsciiDigit(At(i + digits + 1))) {
                // With a month already known, the number before the slash or dash is passed over,
                // and what follows is read as a new token.
                if (m_month == kUnset) ReadNumericDate(i);
            } else if (!IsAsciiLetter(after)) {
                // Digits that run into a letter, as in "17th", are not used; Parse skips the whole
                // token.
                ReadNumber(i, digits);
            }
        }
    }

    void ReadWord(std::size_t& i) {
        // Only the first three letters are compared, so "August" and "Aug" are the same. The index
        // i is not moved: Parse skips the rest of the word and stops at a sign, which lets
        // "GMT+0200" continue with its offset.
        wchar_t word[4] = {};
        for (int k = 0; k < 3 && IsAsciiLetter(At(i + k)); ++k)
            word[k] = txtutil::wcs_to_lower(At(i + k));
        if (m_month == kUnset) {
            for (int m = 0; m < 12; ++m) {
                if (std::wcscmp(word, kMonths[m]) == 0) {
                    m_month = m + 1;
                    return;
                }
            }
        }
        if (m_day_of_week == kUnset) {
            for (int d = 0; d < 7; ++d) {
                if (std::wcscmp(word, kWeekdays[d]) == 0) {
                    m_day_of_week = d;
                    return;
                }
            }
        }
        // The first zone word wins, and an offset read earlier also blocks later words.
        if (m_zone != kNoZone) return;
        if (word[0] == L'u' && word[1] == L't' && !IsAsciiLetter(At(i + 2))) {
            m_zone = kUt;
            m_zone_word_offset = 0;
            return;
        }
        for (const auto& z : kZoneWords) {
            if (std::wcscmp(word, z.word) == 0) {
                m_zone = z.zone;
                m_zone_word_offset = z.offset_minutes;
                return;
            }
        }
    }

    void ReadOffset(std::size_t& i) {
        // Only the first offset counts, and only with no zone or after GMT or UT. After a word
        // such as "EST" the zone is already fixed.
        if (m_offset != kNoOffset || (m_zone != kNoZone && m_zone != kGmt && m_zone != kUt)) return;
        const std::size_t digits = CountDigits(i + 1);
        int minutes;
        // One or two digits are hours and four are hours and minutes: "+2" gives 120, "+0230"
        // gives 150 and "-0800" gives -480. Other lengths are ignored.
        if (digits == 1 || digits == 2) {
            minutes = Number(i + 1, digits) * 60;
        } else if (digits == 4) {
            minutes = Number(i + 1, 2) * 60 + Number(i + 3, 2);
        } else {
            return;
        }
        m_offset = At(i) == L'-' ? -minutes : minutes;
        // Marks the zone as known, so Finish does not treat the fields as local time.
        m_zone = kGmt;
        i += 1 + digits;
    }

    void ReadTime(std::size_t& i, std::size_t hour_digits) {
        if (m_hour != kUnset && m_minute != kUnset) return;
        if (hour_digits > 2) return;
        std::size_t p = i + hour_digits + 1;
        const std::size_t minute_digits = CountDigits(p);
        if (minute_digits == 0 || minute_digits > 2) return;
        int hour = Number(i, hour_digits);
        const int minute = Number(p, minute_digits);
        p += minute_digits;
        int second = kUnset;
        if (At(p) == L':') {
            const std::size_t second_digits = CountDigits(p + 1);
            if (second_digits > 2) return;
            // A colon without digits after it is accepted, and the seconds then count as 0.
            if (second_digits > 0) second = Number(p + 1, second_digits);
            p += 1 + second_digits;
        }
        // "12:05 am" becomes 0:05, "12:05 pm" stays 12:05 and "1:05 pm" becomes 13:05. Above 12
        // the marker is not looked for.
        if (hour <= 12) {
            std::size_t q = p;
            while (At(q) == L' ' || At(q) == L'\t') ++q;
            const wchar_t first = txtutil::wcs_to_lower(At(q));
            if (txtutil::wcs_to_lower(At(q + 1)) == L'm' && (first == L'a' || first == L'p')) {
                if (first == L'p' && hour >= 1 && hour <= 11) hour += 12;
                if (first == L'a' && hour == 12) hour = 0;
                p = q + 2;
            }
        }
        // Stored only after the whole time has been accepted, so a refused one leaves no half-set
        // fields. Ranges are not checked: 25:00 passes, and the later conversion carries it to
        // 1:00 on the next day.
        m_hour = hour;
        m_minute = minute;
        if (second != kUnset) m_second = second;
        i = p;
    }

    void ReadNumericDate(std::size_t& i) {
        std::size_t p = i;
        int numbers[3];
        std::size_t digits[3];
        for (int k = 0; k < 3; ++k) {
            digits[k] = CountDigits(p);
            const bool allowed = k == 1 ? (digits[k] == 1 || digits[k] == 2)
                                        : (digits[k] == 1 || digits[k] == 2 || digits[k] == 4);
            if (!allowed) return;
            numbers[k] = Number(p, digits[k]);
            p += digits[k];
            if (k < 2) {
                if (At(p) != L'/' && At(p) != L'-') return;
                ++p;
            }
        }
        if (IsAsciiLetter(At(p)) || IsAsciiDigit(At(p))) return;

        int year, month, day;
        std::size_t year_digits;
        // The first number decides the order. 0 or above 31 is a year: 1966/8/30. From 13 to 31 is
        // a day: 30/8/1966. Up to 12 is a month, so 3/4/2010 is March 4. 13/13/2010 fits no order
        // and is refused.
        if (numbers[0] == 0 || numbers[0] > 31) {
            if (numbers[1] > 12 || numbers[2] > 31) return;
            year = numbers[0], month = numbers[1], day = numbers[2], year_digits = digits[0];
        } else if (numbers[0] > 12 && numbers[1] > 12) {
            return;
        } else if (numbers[0] > 12) {
            day = numbers[0], month = numbers[1], year = numbers[2], year_digits = digits[2];
        } else {
            month = numbers[0], day = numbers[1], year = numbers[2], year_digits = digits[2];
        }
        m_month = month;
        m_day = day;
        SetYear(year, year_digits);
        i = p;
    }

    void ReadNumber(std::size_t& i, std::size_t digits) {
        const int value = Number(i, digits);
        if (digits == 4) {
            if (m_year == kUnset) SetYear(value, digits);
        } else if (digits == 2) {
            // In "30 Aug 66" the 30 becomes the day, and the 66, finding the day taken, becomes
            // the year. A two-digit number above 31 goes straight to the year.
            if (m_day == kUnset && value < 32) {
                m_day = value;
            } else if (m_year == kUnset) {
                SetYear(value, digits);
            }
        } else if (digits == 1) {
            if (m_day == kUnset) m_day = value;
        } else {
            return;
        }
        i += digits;
    }

    void SetYear(int year, std::size_t digits) {
        // Two-digit years cover 1970 to 2069: 69 gives 2069 and 70 gives 1970. Four digits are
        // taken as written, so "0066" is the year 66.
        if (digits < 3) year += year < 70 ? 2000 : 1900;
        m_year = year;
    }

    bool Finish(CPcTime& result) const {
        // The date must be complete, while a missing time means midnight and a missing zone means
        // local time.
        if (m_month == kUnset || m_day == kUnset || m_year == kUnset) return false;
        const int hour = m_hour == kUnset ? 0 : m_hour;
        const int minute = m_minute == kUnset ? 0 : m_minute;
        const int second = m_second == kUnset ? 0 : m_second;
        const std::tm fields = ToTm(m_year, m_month, m_day, hour, minute, second);

        int offset = m_offset != kNoOffset ? m_offset : m_zone_word_offset;
        if (m_zone == kNoZone) {
            std::int64_t seconds;
            // mktime applies the local rules of the date itself. Years before 1970, and results it
            // cannot give within the range, go on to the UTC conversion below with one fixed local
            // offset.
            if (m_year >= 1970 && ConvertFields(fields, true, seconds) && InRange(seconds)) {
                result = CPcTime(seconds * kMicrosecondsPerSecond);
                return true;
            }
            offset = LocalOffsetAtEpoch();
        }

        std::int64_t seconds;
        const bool converted = ConvertFields(fields, false, seconds);
        if (!converted || !InRange(seconds)) {
            const bool below = converted ? seconds < kMinSeconds : m_year <= 1969;
            // A date beyond the range is still a success: the caller gets the nearest limit and
            // true.
            result = CPcTime(below ? kMinTime : kMaxParsedTime);
            return true;
        }
        // An offset east of UTC is taken off: 10:00 with +0200 is 08:00 UTC.
        result = CPcTime((seconds - std::int64_t(offset) * 60) * kMicrosecondsPerSecond);
        return true;
    }

    // The local zone's offset east of UTC at 1970-01-02 00:00:00 UTC, in minutes.
    static int LocalOffsetAtEpoch() {
        // One day after the epoch, so that zones west of UTC still fall in January and the day
        // arithmetic holds. At UTC-5 the local time is January 1, 19:00, which gives -1440 + 1140
        // = -300.
        const std::time_t instant = 86400;
        std::tm local{};
        ::localtime_r(&instant, &local);
        return (local.tm_mday - 2) * 1440 + local.tm_hour * 60 + local.tm_min;
    }

    const std::wstring& m_text;
    int m_day_of_week = kUnset;
    int m_month = kUnset;
    int m_day = kUnset;
    int m_year = kUnset;
    int m_hour = kUnset;
    int m_minute = kUnset;
    int m_second = kUnset;
    EZone m_zone = kNoZone;
    int m_zone_word_offset = 0;
    int m_offset = kNoOffset;
};

}  // namespace

// Reads a clock that never goes backwards but has no fixed relation to the calendar, so only
// differences between ticks mean anything.
CPcTimeTicks CPcTimeTicks::Now() {
    using namespace std::chrono;
    return CPcTimeTicks(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

CPcTime CPcTime::Now() {
    using namespace std::chrono;
    return CPcTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

CPcTime CPcTime::FromTimeT(std::time_t seconds) {
    return seconds == 0 ? CPcTime() : CPcTime(std::int64_t(seconds) * kMicrosecondsPerSecond);
}

std::time_t CPcTime::ToTimeT() const {
    // Division here rounds towards zero, unlike in Explode: -1.5 seconds gives -1, where Explode
    // uses second -2.
    return IsNull() ? 0 : static_cast<std::time_t>(m_time / kMicrosecondsPerSecond);
}

CPcTime CPcTime::FromUTCExploded(const _QzDateTime& exploded) {
    return FromExploded(exploded, false);
}
CPcTime CPcTime::FromLocalExploded(const _QzDateTime& exploded) {
    return FromExploded(exploded, true);
}
void CPcTime::UTCExplode(_QzDateTime& exploded) const { Explode(m_time, false, exploded); }
void CPcTime::LocalExplode(_QzDateTime& exploded) const { Explode(m_time, true, exploded); }

_QzDateTime CPcTime::ToUTCDateTime() const {
    _QzDateTime exploded;
    UTCExplode(exploded);
    return exploded;
}

_QzDateTime CPcTime::ToLocalDateTime() const {
    _QzDateTime exploded;
    LocalExplode(exploded);
    return exploded;
}

CPcTime CPcTime::LocalMidnight() const {
    _QzDateTime exploded = ToLocalDateTime();
    // Clearing the local fields and converting back finds midnight even on days of 23 or 25 hours,
    // because daylight saving is worked out anew for that moment.
    exploded.hour = exploded.minute = exploded.second = exploded.millisecond = 0;
    return FromLocalExploded(exploded);
}

bool CPcTime::FromString(const std::wstring& text, CPcTime& time) {
    if (text.empty()) return false;
    CPcTime parsed;
    if (!CDateParser(text).Parse(parsed)) return false;
    // Written only on success, so after a false return the caller's value is unchanged.
    time = parsed;
    return true;
}

std::wstring qz_date_time_to_string(const _QzDateTime& t, EDateFormat format) {
    // Numbers are not padded: five past nine gives "9:5". A format outside the listed ones gives
    // empty text.
    auto n = [](std::int32_t value) { return std::to_wstring(value); };
    switch (format) {
        case EDateFormat_YearMonthDay:
            return n(t.year) + L"-" + n(t.month) + L"-" + n(t.day_of_month);
        case EDateFormat_MonthDay:
            return n(t.month) + L"-" + n(t.day_of_month);
        case EDateFormat_HourMinute:
            return n(t.hour) + L":" + n(t.minute);
        case EDateFormat_DateTime:
            return n(t.year) + L"-" + n(t.month) + L"-" + n(t.day_of_month) + L" " + n(t.hour) +
                   L":" + n(t.minute) + L":" + n(t.second);
    }
    return std::wstring();
}

}  // namespace qzsys
