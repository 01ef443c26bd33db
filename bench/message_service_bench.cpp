// Chat messages between two signed-in clients (Alice and Bob of the loopback
// service's sample accounts, each through the whole sign-in flow) through the
// service, with both histories saving: the round trip (Alice sends, Bob's
// manager raises it, Bob answers, Alice's raises the answer) and bursts of 100
// from Alice to Bob (messages a second, from the first send until Bob has
// raised every one and Alice has every answer). The service is python, so the
// figures bound the client from below; both clients share one main thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/SignedInClient.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;

using talvex_bench::Pump;

struct Client {
    bool SignIn(int agentId, const std::string& sid, const std::string& password) {
        if (!talvex_bench::SignIn(session, agentId, sid, password)) return false;
        received = session.GetConversationManager().m_messageReceived.connect(
            [this](const CConversationManager::DialogPtr& d,
                   const CConversationManager::ImMessagePtr&) {
                ++count;
                last = d;
            });
        return session.GetHistoryManager().Initialize();
    }
    ~Client() {
        received.disconnect();
        session.UnInitialize();  // waits for the queued history saves
    }
    CConversationManager& Manager() { return session.GetConversationManager(); }

    CSession session;
    boost::signals2::connection received;
    int count = 0;
    CConversationManager::DialogPtr last;
};

// Alice and Bob signed in, Alice's conversation with Bob open and Bob's reply dialog known.
struct Pair {
    Pair() {
        CGlobalConfigManager& global = CFramework::Instance().GetGlobalConfigManager();
        global.ClientConstantAbility().SetClientConstantAbility(0x2000000 | 0x1 | 0x2);
        talvex_bench::UseService(service);
        dir = talvex_bench::UseScratchCache("/tmp/talvex-message-service-bench-XXXXXX");
        if (dir.empty()) return;
        alice = std::make_unique<Client>();
        bob = std::make_unique<Client>();
        if (!alice->SignIn(31, "916000001", "alice-pass1") ||
            !bob->SignIn(32, "916000002", "bob & = pass"))
            return;
        auto buddy = alice->session.GetContactManager().GetContactList()->FindContactByUri(
            L"sip:916000002@talvex.corvane.example");
        if (!buddy) return;
        toBob = alice->Manager().OpenConversation(buddy->GetHandle())->GetCurrentDialog();
        // The first message opens Bob's side.
        alice->Manager().AsyncSendImMessage(toBob, L"hello", 0, false);
        if (!Pump([&] { return bob->count == 1 && toBob->GetSendsInFlight() == 0; })) return;
        toAlice = bob->last;
        bob->count = 0;
        ok = toAlice != nullptr;
    }
    ~Pair() {
        alice.reset();
        bob.reset();
        talvex_bench::LeaveService(dir);
    }

    CLoginService service;
    std::string dir;
    std::unique_ptr<Client> alice;
    std::unique_ptr<Client> bob;
    CConversationManager::DialogPtr toBob;
    CConversationManager::DialogPtr toAlice;
    bool ok = false;
};

void BM_ServiceChatRoundTrip(benchmark::State& state) {
    Pair pair;
    if (!pair.ok) {
        state.SkipWithError("the two clients did not sign in and meet");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const int before = pair.alice->count;
        pair.alice->Manager().AsyncSendImMessage(pair.toBob, L"ping " + std::to_wstring(++n), 0,
                                                 false);
        if (!Pump([&] { return pair.bob->count == n; })) {
            state.SkipWithError("Bob did not receive");
            return;
        }
        pair.bob->Manager().AsyncSendImMessage(pair.toAlice, L"pong " + std::to_wstring(n), 0,
                                               false);
        if (!Pump([&] { return pair.alice->count == before + 1; })) {
            state.SkipWithError("Alice did not receive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ServiceChatRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServiceChatBurst(benchmark::State& state) {
    Pair pair;
    if (!pair.ok) {
        state.SkipWithError("the two clients did not sign in and meet");
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            pair.alice->Manager().AsyncSendImMessage(
                pair.toBob, L"burst message " + std::to_wstring(++n), 0, false);
        if (!Pump([&] { return pair.bob->count == n && pair.toBob->GetSendsInFlight() == 0; })) {
            state.SkipWithError(("a burst was not delivered: " + std::to_string(pair.bob->count) +
                                 " of " + std::to_string(n))
                                    .c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_ServiceChatBurst)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
