/*
 * Checks the time types against outside references: GNU date and python3 for parsing and for
 * splitting instants into fields, and hand-computed constants for edge cases. Values are 64-bit
 * counts of microseconds since 1970, while conversions from text or fields saturate at the signed
 * 32-bit range of seconds. Tests that depend on local time set TZ through a scoped object first,
 * since both the C library here and the child processes read it. The remaining tests cover span
 * arithmetic, ticks and the short text forms.
 */
#include "qzsys/PcTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "qzsys/tests/Counterpart.h"

namespace {

using qzsys::_QzDateTime;
using qzsys::CPcTime;
using qzsys::CPcTimeDelta;
using qzsys::CPcTimeTicks;

constexpr std::int64_t kSecond = 1000000;
// The lowest 32-bit second, 1901-12-13 20:45:52 UTC, in microseconds.
constexpr std::int64_t kMin = -2147483648LL * kSecond;

// Sets TZ for our code (and for child processes) for the lifetime of the object.
class CScopedTimeZone {
public:
    // tzset makes the C library take up the new TZ. Objects of this class may nest, as each one
    // restores the value it found.
    explicit CScopedTimeZone(const char* zone) {
        // The text is copied because the setenv below may invalidate the pointer from getenv.
        // m_had separates a TZ that was not set from one set to an empty text.
        if (const char* old = ::getenv("TZ")) m_old = old, m_had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CScopedTimeZone() {
        if (m_had) {
            ::setenv("TZ", m_old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Months count from 1. The fields are not checked, so callers can pass day 0 or month 13 on
// purpose; day_of_week is left as constructed.
_QzDateTime Fields(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    _QzDateTime t;
    t.year = year, t.month = month, t.day_of_month = day;
    t.hour = hour, t.minute = minute, t.second = second, t.millisecond = ms;
    return t;
}

// One zone lies west of UTC and has daylight saving, the other lies east, so a wrong sign or a
// missed summer hour shows in at least one of them.
const char* const kZones[] = {"America/New_York", "Asia/Shanghai"};

// Each text is parsed by us and by an independent oracle, in two time zones:
// GNU date -d reads the same text where it reads it the same way; otherwise a
// python3 expression computes the instant the text stands for.
struct TDateCase {
    // Each row sets exactly one of date_text and python; the test picks the reference by whether
    // date_text is null.
    const wchar_t* text;
    const char* date_text;  // given to date -d, or null
    const char* python;     // python3 expression for the seconds, or null
};

// An offset counts after GMT but not after PST: 10:00 GMT+2 is 08:00 UTC, while 10:00 PST+0300 is
// 18:00 UTC, plain PST. In 17/5/2010 the 17 cannot be a month, so it is the day; 5/6/2010 is 6
// May. For 30-AUG-1966 in New York the offset of January 1970, five hours, applies although it was
// summer, giving 05:00 UTC.
const TDateCase kDateCases[] = {
    {L"Mon, 17 May 2010 10:20:30 GMT", "Mon, 17 May 2010 10:20:30 GMT", nullptr},
    {L"Mon, 17 May 2010 10:20:30 +0800", "Mon, 17 May 2010 10:20:30 +0800", nullptr},
    {L"10 Jun 2010 8:05:06 -0130", "10 Jun 2010 8:05:06 -0130", nullptr},
    {L"2010-05-17 10:20:30", "2010-05-17 10:20:30", nullptr},
    {L"2010-01-17 10:20:30", "2010-01-17 10:20:30", nullptr},
    {L"2010/05/17", "2010/05/17", nullptr},
    {L"5/6/2010", "5/6/2010", nullptr},
    {L"17/5/2010", nullptr, "time.mktime((2010,5,17,0,0,0,0,0,-1))"},
    {L"17-May-2010", "17-May-2010", nullptr},
    {L"May 17 10", nullptr, "time.mktime((2010,5,17,0,0,0,0,0,-1))"},
    {L"10:05pm 17 May 2010", "10:05pm 17 May 2010", nullptr},
    {L"17 May 2010 12:30 am", "17 May 2010 12:30 am", nullptr},
    {L"17 May 2010 12:30 PM", "17 May 2010 12:30 PM", nullptr},
    {L"17 May 2010 13:30 pm", nullptr, "time.mktime((2010,5,17,13,30,0,0,0,-1))"},
    {L"17 May 2010 10:00 PST", "17 May 2010 10:00 PST", nullptr},
    {L"17 May 2010 10:00 PDT", "17 May 2010 10:00 PDT", nullptr},
    {L"17 May 2010 10:00 ast", "17 May 2010 10:00 ast", nullptr},
    {L"17 May 2010 10:00 AST", "17 May 2010 10:00 AST", nullptr},
    {L"17 May 2010 10:00 nst", "17 May 2010 10:00 nst", nullptr},
    {L"17 May 2010 10:00 jst", "17 May 2010 10:00 jst", nullptr},
    {L"17 May 2010 10:00 EET", "17 May 2010 10:00 EET", nullptr},
    {L"17 May 2010 10:00 ut", "17 May 2010 10:00 ut", nullptr},
    {L"Thu, 1 Jul 2010 7:08 EDT", "Thu, 1 Jul 2010 7:08 EDT", nullptr},
    {L"17 May 2010 10:00 GMT+2", nullptr, "calendar.timegm((2010,5,17,8,0,0))"},
    {L"17 May 2010 10:00 PST+0300", nullptr, "calendar.timegm((2010,5,17,18,0,0))"},
    {L"Feb 30 2010 GMT", nullptr, "calendar.timegm((2010,3,2,0,0,0))"},
    {L"2010-00-15", nullptr, "time.mktime((2009,12,15,0,0,0,0,0,-1))"},
    {L"Sat, 19 Jan 2038 03:14:07 GMT", "Sat, 19 Jan 2038 03:14:07 GMT", nullptr},
    {L"Fri, 13 Dec 1901 20:45:52 GMT", "Fri, 13 Dec 1901 20:45:52 GMT", nullptr},
    {L"Wed, 31 Dec 1969 23:59:59 GMT", "Wed, 31 Dec 1969 23:59:59 GMT", nullptr},
    // Before 1970 a text without zone takes the local offset of 1970-01-02.
    {L"30-AUG-1966", nullptr,
     "calendar.timegm((1966,8,30,0,0,0)) - (calendar.timegm(time.localtime(86400)) - 86400)"},
    // Outside the 32-bit seconds range the result saturates.
    {L"Sat, 19 Jan 2038 03:14:08 GMT", nullptr, "2147483647"},
    {L"17 May 2050 10:00 GMT", nullptr, "2**31 - 1"},
    {L"2050-05-17", nullptr, "2**31 - 1"},
    {L"17 May 1850 10:00 GMT", nullptr, "-2**31"},
    // Non-ASCII text around the date is ordinary text, not a failure.
    {L"\x661f\x671f\x4e00 17 May 2010 10:00 GMT", "17 May 2010 10:00 GMT", nullptr},
};

TEST(PcTimeFromString, AgreesWithDateAndPythonInTwoTimeZones) {
    for (const char* zone : kZones) {
        // The children inherit TZ from our environment.
        const CScopedTimeZone scoped(zone);
        // The texts of a zone are sent in one batch per reference program, which saves starting a
        // process for each case.
        std::string dates;
        std::string script = "import calendar, time\n";
        for (const auto& c : kDateCases) {
            if (c.date_text) dates += std::string(c.date_text) + "\n";
            // int() drops the fraction, because time.mktime returns a float.
            if (c.python) script += std::string("print(int(") + c.python + "))\n";
        }
        // date -f - reads one text per line from standard input, and +%s prints seconds since
        // 1970. A text that date rejects gives no output line, which would shift the answers of
        // the cases after it.
        const auto from_date =
            qzsys_test::lines(qzsys_test::run({"date", "-f", "-", "+%s"}, dates).out);
        const auto from_python = qzsys_test::lines(qzsys_test::python(script).out);

        // Separate positions in the two answer lists; each moves only when a row uses that
        // reference, so rows may be mixed freely.
        std::size_t d = 0, p = 0;
        for (const auto& c : kDateCases) {
            // When a list runs short, "?" equals no number, so the case fails instead of reading
            // past the end.
            const std::string expected = c.date_text
                                             ? (d < from_date.size() ? from_date[d++] : "?")
                                             : (p < from_python.size() ? from_python[p++] : "?");
            CPcTime time;
            ASSERT_TRUE(CPcTime::FromString(c.text, time))
                << zone << ": " << (c.date_text ? c.date_text : c.python);
            EXPECT_EQ(std::to_string(time.ToInt64Value() / kSecond), expected)
                << zone << ": text #" << (&c - kDateCases);
            // Makes sure that the division above did not hide a fraction. It also shows that
            // saturated texts end on a whole second, unlike saturated fields, which end on .999.
            EXPECT_EQ(time.ToInt64Value() % kSecond, 0);
        }
    }
}

TEST(PcTimeFromString, TextsWithoutAFullDateFailAndLeaveTheTimeAlone) {
    // A date needs a day, a month and a year: 17/13/2010 has no possible month, 201 is not taken
    // as a year, and a bare time is not enough. The last text has a digit run too long for a
    // 32-bit number.
    const wchar_t* const texts[] = {L"",
                                    L"May 2010",
                                    L"17 May",
                                    L"17/13/2010",
                                    L"hello world",
                                    L"10:20:30",
                                    L"2010",
                                    L"-",
                                    L"+",
                                    L"17 123 May",
                                    L"17 May 201",
                                    L"1/2/3x",
                                    L"\xd800\xdc00 17",
                                    L"ay 44444444444420 201"};
    for (const wchar_t* text : texts) {
        // A starting value that no parse would leave by chance, so a partly written result shows
        // up.
        CPcTime time(12345);
        EXPECT_FALSE(CPcTime::FromString(text, time)) << std::wstring(text).size();
        EXPECT_EQ(time.ToInt64Value(), 12345);
    }
}

// Cases whose exact instant is fixed by the reading rules rather than by a zone.
TEST(PcTimeFromString, ReadingRules) {
    // With UTC as local time, texts without a zone have one fixed answer too.
    const CScopedTimeZone utc("UTC");
    // The base is 1274054400, midnight UTC on 17 May 2010. For example, 10:00 GMT-0130 is 11:30
    // UTC, or 41400 s later: 1274095800. With +01 +05 only the first counts, so 10:00 becomes
    // 09:00, or 32400 s later: 1274086800. Two-digit years from 70 belong to the 1900s, and those
    // up to 69 to the 2000s.
    const struct {
        const wchar_t* text;
        std::int64_t seconds;
    } cases[] = {
        {L"Mon, 17 May 2010 10:20:30 GMT", 1274091630},
        {L"17 may 2010 10:20 gmt", 1274091600},               // second unset counts as 0
        {L"17 May 2010 10:20: GMT", 1274091600},              // empty second
        {L"17 May 2010 10:20:30:40 GMT", 1274091630},         // tail of the token ignored
        {L"Tuesday, May 17, 2010 10:20:30 GMT", 1274091630},  // words past three letters
        {L"17 May 10", 1274054400},                           // two-digit year
        {L"17 May 69", 2147483647},                           // 2069 saturates
        {L"17 May 70", 11750400},                             // 1970
        {L"1/2/00", 946771200},                               // 2000-01-02 (m/d/y)
        {L"00/1/2", 946771200},                               // year first when 0
        {L"[17 May 2010] (10:20)", 1274091600},
        {L"17 May 2010 10:00 GMT-0130", 1274095800},
        {L"17 May 2010 10:00 +01 +05", 1274086800},  // first offset wins
        {L"17 May 2010 10:00 EST EDT", 1274108400},  // first zone word wins
        {L"17 May 2010 10:00 Jun", 1274090400},      // second month word ignored
        {L"12:30 am 17 May 2010", 1274056200},
        {L"0:30 pm 17 May 2010", 1274056200},    // 0 pm stays 0
        {L"17 May 2010 10:00 utx", 1274090400},  // "ut" only alone, else local (UTC here)
    };
    for (const auto& c : cases) {
        CPcTime time;
        ASSERT_TRUE(CPcTime::FromString(c.text, time)) << std::wstring(c.text).size();
        EXPECT_EQ(time.ToInt64Value(), c.seconds * kSecond) << time.ToInt64Value();
    }
}

TEST(PcTimeExploded, SaturatesOutsideTheSignedThirtyTwoBitRange) {
    const CScopedTimeZone zone("Asia/Shanghai");
    // The upper limit includes 999 ms, so it equals the last instant still in range, 03:14:07.999
    // on 19 January 2038. The lower limit is the whole second kMin.
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(2050, 1, 1, 0, 0, 0)).ToInt64Value(),
              2147483647999000LL);
    EXPECT_EQ(CPcTime::FromLocalExploded(Fields(2050, 1, 1, 0, 0, 0)).ToInt64Value(),
              2147483647999000LL);
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(1850, 1, 1, 0, 0, 0)).ToInt64Value(), kMin);
    // One second before 1970 plus 250 ms is -750000. The C conversion functions also return -1 on
    // failure, so this checks that a real -1 is not taken for an error.
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(1969, 12, 31, 23, 59, 59, 250)).ToInt64Value(),
              -750000);
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(2038, 1, 19, 3, 14, 7, 999)).ToInt64Value(),
              2147483647999000LL);
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(2038, 1, 19, 3, 14, 8)).ToInt64Value(),
              2147483647999000LL);
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(1901, 12, 13, 20, 45, 52)).ToInt64Value(), kMin);
    // One second below the range gives the same value as the lowest second itself.
    EXPECT_EQ(CPcTime::FromUTCExploded(Fields(1901, 12, 13, 20, 45, 51)).ToInt64Value(), kMin);
}

