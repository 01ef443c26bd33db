// A dotted version number of two to four parts: major.minor[.build[.revision]].
//
// A part of -1 is absent; the empty version has all four absent. Absent parts
// compare below present ones, so 1.2 < 1.2.0. Plain value, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qzsys::version {

class CVersion {
public:
    CVersion() = default;
    CVersion(int major, int minor) : m_major(major), m_minor(minor) {}
    CVersion(int major, int minor, int build) : m_major(major), m_minor(minor), m_build(build) {}
    CVersion(int major, int minor, int build, int revision)
        : m_major(major), m_minor(minor), m_build(build), m_revision(revision) {}
    explicit CVersion(const std::wstring& text) { Parse(text); }

    // Two to four non-negative decimal parts joined by "." (empty pieces are
    // dropped). On failure the version is empty, except that an empty text
    // changes nothing.
    bool Parse(const std::wstring& text);
    void SetDefaultValue();

    int GetMajor() const { return m_major; }
    int GetMinor() const { return m_minor; }
    int GetBuild() const { return m_build; }
    int GetRevision() const { return m_revision; }

    // 1, 0 or -1: the first part that differs decides.
    int CompareTo(const CVersion& other) const;
    bool operator==(const CVersion& o) const { return CompareTo(o) == 0; }
    bool operator!=(const CVersion& o) const { return CompareTo(o) != 0; }
    bool operator>(const CVersion& o) const { return CompareTo(o) > 0; }
    bool operator>=(const CVersion& o) const { return CompareTo(o) >= 0; }
    bool operator<(const CVersion& o) const { return CompareTo(o) < 0; }
    bool operator<=(const CVersion& o) const { return CompareTo(o) <= 0; }

    // The present parts up to the first absent one; empty when major is absent.
    std::wstring ToString() const;
    std::wstring ToShortString() const;
    int GetHashCode() const;

private:
    std::wstring Join(int parts) const;

    int m_major = -1;
    int m_minor = -1;
    int m_build = -1;
    int m_revision = -1;
};

}  // namespace qzsys::version
