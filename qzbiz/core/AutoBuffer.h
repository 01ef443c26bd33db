// An owned, zero-filled byte buffer with its size (file blocks of the
// share-content transfer). Invariant: the data pointer is null exactly when the
// size is 0. Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>
#include <string>

namespace qzbiz {

class CAutoBuffer {
public:
    CAutoBuffer() = default;
    explicit CAutoBuffer(uint32_t size) { AllocateBuffer(size); }
    CAutoBuffer(const CAutoBuffer& other);
    CAutoBuffer& operator=(const CAutoBuffer& other);
    virtual ~CAutoBuffer() { FreeBuffer(); }

    // Size 0 frees and returns false. The same size reuses the bytes (zeroed).
    // Returns false, leaving the buffer empty, when the allocation fails.
    bool AllocateBuffer(uint32_t size);
    void FreeBuffer();
    // Null bytes free the buffer and give false; 0 bytes give false too.
    bool CopyBuffer(const uint8_t* bytes, uint32_t size);
    void AppendBuffer(const uint8_t* bytes, uint32_t size);
    // Takes ownership of an array allocated with new[] and nulls the caller's pointer.
    bool AttachBuffer(uint8_t*& bytes, uint32_t size);
    void SwapBuffer(CAutoBuffer& other) noexcept;

    uint32_t GetBufferSize() const { return m_size; }
    uint8_t* GetBuffer() { return m_data; }
    const uint8_t* GetBuffer() const { return m_data; }
    std::string ToString() const;

    // Throws std::out_of_range: "empty pointer" without data, "out of index" past the end.
    uint8_t& operator[](uint32_t index);
    const uint8_t& operator[](uint32_t index) const;

private:
    void CheckIndex(uint32_t index) const;

    uint32_t m_size = 0;
    uint8_t* m_data = nullptr;
};

}  // namespace qzbiz
