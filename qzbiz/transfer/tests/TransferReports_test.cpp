// The engine's reports as the transfer manager applies them: progress
// accounting, history of finished files and folders, errors, connection
// material turned into "connection" actions and back into engine calls, and
// reports flooded from engine threads.
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "qzbiz/core/Persistence.h"
#include "qzbiz/transfer/TransferReportRouter.h"
#include "qzbiz/transfer/tests/TransferTestSupport.h"
#include "qzsys/tests/Counterpart.h"

namespace transfer_test {
namespace {

const std::string kPeer = "sip:501@d.example";

// Gives its tests one transfer in each direction with the same peer, so that a report applied to
// the wrong end shows up.
class TransferReportsTest : public TransferTest {
protected:
    // An offering-end record of a file to 501 and a receiving-end record of
    // an offer from 501 (accepted), in one established dialog.
    void SetUpBothEnds() {
        dialog_ = Established("501");
        const std::string path = MakeFile("out.bin", 100);
        ASSERT_EQ(
            transfers().NotifyPeerEndRecvFile(dialog_, W(path), {{Buddy("501")->GetHandle()}}, 0),
            0);
        // The manager makes up the id of an outgoing offer, so it is read back from the message
        // that was sent; the incoming one is named by the peer's text.
        sent_ = IdOf(Infos().at(0));
        FromPeer("501", dialog_,
                 "<args action=\"ask\"><folder transfer-id=\"in-1\" name=\"album\" "
                 "size=\"300\" /></args>");
        transfers().AcceptFile(W(dir_.file("in")), L"in-1", true);
        // These three calls return what has been logged so far and empty the logs, which leaves
        // each test with the effects of its own reports.
        Infos();
        Signals();
        Engine();
    }
    // Runs the queued reports.
    void Drain() { main_.Drain(); }
    // Shutting the history down waits for the queued saves, so the query finds them. No further
    // transfer can be recorded afterwards, which makes this the last step of a test.
    std::string HistoryRows() {
        session_.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                                  "select MessageType || ' ' || Status || ' ' || Body from "
                                  "Message order by Body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    CConversationManager::DialogPtr dialog_;
    std::string sent_;
};

TEST_F(TransferReportsTest, ProgressIsCountedForEachEndAsItsReportsSay) {
    SetUpBothEnds();
    const std::wstring peer = W(kPeer);
    CFileTransferManager::SenderStatusChanged(peer, W(sent_), {1, 100});
    CFileTransferManager::SenderStatusChanged(peer, W(sent_), {1, 50});
    CFileTransferManager::RecieverStatusChanged(peer, L"in-1", {1, 100});
    CFileTransferManager::RecieverStatusChanged(peer, L"in-1", {1, 50});
    // A sender report never touches a receiving-end record of the same id, nor the reverse.
    CFileTransferManager::RecieverStatusChanged(peer, W(sent_), {1, 999});
    CFileTransferManager::SenderStatusChanged(peer, L"unknown", {1, 5});
    EXPECT_TRUE(Signals().empty()) << "nothing happens before the main thread runs the reports";
    Drain();
    // Four signals for six reports: the one for the wrong end and the one for an unknown id leave
    // no trace. The second album signal still says 100 although 50 was reported.
    EXPECT_EQ(Signals(), (Lines{"progress out.bin 1 100", "progress out.bin 1 50",
                                "progress album 1 100", "progress album 1 100"}));
    const auto* out = Record(sent_);
    const auto* in = Record("in-1");
    ASSERT_TRUE(out && in);
    // The sending end takes the reported number as its total, even when it falls from 100 to 50.
    EXPECT_EQ(out->currentRecv, 50u);
    EXPECT_EQ(out->deltaRecv, 0u);
    // The receiving end does not go back: the total stays at 100 while lastRecv remembers the 50
    // just reported.
    EXPECT_EQ(in->currentRecv, 100u);
    EXPECT_EQ(in->deltaRecv, 0u);
    EXPECT_EQ(in->lastRecv, 50u);
}

TEST_F(TransferReportsTest, AFinishedFileOrFolderKeepsOneHistoryRecordEachEnd) {
    // Has to run before the reports are drained, because that is when a finished transfer is
    // saved.
    ASSERT_TRUE(session_.GetHistoryManager().Initialize());
    SetUpBothEnds();
    const std::wstring peer = W(kPeer);
    // The finish is reported twice for both ends. Each report raises its signal again, but the
    // history must gain no second row.
    for (int i = 0; i < 2; ++i) {
        CFileTransferManager::SenderStatusChanged(peer, W(sent_), {2, 100});
        CFileTransferManager::RecieverStatusChanged(peer, L"in-1", {2, 300});
    }
    Drain();
    EXPECT_EQ(Signals(), (Lines{"progress out.bin 2 100", "progress album 2 300",
                                "progress out.bin 2 100", "progress album 2 300"}));
    // Rows are sorted by path, so the received folder (64, status 3) under "in" precedes the sent
    // file (16, status 1).
    EXPECT_EQ(HistoryRows(),
              "64 3 " + dir_.file("in") + "/album\n16 1 " + dir_.file("out.bin") + "\n");
}

TEST_F(TransferReportsTest, APictureThroughTheEngineIsReportedOnceWhenItFinishes) {
    ASSERT_TRUE(session_.GetHistoryManager().Initialize());
    dialog_ = Established("501");
    FromPeer("501", dialog_,
             "<args action=\"ask\"><image transfer-id=\"pic\" name=\"p.png\" size=\"300000\" "
             "/></args>");
    // A picture needs no AcceptFile call: the record is already started when the offer has been
    // handled.
    ASSERT_TRUE(Record("pic") && Record("pic")->isStarted) << "taken at once";
    Signals();
    const std::wstring peer = W(kPeer);
    CFileTransferManager::RecieverStatusChanged(peer, L"pic", {1, 1000});
    CFileTransferManager::RecieverStatusChanged(peer, L"pic", {2, 300000});
    CFileTransferManager::RecieverStatusChanged(peer, L"pic", {2, 300000});
    Drain();
    // Unlike a file, a picture raises no signal for the 1000 bytes in between and none for the
    // repeated finish. It also leaves no history row.
    EXPECT_EQ(Signals(), (Lines{"progress p.png 2 300000"}));
    EXPECT_EQ(HistoryRows(), "");
}

TEST_F(TransferReportsTest, AnEngineErrorCancelsAnUnfinishedTransferAtBothEnds) {
    SetUpBothEnds();
    CFileTransferManager::SenderStatusError(W(kPeer), W(sent_));
    Drain();
    // The peer is told as well, with the same reason 407 that the local cancel signal carries.
    EXPECT_EQ(Infos(), (Lines{kPeer + " <args action=\"cancel\"><item transfer-id=\"" + sent_ +
                              "\" reason=\"407\" /></args>"}));
    EXPECT_EQ(Signals(), (Lines{"cancel out.bin 407 0", "list 1"}));
    // The engine is asked to close the id on both its sender and receiver side, although this
    // record is an outgoing one.
    EXPECT_EQ(Engine(), (Lines{"SenderCloseTransfer " + kPeer + " " + sent_,
                               "ReceiverCloseTransfer " + kPeer + " " + sent_}));
}

// Connection material both ways: the engine's reports become one INFO each, in
// a fixed order; the peer's "connection" actions become engine calls.
TEST_F(TransferReportsTest, ConnectionMaterialMapsBothWays) {
    dialog_ = Established("501");
    const std::wstring peer = W(kPeer);
    // Every kind of material is filled in, so whatever is absent from the receiving end's messages
    // was left out by the manager and not by the test.
    TConnectionExchange all;
    all.candidates = {{L"10.0.0.1", 5000, L"k1", false}, {L"10.0.0.2", 5001, L"k2", false}};
    all.listenPlease = TListenPleaseRequest{L"lp", false};
    all.tcpRelayKey = L"tk";
    all.httpRelayKey = L"hk";
    CFileTransferManager::SenderTransferConnectionExchange(peer, all);
    CFileTransferManager::ReceiverTransferConnectionExchange(peer, all);
    CFileTransferManager::SenderTransferConnectionExchange(L"sip:999@d.example", all);  // no chat
    Drain();
    const std::string c = kPeer + " <args action=\"connection\">";
    // The sender's exchange gives four messages and the receiver's just one, its listen element
    // with direction "in". The two candidates are merged under the first one's port and key, so
    // 5001 and k2 are not sent.
    EXPECT_EQ(
        Infos(),
        (Lines{c + "<listen-please type=\"local\" key=\"lp\" direction=\"out\" /></args>",
               c + "<listen ip=\"10.0.0.1;10.0.0.2\" port=\"5000\" key=\"k1\" "
                   "direction=\"out\" /></args>",
               c + "<ts key=\"tk\" direction=\"out\" /></args>", c + "<tshttp key=\"hk\" /></args>",
               c + "<listen ip=\"10.0.0.1;10.0.0.2\" port=\"5000\" key=\"k1\" "
                   "direction=\"in\" /></args>"}));

    struct Case {
        std::string child;
        std::string call;  // the engine call, "" for none
    };
    // The direction is the peer's: "out" means the peer sends, so this side acts as receiver, and
    // "in" makes it the sender. An empty address between semicolons is skipped, while a port that
    // is no number becomes 0 and the call is still made. The relay calls end in a blank because
    // the host list left after filtering is empty, and tshttp is taken as receiving without naming
    // a direction.
    const Case cases[] = {
        {"<listen ip=\"10.1.1.1;;10.1.1.2\" port=\"6000\" key=\"k\" direction=\"out\" />",
         "ReceiverCreateConnector " + kPeer + " 10.1.1.1:6000/k,10.1.1.2:6000/k"},
        {"<listen ip=\"10.1.1.1\" port=\"x\" key=\"k\" direction=\"in\" />",
         "SenderCreateConnector " + kPeer + " 10.1.1.1:0/k"},
        {"<listen-please type=\"local\" key=\"q\" direction=\"out\" />",
         "ReceiverCreateListener " + kPeer + " q"},
        {"<listen-please type=\"upnp\" key=\"q\" direction=\"out\" />", ""},
        // Relays the peer names that our own list does not name are never used.
        {"<ts host=\"CTC|203.0.113.9:443,8080;\" key=\"r\" direction=\"out\" />",
         "ReceiverTcpRelay " + kPeer + " r "},
        {"<tshttp key=\"h\" />", "ReceiverCreateHttpTunnel " + kPeer + " h "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.child);
        FromPeer("501", dialog_, "<args action=\"connection\">" + k.child + "</args>");
        EXPECT_EQ(Engine(), k.call.empty() ? Lines{} : Lines{k.call});
    }
    // Every action gets its answer, including the "upnp" one that led to no engine call.
    EXPECT_EQ(Answers().size(), std::size(cases));

    // The override file switches methods off; without its root the action is ignored.
    const std::string listen =
        "<args action=\"connection\"><ts key=\"r\" direction=\"out\" /><listen ip=\"10.1.1.1\" "
        "port=\"1\" key=\"k\" direction=\"out\" /></args>";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next action is handled. "TRUE" does not count as true, which turns the TCP relay off and
    // leaves the other two methods on.
    std::ofstream(dir_.file("TransferConfig.xml"))
        << "<FileTransferConfig p2pDirect=\"true\" tcpRelay=\"TRUE\" httpRelay=\"true\"/>";
    FromPeer("501", dialog_, listen);
    // The ts child comes first and is off, so the listen child behind it is not reached even
    // though the direct method is on.
    EXPECT_TRUE(Engine().empty()) << "a switched-off first child ends the walk";
    // The new content takes effect within the same session, so the file is read again after the
    // earlier actions. This time a listen element stands alone, and the wrong root is enough to
    // have it ignored.
    std::ofstream(dir_.file("TransferConfig.xml")) << "<Other/>";
    FromPeer("501", dialog_,
             "<args action=\"connection\"><listen ip=\"10.1.1.1\" port=\"1\" key=\"k\" "
             "direction=\"out\" /></args>");
    EXPECT_TRUE(Engine().empty());
}

// Engine threads flood progress reports while the main thread runs them;
// then another account's sign-out leaves them flowing, and this account's
// own sign-out makes the rest drop.
class TransferReportsThreaded : public TransferReportsTest {};

TEST_F(TransferReportsThreaded, ReportsFloodedFromThreadsArriveInOrderOrDrop) {
    dialog_ = Established("501");
    constexpr int kThreads = 4, kReports = 500;
    std::vector<std::string> ids;
    // One offer per thread: order is promised among the reports of a single thread, so each thread
    // needs an id of its own to be checked by.
    for (int t = 0; t < kThreads; ++t) {
        const std::string path = MakeFile("f" + std::to_string(t), 10);
        ASSERT_EQ(
            transfers().NotifyPeerEndRecvFile(dialog_, W(path), {{Buddy("501")->GetHandle()}}, 0),
            0);
        ids.push_back(IdOf(Infos().at(0)));
    }
    std::map<std::string, std::uint64_t> last;  // main thread only
    int outOfOrder = 0;
    // Declared after the map and the counter it captures, so it disconnects before they are
    // destroyed.
    boost::signals2::scoped_connection watch =
        transfers().TransferProcessSignal.connect([&](const TFileTransferRecoder& r) {
            auto& seen = last[U8(r.transferId)];
            // An id not seen yet starts at 0, which is why the threads count from 1; a repeated
            // number is counted as out of order too.
            if (r.currentRecv <= seen) ++outOfOrder;
            seen = r.currentRecv;
        });
    std::atomic<int> running{kThreads};
    std::atomic<bool> signedOut{false};
    std::vector<std::thread> engine;
    for (int t = 0; t < kThreads; ++t) {
        engine.emplace_back([&, t] {
            const std::wstring id = W(ids[t]);
            for (int i = 1; i <= kReports; ++i)
                CFileTransferManager::SenderStatusChanged(W(kPeer), id, {1, std::uint64_t(i)});
            // Lowered after the thread's first 500 posts, so once it reaches 0 all of the first
            // half is queued.
            --running;
            while (!signedOut.load()) std::this_thread::yield();
            // The second half, 501 to 1000, starts after the sign-out has been announced and must
            // never arrive.
            for (int i = kReports + 1; i <= 2 * kReports; ++i)
                CFileTransferManager::SenderStatusChanged(W(kPeer), id, {1, std::uint64_t(i)});
        });
    }
    // An invented address that serves for comparison and is not dereferenced.
    CSession* const another = reinterpret_cast<CSession*>(0x1000);
    CTransferReportRouter::Instance().ClearIfCurrent(another);
    while (running.load() > 0) Drain();
    // Picks up reports posted between the loop's last drain and the moment the counter reached 0.
    Drain();
    for (const auto& id : ids) EXPECT_EQ(last[id], std::uint64_t(kReports)) << id;
    EXPECT_EQ(outOfOrder, 0);

    // The sign-out must be complete before the flag releases the threads. The other way round,
    // some reports above 500 could still be delivered and the last check would fail at random.
    LoginStatus(LOGIN_STATUS_ONLINE, 0);
    signedOut = true;
    for (auto& t : engine) t.join();
    Drain();
    // Still 500 after another 4 x 500 posts, so none of them got through to the manager's signal.
    for (const auto& id : ids) EXPECT_EQ(last[id], std::uint64_t(kReports)) << "dropped";
    EXPECT_TRUE(transfers().GetRecords().empty());
}

}  // namespace
}  // namespace transfer_test
