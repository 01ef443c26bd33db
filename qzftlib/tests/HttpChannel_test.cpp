// The HTTP relay channel against the loopback service's HTTP relay (relay_fixture.py), directly
// and through tinyproxy with Basic authentication.
#include "qzftlib/HttpChannel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "qzftlib/ConnProof.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/tests/RelayFixture.h"

using namespace qzftlib;
using qzftlib_test::CRelayFixture;

namespace {

// Stands in for the engine's guard thread: runs posted functions one after another.
class CGuard {
public:
    CGuard() : m_thread([this] { Run(); }) {}
    // Runs what is still queued before it returns, since Run leaves only on an empty queue. It
    // must not be called from a posted function, because the thread would then join itself.
    ~CGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_exit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(f));
        }
        m_wake.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_exit || !m_queue.empty(); });
            // The wait ends with an empty queue only when m_exit is set, so this is the exit, and
            // work queued before the destructor is never dropped.
            if (m_queue.empty()) return;
            auto f = std::move(m_queue.front());
            m_queue.pop_front();
            // The function runs without the lock, so it may call Post itself and other threads can
            // queue work meanwhile.
            lock.unlock();
            f();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_exit = false;
    // Declared last on purpose: the thread enters Run as soon as it is constructed, and by then
    // the mutex, condition, queue and flag must exist.
    std::thread m_thread;
};

// Waits for a state the channel threads reach (the bound only keeps a broken build from hanging).
bool Eventually(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        // Looked at only after done() has failed, so the condition is tested at least once, even
        // if the thread was held up past the deadline.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// One end of a relayed connection with everything its channel reported. The callbacks write from
// other threads, so offers and logs need the mutex, while connected is atomic and can be polled
// without it.
struct TSide {
    std::shared_ptr<CHttpChannel> channel = std::make_shared<CHttpChannel>();
    std::mutex mutex;
    std::vector<THttpRelay> offers;
    std::vector<std::string> logs;
    std::atomic<bool> connected{false};
};

// Builds the environment for one end. The callbacks hold references to side and guard, so both
// must stay alive until the channel's thread has ended and its last post has run. The relay list
// may be empty for a joining end, which gets its relay through PrepareChannel.
THttpChannelEnvironment Env(TSide& side, CGuard& guard, const std::wstring& own,
                            const std::wstring& peer, const std::vector<std::wstring>& relays) {
    THttpChannelEnvironment env;
    env.ownSid = own;
    env.peerSid = peer;
    env.peerUri = L"tel:" + peer;
    env.credential = L"tc-secret";
    env.relays = relays;
    env.idlePauseMs = 20;
    env.requestTimeoutMs = 10000;
    env.offer = [&side](const std::wstring&, const THttpRelay& r) {
        std::lock_guard<std::mutex> lock(side.mutex);
        side.offers.push_back(r);
    };
    env.connected = [&side](const std::shared_ptr<CHttpChannel>&) { side.connected = true; };
    // Posted jobs go through the one guard thread, so those of both ends run one at a time in the
    // order posted.
    env.post = [&guard](std::function<void()> f) { guard.Post(std::move(f)); };
    env.log = [&side](const std::string& t) {
        std::lock_guard<std::mutex> lock(side.mutex);
        side.logs.push_back(t);
    };
    return env;
}

// Writes all of `bytes` into the channel as the transfer connection does (EAGAIN: later).
void SendAll(CHttpChannel& c, const std::string& bytes) {
    // Kept outside the lambda so that each retry goes on behind the bytes already accepted. The
    // outgoing buffer takes at most 8,192 bytes, so 50,000 bytes need seven or more calls.
    std::size_t done = 0;
    ASSERT_TRUE(Eventually([&] {
        while (done < bytes.size()) {
            const int n = c.Send(bytes.data() + done, static_cast<int>(bytes.size() - done));
            // A full buffer and a closed channel both end up here; on a closed one the retries go
            // on until the time limit fails the assertion.
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }));
}

// Returns fewer than n bytes if the time runs out, so callers compare the result. It can also
// return more: reads take up to 4,096 bytes, so asking for 1,000 may give 4,096 when that many are
// waiting.
std::string RecvExactly(CHttpChannel& c, std::size_t n) {
    std::string out;
    Eventually([&] {
        char buf[4096];
        for (int r; out.size() < n && (r = c.Recv(buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(r));
        return out.size() >= n;
    });
    return out;
}

// A creating and a joining channel through the relay at `relay`, connected.
struct TPair {
    // Declared before the sides, so it is destroyed after them and is still there for anything the
    // channels post while they end.
    CGuard guard;
    TSide a, b;
    // Starts the creating end, waits until it offers a session, and gives that server and session
    // to the joining end. It returns without waiting for the connection; callers wait for both
    // connected flags themselves. The tune function sees both environments before they are handed
    // over.
    void Open(
        const std::wstring& relay, const std::function<void(THttpChannelEnvironment&)>& tune =
                                       [](THttpChannelEnvironment&) {}) {
        auto ea = Env(a, guard, L"916000001", L"916000002", {relay});
        auto eb = Env(b, guard, L"916000002", L"916000001", {});
        tune(ea);
        tune(eb);
        a.channel->SetEnvironment(ea);
        b.channel->SetEnvironment(eb);
        a.channel->CreateChannel();
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(a.mutex);
            return !a.offers.empty();
        }));
        THttpRelay offer;
        {
            // Copied under the lock, because the channel's callback may still append to offers and
            // move its elements.
            std::lock_guard<std::mutex> lock(a.mutex);
            offer = a.offers[0];
        }
        EXPECT_EQ(offer.server, relay);
        b.channel->PrepareChannel({offer.server}, offer.session);
    }
    ~TPair() {
        a.channel->Close();
        b.channel->Close();
        // The callbacks refer to a, b and guard, so the members may be destroyed only after both
        // channel threads have been cleaned up.
        Eventually([] { return CHttpChannel::RecycleCount() == 0; });
    }
};

}  // namespace

