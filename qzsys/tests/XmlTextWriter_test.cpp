/*
 * Checks the writer by running short scripts of calls against it and comparing the exact text they
 * append to a string. Separate tests cover indentation and the calls that must throw because they
 * would break the structure. The last test writes a document full of awkward characters to a
 * temporary folder, then has xmllint and a Python script parse it, so escaping is judged by other
 * parsers as well as by fixed strings.
 */
#include "qzsys/XmlTextWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>

#include "qzsys/tests/XmlTestSupport.h"

namespace qzsys {
namespace xml {
namespace {

using xmltest::Ascii;
using xmltest::RunCommand;
using xmltest::TempFolder;

// The writer works on a pointer to out, so out is declared first and outlives it. The seeded
// prefix stays in the result, and every expected string has to allow for it.
std::wstring Write(const std::function<void(CXmlTextWriter&)>& script, int indent = 0) {
    std::wstring out = L"kept:";  // the writer appends, never clears
    CXmlTextWriter writer(&out, indent);
    script(writer);
    return out;
}

TEST(XmlTextWriter, WritesEachOperationAsSpecified) {
    const struct {
        const char* what;
        std::function<void(CXmlTextWriter&)> script;
        const wchar_t* expected;
    } cases[] = {
        {"declaration then element",
         [](CXmlTextWriter& w) {
             w.WriteDeclaration(L"1.0", L"utf-8");
             w.WriteStartElement(L"a");
             w.WriteAttributeString(L"x", L"1");
             w.WriteString(L"t");
             w.WriteEndElement();
         },
         L"<?xml version=\"1.0\" encoding=\"utf-8\"?><a x=\"1\">t</a>"},
        {"open start tag ends in the empty form with escaped value",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // The start tag is still open at this point, which lets the attribute go in and lets
             // WriteEndElement finish with " />".
             w.WriteAttributeString(L"v", L"<&\"'>");
             w.WriteEndElement();
         },
         L"<a v=\"&lt;&amp;&quot;&apos;&gt;\" />"},
        {"empty text keeps the long form",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // Even an empty string closes the start tag, so the end call has to write a separate
             // end tag.
             w.WriteString(L"");
             w.WriteEndElement();
         },
         L"<a></a>"},
        {"nesting and element strings",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(std::wstring(L"r"));
             w.WriteElementString(L"k", L"a&b");
             w.WriteStartElement(L"c");
             w.WriteEndElement();
             // An empty value still counts as text, giving <e></e>, whereas the element c above,
             // which got no text call, becomes <c />.
             w.WriteElementString(std::wstring(L"e"), std::wstring());
             w.WriteEndElement();
         },
         L"<r><k>a&amp;b</k><c /><e></e></r>"},
        {"control characters as hexadecimal references",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // A parser turns raw tabs and line breaks in an attribute value into spaces, so they
             // survive only as references. The plain space needs none.
             w.WriteAttributeString(L"v", L"\t\n\r\x1f ");
             w.WriteEndElement();
         },
         L"<a v=\"&#x09;&#x0A;&#x0D;&#x1F; \" />"},
        {"CDATA verbatim, a ]]> split across sections",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // Each "]]>" is cut after its two brackets. The first section holds "<b>&x]]", the
             // second ">y]]]" and the third ">", so joining the contents gives back the input.
             w.WriteCData(L"<b>&x]]>y]]]>");
             w.WriteEndElement();
         },
         L"<a><![CDATA[<b>&x]]]]><![CDATA[>y]]]]]><![CDATA[>]]></a>"},
        {"raw text unchanged",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // Nothing is escaped here, so the caller answers for the markup being well formed.
             w.WriteRawText(L"<b x='1'/>&amp;");
             w.WriteEndElement();
         },
         L"<a><b x='1'/>&amp;</a>"},
        {"mixed content, as a tree holds it",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             w.WriteString(L"x");
             w.WriteStartElement(L"b");
             w.WriteEndElement();
             // After the child ends, the parent is still open for content, and text and CDATA go
             // in without another start tag.
             w.WriteString(L"y");
             w.WriteCData(L"z");
             w.WriteEndElement();
         },
         L"<a>x<b />y<![CDATA[z]]></a>"},
        {"typed attribute values",
         [](CXmlTextWriter& w) {
             w.WriteStartElement(L"a");
             // The casts select the overload for the narrow type. The limits matter because
             // INT_MIN has no positive counterpart in an int, so a conversion that simply negates
             // it would overflow.
             w.WriteAttributeString(L"s", static_cast<short>(-32768));
             w.WriteAttributeString(L"us", static_cast<unsigned short>(65535));
             w.WriteAttributeString(L"i", INT_MIN);
             w.WriteAttributeString(L"u", UINT_MAX);
             w.WriteAttributeString(L"ull", ULLONG_MAX);
             w.WriteAttributeString(L"t", true);
             w.WriteAttributeString(L"f", false);
             w.WriteEndElement();
         },
         L"<a s=\"-32768\" us=\"65535\" i=\"-2147483648\" u=\"4294967295\" "
         L"ull=\"18446744073709551615\" t=\"1\" f=\"0\" />"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Write(c.script), std::wstring(L"kept:") + c.expected) << c.what;
    }
}

