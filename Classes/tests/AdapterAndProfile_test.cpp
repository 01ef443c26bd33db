// The core adapter's handlers in front of the login state machine, and the own-profile model.
#include <gtest/gtest.h>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Controller/IMWindowControllers.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/tests/LoginControllerFakes.h"

namespace {

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLoginController::Uninitialize();
        CLoginController::Initialize(&m_core, &m_shell);
        m_machine = CLoginController::GetInstance();
    }
    void TearDown() override { CLoginController::Uninitialize(); }
    void Report(int32_t from, int32_t to, uint32_t reason) {
        _QzLogonStatusChangedArgs a{from, to, reason, 0, nullptr, nullptr};
        qzadapter::OnLogonStatusChangedSignal(17, a);
    }
    shelltest::TLog m_log;
    shelltest::CFakeLoginCore m_core{&m_log};
    shelltest::CFakeLoginShell m_shell{&m_log};
    CLoginController* m_machine = nullptr;
};

TEST_F(AdapterTest, CoreStatusesAreMappedAndSignInStepsIgnored) {
    EXPECT_EQ(qzadapter::MapCoreStatus(0), 2);
    EXPECT_EQ(qzadapter::MapCoreStatus(2), 3);
    EXPECT_EQ(qzadapter::MapCoreStatus(4), 4);
    EXPECT_EQ(qzadapter::MapCoreStatus(8), 5);
    EXPECT_EQ(qzadapter::MapCoreStatus(16), 6);
    EXPECT_EQ(qzadapter::MapCoreStatus(3), -1);

    m_shell.hasLogin = true;
    m_machine->SetStateForTest(3, 4);
    Report(2, 2, 16);  // navigation loaded: a step, nothing changes
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_machine->GetCurrentState(), 3);
    Report(2, 2, 0);  // reaches the machine as 3→3
    EXPECT_EQ(m_machine->GetCurrentState(), 3);
    Report(2, 4, 0);
    EXPECT_EQ(m_machine->GetCurrentState(), 4);
    Report(4, 16, 1);  // connection lost while signed in: offline browsing
    EXPECT_EQ(m_machine->GetCurrentState(), 7);
}

TEST_F(AdapterTest, VerificationOpensTheWindowOnlyWhileSigningInOrSignedIn) {
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    const int before = window->shown;
    _QzRequireCertificateCodeArgs args{7, 1, L"alg", L"reason", L"tips", 1, L"url"};
    m_machine->SetStateForTest(2, -1);
    qzadapter::MakeSignalSet().OnRequireCertificateCode(17, args);
    EXPECT_EQ(window->shown, before);
    m_machine->SetStateForTest(3, 4);
    qzadapter::MakeSignalSet().OnRequireCertificateCode(17, args);
    EXPECT_EQ(window->shown, before + 1);
    EXPECT_EQ(window->identifyValue, "alg");
    EXPECT_EQ(window->tipText, "reason\n\ntips");
    EXPECT_EQ(window->identifyHandle, 7u);
    EXPECT_EQ(window->agent, 17);
    EXPECT_EQ(window->identifyCodeType, 1);
    EXPECT_EQ(window->reason, 1);
}

TEST(AdapterTableTest, EverySlotTheClientHandlesIsFilled) {
    const _QzSignalSet s = qzadapter::MakeSignalSet();
    EXPECT_NE(s.OnLogonStatusChanged, nullptr);
    EXPECT_EQ(s.OnSsiSignedIn, nullptr);  // slot 1 is not registered
    EXPECT_NE(s.OnBuddyListModified, nullptr);
    EXPECT_EQ(s.OnSystemMessage, nullptr);
    EXPECT_NE(s.OnSmsChanged, nullptr);
    const _QzPGroupSignalSet g = qzadapter::MakePGroupSignalSet();
    const void* const* slots = reinterpret_cast<const void* const*>(&g);
    for (size_t i = 0; i < sizeof g / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;
}

class CFakeUserSource : public IUserInfoSource {
public:
    std::optional<TUserInfoRecord> personalInfo() override { return record; }
    std::optional<int> presence() override { return presenceValue; }
    std::optional<TUserInfoRecord> record;
    std::optional<int> presenceValue;
};

TEST(UserInfoReaderTest, ProfileAndPresence) {
    CFakeUserSource source;
    int state = 2;
    IMUserInfoReader* r = IMUserInfoReader::getUserInfoReader();
    r->setSource(&source);
    r->setLoginStateProvider([&] { return state; });
    r->clearUserData();
    r->getUserInfo();  // no record: nothing changes
    EXPECT_EQ(r->userMoodPhrase(), "");
    EXPECT_EQ(r->loginStatus, 0);  // no presence record

    TUserInfoRecord rec;
    rec.uniqueId = "100001";
    rec.sid = "916000001";
    rec.nickname = "Alice";
    rec.vipLevel = 50;
    source.record = rec;
    source.presenceValue = 0;
    r->getUserInfo();
    EXPECT_EQ(r->userID, "100001");
    EXPECT_EQ(r->userMoodPhrase(), "");  // no mood phrase reads as the empty text
    EXPECT_FALSE(r->userMoodPhrase().isNull());
    EXPECT_EQ(r->loginStatus, -2);
    EXPECT_TRUE(r->isOffline());
    state = 4;
    r->updateUserLoginStatus();
    EXPECT_EQ(r->loginStatus, 0);  // 0 while connected stays 0
    EXPECT_FALSE(r->isOffline());
    for (auto [level, vip] : {std::pair{49, false}, {50, true}, {52, true}, {53, false}}) {
        r->vipLevel = level;
        EXPECT_EQ(r->isVIP(), vip) << level;
    }
    rec.moodPhrase = "busy";
    source.record = rec;
    r->updateUserInfo(0x4);
    EXPECT_EQ(r->userMoodPhrase(), "busy");
    r->setSource(nullptr);
    r->setLoginStateProvider(nullptr);
    r->clearUserData();
}

}  // namespace

#include "Classes/Adapter/QzLibBridge.h"

namespace {

TEST(AdapterCallbackTest, CompletionRunsOnlyForTheCurrentAgentAndOnce) {
    ASSERT_EQ(qzadapter::get_agent_handle(), 0);
    int runs = 0;
    const int32_t stale = qz_adapter_biz_callback::Hold([&](int) { ++runs; });
    qz_adapter_biz_callback::Complete({42, stale, 0});  // an agent that is not current
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(qz_adapter_biz_callback::PendingCount(), 0u);  // dropped all the same
    qz_adapter_biz_callback::Complete({42, stale, 0});       // a second reply: nothing
    qz_adapter_biz_callback::Complete({0, 99999, 0});        // an unknown context: nothing
    EXPECT_EQ(runs, 0);
}

}  // namespace
