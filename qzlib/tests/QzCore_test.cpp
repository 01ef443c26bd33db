// Start-up, the message pump, agents, the exception barrier and the query-result heap.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/api/SessionEventController.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/tests/LogCapture.h"
#include "qzbiz/login/LoginManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/tests/QzLibAbi.h"
#include "qzlib/tests/QzTestClient.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace {

using qzlib_test::CMainThread;

// One dispatcher serves the whole process, so functions left in its queue by one test could run in
// the next. The fixtures below empty or stop it when a test ends.
auto& Dispatcher() { return qzsys::async::CQzFuncDispatcher::Instance(); }

// What is compared per record: its full size and where its last field starts. A difference in an
// earlier field's size usually moves the last one, so single fields need no rows.
struct TCppLayout {
    size_t size;
    size_t lastOffset;
};

// Turns a type and its last field into one table row. CPP_LAYOUT(_QzSimpleDate, day) gives the
// text _QzSimpleDate with the size of that record and the offset of day.
#define CPP_LAYOUT(type, last)                        \
    {                                                 \
#type, { sizeof(type), offsetof(type, last) } \
    }

TEST(QzLibAbi, RecordsHaveTheSameLayoutInCAndCpp) {
    // The rows are matched with the C table by position, so both tables must list the records in
    // the same order, and a new record goes to the same place in both.
    const std::vector<std::pair<std::string, TCppLayout>> cpp = {
        CPP_LAYOUT(_QzAsyncArgs, result),
        CPP_LAYOUT(_QzSimpleDate, day),
        CPP_LAYOUT(_QzDateTime, millisecond),
        CPP_LAYOUT(_QzBinary, bytes),
        CPP_LAYOUT(_QzPortrait, image),
        CPP_LAYOUT(_QzInitEnviourment, machineCode),
        CPP_LAYOUT(_QzLogConfig, callback),
        CPP_LAYOUT(_QzLoginAccountData, presence),
        CPP_LAYOUT(_QzLogonStatusChangedArgs, referUrl),
        CPP_LAYOUT(_QzUserInfoChangedArgs, changes),
        CPP_LAYOUT(_QzUserPortraitReceivedArgs, portrait),
        CPP_LAYOUT(_QzContactModifiedArgs, kind),
        CPP_LAYOUT(_QzContactChangedArgs, mask),
        CPP_LAYOUT(_QzContactsChangedArgs, changes),
        CPP_LAYOUT(_QzBlacklistModifiedArgs, kind),
        CPP_LAYOUT(_QzContactPortraitReceivedArgs, portrait),
        CPP_LAYOUT(_QzAddBuddyApplicationArgs, phraseId),
        CPP_LAYOUT(_QzMessageReceivedArgs, contentType),
        CPP_LAYOUT(_QzMessageSendFailedArgs, contentType),
        CPP_LAYOUT(_QzParticipantChangedArgs, contact),
        CPP_LAYOUT(_QzModifiedArgs, kind),
        CPP_LAYOUT(_QzRequireCertificateCodeArgs, referenceUrl),
        CPP_LAYOUT(_QzAutoReplyArgs, text),
        CPP_LAYOUT(_QzWeatherItem, windPower),
        CPP_LAYOUT(_QzWeatherConfig, days),
        CPP_LAYOUT(_QzNudgeReceivedArgs, contact),
        CPP_LAYOUT(_QzIvrDialogInfo, status),
        CPP_LAYOUT(_QzIvrReceivedInviteArgs, count),
        CPP_LAYOUT(_QzFileTransferArgs, reason),
        CPP_LAYOUT(_QzShareContentNoticeArgs, reason),
        CPP_LAYOUT(_QzSystemMessageArgs, width),
        CPP_LAYOUT(_QzDirectSmsReceivedArgs, time),
        CPP_LAYOUT(_QzSmsChangeArgs, m_monthCount),
        CPP_LAYOUT(_QzSignalSet, OnSmsChanged),
        CPP_LAYOUT(_QzPGroupLoadStatusArgs, status),
        CPP_LAYOUT(_QzPGroupModifyArgs, kind),
        CPP_LAYOUT(_QzPGroupMemberModifyArgs, kind),
        CPP_LAYOUT(_QzPGroupChangedArgs, kind),
        CPP_LAYOUT(_QzPGroupMemberChangedStruct, kind),
        CPP_LAYOUT(_QzPGroupMemberChangedArgs, count),
        CPP_LAYOUT(_QzPGroupReceiveMessageArgs, offline),
        CPP_LAYOUT(_QzIviteJoinPGroupArgs, inviterHandle),
        CPP_LAYOUT(_QzApproveResultArgs, note),
        CPP_LAYOUT(_QzApplyJoinPGroupArgs, note),
        CPP_LAYOUT(_QzMemberDestroyArgs, reason),
        CPP_LAYOUT(_QzPGroupMemberArgs, memberHandle),
        CPP_LAYOUT(_QzApproveInviteJoinInput, note),
        CPP_LAYOUT(_QzApproveInviteJoinResultArgs, note),
        CPP_LAYOUT(_QzInviteJoinResultArgs, memberHandle),
        CPP_LAYOUT(_QzPGroupMessageSendFailedArgs, contentType),
        CPP_LAYOUT(_QzGroupPortraitReceiveArgs, portrait),
        CPP_LAYOUT(_QzPGroupSignalSet, OnGroupPortraitReceived),
        CPP_LAYOUT(_QzBasePermissions, contact),
        CPP_LAYOUT(_QzGlobalPermissions, buddy),
        CPP_LAYOUT(_QzContactPermissions, presence),
        CPP_LAYOUT(_QzMyPresence, description),
        CPP_LAYOUT(_QzPcgamePresenceItem, kind),
        CPP_LAYOUT(_QzPcgamePresenceList, count),
        CPP_LAYOUT(_QzPcmusicPresence, text),
        CPP_LAYOUT(_QzUserPresence, pcmusic),
        CPP_LAYOUT(_QzMutableString, buffer),
    };
    // Declared outside the loop because its final value is the number of C rows, which is compared
    // with the C++ count afterwards.
    size_t n = 0;
    // The C table has no stored length. It ends at a row whose name is null.
    for (; qzlib_c_layouts[n].name; ++n) {
        // Stops the test when the C table is the longer one, before the next lines would index
        // past the end of the C++ table.
        ASSERT_LT(n, cpp.size());
        EXPECT_EQ(cpp[n].first, qzlib_c_layouts[n].name);
        EXPECT_EQ(cpp[n].second.size, qzlib_c_layouts[n].size) << cpp[n].first;
        // Padding can make two sizes equal although the fields lie differently, so the last
        // field's offset is compared as well.
        EXPECT_EQ(cpp[n].second.lastOffset, qzlib_c_layouts[n].lastOffset) << cpp[n].first;
    }
    // Catches the opposite case, where the C++ table has rows left that the C table lacks.
    EXPECT_EQ(cpp.size(), n);
    // The tables are nothing but their slots.
    EXPECT_EQ(33 * sizeof(void*), sizeof(_QzSignalSet));
    // With pointers of 8 bytes, 17 slots make 136 bytes. A slot added to either table of callbacks
    // changes its size, and the count here has to follow.
    EXPECT_EQ(17 * sizeof(void*), sizeof(_QzPGroupSignalSet));
}

