// A signed-in client whose history cannot be written as it was: on a file
// system that fills up (a small tmpfs the test mounts, root only) the messages
// it cannot keep are refused, so their senders learn it, the user is told
// once, what was saved before stays, and saving goes on once there is room
// again; a history file removed while signed in is made again at its path
// with every message acknowledged before and after; one that can no longer
// be written refuses the messages.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qhlib/HistoryManager.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/AliceAndBob.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;

using login_test::kAliceSid;
using login_test::kBobSid;
// The history ability and the two the conversation tests sign in with.
constexpr std::uint32_t kAbilities = 0x2000000 | 0x1 | 0x2;

CClientConstantAbility& Ability() {
    return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
}

// A tmpfs of its own under a temporary folder, unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& at) : m_at(at) {
        std::filesystem::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=8m,mode=0700") == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Takes every free byte; true once the file system reports itself full.
    bool Fill() {
        std::FILE* f = std::fopen((m_at + "/filler").c_str(), "wb");
        if (!f) return false;
        const std::vector<char> block(64 * 1024, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        // The tail of the last block, byte by byte.
        while (std::fputc('x', f) != EOF && std::fflush(f) == 0) {
        }
        const bool full = errno == ENOSPC;
        std::fclose(f);
        return full;
    }
    void Free() { std::filesystem::remove(m_at + "/filler"); }

private:
    std::string m_at;
    bool m_mounted = false;
};

class ReceivedMessageFullDisk : public ::testing::Test {
protected:
    // The answers the service has from Alice for Bob's messages, in order (0: none yet).
    std::vector<int> Answers() {
        std::vector<int> out;
        const std::string r = service_.Command("received " + kAliceSid);
        const std::string key = "\"answer\": ";
        for (auto at = r.find(key); at != std::string::npos; at = r.find(key, at + 1))
            out.push_back(std::atoi(r.c_str() + at + key.size()));
        return out;
    }
    bool AnsweredAll(size_t count) {
        return main_.RunUntil([&] {
            auto a = Answers();
            if (a.size() < count) return false;
            for (int code : a)
                if (code == 0) return false;
            return true;
        });
    }

    // Bob says `text` to Alice.
    void Say(const std::string& text) {
        ASSERT_TRUE(service_.Ok("message " + kBobSid + " " + kAliceSid + " " + text));
    }
    // Signs Alice in through the loopback service with her history on and her home at `home`,
    // counting the notices of a failed write; TearDown puts the service and abilities back.
    void SignIn(const std::string& home) {
        login_test::UseLoopbackService(home, CLoginService::Wide(service_.ClientConfiguration()),
                                       service_.CaPath());
        signedIn_ = true;
        savedAbilities_ = Ability().GetClientConstantAbility();
        Ability().SetClientConstantAbility(savedAbilities_ | kAbilities);
        alice_ = std::make_unique<login_test::ServiceSession>(17, kAliceSid, "alice-pass1", clock_);
        login_test::SignInAndWait(main_, *alice_, kAliceSid);
        ASSERT_NE(History().GetHistoryAgent(), 0);
        told_ = History().m_writeFailed.connect([this] { ++notices_; });
        folder_ = home + "/" +
                  login_test::convert_wcs_to_utf8(
                      alice_->session.GetUserManager().GetCurrentUser()->GetId());
    }
    CHistoryManager& History() { return alice_->session.GetHistoryManager(); }
    // Ends the history as signing out does, so every save has reached the file.
    void CloseHistory() {
        History().UnInitialize();
        main_.Drain();
    }
    void TearDown() override {
        told_.disconnect();
        alice_.reset();
        main_.Drain();
        if (!signedIn_) return;
        Ability().SetClientConstantAbility(savedAbilities_);
        login_test::LeaveLoopbackService();
    }

    // The bodies in Alice's history file, one a line, in order.
    static std::string Bodies(const std::string& file) {
        auto rows =
            qzsys_test::run({"sqlite3", "-batch", file, "select Body from Message order by Body"});
        EXPECT_EQ(rows.exit_code, 0) << rows.err;
        return rows.out;
    }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    login_test::TestClock clock_;
    CLoginService service_;
    std::unique_ptr<login_test::ServiceSession> alice_;
    bool signedIn_ = false;
    std::uint32_t savedAbilities_ = 0;
    boost::signals2::scoped_connection told_;
    int notices_ = 0;
    // Alice's folder under her home, where her history file lives.
    std::string folder_;
};

