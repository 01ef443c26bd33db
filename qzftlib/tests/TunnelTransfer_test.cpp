// Sender and receiver controllers joined back to back: units go from one's
// send pool straight into the other's receive pool, as a connection would
// move them, on an injected clock that only moves when both sides are idle.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "qzftlib/EngineClock.h"
#include "qzftlib/FolderReader.h"
#include "qzftlib/ReceiverPoolController.h"
#include "qzftlib/SenderFileTunnel.h"
#include "qzftlib/SenderPoolController.h"
#include "qzftlib/tests/TunnelHarness.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzftlib;
using namespace qzftlib_test;
using qzsys_test::TempDir;

namespace {

// Milliseconds. A plain variable without a lock, so it suits only tests that run the engine on a
// single thread; the threaded test at the end installs no Clock.
std::int64_t g_now = 1000000;
std::int64_t Now() { return g_now; }

// Puts the engine on g_now for its lifetime and resets the time, so each test starts from the same
// value. Declare it before the controllers, so that they see no other clock.
struct Clock {
    Clock() {
        g_now = 1000000;
        SetEngineClockSource(&Now);
    }
    ~Clock() { SetEngineClockSource(nullptr); }
};

// The bytes run from 1 to 255 and are never 0, so a part of a file that was reserved but not
// written shows up. The term i / 251 breaks the period of 255, and blocks put in the wrong place
// differ: with seed 1, byte 0 is 14 and byte 31000 is 132.
std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(1 + (i * 7 + seed * 13 + i / 251) % 255);
    return s;
}

// Relative path -> content of every regular file below `root`, links left out.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    CFolderReader reader;
    // Called for its effect, not its result: this is the only place where the reader is given the
    // root that the loop below walks.
    reader.GetFolderSize(W(root));
    TFolderReadResult r;
    while (reader.ForceGetFileFullPath(r))
        out[U(reader.GetRelativePath(r.path))] = ReadAll(U(r.path));
    return out;
}

// Member order matters: the clock is installed before the controllers are built and removed after
// they are gone, and the folder and the recorder outlive them too.
struct Pair {
    Clock clock;
    TempDir dir;
    CReportRecorder reports;
    CSenderPoolController sender{nullptr, L"sip:1@a"};
    CReceiverPoolController receiver{nullptr, W(dir.path().string() + "/"), L"sip:2@b"};
    std::vector<TPoolData> sent;  // every unit the sender produced, in order
    bool keepSent = false;

    // Stores the receiving user's answer ahead of time. The tests call it before PushFileToSend,
    // so the answer is there when the start message arrives.
    void Accept(const std::wstring& id, const std::string& target, std::uint64_t size,
                bool resume = false) {
        TInnerTransferQueryInfo info;
        info.resume = resume;
        info.orgName = L"item";
        info.size = size;
        info.path = W(target);
        receiver.SaveUserOperate(id, info);
    }
    // Moves queued units across while the other side's receive pool has room, as a
    // connection reads only into a buffer that pool grants; true when any moved.
    bool Pump() {
        bool moved = false;
        // Push takes a slot without asking for room, so this check is what bounds both receive
        // pools. Without it a stalled side would pile up units, and the small disk test checks
        // that none do.
        const auto room = [](CPoolDataVector* pool) { return pool->InUse() < pool->Capacity(); };
        while (room(receiver.GetRecvPool())) {
            TPoolData* u = sender.GetSendPool()->GetBufferData();
            if (!u) break;
            if (keepSent) sent.push_back(*u);
            Push(*receiver.GetRecvPool(), *u);
            sender.GetSendPool()->SetReleaseBuffer(u);  // "sent": progress callback
            moved = true;
        }
        while (room(sender.GetRecvPool())) {
            TPoolData* u = receiver.GetSendPool()->GetBufferData();
            if (!u) break;
            Push(*sender.GetRecvPool(), *u);
            receiver.GetSendPool()->SetReleaseBuffer(u);
            moved = true;
        }
        return moved;
    }
    // Runs both sides until the sender has nothing left; false if it never ends.
    bool Run(int maxPasses = 2000000) {
        for (int i = 0; i < maxPasses; ++i) {
            // One pass lets the sender work, carries its units over, lets the receiver work and
            // carries the answers back, so the sender sees them in the next pass.
            const int a = sender.ThreadDealTunnel();
            bool moved = Pump();
            const int b = receiver.ThreadDealRecvData();
            moved = Pump() || moved;
            receiver.IsTunnelEmpty();
            // The value 2 means that the sender has no tunnels left. The pass must also have moved
            // nothing, or the last units, such as a close request, could still lie unread in the
            // receiver's pool.
            if (sender.ThreadTunnelIsOK() == 2 && !moved) return true;
            // Time jumps only when neither side worked and nothing moved. One jump of 20,000 ms
            // exceeds the 10,000 ms after which a start message is repeated, so a single idle pass
            // makes it due.
            if (a == 0 && b != 1 && !moved) g_now += 20000;  // idle: let retries come due
        }
        return false;
    }
};

