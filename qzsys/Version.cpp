/*
 * Parses, compares, prints and hashes dotted versions held as four ints, with -1 for an absent
 * part. Parse fills the parts from the left, CompareTo walks them in that order, and Join stops at
 * the first -1.
 */
#include "qzsys/Version.h"

#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzsys::version {

bool CVersion::Parse(const std::wstring& text) {
    if (text.empty()) return false;
    // Clearing first leaves the parts beyond the last piece absent: "1.2" keeps build and revision
    // at -1.
    SetDefaultValue();
    std::vector<std::wstring> pieces;
    txtutil::wcs_split(text, L".", pieces);
    if (pieces.size() < 2 || pieces.size() > 4) return false;
    int* const parts[] = {&m_major, &m_minor, &m_build, &m_revision};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        int value = -1;
        if (!txtutil::try_parse_wcs_to_int(pieces[i], value) || value < 0) {
            // Earlier pieces are already stored here; without this reset "1.2.x" would leave 1.2
            // behind.
            SetDefaultValue();
            return false;
        }
        *parts[i] = value;
    }
    return true;
}

void CVersion::SetDefaultValue() { m_major = m_minor = m_build = m_revision = -1; }

int CVersion::CompareTo(const CVersion& other) const {
    const int mine[] = {m_major, m_minor, m_build, m_revision};
    const int theirs[] = {other.m_major, other.m_minor, other.m_build, other.m_revision};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : -1;
    }
    return 0;
}

std::wstring CVersion::Join(int count) const {
    const int parts[] = {m_major, m_minor, m_build, m_revision};
    std::wstring text;
    for (int i = 0; i < count && parts[i] != -1; ++i) {
        if (i > 0) text += L'.';
        text += txtutil::int_to_wcs(parts[i]);
    }
    return text;
}

std::wstring CVersion::ToString() const { return Join(4); }
std::wstring CVersion::ToShortString() const { return Join(2); }

int CVersion::GetHashCode() const {
    const std::uint32_t hash =
        std::uint32_t(m_major) << 28 | (std::uint32_t(m_minor) & 0xFF) << 20 |
        (std::uint32_t(m_build) & 0xFF) << 12 | (std::uint32_t(m_revision) & 0xFFF);
    return static_cast<int>(hash);
}

}  // namespace qzsys::version
