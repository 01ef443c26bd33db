// Opening and closing conversations, starting their dialogs either way, and
// what becomes of each message sent.
#include "qzbiz/message/tests/ConversationTestSupport.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Drives two openings through the fake main connection and reads back what was sent. SentCount,
// Request, Body and AnswerMain share one index, the place of a request in the order sent on that
// connection, so here 0 and 1 are the two opening requests and 2 is the Ack. A step that sends one
// request more shifts the later numbers, here and in the tests below.
TEST_F(ConversationTest, HandlesCountFromTheirBasesAndTheMainConnectionInviteIsAcknowledged) {
    // With the tunnel in use no conversation server is chosen, so opening a conversation sends an
    // Invite on the main connection instead of StartChat.
    UseTunnel();
    auto first = manager().OpenConversation(Buddy("501")->GetHandle());
    auto second = manager().OpenConversation(Buddy("502")->GetHandle());
    ASSERT_TRUE(first && second);
    // Conversations and dialogs count separately: 8193 is 0x2001 and 4097 is 0x1001, one above
    // 0x2000 and 0x1000. The log lines in these tests name the dialog handle, which is why they
    // start at 4097.
    EXPECT_EQ(first->GetHandle(), 8193);
    EXPECT_EQ(first->GetCurrentDialog()->GetHandle(), 4097);
    EXPECT_EQ(second->GetHandle(), 8194);
    EXPECT_EQ(second->GetCurrentDialog()->GetHandle(), 4098);
    // Opening the same buddy again gives back the existing conversation, and an unknown handle
    // gives null. Neither sends anything, which is why the count below is still two.
    EXPECT_EQ(manager().OpenConversation(Buddy("501")->GetHandle()), first);
    EXPECT_FALSE(manager().OpenConversation(99999));

    ASSERT_EQ(SentCount(), 2u);
    const auto& invite = Request(0);
    EXPECT_EQ(U8(invite.Method()), "I");
    EXPECT_EQ(HeaderOf(invite, L"T"), "sip:501@d.example");
    EXPECT_EQ(AllOf(invite, L"K"), "text/html-fragment,multiparty");
    EXPECT_EQ(Body(0), " s=session m=message ");
    EXPECT_EQ(HeaderOf(invite, L"Q"), "1 I");

    // A provisional answer is not the outcome; the plain-text peer's 200 is.
    AnswerMain(0, 100);
    // Naming plain text as what the peer takes sets the dialog's content type to 0, which later
    // decides how messages to it are written.
    AnswerMain(0, 200, {{L"K", L"text/plain"}});
    auto dialog = first->GetCurrentDialog();
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    EXPECT_EQ(dialog->GetMessageContentType(), 0);
    // Three requests after two answers: the 100 brought no Ack of its own, the 200 brought one.
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(U8(Request(2).Method()), "A");
    EXPECT_EQ(HeaderOf(Request(2), L"I"), HeaderOf(invite, L"I"));
    EXPECT_EQ(HeaderOf(Request(2), L"Q"), "2 A");
    // A status line reads handle, old status, new status. 0 is idle, 1 starting, 2 established and
    // 3 closed; the second dialog stays at 1 because its Invite, request 1, is never answered.
    EXPECT_EQ(clog_->Take(),
              (Lines{"status 4097 0>1 r0", "status 4098 0>1 r0", "status 4097 1>2 r0"}));
}

