// The share-content manager in one signed-in session whose connection keeps what is sent: the
// test plays the peer's requests and answers by hand, reads the bodies with python's parser and
// the history with sqlite3.
#include "qzbiz/share/FileShareManager.h"

#include <filesystem>
#include <fstream>

#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzbiz/share/FileSession.h"
#include "qzbiz/share/P2PTransport.h"
#include "qzsys/tests/Counterpart.h"

namespace share_test {
namespace {

using namespace message_test;
using Lines = std::vector<std::string>;

const std::string kPeer = "sip:501@d.example";

// Fixture for one signed-in session. PeerDialog has to run before PeerOffers or PeerInfo, because
// it sets the call-id they put into the peer's requests. Events and answers pile up until Signals
// or Answers takes them, so a test calls these between steps to compare only what the next step
// caused.
class FileShareManagerTest : public ConversationTest {
protected:
    FileShareManagerTest() {
        UseTunnel();
        EXPECT_TRUE(session_.GetHistoryManager().Initialize());
        // Each event becomes one line, for example "R1 d<handle> p4097 s5 r0" for id, dialog, peer
        // user, status and reason. A null id is turned into an empty text before it is converted.
        slot_ = shares().GetFileShareSignal().connect([this](const qzbiz::_QzFileTransferArgs& a) {
            signals_.push_back(U8(a.m_shareContentId ? a.m_shareContentId : L"") + " d" +
                               std::to_string(a.m_dialogHandle) + " p" +
                               std::to_string(a.m_peerUserId) + " s" + std::to_string(a.m_status) +
                               " r" + std::to_string(a.m_reason));
        });
        std::filesystem::create_directories(dir_.path() / "in");
    }
    ~FileShareManagerTest() override {
        // Disconnecting comes first, so that events raised while Clear ends the remaining shares
        // no longer reach a fixture that is being torn down.
        slot_.disconnect();
        shares().Clear();
    }

    CFileShareManager& shares() { return session_.GetFileShareManager(); }