// A scratch folder with an empty configuration, the cache and the logs.
class QzInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "qzinitXXXXXX";
        // mkdtemp writes the chosen letters over the six X characters in place, so it needs the
        // string's own buffer, and the folder name is read from the string afterwards.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        m_dir = pattern;
        std::filesystem::create_directories(m_dir + "/cache");
        std::filesystem::create_directories(m_dir + "/log");
        CMainThread::Instance().Adopt();
    }
    void TearDown() override {
        // Runs before the folder is removed, because the cache and the logs lie in it. It also
        // runs after tests that cleaned up themselves or never got a successful start.
        QzClean();
        Dispatcher().TermDispatcher();
        std::error_code ignored;
        // The error code overload is used so that a folder that cannot be removed does not throw
        // out of the teardown.
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::wstring W(const std::string& tail) const {
        return qzsys::txtutil::convert_utf8_to_wcs(m_dir + tail);
    }
    int Init() {
        // The converted paths are temporaries that live until the call returns, so their pointers
        // are valid for the whole initialisation.
        return qzlib_c_init(W("/Client.config").c_str(), W("/cache/").c_str(), W("/log").c_str(),
                            &CMainThread::Post);
    }

    std::string m_dir;
};

// The fourth argument, the callback that posts to the main thread, is null. The call must fail
// without the logger having started.
TEST_F(QzInitTest, AMissingPostMessageCallbackIsRefusedAndNothingStarts) {
    _QzInitEnviourment environment{};
    _QzLogConfig log{};
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzInit(environment, log, 5, nullptr, 0x2010003, nullptr, nullptr));
    EXPECT_FALSE(qzsys::ClientLogger::IsStarted());

    // Uninitialised: queued functions neither post nor run.
    const int posted = CMainThread::Instance().Posted();
    bool ran = false;
    Dispatcher().QueueQzFunction([&] { ran = true; });
    EXPECT_EQ(posted, CMainThread::Instance().Posted());
    // Processing a message without a successful start still returns QZ_OK. It just has nothing to
    // run, which the flag below confirms.
    EXPECT_EQ(QZ_OK, QzProcessMessage(QZ_MSG_DISPATCH));
    EXPECT_FALSE(ran);
}

