// The personal-group operations of the client interface as a client program calls them: each
// function walked with bad arguments (unknown agent, handle 0, unknown group, member or
// contact, the unknown applicant) gives its code and sends nothing; a NULL completion still
// sends; the search records and the copy-and-modify updates as they reach the wire.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/QzPGroupFixture.h"
#include "qzsys/QzFuncDispatcher.h"

namespace {

using contact_test::U8;
using contact_test::W;

// Checks the personal-group calls from both ends: the code returned to the caller and the request
// left on the fake connection. The derived walk fixture signs in, opens group 1001 and collects
// one valid group, member and contact handle. The tests then spoil those arguments one at a time,
// send each operation without a completion, and answer searches to see what the callbacks receive.
// Completions are plain functions, so they leave their arguments in file-level variables that the
// tests read after answering.
class QzPGroupOperationsTest : public qzlib_test::QzPGroupAgentFixture {};

// The context 7 is an arbitrary mark that a completion must hand back unchanged; result starts at
// 0 and is filled in for the completion.
_QzAsyncArgs Args(int agent) { return _QzAsyncArgs{agent, 7, 0}; }

// The last completion's arguments.
_QzAsyncArgs g_done{-1, -1, -1};
// Counts runs of Done only; Page and ById also write g_done but leave this alone.
int g_calls = 0;
// Has no way to carry state of its own, so it records into globals.
void Done(_QzAsyncArgs a) {
    g_done = a;
    ++g_calls;
}

// Adds valid handles to the signed-in agent, so that a refused call can be blamed on the one
// argument a test spoils.
class QzPGroupOperationsWalk : public QzPGroupOperationsTest {
protected:
    // The steps depend on each other: the group handle exists only after SignIn, and the member
    // handle only after the opened group's member list is answered. The globals are reset first
    // because they survive from one test to the next.
    void SetUp() override {
        g_done = {-1, -1, -1};
        g_calls = 0;
        SignIn();
        group_ = Handle(1001);
        int32_t open[] = {group_};
        // Opening the group is what asks for its members; the request is answered just below with
        // the single member 501.
        QzOpenPGroup(agent_, open, 1);
        Answer(Last("PGGetGroupMembers"), 200,
               pgroup_test::PGroupTest::MembersAnswer(1001, "1", "1",
                                                      pgroup_test::PGroupTest::Member(501)));
        // at(0) throws if the member answer was not taken in, which stops the test here and not
        // later with a handle of 0.
        member_ = session_->GetPGroupManager().FindPGroup(group_)->Members().at(0)->m_memberHandle;
        // Creates the contact if the list lacks it, so no contact-list answer is needed to get a
        // valid handle.
        contact_ = List().FindOrCreateContact(L"sip:600@d.example")->GetHandle();
    }
    qzbiz::CContactCollection& List() { return *session_->GetContactManager().GetContactList(); }