TEST(TunnelTransfer, FilesOfEverySizeArriveIdenticalWithOneFinishEachSide) {
    // A block carries 31000 bytes, so 31000 fills exactly one and 31001 leaves a single byte for a
    // second. 1000003 bytes make 32 full blocks and one of 8003, while 0 bytes need none.
    for (std::size_t size : {0u, 1u, 30998u, 31000u, 31001u, 100000u, 1000003u}) {
        Pair p;
        const std::string src = p.dir.file("src.bin"), dst = p.dir.file("dst.bin");
        const std::string data = Pattern(size);
        qzsys_test::write_file(src, data);
        p.Accept(L"t", dst, size);
        p.sender.PushFileToSend(L"t", W(src), 1);
        ASSERT_TRUE(p.Run()) << size;
        EXPECT_EQ(ReadAll(dst), data) << size;
        EXPECT_EQ(p.reports.Count(true, kTransferFinished), 1) << size;
        EXPECT_EQ(p.reports.Count(false, kTransferFinished), 1) << size;
        EXPECT_TRUE(p.reports.Errors(true).empty()) << size;
        EXPECT_TRUE(p.reports.Errors(false).empty()) << size;
        struct stat st {};
        // The receive works under the name with .tmp added; after the finish that name must be
        // gone.
        EXPECT_NE(::stat((dst + ".tmp").c_str(), &st), 0);
    }
}

TEST(TunnelTransfer, AHundredThousandBytesGoAsFourBlocksThenAnIndexRequest) {
    Pair p;
    const std::string src = p.dir.file("src.bin");
    qzsys_test::write_file(src, Pattern(100000));
    p.Accept(L"t", p.dir.file("dst.bin"), 100000);
    p.sender.PushFileToSend(L"t", W(src), 1);
    // Units are recorded in Pump, so it is enough to set this before Run.
    p.keepSent = true;
    ASSERT_TRUE(p.Run());
    std::vector<std::string> seen;
    // Each unit becomes kind:command:length. For file data the command field holds the offset in
    // the file, so 0:93000:7000 is the last block, ending at 93000 + 7000 = 100000.
    for (const auto& u : p.sent)
        seen.push_back(std::to_string(u.kind) + ":" + std::to_string(u.command) + ":" +
                       std::to_string(u.length));
    // An ASSERT, because the iterators and indexes below would run past the end of a shorter list.
    ASSERT_EQ(seen.size(), 7u);
    // Only kind and command are compared here and for the close request, as the length depends on
    // the text of the message.
    EXPECT_EQ(seen[0].substr(0, 5), "64:3:");  // start message
    const std::vector<std::string> data(seen.begin() + 1, seen.begin() + 6);
    EXPECT_EQ(data, (std::vector<std::string>{"0:0:31000", "0:31000:31000", "0:62000:31000",
                                              "0:93000:7000", "64:6:0"}));
    EXPECT_EQ(seen[6].substr(0, 6), "64:14:");  // close request
}

