// 128-bit identifiers and their text form.
//
// Contract:
// - New identifiers come from the system generator (libuuid's uuid_generate).
// - The text form is 36 characters, "XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX":
//   upper-case hexadecimal except the third group, which is lower case. Peers
//   and stored files carry this form; keep it.
// - Parsing accepts either case, optionally wrapped in braces or parentheses,
//   and nothing else (no blanks); a text that does not parse changes nothing.
// - Plain values: any thread, no locks, no locale, nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace qzsys::uuid {

// The first three groups are held in host order; the system functions take
// and give all 16 bytes in network order.
struct _GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};

bool operator==(const _GUID& a, const _GUID& b);
inline bool operator!=(const _GUID& a, const _GUID& b) { return !(a == b); }

class qz_uuid {
public:
    qz_uuid() = default;
    explicit qz_uuid(const _GUID& guid) : m_guid(guid) {}

    bool is_empty() const;
    // Replaces the value with a new identifier.
    void uuid_create();
    std::wstring to_wcs() const;
    // True and value replaced when the text parses; otherwise false, value unchanged.
    bool parse_wcs(const std::wstring& text);

    const _GUID& guid() const { return m_guid; }
    bool operator==(const qz_uuid& o) const { return m_guid == o.m_guid; }
    bool operator!=(const qz_uuid& o) const { return !(m_guid == o.m_guid); }

private:
    _GUID m_guid;
};

// The text form of a new identifier.
std::wstring generate_uuid();
// The identifier in the text, all zero when it does not parse.
_GUID wstring_to_uuid(const std::wstring& text);
std::wstring uuid_to_wstring(const _GUID& guid);

}  // namespace qzsys::uuid