TEST_F(QzInitTest, InitialisationRecordsTheClientAndStartsTheCore) {
    ASSERT_EQ(QZ_OK, Init());
    EXPECT_TRUE(qzsys::ClientLogger::IsStarted());
    auto& global = qzlib::global_config();
    EXPECT_EQ(5, global.GetClientTag());
    EXPECT_EQ(0x2010003u, global.ClientConstantAbility().GetClientConstantAbility());
    // The length is checked here, not the text itself.
    EXPECT_EQ(32u, global.GetMachineCode().size());
    EXPECT_TRUE(global.GetWebRequestFactory().IsInitialized());

    // Cleaning is called within the test so that its effect can be seen: the logger and the
    // request factory report stopped, and a queued function no longer posts a message.
    QzClean();
    EXPECT_FALSE(qzsys::ClientLogger::IsStarted());
    EXPECT_FALSE(global.GetWebRequestFactory().IsInitialized());
    // After QzClean nothing is posted any more.
    const int posted = CMainThread::Instance().Posted();
    Dispatcher().QueueQzFunction([] {});
    EXPECT_EQ(posted, CMainThread::Instance().Posted());
}

TEST_F(QzInitTest, WorkQueuedOnAnyThreadRunsOnTheMainThreadThroughPostedMessages) {
    ASSERT_EQ(QZ_OK, Init());
    CMainThread& main = CMainThread::Instance();
    // The starting count is kept because other tests share this main thread object. The check
    // below asks for growth, not for a fixed number.
    const int elsewhere = main.PostedElsewhere();
    std::vector<bool> ranOnMain;
    bool nestedRan = false;
    std::thread worker([&] {
        Dispatcher().QueueQzFunction([&] {
            ranOnMain.push_back(main.OnMain());
            // Queued while draining: runs within the same drain.
            Dispatcher().QueueQzFunction([&] { nestedRan = true; });
        });
    });
    // The join ends the worker before the checks, so its post has been counted and no other thread
    // touches the captured variables any more.
    worker.join();
    EXPECT_GT(main.PostedElsewhere(), elsewhere);
    EXPECT_TRUE(ranOnMain.empty());  // nothing runs until the main thread processes

    // Any other message does nothing.
    EXPECT_EQ(QZ_OK, QzProcessMessage(0));
    EXPECT_EQ(QZ_OK, QzProcessMessage(QZ_MSG_TIMER));
    EXPECT_TRUE(ranOnMain.empty());

    EXPECT_EQ(QZ_OK, QzProcessMessage(QZ_MSG_DISPATCH));
    // One true entry means that the function ran once and on the main thread, although the worker
    // queued it.
    EXPECT_EQ(std::vector<bool>{true}, ranOnMain);
    EXPECT_TRUE(nestedRan);
    // The dispatch message was handled by hand above, so the messages posted for it are run here,
    // while the test's variables still exist.
    main.RunPending();
}

TEST_F(QzInitTest, AThrowingQueuedFunctionIsContainedAndTheRestStillRuns) {
    ASSERT_EQ(QZ_OK, Init());
    bool later = false;
    Dispatcher().QueueQzFunction([] { throw std::runtime_error("boom"); });
    Dispatcher().QueueQzFunction([&] { later = true; });
    // The exception must not leave the message call, which still reports QZ_OK.
    EXPECT_EQ(QZ_OK, QzProcessMessage(QZ_MSG_DISPATCH));
    // The second function may run in the same drain or need another message. Pumping until the
    // flag is set accepts both.
    ASSERT_TRUE(CMainThread::Instance().PumpUntil([&] { return later; }));
}

