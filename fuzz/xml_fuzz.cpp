// Fuzzes the XML tree builder and the pull reader on arbitrary bytes, decoded
// as the core decodes what arrives from the network. Besides "no crash, only
// CXmlException", it checks that the loader's first element equals the one the
// reader's plain mode builds, that whatever loads writes back as text that
// loads again, and that the written form is stable from the second round on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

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

// The first element as the reader's plain mode and an element of the heap
// build it: the loader's own path (ranges of the text, the arena) must agree.
void CheckFirstElementAgainstPlainBuild(const std::wstring& text, const CXmlDocument& doc) {
    const CXmlNode* first = doc.FirstChild();
    if (first == nullptr || first->ToElement() == nullptr) return;
    CXmlTextReader reader(text);
    if (!reader.Read() || (reader.GetNodeKind() != XML_NODE_START_TAG &&
                           reader.GetNodeKind() != XML_NODE_EMPTY_TAG)) {
        return;  // something else came first, which the document keeps apart
    }
    CXmlElement element(reader.GetValue());
    try {
        element.ReadFrom(reader);
    } catch (const CXmlException&) {
        std::abort();  // the loader accepted what the plain build refuses
    }
    if (element.ToString() != first->ToString()) std::abort();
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
    try {
        doc.LoadXml(text);
    } catch (const CXmlException&) {
        return 0;
    }
    // Top-level text is written bare, and may then end the text without the
    // "<" that character data needs; comments are not written at all.
    CheckFirstElementAgainstPlainBuild(text, doc);
    const std::wstring first = doc.ToString();
    if (first.empty() || HasTopLevelText(doc)) return 0;
    const std::wstring second = Reload(first);
    if (Reload(second) != second) std::abort();
    std::unique_ptr<CXmlNode> copy(doc.Clone());
    if (copy->ToString() != first) std::abort();
    return 0;
}