TEST(PcTimeExploded, FieldsRollOverAsTheCLibraryNormalises) {
    // The conversion is from UTC, so these numbers hold in whatever zone the test runs.
    const struct {
        _QzDateTime in;
        std::int64_t seconds;
    } cases[] = {
        {Fields(2010, 3, 0, 0, 0, 0), 1267315200},    // day 0: 2010-02-28
        {Fields(2010, 5, 17, 24, 0, 0), 1274140800},  // hour 24: next day
        {Fields(2010, 13, 1, 0, 0, 0), 1293840000},   // month 13: next January
        {Fields(2010, 0, 15, 0, 0, 0), 1260835200},   // month 0: previous December
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPcTime::FromUTCExploded(c.in).ToInt64Value(), c.seconds * kSecond);
    }
}

// Instants spread over the range, broken down by us and by python's time module.
TEST(PcTimeExploded, ExplodeAgreesWithPythonInBothTimeZones) {
    std::vector<std::int64_t> instants;
    // A fixed seed gives the same instants in each run, so a failure can be repeated.
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 40; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The remainder lies in 0 to 4294967295; subtracting 2^31 moves it to -2147483648 to
        // 2147483647, the whole supported range.
        instants.push_back(std::int64_t(x % 4294967296ULL) - 2147483648LL);
    }
    // The random values are unlikely to hit these: the start of 1970, the second before it, and
    // the last second in range.
    instants.push_back(0);
    instants.push_back(-1);
    instants.push_back(2147483647);
    for (const char* zone : kZones) {
        for (const bool local : {false, true}) {
            const CScopedTimeZone scoped(zone);
            std::string list;
            for (auto s : instants) list += std::to_string(s) + ",";
            // Python counts weekdays from Monday as 0, while day_of_week counts from Sunday.
            // (tm_wday + 1) % 7 converts: Thursday goes from 3 to 4, Sunday from 6 to 0.
            const auto lines = qzsys_test::lines(
                qzsys_test::python("import time\nfor s in [" + list + "]:\n t=time." +
                                   (local ? "localtime" : "gmtime") +
                                   "(s); print(t.tm_year, t.tm_mon, (t.tm_wday+1)%7, t.tm_mday,"
                                   " t.tm_hour, t.tm_min, t.tm_sec)")
                    .out);
            // The loop below indexes lines by instant, so a failed or short python run has to stop
            // the test here.
            ASSERT_EQ(lines.size(), instants.size());
            for (std::size_t i = 0; i < instants.size(); ++i) {
                // The added 123 ms also tests rounding before 1970: second -1 becomes -877000
                // microseconds, which must still split into second 59 and 123 ms.
                const CPcTime time(instants[i] * kSecond + 123000);
                const _QzDateTime t = local ? time.ToLocalDateTime() : time.ToUTCDateTime();
                std::ostringstream ours;
                ours << t.year << ' ' << t.month << ' ' << t.day_of_week << ' ' << t.day_of_month
                     << ' ' << t.hour << ' ' << t.minute << ' ' << t.second;
                EXPECT_EQ(ours.str(), lines[i]) << zone << " " << instants[i];
                EXPECT_EQ(t.millisecond, 123);
                const CPcTime back =
                    local ? CPcTime::FromLocalExploded(t) : CPcTime::FromUTCExploded(t);
                // Only UTC fields name a single instant. When New York sets its clocks back, one
                // local hour occurs twice, so the way back from local fields may land an hour off.
                if (!local) {
                    EXPECT_EQ(back, time);
                }
            }
        }
    }
}

