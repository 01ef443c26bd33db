// The password digest against python3's hashlib, and the lunar calendar
// against Debian's python3-lunardate for every day of the table's range.
#include "qzlib/QzUtility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "qzbiz/api/LunarCalendar.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace txt = qzsys::txtutil;
using qzsys_test::python;

std::string Narrow(const wchar_t* text) { return txt::convert_wcs_to_utf8(text); }

// Read from the running configuration, so the Python side hashes with the same prefix as the
// library, whatever that prefix is.
std::string Domain() {
    return txt::convert_wcs_to_utf8(qzbiz::CFramework::Instance()
                                        .GetGlobalConfigManager()
                                        .GetLocalConfiguration()
                                        .GetPwdDomain());
}

// python3's digest of (password, user id); an empty id gives the first stage.
std::string PythonDigest(const std::string& password, const std::string& userId) {
    // The values arrive on stdin, so quotes or backslashes in a password need no escaping. They
    // are split at newlines into exactly three parts, so a newline inside one makes the script
    // fail. Stage one is the SHA-1 of "domain:password"; stage two is the SHA-1 of the id as four
    // little-endian signed bytes followed by the 20 raw bytes of stage one. Id 1 becomes 01 00 00
    // 00 and -1 becomes ff ff ff ff.
    const std::string script =
        "import hashlib, struct, sys\n"
        "domain, password, uid = sys.stdin.buffer.read().decode('utf-8').split('\\n')\n"
        "d1 = hashlib.sha1((domain + ':' + password).encode('utf-8')).digest()\n"
        "if uid:\n"
        "    d1 = hashlib.sha1(struct.pack('<i', int(uid)) + d1).digest()\n"
        "sys.stdout.write(d1.hex())\n";
    const auto result = python(script, Domain() + "\n" + password + "\n" + userId);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

struct DigestCase {
    const wchar_t* password;
    const wchar_t* userId;
};

// Each case takes both routes, the single call and the two steps, and holds both against Python,
// so a fault shared by the two routes still shows.
TEST(QzPasswordDigest, AgreesWithHashlibOnEveryStageAndId) {
    // The ids include both ends of the 32-bit signed range. The surrogate pair is two wide
    // characters that must become one four-byte UTF-8 sequence: Python's strict decoding would
    // reject halves encoded one by one.
    const DigestCase cases[] = {
        {L"", L""},
        {L"secret", L""},
        {L"secret", L"0"},
        {L"secret", L"1"},
        {L"p@ss:word with spaces", L"123456789"},
        {L"\u4e2d\u6587\u5bc6\u7801", L"2147483647"},
        {L"\xd83d\xde00 surrogate pair", L"-1"},
        {L"long-long-long-long-long-long-long-long-long-long-long-long", L"-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.password) + " / " + Narrow(c.userId));
        const std::string expected = PythonDigest(Narrow(c.password), Narrow(c.userId));
        // A SHA-1 is 20 bytes, so 40 hex digits; this catches a script that printed nothing before
        // its output is used as the reference.
        ASSERT_EQ(expected.size(), 40u);

        // 50 is the smallest capacity the functions accept, although 40 digits and a terminator
        // need just 41; 49 is refused with -1.
        wchar_t whole[50] = {};
        ASSERT_EQ(QuEncryptPasswordV4(c.password, c.userId, 50, whole), 0);
        EXPECT_EQ(Narrow(whole), expected);

        wchar_t first[64] = {};
        ASSERT_EQ(QuEncryptPasswordV4Step1(c.password, 64, first), 0);
        EXPECT_EQ(Narrow(first), PythonDigest(Narrow(c.password), ""));
        // The second step refuses an empty id with -5, whereas the single call takes it and stops
        // after stage one, so that case has no second step to compare.
        if (*c.userId) {
            wchar_t final[50] = {};
            ASSERT_EQ(QuEncryptPasswordV4Step2(first, c.userId, 50, final), 0);
            EXPECT_EQ(Narrow(final), expected) << "two steps differ from one";
        }
    }
}

// All three calls must give the SHA-1 of the domain and the colon with nothing after it. An absent
// id is no error in the single call, unlike in the second step.
TEST(QzPasswordDigest, NullPasswordAndNullIdCountAsEmpty) {
    wchar_t a[50] = {}, b[50] = {}, c[50] = {};
    ASSERT_EQ(QuEncryptPasswordV4(nullptr, nullptr, 50, a), 0);
    ASSERT_EQ(QuEncryptPasswordV4Step1(L"", 50, b), 0);
    ASSERT_EQ(QuEncryptPasswordV4(L"", L"", 50, c), 0);
    EXPECT_EQ(Narrow(a), Narrow(b));
    EXPECT_EQ(Narrow(a), Narrow(c));
    EXPECT_EQ(Narrow(a), PythonDigest("", ""));
}

// Hex digits are read without regard to case. The two results are compared just with each other;
// that the lowercase one is right is shown by the hashlib test.
TEST(QzPasswordDigest, UppercaseFirstStageIsTheSameBytes) {
    wchar_t first[50] = {}, lower[50] = {}, upper[50] = {};
    ASSERT_EQ(QuEncryptPasswordV4Step1(L"pw", 50, first), 0);
    std::wstring up = first;
    for (auto& ch : up) ch = static_cast<wchar_t>(towupper(ch));
    ASSERT_EQ(QuEncryptPasswordV4Step2(first, L"77", 50, lower), 0);
    ASSERT_EQ(QuEncryptPasswordV4Step2(up.c_str(), L"77", 50, upper), 0);
    EXPECT_EQ(Narrow(lower), Narrow(upper));
}

// A first stage that is not hex text counts as no bytes: the final digest is
// then the SHA-1 of the four id bytes alone.
TEST(QzPasswordDigest, MalformedFirstStageGivesNoBytes) {
    const auto oracle = python(
        "import hashlib, struct, sys\n"
        "sys.stdout.write(hashlib.sha1(struct.pack('<i', 42)).hexdigest())\n");
    // Covers an odd number of digits, an even number of non-digits, an empty text and null. The
    // cast is needed because the braced list must deduce one element type, and a bare nullptr has
    // another. The call still returns 0 for these, while a malformed id is an error.
    for (const wchar_t* bad : {L"abc", L"zz", L"", static_cast<const wchar_t*>(nullptr)}) {
        wchar_t out[50] = {};
        ASSERT_EQ(QuEncryptPasswordV4Step2(bad, L"42", 50, out), 0);
        EXPECT_EQ(Narrow(out), oracle.out);
    }
}

TEST(QzPasswordDigest, BadArgumentsGiveThePartsCodesAndWriteNothing) {
    // The call is a plain function pointer, which the rows' lambdas convert to because they
    // capture nothing; capacity and buffer are therefore passed as arguments.
    struct Case {
        const char* name;
        int (*call)(uint32_t capacity, wchar_t* buffer);
        uint32_t capacity;
        bool nullBuffer;
        int expected;
    };
    // A capacity below 50 gives -1; a bad id or a null buffer gives -5. Each row has a single
    // fault, so the test doesn't settle which code wins when two occur together. 2147483648 is one
    // past the largest 32-bit signed value, and the id must be digits throughout, without blanks.
    const Case cases[] = {
        {"one step, capacity 49",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"1", n, b); }, 49, false,
         -1},
        {"one step, capacity 0",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"1", n, b); }, 0, false,
         -1},
        {"one step, id not a number",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"12a", n, b); }, 50, false,
         -5},
        {"one step, id with blanks",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L" 12", n, b); }, 50, false,
         -5},
        {"one step, id too large",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"2147483648", n, b); }, 50,
         false, -5},
        {"one step, bare minus",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"-", n, b); }, 50, false,
         -5},
        {"one step, null buffer",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4(L"p", L"1", n, b); }, 50, true,
         -5},
        {"step 1, capacity 49",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step1(L"p", n, b); }, 49, false,
         -1},
        {"step 1, null buffer",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step1(L"p", n, b); }, 50, true, -5},
        {"step 2, capacity 49",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step2(L"00", L"1", n, b); }, 49,
         false, -1},
        {"step 2, empty id",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step2(L"00", L"", n, b); }, 50,
         false, -5},
        {"step 2, null id",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step2(L"00", nullptr, n, b); }, 50,
         false, -5},
        {"step 2, id not a number",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step2(L"00", L"x", n, b); }, 50,
         false, -5},
        {"step 2, null buffer",
         [](uint32_t n, wchar_t* b) { return QuEncryptPasswordV4Step2(L"00", L"1", n, b); }, 50,
         true, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler is longer than the capacity passed in, so a partial digest or even a lone
        // terminator written before the refusal would change the comparison below.
        std::wstring buffer(64, L'#');
        EXPECT_EQ(c.call(c.capacity, c.nullBuffer ? nullptr : buffer.data()), c.expected);
        EXPECT_EQ(buffer, std::wstring(64, L'#'));
    }
    // Left uninitialised on purpose: the length of 40 then depends on the terminator the function
    // itself writes.
    wchar_t exact[50];
    EXPECT_EQ(QuEncryptPasswordV4(L"p", L"1", 50, exact), 0);
    EXPECT_EQ(std::wcslen(exact), 40u);
}

