// Versioned records: the base of everything the service versions.
//
// The service sends a version text with each versioned record; the client keeps
// it, sends it back when it asks for updates ("0" when it has none) and
// compares it with versions that arrive later. Main thread only.
#pragma once

#include <string>

namespace qzbiz {

class CBizVersion {
public:
    CBizVersion() = default;
    CBizVersion(const CBizVersion&) = default;
    CBizVersion& operator=(const CBizVersion&) = default;
    virtual ~CBizVersion() = default;

    void SetVersion(const std::wstring& version) { m_version = version; }
    // "0" tells the service that no version is held.
    std::wstring GetVersion() const { return m_version.empty() ? std::wstring(L"0") : m_version; }
    bool GetHasServerVersion() const { return !m_version.empty(); }

    // 0 when the text equals the stored version exactly, -1 otherwise; an unset
    // version equals only the empty text, not "0".
    virtual int Compare(const std::wstring& version) const;

private:
    std::wstring m_version;
};

}  // namespace qzbiz
