// Hostile message markup through the whole tag parser: parse with and without
// the filter and cleaning, write every form, search, and walk the parent
// links of every node. Input bytes are UTF-16LE code units after a first
// byte that picks the options, so surrogates and non-ASCII names occur too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qztagparser/TagDocument.h"
#include "qztagparser/TagElement.h"
#include "qztagparser/TagParser.h"

using namespace qztagparser;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Every node below nodes, parents before children, with an explicit stack.
std::vector<std::shared_ptr<CTagNode>> AllNodes(const CTagNodeCollection& nodes) {
    std::vector<std::shared_ptr<CTagNode>> out;
    std::vector<std::shared_ptr<CTagNode>> stack(nodes.begin(), nodes.end());
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        out.push_back(node);
        if (node->IsElement()) {
            const auto& children = static_cast<CTagElement&>(*node).Nodes();
            stack.insert(stack.end(), children.begin(), children.end());
        }
    }
    return out;
}

void Navigate(const std::vector<std::shared_ptr<CTagNode>>& nodes) {
    for (const auto& node : nodes) {
        CTagElement* parent = node->GetParent();
        int index = node->Index();
        if (parent && index >= 0) Check(parent->Nodes().GetAt(index) == node);
        auto next = node->Next();
        auto previous = node->Previous();
        // Every list a parse or the filter fills names its owner as the parent.
        if (next) Check(next->GetParent() == parent && next->Index() == index + 1);
        if (previous) Check(previous->Next() == node);
        node->GetAncestor(L"b");
        node->GetAncestor(L"");
        node->FirstChild();
        node->LastChild();
        node->HasChild();
        node->IsParent();
        if (parent) Check(node->IsDescendentOf(parent) && parent->IsAncestorOf(node.get()));
        Check(node->GetCommonAncestor(node.get()) == node.get());
        if (!nodes.empty()) node->GetCommonAncestor(nodes.front().get());
        if (node->IsText()) static_cast<CTagTextNode&>(*node).NoEscaping();
        if (node->IsElement()) {
            auto& element = static_cast<CTagElement&>(*node);
            element.GetAttributeString(L"color", L"");
            element.GetAttributeInt(L"size", 0);
            element.GetAtributeDouble(L"size", 0);
            element.GetAttributeBoolen(L"x", false);
            element.ToString();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    std::wstring text;
    if (options & 4) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    } else {
        for (size_t i = 1; i < size; ++i) text += static_cast<wchar_t>(data[i]);
    }

    auto parser = CTagParser::CreateInstance(text, options & 1);
    const std::wstring plain = parser->GetText();
    parser->GetHTML();
    Navigate(AllNodes(parser->Nodes()));
    // Filtering drops tags only, never text.
    Check(plain == CTagParser::CreateInstance(text, !(options & 1))->GetText());

    auto document = CTagDocument::Create(text, options & 2);
    document->GetHTML();
    document->GetXHTML();
    auto& nodes = document->Nodes();
    nodes.FindByName(L"font", true);
    nodes.FindByAttributeName(L"color", true);
    nodes.FindByAttributeNameValue(L"type", L"ce", true);
    Navigate(AllNodes(nodes));
    CTagNodeCollection filtered = CTagParser::GetFilteredNodes(nodes);
    Navigate(AllNodes(filtered));
    NodesText(filtered);
    return 0;
}
