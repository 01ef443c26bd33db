// Requests the service sends: chat messages from buddies, strangers and
// blacklisted contacts, forged senders, invitations, information, options,
// Bye and the participant notifications of multi-party chats.
#include <chrono>
#include <thread>

#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzsys/QzFuncDispatcher.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Adds to ConversationTest what tests of received messages need: a running history, a wait for its
// saves, the answers in a form that compares easily, and a blacklist entry made from a uri alone.
// The tests feed a request in with Serve, then compare the answers, the event log and the stored
// rows.
class ConversationReceiveTest : public ConversationTest {
protected:
    // EXPECT and not ASSERT: a fatal gtest assertion returns from the function, which a
    // constructor does not allow.
    ConversationReceiveTest() { EXPECT_TRUE(session_.GetHistoryManager().Initialize()); }
    // A kept message is answered once its save is committed: runs the history's
    // results until every save made so far has completed.
    void SettleSaves() {
        auto& history = session_.GetHistoryManager();
        // The ten seconds bound the wait, so a stuck save ends in the failed expectation below and
        // not in a hanging test. The steady clock keeps the limit unaffected by changes to the
        // system time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (history.PendingSaves() > 0 && std::chrono::steady_clock::now() < until) {
            // Waiting alone would not bring the count down: the results of the saves are run by
            // this call, on the test's own thread.
            qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
            std::this_thread::yield();
        }
        EXPECT_EQ(history.PendingSaves(), 0u) << "a save that never completes";
    }
    // The answers sent on the signed-in connection, as "code N=event", once the saves settled.
    std::vector<std::string> Answers() {
        SettleSaves();
        std::vector<std::string> out;
        for (const auto& r : connection_->responses)
            out.push_back(std::to_string(r->StatusCode()) + " N=" + HeaderOf(*r, L"N"));
        // Emptying the list makes each call return only the answers since the last one. Tests also
        // call Answers() for this effect alone, to drop what earlier steps produced before they
        // check the next one.
        connection_->responses.clear();
        return out;
    }
    void Block(const std::wstring& uri) {
        auto entry = std::make_shared<CBlockContact>();
        entry->m_uri = uri;
        list().AddToBlackList(entry);
    }
};

// The log keeps the markup of the body while the history row holds plain text: "<b>hello</b> you"
// is logged as it came and stored as "hello you". The number in a log line tells the chats apart,
// here 4097 for the first and 4098 for the second.
TEST_F(ConversationReceiveTest, AMessageFromABuddyOpensAChatIsAnsweredShownAndStored) {
    Serve(L"M",
          {{L"F", L"sip:501@d.example"},
           {L"I", L"77"},
           {L"C", L"text/html-fragment"},
           {L"XI", L"srv-1"}},
          "<b>hello</b> you");
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
    EXPECT_EQ(clog_->Take(), (Lines{"received 4097 sip:501@d.example <b>hello</b> you"}));
    auto conversation = manager().FindConversationByCallID(77);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(manager().FindConversationByUri(L"sip:501@d.example"), conversation);
    // The same call-id from someone else is another chat, not this one.
    Serve(L"M", {{L"F", L"sip:502@d.example"}, {L"I", L"77"}}, "other");
    EXPECT_EQ(clog_->Take(), (Lines{"received 4098 sip:502@d.example other"}));
    // Both chats now carry call-id 77, so a lookup by call-id could not prove the split; the count
    // does.
    EXPECT_EQ(manager().GetConversations().size(), 2u);
    EXPECT_EQ(HistoryRows(),
              "\"N501\"<501>>\"Me\"<9001> 1 hello you\n\"N502\"<502>>\"Me\"<9001> 1 other\n");
}

// The answer is the same plain 200 a buddy gets. The block shows only in the empty log and the
// empty history.
TEST_F(ConversationReceiveTest, AMessageFromABlacklistedContactIsAnsweredButNeitherShownNorStored) {
    Block(L"sip:503@d.example");
    Serve(L"M", {{L"F", L"sip:503@d.example"}, {L"I", L"5"}}, "spam");
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
    EXPECT_TRUE(clog_->Take().empty());
    EXPECT_EQ(HistoryRows(), "");
}

