// Two engines in two processes: this test program sends, a second copy of it receives, and a
// recording relay (testing/engine/capture_relay.py) carries the loopback connection between
// them at a paced rate. The files must arrive identical (sha256sum), each side must report
// each file finished once, and the captured streams, re-framed with python3's struct, must
// hold only whole units of known kinds, the handshake first, and compressed data units once
// the slow link's rate window is reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzftlib/tests/LoopbackMethod.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/ChildProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qzftlib;

const std::wstring kToPeer = L"orv:5005@example.com";
const std::wstring kFromPeer = L"orv:6006@example.com";
// The child gets its pipe ends at these fixed numbers, the first two after the standard streams,
// so Receiver can open them without being told. The constructor of ReceivingProcess must duplicate
// onto the same numbers.
constexpr int kCommandFd = 3;
constexpr int kEventFd = 4;

// Paths and keys travel as hex because Receiver splits a command at white space; "/d" goes as
// "2f64", which stays one word whatever the bytes are.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned, since a signed char above 0x7f would give a negative index
    // into the digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
std::string Unhex(const std::string& h) {
    std::string out;
    // Works on whole pairs, so an odd last digit is dropped: "2f6" gives one byte. A pair that
    // does not start with a hex digit makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}
using qzftlib_test::U;
using qzftlib_test::W;

// ---- the receiving process ----------------------------------------------------------------

std::mutex g_eventMutex;
// Raised by ChildStatistics and polled by Receiver, which takes the first statistics report as the
// sign that the session is over.
std::atomic<int> g_childStatistics{0};

// The line and its newline go out in one write under the lock, so reports from callbacks and from
// the command loop do not mix within a line.
void ChildEvent(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    const std::string text = line + "\n";
    (void)!::write(kEventFd, text.data(), text.size());
}
void ChildStatus(const std::wstring&, const std::wstring& id,
                 const TransferStatusChangedResult& r) {
    // Other status changes are not forwarded, so the parent sees just OK, FIN, ERR and END lines.
    if (r.status == kTransferFinished) ChildEvent("FIN " + U(id));
}
void ChildError(const std::wstring&, const std::wstring& id, const TransferStatusErrorResult& r) {
    ChildEvent("ERR " + U(id) + " " + std::to_string(r.kind));
}
void ChildStatistics(const FileTransferStatistics&) { ++g_childStatistics; }

// Serves as the main loop of the second process and skips itself in an ordinary run. It obeys RECV
// and CONNECT lines until the command pipe ends, then waits for the session to finish. RECV is
// answered with OK; CONNECT has no answer, its effect shows in the later FIN lines.
TEST(EngineChild, Receiver) {
    if (!std::getenv("TALVEX_ENGINE_CHILD")) GTEST_SKIP() << "runs only as the receiving process";
    qzftlib_test::InstallLoopbackMethods();
    TSignalSet s;
    s.receiverStatusChanged = &ChildStatus;
    s.receiverStatusError = &ChildError;
    s.sessionStatistics = &ChildStatistics;
    RegisterSignals(s);
    FILE* commands = ::fdopen(kCommandFd, "r");
    ASSERT_NE(commands, nullptr);
    char buffer[8192];
    // fgets returns null once the last write end of the pipe is closed, which is how the parent
    // says that no more commands follow.
    while (std::fgets(buffer, sizeof buffer, commands)) {
        std::istringstream line(buffer);
        std::string verb;
        line >> verb;
        if (verb == "RECV") {
            std::string id, path;
            std::uint64_t size = 0;
            line >> id >> size >> path;
            TTransferQueryInfo info;
            info.size = size;
            info.orgName = L"x";
            info.path = W(Unhex(path));
            ReceiverStartTransfer(kFromPeer, W(id), info);
            // Sent after ReceiverStartTransfer has returned, so the parent does not start a sender
            // before the matching receive has been asked for.
            ChildEvent("OK " + id);
        } else if (verb == "CONNECT") {
            int port = 0;
            std::string key;
            line >> port >> key;
            TDirectConn conn;
            conn.Ip = L"127.0.0.1";
            // This is the relay's port, not the one the sending engine offered, so the whole
            // connection passes through the recorder.
            conn.Port = static_cast<std::uint16_t>(port);
            conn.Key = W(Unhex(key));
            TTransferConnectionExchangeArgs args;
            args.count = 1;
            // args merely points at conn, which therefore has to outlive the call below.
            args.ListenningItems = &conn;
            ReceiverCreateConnector(kFromPeer, args);
        }
    }
    // The sender has gone: the receiving session ends once its sockets are closed.
    EXPECT_TRUE(qzftlib_test::WaitUntil([] { return g_childStatistics.load() >= 1; },
                                        std::chrono::seconds(60)));
    // A timeout above is an EXPECT and does not stop the test, so END is still sent; the failure
    // then shows in the exit status, which the parent compares with 0.
    ChildEvent("END");
}

// ---- the sending process ------------------------------------------------------------------

struct Exchange {
    int port;
    std::string key;
};
// Guards the three containers below, which the callbacks fill and the test body reads. OnExchange
// and OnStatus wake the waiting test; OnError need not, as no wait depends on an error.
std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<Exchange> g_exchanges;
std::map<std::wstring, int> g_senderFinished;
std::vector<std::string> g_senderErrors;

void OnExchange(const std::wstring&, const TTransferConnectionExchangeArgs& args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null item list queues nothing, whatever count says. Port and key are copied out, so
    // nothing here refers to args after the callback returns.
    for (std::uint32_t i = 0; args.ListenningItems && i < args.count; ++i)
        g_exchanges.push_back({args.ListenningItems[i].Port, U(args.ListenningItems[i].Key)});
    g_cv.notify_all();
}
void OnStatus(const std::wstring&, const std::wstring& id, const TransferStatusChangedResult& r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counting instead of just marking the id lets the test notice a file that is reported
    // finished twice.
    if (r.status == kTransferFinished) ++g_senderFinished[id];
    g_cv.notify_all();
}
void OnError(const std::wstring&, const std::wstring& id, const TransferStatusErrorResult& r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_senderErrors.push_back(U(id) + " kind " + std::to_string(r.kind));
}

// Owns the receiving process and the parent's ends of its two pipes. The calls run in this order:
// Send and Next for the commands, CloseCommands, Next for the END line, then Finish.
class ReceivingProcess {
public:
    ReceivingProcess() {
        int commands[2], events[2];
        // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write
        // end of its own command pipe, its fgets would never see the end of input. After a failure
        // here m_pid stays -1 and Running is false.
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0) return;
        m_pid = talvex::testing::SpawnSelfTest(
            "EngineChild.Receiver", {"TALVEX_ENGINE_CHILD=1"}, [&](posix_spawn_file_actions_t& a) {
                posix_spawn_file_actions_adddup2(&a, commands[0], kCommandFd);
                posix_spawn_file_actions_adddup2(&a, events[1], kEventFd);
            });
        ::close(commands[0]);
        ::close(events[1]);
        // The child's ends have been closed here by now. A kept copy of events[1] would leave Next
        // blocked after the child died, where it should return false.
        m_commands = commands[1];
        m_events = ::fdopen(events[0], "r");
    }
    ~ReceivingProcess() { Finish(); }
    bool Running() const { return m_pid > 0; }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(m_commands, text.data(), text.size());
    }
    bool Next(std::string& line) {
        char buffer[4096];
        // Blocks until a line arrives. At the end of the pipe it returns false and leaves line as
        // it was.
        if (!m_events || !std::fgets(buffer, sizeof buffer, m_events)) return false;
        line = buffer;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }
    // No more commands: the process ends once its session has.
    void CloseCommands() {
        // Setting the member to -1 makes a repeated call harmless; the test calls this before
        // Finish and the destructor do.
        if (m_commands != -1) ::close(m_commands);
        m_commands = -1;
    }
    // Closes the command pipe and waits for the process; its exit status.
    int Finish() {
        // The pipe has to be closed before the wait: the child leaves its command loop at end of
        // input, so waiting first would block both sides.
        CloseCommands();
        int status = -1;
        if (m_pid > 0) ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // The event pipe stays open until the child has been reaped, so its last lines still have
        // a reader. With m_pid and m_events reset, a second Finish from the destructor does
        // nothing and returns -1.
        if (m_events) std::fclose(m_events);
        m_events = nullptr;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_commands = -1;
    FILE* m_events = nullptr;
};

