/*
 * Manages a heap array of bytes whose pointer and size change together. Copying goes through
 * AllocateBuffer, which reuses an array of equal size or replaces it; appending builds a larger
 * array, and attaching adopts the caller's. FreeBuffer is the common way back to the empty state.
 */
#include "qzbiz/core/AutoBuffer.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace qzbiz {

CAutoBuffer::CAutoBuffer(const CAutoBuffer& other) { CopyBuffer(other.m_data, other.m_size); }

CAutoBuffer& CAutoBuffer::operator=(const CAutoBuffer& other) {
    // Without this test a self-assignment would lose its content: the size matches, so
    // AllocateBuffer would zero the very bytes about to be copied.
    if (this != &other) {
        CopyBuffer(other.m_data, other.m_size);
    }
    return *this;
}

bool CAutoBuffer::AllocateBuffer(uint32_t size) {
    if (size == 0) {
        FreeBuffer();
        return false;
    }
    if (size == m_size && m_data != nullptr) {
        std::memset(m_data, 0, m_size);
        return true;
    }
    FreeBuffer();
    // The trailing parentheses zero the array, and nothrow turns a failed allocation into null.
    // FreeBuffer has already set the size to 0, so the failure path needs no clean-up.
    m_data = new (std::nothrow) uint8_t[size]();
    if (m_data == nullptr) {
        return false;
    }
    m_size = size;
    return true;
}

void CAutoBuffer::FreeBuffer() {
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

bool CAutoBuffer::CopyBuffer(const uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr) {
        FreeBuffer();
        return false;
    }
    if (!AllocateBuffer(size)) {
        return false;
    }
    std::memcpy(m_data, bytes, size);
    return true;
}

void CAutoBuffer::AppendBuffer(const uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr || size == 0) {
        return;
    }
    // Written as a subtraction because m_size + size could itself wrap round and pass the test.
    if (m_size > UINT32_MAX - size) {
        throw std::length_error("buffer too large");
    }
    // The old array is deleted only after both copies, so a throwing allocation leaves the buffer
    // unchanged and the bytes may come from this buffer itself.
    auto* grown = new uint8_t[m_size + size];
    if (m_size != 0) {
        std::memcpy(grown, m_data, m_size);
    }
    std::memcpy(grown + m_size, bytes, size);
    delete[] m_data;
    m_data = grown;
    m_size += size;
}

bool CAutoBuffer::AttachBuffer(uint8_t*& bytes, uint32_t size) {
    FreeBuffer();
    if (bytes == nullptr || size == 0) {
        // Keep the invariant: an empty buffer holds no array.
        delete[] bytes;
    } else {
        m_data = bytes;
        m_size = size;
    }
    bytes = nullptr;
    return true;
}

void CAutoBuffer::SwapBuffer(CAutoBuffer& other) noexcept {
    std::swap(m_size, other.m_size);
    std::swap(m_data, other.m_data);
}

std::string CAutoBuffer::ToString() const {
    if (m_data == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(m_data), m_size);
}

void CAutoBuffer::CheckIndex(uint32_t index) const {
    if (m_data == nullptr) {
        throw std::out_of_range("empty pointer");
    }
    if (index >= m_size) {
        throw std::out_of_range("out of index");
    }
}

uint8_t& CAutoBuffer::operator[](uint32_t index) {
    CheckIndex(index);
    return m_data[index];
}

const uint8_t& CAutoBuffer::operator[](uint32_t index) const {
    CheckIndex(index);
    return m_data[index];
}

}  // namespace qzbiz
