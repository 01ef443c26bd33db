// Group messages: held back until the member list is known, shown and
// answered once, blocked writers dropped, offline ones marked, history rows
// read back with the sqlite3 command, and sending through the group's
// conversation.
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"

namespace pgroup_test {
namespace {

// Adds the message history to the shared fixture, so that a test can follow a message from its
// arrival to the stored row. Answers to incoming messages are counted apart from the requests the
// client sends.
class PGroupMessagesTest : public PGroupTest {
protected:
    // The history has to be open before the first message comes in. EXPECT is used because
    // googletest's fatal ASSERT macros cannot be used in a constructor.
    PGroupMessagesTest() { EXPECT_TRUE(session_.GetHistoryManager().Initialize()); }

    size_t Answers() const { return connection_->responses.size(); }

    // GroupMessage rows as "group sender body", ordered by body.
    std::string GroupRows() {
        // The history is shut down before the command reads its file, so call this last in a test:
        // messages arriving later would find no open history.
        session_.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                                  "select ReceiverUri || ' ' || SenderUri || ' ' || Body || ' ' || "
                                  "MessageType from GroupMessage order by Body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    // Answers the member-list request i with group 1001's members.
    void Members(size_t i, const std::string& members, const std::string& version = "1") {
        // The minor version stays at 1, so a test that wants a changed list to be taken over has
        // to pass another major version. A repeated version keeps the old list.
        AnswerAt(i, 200, MembersAnswer(1001, version, "1", members));
    }
};

TEST_F(PGroupMessagesTest, TheFirstMessageWaitsForTheMemberListAndIsAnsweredOnce) {
    SignInWithGroups({3});
    plog_->Take();
    const size_t before = SentCount();
    // Header D carries the date and XI the message id; both are checked once the message is shown.
    // The second message has neither.
    ServeGroupMessage(1001, 501, "first", {{L"D", L"2011-05-01 08:09:10"}, {L"XI", L"id-1"}});
    ServeGroupMessage(1001, 501, "second");
    EXPECT_EQ(Answers(), 2u) << "each answered when it came";
    EXPECT_EQ(Count("PGGetGroupMembers", before), 2u) << "each started a member-list request";
    EXPECT_TRUE(plog_->messages.empty());

    // Two list requests are waiting, one right behind the other. The one before the index that
    // Find returns is answered first, and this single answer releases both messages.
    Members(Find("PGGetGroupMembers", before) - 1, Member(501, "nickname=\"Ann\" identity=\"3\""));
    ASSERT_EQ(plog_->messages.size(), 2u) << "both shown, in arrival order";
    EXPECT_EQ(U8(plog_->messages[0]->m_body), "first");
    EXPECT_EQ(U8(plog_->messages[1]->m_body), "second");
    // The answer went out on arrival, so releasing a held message must not send another.
    EXPECT_EQ(Answers(), 2u) << "not answered again when shown";
    const auto t = plog_->messages[0]->m_time.ToLocalDateTime();
    EXPECT_EQ(t.year, 2011);
    EXPECT_EQ(t.second, 10);
    EXPECT_EQ(U8(plog_->messages[0]->m_id), "id-1");
    EXPECT_EQ(plog_->messages[0]->m_type, MESSAGE_TYPE_GROUP_MESSAGE);
    EXPECT_EQ(plog_->messages[0]->m_receivers.at(0), Group(1001));
    // The message itself brings no name for its writer. "Ann" comes from the member list, which is
    // why the message cannot be shown before the list is there.
    EXPECT_EQ(U8(plog_->messages[0]->m_sender->GetDisplayName()), "Ann");
    auto stranger = list().FindOrCreateContact(L"sip:501@d.example");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->GetContactType(), 7) << "a writer met in a group";

