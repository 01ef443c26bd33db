// The tree builder behind CXmlDocument::LoadXml. Internal to the XML facility.
//
// It reads the dialect of XmlTextReader.h and builds the nodes straight from
// the text into the document's arena, in one pass: message bodies and contact
// lists are loaded far more often than they are read node by node, and going
// through the pull reader meant describing every tag twice. The scanning
// steps are the reader's own (XmlScan.h), and the tree is the one that reading
// the text with CXmlTextReader and CXmlElement::ReadFrom gives, errors
// included.
//
// Contract: Build throws CXmlException on malformed text; the nodes linked
// before the failure stay in the document (an element joins its parent once
// its whole start tag has been read). One builder per load, on the thread
// that loads.
#pragma once

#include <string>

#include "qzsys/XmlArena.h"
#include "qzsys/XmlReader.h"

namespace qzsys {
namespace xml {

class CXmlTreeBuilder {
public:
    // Appends to document the nodes of text, built in arena (the document's).
    CXmlTreeBuilder(CXmlDocument& document, CXmlArena& arena, const std::wstring& text);
    CXmlTreeBuilder(const CXmlTreeBuilder&) = delete;
    CXmlTreeBuilder& operator=(const CXmlTreeBuilder&) = delete;

    void Build();

private:
    // Each reads the node that starts at p and returns the position after it.
    const wchar_t* StartTag(const wchar_t* p);
    const wchar_t* EndTag(const wchar_t* p);
    const wchar_t* Text(const wchar_t* p);
    const wchar_t* CData(const wchar_t* p);
    const wchar_t* Comment(const wchar_t* p);
    const wchar_t* Declaration(const wchar_t* p);
    // The content between an opening of `open` characters and the
    // three-character `close`, as [begin, end).
    const wchar_t* Raw(const wchar_t* p, std::size_t open, const wchar_t* close, XmlError error,
                       const wchar_t*& begin, const wchar_t*& end);

    CXmlDocument& m_document;
    CXmlArena& m_arena;
    const wchar_t* m_text;
    const wchar_t* m_end;  // where the text's NUL stands
    // The innermost open element, or the document; its depth in elements.
    CXmlNode* m_parent;
    int m_depth = 0;
    XmlNodeKind m_previous = XML_NODE_START_TAG;  // the kind of the last node read
    std::wstring m_decoded;                       // a text with references, decoded
};

}  // namespace xml
}  // namespace qzsys
