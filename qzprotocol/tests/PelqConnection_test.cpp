// What the connection's logs may show of a message: challenges and their answers carry
// digests, nonces and credentials, so their values never reach a log.
#include "qzprotocol/PelqConnection.h"

#include <gtest/gtest.h>

#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqRequest.h"

namespace qzprotocol::pelq {
namespace {

TEST(PelqLogText, ChallengeAndAnswerValuesAreMaskedAndTheRestKept) {
    const struct {
        const wchar_t* text;
        const wchar_t* logged;
    } cases[] = {
        {L"R sip:1 PELQ/2.0\r\nA: Digest response=\"secret\"\r\nI: 3\r\n\r\n",
         L"R sip:1 PELQ/2.0\r\nA: ***\r\nI: 3\r\n\r\n"},
        {L"PELQ/2.0 401 Unauthorized\r\nW: Digest nonce=\"n0nce\",key=\"k\"\r\nQ: 1 R\r\n",
         L"PELQ/2.0 401 Unauthorized\r\nW: ***\r\nQ: 1 R\r\n"},
        {L"I: 3\r\nW: last line without its end", L"I: 3\r\nW: ***"},
        {L"T: sip:2\r\nX: 600\r\n", L"T: sip:2\r\nX: 600\r\n"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPelqText(c.text), c.logged) << c.text;
}

TEST(PelqLogText, ARequestIsLoggedWithItsAnswerMasked) {
    CPelqRequest request(L"R", L"sip:1@t.example");
    request.AddHeader(new CPelqAuthorizationHeader(L"Digest", L"SHA1-sess", L"0123abcd"));
    const std::wstring logged = LoggableRequestText(request);
    EXPECT_EQ(logged.find(L"0123abcd"), std::wstring::npos) << logged;
    EXPECT_NE(logged.find(L"A: ***"), std::wstring::npos) << logged;
    EXPECT_EQ(logged.compare(0, 18, L"R sip:1@t.example "), 0) << logged;
}

}  // namespace
}  // namespace qzprotocol::pelq
