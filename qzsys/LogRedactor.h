// Masking of credentials in log text.
//
// Logs never hold passwords, password digests, credentials, cookies or keys: each becomes "***".
// The masking sits in the rendering of a record (`CLoggingInfo::GetXmlString`), which every log
// file and the host's log callback receive, so a caller cannot forget it and a record queued with
// a secret never leaves the process in clear. It runs on the logging thread; callers pay nothing.
//
// Two mechanisms, both always on:
// - Patterns that this client's texts use for secrets, matched without regard to ASCII case:
//   * a header line (at the start of the text or after CR or LF) named "A", "Authorization",
//     "Proxy-Authorization", "Cookie" or "Set-Cookie": everything after its colon to the end of
//     the line;
//   * a value named by a credential word — password, passwd, pwd (also as the end of a longer
//     name such as "ProxyPassword"), ssic, cnonce, response, credential, credentials, kernel,
//     secret, token, digest, key, aeskey, sessionkey — in the forms name=value (query strings,
//     cookies), name="value" or name='value' (attributes, challenge parameters), "name":"value"
//     (JSON) and <name ...>value</name> (elements, CDATA included); and the attribute c="value"
//     of a credential list.
// - Secret values that the code that holds them registers (`RegisterSecret`): the sign-in
//   registers the password digest, the session key and each credential it receives, and every
//   occurrence of them in any log text is masked, whatever surrounds it. `ForgetSecret` drops one
//   again (at sign-out). Registration may happen on any thread.
#pragma once

#include <string>
#include <string_view>

namespace qzsys::logimpl {

class CLogRedactor {
public:
    static constexpr const wchar_t* kMask = L"***";

    // An empty value is ignored; any other is masked wherever it appears, however short.
    static void RegisterSecret(const std::wstring& secret);
    static void ForgetSecret(const std::wstring& secret);
    static void ForgetAllSecrets();

    // Masks every credential in the text; returns whether anything was masked.
    static bool Redact(std::wstring& text);
    // A cheap test: false guarantees that `Redact` would leave the text unchanged.
    static bool MayHoldSecret(std::wstring_view text);

    // What a log record may carry of a text that came from outside or from a settings file (a
    // body that failed to parse, a damaged settings text): the text masked whole first (so a
    // cut never leaves half a secret unmatched), then its first `maxChars` units (never half a
    // surrogate pair), and, when cut, "... (N characters)" with the full length.
    static constexpr std::size_t kExcerptChars = 200;
    static std::wstring Excerpt(std::wstring_view text, std::size_t maxChars = kExcerptChars);
};

}  // namespace qzsys::logimpl