TEST(TunnelTransfer, StartMessageRepeatsEveryTenSecondsNeverMoreOften) {
    Clock clock;
    TempDir dir;
    CReportRecorder reports;
    const std::string src = dir.file("f");
    qzsys_test::write_file(src, "abc");
    // No receiver is joined, so the start message stays unanswered and the sender has nothing to
    // do but repeat it.
    CSenderPoolController sender(nullptr, L"p");
    sender.PushFileToSend(L"t", W(src), 1);
    // Draining after each pass makes the count that of this pass alone.
    auto pass = [&] {
        sender.ThreadDealTunnel();
        return Drain(*sender.GetSendPool()).size();
    };
    EXPECT_EQ(pass(), 1u);
    g_now += 5000;
    EXPECT_EQ(pass(), 0u);
    g_now += 5000;
    EXPECT_EQ(pass(), 0u);  // exactly 10,000 ms: not yet
    g_now += 1;
    EXPECT_EQ(pass(), 1u);
    // The repeat at 1010001 restarts the interval, so a second pass at the same time stays silent.
    EXPECT_EQ(pass(), 0u);
}

// Builds an index as the receiver would send it for the given tunnel. The payload is copied
// without a length check, so it must fit the unit's payload field; the callers pass short texts.
TPoolData IndexMessage(std::uint8_t tunnel, const std::string& payload, std::uint32_t extend = 0) {
    TPoolData u;
    CFileSessionHelper::MakeIndexHead(u, tunnel, extend);
    std::memcpy(u.payload, payload.data(), payload.size());
    u.length = static_cast<std::uint16_t>(payload.size());
    return u;
}

// An index the sender cannot trust is no reason to call the file complete.
TEST(TunnelTransfer, AMalformedIndexIsNeverComplete) {
    // The file has 1000 bytes. Among the cases are text that is no XML, a range that ends at
    // 999999, far beyond the file, and one that runs backwards from 5 to 1.
    const char* cases[] = {
        "garbage",
        "<x/>",
        R"(<s c="0" rs="500"/>)",
        R"(<s><i s="0" e="999999"/></s>)",
        R"(<s><i s="5" e="1"/></s>)",
    };
    for (const char* payload : cases) {
        Clock clock;
        TempDir dir;
        CReportRecorder reports;
        const std::string src = dir.file("f");
        qzsys_test::write_file(src, std::string(1000, 'a'));
        CSenderPoolController sender(nullptr, L"p");
        sender.PushFileToSend(L"t", W(src), 1);
        sender.ThreadDealTunnel();
        // Takes the first start message away, so that the units drained below can only be the
        // sender's reaction to the index.
        Drain(*sender.GetSendPool());
        // Tunnel 1 is the id given to PushFileToSend above; the index has to name it to reach this
        // item.
        Push(*sender.GetRecvPool(), IndexMessage(1, payload));
        sender.ThreadDealTunnel();
        for (const auto& u : Drain(*sender.GetSendPool()))
            EXPECT_NE(+u.command, kCmdTunnelCloseRequest) << payload;
        // Just past the repeat interval. A new start message shows that the tunnel is still open
        // and still waiting for a usable answer.
        g_now += 10001;
        sender.ThreadDealTunnel();
        auto again = Drain(*sender.GetSendPool());
        ASSERT_EQ(again.size(), 1u) << payload;
        EXPECT_EQ(+again[0].command, kCmdStartTransfer) << payload;
        EXPECT_EQ(reports.Count(true, kTransferFinished), 0);
    }
}

TEST(TunnelTransfer, FileDeletedAfterStartEndsWithAnErrorOfKindThree) {
    Pair p;
    const std::string src = p.dir.file("src.bin");
    qzsys_test::write_file(src, Pattern(1000));
    p.Accept(L"t", p.dir.file("dst.bin"), 1000);
    p.sender.PushFileToSend(L"t", W(src), 1);
    // This pass queues the start message while the file still exists, so the item gets past the
    // check of its path and fails only later. An open descriptor would go on reading an unlinked
    // file, so ENOENT shows that the path is used again after this pass.
    p.sender.ThreadDealTunnel();
    ::unlink(src.c_str());
    // Run returns true because the error ends the tunnel; a tunnel that kept trying would use up
    // the passes.
    ASSERT_TRUE(p.Run());
    auto errors = p.reports.Errors(true);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].status, kErrorFileIo);
    EXPECT_EQ(errors[0].value, static_cast<std::uint64_t>(ENOENT));
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 0);
}