    int group_ = 0, member_ = 0, contact_ = 0;
};

TEST_F(QzPGroupOperationsWalk, BadArgumentsGiveTheirCodesAndSendNothing) {
    const int a = agent_;
    // Stands in for an unknown agent, group, member or contact alike; it only has to be a number
    // that no handle has reached.
    const int none = 99999;
    const int g = group_, m = member_;
    int32_t contacts[] = {contact_};
    int32_t strangers[] = {none};
    _QzSearchPGroupInput search{};
    // Three creation records: named is complete, so only the agent can make it fail; untagged has
    // a name but an empty category and null tags; unnamed has a category but a null name.
    _QzCreatePGroupInput named{};
    named.name = L"N";
    named.tags = L"t";
    _QzCreatePGroupInput untagged{};
    untagged.name = L"N";
    untagged.category = L"";
    _QzCreatePGroupInput unnamed{};
    unnamed.category = L"5";
    // Builds the approval record for one row. It keeps only the pointer to the users, so the
    // arrays have to outlive the call, as the locals above do.
    auto approve = [&](int group, int inviter, const int32_t* users, uint32_t count) {
        _QzApproveInviteJoinInput in{};
        in.handle = group;
        in.inviter = inviter;
        in.users = users;
        in.count = count;
        return in;
    };
    const std::wstring uri = L"sip:PG1001@d.example";
    // The call is deferred in a function so that the loop can count the requests before and after
    // it.
    struct Row {
        const char* what;
        std::function<int()> call;
        int code;
    };
    // Rows spoil one argument and keep the others usable, so each code belongs to one check. An
    // unknown agent does not have one code throughout: searching, creating, applying, withdrawing
    // and the portrait give -2, while quitting, settings, inviting and the later operations give
    // -5. An unknown applicant alone gives -15, though applicant 0 gives -5. Keep these
    // differences when changing the checks, since callers see them.
    const Row rows[] = {
        {"invite answer, group 0", [&] { return QzHandlePGroupInvite(Args(a), 0, 5, true, Done); },
         -5},
        {"invite answer, inviter 0",
         [&] { return QzHandlePGroupInvite(Args(a), g, 0, true, Done); }, -5},
        {"invite answer, no agent",
         [&] { return QzHandlePGroupInvite(Args(none), g, 5, true, Done); }, -2},
        {"invite answer, no group",
         [&] { return QzHandlePGroupInvite(Args(a), none, 5, true, Done); }, -5},
        {"search by id 0", [&] { return QzSearchPGroupById(Args(a), 0, nullptr); }, -5},
        {"search by id, no agent", [&] { return QzSearchPGroupById(Args(none), 1, nullptr); }, -2},
        {"search, no agent", [&] { return QzSearchPGroup(Args(none), search, nullptr); }, -2},
        {"create, no name", [&] { return QzCreatePGroup(Args(a), unnamed, Done); }, -5},
        {"create, no category or tags", [&] { return QzCreatePGroup(Args(a), untagged, Done); },
         -5},
        {"create, no agent", [&] { return QzCreatePGroup(Args(none), named, Done); }, -2},
        {"apply, no agent",
         [&] { return QzApplyJoinPGroup(Args(none), uri.c_str(), nullptr, nullptr, Done); }, -2},
        {"apply, no uri", [&] { return QzApplyJoinPGroup(Args(a), L"", nullptr, nullptr, Done); },
         -5},
        {"withdraw, null uri", [&] { return QzCancleApplyJoinPGroup(Args(a), nullptr, Done); }, -5},
        {"withdraw, no agent",
         [&] { return QzCancleApplyJoinPGroup(Args(none), uri.c_str(), Done); }, -2},
        {"withdraw, no group",
         [&] { return QzCancleApplyJoinPGroup(Args(a), L"sip:PG7@d.example", Done); }, -5},
        {"quit, group 0", [&] { return QzQuitPGroup(Args(a), 0, Done); }, -5},
        {"quit, no agent", [&] { return QzQuitPGroup(Args(none), g, Done); }, -5},
        {"quit, no group", [&] { return QzQuitPGroup(Args(a), none, Done); }, -5},
        {"portrait, no agent", [&] { return QzUpdatePGPortrait(Args(none), g, 0, nullptr, Done); },
         -2},
        {"portrait, no group", [&] { return QzUpdatePGPortrait(Args(a), none, 0, nullptr, Done); },
         -5},
        {"portrait, length without bytes",
         [&] { return QzUpdatePGPortrait(Args(a), g, 4, nullptr, Done); }, -5},
        {"settings, no agent",
         [&] { return QzUpdatePGroupPersonalInfo(Args(none), g, 0, L"n", 1, 1, Done); }, -5},
        {"settings, group 0",
         [&] { return QzUpdatePGroupPersonalInfo(Args(a), 0, 0, L"n", 1, 1, Done); }, -5},
        {"settings, no group",
         [&] { return QzUpdatePGroupPersonalInfo(Args(a), none, 0, L"n", 1, 1, Done); }, -5},
        {"invite, no agent",
         [&] { return QzInviteFriends(Args(none), contacts, 1, g, nullptr, Done); }, -5},
        {"invite, group 0", [&] { return QzInviteFriends(Args(a), contacts, 1, 0, nullptr, Done); },
         -5},
        {"invite, count 0", [&] { return QzInviteFriends(Args(a), contacts, 0, g, nullptr, Done); },
         -5},
        {"invite, null contacts",
         [&] { return QzInviteFriends(Args(a), nullptr, 1, g, nullptr, Done); }, -5},
        {"invite, no group",
         [&] { return QzInviteFriends(Args(a), contacts, 1, none, nullptr, Done); }, -5},
        {"invite, unknown contact",
         [&] { return QzInviteFriends(Args(a), strangers, 1, g, nullptr, Done); }, -5},
        {"information, no agent",
         [&] {
             // The three information rows share the same nulls and zero, so the agent or group
             // handle is all that differs between them.
             return QzUpdatePGroupInfo(Args(none), g, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       0, Done);
         },
         -5},
        {"information, group 0",
         [&] {
             return QzUpdatePGroupInfo(Args(a), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                       Done);
         },
         -5},
        {"information, no group",
         [&] {
             return QzUpdatePGroupInfo(Args(a), none, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       0, Done);
         },
         -5},
        {"permission, no agent", [&] { return QzSetMemberPermission(Args(none), m, 2, Done); }, -5},
        {"permission, member 0", [&] { return QzSetMemberPermission(Args(a), 0, 2, Done); }, -5},
        {"permission, no member", [&] { return QzSetMemberPermission(Args(a), none, 2, Done); },
         -5},
        {"application, no agent", [&] { return QzHandlePGroupJoin(Args(none), g, m, 1, 0, Done); },
         -5},
        {"application, group 0", [&] { return QzHandlePGroupJoin(Args(a), 0, m, 1, 0, Done); }, -5},
        {"application, applicant 0", [&] { return QzHandlePGroupJoin(Args(a), g, 0, 1, 0, Done); },
         -5},
        {"application, unknown applicant",
         [&] { return QzHandlePGroupJoin(Args(a), g, none, 1, 0, Done); }, -15},
        {"application, no group", [&] { return QzHandlePGroupJoin(Args(a), none, m, 1, 0, Done); },
         -5},
        {"removal, member 0", [&] { return QzDeletePGroupMember(Args(a), 0, Done); }, -5},
        {"removal, no agent", [&] { return QzDeletePGroupMember(Args(none), m, Done); }, -5},
        {"removal, no member", [&] { return QzDeletePGroupMember(Args(a), none, Done); }, -5},
        {"deletion, group 0", [&] { return QzDeletePGroup(Args(a), 0, Done); }, -5},
        {"deletion, no agent", [&] { return QzDeletePGroup(Args(none), g, Done); }, -5},
        {"deletion, no group", [&] { return QzDeletePGroup(Args(a), none, Done); }, -5},
        {"approval, no agent",
         [&] { return QzApproveInviteJoin(Args(none), approve(g, m, contacts, 1), Done); }, -5},
        {"approval, count 0",
         [&] { return QzApproveInviteJoin(Args(a), approve(g, m, contacts, 0), Done); }, -5},
        {"approval, null users",
         [&] { return QzApproveInviteJoin(Args(a), approve(g, m, nullptr, 1), Done); }, -5},
        {"approval, group 0",
         [&] { return QzApproveInviteJoin(Args(a), approve(0, m, contacts, 1), Done); }, -5},
        {"approval, inviter 0",
         [&] { return QzApproveInviteJoin(Args(a), approve(g, 0, contacts, 1), Done); }, -5},
        {"approval, no group",
         [&] { return QzApproveInviteJoin(Args(a), approve(none, m, contacts, 1), Done); }, -5},
        {"approval, no inviter",
         [&] { return QzApproveInviteJoin(Args(a), approve(g, none, contacts, 1), Done); }, -5},
        {"approval, unknown user",
         [&] { return QzApproveInviteJoin(Args(a), approve(g, m, strangers, 1), Done); }, -5},
        {"upgrade, group 0", [&] { return QzUpgradePGroup(Args(a), 0, Done); }, -5},
        {"upgrade, no agent", [&] { return QzUpgradePGroup(Args(none), g, Done); }, -5},
        {"upgrade, no group", [&] { return QzUpgradePGroup(Args(a), none, Done); }, -5},
    };
    // The count is taken afresh for each row, so one row that does send fails by itself and not
    // all the rows after it.
    for (const auto& row : rows) {
        const size_t before = Sent();
        EXPECT_EQ(row.call(), row.code) << row.what;
        EXPECT_EQ(Sent(), before) << row.what << ": nothing sent";
    }
    // Checked once after the loop: a refusal is told by the return value alone, even though most
    // rows pass Done.
    EXPECT_EQ(g_calls, 0) << "no completion for a refused call";
}

// Runs the operations with valid arguments and a null completion, then looks at the bodies of two
// updates, and last repeats a call with Done to see what it is given.
TEST_F(QzPGroupOperationsWalk, ANullCompletionStillSendsAndACompletionGetsTheCode) {
    const int a = agent_;
    int32_t contacts[] = {contact_};
    _QzCreatePGroupInput create{};
    create.name = L"N";
    create.tags = L"t";
    _QzApproveInviteJoinInput approve{};
    approve.handle = group_;
    approve.inviter = member_;
    approve.users = contacts;
    approve.count = 1;
    const std::wstring uri = L"sip:PG1001@d.example";
    // Pairs the event expected on the wire with the call that should send it. Both searches use
    // PGSearchGroup. Quitting and deleting the group come before calls that still need it, which
    // works only because the loop answers each with a failure.
    const std::pair<std::string, std::function<int()>> calls[] = {
        {"PGHandleInviteJoinGroup",
         [&] { return QzHandlePGroupInvite(Args(a), group_, 5, false, nullptr); }},
        {"PGSearchGroup", [&] { return QzSearchPGroupById(Args(a), 5, nullptr); }},
        {"PGSearchGroup", [&] { return QzSearchPGroup(Args(a), _QzSearchPGroupInput{}, nullptr); }},
        {"PGCreateGroup", [&] { return QzCreatePGroup(Args(a), create, nullptr); }},
        {"PGApplyGroup",
         [&] {
             // Applying works for a group the agent does not hold, such as PG9. Withdrawing needs
             // a held one, so the next call names 1002 from the sign-in list; the walk above has
             // PG7 refused.
             return QzApplyJoinPGroup(Args(a), L"sip:PG9@d.example", nullptr, nullptr, nullptr);
         }},
        {"PGCancelApplication",
         [&] { return QzCancleApplyJoinPGroup(Args(a), L"sip:PG1002@d.example", nullptr); }},
        {"PGQuitGroup", [&] { return QzQuitPGroup(Args(a), group_, nullptr); }},
        {"PGUpdatePersonalInfo",
         [&] { return QzUpdatePGroupPersonalInfo(Args(a), group_, 0, nullptr, 2, 1, nullptr); }},
        {"PGInviteJoinGroup",
         [&] { return QzInviteFriends(Args(a), contacts, 1, group_, nullptr, nullptr); }},
        {"PGUpdateGroupInfo",
         [&] {
             // The bytes of 0x10102 are 1, 1 and 2, the values that the checks below expect for
             // the two enable flags and valid-type.
             return QzUpdatePGroupInfo(Args(a), group_, nullptr, nullptr, nullptr, nullptr, L"",
                                       0x10102, nullptr);
         }},
        {"PGSetMemberPermission",
         [&] { return QzSetMemberPermission(Args(a), member_, 2, nullptr); }},
        {"PGHandleApplication",
         [&] { return QzHandlePGroupJoin(Args(a), group_, member_, -1, 0, nullptr); }},
        {"PGDeleteGroupMember", [&] { return QzDeletePGroupMember(Args(a), member_, nullptr); }},
        {"PGDeleteGroup", [&] { return QzDeletePGroup(Args(a), group_, nullptr); }},
        {"PGApproveInviteJoin", [&] { return QzApproveInviteJoin(Args(a), approve, nullptr); }},
    };
    for (const auto& [event, call] : calls) {
        const size_t before = Sent();
        EXPECT_EQ(call(), QZ_OK) << event;
        // Stops the test if nothing was sent, because the next lines index the request at before.
        ASSERT_EQ(Sent(), before + 1) << event;
        EXPECT_EQ(EventOf(before), event);
        // The failing status does two jobs: it takes the answer path with a null completion, and
        // it leaves the group and member in place for the calls that follow.
        Answer(before, 500);  // nobody to tell
    }
    // The settings and information updates reach the wire as copies changed as asked.
    const std::string settings =
        U8(connection_->sent.at(Last("PGUpdatePersonalInfo")).request->GetBody());
    // The null nickname goes out as an empty one, replacing the "Boss" that sign-in supplied.
    EXPECT_NE(settings.find("group-nickname=\"\""), std::string::npos) << settings;
    // Sign-in gave this policy as 1, so the 2 can only come from the call's argument.
    EXPECT_NE(settings.find("sms-recv-policy=\"2\""), std::string::npos) << settings;
    const std::string info = U8(connection_->sent.at(Last("PGUpdateGroupInfo")).request->GetBody());
    // The name was passed as null, yet the held name is sent: for the name, null means keep.
    EXPECT_NE(info.find("name=\"Hikers\""), std::string::npos) << info;
    EXPECT_NE(info.find("introduce=\"\""), std::string::npos)
        << "a null introduce clears: " << info;
    // The flags are unpacked from one argument into separate attributes, so each is checked by
    // itself.
    EXPECT_NE(info.find("valid-type=\"2\""), std::string::npos) << info;
    EXPECT_NE(info.find("enable-member-invited=\"1\""), std::string::npos) << info;
    EXPECT_NE(info.find("enable-searched=\"1\""), std::string::npos) << info;
    // The request carried an empty introduce, but it was answered with 500, so the held text must
    // still be the one from sign-in.
    EXPECT_EQ(session_->GetPGroupManager().FindPGroup(group_)->Introduce(), L"we walk")
        << "the held group changes only with the answer";

    // A completion gets the status code in word 2, words 0 and 1 unchanged.
    EXPECT_EQ(QzQuitPGroup(Args(a), group_, Done), QZ_OK);
    // The completion runs inside Answer, so g_done can be read on the next line.
    Answer(Sent() - 1, 403);
    EXPECT_EQ(g_done.agent, a);
    EXPECT_EQ(g_done.context, 7);
    // The status is added to a base that depends on the operation: 50122000 + 403 here, and
    // 50042000 + 404 for the search by id further down.
    EXPECT_EQ(g_done.result, 50122403);
    // An upgrade is accepted and reported as not done.
    EXPECT_EQ(QzUpgradePGroup(Args(a), group_, Done), QZ_OK);
    // One run from the quit and one from the upgrade. The upgrade needs no answer to complete, and
    // the null-completion calls added none.
    EXPECT_EQ(g_calls, 2);
    // The call itself returned QZ_OK, so only the completion tells the caller that no upgrade took
    // place.
    EXPECT_NE(g_done.result, 0);
}

// Keeps the last page's numbers; the names are held separately because the record's group array
// does not outlive the callback.
_QzPGroupSearchResult g_page{};
std::vector<std::wstring> g_names;
// Copies each name into its own string while the array is still valid, then clears the saved
// pointer so that a test cannot follow it later.
void Page(_QzAsyncArgs a, _QzPGroupSearchResult r) {
    g_done = a;
    g_page = r;
    g_names.clear();
    for (uint32_t i = 0; i < r.count; ++i) g_names.push_back(r.groups[i].name);
    g_page.groups = nullptr;  // freed after the callback
}
std::wstring g_found;
// info is null when no group was found or the request failed, so the text "null" marks a callback
// that ran without a group.
void ById(_QzAsyncArgs a, _QzPGroupInfo* info) {
    g_done = a;
    g_found = info ? std::wstring(info->uri) + L" " + std::to_wstring(info->groupID) : L"null";
}

// Answers the same search with an empty and a filled page, then the search by id with a match, no
// match and a failure.
TEST_F(QzPGroupOperationsWalk, SearchRecordsAreFilledOnlyWithFoundGroups) {
    _QzSearchPGroupInput input{};
    ASSERT_EQ(QzSearchPGroup(Args(agent_), input, Page), QZ_OK);
    // The answer states a page size of 10 and 4 groups but lists none, so the record's numbers
    // must stay 0 in spite of the attributes.
    Answer(Sent() - 1, 200, "<results><groups page-size=\"10\" group-count=\"4\"/></results>");
    EXPECT_EQ(g_done.result, 0);
    EXPECT_EQ(g_page.count, 0u);
    EXPECT_EQ(g_page.pageSize, 0) << "an empty page reports nothing";
    EXPECT_EQ(g_page.groupCount, 0);
    ASSERT_EQ(QzSearchPGroup(Args(agent_), input, Page), QZ_OK);
    Answer(Sent() - 1, 200,
           "<results><groups page-size=\"10\" group-count=\"4\"><group uri=\"sip:PG7@d.example\" "
           "name=\"Seven\"/><group uri=\"sip:PG8@d.example\" name=\"Eight\"/></groups></results>");
    // count is the number of groups in this page, 2, while groupCount is the service's total, 4.
    EXPECT_EQ(g_page.count, 2u);
    EXPECT_EQ(g_page.pageSize, 10);
    EXPECT_EQ(g_page.groupCount, 4);
    EXPECT_EQ(g_names, (std::vector<std::wstring>{L"Seven", L"Eight"}));

    ASSERT_EQ(QzSearchPGroupById(Args(agent_), 7, ById), QZ_OK);
    Answer(
        Sent() - 1, 200,
        "<results><groups group-count=\"1\"><group uri=\"sip:PG7@d.example\"/></groups></results>");
    // The answer has no separate number for the group, only the URI, yet the record must carry 7
    // as groupID.
    EXPECT_EQ(g_found, L"sip:PG7@d.example 7");
    ASSERT_EQ(QzSearchPGroupById(Args(agent_), 7, ById), QZ_OK);
    // A successful answer without a group still calls back, with a null record.
    Answer(Sent() - 1, 200, "<results><groups group-count=\"0\"/></results>");
    EXPECT_EQ(g_found, L"null");
    ASSERT_EQ(QzSearchPGroupById(Args(agent_), 7, ById), QZ_OK);
    Answer(Sent() - 1, 404);
    EXPECT_EQ(g_found, L"null");
    // The record is null here as it was for the empty answer, so a caller needs result to tell a
    // failed search from one that found nothing.
    EXPECT_EQ(g_done.result, 50042404);
}

}  // namespace
