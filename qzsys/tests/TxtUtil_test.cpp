/*
 * Checks text conversions, URL and hex coding, string edits and number parsing in two ways: fixed
 * tables pin down edge cases, and seeded random input is compared with an independent
 * implementation. For most comparisons with Python, the samples go out as one batch of lines, and
 * the answers come back one per line and are matched by index, so line order and count matter.
 * Number parsing is compared with wide stream extraction instead. Wide text holds UTF-16 units, so
 * characters above U+FFFF appear as surrogate pairs. Text is mostly compared or traced as hex,
 * which keeps control and ill-formed bytes readable in a failure.
 */
#include "qzsys/TxtUtil.h"

#include <gtest/gtest.h>
#include <utf8.h>

#include <random>
#include <regex>
#include <sstream>

#include "qzsys/tests/Counterpart.h"

using namespace qzsys::txtutil;
using qzsys_test::from_hex;
using qzsys_test::lines;
using qzsys_test::python;
using qzsys_test::to_hex;

namespace {

// Each number becomes one wide unit with no check and no pairing, so lone surrogates and values
// above 0x10FFFF can be fed to the converters as they stand.
std::wstring units(std::initializer_list<std::uint32_t> list) {
    std::wstring out;
    for (auto u : list) out.push_back(static_cast<wchar_t>(u));
    return out;
}

// Writes two bytes per unit, low byte first, the form Python calls utf-16-le. Only the low 16 bits
// survive: 0x4E2D gives "2d4e", but 0x1F600 gives "00f6". Compare results through it only when the
// units are 16-bit; for larger units it serves as a trace label.
std::string utf16le_hex(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return to_hex(bytes);
}

// Byte strings that mix well-formed characters of every length with the ways UTF-8 goes wrong,
// so that a differential run meets each error at every position.
std::vector<std::string> utf8_samples(std::mt19937& rng, int count) {
    // The long ASCII run puts errors at every offset of a vector step.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z0",
                                                    "the seventeen ch",
                                                    "\xC3\xA9",
                                                    "\xE4\xB8\xAD",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xF4\x8F\xBF\xBF",
                                                    "\xEF\xBF\xBD",
                                                    "\xEF\xBF\xBE",
                                                    "\xEF\xBF\xBF",
                                                    "\x80",
                                                    "\xBF",
                                                    "\xC0\x80",
                                                    "\xC1\xBF",
                                                    "\xE0\x80\x80",
                                                    "\xE0\x9F\xBF",
                                                    "\xED\xA0\x80",
                                                    "\xED\xBF\xBF",
                                                    "\xF0\x80\x80\x80",
                                                    "\xF4\x90\x80\x80",
                                                    "\xF5\x80\x80\x80",
                                                    "\xF8\x88\x80\x80\x80",
                                                    "\xFE",
                                                    "\xFF",
                                                    "\xE4\xB8",
                                                    "\xE4",
                                                    "\xF0\x9F\x98",
                                                    "\xF0\x9F",
                                                    "\xC3",
                                                    std::string("\0", 1),
                                                    "\x7F"};
    // The upper bound of this distribution is inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 6);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        // Pieces are joined with nothing between them, so neighbours can complete or spoil each
        // other: "\xE4\xB8" followed by "\x80" becomes the well-formed U+4E00, while followed by
        // "a" it stays cut short. A length of 0 gives an empty sample.
        for (int n = length(rng); n > 0; --n) s += pieces[pick(rng)];
        out.push_back(s);
    }
    return out;
}

}  // namespace