// ---- Agents ----

class QzAgentTest : public ::testing::Test {
protected:
    void TearDown() override {
        // An agent the test has already deleted merely gives QZ_NO_AGENT here, so tests may delete
        // agents on their own.
        for (int agent : m_agents) QzDeleteAgent(agent);
        // Deleting an agent leaves the release of its session in the queue. Draining it here frees
        // the sessions before the next test.
        Dispatcher().ProcessQzFuncDispatcherMessage();
    }
    int NewAgent(_QzLoginAccountData account = {L"123456789", nullptr, nullptr, nullptr, L"ab", 1,
                                                400}) {
        const int agent = QzCreateAgent();
        m_agents.push_back(agent);
        EXPECT_EQ(QZ_OK, QzAgentInit(agent, account));
        return agent;
    }
    std::vector<int> m_agents;
};

TEST_F(QzAgentTest, AgentIdsCountUpFromSeventeen) {
    const int first = QzCreateAgent();
    const int second = QzCreateAgent();
    m_agents = {first, second};
    // A lower bound and not an exact value, because earlier tests in the same process may already
    // have taken ids. The step of one is checked separately.
    EXPECT_GE(first, 17);
    EXPECT_EQ(first + 1, second);
}

TEST_F(QzAgentTest, UnknownAndUninitialisedAgentsGetTheirCodes) {
    const int unknown = 1000000;
    EXPECT_EQ(QZ_NO_AGENT, QzAgentInit(unknown, _QzLoginAccountData{}));
    EXPECT_EQ(QZ_NO_AGENT, QzDeleteAgent(unknown));
    EXPECT_EQ(QZ_NO_AGENT, QzRegisterEventHandlers(unknown, _QzSignalSet{}));
    // The group function answers an unknown agent with QZ_BAD_ARGUMENT where the others here give
    // QZ_NO_AGENT. The same difference shows below for an agent that is not initialised.
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzRegisterPGroupEventHandlers(unknown, _QzPGroupSignalSet{}));
    int32_t history = -7;
    EXPECT_EQ(QZ_NO_AGENT, QzQueryHistoryAgent(unknown, &history));
    // A failed query leaves the out value alone, so the -7 put in beforehand must still be there.
    EXPECT_EQ(-7, history);

    // Created but not initialised: its managers do not exist yet.
    const int created = QzCreateAgent();
    m_agents.push_back(created);
    EXPECT_EQ(QZ_NO_AGENT, QzRegisterEventHandlers(created, _QzSignalSet{}));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzRegisterPGroupEventHandlers(created, _QzPGroupSignalSet{}));
    EXPECT_EQ(QZ_NO_AGENT, QzQueryHistoryAgent(created, &history));

    // An empty account record is enough for the agent's managers to exist, after which both
    // registrations succeed.
    EXPECT_EQ(QZ_OK, QzAgentInit(created, _QzLoginAccountData{}));
    EXPECT_EQ(QZ_OK, QzRegisterEventHandlers(created, _QzSignalSet{}));
    EXPECT_EQ(QZ_OK, QzRegisterPGroupEventHandlers(created, _QzPGroupSignalSet{}));
    // The null out pointer is reported once the agent is usable. For an agent that is not, the
    // calls above give QZ_NO_AGENT.
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzQueryHistoryAgent(created, nullptr));
    // No user signed in: no history.
    EXPECT_EQ(QZ_OK, QzQueryHistoryAgent(created, &history));
    EXPECT_EQ(0, history);
}

