// Block allocation for the nodes, attribute records and texts of a loaded
// document.
//
// Loading builds one object per element, text and attribute, and a text or
// two for each; taking each from the general heap and returning it one by one
// dominated load time. The tree builder instead carves them out of chunks
// owned by the document, which frees the chunks when it dies.
//
// An object knows where it lives by its text (CXmlString::InArena()), and the
// tree destroys its objects itself (CXmlArena::Destroy), never with a plain
// delete: an arena object is destroyed in place and its memory waits for the
// chunk. That is sound because a node cannot leave the document that loaded
// it (children can be destroyed, never unlinked), and the document destroys
// its children before its arena. Not thread-safe, like the tree it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define TALVEX_XML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEX_XML_ASAN 1
#endif
#endif

#ifdef TALVEX_XML_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qzsys {
namespace xml {

class CXmlArena {
public:
    CXmlArena() = default;
    ~CXmlArena();
    CXmlArena(const CXmlArena&) = delete;
    CXmlArena& operator=(const CXmlArena&) = delete;

    // A hint before the first allocation: the text to load has that many
    // characters, so the first chunk can hold the whole tree of a small one.
    void ExpectText(std::size_t length);
    // Room for an object of the tree (which needs no more than pointer
    // alignment).
    void* AllocateObject(std::size_t size) { return Carve(RoundUp(size)); }
    // Room for `length` characters and a NUL, for the arena's life.
    wchar_t* AllocateText(std::size_t length) {
        return static_cast<wchar_t*>(Carve(RoundUp((length + 1) * sizeof(wchar_t))));
    }

    // A text equal to the name [begin, begin + size) for the arena's life:
    // names repeat throughout a document, and one copy serves all of them.
    const wchar_t* NameText(const wchar_t* begin, std::size_t size) {
        if (size == 0 || size > kMaxCachedName) return CopyText(begin, size);
        NameSlot& slot = m_names[(static_cast<std::size_t>(begin[0]) + size) % kNameSlots];
        if (!SameName(slot, begin, size)) {
            slot.text = CopyText(begin, size);
            slot.size = size;
        }
        return slot.text;
    }

    // Destroys an object of the tree: in place when inArena, else with delete.
    template <typename T>
    static void Destroy(T* object, bool inArena) {
        if (!inArena) {
            delete object;
            return;
        }
        object->~T();
#ifdef TALVEX_XML_ASAN
        // Keeps use-after-free of arena objects as visible as of heap ones.
        ASAN_POISON_MEMORY_REGION(object, sizeof(T));
#endif
    }

    // Whether a heap node was linked under one of this arena's nodes; until
    // then, the arena's nodes own nothing outside it.
    bool HoldsHeapNodes() const { return m_holdsHeapNodes; }
    void NoteHeapNode() { m_holdsHeapNodes = true; }

private:
    static constexpr std::size_t kAlign = alignof(void*);
    static constexpr std::size_t kMaxCachedName = 32;
    static constexpr std::size_t kNameSlots = 32;
    struct NameSlot {
        const wchar_t* text = nullptr;
        std::size_t size = 0;
    };
    const wchar_t* CopyText(const wchar_t* begin, std::size_t size);
    static bool SameName(const NameSlot& slot, const wchar_t* begin, std::size_t size) {
        if (slot.size != size) return false;
        for (std::size_t i = 0; i < size; ++i) {
            if (slot.text[i] != begin[i]) return false;
        }
        return true;
    }
    static constexpr std::size_t RoundUp(std::size_t size) {
        return (size + kAlign - 1) & ~(kAlign - 1);
    }
    void* Carve(std::size_t bytes) {
        if (bytes > m_left) return CarveNewChunk(bytes);
        void* block = m_next;
        // Loading fills the chunk front to back; the lines a little ahead are
        // asked for before they are written.
        __builtin_prefetch(m_next + 2048, 1);
        m_next += bytes;
        m_left -= bytes;
        return block;
    }
    void* CarveNewChunk(std::size_t bytes);

