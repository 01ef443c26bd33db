// A signed-in client whose folder sits on a file system that fills up: the
// messages it cannot keep are refused, so their senders learn it, the user is
// told once, what was saved before stays, and saving goes on once there is
// room again. The file system is a small tmpfs the test mounts (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