    // The second answer of the list brings nothing more.
    Members(Find("PGGetGroupMembers", before), Member(501), "1");
    EXPECT_EQ(plog_->messages.size(), 2u);
    EXPECT_EQ(GroupRows(), "1001 501 first 61440\n1001 501 second 61440\n");
}

TEST_F(PGroupMessagesTest, AWriterMissingFromTheListWaitsForALaterList) {
    SignInWithGroups({3});
    const size_t before = SentCount();
    ServeGroupMessage(1001, 502, "from a newcomer");
    // The list arrives without 502. The message is neither shown nor thrown away, as the writer
    // may have joined after this list was made.
    Members(Find("PGGetGroupMembers", before), Member(501));
    EXPECT_TRUE(plog_->messages.empty());
    const size_t again = SentCount();
    pg().OpenGroup(Group(1001));
    // Version 2 is needed here. With version 1 again the client would keep its old list, 502 would
    // stay unknown and the message would go on waiting.
    Members(Find("PGGetGroupMembers", again), Member(501) + Member(502), "2");
    ASSERT_EQ(plog_->messages.size(), 1u);
    EXPECT_EQ(Answers(), 1u);
}

TEST_F(PGroupMessagesTest, BlockedWritersOfflineMarksAndPoliciesDecideWhatIsShown) {
    SignInWithGroups({3});
    // Policy 2 arrives through the personal properties and still lets messages through; compare
    // policy 3 further down.
    AnswerAt(Find("PGGetPersonalInfo"), 200,
             "<results><personal-properties><personal-property group-uri=\"" + GroupUri(1001) +
                 "\" msg-recv-policy=\"2\"/></personal-properties></results>");
    pg().OpenGroup(Group(1001));
    // The list is loaded before any message comes in, so nothing is held back and each log entry
    // below belongs to the message just served.
    Members(SentCount() - 1, Member(501) + Member(502, "isblocked=\"1\""));
    plog_->Take();
    ServeGroupMessage(1001, 502, "blocked");
    // The log is empty altogether: a blocked writer causes no information change for the group
    // either.
    EXPECT_TRUE(plog_->Take().empty());
    // Header N with OfflineMsg is what adds the word "offline" to the log line. The live message
    // after it comes without the mark.
    ServeGroupMessage(1001, 501, "kept", {{L"N", L"OfflineMsg"}});
    ServeGroupMessage(1001, 501, "live");
    EXPECT_EQ(plog_->Take(),
              (std::vector<std::string>{"info 1 33", "message sip:501@d.example n501 kept offline",
                                        "info 1 3", "message sip:501@d.example n501 live"}));
    EXPECT_EQ(Answers(), 3u) << "the blocked writer's message is answered too";

    // Policy 3 takes nothing; a group that is not joined neither; without
    // Source nothing is even answered.
    Group(1001)->MessagePloicy(3);
    ServeGroupMessage(1001, 501, "muted");
    ServeGroupMessage(1777, 501, "elsewhere");
    ServeGroupMessage(1001, 501, "anonymous", {}, false);
    EXPECT_TRUE(plog_->Take().empty());
    // Three answers so far, plus one each for "muted" and "elsewhere". The message without Source
    // adds none, which makes five.
    EXPECT_EQ(Answers(), 5u);
    // What is not shown is not stored: only two of the six messages have a row.
    EXPECT_EQ(GroupRows(), "1001 501 kept 61440\n1001 501 live 61440\n");
}

// A share offer (Options "ShareContent") in the group's conversation is content sharing's to
// answer when the group is the user's and its writer is not blocked there.
TEST_F(PGroupMessagesTest,
       AShareOfferInTheGroupsConversationReachesSharingUnlessTheWriterIsBlocked) {
    SignInWithGroups({3});
    const size_t invite = Find("I");
    ASSERT_NE(invite, SIZE_MAX);
    AnswerAt(invite, 200);
    // The offer has to carry the call id of the group's established conversation, because that is
    // how an incoming request finds its way to it.
    const int callId = connection_->sent.at(invite).request->CallId()->CallId();
    pg().OpenGroup(Group(1001));
    Members(SentCount() - 1, Member(501) + Member(502, "isblocked=\"1\""));
    // Builds an offer with the group in header F and the writer in SO, hands it to the client as
    // if it had arrived, and returns how many answers it caused. The request address is the user's
    // own.
    const auto offer = [&](int group, const char* writer) {
        auto request = std::make_shared<pelq::CPelqRequest>(L"O", L"sip:900@d.example");
        request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"F", W(GroupUri(group))));
        if (writer) request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"SO", W(writer)));
        request->AddHeader(std::make_shared<pelq::CPelqCallIdHeader>(callId));
        request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"K", L"ShareContent"));
        const size_t before = Answers();
        connection_->Downlink()(pelq::TDownlinkPelqPackage{request});
        return Answers() - before;
    };
    EXPECT_EQ(offer(1001, "sip:501@d.example"), 1u) << "a member's offer is answered";
    EXPECT_EQ(offer(1001, "sip:503@d.example"), 1u) << "one the list does not hold yet too";
    // Without an SO header there is no writer to look up, so the blocking check cannot apply and
    // the offer goes through.
    EXPECT_EQ(offer(1001, nullptr), 1u);
    // Dropped means that not even a refusal is sent; the difference in the answer count stays 0.
    EXPECT_EQ(offer(1001, "sip:502@d.example"), 0u) << "a blocked member's is dropped";
}

TEST_F(PGroupMessagesTest, HeldBackMessagesStayBounded) {
    SignInWithGroups({3});
    const size_t before = SentCount();
    // 25 messages over the limit. The bodies count up from m1000, so m1000 to m1024 have to go and
    // m1025 is the oldest one left.
    const size_t total = CPGroupManagerImpl::kMaxHeldMessagesPerGroup + 25;
    // The list stays unanswered throughout the loop, so every message goes into the queue of the
    // same group.
    for (size_t i = 0; i < total; ++i) ServeGroupMessage(1001, 501, "m" + std::to_string(1000 + i));
    Members(Find("PGGetGroupMembers", before), Member(501));
    ASSERT_EQ(plog_->messages.size(), CPGroupManagerImpl::kMaxHeldMessagesPerGroup);
    EXPECT_EQ(U8(plog_->messages.front()->m_body), "m1025") << "the oldest gave way";
    EXPECT_EQ(U8(plog_->messages.back()->m_body), "m" + std::to_string(1000 + total - 1));
}