TEST(HttpChannel, ParseHttpBodyReadsHeadStatusAndBytes) {
    struct Case {
        const char* what;
        std::string body;
        long long contentLength;
        int status;
        const char* key;
        std::string bytes;
    };
    const std::string head = "<session key=\"K2\" status=\"200\" />";
    // The length covers the whole body: the head, two bytes of line end and "xy" make head.size()
    // + 4. With a stated length of 3 the status becomes 400 and no bytes are handed out, although
    // the key is still read.
    const Case cases[] = {
        {"CR LF", head + "\r\nabc", -1, 200, "K2", "abc"},
        {"lone LF keeps the first byte", head + "\nabc", -1, 200, "K2", "abc"},
        {"lone CR", head + "\rabc", -1, 200, "K2", "abc"},
        {"no line end", head + "abc", -1, 200, "K2", "abc"},
        {"line end at the end", head + "\r\n", -1, 200, "K2", ""},
        {"Content-Length agrees", head + "\r\nxy", static_cast<long long>(head.size() + 4), 200,
         "K2", "xy"},
        {"Content-Length mismatch queues nothing", head + "\r\nxy", 3, 400, "K2", ""},
        {"status 180", "<session key=\"\" status=\"180\"/>\r\nq", -1, 180, "K0", "q"},
        {"404", "<session key=\"K2\" status=\"404\" />", -1, 404, "K2", ""},
        {"whole body as XML", "<session\nkey=\"K3\" status=\"200\"/>", -1, 200, "K3", ""},
        {"no session", "<other status=\"200\"/>\r\nzz", -1, 0, "K0", ""},
        {"empty", "", -1, 0, "K0", ""},
        {"binary after the head", head + "\r\n" + std::string("\0\x80\r\n", 4), -1, 200, "K2",
         std::string("\0\x80\r\n", 4)},
    };
    for (const auto& c : cases) {
        // Both outputs start with old values. The key must keep "K0" when the body has none or an
        // empty one, whereas "stale" must be gone in every case, even for an empty body.
        std::wstring key = L"K0";
        std::string bytes = "stale";
        EXPECT_EQ(ParseHttpBody(c.body, c.contentLength, key, bytes), c.status) << c.what;
        EXPECT_EQ(key, std::wstring(c.key, c.key + std::strlen(c.key))) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
}

TEST(HttpChannel, BufferQueueAndErrorsOfTheSocketCalls) {
    CHttpChannel c;  // made closed: no thread
    char buf[8];
    errno = 0;
    EXPECT_EQ(c.Send("x", 1), -1);
    EXPECT_EQ(errno, ECONNRESET);
    // The channel is closed as well, yet the bad size is what gets reported, so the size is
    // checked before the state.
    EXPECT_EQ(c.Recv(buf, 0), -1);
    EXPECT_EQ(errno, CHttpChannel::kErrorBadSize);
    EXPECT_EQ(c.Recv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_TRUE(c.Invaild());
    // The outgoing buffer holds at most 8,192 bytes.
    const std::string big(9000, 'b');
    // A partial write: 8,192 of the 9,000 bytes are taken and the caller keeps the other 808. A
    // full buffer then gives 0, not -1. Unlike Send, this call also works on a channel that is
    // closed.
    EXPECT_EQ(c.WriteToBuff(big.data(), 9000), 8192);
    EXPECT_EQ(c.WriteToBuff(big.data(), 1), 0);
}

TEST(HttpChannel, ThreadedRelayedBytesBothWaysWithTheRequestRules) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    std::string stats;
    {
        // The pair lives in an inner block so that both channels are closed before the relay's
        // statistics are read; otherwise the closing request might not be among them.
        TPair pair;
        pair.Open(relay.Address("http_relay"));
        ASSERT_TRUE(Eventually([&] { return pair.a.connected && pair.b.connected; }));
        EXPECT_FALSE(pair.a.channel->Invaild());
        EXPECT_FALSE(pair.b.channel->Invaild());
        std::string ab(50000, '\0'), ba(30000, '\0');
        // Multiplying by an odd number makes the low byte run through all 256 values, so zeros and
        // line ends occur inside the payload, where they must not be mistaken for the end of the
        // head. The two directions use different patterns, so mixed-up data would show.
        for (std::size_t i = 0; i < ab.size(); ++i) ab[i] = static_cast<char>(i * 7);
        for (std::size_t i = 0; i < ba.size(); ++i) ba[i] = static_cast<char>(i * 13 + 1);
        // The other direction is sent from its own thread, so both ends have data to carry at the
        // same time.
        std::thread t([&] { SendAll(*pair.b.channel, ba); });
        SendAll(*pair.a.channel, ab);
        EXPECT_EQ(RecvExactly(*pair.b.channel, ab.size()), ab);
        EXPECT_EQ(RecvExactly(*pair.a.channel, ba.size()), ba);
        t.join();
        // Counts payload only: exactly the 50,000 bytes handed to Send, without heads or requests
        // that carried nothing.
        EXPECT_EQ(pair.a.channel->GetSendLength(), 50000);
        EXPECT_NE(pair.a.channel->GetEvents() & CHttpChannel::kEventPosted, 0);
        // The credential must not reach the log of either end.
        for (auto* side : {&pair.a, &pair.b}) {
            std::lock_guard<std::mutex> lock(side->mutex);
            for (const auto& l : side->logs) EXPECT_EQ(l.find("tc-secret"), std::string::npos);
        }
        // Can be locked again here because the loop above released its lock at the end of each
        // round.
        std::lock_guard<std::mutex> lock(pair.a.mutex);
        EXPECT_NE(std::find(pair.a.logs.begin(), pair.a.logs.end(),
                            "Sender HttpRelay 链接 127.0.0.1:" +
                                std::to_string(relay.Port("http_relay")) + " 成功。\r\n"),
                  pair.a.logs.end());
    }
    EXPECT_EQ(CHttpChannel::RecycleCount(), 0u);
    stats = relay.Command("stats");
    // Per side: sequence numbers from 1 without gaps, a GET first, a POST only after an answer
    // that allowed it, never more than 8,192 bytes a POST; the creating side closes the session.
    ASSERT_NE(stats.find("\"CreateSession\""), std::string::npos);
    EXPECT_NE(stats.find("\"CloseSession\""), std::string::npos);
    for (const std::string id : {"916000001", "916000002"}) {
        std::uint64_t expect = 1;
        bool first = true;
        // Each record is cut out between the nearest braces around its "act" field, which works as
        // long as the records contain no nested braces.
        for (std::size_t at = 0; (at = stats.find("\"act\": \"Package\"", at)) != std::string::npos;
             ++at) {
            const std::size_t from = stats.rfind('{', at);
            const std::string rec = stats.substr(from, stats.find('}', at) - from);
            // The relay logs both ends in one list; records of the other end are passed over,
            // since each end counts its own sequence.
            if (rec.find("\"s\": \"" + id + "\"") == std::string::npos) continue;
            const auto i = rec.find("\"i\": \"");
            const std::uint64_t seq = std::stoull(rec.substr(i + 6));
            // After number 4 the expected one is 5: a 5 or a repeated 4 passes, while a 6 would
            // mean a gap.
            EXPECT_TRUE(seq == expect || seq == expect - 1) << rec;  // a retry repeats its number
            expect = seq + 1;
            if (first) {
                EXPECT_NE(rec.find("\"method\": \"GET\""), std::string::npos) << rec;
            }
            first = false;
            const auto b = rec.find("\"bytes\": ");
            EXPECT_LE(std::stoul(rec.substr(b + 9)), 8192u) << rec;
        }
        // Still true if no record matched this end, in which case none of the checks above would
        // have run.
        EXPECT_FALSE(first) << id;
    }
}

// Resident memory of this process in bytes.
std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two fields are the total and the resident size, both in pages. If the file cannot
    // be read, the result is 0.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A peer that sends through the relay as fast as it can for 20 s to a
// receiver that reads nothing: what the receiver holds stays bounded and the
// process's memory flat; once it reads, the bytes come in order.
TEST(HttpChannel, ThreadedAFloodingPeerAndAStalledReaderKeepMemoryFlat) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    TPair pair;
    pair.Open(relay.Address("http_relay"));
    ASSERT_TRUE(Eventually([&] { return pair.a.connected && pair.b.connected; }));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread flood([&] {
        char chunk[8192];
        while (!stop) {
            // The pattern depends on the position in the whole stream, not in the chunk, so after
            // a partial Send the next chunk continues where the accepted bytes ended. Because
            // 8,192 is not a multiple of 251, a lost or repeated block would shift the pattern.
            for (std::size_t i = 0; i < sizeof chunk; ++i)
                chunk[i] = static_cast<char>((sent + i) % 251);
            const int n = pair.a.channel->Send(chunk, sizeof chunk);
            if (n > 0)
                sent += static_cast<std::uint64_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::size_t maxHeld = 0, rssAfterWarmUp = 0, rssMax = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        maxHeld = std::max(maxHeld, pair.b.channel->QueuedBytes());
        const std::size_t rss = ResidentBytes();
        // Zero means that no baseline has been taken yet. It is read after two seconds, so that
        // memory claimed while connecting and filling the queues does not count as growth.
        if (rssAfterWarmUp == 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(2))
            rssAfterWarmUp = rss;
        rssMax = std::max(rssMax, rss);
    }
    stop = true;
    // The flooding thread uses pair, stop and sent by reference, so it must have ended before the
    // test goes on or leaves.
    flood.join();
    EXPECT_GT(sent.load(), CHttpChannel::kMaxIncoming);  // the peer did flood
    // The queue may pass its limit by one answer at most, hence the added kMaxAnswer.
    EXPECT_LE(maxHeld, CHttpChannel::kMaxIncoming + CHttpChannel::kMaxAnswer);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer holds freed memory back for a while: there the bytes held tell.)
    EXPECT_LT(rssMax, rssAfterWarmUp + (16u << 20)) << "resident memory grew";
#else
    (void)rssMax;
#endif
    // A reader that falls behind only slows the transfer; a full queue must not end the channel.
    EXPECT_FALSE(pair.b.channel->IsClosed());
    // Reading again: the first bytes are the first sent.
    const std::string first = RecvExactly(*pair.b.channel, 1000);
    // Checked first because the loop below indexes 1,000 bytes, and a read that timed out could
    // have returned fewer.
    ASSERT_GE(first.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(first[i], static_cast<char>(i % 251)) << i;
}

TEST(HttpChannel, ThreadedLoneLineFeedHeadsKeepEveryByte) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    // Set before the pair opens, so the very first answers already use this form of line end.
    ASSERT_EQ(relay.Command("http_mode lf_head"), "ok");
    TPair pair;
    pair.Open(relay.Address("http_relay"));
    ASSERT_TRUE(Eventually([&] { return pair.a.connected && pair.b.connected; }));
    SendAll(*pair.a.channel, "first-byte-counts");
    // If the parser skipped two bytes after the head, "f" would be lost, only 16 bytes would come,
    // and the read would run into its time limit.
    EXPECT_EQ(RecvExactly(*pair.b.channel, 17), "first-byte-counts");
}

TEST(HttpChannel, ThreadedLengthMismatchQueuesNothingAnd404EndsTheChannel) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    ASSERT_EQ(relay.Command("http_mode bad_length"), "ok");
    TPair pair;
    pair.Open(relay.Address("http_relay"));
    // Every answer counts as 400: the joining side's check never gets through, so neither side
    // connects, while both keep polling with the same sequence number.
    ASSERT_TRUE(Eventually([&] {
        // The size of the statistics serves as a sign that several polls have been logged; a
        // single record with number 1 would not show that the number is being repeated.
        return relay.Command("stats").find("\"i\": \"1\"") != std::string::npos &&
               relay.Command("stats").size() > 900;
    }));
    EXPECT_FALSE(pair.a.connected);
    EXPECT_FALSE(pair.b.connected);
    // An answer that was not accepted leaves the sequence where it is, so the next poll asks for
    // the same number again.
    EXPECT_EQ(pair.a.channel->GetSequence(), 1u);
    ASSERT_EQ(relay.Command("http_mode gone"), "ok");
    ASSERT_TRUE(Eventually([&] {
        // Compared for equality and not as a mask: an ended channel must report no other event
        // beside this one.
        return pair.a.channel->GetEvents() == CHttpChannel::kEventEnded &&
               pair.b.channel->GetEvents() == CHttpChannel::kEventEnded;
    }));
    EXPECT_TRUE(pair.a.channel->Invaild());
    EXPECT_TRUE(pair.b.channel->IsClosed());
}

