/*
 * Checks the reader by flattening each node into one string, so a whole document can be compared
 * as a list. ReadAll pulls nodes until Read returns false, and ErrorOf runs the same loop but
 * keeps just the error code that was thrown. Some tests build a reader directly instead, to look
 * at a single node, its attributes or the end of input. The last test calls the copy and compare
 * helpers on bare pointers.
 */
#include "qzsys/XmlTextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzsys/XmlUtil.h"
#include "qzsys/tests/XmlTestSupport.h"

namespace qzsys {
namespace xml {
namespace {

// One node as "kind:value" with " name=value" per attribute.
std::wstring Describe(const CXmlReader& reader) {
    // The kind is printed as its number, so the expected strings depend on the enum's values: 0
    // start tag, 1 end tag, 2 empty element, 3 comment, 4 text, 5 CDATA, 6 declaration.
    std::wstring out = std::to_wstring(reader.GetNodeKind()) + L":" + reader.GetValue();
    for (const auto& a : reader.GetAttributes()) out += L" " + a.first + L"=" + a.second;
    return out;
}

std::vector<std::wstring> ReadAll(const std::wstring& text) {
    CXmlTextReader reader(text);
    std::vector<std::wstring> nodes;
    while (reader.Read()) nodes.push_back(Describe(reader));
    return nodes;
}

// Reads to the end, because a fault may follow good nodes: "<a/>tail" yields one element before it
// raises 4.
int ErrorOf(const std::wstring& text) {
    return xmltest::XmlErrorOf([&] { ReadAll(text); });
}

// Blanks between the declaration and the first tag, and after the last tag, must give no node.
// Text is trimmed, while comments and CDATA keep their blanks.
TEST(XmlTextReader, ReadsEveryKindOfNode) {
    EXPECT_EQ(ReadAll(L"<?xml version=\"1.0\" encoding='utf-8' ?>\n"
                      L"<r a=\"1\"b='2'>  some text \t\n<!-- c --><![CDATA[ <raw> ]]>"
                      L"<e/><f x=\"y\"/><g /></r >  "),
              (std::vector<std::wstring>{
                  L"6: version=1.0 encoding=utf-8", L"0:r a=1 b=2", L"4:some text", L"3: c ",
                  L"5: <raw> ", L"2:e", L"2:f x=y", L"2:g",
                  L"1:r ",  // an end tag's name runs to ">", blanks included
              }));
}

TEST(XmlTextReader, DecodesTextAndAttributeValues) {
    // Text rows end in "<" because text that runs into the end of input is an error. For the
    // surrogate row, 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give 0xD83D and lower ten
    // 0xDE00.
    const struct {
        const wchar_t* input;
        const wchar_t* node;
    } cases[] = {
        {L"&#x41;&#x3b1;&#x20ac;<", L"4:A\x3b1\x20ac"},
        {L"&#x1F600;<", L"4:\xD83D\xDE00"},  // a surrogate pair in wide text
        {L"&lt;&GT;&Amp;&quot;&APOS;<", L"4:<>&\"'"},
        {L"a&#x0A;<", L"4:a"},  // trimmed after decoding
        {L"&#x20;<", L"4:"},
        {L"a \t b\r\n<", L"4:a \t b"},
        {L"<a v='say \"hi\" <b> &amp; &#x09;'/>", L"2:a v=say \"hi\" <b> & \t"},
        {L"<a v=\"it's\" w = 'x'/>", L"2:a v=it's w=x"},
        {L"<a:b xmlns:a=\"urn:a\"/>", L"2:a:b xmlns:a=urn:a"},
    };
    for (const auto& c : cases) {
        CXmlTextReader reader(c.input);
        ASSERT_TRUE(reader.Read()) << c.input;
        EXPECT_EQ(Describe(reader), c.node) << c.input;
    }
}

// The code tells which construct was being read, so the decimal reference "&#65;" raises 3 inside
// an attribute and 4 in text.
TEST(XmlTextReader, MalformedTextRaisesItsCode) {
    const struct {
        const wchar_t* input;
        int code;
    } cases[] = {
        {L"<", 3},
        {L"<>", 3},
        {L"<a", 3},
        {L"<a x>", 3},
        {L"<a x=1>", 3},
        {L"<a x=\"1>", 3},
        {L"<a x y=\"1\">", 3},
        {L"<a =\"1\">", 3},
        {L"<a x=\"&#65;\">", 3},
        {L"<a x=\"&#X41;\">", 3},
        {L"<a x=\"&nbsp;\">", 3},
        {L"<a x=\"&#x41\">", 3},
        {L"<a<b>", 3},
        {L"<a/ x='1'>", 3},
        {L"</a", 3},
        {L"<!DOCTYPE x>", 3},
        {L"abc", 4},
        {L"&#65;<a/>", 4},
        {L"&#X41;<a/>", 4},
        {L"&nbsp;<a/>", 4},
        {L"&#x41<a/>", 4},
        {L"&#x;<a/>", 4},
        {L"&#x0;<a/>", 4},
        {L"&#xD800;<a/>", 4},
        {L"&#x110000;<a/>", 4},
        {L"& <a/>", 4},
        {L"<a/>tail", 4},
        {L"<!-- x", 5},
        {L"<!-- x --", 5},
        {L"<?xml version=\"1.0\"", 6},
        {L"<?xml version=1.0?>", 6},
        {L"<?xmlfoo?>", 6},
        {L"<?xml version=\"1.0\" x?>", 6},
        {L"<![CDATA[x]]", 7},
        {L"<![CDATA[x]>", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.input), c.code) << c.input;
}

TEST(XmlTextReader, EndsAtNulAndKeepsItsOwnCopy) {
    // The explicit length of 7 keeps the NUL and the "<b" after it, an unfinished tag that would
    // raise 3 if it were read.
    std::wstring text(L"<a/>\0<b", 7);
    CXmlTextReader reader(text);
    text.assign(L"<changed>");
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(Describe(reader), L"2:a");
    EXPECT_FALSE(reader.Read());
    // Asking again after the end must keep returning false.
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(ReadAll(L"  \r\n\t "), std::vector<std::wstring>{});
}

TEST(XmlTextReader, AttributeLookup) {
    CXmlTextReader reader(L"<a x='1' y='2' x='3'>");
    ASSERT_TRUE(reader.Read());
    std::wstring name, value = L"unchanged";
    EXPECT_FALSE(reader.GetAttributeValue(L"z", value));
    // A failed lookup must leave the caller's value as it was.
    EXPECT_EQ(value, L"unchanged");
    EXPECT_TRUE(reader.GetAttributeValue(L"x", value));
    EXPECT_EQ(value, L"1");  // the first of that name
    EXPECT_EQ(reader.GetAttributeCount(), 3);
    EXPECT_TRUE(reader.GetAttribute(2, name, value));
    EXPECT_EQ(name + L"=" + value, L"x=3");
    EXPECT_FALSE(reader.GetAttribute(3, name, value));
    EXPECT_FALSE(reader.GetAttribute(-1, name, value));
}

TEST(XmlUtil, CopyHelpers) {
    using namespace xmlutil;
    EXPECT_TRUE(string_equal(L"<?XML x", L"<?xml", true));
    EXPECT_FALSE(string_equal(L"<?XML x", L"<?xml", false));
    EXPECT_FALSE(string_equal(L"<?x", L"<?xml", true));
    EXPECT_FALSE(string_equal(L"", L"", true));
    EXPECT_FALSE(string_equal(nullptr, L"a", true));

    std::wstring out;
    const wchar_t* text = L"a&amp;b|rest";
    // The result points at the stop character itself, here index 7, not past it.
    EXPECT_EQ(copy_until(text, out, L'|', true), text + 7);
    EXPECT_EQ(out, L"a&b");
    out.clear();
    EXPECT_EQ(copy_until(text, out, L'|', false), text + 7);
    EXPECT_EQ(out, L"a&amp;b");
    EXPECT_EQ(copy_until(L"no end", out, L'|', false), nullptr);
    EXPECT_EQ(copy_until(L"&bad;|", out, L'|', true), nullptr);

    out.clear();
    const wchar_t* name = L"name \t=v";
    EXPECT_EQ(copy_until_and_rtrim(name, out, L'='), name + 6);
    EXPECT_EQ(out, L"name");
    // Blanks are dropped just before the stop character; one inside the name makes the call fail.
    EXPECT_EQ(copy_until_and_rtrim(L"two words=v", out, L'='), nullptr);
    EXPECT_EQ(copy_until_and_rtrim(L"none", out, L'='), nullptr);
}

}  // namespace
}  // namespace xml
}  // namespace qzsys