TEST_F(ConversationReceiveTest, APeersSourceHeaderNamesNoOtherSenderInAOneToOneChat) {
    Block(L"sip:503@d.example");
    // Forged: a blacklisted sender claims to be a buddy; a buddy claims to be another.
    Serve(L"M", {{L"F", L"sip:503@d.example"}, {L"I", L"5"}, {L"SO", L"sip:501@d.example"}}, "a");
    // F names 502 and SO names 504; the log line below must credit 502, so SO is ignored in a chat
    // of two.
    Serve(L"M", {{L"F", L"sip:502@d.example"}, {L"I", L"6"}, {L"SO", L"sip:504@d.example"}}, "b");
    // Message "a" leaves no line, since the block is checked against the 503 in F and not the 501
    // claimed in SO. Both messages are still answered.
    EXPECT_EQ(clog_->Take(), (Lines{"received 4098 sip:502@d.example b"}));
    EXPECT_EQ(Answers(), (Lines{"200 N=-", "200 N=-"}));
}

TEST_F(ConversationReceiveTest, InAMultiPartyChatTheSourceNamesTheParticipantWhoWrote) {
    UseTunnel();
    auto conversation = manager().OpenConversation(
        std::list<int>{Buddy("501")->GetHandle(), Buddy("502")->GetHandle()});
    auto dialog = conversation->GetCurrentDialog();
    // Opening a chat with several contacts makes only the first a participant at once; the others
    // are invitees until they enter. 502 is therefore added by hand, as SO is believed only when
    // it names a participant.
    dialog->GetParticipants().push_back(Buddy("502"));
    // The manager picks the call-id of a chat the user opens, so it is read back to address the
    // requests to this chat.
    const std::wstring callId = std::to_wstring(conversation->GetCallID());
    clog_->Take();
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", callId}, {L"SO", L"sip:502@d.example"}}, "x");
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", callId}, {L"SO", L"sip:504@d.example"}}, "y");
    // For "x" the source 502 is a participant and becomes the sender. For "y" the source 504 is
    // not one, so the sender falls back to the 501 in F.
    EXPECT_EQ(clog_->Take(),
              (Lines{"received 4097 sip:502@d.example x", "received 4097 sip:501@d.example y"}));
    // The receivers are the others and the user, never the sender.
    // (one row for each peer of the message)
    EXPECT_EQ(HistoryRows(),
              "\"N502\"<502>>\"N501\"<501>;\"Me\"<9001> 1 x\n"
              "\"N502\"<502>>\"N501\"<501>;\"Me\"<9001> 1 x\n"
              "\"N501\"<501>>\"N502\"<502>;\"Me\"<9001> 1 y\n"
              "\"N501\"<501>>\"N502\"<502>;\"Me\"<9001> 1 y\n");
}