TEST(HttpChannel, ThreadedNoRelayGivesNoKeyAndAFailingRelayIsGivenUpAfter250Seconds) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    CGuard guard;
    {
        TSide side;
        // Two relays that both refuse make the channel go through its whole list before it gives
        // up without offering a session.
        side.channel->SetEnvironment(
            Env(side, guard, L"1", L"2", {relay.Address("closed"), relay.Address("closed")}));
        side.channel->CreateChannel();
        ASSERT_TRUE(Eventually([&] { return side.channel->GetEvents() == 32; }));
        EXPECT_TRUE(side.channel->Invaild());
        EXPECT_TRUE(side.offers.empty());
        side.channel->Close();
    }
    // Joining a relay that never answers: the injected tick runs 1,000 ticks a reading, so the
    // 15,000-tick limit passes after a few failed polls, not after four minutes.
    std::atomic<std::uint32_t> ticks{0};
    TSide side;
    auto env = Env(side, guard, L"2", L"1", {});
    // Adds and returns in one atomic step, so every reading is 1,000 later than the one before,
    // and the fifteenth reaches 15,000.
    env.tick = [&ticks] { return ticks += 1000; };
    side.channel->SetEnvironment(env);
    side.channel->PrepareChannel({relay.Address("closed")}, L"0123");
    ASSERT_TRUE(Eventually([&] { return side.channel->GetEvents() == 32; }));
    EXPECT_GE(ticks.load(), 15000u);
    // Leaves room for some readings beyond the limit but not for endless polling: at most 39
    // readings may have been made.
    EXPECT_LT(ticks.load(), 40000u);
    side.channel->Close();
    // The channel's thread may still use ticks, side and guard, so the test must not leave before
    // it has been cleaned up.
    ASSERT_TRUE(Eventually([] { return CHttpChannel::RecycleCount() == 0; }));
}