std::string Sha256(const fs::path& p) {
    const auto r = qzsys_test::run({"sha256sum", p.string()});
    // Keeps the 64 hex digits and drops the file name after them, which differs between src and
    // dst.
    return r.out.substr(0, 64);
}

// Drives both processes through one exchange: register the receives, start the senders, put the
// relay in front of the offered port, then let the child connect. The wire checks come last, once
// both sides have finished.
TEST(EngineTwoProcessThreaded, FilesCrossBetweenTwoEnginesWithWholeUnitsOnTheWire) {
    qzsys_test::TempDir dir;
    qzftlib_test::InstallLoopbackMethods();
    // Auto-tuned send buffers would take the whole 5 MB file before the socket is three
    // seconds old, leaving nothing for the compressor to see on the slow link.
    CQzftTcpSocket::SetKernelBufferSize(65536);
    TSignalSet s;
    s.senderStatusChanged = &OnStatus;
    s.senderConnectionExchange = &OnExchange;
    s.senderStatusError = &OnError;
    RegisterSignals(s);

    // Around one unit, and a compressible file long enough to outlast the socket's first three
    // seconds on a link paced at 1 MB/s.
    std::map<std::string, std::string> files;
    // The fixed seed gives the same bytes on each run. Random bytes hardly compress, which leaves
    // text.log as the file that shows compression.
    std::mt19937 gen(7);
    // A unit carries at most 31000 payload bytes, so these sizes sit just below, at and just above
    // that limit; 100000 bytes need at least four units, since three hold 93000.
    for (std::size_t size : {0, 1, 30998, 31000, 31001, 100000}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(gen());
        files["f" + std::to_string(size)] = bytes;
    }
    // At 1,000,000 bytes a second these 5,000,000 bytes take about five seconds, roughly two more
    // than the three-second window. Each line holds its own offset, so the text does not repeat
    // exactly.
    std::string text;
    while (text.size() < 5'000'000) text += "line " + std::to_string(text.size()) + " of a log\n";
    files["text.log"] = text;
    fs::create_directories(dir.path() / "src");
    fs::create_directories(dir.path() / "dst");
    for (const auto& [name, bytes] : files)
        std::ofstream(dir.path() / "src" / name, std::ios::binary) << bytes;

    ReceivingProcess child;
    ASSERT_TRUE(child.Running());
    // The file name doubles as the transfer id on both sides, which is how a sender finds its
    // receive. It must contain no space, because the child reads it as one word.
    for (const auto& [name, bytes] : files) {
        child.Send("RECV " + name + " " + std::to_string(bytes.size()) + " " +
                   Hex((dir.path() / "dst" / name).string()));
        std::string ok;
        ASSERT_TRUE(child.Next(ok));
        ASSERT_EQ(ok, "OK " + name);
    }
    for (const auto& [name, bytes] : files)
        SenderStartTransfer(kToPeer, W(name), W((dir.path() / "src" / name).string()));

    Exchange exchange;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        // The predicate is tested before sleeping, so an exchange that arrived earlier is not
        // missed.
        ASSERT_TRUE(
            g_cv.wait_for(lock, std::chrono::seconds(20), [] { return !g_exchanges.empty(); }));
        exchange = g_exchanges.front();
    }
    const std::string capture = (dir.path() / "wire").string();
    // The relay can start only now, as its first argument is the port from the exchange. It
    // reports its own port as its first line, and that is the one the child is told.
    talvex::testing::CChildProcess relay("testing/engine/capture_relay.py",
                                         {std::to_string(exchange.port), capture, "1000000"});
    std::string relayPort;
    ASSERT_TRUE(relay.ReadLine(relayPort));
    child.Send("CONNECT " + relayPort + " " + Hex(exchange.key));

    std::set<std::string> receiverFinished;
    std::string event;
    // Files may finish in any order. If the child dies, Next returns false, the loop ends, and the
    // size check below reports the shortfall.
    while (receiverFinished.size() < files.size() && child.Next(event)) {
        ASSERT_EQ(event.rfind("ERR", 0), std::string::npos) << event;
        if (event.rfind("FIN ", 0) == 0) {
            // insert returns false in second for an id already in the set, so a repeated FIN fails
            // here.
            EXPECT_TRUE(receiverFinished.insert(event.substr(4)).second) << event;
        }
    }
    ASSERT_EQ(receiverFinished.size(), files.size());
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        // The sender may report its last file after the receiver has, hence a second wait instead
        // of a direct check.
        ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return g_senderFinished.size() == files.size(); }));
        for (const auto& [id, count] : g_senderFinished) EXPECT_EQ(count, 1) << U(id);
        EXPECT_TRUE(g_senderErrors.empty());
    }
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(Sha256(dir.path() / "dst" / name), Sha256(dir.path() / "src" / name)) << name;

    // Once the sender's session has ended, the receiving process ends too.
    child.CloseCommands();
    // Must be read before Finish closes the event pipe. A surplus FIN would turn up here in place
    // of END and fail the test.
    ASSERT_TRUE(child.Next(event) && event == "END") << event;
    EXPECT_EQ(child.Finish(), 0);
    std::string done;
    // Waits for one more line from the relay before the captures are opened; read too early, a
    // stream could still be growing.
    relay.ReadLine(done);

    const auto down = qzsys_test::run(
        {"python3", std::string(TALVEX_SOURCE_DIR) + "/testing/engine/reframe_units.py",
         capture + ".down"});
    const auto up = qzsys_test::run(
        {"python3", std::string(TALVEX_SOURCE_DIR) + "/testing/engine/reframe_units.py",
         capture + ".up"});
    // The checks look for exact pieces of the script's JSON text, so its spacing and key order
    // matter.
    EXPECT_NE(down.out.find("\"problems\": []"), std::string::npos) << down.out << down.err;
    EXPECT_NE(up.out.find("\"problems\": []"), std::string::npos) << up.out << up.err;
    // The triples are kind, command and extend. The receiver opens the connection, so the check
    // runs in the ".up" stream and the sender's confirm in ".down".
    EXPECT_NE(up.out.find("\"first\": [128, 1, 1]"), std::string::npos) << up.out;  // the check
    EXPECT_NE(down.out.find("\"first\": [128, 2, 0]"), std::string::npos)
        << down.out;  // the confirm
    EXPECT_NE(down.out.find("\"0x82\""), std::string::npos)
        << down.out;  // compressed on the slow link
    // A full unit is 31000 payload bytes after a 16-byte head, which makes 31016 on the wire.
    EXPECT_NE(down.out.find("\"largest\": 31016"), std::string::npos) << down.out;

    // Signals, buffer size and method factory are shared by the whole process, so they are put
    // back for the tests that run after this one.
    RegisterSignals(TSignalSet{});
    CQzftTcpSocket::SetKernelBufferSize(0);
    CTransferConnectManager::SetMethodFactory(nullptr);
}

}  // namespace