// A tel address without a domain supplies the mobile number, unless one is given: with 13900000000
// present, 13800138000 is ignored. An address with an @ supplies the part after it as the domain
// and no mobile number.
TEST_F(QzAgentTest, TheAccountRecordBecomesTheSignInAccount) {
    struct Case {
        const wchar_t* address;
        const wchar_t* mobile;
        const wchar_t* wantMobile;
        const wchar_t* wantDomain;
    };
    const Case cases[] = {
        {L"tel:13800138000", nullptr, L"13800138000", L""},
        {L"tel:13800138000@corvane.example", nullptr, L"", L"corvane.example"},
        {L"tel:13800138000", L"13900000000", L"13900000000", L""},
        {L"sip:123456789@talvex.example", nullptr, L"", L"talvex.example"},
        {nullptr, nullptr, L"", L""},
    };
    for (const Case& c : cases) {
        const int agent = NewAgent({nullptr, c.mobile, c.address, L"777", L"digest", 2, 100});
        auto session = qzlib::find_session(agent);
        ASSERT_TRUE(session);
        const qzbiz::TAccountData& account = session->GetLoginManager().GetLoginAccount();
        // A null pointer cannot be turned into a string, so the row without an address is compared
        // as empty text, which is also what the account must hold.
        const std::wstring address = c.address ? c.address : L"";
        EXPECT_EQ(c.wantMobile, account.m_mobileNo) << address;
        EXPECT_EQ(c.wantDomain, account.m_domain) << address;
        EXPECT_EQ(L"", account.m_accountId);
        EXPECT_EQ(address, account.m_serviceAddress);
        EXPECT_EQ(L"777", account.m_internalId);
        EXPECT_EQ(L"digest", account.m_passwordDigest);
        EXPECT_EQ(2, account.m_idType);
        EXPECT_EQ(100, account.m_presence);
        // The record has no fields for these two settings among the values passed, and the account
        // must come out with both switched off.
        EXPECT_FALSE(account.m_autoLogin);
        EXPECT_FALSE(account.m_rememberPassword);
    }
}

TEST_F(QzAgentTest, ADeletedAgentIsGoneAtOnceAndReleasedAfterQueuedWork) {
    const int agent = QzCreateAgent();
    ASSERT_EQ(QZ_OK, QzAgentInit(agent, _QzLoginAccountData{}));
    // A weak pointer watches the session without keeping it alive, so its expiry shows when the
    // last owner has let go.
    std::weak_ptr<qzbiz::CSession> weak = qzlib::find_session(agent);
    bool sawSession = false;
    // Queued before the deletion: it still finds the session alive.
    Dispatcher().QueueQzFunction([&] { sawSession = !weak.expired(); });

    EXPECT_EQ(QZ_OK, QzDeleteAgent(agent));
    // The second deletion already finds no agent, so the id stops working before the session
    // itself is released.
    EXPECT_EQ(QZ_NO_AGENT, QzDeleteAgent(agent));
    EXPECT_EQ(QZ_NO_AGENT, QzRegisterEventHandlers(agent, _QzSignalSet{}));
    EXPECT_FALSE(weak.expired());

    // Queued functions run in the order they were added. The one queued before the deletion
    // therefore still sees the session, and the release comes after it.
    Dispatcher().ProcessQzFuncDispatcherMessage();
    EXPECT_TRUE(sawSession);
    EXPECT_TRUE(weak.expired());
}

// ---- The exception barrier ----

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

TEST_F(QzAgentTest, ACoreExceptionComesBackAsItsCodeWithOneLogRecord) {
    const int agent = NewAgent();
    int result = 0;
    // LoggedBy runs the function and returns the log records written meanwhile, so the count below
    // covers this single call.
    auto records = qzbiz_test::LoggedBy([&] {
        result = qzlib::call_session_manager_method(
            L"QzTestCall", agent, &qzbiz::CSession::GetLoginManager,
            [](qzbiz::CLoginManager&) { throw qz_exception(qzerror_xml, 1); });
    });
    // The error group goes into the upper half and the code into the lower: 0x101 * 65536 + 1 is
    // 0x1010001, or 16842753.
    EXPECT_EQ(0x101 * 65536 + 1, result);
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(Contains(records[0], L"QzAPI"));
    EXPECT_TRUE(Contains(records[0], L"QzTestCall Exception"));
    // The log prints the group in hexadecimal, 101 for 0x101, padded to four places like the code
    // beside it.
    EXPECT_TRUE(Contains(records[0], L"[ 101][   1]"));
}

