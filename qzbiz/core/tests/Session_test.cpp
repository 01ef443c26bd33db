/*
 * These tests drive a session through construction, initialisation, teardown and destruction, and
 * drive the framework that numbers, ticks and deletes sessions. An observer hooked in by the
 * fixture turns each reported manager event into a record in one process-wide list, and the tests
 * compare that list, or a filtered view of it, with an expected order. Persistence is pointed at a
 * temporary directory, and work queued for the main thread runs when a test drains the queue.
 * Tests that change process-wide settings depend on these being put back before the next test.
 */
#include "qzbiz/core/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/api/SessionEventController.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/CapabilityManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/MultiClientManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/DirectSmsManager.h"
#include "qzbiz/message/IvrManager.h"
#include "qzbiz/message/SmsManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzbiz;

// One observed event. The type is kept as its typeid name, a plain string, so whole vectors can be
// compared with operator== and expected entries can be written without an object of that type.
struct LifecycleRecord {
    EBizLifecycleEvent event;
    std::string type;
    bool operator==(const LifecycleRecord& o) const { return event == o.event && type == o.type; }
};

// The list is shared by the whole test process, so SetUp empties it, and a test empties it again
// when it wants to see the events of one phase alone.
std::vector<LifecycleRecord>& Records() {
    static std::vector<LifecycleRecord> records;
    return records;
}
// Null means that no construction fails. Otherwise it points at a typeid result, which lives as
// long as the program, so no ownership is involved.
const std::type_info* g_throwOnBuild = nullptr;

// The throw comes before the push, so a manager chosen to fail leaves no built record. The types
// are compared by value rather than by address, since one type may have several type_info objects.
void Record(EBizLifecycleEvent event, const std::type_info& type) {
    if (event == BIZ_LIFECYCLE_BUILT && g_throwOnBuild && type == *g_throwOnBuild)
        throw std::runtime_error("manager construction failed");
    Records().push_back({event, type.name()});
}

// The pack expands in the order of the template arguments: Expect<CSmsManager, CIvrManager>(e)
// gives {e, CSmsManager} and then {e, CIvrManager}. The argument order is therefore the asserted
// order.
template <class... T>
std::vector<LifecycleRecord> Expect(EBizLifecycleEvent event) {
    return {LifecycleRecord{event, typeid(T).name()}...};
}

// Keeps the relative order of the matching records but loses how they interleave with other kinds
// of event. A test that cares about the interleaving compares Records() itself.
std::vector<LifecycleRecord> Only(EBizLifecycleEvent event) {
    std::vector<LifecycleRecord> out;
    for (const auto& r : Records())
        if (r.event == event) out.push_back(r);
    return out;
}

// Sessions are locals of the test bodies, so their destructors have run, and reported to the
// observer, before TearDown unhooks it.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Records().clear();
        g_throwOnBuild = nullptr;
        SetBizLifecycleObserver(&Record);
        persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(dir_.path().string()) +
                                     L"/");
    }
    void TearDown() override {
        SetBizLifecycleObserver(nullptr);
        persistence::init_cache_path(std::wstring());
        // The framework instance outlives the test. The proxy test leaves its last setting, with
        // flag 2, behind, and without this reset later sessions would start with a proxy.
        CFramework::Instance().GetGlobalConfigManager().GetProxySetting() = {};
    }

    TAccountData Account(const std::wstring& internalId = L"9001") {
        TAccountData account;
        account.m_mobileNo = L"13800000000";
        account.m_internalId = internalId;
        account.m_idType = ACCOUNT_ID_MOBILE_NO;
        return account;
    }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
};

// The order in which the session's managers are built is the order the rest
// of the system relies on when it reaches one manager from another.
using BuildOrder = std::vector<LifecycleRecord>;
// Used twice: as it stands for construction, and reversed with the event kind replaced for
// destruction. A manager added to the session has to be entered here at its place in the build
// order.
BuildOrder ExpectedBuildOrder() {
    return Expect<CAccountManager, CConfigurationManager, CContactManager, CLoginManager,
                  CMultiClientManager, CSsiManager, CUserManager, CHistoryManager, CSapManager,
                  CConversationManager, CPortraitManager, CWeatherReportManager,
                  CSessionEventController, CCapabilityManager, CSmsManager, CIvrManager,
                  CPGroupManager, CFileShareManager, CSystemMessageManager, CDirectSmsManager,
                  CFileTransferManager>(BIZ_LIFECYCLE_BUILT);
}

