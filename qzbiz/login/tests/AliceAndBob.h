// Alice and Bob, buddies of each other among the loopback service's sample accounts, each a
// real client session signed in through the whole sign-in flow with the history and the two
// conversation abilities on. `TClient` is the test's own client: a login_test::ServiceSession
// with whatever it records. Everything runs on the test's thread, which stands for the main
// thread; tear-down signs both out and checks that every request passed the service's checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "testing/service/LoginService.h"

namespace login_test {

inline const std::string kAliceSid = "916000001";
inline const std::string kBobSid = "916000002";
inline const std::string kDomain = "talvex.corvane.example";

template <class TClient>
class AliceAndBobTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseLoopbackService(dir_.path().string(),
                           talvex::testing::CLoginService::Wide(service_.ClientConfiguration()),
                           service_.CaPath());
        Ability().SetClientConstantAbility(savedAbility_ | kAbilities);
        alice_ = SignIn(17, kAliceSid, "alice-pass1");
        bob_ = SignIn(18, kBobSid, "bob & = pass");
    }
    void TearDown() override {
        alice_.reset();
        bob_.reset();
        main_.Drain();
        Ability().SetClientConstantAbility(savedAbility_);
        LeaveLoopbackService();
        EXPECT_EQ(service_.Failures(), "[]") << "every request passed the service's checks";
    }

    static qzbiz::CGlobalConfigManager& Global() {
        return qzbiz::CFramework::Instance().GetGlobalConfigManager();
    }
    static qzbiz::CClientConstantAbility& Ability() { return Global().ClientConstantAbility(); }

    // Signed in, known to the service as signed in, with the user's history open.
    std::unique_ptr<TClient> SignIn(int agentId, const std::string& sid,
                                    const std::string& password) {
        auto client = std::make_unique<TClient>(agentId, sid, password, clock_);
        SignInAndWait(main_, *client, sid, kHang);
        EXPECT_TRUE(RunUntil([&] { return service_.SignedIn(sid); }));
        EXPECT_NE(client->session.GetHistoryManager().GetHistoryAgent(), 0);
        return client;
    }

    // A conversation opened before Alice has heard that Bob is online never starts its
    // dialog: a message would go as an offline one, an offer nowhere.
    bool AliceHearsBobOnline() {
        const std::wstring bobUri = convert_utf8_to_wcs("sip:" + kBobSid + "@" + kDomain);
        return RunUntil([&] {
            auto bob =
                alice_->session.GetContactManager().GetContactList()->FindContactByUri(bobUri);
            return bob && bob->EnableInvite();
        });
    }

    // Drains the main thread until the condition holds; the bound only marks a hang.
    bool RunUntil(const std::function<bool()>& done) { return main_.RunUntil(done, kHang); }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    TestClock clock_;
    talvex::testing::CLoginService service_;
    std::unique_ptr<TClient> alice_;
    std::unique_ptr<TClient> bob_;

private:
    // The history ability and the two a conversation needs.
    static constexpr std::uint32_t kAbilities = 0x2000000 | 0x1 | 0x2;
    static constexpr std::chrono::seconds kHang{30};
    std::uint32_t savedAbility_ = Ability().GetClientConstantAbility();
};

}  // namespace login_test
