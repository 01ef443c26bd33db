/*
 * Holds the top-level nodes of a parsed text and writes them back as HTML or XHTML. Parse fills
 * the list through a parser made for that one call, and the writers pass the list on to the
 * node-list functions shared with the element code.
 */
#include "qztagparser/TagDocument.h"

#include "qztagparser/TagElement.h"
#include "qztagparser/TagParserImpl.h"

namespace qztagparser {

CTagDocument::CTagDocument()
    : m_docType(
          L"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
          L"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">") {}

std::wstring CTagDocument::GetHTML() const { return NodesHTML(m_nodes); }

std::wstring CTagDocument::GetXHTML() {
    std::wstring out;
    if (!m_docType.empty()) out.append(m_docType).append(L"\r\n");
    return out + NodesXHTML(m_nodes);
}

void CTagDocument::Parse(const std::wstring& text, bool keepText) {
    CTagParserImpl parser;
    // The parser's switch has the opposite sense: keepText true turns removal off.
    parser.SetRemoveEmptyElementText(!keepText);
    m_nodes = parser.Parse(text);
}

std::shared_ptr<CTagDocument> CTagDocument::Create(const std::wstring& text, bool keepText) {
    auto document = std::make_shared<CTagDocument>();
    document->Parse(text, keepText);
    return document;
}

}  // namespace qztagparser
