// Transfers between two accounts signed in through the loopback service, seen through the
// client interface: the transfer functions, the TransferV4 INFOs the service relays, and the
// records the callbacks of slots 28 to 31 carry on both sides. The engine is a recording one:
// what reaches it is checked, nothing moves through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/signals2/connection.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzbiz/transfer/InlinePicture.h"
#include "qzbiz/transfer/TransferEngine.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/ServiceFacadeFixture.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzlib_test;
namespace txt = qzsys::txtutil;

std::wstring W(const std::string& s) { return txt::convert_utf8_to_wcs(s); }
std::string U8(const std::wstring& s) { return txt::convert_wcs_to_utf8(s); }

// What one agent's transfer callbacks saw.
struct TransferLog {
    // Each list holds copies, because the callbacks get pointers and the checks read the records
    // long after the callback has returned.
    std::vector<qzbiz::TFileTransferRecoder> offered, progress;
    std::vector<std::pair<qzbiz::TFileTransferRecoder, int>> cancelled;  // reason * 10 + byPeer
    size_t lists = 0;
    size_t lastListSize = 0;
};
// The callbacks get no agent number or user pointer, so the logs are globals: index 0 is Alice's
// and index 1 Bob's, as the Table calls in the test set them up.
TransferLog g_log[2];

// The template argument gives each agent its own function, which is how a plain callback knows
// whose log to write.
template <int Who>
void Offered(const QzTransferRecord* r) {
    g_log[Who].offered.push_back(*r);
}
template <int Who>
void ListChanged(const QzTransferRecordList* list) {
    ++g_log[Who].lists;
    g_log[Who].lastListSize = list->size();
}
template <int Who>
void Progress(const QzTransferRecord* r) {
    g_log[Who].progress.push_back(*r);
}
template <int Who>
void Cancelled(const QzTransferRecord* r, int32_t reason, int32_t byPeer) {
    // Packing both values lets one comparison check them: reason 408 with byPeer 1 gives 408 * 10
    // + 1 = 4081, and the same reason on the cancelling side gives 4080.
    g_log[Who].cancelled.emplace_back(*r, reason * 10 + byPeer);
}
template <int Who>
_QzSignalSet Table() {
    // The braces value-initialise the set, so the slots this test doesn't use don't hold leftover
    // stack bytes.
    _QzSignalSet set{};
    set.OnFileTransferOffered = &Offered<Who>;
    set.OnTransferListChanged = &ListChanged<Who>;
    set.OnTransferProgress = &Progress<Who>;
    set.OnTransferCancelled = &Cancelled<Who>;
    return set;
}

