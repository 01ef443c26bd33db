// Attributes of the relay's binary messages: type, length and value, network byte order.
//
// Contract: plain values, no shared state; any thread may use its own objects. parseData never
// reads outside the bytes it is given and says false for a value that breaks its layout, so a
// message holding it is refused as a whole. Strings keep at most kMaxStringValue bytes; a longer
// value is refused, never cut. Every length field we write is a multiple of 4 and counts the
// value's zero padding, which is the form the relay expects for USERNAME and PASSWORD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stun {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::size_t kMaxStringValue = 1400;
constexpr std::size_t kMaxFingerprintValue = 1000;

enum AttributeType : std::uint16_t {
    kAttrMappedAddress = 0x0001,
    kAttrChangeRequest = 0x0003,
    kAttrUserName = 0x0006,
    kAttrPassword = 0x0007,
    kAttrErrorCode = 0x0009,
    kAttrChannelNumber = 0x000C,
    kAttrLifeTime = 0x000D,
    kAttrPeerId = 0x000E,  // the relay's own: the peer's numeric id, 64-bit
    kAttrXorRelayedAddress = 0x0016,
    kAttrXorMappedAddress = 0x0020,
    kAttrUInt32 = 0x8022,  // the relay's own u32 flag, sent with Allocate
    kAttrFingerprint = 0x8028,
};

constexpr std::size_t PaddedLength(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

class StunAttribute {
public:
    StunAttribute(std::uint16_t type, std::uint16_t length) : m_type(type), m_length(length) {}
    virtual ~StunAttribute() = default;

    std::uint16_t GetType() const { return m_type; }
    std::uint16_t GetLength() const { return m_length; }  // the length field as written/read

    // Writes type, length field and the value with its padding; null when `room` is too small.
    std::uint8_t* encodeData(std::uint8_t* buffer, std::size_t room) const;
    // `value` holds the `available` value bytes of the length field.
    virtual bool parseData(const std::uint8_t* value, std::size_t available) = 0;

protected:
    // Writes exactly m_length value bytes (the room has been checked).
    virtual void encodeValue(std::uint8_t* value) const = 0;
    void SetLength(std::uint16_t length) { m_length = length; }

private:
    std::uint16_t m_type;
    std::uint16_t m_length;
};

// MAPPED-ADDRESS and the XOR forms: host-order family, port and IPv4 address after unmasking.
class MappedAddressAttr : public StunAttribute {
public:
    explicit MappedAddressAttr(std::uint16_t type = kAttrMappedAddress, std::uint32_t mask = 0);
    bool parseData(const std::uint8_t* value, std::size_t available) override;

    std::uint8_t GetFamily() const { return m_family; }
    std::uint16_t GetPort() const { return m_port; }
    std::uint32_t GetAddress() const { return m_address; }
    void Set(std::uint16_t port, std::uint32_t address);

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::uint32_t m_mask;
    std::uint8_t m_family = 0x01;
    std::uint16_t m_port = 0;
    std::uint32_t m_address = 0;
};

class XorMappedAddressAttr : public MappedAddressAttr {
public:
    XorMappedAddressAttr() : MappedAddressAttr(kAttrXorMappedAddress, kMagicCookie) {}
};

class CStunRelayedAddressAttribute : public MappedAddressAttr {
public:
    explicit CStunRelayedAddressAttribute(std::uint32_t mask = kMagicCookie)
        : MappedAddressAttr(kAttrXorRelayedAddress, mask) {}
};

// Raw bytes, zero-padded to a multiple of 4; the length field holds the padded length.
class StringAttr : public StunAttribute {
public:
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    // As many bytes as the length field says, padding included.
    const std::vector<std::uint8_t>& GetValue() const { return m_value; }
    bool IsValid() const { return m_valid; }

protected:
    StringAttr(std::uint16_t type, const std::uint8_t* bytes, std::size_t length);
    void encodeValue(std::uint8_t* value) const override;

private:
    std::vector<std::uint8_t> m_value;
    bool m_valid = true;
};

class StringAttrUserName : public StringAttr {
public:
    StringAttrUserName() : StringAttr(kAttrUserName, nullptr, 0) {}
    StringAttrUserName(std::size_t length, const std::uint8_t* bytes)
        : StringAttr(kAttrUserName, bytes, length) {}
    explicit StringAttrUserName(const std::vector<std::uint8_t>& bytes)
        : StringAttr(kAttrUserName, bytes.data(), bytes.size()) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
};

class StringAttrPassword : public StringAttr {
public:
    StringAttrPassword() : StringAttr(kAttrPassword, nullptr, 0) {}
    StringAttrPassword(std::size_t length, const std::uint8_t* bytes)
        : StringAttr(kAttrPassword, bytes, length) {}
    explicit StringAttrPassword(const std::vector<std::uint8_t>& bytes)
        : StringAttr(kAttrPassword, bytes.data(), bytes.size()) {}
};

class ErrorCodeAttr : public StunAttribute {
public:
    ErrorCodeAttr() : StunAttribute(kAttrErrorCode, 4) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    std::uint8_t GetClass() const { return m_class; }
    std::uint8_t GetNumber() const { return m_number; }
    int GetCode() const { return m_class * 100 + m_number; }

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::uint8_t m_class = 0;
    std::uint8_t m_number = 0;
};

// Any attribute whose value is one u32.
class StunUInt32Attribute : public StunAttribute {
public:
    StunUInt32Attribute(std::uint16_t type, std::uint32_t value)
        : StunAttribute(type, 4), m_value(value) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    std::uint32_t GetValue() const { return m_value; }

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::uint32_t m_value;
};

class LifeTimeAttribute : public StunUInt32Attribute {
public:
    explicit LifeTimeAttribute(std::uint32_t seconds = 0)
        : StunUInt32Attribute(kAttrLifeTime, seconds) {}
};

// The relay's peer id: a 64-bit big-endian integer.
class StunUInt64Attribute : public StunAttribute {
public:
    StunUInt64Attribute(std::uint16_t type, std::uint64_t value)
        : StunAttribute(type, 8), m_value(value) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    std::uint64_t GetValue() const { return m_value; }

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::uint64_t m_value;
};

// Kept as received; nothing checks it.
class CFingerPrintAttribute : public StunAttribute {
public:
    CFingerPrintAttribute() : StunAttribute(kAttrFingerprint, 0) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    const std::vector<std::uint8_t>& GetValue() const { return m_value; }

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::vector<std::uint8_t> m_value;
};

class ChangeRequestAtr : public StunUInt32Attribute {
public:
    enum : std::uint32_t { kChangeAddress = 0x4, kChangePort = 0x2 };
    explicit ChangeRequestAtr(std::uint32_t flags)
        : StunUInt32Attribute(kAttrChangeRequest, flags) {}
};

class CStunChannelNumberAttribute : public StunAttribute {
public:
    explicit CStunChannelNumberAttribute(std::uint16_t channel)
        : StunAttribute(kAttrChannelNumber, 4), m_channel(channel) {}
    bool parseData(const std::uint8_t* value, std::size_t available) override;
    std::uint16_t GetChannel() const { return m_channel; }

protected:
    void encodeValue(std::uint8_t* value) const override;

private:
    std::uint16_t m_channel;
};

}  // namespace stun