TEST_F(ConversationReceiveTest, StrangersAreRefusedOrMadeChatFriendsBeforeTheirMessageIsShown) {
    // Not a contact and no stranger event: still written to the user. A chat
    // opens, the sender becomes a chat friend, and then the message is shown,
    // stored and answered.
    Serve(L"M", {{L"F", L"sip:700@d.example"}, {L"I", L"9"}}, "who");
    // No answer yet: the message is held until the AddChatFriend request has its own answer, which
    // AnswerMain supplies below.
    EXPECT_EQ(Answers(), Lines{});
    ASSERT_EQ(SentCount(), 1u);
    EXPECT_EQ(EventOf(0), "AddChatFriend");
    EXPECT_TRUE(clog_->Take().empty());
    AnswerMain(0, 200);
    EXPECT_EQ(clog_->Take(), (Lines{"received 4097 sip:700@d.example who"}));
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
    EXPECT_TRUE(manager().FindConversationByUri(L"sip:700@d.example"));

    // With the stranger event: a stranger chat opens (its ability query goes
    // out), and the message is shown and answered once, after the add-chat-friend request.
    Serve(L"M", {{L"F", L"sip:701@d.example"}, {L"I", L"10"}, {L"N", L"XenoIM"}}, "hi there");
    EXPECT_EQ(Answers(), Lines{});
    // Sent requests are counted over the whole test: index 0 was AddChatFriend for 700, so 701
    // adds index 1, the ability query, and index 2, its own AddChatFriend.
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(U8(Request(1).Method()), "O");
    EXPECT_EQ(EventOf(2), "AddChatFriend");
    // Only the status change is logged at this point; the text "hi there" must not appear before
    // request 2 is answered.
    EXPECT_EQ(clog_->Take(), (Lines{"status 4098 0>2 r0"}));
    AnswerMain(2, 200);
    EXPECT_EQ(Answers(), (Lines{"200 N=XenoIM"}));
    EXPECT_EQ(clog_->Take(), (Lines{"received 4098 sip:701@d.example hi there"}));
    EXPECT_EQ(SentCount(), 3u);  // and not asked again

    // Strangers may not write at all: answered with the stranger event, dropped.
    manager().SetStrangerPermissionSource([] { return 0; });
    // This request has no N header, yet its answer carries XenoIM, so the refusal sets the event
    // itself and does not echo it. Having been made a chat friend above does not exempt 701.
    Serve(L"M", {{L"F", L"sip:701@d.example"}, {L"I", L"10"}}, "again");
    EXPECT_EQ(Answers(), (Lines{"200 N=XenoIM"}));
    EXPECT_TRUE(clog_->Take().empty());
    EXPECT_EQ(HistoryRows(),
              "\"701\"<701>>\"Me\"<9001> 1 hi there\n\"700\"<700>>\"Me\"<9001> 1 who\n");
}

// Four reasons to drop a request: an SMS event, a DirectSMS from a PG address, the user's own
// address as sender, and no sender at all.
TEST_F(ConversationReceiveTest, RequestsThatAreNotChatsAreDroppedUnanswered) {
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"N", L"SMS2Talvex"}}, "a");
    Serve(L"M", {{L"F", L"sip:PG55@d.example"}, {L"N", L"DirectSMS"}}, "b");
    Serve(L"M", {{L"F", L"sip:900@d.example"}}, "own");
    Serve(L"M", {}, "no sender");
    // Answers() waits for pending saves first, so an empty list here means no answer, not a late
    // one.
    EXPECT_EQ(Answers(), Lines{});
    EXPECT_TRUE(manager().GetConversations().empty());
}

TEST_F(ConversationReceiveTest, AwayTheUserAutoRepliesOnceAndNeverToAnAutoReply) {
    auto& settings = session_.GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    settings.SetAutoReplyEnabled(true);
    settings.GetAutoReplies() = {L"away now", L"busy"};
    // The index counts from zero: 1 picks "busy", the text expected in the log and in the waiting
    // message.
    settings.SetAutoReplyIndex(1);
    manager().SetOwnPresenceSource([] { return 100; });
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", L"3"}}, "ping");
    // The event "auto-reply" marks this as the other side's automatic answer. It is shown like a
    // normal message but draws no second reply, which keeps two absent users from answering each
    // other without end.
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", L"3"}, {L"N", L"auto-reply"}}, "pong");
    // The reply starts the dialog and waits in it.
    EXPECT_EQ(clog_->Take(),
              (Lines{"received 4097 sip:501@d.example ping", "status 4097 0>1 r0",
                     "autoreply 4097 busy", "received 4097 sip:501@d.example pong"}));
    auto dialog = manager().FindConversationByCallID(3)->GetCurrentDialog();
    ASSERT_EQ(dialog->GetTemporaryMessages().size(), 1u);
    EXPECT_EQ(dialog->GetTemporaryMessages().front()->m_body, L"busy");
    // The StartChat request is still unanswered, which is why the reply sits among the temporary
    // messages and has not been sent.
    EXPECT_EQ(EventOf(SentCount() - 1), "StartChat");
}

