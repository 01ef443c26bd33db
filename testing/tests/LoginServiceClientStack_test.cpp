// The client's own Pelq stack against the strict loopback service: what the client writes must
// pass every check of the service, and what the service writes must read back as the client's
// typed headers. A mismatch here would surface in every sign-in test, so it is caught early.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qzprotocol/HttpPelqConnection.h"
#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzprotocol/tests/BusinessLoop.h"
#include "qzsys/AesCrypto.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/Random.h"
#include "qzsys/RsaCrypto.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

using namespace qzprotocol::pelq;
namespace txt = qzsys::txtutil;
using talvex::testing::CBusinessLoop;
using talvex::testing::CLoginService;

namespace {

class LoginServiceClientStackThreaded : public ::testing::Test {
protected:
    std::shared_ptr<CPelqUserAgent> Connect(const std::string& listener) {
        TPelqConnectionConfig config;
        config.type = ePelqConnectionTcp;
        config.server = L"127.0.0.1";
        config.port = service.Port(listener);
        std::shared_ptr<CPelqUserAgent> agent;
        bool done = false;
        stack->ConnectServer(config, [&](const TPelqConnectionResult& r) {
            agent = r.agent;
            done = true;
        });
        EXPECT_TRUE(loop.RunUntil([&] { return done; }));
        return agent;
    }

    PelqResponsePtr Send(CPelqUserAgent& agent, PelqRequestPtr request) {
        PelqResponsePtr answer;
        bool done = false;
        agent.SendPackage(std::move(request), [&](const TUplinkPelqPackage& p) {
            answer = p.response;
            done = true;
        });
        EXPECT_TRUE(loop.RunUntil([&] { return done; }));
        return answer;
    }

    void TearDown() override { EXPECT_EQ(service.Failures(), "[]"); }

    CLoginService service;
    CBusinessLoop loop;
    std::unique_ptr<CPelqStack> stack = std::make_unique<CPelqStack>(loop.Post());
};

TEST_F(LoginServiceClientStackThreaded, FirstRegisterWrittenByTheClientIsChallenged) {
    auto agent = Connect("pelq_main");
    ASSERT_TRUE(agent);
    auto reg =
        agent->CreatePelqRequest(L"R", CLoginService::Wide(service.ServiceDomain()), L"916000001");
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CN", L"0A1B2C3D"));
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
    auto answer = Send(*agent, reg);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->StatusCode(), 401);
    auto w = answer->WWWAuthenticate();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Algorithm(), L"SHA1-sess-v4");
    EXPECT_EQ(w->Key(), CLoginService::Wide(service.PublicKeyHex()));
    EXPECT_EQ(w->Nonce().size(), 32u);
    EXPECT_EQ(w->Signature().size(), 256u);
    agent->Disconnect();
}

// The text of a key="value" field of an XML text (the answers here are small and flat).
std::string Attribute(const std::wstring& xml, const std::string& name) {
    const std::string text = txt::convert_wcs_to_utf8(xml);
    const std::string key = " " + name + "=\"";
    const auto at = text.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return text.substr(start, text.find('"', start) - start);
}

// RSA with the public key as the service hands it out: 128 bytes of modulus, then the exponent.
std::string RsaPublic(const std::wstring& keyHex, const std::string& data, bool encrypt) {
    const std::string key = txt::convert_from_hex_wcs(keyHex);
    if (key.size() <= 128) return {};
    qzsys::crypto::CRsaCrypto rsa;
    rsa.SetRemoteOption(key.substr(0, 128), key.substr(128), 1);
    return encrypt ? rsa.PublicEncrypt(data) : rsa.PublicDecrypt(data);
}

std::string AesDecrypt(const std::string& key, const std::string& ivHex,
                       const std::string& base64) {
    qzsys::crypto::CAesCrypto aes;
    aes.SetKeyAndIv(key, txt::convert_from_hex_wcs(CLoginService::Wide(ivHex)));
    return aes.CbcDecrypt(txt::convert_from_base64(base64));
}

