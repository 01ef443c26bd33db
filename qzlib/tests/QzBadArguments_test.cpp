// Every function of the account, configuration and conversation groups with an unknown agent,
// an unknown handle and null or empty arguments: the documented code, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qzlib/QzLib.h"
#include "qzsys/QzFuncDispatcher.h"

namespace {

// The id must not belong to an agent created by these tests, or the rows would reach a real
// session.
constexpr int kUnknown = 999999;

// The call is a std::function because the rows capture the agent and their arguments. Return
// codes, handles and pointers turned into 0 or 1 all fit into long long, so one comparison serves
// every row.
struct Case {
    const char* name;
    std::function<long long()> call;
    long long want;
};

// Turns a returned pointer into a number, so a row that expects null states 0 as its wanted value.
long long P(const void* p) { return p == nullptr ? 0 : 1; }

void Walk(const std::vector<Case>& cases) {
    // EXPECT lets the walk go on after a mismatch, and the name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(c.want, c.call()) << c.name;
}

wchar_t g_buffer[2048];
// The capacity is what the callee is told, while the storage stays at 2048 characters, so a larger
// value must not be passed. Buffer(1023) serves the row where QzQueryOfficialUrl refuses a short
// buffer with QZ_BAD_ARGUMENT even though the agent is unknown.
_QzMutableString Buffer(uint32_t capacity = 2048) { return {capacity, g_buffer}; }
// Passed as the callback in the asynchronous rows. It would fail the test from inside a call or
// from queued work, which is one reason why the tests that create an agent run the dispatcher at
// their end.
void Never(_QzAsyncArgs) { ADD_FAILURE() << "a refused call must not call back"; }

// The table is used for an unknown agent and for one that was created but not initialised. The
// order of the last five rows matters: the second use removes QzDeleteAgent and QzAgentInit by
// their position, so new rows belong before these.
std::vector<Case> Cases(int agent) {
    const _QzAsyncArgs args{agent, 1, 0};
    // The lambdas capture this struct and the contacts array by value. Taking &presence inside a
    // lambda therefore yields the address of the lambda's own copy, which stays valid after this
    // function has returned.
    _QzMyPresence presence{400, L"busy"};
    const int32_t contacts[] = {4097};
    return {
        {"QzLogon", [=] { return QzLogon(agent, 0x100, 400); }, QZ_NO_AGENT},
        {"QzLogonCancel", [=] { return QzLogonCancel(agent); }, QZ_NO_AGENT},
        {"QzLogout", [=] { return QzLogout(agent); }, QZ_NO_AGENT},
        {"QzLoadUserCache", [=] { return QzLoadUserCache(agent); }, QZ_NO_AGENT},
        {"QzConfirmed", [=] { return QzConfirmed(agent, true); }, QZ_NO_AGENT},
        {"QzChangePresence",
         [=] {
             return QzChangePresence(args, _QzUserPresence{&presence, nullptr, nullptr}, &Never);
         },
         QZ_NO_AGENT},
        {"QzQueryPresence", [=] { return P(QzQueryPresence(agent)); }, 0},
        {"QzQuerySmsPresence", [=] { return QzQuerySmsPresence(agent); }, 0},
        {"QzGetUserPortrait", [=] { return P(QzGetUserPortrait(agent)); }, 0},
        {"QzUpdatePortrait", [=] { return QzUpdatePortrait(args, 3, nullptr, &Never); },
         QZ_BAD_ARGUMENT},
        {"QzUpdatePortrait agent",
         [=] { return QzUpdatePortrait(args, 1, reinterpret_cast<const uint8_t*>("x"), &Never); },
         QZ_NO_AGENT},
        {"QzQueryGlobalPermission",
         [=] {
             // The struct is left unset because the row looks at the return code and not at the
             // contents.
             _QzGlobalPermissions p;
             return QzQueryGlobalPermission(agent, &p);
         },
         QZ_NO_AGENT},
        {"QzQueryDefaultGlobalPermission null",
         [=] { return QzQueryDefaultGlobalPermission(agent, nullptr); }, QZ_BAD_ARGUMENT},
        {"QzQueryDefaultGlobalPermission",
         [=] {
             // The row before this one passes null and expects QZ_BAD_ARGUMENT for the same agent.
             // Together they fix the order of the checks: the out pointer first, the agent second.
             _QzGlobalPermissions p;
             return QzQueryDefaultGlobalPermission(agent, &p);
         },
         QZ_NO_AGENT},
        {"QzQueryContactPermission",
         [=] {
             _QzContactPermissions p;
             return QzQueryContactPermission(agent, 4097, &p);
         },
         QZ_NO_AGENT},
        {"QzInputCertificateCode",
         [=] { return QzInputCertificateCode(agent, 1, 0, nullptr, nullptr, nullptr); },
         QZ_NO_AGENT},
        {"QzCancelCertificateCode", [=] { return QzCancelCertificateCode(agent, 1); }, QZ_NO_AGENT},
        {"QzQueryBasicOperationCapability", [=] { return QzQueryBasicOperationCapability(agent); },
         0},
        {"QzQueryConnectionType", [=] { return QzQueryConnectionType(agent); }, 0},
        {"QzQuerySsiCredential", [=] { return QzQuerySsiCredential(agent, Buffer()); },
         QZ_NO_AGENT},
        {"QzQuerySsicApplicationCredential",
         [=] { return QzQuerySsicApplicationCredential(agent, 2, Buffer()); }, QZ_NO_AGENT},
        // Configuration.
        {"QzQueryScoreConfig", [=] { return P(QzQueryScoreConfig(agent)); }, 0},
        {"QzQuerySsiRedirectUrl", [=] { return P(QzQuerySsiRedirectUrl(agent, 1001)); }, 0},
        {"QzQueryCustomPresenceConfig", [=] { return P(QzQueryCustomPresenceConfig(agent)); }, 0},
        {"QzQueryImpresaListConfig", [=] { return P(QzQueryImpresaListConfig(agent)); }, 0},
        {"QzIsCorvaneMobileNo null", [] { return QzIsCorvaneMobileNo(nullptr, nullptr); }, 1},
        {"QzQueryWebUrl kind 2", [] { return P(QzQueryWebUrl(2)); }, 0},
        {"QzQueryWebUserUrl", [=] { return P(QzQueryWebUserUrl(agent, 1)); }, 0},
        {"QzQueryOfficialUrl small",
         [=] { return QzQueryOfficialUrl(agent, L"https://www.talvex.example/", Buffer(1023)); },
         QZ_BAD_ARGUMENT},
        {"QzQueryOfficialUrl null url",
         [=] { return QzQueryOfficialUrl(agent, nullptr, Buffer()); }, QZ_BAD_ARGUMENT},
        {"QzQueryOfficialUrl",
         [=] { return QzQueryOfficialUrl(agent, L"https://www.talvex.example/", Buffer()); },
         QZ_NO_AGENT},
        {"QzGetRTMCredential", [=] { return QzGetRTMCredential(agent, Buffer()); }, QZ_NO_AGENT},
        {"QzQueryAwaystautsConfig", [=] { return P(QzQueryAwaystautsConfig(agent)); }, 0},
        {"QzQueryWeatherRegionConfig", [=] { return P(QzQueryWeatherRegionConfig(agent)); }, 0},
        {"QzQueryIsUseLongSms",
         [=] {
             // The flag starts as true, so a call that leaves it untouched makes the row return
             // 100 and fail. One number thus checks both the code and the out value.
             bool v = true;
             const int rc = QzQueryIsUseLongSms(agent, &v);
             return v ? 100 : rc;  // the out value is false even when refused
         },
         QZ_NO_AGENT},
        {"QzQueryIsUseLongSms null", [=] { return QzQueryIsUseLongSms(agent, nullptr); },
         QZ_BAD_ARGUMENT},
        {"QzQueryUserSmsCounts",
         [=] {
             _QzSmsChangeArgs c{};
             // The mark 77 detects a write. If the refused call changes the field, the row yields
             // 100 and not the return code.
             c.m_dayLimit = 77;
             const int rc = QzQueryUserSmsCounts(agent, &c);
             return c.m_dayLimit == 77 ? rc : 100;  // nothing written when refused
         },
         QZ_NO_AGENT},
        {"QzQueryUserSmsCounts null", [=] { return QzQueryUserSmsCounts(agent, nullptr); },
         QZ_BAD_ARGUMENT},
        {"QzQueryIsSaveHistoryMessage",
         [=] {
             bool v;
             return QzQueryIsSaveHistoryMessage(agent, &v);
         },
         QZ_NO_AGENT},
        {"QzQueryIsShowLastestMessage",
         [=] {
             bool v;
             return QzQueryIsShowLastestMessage(agent, &v);
         },
         QZ_NO_AGENT},
        {"QzUpdateLocalConfig",
         [=] {
             return QzUpdateLocalConfig(agent, _QzLocalConfig{7, 1, 1, 1});
         },
         QZ_NO_AGENT},
        {"QzUpdateCustomConfig",
         [=] {
             // The three configurations are empty here, and the agent's code is still the expected
             // answer. The live-agent test covers the refusals caused by their contents.
             return QzUpdateCustomConfig(args, 7, _QzWeatherRegionConfig{}, _QzAwayStatusConfig{},
                                         _QzCustomPresenceConfig{}, &Never);
         },
         QZ_NO_AGENT},
        // Conversations.
        {"QzOpenConversation count 0", [=] { return QzOpenConversation(agent, 0, contacts); }, 0},
        {"QzOpenConversation null", [=] { return QzOpenConversation(agent, 1, nullptr); }, 0},
        {"QzOpenConversation", [=] { return QzOpenConversation(agent, 1, contacts); }, 0},
        {"QzQueryCurrentDialog", [=] { return QzQueryCurrentDialog(agent, 1); }, 0},
        {"QzQueryDialogInfo", [=] { return P(QzQueryDialogInfo(agent, 1)); }, 0},
        {"QzInviteParticipants count 0",
         [=] { return QzInviteParticipants(agent, 1, 0, contacts); }, QZ_BAD_ARGUMENT},
        {"QzInviteParticipants", [=] { return QzInviteParticipants(agent, 1, 1, contacts); },
         QZ_NO_AGENT},
        {"QzCloseConversation", [=] { return QzCloseConversation(agent, 1); }, QZ_NO_AGENT},
        {"QzQueryOwnerConversation", [=] { return QzQueryOwnerConversation(agent, 1); }, 0},
        {"QzQueryConversationList", [=] { return P(QzQueryConversationList(agent)); }, 0},
        {"QzFindConversationByContact", [=] { return QzFindConversationByContact(agent, 4097); },
         0},
        {"QzValidateStrangerConversation",
         [=] { return QzValidateStrangerConversation(args, 1, nullptr, nullptr, &Never); },
         QZ_NO_AGENT},
        {"QzGetStrangerCovnAbility", [=] { return QzGetStrangerCovnAbility(args, 1, &Never); },
         QZ_NO_AGENT},
        {"QzOpenStrangerConversation 0", [=] { return QzOpenStrangerConversation(agent, 0); }, 0},
        {"QzOpenStrangerConversation", [=] { return QzOpenStrangerConversation(agent, 4097); },
         QZ_NO_AGENT},
        // Core.
        {"QzAgentInit", [=] { return QzAgentInit(agent, _QzLoginAccountData{}); }, QZ_NO_AGENT},
        {"QzRegisterEventHandlers", [=] { return QzRegisterEventHandlers(agent, _QzSignalSet{}); },
         QZ_NO_AGENT},
        {"QzRegisterPGroupEventHandlers",
         [=] { return QzRegisterPGroupEventHandlers(agent, _QzPGroupSignalSet{}); },
         QZ_BAD_ARGUMENT},
        {"QzQueryHistoryAgent",
         [=] {
             int32_t h;
             return QzQueryHistoryAgent(agent, &h);
         },
         QZ_NO_AGENT},
        {"QzDeleteAgent", [=] { return QzDeleteAgent(agent); }, QZ_NO_AGENT},
    };
}

// The full table applies here, including the last row, since deleting an agent that does not exist
// is refused as well.
TEST(QzBadArguments, AnUnknownAgentGetsEachFunctionsCode) { Walk(Cases(kUnknown)); }

// An agent that exists but was never initialised has no usable session yet.
TEST(QzBadArguments, ACreatedButUninitialisedAgentCountsAsNoSession) {
    // The agent has an id but no QzAgentInit call follows, so the rows expect the same codes as
    // for an id that does not exist.
    const int agent = QzCreateAgent();
    auto cases = Cases(agent);
    // This removal has to come first, because the next one counts from the end of the shortened
    // table. The last four rows are then QzAgentInit, the two handler registrations and
    // QzQueryHistoryAgent, so end() - 4 is QzAgentInit.
    cases.pop_back();              // its deletion succeeds
    cases.erase(cases.end() - 4);  // and so does its initialisation
    // The two removed rows would also have changed the agent while the table was being walked, by
    // initialising or deleting it.
    Walk(cases);
    // The real deletion takes place here with its success code, in place of the row that expected
    // QZ_NO_AGENT.
    EXPECT_EQ(QZ_OK, QzDeleteAgent(agent));
    // Runs the core work queued so far, so that it is handled within this test and not during the
    // next one.
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
}

// A live agent with unknown handles and empty arguments.
TEST(QzBadArguments, UnknownHandlesAndEmptyArgumentsOnALiveAgent) {
    const int agent = QzCreateAgent();
    // Empty account data is enough for the initialisation. The check has to stop the test on
    // failure, because without a usable session the rows would meet the agent check and not the
    // argument checks they are written for.
    ASSERT_EQ(QZ_OK, QzAgentInit(agent, _QzLoginAccountData{}));
    const _QzAsyncArgs args{agent, 1, 0};
    const int32_t contacts[] = {4097};
    // With a live agent the calls get past the agent check, so these rows show what follows it.
    // For the unknown id 77, functions that return a handle or a pointer answer 0 or null, and
    // those that act on a dialog answer QZ_FAILED.
    const std::vector<Case> cases = {
        {"QzQueryContactPermission unknown contact",
         [=] {
             // Contact 123 is not known to this agent, which counts as a bad argument. The same
             // function with an unknown agent gives QZ_NO_AGENT in the shared table.
             _QzContactPermissions p;
             return QzQueryContactPermission(agent, 123, &p);
         },
         QZ_BAD_ARGUMENT},
        {"QzQueryContactPermission null",
         [=] { return QzQueryContactPermission(agent, 4097, nullptr); }, QZ_BAD_ARGUMENT},
        {"QzQueryGlobalPermission null", [=] { return QzQueryGlobalPermission(agent, nullptr); },
         QZ_BAD_ARGUMENT},
        {"QzQuerySsiCredential null buffer",
         [=] {
             // A null buffer with capacity 0 is refused, so this form cannot be used to ask for
             // the needed size.
             return QzQuerySsiCredential(agent, _QzMutableString{0, nullptr});
         },
         QZ_BAD_ARGUMENT},
        {"QzQuerySsicApplicationCredential kind 1 on tag 5",
         [=] { return QzQuerySsicApplicationCredential(agent, 1, Buffer()); }, QZ_KIND_REFUSED},
        {"QzQuerySsicApplicationCredential kind 9",
         [=] { return QzQuerySsicApplicationCredential(agent, 9, Buffer()); }, QZ_KIND_REFUSED},
        {"QzQuerySsicApplicationCredential kind 2",
         [=] { return QzQuerySsicApplicationCredential(agent, 2, Buffer()); }, QZ_OK},
        {"QzGetRTMCredential null", [=] { return QzGetRTMCredential(agent, _QzMutableString{}); },
         QZ_BAD_ARGUMENT},
        {"QzQueryCurrentDialog unknown", [=] { return QzQueryCurrentDialog(agent, 77); }, 0},
        {"QzQueryDialogInfo unknown", [=] { return P(QzQueryDialogInfo(agent, 77)); }, 0},
        {"QzInviteParticipants unknown dialog",
         [=] { return QzInviteParticipants(agent, 77, 1, contacts); }, QZ_FAILED},
        {"QzCloseConversation unknown", [=] { return QzCloseConversation(agent, 77); }, QZ_FAILED},
        {"QzQueryOwnerConversation unknown", [=] { return QzQueryOwnerConversation(agent, 77); },
         0},
        {"QzFindConversationByContact unknown",
         [=] { return QzFindConversationByContact(agent, 77); }, 0},
        {"QzValidateStrangerConversation unknown",
         [=] { return QzValidateStrangerConversation(args, 77, L"a", L"b", &Never); }, QZ_FAILED},
        {"QzGetStrangerCovnAbility dialog 0",
         [=] { return QzGetStrangerCovnAbility(args, 0, &Never); }, QZ_OK},
        {"QzGetStrangerCovnAbility unknown",
         [=] { return QzGetStrangerCovnAbility(args, 77, &Never); }, QZ_FAILED},
        {"QzOpenStrangerConversation unknown contact",
         [=] { return QzOpenStrangerConversation(agent, 77); }, QZ_BAD_ARGUMENT},
        {"QzUpdateCustomConfig missing region part",
         [=] {
             // The second text is null while its neighbours are set. One missing part is enough to
             // refuse the whole update, and Never makes sure that no callback follows.
             _QzWeatherRegionConfig weather{false, L"1", nullptr, L"3"};
             return QzUpdateCustomConfig(args, 3, weather, _QzAwayStatusConfig{},
                                         _QzCustomPresenceConfig{}, &Never);
         },
         QZ_BAD_ARGUMENT},
        {"QzUpdateCustomConfig null presences",
         [=] {
             // The count claims two presences but the array is null. The mismatch must be found
             // before the entries are read.
             return QzUpdateCustomConfig(args, 4, _QzWeatherRegionConfig{}, _QzAwayStatusConfig{},
                                         _QzCustomPresenceConfig{2, nullptr}, &Never);
         },
         QZ_BAD_ARGUMENT},
        {"QzUpdatePortrait null bytes", [=] { return QzUpdatePortrait(args, 1, nullptr, &Never); },
         QZ_BAD_ARGUMENT},
        {"QzGetUserPortrait none cached", [=] { return P(QzGetUserPortrait(agent)); }, 0},
        {"QzQueryHistoryAgent null", [=] { return QzQueryHistoryAgent(agent, nullptr); },
         QZ_BAD_ARGUMENT},
    };
    // The rows run in order on the same agent, so a row added to the table must not delete it or
    // otherwise spoil it for the rows after it.
    Walk(cases);
    // The free functions ignore null.
    QzFreePresence(nullptr);
    // The query functions return null when they have nothing to give, so a caller can hand the
    // result to the matching free function without testing it first.
    QzFreeUserPortrait(nullptr);
    QzFreeScoreConfig(nullptr);
    QzFreeSsiRedirectUrl(nullptr);
    QzFreeCustomPresenceConfig(nullptr);
    QzFreeImpresaListConfig(nullptr);
    QzFreePCMacUpdateInfo(nullptr);
    QzFreeWebUrl(nullptr);
    QzFreeWebUserUrl(nullptr);
    QzFreeAwaystautsConfig(nullptr);
    QzFreeWeatherRegionConfig(nullptr);
    QzFreeDialogInfo(nullptr);
    // The agent is deleted after the walk because the rows captured its id and need it alive until
    // then.
    EXPECT_EQ(QZ_OK, QzDeleteAgent(agent));
    // A last pass over the queue gives work left by the rows or by the deletion its turn while a
    // call to Never still counts against this test.
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
}

}  // namespace
