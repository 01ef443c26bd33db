// Block allocation for the nodes and attribute records of a loaded document.
//
// Loading builds one object per element, text and attribute; taking each from
// the general heap and returning it one by one dominated load time. The
// tree builder instead carves them out of chunks owned by the document, which
// frees the chunks when it dies. Node strings still live on the heap.
//
// Every block, arena or heap, starts with a header naming its arena (none for
// the heap), so one operator delete serves both: an arena block's destructor
// runs as usual and its memory waits for the chunk. That is sound because a
// node cannot leave the document that loaded it (children can be destroyed,
// never unlinked), and the document destroys its children before its arena.
// Not thread-safe, like the tree it serves.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qzsys {
namespace xml {

class CXmlArena {
public:
    CXmlArena() = default;
    CXmlArena(const CXmlArena&) = delete;
    CXmlArena& operator=(const CXmlArena&) = delete;

    // An object-sized block of an arena (arena non-null) or of the heap.
    static void* Allocate(std::size_t size, CXmlArena* arena);
    static void Free(void* block) noexcept;

private:
    void* Carve(std::size_t bytes);

    std::vector<std::unique_ptr<unsigned char[]>> m_chunks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_chunkSize = 4096;
};

}  // namespace xml
}  // namespace qzsys