TEST_F(ConversationReceiveTest, NudgesTypingByeAndOptionsInADialog) {
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}}, "first");
    clog_->Take();
    Answers();
    Serve(L"IN", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}},
          "<is-composing><state>typing</state></is-composing>");
    Serve(L"IN", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}},
          "<is-composing><state>nudge</state></is-composing>");
    // Both notices are answered, but only the nudge is logged; typing leaves no line.
    EXPECT_EQ(clog_->Take(), (Lines{"nudge 4097 sip:501@d.example"}));
    EXPECT_EQ(Answers(), (Lines{"200 N=-", "200 N=-"}));
    // Options switch the content type and are answered with what was seen.
    Serve(L"O", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}, {L"K", L"text/plain"}});
    auto dialog = manager().FindConversationByCallID(4)->GetCurrentDialog();
    EXPECT_EQ(dialog->GetMessageContentType(), 0);
    // Read directly from the connection, because Answers() gives only the code and the N header
    // and would clear the list before K could be checked.
    ASSERT_EQ(connection_->responses.size(), 1u);
    EXPECT_EQ(AllOf(*connection_->responses[0], L"K"), "text/plain");
    Answers();
    // A share invitation is content sharing's to answer: once, and the content type stays.
    Serve(L"O", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}, {L"K", L"ShareContent"}});
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
    EXPECT_EQ(dialog->GetMessageContentType(), 0);
    Serve(L"B", {{L"F", L"sip:501@d.example"}, {L"I", L"4"}});
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
    EXPECT_TRUE(manager().GetConversations().empty());
    // The status goes straight from 0 to 3: a chat that has only received messages never started
    // its dialog, and Bye still closes it and removes the conversation.
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 0>3 r0"}));
    // Nudge record, then the chat.
    EXPECT_EQ(
        HistoryRows(),
        "\"N501\"<501>>\"Me\"<9001> 2097152 (N501)\xE7\xBB\x99\xE6\x82\xA8\xE5\x8F\x91\xE9\x80"
        "\x81\xE4\xB8\xAA\xE9\x97\xAA\xE5\xB1\x8F\n\"N501\"<501>>\"Me\"<9001> 1 first\n");
}

TEST_F(ConversationReceiveTest, ABlacklistedContactsNudgeIsAnsweredButNotSignalled) {
    UseTunnel();
    Block(L"sip:503@d.example");
    // The user opens this chat, so the nudge finds a dialog by its call-id and silence can only
    // come from the block.
    auto dialog = manager().OpenConversation(Buddy("503")->GetHandle())->GetCurrentDialog();
    const std::wstring callId = std::to_wstring(dialog->GetCallID());
    clog_->Take();
    Serve(L"IN", {{L"F", L"sip:503@d.example"}, {L"I", callId}},
          "<is-composing><state>nudge</state></is-composing>");
    EXPECT_TRUE(clog_->Take().empty());
    EXPECT_EQ(Answers(), (Lines{"200 N=-"}));
}

TEST_F(ConversationReceiveTest, MainConnectionInvitationsOpenEstablishedDialogs) {
    Serve(
        L"I",
        {{L"F", L"sip:502@d.example"}, {L"I", L"40"}, {L"K", L"text/plain"}, {L"K", L"multiparty"}},
        " s=session m=message ");
    auto conversation = manager().FindConversationByCallID(40);
    ASSERT_TRUE(conversation);
    auto dialog = conversation->GetCurrentDialog();
    EXPECT_TRUE(dialog->IsBeInvited());
    // Established as soon as the invitation is handled, with no further request needed. Compare
    // the invitation naming a conversation server, which leaves the dialog starting.
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    ASSERT_EQ(connection_->responses.size(), 1u);
    const auto& answer = *connection_->responses[0];
    EXPECT_EQ(answer.StatusCode(), 200);
    // The two K headers of the invitation come back in their order, and its body is returned
    // unchanged.
    EXPECT_EQ(AllOf(answer, L"K"), "text/plain,multiparty");
    EXPECT_EQ(U8(answer.GetBody()), " s=session m=message ");
    // The same call-id and peer replace the conversation; another peer's does not.
    Serve(L"I", {{L"F", L"sip:502@d.example"}, {L"I", L"40"}}, " s=session m=message ");
    EXPECT_EQ(manager().GetConversations().size(), 1u);
    // With the count still one, a different conversation under call-id 40 shows that the old one
    // was replaced and not reused.
    EXPECT_NE(manager().FindConversationByCallID(40), conversation);
    Serve(L"I", {{L"F", L"sip:503@d.example"}, {L"I", L"40"}}, " s=session m=message ");
    EXPECT_EQ(manager().GetConversations().size(), 2u);
}

