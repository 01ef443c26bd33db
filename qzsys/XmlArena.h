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
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TALVEX_XML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_XML_ASAN 1
#endif
#endif

namespace qzsys {
namespace xml {

class CXmlArena {
public:
    CXmlArena() = default;
    CXmlArena(const CXmlArena&) = delete;
    CXmlArena& operator=(const CXmlArena&) = delete;

    // An object-sized block of an arena (arena non-null) or of the heap.
    // Loading takes one per node and attribute, so the common case is inline.
    static void* Allocate(std::size_t size, CXmlArena* arena) {
#ifndef TALVEX_XML_ASAN
        const std::size_t bytes = sizeof(BlockHeader) + RoundUp(size);
        if (arena != nullptr && bytes <= arena->m_left) {
            auto* header = reinterpret_cast<BlockHeader*>(arena->m_next);
            arena->m_next += bytes;
            arena->m_left -= bytes;
            header->arena = arena;
            header->size = size;
            return header + 1;
        }
#endif
        return AllocateSlow(size, arena);
    }
    static void Free(void* block) noexcept {
#ifndef TALVEX_XML_ASAN
        // An arena block waits for its chunk.
        if (block != nullptr) {
            BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
            if (header->arena == nullptr) std::free(header);
        }
#else
        FreeChecked(block);
#endif
    }

private:
    struct alignas(16) BlockHeader {
        CXmlArena* arena;  // null: the block came from the heap
        std::size_t size;  // of the object after the header
    };
    static_assert(sizeof(BlockHeader) == 16, "keeps objects 16-byte aligned");

    static constexpr std::size_t RoundUp(std::size_t size) {
        return (size + 15) & ~std::size_t{15};
    }
    static void* AllocateSlow(std::size_t size, CXmlArena* arena);
    static void FreeChecked(void* block) noexcept;
    void* Carve(std::size_t bytes);

    std::vector<std::unique_ptr<unsigned char[]>> m_chunks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_chunkSize = 4096;
};

}  // namespace xml
}  // namespace qzsys