    // A dialog with the peer (on the main connection), established; the first one's call-id is
    // the one the peer's requests below carry unless told otherwise.
    std::shared_ptr<CImDialog> PeerDialog(const std::string& sid = "501") {
        auto d = manager().OpenConversation(Buddy(sid)->GetHandle())->GetCurrentDialog();
        // The request just sent is the dialog's invitation, and answering it with 200 brings the
        // dialog up. What this setup left in the recorded answers and the log is dropped below, so
        // tests see only their own traffic.
        AnswerMain(SentCount() - 1, 200);
        EXPECT_EQ(d->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
        // Zero means not set yet. A second PeerDialog leaves the value alone, so later peer
        // requests still go to the first dialog.
        if (call_ == 0) call_ = d->GetCallID();
        connection_->responses.clear();
        clog_->Take();
        return d;
    }

    std::wstring File(const std::string& name, std::size_t size) {
        const std::string path = dir_.file(name);
        std::ofstream out(path, std::ios::binary);
        // The bytes count up in steps of 7 and wrap at 256. Calling this again with the same name
        // overwrites the file, which tests use to offer one path several times.
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
        return W(path);
    }

    // "code body" of the answers sent on the signed-in connection since the last call.
    Lines Answers() {
        Lines out;
        for (const auto& r : connection_->responses)
            out.push_back(std::to_string(r->StatusCode()) + " " + U8(r->GetBody()));
        connection_->responses.clear();
        return out;
    }
    // Takes the events and leaves the list empty, so a bare call serves to discard what came
    // before.
    Lines Signals() { return std::exchange(signals_, {}); }

    // The requests sent since index `from`, as "method action-or-root".
    Lines SentSince(std::size_t from) {
        Lines out;
        for (std::size_t i = from; i < SentCount(); ++i) {
            const auto& r = Request(i);
            std::string what = U8(r.Method());
            const std::string body = U8(r.GetBody());
            // The search text is 8 characters long, so the value starts at a + 8 and runs to the
            // next quote: an IN whose body has action="cancel" yields "IN cancel". An offer has no
            // action in its body and yields just "O".
            const auto a = body.find("action=\"");
            if (a != std::string::npos)
                what += " " + body.substr(a + 8, body.find('"', a + 8) - a - 8);
            out.push_back(what);
        }
        return out;
    }

    // The peer's share-content Info in dialog 4.
    void PeerInfo(const std::string& body, const std::string& from = kPeer, int callId = 0) {
        // A callId of zero stands for call_, the first dialog. Passing another one, or another
        // sender, lets a test play a contact who does not belong to the share.
        Serve(L"IN", {{L"F", W(from)}, {L"I", std::to_wstring(callId ? callId : call_)}}, body);
    }

    std::string TransferRows() {
        // The history is shut down before sqlite3 opens its file from outside. Nothing here starts
        // it again, so a test reads the rows as its last step. Sorting by status and body keeps
        // the result independent of the order in which the shares ended.
        session_.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                                  "select messagetype, status, body from message where "
                                  "messagetype = 16 order by status, body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    // An offer of the peer in dialog 4 with these modes; the receiver session is left waiting.
    void PeerOffers(const std::string& id, const std::string& modes, const std::string& name,
                    std::uint64_t size) {
        // The same id goes on the share and on its file element. The texts are pasted into the XML
        // unescaped, so names must not hold quotes or markup characters. The size is only
        // declared; no such file exists.
        Serve(L"O", {{L"F", W(kPeer)}, {L"I", std::to_wstring(call_)}, {L"K", L"ShareContent"}},
              "<share-content id=\"" + id + "\"><caps modes=\"" + modes +
                  "\" max-size=\"4194303\"/><fileinfo><transmit type=\"p2p\" session-id=\"x\"/>"
                  "<file name=\"" +
                  name + "\" size=\"" + std::to_string(size) + "\" url=\"\" md5=\"m\" id=\"" + id +
                  "\"/></fileinfo></share-content>");
    }

    qzbiz_test::MainThreadQueue main_;
    int call_ = 0;
    std::vector<std::string> signals_;
    boost::signals2::connection slot_;
};

TEST_F(FileShareManagerTest, AnOfferGoesOutAsAnInvitationInItsDialog) {
    auto dialog = PeerDialog();
    const std::size_t before = SentCount();
    // AAEC is the base64 text of the bytes 0, 1 and 2, which the preview check further down
    // expects back in decoded form.
    ASSERT_TRUE(
        shares().AsyncShareContent(dialog, File("a.bin", 5000), L"S1", L"AAEC", 0, false, false));
    EXPECT_FALSE(
        shares().AsyncShareContent(dialog, File("a.bin", 5000), L"S1", L"", 0, false, false))
        << "the same id twice in one dialog";
    ASSERT_EQ(SentCount(), before + 1);
    const auto& o = Request();
    EXPECT_EQ(U8(o.Method()), "O");
    EXPECT_EQ(AllOf(o, L"K"), "ShareContent");
    EXPECT_EQ(HeaderOf(o, L"T"), kPeer);
    // max-size counts units of 1024 bytes, as the limit tests below show, so 4194303 stands for
    // 1024 bytes less than 4 GiB.
    EXPECT_NE(Body().find("<share-content id=\"S1\"><caps modes=\"block;relay;p2p;relayV2;scV2;"
                          "p2pudpv4\" max-size=\"4194303\""),
              std::string::npos)
        << Body();
    EXPECT_NE(Body().find("name=\"a.bin\" size=\"5000\""), std::string::npos);
    EXPECT_TRUE(shares().IsFileSharing(dialog));
    EXPECT_TRUE(shares().GetP2PTransportPtr(call_))
        << "the dialog's transport waits for the accept";

    // A peer that races channels: its modes are kept for the race; the share waits for the accept.
    AnswerMain(before, 200, {},
               "<share-content id=\"S1\"><caps modes=\"block;relay;p2p;relayV2;scV2;p2pudpv4\" "
               "max-size=\"4194303\"/></share-content>");
    EXPECT_EQ(shares().GetP2PTransportPtr(call_)->GetTransportArgs(true).m_peerModes,
              L"block;relay;p2p;relayV2;scV2;p2pudpv4");
    // The peer's 200 alone raises no event: the share stays registered without having moved a
    // byte, as the progress check below confirms.
    EXPECT_EQ(Signals(), Lines{});
    _QzFileTransferInfo info;
    ASSERT_TRUE(shares().GetFileShareInfo(L"S1", info));
    // Direction 1 is a share sent from here; the invitation test below gets 2 for one offered by
    // the peer.
    EXPECT_EQ(info.direction, 1);
    EXPECT_EQ(info.dialog, dialog->GetHandle());
    EXPECT_EQ(std::wstring(info.fileName), L"a.bin");
    EXPECT_EQ(info.fileSize, 5000u);
    // The preview comes decoded, in a buffer of the caller's.
    ASSERT_EQ(info.previewLength, 3);
    ASSERT_NE(info.preview, nullptr);
    // The expected text is built with its length, because its first byte is zero and would end it
    // otherwise.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.preview), 3), std::string("\0\1\2", 3));
    // A successful GetFileShareInfo hands the preview array over to the caller, who has to release
    // it with delete[].
    delete[] info.preview;
    EXPECT_NE(Body(before).find("<preview-image>AAEC</preview-image>"), std::string::npos);
    _QzFileTransferProgress progress;
    ASSERT_TRUE(shares().GetFileProgressInfo(L"S1", progress));
    EXPECT_EQ(progress.completedSize, 0u);
    EXPECT_FALSE(shares().GetFileProgressInfo(L"nope", progress));
    EXPECT_FALSE(shares().GetFileShareInfo(L"nope", info));
}

TEST_F(FileShareManagerTest, ARefusedOfferIsReportedWithItsReasonCancelledAndRecorded) {
    struct Case {
        int status;  // 0 a time-out
        std::string body;
        std::size_t size;
        std::string signal;
    };
    // Only a 420 gives reason 7; a time-out and a 486 both give 0. In the last case the peer
    // accepts but states a limit of 2 units, 2048 bytes, so 2049 bytes fail here with reason 1.
    const Case cases[] = {
        {420, "", 3000, "S s6 r7"},
        {0, "", 3000, "S s6 r0"},
        {486, "", 3000, "S s6 r0"},
        // One byte beyond what the peer takes; the limit itself passes (see below).
        {200, "<share-content><caps modes=\"block;relay\" max-size=\"2\"/></share-content>", 2049,
         "S s6 r1"},
    };
    auto dialog = PeerDialog();
    int n = 0;
    for (const auto& c : cases) {
        // The counter moves on here, before the file is named, so id S0 goes with file f1 and the
        // last id S3 with f4.
        const std::wstring id = L"S" + std::to_wstring(n++);
        const std::size_t at = SentCount();
        ASSERT_TRUE(shares().AsyncShareContent(dialog, File("f" + std::to_string(n), c.size), id,
                                               L"", 0, false, false));
        AnswerMain(at, c.status, {}, c.body);
        const auto got = Signals();
        ASSERT_EQ(got.size(), 1u) << c.status;
        EXPECT_EQ(got[0].substr(0, got[0].find(' ')), U8(id));
        // The handle and user parts differ from run to run, so only the tail is compared: from the
        // last " s" on, against the expected text without its leading "S", for example " s6 r7".
        EXPECT_EQ(got[0].substr(got[0].rfind(" s")), c.signal.substr(1)) << c.status;
        // Counting from at + 1 leaves out the offer itself. A cancel follows in every case, even
        // after a time-out, where the peer may still have received the offer.
        EXPECT_EQ(SentSince(at + 1), (Lines{"IN cancel"})) << c.status;
        EXPECT_NE(Body().find("reason=\"cancel\""), std::string::npos);
        EXPECT_EQ(shares().GetFileSessionCount(), 0u);
    }
    // Every refusal is a failed send in the history, each with its own record.
    EXPECT_EQ(TransferRows(), "16|2|" + dir_.file("f1") + "\n16|2|" + dir_.file("f2") + "\n16|2|" +
                                  dir_.file("f3") + "\n16|2|" + dir_.file("f4") + "\n");
}

TEST_F(FileShareManagerTest, AFileOfExactlyThePeersLimitIsTaken) {
    auto dialog = PeerDialog();
    const std::size_t at = SentCount();
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("g", 2048), L"G", L"", 0, false, false));
    // 2 units of 1024 bytes are exactly the file's 2048, so the comparison with the limit must let
    // equality pass.
    AnswerMain(at, 200, {},
               "<share-content><caps modes=\"block;scV2\" max-size=\"2\"/></share-content>");
    EXPECT_EQ(Signals(), Lines{});
    EXPECT_EQ(shares().GetFileSessionCount(), 1u);
}

TEST_F(FileShareManagerTest, AnOfferInAStartingDialogWaitsAndAClosedDialogIsForgotten) {
    // The invitation is deliberately left unanswered, which keeps the dialog in its starting state
    // while the two offers are queued.
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    ASSERT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_STARTING);
    const std::size_t invite = SentCount() - 1;
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("w", 100), L"W1", L"", 0, false, false));
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("w", 100), L"W2", L"", 0, false, false));
    EXPECT_EQ(SentCount(), invite + 1) << "nothing before the dialog is up";
    EXPECT_EQ(shares().GetWaitingCount(), 2u);
    AnswerMain(invite, 200);
    ASSERT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    EXPECT_EQ(shares().GetWaitingCount(), 0u);
    // Both went, the later-queued first.
    Lines ids;
    // The opening text up to the quote before the id has 19 characters, so two characters from
    // there are the id. Requests other than offers are skipped, since bringing the dialog up may
    // send some too.
    for (std::size_t i = invite + 1; i < SentCount(); ++i)
        if (U8(Request(i).Method()) == "O") ids.push_back(U8(Request(i).GetBody()).substr(19, 2));
    EXPECT_EQ(ids, (Lines{"W2", "W1"}));

    // A dialog that never comes up: its waiting offer goes with it.
    auto other = manager().OpenConversation(Buddy("502")->GetHandle())->GetCurrentDialog();
    const std::size_t invite2 = SentCount() - 1;
    ASSERT_TRUE(shares().AsyncShareContent(other, File("w", 100), L"W3", L"", 0, false, false));
    EXPECT_EQ(shares().GetWaitingCount(), 1u);
    // Refusing the invitation ends the starting state without establishing the dialog, so W3 must
    // leave the queue unsent.
    AnswerMain(invite2, 486);
    EXPECT_NE(other->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    EXPECT_EQ(shares().GetWaitingCount(), 0u);

    // Nothing would carry a new offer in that dialog: the call says so and keeps nothing.
    ASSERT_NE(other->GetDialogStatus(), DIALOG_STATUS_STARTING);
    const std::size_t sessions = shares().GetFileSessionCount();
    const std::size_t sent = SentCount();
    // Unlike in a starting dialog, the offer is not queued: the call returns false and leaves
    // sessions, queue and sent requests as they were.
    EXPECT_FALSE(shares().AsyncShareContent(other, File("w", 100), L"W4", L"", 0, false, false));
    EXPECT_EQ(SentCount(), sent);
    EXPECT_EQ(shares().GetFileSessionCount(), sessions);
    EXPECT_EQ(shares().GetWaitingCount(), 0u);
    // No events were taken earlier in this test, so the empty list also covers W3: an offer
    // dropped with its dialog is not reported.
    EXPECT_EQ(Signals(), Lines{});
}

