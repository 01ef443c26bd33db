// The transfer connection over real socket pairs and, for the faults a real socket cannot be
// made to show on demand, over scripted channels: framing, keep-alives, silence, failover of a
// half-sent unit, compression per socket and the units that make a socket go.
#include "qzftlib/TransferConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qzftlib/PoolDataVector.h"
#include "qzftlib/tests/EngineTestClock.h"
#include "qzftlib/tests/EngineTestSupport.h"

namespace {

using namespace qzftlib;
using qzftlib_test::RecordingMethod;
using qzftlib_test::ScriptSocket;
using qzftlib_test::SocketPair;
using qzftlib_test::WaitUntil;

std::string WireOf(const TPoolData& u) {
    return std::string(reinterpret_cast<const char*>(u.Bytes()), u.WireSize());
}

TPoolData MakeUnit(std::uint8_t kind, std::int64_t command, const std::string& payload,
                   std::uint8_t tunnel = 3) {
    TPoolData u;
    u.kind = kind;
    u.tunnel = tunnel;
    u.extend = 0;
    u.command = command;
    u.length = static_cast<std::uint16_t>(payload.size());
    std::memcpy(u.payload, payload.data(), payload.size());
    return u;
}

class TransferConnectionTest : public ::testing::Test {
protected:
    void Queue(const TPoolData& unit, bool compressible = false) {
        TPoolData* slot = sendPool.ForceGetBufferSlot();
        std::memcpy(slot, &unit, sizeof unit);
        if (compressible) sendPool.SetCompressValue(slot, true);
        sendPool.SetValueableBuffer(slot);
    }
    // The next unit the connection delivered, if one comes.
    std::optional<TPoolData> Received() {
        TPoolData* got = nullptr;
        if (!WaitUntil([&] { return (got = recvPool.GetBufferData()) != nullptr; },
                       std::chrono::seconds(5)))
            return std::nullopt;
        TPoolData copy;
        std::memcpy(&copy, got, sizeof copy);
        recvPool.SetReleaseBuffer(got);
        return copy;
    }
    void WaitPasses(int n) {
        const auto start = connection->PassCount();
        ASSERT_TRUE(WaitUntil([&] { return connection->PassCount() >= start + n; }));
    }

    // Declared before the connection: its thread may still tell them about sockets while it
    // closes.
    qzftlib_test::ScopedEngineClock clock;
    RecordingMethod method;
    RecordingMethod other;
    CPoolDataVector sendPool{16};
    CPoolDataVector recvPool{32};
    std::unique_ptr<CTransferConnection> connection =
        std::make_unique<CTransferConnection>(&sendPool, &recvPool);
};

TEST_F(TransferConnectionTest, SendsQueuedUnitsWholeAndInOrder) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    const TPoolData a = MakeUnit(kKindFileData, 0, std::string(31000, 'a'));
    const TPoolData b = MakeUnit(kKindTunnelControl, kCmdAskIndex, "");
    Queue(a);
    Queue(b);
    TPoolData got;
    ASSERT_TRUE(pair.ReadUnit(got));
    EXPECT_EQ(WireOf(got), WireOf(a));
    ASSERT_TRUE(pair.ReadUnit(got));
    EXPECT_EQ(WireOf(got), WireOf(b));
    EXPECT_TRUE(WaitUntil([&] { return sendPool.InUse() == 0; }));  // both released after sending
}

TEST_F(TransferConnectionTest, FramesUnitsAcrossReadBoundaries) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    const TPoolData u1 = MakeUnit(kKindFileData, 0, std::string(1000, 'x'));
    const TPoolData u2 = MakeUnit(kKindTunnelControl, kCmdIndex, "<index/>");
    const TPoolData u3 = MakeUnit(kKindFileData, 1000, std::string(500, 'y'));
    const std::string wire = WireOf(u1) + WireOf(u2) + WireOf(u3);
    const std::size_t half = WireOf(u1).size() + WireOf(u2).size() + 7;  // mid-header of u3
    pair.Write(wire.data(), half);
    auto r1 = Received();
    auto r2 = Received();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(WireOf(*r1), WireOf(u1));
    EXPECT_EQ(WireOf(*r2), WireOf(u2));
    WaitPasses(2);
    EXPECT_EQ(recvPool.GetBufferData(), nullptr);  // the half unit waits for its rest
    pair.Write(wire.data() + half, wire.size() - half);
    auto r3 = Received();
    ASSERT_TRUE(r3);
    EXPECT_EQ(WireOf(*r3), WireOf(u3));
}