TEST(TunnelTransfer, UnreadablePathsAndTunnelZeroAreRefused) {
    Clock clock;
    CReportRecorder reports;
    CSenderPoolController sender(nullptr, L"p");
    // Both refusals are reported from within PushFileToSend, with no working pass. The second path
    // should exist on the machine, so that tunnel id 0 alone is the reason for the refusal.
    sender.PushFileToSend(L"a", L"/no/such/file", 1);
    sender.PushFileToSend(L"b", L"/etc/hostname", 0);
    auto errors = reports.Errors(true);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].status, kErrorStartPath);
    EXPECT_EQ(errors[0].value, static_cast<std::uint64_t>(ENOENT));
    EXPECT_EQ(errors[1].status, kErrorRefused);
    EXPECT_EQ(sender.TunnelCount(), 0u);
    // With no tunnel created the sender counts as done at once, so a session holding only refused
    // items can end.
    EXPECT_EQ(sender.ThreadTunnelIsOK(), 2);
}

TEST(TunnelTransfer, AFullSendPoolProducesNothingAndIsNoError) {
    Clock clock;
    TempDir dir;
    CReportRecorder reports;
    const std::string src = dir.file("f");
    qzsys_test::write_file(src, "abc");
    CSenderPoolController sender(nullptr, L"p");
    // Takes slots until the pool has none left and returns null; they are held without being
    // queued, so nothing can drain them.
    std::vector<TPoolData*> held;
    while (TPoolData* b = sender.GetSendPool()->GetBufferSlot()) held.push_back(b);
    sender.PushFileToSend(L"t", W(src), 1);
    // 0 means no work was done. A full pool only puts the start message off and must not reach the
    // user as an error.
    EXPECT_EQ(sender.ThreadDealTunnel(), 0);
    EXPECT_TRUE(reports.All().empty());
    for (auto* b : held) sender.GetSendPool()->SetReleaseBuffer(b);
    // The clock has not moved since the failed attempt, so that attempt must not have started the
    // ten second interval.
    EXPECT_EQ(sender.ThreadDealTunnel(), 1);
}

TEST(TunnelTransfer, WorkingOrderMovesFromPassToPass) {
    Clock clock;
    TempDir dir;
    CReportRecorder reports;
    CSenderPoolController sender(nullptr, L"p");
    for (int i = 1; i <= 3; ++i) {
        const std::string src = dir.file("f" + std::to_string(i));
        qzsys_test::write_file(src, "x");
        sender.PushFileToSend(L"t" + std::to_wstring(i), W(src), static_cast<std::uint8_t>(i));
    }
    // Each pass queues one start message per tunnel; the first one tells who went first.
    std::set<int> firsts;
    // The passes run at 3000000, 3010001 and 3020002, each just over 10,000 ms after the one
    // before, so all three start messages are due every time.
    for (int pass = 0; pass < 3; ++pass) {
        g_now = 3000000 + pass * 10001;
        sender.ThreadDealTunnel();
        auto units = Drain(*sender.GetSendPool());
        ASSERT_EQ(units.size(), 3u);
        auto info = CFileSessionHelper::ParseStartTransfer(units[0]);
        ASSERT_EQ(info.size(), 1u);
        firsts.insert(info[0].tunnel);
    }
    // Three different leaders in three passes: each tunnel went first once. With a fixed order the
    // first tunnel could take the free slots of a tight pool every time.
    EXPECT_EQ(firsts.size(), 3u);
}

