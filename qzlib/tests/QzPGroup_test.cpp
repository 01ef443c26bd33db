// The personal-group functions of the client interface, driven the way a client program drives
// them (only the public header's functions and records), over an agent whose signed-in
// connection is the contact tests' fake connection: the test answers the service's part.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/QzPGroupFixture.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/XmlDocument.h"

namespace {

using contact_test::U8;
using contact_test::W;

// The tests lean on the fixture's helpers: Handle turns a group id into the client's handle, Sent
// counts the requests so far, and Answer replies to the request at a given position. Taking Sent()
// before a call therefore also gives the position of the next request, which is why `before`
// serves as a count and as an index.
class QzPGroupTest : public qzlib_test::QzPGroupAgentFixture {};

// The steps build on each other: signing in makes the group list available, opening a group
// fetches its members, and the member, own-settings and blocking calls then work on handles from
// that member list.
TEST_F(QzPGroupTest, AClientListsGroupsOpensOneAndReadsMembersAndOwnSettings) {
    EXPECT_EQ(QzQueryPGroupList(agent_), nullptr) << "before the list";
    SignIn();
    _QzPGroupList* list = QzQueryPGroupList(agent_);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2u);
    // This is a reference into the list's memory, so it is good only until QzFreePGroupList below.
    // Later steps ask Handle(1001) for the group instead of reading hikers.handle.
    const _QzPGroup& hikers = list->groups[0];
    EXPECT_EQ(std::wstring(hikers.name), L"Hikers");
    EXPECT_EQ(std::wstring(hikers.uri), L"sip:PG1001@d.example");
    EXPECT_EQ(hikers.groupID, 1001u);
    EXPECT_EQ(hikers.activity, 12u) << "the leading digits";
    EXPECT_EQ(hikers.groupRank, 0u) << "a text that starts with a letter";
    EXPECT_EQ(hikers.identity, 1);
    EXPECT_EQ(hikers.maxMemberCount, 50u);
    EXPECT_EQ(hikers.provinceCode, nullptr);
    EXPECT_EQ(hikers.creationTime.year, 2011);
    EXPECT_EQ(list->groups[1].identity, 4) << "an application is listed with its fields";

