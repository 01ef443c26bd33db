#include "qzftlib/ReceiverTunnel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qzftlib/ReceiverPoolController.h"
#include "qzftlib/TransferLog.h"
#include "qzftlib/tests/EngineTestClock.h"
#include "qzftlib/tests/TunnelHarness.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzftlib;
using namespace qzftlib_test;
using qzsys_test::TempDir;

namespace {

const std::wstring kPeer = L"sip:42@example";
const std::wstring kId = L"T1";

// Bytes with no zero among them, so zero runs in a partial copy are exactly
// the bytes that never arrived.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
    return s;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TPoolData StartMessage(const std::wstring& inner, std::int64_t size, std::uint8_t tunnel = 5,
                       std::uint32_t extend = 0, const std::wstring& id = kId) {
    TPoolData u;
    TStartTransferInfo info;
    info.transferId = id;
    info.tunnel = tunnel;
    info.fileSize = size;
    info.innerFilePath = inner;
    CFileSessionHelper::MakeStartTransfer(u, extend, info);
    return u;
}

TPoolData DataUnit(const std::string& bytes, std::uint64_t offset, std::size_t length,
                   std::uint8_t tunnel = 5, std::uint32_t extend = 0) {
    TPoolData u;
    u.kind = kKindFileData;
    u.tunnel = tunnel;
    u.extend = extend;
    u.command = static_cast<std::int64_t>(offset);
    u.length = static_cast<std::uint16_t>(length);
    std::memcpy(u.payload, bytes.data() + offset, length);
    return u;
}

TPoolData AskIndex(std::uint8_t tunnel = 5, std::uint32_t extend = 0) {
    TPoolData u;
    CFileSessionHelper::MakeAskIndexHead(u, tunnel, extend);
    return u;
}

TPoolData CloseRequest(const std::wstring& id = kId) {
    TPoolData u;
    CFileSessionHelper::MakeTunnelCloseRequest(u, id);
    return u;
}

TPoolData Control(std::uint8_t tunnel, std::int64_t command) {
    TPoolData u;
    u.kind = kKindTunnelControl;
    u.tunnel = tunnel;
    u.command = command;
    return u;
}

// One receiver session's controller over a temporary folder.
struct Receiver {
    TempDir dir;
    std::string target;
    CReportRecorder reports;
    std::unique_ptr<CReceiverPoolController> controller;

