// Whole transfers through the engine's entry functions: a sender session and a receiver
// session (to two peer names) in one engine, joined by loopback sockets opened with the
// connection handshake. Files of the sizes around one unit and a folder tree arrive identical,
// with one finish report a side, and both sessions end and report their statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzftlib/tests/LoopbackMethod.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace fs = std::filesystem;
using namespace qzftlib;

const std::wstring kSenderPeer = L"orv:2002@example.com";    // who the sender sends to
const std::wstring kReceiverPeer = L"orv:1001@example.com";  // who the receiver gets from

// Finishes are counted for each transfer id, so a second report shows up as 2 instead of being
// lost. The mutex guards everything but `statistics`, which is atomic because TearDown polls it
// without the lock.
struct Reports {
    std::mutex mutex;
    std::map<std::wstring, int> senderFinished, receiverFinished;
    std::vector<std::wstring> errors;
    std::atomic<int> statistics{0};
    std::uint64_t bytes = 0;
};
// The handlers are free functions with no argument that could carry the fixture, so they reach the
// running test's reports through this pointer. It has to be valid for as long as they are
// registered.
Reports* g_reports = nullptr;

using qzftlib_test::U;
using qzftlib_test::W;

void OnSenderStatus(const std::wstring&, const std::wstring& id,
                    const TransferStatusChangedResult& r) {
    std::lock_guard<std::mutex> lock(g_reports->mutex);
    // Other status changes are ignored. A first finish creates the entry at 0 and raises it to 1.
    if (r.status == kTransferFinished) ++g_reports->senderFinished[id];
}
void OnReceiverStatus(const std::wstring&, const std::wstring& id,
                      const TransferStatusChangedResult& r) {
    std::lock_guard<std::mutex> lock(g_reports->mutex);
    if (r.status == kTransferFinished) ++g_reports->receiverFinished[id];
}
void OnError(const std::wstring&, const std::wstring& id, const TransferStatusErrorResult& r) {
    std::lock_guard<std::mutex> lock(g_reports->mutex);
    g_reports->errors.push_back(id + L" kind " + std::to_wstring(r.kind) + L" " + r.text);
}
// Joins the two sessions: what the sender's side announces goes straight to the receiver's side,
// inside the signal call. The lock is not taken, as no report is touched.
void OnSenderExchange(const std::wstring&, const TTransferConnectionExchangeArgs& args) {
    // The business layer's part: tell the peer where to connect.
    ReceiverCreateConnector(kReceiverPeer, args);
}
void OnStatistics(const FileTransferStatistics& s) {
    {
        std::lock_guard<std::mutex> lock(g_reports->mutex);
        g_reports->bytes += s.bytes;
    }
    // Raised last, after the bytes are added and the lock is released. When TearDown sees the
    // count reach 2, both handlers are past their last use of the reports.
    ++g_reports->statistics;
}

