#include "qzbiz/core/HistoryManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/Message.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"
#include "qzsys/tests/LogTestSupport.h"

namespace {

using namespace qzbiz;
using qzsys::txtutil::convert_utf8_to_wcs;

std::string Sql(const std::string& file, const std::string& sql) {
    auto r = qzsys_test::run({"sqlite3", "-batch", file, sql});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

class HistoryFacadeThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        persistence::init_cache_path(convert_utf8_to_wcs(dir_.path().string()) + L"/");
        Ability().SetClientConstantAbility(0x2000000);
        logtest::Captured::Take();
        ASSERT_TRUE(qzsys::ClientLogger::InitClientLogger(
            {L"", L"", 255, 20, qzsys::qz_log_type_api, &logtest::Captured::Callback}));
    }
    void TearDown() override {
        qzsys::ClientLogger::TermClientLogger();
        Ability().SetClientConstantAbility(saved_);
        persistence::init_cache_path(std::wstring());
    }
    static CClientConstantAbility& Ability() {
        return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    }
    std::shared_ptr<CUser> SignIn(const std::wstring& id) {
        TAccountData account;
        account.m_internalId = id;
        account.m_idType = ACCOUNT_ID_MOBILE_NO;
        EXPECT_EQ(session_.Initialize(17, account), 0);
        auto user = std::make_shared<CUser>();
        user->SetInternalId(id);
        user->SetDisplayName(L"Me");
        user->SetUri(L"sip:" + id + L"@example");
        session_.GetUserManager().SetCurrentUser(user);
        return user;
    }
    // The records about history (the session logs its own too).
    std::vector<std::wstring> Logged() {
        qzsys::ClientLogger::TermClientLogger();
        std::vector<std::wstring> texts;
        for (auto& t : logtest::Captured::Take())
            if (t.find(L"\u5386\u53F2\u6D88\u606F") != std::wstring::npos) texts.push_back(t);
        EXPECT_TRUE(qzsys::ClientLogger::InitClientLogger(
            {L"", L"", 255, 20, qzsys::qz_log_type_api, &logtest::Captured::Callback}));
        return texts;
    }

    uint32_t saved_ = Ability().GetClientConstantAbility();
    qzsys_test::TempDir dir_;
    qzbiz_test::MainThreadQueue mainThread_;
    CSession session_;
};

_QhContactHistoryMessage Chat(const wchar_t* id, _QhParticipant sender, const _QhParticipant* to,
                              _QhSimpleDateTime time) {
    _QhContactHistoryMessage m{};
    m.messageId = id;
    m.time = time;
    m.kind = 1;
    m.sender = sender;
    m.receivers = to;
    m.receiverCount = 1;
    m.slotA.text = L"hello";
    return m;
}

TEST_F(HistoryFacadeThreaded, SavesMadeRightAfterSignInAreStoredWithTheirMilliseconds) {
    auto user = SignIn(L"9001");
    CHistoryManager& history = session_.GetHistoryManager();
    ASSERT_TRUE(history.Initialize());
    const int agent = history.GetHistoryAgent();
    EXPECT_GT(agent, 0);

    auto ann = std::make_shared<CPerson>();
    ann->SetUri(L"sip:555@example");
    ann->SetDisplayName(L"Ann");
    _QhParticipant from = CHistoryManager::ConvertToPartcipant(ann);
    _QhParticipant me = CHistoryManager::ConvertToPartcipant(user);
    EXPECT_EQ(std::wstring(from.uri), L"555");
    EXPECT_EQ(std::wstring(from.number), L"555");

    qzsys::_QzDateTime local{};
    local.year = 2012;
    local.month = 6;
    local.day_of_week = 3;
    local.day_of_month = 7;
    local.hour = 12;
    local.minute = 34;
    local.second = 56;
    local.millisecond = 789;
    _QhSimpleDateTime time = CHistoryManager::ConvertToSimpleTime(local);
    // Two messages with the same text in the same second keep their own ids.
    qzsys::CPcTime now = qzsys::CPcTime::Now();
    std::wstring first = GenerateLocalMessageId(L"ok", now);
    std::wstring second = GenerateLocalMessageId(L"ok", now);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_TRUE(history.SaveContactMessage(Chat(first.c_str(), from, &me, time)));
    EXPECT_TRUE(history.SaveContactMessage(Chat(second.c_str(), from, &me, time)));

    EXPECT_EQ(history.UnInitialize(), 0);  // returns once the saves have run
    const std::string file = dir_.file("9001/_History.dat");
    EXPECT_EQ(Sql(file, "select count(*) || ' ' || min(time) || ' ' || min(peer) from message"),
              "2 2012-06-07 12:34:56.789 555\n");
    EXPECT_EQ(
        std::filesystem::status(dir_.path() / "9001").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);

    // The old id stays; the store no longer knows it.
    EXPECT_EQ(history.GetHistoryAgent(), agent);
    EXPECT_FALSE(history.SaveContactMessage(Chat(L"late", from, &me, time)));
    EXPECT_FALSE(history.SaveSystemMessage({}));
}

