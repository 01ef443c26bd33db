// Fuzzes the XML tree builder and the pull reader on arbitrary bytes, decoded
// as the core decodes what arrives from the network. Besides "no crash, only
// CXmlException", it checks that the loader builds what reading the text with
// the pull reader builds (success, error and the nodes kept before an error
// alike), from the wide text and straight from the bytes, that whatever loads writes back as text
// that loads again, and that the written form is stable from the second round on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextReader.h"

using namespace qzsys;
using namespace qzsys::xml;

namespace {

bool HasTopLevelText(const CXmlDocument& doc) {
    for (const CXmlNode* n = doc.FirstChild(); n; n = n->NextSibling()) {
        if (n->Type() == NODE_TEXT) return true;
    }
    return false;
}

std::wstring Reload(const std::wstring& text) {
    CXmlDocument doc;
    try {
        doc.LoadXml(text);
    } catch (const CXmlException&) {
        std::abort();  // the writer produced text its own reader rejects
    }
    return doc.ToString();
}

// Every node the tree keeps, comments, declarations and the kind of each text
// included, for comparing two builds of it.
void Describe(const CXmlNode& parent, std::wstring& out) {
    for (const CXmlNode* n = parent.FirstChild(); n; n = n->NextSibling()) {
        if (const CXmlDeclaration* d = n->ToDeclaration()) {
            out += L"<?" + d->Version() + L"|" + d->Encoding() + L"?>";
        } else if (n->ToComment() != nullptr) {
            out += L"<!--" + std::wstring(n->Value()) + L"-->";
        } else if (const CXmlText* t = n->ToText()) {
            out += (t->IsCData() ? L"[C:" : L"[T:") + std::wstring(n->Value()) + L"]";
        } else if (const CXmlElement* e = n->ToElement()) {
            out += L"<" + std::wstring(e->Value());
            for (const CXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
                out += L" " + std::wstring(a->Name()) + L"=[" + std::wstring(a->Value()) + L"]";
            }
            out += L">";
            Describe(*e, out);
            out += L"</>";
        }
    }
}

std::wstring Describe(const CXmlDocument& doc) {
    std::wstring out;
    Describe(doc, out);
    return out;
}

// No error: not a code of XmlError.
constexpr int kLoaded = 0;

struct TBuild {
    int error = kLoaded;
    std::wstring kept;
};

// The document as the pull reader and CXmlElement::ReadFrom build it, node by
// node on the heap: the loader's own builder must give the same on every
// input, errors included.
TBuild BuildThroughReader(const std::wstring& text) {
    CXmlDocument doc;
    TBuild build;
    try {
        CXmlTextReader reader(text, CXmlTextReader::Borrow{});
        if (!reader.Read()) throw CXmlException(XML_ERROR_DOCUMENT_EMPTY);
        XmlNodeKind previous = XML_NODE_START_TAG;
        do {
            const XmlNodeKind kind = reader.GetNodeKind();
            switch (kind) {
                case XML_NODE_START_TAG:
                case XML_NODE_EMPTY_TAG: {
                    auto* element = new CXmlElement(reader.GetValue());
                    doc.LinkEndChild(element);
                    element->ReadFrom(reader);
                    break;
                }
                case XML_NODE_END_TAG:
                    throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
                case XML_NODE_TEXT:
                    doc.LinkEndChild(new CXmlText(reader.GetValue()));
                    break;
                case XML_NODE_CDATA:
                    if (previous == XML_NODE_CDATA) {
                        doc.LastChild()->SetValue(std::wstring(doc.LastChild()->Value()) +
                                                  reader.GetValue());
                    } else {
                        doc.LinkEndChild(new CXmlText(reader.GetValue(), true));
                    }
                    break;
                case XML_NODE_COMMENT:
                    doc.LinkEndChild(new CXmlComment(reader.GetValue()));
                    break;
                case XML_NODE_DECLARATION: {
                    std::wstring version, encoding;
                    if (!reader.GetAttributeValue(L"version", version)) {
                        throw CXmlException(XML_ERROR_DOCUMENT_ILLEGAL);
                    }
                    reader.GetAttributeValue(L"encoding", encoding);
                    doc.LinkEndChild(new CXmlDeclaration(version, encoding, std::wstring()));
                    break;
                }
            }
            previous = kind;
        } while (reader.Read());
    } catch (const CXmlException& e) {
        build.error = e.GetError();
    }
    build.kept = Describe(doc);
    return build;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));

    try {
        CXmlTextReader reader(text);
        while (reader.Read()) {
            std::wstring value;
            reader.GetAttributeValue(L"x", value);
        }
    } catch (const CXmlException&) {
    }

    CXmlDocument doc;
    int error = kLoaded;
    try {
        doc.LoadXml(text);
    } catch (const CXmlException& e) {
        error = e.GetError();
    }
    const TBuild reference = BuildThroughReader(text);
    if (error != reference.error || Describe(doc) != reference.kept) std::abort();
    // Straight from the bytes: the same tree when they are valid UTF-8, else the decoder's
    // exception before any node.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CXmlDocument fromUtf8;
    int utf8Error = kLoaded;
    try {
        fromUtf8.LoadXmlUtf8(bytes);
    } catch (const CXmlException& e) {
        utf8Error = e.GetError();
    } catch (const std::exception&) {
        if (txtutil::is_valid_utf8(bytes) || fromUtf8.FirstChild() != nullptr) std::abort();
        utf8Error = -1;
    }
    if (utf8Error != -1 && (utf8Error != error || Describe(fromUtf8) != reference.kept)) {
        std::abort();
    }
    if (error != kLoaded) return 0;
    // Top-level text is written bare, and may then end the text without the
    // "<" that character data needs; comments are not written at all.
    const std::wstring first = doc.ToString();
    if (first.empty() || HasTopLevelText(doc)) return 0;
    const std::wstring second = Reload(first);
    if (Reload(second) != second) std::abort();
    std::unique_ptr<CXmlNode> copy(doc.Clone());
    if (copy->ToString() != first) std::abort();
    return 0;
}