    explicit Receiver(const std::string& name = "received.bin") : target(dir.file(name)) {
        controller =
            std::make_unique<CReceiverPoolController>(nullptr, W(dir.path().string() + "/"), kPeer);
    }
    void Accept(std::uint64_t size, bool resume = false, std::uint64_t before = 0,
                const std::string& path = {}, int kind = kQueryNone) {
        TInnerTransferQueryInfo info;
        info.kind = kind;
        info.resume = resume;
        info.orgName = L"received.bin";
        info.size = size;
        info.currentRecv = before;
        info.path = W(path.empty() ? target : path);
        controller->SaveUserOperate(kId, info);
    }
    std::vector<TPoolData> Send(const TPoolData& unit) {
        Push(*controller->GetRecvPool(), unit);
        controller->ThreadDealRecvData();
        return Drain(*controller->GetSendPool());
    }
    void Cancel() {
        controller->TunnelCancel(kId);
        controller->ThreadDealRecvData();
        controller->IsTunnelEmpty();
    }
};

TIndexList IndexOf(const std::vector<TPoolData>& answers) {
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {{0, 0}};
    EXPECT_EQ(+answers[0].command, kCmdIndex);
    TRecvIndexResult r = CFileSessionHelper::ParseIndex(answers[0]);
    EXPECT_FALSE(r.failed);
    return r.ranges;
}

TEST(ReceiverTunnel, SingleFileArrivesOutOfOrderAndFinishesOnce) {
    Receiver r;
    const std::string data = Pattern(100000);
    r.Accept(data.size());
    EXPECT_EQ(IndexOf(r.Send(StartMessage(L"", 100000))), (TIndexList{{0, 99999}}));
    EXPECT_TRUE(Exists(r.target + ".tmp"));
    r.Send(DataUnit(data, 62000, 31000));  // after a gap: written at its own offset
    r.Send(DataUnit(data, 0, 31000));
    EXPECT_EQ(IndexOf(r.Send(AskIndex())), (TIndexList{{31000, 61999}, {93000, 99999}}));
    r.Send(DataUnit(data, 31000, 31000));
    r.Send(DataUnit(data, 93000, 7000));
    EXPECT_TRUE(IndexOf(r.Send(AskIndex())).empty());
    EXPECT_EQ(ReadAll(r.target), data);
    EXPECT_FALSE(Exists(r.target + ".tmp"));
    // A start message repeated before its answer came arrives late: the file
    // stays as it is, no second copy is begun.
    EXPECT_TRUE(IndexOf(r.Send(StartMessage(L"", 100000))).empty());
    EXPECT_FALSE(Exists(r.target + ".tmp"));

    auto answers = r.Send(CloseRequest());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(+answers[0].command, kCmdTunnelCloseResponse);
    EXPECT_EQ(CFileSessionHelper::ParseTunnelCloseResponse(answers[0]), kId);
    // The response was lost and the sender asks again: answered, not finished twice.
    EXPECT_EQ(r.Send(CloseRequest()).size(), 1u);
    EXPECT_EQ(r.reports.Count(false, kTransferFinished), 1);
    EXPECT_EQ(r.reports.Count(false, kTransferItemInfo), 1);
    EXPECT_TRUE(r.reports.Errors(false).empty());
    EXPECT_TRUE(r.controller->IsTunnelEmpty());
}

TEST(ReceiverTunnel, EmptyFileCompletesWithoutData) {
    Receiver r;
    r.Accept(0);
    EXPECT_TRUE(IndexOf(r.Send(StartMessage(L"", 0))).empty());
    EXPECT_TRUE(Exists(r.target));
    EXPECT_EQ(r.Send(CloseRequest()).size(), 1u);
    EXPECT_EQ(r.reports.Count(false, kTransferFinished), 1);
}

// A name taken when the receive starts gives "(n)name"; one taken while it
// runs gives the finished file a free variant at the move.
TEST(ReceiverTunnel, FinishedFileNeverReplacesAnExistingOne) {
    Receiver r("song.mp3");
    qzsys_test::write_file(r.target, "the user's own file");
    const std::string data = Pattern(1000);
    r.Accept(data.size());
    r.Send(StartMessage(L"", 1000));
    EXPECT_TRUE(Exists(r.dir.file("(1)song.mp3.tmp")));
    qzsys_test::write_file(r.dir.file("(1)song.mp3"), "made meanwhile");
    r.Send(DataUnit(data, 0, 1000));
    EXPECT_TRUE(IndexOf(r.Send(AskIndex())).empty());
    EXPECT_EQ(ReadAll(r.target), "the user's own file");
    EXPECT_EQ(ReadAll(r.dir.file("(1)song.mp3")), "made meanwhile");
    EXPECT_EQ(ReadAll(r.dir.file("(1)song(0).mp3")), data);
    r.Send(CloseRequest());
    auto all = r.reports.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().status, kTransferFinished);
    EXPECT_EQ(U(all.back().text), r.dir.file("(1)song(0).mp3"));  // where the data really is
}

// Every free variant of the name is taken: the move fails, is reported, and
// the data stays in the partial copy rather than replacing anything.
TEST(ReceiverTunnel, AFailedMoveIsReportedAndTheDataKept) {
    Receiver r("a.txt");
    const std::string data = Pattern(500);
    r.Accept(data.size());
    r.Send(StartMessage(L"", 500));
    qzsys_test::write_file(r.target, "old");
    for (char c = '0'; c <= '~'; ++c)
        qzsys_test::write_file(r.dir.file(std::string("a(") + c + ").txt"), "old");
    r.Send(DataUnit(data, 0, 500));
    EXPECT_TRUE(r.Send(AskIndex()).empty());  // no "complete" for a file that is not in place
    ASSERT_EQ(r.reports.Errors(false).size(), 1u);
    EXPECT_EQ(r.reports.Errors(false)[0].status, kErrorFileIo);
    EXPECT_EQ(r.reports.Errors(false)[0].value, static_cast<std::uint64_t>(EEXIST));
    EXPECT_EQ(ReadAll(r.target), "old");
    EXPECT_EQ(ReadAll(r.target + ".tmp"), data);
    EXPECT_TRUE(r.Send(CloseRequest()).empty());
    EXPECT_EQ(r.reports.Count(false, kTransferFinished), 0);
}

TEST(ReceiverTunnel, AResumedFileThatIsAlreadyCompleteNeedsNoData) {
    Receiver r;
    const std::string data = Pattern(3000);
    qzsys_test::write_file(r.target, data);
    r.Accept(data.size(), true, 3000);
    EXPECT_TRUE(IndexOf(r.Send(StartMessage(L"", 3000))).empty());
    EXPECT_FALSE(Exists(r.target + ".tmp"));
    EXPECT_EQ(r.Send(CloseRequest()).size(), 1u);
    EXPECT_EQ(ReadAll(r.target), data);
    EXPECT_EQ(r.reports.Count(false, kTransferFinished), 1);
}

