// Two real client sessions, Alice and Bob, signed in through the loopback service, sharing a
// file in their conversation: the invitation and every share-content request travel through
// the service's conversation server, the bytes over the direct channel the two transports race
// for on this machine. The file that arrives is compared with sha256sum, and each side's history
// file is read back with sqlite3.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/AliceAndBob.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/Uuid.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using login_test::convert_utf8_to_wcs;
using login_test::convert_wcs_to_utf8;
using talvex::testing::CLoginService;
using Lines = std::vector<std::string>;

using login_test::kAliceSid;
using login_test::kBobSid;
using login_test::kDomain;

std::string Sip(const std::string& sid) { return "sip:" + sid + "@" + kDomain; }

// A signed-in client and what its share-content manager raised, as "id s<status> r<reason>".
struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock) {
        slot = Shares().GetFileShareSignal().connect([this](const qzbiz::_QzFileTransferArgs& a) {
            signals.push_back(convert_wcs_to_utf8(a.m_shareContentId ? a.m_shareContentId : L"") +
                              " s" + std::to_string(a.m_status) + " r" +
                              std::to_string(a.m_reason));
        });
    }
    ~Client() { slot.disconnect(); }
    CFileShareManager& Shares() { return session.GetFileShareManager(); }
    CConversationManager& Conversations() { return session.GetConversationManager(); }
    CContactCollection& List() { return *session.GetContactManager().GetContactList(); }
    std::wstring UserId() { return session.GetUserManager().GetCurrentUser()->GetId(); }

    Lines signals;
    boost::signals2::connection slot;
};

class FileShareServiceThreaded : public login_test::AliceAndBobTest<Client> {
protected:
    void SetUp() override {
        AliceAndBobTest::SetUp();
        EXPECT_TRUE(AliceHearsBobOnline());
        std::filesystem::create_directories(dir_.path() / "inbox");
    }