TEST(XmlTextWriter, IndentsBeforeStartTagsOnly) {
    auto script = [](CXmlTextWriter& w) {
        w.WriteStartElement(L"a");
        w.WriteStartElement(L"b");
        w.WriteElementString(L"c", L"t");
        w.WriteEndElement();
        w.WriteEndElement();
    };
    // With both spaces and tabs requested, spaces win, at two per level: none for a, two for b and
    // four for c. The line break comes before the first tag too, and end tags get neither break
    // nor indent.
    EXPECT_EQ(Write(script, XML_INDENT_CR | XML_INDENT_LF | XML_INDENT_SPACES | XML_INDENT_TABS),
              L"kept:\r\n<a>\r\n  <b>\r\n    <c>t</c></b></a>");
    EXPECT_EQ(Write(script, XML_INDENT_LF | XML_INDENT_TABS),
              L"kept:\n<a>\n\t<b>\n\t\t<c>t</c></b></a>");
    EXPECT_EQ(Write(script), L"kept:<a><b><c>t</c></b></a>");
}

// Mixes legal and illegal calls on one writer, to show that a refused call leaves both the text
// and the state alone.
TEST(XmlTextWriter, CallsThatBreakStructureThrow) {
    std::wstring out;
    CXmlTextWriter writer(&out);
    EXPECT_THROW(writer.WriteEndElement(), std::logic_error);
    EXPECT_THROW(writer.WriteAttributeString(L"x", L"1"), std::logic_error);
    writer.WriteStartElement(L"a");
    writer.WriteString(L"t");
    // The text has already closed the start tag, so there is no place left for an attribute.
    EXPECT_THROW(writer.WriteAttributeString(L"x", L"1"), std::logic_error);
    EXPECT_THROW(writer.WriteDeclaration(L"1.0", L"utf-8"), std::logic_error);
    writer.WriteEndElement();
    EXPECT_THROW(writer.WriteEndElement(), std::logic_error);
    // None of the five refused calls added anything, although they were made between the
    // successful ones.
    EXPECT_EQ(out, L"<a>t</a>");
    EXPECT_EQ(writer.GetState(), XML_WRITER_STATE_ELEMENT_END);
}

// libxml2 must accept what we write, and expat must give back the very text
// we escaped.
TEST(XmlTextWriter, OutputIsWellFormedForCounterparts) {
    // One string goes through all four paths: attribute, text, CDATA and element string. The
    // Python script spells it out again as want, so the two must be changed together.
    const std::wstring nasty = L"tab\there\nline\r<&>\"' ]]> end";
    std::wstring out;
    CXmlTextWriter writer(&out);
    writer.WriteDeclaration(L"1.0", L"utf-8");
    writer.WriteStartElement(L"doc");
    writer.WriteAttributeString(L"v", nasty);
    writer.WriteStartElement(L"t");
    writer.WriteString(nasty);
    writer.WriteEndElement();
    writer.WriteStartElement(L"c");
    writer.WriteCData(nasty);
    writer.WriteEndElement();
    writer.WriteElementString(L"e", nasty);
    writer.WriteEndElement();

    TempFolder folder;
    // Ascii also fails the test on any character of 128 or above, so the bytes written agree with
    // the declared utf-8.
    std::string file = folder.Write("out.xml", Ascii(out));
    auto lint = RunCommand("xmllint --noout '" + file + "'");
    EXPECT_EQ(lint.status, 0) << lint.output;

    std::string script = folder.Write("check.py", R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
want = "tab\there\nline\r<&>\"' ]]> end"
got = [root.get('v'), root.find('t').text, root.find('e').text]
# CDATA is verbatim, so a raw carriage return in it is a line end, which XML
# normalises to a line feed.
ok = all(g == want for g in got) and root.find('c').text == want.replace('\r', '\n')
print(repr(got), repr(root.find('c').text))
sys.exit(0 if ok else 1)

)");
    // The script exits with 1 on a mismatch after printing what it parsed, and that output becomes
    // the failure message.
    auto check = RunCommand(std::string(TALVEX_PYTHON) + " '" + script + "' '" + file + "'");
    EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
}  // namespace xml
}  // namespace qzsys