TEST_F(ReceivedMessageFullDisk,
       MessagesThatCannotBeKeptAreRefusedTheUserIsToldOnceNothingSavedIsLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string home = dir_.path().string() + "/small";
    SmallFileSystem disk(home);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    ASSERT_NO_FATAL_FAILURE(SignIn(home));

    Say("kept one");
    ASSERT_TRUE(AnsweredAll(1));
    ASSERT_TRUE(disk.Fill());
    Say("refused one");
    Say("refused two");
    ASSERT_TRUE(AnsweredAll(3)) << service_.Command("received " + kAliceSid);
    EXPECT_EQ(Answers(), (std::vector<int>{200, 500, 500}))
        << "a message that could not be kept is refused, so its sender knows";
    EXPECT_EQ(notices_, 1) << "told once, not once a message";

    disk.Free();
    Say("kept two");
    ASSERT_TRUE(AnsweredAll(4));
    EXPECT_EQ(Answers().back(), 200);
    EXPECT_EQ(notices_, 1);

    CloseHistory();
    EXPECT_EQ(Bodies(folder_ + "/_History.dat"), "kept one\nkept two\n");
}

TEST_F(ReceivedMessageFullDisk,
       AHistoryFileRemovedWhileSignedInIsMadeAgainWithEveryAnsweredMessage) {
    ASSERT_NO_FATAL_FAILURE(SignIn(dir_.path().string() + "/home"));
    const std::string file = folder_ + "/_History.dat";

    Say("one");
    ASSERT_TRUE(AnsweredAll(1));
    ASSERT_EQ(std::remove(file.c_str()), 0);
    Say("two");
    Say("three");
    ASSERT_TRUE(AnsweredAll(3));
    EXPECT_EQ(Answers(), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(notices_, 1) << "the user hears once that the file was not there";
    // Already there while signed in: each answer waited for it.
    EXPECT_EQ(Bodies(file), "one\nthree\ntwo\n");
    CloseHistory();
    alice_.reset();
    main_.Drain();
    // What the next start reads.
    EXPECT_EQ(Bodies(file), "one\nthree\ntwo\n");
}

TEST_F(ReceivedMessageFullDisk, AHistoryFileThatCanNoLongerBeWrittenRefusesTheMessages) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
    ASSERT_NO_FATAL_FAILURE(SignIn(dir_.path().string() + "/home"));

    Say("kept");
    ASSERT_TRUE(AnsweredAll(1));
    // The user's folder made read-only under the running client (a mode
    // alone does not stop root).
    ASSERT_EQ(::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr), 0);
    const bool readOnly =
        ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (readOnly) {
        Say("refused");
        ASSERT_TRUE(AnsweredAll(2));
        EXPECT_EQ(Answers(), (std::vector<int>{200, 500}))
            << "a message the file cannot take is refused, never acknowledged";
        EXPECT_EQ(notices_, 1);
    }
    ::umount2(folder_.c_str(), MNT_DETACH);
    if (!readOnly) GTEST_SKIP() << "no read-only bind mount could be made here";
    Say("kept again");
    ASSERT_TRUE(AnsweredAll(3));
    EXPECT_EQ(Answers().back(), 200);
    CloseHistory();
    EXPECT_EQ(Bodies(folder_ + "/_History.dat").find("kept\n"), 0u);
}

TEST_F(ReceivedMessageFullDisk, AFullSaveQueuePushesBackOnTheSenderNotOnTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(SignIn(dir_.path().string() + "/home"));
    Say("first");
    ASSERT_TRUE(AnsweredAll(1));

    // The disk falls behind: the store's worker is held and its save
    // queue full.
    std::shared_ptr<qhistroy::CSession> store;
    ASSERT_TRUE(qhistroy::CFramework::Instance().TryGetSession(History().GetHistoryAgent(), store));
    qhistroy::CHistoryManager& manager = *store->GetHistoryManager();
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    manager.PushTask(qhistroy::PRIORITY_OPEN, [&] {
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    while (manager.PushSaveTask([] {})) {
    }

    // The message is refused at once (this thread is the main thread: it
    // got on with the answer), and the sender knows.
    Say("pushed back");
    ASSERT_TRUE(AnsweredAll(2));
    EXPECT_EQ(Answers(), (std::vector<int>{200, 500}));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    Say("later");
    ASSERT_TRUE(AnsweredAll(3));
    EXPECT_EQ(Answers().back(), 200);
    CloseHistory();
    EXPECT_EQ(Bodies(folder_ + "/_History.dat"), "first\nlater\n");
}

}  // namespace
