// Two engines on two "machines" (network namespaces on veth pairs): the direct methods in both
// pairings across one link, and, with the two joined only through a third namespace that plays
// the relays, the TCP relay and then, with its port closed, the HTTP relay. The bytes are checked
// one by one against the generator that made them. Skips without root.
//
// TALVEX_NETNS_BYTES sets how much goes each way (default 64 MiB over TCP, 1 MiB over the HTTP
// relay); the full run moves 1 GiB.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "qzftlib/DirectMethodEnvironment.h"
#include "qzftlib/HttpChannel.h"
#include "qzftlib/P2PAcceptorMethodActor.h"
#include "qzftlib/P2PConnectorMethodActor.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/TcpRelay.h"
#include "qzftlib/tests/HttpChannelProbe.h"
#include "qzftlib/tests/NetnsLab.h"
#include "qzftlib/tests/RelayFixture.h"
#include "qzftlib/tests/StreamCheck.h"

using namespace qzftlib;
using qzftlib_test::CNetnsLab;
using qzftlib_test::Eventually;
using qzftlib_test::InNs;
using qzftlib_test::Stream;

namespace {

std::uint64_t Amount(std::uint64_t fallback) {
    const char* v = std::getenv("TALVEX_NETNS_BYTES");
    return v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct TEnd {
    std::mutex mutex;
    std::vector<TInnderConnectionArgs> addresses;
    std::vector<std::wstring> askKeys;
    std::vector<std::shared_ptr<CQzftTcpSocket>> sockets;
    std::vector<std::wstring> failures;
    TDirectEnvironment Env(bool sender) {
        TDirectEnvironment env;  // loopback peers stay forbidden: these are two machines
        env.sender = sender;
        env.announce = [this](const TTransferConnectionExchangeArgs& a) {
            std::lock_guard<std::mutex> lock(mutex);
            if (a.ListenningItems) addresses.push_back(CopyListenningItems(a));
            if (a.listenRequest) askKeys.push_back(a.listenRequest->key);
        };
        env.connected = [this](const std::shared_ptr<CQzftTcpSocket>& s) {
            std::lock_guard<std::mutex> lock(mutex);
            sockets.push_back(s);
        };
        env.connectionFail = [this](const std::wstring& k) {
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(k);
        };
        return env;
    }
    bool Won() {
        std::lock_guard<std::mutex> lock(mutex);
        return !sockets.empty();
    }
};

}  // namespace

TEST(NetnsTransfer, ThreadedDirectMethodsInBothPairings) {
    CNetnsLab lab(CNetnsLab::kDirect);
    if (!lab.Available()) GTEST_SKIP() << lab.Why();
    const std::uint64_t total = Amount(64ull << 20);
    for (int pairing = 1; pairing <= 2; ++pairing) {
        SCOPED_TRACE(pairing);
        TEnd sender, receiver;
        CP2PAcceptorMethodActor acceptor;
        CP2PConnectorMethodActor connector;
        TEnd& listening = pairing == 1 ? sender : receiver;
        TEnd& connecting = pairing == 1 ? receiver : sender;
        const std::string listenNs = pairing == 1 ? "a" : "b", connectNs = pairing == 1 ? "b" : "a";
        acceptor.SetEnvironment(listening.Env(pairing == 1));
        connector.SetEnvironment(connecting.Env(pairing == 2));
        if (pairing == 2) {
            // The sender asks the receiver to listen; the receiver announces with a key of its own.
            InNs(lab, "a", [&] {
                connector.StartAction();
                return 0;
            });
            ASSERT_EQ(sender.askKeys.size(), 1u);
            InNs(lab, listenNs, [&] {
                acceptor.BeStartAction(sender.askKeys[0]);
                return 0;
            });
        } else {
            InNs(lab, listenNs, [&] {
                acceptor.StartAction();
                return 0;
            });
        }
        ASSERT_EQ(listening.addresses.size(), 1u);
        const auto offer = listening.addresses[0];
        ASSERT_FALSE(offer.items.empty());
        for (const auto& item : offer.items) EXPECT_NE(item.Ip.rfind(L"127.", 0), 0u);
        EXPECT_EQ(offer.items[0].Ip, pairing == 1 ? L"10.77.0.1" : L"10.77.0.2");
        InNs(lab, connectNs, [&] {
            connector.BeStartAction(offer);
            return 0;
        });
        ASSERT_TRUE(Eventually([&] { return listening.Won() && connecting.Won(); }));
        auto& from = *sender.sockets[0];
        auto& to = *receiver.sockets[0];
        EXPECT_TRUE(Stream(from, to, total, 1));
        EXPECT_TRUE(Stream(to, from, total / 16, 2));
    }
}

TEST(NetnsTransfer, ThreadedRelaysWhenTheTwoAreJoinedOnlyThroughAThird) {
    CNetnsLab lab(CNetnsLab::kJoinedThroughR);
    if (!lab.Available()) GTEST_SKIP() << lab.Why();
    // b reaches the relay's address on the a side as a local address of r; r forwards nothing.
    ASSERT_EQ(std::system(("ip -n " + lab.Name("b") +
                           " route add 10.77.1.0/24 via 10.77.2.2 >/dev/null 2>&1")
                              .c_str()),
              0);
    qzftlib_test::CRelayFixture relay("tc-secret", {lab.Name("r"), "0.0.0.0"});
    ASSERT_TRUE(relay.Ready());
    const auto at = [&](const std::string& port) {
        return L"10.77.1.2:" + std::to_wstring(relay.Port(port));
    };

    // The direct way is closed: the receiver cannot reach the sender's announced address.
    {
        TEnd sender, receiver;
        CP2PAcceptorMethodActor acceptor;
        CP2PConnectorMethodActor connector;
        acceptor.SetEnvironment(sender.Env(true));
        connector.SetEnvironment(receiver.Env(false));
        InNs(lab, "a", [&] {
            acceptor.StartAction();
            return 0;
        });
        ASSERT_EQ(sender.addresses.size(), 1u);
        InNs(lab, "b", [&] {
            connector.BeStartAction(sender.addresses[0]);
            return 0;
        });
        // r drops what it would have to forward: the attempt runs out its six seconds.
        ASSERT_TRUE(Eventually([&] { return !connector.IsConnectThreadRunning(); }, 15));
        EXPECT_FALSE(receiver.Won());
        EXPECT_FALSE(sender.Won());
    }

    // TCP relay.
    const std::uint64_t total = Amount(64ull << 20);
    {
        std::mutex mutex;
        std::vector<TTcpRelay> offers;
        std::vector<std::shared_ptr<CQzftTcpSocket>> won;
        auto env = [&](std::int64_t own, std::int64_t peer) {
            TTcpRelayEnvironment e;
            e.ownId = own;
            e.peerId = peer;
            e.credential = L"tc-secret";
            e.servers = {at("tcp_relay")};
            e.offer = [&](const std::wstring&, const TTcpRelay& o) {
                std::lock_guard<std::mutex> lock(mutex);
                offers.push_back(o);
            };
            e.connected = [&](const std::shared_ptr<CQzftTcpSocket>& s) {
                std::lock_guard<std::mutex> lock(mutex);
                won.push_back(s);
            };
            return e;
        };
        CTcpRelay sending, receiving;
        sending.SetEnvironment(env(916000001, 916000002));
        receiving.SetEnvironment(env(916000002, 0));
        const auto start = std::chrono::steady_clock::now();
        InNs(lab, "a", [&] {
            sending.Allocate(L"tel:2");
            return 0;
        });
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !offers.empty();
        }));
        InNs(lab, "b", [&] {
            receiving.Bind(L"tel:1", {offers[0].address}, offers[0].sessionKey);
            return 0;
        });
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return won.size() == 2;
        }));
        RecordProperty("tcp_relay_connect_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
        auto a = sending.GetTcpSocket(), b = receiving.GetTcpSocket();
        EXPECT_TRUE(Stream(*a, *b, total, 3));
        EXPECT_TRUE(Stream(*b, *a, total, 4));
    }

    // The TCP relay's port closed: the attempt fails, and the HTTP relay carries the bytes.
    {
        CTcpRelay closed;
        TTcpRelayEnvironment e;
        e.servers = {at("closed")};
        e.credential = L"tc-secret";
        closed.SetEnvironment(e);
        InNs(lab, "a", [&] {
            closed.Allocate(L"tel:2");
            return 0;
        });
        ASSERT_TRUE(Eventually([&] { return closed.ToRelayFail(); }));
    }
    qzftlib_test::THttpChannelProbe probe;
    auto env = [&](const wchar_t* own, const wchar_t* peer) {
        auto e = probe.Environment(own, peer, at("http_relay"));
        e.idlePauseMs = 20;
        return e;
    };
    auto a = std::make_shared<CHttpChannel>(), b = std::make_shared<CHttpChannel>();
    a->SetEnvironment(env(L"916000001", L"916000002"));
    b->SetEnvironment(env(L"916000002", L"916000001"));
    InNs(lab, "a", [&] {
        a->CreateChannel();
        return 0;
    });
    ASSERT_TRUE(Eventually([&] { return probe.Offered(); }));
    InNs(lab, "b", [&] {
        b->PrepareChannel({probe.offers[0].server}, probe.offers[0].session);
        return 0;
    });
    ASSERT_TRUE(Eventually([&] { return probe.connected.load() == 2; }));
    const std::uint64_t web = Amount(1ull << 20) / (std::getenv("TALVEX_NETNS_BYTES") ? 64 : 1);
    EXPECT_TRUE(Stream(*a, *b, web, 5));
    EXPECT_TRUE(Stream(*b, *a, web, 6));
    a->Close();
    b->Close();
    EXPECT_TRUE(Eventually([] { return CHttpChannel::RecycleCount() == 0; }));
}