    // Both sides reported the share done ("<id> s4 r0"), waited for; else what each raised.
    ::testing::AssertionResult BothDone(const std::wstring& id) {
        const std::string done = convert_wcs_to_utf8(id) + " s4 r0";
        auto has = [&](const Lines& lines) {
            return std::find(lines.begin(), lines.end(), done) != lines.end();
        };
        if (RunUntil([&] { return has(alice_->signals) && has(bob_->signals); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "alice " << ::testing::PrintToString(alice_->signals) << " bob "
               << ::testing::PrintToString(bob_->signals) << " " << service_.Command("shares");
    }

    // Runs what is queued, moves the test clock on and runs both sides' timers then due.
    void AdvanceTimers(std::chrono::seconds by) {
        main_.Drain();
        clock_.Advance(by);
        alice_->session.GetTimerAdapter().ProcessTimerMessage();
        bob_->session.GetTimerAdapter().ProcessTimerMessage();
    }

    // Every share-content request the service relayed got its one answer (waiting for the
    // last ones on their way back).
    bool AllAnswered() {
        return RunUntil([&] {
            return service_.Command("shares").find("\"answer\": null") == std::string::npos;
        });
    }

    std::string Sha256(const std::string& path) {
        auto r = qzsys_test::run({"sha256sum", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out.substr(0, 64);
    }

    // One line per record (the store keeps a row per peer of a chat of several).
    std::string TransferRows(Client& client) {
        const std::string id = convert_wcs_to_utf8(client.UserId());
        client.session.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file(id + "/_History.dat"),
                                  "select messagetype || '|' || status || '|' || body from "
                                  "message where messagetype = 16 group by messageid "
                                  "order by body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    std::string MakeFile(const std::string& name, std::size_t size) {
        const std::string path = dir_.file(name);
        std::ofstream out(path, std::ios::binary);
        std::mt19937 random(7);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(random()));
        return path;
    }

    CConversationManager::DialogPtr AliceToBob() {
        auto bob = alice_->List().FindContactByUri(convert_utf8_to_wcs(Sip(kBobSid)));
        EXPECT_TRUE(bob);
        auto conversation =
            bob ? alice_->Conversations().OpenConversation(bob->GetHandle()) : nullptr;
        return conversation ? conversation->GetCurrentDialog() : nullptr;
    }

    static std::wstring NewId() {
        std::wstring id;
        for (wchar_t c : qzsys::uuid::generate_uuid())
            if (c != L'{' && c != L'}') id += c;
        return id;
    }

    // Alice offers the file in the dialog, Bob accepts the offer he was told of into his
    // inbox, and both wait for the end. Returns the share's id.
    std::wstring ShareAndAccept(const CConversationManager::DialogPtr& dialog,
                                const std::string& path, const std::string& name) {
        const std::wstring id = NewId();
        EXPECT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(path), id, L"",
                                                       0, false, false));
        const std::string offered = convert_wcs_to_utf8(id) + " s5 r0";
        EXPECT_TRUE(RunUntil([&] {
            for (const auto& s : bob_->signals)
                if (s == offered) return true;
            return false;
        })) << ::testing::PrintToString(bob_->signals);
        bob_->Shares().AsyncAcceptShareContent(
            id, convert_utf8_to_wcs(dir_.file("inbox") + "/" + name), false);
        EXPECT_TRUE(BothDone(id));
        return id;
    }

    // The statuses a side raised for one share, in order, with repeats of 2 folded.
    static Lines StatusesOf(const Lines& signals, const std::wstring& id) {
        Lines out;
        const std::string prefix = convert_wcs_to_utf8(id) + " s";
        for (const auto& s : signals) {
            if (s.rfind(prefix, 0) != 0) continue;
            const std::string status = s.substr(prefix.size() - 1);
            if (!out.empty() && out.back() == status && status.rfind("s2", 0) == 0) continue;
            out.push_back(status);
        }
        return out;
    }
};

TEST_F(FileShareServiceThreaded, AFileOfferedInAnOpenChatArrivesIdenticalWithOneRecordASide) {
    ASSERT_TRUE(alice_ && bob_);
    auto dialog = AliceToBob();
    ASSERT_TRUE(dialog);
    // The first offer goes while the dialog is still starting, and is sent once it is up.
    const std::string first = MakeFile("first.bin", 3 * 1024 * 1024 + 17);
    const std::wstring id1 = ShareAndAccept(dialog, first, "first.bin");
    ASSERT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    const std::string second = MakeFile("second.bin", 200000);
    const std::wstring id2 = ShareAndAccept(dialog, second, "second.bin");

    EXPECT_EQ(Sha256(dir_.file("inbox/first.bin")), Sha256(first));
    EXPECT_EQ(Sha256(dir_.file("inbox/second.bin")), Sha256(second));
    for (const auto& id : {id1, id2}) {
        // Started on the sender only; progress at most once a second; complete once.
        auto a = StatusesOf(alice_->signals, id);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a.front(), "s1 r0") << ::testing::PrintToString(a);
        EXPECT_EQ(a.back(), "s4 r0") << ::testing::PrintToString(a);
        EXPECT_EQ(std::count(a.begin(), a.end(), "s4 r0"), 1);
        auto b = StatusesOf(bob_->signals, id);
        EXPECT_EQ(b.front(), "s5 r0");
        EXPECT_EQ(b.back(), "s4 r0");
        EXPECT_EQ(std::count(b.begin(), b.end(), "s1 r0"), 0);
        EXPECT_EQ(std::count(b.begin(), b.end(), "s4 r0"), 1);
    }
    EXPECT_EQ(alice_->Shares().GetFileSessionCount(), 0u);
    EXPECT_EQ(bob_->Shares().GetFileSessionCount(), 0u);

    EXPECT_EQ(TransferRows(*alice_), "16|1|" + first + "\n16|1|" + second + "\n");
    EXPECT_EQ(TransferRows(*bob_), "16|3|" + dir_.file("inbox/first.bin") + "\n16|3|" +
                                       dir_.file("inbox/second.bin") + "\n");
    // Every share-content request the service relayed got exactly one answer.
    EXPECT_TRUE(AllAnswered()) << service_.Command("shares");
}

}  // namespace

namespace {

TEST_F(FileShareServiceThreaded, WithDirectChannelsOffTheBytesGoThroughTheServicesRelay) {
    ASSERT_TRUE(alice_ && bob_);
    Global().GetLocalConfiguration().Load(
        CLoginService::Wide(service_.ClientConfiguration("<ShareContentType>2</ShareContentType>")),
        L"");
    ASSERT_EQ(Global().GetLocalConfiguration().GetShareContentType(), 2);
    auto dialog = AliceToBob();
    ASSERT_TRUE(dialog);
    const std::string file = MakeFile("relayed.bin", 1024 * 1024 + 3);
    const std::wstring id = NewId();
    ASSERT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(file), id, L"", 0,
                                                   false, false));
    ASSERT_TRUE(RunUntil([&] { return !bob_->signals.empty(); }));
    bob_->Shares().AsyncAcceptShareContent(id, convert_utf8_to_wcs(dir_.file("inbox/relayed.bin")),
                                           false);
    // Bob's id is the greater: his side asks for the relay once its relay timer is due.
    AdvanceTimers(std::chrono::seconds(11));
    ASSERT_TRUE(BothDone(id));
    EXPECT_EQ(Sha256(dir_.file("inbox/relayed.bin")), Sha256(file));
    const std::string shares = service_.Command("shares");
    EXPECT_NE(shares.find("\"what\": \"start_transfer\", \"from\": \"" + Sip(kBobSid)),
              std::string::npos)
        << shares;
    EXPECT_NE(shares.find("\"action\": \"ready\", \"answer\": 200"), std::string::npos) << shares;
    EXPECT_TRUE(AllAnswered()) << shares;
}

}  // namespace