// Received bytes go into recycled buffers as they are, without zeroing them first: every unit
// still arrives with nothing of an earlier, longer unit behind its length.
TEST_F(TransferConnectionTest, ShortUnitsInReusedBuffersCarryNothingOfEarlierOnes) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    const TPoolData full = MakeUnit(kKindFileData, 0, std::string(kMaxPayload, 'a'));
    pair.Write(WireOf(full).data(), WireOf(full).size());
    auto first = Received();
    ASSERT_TRUE(first);
    EXPECT_EQ(WireOf(*first), WireOf(full));
    // Two short units in one write: the second is cut from the first one's buffer.
    const TPoolData a = MakeUnit(kKindFileData, 31000, "bbbbb");
    const TPoolData b = MakeUnit(kKindTunnelControl, kCmdIndex, "<s/>");
    const std::string wire = WireOf(a) + WireOf(b);
    pair.Write(wire.data(), wire.size());
    for (const TPoolData* sent : {&a, &b}) {
        auto got = Received();
        ASSERT_TRUE(got);
        EXPECT_EQ(WireOf(*got), WireOf(*sent));
        const std::string tail(reinterpret_cast<const char*>(got->payload) + got->length,
                               kMaxPayload - got->length);
        EXPECT_EQ(tail, std::string(kMaxPayload - got->length, '\0'));
    }
}

// A peer that packs some two thousand header-only units into one burst, to a
// receiver that reads nothing yet: the pool never holds more than it may, and
// once it is read every unit arrives, in order.
TEST_F(TransferConnectionTest, ABurstOfHeaderOnlyUnitsStaysWithinThePool) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    std::string wire;
    constexpr int kUnits = 1900;
    for (int i = 0; i < kUnits; ++i) wire += WireOf(MakeUnit(kKindTunnelControl, 1000 + i, ""));
    pair.Write(wire.data(), wire.size());
    WaitPasses(20);
    EXPECT_LE(recvPool.InUse(), recvPool.Capacity());
    int got = 0;
    while (got < kUnits) {
        auto u = Received();
        ASSERT_TRUE(u) << got;
        ASSERT_EQ(+u->command, 1000 + got);
        ++got;
        EXPECT_LE(recvPool.InUse(), recvPool.Capacity());
    }
}

TEST_F(TransferConnectionTest, KeepAliveAfterTenThousandAndOneIdleMsAndIncomingOnesDropped) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    ASSERT_TRUE(WaitUntil([&] { return !connection->IsRunningSocketEmpty(); }));
    clock.Advance(10000);
    WaitPasses(2);
    EXPECT_FALSE(pair.Readable(0));
    clock.Advance(1);
    TPoolData got;
    ASSERT_TRUE(pair.ReadUnit(got));
    const std::string expected(16, '\0');
    std::string keepAlive = WireOf(got);
    keepAlive[0] = 0;
    EXPECT_EQ(got.kind, kKindConnControl);
    EXPECT_EQ(keepAlive, expected);

    TPoolData incoming;
    incoming.kind = kKindConnControl;
    const TPoolData after = MakeUnit(kKindTunnelControl, kCmdAskIndex, "");
    const std::string wire = WireOf(incoming) + WireOf(after);
    pair.Write(wire.data(), wire.size());
    auto r = Received();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, kKindTunnelControl);  // the keep-alive never reached the pool
}

TEST_F(TransferConnectionTest, SilentSocketIsDroppedAfterTheLimit) {
    auto silent = std::make_shared<ScriptSocket>();
    ASSERT_TRUE(connection->AddConnection(silent, &method));
    ASSERT_TRUE(WaitUntil([&] { return !connection->IsRunningSocketEmpty(); }));
    // Keep-alives keep going out meanwhile; only receives count as life.
    clock.Advance(CTransferConnection::kSilenceLimitMs - 1);
    WaitPasses(2);
    EXPECT_EQ(method.removed.load(), 0);
    clock.Advance(1);
    EXPECT_TRUE(WaitUntil([&] { return method.removed.load() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return connection->IsRunningSocketEmpty(); }));
}