TEST(TunnelTransfer, MoreThan127ItemsNeverShareATunnelIdAndAllArrive) {
    Pair p;
    const std::string out = p.dir.file("out");
    ::mkdir(out.c_str(), 0755);
    constexpr int kItems = 140;
    for (int i = 0; i < kItems; ++i) {
        const std::string src = p.dir.file("s" + std::to_string(i));
        // Length and seed both depend on i, so content that ended up in another item's file would
        // not match.
        qzsys_test::write_file(src, Pattern(50 + i, i));
        const std::wstring id = L"t" + std::to_wstring(i);
        p.Accept(id, out + "/r" + std::to_string(i), 50 + i);
        // The session's counter wraps after 127 and names ids still in use.
        p.sender.PushFileToSend(id, W(src), static_cast<std::uint8_t>(i % 127 + 1));
    }
    // Items 0 to 126 take the ids 1 to 127. Items 127 to 139 name the ids 1 to 13 again, which are
    // in use, so these 13 wait for a tunnel to become free and are not counted yet.
    EXPECT_EQ(p.sender.TunnelCount(), 127u);
    ASSERT_TRUE(p.Run());
    for (int i = 0; i < kItems; ++i)
        EXPECT_EQ(ReadAll(out + "/r" + std::to_string(i)), Pattern(50 + i, i)) << i;
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), kItems);
    EXPECT_EQ(p.reports.Count(false, kTransferFinished), kItems);
}

TEST(TunnelTransfer, CancelStopsTheTunnelAndItsWaitingItems) {
    Pair p;
    const std::string src = p.dir.file("src.bin");
    qzsys_test::write_file(src, Pattern(500000));
    p.Accept(L"t", p.dir.file("dst.bin"), 500000);
    p.sender.PushFileToSend(L"t", W(src), 1);
    // The first pass queues just the start message, so the cancel below comes before any of the
    // file's data has moved.
    p.sender.ThreadDealTunnel();
    p.Pump();
    p.sender.Cancel(L"t");
    p.sender.ThreadDealTunnel();
    // After one more pass the sender must be done, without a finish report and without waiting for
    // the receiver.
    EXPECT_EQ(p.sender.ThreadTunnelIsOK(), 2);
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 0);
}

// A folder tree: nested folders, many small files, large ones, names outside
// the BMP; links and .DS_Store stay behind.
TEST(TunnelTransfer, FolderTreeArrivesWithoutLinksOrDsStore) {
    Pair p;
    const std::string src = p.dir.file("tree"), dst = p.dir.file("copy");
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/a").c_str(), 0755);
    ::mkdir((src + "/a/b").c_str(), 0755);
    ::mkdir((src + "/only-small").c_str(), 0755);
    ::mkdir((src + "/\xF0\x9F\x93\x81 dir").c_str(), 0755);
    qzsys_test::write_file(src + "/big.bin", Pattern(100000, 2));
    qzsys_test::write_file(src + "/a/edge", Pattern(30998, 3));
    qzsys_test::write_file(src + "/a/b/edge+1", Pattern(30999, 4));
    qzsys_test::write_file(src + "/a/b/empty", "");
    qzsys_test::write_file(src + "/only-small/x.txt", "tiny");
    qzsys_test::write_file(src + "/\xF0\x9F\x93\x81 dir/\xF0\x9F\x98\x80.txt", Pattern(777, 5));
    qzsys_test::write_file(src + "/.DS_Store", "junk");
    ::symlink((src + "/big.bin").c_str(), (src + "/link").c_str());
    ::symlink("/etc", (src + "/a/etc").c_str());
    // Tree leaves out the links and .DS_Store, so the total accepted is what will be sent: 100000
    // + 30998 + 30999 + 0 + 4 + 777 = 162778 bytes.
    std::uint64_t total = 0;
    for (auto& [name, content] : Tree(src)) total += content.size();
    p.Accept(L"f", dst, total);
    p.sender.PushFileToSend(L"f", W(src), 1);
    ASSERT_TRUE(p.Run());
    auto want = Tree(src);
    // Guards the comparison below, since both trees are read with the engine's own reader. If the
    // reader followed the link to /etc, or took .DS_Store, the count would not be 6.
    EXPECT_EQ(want.size(), 6u);
    EXPECT_EQ(Tree(dst), want);
    struct stat st {};
    // Tree cannot show links, so the path itself is asked for, with lstat, which also finds a link
    // whose target is missing.
    EXPECT_NE(::lstat((dst + "/link").c_str(), &st), 0);
    EXPECT_NE(::lstat((dst + "/.DS_Store").c_str(), &st), 0);
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 1);
    EXPECT_EQ(p.reports.Count(false, kTransferFinished), 1);
    EXPECT_TRUE(p.reports.Errors(true).empty());
    EXPECT_TRUE(p.reports.Errors(false).empty());
}

