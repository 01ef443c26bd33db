// Two real client sessions, Alice and Bob, signed in through the loopback
// service, with this process's own transfer engine behind both: Alice offers a
// file and a folder in a chat, Bob accepts into a folder of his own, and the
// bytes cross the engine's direct method over loopback. Both sides must end
// with a finished record and a finishing progress signal, and the received
// copy must equal the original (cmp, diff -r).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/AliceAndBob.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzbiz/transfer/TransferEngine.h"
#include "qzftlib/DirectMethodEnvironment.h"
#include "qzftlib/FileTransferManager.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using login_test::convert_utf8_to_wcs;
using login_test::convert_wcs_to_utf8;

using login_test::kAliceSid;
using login_test::kBobSid;
using login_test::kDomain;

std::string Sip(const std::string& sid) { return "sip:" + sid + "@" + kDomain; }

// What one side's four transfer signals carried.
struct TransferLog {
    std::vector<TFileTransferRecoder> offered, progress;
    std::vector<std::pair<TFileTransferRecoder, int>> cancelled;
    std::vector<boost::signals2::scoped_connection> slots;

    explicit TransferLog(CFileTransferManager& t) {
        slots.emplace_back(t.ReceiveFileSignal.connect(
            [this](const TFileTransferRecoder& r) { offered.push_back(r); }));
        slots.emplace_back(t.TransferProcessSignal.connect(
            [this](const TFileTransferRecoder& r) { progress.push_back(r); }));
        slots.emplace_back(
            t.CancelTransferSignal.connect([this](TFileTransferRecoder r, int reason, int) {
                cancelled.emplace_back(r, reason);
            }));
    }
    // The finishing progress signals of the transfer.
    std::size_t Finished(const std::wstring& id) const {
        std::size_t n = 0;
        for (const auto& r : progress)
            if (r.transferId == id && r.transferStatusType == 2) ++n;
        return n;
    }
};

struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock) {
        log = std::make_unique<TransferLog>(Transfers());
    }
    ~Client() { log.reset(); }
    CFileTransferManager& Transfers() { return session.GetFileTransferManager(); }
    const TFileTransferRecoder* Record(const std::wstring& id) {
        for (const auto& r : Transfers().GetRecords())
            if (r.transferId == id) return &r;
        return nullptr;
    }
    std::unique_ptr<TransferLog> log;
};

class TransferEndToEndThreaded : public login_test::AliceAndBobTest<Client> {
protected:
    void SetUp() override {
        // The process's own engine, reaching the other account on this machine.
        SetTransferEngine(nullptr);
        qzftlib::SetLoopbackPeersForTests(true);
        AliceAndBobTest::SetUp();
        EXPECT_TRUE(AliceHearsBobOnline());
    }
    void TearDown() override {
        AliceAndBobTest::TearDown();
        qzftlib::SetLoopbackPeersForTests(false);
    }

    CConversationManager::DialogPtr OpenToBob(int32_t* handle) {
        auto bob = alice_->session.GetContactManager().GetContactList()->FindContactByUri(
            convert_utf8_to_wcs(Sip(kBobSid)));
        EXPECT_TRUE(bob);
        if (!bob) return nullptr;
        *handle = bob->GetHandle();
        auto conversation = alice_->session.GetConversationManager().OpenConversation(*handle);
        EXPECT_TRUE(conversation);
        return conversation ? conversation->GetCurrentDialog() : nullptr;
    }

    std::string MakeFile(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(size);
        for (auto& b : bytes) {  // not compressible, so the units carry it as it is
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<char>(x);
        }
        const std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Alice offers the path to Bob, Bob accepts into `folder`; the transfer id.
    std::wstring OfferAndAccept(const CConversationManager::DialogPtr& dialog, int32_t bobHandle,
                                const std::string& path, const std::string& folder) {
        const std::size_t before = bob_->log->offered.size();
        EXPECT_EQ(alice_->Transfers().NotifyPeerEndRecvFile(dialog, convert_utf8_to_wcs(path),
                                                            {{bobHandle}}, 0),
                  0);
        if (!RunUntil([&] { return bob_->log->offered.size() == before + 1; })) return {};
        const auto offer = bob_->log->offered.back();
        EXPECT_EQ(convert_wcs_to_utf8(offer.peerUri), Sip(kAliceSid));
        bob_->Transfers().AcceptFile(convert_utf8_to_wcs(folder), offer.transferId, false);
        return offer.transferId;
    }

    // Both sides finished the transfer of `size` bytes, once each.
    void ExpectFinished(const std::wstring& id, std::uint64_t size) {
        ASSERT_TRUE(RunUntil([&] {
            return alice_->log->Finished(id) > 0 && bob_->log->Finished(id) > 0;
        })) << "alice "
            << alice_->log->progress.size() << " bob " << bob_->log->progress.size() << " reports";
        main_.Drain();
        EXPECT_EQ(alice_->log->Finished(id), 1u);
        EXPECT_EQ(bob_->log->Finished(id), 1u);
        for (Client* c : {alice_.get(), bob_.get()}) {
            const auto* r = c->Record(id);
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->IsFinished());
            EXPECT_EQ(r->currentRecv, size);
            EXPECT_EQ(r->fileSize, size);
        }
        EXPECT_TRUE(alice_->log->cancelled.empty());
        EXPECT_TRUE(bob_->log->cancelled.empty());
    }
};