// The whole sign-in with the client's own stack, RSA, AES, SHA-1 and hex against the service's
// openssl: the signature checks with the published key, the digest decrypts on the service side,
// and the credentials of both the registration and the keep-logon decrypt with the session key.
TEST_F(LoginServiceClientStackThreaded, SignInWithTheClientsOwnCryptography) {
    auto agent = Connect("pelq_ssl");
    ASSERT_TRUE(agent);
    const std::wstring domain = CLoginService::Wide(service.ServiceDomain());
    auto reg = agent->CreatePelqRequest(L"R", domain, L"916000001");
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CN", L"0A1B2C3D"));
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
    const int callId = reg->CallId()->CallId();
    auto challenge = Send(*agent, reg);
    ASSERT_TRUE(challenge && challenge->WWWAuthenticate());
    auto w = challenge->WWWAuthenticate();

    const std::string signed_ = RsaPublic(CLoginService::Wide(service.PublicKeyHex()),
                                          txt::convert_from_hex_wcs(w->Signature()), false);
    EXPECT_EQ(signed_, qzsys::crypto::simple_sha1_buf(
                           txt::convert_wcs_to_utf8(L":" + w->Key() + L":" + w->Nonce())));

    const std::string sessionKey = qzsys::util::generate_random_buf(32);
    const std::string digest = qzsys::crypto::simple_sha1_buf(service.PwdDomain() + ":alice-pass1");
    const std::string cipher =
        RsaPublic(w->Key(), txt::convert_wcs_to_utf8(w->Nonce()) + digest + sessionKey, true);
    ASSERT_EQ(cipher.size(), 128u);
    auto reg2 = agent->CreatePelqRequest(L"R", domain, L"916000001", callId, 2);
    reg2->AddHeader(std::make_shared<CPelqAuthorizationHeader>(
        L"Digest", L"SHA1-sess-v4", txt::convert_to_hex_wcs(cipher, txt::hex_case_upper)));
    reg2->SetBody(
        L"<args><device accept-language=\"zh-cn\" machine-code=\"0123456789AB\" />"
        L"<caps value=\"5FF\" /><events value=\"7F\" /><user-info mobile-no=\"\" user-id=\"\">"
        L"<personal version=\"0\" attributes=\"v4default;restricted\" />"
        L"<custom-config version=\"0\" /><contact-list version=\"0\" "
        L"buddy-attributes=\"v4default\" />"
        L"</user-info><credentials domains=\"talvex.corvane.example\" /><presence>"
        L"<basic value=\"400\" desc=\"\" /><extendeds /></presence></args>");
    auto answer = Send(*agent, reg2);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->StatusCode(), 200) << txt::convert_wcs_to_utf8(answer->GetBody());
    EXPECT_TRUE(service.SignedIn("916000001"));
    const std::string state = service.State("916000001");
    const std::string kernel = CLoginService::Field(state, "kernel");
    EXPECT_EQ(
        AesDecrypt(sessionKey, service.CredentialIv(), Attribute(answer->GetBody(), "kernel")),
        kernel);

    auto keep = agent->CreatePelqRequest(L"R", domain, L"916000001", callId, 3);
    keep->AddHeader(std::make_shared<CPelqHeader>(L"N", L"KeepAlive"));
    keep->SetBody(L"<args><credentials domains=\"talvex.corvane.example\" /></args>");
    auto kept = Send(*agent, keep);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->StatusCode(), 200);
    const std::string renewed = CLoginService::Field(service.State("916000001"), "kernel");
    EXPECT_NE(renewed, kernel);
    EXPECT_EQ(AesDecrypt(sessionKey, service.CredentialIv(), Attribute(kept->GetBody(), "kernel")),
              renewed);
    agent->Disconnect();
}

TEST_F(LoginServiceClientStackThreaded, OneChangedByteOfTheSignatureFailsTheCheck) {
    ASSERT_TRUE(service.Fault("916000001", "reg1", "bad_signature"));
    auto agent = Connect("pelq_main");
    ASSERT_TRUE(agent);
    auto reg =
        agent->CreatePelqRequest(L"R", CLoginService::Wide(service.ServiceDomain()), L"916000001");
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CN", L"0A1B2C3D"));
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
    auto challenge = Send(*agent, reg);
    ASSERT_TRUE(challenge && challenge->WWWAuthenticate());
    auto w = challenge->WWWAuthenticate();
    EXPECT_NE(RsaPublic(CLoginService::Wide(service.PublicKeyHex()),
                        txt::convert_from_hex_wcs(w->Signature()), false),
              qzsys::crypto::simple_sha1_buf(
                  txt::convert_wcs_to_utf8(L":" + w->Key() + L":" + w->Nonce())));
    agent->Disconnect();
}