TEST_F(ConversationTest, AMessageQueuedWhileTheDialogStartsGoesOutAsPlainTextOnceEstablished) {
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    // The 1 marks the text as HTML. Since the dialog is still starting, the message is put in the
    // dialog's temporary list and the Invite stays the only request sent.
    auto message = manager().AsyncSendImMessage2(dialog, L"<b>hi</b> there", 1, false);
    ASSERT_TRUE(message);
    EXPECT_EQ(dialog->GetTemporaryMessages().size(), 1u);
    EXPECT_EQ(SentCount(), 1u);
    AnswerMain(0, 200, {{L"K", L"text/plain"}});
    ASSERT_EQ(SentCount(), 3u);  // Ack, then the message
    const auto& m = Request(2);
    EXPECT_EQ(U8(m.Method()), "M");
    EXPECT_EQ(HeaderOf(m, L"T"), "sip:501@d.example");
    EXPECT_EQ(HeaderOf(m, L"C"), "text/plain");
    EXPECT_EQ(AllOf(m, L"K"), "SaveHistory");
    // The conversion happens when the queue is flushed, not when the message is queued, because
    // the peer's content type is known only from the 200: "<b>hi</b> there" leaves as "hi there".
    EXPECT_EQ(Body(2), "hi there");
    EXPECT_EQ(HeaderOf(m, L"I"), HeaderOf(Request(0), L"I"));
    EXPECT_EQ(HeaderOf(m, L"Q"), "3 M");
    EXPECT_TRUE(dialog->GetTemporaryMessages().empty());
    // One send is in flight, the unanswered message; the Ack is not counted. This counter is what
    // makes a later close wait.
    EXPECT_EQ(dialog->GetSendsInFlight(), 1);
}

// Each answer to a sent message and what it leads to, once.
struct AnswerCase {
    int status;  // 0 time-out, 1 not sent
    // Body of the answer. It matters for 486, where the reason in it picks the failure code, and
    // for 280, where it carries the SMS counts.
    std::string body;
    // Log lines expected after the answer, in order. Empty means the answer is taken without
    // anything being raised.
    std::vector<std::string> signals;
};

// Each case runs on a fresh fixture, so handles start over and the expected lines can all name
// dialog 4097.
class ConversationAnswerTest : public ConversationTest,
                               public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConversationAnswerTest, LeadsToItsOutcomeOnce) {
    const AnswerCase& c = GetParam();
    UseTunnel();
    auto conversation = manager().OpenConversation(Buddy("501")->GetHandle());
    auto dialog = conversation->GetCurrentDialog();
    // The Invite is request 0 and its Ack request 1, so the message sent below is request 2.
    AnswerMain(0, 200);
    // Take hands over the log and empties it. Without this call the status lines of the start
    // would be compared with the outcome.
    clog_->Take();
    auto message = manager().AsyncSendImMessage(dialog, L"hello", 0, false);
    ASSERT_EQ(SentCount(), 3u);
    AnswerMain(2, c.status, {}, c.body);
    EXPECT_EQ(clog_->Take(), c.signals);
    // The count must come back to zero for failures and time-outs as well as for success, or a
    // later close would wait for an answer that has already come.
    EXPECT_EQ(dialog->GetSendsInFlight(), 0);
    // A first line that begins with "failed" means the message itself must be marked as failed.
    // The "sms" line and an empty list both leave its status at NONE, since those messages were
    // accepted.
    const bool failed = !c.signals.empty() && c.signals[0].rfind("failed", 0) == 0;
    EXPECT_EQ(message->GetStatus(), failed ? MESSAGE_STATUS_SEND_FAILED : MESSAGE_STATUS_NONE);
    EXPECT_EQ(SentCount(), 3u);  // nothing sent again
}

// The last number of a failed line is the reason: 1 for no answer or not sent, 2 and 3 for the
// daily and monthly SMS limits, 4 for 433, 5 for the 500 and 520 answers, 0 for the other
// refusals. A 486 without a known reason in its body falls back to 0. For 280, "3 40" are the
// day-count and month-count attributes; without a body the message is still accepted, but no
// counts are raised.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConversationAnswerTest,
    ::testing::Values(
        AnswerCase{200, "", {}}, AnswerCase{0, "", {"failed 4097 hello 1"}},
        AnswerCase{1, "", {"failed 4097 hello 1"}}, AnswerCase{404, "", {"failed 4097 hello 0"}},
        AnswerCase{434, "", {"failed 4097 hello 0"}}, AnswerCase{433, "", {"failed 4097 hello 4"}},
        AnswerCase{486,
                   R"(<results><error reason="sms-daily-limit"/></results>)",
                   {"failed 4097 hello 2"}},
        AnswerCase{486,
                   R"(<results><error reason="sms-monthly-limit"/></results>)",
                   {"failed 4097 hello 3"}},
        AnswerCase{486, R"(<results><error reason="busy"/></results>)", {"failed 4097 hello 0"}},
        AnswerCase{486, "", {"failed 4097 hello 0"}}, AnswerCase{500, "", {"failed 4097 hello 5"}},
        AnswerCase{520, "", {"failed 4097 hello 5"}}, AnswerCase{603, "", {"failed 4097 hello 0"}},
        AnswerCase{
            280,
            R"(<results><quota-frequency><frequency name="send-sms" day-count="3" month-count="40"/></quota-frequency></results>)",
            {"sms 4097 3 40"}},
        AnswerCase{280, "", {}}));