// -1.5 s is split as second -2 plus 500 ms, giving 23:59:58.500; truncating toward zero would give
// second 59 and a negative fraction.
TEST(PcTimeExploded, FractionBeforeNineteenSeventyKeepsItsSecond) {
    const _QzDateTime t = CPcTime(-1500000).ToUTCDateTime();
    EXPECT_EQ(t.year, 1969);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.millisecond, 500);
}

TEST(PcTimeExploded, LocalMidnightIsTheStartOfTheLocalDay) {
    const CScopedTimeZone zone("Asia/Shanghai");
    CPcTime time;
    ASSERT_TRUE(
        CPcTime::FromString(L"17 May 2010 20:30:00 GMT", time));  // 18 May 04:30 in Shanghai
    // The local date is already 18 May, so its midnight is 16:00 UTC on the 17th. Cutting at UTC
    // midnight would give 1274054400 instead.
    EXPECT_EQ(time.LocalMidnight().ToInt64Value(), 1274112000LL * kSecond);  // 17 May 16:00 UTC
}

TEST(PcTimeValues, TimeTAndNull) {
    // Null is the value 0, so the first instant of 1970 cannot be told apart from an unset time.
    EXPECT_TRUE(CPcTime::FromTimeT(0).IsNull());
    EXPECT_EQ(CPcTime().ToTimeT(), 0);
    EXPECT_EQ(CPcTime::FromTimeT(-5).ToInt64Value(), -5 * kSecond);
    // ToTimeT truncates toward zero, unlike the split into fields: -1.5 s gives -1 here, but
    // second 58 there.
    EXPECT_EQ(CPcTime(-1500000).ToTimeT(), -1);
    EXPECT_EQ(CPcTime(2999999).ToTimeT(), 2);
    // Read before Now() so that it is a lower bound; the five seconds above it allow for a slow
    // machine.
    const std::int64_t before = std::int64_t(::time(nullptr));
    const std::int64_t now = CPcTime::Now().ToTimeT();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
}

