// A loaded tree lives in its document's arena; these tests edit such trees in
// every way the interface allows and mix heap nodes in, so that the sanitizer
// pass (leaks, invalid frees, use after free) checks who frees what.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextReader.h"

namespace qzsys {
namespace xml {
namespace {

// A contact list big enough that its tree spans the arena's largest chunks.
std::wstring BigDocument() {
    std::wstring text = L"<r>";
    for (int i = 0; text.size() < (1u << 20); ++i) {
        text += L"<c id=\"" + std::to_wstring(i) + L"\" u=\"sip:" + std::to_wstring(i) +
                L"@t.example\"><n>Name &amp; " + std::to_wstring(i) + L"</n></c>";
    }
    return text + L"</r>";
}

TEST(XmlArena, EditsOfALoadedTreeKeepEveryChange) {
    auto owner = std::make_unique<CXmlDocument>();
    CXmlDocument& doc = *owner;
    doc.LoadXml(L"<r a=\"1\"><x>t</x><y/><![CDATA[c]]><![CDATA[d]]><!--z--></r>");
    CXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    root->SetValue(L"root");
    root->SetAttribute(L"a", L"a longer value than the one loaded");
    root->SetAttribute(L"b", L"2");
    CXmlElement* x = root->FirstChild(L"x")->ToElement();
    x->SetElementText(L"replaced", true);
    root->RemoveChild(root->FirstChild(L"y"));
    // A heap subtree under a loaded element, itself edited after linking.
    auto* heap = root->LinkEndChild(new CXmlElement(L"h"))->ToElement();
    heap->SetAttribute(L"k", L"v");
    heap->LinkEndChild(new CXmlText(L"heap text"));
    // Attributes removed from both kinds of element.
    root->RemoveAttribute(L"b");
    heap->SetAttribute(L"gone", L"1");
    heap->RemoveAttribute(L"gone");

    EXPECT_EQ(doc.ToString(),
              L"<root a=\"a longer value than the one loaded\"><x><![CDATA[replaced]]></x>"
              L"<![CDATA[cd]]><h k=\"v\">heap text</h></root>");
    // A clone is all heap and outlives its source.
    std::unique_ptr<CXmlNode> clone(root->Clone());
    const std::wstring written = doc.ToString();
    owner.reset();
    EXPECT_EQ(clone->ToString(), written);
}

TEST(XmlArena, ALoadedElementReadsMoreFromAReader) {
    auto doc = std::make_unique<CXmlDocument>();
    doc->LoadXml(L"<r k=\"old\"><a/></r>");
    CXmlTextReader reader(L"<r k=\"new\" n=\"1\">t<y z=\"2\"/><![CDATA[c]]></r>");
    ASSERT_TRUE(reader.Read());
    doc->RootElement()->ReadFrom(reader);
    EXPECT_EQ(doc->ToString(), L"<r k=\"new\" n=\"1\"><a />t<y z=\"2\" /><![CDATA[c]]></r>");
    doc.reset();  // what the element read is freed with the document
}

TEST(XmlArena, LoadsAppendToLoadedAndHandMadeChildren) {
    CXmlDocument doc;
    doc.LinkEndChild(new CXmlElement(L"first"));
    doc.LoadXml(L"<a x=\"1\"/>");
    doc.LoadXml(L"<b>t</b>");
    EXPECT_EQ(doc.ToString(), L"<first /><a x=\"1\" /><b>t</b>");
    doc.RemoveChild(doc.FirstChild(L"a"));
    doc.Clear();
    doc.LoadXml(L"<c/>");
    doc.RootElement()->LinkEndChild(new CXmlElement(L"d"));
    EXPECT_EQ(doc.ToString(), L"<c><d /></c>");
}

TEST(XmlArena, AFailedLoadKeepsWhatItBuilt) {
    CXmlDocument doc;
    EXPECT_THROW(doc.LoadXml(L"<a><b x=\"1\">text</b><c>"), CXmlException);
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_EQ(doc.RootElement()->FirstChild(L"b")->ToElement()->Attribute(L"x"),
              std::wstring(L"1"));

    // A tag that fails part-way through its attributes joins no parent; what
    // it had built goes with the arena.
    CXmlDocument torn;
    EXPECT_THROW(torn.LoadXml(L"<a><b x=\"1\" y=\"2\" z=></b></a>"), CXmlException);
    EXPECT_EQ(torn.ToString(), L"<a />");
}

// Documents are often built on a connection's thread and dropped on the main
// thread; their memory must end up freed either way.
TEST(XmlArenaThreaded, DocumentsMoveBetweenThreadsAndThreadsEnd) {
    const std::wstring text = BigDocument();
    std::unique_ptr<CXmlDocument> built;
    std::thread([&] {
        built = std::make_unique<CXmlDocument>();
        built->LoadXml(text);
        CXmlDocument dropped;  // its chunks stay with this thread until it ends
        dropped.LoadXml(text);
    }).join();
    ASSERT_NE(built->RootElement(), nullptr);
    const std::wstring written = built->ToString();
    built.reset();
    // This thread reuses the chunks that the other thread's document left.
    CXmlDocument again;
    again.LoadXml(text);
    EXPECT_EQ(again.ToString(), written);
}

}  // namespace
}  // namespace xml
}  // namespace qzsys