TEST_F(FileShareManagerTest, AnInvitationIsAnsweredOnceWithTheModesTheOfferCallsFor) {
    auto dialog = PeerDialog();
    PeerOffers("R1", "block;relay;p2p;relayV2;scV2;p2pudpv4", "r.txt", 10);
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("200 <share-content id=\"R1\"><caps modes=\"block;relay;p2p;relayV2;"
                              "scV2;p2pudpv4\" max-size=\"4194303\"><client"),
              std::string::npos)
        << answers[0];
    // Status 5 announces an offer that waits for the user, and it is raised once for the one
    // invitation.
    EXPECT_EQ(Signals(), (Lines{"R1 d" + std::to_string(dialog->GetHandle()) + " p4097 s5 r0"}));
    EXPECT_TRUE(shares().GetP2PTransportPtr(call_));
    _QzFileTransferInfo info;
    ASSERT_TRUE(shares().GetFileShareInfo(L"R1", info));
    EXPECT_EQ(info.direction, 2);
    EXPECT_EQ(std::wstring(info.fileName), L"r.txt");
    EXPECT_EQ(info.previewLength, 0);

    // A peer that does not race: held quietly, answered with the plain modes.
    PeerOffers("R2", "block;relay;p2p;relayV2", "q.txt", 10);
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("modes=\"block;relay;p2p;relayV2\" "), std::string::npos);
    EXPECT_EQ(Signals(), Lines{});
    EXPECT_EQ(shares().GetFileSessionCount(), 2u);

    // No usable body: still one answer, with a fresh id, and nothing held.
    Serve(L"O", {{L"F", W(kPeer)}, {L"I", L"4"}, {L"K", L"ShareContent"}}, "not xml");
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("modes=\"block;relay;p2p;relayV2\""), std::string::npos);
    // The id made up for an offer without one is written without braces.
    EXPECT_EQ(answers[0].find("{"), std::string::npos);
    EXPECT_EQ(shares().GetFileSessionCount(), 2u);
}

