/*
 * Loads XML text into CXmlDocument trees and compares the result with expected text, error codes
 * or the tree that expat builds. Load and LoadError serve the tests that need a tree or only a
 * failure code; Dump writes a tree in the form a python script prints for the same file. ToString
 * leaves out comments and declarations, so tests that care about those use Dump or look at the
 * nodes. Later tests edit, copy and destroy trees, mixing loaded nodes with ones made by new,
 * which the tree owns once they are linked.
 */
#include "qzsys/XmlDocument.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <utf8.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlTextReader.h"
#include "qzsys/tests/XmlTestSupport.h"

namespace qzsys {
namespace xml {
namespace {

using xmltest::RunCommand;
using xmltest::TempFolder;

std::unique_ptr<CXmlDocument> Load(const std::wstring& text) {
    auto doc = std::make_unique<CXmlDocument>();
    doc->LoadXml(text);
    return doc;
}

int LoadError(const std::wstring& text) {
    return xmltest::XmlErrorOf([&] { Load(text); });
}

// JSON string form (as python's json.dumps with ensure_ascii), one UTF-16
// unit per escape, so surrogate pairs compare unit by unit.
std::string Quote(std::wstring_view text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        switch (c) {
            case L'"':
                out += "\\\"";
                break;
            case L'\\':
                out += "\\\\";
                break;
            case L'\n':
                out += "\\n";
                break;
            case L'\r':
                out += "\\r";
                break;
            case L'\t':
                out += "\\t";
                break;
            case L'\b':
                out += "\\b";
                break;
            case L'\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c > 0x7f) {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The tree in the dump format of xml_canonical.py.
void Dump(const CXmlNode& parent, std::string& out) {
    // Walks in document order and recurses per element, so the stack use grows with the depth of
    // the tree. An element a with attribute x of 1 and text t gives the lines E "a", A "x" "1", T
    // "t" and a closing slash.
    for (const CXmlNode* n = parent.FirstChild(); n; n = n->NextSibling()) {
        if (const CXmlElement* e = n->ToElement()) {
            out += "E " + Quote(e->Value()) + "\n";
            for (const CXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
                out += "A " + Quote(a->Name()) + " " + Quote(a->Value()) + "\n";
            }
            Dump(*e, out);
            out += "/\n";
        } else if (const CXmlText* t = n->ToText()) {
            out += (t->IsCData() ? "X " : "T ") + Quote(t->Value()) + "\n";
        } else if (const CXmlComment* c = n->ToComment()) {
            out += "C " + Quote(c->Value()) + "\n";
        } else if (const CXmlDeclaration* d = n->ToDeclaration()) {
            out += "D " + Quote(d->Version()) + " " + Quote(d->Encoding()) + "\n";
        }
    }
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps carriage returns as they are in the file; a file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kSource = TALVEX_SOURCE_DIR;
// Must stay below kSource: globals in one source file are initialised in order of definition.
const std::string kCanonical = kSource + "/qzsys/tests/xml_canonical.py";

std::vector<std::string> CorpusFiles() {
    std::string folder = kSource + "/qzsys/tests/xml_corpus";
    std::vector<std::string> files;
    // A folder that cannot be opened gives an empty list, which the size check in SameTreeAsExpat
    // turns into a failure.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The size test comes first because size() - 4 would wrap on a shorter name; it also
            // passes over a file called just .xml.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
                files.push_back(folder + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(XmlDocumentCorpus, SameTreeAsExpat) {
    std::vector<std::string> files = CorpusFiles();
    ASSERT_GE(files.size(), 7u);
    std::string command = std::string(TALVEX_PYTHON) + " " + kCanonical;
    for (const auto& f : files) command += " '" + f + "'";
    auto expat = RunCommand(command);
    ASSERT_EQ(expat.status, 0) << expat.output;

    std::istringstream dumps(expat.output);
    // Dumps come in the order of the command line, each ended by a line holding only =, so files
    // and dumps are paired by position and this loop must keep that order.
    for (const auto& f : files) {
        std::string expected, line;
        while (std::getline(dumps, line) && line != "=") expected += line + "\n";
        // The wide and the UTF-8 load are separate entry points and must build the same tree.
        CXmlDocument doc, fromUtf8;
        doc.LoadXml(txtutil::convert_utf8_to_wcs(ReadFile(f)));
        fromUtf8.LoadXmlUtf8(ReadFile(f));
        std::string ours, ours8;
        Dump(doc, ours);
        Dump(fromUtf8, ours8);
        EXPECT_EQ(ours, expected) << f;
        EXPECT_EQ(ours8, expected) << f;
    }
}

// Every input the builder rejects is rejected by expat too, so the codes below
// are not artefacts of a stricter reader. The builder's documented leniencies
// (several roots, "<" in attribute values, entity names in any case) are not
// in this table.
// A NUL ends the text wherever it stands: what follows it is never read, so
// markup cut by one fails as cut text does, and a NUL after a whole document
// ends it.
TEST(XmlDocumentLoad, ANulEndsTheText) {
    // The explicit lengths are needed because a wstring built from a plain literal stops at the
    // first NUL. The code tells what was being read when the text ended: 3 a tag, 4 a text, 5 a
    // comment, 7 a CDATA section, 9 nothing in particular while an element was open, 8 nothing at
    // all.
    const struct {
        std::wstring input;
        int code;  // 0: loads, written back as `tree`
        const wchar_t* tree;
    } cases[] = {
        {std::wstring(L"<a/>\0<b>", 8), 0, L"<a />"},
        {std::wstring(L"<a x=\"1\0\"/>", 12), 3, nullptr},
        {std::wstring(L"<a>te\0xt</a>", 12), 4, nullptr},
        {std::wstring(L"<a>text\0</a>", 12), 4, nullptr},
        {std::wstring(L"<a\0/>", 5), 3, nullptr},
        {std::wstring(L"<a></a\0>", 8), 3, nullptr},
        {std::wstring(L"<a><!-- c\0 --></a>", 18), 5, nullptr},
        {std::wstring(L"<a><![CDATA[x\0]]></a>", 21), 7, nullptr},
        {std::wstring(L"<a>\0</a>", 8), 9, nullptr},
        {std::wstring(L"\0<a/>", 5), 8, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(qzsys::txtutil::convert_wcs_to_utf8(c.input)));
        if (c.code != 0) {
            EXPECT_EQ(LoadError(c.input), c.code);
        } else {
            EXPECT_EQ(Load(c.input)->ToString(), c.tree);
        }
    }
}

TEST(XmlDocumentLoad, MalformedDocumentsRaiseTheirCode) {
    // Code 8 means nothing but white space, and 9 a fault in structure: an unclosed element, an
    // end tag that does not match, a declaration inside an element or one without a version. An
    // unfinished attribute gives 3.
    const struct {
        const wchar_t* input;
        int code;
    } cases[] = {
        {L"", 8},
        {L" \r\n\t ", 8},
        {L"no markup at all", 4},
        {L"<a>&#xD800;</a>", 4},
        {L"<a><b></a>", 9},
        {L"</a>", 9},
        {L"<a>", 9},
        {L"<a><b>text</b>", 9},
        {L"<a><?xml version=\"1.0\"?></a>", 9},
        {L"<?xml encoding=\"utf-8\"?><a/>", 9},
        {L"<a x=\"1></a>", 3},
        {L"<a x></a>", 3},
        {L"<a><!-- open</a>", 5},
        {L"<?xml version=\"1.0\"<a/>", 6},
        {L"<a><![CDATA[open</a>", 7},
    };
    TempFolder folder;
    std::string command = std::string(TALVEX_PYTHON) + " " + kCanonical + " --reject";
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError(c.input), c.code) << txtutil::convert_wcs_to_utf8(c.input);
        // The script takes file paths, so each case gets its own file, and one run judges them
        // together.
        std::string file = folder.Write("case" + std::to_string(i++) + ".xml",
                                        txtutil::convert_wcs_to_utf8(c.input));
        command += " '" + file + "'";
    }
    auto expat = RunCommand(command);
    EXPECT_EQ(expat.output.find("accepted"), std::string::npos) << expat.output;

    // Well-formed XML outside the dialect, which the core does not read.
    EXPECT_EQ(LoadError(L"<a>1 &#65; 2</a>"), XML_ERROR_PARSE_TEXT);  // decimal reference
    EXPECT_EQ(LoadError(L"<a></a >"), XML_ERROR_DOCUMENT_ILLEGAL);    // end tag named "a "
    // A document type has no rule of its own here: it is taken as an element and fails as one.
    EXPECT_EQ(LoadError(L"<!DOCTYPE a><a/>"), XML_ERROR_PARSE_ELEMENT);
}

TEST(XmlDocumentLoad, TextNodesAreTrimmedAndMixedFreely) {
    auto doc = Load(L"<r>  hello  </r>");
    const CXmlNode* r = doc->RootElement();
    ASSERT_NE(r->FirstChild(), nullptr);
    EXPECT_EQ(r->FirstChild(), r->LastChild());
    EXPECT_EQ(r->FirstChild()->Value(), L"hello");

    doc = Load(L"<r>\r\n   <c/>\n   </r>");
    r = doc->RootElement();
    EXPECT_EQ(r->FirstChild()->Type(), NODE_ELEMENT);
    EXPECT_EQ(r->FirstChild(), r->LastChild());

    doc = Load(L"<r>x<![CDATA[<y>]]></r>");
    const CXmlNode* x = doc->RootElement()->FirstChild();
    ASSERT_TRUE(x && x->ToText() && x->NextSibling() && x->NextSibling()->ToText());
    EXPECT_FALSE(x->ToText()->IsCData());
    EXPECT_EQ(x->Value(), L"x");
    EXPECT_TRUE(x->NextSibling()->ToText()->IsCData());
    EXPECT_EQ(x->NextSibling()->Value(), L"<y>");

    // The reference is decoded before trimming, so the space goes but an empty text node remains;
    // with no text child the result would be null.
    doc = Load(L"<a>&#x20;</a>");
    EXPECT_STREQ(doc->RootElement()->GetElementText(), L"");
}

// Loaded texts end where they stand in the document's copy of the text, so the
// NUL of each is written over what follows it: the closing quote, the "=" after
// a name, the "<" right after a text. Each must still end its text exactly and
// leave the markup that follows readable, and the caller's text unchanged.
TEST(XmlDocumentLoad, TextsEndInPlaceWithoutDisturbingTheMarkupAfterThem) {
    // Character 1F600 lies above FFFF and becomes the pair D83D DE00; the expected literal is
    // split after it so that the b is not read as another hex digit. The encoded line feed at the
    // end of that text is trimmed after decoding. Repeated names leave one attribute, and
    // neighbouring CDATA sections join.
    const struct {
        const wchar_t* input;
        const wchar_t* tree;
    } cases[] = {
        {L"<a>x</a>", L"<a>x</a>"},
        {L"<a>x<b/>y<![CDATA[z]]>w<!--c-->v</a>", L"<a>x<b />y<![CDATA[z]]>wv</a>"},
        {LR"(<a k="1"l='2'm = "3"/>)", LR"(<a k="1" l="2" m="3" />)"},
        {LR"(<a k="x&amp;y&lt;" l="&#x41;&#x1F600;b">t&gt;&amp;&#x0A;</a>)",
         L"<a k=\"x&amp;y&lt;\" l=\"A\xD83D\xDE00"
         L"b\">t&gt;&amp;</a>"},
        {LR"(<a k="" l="&amp;"></a>)", LR"(<a k="" l="&amp;" />)"},
        {LR"(<a k="1" k="&amp;2" k="3"/>)", LR"(<a k="3" />)"},
        {L"<a><![CDATA[x]]><![CDATA[y]]></a>", L"<a><![CDATA[xy]]></a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << txtutil::convert_wcs_to_utf8(c.input));
        const std::wstring input = c.input;
        CXmlDocument doc, fromUtf8;
        doc.LoadXml(input);
        fromUtf8.LoadXmlUtf8(txtutil::convert_wcs_to_utf8(input));
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(doc.ToString(), c.tree);
        EXPECT_EQ(fromUtf8.ToString(), c.tree);
    }
    // "<?xml" right after a text is read as the declaration it is, refused
    // inside an element, not as an element named "?xml".
    CXmlDocument inside, top;
    try {
        inside.LoadXml(L"<a>x<?xml version=\"1.0\"?></a>");
        ADD_FAILURE() << "loaded";
    } catch (const CXmlException& e) {
        EXPECT_EQ(e.GetError(), XML_ERROR_DOCUMENT_ILLEGAL);
    }
    top.LoadXml(L"x<?xml version=\"1.0\"?>");
    ASSERT_NE(top.LastChild(), nullptr);
    EXPECT_NE(top.LastChild()->ToDeclaration(), nullptr);
}

// Bytes that are not UTF-8 fail as the strict decoder fails, before any node.
TEST(XmlDocumentLoad, Utf8LoadRefusesBadBytesBeforeAnyNode) {
    CXmlDocument doc;
    // A node already present shows that the failed load neither removed nor added anything. Bad
    // bytes are found before building starts, unlike an XML error, which keeps the nodes read
    // before it.
    doc.LoadXmlUtf8("<kept/>");
    EXPECT_THROW(doc.LoadXmlUtf8("<a>\xC3\x28</a>"), utf8::invalid_utf8);
    EXPECT_EQ(doc.ToString(), L"<kept />");
    // 0xC3 0xBC decodes to FC. The four-byte character is 1F600: less 10000 it is F600, whose top
    // ten bits 3D and low ten bits 200 give D83D and DE00.
    doc.LoadXmlUtf8("<b>M\xC3\xBCller \xF0\x9F\x98\x80</b>");
    EXPECT_EQ(doc.ToString(), L"<kept /><b>M\xFCller \xD83D\xDE00</b>");
}

TEST(XmlDocumentLoad, DuplicateAttributeKeepsFirstPlaceAndLastValue) {
    auto doc = Load(L"<a x=\"1\" y=\"0\" x=\"2\"/>");
    const CXmlElement* a = doc->RootElement();
    const CXmlAttribute* first = a->FirstAttribute();
    ASSERT_NE(first, nullptr);
    // The second x overwrites the value in the existing node instead of adding one, so y stays
    // second and last.
    EXPECT_EQ(std::wstring(first->Name()) + L"=" + std::wstring(first->Value()), L"x=2");
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_EQ(first->Next()->Name(), L"y");
    EXPECT_EQ(first->Next()->Next(), nullptr);
    EXPECT_EQ(first->Previous(), nullptr);
}

// The scanner looks at several characters a step: a quote, "<" or "&" must
// be found wherever it falls in a step, and an "&" after the end of a value
// must not make that value decoded.
TEST(XmlDocumentLoad, ValuesAndTextEndAndDecodeAtEveryOffset) {
    // Lengths 0 to 5 on both sides give 36 documents. With before 2 and after 1, v holds hh, a
    // reference and t, w and the text of b hold hh, and x holds t.
    for (int before = 0; before < 6; ++before) {
        for (int after = 0; after < 6; ++after) {
            const std::wstring head(before, L'h'), tail(after, L't');
            SCOPED_TRACE(testing::Message() << before << "/" << after);
            auto doc =
                Load(L"<a v=\"" + head + L"&amp;" + tail + L"\" w=\"" + head + L"\">" + head +
                     L"&lt;" + tail + L"<b x=\"" + tail + L"\">" + head + L"</b></a>");
            const CXmlElement* a = doc->RootElement();
            EXPECT_STREQ(a->Attribute(L"v"), (head + L"&" + tail).c_str());
            EXPECT_STREQ(a->Attribute(L"w"), head.c_str());
            EXPECT_STREQ(a->GetElementText(), (head + L"<" + tail).c_str());
            const CXmlElement* b = a->FirstChild()->NextSibling()->ToElement();
            ASSERT_NE(b, nullptr);
            EXPECT_STREQ(b->Attribute(L"x"), tail.c_str());
            // With no characters b has no text child and GetElementText gives null, not an empty
            // string.
            if (before > 0) {
                EXPECT_STREQ(b->GetElementText(), head.c_str());
            }
        }
    }
}

TEST(XmlDocumentLoad, DeclarationsTopLevelNodesAndPartialTrees) {
    // Only "version" is required: "encoding" is optional in XML.
    auto doc = Load(L"<?xml version=\"1.0\"?><a/>");
    ASSERT_NE(doc->FirstChild()->ToDeclaration(), nullptr);
    EXPECT_EQ(doc->FirstChild()->ToDeclaration()->Encoding(), L"");

    doc = Load(L"<!--c--><?xml version=\"1.0\" encoding=\"utf-8\"?><a>t</a><b/>");
    const CXmlDeclaration* d = doc->FirstChild()->NextSibling()->ToDeclaration();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Version() + L" " + d->Encoding(), L"1.0 utf-8");
    EXPECT_EQ(doc->RootElement()->Value(), L"a");
    EXPECT_EQ(doc->ToString(), L"<a>t</a><b />");  // comments and declarations are not written

    // Loading appends, and what was read before a failure stays.
    CXmlDocument partial;
    partial.LoadXml(L"<first/>");
    // Elements join the tree once their start tag is read, so the open b and c are kept along with
    // the finished a.
    EXPECT_THROW(partial.LoadXml(L"<a/><b><c>"), CXmlException);
    EXPECT_EQ(partial.ToString(), L"<first /><a /><b><c /></b>");
}

TEST(XmlDocumentLoad, WrittenTextReadsBackUnchanged) {
    // The sample mixes the CDATA end mark, which must be split over two sections when written,
    // with markup characters, both quotes, a tab, a line feed and a surrogate pair.
    const std::wstring nasty = L"a]]>b]]]]>c<&>\"'\t\n\xD83D\xDE00";
    CXmlElement root(L"r");
    root.SetAttribute(L"v", nasty);
    auto* cdata = new CXmlElement(L"c");
    cdata->SetElementText(nasty, true);
    root.LinkEndChild(cdata);
    auto* text = new CXmlElement(L"t");
    text->SetElementText(L"x" + nasty + L"x");
    root.LinkEndChild(text);

    auto doc = Load(root.ToString());
    const CXmlElement* r = doc->RootElement();
    EXPECT_EQ(std::wstring(r->Attribute(L"v")), nasty);
    const CXmlElement* c = r->FirstChild(L"c")->ToElement();
    EXPECT_EQ(std::wstring(c->GetElementText()), nasty);
    EXPECT_EQ(c->FirstChild(), c->LastChild());  // the split sections join again
    EXPECT_TRUE(c->FirstChild()->ToText()->IsCData());
    EXPECT_EQ(std::wstring(r->FirstChild(L"t")->ToElement()->GetElementText()),
              L"x" + nasty + L"x");
    // Writing the loaded tree gives the same text again, so a second round trip would change
    // nothing.
    EXPECT_EQ(doc->ToString(), root.ToString());
}

TEST(XmlDocumentLoad, NestingIsBoundedWithoutRecursion) {
    auto nest = [](int depth) {
        std::wstring text;
        for (int i = 0; i < depth; ++i) text += L"<a>";
        for (int i = 0; i < depth; ++i) text += L"</a>";
        return text;
    };
    auto doc = Load(nest(kMaxXmlDepth));
    int depth = 0;
    // Each element has at most one child, so following first children counts the levels.
    for (const CXmlNode* n = doc->RootElement(); n; n = n->FirstChild()) ++depth;
    EXPECT_EQ(depth, kMaxXmlDepth);
    EXPECT_EQ(LoadError(nest(kMaxXmlDepth + 1)), XML_ERROR_DOCUMENT_ILLEGAL);
    EXPECT_EQ(LoadError(std::wstring(200000, L'<').replace(0, 200000, nest(100000))),
              XML_ERROR_DOCUMENT_ILLEGAL);
}

// Trees built in code have no depth limit: writing, cloning and destroying
// a very deep one must not exhaust the stack.
TEST(XmlNode, DeepTreesAreWalkedIteratively) {
    const int depth = 200000;
    auto root = std::make_unique<CXmlElement>(L"a");
    CXmlNode* tip = root.get();
    // LinkEndChild returns the linked node, so tip moves one level down each time. The count
    // starts at 1 because root is the first of the 200000 elements.
    for (int i = 1; i < depth; ++i) tip = tip->LinkEndChild(new CXmlElement(L"a"));
    tip->LinkEndChild(new CXmlText(L"deep"));
    std::wstring text = root->ToString();
    // Each element adds 3 characters before the text and 4 after it, and the word adds 4: 600000 +
    // 4 + 800000 = 1400004.
    EXPECT_EQ(text.size(), 3u * depth + 4 + 4u * depth);
    std::unique_ptr<CXmlNode> copy(root->Clone());
    EXPECT_EQ(copy->ToString(), text);
    // Explicit resets put the destruction of both trees inside the test, where a recursive
    // destructor could overflow the stack.
    copy.reset();
    root.reset();
}

TEST(XmlNode, LinkingLookupAndRemoval) {
    auto doc = Load(L"<r>b<b i='1'/><c/><b i='2'/></r>");
    CXmlElement* r = doc->RootElement();
    // Lookup by value matches any kind: the text "b" comes first.
    EXPECT_EQ(r->FirstChild(L"b")->Type(), NODE_TEXT);
    EXPECT_EQ(std::wstring(r->LastChild(L"b")->ToElement()->Attribute(L"i")), L"2");
    const CXmlNode* c = r->FirstChild(L"c");
    EXPECT_EQ(std::wstring(c->NextSibling(L"b")->ToElement()->Attribute(L"i")), L"2");
    EXPECT_EQ(std::wstring(c->PreviousSibling(L"b")->ToElement()->Attribute(L"i")), L"1");
    EXPECT_EQ(c->NextSibling(L"c"), nullptr);
    EXPECT_EQ(r->FirstChild(L"B"), nullptr);

    r->LinkFrontChild(new CXmlElement(L"front"));
    r->LinkEndChild(new CXmlElement(L"end"));
    EXPECT_EQ(r->ToString(), L"<r><front />b<b i=\"1\" /><c /><b i=\"2\" /><end /></r>");
    EXPECT_EQ(r->FirstChild()->Parent(), r);

    // A node that is not a child of r is refused and left alone; deleting this one would be wrong,
    // since it lives on the stack.
    CXmlElement stranger(L"s");
    EXPECT_FALSE(r->RemoveChild(&stranger));
    EXPECT_FALSE(r->RemoveChild(nullptr));
    // Removes the first, the last and a middle child, since each repairs different links. The
    // pointer c must not be used after its node is removed.
    EXPECT_TRUE(r->RemoveChild(r->FirstChild(L"front")));
    EXPECT_TRUE(r->RemoveChild(r->LastChild()));
    EXPECT_TRUE(r->RemoveChild(r->FirstChild(L"c")));
    EXPECT_EQ(r->InnerXmlToString(), L"b<b i=\"1\" /><b i=\"2\" />");
    EXPECT_EQ(r->LastChild()->PreviousSibling()->NextSibling(), r->LastChild());

    // Clear drops the children and keeps the element with its name; ClearThis, in the ElementText
    // test, drops attributes too.
    r->Clear();
    EXPECT_EQ(r->FirstChild(), nullptr);
    EXPECT_EQ(r->LastChild(), nullptr);
    EXPECT_EQ(doc->ToString(), L"<r />");
}

TEST(XmlElement, Attributes) {
    CXmlElement e(L"e");
    e.SetAttribute(L"a", L"1");
    e.SetAttribute(std::wstring(L"b"), std::wstring(L"x"));
    e.SetAttribute(L"a", L"-7");  // replaced in place
    EXPECT_EQ(e.ToString(), L"<e a=\"-7\" b=\"x\" />");

    std::wstring value = L"default";
    EXPECT_FALSE(e.GetAttribute(L"z", value));
    EXPECT_EQ(value, L"default");
    EXPECT_EQ(e.Attribute(L"z"), nullptr);
    EXPECT_TRUE(e.GetAttribute(L"b", value));
    EXPECT_EQ(value, L"x");

    int number = 42;
    EXPECT_FALSE(e.GetAttributeInt(L"z", number));
    EXPECT_FALSE(e.GetAttributeInt(L"b", number));
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(e.GetAttributeInt(L"a", number));
    EXPECT_EQ(number, -7);

    e.RemoveAttribute(L"a");
    e.RemoveAttribute(L"missing");
    EXPECT_EQ(e.ToString(), L"<e b=\"x\" />");

    CXmlAttributeSet set;
    EXPECT_TRUE(set.Add(new CXmlAttribute(L"n", L"1")));
    // A second attribute of the same name is refused here, whereas SetAttribute replaces the
    // value.
    EXPECT_FALSE(set.Add(new CXmlAttribute(L"n", L"2")));
    EXPECT_EQ(set.Find(L"n")->Value(), L"1");
    // Remove goes by name: the probe is a separate object with another value, yet the stored n is
    // removed.
    CXmlAttribute probe(L"n", L"");
    set.Remove(&probe);
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(set.First(), nullptr);
}

TEST(XmlElement, ElementText) {
    auto doc = Load(L"<r><a><!--c-->t</a><b>old</b><c><k/></c><d/></r>");
    CXmlElement* r = doc->RootElement();
    CXmlElement* a = r->FirstChild(L"a")->ToElement();
    std::wstring text = L"unchanged";
    EXPECT_EQ(a->GetElementText(), nullptr);  // the first child is a comment
    EXPECT_FALSE(a->GetElementText(text));
    EXPECT_EQ(text, L"unchanged");

    CXmlElement* b = r->FirstChild(L"b")->ToElement();
    b->SetElementText(L"new", true);
    EXPECT_TRUE(b->GetElementText(text));
    EXPECT_EQ(text, L"new");
    EXPECT_EQ(b->FirstChild(), b->LastChild());

    // The first child of c is an element, so there is no text to replace and a new text node goes
    // in front of it.
    r->FirstChild(L"c")->ToElement()->SetElementText(L"front");
    // An empty text still makes a node, so d is written with a start and an end tag instead of the
    // short form.
    r->FirstChild(L"d")->ToElement()->SetElementText(L"");
    EXPECT_EQ(r->ToString(), L"<r><a>t</a><b><![CDATA[new]]></b><c>front<k /></c><d></d></r>");

    b->SetAttribute(L"x", L"1");
    b->ClearThis();
    EXPECT_EQ(b->ToString(), L"<b />");
}

TEST(XmlNode, CloneAndCopyAreDeepAndIndependent) {
    auto doc = std::make_unique<CXmlDocument>(L"named");
    doc->LoadXml(
        L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        L"<r a=\"1\" b=\"2\">t<!--c--><x><y z=\"3\"><![CDATA[d]]></y></x><w/></r>");
    std::unique_ptr<CXmlNode> clone(doc->Clone());
    CXmlDocument* copy = static_cast<CXmlDocument*>(clone.get())->ToDocument();
    EXPECT_EQ(copy->Value(), L"named");
    // Dump is used because ToString would not show a lost comment or declaration.
    std::string original, cloned;
    Dump(*doc, original);
    Dump(*copy, cloned);
    EXPECT_EQ(cloned, original);

    CXmlDocument target(L"other");
    target.LoadXml(L"<kept/>");
    doc->CopyTo(target);
    EXPECT_EQ(target.Value(), L"named");
    EXPECT_EQ(target.ToString(), L"<kept />" + doc->ToString());

    CXmlElement into(L"old");
    into.SetAttribute(L"b", L"old");
    doc->RootElement()->CopyTo(into);  // attributes set in order: b keeps its place
    EXPECT_EQ(into.ToString(), L"<r b=\"2\" a=\"1\">t<x><y z=\"3\"><![CDATA[d]]></y></x><w /></r>");

    doc.reset();  // the copies own their nodes
    EXPECT_EQ(copy->ToString(),
              L"<r a=\"1\" b=\"2\">t<x><y z=\"3\"><![CDATA[d]]></y></x><w /></r>");
    // Parents in the copy must point into the copy, as the source is gone by now.
    EXPECT_EQ(copy->RootElement()->FirstChild(L"x")->Parent(), copy->RootElement());
}

// Loaded nodes share storage with their document: removing them, clearing
// and loading again must leave every remaining node intact.
TEST(XmlDocumentLoad, RemovingClearingAndReloadingLoadedNodes) {
    CXmlDocument doc;
    doc.LoadXml(L"<a x='1'><b>t</b><c y='2'/></a>");
    CXmlElement* a = doc.RootElement();
    // The edits touch a loaded child, a loaded attribute and new ones, so the tree mixes nodes
    // from the document's storage with nodes from new.
    EXPECT_TRUE(a->RemoveChild(a->FirstChild(L"b")));
    a->RemoveAttribute(L"x");
    a->SetAttribute(L"z", L"3");
    a->LinkEndChild(new CXmlElement(L"heap"));
    EXPECT_EQ(doc.ToString(), L"<a z=\"3\"><c y=\"2\" /><heap /></a>");
    doc.LoadXml(L"<second/>");
    EXPECT_EQ(doc.ToString(), L"<a z=\"3\"><c y=\"2\" /><heap /></a><second />");
    // Clear discards the node that a points to, so a must not be used below.
    doc.Clear();
    doc.LoadXml(L"<third>t</third>");
    EXPECT_EQ(doc.ToString(), L"<third>t</third>");
}

TEST(XmlDocumentLoad, ReadFromWithTheReaderDirectly) {
    CXmlTextReader reader(L"<list n='2'><i>1</i><i>2</i></list><after/>");
    // ReadFrom expects the reader to stand on the start tag, so the first Read and the name come
    // before it.
    ASSERT_TRUE(reader.Read());
    CXmlElement list(reader.GetValue());
    list.ReadFrom(reader);
    EXPECT_EQ(list.ToString(), L"<list n=\"2\"><i>1</i><i>2</i></list>");
    // ReadFrom stops right after the matching end tag, so the next Read reaches the following
    // element.
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.GetValue(), L"after");
}

}  // namespace
}  // namespace xml
}  // namespace qzsys