TEST_F(ConversationTest, AcceptedAndSmsDeliveredMessagesAreStoredInTheHistory) {
    // The history has to be open before the answers arrive, since the rows are read back from it
    // at the end.
    ASSERT_TRUE(session_.GetHistoryManager().Initialize());
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    AnswerMain(0, 200);
    auto accepted = manager().AsyncSendImMessage(dialog, L"<i>a</i> one", 1, false);
    // The id in the answer's XI header replaces whatever id the message had; the 280 below brings
    // none, so a 32-character id is made on this side.
    AnswerMain(2, 200, {{L"XI", L"server-id-1"}, {L"D", L"Sat, 19 Dec 2026 08:00:00 GMT"}});
    EXPECT_EQ(accepted->GetId(), L"server-id-1");
    auto sms = manager().AsyncSendImMessage(dialog, L"b two", 0, false);
    AnswerMain(3, 280);
    EXPECT_EQ(sms->GetId().size(), 32u);  // made here: no id came with the answer
    auto refused = manager().AsyncSendImMessage(dialog, L"c three", 0, false);
    AnswerMain(4, 500);
    // Two rows for three messages: the one answered with 500 is not stored. The first was sent as
    // HTML and is stored as its plain text, "a one".
    EXPECT_EQ(HistoryRows(),
              "\"Me\"<9001>>\"N501\"<501> 1 a one\n\"Me\"<9001>>\"N501\"<501> 1 b two\n");
}

TEST_F(ConversationTest, A202IsSentAgainOnceAndASecondOneIsReported) {
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    AnswerMain(0, 200);
    clog_->Take();
    manager().AsyncSendImMessage(dialog, L"x", 0, false);
    // A 202 puts the dialog back from established to starting and sends the message again without
    // a new Invite: the four requests are Invite, Ack, message, message.
    AnswerMain(2, 202);
    ASSERT_EQ(SentCount(), 4u);
    EXPECT_EQ(U8(Request(3).Method()), "M");
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 2>1 r0"}));
    // The second 202 ends the retry. The failure is raised, nothing more goes out, and the count
    // of sends in flight is zero again, so the repeat did not leave an extra one behind.
    AnswerMain(3, 202);
    EXPECT_EQ(SentCount(), 4u);
    EXPECT_EQ(clog_->Take(), (Lines{"failed 4097 x 0"}));
    EXPECT_EQ(dialog->GetSendsInFlight(), 0);
}

TEST_F(ConversationTest, A481SendsOnceMoreThroughANewConversationAndReportsOnlyIfThatFails) {
    UseTunnel();
    auto old = manager().OpenConversation(Buddy("501")->GetHandle());
    auto dialog = old->GetCurrentDialog();
    AnswerMain(0, 200);
    clog_->Take();
    auto message = manager().AsyncSendImMessage(dialog, L"y", 0, false);
    AnswerMain(2, 481);
    // A new conversation starts; the message waits in it, nothing is reported.
    ASSERT_EQ(manager().GetConversations().size(), 1u);
    auto fresh = manager().GetConversations().front();
    EXPECT_NE(fresh, old);
    // The order shows the steps: the new dialog, 4098, starts first, and only then does the old
    // one go from established to closed. No Bye is sent for the old dialog, as the fourth request
    // is the new Invite.
    EXPECT_EQ(clog_->Take(), (Lines{"status 4098 0>1 r0", "status 4097 2>3 r0"}));
    ASSERT_EQ(SentCount(), 4u);
    EXPECT_EQ(U8(Request(3).Method()), "I");
    AnswerMain(3, 200);
    // The 200 brings the Ack as request 4 and the waiting message as request 5.
    ASSERT_EQ(SentCount(), 6u);
    EXPECT_EQ(Body(5), "y");
    AnswerMain(5, 481);  // the second time it is reported
    EXPECT_EQ(clog_->Take(), (Lines{"status 4098 1>2 r0", "failed 4098 y 0"}));
}

