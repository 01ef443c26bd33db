#include "qzlib/QzHeap.h"

#include <deque>
#include <map>

namespace qzlib {

namespace {

struct TempBufferItem {
    const void* root = nullptr;
    std::deque<std::shared_ptr<CTempBufferNodeBase>> nodes;

    // Releases in registration order; a deque's own destructor gives no order.
    ~TempBufferItem() {
        while (!nodes.empty()) nodes.pop_front();
    }
};

using HeapMap = std::map<const void*, std::shared_ptr<TempBufferItem>>;

HeapMap& g_heap_map() {
    static HeapMap map;
    return map;
}

}  // namespace

void qz_heap_insert(const void* root, CTempBufferNodeBase* node) {
    std::shared_ptr<CTempBufferNodeBase> owned(node);
    auto& map = g_heap_map();
    auto it = map.find(root);
    if (it == map.end()) {
        auto item = std::make_shared<TempBufferItem>();
        item->root = root;
        it = map.emplace(root, std::move(item)).first;
    }
    it->second->nodes.push_back(std::move(owned));
}

void qz_free(const void* root) {
    auto& map = g_heap_map();
    auto it = map.find(root);
    if (it == map.end()) return;
    // Out of the map first: a node's destructor never sees its own half-erased entry.
    std::shared_ptr<TempBufferItem> item = std::move(it->second);
    map.erase(it);
}

std::size_t qz_heap_root_count() { return g_heap_map().size(); }

std::size_t qz_heap_node_count(const void* root) {
    auto it = g_heap_map().find(root);
    return it == g_heap_map().end() ? 0 : it->second->nodes.size();
}

}  // namespace qzlib