    // Each chunk begins with its link to the one before, so an arena that
    // needs a single chunk (most message bodies) allocates nothing else.
    struct Chunk {
        Chunk* previous;
        std::size_t size;  // of the whole block, this header included
    };
    Chunk* m_chunks = nullptr;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_chunkSize = 4096;
    bool m_holdsHeapNodes = false;
    NameSlot m_names[kNameSlots];
};

// The base of the tree's objects, for their allocation: plain new and delete
// use the heap, `new (arena) T(...)` an arena (the heap when arena is null).
struct CXmlArenaObject {
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void* operator new(std::size_t size, CXmlArena* arena) {
        return arena ? arena->AllocateObject(size) : ::operator new(size);
    }
    static void operator delete(void* block) noexcept { ::operator delete(block); }
    // Only for a constructor that throws.
    static void operator delete(void* block, CXmlArena* arena) noexcept {
        if (arena == nullptr) ::operator delete(block);
    }
};

// The text of a node or attribute. Always NUL-terminated, so the tree can hand
// it out as a C string too. The text of a loaded node lives in its document's
// arena, and so does every text it is given later: an arena node never owns
// heap memory, which lets its document drop the arena without visiting it.
// Other text is a heap copy owned here. Loading makes several per element,
// and keeping them off the heap is most of what makes loading fast.
class CXmlString {
public:
    CXmlString() = default;
    explicit CXmlString(std::wstring_view text) { Assign(text, nullptr); }
    // A copy of [begin, end) in arena, where this text then stays (on the
    // heap when arena is null).
    CXmlString(const wchar_t* begin, const wchar_t* end, CXmlArena* arena)
        : m_inArena(arena != nullptr) {
        const auto size = static_cast<std::size_t>(end - begin);
        if (size == 0) return;
        wchar_t* text = arena ? arena->AllocateText(size) : new wchar_t[size + 1];
        CopyChars(text, begin, size);
        text[size] = 0;
        m_data = text;
        m_size = CheckedSize(size);
    }
    // The same for a name, which in an arena may share its text with equal
    // names (arena texts never change: assigning makes a new one).
    struct Name {};
    CXmlString(Name, const wchar_t* begin, const wchar_t* end, CXmlArena* arena) {
        const auto size = static_cast<std::size_t>(end - begin);
        if (arena == nullptr) {
            Assign(std::wstring_view(begin, size), nullptr);
            return;
        }
        m_inArena = true;
        m_data = arena->NameText(begin, size);
        m_size = CheckedSize(size);
    }
    // The text [begin, end) where it stands, in the arena (a loaded document's
    // own copy of its text, with a NUL already written at end).
    struct InPlace {};
    CXmlString(InPlace, const wchar_t* begin, const wchar_t* end)
        : m_data(begin),
          m_size(CheckedSize(static_cast<std::size_t>(end - begin))),
          m_inArena(true) {}
    CXmlString(const CXmlString&) = delete;
    CXmlString& operator=(const CXmlString&) = delete;
    ~CXmlString() { Release(); }

    std::wstring_view View() const { return {m_data, m_size}; }
    const wchar_t* CStr() const { return m_data; }
    // Whether the text lives in an arena (else on the heap). It stays where
    // it started: the owner passes its document's arena to the calls below
    // for a text in an arena, and null for one on the heap.
    bool InArena() const { return m_inArena; }
    // Replaces the text with a copy of text, which may lie in this text.
    void Assign(std::wstring_view text, CXmlArena* arena) {
        Replace(std::wstring_view(), text, arena);
    }
    void Append(std::wstring_view text, CXmlArena* arena) { Replace(View(), text, arena); }

    // Most texts of a document are a few characters long, where a library
    // call costs more than the copy: up to eight characters move as two
    // possibly overlapping 16-byte blocks (or one by one below four).
    static void CopyChars(wchar_t* to, const wchar_t* from, std::size_t size) {
        constexpr std::size_t kBlock = 16 / sizeof(wchar_t);
        if (size > 2 * kBlock) {
            std::memcpy(to, from, size * sizeof(wchar_t));
        } else if (size >= kBlock) {
            CopyBlock(to, from);
            CopyBlock(to + size - kBlock, from + size - kBlock);
        } else {
            for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
        }
    }

private:
    static void CopyBlock(wchar_t* to, const wchar_t* from) {
        unsigned char block[16];
        std::memcpy(block, from, 16);
        std::memcpy(to, block, 16);
    }
    // Sizes are kept in 32 bits, which keeps nodes small; no text the core
    // accepts comes near the limit.
    static std::uint32_t CheckedSize(std::size_t size) {
        if (size > UINT32_MAX) throw std::length_error("XML text too long");
        return static_cast<std::uint32_t>(size);
    }

    static const wchar_t kEmpty[1];
    // The text becomes head followed by tail.
    void Replace(std::wstring_view head, std::wstring_view tail, CXmlArena* arena);
    void Release() {
        if (!m_inArena && m_data != kEmpty) delete[] m_data;
    }

    const wchar_t* m_data = kEmpty;
    std::uint32_t m_size = 0;
    bool m_inArena = false;
};

}  // namespace xml
}  // namespace qzsys
