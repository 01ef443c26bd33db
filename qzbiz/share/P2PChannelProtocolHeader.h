// The packet format of the share-content channels, and the few packets they exchange.
//
// Contract
// - Every packet is a 24-byte fixed header (protocol nibbles, message type, package/encoding
//   mode, additional-header length, data length, a GUID session identifier), an additional
//   header and a payload. All integers are little-endian; the GUID's first three groups are
//   little-endian numbers and its last eight bytes keep their text order.
// - CP2PChannelProtocolHeader is a plain value owned by whoever builds or reads one packet; no
//   locks, any thread. Reads or writes past the buffer throw std::out_of_range, a CopyFrom below
//   24 bytes and a package mode other than 0 or 1 throw std::invalid_argument.
// - The builders and checkers below never throw. Session identifiers are compared as GUID bytes,
//   so a share id matches whatever letter case the peer wrote it in; the all-zero identifier (a
//   session text that is no GUID) matches nothing.
// - Data packages are read defensively: a package whose header is not ours, whose type is not
//   data, or whose payload length is 0 or above 32768 is reported invalid instead of waited for,
//   so a hostile length can never make a receive buffer grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzbiz {

class CP2PChannelProtocolHeader {
public:
    static constexpr std::uint32_t kFixedHeaderLength = 24;

    explicit CP2PChannelProtocolHeader(std::uint32_t capacity);

    // True when the protocol nibble is 9; the version nibble is not looked at.
    bool IsValid() const;

    std::uint8_t getProtocolID() const;
    void setProtocolID(std::uint8_t value);
    std::uint8_t getProtocolVer() const;
    void setProtocolVer(std::uint8_t value);
    std::uint8_t getMessageType() const;
    void setMessageType(std::uint8_t value);
    std::uint8_t getPackageMode() const;
    void setPackageMode(std::uint8_t value);
    std::uint8_t getEncodingMode() const;
    void setEncodingMode(std::uint8_t value);
    std::uint8_t getDataOffset() const;
    void setDataOffset(std::uint8_t value);
    std::uint32_t getDataLength() const;
    void setDataLength(std::uint32_t value);

    // "{" + the GUID in lower case + "}", 38 bytes of UTF-8.
    std::string getSessionID() const;
    // The GUID in the UTF-8 text, braces optional; all zero when it is no GUID.
    void setSessionID(std::string_view text);
    // The 16 identifier bytes as they stand in the packet.
    std::string getSessionBytes() const;

    void WriteAdditionalHeader(const void* bytes, std::uint32_t length);
    void WriteAdditionalHeader(const void* bytes, std::uint32_t start, std::uint32_t length);
    void WriteAdditionalHeader(std::uint8_t byte);
    void WriteAdditionalHeaderUInt32(std::uint32_t value);
    void WriteAdditionalHeaderUInt64(std::uint64_t value);

    std::uint8_t ReadAdditionalHeaderByte();
    std::uint32_t ReadAdditionalHeaderUInt32();
    std::uint64_t ReadAdditionalHeaderUInt64();
    std::string ReadAdditionalHeaderBytes(std::uint32_t length);

    void CopyFrom(const void* source, std::uint32_t offset, std::uint32_t length);

    const std::uint8_t* getRawData() const { return m_buffer.data(); }
    std::uint32_t getCapacity() const { return static_cast<std::uint32_t>(m_buffer.size()); }
    std::uint32_t getPosition() const { return m_position; }

private:
    void NeedRead(std::uint32_t length) const;

    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_position = kFixedHeaderLength;
};

namespace p2p {

// Message types.
constexpr std::uint8_t MsgNegotiate = 0x01;
constexpr std::uint8_t MsgNegotiateReply = 0x81;
constexpr std::uint8_t MsgData = 0x02;

constexpr std::size_t NegotiateLength = 36;
constexpr std::size_t NegotiateReplyLength = 28;
constexpr std::size_t RelayReplyLength = 28;
// The fixed header and the data package's 16-byte additional header.
constexpr std::size_t DataPackageHeaderLength = 40;
constexpr std::uint32_t MaxDataPayload = 32768;

// The session text of a share: "{" + share-content id + "}" in UTF-8.
std::string SessionText(const std::wstring& shareContentId);

// True when the identifier in the packet is the GUID of the session text (never for zero).
bool SessionMatches(const CP2PChannelProtocolHeader& header, std::string_view sessionText);

std::string BuildNegotiate(std::string_view sessionText);
std::string BuildNegotiateReply(std::string_view sessionText);
// The hello to the relay server; false (out untouched) when the credential is not exactly two
// unsigned 32-bit decimal numbers joined by ".". A service id that is no unsigned 32-bit
// number is written as 0.
bool BuildRelayHello(std::string_view sessionText, std::uint32_t fileSizeLow,
                     std::string_view ownServiceId, std::string_view credential, std::string& out);

// Each checks exactly one message of its length.
bool CheckNegotiate(std::string_view bytes, std::string_view sessionText);
bool CheckNegotiateReply(std::string_view bytes, std::string_view sessionText);
bool CheckRelayReply(std::string_view bytes);

// The 40 header bytes of a data package carrying payloadLength bytes.
std::string BuildDataHeader(std::string_view sessionText, std::uint32_t payloadLength);
// Replaces the 40-byte placeholder at the front of a package with its data header.
void FillDataHeader(std::string& package, std::string_view sessionText);

enum class EDataParse { NeedMore, Complete, Invalid };
// Looks at the front of a receive buffer. Complete: a whole package stands there, its payload
// is the payloadLength bytes after offset 40 and its session text is sessionText. NeedMore:
// fewer than 40 bytes, or a sound header whose payload has not all arrived. Invalid: not a
// data package of this protocol, or a payload length of 0 or above 32768.
EDataParse ParseDataPackage(std::string_view buffer, std::uint32_t& payloadLength,
                            std::string& sessionText);

}  // namespace p2p
}  // namespace qzbiz