// The history keys group rows by message id: two equal texts in one second
// must not share one, or the second would be lost.
TEST_F(PGroupMessagesTest, WithoutXIEveryMessageGetsItsOwnId) {
    SignInWithGroups({3});
    pg().OpenGroup(Group(1001));
    Members(SentCount() - 1, Member(501));
    // The first two messages agree in writer, text and second, so no id built from these alone
    // could tell them apart.
    ServeGroupMessage(1001, 501, "same", {{L"D", L"2011-05-01 08:09:00"}});
    ServeGroupMessage(1001, 501, "same", {{L"D", L"2011-05-01 08:09:00"}});
    ServeGroupMessage(1001, 501, "same", {{L"D", L"not a date"}});
    ASSERT_EQ(plog_->messages.size(), 3u);
    EXPECT_NE(plog_->messages[0]->m_id, plog_->messages[1]->m_id);
    EXPECT_EQ(plog_->messages[0]->m_id.size(), 32u);
    EXPECT_EQ(plog_->messages[0]->m_time, plog_->messages[1]->m_time);
    // Only the year is compared, since the clock moves on between the arrival and this check.
    EXPECT_EQ(plog_->messages[2]->m_time.ToLocalDateTime().year,
              qzsys::CPcTime::Now().ToLocalDateTime().year)
        << "an unreadable date: now";
    EXPECT_EQ(GroupRows(), "1001 501 same 61440\n1001 501 same 61440\n1001 501 same 61440\n");
}

TEST_F(PGroupMessagesTest, ABuddyKeepsItsNameAndType) {
    LoadFromReg(R"(<contact-list version="1"><buddies>)"
                R"(<b i="501" u="sip:501@d.example" n="Pal" r="1"/></buddies></contact-list>)");
    SignInWithGroups({3});
    pg().OpenGroup(Group(1001));
    // The list gives this member the nickname n501, which competes with the contact's own name
    // "Pal". The contact's name has to win.
    Members(SentCount() - 1, Member(501));
    ServeGroupMessage(1001, 501, "hi");
    ASSERT_EQ(plog_->messages.size(), 1u);
    EXPECT_EQ(U8(plog_->messages[0]->m_sender->GetDisplayName()), "Pal");
    auto buddy = list().FindContactByUri(L"sip:501@d.example");
    // A writer who was no contact before ends up with type 7. An existing buddy must not be turned
    // into one by writing in a group.
    EXPECT_EQ(buddy->GetContactType(), CONTACT_TYPE_BUDDY);
    EXPECT_EQ(U8(buddy->GetUserSetName()), "Pal");
}

TEST_F(PGroupMessagesTest, SendingGoesThroughTheGroupsConversationAndIsStoredOnAcceptance) {
    SignInWithGroups({3});
    const size_t invite = Find("I");
    ASSERT_NE(invite, SIZE_MAX);
    // The conversation has to be accepted before a message can be sent in it, so the invitation is
    // answered first.
    AnswerAt(invite, 200);  // the group's dialog is established
    _QzPGroupMessageInput input;
    input.groupHandle = Group(1001)->GetHandle();
    input.message = L"hello group";
    input.contentType = 0;
    const size_t before = SentCount();
    pg().AsyncSendGroupMessage(input);
    const size_t sent = Find("M", before);
    ASSERT_NE(sent, SIZE_MAX);
    EXPECT_EQ(U8(Request(sent).GetBody()), "hello group");
    // Content type 0 goes out as an HTML fragment.
    EXPECT_EQ(HeaderOf(Request(sent), L"C"), "text/html-fragment");

    // A message of a group without conversation, or an empty text, goes nowhere.
    input.groupHandle = 999;
    pg().AsyncSendGroupMessage(input);
    input.groupHandle = Group(1001)->GetHandle();
    input.message = L"";
    pg().AsyncSendGroupMessage(input);
    // Still one M request since before: neither the unknown handle 999 nor the empty text sent
    // anything.
    EXPECT_EQ(Count("M", before), 1u);

    // The row is written when the service accepts the message, not when it is sent. It names the
    // group first and the user, 9001, as the sender.
    AnswerAt(sent, 200);
    EXPECT_EQ(GroupRows(), "1001 9001 hello group 61440\n");
}

TEST_F(PGroupMessagesTest, AMessageNeverAcceptedIsNotStored) {
    SignInWithGroups({3});
    AnswerAt(Find("I"), 200);
    _QzPGroupMessageInput input;
    input.groupHandle = Group(1001)->GetHandle();
    input.message = L"lost";
    const size_t before = SentCount();
    pg().AsyncSendGroupMessage(input);
    // Status 0 instead of 200 ends the request without acceptance. The text was sent but leaves no
    // row.
    AnswerAt(Find("M", before), 0);
    EXPECT_EQ(GroupRows(), "");
}

}  // namespace
}  // namespace pgroup_test