TEST_F(HistoryFacadeThreaded, WithTheAbilityOffNothingIsOpenedOrSaved) {
    SignIn(L"9002");
    Ability().SetClientConstantAbility(0);
    CHistoryManager& history = session_.GetHistoryManager();
    EXPECT_FALSE(history.Initialize());
    EXPECT_EQ(history.GetHistoryAgent(), 0);
    EXPECT_FALSE(history.SaveContactMessage({}));
    EXPECT_FALSE(history.SaveGroupMessage({}, {}));
    EXPECT_FALSE(history.SaveDirectSmsMessage({}));
    EXPECT_EQ(history.UnInitialize(), 0);
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(L"\u5386\u53F2\u6D88\u606F"), std::wstring::npos);
    EXPECT_NE(logged[0].find(L"\u5BA2\u6237\u7AEF\u80FD\u529B\u58F0\u660E"), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "9002"));
}

TEST_F(HistoryFacadeThreaded, AUserIdThatIsNoPlainNameOpensNothing) {
    SignIn(L"../escape");
    EXPECT_FALSE(session_.GetHistoryManager().Initialize());
    EXPECT_EQ(session_.GetHistoryManager().GetHistoryAgent(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(HistoryFacadeThreaded, AFailedSaveIsLoggedOnTheMainThread) {
    auto user = SignIn(L"9003");
    CHistoryManager& history = session_.GetHistoryManager();
    ASSERT_TRUE(history.Initialize());
    _QhParticipant me = CHistoryManager::ConvertToPartcipant(user);
    _QhParticipant ann{L"Ann", L"555", L"555", 0};
    auto chat = Chat(L"dup", ann, &me, {2012, 1, 1, 0, 0, 0, 0});
    EXPECT_TRUE(history.SaveContactMessage(chat));
    EXPECT_TRUE(history.SaveContactMessage(chat));
    history.UnInitialize();
    EXPECT_GT(mainThread_.TakeQueuedCount(), 0);  // results came back through the core's queue
    mainThread_.Drain();
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(L"save history message failed"), std::wstring::npos);
}

TEST_F(HistoryFacadeThreaded, ACompletionHearsWhetherTheRecordIsKeptAndTheUserIsToldOnce) {
    auto user = SignIn(L"9004");
    CHistoryManager& history = session_.GetHistoryManager();
    ASSERT_TRUE(history.Initialize());
    int notices = 0;
    boost::signals2::scoped_connection told = history.m_writeFailed.connect([&] { ++notices; });
    _QhParticipant me = CHistoryManager::ConvertToPartcipant(user);
    _QhParticipant ann{L"Ann", L"555", L"555", 0};
    std::vector<std::string> outcomes;
    auto save = [&](const wchar_t* id) {
        const std::string name = qzsys::txtutil::convert_wcs_to_utf8(id);
        return history.SaveContactMessage(Chat(id, ann, &me, {2012, 1, 1, 0, 0, 0, 0}),
                                          [&outcomes, name](bool kept) {
                                              outcomes.push_back(name + (kept ? " kept" : " lost"));
                                          });
    };
    auto settle = [&](size_t count) {
        return mainThread_.RunUntil([&] { return outcomes.size() >= count; });
    };
    const std::string file = dir_.file("9004/_History.dat");

    ASSERT_TRUE(save(L"one"));
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(Sql(file, "select count(*) from message where messageid = 'one'"), "1\n")
        << "in the file by the time the completion runs";
    // The same message again (a peer that sent it twice): stored once, and kept.
    ASSERT_TRUE(save(L"one"));
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(notices, 0);

    // A file removed under the open history is made again, with what it held,
    // before a record saved meanwhile counts as kept; the user hears of it once.
    std::filesystem::remove(file);
    ASSERT_TRUE(save(L"two"));
    ASSERT_TRUE(settle(3));
    ASSERT_TRUE(save(L"three"));
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"one kept", "one kept", "two kept", "three kept"}));
    EXPECT_EQ(Sql(file, "select messageid from message order by messageid"), "one\nthree\ntwo\n");
    EXPECT_EQ(notices, 1) << "once, not once a record";
    history.UnInitialize();
    mainThread_.Drain();
}

TEST_F(HistoryFacadeThreaded, ACompletionRefusedByAFullMainThreadQueueStillArrives) {
    auto user = SignIn(L"9005");
    CHistoryManager& history = session_.GetHistoryManager();
    ASSERT_TRUE(history.Initialize());
    _QhParticipant me = CHistoryManager::ConvertToPartcipant(user);
    _QhParticipant ann{L"Ann", L"555", L"555", 0};
    std::vector<bool> outcomes;
    ASSERT_TRUE(history.SaveContactMessage(Chat(L"first", ann, &me, {2012, 1, 1, 0, 0, 0, 0}),
                                           [&](bool kept) { outcomes.push_back(kept); }));
    ASSERT_TRUE(mainThread_.RunUntil([&] { return outcomes.size() == 1; }));

    // The main thread falls far behind: its queue fills and refuses the drain
    // the history's result asks for.
    auto& queue = qzsys::async::CQzFuncDispatcher::Instance();
    while (queue.QueueQzFunction([] {})) {
    }
    const size_t refusedBefore = queue.GetRefusedCount();
    ASSERT_TRUE(history.SaveContactMessage(Chat(L"second", ann, &me, {2012, 1, 1, 0, 0, 0, 1}),
                                           [&](bool kept) { outcomes.push_back(kept); }));
    while (queue.GetRefusedCount() == refusedBefore) std::this_thread::yield();
    // Once it catches up, the completion comes all the same.
    ASSERT_TRUE(
        mainThread_.RunUntil([&] { return outcomes.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(outcomes[1]);
    history.UnInitialize();
    mainThread_.Drain();
}

}  // namespace