TEST_F(FileShareManagerTest, EveryShareContentInfoGetsExactlyOneAnswer) {
    auto dialog = PeerDialog();
    // None of these may be left unanswered, or the peer would wait for its request to time out.
    // The case with the id in front says accept but gets the empty answer, not the client element
    // an accept gets below, so the position of the attribute decides.
    const std::string cases[] = {
        "<share-content action=\"complete\"><file id=\"none\"/></share-content>",
        "<share-content action=\"cancel\"><file id=\"none\"/></share-content>",
        "<share-content action=\"reconnect\"><file id=\"none\"/></share-content>",
        "<share-content action=\"ready\"><file id=\"none\"/></share-content>",
        "<share-content action=\"start\"><file id=\"none\"/></share-content>",
        "<share-content action=\"other\"/>",
        "<share-content id=\"x\" action=\"accept\"/>",  // action is not the first attribute
        "<share-content/>",
        "<action type=\"share-content\" method=\"request\"><transmit type=\"relay\"/>"
        "<file id=\"none\"/></action>",
        "<action type=\"other\"/>",
    };
    for (const auto& body : cases) {
        PeerInfo(body);
        // The text after the blank is the body, so "200 " is a success with an empty one, and the
        // one-line list also rules out a second answer.
        EXPECT_EQ(Answers(), (Lines{"200 "})) << body;
    }
    // An accept for a share nobody holds gets the plain answer, once.
    PeerInfo("<share-content action=\"accept\"><file id=\"none\"/></share-content>");
    EXPECT_EQ(Answers(),
              (Lines{"200 <share-content><client prefer-types=\"200001\" /></share-content>"}));
    EXPECT_EQ(Signals(), Lines{});
}