// The encoder does not fail on bad input: a surrogate without its partner, U+FFFE, U+FFFF and
// values above 0x10FFFF each become one U+FFFD. In D83D D83D DE00 the first unit is replaced and
// the other two still join into one four-byte character.
TEST(TxtUtilUtf8, EncodingReplacesWhatUtf16CannotCarryAndKeepsTheRest) {
    // Some expected literals are split in two because a \x escape takes in all hex digits that
    // follow: "\xBD" directly before "B" would be read as the single escape \xBDB.
    struct Case {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"plain ascii", "plain ascii"},
        {units({0xE9, 0x4E2D}), "\xC3\xA9\xE4\xB8\xAD"},
        {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {units({'A', 0xD800, 'B'}),
         "A\xEF\xBF\xBD"
         "B"},
        {units({0xDC00, 'x'}), "\xEF\xBF\xBDx"},
        {units({'x', 0xD83D}), "x\xEF\xBF\xBD"},
        {units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {units({0xFFFE, 'a', 0xFFFF}),
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD"},
        {units({0xFFFD}), "\xEF\xBF\xBD"},
        {units({0x7F, 0x80, 0x7FF, 0x800}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
        // A unit above the BMP is a whole code point, not its low 16 bits.
        {units({0x1F600}), "\xF0\x9F\x98\x80"},
        {units({0x110000, 'y'}), "\xEF\xBF\xBDy"},
        {units({0xFFFFFFFF}), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16le_hex(c.wide));
        EXPECT_EQ(to_hex(convert_wcs_to_utf8(c.wide)), to_hex(c.utf8));
        // The size function must predict the encoder's exact output, replacements included: a lone
        // surrogate counts as three bytes, a pair as four.
        EXPECT_EQ(size_of_utf8_converted_from_wcs(c.wide), static_cast<int>(c.utf8.size()));
    }
    // The array has four units counting its terminator; the result must have three bytes, so the
    // terminator is not encoded as text.
    const wchar_t nul_terminated[] = L"abc";
    EXPECT_EQ(convert_wcs_to_utf8(nul_terminated), "abc");
}

// The exception type tells what went wrong. Stray, overlong or wrongly continued bytes give
// invalid_utf8; text that ends inside a character gives not_enough_room; bytes that are well
// shaped but name a surrogate, U+FFFE, U+FFFF or a value above 0x10FFFF give invalid_code_point.
// So "\xE4\x41\x41" is invalid_utf8, as three bytes are there but the second is no continuation,
// while "\xE4\xB8" simply ends too soon.
TEST(TxtUtilUtf8, StrictDecodingThrowsTheLibraryExceptions) {
    enum Outcome { ok, invalid_utf8, not_enough_room, invalid_code_point };
    // The wide field is read only for the ok outcome, so the failing cases leave it empty.
    struct Case {
        std::string utf8;
        Outcome outcome;
        std::wstring wide;
    } cases[] = {
        {"", ok, L""},
        {"\xF0\x9F\x98\x80", ok, units({0xD83D, 0xDE00})},
        {"a\xC3\xA9\xE4\xB8\xAD", ok, units({'a', 0xE9, 0x4E2D})},
        {"\xEF\xBF\xBD", ok, units({0xFFFD})},
        {"\xC0\x80", invalid_utf8, {}},
        {"\xE0\x80\xAF", invalid_utf8, {}},
        {"\x80", invalid_utf8, {}},
        {"ab\xFF", invalid_utf8, {}},
        {"\xE4\x41\x41", invalid_utf8, {}},
        {"\xE4\xB8", not_enough_room, {}},
        {"x\xF0\x9F\x98", not_enough_room, {}},
        {"\xED\xA0\x80", invalid_code_point, {}},
        {"\xF4\x90\x80\x80", invalid_code_point, {}},
        {"\xEF\xBF\xBE", invalid_code_point, {}},
        {"\xEF\xBF\xBF", invalid_code_point, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_hex(c.utf8));
        switch (c.outcome) {
            case ok:
                EXPECT_EQ(convert_utf8_to_wcs(c.utf8), c.wide);
                break;
            case invalid_utf8:
                EXPECT_THROW(convert_utf8_to_wcs(c.utf8), utf8::invalid_utf8);
                break;
            case not_enough_room:
                EXPECT_THROW(convert_utf8_to_wcs(c.utf8), utf8::not_enough_room);
                break;
            case invalid_code_point:
                EXPECT_THROW(convert_utf8_to_wcs(c.utf8), utf8::invalid_code_point);
                break;
        }
    }
}

// python3's decoder follows the same rules of well-formedness and the same replacement practice
// (one U+FFFD per maximal ill-formed subpart); it only accepts U+FFFE and U+FFFF, which the
// core refuses, so the script maps those two as we do.
TEST(TxtUtilUtf8, DecodingAgreesWithPython) {
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(20261218);
    auto samples = utf8_samples(rng, 3000);
    std::string input;
    // Hex keeps nul and ill-formed bytes intact on the way to the script. An empty sample becomes
    // an empty line, which the script keeps: it drops only the empty piece after the final
    // newline.
    for (const auto& s : samples) input += to_hex(s) + "\n";
    // Each answer is the strict result, a space, and the lenient result, both as UTF-16LE hex. An
    // empty sample prints just the space, so the split below still finds two empty fields.
    auto result = python(R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    b = bytes.fromhex(line)
    def u16(t): return t.encode('utf-16-le', 'surrogatepass').hex()
    try:
        t = b.decode('utf-8')
        strict = 'ERR' if ('\ufffe' in t or '\uffff' in t) else u16(t)
    except UnicodeDecodeError:
        strict = 'ERR'
    lenient = b.decode('utf-8', 'replace').replace('\ufffe', '\ufffd').replace('\uffff', '\ufffd')
    print(strict, u16(lenient))
)",
                         input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto expected = lines(result.out);
    // Samples and answers are paired by index from here on, so a count mismatch has to end the
    // test before the loop.
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(to_hex(samples[i]));
        const auto space = expected[i].find(' ');
        const std::string strict = expected[i].substr(0, space);
        const std::string lenient = expected[i].substr(space + 1);
        std::string ours;
        // Only success or failure is compared here, so the common base class of the library's
        // exceptions is enough; which type is thrown is settled by the strict decoding table.
        try {
            ours = utf16le_hex(convert_utf8_to_wcs(samples[i]));
        } catch (const utf8::exception&) {
            ours = "ERR";
        }
        EXPECT_EQ(ours, strict);
        // The validity test must say yes exactly where the strict decoder does not throw, so that
        // callers can use it to decide whether strict decoding will succeed.
        EXPECT_EQ(is_valid_utf8(samples[i]), strict != "ERR");
        EXPECT_EQ(utf16le_hex(convert_utf8_to_wcs_lenient(samples[i])), lenient);
    }
}

// Valid text must survive encoding and strict decoding unchanged, and its bytes must equal
// Python's. The generator stays clear of surrogates as code points and of U+FFFE and U+FFFF, since
// those would come back as U+FFFD and break the round trip.
TEST(TxtUtilUtf8, WellFormedTextRoundTripsAndEncodesLikePython) {
    std::mt19937 rng(7);
    // Picks a range first and a code point within it second, giving each of the four ranges an
    // equal share. A single draw over all code points would hardly ever give ASCII.
    std::uniform_int_distribution<std::uint32_t> plane(0, 3);
    std::uniform_int_distribution<std::uint32_t> cp_in[] = {
        std::uniform_int_distribution<std::uint32_t>(0x01, 0x7F),
        std::uniform_int_distribution<std::uint32_t>(0x80, 0xD7FF),
        std::uniform_int_distribution<std::uint32_t>(0xE000, 0xFFFD),
        std::uniform_int_distribution<std::uint32_t>(0x10000, 0x10FFFF)};
    std::vector<std::wstring> texts;
    std::string input;
    for (int i = 0; i < 300; ++i) {
        std::wstring text;
        // Lengths cycle from 0 to 39 code points, so empty text is among the samples.
        for (int n = i % 40; n > 0; --n) {
            const std::uint32_t cp = cp_in[plane(rng)](rng);
            if (cp < 0x10000) {
                text.push_back(static_cast<wchar_t>(cp));
            } else {
                // Builds the surrogate pair by hand, independent of the code under test. For
                // U+1F600 the offset is 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its
                // lower ten, 0x200, give 0xDE00.
                text.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
                text.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            }
        }
        texts.push_back(text);
        input += utf16le_hex(text) + "\n";
    }
    auto result = python(R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    print(bytes.fromhex(line).decode('utf-16-le').encode('utf-8').hex())
)",
                         input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto expected = lines(result.out);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string utf8 = convert_wcs_to_utf8(texts[i]);
        EXPECT_EQ(to_hex(utf8), expected[i]);
        EXPECT_EQ(convert_utf8_to_wcs(utf8), texts[i]);
    }
}

// The ASCII test reads sixteen bytes a step and the last sixteen again, words of eight below
// that: a byte of 0x80 or above must be seen at every place of every length around those steps,
// nothing after the text may count, and text that passes widens to what the decoders give.
TEST(TxtUtilUtf8, AsciiTestSeesAHighByteAtEveryPlace) {
    for (std::size_t length = 0; length <= 48; ++length) {
        std::string text(length, ' ');
        // At these lengths the bytes run from 0x20 up to at most 0x4F; the remainder would keep
        // longer text below 0x80 as well.
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(0x20 + i % 96);
        EXPECT_TRUE(is_ascii(text)) << length;
        EXPECT_EQ(convert_ascii_to_wcs(text), convert_utf8_to_wcs(text)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            // 0x80 has only the top bit set and 0xFF has all of them, so the test has to look at
            // that one bit.
            for (const char high : {'\x80', '\xFF'}) {
                std::string marked = text;
                marked[at] = high;
                EXPECT_FALSE(is_ascii(marked)) << length << " at " << at;
            }
        }
        // The view ends right before a high byte, so a read even one byte past the given length
        // would turn the answer to false.
        const std::string followed = text + "\xC3\xA9";
        EXPECT_TRUE(is_ascii(std::string_view(followed).substr(0, length))) << length;
    }
}

// Unlike the string encoder, the single-character form throws for a code point it cannot encode
// and puts no U+FFFD in its place.
TEST(TxtUtilUtf8, OneCodePoint) {
    EXPECT_EQ(convert_wchar_to_utf8(L'A'), "A");
    EXPECT_EQ(convert_wchar_to_utf8(0x4E2D), "\xE4\xB8\xAD");
    EXPECT_EQ(convert_wchar_to_utf8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(convert_wchar_to_utf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
    // Both ends of the surrogate range, the two refused noncharacters and the first value past
    // Unicode's last code point.
    for (std::uint32_t bad : {0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x110000u}) {
        EXPECT_THROW(convert_wchar_to_utf8(static_cast<wchar_t>(bad)), utf8::invalid_code_point)
            << std::hex << bad;
    }
}

TEST(TxtUtilBase64, EncodingEqualsPython) {
    std::mt19937 rng(3);
    std::vector<std::string> inputs;
    std::string script_input;
    // Lengths 0 to 69 pass through each remainder modulo three many times, and so through no
    // padding, "==" and "=".
    for (std::size_t n = 0; n < 70; ++n) inputs.push_back(qzsys_test::random_bytes(rng, n));
    // A long input, beyond the short lengths above; 100000 leaves remainder one and so ends in
    // "==".
    inputs.push_back(qzsys_test::random_bytes(rng, 100000));
    for (const auto& in : inputs) script_input += to_hex(in) + "\n";
    auto result = python(R"(
import sys, base64
for line in sys.stdin.read().split('\n')[:-1]:
    print(base64.b64encode(bytes.fromhex(line)).decode())
)",
                         script_input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto expected = lines(result.out);
    // If lines are lacking, the vector is filled up with empty strings. No input but the empty one
    // encodes to that, so a lost answer still fails the comparison.
    expected.resize(inputs.size());  // the empty input prints an empty line
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].size());
        EXPECT_EQ(convert_to_base64(inputs[i]), expected[i]);
        // The pointer and length form has to agree with the string form, also for input holding
        // nul bytes.
        EXPECT_EQ(convert_to_base64(inputs[i].data(), static_cast<int>(inputs[i].size())),
                  expected[i]);
        EXPECT_EQ(convert_utf8_to_wcs(expected[i]), convert_to_base64_wcs(inputs[i]));
        EXPECT_EQ(convert_from_base64(expected[i]), inputs[i]);
        EXPECT_EQ(convert_from_base64_wcs(convert_to_base64_wcs(inputs[i])), inputs[i]);
    }
}

// Decoding does not throw; it returns the whole bytes gathered before the first character outside
// the alphabet, with "=" and blanks counting as such. Two leftover characters still hold one byte,
// three hold two, and one holds none. "YW Jj" therefore gives "a": Y and W are 24 and 22, twelve
// bits whose first eight are 0x61, and the Jj after the blank is not read. Likewise nothing after
// the padding in "YWJjYQ==YWJj" counts.
TEST(TxtUtilBase64, DecodingStopsAtTheFirstCharacterItCannotUse) {
    struct Case {
        std::string base64;
        std::string bytes;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"", ""},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"Y", ""},
        {"YW Jj", "a"},
        {"YWJj\nYWJj", "abc"},
        {"YWJjYQ==YWJj", "abca"},
        {"YWJ\xC3\xA9", "ab"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"-_", ""},
        // Low bits beyond the last whole byte are ignored, not an error.
        {"YR", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(convert_from_base64(c.base64), c.bytes);
        EXPECT_EQ(convert_from_base64_wcs(convert_utf8_to_wcs_lenient(c.base64)), c.bytes);
    }
    // A wide character beyond the byte range is outside the alphabet too.
    EXPECT_EQ(convert_from_base64_wcs(units({'Y', 'W', 'J', 'j', 0x141})), "abc");
    // A negative length is treated as empty input.
    EXPECT_EQ(convert_to_base64("abc", -1), "");
}