class QzTransferServiceTest : public ServiceFacadeTest {
protected:
    void SetUp() override {
        ServiceFacadeTest::SetUp();
        // The logs outlive a test, so they are emptied before any agent exists to write into them.
        g_log[0] = g_log[1] = TransferLog();
        m_engine = std::make_shared<qzbiz::CRecordingTransferEngine>();
        qzbiz::SetTransferEngine(m_engine);
    }
    void TearDown() override {
        // The agents go first, while the recording engine is still installed, so whatever their
        // sign-out does meets the engine they worked with. FacadeTest's TearDown is then called
        // directly: ServiceFacadeTest's would run SignOutAll again on the same agent numbers,
        // which are not cleared. That is also why the service's failure check is repeated here.
        SignOutAll();
        qzbiz::SetTransferEngine(nullptr);
        FacadeTest::TearDown();
        EXPECT_EQ(m_service.Failures(), "[]");
    }
    // Matches the start of a recorded call, so callers can leave out trailing arguments. It
    // searches the calls since SetUp, so a line must carry something distinctive, such as the
    // transfer id, to prove a particular step.
    bool EngineSaw(const std::string& line) {
        for (const auto& c : m_engine->Calls())
            if (c.rfind(line, 0) == 0) return true;
        return false;
    }
    std::string MakeFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        // Gives a repeating run of 256 distinct values (3, 10, 17, ...; index 37 gives 262 % 256 =
        // 6), so a shifted or cut copy compares unequal.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
        const std::string path = m_dir.file(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed on. It creates no folders: for a name like
        // "album/a.jpg" the folder must exist already.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::shared_ptr<qzbiz::CRecordingTransferEngine> m_engine;
};

// One long scenario whose steps build on each other: Bob's offer count climbs from 1 to 4, and
// transfers left open early are ended by a later step. A step that is moved or inserted shifts the
// counts and indexes checked after it.
TEST_F(QzTransferServiceTest, OffersAcceptsPicturesAndCancelsReachBothSides) {
    const int alice = SignIn("916000001", "alice-pass1");
    const int bob = SignIn("916000002", "bob & = pass");
    ASSERT_NE(alice, 0);
    ASSERT_NE(bob, 0);
    ASSERT_EQ(QzRegisterEventHandlers(alice, Table<0>()), 0);
    ASSERT_EQ(QzRegisterEventHandlers(bob, Table<1>()), 0);
    auto aliceSession = qzlib::find_session(alice);
    auto bobSession = qzlib::find_session(bob);
    const std::string aliceUri =
        U8(aliceSession->GetUserManager().GetCurrentUser()->GetUri()->GetRaw());
    const std::string bobUri =
        U8(bobSession->GetUserManager().GetCurrentUser()->GetUri()->GetRaw());

    int32_t bobHandle = HandleOf(alice, L"Bob");
    ASSERT_NE(bobHandle, 0);
    ASSERT_TRUE(PumpUntilOnline(alice, L"Bob"));
    auto conversation = aliceSession->GetConversationManager().OpenConversation(bobHandle);
    ASSERT_TRUE(conversation);
    const int32_t dialog = conversation->GetCurrentDialog()->GetHandle();
    // Points at bobHandle instead of copying it, so that variable must stay alive and unchanged
    // for as long as the list is used.
    const _QzParticipantsInput to{1, &bobHandle};

    // A file: offered while the dialog starts, accepted by Bob, started at both engines.
    const std::string report = MakeFile("report.pdf", 3000);
    // The last argument is 0 for files and folders and 1 for a picture sent inline.
    ASSERT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, W(report).c_str(), to, 0), 0);
    ASSERT_TRUE(Pump([] { return g_log[1].offered.size() == 1; }));
    const auto offer = g_log[1].offered[0];
    EXPECT_EQ(U8(offer.orgName), "report.pdf");
    EXPECT_EQ(offer.fileSize, 3000u);
    EXPECT_EQ(offer.fileContentType, 3);
    EXPECT_EQ(offer.transferEndType, 1);
    EXPECT_EQ(U8(offer.peerUri), aliceUri);
    EXPECT_EQ(g_log[1].lastListSize, 1u);
    const std::string id = U8(offer.transferId);
    const std::string in = m_dir.file("in");
    ASSERT_EQ(QzAcceptFile(bob, W(in).c_str(), offer.transferId.c_str(), true), 0);
    // Checked without pumping: Bob's engine must have started by the time the accept call returns.
    // Alice's start depends on his answer travelling through the service, so the next check has to
    // wait.
    EXPECT_TRUE(EngineSaw("ReceiverStartTransfer " + aliceUri + " " + id));
    ASSERT_TRUE(Pump([&] { return EngineSaw("SenderStartTransfer " + bobUri + " " + id); }));
    EXPECT_TRUE(EngineSaw("RegisterCredential set")) << "the relay credential of the sign-in";
    EXPECT_TRUE(
        EngineSaw("RegisterStartConfig tcp=192.0.2.30:443,192.0.2.30:8080,"
                  "192.0.2.31:8080 http=192.0.2.30:80,192.0.2.31:80"));

    // A picture of 40,961 bytes travels inline and arrives equal in Bob's own folder.
    const std::string picture = MakeFile("pic.png", 40961);
    ASSERT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, W(picture).c_str(), to, 1), 0);
    // Nobody accepts the picture; the test just waits for a progress record of that name with
    // status 2. Progress can be reported more than once, so the record is searched for and not
    // taken by position.
    ASSERT_TRUE(Pump([] {
        for (const auto& r : g_log[1].progress)
            if (r.orgName == L"pic.png" && r.transferStatusType == 2) return true;
        return false;
    }));
    // Kept per sender: in the folder of Alice's address below Bob's picture folder.
    std::string target;
    for (const auto& r : g_log[1].progress)
        if (r.orgName == L"pic.png" && r.transferStatusType == 2) target = U8(r.savePath);
    // The sender's folder is derived from the newest progress record, which works because Alice is
    // the only one sending to Bob here.
    EXPECT_EQ(target,
              U8(qzbiz::persistence::GetCachePath() +
                 bobSession->GetUserManager().GetCurrentUser()->GetInternalId() + L"/tmp/" +
                 qzbiz::PictureSenderFolder(g_log[1].progress.back().peerUri) + L"/pic.png"));
    EXPECT_EQ(qzsys_test::run({"cmp", picture, target}).exit_code, 0);
    EXPECT_EQ(g_log[1].offered.size(), 1u) << "a picture is taken without an offer callback";

    // A folder, cancelled by Alice: Bob hears it from the peer.
    const std::string folder = m_dir.file("album");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    MakeFile("album/a.jpg", 100);
    ASSERT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, W(folder).c_str(), to, 0), 0);
    ASSERT_TRUE(Pump([] { return g_log[1].offered.size() == 2; }));
    EXPECT_EQ(g_log[1].offered[1].fileContentType, 2);
    // The folder's size is that of its contents, here the single 100-byte file.
    EXPECT_EQ(g_log[1].offered[1].fileSize, 100u);
    // The id is read from Bob's record but used to cancel on Alice's side: both sides know a
    // transfer by the same id.
    const std::vector<std::wstring> ids{g_log[1].offered[1].transferId};
    ASSERT_EQ(QzCancelTransfer(alice, 408, &ids), 0);
    // No pumping here either: Alice's own callback has run before QzCancelTransfer returns, and
    // exactly once.
    ASSERT_EQ(g_log[0].cancelled.size(), 1u);
    EXPECT_EQ(g_log[0].cancelled[0].second, 4080);
    ASSERT_TRUE(Pump([] { return g_log[1].cancelled.size() == 1; }));
    EXPECT_EQ(U8(g_log[1].cancelled[0].first.orgName), "album");
    EXPECT_EQ(g_log[1].cancelled[0].second, 4081);

    // Bob leaves the conversation: what is still open in it ends on both sides as a peer
    // leaving, and Alice's side hears it from Bob's going.
    const std::string late = MakeFile("late.bin", 10);
    ASSERT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, W(late).c_str(), to, 0), 0);
    ASSERT_TRUE(Pump([] { return g_log[1].offered.size() == 3; }));
    auto bobConversation = bobSession->GetConversationManager().FindConversationByUri(W(aliceUri));
    ASSERT_TRUE(bobConversation);
    bobSession->GetConversationManager().CloseConversation(bobConversation, true);
    // Looks records up by name, since closing the conversation ends several transfers and their
    // order is not part of the test. The code 5001 is reason 500 with byPeer 1.
    auto endedByPeer = [](const TransferLog& log, const std::wstring& name) {
        for (const auto& [r, code] : log.cancelled)
            if (r.orgName == name && code == 5001) return true;
        return false;
    };
    ASSERT_TRUE(Pump([&] { return endedByPeer(g_log[0], L"late.bin"); }));
    // The report was accepted, but the recording engine moves no data, so it never finished and is
    // still open when Bob leaves.
    EXPECT_TRUE(endedByPeer(g_log[0], L"report.pdf"));
    EXPECT_TRUE(endedByPeer(g_log[1], L"late.bin"));
    EXPECT_TRUE(bobSession->GetFileTransferManager().GetRecords().empty());

    // Bob signs out while an offer waits for him: his side ends with 409, once.
    auto again = aliceSession->GetConversationManager().OpenConversation(bobHandle);
    // The conversation Bob left is not reused, so the dialog handle must be taken from the new
    // one; the handle in `dialog` belongs to the old.
    ASSERT_TRUE(again && again != conversation);
    const std::string last = MakeFile("last.bin", 10);
    ASSERT_EQ(QzNotifyPeerEndRecvFile(alice, again->GetCurrentDialog()->GetHandle(),
                                      W(last).c_str(), to, 0),
              0);
    ASSERT_TRUE(Pump([] { return g_log[1].offered.size() == 4; }));
    // Taken as a baseline because the leaving step above doesn't fix how many cancellations it
    // added to Bob's log.
    const size_t before = g_log[1].cancelled.size();
    bobSession->GetLoginManager().AsyncLogout();
    ASSERT_TRUE(Pump([&] { return g_log[1].cancelled.size() == before + 1; }));
    // Reason 409 with byPeer 0: signing out counts as Bob's own doing. The record that comes with
    // it has an empty transfer id, so it can't be matched to the offer by id.
    EXPECT_EQ(g_log[1].cancelled.back().second, 4090);
    EXPECT_TRUE(g_log[1].cancelled.back().first.transferId.empty());
    EXPECT_TRUE(bobSession->GetFileTransferManager().GetRecords().empty());
}

}  // namespace