// The client's tunnel: its POSTs pass the service's checks of their form (Pragma, ssic cookie,
// user agent, content type, request counter, the close request) and carry the REGISTER. The
// message is queued before the first POST, so nothing waits for the tunnel's own timings.
TEST_F(LoginServiceClientStackThreaded, FirstRegisterThroughTheClientsTunnel) {
    auto tunnel = CHttpPelqConnection::Create(L"");
    TPelqConnectionConfig config;
    config.type = ePelqConnectionHttp;
    config.server = CLoginService::Wide(service.TunnelUrl());
    config.credential = L"cred-1";
    tunnel->Open(config, loop.Post());
    auto reg = std::make_shared<CPelqRequest>(L"R", CLoginService::Wide(service.ServiceDomain()));
    reg->AddHeader(std::make_shared<CPelqFromHeader>(L"916000001"));
    reg->AddHeader(std::make_shared<CPelqCallIdHeader>(1));
    reg->AddHeader(std::make_shared<CPelqCSeqHeader>(1, L"R"));
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CN", L"0A1B2C3D"));
    reg->AddHeader(std::make_shared<CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
    PelqResponsePtr answer;
    bool done = false;
    tunnel->SendPackage(reg, [&](const TUplinkPelqPackage& p) {
        answer = p.response;
        done = true;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->StatusCode(), 401);
    tunnel->Disconnect();
    // The close request may go out after Disconnect returns: wait for it, not on it.
    EXPECT_TRUE(CLoginService::WaitFor([&] { return !service.Records("\"t\": \"d\"").empty(); }));
    const auto posts = service.Records("\"kind\": \"tunnel_post\"");
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(CLoginService::Field(posts.front(), "cookie"), "ssic=cred-1");
    EXPECT_EQ(CLoginService::Field(posts.back(), "t"), "d");
}

// The client's deferred CONNECT through the strict proxy, in both HTTP versions and with Basic
// credentials: its lines pass the proxy's checks and the first REGISTER reaches the service.
TEST_F(LoginServiceClientStackThreaded, FirstRegisterThroughTheClientsConnect) {
    ASSERT_TRUE(service.Ok("proxy_auth user1 pa:ss"));
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        qzprotocol::TProxySetting proxy;
        proxy.m_useFlag = 1;
        proxy.m_proxyType = type;
        proxy.m_host = L"127.0.0.1";
        proxy.m_port = service.Port("proxy");
        proxy.m_user = L"user1";
        proxy.m_password = L"pa:ss";
        std::shared_ptr<CPelqUserAgent> agent;
        bool connected = false;
        stack->ConnectProxy(
            proxy,
            [&](const TPelqConnectionResult& r) {
                agent = r.agent;
                connected = true;
            },
            true);
        ASSERT_TRUE(loop.RunUntil([&] { return connected; }));
        ASSERT_TRUE(agent);
        int connectCode = 1;
        bool tunnelled = false;
        agent->ConnectRemoteServer(L"127.0.0.1", std::to_wstring(service.Port("pelq_ssl")),
                                   [&](EPelqConnectionError code) {
                                       connectCode = code;
                                       tunnelled = true;
                                   });
        ASSERT_TRUE(loop.RunUntil([&] { return tunnelled; }));
        ASSERT_EQ(connectCode, 0);
        auto reg = agent->CreatePelqRequest(L"R", CLoginService::Wide(service.ServiceDomain()),
                                            L"916000001");
        reg->AddHeader(std::make_shared<CPelqHeader>(L"CN", L"0A1B2C3D"));
        reg->AddHeader(
            std::make_shared<CPelqHeader>(L"CL", L"type=\"PCMac\",version=\"1.0.0000\""));
        auto answer = Send(*agent, reg);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->StatusCode(), 401);
        agent->Disconnect();
    }
    const auto connects = service.Records("\"kind\": \"proxy_connect\"");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(CLoginService::Field(connects[0], "version"), "HTTP/1.1");
    EXPECT_EQ(CLoginService::Field(connects[1], "version"), "HTTP/1.0");
    EXPECT_EQ(CLoginService::Field(connects[1], "user"), "user1");
}

TEST_F(LoginServiceClientStackThreaded, ARequestBeforeSignInIsRefusedAndRecorded) {
    auto agent = Connect("pelq_backup");
    ASSERT_TRUE(agent);
    // Requests other than REGISTER are refused before sign-in, with a recorded failure.
    auto early = Send(*agent, agent->CreatePelqRequest(L"O", L"talvex.corvane.example", L"1"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->StatusCode(), 400);
    EXPECT_NE(service.Failures().find("before the registration completed"), std::string::npos);
    agent->Disconnect();
    EXPECT_TRUE(service.Ok("clear_failures"));  // TearDown checks that nothing else failed
}

}  // namespace