// Decoding is all or nothing: one bad digit, a blank or an odd number of digits gives an empty
// string, not the bytes read so far.
TEST(TxtUtilHex, AgreesWithPythonAndRefusesBadTextAsAWhole) {
    std::mt19937 rng(5);
    const std::string bytes = qzsys_test::random_bytes(rng, 256);
    auto result = python(
        "import sys; b = sys.stdin.buffer.read(); print(b.hex()); print(b.hex().upper())", bytes);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto expected = lines(result.out);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(convert_wcs_to_utf8(convert_to_hex_wcs(bytes, hex_case_lower)), expected[0]);
    EXPECT_EQ(convert_wcs_to_utf8(convert_to_hex_wcs(bytes, hex_case_upper)), expected[1]);
    EXPECT_EQ(convert_from_hex_wcs(convert_utf8_to_wcs(expected[0])), bytes);
    EXPECT_EQ(convert_from_hex_wcs(convert_utf8_to_wcs(expected[1])), bytes);

    // The case argument can be a plain number: 7 gives lower-case digits and 0 upper-case. The
    // byte 0x0A also shows that the leading zero is kept.
    EXPECT_EQ(convert_to_hex_wcs(std::string("\x0A\xFF"), 7), L"0aff");
    EXPECT_EQ(convert_to_hex_wcs(std::string("\x0A\xFF"), 0), L"0AFF");
    // The single-byte form takes no case argument and writes upper-case digits.
    EXPECT_EQ(convert_to_hex_wcs(static_cast<unsigned char>(0xAB)), L"AB");
    EXPECT_EQ(convert_from_hex_wcs(L"0a1B"), std::string("\x0A\x1B"));
    // Empty text gives the same result as bad text, so the return value alone cannot tell a caller
    // which one it was. The last entry contains a decimal digit from another script, which does
    // not count as a hex digit.
    for (const wchar_t* bad : {L"", L"abc", L"zz", L"0g", L"12 4", L"1\u0661"})
        EXPECT_EQ(convert_from_hex_wcs(bad), "") << convert_wcs_to_utf8(bad);
}