// Resuming a folder whose files arrived earlier: the receiver's listing lets
// the sender skip them.
TEST(TunnelTransfer, FilesAResumedFolderAlreadyHoldsAreSkipped) {
    Pair p;
    const std::string src = p.dir.file("tree"), dst = p.dir.file("copy");
    ::mkdir(src.c_str(), 0755);
    ::mkdir(dst.c_str(), 0755);
    qzsys_test::write_file(src + "/big", Pattern(80000));
    qzsys_test::write_file(src + "/small", "hello");
    // Same names and same content as in the source, so the receiver holds the complete folder
    // before the transfer starts; 80000 + 5 bytes give the 80005 accepted below.
    qzsys_test::write_file(dst + "/big", Pattern(80000));
    qzsys_test::write_file(dst + "/small", "hello");
    p.Accept(L"f", dst, 80005, true);
    p.sender.PushFileToSend(L"f", W(src), 1);
    p.keepSent = true;
    ASSERT_TRUE(p.Run());
    // Messages still pass between the two sides, but no unit may carry file content, neither as
    // blocks nor as small files.
    for (const auto& u : p.sent) {
        EXPECT_NE(u.kind, kKindFileData);
        EXPECT_NE(u.kind, kKindSmallFileData);
    }
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 1);
    EXPECT_EQ(Tree(dst).size(), 2u);  // no "(0)" copies
}

TEST(TunnelTransfer, AnEmptyFolderClosesWithSizeZero) {
    Pair p;
    const std::string src = p.dir.file("empty"), dst = p.dir.file("copy");
    ::mkdir(src.c_str(), 0755);
    p.Accept(L"f", dst, 0);
    p.sender.PushFileToSend(L"f", W(src), 1);
    ASSERT_TRUE(p.Run());
    auto all = p.reports.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 1);
    // Looks for the sender's finish report and checks its value; the count above has made sure
    // that there is exactly one.
    for (auto& r : all)
        if (r.sender && r.status == kTransferFinished) {
            EXPECT_EQ(r.value, 0u);
        }
}

TEST(TunnelTransfer, FortyThousandSmallFilesInOneFolderTunnel) {
    Pair p;
    const std::string src = p.dir.file("many"), dst = p.dir.file("copy");
    ::mkdir(src.c_str(), 0755);
    for (int d = 0; d < 40; ++d) {
        const std::string sub = src + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 1000; ++f)
            qzsys_test::write_file(sub + "/f" + std::to_string(f), std::to_string(d * 1000 + f));
    }
    std::uint64_t total = 0;
    // Each file holds its own number, from 0 to 39999, so a swapped or doubled file shows up in
    // the comparison. The total is 188890 bytes.
    auto want = Tree(src);
    for (auto& [name, content] : want) total += content.size();
    p.Accept(L"f", dst, total);
    p.sender.PushFileToSend(L"f", W(src), 1);
    ASSERT_TRUE(p.Run());
    EXPECT_EQ(Tree(dst), want);
    EXPECT_EQ(p.reports.Count(true, kTransferFinished), 1);
    EXPECT_EQ(p.reports.Count(false, kTransferFinished), 1);
}

