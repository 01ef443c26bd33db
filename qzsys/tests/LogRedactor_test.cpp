#include "qzsys/LogRedactor.h"

#include <gtest/gtest.h>

namespace {

using qzsys::logimpl::CLogRedactor;

struct RedactCase {
    const wchar_t* in;
    const wchar_t* out;
};

class LogRedactorPatterns : public ::testing::TestWithParam<RedactCase> {};

TEST_P(LogRedactorPatterns, MasksCredentialsAndKeepsTheRest) {
    std::wstring text = GetParam().in;
    const bool changed = CLogRedactor::Redact(text);
    EXPECT_EQ(text, GetParam().out);
    EXPECT_EQ(changed, text != GetParam().in);
    if (!CLogRedactor::MayHoldSecret(GetParam().in)) {
        EXPECT_FALSE(changed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogRedactorPatterns,
    ::testing::Values(
        // Authorization and cookie header lines, at the start of the text or of a line.
        RedactCase{L"R P/1.1\r\nA: Digest algorithm=\"SHA1-sess\",response=\"ab\"\r\nL: 4\r\n",
                   L"R P/1.1\r\nA: ***\r\nL: 4\r\n"},
        RedactCase{L"Cookie: ssic=XYZ; other=1\nHost: h", L"Cookie: ***\nHost: h"},
        RedactCase{L"set-cookie:ssic=1; Path=/", L"set-cookie: ***"},
        RedactCase{L"Proxy-Authorization: Basic dXNlcjpwYXNz", L"Proxy-Authorization: ***"},
        RedactCase{L"Authorization: Bearer t", L"Authorization: ***"},
        // Challenge parameters, attributes, query strings and cookies.
        RedactCase{L"Digest response=\"ab\",cnonce=\"cd\",salt=\"s\",ssic=\"ef\"",
                   L"Digest response=\"***\",cnonce=\"***\",salt=\"s\",ssic=\"***\""},
        RedactCase{L"<credentials kernel=\"K1\"><credential domain=\"d.com\" c=\"C2\"/>",
                   L"<credentials kernel=\"***\"><credential domain=\"d.com\" c=\"***\"/>"},
        RedactCase{L"GET /x?uid=5&ssic=ABC&t=1", L"GET /x?uid=5&ssic=***&t=1"},
        RedactCase{L"ProxyPassword = 'p w' user=u", L"ProxyPassword = '***' user=u"},
        RedactCase{L"pwd=secret;next", L"pwd=***;next"},
        // Elements, also with attributes and CDATA.
        RedactCase{L"<Password>p1</Password><UserName>bob</UserName>",
                   L"<Password>***</Password><UserName>bob</UserName>"},
        RedactCase{L"<password type=\"1\"><![CDATA[p<]]></password>",
                   L"<password type=\"1\"><![CDATA[***]]></password>"},
        RedactCase{L"<Password/><key>k</key>", L"<Password/><key>***</key>"},
        // JSON members and prose.
        RedactCase{L"{\"token\": \"t0k\", \"id\": 3}", L"{\"token\": \"***\", \"id\": 3}"},
        RedactCase{L"login with password: hunter2 failed", L"login with password: *** failed"},
        // Ordinary texts stay as they are: a colon, an equals sign or a tag is not enough.
        RedactCase{L"Got response: 200 OK", L"Got response: 200 OK"},
        RedactCase{L"status=200 uid=5 <presence value=\"400\"/>",
                   L"status=200 uid=5 <presence value=\"400\"/>"},
        RedactCase{L"abc=1 c=3 xssic=1", L"abc=1 c=3 xssic=1"},
        RedactCase{L"Error Code:5", L"Error Code:5"}, RedactCase{L"", L""},
        // Values without an end are masked to the end; empty ones stay empty.
        RedactCase{L"password=\"open", L"password=\"***"}, RedactCase{L"password= ", L"password= "},
        RedactCase{L"password=\"\"", L"password=\"\""}));

TEST(LogRedactor, RegisteredSecretsAreMaskedWhereverTheyAppear) {
    CLogRedactor::RegisterSecret(L"0123abcd");
    CLogRedactor::RegisterSecret(L"0123abcdEF");  // contains the other: masked whole
    CLogRedactor::RegisterSecret(L"");            // ignored
    std::wstring text = L"digest 0123abcdEF then x0123abcdx and 0123abcd";
    EXPECT_TRUE(CLogRedactor::MayHoldSecret(L"x0123abcd"));
    EXPECT_TRUE(CLogRedactor::Redact(text));
    EXPECT_EQ(text, L"digest *** then x***x and ***");

    CLogRedactor::ForgetSecret(L"0123abcdEF");
    text = L"0123abcdEF";
    CLogRedactor::Redact(text);
    EXPECT_EQ(text, L"***EF");

    CLogRedactor::ForgetAllSecrets();
    text = L"0123abcd";
    EXPECT_FALSE(CLogRedactor::MayHoldSecret(text));
    EXPECT_FALSE(CLogRedactor::Redact(text));
    EXPECT_EQ(text, L"0123abcd");
}

// An excerpt is masked as the whole text would be (a cut inside a secret must not leave its
// first half unmatched), bounded, and never ends in half a surrogate pair.
TEST(LogRedactor, ExcerptsAreMaskedWholeThenCut) {
    EXPECT_EQ(CLogRedactor::Excerpt(L"short text"), L"short text");
    const std::wstring secret = L"<r password=\"" + std::wstring(300, L's') + L"\"/>";
    const std::wstring excerpt = CLogRedactor::Excerpt(secret, 20);
    EXPECT_EQ(excerpt.find(L"sss"), std::wstring::npos)
        << std::string(excerpt.begin(), excerpt.end());
    EXPECT_EQ(excerpt, L"<r password=\"***\"/>");  // masked, it fits
    const std::wstring long_text =
        std::wstring(10, L'a') + L"\xD83D\xDE00" + std::wstring(500, L'b');
    EXPECT_EQ(CLogRedactor::Excerpt(long_text, 11), L"aaaaaaaaaa... (512 characters)");
    EXPECT_EQ(CLogRedactor::Excerpt(long_text, 12), L"aaaaaaaaaa\xD83D\xDE00... (512 characters)");
    EXPECT_EQ(CLogRedactor::Excerpt(std::wstring(1000, L'z')).size(),
              CLogRedactor::kExcerptChars + std::wstring(L"... (1000 characters)").size());
}

}  // namespace