TEST_F(FileShareManagerTest, RequestsFromAnotherContactOrDialogTouchNoShare) {
    auto dialog = PeerDialog();
    // This second dialog does not change call_, which still names the dialog that S1 is offered
    // in.
    auto elsewhere = PeerDialog("502");
    const std::size_t at = SentCount();
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("s", 1000), L"S1", L"", 0, false, false));
    AnswerMain(at, 200, {},
               "<share-content><caps modes=\"block;relay;p2p;relayV2;scV2\" "
               "max-size=\"4194303\"/></share-content>");
    Signals();
    const std::string plain =
        "200 <share-content><client prefer-types=\"200001\" /></share-content>";
    // The other contact names the share in its own dialog, and in the share's dialog.
    for (int callId : {elsewhere->GetCallID(), call_}) {
        PeerInfo("<share-content action=\"accept\"><file id=\"S1\"/></share-content>",
                 "sip:502@d.example", callId);
        EXPECT_EQ(Answers(), (Lines{plain})) << callId;
        PeerInfo("<share-content action=\"complete\"><file id=\"S1\"/></share-content>",
                 "sip:502@d.example", callId);
        PeerInfo("<share-content action=\"cancel\"><file id=\"S1\"/></share-content>",
                 "sip:502@d.example", callId);
        EXPECT_EQ(Answers(), (Lines{"200 ", "200 "}));
    }
    EXPECT_EQ(Signals(), Lines{});
    EXPECT_EQ(shares().GetFileSessionCount(), 1u);
    (void)elsewhere;

    // The right peer with a resume position beyond the file: the plain answer and a cancel.
    const std::size_t before = SentCount();
    // The file has 1000 bytes, so a position of 1001 cannot be resumed from. The request is still
    // answered before the share is cancelled and dropped.
    PeerInfo(
        "<share-content action=\"accept\"><file id=\"S1\" completesize=\"1001\"/>"
        "</share-content>");
    EXPECT_EQ(Answers(), (Lines{plain}));
    EXPECT_EQ(SentSince(before), (Lines{"IN cancel"}));
    EXPECT_EQ(Signals(), Lines{});  // cancelled here, not by the peer: no event of its own
    EXPECT_EQ(shares().GetFileSessionCount(), 0u);
}