TEST_F(ConversationReceiveTest,
       AServerInvitationJoinsTheConversationServerOnceAndSkipsTheBuddyInvite) {
    const Headers invite{{L"F", L"sip:502@d.example"},
                         {L"I", L"41"},
                         {L"XI", L"conv-9"},
                         {L"A", L"CS address=\"10.0.0.1:9000\",credential=\"k\""}};
    // Each "a=user:" line names an invited participant. The last line has no line break after it
    // and must still be read.
    Serve(L"I", invite,
          " s=session m=message \r\na=user:sip:502@d.example\r\na=user:sip:503@d.example");
    Serve(L"I", invite, " s=session m=message ");  // a repeat is ignored
    ASSERT_EQ(manager().GetConversations().size(), 1u);
    auto dialog = manager().GetConversations().front()->GetCurrentDialog();
    EXPECT_EQ(dialog->GetXI(), L"conv-9");
    EXPECT_EQ(dialog->GetInvitedParticipantUris(),
              (std::vector<std::wstring>{L"sip:502@d.example", L"sip:503@d.example"}));
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_STARTING);
    // The repeated invitation is not answered either: one answer and one server connection stand
    // for both requests.
    EXPECT_EQ(connection_->responses.size(), 1u);
    ASSERT_EQ(csConfigs_.size(), 1u);
    EXPECT_EQ(csConfigs_[0].port, 9000);
    auto cs = ConnectCs();
    AnswerOn(*cs, 0, 200);
    // The single request is the one answered just above. A dialog the user started would go on to
    // invite the buddy here.
    EXPECT_EQ(cs->sent.size(), 1u);  // invited: no InviteBuddy
    // The server's message on the dialog's connection is answered there.
    cs->Downlink()(pelq::TDownlinkPelqPackage{
        MakeRequest(L"M", {{L"F", L"sip:502@d.example"}, {L"I", L"1"}}, "via server")});
    EXPECT_EQ(cs->responses.size(), 0u) << "not before the message is saved";
    SettleSaves();
    EXPECT_EQ(cs->responses.size(), 1u);
    // Only the last line is compared, since the dialog's earlier status changes are in the log
    // too.
    EXPECT_EQ(clog_->Take().back(), "received 4097 sip:502@d.example via server");
}

TEST_F(ConversationReceiveTest, ParticipantsEnterAndLeaveAndTheLastOneClosesTheChat) {
    UseTunnel();
    auto conversation = manager().OpenConversation(std::list<int>{
        Buddy("501")->GetHandle(), Buddy("502")->GetHandle(), Buddy("503")->GetHandle()});
    auto dialog = conversation->GetCurrentDialog();
    EXPECT_EQ(dialog->GetInvitees().size(), 3u);
    // Of the three invitees only the first counts as a participant yet; the others must be
    // reported by a notification.
    EXPECT_EQ(dialog->GetParticipants().size(), 1u);
    ASSERT_EQ(SentCount(), 1u);
    EXPECT_EQ(EventOf(0), "CreateTemporaryGroup");
    EXPECT_EQ(
        Body(0),
        R"(<args><participants><participant uri="sip:501@d.example" /><participant uri="sip:502@d.example" /><participant uri="sip:503@d.example" /></participants></args>)");
    const std::wstring callId = std::to_wstring(conversation->GetCallID());
    clog_->Take();
    auto notify = [&](const std::string& type, const std::string& members) {
        Serve(L"BN", {{L"F", L"sip:501@d.example"}, {L"I", callId}, {L"N", L"conversation"}},
              "<events><event type=\"" + type + "\">" + members + "</event></events>");
    };
    // 501 is already a participant, so only 502 is logged as joined. The event types here are in
    // lower and upper case on purpose: their case must not matter.
    notify("userentered", R"(<member uri="sip:501@d.example"/><member uri="sip:502@d.example"/>)");
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 1>2 r0", "joined 4097 sip:502@d.example"}));
    // Neither a member who is not in the chat nor one without a uri may change anything.
    notify("USERLEFT", R"(<member uri="sip:504@d.example"/><member/>)");
    EXPECT_TRUE(clog_->Take().empty());
    notify("USERLEFT", R"(<member uri="sip:502@d.example"/>)");
    EXPECT_EQ(clog_->Take(), (Lines{"left 4097 sip:502@d.example"}));
    notify("USERLEFT", R"(<member uri="sip:501@d.example"/>)");
    // The last participant's leaving closes the dialog, logged as a status change without a "left"
    // line. 503 was invited but never entered, so it does not keep the chat open.
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 2>3 r0"}));
    EXPECT_TRUE(manager().GetConversations().empty());
}