TEST_F(TransferConnectionTest, HalfSentUnitGoesWholeAndFirstOnAnotherSocket) {
    auto first = std::make_shared<ScriptSocket>();
    first->sendLimit = 10;
    ASSERT_TRUE(connection->AddConnection(first, &method));
    const TPoolData u1 = MakeUnit(kKindFileData, 0, std::string(20000, '1'));
    const TPoolData u2 = MakeUnit(kKindFileData, 20000, std::string(20000, '2'));
    Queue(u1);
    ASSERT_TRUE(WaitUntil([&] { return first->Sent().size() == 10; }));
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &other));
    ASSERT_TRUE(WaitUntil([&] { return connection->RunningSocketCount() == 2; }));
    first->sendError = ECONNRESET;
    Queue(u2);
    TPoolData got;
    ASSERT_TRUE(pair.ReadUnit(got));
    EXPECT_EQ(WireOf(got), WireOf(u1));
    ASSERT_TRUE(pair.ReadUnit(got));
    EXPECT_EQ(WireOf(got), WireOf(u2));
    EXPECT_TRUE(WaitUntil([&] { return method.removed.load() == 1; }));
    EXPECT_EQ(other.removed.load(), 0);
}

TEST_F(TransferConnectionTest, CompressedUnitResentOnAPlainSocketGoesPlain) {
    auto lz = std::make_shared<ScriptSocket>();
    TCompressType type;
    type.lz77 = 1;
    lz->SetCompression(type);
    lz->PretendSent(3072000);  // 1,000 KiB/s once three seconds old
    clock.Advance(3000);
    lz->sendLimit = 10;
    ASSERT_TRUE(connection->AddConnection(lz, &method));
    const TPoolData plain = MakeUnit(kKindFileData, 0, std::string(31000, 'z'));
    Queue(plain, true);
    ASSERT_TRUE(WaitUntil([&] { return lz->Sent().size() == 10; }));
    EXPECT_EQ(static_cast<std::uint8_t>(lz->Sent()[0]), kKindCompressedFileData);

    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    ASSERT_TRUE(WaitUntil([&] { return connection->RunningSocketCount() == 2; }));
    lz->sendError = EPIPE;
    TPoolData got;
    ASSERT_TRUE(pair.ReadUnit(got));
    EXPECT_EQ(WireOf(got), WireOf(plain));
}

// Units a socket took together into one send, the first of them half sent and the second
// compressed, go back whole, plain and in their order when the socket fails. Both are queued
// before the socket comes, so it takes both and the other socket can take neither until then.
TEST_F(TransferConnectionTest, UnitsTakenTogetherGoBackWholePlainAndInOrder) {
    auto lz = std::make_shared<ScriptSocket>();
    TCompressType type;
    type.lz77 = 1;
    lz->SetCompression(type);
    lz->PretendSent(3072000);  // 1,000 KiB/s once three seconds old
    clock.Advance(3000);
    lz->sendLimit = 10;
    const TPoolData u1 = MakeUnit(kKindFileData, 0, std::string(20000, '1'));
    const TPoolData u2 = MakeUnit(kKindFileData, 20000, std::string(31000, 'z'));
    Queue(u1);
    Queue(u2, true);
    ASSERT_TRUE(connection->AddConnection(lz, &method));
    ASSERT_TRUE(WaitUntil([&] { return lz->Sent().size() == 10 && sendPool.IsEmpty(); }));
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &other));
    ASSERT_TRUE(WaitUntil([&] { return connection->RunningSocketCount() == 2; }));
    lz->sendError = ECONNRESET;
    for (const TPoolData* want : {&u1, &u2}) {
        TPoolData got;
        ASSERT_TRUE(pair.ReadUnit(got));
        EXPECT_EQ(WireOf(got), WireOf(*want));
    }
    EXPECT_TRUE(WaitUntil([&] { return sendPool.InUse() == 0; }));
}