TEST(HttpChannel, ThreadedCloseWhilePollingEndsTheThreadAndReleasesTheChannel) {
    CRelayFixture relay;
    if (!relay.Ready()) GTEST_SKIP() << "relay fixture did not start";
    CGuard guard;
    // Does not keep the channel alive, so it expires exactly when the last owner lets go, the
    // channel's own thread included.
    std::weak_ptr<CHttpChannel> weak;
    {
        TSide side;
        auto env = Env(side, guard, L"1", L"2", {relay.Address("http_relay")});
        env.idlePauseMs = 1000;  // a close must not wait for the pause either
        side.channel->SetEnvironment(env);
        side.channel->CreateChannel();
        // Once the offer is there, a session exists on the relay, so the close below has something
        // to end.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(side.mutex);
            return !side.offers.empty();
        }));
        weak = side.channel;
        const auto start = std::chrono::steady_clock::now();
        side.channel->Close();
        // Half of the 1,000 ms pause: a Close that waited the pause out would be too slow.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(side.channel->Send("x", 1), -1);
    }
    ASSERT_TRUE(Eventually([&] { return weak.expired(); }));
    EXPECT_EQ(CHttpChannel::RecycleCount(), 0u);
    // Closing has to tell the relay too, so that the session does not stay open there.
    EXPECT_NE(relay.Command("stats").find("\"CloseSession\""), std::string::npos);
}

