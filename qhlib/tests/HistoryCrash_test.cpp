// A saver process killed in the middle of a stream of saves leaves a sound
// file that holds every save it had reported done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "qhlib/tests/HistoryTestSupport.h"
#include "testing/ChildProcess.h"

// The test starts its own binary again as a saver, which writes the number of each completed save
// to a pipe. The parent turns those numbers into ids, kills the saver after 400 of them, drains
// the pipe and then compares the ids with the rows in the file. The child's test finds the file
// and the pipe through two environment variables and is skipped in an ordinary run.
extern char** environ;

namespace {

using namespace qhlib_test;

const char kDbVar[] = "QHLIB_CRASH_CHILD_DB";
const char kFdVar[] = "QHLIB_CRASH_CHILD_FD";

// Globals because the completion callback is a plain function. The descriptor is set before the
// first save is asked for.
int g_reportFd = -1;
int g_done = 0;

// A failed save is neither reported nor counted. A line has at most eleven bytes, ten digits and
// the newline, so the pipe takes it whole and two reports cannot mix.
void ReportDone(_QhArg arg) {
    if (arg.result != 0) return;
    std::string line = std::to_string(arg.word) + "\n";
    if (write(g_reportFd, line.data(), line.size()) < 0) std::_Exit(3);
    ++g_done;
}

// The child's part: runs only when the parent started this binary for it.
TEST(HistoryCrashChild, SavesUntilKilled) {
    const char* db = std::getenv(kDbVar);
    const char* fd = std::getenv(kFdVar);
    if (!db || !fd) GTEST_SKIP() << "the saver runs only as the crash test's child";
    g_reportFd = std::atoi(fd);
    OpenAgent agent(db, L"U");
    const _QhParticipant user = Party(L"Me", L"U", L"", 1);
    const _QhParticipant ann = Party(L"Ann", L"A", L"100", 0);
    // The loop has no end of its own; the parent's kill ends it. The batches are 1 to 20, 21 to 40
    // and so on.
    for (uint32_t n = 1;; n += 20) {
        for (uint32_t i = n; i < n + 20; ++i) {
            std::wstring id = L"crash" + std::to_wstring(i);
            _QhContactHistoryMessage m{};
            m.messageId = id.c_str();
            m.time = Time(2011, 3, 5, 9, 7, 3, 45);
            m.kind = i % 2 ? 1 : 4;  // chats and SMS: two tables each for the second kind
            m.sender = ann;
            m.receivers = &user;
            m.receiverCount = 1;
            m.slotA.text = L"a body long enough to take a page now and then";
            QhSaveContactHistoryMessage(Arg(agent.id(), i), m, &ReportDone);
        }
        // The target is counted from the saves done so far: with 40 done, the next batch is asked
        // for when 60 are.
        const int target = g_done + 20;
        ClientThread::PumpUntil([target] { return g_done >= target; });
    }
}

TEST(HistoryCrashTest, AKilledSaverLeavesASoundFileWithEveryReportedSave) {
    qzsys_test::TempDir dir;
    const std::string file = dir.file("_History.dat");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    // The name must match the child's test above. The child closes its copy of the read end, which
    // is the parent's alone.
    const pid_t child = talvex::testing::SpawnSelfTest(
        "HistoryCrashChild.SavesUntilKilled",
        {std::string(kDbVar) + "=" + file, std::string(kFdVar) + "=" + std::to_string(pipeFds[1])},
        [&](posix_spawn_file_actions_t& a) { posix_spawn_file_actions_addclose(&a, pipeFds[0]); });
    ASSERT_GT(child, 0);
    // While the parent held a write end, the pipe would not reach its end after the child's death,
    // and the draining loop below would block.
    close(pipeFds[1]);

    // Read reports until enough saves are done, then kill the saver mid-stream.
    std::set<std::string> reported;
    // Keeps the bytes after the last newline, since a read can stop inside a line. From "17\n1"
    // comes crash17, and the "1" waits for the rest of its number.
    std::string pending;
    char buffer[4096];
    while (reported.size() < 400) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the saver stopped before it was killed";
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            reported.insert("crash" + pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // The saver is gone once this returns, so its write end is closed and the pipe can run dry.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Reports written before the kill and not read yet count too.
    while (ssize_t n = read(pipeFds[0], buffer, sizeof buffer)) {
        // End of pipe is 0 and ends the loop by itself; an error is negative, which counts as true
        // in the condition.
        if (n < 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        reported.insert("crash" + pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    close(pipeFds[0]);

    EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok\n");
    std::istringstream stored(Sql(file, "select messageid from message"));
    std::set<std::string> present;
    for (std::string line; std::getline(stored, line);) present.insert(line);
    std::istringstream sms(Sql(file, "select messageid from smsmessage"));
    std::set<std::string> smsPresent;
    for (std::string line; std::getline(sms, line);) smsPresent.insert(line);
    // The check goes one way: a row may be stored whose report was not yet written when the kill
    // came.
    for (const auto& id : reported) {
        EXPECT_TRUE(present.count(id)) << id << " was reported saved but is missing";
        // Dropping the five letters of crash leaves the number. crash12 is even, so it was an SMS
        // and must be in both tables.
        if (std::stoi(id.substr(5)) % 2 == 0) {
            EXPECT_TRUE(smsPresent.count(id)) << id;
        }
    }
    EXPECT_GE(present.size(), reported.size());
}

}  // namespace