    _QzPGroup* info = QzQueryPGroupInfo(agent_, hikers.handle);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::wstring(info->introduce), L"we walk");
    QzFreePGroupInfo(info);
    QzFreePGroupList(list);

    // Members only once the list is loaded.
    const int group = Handle(1001);
    EXPECT_EQ(QzQueryPGroupMembers(agent_, group), nullptr);
    const size_t before = Sent();
    // One handle is real and one belongs to no group. The call still returns QZ_OK, so a client
    // cannot tell from the code that a handle was passed over; only the count of requests shows
    // it.
    int32_t handles[] = {group, 9999};
    EXPECT_EQ(QZ_OK, QzOpenPGroup(agent_, handles, 2));
    ASSERT_EQ(Sent(), before + 1) << "the unknown handle is skipped";
    EXPECT_EQ(EventOf(before), "PGGetGroupMembers");
    // The members arrive with this answer, so the query after it succeeds where the one before
    // QzOpenPGroup gave null. The second member is written out by hand because it needs an empty
    // nickname beside a filled orvnickname.
    Answer(before, 200,
           pgroup_test::PGroupTest::MembersAnswer(
               1001, "1", "1",
               pgroup_test::PGroupTest::Member(900, "identity=\"1\" state=\"400\"") +
                   "<member uri=\"sip:501@d.example\" user-id=\"u501\" nickname=\"\" "
                   "orvnickname=\"Ann\" identity=\"3\" t6svcid=\"51\"/>"));
    _QzPGroupMemberList* members = QzQueryPGroupMembers(agent_, group);
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->count, 2u);
    for (uint32_t i = 0; i < members->count; ++i)
        EXPECT_NE(members->members[i].buddyHandle, 0) << "every member has a contact handle";
    // Another reference into a record: `ann` is used down to the blocking calls, so `members` must
    // not be freed before them.
    const _QzPGroupMember& ann = members->members[1];
    // The attribute is present but empty (nickname=""), and the client gets a null pointer for it,
    // not an empty text. A client must test for null before reading it; the name to show comes
    // from orvnickname, here Ann.
    EXPECT_EQ(ann.nickname, nullptr) << "no nickname in the group";
    EXPECT_EQ(std::wstring(ann.memberName), L"Ann");
    EXPECT_EQ(std::wstring(ann.sID), L"501");
    EXPECT_TRUE(ann.isVIP);
    EXPECT_EQ(ann.identity, 3);

    // The single member is a record of its own with its own free function, independent of the list
    // that supplied the handle.
    _QzPGroupMember* one = QzQueryPGroupMemberInfo(agent_, ann.memberHandle);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::wstring(one->uri), L"sip:501@d.example");
    EXPECT_NE(QzFindOrCreateContactByPGMember(agent_, ann.memberHandle), 0);
    QzFreePGroupMemberInfo(one);

    _QzPGroupPersonalInfo* own = QzQueryPGroupPersonalInfo(agent_, group);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::wstring(own->groupNickname), L"n900") << "the user's own member element";
    EXPECT_EQ(own->smsReceivePolicy, 1u);
    EXPECT_EQ(own->messageReceivePolicy, 2u);
    // The own settings name the same member as the first element of the answer, 900, so a client
    // can use this handle to find itself in the member list.
    EXPECT_EQ(own->memberHandle, members->members[0].memberHandle);
    QzFreePGroupPersonalInfo(own);

    // Blocking: local, reported, and its codes.
    EXPECT_EQ(QZ_OK, QzSetPGMemberBlock(agent_, ann.memberHandle));
    // The flag is looked up in the core's own member object, since the client's `members` record
    // was filled before the call. No answer is played in between, so the flag has to be set
    // without waiting for the service.
    EXPECT_TRUE(session_->GetPGroupManager().FindPGroupMember(ann.memberHandle)->m_blocked);
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSetPGMemberBlock(agent_, 0));
    // An unknown agent gives QZ_BAD_ARGUMENT here, the same as a bad handle, while QzSendPGroupSMS
    // has QZ_NO_AGENT for that case.
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSetPGMemberBlock(agent_ + 1000, ann.memberHandle));
    QzFreePGroupMembers(members);
    EXPECT_EQ(qzlib::qz_heap_root_count(), 0u) << "every record's copies went with its free";
}

TEST_F(QzPGroupTest, AGroupMessageGoesThroughTheGroupsConversation) {
    SignIn();
    Answer(Last("I"), 200);
    _QzPGroupMessageInput input{};
    input.groupHandle = Handle(1001);
    input.message = L"hello all";
    const size_t before = Sent();
    EXPECT_EQ(QZ_OK, QzSendPGroupImMessage(agent_, input));
    ASSERT_EQ(Sent(), before + 1);
    // The text travels as written, unlike a group SMS, whose special characters are encoded.
    EXPECT_EQ(U8(connection_->sent[before].request->GetBody()), "hello all");

    // Each row spoils a single argument and keeps the others good: the agent, a zero handle, a
    // handle of no group, a null text and an empty text. A failure therefore points at one check.
    struct Case {
        int32_t agent;
        int32_t group;
        const wchar_t* text;
    } bad[] = {{agent_ + 1000, input.groupHandle, L"x"},
               {agent_, 0, L"x"},
               {agent_, 9999, L"x"},
               {agent_, input.groupHandle, nullptr},
               {agent_, input.groupHandle, L""}};
    for (const auto& c : bad) {
        _QzPGroupMessageInput b{};
        b.groupHandle = c.group;
        b.message = c.text;
        EXPECT_EQ(QZ_BAD_ARGUMENT, QzSendPGroupImMessage(c.agent, b));
    }
    // The count still stands at the one good message, so the refused calls put nothing on the
    // connection.
    EXPECT_EQ(Sent(), before + 1);
}

