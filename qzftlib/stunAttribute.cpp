/*
 * Converts attributes between objects and their wire bytes. Encoding enters through encodeData,
 * which checks the room, writes type and length, and lets the subclass fill in the value; parsing
 * goes straight to the subclass's parseData, which gets the value bytes without the four header
 * bytes. The stored length drives both the room check and the output position, so it must match
 * what encodeValue writes.
 */
#include "qzftlib/stunAttribute.h"

#include <cstring>

#include "qzftlib/stunBytes.h"

namespace stun {
using bytes::Get16;
using bytes::Get32;
using bytes::Put16;
using bytes::Put32;

std::uint8_t* StunAttribute::encodeData(std::uint8_t* buffer, std::size_t room) const {
    // Checked before the first write, so a refusal leaves the buffer untouched. An 8-byte value
    // needs 12 bytes of room.
    if (buffer == nullptr || room < 4u + m_length) return nullptr;
    Put16(buffer, m_type);
    Put16(buffer + 2, m_length);
    encodeValue(buffer + 4);
    return buffer + 4 + m_length;
}

MappedAddressAttr::MappedAddressAttr(std::uint16_t type, std::uint32_t mask)
    : StunAttribute(type, 8), m_mask(mask) {}

void MappedAddressAttr::Set(std::uint16_t port, std::uint32_t address) {
    m_family = 0x01;
    m_port = port;
    m_address = address;
}

bool MappedAddressAttr::parseData(const std::uint8_t* value, std::size_t available) {
    if (available != 8 || value[1] != 0x01) return false;
    m_family = value[1];
    // The port is masked with the upper half of the mask. Under the magic cookie that is 0x2112,
    // so port 8080 (0x1F90) travels as 0x3E82; a zero mask leaves it plain.
    m_port = static_cast<std::uint16_t>(Get16(value + 2) ^ (m_mask >> 16));
    m_address = Get32(value + 4) ^ m_mask;
    return true;
}

void MappedAddressAttr::encodeValue(std::uint8_t* value) const {
    value[0] = 0;
    value[1] = m_family;
    Put16(value + 2, static_cast<std::uint16_t>(m_port ^ (m_mask >> 16)));
    Put32(value + 4, m_address ^ m_mask);
}

StringAttr::StringAttr(std::uint16_t type, const std::uint8_t* bytes, std::size_t length)
    : StunAttribute(type, 0) {
    // Refused, not cut: an empty attribute goes out and the relay refuses the request.
    if (length > kMaxStringValue || (bytes == nullptr && length > 0)) {
        m_valid = false;
        return;
    }
    m_value.assign(bytes, bytes + length);
    // Five bytes become eight, the last three zero. The limit of 1400 is itself a multiple of 4,
    // so padding cannot exceed it and the length fits 16 bits.
    m_value.resize(PaddedLength(length), 0);
    SetLength(static_cast<std::uint16_t>(m_value.size()));
}

bool StringAttr::parseData(const std::uint8_t* value, std::size_t available) {
    if (available > kMaxStringValue) return false;
    m_value.assign(value, value + available);
    // Must follow the stored size: encodeValue copies the whole vector, while encodeData checked
    // the room against this length.
    SetLength(static_cast<std::uint16_t>(available));
    return true;
}

void StringAttr::encodeValue(std::uint8_t* value) const {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!m_value.empty()) std::memcpy(value, m_value.data(), m_value.size());
}

bool StringAttrUserName::parseData(const std::uint8_t* value, std::size_t available) {
    // A user name of 6 bytes is refused and one of 8 is accepted; passwords have no such check.
    return available % 4 == 0 && StringAttr::parseData(value, available);
}

bool ErrorCodeAttr::parseData(const std::uint8_t* value, std::size_t available) {
    if (available < 4) return false;
    // Class 4 and number 1 make code 401. Bytes after the fourth are accepted but not kept.
    m_class = value[2];
    m_number = value[3];
    return true;
}

void ErrorCodeAttr::encodeValue(std::uint8_t* value) const {
    value[0] = value[1] = 0;
    value[2] = m_class;
    value[3] = m_number;
}

bool StunUInt32Attribute::parseData(const std::uint8_t* value, std::size_t available) {
    if (available != 4) return false;
    m_value = Get32(value);
    return true;
}

void StunUInt32Attribute::encodeValue(std::uint8_t* value) const { Put32(value, m_value); }

bool StunUInt64Attribute::parseData(const std::uint8_t* value, std::size_t available) {
    if (available != 8) return false;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    m_value = (static_cast<std::uint64_t>(Get32(value)) << 32) | Get32(value + 4);
    return true;
}

void StunUInt64Attribute::encodeValue(std::uint8_t* value) const {
    Put32(value, static_cast<std::uint32_t>(m_value >> 32));
    Put32(value + 4, static_cast<std::uint32_t>(m_value));
}

bool CFingerPrintAttribute::parseData(const std::uint8_t* value, std::size_t available) {
    if (available > kMaxFingerprintValue) return false;
    m_value.assign(value, value + available);
    SetLength(static_cast<std::uint16_t>(available));
    return true;
}

void CFingerPrintAttribute::encodeValue(std::uint8_t* value) const {
    if (!m_value.empty()) std::memcpy(value, m_value.data(), m_value.size());
}

bool CStunChannelNumberAttribute::parseData(const std::uint8_t* value, std::size_t available) {
    if (available != 4) return false;
    // The channel sits in the first two bytes; the other two are ignored here and written as zero.
    m_channel = Get16(value);
    return true;
}

void CStunChannelNumberAttribute::encodeValue(std::uint8_t* value) const {
    Put16(value, m_channel);
    value[2] = value[3] = 0;
}

}  // namespace stun
