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
#include <mutex>
#include <string>
#include <vector>

#include "qhlib/HistoryManager.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;

const std::string kAliceSid = "916000001";
const std::string kBobSid = "916000002";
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
};

TEST_F(ReceivedMessageFullDisk,
       MessagesThatCannotBeKeptAreRefusedTheUserIsToldOnceNothingSavedIsLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string home = dir_.path().string() + "/small";
    SmallFileSystem disk(home);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    login_test::UseLoopbackService(home, CLoginService::Wide(service_.ClientConfiguration()),
                                   service_.CaPath());
    const std::uint32_t saved = Ability().GetClientConstantAbility();
    Ability().SetClientConstantAbility(saved | kAbilities);
    {
        login_test::ServiceSession alice(17, kAliceSid, "alice-pass1", clock_);
        login_test::SignInAndWait(main_, alice, kAliceSid);
        CHistoryManager& history = alice.session.GetHistoryManager();
        ASSERT_NE(history.GetHistoryAgent(), 0);
        int notices = 0;
        boost::signals2::scoped_connection told = history.m_writeFailed.connect([&] { ++notices; });
        auto say = [&](const std::string& text) {
            ASSERT_TRUE(service_.Ok("message " + kBobSid + " " + kAliceSid + " " + text));
        };

        say("kept one");
        ASSERT_TRUE(AnsweredAll(1));
        ASSERT_TRUE(disk.Fill());
        say("refused one");
        say("refused two");
        ASSERT_TRUE(AnsweredAll(3)) << service_.Command("received " + kAliceSid);
        EXPECT_EQ(Answers(), (std::vector<int>{200, 500, 500}))
            << "a message that could not be kept is refused, so its sender knows";
        EXPECT_EQ(notices, 1) << "told once, not once a message";

        disk.Free();
        say("kept two");
        ASSERT_TRUE(AnsweredAll(4));
        EXPECT_EQ(Answers().back(), 200);
        EXPECT_EQ(notices, 1);

        const std::string id = login_test::convert_wcs_to_utf8(
            alice.session.GetUserManager().GetCurrentUser()->GetId());
        history.UnInitialize();
        main_.Drain();
        auto rows = qzsys_test::run({"sqlite3", "-batch", home + "/" + id + "/_History.dat",
                                     "select Body from Message order by Body"});
        ASSERT_EQ(rows.exit_code, 0) << rows.err;
        EXPECT_EQ(rows.out, "kept one\nkept two\n");
    }
    main_.Drain();
    Ability().SetClientConstantAbility(saved);
    login_test::LeaveLoopbackService();
}

TEST_F(ReceivedMessageFullDisk,
       AHistoryFileRemovedWhileSignedInIsMadeAgainWithEveryAnsweredMessage) {
    const std::string home = dir_.path().string() + "/home";
    login_test::UseLoopbackService(home, CLoginService::Wide(service_.ClientConfiguration()),
                                   service_.CaPath());
    const std::uint32_t saved = Ability().GetClientConstantAbility();
    Ability().SetClientConstantAbility(saved | kAbilities);
    std::string file;
    {
        login_test::ServiceSession alice(17, kAliceSid, "alice-pass1", clock_);
        login_test::SignInAndWait(main_, alice, kAliceSid);
        CHistoryManager& history = alice.session.GetHistoryManager();
        ASSERT_NE(history.GetHistoryAgent(), 0);
        int notices = 0;
        boost::signals2::scoped_connection told = history.m_writeFailed.connect([&] { ++notices; });
        file = home + "/" +
               login_test::convert_wcs_to_utf8(
                   alice.session.GetUserManager().GetCurrentUser()->GetId()) +
               "/_History.dat";

        Say("one");
        ASSERT_TRUE(AnsweredAll(1));
        ASSERT_EQ(std::remove(file.c_str()), 0);
        Say("two");
        Say("three");
        ASSERT_TRUE(AnsweredAll(3));
        EXPECT_EQ(Answers(), (std::vector<int>{200, 200, 200}));
        EXPECT_EQ(notices, 1) << "the user hears once that the file was not there";
        // Already there while signed in: each answer waited for it.
        EXPECT_EQ(Bodies(file), "one\nthree\ntwo\n");
        history.UnInitialize();
        main_.Drain();
    }
    main_.Drain();
    // What the next start reads.
    EXPECT_EQ(Bodies(file), "one\nthree\ntwo\n");
    Ability().SetClientConstantAbility(saved);
    login_test::LeaveLoopbackService();
}