// The same seed gives the same bytes on each run; every character is the low byte of one generator
// value.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// transfer can open the file.
void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string; no error is raised.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class EngineTransferThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer is set before the signals are registered, since a handler uses it without a
        // null check. The loopback methods are installed before a test starts its sessions.
        g_reports = &reports;
        qzftlib_test::InstallLoopbackMethods();
        TSignalSet signals;
        signals.senderStatusChanged = &OnSenderStatus;
        signals.senderConnectionExchange = &OnSenderExchange;
        signals.receiverStatusChanged = &OnReceiverStatus;
        signals.senderStatusError = &OnError;
        signals.receiverStatusError = &OnError;
        signals.sessionStatistics = &OnStatistics;
        RegisterSignals(signals);
    }
    // An EXPECT and not an ASSERT, so the clean-up below is done even when a session did not end
    // in time. The signals are taken away before the pointer is cleared, in the reverse of the
    // order in SetUp.
    void TearDown() override {
        // Both sessions end by themselves once their work is done.
        EXPECT_TRUE(qzftlib_test::WaitUntil([&] { return reports.statistics.load() >= 2; },
                                            std::chrono::seconds(30)));
        RegisterSignals(TSignalSet{});
        CTransferConnectManager::SetMethodFactory(nullptr);
        g_reports = nullptr;
    }
    // Announces one incoming file or folder to the receiver's side. The same id has to be given to
    // SenderStartTransfer; it is also the key under which both sides' finishes are counted.
    void Receive(const std::wstring& id, const fs::path& target, std::uint64_t size,
                 const std::string& name) {
        TTransferQueryInfo info;
        info.size = size;
        info.orgName = W(name);
        info.uri = kReceiverPeer;
        info.path = W(target.string());
        ReceiverStartTransfer(kReceiverPeer, id, info);
    }
    // True once every id has at least one finish on each side; that there was exactly one is for
    // the tests to check afterwards. An error report does not end the wait early, it runs to the
    // full 60 seconds.
    bool WaitFinished(const std::set<std::wstring>& ids) {
        return qzftlib_test::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(reports.mutex);
                for (const auto& id : ids)
                    if (!reports.senderFinished.count(id) || !reports.receiverFinished.count(id))
                        return false;
                return true;
            },
            std::chrono::seconds(60));
    }

    Reports reports;
    qzsys_test::TempDir dir;
};

