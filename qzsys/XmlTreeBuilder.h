// The tree builder behind CXmlDocument::LoadXml. Internal to the XML facility.
//
// It reads the dialect of XmlTextReader.h and builds the nodes straight from
// the text, the document's own copy in its arena, in one pass: message bodies and contact
// lists are loaded far more often than they are read node by node, and going
// through the pull reader meant describing every tag twice. The scanning
// steps are the reader's own (XmlScan.h), and the tree is the one that reading
// the text with CXmlTextReader and CXmlElement::ReadFrom gives, errors
// included. The texts of the nodes stay where they stand in that copy: a NUL
// is written after each once it has been read (references are decoded in
// place, which never lengthens a text), so loading copies no value.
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
    // Appends to document the nodes of text, built in arena (the document's),
    // which also holds text: length characters and a NUL, which the builder
    // writes into.
    CXmlTreeBuilder(CXmlDocument& document, CXmlArena& arena, wchar_t* text, std::size_t length);
    CXmlTreeBuilder(const CXmlTreeBuilder&) = delete;
    CXmlTreeBuilder& operator=(const CXmlTreeBuilder&) = delete;

    void Build();

private:
    // Each reads the node that starts at p and returns the position after it.
    // Markup and what it calls never read *p, the "<" that a text before it
    // may have replaced with its NUL.
    wchar_t* Markup(wchar_t* p);
    wchar_t* StartTag(wchar_t* p);
    wchar_t* EndTag(wchar_t* p);
    wchar_t* Text(wchar_t* p);
    wchar_t* CData(wchar_t* p);
    wchar_t* Comment(wchar_t* p);
    wchar_t* Declaration(wchar_t* p);
    // The content between an opening of `open` characters and the
    // three-character `close`, as [begin, end).
    wchar_t* Raw(wchar_t* p, std::size_t open, const wchar_t* close, XmlError error,
                 wchar_t*& begin, wchar_t*& end);

    CXmlDocument& m_document;
    CXmlArena& m_arena;
    wchar_t* m_text;
    const wchar_t* m_end;  // where the text's NUL stands
    // The innermost open element, or the document; its depth in elements.
    CXmlNode* m_parent;
    int m_depth = 0;
    XmlNodeKind m_previous = XML_NODE_START_TAG;  // the kind of the last node read
    std::wstring m_decoded;                       // a declaration's value with references, decoded
};

}  // namespace xml
}  // namespace qzsys
