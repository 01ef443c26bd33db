// Engine sockets: the compression gate by age and send rate, the counters of a real TCP-like
// stream, and the descriptor's ownership.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/tests/EngineTestClock.h"
#include "qzftlib/tests/EngineTestSupport.h"

namespace {

using namespace qzftlib;

TEST(QzftSocketTest, CompressionGateByAgeAndRate) {
    struct Case {
        std::int64_t ageMs;
        std::int64_t sentBytes;
        bool lz;
        bool compresses;
        std::int64_t queued = 0;
    } cases[] = {
        {2999, 3072000, true, false},          // too young whatever it sent
        {3000, 3072000, true, true},           // 1,000 KiB/s
        {3000, 3071 * 3 * 1024, true, true},   // exactly 3,071 KiB/s
        {3000, 3072 * 3 * 1024, true, false},  // 3,072 KiB/s: fast enough already
        {3000, 1023, true, false},             // rate 0: idle
        {3000, 3072000, false, false},         // pass-through compressor
        // 8 MiB still in the kernel's buffers: the link carried 1,000 KiB/s, a slow link
        {3000, 3072000 + 8388608, true, true, 8388608},
        {3000, 8388608, true, false, 8388608},  // nothing carried yet
    };
    const std::string text(31000, 'a');
    std::vector<unsigned char> out(62000);
    for (const auto& c : cases) {
        qzftlib_test::ScopedEngineClock clock;
        qzftlib_test::ScriptSocket socket;
        TCompressType type;
        type.lz77 = c.lz ? 1 : 0;
        socket.SetCompression(type);
        socket.PretendSent(c.sentBytes);
        socket.queued = c.queued;
        clock.Advance(c.ageMs);
        const int n = socket.Compress(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned>(text.size()), out.data(),
                                      static_cast<unsigned>(out.size()));
        EXPECT_EQ(n > 0, c.compresses) << c.ageMs << " " << c.sentBytes << " " << c.lz;
        if (n > 0) {
            std::vector<unsigned char> back(31000);
            EXPECT_EQ(socket.UnCompress(out.data(), static_cast<unsigned>(n), back.data(), 31000),
                      31000);
            EXPECT_EQ(std::string(back.begin(), back.end()), text);
        }
    }
}

TEST(QzftSocketTest, CountsOnlyWhatMoved) {
    qzftlib_test::SocketPair pair;
    CQzftTcpSocket socket(pair.engine);
    pair.engine = -1;
    char buffer[64];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);  // nothing there yet: would block
    EXPECT_EQ(errno, EAGAIN);
    pair.Write("hello", 5);
    ASSERT_TRUE(qzftlib_test::WaitUntil([&] { return socket.Recv(buffer, 3) == 3; }));
    EXPECT_EQ(socket.GetRecvLength(), 3);
    EXPECT_EQ(socket.GetRecvPackageCount(), 1);
    EXPECT_EQ(socket.GetEvents(), 0);  // readable, yet no event bits from a TCP socket
    EXPECT_EQ(socket.Send("abcdef", 6), 6);
    EXPECT_EQ(socket.GetSendLength(), 6);
    EXPECT_EQ(socket.GetSendPackageCount(), 1);
    EXPECT_EQ(pair.Read(6), "abcdef");
    ::close(pair.peer);
    pair.peer = -1;
    EXPECT_EQ(socket.Recv(buffer, 2), 2);  // "lo" was still queued
    EXPECT_EQ(socket.Recv(buffer, 2), 0);  // then the orderly close
    EXPECT_EQ(socket.GetRecvLength(), 5);
    EXPECT_EQ(socket.GetRecvPackageCount(), 2);
    // A write to the closed peer fails instead of raising SIGPIPE.
    int result = 0;
    for (int i = 0; i < 100 && result != -1; ++i) result = socket.Send("x", 1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(socket.Close(), 0);
    EXPECT_TRUE(socket.Invaild());
    EXPECT_EQ(socket.Close(), -1);  // closed once only
}

// A peer that reads nothing: what the kernel holds for it is counted as not carried.
TEST(QzftSocketTest, BytesStillInTheKernelAreNotCarried) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    CQzftTcpSocket socket(fd);
    EXPECT_EQ(socket.QueuedUnsent(), 0);
    const std::string unit(31016, 'u');
    while (socket.Send(unit.data(), static_cast<int>(unit.size())) > 0) {
    }
    EXPECT_GT(socket.QueuedUnsent(), 0);
    EXPECT_LE(socket.QueuedUnsent(), socket.GetSendLength());
    ::close(peer);
    ::close(listener);
}

TEST(QzftSocketTest, PartialSendCountsWhatTheSystemTook) {
    qzftlib_test::ScriptSocket socket;
    socket.sendLimit = 10;
    std::string unit(31016, 'u');
    EXPECT_EQ(socket.Send(unit.data(), static_cast<int>(unit.size())), 10);
    EXPECT_EQ(socket.GetSendLength(), 10);
    EXPECT_EQ(socket.GetSendPackageCount(), 1);
}

}  // namespace
