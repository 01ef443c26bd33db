// Sessions through the entry functions: a start racing its session's end is kept, a start and
// a cancel posted together act in order, a receiver whose only item is cancelled ends, every
// session reports its statistics exactly once, and the peer's SID is read from its URI.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferSession.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzftlib/tests/LoopbackMethod.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace fs = std::filesystem;
using namespace qzftlib;
using qzftlib_test::WaitUntil;

const std::wstring kToPeer = L"orv:3003@example.com";
const std::wstring kFromPeer = L"orv:4004@example.com";

std::mutex g_mutex;
std::map<std::wstring, int> g_senderFinished, g_receiverFinished;
std::atomic<int> g_statistics{0};
std::atomic<int> g_errors{0};

void OnSender(const std::wstring&, const std::wstring& id, const TransferStatusChangedResult& r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (r.status == kTransferFinished) ++g_senderFinished[id];
}
void OnReceiver(const std::wstring&, const std::wstring& id, const TransferStatusChangedResult& r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (r.status == kTransferFinished) ++g_receiverFinished[id];
}
void OnExchange(const std::wstring&, const TTransferConnectionExchangeArgs& args) {
    ReceiverCreateConnector(kFromPeer, args);
}
void OnError(const std::wstring&, const std::wstring&, const TransferStatusErrorResult&) {
    ++g_errors;
}
void OnStatistics(const FileTransferStatistics&) { ++g_statistics; }

std::wstring W(const fs::path& p) {
    std::wstring w;
    CSysHelper::UTF_8ToUnicode(p.string(), w);
    return w;
}

class SessionThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        g_senderFinished.clear();
        g_receiverFinished.clear();
        g_statistics = 0;
        g_errors = 0;
        qzftlib_test::InstallLoopbackMethods();
        TSignalSet s;
        s.senderStatusChanged = &OnSender;
        s.receiverStatusChanged = &OnReceiver;
        s.senderConnectionExchange = &OnExchange;
        s.senderStatusError = &OnError;
        s.sessionStatistics = &OnStatistics;
        RegisterSignals(s);
    }
    void TearDown() override {
        // Every session ends by itself; wait until the guard thread has removed them all.
        EXPECT_TRUE(WaitUntil([] {
            std::atomic<bool> empty{false}, asked{false};
            CFileTransferManager::GetInstance().PostFunction([&] {
                auto& m = CFileTransferManager::GetInstance();
                empty = m.SenderSessionCount() == 0 && m.ReceiverSessionCount() == 0;
                asked = true;
            });
            while (!asked) std::this_thread::yield();
            return empty.load();
        }));
        RegisterSignals(TSignalSet{});
        CTransferConnectManager::SetMethodFactory(nullptr);
    }
    void Receive(const std::wstring& id, const fs::path& target, std::uint64_t size) {
        TTransferQueryInfo info;
        info.size = size;
        info.orgName = L"x";
        info.path = W(target);
        ReceiverStartTransfer(kFromPeer, id, info);
    }
    qzsys_test::TempDir dir;
};

TEST_F(SessionThreaded, AStartRacingItsSessionsEndIsKept) {
    // The first item fails at once (no such path), so its session ends as soon as it starts.
    // The guard thread is held until that session has left its loop (it no longer takes work)
    // but is not yet removed; the second start then meets the dying session.
    std::ofstream(dir.path() / "data") << std::string(5000, 'd');
    Receive(L"keep", dir.path() / "out", 5000);
    SenderStartTransfer(kToPeer, L"gone", W(dir.path() / "missing"));
    CFileTransferManager::GetInstance().PostFunction([] {
        auto& m = CFileTransferManager::GetInstance();
        WaitUntil([&] { return m.SenderSessionCount() == 1 && !m.FindSenderSession(kToPeer); },
                  std::chrono::seconds(3));
    });
    SenderStartTransfer(kToPeer, L"keep", W(dir.path() / "data"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(g_mutex);
            return g_senderFinished.count(L"keep") && g_receiverFinished.count(L"keep");
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(fs::file_size(dir.path() / "out"), 5000u);
    EXPECT_EQ(g_errors.load(), 1);  // the stat failure of the missing path
}

TEST_F(SessionThreaded, ACancelPostedRightAfterItsStartFindsTheItem) {
    std::ofstream(dir.path() / "big") << std::string(2'000'000, 'b');
    SenderStartTransfer(kToPeer, L"c1", W(dir.path() / "big"));
    SenderCloseTransfer(kToPeer, L"c1");
    // The session ends without the item finishing, and reports its statistics once.
    ASSERT_TRUE(WaitUntil([] { return g_statistics.load() == 1; }));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_senderFinished.empty());
}

TEST_F(SessionThreaded, AReceiverWhoseOnlyItemIsCancelledEnds) {
    Receive(L"r1", dir.path() / "never", 100);
    ReceiverCloseTransfer(kToPeer, L"r1");  // a peer with no receiver session: nothing happens
    ReceiverCloseTransfer(kFromPeer, L"r1");
    ASSERT_TRUE(WaitUntil([] { return g_statistics.load() == 1; }));
}

TEST(SessionPeerSid, ReadFromTheUri) {
    struct Case {
        const wchar_t* uri;
        std::int64_t sender, receiver;
    } cases[] = {
        {L"orv:123@example.com", 123, 123},
        {L"tel:456", 456, 456},
        {L"no-colon", 0, 0},
        {L"orv:42x@h", 42, 42},
        {L"orv:@h", 0, 0},
    };
    for (const auto& c : cases) {
        CSenderSession sender(c.uri);
        CReceiverSession receiver(c.uri);
        EXPECT_EQ(sender.GetPeerSid(), c.sender) << c.uri;
        EXPECT_EQ(receiver.GetPeerSid(), c.receiver) << c.uri;
    }
    EXPECT_EQ(_wtoi64(L"-17abc"), -17);
    EXPECT_EQ(_wtoi64(L"99999999999999999999"), INT64_MAX);
}

}  // namespace