TEST_F(ConversationTest, ClosingOneConversationFailsOnlyItsOwnQueue) {
    UseTunnel();
    auto a = manager().OpenConversation(Buddy("501")->GetHandle());
    auto b = manager().OpenConversation(Buddy("502")->GetHandle());
    manager().AsyncSendImMessage(a->GetCurrentDialog(), L"to a", 0, false);
    manager().AsyncSendImMessage(b->GetCurrentDialog(), L"to b", 0, false);
    clog_->Take();
    manager().CloseConversation(a, false);
    // The queue is failed before the dialog is reported closed, so a listener hears of its message
    // while the dialog is still in its old status. With nothing in flight, even an unforced close
    // takes effect at once.
    EXPECT_EQ(clog_->Take(), (Lines{"failed 4097 to a 1", "status 4097 1>3 r0"}));
    EXPECT_EQ(b->GetCurrentDialog()->GetTemporaryMessages().size(), 1u);
    // Request 1 is b's Invite, and a's was 0. The message is then looked up from the end of the
    // list, so the check does not depend on what closing a may have sent.
    AnswerMain(1, 200);
    EXPECT_EQ(Body(SentCount() - 1), "to b");
}

TEST_F(ConversationTest, LeavingTheSignedInStateFailsEveryQueue) {
    UseTunnel();
    auto a = manager().OpenConversation(Buddy("501")->GetHandle());
    auto b = manager().OpenConversation(Buddy("502")->GetHandle());
    manager().AsyncSendImMessage(a->GetCurrentDialog(), L"to a", 0, false);
    manager().AsyncSendImMessage(b->GetCurrentDialog(), L"to b", 0, false);
    clog_->Take();
    // The arguments are the old and the new status, and 4 is signed in. The first call enters that
    // state so that the second one leaves it.
    LoginStatus(2, 4);
    LoginStatus(4, 0);
    // Both queues fail with reason 1, but no status line appears: leaving the signed-in state
    // empties the queues without closing the dialogs.
    EXPECT_EQ(clog_->Take(), (Lines{"failed 4097 to a 1", "failed 4098 to b 1"}));
}

TEST_F(ConversationTest, CloseWithASendInFlightWaitsForItsAnswer) {
    UseTunnel();
    auto conversation = manager().OpenConversation(Buddy("501")->GetHandle());
    auto dialog = conversation->GetCurrentDialog();
    AnswerMain(0, 200);
    manager().AsyncSendImMessage(dialog, L"z", 0, false);
    manager().CloseConversation(conversation, false);
    // The unforced close is only noted on the dialog. The conversation stays in the manager's list
    // so that the answer still finds its message.
    EXPECT_TRUE(dialog->IsClosePending());
    EXPECT_EQ(manager().GetConversations().size(), 1u);
    AnswerMain(2, 200);
    EXPECT_TRUE(manager().GetConversations().empty());
    // The answer completes the pending close: the conversation is removed and the Bye follows as
    // the last request. On the main connection it carries the peer's address, unlike the Bye on a
    // conversation server.
    EXPECT_EQ(U8(Request(SentCount() - 1).Method()), "B");
    EXPECT_EQ(HeaderOf(Request(SentCount() - 1), L"T"), "sip:501@d.example");
}

