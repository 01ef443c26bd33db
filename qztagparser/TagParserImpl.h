// The tag parser: forgiving HTML-like markup in, a list of top-level nodes out.
//
// Contract:
// - Parse never fails and never throws on any text. Malformed markup is
//   repaired by fixed rules: an unclosed element stays empty where its start
//   tag stood, a stray closing tag is ignored, the bodies of script and style
//   are kept as one text run, comments and declarations are removed, and an
//   unterminated comment, declaration or quoted run inside a tag drops the
//   rest of the text.
// - Time and memory are linear in the length of the text, whatever its
//   nesting: closing tags find their open element through an index, and no
//   step recurses.
// - A parser object holds only its flag; each parse works on local data, so
//   different parsers may run on different threads at once. The known-tag set
//   is built once, thread-safely, and only read afterwards.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qztagparser/TagElement.h"
#include "qztagparser/TagNodeCollection.h"

namespace qztagparser {

class CTagParserImpl {
public:
    CTagParserImpl() = default;
    virtual ~CTagParserImpl() = default;

    // When set, each text run loses its line breaks, has tabs made spaces and
    // is trimmed; runs left empty give no node. Script and style bodies keep
    // their line breaks.
    bool IsRemoveEmptyElementText() const { return m_removeEmptyElementText; }
    void SetRemoveEmptyElementText(bool value) { m_removeEmptyElementText = value; }

    CTagNodeCollection Parse(const std::wstring& text) const;

    // The pieces of parsing, each usable on its own. Parse runs its own forms of some of them
    // (see each), so that its cost stays linear.
    // Masks "<", ">", CR and LF in the bodies of the (lower-case) tag's
    // elements with the placeholders "[WINTZEL-SCRIPT-LT]", "-GT]", "-CR]" and
    // "-LF]". Parse masks the same characters with single units outside UTF-16
    // instead, so placeholder text in a message stays as it was written.
    static std::wstring PreprocessScript(const std::wstring& text, const std::wstring& tag);
    static std::wstring RemoveComments(const std::wstring& text);
    // Removes declarations ("<!" up to the next ">").
    static std::wstring RemoveSGMLComments(const std::wstring& text);
    static std::vector<std::wstring> GetTokens(const std::wstring& text);

    // The last element of nodes itself (children not searched) named name
    // ignoring case that has no children and neither termination flag; -1 if none.
    static int FindTagOpenNodeIndex(const CTagNodeCollection& nodes, const std::wstring& name);
    // Moves nodes[index..] under element, which becomes explicitly terminated.
    static void MoveNodesDown(CTagNodeCollection& nodes, int index, CTagElement& element);
    // A new element of the class the lower-cased name selects, keeping the name as written.
    static std::shared_ptr<CTagElement> CreateElementByTagName(const std::wstring& name);
    // "font", "a", "img", "b", "i", "u", "s" and "object".
    static const std::set<std::wstring>& GetKnownTags();

private:
    // An element that an end tag may still close; the one rule of both ways of finding it.
    static bool AwaitsEndTag(const CTagElement& element);
    CTagNodeCollection BuildTree(const std::vector<std::wstring_view>& tokens,
                                 const std::vector<bool>& isText) const;
    void AppendText(CTagNodeCollection& nodes, std::wstring_view token,
                    const CTagElement* current) const;

    bool m_removeEmptyElementText = false;
};

}  // namespace qztagparser
