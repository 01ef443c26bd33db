/*
 * Checks wide-string helpers against small tables of inputs and expected results: ASCII case
 * folding, trimming, conversion of numbers, booleans and hex, replacement, and entity escaping.
 * The tests share no state and can run in any order. Failure is reported in different ways: the
 * number parsers return false and leave the output alone, while the hex reader returns an empty
 * string. The case and trim tests give each helper its own copy of the input, so one call cannot
 * affect the next.
 */
#include "qztagparser/TxtUtil.h"

#include <gtest/gtest.h>

#include <limits>

namespace qztagparser {
namespace {

using namespace txtutil;

TEST(TagTxtUtil, CaseFoldingTouchesAsciiLettersOnly) {
    // The signs @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a range
    // check that is off by one shows up here.
    std::wstring s = L"AbZz-09[`@{\u00C4\u00E4\u0130\u03A3";
    std::wstring lower = s, upper = s;
    EXPECT_EQ(wcs_make_lower(lower), L"abzz-09[`@{\u00C4\u00E4\u0130\u03A3");
    EXPECT_EQ(wcs_make_upper(upper), L"ABZZ-09[`@{\u00C4\u00E4\u0130\u03A3");
    EXPECT_EQ(wcs_to_lower(L'I'), L'i');
    EXPECT_EQ(wcs_to_upper(L'i'), L'I');  // no dotted capital I, whatever the locale
    EXPECT_TRUE(wcs_equal_nocase(L"FoNt", L"font"));
    EXPECT_FALSE(wcs_equal_nocase(L"\u00C4", L"\u00E4"));
}

TEST(TagTxtUtil, TrimRemovesOnlyCharactersOfTheSet) {
    struct Case {
        std::wstring in, set, left, right, both;
    } cases[] = {
        {L"  ", L" ", L"", L"", L""},
        {L"\t a b \t", L" \t", L"a b \t", L"\t a b", L"a b"},
        {L"xxaxx", L"x", L"axx", L"xxa", L"a"},
        {L"abc", L"", L"abc", L"abc", L"abc"},
        {L"", L" ", L"", L"", L""},
    };
    // The set is a list of characters, not a prefix. Text made up of set characters trims to
    // nothing, an empty set trims nothing, and inner blanks stay.
    for (const auto& c : cases) {
        std::wstring l = c.in, r = c.in, b = c.in;
        EXPECT_EQ(wcs_trim_left(l, c.set), c.left);
        EXPECT_EQ(wcs_trim_right(r, c.set), c.right);
        EXPECT_EQ(wcs_trim(b, c.set), c.both);
    }
}

TEST(TagTxtUtil, NumbersReadLikeAStreamPrefix) {
    struct Case {
        std::wstring in;
        bool ok;
        int value;
    } ints[] = {
        {L"12px", true, 12},       {L"  -7", true, -7},
        {L"+5", true, 5},          {L"\n\t3 4", true, 3},
        {L"abc", false, 0},        {L"", false, 0},
        {L"-", false, 0},          {L"2147483647", true, 2147483647},
        {L"2147483648", false, 0}, {L"-2147483648", true, std::numeric_limits<int>::min()},
        {L"1.9", true, 1},
    };
    for (const auto& c : ints) {
        // 99 matches no expected value, so a parser that writes to its output before failing is
        // caught.
        int out = 99;
        EXPECT_EQ(try_parse_wcs_to_int(c.in, out), c.ok) << c.in.size();
        EXPECT_EQ(out, c.ok ? c.value : 99);  // untouched on failure
    }
    struct DCase {
        std::wstring in;
        bool ok;
        double value;
    } doubles[] = {
        {L"10.5", true, 10.5}, {L"-3", true, -3},       {L"1e2", true, 100}, {L"12pt", true, 12},
        {L".5x", true, 0.5},   {L"2.5E-1", true, 0.25}, {L"1e", true, 1},    {L"big", false, 0},
        {L"1e999", false, 0},  {L"", false, 0},
    };
    // Reading stops at the first character that does not fit: 12pt gives 12, and 1e gives 1
    // because the exponent has no digits. A value too large for a double, 1e999, is a failure and
    // not infinity.
    for (const auto& c : doubles) {
        double out = 99;
        EXPECT_EQ(try_parse_wcs_to_val(c.in, out), c.ok);
        EXPECT_DOUBLE_EQ(out, c.ok ? c.value : 99);
    }
}

TEST(TagTxtUtil, BoolAndNumberText) {
    // The first entry names std::pair so that the element type can be deduced; the bare braces
    // after it rely on that.
    for (auto [in, expect] : {std::pair{L" TRUE\t", true},
                              {L"true", true},
                              {L"1", false},
                              {L"truth", false},
                              {L"", false}}) {
        // Starts as the opposite of the expected value, so a helper that returns true without
        // writing fails. Other words, 1 and empty text count as a successful false, not as an
        // error.
        bool out = !expect;
        EXPECT_TRUE(try_parse_wcs_to_bool(in, out));
        EXPECT_EQ(out, expect) << in;
    }
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    EXPECT_EQ(int_to_wcs(-2147483647 - 1), L"-2147483648");
    EXPECT_EQ(int_to_wcs(0), L"0");
    EXPECT_EQ(bool_to_wcs(true), L"true");
    EXPECT_EQ(bool_to_wcs(false), L"false");
}

TEST(TagTxtUtil, HexBothWays) {
    EXPECT_EQ(convert_to_hex_wcs(static_cast<unsigned char>(0xAB)), L"AB");
    // The explicit length 4 is needed because the bytes include a zero, where a plain literal
    // would end. The second argument picks the case of the digits: 0 gives upper, 7 lower.
    EXPECT_EQ(convert_to_hex_wcs(std::string("\x4a\x6b\x00\xff", 4), 0), L"4A6B00FF");
    EXPECT_EQ(convert_to_hex_wcs(std::string("\x4a\x6b\x00\xff", 4), 7), L"4a6b00ff");
    EXPECT_EQ(convert_from_hex_wcs(L"4a6B"), std::string("\x4a\x6b"));
    EXPECT_EQ(convert_from_hex_wcs(L"00ff"), std::string("\x00\xff", 2));
    // Covers an odd length, wrong digits, empty text and full-width digits. Bad input and empty
    // input give the same result, so a caller cannot tell them apart.
    for (const wchar_t* bad : {L"abc", L"zz", L"", L"0g", L"\uFF10\uFF10"}) {
        EXPECT_EQ(convert_from_hex_wcs(bad), "") << bad;
    }
}

// In aaa the match at 0 is consumed and one a is left, giving ba. Inserted text is not searched
// again, or replacing ab by abab would not end. An empty search text changes nothing.
TEST(TagTxtUtil, ReplaceIsLeftToRightWithoutRescanning) {
    struct Case {
        std::wstring s, from, to, out;
    } cases[] = {
        {L"aaa", L"aa", L"b", L"ba"}, {L"abab", L"ab", L"abab", L"abababab"},
        {L"xyz", L"", L"q", L"xyz"},  {L"a.b.c", L".", L"", L"abc"},
        {L"", L"a", L"b", L""},
    };
    for (auto c : cases) EXPECT_EQ(Replace(c.s, c.from, c.to), c.out);
}

TEST(TagTxtUtil, EntityEscapingHasExactlyFourEntitiesOneLevelDeep) {
    EXPECT_EQ(HtmlEncode(L"a<b & \"c\""), L"a&lt;b &amp; &quot;c&quot;");
    EXPECT_EQ(HtmlEncode(L"&lt;"), L"&amp;lt;");
    EXPECT_EQ(HtmlEncode(L"it's > 2"), L"it's &gt; 2");
    // Decoding makes one pass: &amp;lt; becomes &lt; and stops there. Names are case-sensitive and
    // need their semicolon, and an ampersand that starts no known entity is kept.
    struct Case {
        std::wstring in, out;
    } decodes[] = {
        {L"&amp;lt;", L"&lt;"},
        {L"&nbsp;&#39;", L"&nbsp;&#39;"},
        {L"&quot;&lt;&gt;&amp;", L"\"<>&"},
        {L"&amp;amp;", L"&amp;"},
        {L"&&lt;;", L"&<;"},
        {L"&LT; &lt", L"&LT; &lt"},
        {L"&amp;quot;", L"&quot;"},
    };
    for (const auto& c : decodes) EXPECT_EQ(HtmlDecode(c.in), c.out) << c.in;
    // Decoding undoes encoding for any text.
    std::wstring all =
        L"&amp;&&quot;\"<>'&lt;x\u00E9"
        L"\xD83D\xDE00";
    EXPECT_EQ(HtmlDecode(HtmlEncode(all)), all);
}

}  // namespace
}  // namespace qztagparser