TEST_F(SessionTest, MembersAreBuiltInitialisedAndDestroyedInOrder) {
    {
        // The session lives in an inner block so that its destructor has run by the time the
        // destruction order is checked below.
        CSession session;
        ASSERT_EQ(session.Initialize(17, Account()), 0);
        EXPECT_EQ(Only(BIZ_LIFECYCLE_BUILT), ExpectedBuildOrder());
        // Initialisation follows its own order, not the build order: the login manager comes first
        // here although it is built fourth. Only ten of the managers report this event.
        EXPECT_EQ(Only(BIZ_LIFECYCLE_INITIALIZED),
                  (Expect<CLoginManager, CUserManager, CMultiClientManager, CConfigurationManager,
                          CContactManager, CConversationManager, CIvrManager, CPGroupManager,
                          CFileShareManager, CFileTransferManager>(BIZ_LIFECYCLE_INITIALIZED)));
        EXPECT_EQ(session.GetLoginManager().GetLoginAccount().m_internalId, L"9001");
        EXPECT_EQ(session.GetSapManager().GetAgentId(), 17);
        EXPECT_EQ(session.GetSapManager().GetSession(), &session);

        // With the earlier records gone, the list can be compared whole and unfiltered, which also
        // pins the uninitialise events ahead of the clear events.
        Records().clear();
        EXPECT_TRUE(session.IsInitialized());
        session.UnInitialize();
        EXPECT_FALSE(session.IsInitialized()) << "a torn-down session no longer counts as live";
        std::vector<LifecycleRecord> teardown;
        for (const auto& r : Records()) teardown.push_back(r);
        // No destroyed event is expected here. UnInitialize stops and clears managers but leaves
        // the objects in place, which is why the getters below still work.
        EXPECT_EQ(teardown, (std::vector<LifecycleRecord>{
                                {BIZ_LIFECYCLE_UNINITIALIZED, typeid(CLoginManager).name()},
                                {BIZ_LIFECYCLE_UNINITIALIZED, typeid(CHistoryManager).name()},
                                {BIZ_LIFECYCLE_CLEARED, typeid(CConversationManager).name()},
                                {BIZ_LIFECYCLE_CLEARED, typeid(CIvrManager).name()},
                                {BIZ_LIFECYCLE_CLEARED, typeid(CPGroupManager).name()},
                                {BIZ_LIFECYCLE_CLEARED, typeid(CFileShareManager).name()},
                                {BIZ_LIFECYCLE_CLEARED, typeid(CFileTransferManager).name()},
                            }));
        EXPECT_TRUE(session.GetLoginManager().IsStopped());
        EXPECT_FALSE(session.GetFileShareManager().IsConnectedToConversations());
        Records().clear();
        session.UnInitialize();
        EXPECT_TRUE(Records().empty()) << "the teardown runs once";
        // A session is good for one run: after teardown Initialize returns -1, so signing in again
        // takes a new CSession.
        EXPECT_EQ(session.Initialize(17, Account()), -1) << "nor is it rebuilt";
        EXPECT_FALSE(session.IsInitialized());
    }
    // The event kind has to be overwritten as well as the order reversed, because operator==
    // compares both fields.
    BuildOrder destroyed = ExpectedBuildOrder();
    std::reverse(destroyed.begin(), destroyed.end());
    for (auto& r : destroyed) r.event = BIZ_LIFECYCLE_DESTROYED;
    EXPECT_EQ(Only(BIZ_LIFECYCLE_DESTROYED), destroyed);
}