TEST(PcTimeValues, DeltaUnitsTruncateTowardZero) {
    const CPcTimeDelta d = CPcTimeDelta::FromMicroseconds(-1500000);
    EXPECT_EQ(d.InSeconds(), -1);
    EXPECT_DOUBLE_EQ(d.InSecondsF(), -1.5);
    EXPECT_DOUBLE_EQ(d.InMillisecondsF(), -1500.0);
    EXPECT_EQ(d.InMilliseconds(), -1500);
    EXPECT_EQ(CPcTimeDelta::FromDays(2).InHours(), 48);
    EXPECT_EQ(CPcTimeDelta::FromHours(-25).InDays(), -1);
    EXPECT_EQ(CPcTimeDelta::FromMinutes(3).InSeconds(), 180);
    EXPECT_EQ(CPcTimeDelta::FromSeconds(1).InMicroseconds(), 1000000);
    EXPECT_EQ(CPcTimeDelta::FromMilliseconds(7).ToInternalValue(), 7000);
    EXPECT_EQ(CPcTimeDelta::FromMinutes(90).InHours(), 1);
    // Dividing by a number keeps the fraction, since the span is held in microseconds; dividing a
    // span by a span gives a whole count, so 7 s / 2 s is 3.
    EXPECT_EQ(CPcTimeDelta::FromSeconds(-7) / 2, CPcTimeDelta::FromMicroseconds(-3500000));
    EXPECT_EQ(CPcTimeDelta::FromSeconds(7) / CPcTimeDelta::FromSeconds(2), 3);
    // In seconds: 1 + 2 = 3, times 3 is 9, minus 1 is 8, divided by 4 is 2.
    CPcTimeDelta e = CPcTimeDelta::FromSeconds(1);
    e += CPcTimeDelta::FromSeconds(2);
    e *= 3;
    e -= CPcTimeDelta::FromSeconds(1);
    e /= 4;
    EXPECT_EQ(e, CPcTimeDelta::FromSeconds(2));
    EXPECT_EQ(-e, CPcTimeDelta::FromSeconds(-2));
    EXPECT_LT(-e, e);
}

