#include "qzsys/XmlArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qzsys {
namespace xml {

namespace {

constexpr std::size_t kMaxChunk = 1 << 20;

// Chunks of the largest size that a thread's documents gave back, for its
// next documents: a contact list or a big body reloads often, and fresh
// chunks cost a page fault for every page (a 1 MB list needs about ten).
// Bounded, so a thread keeps at most kCachedChunks MB it does not use. The list is trivially
// destructible, so a document destroyed after the thread's cleanup (a static one at exit) still
// finds it, closed; the cleanup object frees the chunks as the thread ends.
// Sanitized builds skip the cache: poisoned blocks must not be handed on.
constexpr std::size_t kCachedChunks = 12;
struct SpareChunks {
    unsigned char* chunks[kCachedChunks];
    std::size_t count;
    bool closed;
};
thread_local SpareChunks t_spare{};
struct SpareChunksCleanup {
    ~SpareChunksCleanup() {
        while (t_spare.count > 0) delete[] t_spare.chunks[--t_spare.count];
        t_spare.closed = true;
    }
};
thread_local SpareChunksCleanup t_spareCleanup;

#ifdef TALVEX_XML_ASAN
constexpr bool kCacheChunks = false;
#else
constexpr bool kCacheChunks = true;
#endif

std::unique_ptr<unsigned char[]> TakeSpareChunk() {
    if (t_spare.count == 0) return nullptr;
    return std::unique_ptr<unsigned char[]>(t_spare.chunks[--t_spare.count]);
}

void KeepSpareChunk(std::unique_ptr<unsigned char[]>& chunk) {
    if (!kCacheChunks || t_spare.closed || t_spare.count == kCachedChunks) return;
    static_cast<void>(&t_spareCleanup);  // registers the thread's cleanup
    t_spare.chunks[t_spare.count++] = chunk.release();
}

}  // namespace

CXmlArena::~CXmlArena() {
    while (m_chunks != nullptr) {
        Chunk* chunk = m_chunks;
        m_chunks = chunk->previous;
        std::unique_ptr<unsigned char[]> bytes(reinterpret_cast<unsigned char*>(chunk));
        if (chunk->size == kMaxChunk) KeepSpareChunk(bytes);
    }
}

void CXmlArena::ExpectText(std::size_t length) {
    if (m_chunks != nullptr) return;
    // A loaded tree takes about two and a half times the bytes of its wide
    // text: the document's copy of the text, then nodes and attribute records.
    const std::size_t bytes = length * sizeof(wchar_t) * 3;
    if (bytes > m_chunkSize) m_chunkSize = std::min(RoundUp(bytes), kMaxChunk);
}

void* CXmlArena::CarveNewChunk(std::size_t bytes) {
    constexpr std::size_t kHeader = RoundUp(sizeof(Chunk));
    std::size_t size = bytes + kHeader > m_chunkSize ? bytes + kHeader : m_chunkSize;
    m_chunkSize = std::min(m_chunkSize * 2, kMaxChunk);
    std::unique_ptr<unsigned char[]> block;
    if (size <= kMaxChunk && t_spare.count > 0) {
        size = kMaxChunk;
        block = TakeSpareChunk();
    } else {
        block.reset(new unsigned char[size]);
    }
    auto* chunk = reinterpret_cast<Chunk*>(block.release());
    chunk->previous = m_chunks;
    chunk->size = size;
    m_chunks = chunk;
    m_next = reinterpret_cast<unsigned char*>(chunk) + kHeader;
    m_left = size - kHeader;
    return Carve(bytes);
}

const wchar_t* CXmlArena::CopyText(const wchar_t* begin, std::size_t size) {
    wchar_t* text = AllocateText(size);
    CXmlString::CopyChars(text, begin, size);
    text[size] = 0;
    return text;
}

const wchar_t CXmlString::kEmpty[1] = {0};

void CXmlString::Replace(std::wstring_view head, std::wstring_view tail, CXmlArena* arena) {
    const std::size_t size = head.size() + tail.size();
    if (size == 0) {
        Release();
        m_data = kEmpty;
        m_size = 0;
        return;
    }
    // Built before the old text goes: head and tail may lie inside it.
    CheckedSize(size);
    wchar_t* text = m_inArena ? arena->AllocateText(size) : new wchar_t[size + 1];
    CopyChars(text, head.data(), head.size());
    CopyChars(text + head.size(), tail.data(), tail.size());
    text[size] = 0;
    Release();
    m_data = text;
    m_size = static_cast<std::uint32_t>(size);
}

}  // namespace xml
}  // namespace qzsys
