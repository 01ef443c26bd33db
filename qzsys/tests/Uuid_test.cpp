/*
 * Checks the text form of _GUID values: printing, parsing and generating. Printed text has a
 * lower-case third group and upper case elsewhere, while parsing takes either case and optional
 * braces or parentheses. Two outside programs act as referees: uuidgen supplies texts to parse,
 * and python's uuid module reads printed texts back. The tests that need python gather its lines
 * in one script and run it once at the end.
 */
#include "qzsys/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzsys::uuid;
using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys::txtutil::convert_wcs_to_utf8;

std::string Upper(std::string s) {
    // toupper is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Our print form of a canonical lower-case text: upper case but the third group.
std::string Expected(const std::string& canonical) {
    std::string s = Upper(canonical);
    // Eight digits, a hyphen, four digits and a hyphen come first, so the third group sits at
    // indexes 14 to 17.
    for (std::size_t i = 14; i < 18; ++i) s[i] = canonical[i];
    return s;
}

TEST(Uuid, TextIsUpperCaseExceptTheThirdGroup) {
    _GUID guid;
    guid.Data1 = 0xABCDEF01;
    guid.Data2 = 0xAB23;
    guid.Data3 = 0xABCD;
    const std::uint8_t tail[8] = {0xAB, 0x01, 0xAB, 0xCD, 0xEF, 0x00, 0x12, 0xFF};
    std::copy(tail, tail + 8, guid.Data4);
    // The first two bytes of Data4 form the fourth group and the other six the last one; 0x01 and
    // 0x00 keep their leading zero.
    EXPECT_EQ(uuid_to_wstring(guid), L"ABCDEF01-AB23-abcd-AB01-ABCDEF0012FF");
    EXPECT_EQ(qz_uuid().to_wcs(), L"00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(qz_uuid().is_empty());
    EXPECT_FALSE(qz_uuid(guid).is_empty());
}

// uuidgen's texts, in several dresses, parse to the same value; python's uuid
// module reads our text back to the same fields.
TEST(Uuid, ParsesUuidgenOutputAndPythonReadsOurs) {
    std::vector<std::string> generated;
    for (const char* kind : {"-r", "-r", "-r", "-t", "-t"}) {
        const auto made = qzsys_test::run({"uuidgen", kind});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        generated.push_back(made.out.substr(0, made.out.find('\n')));
    }
    ASSERT_EQ(generated.size(), 5u);
    std::string script = "import uuid\n";
    for (const std::string& text : generated) {
        const std::string upper = Upper(text);
        for (const std::string& form :
             {text, upper, "{" + text + "}", "(" + upper + ")", "{(" + text + ")}"}) {
            qz_uuid id;
            ASSERT_TRUE(id.parse_wcs(convert_utf8_to_wcs(form))) << form;
            EXPECT_EQ(convert_wcs_to_utf8(id.to_wcs()), Expected(text)) << form;
        }
        const _GUID guid = wstring_to_uuid(convert_utf8_to_wcs(text));
        char fields[64];
        std::snprintf(fields, sizeof fields, "%u %u %u %u %u", unsigned(guid.Data1),
                      unsigned(guid.Data2), unsigned(guid.Data3), unsigned(guid.Data4[0]),
                      unsigned(guid.Data4[7]));
        // In python, f[3] is byte 8 of the value, which is Data4[0], and bytes[15] is Data4[7]. A
        // line holds python's five numbers, a space, then ours.
        script += "u = uuid.UUID('" + convert_wcs_to_utf8(uuid_to_wstring(guid)) +
                  "'); f = u.fields; print(f[0], f[1], f[2], f[3], u.bytes[15], '" + fields +
                  "')\n";
    }
    const auto lines = qzsys_test::lines(qzsys_test::python(script).out);
    ASSERT_EQ(lines.size(), generated.size());
    for (const std::string& line : lines) {
        // Two equal halves with a space between have length 2n + 1, and size / 2 rounds down to n:
        // "12 3 12 3" has 9 characters, so 0 to 3 are compared with 5 to 8.
        const auto half = line.size() / 2;
        EXPECT_EQ(line.substr(0, half), line.substr(half + 1)) << line;
    }
}

TEST(Uuid, TextsThatDoNotParseChangeNothing) {
    const std::wstring good = L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::wstring bad[] = {
        L"",
        L" " + good,
        good + L" ",
        L"0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0",   // missing hyphen
        L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",   // 35 characters
        good + L"0",                              // 37 characters
        L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG",  // not hex
        L"0F1E2D3C+4B5A-6978-8796-A5B4C3D2E1F0",  // wrong separator
        good + std::wstring(1, L'\0') + L"trailing",
        L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F\x4e2d",
    };
    // Starts from a parsed value, so a failing parse that wrote some fields would show in the text
    // below. wstring_to_uuid has no result flag and gives the empty value instead.
    qz_uuid id;
    ASSERT_TRUE(id.parse_wcs(good));
    for (const std::wstring& text : bad) {
        EXPECT_FALSE(id.parse_wcs(text)) << convert_wcs_to_utf8(text);
        EXPECT_EQ(id.to_wcs(), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        EXPECT_TRUE(qz_uuid(wstring_to_uuid(text)).is_empty());
    }
}

TEST(Uuid, NewIdentifiersAreDistinctRfcUuidsThatRoundTrip) {
    std::set<std::wstring> seen;
    std::string script = "import uuid\n";
    for (int i = 0; i < 50; ++i) {
        qz_uuid id;
        id.uuid_create();
        EXPECT_FALSE(id.is_empty());
        const std::wstring text = id.to_wcs();
        // Duplicates collapse in the set, so its size of 50 at the end shows that the identifiers
        // differ.
        seen.insert(text);
        qz_uuid back;
        ASSERT_TRUE(back.parse_wcs(text));
        EXPECT_EQ(back, id);
        if (i < 3)
            script +=
                "print(uuid.UUID('" + convert_wcs_to_utf8(text) + "').variant == uuid.RFC_4122)\n";
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(generate_uuid().size(), 36u);
    EXPECT_EQ(qzsys_test::lines(qzsys_test::python(script).out),
              (std::vector<std::string>{"True", "True", "True"}));
}

}  // namespace
