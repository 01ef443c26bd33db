// The tag parser's entry point for the rest of the system: markup in, nodes,
// markup or plain text out, optionally filtered to the known tags.
//
// Contract:
// - Used by the thread that made it; held by shared pointer. The document it
//   parsed lives as long as the parser, so every node it hands out stays valid.
// - Nothing fails: any text gives a parser, whose node list may be empty.
// - GetText gives every text run in document order (the four entities of
//   HtmlDecode decoded, script and style bodies as written), nothing for any
//   tag, comment or declaration. GetHTML escapes all text it writes, so no
//   text of the message becomes markup.
#pragma once

#include <memory>
#include <string>

#include "qztagparser/TagDocument.h"
#include "qztagparser/TagNodeCollection.h"

namespace qztagparser {

class CTagParser {
public:
    CTagParser(std::wstring text, bool filter) : m_text(std::move(text)), m_filter(filter) {}
    virtual ~CTagParser() = default;

    // Parses the stored text, keeping every text run as read.
    void Create();
    static std::shared_ptr<CTagParser> CreateInstance(const std::wstring& text, bool filter);

    // The nodes with every element other than the known tags replaced by its
    // filtered children, in order. Known elements are filtered in place, and a
    // node lifted into one of them gets it as its parent.
    static CTagNodeCollection GetFilteredNodes(const CTagNodeCollection& nodes);
    // name is compared exactly: pass it lower-cased.
    static bool IsKnownTag(const std::wstring& name);

    CTagNodeCollection& Nodes() { return m_nodes; }
    std::wstring GetHTML() const;
    std::wstring GetText() const;

private:
    std::shared_ptr<CTagDocument> m_document;
    CTagNodeCollection m_nodes;
    std::wstring m_text;
    bool m_filter;
};

}  // namespace qztagparser
