/*
 * Builds, reads and checks the binary packets that the share channels exchange. The class keeps
 * one packet in a byte vector: getters and setters work at fixed places in the first 24 bytes,
 * while additional-header reads and writes move one shared cursor, m_position, which CopyFrom puts
 * back to 24. The p2p builders fill a header object of the exact packet size and copy its bytes
 * out. The checkers test the length first, load the bytes through HeaderOf and compare field by
 * field. Session texts go through ParseSession both when stored and when matched, so identifiers
 * meet as 16 raw bytes.
 */
#include "qzbiz/share/P2PChannelProtocolHeader.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"

namespace qzbiz {

namespace {

constexpr std::uint32_t kFixed = CP2PChannelProtocolHeader::kFixedHeaderLength;
// The GUID fills bytes 8 to 23, the end of the fixed header, so byte 24 is the first one of the
// additional header.
constexpr std::uint32_t kSessionOffset = 8;

std::uint32_t ReadLe32(const std::uint8_t* p) {
    // Each byte is widened before its shift: left as uint8_t it would be promoted to signed int,
    // where a top byte of 0x80 or more does not fit after shifting by 24. Bytes 10 00 00 00 give
    // 16 on a host of either byte order.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void WriteLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// The GUID of a session text, all zero when it is none.
qzsys::uuid::_GUID ParseSession(std::string_view text) {
    std::wstring wide = qzsys::txtutil::convert_utf8_to_wcs_lenient(text);
    // The two ends are handled independently, so a text with just one of its braces still reaches
    // the parser.
    if (!wide.empty() && wide.front() == L'{') wide.erase(0, 1);
    if (!wide.empty() && wide.back() == L'}') wide.pop_back();
    // Only the bare 36-character form: braces were taken off above, once.
    if (wide.size() != 36) return {};
    return qzsys::uuid::wstring_to_uuid(wide);
}

void StoreGuid(std::uint8_t* p, const qzsys::uuid::_GUID& g) {
    // The numeric groups go out low byte first and Data4 as it stands: a text starting
    // 00112233-4455 is stored as 33 22 11 00 55 44.
    WriteLe32(p, g.Data1);
    WriteLe16(p + 4, g.Data2);
    WriteLe16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

// Zero is also what ParseSession returns for a text of the wrong length, so this serves as the
// test for an unusable session text.
bool IsZero(const qzsys::uuid::_GUID& g) { return g == qzsys::uuid::_GUID{}; }

// Strict unsigned 32-bit decimal: digits only, no sign, no blanks, no overflow.
bool ParseU32(std::string_view text, std::uint32_t& out) {
    // Ten digits are enough for 4294967295, the largest accepted number, and keep v far from
    // overflowing 64 bits. Leading zeros count too, so a text of eleven digits is refused whatever
    // its value.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    // Ten digits can still be too large: 4294967296 passes the loop and is refused here, before
    // out is written.
    if (v > 0xFFFFFFFFull) return false;
    out = std::uint32_t(v);
    return true;
}

CP2PChannelProtocolHeader HeaderOf(std::string_view bytes) {
    // CopyFrom throws below 24 bytes, so callers check the exact packet length before they come
    // here. The returned header has its cursor at the additional header, ready for reading.
    CP2PChannelProtocolHeader h(std::uint32_t(bytes.size()));
    h.CopyFrom(bytes.data(), 0, std::uint32_t(bytes.size()));
    return h;
}

}  // namespace

// Capacity is raised to at least 24 and the buffer is not shrunk afterwards, which is why the
// fixed-offset accessors need no bounds checks.
CP2PChannelProtocolHeader::CP2PChannelProtocolHeader(std::uint32_t capacity)
    : m_buffer(capacity < kFixed ? kFixed : capacity, 0) {
    // Protocol 9 with version 1 in one byte; the next line sets package mode 1 with encoding mode
    // 0. CopyFrom overwrites both defaults.
    m_buffer[0] = 0x91;
    m_buffer[2] = 0x80;
}

bool CP2PChannelProtocolHeader::IsValid() const { return getProtocolID() == 9; }

std::uint8_t CP2PChannelProtocolHeader::getProtocolID() const { return m_buffer[0] >> 4; }
void CP2PChannelProtocolHeader::setProtocolID(std::uint8_t value) {
    // Two fields share this byte, so the value is cut to four bits and the version nibble carried
    // over: 0x19 is stored as 9.
    m_buffer[0] = std::uint8_t((value & 0x0F) << 4 | (m_buffer[0] & 0x0F));
}
std::uint8_t CP2PChannelProtocolHeader::getProtocolVer() const { return m_buffer[0] & 0x0F; }
void CP2PChannelProtocolHeader::setProtocolVer(std::uint8_t value) {
    m_buffer[0] = std::uint8_t((m_buffer[0] & 0xF0) | (value & 0x0F));
}
std::uint8_t CP2PChannelProtocolHeader::getMessageType() const { return m_buffer[1]; }
void CP2PChannelProtocolHeader::setMessageType(std::uint8_t value) { m_buffer[1] = value; }
std::uint8_t CP2PChannelProtocolHeader::getPackageMode() const { return m_buffer[2] >> 7; }
void CP2PChannelProtocolHeader::setPackageMode(std::uint8_t value) {
    // The field is one bit wide: a 2 shifted by seven is 0x100 and would be stored silently as 0.
    if (value > 1) throw std::invalid_argument("package mode is 0 or 1");
    m_buffer[2] = std::uint8_t(value << 7 | (m_buffer[2] & 0x7F));
}
std::uint8_t CP2PChannelProtocolHeader::getEncodingMode() const { return m_buffer[2] & 0x7F; }
void CP2PChannelProtocolHeader::setEncodingMode(std::uint8_t value) {
    // Bit 7 belongs to the package mode, so a value of 0x80 or more loses its top bit here.
    m_buffer[2] = std::uint8_t((m_buffer[2] & 0x80) | (value & 0x7F));
}
std::uint8_t CP2PChannelProtocolHeader::getDataOffset() const { return m_buffer[3]; }
// Despite the name, this byte holds the length of the additional header, and the next
// additional-header write replaces whatever is set here.
void CP2PChannelProtocolHeader::setDataOffset(std::uint8_t value) { m_buffer[3] = value; }
std::uint32_t CP2PChannelProtocolHeader::getDataLength() const { return ReadLe32(&m_buffer[4]); }
void CP2PChannelProtocolHeader::setDataLength(std::uint32_t value) {
    WriteLe32(&m_buffer[4], value);
}

std::string CP2PChannelProtocolHeader::getSessionID() const {
    const std::uint8_t* p = &m_buffer[kSessionOffset];
    // Two braces, 32 hex digits and four dashes make 38 characters; the 39th place is for the
    // terminator, which is not returned.
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  ReadLe32(p), unsigned(p[4] | p[5] << 8), unsigned(p[6] | p[7] << 8), p[8], p[9],
                  p[10], p[11], p[12], p[13], p[14], p[15]);
    return std::string(text, 38);
}

void CP2PChannelProtocolHeader::setSessionID(std::string_view text) {
    StoreGuid(&m_buffer[kSessionOffset], ParseSession(text));
}

std::string CP2PChannelProtocolHeader::getSessionBytes() const {
    return std::string(reinterpret_cast<const char*>(&m_buffer[kSessionOffset]), 16);
}

void CP2PChannelProtocolHeader::WriteAdditionalHeader(const void* bytes, std::uint32_t length) {
    WriteAdditionalHeader(bytes, 0, length);
}

void CP2PChannelProtocolHeader::WriteAdditionalHeader(const void* bytes, std::uint32_t start,
                                                      std::uint32_t length) {
    // The sum is taken in 64 bits so that a huge length cannot wrap round and pass the check. The
    // cursor starts at 24 and does not go below it, so the subtraction cannot underflow.
    const std::uint64_t end = std::uint64_t(m_position) + length;
    // Byte 3 holds the additional-header length: more than 255 bytes cannot be described.
    if (end - kFixed > 0xFF) throw std::out_of_range("additional header too long");
    if (end > m_buffer.size()) m_buffer.resize(std::size_t(end), 0);
    // With a zero length the source may be null and the cursor may stand at the end of the buffer,
    // where indexing is not allowed.
    if (length) {
        std::memcpy(&m_buffer[m_position], static_cast<const std::uint8_t*>(bytes) + start, length);
    }
    m_position = std::uint32_t(end);
    // The length byte follows the cursor, so builders need not set it: 4 and then 8 bytes written
    // to a new header make it 12. Bytes passed over by reads count as well, since the cursor is
    // shared.
    m_buffer[3] = std::uint8_t(m_position - kFixed);
}

void CP2PChannelProtocolHeader::WriteAdditionalHeader(std::uint8_t byte) {
    WriteAdditionalHeader(&byte, 0, 1);
}

void CP2PChannelProtocolHeader::WriteAdditionalHeaderUInt32(std::uint32_t value) {
    std::uint8_t b[4];
    WriteLe32(b, value);
    WriteAdditionalHeader(b, 0, 4);
}

void CP2PChannelProtocolHeader::WriteAdditionalHeaderUInt64(std::uint64_t value) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(value >> (8 * i));
    WriteAdditionalHeader(b, 0, 8);
}

void CP2PChannelProtocolHeader::NeedRead(std::uint32_t length) const {
    // Checked before the cursor moves, so a refused read leaves it in place; the 64-bit sum keeps
    // a length near 4 GiB from wrapping.
    if (std::uint64_t(m_position) + length > m_buffer.size())
        throw std::out_of_range("read past the packet");
}

std::uint8_t CP2PChannelProtocolHeader::ReadAdditionalHeaderByte() {
    NeedRead(1);
    return m_buffer[m_position++];
}

std::uint32_t CP2PChannelProtocolHeader::ReadAdditionalHeaderUInt32() {
    NeedRead(4);
    std::uint32_t v = ReadLe32(&m_buffer[m_position]);
    m_position += 4;
    return v;
}

std::uint64_t CP2PChannelProtocolHeader::ReadAdditionalHeaderUInt64() {
    NeedRead(8);
    std::uint64_t v = 0;
    // The lowest byte comes first in the packet, so the loop starts at the last one: 01 02
    // followed by six zero bytes gives 0x0201.
    for (int i = 7; i >= 0; --i) v = v << 8 | m_buffer[m_position + i];
    m_position += 8;
    return v;
}

std::string CP2PChannelProtocolHeader::ReadAdditionalHeaderBytes(std::uint32_t length) {
    if (length == 0) throw std::out_of_range("empty read");
    NeedRead(length);
    std::string out(reinterpret_cast<const char*>(&m_buffer[m_position]), length);
    m_position += length;
    return out;
}

void CP2PChannelProtocolHeader::CopyFrom(const void* source, std::uint32_t offset,
                                         std::uint32_t length) {
    if (length < kFixed) throw std::invalid_argument("a packet has at least 24 bytes");
    // The buffer grows but does not shrink. After a shorter copy the old bytes behind it remain
    // and are still readable.
    if (length > m_buffer.size()) m_buffer.resize(length, 0);
    std::memcpy(m_buffer.data(), static_cast<const std::uint8_t*>(source) + offset, length);
    m_position = kFixed;
}

namespace p2p {

std::string SessionText(const std::wstring& shareContentId) {
    return "{" + qzsys::txtutil::convert_wcs_to_utf8(shareContentId) + "}";
}

bool SessionMatches(const CP2PChannelProtocolHeader& header, std::string_view sessionText) {
    const qzsys::uuid::_GUID g = ParseSession(sessionText);
    // Without this test two unreadable identifiers would both be zero and pass for the same share.
    if (IsZero(g)) return false;
    std::uint8_t expected[16];
    StoreGuid(expected, g);
    return header.getSessionBytes() == std::string(reinterpret_cast<char*>(expected), 16);
}

std::string BuildNegotiate(std::string_view sessionText) {
    CP2PChannelProtocolHeader h(NegotiateLength);
    h.setMessageType(MsgNegotiate);
    h.setSessionID(sessionText);
    // Twelve zero bytes complete the 36-byte packet, and CheckNegotiate insists on these zeros.
    h.WriteAdditionalHeaderUInt32(0);
    h.WriteAdditionalHeaderUInt64(0);
    return std::string(reinterpret_cast<const char*>(h.getRawData()), NegotiateLength);
}

std::string BuildNegotiateReply(std::string_view sessionText) {
    CP2PChannelProtocolHeader h(NegotiateReplyLength);
    h.setMessageType(MsgNegotiateReply);
    h.setSessionID(sessionText);
    h.WriteAdditionalHeaderUInt32(0);
    return std::string(reinterpret_cast<const char*>(h.getRawData()), NegotiateReplyLength);
}

bool BuildRelayHello(std::string_view sessionText, std::uint32_t fileSizeLow,
                     std::string_view ownServiceId, std::string_view credential, std::string& out) {
    // Text "12.34" gives 12 and 34, while "12." and ".34" fail because ParseU32 refuses an empty
    // part.
    const std::size_t dot = credential.find('.');
    if (dot == std::string_view::npos) return false;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    if (!ParseU32(credential.substr(0, dot), first) ||
        !ParseU32(credential.substr(dot + 1), second))
        return false;  // also three parts: the second then holds a "."
    std::uint32_t sid = 0;
    if (!ParseU32(ownServiceId, sid)) sid = 0;
    CP2PChannelProtocolHeader h(NegotiateLength);
    h.setMessageType(MsgNegotiate);
    h.setSessionID(sessionText);
    // The layout is that of BuildNegotiate, with three numbers in the place of its zeros and the
    // file size in the data length, although no payload follows. CheckNegotiate would refuse any
    // of them that is not zero.
    h.WriteAdditionalHeaderUInt32(sid);
    h.WriteAdditionalHeaderUInt32(first);
    h.WriteAdditionalHeaderUInt32(second);
    h.setDataLength(fileSizeLow);
    out.assign(reinterpret_cast<const char*>(h.getRawData()), NegotiateLength);
    return true;
}

bool CheckNegotiate(std::string_view bytes, std::string_view sessionText) {
    if (bytes.size() != NegotiateLength) return false;
    CP2PChannelProtocolHeader h = HeaderOf(bytes);
    if (!h.IsValid() || h.getMessageType() != MsgNegotiate || h.getDataOffset() != 12 ||
        h.getDataLength() != 0)
        return false;
    if (h.ReadAdditionalHeaderUInt32() != 0 || h.ReadAdditionalHeaderUInt64() != 0) return false;
    return SessionMatches(h, sessionText);
}

bool CheckNegotiateReply(std::string_view bytes, std::string_view sessionText) {
    if (bytes.size() != NegotiateReplyLength) return false;
    CP2PChannelProtocolHeader h = HeaderOf(bytes);
    if (!h.IsValid() || h.getMessageType() != MsgNegotiateReply || h.getDataOffset() != 4)
        return false;
    // One byte decides: the other three of the additional header and the data length are not
    // looked at.
    if (h.ReadAdditionalHeaderByte() != 0) return false;
    return SessionMatches(h, sessionText);
}

bool CheckRelayReply(std::string_view bytes) {
    // Byte 24 is the first one after the fixed header. Protocol, message type and session are not
    // compared here.
    return bytes.size() == RelayReplyLength && bytes[24] == 0;
}

std::string BuildDataHeader(std::string_view sessionText, std::uint32_t payloadLength) {
    CP2PChannelProtocolHeader h(DataPackageHeaderLength);
    h.setMessageType(MsgData);
    h.setSessionID(sessionText);
    h.setDataLength(payloadLength);
    // These two writes bring the length byte to 16, which ParseDataPackage demands; it does not
    // read their content.
    h.WriteAdditionalHeaderUInt64(~std::uint64_t(0));
    h.WriteAdditionalHeaderUInt64(~std::uint64_t(0));
    return std::string(reinterpret_cast<const char*>(h.getRawData()), DataPackageHeaderLength);
}

void FillDataHeader(std::string& package, std::string_view sessionText) {
    // Shorter packages stay unchanged. One of exactly 40 bytes gets payload length 0, which
    // ParseDataPackage calls invalid.
    if (package.size() < DataPackageHeaderLength) return;
    const std::string header =
        BuildDataHeader(sessionText, std::uint32_t(package.size() - DataPackageHeaderLength));
    package.replace(0, DataPackageHeaderLength, header);
}

EDataParse ParseDataPackage(std::string_view buffer, std::uint32_t& payloadLength,
                            std::string& sessionText) {
    // Asked on every read of a busy channel: the fields are read in place.
    if (buffer.size() < DataPackageHeaderLength) return EDataParse::NeedMore;
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const std::uint32_t length = ReadLe32(p + 4);
    // Decided as soon as 40 bytes have arrived, so a length of 32769 is refused at once and not
    // waited for.
    if ((p[0] >> 4) != 9 || p[1] != MsgData || p[3] != 16 || length == 0 || length > MaxDataPayload)
        return EDataParse::Invalid;
    if (buffer.size() < DataPackageHeaderLength + length) return EDataParse::NeedMore;
    payloadLength = length;
    // Just the fixed 24 bytes are copied, enough to format the identifier; the payload stays in
    // the caller's buffer.
    CP2PChannelProtocolHeader h(kFixed);
    h.CopyFrom(p, 0, kFixed);
    sessionText = h.getSessionID();
    return EDataParse::Complete;
}

}  // namespace p2p
}  // namespace qzbiz