TEST_F(FileShareManagerTest, ThePeersCompleteEndsTheShareWithOneRecord) {
    auto dialog = PeerDialog();
    const std::size_t at = SentCount();
    ASSERT_TRUE(
        shares().AsyncShareContent(dialog, File("c.bin", 700), L"C1", L"", 0, false, false));
    ASSERT_TRUE(
        shares().AsyncShareContent(dialog, File("d.bin", 700), L"C2", L"", 0, false, false));
    // Only the offer of C1 is answered. C2 stays unanswered, and the peer's complete ends it all
    // the same.
    AnswerMain(at, 200, {}, "<share-content><caps modes=\"scV2\" max-size=\"9\"/></share-content>");
    PeerInfo("<share-content action=\"complete\"><file id=\"C1\" url=\"\"/></share-content>");
    PeerInfo("<share-content action=\"complete\"><file id=\"C2\"/></share-content>");
    // C1 is already gone by now: the repeat gets its 200 but adds neither an event nor a history
    // row.
    PeerInfo("<share-content action=\"complete\"><file id=\"C1\"/></share-content>");
    EXPECT_EQ(Answers(), (Lines{"200 ", "200 ", "200 "}));
    const std::string d = std::to_string(dialog->GetHandle());
    EXPECT_EQ(Signals(), (Lines{"C1 d" + d + " p4097 s4 r0", "C2 d" + d + " p4097 s4 r0"}));
    EXPECT_EQ(shares().GetFileSessionCount(), 0u);
    EXPECT_FALSE(shares().IsFileSharing(dialog));
    // Two shares ending in the same second keep a record each.
    EXPECT_EQ(TransferRows(), "16|1|" + dir_.file("c.bin") + "\n16|1|" + dir_.file("d.bin") + "\n");
}

TEST_F(FileShareManagerTest, ThePeersCancelEndsEitherSideAndKeepsItsReasonOnlyWhenSending) {
    auto dialog = PeerDialog();
    const std::size_t at = SentCount();
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("x.png", 70), L"X", L"", 0, false, false));
    AnswerMain(at, 200, {}, "<share-content><caps modes=\"scV2\" max-size=\"9\"/></share-content>");
    // X is sent and Y received, so the same reason can be tried on both sides.
    PeerOffers("Y", "block;relay;p2p;relayV2;scV2", "y.txt", 5);
    Signals();
    Answers();
    // The peer already had the image: the send counts as sent.
    PeerInfo(
        "<share-content action=\"cancel\"><file id=\"X\" reason=\"image-exist\"/>"
        "</share-content>");
    PeerInfo(
        "<share-content action=\"cancel\"><file id=\"Y\" reason=\"image-exist\"/>"
        "</share-content>");
    // A cancel that names no file is still answered and raises no event.
    Serve(L"IN", {{L"F", W(kPeer)}, {L"I", std::to_wstring(call_)}},
          "<share-content action=\"cancel\"/>");
    EXPECT_EQ(Answers(), (Lines{"200 ", "200 ", "200 "}));
    const std::string d = std::to_string(dialog->GetHandle());
    EXPECT_EQ(Signals(), (Lines{"X d" + d + " p4097 s3 r0", "Y d" + d + " p4097 s3 r0"}));
    EXPECT_EQ(shares().GetFileSessionCount(), 0u);
    // Both events above look alike; only the history tells the sides apart. The image send is
    // stored with status 1, like a completed one, and the receive with 4. Y has no folder yet, so
    // its row holds the bare name.
    EXPECT_EQ(TransferRows(), "16|1|" + dir_.file("x.png") + "\n16|4|y.txt\n");
}

