// The tunnel base: progress reports net of queued units and throttled on the tick count, stage
// changes that make a message due, and which file names are worth compressing.
#include "qzftlib/Tunnel.h"

#include <gtest/gtest.h>

#include <vector>

#include "qzftlib/PoolDataVector.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/TransferIndex.h"
#include "qzftlib/tests/EngineTestClock.h"

namespace {

using namespace qzftlib;

// Shared by the whole file because RecordReport is a free function with no object to store into;
// SetUp empties it before each test.
std::vector<TransferStatusChangedResult> g_reports;
void RecordReport(const std::wstring&, const std::wstring&, const TransferStatusChangedResult& r) {
    g_reports.push_back(r);
}

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        TSignalSet signals;
        signals.senderStatusChanged = &RecordReport;
        RegisterSignals(signals);
        tunnel.SetSendPool(&pool);
        tunnel.InitTunnel(7, L"t1", L"/tmp/a.txt", L"peer");
    }
    // An empty signal set replaces the one from SetUp, so RecordReport is not left registered
    // after the test.
    void TearDown() override { RegisterSignals(TSignalSet{}); }

    // Queues `bytes` of this tunnel's file data (and one foreign unit that must not count).
    void Queue(std::uint16_t bytes, std::uint8_t tunnelId = 7) {
        // Kind, tunnel and length are filled in before the unit is handed to the pool. The tests
        // take nothing out again, so queued bytes add up within a test.
        TPoolData* unit = pool.ForceGetBufferSlot();
        unit->kind = kKindFileData;
        unit->tunnel = tunnelId;
        unit->length = bytes;
        pool.SetValueableBuffer(unit);
    }

    qzftlib_test::ScopedEngineClock clock;
    // The tunnel gets a pointer to this pool; members are destroyed in reverse order, so the
    // tunnel goes first.
    CPoolDataVector pool{16};
    CTunnel tunnel;
};

TEST_F(TunnelTest, ReportsOnlyBytesThatLeftThePool) {
    Queue(31000);
    Queue(31000, 9);  // another tunnel's unit
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 100000, true);
    ASSERT_EQ(g_reports.size(), 1u);
    // 100000 less the 31000 queued for tunnel 7; the unit of tunnel 9 is not subtracted.
    EXPECT_EQ(g_reports[0].value, 69000u);
    EXPECT_EQ(g_reports[0].text, L"x");
    for (int i = 0; i < 3; ++i) Queue(31000);  // 124,000 queued now
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 100000, true);
    // More is queued than the given total, so the result stops at 0 instead of wrapping round as
    // an unsigned number.
    EXPECT_EQ(g_reports.back().value, 0u);
}

TEST_F(TunnelTest, UnforcedReportsAreThrottledForcedOnesAreNot) {
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 1, false);
    clock.Advance(1000);  // 60 ticks
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 2, false);
    EXPECT_EQ(g_reports.size(), 1u);
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 3, true);
    EXPECT_EQ(g_reports.size(), 2u);
    clock.Advance(1500);  // 90 ticks since the forced one
    tunnel.InvokeProcessChangedToUI(kTransferProgress, L"x", 4, false);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports.back().value, 4u);
}

TEST_F(TunnelTest, CurrentChangeReportsTheIndexProgressWithThePath) {
    TRecvIndexResult index;
    // The range is what is still missing, both ends included: 60000 of 100000 bytes, which leaves
    // 40000 as progress.
    index.ranges = {{40000, 99999}};
    tunnel.Index().SetIndex(index, 100000);
    tunnel.InvokeCurrentChangeToUI(kTransferProgress);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].value, 40000u);
    EXPECT_EQ(g_reports[0].text, L"/tmp/a.txt");
}

TEST_F(TunnelTest, OnlyANewStageMakesTheMessageDue) {
    tunnel.ResetNextRetry();
    EXPECT_FALSE(tunnel.IsRetryDue(10000));
    // The tunnel is at stage 0 already, so setting it again does not cut the wait short.
    tunnel.SetCurrentStage(0);
    EXPECT_FALSE(tunnel.IsRetryDue(10000));
    tunnel.SetCurrentStage(3);
    EXPECT_TRUE(tunnel.IsRetryDue(10000));
    EXPECT_EQ(tunnel.GetPreviousStage(), 0u);
    tunnel.ResetNextRetry();
    // Exactly 10000 is not yet due and 10001 is: the interval must be exceeded.
    clock.Advance(10000);
    EXPECT_FALSE(tunnel.IsRetryDue(10000));
    clock.Advance(1);
    EXPECT_TRUE(tunnel.IsRetryDue(10000));
}

// The ending runs from the last dot of the whole path and ignores case. Without a dot the answer
// is no, while in /d.v1/noext the directory's dot counts and gives an unlisted ending, so yes.
TEST(TunnelCompress, PackedEndingsAreNotCompressed) {
    struct Case {
        const char* path;
        bool compress;
    } cases[] = {
        {"/d/ARCHIVE.ZIP", false}, {"/d/song.Mp3", false}, {"/d/a.txt", true},
        {"/d/name.", true},        {"/d/noext", false},    {"/d.v1/noext", true},
        {"/d/a.tar.gz", false},    {"/d/a.7-zip", false},  {"/d/a.mpeg4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CTunnel::FileBeCompress(c.path), c.compress) << c.path;
}

}  // namespace