// Only ASCII letters and digits pass unchanged. Even "-", ".", "_" and "~" are escaped, and
// blanks, tabs and line breaks all become "+". Other text is escaped byte by byte from its UTF-8
// form with upper-case digits, so a lone surrogate comes out as the three bytes of U+FFFD.
TEST(TxtUtilUrl, EncodingTable) {
    struct Case {
        std::wstring text;
        std::wstring encoded;
    } cases[] = {
        {L"a b-c", L"a+b%2Dc"},
        {L"AZaz09", L"AZaz09"},
        {L"-._~*", L"%2D%2E%5F%7E%2A"},
        {L"\t\n\r", L"+++"},
        {units({0x4E2D}), L"%E4%B8%AD"},
        {units({0xE9}), L"%C3%A9"},
        {units({0xD83D, 0xDE00, '!'}), L"%F0%9F%98%80%21"},
        {units({0xD83D, 'x'}), L"%EF%BF%BDx"},
        {units({0xFFFE}), L"%EF%BF%BD"},
        {std::wstring(1, L'\0'), L"%00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16le_hex(c.text));
        EXPECT_EQ(url_encode(c.text), c.encoded);
    }
}

TEST(TxtUtilUrl, PythonDecodesWhatWeEncode) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> ascii(0x01, 0x7F);
    std::vector<std::wstring> texts;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        std::wstring text;
        for (int n = i % 25; n > 0; --n) {
            // Kinds 3 to 5 fall to the default, so about half of the characters are ASCII, control
            // characters included.
            switch (kind(rng)) {
                case 0:
                    text += units({0x4E2D});
                    break;
                case 1:
                    text += units({0xD83D, 0xDE00});
                    break;
                case 2:
                    text += units({0xE9});
                    break;
                default:
                    text.push_back(static_cast<wchar_t>(ascii(rng)));
            }
        }
        texts.push_back(text);
        // One line per text works because the encoder turns line breaks into "+", leaving no raw
        // newline in its output.
        input += convert_wcs_to_utf8(url_encode(text)) + "\n";
    }
    // With errors set to strict, escapes that are not valid UTF-8 stop the script, and the exit
    // code check reports it.
    auto result = python(R"(
import sys, urllib.parse
for line in sys.stdin.read().split('\n')[:-1]:
    print(urllib.parse.unquote_plus(line, errors='strict').encode('utf-8').hex())
)",
                         input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto decoded = lines(result.out);
    ASSERT_EQ(decoded.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Python reads every white-space "+" as a space; ours does the same for our own output.
        std::wstring spaced = texts[i];
        // Encoding loses which white space was there: a tab goes out as "+" and comes back as a
        // space. The expected text gets the same change before both comparisons.
        for (auto& c : spaced)
            if (c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r') c = L' ';
        EXPECT_EQ(convert_utf8_to_wcs(from_hex(decoded[i])), spaced);
        EXPECT_EQ(url_decode(url_encode(texts[i])), spaced);
    }
}

