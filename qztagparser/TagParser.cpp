/*
 * Parses the stored text into a document and serves markup and plain text from a separate
 * top-level node list. That list is empty until Create runs, which CreateInstance does right after
 * construction. With the filter on, an explicit-stack walk drops unknown elements but keeps their
 * children, so deep nesting does not deepen the call stack.
 */
#include "qztagparser/TagParser.h"

#include <vector>

#include "qztagparser/TagElement.h"
#include "qztagparser/TagParserImpl.h"
#include "qztagparser/TxtUtil.h"

namespace qztagparser {

void CTagParser::Create() {
    m_document = CTagDocument::Create(m_text, true);
    m_nodes = m_filter ? GetFilteredNodes(m_document->Nodes()) : m_document->Nodes().Clone();
}

std::shared_ptr<CTagParser> CTagParser::CreateInstance(const std::wstring& text, bool filter) {
    auto parser = std::make_shared<CTagParser>(text, filter);
    parser->Create();
    return parser;
}

bool CTagParser::IsKnownTag(const std::wstring& name) {
    return CTagParserImpl::GetKnownTags().count(name) > 0;
}

CTagNodeCollection CTagParser::GetFilteredNodes(const CTagNodeCollection& nodes) {
    CTagNodeCollection result;
    // Each frame walks the nodes of one list and appends what survives to
    // target: the result, a known element's own child list, or (for a removed
    // element's children) the target of the list that held it.
    struct Frame {
        std::vector<std::shared_ptr<CTagNode>> nodes;
        size_t next;
        CTagNodeCollection* target;
    };
    std::vector<Frame> stack;
    stack.push_back({{nodes.begin(), nodes.end()}, 0, &result});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.nodes.size()) {
            stack.pop_back();
            continue;
        }
        std::shared_ptr<CTagNode> node = top.nodes[top.next++];
        // Copied out because a push_back below may reallocate the stack and leave top dangling.
        CTagNodeCollection* target = top.target;
        if (!node->IsElement()) {
            target->Add(std::move(node));
            continue;
        }
        auto& element = static_cast<CTagElement&>(*node);
        if (IsKnownTag(txtutil::wcs_lower_copy(element.GetName()))) {
            // The list is emptied first because the new frame refills it with the survivors;
            // element stays valid after the move since target now holds the node.
            std::vector<std::shared_ptr<CTagNode>> children = element.Nodes().TakeAll();
            target->Add(std::move(node));
            stack.push_back({std::move(children), 0, &element.Nodes()});
        } else {
            // For div(b, text) followed by i, the result is b, text, i: this frame finishes before
            // the one below it resumes.
            stack.push_back({{element.Nodes().begin(), element.Nodes().end()}, 0, target});
        }
    }
    return result;
}

std::wstring CTagParser::GetHTML() const { return NodesHTML(m_nodes); }

std::wstring CTagParser::GetText() const { return NodesText(m_nodes); }

}  // namespace qztagparser
