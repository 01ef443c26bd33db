// Depth-first walk over node lists with an explicit stack: the one way the
// library descends a tree, so that no operation recurses on the depth of
// markup.
#pragma once

#include <vector>

#include "qztagparser/TagElement.h"
#include "qztagparser/TagNodeCollection.h"

namespace qztagparser {

// Calls enter(node, container) for every node of nodes and below, in
// document order; container is the element whose list is being walked
// (container for nodes itself). When enter returns true for an element, its
// children follow, and then leave(element). Returning false skips what is
// below the node. The lists must not change during the walk.
template <typename Enter, typename Leave>
void WalkNodes(const CTagNodeCollection& nodes, CTagElement* container, Enter&& enter,
               Leave&& leave) {
    struct Frame {
        const CTagNodeCollection* list;
        int next;
        CTagElement* element;
    };
    std::vector<Frame> stack{{&nodes, 0, container}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.list->Count()) {
            CTagElement* in = top.element;
            CTagNode* node = top.list->GetAt(top.next++).get();
            if (enter(*node, in) && node->IsElement()) {
                auto* element = static_cast<CTagElement*>(node);
                stack.push_back({&element->Nodes(), 0, element});
            }
        } else {
            CTagElement* done = top.element;
            stack.pop_back();
            if (!stack.empty()) leave(*done);
        }
    }
}

// The same walk from one node: the node itself first, then what is below it.
template <typename Enter, typename Leave>
void WalkNode(CTagNode& node, CTagElement* container, Enter&& enter, Leave&& leave) {
    if (!enter(node, container) || !node.IsElement()) return;
    auto& element = static_cast<CTagElement&>(node);
    WalkNodes(element.Nodes(), &element, enter, leave);
    leave(element);
}

}  // namespace qztagparser
