// The core adapter's handlers in front of the login state machine, and the own-profile model.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/App/IMWindowControllers.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/LoginControllerFakes.h"
#include "Classes/tests/PortraitPattern.h"

namespace {

// Feeds hand-made core events and profile data through the adapter's slots and the own-profile
// reader, and checks what reaches the login state machine, the verification window, the chat
// windows and the observers. Slots are called directly, as the core would call them, and the fake
// profile source runs its completions before it returns, so results can be checked on the next
// line. The state machine, windows, reader and controllers are shared by the whole process. Tests
// therefore plug in fakes by address, reset what earlier tests left, and unplug the fakes before
// they go out of scope.
class AdapterTest : public ::testing::Test {
protected:
    // Uninitialize comes first so that the machine is built anew on this fixture's fakes, even if
    // an earlier test left one behind.
    void SetUp() override {
        CLoginController::Uninitialize();
        CLoginController::Initialize(&m_core, &m_shell);
        m_machine = CLoginController::GetInstance();
    }
    void TearDown() override { CLoginController::Uninitialize(); }
    // Takes raw core statuses, not the machine's states: Report(2, 4, 0) goes through
    // MapCoreStatus and means 3 to 4 for the machine.
    void Report(int32_t from, int32_t to, uint32_t reason) {
        _QzLogonStatusChangedArgs a{from, to, static_cast<int32_t>(reason), 0, nullptr, nullptr};
        qzadapter::OnLogonStatusChangedSignal(17, a);
    }
    // Declared before the two fakes because both are constructed with its address, and so also
    // destroyed after them.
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
    // 3 is not among the statuses mapped above, and such a value gives -1 rather than a
    // neighbouring state.
    EXPECT_EQ(qzadapter::MapCoreStatus(3), -1);

    m_shell.hasLogin = true;
    // The first argument is the state GetCurrentState returns, here 3, which matches core status 2
    // in the reports that follow.
    m_machine->SetStateForTest(3, 4);
    Report(2, 2, 16);  // navigation loaded: a step, nothing changes
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_machine->GetCurrentState(), 3);
    Report(2, 2, 0);  // reaches the machine as 3→3
    EXPECT_EQ(m_machine->GetCurrentState(), 3);
    Report(2, 4, 0);
    EXPECT_EQ(m_machine->GetCurrentState(), 4);
    // Core status 16 maps to 6, yet the machine ends in 7: the state it settles in after this loss
    // is its own choice, not the mapped value.
    Report(4, 16, 1);  // connection lost while signed in: offline browsing
    EXPECT_EQ(m_machine->GetCurrentState(), 7);
}

TEST_F(AdapterTest, VerificationOpensTheWindowOnlyWhileSigningInOrSignedIn) {
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    // The window runs modally: a core that fetches nothing, and a cancel once it is open.
    struct : IIdentifyCodeCore {
        int getPicCode(int, const QString&,
                       std::function<void(int, QString, QByteArray)>) override {
            // The callback is not called, so the window stays without a picture and waits until it
            // is cancelled.
            return 1;
        }
        int inputCode(int, uint32_t, uint8_t, const QString&, const QString&,
                      const QString&) override {
            return 0;
        }
        int cancelCode(int, uint32_t) override { return ++cancels, 0; }
        int cancels = 0;
    } core;
    window->setCore(&core);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (window->window() && window->window()->isVisible()) window->cancelButton()->click();
    });
    // An interval of 0 fires on each pass of the event loop, including the nested loop of the
    // modal window. Without it the second slot call below would not return.
    closer.start(0);
    // The window object is shared and its counter keeps running across tests, so the checks
    // compare with this starting value instead of with 0.
    const int before = window->shown;
    _QzRequireCertificateCodeArgs args{7, 1, L"alg", L"reason", L"tips", 1, L"url"};
    // In state 2 the request is dropped without a window; the same request in state 3 opens one.
    m_machine->SetStateForTest(2, -1);
    qzadapter::MakeSignalSet().OnRequireCertificateCode(17, args);
    EXPECT_EQ(window->shown, before);
    m_machine->SetStateForTest(3, 4);
    qzadapter::MakeSignalSet().OnRequireCertificateCode(17, args);
    EXPECT_EQ(window->shown, before + 1);
    EXPECT_EQ(window->identifyValue, "alg");
    // The window joins the core's reason and tips with an empty line between them.
    EXPECT_EQ(window->tipText, "reason\n\ntips");
    EXPECT_EQ(window->identifyHandle, 7u);
    EXPECT_EQ(window->agent, 17);
    EXPECT_EQ(window->identifyCodeType, 1);
    EXPECT_EQ(window->reason, 1);
    // The closer's click on the cancel button went through to the core, once for the one window
    // opened.
    EXPECT_EQ(core.cancels, 1);
    window->setCore(nullptr);
}

