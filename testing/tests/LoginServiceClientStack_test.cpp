// The client's own Pelq stack against the strict loopback service: what the client writes must
// pass every check of the service, and what the service writes must read back as the client's
// typed headers. A mismatch here would surface in every sign-in test, so it is caught early.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qzprotocol/PelqStack.h"
#include "qzprotocol/tests/BusinessLoop.h"
#include "testing/service/LoginService.h"

using namespace qzprotocol::pelq;
using talvex::testing::CBusinessLoop;
using talvex::testing::CLoginService;

namespace {

class LoginServiceClientStack : public ::testing::Test {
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

TEST_F(LoginServiceClientStack, FirstRegisterWrittenByTheClientIsChallenged) {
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

TEST_F(LoginServiceClientStack, ARequestBeforeSignInIsRefusedAndRecorded) {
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