TEST_F(ReceivedMessageFullDisk, AHistoryFileThatCanNoLongerBeWrittenRefusesTheMessages) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
    const std::string home = dir_.path().string() + "/home";
    login_test::UseLoopbackService(home, CLoginService::Wide(service_.ClientConfiguration()),
                                   service_.CaPath());
    const std::uint32_t saved = Ability().GetClientConstantAbility();
    Ability().SetClientConstantAbility(saved | kAbilities);
    {
        login_test::ServiceSession alice(17, kAliceSid, "alice-pass1", clock_);
        login_test::SignInAndWait(main_, alice, kAliceSid);
        CHistoryManager& history = alice.session.GetHistoryManager();
        ASSERT_NE(history.GetHistoryAgent(), 0);
        int notices = 0;
        boost::signals2::scoped_connection told = history.m_writeFailed.connect([&] { ++notices; });
        const std::string folder = home + "/" +
                                   login_test::convert_wcs_to_utf8(
                                       alice.session.GetUserManager().GetCurrentUser()->GetId());

        Say("kept");
        ASSERT_TRUE(AnsweredAll(1));
        // The user's folder made read-only under the running client (a mode
        // alone does not stop root).
        ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
        const bool readOnly = ::mount(nullptr, folder.c_str(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (readOnly) {
            Say("refused");
            ASSERT_TRUE(AnsweredAll(2));
            EXPECT_EQ(Answers(), (std::vector<int>{200, 500}))
                << "a message the file cannot take is refused, never acknowledged";
            EXPECT_EQ(notices, 1);
        }
        ::umount2(folder.c_str(), MNT_DETACH);
        if (!readOnly) GTEST_SKIP() << "no read-only bind mount could be made here";
        Say("kept again");
        ASSERT_TRUE(AnsweredAll(3));
        EXPECT_EQ(Answers().back(), 200);
        history.UnInitialize();
        main_.Drain();
        EXPECT_EQ(Bodies(folder + "/_History.dat").find("kept\n"), 0u);
    }
    main_.Drain();
    Ability().SetClientConstantAbility(saved);
    login_test::LeaveLoopbackService();
}

TEST_F(ReceivedMessageFullDisk, AFullSaveQueuePushesBackOnTheSenderNotOnTheMainThread) {
    const std::string home = dir_.path().string() + "/home";
    login_test::UseLoopbackService(home, CLoginService::Wide(service_.ClientConfiguration()),
                                   service_.CaPath());
    const std::uint32_t saved = Ability().GetClientConstantAbility();
    Ability().SetClientConstantAbility(saved | kAbilities);
    {
        login_test::ServiceSession alice(17, kAliceSid, "alice-pass1", clock_);
        login_test::SignInAndWait(main_, alice, kAliceSid);
        CHistoryManager& history = alice.session.GetHistoryManager();
        ASSERT_NE(history.GetHistoryAgent(), 0);
        Say("first");
        ASSERT_TRUE(AnsweredAll(1));

        // The disk falls behind: the store's worker is held and its save
        // queue full.
        std::shared_ptr<qhistroy::CSession> store;
        ASSERT_TRUE(
            qhistroy::CFramework::Instance().TryGetSession(history.GetHistoryAgent(), store));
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
        const std::string file = home + "/" +
                                 login_test::convert_wcs_to_utf8(
                                     alice.session.GetUserManager().GetCurrentUser()->GetId()) +
                                 "/_History.dat";
        history.UnInitialize();
        main_.Drain();
        EXPECT_EQ(Bodies(file), "first\nlater\n");
    }
    main_.Drain();
    Ability().SetClientConstantAbility(saved);
    login_test::LeaveLoopbackService();
}

}  // namespace