namespace {

// Bob's client announces no channel race: Alice uploads to the service's store at once, Bob is
// told where the file is, accepts, and downloads it.
TEST_F(FileShareServiceThreaded, APeerThatDoesNotRaceGetsTheFileThroughTheStore) {
    ASSERT_TRUE(alice_ && bob_);
    ASSERT_TRUE(service_.Ok("share_modes " + kBobSid + " block;relay;p2p;relayV2"));
    auto dialog = AliceToBob();
    ASSERT_TRUE(dialog);
    const std::string file = MakeFile("stored.bin", 100000);
    const std::wstring id = NewId();
    ASSERT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(file), id, L"", 0,
                                                   false, false));
    // The offer reaches Bob only once the upload has begun and he is told where it goes.
    const std::string offered = convert_wcs_to_utf8(id) + " s5 r0";
    ASSERT_TRUE(RunUntil([&] {
        return std::find(bob_->signals.begin(), bob_->signals.end(), offered) !=
               bob_->signals.end();
    })) << ::testing::PrintToString(alice_->signals)
        << service_.Command("shares");
    EXPECT_FALSE(alice_->Shares().GetP2PTransportPtr(dialog->GetCallID()))
        << "no race without a peer that races";
    bob_->Shares().AsyncAcceptShareContent(id, convert_utf8_to_wcs(dir_.file("inbox/stored.bin")),
                                           false);
    ASSERT_TRUE(BothDone(id));
    EXPECT_EQ(Sha256(dir_.file("inbox/stored.bin")), Sha256(file));
    const std::string shares = service_.Command("shares");
    EXPECT_NE(shares.find("\"root\": \"action\""), std::string::npos) << shares;
    EXPECT_TRUE(AllAnswered()) << shares;
    EXPECT_EQ(TransferRows(*alice_), "16|1|" + file + "\n");
    EXPECT_EQ(TransferRows(*bob_), "16|3|" + dir_.file("inbox/stored.bin") + "\n");
}

}  // namespace

namespace {

// No channel can be had between the two: once the selection time is up, both sides give the race
// up and the share moves to the store, where Bob's accept is taken up again at once.
TEST_F(FileShareServiceThreaded, WhenNoChannelComesUpTheShareMovesToTheStore) {
    ASSERT_TRUE(alice_ && bob_);
    Global().GetLocalConfiguration().Load(
        CLoginService::Wide(service_.ClientConfiguration("<ShareContentType>0</ShareContentType>")),
        L"");
    auto dialog = AliceToBob();
    ASSERT_TRUE(dialog);
    const std::string file = MakeFile("moved.bin", 150000);
    const std::wstring id = NewId();
    ASSERT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(file), id, L"", 0,
                                                   false, false));
    ASSERT_TRUE(RunUntil([&] { return !bob_->signals.empty(); }));
    bob_->Shares().AsyncAcceptShareContent(id, convert_utf8_to_wcs(dir_.file("inbox/moved.bin")),
                                           false);
    ASSERT_TRUE(RunUntil([&] {
        return service_.Command("shares").find("\"action\": \"accept\", \"answer\": 200") !=
               std::string::npos;
    }));
    AdvanceTimers(std::chrono::seconds(8));
    // The transports close a moment after giving up; their timers run on the test clock.
    AdvanceTimers(std::chrono::seconds(1));
    ASSERT_TRUE(BothDone(id));
    EXPECT_EQ(Sha256(dir_.file("inbox/moved.bin")), Sha256(file));
    const std::string shares = service_.Command("shares");
    // Bob's side said it gave the race up; Alice's told Bob where the file is.
    EXPECT_NE(shares.find("\"action\": \"reconnect\""), std::string::npos) << shares;
    EXPECT_NE(shares.find("\"root\": \"action\""), std::string::npos) << shares;
    EXPECT_TRUE(AllAnswered()) << shares;
    EXPECT_EQ(TransferRows(*bob_), "16|3|" + dir_.file("inbox/moved.bin") + "\n");
}

}  // namespace