// Core errors keep their own group and code. The standard exception and the thrown number carry no
// such code and come back as QZ_FAILED. The log form changes the record count and not the result:
// code 3 returns the same value with one record or none.
TEST_F(QzAgentTest, TheBarrierTable) {
    const int agent = NewAgent();
    struct Case {
        const char* name;
        std::function<void()> raise;
        qzlib::ELogForm form;
        int want;
        size_t records;
    };
    const Case cases[] = {
        {"db error", [] { throw qz_exception(qzerror_db, 0x2a); }, qzlib::ELogForm::kNamedSummary,
         0x102 * 65536 + 0x2a, 1},
        {"std exception", [] { throw std::out_of_range("x"); }, qzlib::ELogForm::kNamedSummary,
         QZ_FAILED, 1},
        {"anything", [] { throw 42; }, qzlib::ELogForm::kNamedSummary, QZ_FAILED, 1},
        {"message form", [] { throw qz_exception(qzerror_xml, 3); },
         qzlib::ELogForm::kMessageSummary, 0x101 * 65536 + 3, 1},
        {"silent", [] { throw qz_exception(qzerror_xml, 3); }, qzlib::ELogForm::kSilent,
         0x101 * 65536 + 3, 0},
        {"no exception", [] {}, qzlib::ELogForm::kNamedSummary, QZ_OK, 0},
    };
    for (const Case& c : cases) {
        int result = 0;
        auto records = qzbiz_test::LoggedBy([&] {
            // The body returns QZ_OK after the raise, so an empty raise passes that value through
            // unchanged and logs nothing.
            result = qzlib::guarded(
                L"QzTestCall",
                [&] {
                    c.raise();
                    return QZ_OK;
                },
                c.form);
        });
        EXPECT_EQ(c.want, result) << c.name;
        EXPECT_EQ(c.records, records.size()) << c.name;
    }
    // The value form gives its fallback.
    EXPECT_EQ(0, qzlib::guarded_value<int>(
                     L"QzTestCall", 0, []() -> int { throw qz_exception(qzerror_xml, 1); },
                     qzlib::ELogForm::kSilent));
    // The _ex form stores the method's value, and leaves the out value alone on failure.
    int out = -1;
    EXPECT_EQ(QZ_OK, qzlib::call_session_manager_method_ex(
                         L"QzTestCall", agent, &qzbiz::CSession::GetLoginManager, &out,
                         [](qzbiz::CLoginManager&) { return 9; }));
    EXPECT_EQ(9, out);
    EXPECT_EQ(0x101 * 65536 + 5,
              qzlib::call_session_manager_method_ex(
                  L"QzTestCall", agent, &qzbiz::CSession::GetLoginManager, &out,
                  [](qzbiz::CLoginManager&) -> int { throw qz_exception(qzerror_xml, 5); }));
    // The failed call before this did not store anything, so the 9 of the successful call remains.
    EXPECT_EQ(9, out);
}

TEST(QzCompletion, TheResultGoesInTheThirdWordAndANullCallbackIsSkipped) {
    // Static, because the lambda below has to capture nothing to be used as a plain callback, and
    // a static variable can be reached without a capture. It outlives the test, hence the clear on
    // the next line.
    static std::vector<_QzAsyncArgs> seen;
    seen.clear();
    auto record = [](_QzAsyncArgs args) { seen.push_back(args); };
    qzbiz::CAsyncResult ok;
    ok.SetOk();
    qzbiz::CAsyncResult failed;
    failed.SetStatusCode(1101, qzbiz::ASYNC_KIND_PELQ, 404);
    // The -123 in the result place is replaced by 0 for success, while the agent 17 and the
    // context 99 pass through.
    qzlib::make_completion({17, 99, -123}, record)(ok);
    qzlib::make_completion({18, 7, 0}, record)(failed);
    qzlib::make_completion({19, 7, 0}, nullptr)(failed);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(17, seen[0].agent);
    EXPECT_EQ(99, seen[0].context);
    EXPECT_EQ(0, seen[0].result);
    EXPECT_EQ(18, seen[1].agent);
    // The three status values are joined as decimal digits: 1101 in front, 404 at the end and a 2
    // between them, so 1101 * 10000 + 2404 is 11012404.
    EXPECT_EQ(11012404, seen[1].result);
}

