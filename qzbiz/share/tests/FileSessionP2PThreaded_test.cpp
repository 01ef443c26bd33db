// Real file sessions at both ends of two transports on loopback: the transport's proactor
// threads read and write through the sessions while their events reach the main thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "qzbiz/share/FileSession.h"
#include "qzbiz/share/FileShareFiles.h"
#include "qzbiz/share/P2PTransport.h"
#include "qzbiz/share/tests/FileSessionTestSupport.h"
#include "qzbiz/share/tests/P2PTestSupport.h"

namespace qzbiz {
namespace {

using namespace testing_share;

// Runs two shares between a pair of real transports in one process, one of a single byte and one
// of 5 MiB plus 7 bytes. The description taken from each sender session opens the matching
// receiver session; the senders go to one transport and the receivers to the other. Both shares
// are registered on both transports before the accepting side connects, using the port that the
// offering side's StartServers filled in. The test thread then runs both queues until two
// completions are recorded, and compares the saved files with their sources.
class FileSessionP2PThreaded : public FileSessionTest {};

TEST_F(FileSessionP2PThreaded, SessionsAtBothEndsCarryFilesThroughTheTransports) {
    CMainLoop loop;
    auto offering = std::make_shared<CP2PTransport>(&loop);
    auto accepting = std::make_shared<CP2PTransport>(&loop);
    struct Share {
        std::string source;
        std::shared_ptr<CFileSenderSession> sender;
        std::shared_ptr<CFileReceiverSession> receiver;
    };
    std::vector<Share> shares;
    const std::string folder = NewFolder("in");
    int n = 0;
    for (std::size_t size : {std::size_t(1), std::size_t(5 << 20) + 7}) {
        Share s;
        s.source = TempFile::Random(size);
        const std::wstring id = L"3c4d5e6f-0000-4000-8000-00000000000" + std::to_wstring(++n);
        s.sender = std::make_shared<CFileSenderSession>(&session_);
        s.sender->SetEventCallback(Recorder());
        ASSERT_TRUE(s.sender->Open(nullptr, id, W(s.source), L"", 0, false, false));
        s.sender->SetTransState(CFileSenderSession::StateSending, true);
        // The receiver starts from the sender's own description, so size and check text agree at
        // both ends; only the direction and the file name are changed.
        CFileShareInfo offer = s.sender->GetFileShareInfo();
        offer.m_isSender = false;
        offer.m_fileName = L"f" + std::to_wstring(n) + L".bin";
        s.receiver = std::make_shared<CFileReceiverSession>(&session_);
        s.receiver->SetEventCallback(Recorder());
        ASSERT_TRUE(s.receiver->Open(offer, nullptr));
        std::uint64_t start = 1;
        ASSERT_TRUE(
            s.receiver->AcceptFileShareContent(W(folder) + L"/" + offer.m_fileName, false, start));
        s.receiver->SetTransState(CFileReceiverSession::StateReceiving, true);
        shares.push_back(s);
    }
    ASSERT_TRUE(offering->Open(-9, shares[0].sender));
    ASSERT_TRUE(accepting->Open(-9, shares[0].receiver));
    CP2PTransportArgs a, b;
    ASSERT_TRUE(offering->StartServers(true, false, a, shares[0].sender));
    ASSERT_TRUE(accepting->StartServers(false, true, b, shares[0].receiver));
    // The second share is registered on the accepting side first, the reverse of the first share,
    // so both orders are covered.
    ASSERT_TRUE(accepting->Open(-9, shares[1].receiver));
    ASSERT_TRUE(accepting->StartServers(false, true, b, shares[1].receiver));
    ASSERT_TRUE(offering->Open(-9, shares[1].sender));
    ASSERT_TRUE(offering->StartServers(true, false, a, shares[1].sender));
    b.m_peerInnerAddresses = {L"127.0.0.1"};
    b.m_peerTcpPort = a.m_ownTcpPort;
    ASSERT_TRUE(accepting->StartClients(b));

    ASSERT_TRUE(RunUntil([&] {
        // RunUntil drains only the fixture's queue, so the transports' loop has to be run here on
        // every pass.
        loop.RunQueued();
        // Each completion is an event queued for this thread; both must have arrived.
        return std::count_if(events_.begin(), events_.end(), [](const CFileShareEventArgs& e) {
                   return e.m_eventType == CFileShareEventArgs::EventReceived;
               }) == 2;
    }));
    EXPECT_TRUE(shares[0].receiver->IsFinished() && shares[1].receiver->IsFinished());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(qzsys_test::read_file(folder + "/f" + std::to_string(i + 1) + ".bin"),
                  qzsys_test::read_file(shares[i].source));
    }
    int received = 0;
    for (const auto& e : events_) {
        if (e.m_eventType == CFileShareEventArgs::EventReceived) ++received;
        EXPECT_NE(e.m_eventType, CFileShareEventArgs::EventFailed);
        if (e.m_eventType == CFileShareEventArgs::EventSendProgress ||
            (e.m_eventType == CFileShareEventArgs::EventStarted && e.m_shareInfo.m_isSender)) {
            // The sender's count stays below the full size; for the one-byte share that leaves 0
            // as the only value allowed.
            EXPECT_LT(e.m_transferredSize, e.m_fileSize);
        }
    }
    EXPECT_EQ(received, 2);
    // The transports are closed and their queued work is run while the sessions are still open;
    // the sessions are cancelled only afterwards.
    offering->Close();
    accepting->Close();
    loop.RunQueued();
    for (auto& s : shares) {
        s.sender->Cancel();
        s.receiver->Cancel();
    }
}

}  // namespace
}  // namespace qzbiz