// A tmpfs of its own, unmounted at the end (mounting needs root).
class SmallDisk {
public:
    SmallDisk(const std::string& at, const char* size) : m_at(at) {
        ::mkdir(at.c_str(), 0700);
        const std::string options = std::string("size=") + size + ",mode=0700";
        // Remembered because mounting can fail even for root, for instance in a container; the
        // test then skips, and the destructor unmounts only what was mounted.
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount away even if the receiver still has files open on it, which a
        // plain unmount would refuse.
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_at;
    bool m_mounted = false;
};

// A receive onto a disk too small for it: the receiving side reports the disk's error, kind 3
// and ENOSPC, leaves no partial temporary file behind for a single file, and nothing waits for
// the disk without bound however long the sender goes on (it is not told; its business layer
// is). A single file is refused when its blocks are taken, before any data moves; small files
// of a folder fail as they are written and end the receive.
TEST(TunnelTransfer, ADiskTooSmallEndsOrHoldsTheReceiveWithItsErrorAndNothingPilesUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    struct Case {
        const char* name;
        bool folder;
    } cases[] = {{"one file larger than the disk", false},
                 {"a folder of small files larger than the disk", true}};
    for (const Case& c : cases) {
        Pair p;
        const std::string disk = p.dir.file("disk");
        // Declared after the Pair and so destroyed before it: the disk is unmounted before the
        // temp folder that holds it is removed. Its 256k are 262144 bytes, against 1000000 for the
        // single file and 40 * 20000 = 800000 for the folder.
        SmallDisk small(disk, "256k");
        if (!small.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
        // The source lies beside the small disk, not on it, so only the receiver can run out of
        // space.
        const std::string src = p.dir.file("src");
        std::uint64_t total = 0;
        if (c.folder) {
            ::mkdir(src.c_str(), 0755);
            for (int i = 0; i < 40; ++i) {
                qzsys_test::write_file(src + "/f" + std::to_string(i), Pattern(20000, i));
                total += 20000;
            }
        } else {
            total = 1000000;
            qzsys_test::write_file(src, Pattern(total));
        }
        const std::string dst = disk + (c.folder ? "/copy" : "/copy.bin");
        p.Accept(L"t", dst, total);
        p.sender.PushFileToSend(L"t", W(src), 1);
        // The limit of 3000 passes keeps the test short, as Run is expected to use them all.
        EXPECT_FALSE(p.Run(3000)) << c.name;  // the sender is never told: it goes on
        const auto errors = p.reports.Errors(false);
        ASSERT_FALSE(errors.empty()) << c.name;
        // A failing folder may report more than once, so the number is left open, but each report
        // must name the full disk and nothing else.
        for (const TReport& e : errors) {
            EXPECT_EQ(e.status, kErrorFileIo) << c.name;
            EXPECT_EQ(e.value, static_cast<std::uint64_t>(ENOSPC)) << c.name;
        }
        EXPECT_EQ(p.reports.Count(false, kTransferFinished), 0) << c.name;
        struct stat st {};
        // The folder case is left out, as its path names a folder and not a single received file.
        if (!c.folder) {
            EXPECT_NE(::stat((dst + ".tmp").c_str(), &st), 0) << c.name;
        }
        // After thousands of passes against a failed receive, no pool may hold more than its
        // capacity.
        for (CPoolDataVector* pool : {p.receiver.GetRecvPool(), p.receiver.GetSendPool(),
                                      p.sender.GetRecvPool(), p.sender.GetSendPool()})
            EXPECT_LE(pool->InUse(), pool->Capacity()) << c.name;
    }
}

}  // namespace

namespace {

// The same pair on the threads the engine uses: a sender session thread, a
// receiver session thread, a connection thread that moves units and runs the
// release callback, and this thread as the guard thread starting and
// cancelling items meanwhile.
TEST(TunnelTransferThreaded, ItemsMoveWhileTheGuardThreadStartsAndCancels) {
    TempDir dir;
    CReportRecorder reports;
    CSenderPoolController sender(nullptr, L"sip:1@a");
    CReceiverPoolController receiver(nullptr, W(dir.path().string() + "/"), L"sip:2@b");
    constexpr int kItems = 6;
    // Filled completely before the threads start, so it can be read later without a lock.
    std::vector<std::string> data;
    auto accept = [&](int i) {
        TInnerTransferQueryInfo info;
        info.orgName = L"item";
        info.size = data[i].size();
        info.path = W(dir.file("r" + std::to_string(i)));
        receiver.SaveUserOperate(L"t" + std::to_wstring(i), info);
    };
    for (int i = 0; i < kItems; ++i) {
        // Sizes grow by one block of 31000 from item to item, from 200000 to 355000 bytes, so the
        // items end at different times.
        data.push_back(Pattern(200000 + i * 31000, i));
        qzsys_test::write_file(dir.file("s" + std::to_string(i)), data[i]);
    }
    std::atomic<bool> senderDone{false}, receiverDone{false}, stop{false};
    std::thread connection([&] {
        while (!stop) {
            bool moved = false;
            while (TPoolData* u = sender.GetSendPool()->GetBufferData()) {
                Push(*receiver.GetRecvPool(), *u);
                sender.GetSendPool()->SetReleaseBuffer(u);
                moved = true;
            }
            while (TPoolData* u = receiver.GetSendPool()->GetBufferData()) {
                Push(*sender.GetRecvPool(), *u);
                receiver.GetSendPool()->SetReleaseBuffer(u);
                moved = true;
            }
            // Waits on the sender's pool only. The limit of 5 ms also bounds how long an answer in
            // the receiver's pool, or the stop flag, goes unnoticed.
            if (!moved) sender.GetSendPool()->WaitForActivity(std::chrono::milliseconds(5));
        }
    });
    // Items are given before the threads start, as the guard thread does
    // before it starts a session thread; one more comes while they run.
    for (int i = 0; i < kItems - 1; ++i) {
        accept(i);
        sender.PushFileToSend(L"t" + std::to_wstring(i), W(dir.file("s" + std::to_string(i))),
                              static_cast<std::uint8_t>(i + 1));
    }
    std::thread senderThread([&] {
        // The loop ends as soon as no tunnel is left, which is why items must be in place before
        // this thread starts.
        while (sender.ThreadTunnelIsOK() != 2)
            if (sender.ThreadDealTunnel() == 0)
                sender.GetRecvPool()->WaitForActivity(std::chrono::milliseconds(5));
        senderDone = true;
    });
    std::thread receiverThread([&] {
        // An empty receiver alone is no reason to stop, since it is also empty before the first
        // start message arrives; it counts only once the sender is done.
        while (!(senderDone && receiver.IsTunnelEmpty()))
            if (receiver.ThreadDealRecvData() != 1)
                receiver.GetRecvPool()->WaitForActivity(std::chrono::milliseconds(5));
        receiverDone = true;
    });
    // The answer is stored before the item is pushed, because the running threads could deliver
    // its start message at once.
    accept(kItems - 1);
    sender.PushFileToSend(L"t" + std::to_wstring(kItems - 1),
                          W(dir.file("s" + std::to_string(kItems - 1))), kItems);
    // This test has no business layer, so it cancels on both sides itself.
    sender.Cancel(L"t0");  // the business layer tells the receiver, which cancels too
    receiver.TunnelCancel(L"t0");
    // The connection thread is stopped last, as both session threads need it to carry their final
    // units; stopping it earlier could leave them waiting for good.
    senderThread.join();
    receiverThread.join();
    stop = true;
    connection.join();
    // Starts at 1, because item 0 was cancelled and its file may be missing.
    for (int i = 1; i < kItems; ++i) EXPECT_EQ(ReadAll(dir.file("r" + std::to_string(i))), data[i]);
    // The cancelled item may have finished before its cancel came; nothing else may fail.
    for (bool side : {true, false}) {
        // 6 when item 0 finished before its cancel, 5 when it did not. The two sides are judged
        // separately, since the cancel may reach them at different points.
        const int finished = reports.Count(side, kTransferFinished);
        EXPECT_TRUE(finished == kItems || finished == kItems - 1) << finished;
    }
    // A cancel is not an error, so the sender's list stays empty even when item 0 was stopped
    // midway.
    EXPECT_TRUE(reports.Errors(true).empty());
}

}  // namespace
