/*
 * Creates, prints and parses 128-bit identifiers, moving them between libuuid's byte array and the
 * fields of _GUID. Bytes from uuid_generate and uuid_parse both pass through FromNetworkBytes,
 * while printing reads the fields directly. The free functions at the end each work through a
 * temporary qz_uuid.
 */
#include "qzsys/Uuid.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>

#include "qzsys/TxtUtil.h"

namespace qzsys::uuid {

namespace {

constexpr std::size_t kTextLength = 36;

_GUID FromNetworkBytes(const uuid_t bytes) {
    _GUID guid;
    // Shifting from the most significant byte down gives the same value on any host: bytes 12 34
    // 56 78 become 0x12345678.
    guid.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                 std::uint32_t(bytes[2]) << 8 | bytes[3];
    guid.Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    guid.Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

}  // namespace

bool operator==(const _GUID& a, const _GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

bool qz_uuid::is_empty() const { return m_guid == _GUID(); }

void qz_uuid::uuid_create() {
    uuid_t bytes;
    ::uuid_generate(bytes);
    m_guid = FromNetworkBytes(bytes);
}

std::wstring qz_uuid::to_wcs() const {
    char text[kTextLength + 1];
    const std::uint8_t* d = m_guid.Data4;
    // Fixed widths keep leading zeros, so 32 digits, 4 hyphens and the NUL exactly fill the
    // buffer.
    std::snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  unsigned(m_guid.Data1), unsigned(m_guid.Data2), unsigned(m_guid.Data3), d[0],
                  d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    return txtutil::convert_utf8_to_wcs_lenient(text);
}

bool qz_uuid::parse_wcs(const std::wstring& text) {
    std::wstring trimmed = text;
    txtutil::wcs_trim(trimmed, L"{()}");
    const std::string narrow = txtutil::convert_wcs_to_utf8(trimmed);
    // uuid_parse reads a C string: an embedded NUL must not cut a longer text short.
    if (narrow.size() != kTextLength || narrow.find('\0') != std::string::npos) return false;
    uuid_t bytes;
    // m_guid is assigned only after uuid_parse succeeds, which keeps the old value on failure.
    if (::uuid_parse(narrow.c_str(), bytes) != 0) return false;
    m_guid = FromNetworkBytes(bytes);
    return true;
}

std::wstring generate_uuid() {
    qz_uuid id;
    id.uuid_create();
    return id.to_wcs();
}

_GUID wstring_to_uuid(const std::wstring& text) {
    qz_uuid id;
    // The result can be ignored: a failed parse leaves the new id all zero.
    id.parse_wcs(text);
    return id.guid();
}

std::wstring uuid_to_wstring(const _GUID& guid) { return qz_uuid(guid).to_wcs(); }

}  // namespace qzsys::uuid