TEST_F(FileShareManagerTest, AClosedDialogAndCancelAllEndEveryShareOfTheDialog) {
    auto dialog = PeerDialog();
    auto other = PeerDialog("502");
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("a", 10), L"A", L"", 0, false, false));
    ASSERT_TRUE(shares().AsyncShareContent(other, File("b", 10), L"B", L"", 0, false, false));
    PeerOffers("R", "block;relay;p2p;relayV2;scV2", "r", 5);
    Signals();
    ASSERT_TRUE(shares().GetP2PTransportPtr(call_));
    // Keeping the transport still ends the shares.
    const std::size_t at = SentCount();
    // The first flag keeps the dialog's transport, the case tried here. Shares of the other dialog
    // must stay untouched.
    shares().CancelAllFileShareContent(dialog, true, false);
    EXPECT_EQ(SentSince(at), (Lines{"IN cancel", "IN cancel"}));
    const std::string d = std::to_string(dialog->GetHandle());
    // The shares end newest first: R was offered after A.
    EXPECT_EQ(Signals(), (Lines{"R d" + d + " p4097 s3 r0", "A d" + d + " p4097 s3 r0"}));
    EXPECT_FALSE(shares().IsFileSharing(dialog));
    EXPECT_TRUE(shares().IsFileSharing(other));

    // The peer leaves the other dialog: its share ends with it.
    Serve(L"B", {{L"F", L"sip:502@d.example"}, {L"I", std::to_wstring(other->GetCallID())}});
    EXPECT_EQ(Signals(), (Lines{"B d" + std::to_string(other->GetHandle()) + " p4098 s3 r0"}));
    EXPECT_EQ(shares().GetFileSessionCount(), 0u);

    // Clear ends what is left and forgets the transports.
    ASSERT_TRUE(shares().AsyncShareContent(dialog, File("c", 10), L"C", L"", 0, false, false));
    shares().Clear();
    EXPECT_EQ(shares().GetFileSessionCount(), 0u);
    EXPECT_FALSE(shares().GetP2PTransportPtr(call_));
}

TEST_F(FileShareManagerTest, AnAutomaticAcceptKeepsThePeersNameInsideTheSaveFolder) {
    auto dialog = PeerDialog();
    const std::string relayed =
        "<action type=\"share-content\" method=\"request\"><transmit type=\"relay\" "
        "session-id=\"s\"/><file id=\"ID\" name=\"../../evil.sh\" size=\"4\" md5=\"m\" "
        "url=\"http://127.0.0.1:1/f\"/></action>";
    // Puts the given id in place of the first capital ID, so one template serves both shares. The
    // text before that spot must not contain the same two letters.
    auto action = [&](const std::string& id) {
        std::string body = relayed;
        body.replace(body.find("ID"), 2, id);
        return body;
    };
    // Not yet accepted: nothing names a folder, so the user is asked instead.
    PeerOffers("H1", "block;relay;p2p;relayV2;scV2", "../../evil.sh", 4);
    Signals();
    Answers();
    std::size_t at = SentCount();
    // The move to the relay is answered, but no accept goes out because no folder was chosen. The
    // event with status 5 is raised a second time, after the first was discarded above.
    PeerInfo(action("H1"));
    EXPECT_EQ(Answers(), (Lines{"200 "}));
    EXPECT_EQ(SentSince(at), Lines{});
    EXPECT_EQ(Signals(), (Lines{"H1 d" + std::to_string(dialog->GetHandle()) + " p4097 s5 r0"}));

    // Accepted into a folder, then moved to the relay: accepted again there at once.
    PeerOffers("H2", "block;relay;p2p;relayV2;scV2", "../../evil.sh", 4);
    Answers();
    at = SentCount();
    // The path given here settles the folder, and the later relay request reuses it without
    // asking. That is the moment when the peer's own name, with its "../../", could come into
    // play.
    shares().AsyncAcceptShareContent(L"H2", W(dir_.file("in")) + L"/evil.sh", false);
    EXPECT_EQ(SentSince(at), (Lines{"IN accept"}));
    at = SentCount();
    PeerInfo(action("H2"));
    EXPECT_EQ(Answers(), (Lines{"200 "}));
    // The second accept carries the relay's url, which the first could not know.
    ASSERT_EQ(SentSince(at), (Lines{"IN accept"}));
    EXPECT_NE(Body().find("<file url=\"http://127.0.0.1:1/f\" id=\"H2\""), std::string::npos)
        << Body();
    // The name climbs two folders: nothing of it may appear there, or anywhere but the inbox.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (e.path().filename().string().find("evil") != std::string::npos) {
            EXPECT_EQ(e.path().parent_path(), dir_.path() / "in") << e.path();
        }
    }
    // From the inbox, "../../evil.sh" leads to the parent of the test folder, which the walk above
    // does not reach. Both the final and the temporary name are checked there.
    EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "evil.sh"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "evil.sh.tmp"));
}

}  // namespace
}  // namespace share_test