TEST_F(TransferEndToEndThreaded, AFileOfferedInAChatArrivesIdenticalOverTheDirectMethod) {
    ASSERT_TRUE(alice_ && bob_);
    int32_t bobHandle = 0;
    auto dialog = OpenToBob(&bobHandle);
    ASSERT_TRUE(dialog);
    // Over several units, the last one short.
    const std::uint64_t size = 3 * 31000 * 10 + 1234;
    const std::string path = MakeFile("report.bin", size);
    const std::string in = dir_.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);

    const std::wstring id = OfferAndAccept(dialog, bobHandle, path, in);
    ASSERT_FALSE(id.empty());
    ExpectFinished(id, size);
    const auto* received = bob_->Record(id);
    ASSERT_TRUE(received);
    EXPECT_EQ(convert_wcs_to_utf8(received->savePath), in + "/report.bin");
    EXPECT_EQ(qzsys_test::run({"cmp", path, in + "/report.bin"}).exit_code, 0);
}

TEST_F(TransferEndToEndThreaded, AFolderOfferedInAChatArrivesIdenticalOverTheDirectMethod) {
    ASSERT_TRUE(alice_ && bob_);
    int32_t bobHandle = 0;
    auto dialog = OpenToBob(&bobHandle);
    ASSERT_TRUE(dialog);
    const std::string folder = dir_.file("album");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/empty").c_str(), 0700), 0);
    MakeFile("album/a.jpg", 100000);
    MakeFile("album/sub/b.txt", 1);
    MakeFile("album/sub/zero", 0);
    const std::uint64_t size = 100001;
    const std::string in = dir_.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);

    const std::wstring id = OfferAndAccept(dialog, bobHandle, folder, in);
    ASSERT_FALSE(id.empty());
    ExpectFinished(id, size);
    // The folder listing names files only, so the empty folder has no way across; nothing
    // else may differ.
    const auto r = qzsys_test::run({"diff", "-r", folder, in + "/album"});
    EXPECT_EQ(r.out, "Only in " + folder + ": empty\n") << r.err;
}

// The quit sequence stops the engine's guard while a transfer runs: from then on no session
// is started, stopped or removed, whatever the business side still asks of the engine. The
// running transfer's own threads go on and finish it.
TEST_F(TransferEndToEndThreaded, QuittingStopsTheGuardWhileATransferRunsAndNoSessionChangesAfter) {
#if defined(__SANITIZE_THREAD__)
    // The sessions that end after the quit are never removed, so their threads are never
    // joined before the process ends, as in the program: the thread sanitizer reports that as
    // a leak. The guard's own stop is checked under it by the engine manager's tests.
    GTEST_SKIP() << "threads outlive the guard by design";
#endif
    ASSERT_TRUE(alice_ && bob_);
    int32_t bobHandle = 0;
    auto dialog = OpenToBob(&bobHandle);
    ASSERT_TRUE(dialog);
    const std::uint64_t size = 8u << 20;
    const std::string path = MakeFile("big.bin", size);
    const std::string in = dir_.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
    const std::wstring id = OfferAndAccept(dialog, bobHandle, path, in);
    ASSERT_FALSE(id.empty());
    // Running: the sender's session exists (its start ran on the guard).
    auto& engine = qzftlib::CFileTransferManager::GetInstance();
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& r : alice_->log->progress)
            if (r.transferId == id) return true;
        return false;
    }));

    TransferEngine().ExitGuardThread();
    EXPECT_FALSE(engine.IsGuardRunning());
    // The guard thread has ended, so the session lists are still and may be read here.
    const std::size_t senders = engine.SenderSessionCount();
    const std::size_t receivers = engine.ReceiverSessionCount();
    EXPECT_GE(senders + receivers, 1u);

    // A second offer accepted after it: Bob's start is posted and dropped at once, so no
    // receiver session is made for it.
    const std::string late = MakeFile("late.bin", 1000);
    const std::wstring lateId = OfferAndAccept(dialog, bobHandle, late, in);
    ASSERT_FALSE(lateId.empty());
    EXPECT_EQ(engine.ReceiverSessionCount(), receivers);
    bool ran = false;
    engine.PostFunction([&ran] { ran = true; });
    main_.Drain();
    EXPECT_EQ(engine.SenderSessionCount(), senders);
    EXPECT_EQ(engine.ReceiverSessionCount(), receivers);
    EXPECT_FALSE(ran) << "nothing posted after the quit runs";
    EXPECT_EQ(bob_->log->Finished(lateId), 0u);
}

}  // namespace