TEST_F(EngineTransferThreaded, FilesAroundTheUnitSizeArriveIdenticalOnOneConnection) {
    // The sizes step across 31000 from just below to just above; 100000 is three times 31000 with
    // 7000 left over, and 0 is a file with no data at all.
    const std::size_t sizes[] = {0, 1, 30998, 31000, 31001, 100000};
    std::set<std::wstring> ids;
    for (std::size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        // The size is also the seed, so the files differ in content and not just in length; data
        // that landed in the wrong file would be seen.
        WriteFile(dir.path() / "src" / name, RandomBytes(size, static_cast<unsigned>(size)));
        const std::wstring id = W("t" + std::to_string(size));
        ids.insert(id);
        Receive(id, dir.path() / "dst" / name, size, name);
    }
    // The target folder is made before the first send is started.
    fs::create_directories(dir.path() / "dst");
    for (std::size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        SenderStartTransfer(kSenderPeer, W("t" + std::to_string(size)),
                            W((dir.path() / "src" / name).string()));
    }
    ASSERT_TRUE(WaitFinished(ids));
    for (std::size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        EXPECT_EQ(ReadFile(dir.path() / "dst" / name), ReadFile(dir.path() / "src" / name)) << name;
        // After the finish report the file is expected under its final name alone, with no ".tmp"
        // beside it.
        EXPECT_FALSE(fs::exists(dir.path() / "dst" / (name + ".tmp"))) << name;
    }
    std::lock_guard<std::mutex> lock(reports.mutex);
    for (const auto& id : ids) {
        EXPECT_EQ(reports.senderFinished[id], 1) << U(id);
        EXPECT_EQ(reports.receiverFinished[id], 1) << U(id);
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(reports.errors.empty()) << U(reports.errors.front());
}

TEST_F(EngineTransferThreaded, FolderTreeArrivesWithoutItsSymlinks) {
    const fs::path src = dir.path() / "tree";
    std::uint64_t total = 0;
    // Writes one file and adds its size to the total that the receiver is told: 200 small files of
    // 100 to 299 bytes give 39900, the three others 286000, together 325900. The link made later
    // adds nothing.
    auto put = [&](const fs::path& rel, std::size_t n, unsigned seed) {
        WriteFile(src / rel, RandomBytes(n, seed));
        total += n;
    };
    for (int i = 0; i < 200; ++i) put(fs::path("small") / ("s" + std::to_string(i)), 100 + i, i);
    // This character takes four bytes in UTF-8 and two units in UTF-16, so a conversion that
    // handles one unit at a time would damage the name.
    put(fs::u8path("deep/er/est/\xF0\x9F\x98\x80 name.txt"), 5000, 1);  // beyond the BMP
    put("deep/big.bin", 250000, 2);
    put("deep/exact", 31000, 3);
    fs::create_directories(src / "empty");
    fs::create_symlink(src / "deep/big.bin", src / "link");
    // A second transfer with nothing to send: it too must report its finish on both sides.
    const fs::path emptyFolder = dir.path() / "nothing";
    fs::create_directories(emptyFolder);
    fs::create_directories(dir.path() / "dst");
    const fs::path target = dir.path() / "dst" / "tree";
    Receive(L"folder", target, total, "tree");
    Receive(L"empty", dir.path() / "dst" / "nothing", 0, "nothing");
    SenderStartTransfer(kSenderPeer, L"folder", W(src.string()));
    SenderStartTransfer(kSenderPeer, L"empty", W(emptyFolder.string()));
    ASSERT_TRUE(WaitFinished({L"folder", L"empty"}));
    // With --no-dereference the link is compared as a link and not followed to its file. diff
    // prints nothing for equal files, so the whole output can be compared with the two expected
    // lines.
    const auto diff =
        qzsys_test::run({"diff", "-r", "--no-dereference", src.string(), target.string()});
    // The link is left out; the folder listing names files only, so an empty folder inside
    // the tree has no way across. Nothing else may differ.
    EXPECT_EQ(diff.out,
              "Only in " + src.string() + ": empty\nOnly in " + src.string() + ": link\n");
    std::lock_guard<std::mutex> lock(reports.mutex);
    for (const wchar_t* id : {L"folder", L"empty"}) {
        EXPECT_EQ(reports.senderFinished[id], 1) << U(id);
        EXPECT_EQ(reports.receiverFinished[id], 1) << U(id);
    }
    EXPECT_TRUE(reports.errors.empty()) << U(reports.errors.front());
}

// Small files travel in groups, one unit a file; every one must arrive, none twice. It takes
// minutes (the receiver's per-file bookkeeping), beyond the unit suite's time limit under the
// sanitizers, so it runs on request: --gtest_also_run_disabled_tests.
TEST_F(EngineTransferThreaded, DISABLED_FortyThousandSmallFilesArriveIdentical) {
    const fs::path src = dir.path() / "many";
    for (int d = 0; d < 40; ++d) {
        const fs::path sub = src / ("d" + std::to_string(d));
        fs::create_directories(sub);
        // Each file starts with its own number, 0 to 39999, so a swapped or repeated file shows in
        // the comparison. The filler varies the length: for d = 2 and i = 100 the file is "2100"
        // and 3 times x, 7 bytes.
        for (int i = 0; i < 1000; ++i)
            std::ofstream(sub / ("f" + std::to_string(i)), std::ios::binary)
                << std::to_string(d * 1000 + i)
                << std::string(static_cast<std::size_t>(i % 97), 'x');
    }
    // Summed from the disk after writing, so the size told to the receiver is what the tree really
    // holds.
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file()) total += e.file_size();
    fs::create_directories(dir.path() / "dst");
    const fs::path target = dir.path() / "dst" / "many";
    Receive(L"many", target, total, "many");
    SenderStartTransfer(kSenderPeer, L"many", W(src.string()));
    ASSERT_TRUE(WaitFinished({L"many"}));
    const auto diff = qzsys_test::run({"diff", "-r", src.string(), target.string()});
    // This tree has no links or empty folders, so no difference is allowed and the exit code is
    // enough. The output is cut, as thousands of differing files would flood the log.
    EXPECT_EQ(diff.exit_code, 0) << diff.out.substr(0, 2000);
    std::lock_guard<std::mutex> lock(reports.mutex);
    EXPECT_EQ(reports.senderFinished[L"many"], 1);
    EXPECT_EQ(reports.receiverFinished[L"many"], 1);
}

}  // namespace
