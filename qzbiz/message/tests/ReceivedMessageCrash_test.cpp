// A client killed the moment the service has recorded its answer to the last
// message of a burst still holds every message it answered in its history
// file: the answer goes out only once the save is committed.
//
// The client (Alice, signed in through the whole sign-in flow) runs in a child
// process, this test binary started again for the child's test; the loopback
// service kills it with SIGKILL as soon as it has the last answer, so no save
// that was still under way gets time to finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/service/LoginService.h"

extern char** environ;

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;

const char kDirVar[] = "TALVEX_CRASH_CHILD_DIR";
const char kConfigVar[] = "TALVEX_CRASH_CHILD_CONFIG";
const char kCaVar[] = "TALVEX_CRASH_CHILD_CA";
const char kFdVar[] = "TALVEX_CRASH_CHILD_FD";
const std::string kAliceSid = "916000001";
const std::string kBobSid = "916000002";
constexpr int kBurst = 200;
// The history ability and the two the conversation tests sign in with.
constexpr std::uint32_t kAbilities = 0x2000000 | 0x1 | 0x2;

CClientConstantAbility& Ability() {
    return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The child's part: runs only when the parent started this binary for it.
TEST(ReceivedMessageCrashChild, SignsInAndReceivesUntilKilled) {
    const char* dir = std::getenv(kDirVar);
    const char* config = std::getenv(kConfigVar);
    const char* ca = std::getenv(kCaVar);
    const char* fd = std::getenv(kFdVar);
    if (!dir || !config || !ca || !fd) GTEST_SKIP() << "runs only as the crash test's child";
    qzbiz_test::MainThreadQueue main;
    login_test::TestClock clock;
    login_test::UseLoopbackService(dir, CLoginService::Wide(ReadFile(config)), ca);
    Ability().SetClientConstantAbility(Ability().GetClientConstantAbility() | kAbilities);
    login_test::ServiceSession alice(17, kAliceSid, "alice-pass1", clock);
    login_test::SignInAndWait(main, alice, kAliceSid);
    ASSERT_NE(alice.session.GetHistoryManager().GetHistoryAgent(), 0);
    const std::string id =
        login_test::convert_wcs_to_utf8(alice.session.GetUserManager().GetCurrentUser()->GetId());
    const std::string line = id + "\n";
    ASSERT_EQ(write(std::atoi(fd), line.data(), line.size()), ssize_t(line.size()));
    for (;;) main.RunUntil([] { return false; }, std::chrono::hours(1));
}

TEST(ReceivedMessageCrashTest, EveryMessageAnsweredBeforeAKillIsInTheHistory) {
    qzsys_test::TempDir dir;
    CLoginService service;
    const std::string config = dir.file("client.config");
    std::ofstream(config) << service.ClientConfiguration();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    const pid_t child = talvex::testing::SpawnSelfTest(
        "ReceivedMessageCrashChild.*",
        {std::string(kDirVar) + "=" + dir.path().string(), std::string(kConfigVar) + "=" + config,
         std::string(kCaVar) + "=" + service.CaPath(),
         std::string(kFdVar) + "=" + std::to_string(pipeFds[1])},
        [&](posix_spawn_file_actions_t& a) { posix_spawn_file_actions_addclose(&a, pipeFds[0]); });
    ASSERT_GT(child, 0);
    close(pipeFds[1]);

    // The child tells its user id once it is signed in and its history is open.
    std::string userId;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') userId.push_back(c);
    close(pipeFds[0]);
    if (userId.empty()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the child did not sign in";
    }

    ASSERT_TRUE(service.Ok("kill_after " + kAliceSid + " " + std::to_string(kBurst) + " " +
                           std::to_string(child)));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(
            service.Ok("message " + kBobSid + " " + kAliceSid + " burst " + std::to_string(i)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the service killed the client at its last answer";

    const std::string received = service.Command("received " + kAliceSid);
    ASSERT_EQ(Count(received, "\"answer\": 200"), kBurst) << received;
    const std::string file = dir.file(userId + "/_History.dat");
    auto check = qzsys_test::run({"sqlite3", "-batch", file, "PRAGMA integrity_check"});
    EXPECT_EQ(check.out, "ok\n") << check.err;
    auto rows =
        qzsys_test::run({"sqlite3", "-batch", file,
                         "select count(distinct Body) from Message where Body like 'burst %'"});
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    EXPECT_EQ(rows.out, std::to_string(kBurst) + "\n") << "every message answered 200 is stored";
}

}  // namespace
