// The relay's binary messages: a 20-byte header (type, attribute length, magic cookie,
// transaction id) followed by type-length-value attributes, all in network byte order.
//
// Contract: a message is a plain value owned by one thread; it owns its attributes. Building and
// encoding never touch a socket. ParseMessage never throws and never reads past the bytes it is
// given: anything malformed makes it return false. Attributes are stepped over by their length
// field rounded up to 4, so a standard server's unpadded optional attributes (a 11-byte REALM)
// keep the walk in step, while the relay's own fields, already padded, step exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qzftlib/stunAttribute.h"

namespace stun {

constexpr std::size_t kHeaderSize = 20;

enum MessageType : std::uint16_t {
    kSharedSecretRequest = 0x0002,
    kSharedSecretResponse = 0x0102,
    kAllocateRequest = 0x0003,
    kAllocateResponse = 0x0103,
    kChannelBindRequest = 0x0009,
    kChannelBindResponse = 0x0109,
    kParsePlaceholder = 0xFEEF,
};

struct MessageHeader {
    std::uint16_t type = kParsePlaceholder;
    std::uint16_t length = 0;
    std::uint32_t cookie = kMagicCookie;
    std::uint8_t tid[12] = {};
};

class StunMessage {
public:
    StunMessage();  // for parsing
    explicit StunMessage(std::uint16_t type);
    StunMessage(const StunMessage&) = delete;
    StunMessage& operator=(const StunMessage&) = delete;

    // Bytes 0-3 random, 4-7 the engine clock, 8-11 random. Nothing matches answers by it.
    void setANewRandTID();

    // Takes ownership; false for a null attribute.
    bool addAttribute(StunAttribute* attribute);
    bool addAttribute(std::unique_ptr<StunAttribute> attribute);

    // 20 + attribute bytes, or -1 when they do not fit into `room`.
    int EncodeMessage(std::uint8_t* buffer, std::size_t room) const;
    bool ParseMessage(const std::uint8_t* bytes, std::size_t length);

    const StunAttribute* GetAttrByType(std::uint16_t type) const;
    void GetAttrByType(std::uint16_t type, std::vector<const StunAttribute*>& out) const;

    const MessageHeader& GetHeader() const { return m_header; }
    std::uint16_t GetType() const { return m_header.type; }

private:
    MessageHeader m_header;
    std::vector<std::unique_ptr<StunAttribute>> m_attributes;
};

}  // namespace stun