TEST(AdapterTableTest, EverySlotTheClientHandlesIsFilled) {
    const _QzSignalSet s = qzadapter::MakeSignalSet();
    EXPECT_NE(s.OnLogonStatusChanged, nullptr);
    EXPECT_EQ(s.OnSsiSignedIn, nullptr);  // slot 1 is not registered
    EXPECT_NE(s.OnBuddyListModified, nullptr);
    EXPECT_EQ(s.OnSystemMessage, nullptr);
    EXPECT_NE(s.OnSmsChanged, nullptr);
    const _QzPGroupSignalSet g = qzadapter::MakePGroupSignalSet();
    // Views the struct as a row of pointers, so that a slot added later is checked without being
    // named here. This relies on the struct holding nothing but function pointers; a failure
    // prints the slot's index.
    const void* const* slots = reinterpret_cast<const void* const*>(&g);
    for (size_t i = 0; i < sizeof g / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;
}

class CFakeUserSource : public IUserInfoSource {
public:
    std::optional<TUserInfoRecord> personalInfo() override { return record; }
    std::optional<int> presence() override { return presenceValue; }
    // Sends nothing without a record; otherwise keeps the change and answers `result` at once
    // (or refuses with `refusal`).
    int setPersonalInfo(const TProfileChange& change, std::function<void(int)> done) override {
        if (!record) return -1;
        if (refusal) return refusal;
        changes.push_back(change);
        done(result);
        return 0;
    }
    // Unlike setPersonalInfo this looks at neither the record nor the refusal, so a failure can be
    // produced here through the result alone.
    int setPermissions(const int (&values)[7], std::function<void(int)> done) override {
        permissions.assign(values, values + 7);
        done(result);
        return 0;
    }
    // Any kind other than 1006 gets an empty address, so a reader asking for the wrong page would
    // fail the address checks.
    QString ssiRedirectUrl(int kind) override { return kind == 1006 ? spaceUrl : QString(); }
    std::optional<TUserInfoRecord> record;
    std::optional<int> presenceValue;
    std::vector<TProfileChange> changes;
    std::vector<int> permissions;
    int result = 0, refusal = 0;
    QString spaceUrl;
};

// The own portrait: what the core holds when the profile is read, then each newer one through
// the reader's one subscription, however often the profile is read again.
TEST(UserInfoReaderTest, OwnPortraitLoadsAndFollowsArrivals) {
    struct CCore : IPortraitCore {
        std::optional<Portrait_Info> userPortrait() override { return user; }
        std::optional<Portrait_Info> contactPortrait(int) override { return std::nullopt; }
        std::optional<Portrait_Info> user;
    } core;
    CPortraitController* portraits = CPortraitController::GetInstance();
    portraits->setCore(&core);
    CFakeUserSource source;
    source.record = TUserInfoRecord{};
    IMUserInfoReader* r = IMUserInfoReader::getUserInfoReader();
    r->setSource(&source);
    int posted = 0;
    IMNotificationCenter::defaultCenter().addObserver(&posted, "portrait changed",
                                                      [&](const IMNotification&) { ++posted; });
    r->getUserInfo();  // the core holds none: the windows draw one of their own
    EXPECT_TRUE(r->portraitImage.isNull());
    // Counted after the first read, when the reader's subscription is already in place. The two
    // further reads must leave the number unchanged, or each arrival would be handled more than
    // once.
    const size_t subscribed = portraits->subscriptionCount();
    core.user = Portrait_Info{shelltest::HalvesPng(), 5};
    r->getUserInfo();
    r->getUserInfo();
    EXPECT_TRUE(shelltest::ShowsHalves(r->portraitImage));
    EXPECT_EQ(portraits->subscriptionCount(), subscribed);
    portraits->OnUserPortraitReceivedSignal({shelltest::HalvesPng(40), 6});
    EXPECT_EQ(r->portraitImage.size(), QSize(40, 40));
    // The one notification comes from the arrival. The reads before it also changed the image,
    // from none to the halves, but posted nothing.
    EXPECT_EQ(posted, 1);
    portraits->OnUserPortraitReceivedSignal({"not a picture", 7});  // kept as it was
    EXPECT_EQ(r->portraitImage.size(), QSize(40, 40));
    EXPECT_EQ(posted, 1);
    IMNotificationCenter::defaultCenter().removeObserver(&posted);
    r->clearUserData();
    r->setSource(nullptr);
    portraits->setCore(nullptr);
}

TEST(UserInfoReaderTest, ProfileAndPresence) {
    CFakeUserSource source;
    int state = 2;
    IMUserInfoReader* r = IMUserInfoReader::getUserInfoReader();
    r->setSource(&source);
    r->setLoginStateProvider([&] { return state; });
    // The reader is shared, so values left by an earlier test would spoil the checks for an empty
    // profile.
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
    // Presence 0 is read together with the login state: in state 2 it becomes -2, which counts as
    // offline, while in state 4 further down the same 0 stays 0 and counts as online.
    EXPECT_EQ(r->loginStatus, -2);
    EXPECT_TRUE(r->isOffline());
    state = 4;
    r->updateUserLoginStatus();
    EXPECT_EQ(r->loginStatus, 0);  // 0 while connected stays 0
    EXPECT_FALSE(r->isOffline());
    // The levels stand on both sides of each limit: 50 and 52 are inside the VIP range, 49 and 53
    // just outside. isVIP works from the current vipLevel, so setting the field is enough.
    for (auto [level, vip] : {std::pair{49, false}, {50, true}, {52, true}, {53, false}}) {
        r->vipLevel = level;
        EXPECT_EQ(r->isVIP(), vip) << level;
    }
    rec.moodPhrase = "busy";
    // The source holds a copy of the record, so the edit to rec reaches the reader only after this
    // assignment and the update that follows.
    source.record = rec;
    r->updateUserInfo(0x4);
    EXPECT_EQ(r->userMoodPhrase(), "busy");
    r->setSource(nullptr);
    // The provider captures the local variable state by reference and must not outlast this test.
    r->setLoginStateProvider(nullptr);
    r->clearUserData();
}

// The own-profile edits: only what differs is sent, and each failure reaches the windows as
// "buddy error string" with its own text.
class UserProfileEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        r = IMUserInfoReader::getUserInfoReader();
        r->clearUserData();
        r->setSource(&source);
        TUserInfoRecord rec;
        rec.uniqueId = "100001";
        rec.sid = "916000001";
        rec.nickname = "Alice";
        rec.moodPhrase = "at work";
        rec.gender = 2;
        rec.bloodType = 1;
        source.record = rec;
        // Both reads load the values that later edits are compared with; a test that changes the
        // source's record afterwards does not change them until the next read.
        r->getUserInfo();
        r->getDetailUserInfo();
        IMNotificationCenter::defaultCenter().addObserver(
            this, "buddy error string",
            [this](const IMNotification& n) { errors << n.object.toString(); });
    }
    void TearDown() override {
        IMNotificationCenter::defaultCenter().removeObserver(this);
        r->setSource(nullptr);
        r->clearUserData();
    }
    IMUserInfoReader* r = nullptr;
    CFakeUserSource source;
    QStringList errors;
};

