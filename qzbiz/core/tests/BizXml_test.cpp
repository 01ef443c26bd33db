/*
 * Checks the helpers that read or write one value in an XML node, and merge_xml, which lays a
 * source document over a destination. Results are compared as serialized text, so the order of
 * elements and the written form of an empty one, such as <c />, are part of what is checked.
 */
#include "qzbiz/core/BizXml.h"

#include <gtest/gtest.h>

#include "qzsys/XmlDocument.h"

namespace qzbiz {
namespace {

using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;

// The merge changes the first document in place, so the result is read from "to".
std::wstring MergedText(const wchar_t* destination, const wchar_t* source) {
    CXmlDocument to, from;
    to.LoadXml(destination);
    from.LoadXml(source);
    merge_xml(&to, &from);
    return to.ToString();
}

TEST(BizXml, UpdateCreatesReplacesAndKeepsTheElement) {
    CXmlDocument doc;
    doc.LoadXml(L"<s><Name>old</Name><Flag><x/></Flag></s>");
    CXmlElement* root = doc.RootElement();
    EXPECT_TRUE(bizxml::update_xmlnode_wstring(root, L"Name", L"new"));
    EXPECT_TRUE(bizxml::update_xmlnode_bool(root, L"Flag", true));  // children replaced
    EXPECT_TRUE(bizxml::update_xmlnode_int(root, L"Count", -12));   // appended
    EXPECT_EQ(doc.ToString(), L"<s><Name>new</Name><Flag>true</Flag><Count>-12</Count></s>");
    // Without a parent there is nowhere to write, so the call must return false and not crash.
    EXPECT_FALSE(bizxml::update_xmlnode_wstring(nullptr, L"x", L"y"));
}

TEST(BizXml, UpdateIntKeepsAnEqualNumberInItsBase) {
    CXmlDocument doc;
    doc.LoadXml(L"<s><V>0x10</V></s>");
    // In base 16 the text 0x10 already equals 16 and stays as written. In base 10 it does not read
    // as 16, so the next call rewrites it.
    EXPECT_TRUE(bizxml::update_xmlnode_int(doc.RootElement(), L"V", 16, 16));
    EXPECT_EQ(doc.ToString(), L"<s><V>0x10</V></s>");
    EXPECT_TRUE(bizxml::update_xmlnode_int(doc.RootElement(), L"V", 16, 10));
    EXPECT_EQ(doc.ToString(), L"<s><V>16</V></s>");
}

TEST(BizXml, ReadersNeedAValueText) {
    CXmlDocument doc;
    doc.LoadXml(
        L"<s><T>text</T><B> TRUE\t</B><N>  42abc</N><H>ff</H><E/><C><!--c-->5</C><X>zz</X>"
        L"<M>-1</M></s>");
    // The found node is dereferenced at once, so the name must exist in the document above.
    auto child = [&](const wchar_t* name) {
        return doc.RootElement()->FirstChild(name)->ToElement();
    };
    std::wstring text = L"kept";
    EXPECT_TRUE(bizxml::get_wstring_from_xmlnode(child(L"T"), text));
    EXPECT_EQ(text, L"text");
    text = L"kept";
    EXPECT_FALSE(bizxml::get_wstring_from_xmlnode(child(L"E"), text));
    EXPECT_FALSE(bizxml::get_wstring_from_xmlnode(child(L"C"), text));  // first child is a comment
    EXPECT_FALSE(bizxml::get_wstring_from_xmlnode(nullptr, text));
    EXPECT_EQ(text, L"kept");

    bool flag = false;
    // Blanks around the word and its case do not matter.
    EXPECT_TRUE(bizxml::get_bool_from_xmlnode(child(L"B"), flag));
    EXPECT_TRUE(flag);
    // Any other text also counts as read. The flag was true before, so the false below shows that
    // it was written.
    EXPECT_TRUE(bizxml::get_bool_from_xmlnode(child(L"N"), flag));
    EXPECT_FALSE(flag);

    long number = 7;
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 42abc" gives 42.
    EXPECT_TRUE(bizxml::get_int_from_xmlnode(child(L"N"), number));
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(bizxml::get_int_from_xmlnode(child(L"H"), number, 16));
    EXPECT_EQ(number, 255);
    // Success only means that there was a text. With no digits in it the number becomes 0, while
    // the empty element below returns false and keeps the 7.
    EXPECT_TRUE(bizxml::get_int_from_xmlnode(child(L"X"), number));
    EXPECT_EQ(number, 0);
    number = 7;
    EXPECT_FALSE(bizxml::get_int_from_xmlnode(child(L"E"), number));
    EXPECT_EQ(number, 7);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    EXPECT_TRUE(bizxml::get_int32_from_xmlnode(child(L"M"), i32));
    EXPECT_EQ(i32, -1);
    EXPECT_TRUE(bizxml::get_uint32_from_xmlnode(child(L"N"), u32));
    EXPECT_EQ(u32, 42u);
}

TEST(MergeXml, AttributesAndChildrenLayOver) {
    EXPECT_EQ(MergedText(L"<a y=\"0\"><b>1</b><c/></a>", L"<a x=\"1\"><b>2</b></a>"),
              L"<a y=\"0\" x=\"1\"><b>2</b><c /></a>");
    // Missing children are appended, nested elements merge.
    EXPECT_EQ(MergedText(L"<a><b><c>1</c></b></a>", L"<a><b><d>2</d></b><e>3</e></a>"),
              L"<a><b><c>1</c><d>2</d></b><e>3</e></a>");
    // A text replaces everything the destination held.
    EXPECT_EQ(MergedText(L"<a><b><c/></b></a>", L"<a><b>t</b></a>"), L"<a><b>t</b></a>");
    // Comments are skipped.
    EXPECT_EQ(MergedText(L"<a><b>1</b></a>", L"<a><!--c--></a>"), L"<a><b>1</b></a>");
}

TEST(MergeXml, SeveralNamesakesReplaceTheWholeElement) {
    // With two b elements in the destination the name does not pick one. The source's a takes the
    // place of the old one after z, and the attribute k is lost with it.
    EXPECT_EQ(MergedText(L"<r><z/><a k=\"1\"><b>1</b><b>2</b></a></r>", L"<r><a><b>9</b></a></r>"),
              L"<r><z /><a><b>9</b></a></r>");
}

TEST(MergeXml, SeveralRootsOfOneNameDoNotCrash) {
    // A document has no parent to be replaced in; it takes the source's content.
    EXPECT_EQ(MergedText(L"<a>1</a><a>2</a>", L"<a>3</a>"), L"<a>3</a>");
    merge_xml(nullptr, nullptr);
}

}  // namespace
}  // namespace qzbiz
