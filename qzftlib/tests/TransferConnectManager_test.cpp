// The method race with scripted methods on an injected wall clock: methods are tried one at a
// time in list order, each within its window; a method still running past its window no longer
// holds back the ones after it (so the relays get their turn when the direct paths hang); a
// connected method stops the race and sizes the send pool; a lost socket restarts its method
// and the cycle clock; a cycle ends after 90 s.
#include "qzftlib/TransferConnectManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qzftlib/PoolDataVector.h"
#include "qzftlib/tests/EngineTestSupport.h"

namespace {

using namespace qzftlib;

std::int64_t g_now = 0;
std::int64_t FakeSeconds() { return g_now; }

struct Event {
    std::int64_t at;
    std::int32_t type;
    std::string what;
};

// A method whose attempts end as the test scripts them: connect after `connectAfter` seconds,
// or give up after `giveUpAfter` seconds (-1: never).
class ScriptedMethod : public TransferMethodEntry {
public:
    ScriptedMethod(EMethodEntryActorType type, std::int32_t window, std::vector<Event>* log)
        : m_type(type), m_window(window), m_log(log) {}
    std::int64_t connectAfter = -1;
    std::int64_t giveUpAfter = -1;

    EMethodEntryActorType GetType() const override { return m_type; }
    void StartAction() override {
        CountTry();
        m_started = g_now;
        m_log->push_back({g_now, m_type, "start"});
    }
    void EndAction() override {
        MethodStatus(kMethodReady);
        m_log->push_back({g_now, m_type, "end"});
    }
    void CheckingBySession() override {
        if (MethodStatus() != kMethodRunning) return;
        if (connectAfter >= 0 && g_now - m_started >= connectAfter)
            MethodStatus(kMethodConnected);
        else if (giveUpAfter >= 0 && g_now - m_started >= giveUpAfter)
            MethodStatus(kMethodIdle);
    }
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>&) override {
        MethodStatus(kMethodRestart);
    }
    void BanConnectionByPelq(const std::wstring&) override {}
    std::int32_t GetActorStartTime() const override { return m_window; }

private:
    EMethodEntryActorType m_type;
    std::int32_t m_window;
    std::vector<Event>* m_log;
    std::int64_t m_started = 0;
};

class Owner : public ITransferSessionOwner {
public:
    std::vector<int> resized;
    bool IsSenderSide() const override { return true; }
    std::wstring GetPeerUri() const override { return L"orv:42@example"; }
    std::int64_t GetPeerSid() const override { return 42; }
    void NotifyResizingSendPool(int n) override { resized.push_back(n); }
};

class RaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        CTransferConnectManager::SetClock(&FakeSeconds);
        CTransferConnectManager::SetMethodFactory([this](CTransferConnectManager&) {
            std::vector<std::unique_ptr<TransferMethodEntry>> list;
            const std::pair<EMethodEntryActorType, int> table[] = {
                {kMethodDirectAccept, 1}, {kMethodDirectConnect, 3}, {kMethodUpnpAccept, 5},
                {kMethodUpnpConnect, 5},  {kMethodTcpRelay, 8},      {kMethodHttpRelay, 30}};
            for (auto [type, window] : table) {
                auto m = std::make_unique<ScriptedMethod>(type, window, &log);
                methods[type] = m.get();
                list.push_back(std::move(m));
            }
            return list;
        });
        manager = std::make_unique<CTransferConnectManager>(&owner, &sendPool, &recvPool);
    }
    void TearDown() override {
        manager.reset();
        CTransferConnectManager::SetMethodFactory(nullptr);
        CTransferConnectManager::SetClock(nullptr);
    }
    // Runs the race for `seconds`, three steps a second.
    void RunFor(int seconds) {
        for (int s = 0; s < seconds; ++s) {
            for (int i = 0; i < 3; ++i) manager->RunMethodActors();
            ++g_now;
        }
    }
    std::map<std::int32_t, std::vector<std::int64_t>> Starts() const {
        std::map<std::int32_t, std::vector<std::int64_t>> starts;
        for (const auto& e : log)
            if (e.what == "start") starts[e.type].push_back(e.at - 1000);
        return starts;
    }

    Owner owner;
    CPoolDataVector sendPool{16};
    CPoolDataVector recvPool{16};
    std::vector<Event> log;
    std::map<std::int32_t, ScriptedMethod*> methods;
    std::unique_ptr<CTransferConnectManager> manager;
};