// The manager made to fail is ninth in the build order, so the eight before it must be destroyed,
// last built first. It is absent from the expected list itself, and no manager may have reached
// initialisation.
TEST_F(SessionTest, AFailedConstructionDestroysWhatWasBuiltAndLeavesTheException) {
    g_throwOnBuild = &typeid(CSapManager);
    CSession session;
    EXPECT_THROW(session.Initialize(17, Account()), std::runtime_error);
    EXPECT_FALSE(session.IsInitialized());
    EXPECT_EQ(
        Only(BIZ_LIFECYCLE_DESTROYED),
        (Expect<CHistoryManager, CUserManager, CSsiManager, CMultiClientManager, CLoginManager,
                CContactManager, CConfigurationManager, CAccountManager>(BIZ_LIFECYCLE_DESTROYED)));
    EXPECT_TRUE(Only(BIZ_LIFECYCLE_INITIALIZED).empty());
    Records().clear();
    session.UnInitialize();  // nothing to tear down
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(session.IsInitialized());
}

// Checks the connections between the parts by counting them. The slot and timer counts are exact,
// so a manager that gains or loses a subscription or a timer changes the numbers here.
TEST_F(SessionTest, InitializeWiresTheSessionServices) {
    CSession session;
    ASSERT_EQ(session.Initialize(17, Account()), 0);
    EXPECT_EQ(session.Initialize(17, Account()), -1) << "a live session is never rebuilt";
    EXPECT_TRUE(session.GetFuncDispatcher().IsAttached());
    EXPECT_TRUE(session.GetWebRequestFactory().IsAttached());
    EXPECT_TRUE(session.GetWebRequestFactory().IsInitialized());
    EXPECT_TRUE(session.GetPelqStack());
    // The contact manager's SMS-span countdown and contact-details saving.
    EXPECT_EQ(session.GetTimerAdapter().GetTimerCount(), 2u);
    EXPECT_EQ(session.GetSapManager().GetPackageSignal().num_slots(), 7u)
        << "login, own-user, other-clients, contact, conversation, voice-chat and group managers";
    EXPECT_EQ(session.GetSapManager().GetDisconnectedSignal().num_slots(), 2u);
    EXPECT_FALSE(session.GetWebRequestFactory().GetProxy()) << "no proxy while its flag is 0";
    EXPECT_FALSE(session.GetPGroupManager().IsGroupsEnabled());
    auto& ability = CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    // The ability value is process-wide and has to be set before the second session is
    // initialised. It goes back to 0 below because TearDown resets the proxy but not this value.
    ability.SetClientConstantAbility(0x2010003);  // what the desktop shell passes
    CSession withGroups;
    ASSERT_EQ(withGroups.Initialize(18, Account()), 0);
    EXPECT_TRUE(withGroups.GetPGroupManager().IsGroupsEnabled());
    withGroups.UnInitialize();
    ability.SetClientConstantAbility(0);
    session.UnInitialize();
    EXPECT_FALSE(session.GetFuncDispatcher().IsAttached());
    EXPECT_FALSE(session.GetWebRequestFactory().IsAttached());
}

TEST_F(SessionTest, TheMachineWideProxyGoesToTheWebQueueOnlyWhenItsFlagIsSet) {
    qzprotocol::TProxySetting proxy;
    proxy.m_host = L"127.0.0.1";
    proxy.m_port = 3128;
    proxy.m_user = L"u";
    proxy.m_password = L"p";
    proxy.m_reserved = L"r";
    // Each flag needs a fresh session, because the setting must be in place before Initialize and
    // a session cannot be initialised twice. Flag 0 must give no proxy, while 1 and 2 must both
    // give one that carries the flag unchanged.
    for (int flag : {0, 1, 2}) {
        proxy.m_useFlag = flag;
        CFramework::Instance().GetGlobalConfigManager().GetProxySetting() = proxy;
        CSession session;
        ASSERT_EQ(session.Initialize(17, Account()), 0);
        auto given = session.GetWebRequestFactory().GetProxy();
        // An ASSERT rather than an EXPECT: the streamed flag tells which round failed, and the
        // field checks below make sense only when the presence of the proxy is right.
        ASSERT_EQ(static_cast<bool>(given), flag != 0) << flag;
        if (given) {
            EXPECT_EQ(given->m_useFlag, flag);
            EXPECT_EQ(given->m_host, L"127.0.0.1");
            EXPECT_EQ(given->m_port, 3128);
            EXPECT_EQ(given->m_password, L"p");
            EXPECT_EQ(given->m_reserved, L"r");
        }
        session.UnInitialize();
    }
}