// Failure has a form for each kind of result: null for a record, 0 for a contact handle, a code
// for an action. QzOpenPGroup is the odd one, as it returns QZ_OK for an unknown agent but refuses
// a null array or a zero count for a known one.
TEST_F(QzPGroupTest, BadAgentsAndHandlesGetTheirCodes) {
    const int unknown = agent_ + 1000;
    EXPECT_EQ(QzQueryPGroupList(unknown), nullptr);
    EXPECT_EQ(QzQueryPGroupInfo(unknown, 1), nullptr);
    EXPECT_EQ(QzQueryRecommendPGroup(unknown), nullptr);
    EXPECT_EQ(QzQueryPGroupMembers(unknown, 1), nullptr);
    EXPECT_EQ(QzQueryPGroupMemberInfo(unknown, 1), nullptr);
    EXPECT_EQ(QzQueryPGroupPersonalInfo(unknown, 1), nullptr);
    EXPECT_EQ(QzQueryPGroupTopics(unknown, 1), nullptr);
    EXPECT_EQ(QzQueryPGroupTopic(unknown, 1, L"t"), nullptr);
    EXPECT_EQ(QzQueryTopics(unknown), nullptr);
    EXPECT_EQ(QzQueryPGroupCategories(unknown), nullptr);
    EXPECT_EQ(QzGetPGPortrait(unknown, 1), nullptr);
    EXPECT_EQ(QzGetSeachPGPortrait(unknown, L"sip:PG1@d", L"http://p"), nullptr);
    EXPECT_EQ(QzFindOrCreateContactByPGMember(unknown, 1), 0);
    int32_t handles[] = {1};
    EXPECT_EQ(QZ_OK, QzOpenPGroup(unknown, handles, 1)) << "an unknown agent: nothing done";
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzOpenPGroup(agent_, nullptr, 1));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzOpenPGroup(agent_, handles, 0));

    // From here the agent is signed in and holds groups, so a null result comes from the handle,
    // the text or the missing data and not from an absent group list.
    SignIn();
    EXPECT_EQ(QzQueryPGroupInfo(agent_, 0), nullptr);
    EXPECT_EQ(QzQueryPGroupInfo(agent_, 9999), nullptr);
    EXPECT_EQ(QzQueryPGroupTopic(agent_, Handle(1001), nullptr), nullptr);
    EXPECT_EQ(QzQueryPGroupTopic(agent_, Handle(1001), L""), nullptr);
    EXPECT_EQ(QzQueryPGroupTopics(agent_, Handle(1001)), nullptr) << "no topics";
    EXPECT_EQ(QzGetPGPortrait(agent_, Handle(1001)), nullptr) << "checksum 0: no portrait";
    EXPECT_EQ(QzGetSeachPGPortrait(agent_, nullptr, L"http://p"), nullptr);
    EXPECT_EQ(QzFindOrCreateContactByPGMember(agent_, 0), 0);
    // Every free accepts null.
    QzFreePGroupList(nullptr);
    QzFreePGroupInfo(nullptr);
    QzFreeRecommendPGroup(nullptr);
    QzFreePGroupMembers(nullptr);
    QzFreePGroupMemberInfo(nullptr);
    QzFreePGroupPersonalInfo(nullptr);
    QzFreePGroupTopics(nullptr);
    QzFreePGroupTopic(nullptr);
    QzFreeTopics(nullptr);
    QzFreePGroupCategories(nullptr);
    QzFreePGPortrait(nullptr);
    QzFreeGetSeachPGPortrait(nullptr);
}

// The group's web space is the single-sign-on redirect of its page kind with the group's id;
// the shell opens it as given.
TEST_F(QzPGroupTest, TheGroupsWebSpaceIsTheRedirectOfItsPageWithTheGroupsId) {
    EXPECT_EQ(GetGroupWebsiteUrl(agent_ + 1000, 1), nullptr);
    SignIn();
    _QzWebUrl* redirect = QzQuerySsiRedirectUrl(agent_, 1009);
    ASSERT_NE(redirect, nullptr);
    // The text is copied into a wstring because the pointer belongs to the record freed on the
    // next line.
    const std::wstring page = redirect->url;
    QzFreeSsiRedirectUrl(redirect);
    _QzWebUrl* url = GetGroupWebsiteUrl(agent_, Handle(1001));
    ASSERT_NE(url, nullptr);
    // The number appended is the group's id, 1001, and not the handle passed in. It is joined with
    // & because the redirect already carries parameters.
    EXPECT_EQ(std::wstring(url->url), page + L"&GroupID=1001");
    // The comparison above only shows that both addresses agree; this one pins the page kind,
    // 1009, inside the address itself.
    EXPECT_NE(page.find(L"1009&c="), std::wstring::npos) << U8(page);
    QzFreeGroupWebsiteUrl(url);
    EXPECT_EQ(GetGroupWebsiteUrl(agent_, 0), nullptr);
    EXPECT_EQ(GetGroupWebsiteUrl(agent_, 9999), nullptr) << "a group the user does not hold";
    QzFreeGroupWebsiteUrl(nullptr);
}