TEST_F(ConversationTest, AMessageToAnIdleOrClosedDialog) {
    UseTunnel();
    // A blacklisted buddy: the dialog is not started, the message goes at once as plain text.
    auto entry = std::make_shared<CBlockContact>();
    entry->m_uri = L"sip:503@d.example";
    list().AddToBlackList(entry);
    auto conversation = manager().OpenConversation(Buddy("503")->GetHandle());
    auto dialog = conversation->GetCurrentDialog();
    EXPECT_EQ(SentCount(), 1u);  // the open's own Invite
    // A refused Invite returns the dialog to idle rather than closing it, so it can still be used
    // for sending.
    AnswerMain(0, 486);
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_IDLE);
    manager().AsyncSendImMessage(dialog, L"<b>bold</b>", 1, false);
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(Body(1), "bold");
    EXPECT_EQ(HeaderOf(Request(1), L"T"), "sip:503@d.example");
    clog_->Take();
    manager().CloseConversation(conversation, true);
    // The test still holds the closed dialog. The call returns a message object even so, and the
    // failure comes through the log with reason 0; callers cannot take a non-null result as sent.
    auto late = manager().AsyncSendImMessage(dialog, L"late", 0, false);
    ASSERT_TRUE(late);
    // Still two: neither the forced close of an idle dialog nor the late message sent a request.
    EXPECT_EQ(SentCount(), 2u);
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 0>3 r0", "failed 4097 late 0"}));
}

TEST_F(ConversationTest, NudgesWaitForTheDialogAndPlainTextPeersGetNone) {
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    manager().AsyncSendNudge(dialog);
    EXPECT_EQ(SentCount(), 1u);
    // This answer names no content types, and the nudge still goes out after the Ack. Only the
    // peer that answers with plain text alone, further down, gets none.
    AnswerMain(0, 200);
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(U8(Request(2).Method()), "IN");
    EXPECT_EQ(Body(2), "<is-composing><state>nudge</state></is-composing>");
    manager().AsyncSendNudge(dialog);  // established: at once
    EXPECT_EQ(SentCount(), 4u);
    auto plain = manager().OpenConversation(Buddy("502")->GetHandle())->GetCurrentDialog();
    // Request 4 is the second peer's Invite, after Invite, Ack and two nudges for the first.
    AnswerMain(4, 200, {{L"K", L"text/plain"}});
    const size_t before = SentCount();
    manager().AsyncSendNudge(plain);
    EXPECT_EQ(SentCount(), before);
}

TEST_F(ConversationTest, ImagesAreOfferedForTheirOwnMessageOnly) {
    UseTunnel();
    std::vector<std::string> offered;
    // The sink records each offered path, so both the order and the number of offers can be
    // checked.
    manager().SetImageOfferSink([&](const CConversationManager::DialogPtr&,
                                    const std::wstring& path,
                                    const TParticipantsInput&) { offered.push_back(U8(path)); });
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    AnswerMain(0, 200);
    auto first = manager().AsyncSendImMessage(dialog, L"one", 0, false);
    // The image is tied to the message just sent and held until that message is accepted. The
    // requests are Invite 0, Ack 1, "one" 2 and "two" 3.
    manager().PushDirectImageToSendList(dialog, first, {}, L"/a.png");
    manager().PushDirectImageToSendList(dialog, first, {}, L"/b.png");
    auto second = manager().AsyncSendImMessage(dialog, L"two", 0, false);
    manager().PushDirectImageToSendList(dialog, second, {}, L"/c.png");
    AnswerMain(3, 200);  // the second message's answer
    EXPECT_EQ(offered, (Lines{"/c.png"}));
    AnswerMain(2, 200);
    // Images of one message are offered in the order they were pushed, even though the later
    // message was answered first.
    EXPECT_EQ(offered, (Lines{"/c.png", "/a.png", "/b.png"}));
    AnswerMain(2, 200);  // a repeated answer offers nothing again
    EXPECT_EQ(offered.size(), 3u);
}

// ---------------------------------------------------------------------------
// The conversation-server way