TEST(PcTimeValues, TimesAndTicksShiftBySpans) {
    CPcTime t(1000);
    t += CPcTimeDelta::FromMilliseconds(2);
    EXPECT_EQ(t.ToInt64Value(), 3000);
    // Subtracting two times gives a span, 3000 - 500 = 2500 microseconds, whereas adding a span
    // gives a time.
    EXPECT_EQ((t - CPcTime(500)).InMicroseconds(), 2500);
    EXPECT_GT(t + CPcTimeDelta(1), t);

    const CPcTimeTicks a = CPcTimeTicks::Now();
    const CPcTimeTicks b = CPcTimeTicks::Now();
    EXPECT_FALSE(a.is_null());
    // Two readings in a row may be equal, so only going backwards is a failure.
    EXPECT_GE(b - a, CPcTimeDelta());
    CPcTimeTicks deadline = a + CPcTimeDelta::FromSeconds(90);
    EXPECT_EQ(deadline - a, CPcTimeDelta::FromSeconds(90));
    deadline -= CPcTimeDelta::FromSeconds(90);
    EXPECT_EQ(deadline, a);
    EXPECT_TRUE(CPcTimeTicks().is_null());
}

TEST(PcTimeValues, ShortTextForms) {
    const _QzDateTime t = Fields(2010, 5, 7, 9, 5, 3);
    // Numbers are written without leading zeros, so 9:05:03 becomes 9:5:3.
    EXPECT_EQ(qz_date_time_to_string(t, qzsys::EDateFormat_YearMonthDay), L"2010-5-7");
    EXPECT_EQ(qz_date_time_to_string(t, qzsys::EDateFormat_MonthDay), L"5-7");
    EXPECT_EQ(qz_date_time_to_string(t, qzsys::EDateFormat_HourMinute), L"9:5");
    EXPECT_EQ(qz_date_time_to_string(t, qzsys::EDateFormat_DateTime), L"2010-5-7 9:5:3");
    // A format value outside those tested above gives empty text rather than a default form.
    EXPECT_EQ(qz_date_time_to_string(t, static_cast<qzsys::EDateFormat>(4)), L"");
}

}  // namespace