// The buffer has six characters but the calls are told five, so the sixth is a marker that must
// keep its # sign.
TEST(QzCopyToBuffer, NeverWritesPastTheCapacity) {
    wchar_t buffer[6];
    std::wmemset(buffer, L'#', 6);
    // Four letters and the terminator fill the five places exactly, the longest text that fits.
    EXPECT_TRUE(qzlib::copy_to_buffer(L"abcd", buffer, 5));
    EXPECT_STREQ(L"abcd", buffer);
    EXPECT_EQ(L'#', buffer[5]);
    std::wmemset(buffer, L'#', 6);
    // Five letters would need six places. The text is refused as a whole: the buffer starts with a
    // terminator and the second character is untouched, so nothing is cut short.
    EXPECT_FALSE(qzlib::copy_to_buffer(L"abcde", buffer, 5));
    EXPECT_EQ(L'\0', buffer[0]);
    EXPECT_EQ(L'#', buffer[1]);
    EXPECT_FALSE(qzlib::copy_to_buffer(L"a", nullptr, 5));
    // With a capacity of 0 there is no room for even the terminator, so the empty text is refused
    // as well.
    EXPECT_FALSE(qzlib::copy_to_buffer(L"", buffer, 0));
}

// ---- The query-result heap ----

std::vector<int>& Released() {
    static std::vector<int> released;
    return released;
}

// Its destructor appends the id to Released, which makes both the moment and the order of release
// visible to the test.
class CTracedNode : public qzlib::CTempBufferNodeBase {
public:
    explicit CTracedNode(int id) : m_id(id) {}
    ~CTracedNode() override { Released().push_back(m_id); }

private:
    int m_id;
};

TEST(QzHeap, OneFreeReleasesEveryCopyOfItsRootInOrder) {
    Released().clear();
    // The heap uses the address of the root as its key, so plain variables are enough here.
    int rootA = 0, rootB = 0;
    qzlib::qz_heap_insert(&rootA, new CTracedNode(1));
    // Inserted between the two nodes of rootA, so freeing rootA has to pick its own nodes and
    // leave 9 alone until rootB is freed.
    qzlib::qz_heap_insert(&rootB, new CTracedNode(9));
    qzlib::qz_heap_insert(&rootA, new CTracedNode(2));
    EXPECT_EQ(2u, qzlib::qz_heap_node_count(&rootA));
    qzlib::qz_free(&rootA);
    EXPECT_EQ((std::vector<int>{1, 2}), Released());
    EXPECT_EQ(0u, qzlib::qz_heap_node_count(&rootA));
    // Never registered, null, and already freed: nothing happens.
    int never = 0;
    qzlib::qz_free(&never);
    qzlib::qz_free(nullptr);
    qzlib::qz_free(&rootA);
    EXPECT_EQ((std::vector<int>{1, 2}), Released());
    qzlib::qz_free(&rootB);
    EXPECT_EQ((std::vector<int>{1, 2, 9}), Released());
}

TEST(QzHeap, ARootAddressUsedAgainGetsAFreshEntry) {
    const size_t before = qzlib::qz_heap_root_count();
    struct Record {
        const wchar_t* text;
    };
    auto* first = new Record{};
    first->text = qzlib::qz_copy_text(first, L"first");
    const void* address = first;
    // This releases the text copied for the record but not the record, which the test deletes
    // itself. It must come first, while the address still belongs to this record.
    qzlib::qz_free(first);
    delete first;
    // Whatever address the next record gets, it starts with its own copies only.
    auto* second = new Record{};
    second->text = qzlib::qz_copy_text(second, L"second");
    // If the allocator hands out the same address again, a leftover entry of the first record
    // would make this count 2.
    EXPECT_EQ(1u, qzlib::qz_heap_node_count(second));
    EXPECT_STREQ(L"second", second->text);
    (void)address;
    auto* items = qzlib::qz_allocate_array<_QzMyPresence>(second, 3);
    ASSERT_NE(nullptr, items);
    EXPECT_EQ(0, items[2].presence);  // value-initialised
    // A request for zero elements gives null and registers nothing, so the count below is 2: the
    // text and the array of three.
    EXPECT_EQ(nullptr, qzlib::qz_allocate_array<_QzMyPresence>(second, 0));
    EXPECT_EQ(2u, qzlib::qz_heap_node_count(second));
    qzlib::qz_free(second);
    delete second;
    // Back at the starting count, so neither record left an entry behind in the heap.
    EXPECT_EQ(before, qzlib::qz_heap_root_count());
}

}  // namespace