TEST(HttpChannel, ThreadedThroughTinyproxyWithBasicAuthentication) {
    CRelayFixture relay;
    if (!relay.Ready() || relay.Port("proxy") == 0) GTEST_SKIP() << "no tinyproxy";
    const auto user = relay.Get("proxy_user"), password = relay.Get("proxy_password");
    {
        TPair pair;
        // The settings are applied to both ends, so the creating and the joining channel each have
        // to pass the proxy.
        pair.Open(relay.Address("http_relay"), [&](THttpChannelEnvironment& e) {
            e.proxyHost = L"127.0.0.1";
            e.proxyPort = static_cast<std::uint16_t>(relay.Port("proxy"));
            e.proxyUser = std::wstring(user.begin(), user.end());
            e.proxyPassword = std::wstring(password.begin(), password.end());
        });
        ASSERT_TRUE(Eventually([&] { return pair.a.connected && pair.b.connected; }));
        SendAll(*pair.b.channel, "via proxy");
        EXPECT_EQ(RecvExactly(*pair.a.channel, 9), "via proxy");
    }
    // A wrong password: the proxy refuses (407), no session key, the channel ends.
    CGuard guard;
    TSide side;
    auto env = Env(side, guard, L"1", L"2", {relay.Address("http_relay")});
    // Host, port and user are right and only the password differs, so the failure comes from the
    // authentication and not from an unreachable proxy.
    env.proxyHost = L"127.0.0.1";
    env.proxyPort = static_cast<std::uint16_t>(relay.Port("proxy"));
    env.proxyUser = std::wstring(user.begin(), user.end());
    env.proxyPassword = L"wrong";
    side.channel->SetEnvironment(env);
    side.channel->CreateChannel();
    ASSERT_TRUE(Eventually([&] { return side.channel->GetEvents() == 32; }));
    EXPECT_TRUE(side.offers.empty());
    side.channel->Close();
    // The ended thread posts its finalize to the guard: the guard must outlive that post.
    ASSERT_TRUE(Eventually([] { return CHttpChannel::RecycleCount() == 0; }));
}