TEST_F(QzPGroupTest, TopicsCategoriesAndRecommendedGroupsAreCopiedOut) {
    SignIn();
    // This is the core's live group object. The topics are planted straight into its two maps, so
    // no request or answer is needed to have something to copy.
    auto group = session_->GetPGroupManager().FindPGroup(Handle(1001));
    auto recommended = std::make_shared<qzbiz::CPGroupTopic>();
    recommended->SetTitle(L"Best walk");
    recommended->SetTopicId(L"r1");
    recommended->SetUri(L"sip:T1@d.example");
    recommended->SetTopicUrl(L"http://topic/r1");
    auto fresh = std::make_shared<qzbiz::CPGroupTopic>();
    fresh->SetTitle(L"New walk");
    fresh->SetTopicId(L"n1");
    group->RecommendTopics()[L"r1"] = recommended;
    group->NewTopics()[L"n1"] = fresh;
    _QzTopicList* topics = QzQueryPGroupTopics(agent_, Handle(1001));
    ASSERT_NE(topics, nullptr);
    // Recommended topics come before new ones, and recommendType tells them apart: r1 is first
    // with 1, n1 second with 0.
    ASSERT_EQ(topics->count, 2u);
    EXPECT_EQ(std::wstring(topics->topics[0].title), L"Best walk");
    EXPECT_EQ(topics->topics[0].recommendType, 1);
    EXPECT_EQ(std::wstring(topics->topics[0].url), L"sip:T1@d.example");
    EXPECT_EQ(topics->topics[1].recommendType, 0);
    // The texts are the client's: the core may change meanwhile.
    recommended->SetTitle(L"Renamed");
    EXPECT_EQ(std::wstring(topics->topics[0].title), L"Best walk");
    QzFreePGroupTopics(topics);
    _QzTopic* one = QzQueryPGroupTopic(agent_, Handle(1001), L"r1");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::wstring(one->url), L"http://topic/r1");
    QzFreePGroupTopic(one);

    auto* impl = session_->GetPGroupManager().GetImplementation();
    qzsys::xml::CXmlDocument doc;
    doc.LoadXml(
        L"<group-category version=\"1\"><category id=\"1\" value=\"A\"><category id=\"11\" "
        L"value=\"A1\"><category id=\"111\" value=\"deep\"/></category></category>"
        L"<category id=\"2\" value=\"B\"/></group-category>");
    // The parser is fed directly, in place of an answer from the service. The tree goes three deep
    // on one side (A, A1, deep) and has a bare B on the other, so both the depth limit and a
    // category without children are covered.
    impl->ParseGetGroupCategorys(*doc.RootElement());
    _QzPGroupCategoryList* categories = QzQueryPGroupCategories(agent_);
    ASSERT_NE(categories, nullptr);
    ASSERT_EQ(categories->count, 2u);
    ASSERT_EQ(categories->categories[0].childCount, 1u);
    EXPECT_EQ(std::wstring(categories->categories[0].children[0].name), L"A1");
    // A1 does have a child in the document, yet its pointer is null, just as for B, which has
    // none. A client cannot tell a cut-off level from an empty one.
    EXPECT_EQ(categories->categories[0].children[0].children, nullptr) << "two levels only";
    EXPECT_EQ(categories->categories[1].children, nullptr);
    QzFreePGroupCategories(categories);

    auto pick = std::make_shared<qzbiz::CPersonalGroup>();
    pick->SetUri(L"sip:PG7@d.example");
    pick->SetDisplayName(L"Seven");
    impl->m_recommendGroups.push_back(pick);
    _QzPGroupList* rec = QzQueryRecommendPGroup(agent_);
    ASSERT_NE(rec, nullptr);
    // A recommended group is listed with handle 0, a value the other group functions refuse, so a
    // client has to work from its uri and name.
    EXPECT_EQ(rec->groups[0].handle, 0);
    EXPECT_EQ(std::wstring(rec->groups[0].name), L"Seven");
    QzFreeRecommendPGroup(rec);
    EXPECT_EQ(qzlib::qz_heap_root_count(), 0u);
}