// python3-lunardate's (year, month, day, leap) for every day from `first` to
// `last` (Gregorian years, both whole), one line a day.
std::vector<std::string> OracleLunar(int first, int last) {
    // Builds one script for the whole range, so the tests start Python once and not once for each
    // of some 72,000 days. Each output line holds the Gregorian date, the lunar date and 1 or 0
    // for a leap month.
    std::ostringstream script;
    script << "import datetime, sys\n"
              "from lunardate import LunarDate\n"
              "d = datetime.date("
           << first
           << ", 1, 1)\n"
              "end = datetime.date("
           << last
           << ", 12, 31)\n"
              "out = []\n"
              "while d <= end:\n"
              "    l = LunarDate.fromSolarDate(d.year, d.month, d.day)\n"
              "    out.append('%d %d %d %d %d %d %d' % (d.year, d.month, d.day, l.year, l.month, "
              "l.day, 1 if l.isLeapMonth else 0))\n"
              "    d += datetime.timedelta(days=1)\n"
              "sys.stdout.write('\\n'.join(out))\n";
    const auto result = python(script.str());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return qzsys_test::lines(result.out);
}

TEST(LunarCalendar, AgreesWithLunardateOnEveryDayOf1902To2099) {
    const auto days = OracleLunar(1902, 2099);
    // 198 years of 365 days are 72,270, plus 49 leap days (1904 to 2096, with 2000 a leap year),
    // which makes 72,319. A shorter output would otherwise pass unnoticed.
    ASSERT_EQ(days.size(), 72319u);
    int mismatches = 0;
    for (const auto& line : days) {
        int y, m, d, ly, lm, ld, leap;
        ASSERT_EQ(
            std::sscanf(line.c_str(), "%d %d %d %d %d %d %d", &y, &m, &d, &ly, &lm, &ld, &leap), 7);
        const auto got = qzbiz::lunar::LuanrDate(y, m, d);
        if (got.year != ly || got.month != lm || got.day != ld || got.leap != (leap == 1)) {
            // Prints the first nine mismatches but goes on counting, so a systematic fault doesn't
            // flood the log and the total still fails the test below.
            if (++mismatches < 10) {
                ADD_FAILURE() << line << " gives " << got.year << " " << got.month << " " << got.day
                              << " " << got.leap;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Starts a year earlier than the test above, because the animal is also given for 1901, a year
// that LuanrDate doesn't convert.
TEST(LunarCalendar, AnimalAgreesWithLunardateFrom1901To2099) {
    const auto days = OracleLunar(1901, 2099);
    int mismatches = 0;
    for (const auto& line : days) {
        int y, m, d, ly, lm, ld, leap;
        ASSERT_EQ(
            std::sscanf(line.c_str(), "%d %d %d %d %d %d %d", &y, &m, &d, &ly, &lm, &ld, &leap), 7);
        const _QzSimpleDate date{static_cast<int16_t>(y), static_cast<int16_t>(m),
                                 static_cast<int16_t>(d)};
        // The animal follows the lunar year, not the Gregorian one: 1 January 1901 still lies in
        // lunar 1900, giving 0 % 12 + 1 = 1, the rat. The range begins in lunar 1900, so the
        // remainder is never negative.
        const uint32_t expected = static_cast<uint32_t>((ly - 1900) % 12 + 1);
        // The counter moves just when the values differ, since the right side of && is skipped
        // otherwise.
        if (QuComputeLunar(date) != expected && ++mismatches < 10) ADD_FAILURE() << line;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(LunarCalendar, EdgesOfTheTable) {
    using qzbiz::lunar::LuanrDate;
    // 1901 is not taken as input; 1902's new year is 8 February.
    EXPECT_EQ(LuanrDate(1901, 2, 19).year, 1901);
    // Month 0 is the mark of a date that was not converted, though the year is still handed back.
    // Callers must look at the month, as the same mark stands for a year out of range and for an
    // impossible month or day.
    EXPECT_EQ(LuanrDate(1901, 2, 19).month, 0);
    const auto newYear = LuanrDate(1902, 2, 8);
    EXPECT_EQ(newYear.year, 1902);
    EXPECT_EQ(newYear.month, 1);
    EXPECT_EQ(newYear.day, 1);
    EXPECT_EQ(LuanrDate(2100, 1, 1).month, 0);
    EXPECT_EQ(LuanrDate(2000, 13, 1).month, 0);
    EXPECT_EQ(LuanrDate(2000, 1, 0).month, 0);

    struct Case {
        int y, m, d;
        uint32_t animal;
    };
    // Days on either side of a new year show the switch: 6 February 2008 is still lunar 2007, (107
    // % 12) + 1 = 12, and the next day gives 108 % 12 + 1 = 1. The result 0 means no animal, for
    // years outside 1901 to 2099 and for impossible months or days.
    const Case cases[] = {
        {1901, 2, 18, 1},  // still the lunar year 1900: the rat
        {1901, 2, 19, 2},  {1901, 2, 20, 2}, {1903, 1, 1, 3}, {2008, 2, 7, 1}, {2008, 2, 6, 12},
        {2099, 12, 31, 8}, {1900, 6, 1, 0},  {2100, 1, 1, 0}, {2000, 0, 1, 0}, {2000, 1, 32, 0},
    };
    for (const auto& c : cases) {
        const _QzSimpleDate date{static_cast<int16_t>(c.y), static_cast<int16_t>(c.m),
                                 static_cast<int16_t>(c.d)};
        EXPECT_EQ(QuComputeLunar(date), c.animal) << c.y << "-" << c.m << "-" << c.d;
    }
    // The table's rows as a lunar calendar knows them.
    EXPECT_EQ(qzbiz::lunar::YearWord(1901), 0x0003A953u);
    EXPECT_EQ(qzbiz::lunar::YearWord(1903), 0x005B253Du);
}

TEST(LunarCalendar, HoroscopeAtEveryBoundary) {
    struct Case {
        int m, d;
        uint32_t sign;
    };
    // Pairs the last day of a sign with the first of the next. Sign 1 runs across the turn of the
    // year, from 22 December to 19 January, so it needs both ends of the calendar. 2/30 still
    // gives 3, so a day is not held against its month's real length, while day 32, day 0, month 13
    // and month 0 give 0.
    const Case cases[] = {
        {1, 19, 1},  {1, 20, 2},   {2, 18, 2},   {2, 19, 3},   {2, 30, 3},   {3, 20, 3},
        {3, 21, 4},  {4, 19, 4},   {4, 20, 5},   {5, 20, 5},   {5, 21, 6},   {6, 21, 6},
        {6, 22, 7},  {7, 22, 7},   {7, 23, 8},   {8, 22, 8},   {8, 23, 9},   {9, 22, 9},
        {9, 23, 10}, {10, 22, 10}, {10, 23, 11}, {11, 21, 11}, {11, 22, 12}, {12, 21, 12},
        {12, 22, 1}, {12, 31, 1},  {13, 1, 0},   {0, 1, 0},    {1, 32, 0},   {1, 0, 0},
    };
    for (const auto& c : cases) {
        const _QzSimpleDate date{2000, static_cast<int16_t>(c.m), static_cast<int16_t>(c.d)};
        EXPECT_EQ(QuComputeHoroscope(date), c.sign) << c.m << "/" << c.d;
    }
}

// Runs each case through both forms, the one writing into the caller's buffer and the one without
// a buffer argument, which must agree.
TEST(LunarCalendar, ChineseText) {
    using qzbiz::lunar::T_Date;
    char buffer[qzbiz::lunar::kChineseTextCapacity];
    struct Case {
        T_Date date;
        const char* text;
    };
    // The year is spelled digit by digit, a leap month gets a prefix, and months 1 and 12 have
    // names of their own. Days change pattern at 10, 20, 21 and 30, hence these picks. A year of
    // three digits, month 13 or day 31 (a lunar month has at most 30 days) gives an empty text,
    // not null.
    const Case cases[] = {
        {{2008, 1, 1, false}, "二零零八年正月初一"},
        {{1903, 5, 10, true}, "一九零三年闰五月初十"},
        {{2099, 11, 21, false}, "二零九九年十一月廿一"},
        {{2000, 12, 30, false}, "二零零零年腊月三十"},
        {{2000, 10, 20, false}, "二零零零年十月二十"},
        {{2000, 2, 15, false}, "二零零零年二月十五"},
        {{999, 1, 1, false}, ""},
        {{2000, 13, 1, false}, ""},
        {{2000, 1, 31, false}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(qzbiz::lunar::to_ch_str_r(c.date, buffer), c.text);
        EXPECT_STREQ(qzbiz::lunar::to_ch_str(c.date), c.text);
    }
}

}  // namespace