TEST_F(UserProfileEditTest, MoodPhraseIsSentOnlyWhenItChangedAndFailuresAreNamed) {
    r->updateUserMoodPhrase(QString("at work"));
    EXPECT_TRUE(source.changes.empty());
    // The edit below is still sent although the record already holds the new text, because the
    // reader compares with the phrase it loaded, "at work".
    source.record->moodPhrase = "on holiday";  // what the core holds once the change is in
    r->updateUserMoodPhrase(QString("on holiday"));
    ASSERT_EQ(source.changes.size(), 1u);
    EXPECT_EQ(source.changes[0].moodPhrase, QString("on holiday"));
    EXPECT_FALSE(source.changes[0].nickname || source.changes[0].lunar);
    EXPECT_EQ(r->userMoodPhrase(), "on holiday");  // reloaded on completion
    EXPECT_TRUE(errors.isEmpty());
    // The first number is handed to the completion; a non-zero second one makes the source refuse
    // before any completion runs. Code 20012406 has a text of its own, while another code and a
    // refusal share the general one.
    const struct {
        int result, refusal;
        const char* text;
    } failures[] = {{20012406, 0, "输入有误，请重新输入！"},
                    {500, 0, "更新心情短语失败!"},
                    {0, 7, "更新心情短语失败!"}};
    for (const auto& f : failures) {
        errors.clear();
        source.result = f.result;
        source.refusal = f.refusal;
        // "tired" differs from the loaded phrase in every round, since the record keeps "on
        // holiday", so no round is skipped as unchanged.
        r->updateUserMoodPhrase(QString("tired"));
        EXPECT_EQ(errors, QStringList{QString::fromUtf8(f.text)}) << f.result << " " << f.refusal;
    }
    // No profile at hand: nothing is sent and nothing is said.
    errors.clear();
    source.refusal = 0;
    source.record.reset();
    // Three by now: the successful change and the two that failed in their completion. The refused
    // one was not recorded.
    const size_t sent = source.changes.size();
    r->updateUserMoodPhrase(QString("away"));
    EXPECT_EQ(source.changes.size(), sent);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(UserProfileEditTest, ProfileEditSendsWhatDiffersWithTheZodiacAndConstellation) {
    // Zodiac and constellation alone change nothing.
    r->modifyUserInfo("Alice", "at work", 2, false, 0, 0, 0, 1, 5, 7);
    EXPECT_TRUE(source.changes.empty());
    // The nickname, birthday and blood type differ from the loaded profile, while the mood phrase
    // and gender are the same and must stay unset. 1990 has no 29 February in the Gregorian
    // calendar, yet the date goes out as given, marked lunar.
    r->modifyUserInfo("Alicia", "at work", 2, true, 1990, 2, 29, 3, 5, 7);
    ASSERT_EQ(source.changes.size(), 1u);
    // A reference into the vector, which the next recorded change may move, so all checks through
    // it come before the further edits.
    const TProfileChange& c = source.changes[0];
    EXPECT_EQ(c.nickname, QString("Alicia"));
    EXPECT_FALSE(c.moodPhrase.has_value());
    EXPECT_FALSE(c.gender.has_value());
    EXPECT_EQ(c.bloodType, 3);
    EXPECT_TRUE(c.birthday);
    EXPECT_EQ(std::make_tuple(c.year, c.month, c.day), std::make_tuple(1990, 2, 29));
    EXPECT_TRUE(c.lunar);
    EXPECT_EQ(std::make_pair(c.zodiac, c.constellation), std::make_pair(5, 7));
    source.result = 20012406;
    r->modifyUserInfo("Alicia!", "at work", 2, false, 0, 0, 0, 1, 0, 0);
    source.result = 1;
    r->modifyUserInfo("Alicia?", "at work", 2, false, 0, 0, 0, 1, 0, 0);
    // Unlike a mood phrase edit, which stays silent without a record, a profile edit reports the
    // general failure. It is the third text expected below.
    source.record.reset();
    r->modifyUserInfo("Al", "at work", 2, false, 0, 0, 0, 1, 0, 0);
    EXPECT_EQ(errors, (QStringList{QString::fromUtf8("输入有误，请重新输入！"),
                                   QString::fromUtf8("更新个人信息失败!"),
                                   QString::fromUtf8("更新个人信息失败!")}));
}

TEST_F(UserProfileEditTest, PermissionsAndTheSpacePage) {
    const int values[7] = {1, 2, 3, 4, 5, 6, 7};
    // Takes a pointer to an array of exactly seven values, so an array of another length does not
    // compile.
    r->modifyGlobalPermission(&values);
    EXPECT_EQ(source.permissions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    source.result = 9;
    r->modifyGlobalPermission(&values);
    // A null pointer is reported with the same text as a failed completion, which makes the second
    // of the two errors.
    r->modifyGlobalPermission(nullptr);
    EXPECT_EQ(errors, (QStringList{QString::fromUtf8("更新个人权限信息失败。"),
                                   QString::fromUtf8("更新个人权限信息失败。")}));
    EXPECT_EQ(r->spaceURL(), "");
    source.spaceUrl = "https://space.example/home?ssic=x";
    // The reader appends the sid of the profile loaded in SetUp to the address the source gives.
    EXPECT_EQ(r->spaceURL(), "https://space.example/home?ssic=x&sid=916000001");
    source.spaceUrl.clear();  // nothing new: the last address stays
    EXPECT_EQ(r->spaceURL(), "https://space.example/home?ssic=x&sid=916000001");
}

}  // namespace

#include "Classes/Adapter/QzLibBridge.h"

namespace {

TEST(AdapterCallbackTest, CompletionRunsOnlyForTheCurrentAgentAndOnce) {
    // The rest depends on this: with 0 as the current agent, a reply for agent 42 is foreign, and
    // the one for agent 0 further down fails on its context alone.
    ASSERT_EQ(qzadapter::get_agent_handle(), 0);
    int runs = 0;
    // Hold returns the context number under which the completion waits, and a reply has to bring
    // the same number back.
    const int32_t stale = qz_adapter_biz_callback::Hold([&](int) { ++runs; });
    qz_adapter_biz_callback::Complete({42, stale, 0});  // an agent that is not current
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(qz_adapter_biz_callback::PendingCount(), 0u);  // dropped all the same
    qz_adapter_biz_callback::Complete({42, stale, 0});       // a second reply: nothing
    qz_adapter_biz_callback::Complete({0, 99999, 0});        // an unknown context: nothing
    EXPECT_EQ(runs, 0);
}

}  // namespace

namespace {

// A window of the conversation controller that notes the events the adapter hands it.
struct CNotingWindow : ImChatWndController {
    // Not owned; it points to the log of the test, which has to outlive the window.
    std::vector<std::string>* log;
    explicit CNotingWindow(std::vector<std::string>* l) : log(l) {}
    void OnBlacklistModified(const _QzBlacklistModifiedArgs& a) override {
        log->push_back("blacklist " + std::to_string(a.contact) + " " + std::to_string(a.kind));
    }
    void messageSendNeedValid() override { log->push_back("validate"); }
};

struct COneDialogCore : IConversationCore {
    // Only dialog 3 belongs to a conversation, number 30; the 0 returned for other dialogs matches
    // no window in the test.
    int OwnerConversation(int, int dialog) override { return dialog == 3 ? 30 : 0; }
    std::optional<std::vector<int>> DialogParticipants(int, int) override {
        return std::vector<int>{5};
    }
    void CloseConversation(int, int) override {}
    std::optional<QString> OwnServiceNumber(int) override { return QString("1"); }
    int CurrentAgent() override { return 1; }
};

}  // namespace

// The blacklist slot reaches the open chat windows after the contact tree, and the core's
// stranger check reaches the window of its dialog.
TEST(AdapterTableTest, BlacklistChangesAndStrangerChecksReachTheChatWindows) {
    std::vector<std::string> log;
    COneDialogCore core;
    CConversationController* cc = CConversationController::GetInstance();
    cc->Reset();
    cc->setCore(&core);
    // The core and the factory have to be in place before the window is created, since the factory
    // decides that it is one that notes its events.
    cc->setWindowFactory([&log] { return std::make_unique<CNotingWindow>(&log); });
    ImChatWndController* w = cc->CreateConversationWnd(nullptr, 5, 0, 1);
    // Set by hand to link the window to the core's answer: a check for dialog 3 leads to
    // conversation 30 and so to this window, while dialog 4 leads to 0.
    w->m_ConversationHandle = 30;
    const _QzSignalSet s = qzadapter::MakeSignalSet();
    // Stops the test here if a slot is empty, because calling through a null pointer below would
    // bring down the whole run.
    ASSERT_NE(s.OnBlacklistModified, nullptr);
    ASSERT_NE(s.OnStrangerValidation, nullptr);
    s.OnBlacklistModified(1, _QzBlacklistModifiedArgs{77, 5, 1});
    s.OnStrangerValidation(1, 3);
    s.OnStrangerValidation(1, 4);  // another dialog: nobody
    EXPECT_EQ(log, (std::vector<std::string>{"blacklist 5 1", "validate"}));
    // The controller is shared, while the core, the log and the factory's reference to that log
    // end with this test, so all of them are detached here.
    cc->Reset();
    cc->setCore(nullptr);
    cc->setWindowFactory(nullptr);
}
