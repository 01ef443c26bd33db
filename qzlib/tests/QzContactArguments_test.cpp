// Every contact, message and file function of the client interface with bad arguments: an
// unknown agent, an agent that was created but never initialised, unknown handles and
// dialogs, null and empty arguments. Each gives its code, sends nothing and never calls back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qzlib/QzLib.h"
#include "qzlib/tests/FacadeFixture.h"

namespace {

using namespace qzlib_test;

// Shared by the three callbacks below, which are plain functions and can't carry state of their
// own. The test sets it to 0 before its first call.
int g_calls = 0;
void OnPlain(_QzAsyncArgs) { ++g_calls; }
void OnAdd(_QzAsyncArgs, _QzAddBuddiesResult) { ++g_calls; }
void OnReason(_QzAsyncArgs, _QzReasonResult) { ++g_calls; }

// Serves as an unknown contact, dialog and group alike. The tests rely on a new agent having
// nothing under this number.
constexpr int32_t kNoHandle = 424242;

// One row of a table. The call takes only the agent, so the same bad arguments can be run against
// an unknown, an uninitialised and a live agent, and just the expected code differs.
struct Case {
    const char* name;
    std::function<int(int32_t agent)> call;
    int unknownAgent;  // result for an agent the framework does not hold
    int badObject;     // result for a live agent with the unknown handle or bad argument
};

// Functions that look for the agent before anything else: without a usable one the code is -2, or
// -1 for QzDelContact, whatever the other arguments are. With a live agent the code depends on the
// function: many give -5, while the group name functions give 2 for a missing name, 3 for one too
// long and 4 for an unknown group.
std::vector<Case> Cases() {
    const _QzAsyncArgs a{0, 5, 0};
    // Copies the shared arguments and fills in the agent, which is known only when the row is run.
    auto at = [a](int32_t agent) {
        _QzAsyncArgs args = a;
        args.agent = agent;
        return args;
    };
    // Static because the rows pass the addresses of these objects and run after this function has
    // returned; a [=] capture doesn't copy statics, it refers to them. The entry is filled in, so
    // in the "count 0" row the count is the only thing wrong.
    static const _QzAddBuddyInput entry{1, L"916000003", nullptr, nullptr, 0, 0};
    // Present but empty, so the "unknown" row gets past the null check that the row before it
    // meets and fails on the handle.
    static const _QzContactInfoInput info{};
    static const std::vector<std::wstring> pictures{L"/tmp/a.png"};
    const _QzParticipantsInput none{0, nullptr};
    return {
        {"QzGetContactInfo",
         [=](int32_t g) { return QzGetContactInfo(at(g), kNoHandle, &OnPlain); }, -2, -5},
        {"QzAddBuddy null entries",
         [=](int32_t g) { return QzAddBuddy(at(g), nullptr, 1, &OnAdd); }, -2, -5},
        {"QzAddBuddy count 0", [=](int32_t g) { return QzAddBuddy(at(g), &entry, 0, &OnAdd); }, -2,
         -5},
        {"QzHandleContactRequest",
         [=](int32_t g) {
             return QzHandleContactRequest(at(g), 1, kNoHandle, nullptr, 1, 0, &OnPlain);
         },
         -2, -5},
        {"QzDelContact", [=](int32_t g) { return QzDelContact(at(g), kNoHandle, &OnPlain); }, -1,
         -5},
        {"QzSetContactInfo null input",
         [=](int32_t g) { return QzSetContactInfo(at(g), kNoHandle, nullptr, &OnPlain); }, -2, -5},
        {"QzSetContactInfo unknown",
         [=](int32_t g) { return QzSetContactInfo(at(g), kNoHandle, &info, &OnPlain); }, -2, -5},
        {"QzAddContactGroup null",
         [=](int32_t g) { return QzAddContactGroup(at(g), nullptr, &OnPlain); }, -2, 2},
        {"QzAddContactGroup empty",
         [=](int32_t g) { return QzAddContactGroup(at(g), L"", &OnPlain); }, -2, 2},
        {"QzAddContactGroup 65",
         [=](int32_t g) {
             // The temporary string lives until the end of the full expression, so its pointer
             // stays valid throughout the call.
             return QzAddContactGroup(at(g), std::wstring(65, L'x').c_str(), &OnPlain);
         },
         -2, 3},
        {"QzUpdateContactGroupName empty",
         [=](int32_t g) {
             // A live agent starts without groups, so group 1 is unknown as well. The result is
             // still 2 and not 4, which shows that the name is checked before the group is looked
             // up.
             return QzUpdateContactGroupName(at(g), _QzContactGroup{1, nullptr}, L"", &OnPlain);
         },
         -2, 2},
        {"QzUpdateContactGroupName 65",
         [=](int32_t g) {
             return QzUpdateContactGroupName(at(g), _QzContactGroup{1, nullptr},
                                             std::wstring(65, L'x').c_str(), &OnPlain);
         },
         -2, 3},
        {"QzUpdateContactGroupName unknown",
         [=](int32_t g) {
             // The name is acceptable here, so the call gets as far as the group lookup and
             // returns 4.
             return QzUpdateContactGroupName(at(g), _QzContactGroup{kNoHandle, nullptr}, L"New",
                                             &OnPlain);
         },
         -2, 4},
        {"QzCopyContactToGroup",
         [=](int32_t g) { return QzCopyContactToGroup(at(g), kNoHandle, 1, &OnPlain); }, -2, -5},
        {"QzMoveContactToGroup",
         [=](int32_t g) { return QzMoveContactToGroup(at(g), kNoHandle, 1, 2, &OnPlain); }, -2, -5},
        {"QzDeleteContactFromGroup",
         [=](int32_t g) { return QzDeleteContactFromGroup(at(g), kNoHandle, 1, &OnPlain); }, -2,
         -5},
        {"QzBlockContact",
         [=](int32_t g) { return QzBlockContact(at(g), kNoHandle, nullptr, &OnPlain); }, -2, 1},
        {"QzUnblockContact",
         [=](int32_t g) { return QzUnblockContact(at(g), kNoHandle, &OnPlain); }, -2, -5},
        {"QzSendImMessage",
         [=](int32_t g) { return QzSendImMessage(g, kNoHandle, L"hi", 0, none, &pictures); }, -2,
         -1},
        {"QzSendDirectImage",
         [=](int32_t g) { return QzSendDirectImage(g, kNoHandle, nullptr, none, L"/a.png"); }, -2,
         -2},
        {"QzSendSmsMessage", [=](int32_t g) { return QzSendSmsMessage(g, kNoHandle, L"hi"); }, -2,
         -1},
        {"QzSendNudge", [=](int32_t g) { return QzSendNudge(g, kNoHandle); }, -2, -5},
        {"QzInformContact",
         [=](int32_t g) { return QzInformContact(at(g), kNoHandle, nullptr, 1, &OnPlain); }, -2,
         -5},
        {"QzInformUrl",
         [=](int32_t g) {
             // The URL is well formed, leaving the dialog or contact number as the only bad
             // argument.
             return QzInformUrl(at(g), kNoHandle, L"http://x.example/", nullptr, &OnPlain);
         },
         -2, -5},
        {"QzNotifyPeerEndRecvFile",
         [=](int32_t g) { return QzNotifyPeerEndRecvFile(g, kNoHandle, L"/tmp/f", none, 0); }, -2,
         -1},
    };
}

// The checks of arguments that need no agent come first: the same code for every agent.
std::vector<Case> ArgumentFirstCases() {
    auto at = [](int32_t agent) { return _QzAsyncArgs{agent, 0, 0}; };
    return {
        {"QzInviteUser kind 2",
         [=](int32_t g) {
             // The invitee is good, so the kind alone is refused. 2 and -1 lie just outside 0 and
             // 1, the kinds used in the two invitee rows below.
             return QzInviteUser(at(g), _QzInviteUserInput{L"13900000001", nullptr, 2}, &OnReason);
         },
         -5, -5},
        {"QzInviteUser kind -1",
         [=](int32_t g) {
             return QzInviteUser(at(g), _QzInviteUserInput{L"13900000001", nullptr, -1}, &OnReason);
         },
         -5, -5},
        {"QzInviteUser null invitee",
         [=](int32_t g) {
             // Here the kind is acceptable and the invitee is what fails.
             return QzInviteUser(at(g), _QzInviteUserInput{nullptr, nullptr, 0}, &OnReason);
         },
         -5, -5},
        {"QzInviteUser empty invitee",
         [=](int32_t g) {
             return QzInviteUser(at(g), _QzInviteUserInput{L"", nullptr, 1}, &OnReason);
         },
         -5, -5},
        {"QzSendImMessage null",
         [=](int32_t g) {
             // Dialog 1 isn't open either, but the missing text decides: -5, not the -1 that an
             // unknown dialog gives in the first table, nor the -2 of an unknown agent.
             return QzSendImMessage(g, 1, nullptr, 0, _QzParticipantsInput{0, nullptr}, nullptr);
         },
         -5, -5},
        {"QzSendImMessage empty",
         [=](int32_t g) {
             return QzSendImMessage(g, 1, L"", 0, _QzParticipantsInput{0, nullptr}, nullptr);
         },
         -5, -5},
        {"QzSendSmsMessage null", [=](int32_t g) { return QzSendSmsMessage(g, 1, nullptr); }, -5,
         -5},
        {"QzSendSmsMessage empty", [=](int32_t g) { return QzSendSmsMessage(g, 1, L""); }, -5, -5},
        {"QzInformContact handle 0",
         [=](int32_t g) { return QzInformContact(at(g), 0, nullptr, 1, &OnPlain); }, -5, -5},
        {"QzInformUrl handle 0",
         [=](int32_t g) { return QzInformUrl(at(g), 0, L"http://x.example/", nullptr, &OnPlain); },
         -5, -5},
        {"QzInformUrl null URL",
         [=](int32_t g) { return QzInformUrl(at(g), 7, nullptr, nullptr, &OnPlain); }, -5, -5},
        {"QzInformUrl empty URL",
         [=](int32_t g) { return QzInformUrl(at(g), 7, L"", nullptr, &OnPlain); }, -5, -5},
    };
}

using QzContactArguments = FacadeTest;

// Runs each row of the first table against three agents and each row of the second against two.
// The row's name is added to a failure, since the line number is the same for the whole table.
TEST_F(QzContactArguments, EveryFunctionRefusesWhatItCannotFind) {
    g_calls = 0;
    const int live = MakeAgent();
    // A session put straight into the framework without QzAgentInit. It has a number that can be
    // found, yet the functions must answer as if the agent didn't exist.
    const int bare = qzbiz::CFramework::Instance().AddSession(std::make_shared<qzbiz::CSession>());
    m_agents.push_back(bare);
    for (const auto& c : Cases()) {
        EXPECT_EQ(c.call(kUnknownAgent), c.unknownAgent) << c.name << " (unknown agent)";
        EXPECT_EQ(c.call(bare), c.unknownAgent) << c.name << " (agent never initialised)";
        EXPECT_EQ(c.call(live), c.badObject) << c.name;
    }
    for (const auto& c : ArgumentFirstCases()) {
        EXPECT_EQ(c.call(kUnknownAgent), c.unknownAgent) << c.name << " (unknown agent)";
        EXPECT_EQ(c.call(live), c.badObject) << c.name;
    }
    // A callback could be queued instead of run inside the call, so pending work gets its turn
    // before the count is read. There is no event to wait for, hence a condition that is already
    // true.
    Pump([] { return true; });
    EXPECT_EQ(g_calls, 0) << "a refused call never calls back";
}

// The queries have no result code, so an unknown agent and an unknown contact look the same to the
// caller: null for a record, 0 for a number.
TEST_F(QzContactArguments, QueriesGiveNullOrZero) {
    const int live = MakeAgent();
    // The casts give both values one type, which the braced list needs.
    for (int32_t agent : {static_cast<int32_t>(kUnknownAgent), static_cast<int32_t>(live)}) {
        SCOPED_TRACE(agent);
        // With no contacts a live agent gives null here, whereas the group list and the blacklist
        // below come back as empty records. Callers have to handle both forms.
        EXPECT_EQ(QzQueryContactList(agent), nullptr) << "no contact";
        EXPECT_EQ(QzQueryContactCatalog(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzQueryContactInfo(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzGetContactPortrait(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzQueryBlocked(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzQueryContactPCGamePresence(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzQueryContactPCMusicPresence(agent, kNoHandle), nullptr);
        EXPECT_EQ(QzQueryContactMultiClient(agent, kNoHandle), 0);
        EXPECT_EQ(QzQueryContactOperationCapability(agent, kNoHandle), 0);
        EXPECT_EQ(QzQueryContactOperationCapability(agent, 0), 0);
        // Each of these three calls has one fault: a kind that isn't accepted, then a null and an
        // empty identifier with accepted kinds.
        EXPECT_EQ(QzFindOrCreateContact(agent, 3, L"916000002"), 0);
        EXPECT_EQ(QzFindOrCreateContact(agent, 1, nullptr), 0);
        EXPECT_EQ(QzFindOrCreateContact(agent, 2, L""), 0);
    }
    // Kept out of the loop because a live agent answers the two list queries differently, as shown
    // further down.
    EXPECT_EQ(QzQueryContactGroupList(kUnknownAgent), nullptr);
    EXPECT_EQ(QzQueryBlacklist(kUnknownAgent), nullptr);
    EXPECT_EQ(QzQueryCurrentUserOperationCapability(kUnknownAgent), 0);
    // Kind and identifier are both good, so only the missing agent can cause the 0.
    EXPECT_EQ(QzFindOrCreateContact(kUnknownAgent, 1, L"916000002"), 0);
    // A live agent without a list yet: empty records, freed like full ones.
    _QzContactGroupList* groups = QzQueryContactGroupList(live);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->count, 0);
    QzFreeContactGroupList(groups);
    _QzBlacklist* blacklist = QzQueryBlacklist(live);
    ASSERT_NE(blacklist, nullptr);
    EXPECT_EQ(blacklist->count, 0);
    QzFreeBlacklist(blacklist);
    // Every free function ignores null.
    QzFreeContactGroupList(nullptr);
    // Callers can therefore pass on a query's result without testing it first.
    QzFreeContactList(nullptr);
    QzFreeContactCatalog(nullptr);
    QzFreeContactInfo(nullptr);
    QzFreeContactPortrait(nullptr);
    QzFreeBlacklist(nullptr);
    QzFreeBlocked(nullptr);
    QzFreeContactPCGamePresence(nullptr);
    QzFreeContactPCMusicPresence(nullptr);
}

// The agent is checked first, giving -2. With a live agent and nothing to transfer, the same
// functions return 0 even for null arguments or an unknown dialog: having nothing to do counts as
// success.
TEST_F(QzContactArguments, FileFunctionsWithoutSession) {
    // A filled list, so that the -2 from QzCancelTransfer can't be put down to a missing one.
    const std::vector<std::wstring> ids{L"x"};
    EXPECT_EQ(QzAcceptFile(kUnknownAgent, L"/tmp", L"x", true), -2);
    EXPECT_EQ(QzCancelTransfer(kUnknownAgent, 1, &ids), -2);
    EXPECT_EQ(QzClearTransferByDialog(kUnknownAgent, 1, 1), -2);
    EXPECT_EQ(QzClearAllCompleteTask(kUnknownAgent), -2);
    const int live = MakeAgent();
    EXPECT_EQ(QzAcceptFile(live, nullptr, nullptr, false), 0);
    EXPECT_EQ(QzCancelTransfer(live, 1, nullptr), 0);
    EXPECT_EQ(QzClearTransferByDialog(live, kNoHandle, 1), 0);
    EXPECT_EQ(QzClearAllCompleteTask(live), 0);
}

}  // namespace