TEST_F(SessionTest, SapManagerWithoutASignedInConnection) {
    CSession session;
    ASSERT_EQ(session.Initialize(17, Account()), 0);
    CSapManager& sap = session.GetSapManager();
    EXPECT_FALSE(sap.CreatePelqRequest(L"S", L"d.example", L"sip:1@d.example"));
    EXPECT_FALSE(sap.IsSignedIn());

    auto request = std::make_shared<qzprotocol::pelq::CPelqRequest>();
    int outcomes = 0;
    // The callback runs inside SendPackage itself, so the count can be read straight afterwards
    // without draining the queue. It gets the very request that was passed in, and a null
    // response.
    sap.SendPackage(request, [&](const qzprotocol::pelq::TUplinkPelqPackage& package) {
        ++outcomes;
        EXPECT_EQ(package.type, qzprotocol::pelq::eUplinkFailed);
        EXPECT_EQ(package.request, request);
        EXPECT_FALSE(package.response);
    });
    EXPECT_EQ(outcomes, 1) << "failed at once, on the calling (main) thread";
    // Even a send that fails at once moves the last send time away from its default value.
    EXPECT_NE(sap.GetLastSendTime(), qzprotocol::pelq::PelqClock::time_point{});
    session.UnInitialize();
}

TEST_F(SessionTest, PersistedUserDataFollowsTheOwnUserAndTheSignInAccount) {
    CSession session;
    ASSERT_EQ(session.Initialize(17, Account(L"9001")), 0);
    // The sign-in account already has the id 9001 at this point, yet nothing is written: saving
    // also needs an own user with an internal id. Until then the call returns without leaving a
    // file.
    session.SavePersistenceUserData(persistence::persistence_user_setting, L"<s/>");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no own user yet";

    auto user = std::make_shared<CUser>();
    session.GetUserManager().SetCurrentUser(user);
    session.SavePersistenceUserData(persistence::persistence_user_setting, L"<s/>");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "the own user has no internal id";

    user->SetInternalId(L"9001");
    // Every category from 0 to 11 is saved first, so that the deletion below has something to
    // remove in each.
    for (int category = 0; category < 12; ++category)
        session.SavePersistenceUserData(category, L"<c/>");
    EXPECT_EQ(
        persistence::load_persistence_user_data(persistence::persistence_user_setting, L"9001"),
        L"<c/>");

    session.DeletePersistenceUserData();
    std::vector<int> kept;
    for (int category = 0; category < 12; ++category) {
        if (!persistence::load_persistence_user_data(category, L"9001").empty())
            kept.push_back(category);
    }
    // Categories 0, 1, 3, 4, 5 and 8 read back empty after the deletion, and these six keep their
    // text. A new category needs a decision on which side it belongs.
    EXPECT_EQ(kept, (std::vector<int>{2, 6, 7, 9, 10, 11}));
    session.UnInitialize();
}

// Adds nothing to the fixture. It gives the framework tests the same setup under a suite name of
// their own.
class FrameworkTest : public SessionTest {};

TEST_F(FrameworkTest, AgentIdsCountUpFrom17AndAreNeverReused) {
    // A local framework rather than the shared instance, so the numbering starts at 17 whatever
    // other tests have done.
    CFramework framework;
    auto first = std::make_shared<CSession>();
    EXPECT_EQ(framework.AddSession(first), 17);
    EXPECT_EQ(framework.AddSession(std::make_shared<CSession>()), 18);
    framework.RemoveSession(17);
    // Removing an id that was never given out is harmless. The next session gets 19, not the freed
    // 17, so a stale id cannot come to mean a different session.
    framework.RemoveSession(99);
    EXPECT_EQ(framework.AddSession(std::make_shared<CSession>()), 19);

    // The output starts out holding a known session, so a failed lookup that cleared or replaced
    // it would show.
    auto held = std::make_shared<CSession>();
    std::shared_ptr<CSession> out = held;
    EXPECT_FALSE(framework.TryGetSession(17, out));
    EXPECT_EQ(out, held) << "the output is untouched";
    EXPECT_TRUE(framework.TryGetSession(18, out));
    EXPECT_NE(out, held);
}