namespace {

// A share in a chat of three is a block upload to the store: the sender reports it complete once
// the upload is done and keeps one record, each receiver is offered it, downloads it, and its
// complete is reported to the sender one by one.
TEST_F(FileShareServiceThreaded, AShareInAChatOfThreeGoesThroughTheStoreToEach) {
    ASSERT_TRUE(alice_ && bob_);
    auto cleo = SignIn(19, "916000003", "cleo-pass3");
    ASSERT_TRUE(cleo);
    auto bob = alice_->List().FindContactByUri(convert_utf8_to_wcs(Sip(kBobSid)));
    auto cleoAtAlice = alice_->List().FindOrCreateContact(convert_utf8_to_wcs(Sip("916000003")));
    ASSERT_TRUE(bob && cleoAtAlice);
    auto conversation = alice_->Conversations().OpenConversation(bob->GetHandle());
    ASSERT_TRUE(conversation);
    auto dialog = conversation->GetCurrentDialog();
    ASSERT_TRUE(RunUntil([&] { return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED; }));
    alice_->Conversations().AsyncInviteParticipants(dialog,
                                                    std::list<int>{cleoAtAlice->GetHandle()});
    ASSERT_TRUE(RunUntil([&] {
        return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED && dialog->IsMulti() &&
               service_.Command("conversations").find(Sip("916000003")) != std::string::npos;
    })) << service_.Command("conversations");
    ASSERT_TRUE(RunUntil([&] { return !cleo->Conversations().GetConversations().empty(); }));

    const std::string file = MakeFile("group.bin", 70000);
    const std::wstring id = NewId();
    ASSERT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(file), id, L"", 0,
                                                   false, false));
    const std::string done = convert_wcs_to_utf8(id) + " s4 r0";
    const std::string offered = " s5 r0";
    auto count = [](const Lines& lines, const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= what.size() &&
                   l.compare(l.size() - what.size(), what.size(), what) == 0;
        });
    };
    ASSERT_TRUE(RunUntil([&] {
        return count(alice_->signals, done) == 1 && count(bob_->signals, offered) == 1 &&
               count(cleo->signals, offered) == 1;
    })) << ::testing::PrintToString(alice_->signals)
        << ::testing::PrintToString(bob_->signals) << ::testing::PrintToString(cleo->signals)
        << service_.Command("shares");
    EXPECT_EQ(alice_->Shares().GetFileSessionCount(), 1u) << "kept for the receivers' completes";

    // Each receiver accepts the offer it was given under its own id.
    for (Client* c : {bob_.get(), cleo.get()}) {
        const std::string line = c->signals.back();
        const std::wstring theirs = convert_utf8_to_wcs(line.substr(0, line.find(' ')));
        c->Shares().AsyncAcceptShareContent(
            theirs, convert_utf8_to_wcs(dir_.file("inbox") + "/" + (c == bob_.get() ? "b" : "c")),
            false);
    }
    ASSERT_TRUE(RunUntil([&] {
        return count(bob_->signals, " s4 r0") == 1 && count(cleo->signals, " s4 r0") == 1 &&
               count(alice_->signals, done) == 3;
    })) << ::testing::PrintToString(alice_->signals)
        << ::testing::PrintToString(bob_->signals) << ::testing::PrintToString(cleo->signals)
        << service_.Command("shares");
    EXPECT_EQ(Sha256(dir_.file("inbox/b")), Sha256(file));
    EXPECT_EQ(Sha256(dir_.file("inbox/c")), Sha256(file));
    EXPECT_TRUE(RunUntil([&] { return alice_->Shares().GetFileSessionCount() == 0; }))
        << "the last receiver's complete ends the share";
    EXPECT_EQ(TransferRows(*alice_), "16|1|" + file + "\n");
    cleo.reset();
}

}  // namespace

namespace {

// A push to the peer's phone: the file goes to the store, the share completes once uploaded,
// one push message goes to the peer, and no history record is kept.
TEST_F(FileShareServiceThreaded, APushToThePhoneUploadsSendsOneMessageAndKeepsNoRecord) {
    ASSERT_TRUE(alice_ && bob_);
    auto dialog = AliceToBob();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(RunUntil([&] { return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED; }));
    const std::string file = MakeFile("push.bin", 5000);
    const std::wstring id = NewId();
    ASSERT_TRUE(alice_->Shares().AsyncShareContent(dialog, convert_utf8_to_wcs(file), id, L"", 0,
                                                   true, false));
    ASSERT_TRUE(RunUntil([&] {
        return service_.Command("shares").find("\"wap_pushes\": [[") != std::string::npos &&
               alice_->Shares().GetFileSessionCount() == 0;
    })) << ::testing::PrintToString(alice_->signals)
        << service_.Command("shares");
    EXPECT_EQ(alice_->signals, (Lines{convert_wcs_to_utf8(id) + " s4 r0"}));
    const std::string shares = service_.Command("shares");
    EXPECT_NE(shares.find("\"wap_pushes\": [[\"" + Sip(kAliceSid) + "\", \"" + Sip(kBobSid) +
                          "\", \"<action type=\\\"share-content\\\"><file name=\\\"push.bin\\\" "
                          "size=\\\"5000\\\" url=\\\"http"),
              std::string::npos)
        << shares;
    EXPECT_EQ(shares.find("], ["), std::string::npos) << "one push";
    EXPECT_TRUE(bob_->signals.empty());
    EXPECT_EQ(TransferRows(*alice_), "");
}

}  // namespace