TEST_F(TransferConnectionTest, CompressesOnlyWhenItSavesAByteAndRestoresOnReceipt) {
    // Two ends over one pair, both with LZ-77 and inside the rate window.
    CPoolDataVector farSend{16}, farRecv{32};
    auto far = std::make_unique<CTransferConnection>(&farSend, &farRecv);
    SocketPair pair;
    TCompressType type;
    type.lz77 = 1;
    struct PretendTcp : CQzftTcpSocket {
        using CQzftTcpSocket::CQzftTcpSocket;
        void PretendSent(int n) { CountSent(n); }
    };
    auto near = std::make_shared<PretendTcp>(pair.engine);
    pair.engine = -1;
    near->SetCompression(type);
    auto farSocket = std::make_shared<CQzftTcpSocket>(pair.peer);
    pair.peer = -1;
    farSocket->SetCompression(type);
    ::fcntl(farSocket->Descriptor(), F_SETFL, O_NONBLOCK);
    clock.Advance(3000);
    near->PretendSent(3072000);  // 1,000 KiB/s: inside the rate window
    ASSERT_TRUE(connection->AddConnection(near, &method));
    ASSERT_TRUE(far->AddConnection(farSocket, &method));

    const TPoolData text = MakeUnit(kKindFileData, 0, std::string(31000, 'q'));
    std::string noise(20000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    const TPoolData random = MakeUnit(kKindSmallFileData, 2, noise);
    Queue(text, true);
    Queue(random, true);
    TPoolData* got = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (got = farRecv.GetBufferData()) != nullptr; }));
    EXPECT_EQ(WireOf(*got), WireOf(text));  // restored to kind 0x00 and its bytes
    farRecv.SetReleaseBuffer(got);
    ASSERT_TRUE(WaitUntil([&] { return (got = farRecv.GetBufferData()) != nullptr; }));
    EXPECT_EQ(WireOf(*got), WireOf(random));
    farRecv.SetReleaseBuffer(got);
    // The repeated text went compressed, the noise did not.
    EXPECT_LT(near->GetSendLength() - 3072000,
              static_cast<std::int64_t>(WireOf(text).size() + WireOf(random).size()));
    far->Close();
}

struct DropCase {
    const char* name;
    std::function<void(SocketPair&)> act;
};

TEST_F(TransferConnectionTest, StreamFaultsDropTheSocket) {
    TPoolData tooLong;
    tooLong.kind = kKindFileData;
    tooLong.length = 31001;
    TPoolData unknown = MakeUnit(0x41, 0, "abc");
    const DropCase cases[] = {
        {"peer closed",
         [](SocketPair& p) {
             ::close(p.peer);
             p.peer = -1;
         }},
        {"length over 31,000", [&](SocketPair& p) { p.Write(&tooLong, kHeaderSize); }},
        {"unknown kind", [&](SocketPair& p) { p.Write(&unknown, unknown.WireSize()); }},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        RecordingMethod m;
        ASSERT_TRUE(connection->AddConnection(pair.Take(), &m)) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return !connection->IsRunningSocketEmpty(); })) << c.name;
        c.act(pair);
        EXPECT_TRUE(WaitUntil([&] { return m.removed.load() == 1; })) << c.name;
        EXPECT_TRUE(WaitUntil([&] { return connection->IsRunningSocketEmpty(); })) << c.name;
        EXPECT_EQ(recvPool.GetBufferData(), nullptr) << c.name;
        EXPECT_EQ(recvPool.InUse(), 0) << c.name;  // the partial buffer went back
    }
}

TEST_F(TransferConnectionTest, CompressedUnitOnAPlainSocketIsDropped) {
    SocketPair pair;
    ASSERT_TRUE(connection->AddConnection(pair.Take(), &method));
    const TPoolData compressed = MakeUnit(kKindCompressedFileData, 0,
                                          "\x01"
                                          "abc");
    const TPoolData next = MakeUnit(kKindTunnelControl, kCmdAskIndex, "");
    const std::string wire = WireOf(compressed) + WireOf(next);
    pair.Write(wire.data(), wire.size());
    auto r = Received();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, kKindTunnelControl);
    EXPECT_EQ(method.removed.load(), 0);  // the socket itself stays
}

TEST_F(TransferConnectionTest, NoSocketAfterClose) {
    connection->Close();
    SocketPair pair;
    EXPECT_FALSE(connection->AddConnection(pair.Take(), &method));
    EXPECT_FALSE(connection->IsKeepThreadRunning());
}

}  // namespace