TEST_F(RaceTest, FirstStepEndsEveryMethodAndStartsTheAcceptor) {
    manager->RunMethodActors();
    ASSERT_EQ(log.size(), 7u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(log[i].what, "end");
    EXPECT_EQ(log[6].what, "start");
    EXPECT_EQ(log[6].type, kMethodDirectAccept);
    EXPECT_EQ(methods[kMethodDirectAccept]->MethodStatus(), kMethodRunning);
}

TEST_F(RaceTest, HangingDirectMethodsDoNotStarveTheRelays) {
    // The acceptor's listener gives up only after 15 s, the connector after 6 s, the UPnP
    // kinds at once, the TCP relay after 20 s: every method must still get its turn.
    methods[kMethodDirectAccept]->giveUpAfter = 15;
    methods[kMethodDirectConnect]->giveUpAfter = 6;
    methods[kMethodUpnpAccept]->giveUpAfter = 0;
    methods[kMethodUpnpConnect]->giveUpAfter = 0;
    methods[kMethodTcpRelay]->giveUpAfter = 20;
    methods[kMethodHttpRelay]->giveUpAfter = 40;
    RunFor(60);
    const auto starts = Starts();
    // Once all have given up (48 s) the next cycle repeats the pattern.
    const std::map<std::int32_t, std::vector<std::int64_t>> expected = {
        {kMethodDirectAccept, {0, 48}}, {kMethodDirectConnect, {1, 49}},
        {kMethodUpnpAccept, {3, 51}},   {kMethodUpnpConnect, {3, 51}},
        {kMethodTcpRelay, {3, 51}},     {kMethodHttpRelay, {8, 56}}};
    EXPECT_EQ(starts, expected);
}

TEST_F(RaceTest, AConnectedMethodStopsTheRaceAndSizesThePool) {
    methods[kMethodDirectAccept]->giveUpAfter = 0;
    methods[kMethodDirectConnect]->giveUpAfter = 0;
    methods[kMethodUpnpAccept]->giveUpAfter = 0;
    methods[kMethodUpnpConnect]->giveUpAfter = 0;
    methods[kMethodTcpRelay]->connectAfter = 2;
    RunFor(10);
    EXPECT_FALSE(owner.resized.empty());
    for (int n : owner.resized) EXPECT_EQ(n, 16);
    EXPECT_TRUE(Starts()[kMethodHttpRelay].empty());
    const std::size_t before = log.size();
    RunFor(100);  // no cycle ends while connected
    EXPECT_EQ(log.size(), before);

    log.clear();
    owner.resized.clear();
    methods[kMethodTcpRelay]->MethodStatus(kMethodIdle);
    methods[kMethodDirectAccept]->connectAfter = 0;
    RunFor(2);
    ASSERT_FALSE(owner.resized.empty());
    EXPECT_EQ(owner.resized.back(), 32);
}

TEST_F(RaceTest, ALostSocketRestartsItsMethodAndTheCycleClock) {
    methods[kMethodDirectAccept]->giveUpAfter = 0;
    methods[kMethodDirectConnect]->giveUpAfter = 0;
    methods[kMethodUpnpAccept]->giveUpAfter = 0;
    methods[kMethodUpnpConnect]->giveUpAfter = 0;
    methods[kMethodTcpRelay]->giveUpAfter = 5;
    RunFor(50);  // the HTTP relay is running (never gives up)
    methods[kMethodTcpRelay]->MethodStatus(kMethodRestart);
    log.clear();
    manager->RunMethodActors();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, kMethodTcpRelay);
    EXPECT_EQ(log[0].what, "start");
    // The cycle now counts from 50 s: it has not ended at 91 s.
    RunFor(45);
    for (const auto& e : log) EXPECT_NE(e.what, "end") << e.at - 1000;
}

TEST_F(RaceTest, ACycleEndsAfterNinetySeconds) {
    methods[kMethodDirectAccept]->giveUpAfter = 0;
    methods[kMethodDirectConnect]->giveUpAfter = 0;
    methods[kMethodUpnpAccept]->giveUpAfter = 0;
    methods[kMethodUpnpConnect]->giveUpAfter = 0;
    methods[kMethodTcpRelay]->giveUpAfter = 0;
    RunFor(95);
    const auto starts = Starts();
    EXPECT_EQ(starts.at(kMethodDirectAccept), (std::vector<std::int64_t>{0, 91}));
    EXPECT_EQ(starts.at(kMethodHttpRelay), (std::vector<std::int64_t>{1, 92}));
    EXPECT_EQ(manager->GetTryCount(kMethodDirectAccept), 2);
    EXPECT_EQ(manager->GetTryCount(7), 0);
}

TEST_F(RaceTest, RequestsReachTheFirstMethodOfTheirKindAndWonSocketsAreCounted) {
    qzftlib_test::SocketPair pair;
    EXPECT_EQ(manager->PushSocketToConnection(pair.Take(), methods[kMethodTcpRelay]),
              kMethodTcpRelay);
    EXPECT_EQ(manager->PushSocketToConnection(nullptr, methods[kMethodTcpRelay]), kMethodTcpRelay);
    EXPECT_EQ(manager->GetSocketsWon(kMethodTcpRelay), 1);
    EXPECT_TRUE(qzftlib_test::WaitUntil([&] { return !manager->IsRunningSocketEmpty(); }));
}

TEST(RacePlaceholders, PlaceholdersGiveUpAtOnce) {
    Owner owner;
    CPoolDataVector send{16}, recv{16};
    CTransferConnectManager manager(&owner, &send, &recv);
    for (int i = 0; i < 20; ++i) manager.RunMethodActors();
    for (int type : {1, 2, 3, 4, 5, 6}) EXPECT_GE(manager.GetTryCount(type), 1) << type;
}

}  // namespace