// The three sessions get the ids 17, 18 and 19. The first is never initialised, the second deletes
// the third from inside its timer, and so only 18 may appear in the result.
TEST_F(FrameworkTest, TimersRunForInitialisedSessionsOnly) {
    CFramework framework;
    auto created = std::make_shared<CSession>();
    auto live = std::make_shared<CSession>();
    auto doomed = std::make_shared<CSession>();
    framework.AddSession(created);
    const int liveId = framework.AddSession(live);
    const int doomedId = framework.AddSession(doomed);
    ASSERT_EQ(live->Initialize(liveId, Account()), 0);
    ASSERT_EQ(doomed->Initialize(doomedId, Account()), 0);

    std::vector<int> ran;
    using std::chrono::seconds;
    // A timer that deletes a later session in the same tick: that session's
    // timers do not run any more, and nothing crashes.
    live->GetTimerAdapter().QueueTimerFunc(
        [&] {
            ran.push_back(liveId);
            framework.DeleteSession(doomedId);
        },
        seconds(-1), false);
    doomed->GetTimerAdapter().QueueTimerFunc([&] { ran.push_back(doomedId); }, seconds(-1), true);
    // Drops the test's own reference, so that the test does not keep the session alive once the
    // framework deletes it.
    doomed.reset();
    framework.ProcessTimerMessage();
    EXPECT_EQ(ran, (std::vector<int>{liveId}));
    // Lets the work that the deletion queued run while the framework still exists.
    main_.Drain();
    live->UnInitialize();
}

TEST_F(FrameworkTest, ADeletedSessionDropsLateWorkAndLivesUntilQueuedWorkHasRun) {
    CFramework framework;
    auto session = std::make_shared<CSession>();
    const int id = framework.AddSession(session);
    ASSERT_EQ(session->Initialize(id, Account()), 0);
    std::weak_ptr<CSession> weak = session;
    // Taken while the session is live and called again after its deletion, as a socket thread
    // holding on to it would do.
    auto queue = session->GetFuncDispatcher().GetQueueFunction();
    session.reset();

    // Queued before the deletion, on a socket thread: skipped when it runs.
    bool reportRan = false;
    // Joining at once fixes the order: the function is in the queue before the deletion starts,
    // yet it is still called from another thread.
    std::thread([&] { queue([&] { reportRan = true; }); }).join();
    // Queued before the deletion on the main thread, queuing more when it runs:
    // the session must still be there for that later function.
    bool aliveLater = false;
    // The inner function is queued only when the outer one runs, which is after DeleteSession has
    // returned. It tests that the session outlasts work added during the drain, not just work that
    // was waiting when it was deleted.
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction([&] {
        qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(
            [&] { aliveLater = !weak.expired(); });
    });

    ASSERT_TRUE(framework.DeleteSession(id));
    EXPECT_FALSE(framework.DeleteSession(id));
    std::shared_ptr<CSession> out;
    // The session can no longer be found by its id, but the object still exists until the queue
    // has been worked off.
    EXPECT_FALSE(framework.TryGetSession(id, out));
    EXPECT_FALSE(weak.expired());

    std::thread([&] { queue([&] { reportRan = true; }); }).join();  // after: dropped
    // The first call discards the count so far, so the 0 below speaks for the last call alone: a
    // late function is not even put on the main queue.
    main_.TakeQueuedCount();
    std::thread([&] { queue([&] { reportRan = true; }); }).join();
    EXPECT_EQ(main_.TakeQueuedCount(), 0);

    // Let go before the drain, so that nothing this function object may hold can affect the expiry
    // check at the end.
    queue = nullptr;
    main_.Drain();
    EXPECT_FALSE(reportRan);
    EXPECT_TRUE(aliveLater);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
