#include "qzsys/XmlArena.h"

#include <cstdlib>
#include <new>

#ifdef TALVEX_XML_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qzsys {
namespace xml {

namespace {

constexpr std::size_t kMaxChunk = 1 << 20;

}  // namespace

void* CXmlArena::Carve(std::size_t bytes) {
    if (bytes > m_left) {
        std::size_t chunk = bytes > m_chunkSize ? bytes : m_chunkSize;
        m_chunks.emplace_back(new unsigned char[chunk]);
        m_next = m_chunks.back().get();
        m_left = chunk;
        if (m_chunkSize < kMaxChunk) m_chunkSize *= 2;
    }
    void* block = m_next;
    m_next += bytes;
    m_left -= bytes;
    return block;
}

void* CXmlArena::AllocateSlow(std::size_t size, CXmlArena* arena) {
    const std::size_t bytes = sizeof(BlockHeader) + RoundUp(size);
    void* raw = arena ? arena->Carve(bytes) : std::malloc(bytes);
    if (raw == nullptr) throw std::bad_alloc();
#ifdef TALVEX_XML_ASAN
    ASAN_UNPOISON_MEMORY_REGION(raw, bytes);
#endif
    auto* header = static_cast<BlockHeader*>(raw);
    header->arena = arena;
    header->size = size;
    return header + 1;
}

void CXmlArena::FreeChecked(void* block) noexcept {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->arena == nullptr) {
        std::free(header);
        return;
    }
#ifdef TALVEX_XML_ASAN
    // Keeps use-after-free of arena nodes as visible as of heap ones.
    ASAN_POISON_MEMORY_REGION(header, sizeof(BlockHeader) + RoundUp(header->size));
#endif
}

}  // namespace xml
}  // namespace qzsys