// A "%" followed by two characters that are not hex digits is dropped along with them, so
// "x%zz%41" gives "xA". A "%" with fewer than two characters after it is kept as text: in "100%+"
// it stays, and the "+" still becomes a space. Bytes are gathered across a dropped escape before
// decoding, which is why "%E4%zz%B8%AD" still yields one character.
TEST(TxtUtilUrl, DecodingTable) {
    struct Case {
        std::wstring encoded;
        std::wstring text;
    } cases[] = {
        {L"a+b%2Dc", L"a b-c"},
        {L"%E4%B8%AD", units({0x4E2D})},
        {L"%e4%b8%ad", units({0x4E2D})},
        {L"x%zz%41", L"xA"},
        {L"%E4%zz%B8%AD", units({0x4E2D})},
        {L"%41%", L"A%"},
        {L"%41%4", L"A%4"},
        {L"%", L"%"},
        {L"100%+", L"100% "},
        {L"%F0%9F%98%80", units({0xD83D, 0xDE00})},
        {units({0x4E2D, '%', '2', '0'}), units({0x4E2D, ' '})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(convert_wcs_to_utf8(c.encoded));
        EXPECT_EQ(url_decode(c.encoded), c.text);
    }
    // The gathered bytes go through strict decoding, so a caller of url_decode must expect the
    // UTF-8 library's exceptions on bad input.
    EXPECT_THROW(url_decode(L"%E4%B8"), utf8::not_enough_room);
    EXPECT_THROW(url_decode(L"ok%C0%80"), utf8::invalid_utf8);
}

TEST(TxtUtilText, TrimCaseReplaceSplit) {
    std::wstring s = L" \t x y \t";
    // The second argument is a set of characters, not a prefix: blank and tab are removed in
    // whatever order they come.
    wcs_trim_left(s, L" \t");
    EXPECT_EQ(s, L"x y \t");
    wcs_trim_right(s, L" \t");
    EXPECT_EQ(s, L"x y");
    s = L"--";
    // Text made up only of trimmed characters becomes empty, and trimming the empty text again
    // changes nothing.
    wcs_trim(s, L"-");
    EXPECT_EQ(s, L"");
    wcs_trim(s, L"-");
    EXPECT_EQ(s, L"");

    // Folding is ASCII only, whatever the process locale says.
    std::wstring mixed = L"AbZ\u00C9\u00E9\u0130";
    wcs_make_lower(mixed);
    EXPECT_EQ(mixed, L"abz\u00C9\u00E9\u0130");
    wcs_make_upper(mixed);
    EXPECT_EQ(mixed, L"ABZ\u00C9\u00E9\u0130");
    // "[" comes right after "Z" and "`" right before "a" in ASCII, so these catch a range check
    // that is off by one.
    EXPECT_EQ(wcs_to_lower(L'['), L'[');
    EXPECT_EQ(wcs_to_upper(L'`'), L'`');

    // Replacement text is not searched again: "aaa" with "a" to "aa" gives six letters and ends.
    // An empty search string leaves the text as it is.
    struct Replace {
        std::wstring text, find, replacement, result;
    } replaces[] = {
        {L"aaa", L"a", L"aa", L"aaaaaa"},  {L"a.b.c", L".", L"", L"abc"},
        {L"abcabc", L"bc", L"X", L"aXaX"}, {L"nothing", L"z", L"y", L"nothing"},
        {L"abab", L"abab", L"", L""},      {L"keep", L"", L"x", L"keep"},
    };
    for (const auto& r : replaces) {
        std::wstring text = r.text;
        wcs_replace(text, r.find, r.replacement);
        EXPECT_EQ(text, r.result) << convert_wcs_to_utf8(r.text);
    }

    // Cuts keep whole characters: a limit between the two units of a pair cuts before both.
    const struct {
        std::wstring text;
        std::size_t limit, length;
    } cuts[] = {
        {L"abc", 5, 3},
        {L"abc", 3, 3},
        {L"abc", 2, 2},
        {L"abc", 0, 0},
        {L"a\xD83D\xDE00"
         L"b",
         2, 1},
        {L"a\xD83D\xDE00"
         L"b",
         3, 3},
        {L"\xD83D\xDE00", 1, 0},
    };
    // A limit past the end gives the text's own length. A limit of 1 on a text that starts with a
    // pair gives 0, so a zero result does not mean the text was empty.
    for (const auto& c : cuts) {
        EXPECT_EQ(wcs_cut_length(c.text, c.limit), c.length) << c.limit;
    }

    // Pieces are appended to what the vector already holds, and empty pieces are skipped. The
    // result tells whether the vector has entries afterwards, not whether this call added one:
    // empty text with "kept" already inside returns true. The separator is matched as a whole, so
    // "::" does not split at a single colon, and an empty separator gives the text as one piece.
    struct Split {
        std::wstring text;
        const wchar_t* separator;
        std::vector<std::wstring> before, after;
        bool result;
    } splits[] = {
        {L"a,,b,", L",", {}, {L"a", L"b"}, true},
        {L"", L",", {}, {}, false},
        {L"", L",", {L"kept"}, {L"kept"}, true},
        {L",,,", L",", {}, {}, false},
        {L"one", L",", {L"x"}, {L"x", L"one"}, true},
        {L"a::b:c", L"::", {}, {L"a", L"b:c"}, true},
        {L"ab", L"", {}, {L"ab"}, true},
    };
    for (const auto& sp : splits) {
        std::vector<std::wstring> pieces = sp.before;
        EXPECT_EQ(wcs_split(sp.text, sp.separator, pieces), sp.result)
            << convert_wcs_to_utf8(sp.text);
        EXPECT_EQ(pieces, sp.after) << convert_wcs_to_utf8(sp.text);
    }
}

// Lets the printing test show that a scoped enum is written as its underlying number.
enum class TestPresence { offline = 0, away = 100 };

TEST(TxtUtilNumbers, Printing) {
    EXPECT_EQ(val_to_wcs(0), L"0");
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type. The lowest 64-bit value below is written the
    // same way.
    EXPECT_EQ(int_to_wcs(-2147483647 - 1), L"-2147483648");
    EXPECT_EQ(val_to_wcs(4294967295u), L"4294967295");
    EXPECT_EQ(val_to_wcs(-9223372036854775807ll - 1), L"-9223372036854775808");
    EXPECT_EQ(val_to_wcs(18446744073709551615ull), L"18446744073709551615");
    EXPECT_EQ(val_to_wcs(static_cast<unsigned short>(65535)), L"65535");
    EXPECT_EQ(val_to_wcs(TestPresence::away), L"100");
    // A double is printed with six significant digits, so 1234567 does not survive a trip through
    // text.
    EXPECT_EQ(val_to_wcs(1234567.0), L"1.23457e+06");
    EXPECT_EQ(bool_to_wcs(true), L"true");
    EXPECT_EQ(bool_to_wcs(false), L"false");
}

// Leading white space and one sign are accepted, then decimal digits up to the first other
// character: "0x10" reads as 0. No digits or a value out of range returns false and leaves the
// target at 99. Range is judged by value and not by digit count, so 42 behind a long run of zeros
// is still read.
TEST(TxtUtilNumbers, ParsingReadsTheLeadingNumberAndKeepsTheTargetOnFailure) {
    struct IntCase {
        const wchar_t* text;
        bool ok;
        int value;
    } ints[] = {
        {L" 42x", true, 42},
        {L"-17", true, -17},
        {L"+8", true, 8},
        {L"\t\n 5", true, 5},
        {L"0x10", true, 0},
        {L"x", false, 99},
        {L"", false, 99},
        {L"  ", false, 99},
        {L"-", false, 99},
        {L"+-3", false, 99},
        {L"2147483647", true, 2147483647},
        {L"2147483648", false, 99},
        {L"-2147483648", true, -2147483647 - 1},
        {L"-2147483649", false, 99},
        {L"0000000000000000000000042", true, 42},
        {L"99999999999999999999999", false, 99},
        {L"\u0661", false, 99},
    };
    for (const auto& c : ints) {
        int value = 99;
        EXPECT_EQ(try_parse_wcs_to_int(c.text, value), c.ok) << convert_wcs_to_utf8(c.text);
        EXPECT_EQ(value, c.value) << convert_wcs_to_utf8(c.text);
    }

    unsigned short us = 7;
    // 70000 is refused, not wrapped to 4464, and the 7 stays in place.
    EXPECT_FALSE(try_parse_wcs_to_val(L"70000", us));
    EXPECT_EQ(us, 7);
    EXPECT_TRUE(try_parse_wcs_to_val(L"65535", us));
    EXPECT_EQ(us, 65535);
    short sh = 1;
    EXPECT_FALSE(try_parse_wcs_to_val(L"-32769", sh));
    EXPECT_TRUE(try_parse_wcs_to_val(L"-32768", sh));
    EXPECT_EQ(sh, -32768);
    unsigned int ui = 3;
    EXPECT_FALSE(try_parse_wcs_to_val(L"-1", ui));
    EXPECT_EQ(ui, 3u);
    // A minus sign is not wrong in itself for an unsigned target; "-00" is zero and fits, while
    // "-1" does not.
    EXPECT_TRUE(try_parse_wcs_to_val(L"-00", ui));
    EXPECT_EQ(ui, 0u);
    EXPECT_TRUE(try_parse_wcs_to_val(L"4294967295", ui));
    EXPECT_EQ(ui, 4294967295u);
    unsigned long long ull = 0;
    EXPECT_TRUE(try_parse_wcs_to_val(L"18446744073709551615", ull));
    EXPECT_EQ(ull, 18446744073709551615ull);
    EXPECT_FALSE(try_parse_wcs_to_val(L"18446744073709551616", ull));

    // An exponent mark without digits ends the number, so "1e" reads as 1. Infinity, not-a-number
    // and values too large for a double are refused, leaving the initial -1. The accepted values
    // are exactly representable, so plain equality is enough.
    struct DoubleCase {
        const wchar_t* text;
        bool ok;
        double value;
    } doubles[] = {
        {L"1.5", true, 1.5},     {L" -2.25e2z", true, -225.0}, {L".5", true, 0.5},
        {L"3.", true, 3.0},      {L"1e", true, 1.0},           {L"1e+2", true, 100.0},
        {L"inf", false, -1.0},   {L"nan", false, -1.0},        {L".", false, -1.0},
        {L"1e400", false, -1.0},
    };
    for (const auto& c : doubles) {
        double value = -1.0;
        EXPECT_EQ(try_parse_wcs_to_val(c.text, value), c.ok) << convert_wcs_to_utf8(c.text);
        EXPECT_EQ(value, c.value) << convert_wcs_to_utf8(c.text);
    }

    bool b = false;
    EXPECT_TRUE(try_parse_wcs_to_val(L"1", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(try_parse_wcs_to_val(L" 0", b));
    EXPECT_FALSE(b);
    // Set to true first, so that a refused parse that still wrote false would show in the last
    // check.
    b = true;
    EXPECT_FALSE(try_parse_wcs_to_val(L"true", b));
    EXPECT_FALSE(try_parse_wcs_to_val(L"2", b));
    EXPECT_FALSE(try_parse_wcs_to_val(L"-1", b));
    EXPECT_TRUE(b);
}

namespace {

// The classic locale keeps the process locale's decimal point and digit grouping out of the
// reference. Extraction goes to a local because a failed one may still write to its target. The
// check is for fail and not for end of input, as a number that runs to the end of the text is a
// success.
template <typename T>
bool stream_extract(const std::wstring& text, T& value) {
    std::wistringstream in(text);
    in.imbue(std::locale::classic());
    T read{};
    in >> read;
    if (in.fail()) return false;
    value = read;
    return true;
}

// The wide stream's extraction is the reference form of the parsers. Two of its quirks are not
// followed: it wraps a negative number into an unsigned target ("-7" as 4294967289), which is out
// of range and refused; and it refuses a whole number followed by an exponent mark without
// digits ("12e"), where the number before the mark is read.
template <typename T>
void expect_parsing_like_the_stream(std::mt19937& rng) {
    // Matches a number whose exponent mark has no digits: "12e" and "1.5e+x" match, "12e3" does
    // not, because a digit may not follow the mark and its optional sign.
    static const std::wregex exponent_without_digits(
        L"^[ \\t\\n\\v\\f\\r]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)[eE][+-]?([^0-9].*)?$");
    const wchar_t alphabet[] = L" +-0123456789.eE\tx";
    for (int i = 0; i < 20000; ++i) {
        std::wstring text;
        // The 18 is the number of characters in the alphabet without its terminator and has to
        // change with it. Texts have up to six characters, enough to overflow a short ("99999")
        // but not an int, so the limits of the wider types rest on the fixed tables.
        for (int n = static_cast<int>(rng() % 7); n > 0; --n) text.push_back(alphabet[rng() % 18]);
        T ours{}, theirs{};
        const bool ok = try_parse_wcs_to_val(text, ours);
        const bool stream_ok = stream_extract(text, theirs);
        const std::size_t first = text.find_first_not_of(L" \t");
        // Skips only the known difference: the stream accepted, the parser refused, and the text
        // starts with a minus. "-0" is accepted by both and is still compared.
        if constexpr (std::is_unsigned_v<T>) {
            if (stream_ok && !ok && first != std::wstring::npos && text[first] == L'-') continue;
        }
        if constexpr (std::is_floating_point_v<T>) {
            if (ok && !stream_ok && std::regex_match(text, exponent_without_digits)) continue;
        }
        // A fatal assertion needs a function returning void and leaves only this one, so the
        // caller goes on with the next type.
        ASSERT_EQ(ok, stream_ok) << convert_wcs_to_utf8(text);
        if (ok) {
            ASSERT_EQ(ours, theirs) << convert_wcs_to_utf8(text);
        }
    }
}

}  // namespace

// One generator serves all types in turn, so each gets different texts. The bool run reads
// numbers, not words, since the stream is left without boolalpha.
TEST(TxtUtilNumbers, ParsingAgreesWithWideStreamExtraction) {
    std::mt19937 rng(99);
    expect_parsing_like_the_stream<int>(rng);
    expect_parsing_like_the_stream<short>(rng);
    expect_parsing_like_the_stream<unsigned short>(rng);
    expect_parsing_like_the_stream<unsigned int>(rng);
    expect_parsing_like_the_stream<unsigned long long>(rng);
    expect_parsing_like_the_stream<double>(rng);
    expect_parsing_like_the_stream<bool>(rng);
}

// The call returns true for each of these texts, including unknown words and empty text; only
// "true", in any mix of case and with white space around it, sets the value to true. Note that "1"
// gives false here, while try_parse_wcs_to_val reads it into a bool as true.
TEST(TxtUtilNumbers, BooleanWords) {
    struct Case {
        const wchar_t* text;
        bool value;
    } cases[] = {{L" TRUE\t", true}, {L"true", true}, {L"True ", true}, {L"1", false},
                 {L"false", false},  {L"yes", false}, {L"", false},     {L"tru e", false}};
    for (const auto& c : cases) {
        // Starts from the opposite value, so a call that left the target alone would fail.
        bool value = !c.value;
        EXPECT_TRUE(try_parse_wcs_to_bool(c.text, value));
        EXPECT_EQ(value, c.value) << convert_wcs_to_utf8(c.text);
    }
}