// What the group table's message slot was called with, as text.
std::vector<std::wstring> g_groupMessages;
// Each call becomes one line of group handle, member handle and body, so a single comparison
// checks count, order, handles and text. A null body is written as (null), because building a
// wstring from a null pointer is undefined.
void OnGroupMessage(int32_t, _QzPGroupReceiveMessageArgs a) {
    g_groupMessages.push_back(std::to_wstring(a.groupHandle) + L" " +
                              std::to_wstring(a.memberHandle) + L" " +
                              (a.body ? a.body : L"(null)"));
}

// Reading the member list gives every member a contact; for a member who is nobody's buddy that
// is a stranger made for the service id alone, whose address is shorter than the member's.
// Messages must reach the table whoever wrote them.
TEST_F(QzPGroupTest, AMembersMessageReachesTheTableWhetherOrNotTheWriterIsABuddy) {
    {
        // 502 is a buddy, 501 is not.
        qzsys::xml::CXmlDocument document;
        document.LoadXml(
            W("<results><user-info><contact-list version=\"1\"><buddies>"
              "<b i=\"u502\" u=\"sip:502@d.example\" n=\"Bo\"/></buddies>"
              "</contact-list></user-info></results>"));
        // The contact list is loaded before signing in and before the members arrive, so 502 is
        // already a buddy when the members are matched with contacts.
        session_->GetContactManager().LoadContactListFromReg(document.RootElement());
    }
    SignIn();
    Answer(Last("I"), 200);
    _QzPGroupSignalSet table{};
    table.OnMessageReceived = &OnGroupMessage;
    ASSERT_EQ(QZ_OK, QzRegisterPGroupEventHandlers(agent_, table));
    const int group = Handle(1001);
    int32_t handles[] = {group};
    const size_t before = Sent();
    ASSERT_EQ(QZ_OK, QzOpenPGroup(agent_, handles, 1));
    ASSERT_EQ(EventOf(before), "PGGetGroupMembers");
    using pgroup_test::PGroupTest;
    Answer(before, 200,
           PGroupTest::MembersAnswer(1001, "1", "1",
                                     PGroupTest::Member(900, "identity=\"1\"") +
                                         PGroupTest::Member(501) + PGroupTest::Member(502)));
    // This query is part of the scenario and not just a way to get handles, since reading the list
    // is what creates the stranger's contact. The answer's order is 900, 501, 502, so index 1 is
    // the stranger and index 2 the buddy.
    _QzPGroupMemberList* members = QzQueryPGroupMembers(agent_, group);
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->count, 3u);
    const int stranger = members->members[1].memberHandle;
    const int buddy = members->members[2].memberHandle;
    QzFreePGroupMembers(members);

    g_groupMessages.clear();
    for (const auto& [writer, text] : std::vector<std::pair<std::string, std::string>>{
             {"501", "from a stranger"}, {"502", "from a buddy"}}) {
        auto request = std::make_shared<qzprotocol::pelq::CPelqRequest>(L"M", L"sip:900@d.example");
        // The sender header F holds the group's address, and the person who wrote the message is
        // named only in SO. The member handle in the event has to be found from SO.
        request->AddHeader(
            std::make_shared<qzprotocol::pelq::CPelqHeader>(L"F", W(PGroupTest::GroupUri(1001))));
        request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqHeader>(
            L"SO", W("sip:" + writer + "@d.example")));
        request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqCallIdHeader>(77));
        request->SetBody(W(text));
        // Calling the downlink hands the request to the core as if it had arrived from the
        // service.
        connection_->Downlink()(qzprotocol::pelq::TDownlinkPelqPackage{request});
    }
    // Both messages are handed in first and the dispatcher is run once. After that both slot calls
    // must have happened, in the order of arrival.
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    const std::wstring g = std::to_wstring(group) + L" ";
    EXPECT_EQ(g_groupMessages,
              (std::vector<std::wstring>{g + std::to_wstring(stranger) + L" from a stranger",
                                         g + std::to_wstring(buddy) + L" from a buddy"}));
}

}  // namespace