// Data outside the file, bytes already here or a block no missing range holds
// never reach the disk.
TEST(ReceiverTunnel, DataOutsideTheFileOrAlreadyHereIsDropped) {
    Receiver r;
    const std::string data = Pattern(50000);
    r.Accept(1000);
    r.Send(StartMessage(L"", 1000));
    r.Send(DataUnit(data, 990, 100));    // runs past the end
    r.Send(DataUnit(data, 40000, 100));  // far outside
    TPoolData negative = DataUnit(data, 0, 10);
    negative.command = -4096;
    r.Send(negative);
    struct stat st {};
    ASSERT_EQ(::stat((r.target + ".tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_EQ(ReadAll(r.target + ".tmp"), std::string(1000, '\0'));
    EXPECT_EQ(IndexOf(r.Send(AskIndex())), (TIndexList{{0, 999}}));
}

// Units taken in one pass are written together where they follow on in the file; a gap, a
// repeat or a unit of another kind between them still takes effect in its place.
TEST(ReceiverTunnel, UnitsOfOnePassTakeEffectInArrivalOrder) {
    Receiver r;
    const std::string data = Pattern(200000);
    r.Accept(data.size());
    r.Send(StartMessage(L"", 200000));
    for (const TPoolData& unit :
         {DataUnit(data, 0, 31000), DataUnit(data, 31000, 31000), DataUnit(data, 62000, 31000),
          AskIndex(), DataUnit(data, 62000, 31000), DataUnit(data, 124000, 31000),
          DataUnit(data, 155000, 31000), DataUnit(data, 186000, 14000), AskIndex()})
        Push(*r.controller->GetRecvPool(), unit);
    r.controller->ThreadDealRecvData();
    const std::vector<TPoolData> answers = Drain(*r.controller->GetSendPool());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(CFileSessionHelper::ParseIndex(answers[0]).ranges, (TIndexList{{93000, 199999}}));
    EXPECT_EQ(CFileSessionHelper::ParseIndex(answers[1]).ranges, (TIndexList{{93000, 123999}}));
    std::string expected = data;
    std::fill(expected.begin() + 93000, expected.begin() + 124000, '\0');
    EXPECT_EQ(ReadAll(r.target + ".tmp"), expected);
    EXPECT_TRUE(r.reports.Errors(false).empty());
}

TEST(ReceiverTunnel, StaleGenerationsAndOtherTransfersAreIgnored) {
    Receiver r;
    const std::string data = Pattern(100);
    r.Accept(100);
    r.Send(StartMessage(L"", 100, 5, 3));
    EXPECT_TRUE(r.Send(AskIndex(5, 2)).empty());  // older generation
    r.Send(DataUnit(data, 0, 100, 5, 2));
    EXPECT_EQ(IndexOf(r.Send(AskIndex(5, 3))), (TIndexList{{0, 99}}));
    EXPECT_TRUE(r.Send(StartMessage(L"", 100, 6, 3, L"other")).empty());
    EXPECT_TRUE(r.Send(AskIndex(6, 3)).empty());  // no tunnel 6
}

// An index request before any start message must not be answered "complete".
TEST(ReceiverTunnel, NoIndexAnswerBeforeTheFileIsSetUp) {
    Receiver r;
    r.Accept(100);
    r.Send(StartMessage(L"", 100));
    Receiver fresh;
    fresh.Accept(100);
    TPoolData ask = AskIndex();
    EXPECT_TRUE(fresh.Send(ask).empty());
}

TEST(ReceiverTunnel, CloseBeforeEverythingArrivedIsAnErrorAndStaysResumable) {
    Receiver r;
    const std::string data = Pattern(100000);
    r.Accept(data.size());
    r.Send(StartMessage(L"", 100000));
    r.Send(DataUnit(data, 0, 31000));
    EXPECT_TRUE(r.Send(CloseRequest()).empty());
    EXPECT_EQ(r.reports.Count(false, kTransferFinished), 0);
    ASSERT_EQ(r.reports.Errors(false).size(), 1u);
    EXPECT_EQ(r.reports.Errors(false)[0].status, kErrorFileIo);
    EXPECT_FALSE(r.controller->IsTunnelEmpty() && r.controller->TunnelCount() != 0);
    EXPECT_EQ(CFileIndexHelper::LoadTempIndexFile(W(r.target + ".tmp")),
              (TIndexList{{31000, 99999}}));
}

// The resume file after a cancel lists exactly the holes an independent
// reader finds in the partial copy; a restart asks for those and no more.
TEST(ReceiverTunnel, CancelledReceiveLeavesItsHolesAndARestartAsksForThemOnly) {
    const std::string data = Pattern(200000);
    TempDir keep;
    std::string target;
    {
        Receiver r;
        target = r.target;
        r.Accept(data.size());
        r.Send(StartMessage(L"", 200000));
        r.Send(DataUnit(data, 0, 31000));
        r.Send(DataUnit(data, 62000, 31000));
        r.Send(DataUnit(data, 150000, 20000));
        r.Cancel();
        EXPECT_EQ(r.controller->TunnelCount(), 0u);

        qzsys_test::write_file(keep.file("holes.py"), R"PY(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
holes, start = [], None
for i, b in enumerate(data):
    if b == 0 and start is None: start = i
    if b != 0 and start is not None: holes.append((start, i - 1)); start = None
if start is not None: holes.append((start, len(data) - 1))
root = ET.parse(sys.argv[1] + '.index').getroot()
assert root.tag == 's'
listed = [(int(i.get('s')), int(i.get('e'))) for i in root.findall('i')]
print('same' if listed == holes else 'differ %s %s' % (listed, holes))
)PY");
        auto out = qzsys_test::run({"python3", keep.file("holes.py"), target + ".tmp"});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out, "same\n");

        // The same folder, a new session that may resume.
        auto again = std::make_unique<CReceiverPoolController>(
            nullptr, W(r.dir.path().string() + "/"), kPeer);
        r.controller = std::move(again);
        r.Accept(data.size(), true, 82000);
        EXPECT_EQ(IndexOf(r.Send(StartMessage(L"", 200000))),
                  (TIndexList{{31000, 61999}, {93000, 149999}, {170000, 199999}}));
        r.Send(DataUnit(data, 31000, 31000));
        r.Send(DataUnit(data, 93000, 31000));
        r.Send(DataUnit(data, 124000, 26000));
        r.Send(DataUnit(data, 170000, 30000));
        EXPECT_TRUE(IndexOf(r.Send(AskIndex())).empty());
        EXPECT_EQ(ReadAll(target), data);
        EXPECT_FALSE(Exists(target + ".tmp.index"));
    }
}

std::uint64_t MissingBytes(const TIndexList& ranges) {
    std::uint64_t n = 0;
    for (const auto& r : ranges) n += r.end - r.start + 1;
    return n;
}

// A receive that dies without a cancel or close (the process is killed) keeps
// on disk only what its last checkpoint wrote; resuming from that asks again
// for no more than the data of the last two checkpoint intervals.
TEST(ReceiverTunnel, AKilledReceiveResumesFromItsLastCheckpoint) {
    constexpr std::size_t kUnit = 31000;
    constexpr std::size_t kUnits = 60;
    constexpr std::int64_t kMsPerUnit = 70;  // about 14 units a checkpoint interval
    const std::uint64_t interval = (1000 / kMsPerUnit + 1) * kUnit;
    const std::string data = Pattern(kUnits * kUnit - 1234);
    ScopedEngineClock clock;

    for (std::size_t killedAfter : {std::size_t{5}, std::size_t{23}, std::size_t{44}}) {
        SCOPED_TRACE(killedAfter);
        Receiver r;
        const std::string folder = r.dir.path().string() + "/";
        const std::vector<std::string> state = {r.target + ".tmp", r.target + ".tmp.index",
                                                folder + "TalvexFtV5.xml"};
        r.Accept(data.size());
        r.Send(StartMessage(L"", static_cast<std::int64_t>(data.size())));
        for (std::size_t u = 0; u < killedAfter; ++u) {
            clock.Advance(kMsPerUnit);
            r.Send(DataUnit(data, u * kUnit, kUnit));
        }
        // What the disk holds at the kill; the tunnel's own shutdown must not count.
        std::vector<std::pair<bool, std::string>> atKill;
        for (const auto& f : state) atKill.emplace_back(Exists(f), ReadAll(f));
        r.controller.reset();
        for (std::size_t i = 0; i < state.size(); ++i) {
            ::unlink(state[i].c_str());
            if (atKill[i].first) qzsys_test::write_file(state[i], atKill[i].second);
        }

        TTransferQueryInfo found;
        CFileIndexHelper(W(folder)).QueryIndexInfoFromTempFile(
            W(r.target), L"received.bin", data.size(), kPeer, found, kQueryFile);
        ASSERT_TRUE(found.found);
        r.controller = std::make_unique<CReceiverPoolController>(nullptr, W(folder), kPeer);
        r.Accept(data.size(), true, found.currentRecv);
        const TIndexList missing = IndexOf(r.Send(StartMessage(L"", data.size())));
        const std::uint64_t arrived = killedAfter * kUnit;
        EXPECT_GE(MissingBytes(missing), data.size() - arrived);
        EXPECT_LE(MissingBytes(missing), data.size() - arrived + 2 * interval);
        // The list's count and the resume index were saved together.
        EXPECT_EQ(found.currentRecv, data.size() - MissingBytes(missing));

        for (const auto& range : missing)
            for (std::uint64_t at = range.start; at <= range.end; at += kUnit)
                r.Send(DataUnit(data, at, std::min<std::uint64_t>(kUnit, range.end - at + 1)));
        EXPECT_TRUE(IndexOf(r.Send(AskIndex())).empty());
        EXPECT_EQ(ReadAll(r.target), data);
    }
}

TEST(ReceiverTunnel, ABrokenResumeFileMeansStartingOverNeverComplete) {
    struct {
        const char* what;
        const char* index;
    } cases[] = {
        {"past the end", R"(<s><i s="0" e="5000"/></s>)"},
        {"reversed", R"(<s><i s="50" e="10"/></s>)"},
        {"overlapping", R"(<s><i s="0" e="50"/><i s="40" e="60"/></s>)"},
        {"no root", R"(<x><i s="0" e="5"/></x>)"},
        {"not XML", "garbage"},
    };
    for (const auto& c : cases) {
        Receiver r;
        qzsys_test::write_file(r.target + ".tmp", std::string(100, 'a'));
        qzsys_test::write_file(r.target + ".tmp.index", c.index);
        r.Accept(100, true, 50);
        EXPECT_EQ(IndexOf(r.Send(StartMessage(L"", 100))), (TIndexList{{0, 99}})) << c.what;
        EXPECT_FALSE(Exists(r.target)) << c.what;
    }
}

// Without resume, files named like the receive's temporary and resume files
// are someone else's: they stay as they are, and the receive starts under a
// free name.
TEST(ReceiverTunnel, WithoutResumeFilesNamedLikeItsPartialCopyAreLeftAlone) {
    Receiver r;
    qzsys_test::write_file(r.target + ".tmp", std::string(100, 'z'));
    qzsys_test::write_file(r.target + ".tmp.index", R"(<s><i s="50" e="99"/></s>)");
    const std::string data = Pattern(100);
    r.Accept(100);
    EXPECT_EQ(IndexOf(r.Send(StartMessage(L"", 100))), (TIndexList{{0, 99}}));
    r.Send(DataUnit(data, 0, 100));
    r.Send(AskIndex());
    EXPECT_EQ(ReadAll(r.dir.file("(1)received.bin")), data);
    EXPECT_FALSE(Exists(r.target));
    EXPECT_EQ(ReadAll(r.target + ".tmp"), std::string(100, 'z'));
    EXPECT_EQ(ReadAll(r.target + ".tmp.index"), R"(<s><i s="50" e="99"/></s>)");
}

TEST(ReceiverTunnel, UnknownCommandsAreAnsweredButBounded) {
    Receiver r;
    r.Accept(100);
    r.Send(StartMessage(L"", 100));
    auto answers = r.Send(Control(5, 19));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(+answers[0].command, -19);
    EXPECT_EQ(+answers[0].tunnel, 5);
    EXPECT_EQ(+answers[0].length, 0);
    EXPECT_TRUE(r.Send(Control(5, -5)).empty());
    EXPECT_TRUE(r.Send(Control(5, 0)).empty());
    EXPECT_TRUE(r.Send(Control(9, 19)).empty());  // no such tunnel

    // A flood nobody reads: the send pool stops at its capacity.
    for (int i = 0; i < 1000; ++i) Push(*r.controller->GetRecvPool(), Control(5, 19));
    r.controller->ThreadDealRecvData();
    EXPECT_LE(r.controller->GetSendPool()->InUse(), r.controller->GetSendPool()->Capacity());
    EXPECT_GT(r.controller->GetSendPool()->InUse(), 0);
}

// A folder receive whose peer names paths that would leave the target.
struct FolderReceiver : Receiver {
    std::string folder;
    FolderReceiver() : Receiver("target") {
        folder = target;
        Accept(1 << 20, false, 0, folder);
        ::mkdir(folder.c_str(), 0755);  // as the first file's start would
        TPoolData ask;
        CFileSessionHelper::MakeAskFolderInfo(ask, kId, 5);
        auto listing = Send(ask);
        EXPECT_EQ(listing.size(), 1u);
    }
};

TEST(ReceiverTunnel, PeerPathsNeverWriteOutsideTheTarget) {
    const std::wstring cases[] = {
        L"/../outside.txt",
        L"/sub/../../outside.txt",
        L"//outside.txt",
        L"/./outside.txt",
        L"/sub/",
        L"outside.txt",
        L"/a\x01b",
        std::wstring(L"/a\0b", 4),
        L"/..",
    };
    for (const auto& inner : cases) {
        FolderReceiver r;
        CReceiverTunnel direct(W(r.dir.path().string() + "/"));
        TInnerTransferQueryInfo info;
        info.size = 1000;
        info.path = W(r.folder);
        direct.InitReceiveTunnel(r.controller->GetSendPool(), kPeer, kId, info);
        direct.ReceiveAskFolder(kId, 5, 0);
        Drain(*r.controller->GetSendPool());
        TStartTransferInfo entry;
        entry.transferId = kId;
        entry.tunnel = 5;
        entry.fileSize = 10;
        entry.innerFilePath = inner;
        direct.ReceiveFileInfo(entry, 1);
        EXPECT_EQ(direct.GetCurrentStage(), CReceiverTunnel::RecvStageCancel) << U(inner);
        EXPECT_FALSE(Exists(r.dir.file("outside.txt")));
        EXPECT_FALSE(Exists(r.dir.file("outside.txt.tmp")));
        EXPECT_TRUE(Drain(*r.controller->GetSendPool()).empty());
    }
}

TEST(ReceiverTunnel, BackslashPathsFromThePeerAreCheckedAfterConversion) {
    FolderReceiver r;
    // The wire form with backslashes, as the start message carries it.
    TPoolData u = StartMessage(L"/../escape.bin", 10, 5, 1);
    EXPECT_TRUE(r.Send(u).empty());
    EXPECT_FALSE(Exists(r.dir.file("escape.bin.tmp")));
    ASSERT_EQ(r.reports.Errors(false).size(), 1u);
    EXPECT_EQ(r.reports.Errors(false)[0].status, kErrorStartPath);
}

TEST(ReceiverTunnel, NothingIsWrittenThroughALinkBelowTheTarget) {
    FolderReceiver r;
    const std::string outside = r.dir.file("elsewhere");
    ::mkdir(outside.c_str(), 0755);
    ASSERT_EQ(::symlink(outside.c_str(), (r.folder + "/sub").c_str()), 0);
    EXPECT_TRUE(r.Send(StartMessage(L"/sub/x.bin", 10, 5, 1)).empty());
    EXPECT_FALSE(Exists(outside + "/x.bin.tmp"));
}

TEST(ReceiverTunnel, AFolderFileLargerThanTheWholeOfferIsRefused) {
    FolderReceiver r;
    EXPECT_TRUE(r.Send(StartMessage(L"/big.bin", (1 << 20) + 1, 5, 1)).empty());
    EXPECT_FALSE(Exists(r.folder + "/big.bin.tmp"));
    EXPECT_EQ(r.reports.Errors(false).size(), 1u);
}

TEST(ReceiverTunnel, SmallFilesLandInCreatedSubfoldersAndKeepExistingFiles) {
    FolderReceiver r;
    ::mkdir((r.folder + "/keep").c_str(), 0755);
    qzsys_test::write_file(r.folder + "/keep/a.txt", "mine");
    CSmallFileGroup group;
    std::vector<TFolderFileInfo> small = {{L"/keep/a.txt", 5}, {L"/new/deep/b.txt", 3}};
    TPoolData list;
    ASSERT_TRUE(CFileSessionHelper::MakeSmallFileList(list, 5, 1, small, group, 0));
    auto answers = r.Send(list);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(+answers[0].command, kCmdSmallFileResponse);
    CSmallFileGroup pending = group;
    ASSERT_TRUE(CFileSessionHelper::ParseSmallFileResponse(answers[0], pending));
    for (const auto& e : group) {
        TPoolData d;
        d.kind = kKindSmallFileData;
        d.tunnel = 5;
        d.extend = 1;
        d.command = e.n;
        const std::string bytes = e.path == L"/keep/a.txt" ? "peer!" : "abc";
        d.length = static_cast<std::uint16_t>(bytes.size());
        std::memcpy(d.payload, bytes.data(), bytes.size());
        r.Send(d);
    }
    EXPECT_EQ(ReadAll(r.folder + "/keep/a.txt"), "mine");
    EXPECT_EQ(ReadAll(r.folder + "/keep/(1)a.txt"), "peer!");
    EXPECT_EQ(ReadAll(r.folder + "/new/deep/b.txt"), "abc");
    TPoolData ask;
    CFileSessionHelper::MakeAskSmallFileHeadRequest(ask, 5, 1);
    answers = r.Send(ask);
    ASSERT_EQ(answers.size(), 1u);
    CSmallFileGroup after = group;
    for (auto& e : after) e.done = true;
    ASSERT_TRUE(CFileSessionHelper::ParseSmallFileResponse(answers[0], after));
    EXPECT_EQ(GetSmallFile(after), nullptr);  // nothing missing
}

// The attacking peer's side of a folder receive: it names the files, their
// sizes and their payloads.
struct PeerFolder : Receiver {
    std::uint32_t extend = 1;
    explicit PeerFolder(std::uint64_t offered, const std::string& name = "Documents",
                        int kind = kQueryFolder, bool accept = true)
        : Receiver(name) {
        if (accept) Accept(offered, false, 0, target, kind);
    }
    std::vector<TPoolData> AskFolder() {
        TPoolData ask;
        CFileSessionHelper::MakeAskFolderInfo(ask, kId, 5);
        return Send(ask);
    }
    // A large file sent whole: start, data, index request.
    void SendFile(const std::wstring& inner, const std::string& bytes) {
        Send(StartMessage(inner, static_cast<std::int64_t>(bytes.size()), 5, extend));
        for (std::size_t at = 0; at < bytes.size(); at += 31000)
            Send(DataUnit(bytes, at, std::min<std::size_t>(31000, bytes.size() - at), 5, extend));
        Send(AskIndex(5, extend));
    }
    // Small files: the list with the announced sizes, then each payload.
    void SendSmall(const std::vector<std::pair<std::wstring, std::string>>& files,
                   const std::vector<std::int64_t>& announced = {}) {
        std::vector<TFolderFileInfo> list;
        for (std::size_t i = 0; i < files.size(); ++i)
            list.push_back({files[i].first, announced.empty()
                                                ? static_cast<std::int64_t>(files[i].second.size())
                                                : announced[i]});
        CSmallFileGroup group;
        TPoolData u;
        ASSERT_TRUE(CFileSessionHelper::MakeSmallFileList(u, 5, extend, list, group, 0));
        Send(u);
        for (const auto& e : group) {
            std::string bytes;
            for (const auto& f : files)
                if (f.first == e.path) bytes = f.second;
            TPoolData d;
            d.kind = kKindSmallFileData;
            d.tunnel = 5;
            d.extend = extend;
            d.command = e.n;
            d.length = static_cast<std::uint16_t>(bytes.size());
            std::memcpy(d.payload, bytes.data(), bytes.size());
            Send(d);
        }
    }
    std::string Where(const std::string& name) const { return dir.file(name); }
};

// Whatever the user had, beside a new file or inside a new folder, stays byte
// for byte; so do the files the peer sent earlier in the same folder.
TEST(ReceiverTunnel, ANewReceiveNeverReusesACopyOrFileItFinds) {
    {
        Receiver r("report.pdf");
        qzsys_test::write_file(r.target + ".tmp", "the user's notes");
        const std::string data = Pattern(700);
        r.Accept(data.size());
        r.Send(StartMessage(L"", 700));
        r.Send(DataUnit(data, 0, 700));
        EXPECT_TRUE(IndexOf(r.Send(AskIndex())).empty());
        EXPECT_EQ(ReadAll(r.target + ".tmp"), "the user's notes");
        EXPECT_EQ(ReadAll(r.dir.file("(1)report.pdf")), data);
        EXPECT_FALSE(Exists(r.target));
    }
    PeerFolder peer(1 << 20, "in");
    peer.AskFolder();
    const std::string a = Pattern(40000), b = Pattern(50000);
    peer.SendFile(L"/a.tmp", a);  // finished under "a.tmp"
    peer.SendFile(L"/a", b);      // its temporary name is that file's
    peer.SendSmall({{L"/b.tmp", "small one"}});
    peer.SendFile(L"/b", a);  // a large file after a small "b.tmp"
    peer.SendSmall({{L"/c.tmp", "first"}, {L"/d", "x"}});
    peer.SendSmall({{L"/c", "second"}});  // a small file after a small "c.tmp"
    const std::string in = peer.Where("in");
    EXPECT_EQ(ReadAll(in + "/a.tmp"), a);
    EXPECT_EQ(ReadAll(in + "/(1)a"), b);
    EXPECT_EQ(ReadAll(in + "/b.tmp"), "small one");
    EXPECT_EQ(ReadAll(in + "/(1)b"), a);
    EXPECT_EQ(ReadAll(in + "/c.tmp"), "first");
    EXPECT_EQ(ReadAll(in + "/(1)c"), "second");
    EXPECT_TRUE(peer.reports.Errors(false).empty());
}

// A folder offered under the name of one the user has lands beside it: the
// peer can neither add to that tree nor learn what is in it.
TEST(ReceiverTunnel, AFolderNamedLikeTheUsersOwnIsNeitherWrittenNorListed) {
    PeerFolder late(1 << 20, ".config", kQueryFolder, false);
    ::mkdir(late.target.c_str(), 0755);
    qzsys_test::write_file(late.target + "/secret.txt", "mine");
    late.Accept(1 << 20, false, 0, late.target, kQueryFolder);
    auto listing = late.AskFolder();
    ASSERT_EQ(listing.size(), 1u);
    const TFolderInfo info = CFileSessionHelper::ParseFolderInfo(listing[0]);
    EXPECT_EQ(info.total, 0);
    EXPECT_TRUE(info.files.empty());
    late.SendFile(L"/autostart/evil.desktop", "[Desktop Entry]\n");
    EXPECT_FALSE(Exists(late.target + "/autostart"));
    EXPECT_EQ(ReadAll(late.target + "/secret.txt"), "mine");
    EXPECT_EQ(ReadAll(late.Where("(1).config/autostart/evil.desktop")), "[Desktop Entry]\n");
}

// The files of a folder together never take more than it offered, and a
// small file never more than it announced.
TEST(ReceiverTunnel, AFolderNeverReceivesMoreThanItOffered) {
    {
        PeerFolder peer(1000);
        peer.AskFolder();
        peer.SendFile(L"/a", Pattern(800));
        EXPECT_TRUE(peer.Send(StartMessage(L"/b", 800, 5, 1)).empty());
        EXPECT_FALSE(Exists(peer.target + "/b.tmp"));
        ASSERT_EQ(peer.reports.Errors(false).size(), 1u);
        EXPECT_EQ(peer.reports.Errors(false)[0].value, static_cast<std::uint64_t>(EFBIG));
    }
    {
        PeerFolder peer(1000);
        peer.AskFolder();
        peer.SendSmall({{L"/s1", std::string(600, 's')}, {L"/s2", std::string(600, 't')}});
        std::uint64_t written = 0;
        for (const char* name : {"/s1", "/s2"})
            if (Exists(peer.target + name)) written += ReadAll(peer.target + name).size();
        EXPECT_LE(written, 1000u);
        EXPECT_FALSE(peer.reports.Errors(false).empty());
    }
    {
        PeerFolder peer(1 << 20);
        peer.AskFolder();
        peer.SendSmall({{L"/grows", std::string(20000, 'g')}}, {10});
        EXPECT_FALSE(Exists(peer.target + "/grows"));
        EXPECT_FALSE(peer.reports.Errors(false).empty());
    }
}

// An offer accepted as one file stays one file, whatever the peer asks next.
TEST(ReceiverTunnel, AFileOfferNeverBecomesAFolder) {
    for (int kind : {int(kQueryFile), int(kQueryNone)}) {
        PeerFolder peer(1 << 20, "photo.jpg", kind);
        if (kind == kQueryNone) peer.Send(StartMessage(L"", 1 << 20, 5, 0));  // fixed as a file
        EXPECT_TRUE(peer.AskFolder().empty()) << kind;
        peer.Send(StartMessage(L"/held/by/us", 10, 5, 1));
        EXPECT_FALSE(Exists(peer.target + "/held")) << kind;
        EXPECT_FALSE(Exists(peer.Where("(1)photo.jpg/held"))) << kind;
        EXPECT_FALSE(peer.reports.Errors(false).empty()) << kind;
    }
    // A folder accepted as a folder: a start message without a path is not a file.
    PeerFolder folder(1 << 20);
    folder.Send(StartMessage(L"", 100, 5, 0));
    EXPECT_FALSE(Exists(folder.target + ".tmp"));
}

// A size no file can have is refused, and nothing of it stays on disk.
TEST(ReceiverTunnel, AnImpossibleSizeLeavesNothingBehind) {
    for (std::uint64_t size :
         {std::uint64_t(1) << 62, (std::uint64_t(1) << 63) + 5, ~std::uint64_t(0)}) {
        Receiver r("huge.iso");
        r.Accept(size);
        EXPECT_TRUE(r.Send(StartMessage(L"", static_cast<std::int64_t>(size))).empty()) << size;
        EXPECT_FALSE(Exists(r.target + ".tmp")) << size;
        EXPECT_FALSE(Exists(r.target)) << size;
        EXPECT_EQ(r.reports.Errors(false).size(), 1u) << size;
        r.controller->IsTunnelEmpty();
        EXPECT_EQ(r.controller->TunnelCount(), 0u) << size;
    }
}

// A peer that sends 100,000 empty units outside the missing ranges grows the
// engine's log by a few lines, not by megabytes.
TEST(ReceiverTunnel, AFloodOfRefusedUnitsIsLoggedBriefly) {
    Receiver r;
    r.Accept(1000);
    r.Send(StartMessage(L"", 1000));
    CTransferLog& log = CTransferLog::GetInstance();
    log.Flush();
    const std::string path = CTransferLog::MakeLogDirectory("/TransferV5_File.log");
    struct stat before {};
    ::stat(path.c_str(), &before);
    for (int i = 0; i < 100000; ++i) {
        TPoolData u = DataUnit(Pattern(10), 0, 0);
        u.command = 5000 + i;
        Push(*r.controller->GetRecvPool(), u);
        if (i % 30 == 29) r.controller->ThreadDealRecvData();
    }
    r.controller->ThreadDealRecvData();
    log.Flush();
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_LT(after.st_size - before.st_size, 8 * 1024);
    EXPECT_EQ(IndexOf(r.Send(AskIndex())), (TIndexList{{0, 999}}));
}

}  // namespace