class ConversationServerTest : public ConversationTest {
protected:
    // Opens a chat with 501 and brings it to its registration on the server.
    std::shared_ptr<CFakeCsConnection> StartOnServer(CConversationManager::DialogPtr& dialog,
                                                     const Headers& registerAnswer,
                                                     const char* sid = "501") {
        dialog = manager().OpenConversation(Buddy(sid)->GetHandle())->GetCurrentDialog();
        // Request 0 has to be the StartChat, so a test that calls this a second time must clear
        // the main connection's sent list first, and must not have switched to the tunnel before.
        EXPECT_EQ(EventOf(0), "StartChat");
        AnswerMain(0, 200,
                   {{L"A", L"CS address=\"127.0.0.9:8080;127.0.0.9:443\",credential=\"tok\""}});
        // Once connected, the server link has already sent its registration. Answering it with the
        // caller's headers sets the dialog's lifetime and what the other side supports.
        auto cs = ConnectCs();
        EXPECT_EQ(cs->sent.size(), 1u);
        AnswerOn(*cs, 0, 200, registerAnswer);
        return cs;
    }
};

TEST_F(ConversationServerTest, StartChatRegisterAndInviteThenMessagesGoOnTheServer) {
    CConversationManager::DialogPtr dialog;
    auto cs = StartOnServer(dialog, {{L"X", L"400"}, {L"K", L"nudge"}});
    ASSERT_EQ(csConfigs_.size(), 1u);
    EXPECT_EQ(U8(csConfigs_[0].server), "127.0.0.9");
    EXPECT_EQ(csConfigs_[0].port, 8080);
    const auto& reg = *cs->sent[0].request;
    EXPECT_EQ(U8(reg.Method()), "R");
    EXPECT_EQ(HeaderOf(reg, L"A"), "TICKS auth=\"tok\"");
    EXPECT_EQ(AllOf(reg, L"K"), "text/html-fragment,nudge,multiparty,FileTransferV4");
    EXPECT_TRUE(dialog->GetOtherSupportNudge());
    EXPECT_EQ(dialog->GetExpires().value_or(-1), 400);
    // The accepted registration sends the invitation of the peer at once, as request 1 on the
    // server link.
    ASSERT_EQ(cs->sent.size(), 2u);
    EXPECT_EQ(EventOf(0), "StartChat");
    EXPECT_EQ(U8(cs->sent[1].request->GetBody()),
              R"(<args><contacts><contact uri="sip:501@d.example" /></contacts></args>)");
    // Accepting the invitation does not establish the dialog yet; that takes the UserEntered event
    // from the server.
    AnswerOn(*cs, 1, 200);

    // Still starting: the message waits until the peer enters.
    auto message = manager().AsyncSendImMessage(dialog, L"<b>hi</b>", 1, false);
    EXPECT_EQ(cs->sent.size(), 2u);
    clog_->Take();
    // Feeds the event in as if the server had pushed it. It establishes the dialog, which in turn
    // releases the queued message, this time kept as HTML.
    cs->Downlink()(pelq::TDownlinkPelqPackage{MakeRequest(
        L"BN", {{L"N", L"conversation"}},
        R"(<events><event type="UserEntered"><member uri="sip:501@d.example"/></event></events>)")});
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 1>2 r0"}));
    ASSERT_EQ(cs->sent.size(), 3u);
    const auto& m = *cs->sent[2].request;
    EXPECT_EQ(U8(m.Method()), "M");
    EXPECT_EQ(HeaderOf(m, L"T"), "-");  // the server knows the peer
    EXPECT_EQ(HeaderOf(m, L"C"), "text/html-fragment");
    EXPECT_EQ(U8(m.GetBody()), "<b>hi</b>");
    EXPECT_EQ(connection_->sent.size(), 1u);  // nothing more on the main connection

    // Closing the window keeps a server chat; forcing it sends Bye without To.
    auto conversation = dialog->GetOwner();
    // The message is answered first so that no send is in flight; what keeps the conversation
    // through the next close is then the server chat alone.
    AnswerOn(*cs, 2, 200);
    manager().CloseConversation(conversation, false);
    EXPECT_TRUE(manager().FindConversationByDialog(dialog->GetHandle()));
    manager().CloseConversation(conversation, true);
    // Registration, invitation, message and Bye: the unforced close sent nothing.
    ASSERT_EQ(cs->sent.size(), 4u);
    EXPECT_EQ(U8(cs->sent[3].request->Method()), "B");
    EXPECT_EQ(HeaderOf(*cs->sent[3].request, L"T"), "-");
    EXPECT_FALSE(manager().FindConversationByDialog(dialog->GetHandle()));
}