namespace {

_QzAsyncArgs g_smsArgs{};
// The counter is needed beside the stored arguments: a zeroed g_smsArgs has result 0, which looks
// like success, so only the count proves that the callback ran. Globals outlive a test, hence the
// reset at its start.
int g_smsCalls = 0;
void OnSms(_QzAsyncArgs args) {
    g_smsArgs = args;
    ++g_smsCalls;
}

TEST_F(QzPGroupTest, AGroupSmsGoesToTheGroupsAddressHtmlEncoded) {
    SignIn();
    g_smsCalls = 0;
    const int group = Handle(1001);
    const size_t before = Sent();
    // The 7 is the caller's own context value. It must come back unchanged in the callback, so
    // that a client can match a result to its call.
    _QzAsyncArgs args{agent_, 7, 0};
    auto& settings = session_->GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    // This setting chooses the request: off gives PGSendSMS, on gives PGSendCatSMS, as the end of
    // the test shows. It is set explicitly so that the result does not depend on a default.
    settings.SetLongSMSSetting(false);
    ASSERT_EQ(QZ_OK, QzSendPGroupSMS(args, group, L"meet at 5 <sharp> & bring water", OnSms));
    ASSERT_EQ(Sent(), before + 1);
    const auto& request = *connection_->sent[before].request;
    EXPECT_EQ(U8(request.Method()), "M");
    EXPECT_EQ(U8(request[L"N"]->Value()), "PGSendSMS");
    EXPECT_EQ(U8(request[L"T"]->Value()), "sip:PG1001@d.example");
    // Each special character is replaced once: < becomes &lt;, > becomes &gt; and & becomes &amp;.
    // The & of a new entity is not encoded again.
    EXPECT_EQ(U8(request.GetBody()), "meet at 5 &lt;sharp&gt; &amp; bring water");
    Answer(before, 200);
    EXPECT_EQ(g_smsCalls, 1);
    EXPECT_EQ(g_smsArgs.agent, agent_);
    EXPECT_EQ(g_smsArgs.context, 7);
    // Success is reported as 0, not as the service's 200.
    EXPECT_EQ(g_smsArgs.result, 0);

    EXPECT_EQ(QZ_NO_AGENT, QzSendPGroupSMS(_QzAsyncArgs{agent_ + 1000, 0, 0}, group, L"x", OnSms));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSendPGroupSMS(args, 0, L"x", OnSms));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSendPGroupSMS(args, 9999, L"x", OnSms));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSendPGroupSMS(args, group, nullptr, OnSms));
    EXPECT_EQ(QZ_BAD_ARGUMENT, QzSendPGroupSMS(args, group, L"", OnSms));
    EXPECT_EQ(Sent(), before + 1);
    // A null callback: sent all the same; with the long-SMS setting as a long SMS.
    settings.SetLongSMSSetting(true);
    EXPECT_EQ(QZ_OK, QzSendPGroupSMS(args, group, L"again", nullptr));
    ASSERT_EQ(Sent(), before + 2);
    EXPECT_EQ(U8((*connection_->sent[before + 1].request)[L"N"]->Value()), "PGSendCatSMS");
    Answer(before + 1, 500);
    // The count is still 1 after the refused calls, which did pass OnSms, and after the 500 answer
    // to the call without a callback. A refusal is told by the return code alone, and a failed
    // answer must cope with the null callback.
    EXPECT_EQ(g_smsCalls, 1);
}

}  // namespace