TEST_F(ConversationReceiveTest, InvitingIntoRunningChats) {
    UseTunnel();
    auto one = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    AnswerMain(0, 200);
    // 99999 is the handle of no contact; it is skipped, and the request body names only 502.
    manager().AsyncInviteParticipants(one, std::list<int>{Buddy("502")->GetHandle(), 99999});
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(EventOf(2), "CreateTemporaryGroup");
    EXPECT_EQ(
        Body(2),
        R"(<args><participants><participant uri="sip:502@d.example" /></participants></args>)");
    // An empty list sends nothing, so the count stays at three.
    manager().AsyncInviteParticipants(one, std::list<int>{});
    EXPECT_EQ(SentCount(), 3u);

    // The receive uri decides how people are invited: with a TG address the chat is already a
    // group, so they are added to it and no new group is created.
    one->SetReceiveUri(L"sip:TG7@d.example");
    EXPECT_TRUE(one->IsTempGroup());
    manager().AsyncInviteParticipants(
        one, std::list<int>{Buddy("503")->GetHandle(), Buddy("504")->GetHandle()});
    // One AddParticipant goes out for each contact, index 3 for 503 and index 4 for 504, both for
    // the existing group.
    ASSERT_EQ(SentCount(), 5u);
    EXPECT_EQ(EventOf(3), "AddParticipant");
    EXPECT_EQ(HeaderOf(Request(4), L"T"), "sip:TG7@d.example");
    EXPECT_EQ(
        Body(4),
        R"(<args><temporary-group uri="sip:TG7@d.example"><participant uri="sip:504@d.example" /></temporary-group></args>)");
    // The prefix is compared with its case: "Sip:" is not taken for a group address.
    one->SetReceiveUri(L"Sip:TG7@d.example");
    EXPECT_FALSE(one->IsTempGroup());
}

// Needs no fixture, since the parser is called without a manager object and the comparison is a
// free function.
TEST(ConversationParsing, InvitedParticipantListsAndCaseFolding) {
    using V = std::vector<std::wstring>;
    // The line "x" lacks the "a=user:" prefix and is skipped; the order of the others is kept.
    EXPECT_EQ(CConversationManagerImpl::ParsePelqInvitedParticipantList(
                  L"a=user:sip:1@d\r\nx\r\na=user:sip:2@d\r\n"),
              (V{L"sip:1@d", L"sip:2@d"}));
    EXPECT_EQ(CConversationManagerImpl::ParsePelqInvitedParticipantList(L"s=x\r\na=user:tail"),
              (V{L"tail"}));
    EXPECT_EQ(CConversationManagerImpl::ParsePelqInvitedParticipantList(L"nothing"), V{});
    EXPECT_EQ(wcsicmp(L"XENOim", L"xenoIM"), 0);
    EXPECT_NE(wcsicmp(L"\u0130", L"i"), 0);  // beyond ASCII nothing is folded
    // A string that is the beginning of a longer one sorts before it.
    EXPECT_LT(wcsicmp(L"a", L"ab"), 0);
}

}  // namespace
}  // namespace message_test