TEST_F(ConversationServerTest, EveryFailedLinkFallsBackToTheMainConnectionInvite) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    // Each entry breaks the start one step later than those before it or in another way. Whatever
    // the step, exactly one Invite must follow on the main connection.
    const std::vector<Case> cases{
        {"StartChat refused", [this] { AnswerMain(0, 403); }},
        {"StartChat timed out", [this] { AnswerMain(0, 0); }},
        {"no address",
         [this] {
             AnswerMain(0, 200, {{L"A", L"CS credential=\"t\""}});
         }},
        {"port out of range",
         [this] {
             AnswerMain(0, 200, {{L"A", L"CS address=\"h:70000\",credential=\"t\""}});
         }},
        {"connect failed",
         [this] {
             AnswerMain(0, 200, {{L"A", L"CS address=\"h:1\",credential=\"t\""}});
             // Completes the latest connection attempt with a default result, which counts as a
             // failure to connect.
             csDone_.back()(pelq::TPelqConnectionResult{});
         }},
        {"register refused",
         [this] {
             AnswerMain(0, 200, {{L"A", L"CS address=\"h:1\",credential=\"t\""}});
             auto cs = ConnectCs();
             AnswerOn(*cs, 0, 100);  // provisional: nothing yet
             EXPECT_EQ(SentCount(), 1u);
             AnswerOn(*cs, 0, 403);
         }},
        {"invite on the server refused",
         [this] {
             AnswerMain(0, 200, {{L"A", L"CS address=\"h:1\",credential=\"t\""}});
             auto cs = ConnectCs();
             AnswerOn(*cs, 0, 200);
             AnswerOn(*cs, 1, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the list is emptied to make the StartChat request 0
        // again.
        connection_->sent.clear();
        auto conversation = manager().OpenConversation(Buddy("501")->GetHandle());
        c.fail();
        ASSERT_EQ(SentCount(), 2u);
        EXPECT_EQ(U8(Request(1).Method()), "I");
        EXPECT_EQ(HeaderOf(Request(1), L"T"), "sip:501@d.example");
        // The dialog must have let go of its server agent, or it would still look like a server
        // chat after the fallback.
        EXPECT_FALSE(conversation->GetCurrentDialog()->GetCsAgent());
        // Forced, because an open conversation with the same buddy would be handed back to the
        // next case instead of a new one being started.
        manager().CloseConversation(conversation, true);
    }
}

TEST_F(ConversationServerTest, TheServerAddressIsChosenByTheMainConnectionType) {
    std::wstring host;
    uint16_t port = 0;
    EXPECT_FALSE(CConversationManagerImpl::TryToParseAddress(L"h:abc", host, port));
    EXPECT_FALSE(CConversationManagerImpl::TryToParseAddress(L"h:0", host, port));
    EXPECT_FALSE(CConversationManagerImpl::TryToParseAddress(L"h65", host, port));
    // The port is what follows the last colon, so an address with colons in it keeps them, and
    // 65535 is still accepted. Letters, zero and a missing colon are refused above.
    EXPECT_TRUE(CConversationManagerImpl::TryToParseAddress(L"::1:65535", host, port));
    EXPECT_EQ(host, L"::1");
    EXPECT_EQ(port, 65535);

    pelq::CPelqHeader two(L"A", L"CS address=\"a:8080;b:443\",credential=\"c\"");
    pelq::CPelqHeader one(L"A", L"CS address=\"b:443\",credential=\"c\"");
    std::wstring credential;
    ASSERT_TRUE(manager().AnalyseAuthorizationHeader(&two, host, port, credential));
    EXPECT_EQ(host + L":" + std::to_wstring(port) + L" " + credential, L"a:8080 c");
    pelq::TPelqConnectionConfig secure;
    secure.type = pelq::ePelqConnectionTcpSecure;
    // Reopens the main connection as a secure one, which makes the second address in the list the
    // one to use.
    connection_->Open(secure, [](std::function<void()> f) { f(); });
    ASSERT_TRUE(manager().AnalyseAuthorizationHeader(&two, host, port, credential));
    EXPECT_EQ(host + L":" + std::to_wstring(port), L"b:443");
    // The place in the list decides, not the port: the single address is the first entry even
    // though it says 443, and a secure connection finds no second one.
    EXPECT_FALSE(manager().AnalyseAuthorizationHeader(&one, host, port, credential));
    UseTunnel();
    EXPECT_FALSE(manager().AnalyseAuthorizationHeader(&two, host, port, credential));
    EXPECT_FALSE(manager().AnalyseAuthorizationHeader(nullptr, host, port, credential));
}

TEST_F(ConversationServerTest, KeepAlivesRunOnTheSessionTimersAtTheirPeriods) {
    LoginStatus(2, 4);
    LoginStatus(4, 16);
    LoginStatus(16, 4);  // a second sign-in replaces the timers, not adds to them
    EXPECT_EQ(timers_.GetTimerCount(), 2u);
    // The period is not one fixed share of the lifetime: 420 of 600 and 140 of 200 are 70 per
    // cent, while 210 of 400 is little more than half.
    EXPECT_EQ(CConversationManagerImpl::CsKeepAlivePeriod(400), 210);
    EXPECT_EQ(CConversationManagerImpl::CsKeepAlivePeriod(600), 420);
    EXPECT_EQ(CConversationManagerImpl::CsKeepAlivePeriod(200), 140);  // inside a short lifetime

    CConversationManager::DialogPtr dialog;
    auto cs = StartOnServer(dialog, {{L"X", L"600"}});
    AnswerOn(*cs, 1, 200);
    // The third timer is the server keep-alive, added to the two from signing in. With a lifetime
    // of 600 its period is 420 seconds.
    EXPECT_EQ(timers_.GetTimerCount(), 3u);
    // A second registered dialog queues no second server keep-alive.
    CConversationManager::DialogPtr other;
    connection_->sent.clear();
    StartOnServer(other, {{L"X", L"300"}}, "502");
    EXPECT_EQ(timers_.GetTimerCount(), 3u);

    // A three-person chat on the main connection, and an idle one-to-one chat.
    UseTunnel();
    auto multi = manager().OpenConversation(std::list<int>{
        Buddy("504")->GetHandle(), Buddy("503")->GetHandle(), Buddy("502")->GetHandle()});
    ASSERT_TRUE(multi);
    auto md = multi->GetCurrentDialog();
    // No peer answers or enters this chat in the test, so the participants are put in by hand to
    // make it a group, which the main connection's keep-alive is sent for.
    md->GetParticipants().push_back(Buddy("503"));
    md->GetParticipants().push_back(Buddy("502"));
    // Both lists are emptied after the setup so that the counts below are keep-alives alone.
    connection_->sent.clear();
    cs->sent.clear();
    Advance(270);
    EXPECT_EQ(SentCount(), 0u);
    Advance(1);  // due once more than 270 s have passed
    ASSERT_EQ(SentCount(), 1u);
    EXPECT_EQ(U8(Request(0).Method()), "IN");
    EXPECT_EQ(Body(0), "<is-composing><state>keep-alive</state></is-composing>");
    EXPECT_EQ(cs->sent.size(), 0u);  // one-to-one with no transfer: none
    // An unfinished transfer is what earns a one-to-one chat its keep-alive, so from here on each
    // dialog reports one.
    manager().SetUnfinishedTransferSource(
        [](const CConversationManager::DialogPtr&) { return true; });
    // The clock now stands at 270 + 1 + 150 = 421 seconds, just past the 420 of the first server
    // dialog.
    Advance(150);  // 421 s: the server keep-alive (420 s)
    ASSERT_EQ(cs->sent.size(), 1u);
    EXPECT_EQ(U8(cs->sent[0].request->GetBody()),
              "<is-composing><state>keep-alive</state></is-composing>");
    // Clearing the manager takes its three timers off the session's timer list, so none is left to
    // fire afterwards.
    manager().Clear();
    EXPECT_EQ(timers_.GetTimerCount(), 0u);
}

}  // namespace
}  // namespace message_test
