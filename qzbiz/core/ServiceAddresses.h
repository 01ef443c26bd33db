// The built-in addresses, numbers and domains of the service: the values that
// apply until the local configuration files or the navigation reply name
// others. One place, so that a deployment (or a test) overrides each of them
// in a setting rather than in code.
//
// Plain-HTTP addresses stay plain HTTP: they are what the service answers on.
// Every HTTPS address is verified by the HTTP client.
#pragma once

namespace qzbiz::service_addresses {

// Local configuration defaults.
inline constexpr wchar_t kNavigatorUrl[] =
    L"http://nav.talvex.corvane.example/nav/getsystemconfig.aspx";
inline constexpr wchar_t kNavigatorCandidateUrl[] = L"http://192.0.2.10/nav/getsystemconfig.aspx";
inline constexpr wchar_t kTestConnectionUrl[] = L"https://nav.talvex.corvane.example/nav/tc.aspx";
inline constexpr wchar_t kTestConnectionCandidateUrl[] = L"https://192.0.2.10/nav/tc.aspx";
inline constexpr wchar_t kHelpPageUrl[] = L"http://www.talvex.corvane.example/pchelp0.aspx";
inline constexpr wchar_t kSelfServiceUrl[] = L"http://www.talvex.corvane.example/account_jbzl.aspx";
// The service number that password changes are sent to by SMS.
inline constexpr wchar_t kChangePasswordNo[] = L"12520050";
// The domain mixed into the password digest; the service fixes it.
inline constexpr wchar_t kPasswordDomain[] = L"talvex.corvane.example";

// The sign-in's own settings: the service's domain, the IV of the credentials
// it encrypts and the machine code sent when none is known. The service's
// signature key has no built-in value: a deployment names it.
inline constexpr wchar_t kServiceDomain[] = L"talvex.example";
inline constexpr wchar_t kCredentialIv[] = L"00000000000000000000000000000000";
inline constexpr wchar_t kFallbackMachineCode[] = L"0A1B2C3D4E5F";

// Domains the sign-in requests announce, per client tag.
inline constexpr wchar_t kDesktopDomains[] =
    L"talvex.example;talvex.corvane.example;www.talvex.example;relay.talvex.example";
inline constexpr wchar_t kGameDomains[] = L"talvex.example;www.talvex.example;games.talvex.example";
inline constexpr wchar_t kMusicDomains[] =
    L"talvex.example;talvex.corvane.example;music.talvex.example";

// Navigation defaults: HTTP applications.
#define TALVEX_APP_HOST L"http://hds.talvex.corvane.example"
#define TALVEX_FILE_HOST L"http://files.talvex.corvane.example"
#define TALVEX_STATISTICS_HOST L"http://stat.talvex.example"
#define TALVEX_TIPS_HOST L"http://tips.talvex.example"
#define TALVEX_WEATHER_HOST L"http://192.0.2.20"

// Navigation defaults: client-config and client sections.
inline constexpr wchar_t kInfoRedirectUrl[] =
    L"https://ssi.talvex.corvane.example/SSIPortal/Redirect.aspx?key=";
inline constexpr wchar_t kInstallUri[] = L"http://www.talvex.corvane.example/download/new.cab";

}  // namespace qzbiz::service_addresses

namespace qzbiz::service_addresses {

// The services whose sign-on credentials the client interface hands out by kind.
inline constexpr wchar_t kGamesDomain[] = L"games.talvex.example";
inline constexpr wchar_t kPartnerDomain[] = L"www.talvex.example";
inline constexpr wchar_t kMusicDomain[] = L"music.talvex.example";
inline constexpr wchar_t kPortalDomain[] = L"www.talvex.example";
inline constexpr wchar_t kRealTimeMediaDomain[] = L"relay.talvex.example";

}  // namespace qzbiz::service_addresses
