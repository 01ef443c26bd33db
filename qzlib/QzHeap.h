// The query-result heap: keeps the copies behind a returned record alive until the client
// hands the record back to its free function.
//
// Contract:
// - A registry keyed by the record's address (its root). Each copy made for a record is a
//   node registered under that root; qz_free(root) destroys all of the root's nodes, in
//   registration order, and forgets the root, so a later record at the same address starts
//   a fresh entry. A root never freed keeps its nodes until the process ends.
// - The registry owns the nodes; the record itself is made with new by the query and deleted
//   by the free function after qz_free.
// - Main thread only: nothing is locked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qzlib {

class CTempBufferNodeBase {
public:
    virtual ~CTempBufferNodeBase() = default;
};

// One heap copy of a value.
template <class T>
class qz_temp_buffer_node : public CTempBufferNodeBase {
public:
    explicit qz_temp_buffer_node(T value) : m_value(std::make_unique<T>(std::move(value))) {}
    T* get() const { return m_value.get(); }

private:
    std::unique_ptr<T> m_value;
};

// An array of n value-initialised elements.
template <class T>
class qz_temp_array_buffer_node : public CTempBufferNodeBase {
public:
    explicit qz_temp_array_buffer_node(std::size_t n) : m_array(new T[n > 0 ? n : 1]()) {}
    T* get() const { return m_array.get(); }

private:
    std::unique_ptr<T[]> m_array;
};

// Takes ownership of the node (also when registering fails by throwing).
void qz_heap_insert(const void* root, CTempBufferNodeBase* node);
// Destroys every node of the root; an unknown or null root is ignored.
void qz_free(const void* root);
// How many roots (how many nodes of one root) are registered; for tests and leak checks.
std::size_t qz_heap_root_count();
std::size_t qz_heap_node_count(const void* root);

// A copy of `value` registered under the root; `copy` points at it.
template <class T>
void qz_allocate(const void* root, T*& copy, T value) {
    auto* node = new qz_temp_buffer_node<T>(std::move(value));
    copy = node->get();
    qz_heap_insert(root, node);
}

// A text copy under the root: the characters stay valid until qz_free(root).
inline const wchar_t* qz_copy_text(const void* root, const std::wstring& text) {
    std::wstring* copy = nullptr;
    qz_allocate(root, copy, text);
    return copy->c_str();
}

// An array of n elements under the root (n 0 gives null).
template <class T>
T* qz_allocate_array(const void* root, std::size_t n) {
    if (n == 0) return nullptr;
    auto* node = new qz_temp_array_buffer_node<T>(n);
    T* array = node->get();
    qz_heap_insert(root, node);
    return array;
}

}  // namespace qzlib
