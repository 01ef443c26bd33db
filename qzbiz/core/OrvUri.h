// Service addresses: the short texts that name users, groups and phone numbers
// on the service ("sip:" + service id [+ "@" + domain][;options], "tel:" +
// mobile number, group addresses with a prefix word ending in "G").
//
// COrvUri parses such a text once into its parts and a numeric address type.
// It is a plain value; participants share one object through a shared pointer,
// so parsing into it in place changes it for every holder. Main thread only.
#pragma once

#include <map>
#include <string>

namespace qzbiz {

inline const wchar_t* const URI_SCHEME_SIP = L"sip";
inline const wchar_t* const URI_SCHEME_TEL = L"tel";
inline const wchar_t* const PERSONAL_GROUP = L"PG";
inline const wchar_t* const TEMPLE_GROUP = L"TG";  // temporary group
inline const wchar_t* const CHAT_ROOT = L"SG";
inline const wchar_t* const DOMAIN_VODAFONE = L"vodafone";
inline const wchar_t* const PRE_FIX_TYPE = L"t";  // option key whose value "robot" marks a robot
inline const wchar_t* const ROBOT = L"robot";
inline const wchar_t* const PRE_FIX_POOL = L"p";

// Address types as the rest of the system tests them.
enum EUriType {
    URI_TYPE_UNKNOWN = 0,
    URI_TYPE_PERSON = 1,
    URI_TYPE_CHAT_ROOM = 2,
    URI_TYPE_PERSONAL_GROUP = 4,
    URI_TYPE_TEMP_GROUP = 8,
    URI_TYPE_OTHER_GROUP_VODAFONE = 16,
    URI_TYPE_ROBOT = 22,
    URI_TYPE_TEL_VODAFONE = 0x20000,
    URI_TYPE_MOBILE = 0xFF0000,
};

class COrvUri {
public:
    using Options = std::map<std::wstring, std::wstring>;

    COrvUri() = default;
    explicit COrvUri(const std::wstring& text) { Parse(text); }

    // Stores the text as the raw text and parses it. When the text does not
    // match the address grammar, returns false and only the raw text changes.
    bool Parse(const std::wstring& text);

    const std::wstring& GetRaw() const { return m_raw; }
    int GetType() const { return m_type; }
    const std::wstring& GetScheme() const { return m_scheme; }
    const std::wstring& GetGroupPrefix() const { return m_groupPrefix; }
    const std::wstring& GetId() const { return m_id; }
    const std::wstring& GetDomain() const { return m_domain; }
    // The options text: everything after the domain, normally starting with ";".
    const std::wstring& GetPrex() const { return m_optionsText; }
    const Options& GetOptions() const { return m_options; }

    static COrvUri CreateTelUri(const std::wstring& mobileNo);
    static COrvUri CreateSidUri(const std::wstring& sid);
    static COrvUri CreateSidUri(const std::wstring& sid, const std::wstring& domain);

private:
    bool ParseUri(const std::wstring& text);

    std::wstring m_raw;
    int m_type = URI_TYPE_UNKNOWN;
    std::wstring m_scheme;
    std::wstring m_groupPrefix;
    std::wstring m_id;
    std::wstring m_domain;
    std::wstring m_optionsText;
    Options m_options;
};

}  // namespace qzbiz
