// The installation's local settings: the base file "Client.config" and its
// fixed override "ClientFixed.config", read once at start-up.
//
// File format (both files): root `ImpsConfiguration`, section `AppSettings`,
// one element per key whose text is the value; other elements and attributes
// are ignored, and keys of the fixed file win. An empty or unreadable file
// means the defaults below.
//
// A plain value; main thread. Loading never throws.
#pragma once

#include <cstdint>
#include <string>

#include "qzbiz/core/ServiceAddresses.h"

namespace qzbiz {

// Key (element name), default. TEXT values are taken as they stand, FLAG
// values are true for the text "true" (any case, blanks around), NUMBER
// values are read from their leading digits in the given base.
#define TALVEX_LOCAL_SETTINGS(TEXT, FLAG, NUMBER)                                      \
    TEXT(NavigatorUrl, service_addresses::kNavigatorUrl)                               \
    TEXT(NavigatorUriCandidateIP, service_addresses::kNavigatorCandidateUrl)           \
    TEXT(TestConnectionUrl, service_addresses::kTestConnectionUrl)                     \
    TEXT(TestConnectionUrlCandidateIP, service_addresses::kTestConnectionCandidateUrl) \
    TEXT(TraceServerUrl, L"")                                                          \
    /* a PEM file of the authorities HTTPS requests trust in place of the system's */  \
    TEXT(CaBundleFile, L"")                                                            \
    /* the service's RSA public key (modulus and exponent, hex) for its signature */   \
    TEXT(ServicePublicKey, L"")                                                        \
    /* the 16-byte IV (32 hex digits) of the credentials the service encrypts */       \
    TEXT(CredentialIv, service_addresses::kCredentialIv)                               \
    /* the service's own domain: its credential, and REGISTER's address without one */ \
    TEXT(ServiceDomain, service_addresses::kServiceDomain)                             \
    /* sent as the machine code when none is known (12 hex digits) */                  \
    TEXT(FallbackMachineCode, service_addresses::kFallbackMachineCode)                 \
    TEXT(HelpPageUrl, service_addresses::kHelpPageUrl)                                 \
    TEXT(SelfServiceUrl, service_addresses::kSelfServiceUrl)                           \
    FLAG(SupportVodafone, false)                                                       \
    FLAG(ShowChatTime, true)                                                           \
    FLAG(ContactTipMode, true)                                                         \
    FLAG(SingleInstance, true)                                                         \
    FLAG(DebugEdition, false)                                                          \
    FLAG(TraceEnabled, false)                                                          \
    FLAG(TestHttpConnection, true)                                                     \
    TEXT(ChangePasswordNo, service_addresses::kChangePasswordNo)                       \
    TEXT(DefaultLanguage, L"zh-CN")                                                    \
    TEXT(LiveUpdateSwitch, L"Default")                                                 \
    TEXT(HTMode, L"Nav")                                                               \
    NUMBER(HTKeepAliveInterval, 30, 10)                                                \
    /* bit 0 allows the direct TCP server channel, bit 1 the TCP relay */              \
    NUMBER(ShareContentType, 0xffff, 16)                                               \
    TEXT(Debug_ConnectionType, L"")                                                    \
    /* the domain whose sign-in credential the transfer engine's relays take */        \
    TEXT(TransferRelayDomain, service_addresses::kRealTimeMediaDomain)                 \
    TEXT(PwdDomain, service_addresses::kPasswordDomain)

class CLocalConfiguration {
public:
#define TALVEX_TEXT(key, value) \
    const std::wstring& Get##key() const { return m_##key; }
#define TALVEX_FLAG(key, value) \
    bool Get##key() const { return m_##key; }
#define TALVEX_NUMBER(key, value, base) \
    int32_t Get##key() const { return m_##key; }
    TALVEX_LOCAL_SETTINGS(TALVEX_TEXT, TALVEX_FLAG, TALVEX_NUMBER)
#undef TALVEX_TEXT
#undef TALVEX_FLAG
#undef TALVEX_NUMBER

    // Always empty: no key sets it.
    const std::wstring& GetOemTag() const { return m_oemTag; }

    // The built-in navigation addresses, which hold while neither file names
    // a navigation address. For a build that ships other defaults, and for
    // tests that point them at loopback; call before Load.
    void SetBuiltInNavigation(const std::wstring& url, const std::wstring& candidateUrl) {
        m_NavigatorUrl = url;
        m_NavigatorUriCandidateIP = candidateUrl;
    }

    // Lays the fixed text over the base text and reads the keys. A base that
    // is not XML leaves every default; a fixed text that is not XML leaves
    // the base unmerged. A `NavigatorUrl` element empties the candidate
    // address, and a `NavigatorUriCandidateIP` element counts only before any
    // `NavigatorUrl`: a configured navigation address never falls back to
    // the built-in candidate.
    void Load(const std::wstring& baseText, const std::wstring& fixedText);

private:
#define TALVEX_TEXT(key, value) std::wstring m_##key = value;
#define TALVEX_FLAG(key, value) bool m_##key = value;
#define TALVEX_NUMBER(key, value, base) int32_t m_##key = value;
    TALVEX_LOCAL_SETTINGS(TALVEX_TEXT, TALVEX_FLAG, TALVEX_NUMBER)
#undef TALVEX_TEXT
#undef TALVEX_FLAG
#undef TALVEX_NUMBER

    std::wstring m_oemTag;
};

}  // namespace qzbiz
