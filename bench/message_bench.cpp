// Chat messages sent through a signed-in connection to the loopback peer of
// the service, answered 200 and saved to the history: one at a time (the
// round trip from the send to the answer handler's save) and in bursts of
// 100 in flight (messages a second). The peer is python, so the figures bound
// the client from below; the history saves run on the history's own thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/XmlDocument.h"
#include "testing/service/ServicePeer.h"

namespace {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;

// Runs what has been queued for the main thread, on the thread that calls it. The dispatcher is
// initialized below with an empty callback, so nothing else prompts this and a wait has to keep
// calling it.
void Drain() { qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage(); }

// Polls `done` while pumping the dispatcher, and gives up with false after 30 seconds. The
// condition is tested before the first pump, so one that already holds returns true without
// running any queued work. The deadline is only looked at between pumps, so a long handler can
// overrun it.
template <class Done>
bool RunUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Drain();
        // Yielding rather than sleeping keeps a sleep's granularity out of the measured round
        // trip.
        std::this_thread::yield();
    }
    return true;
}

// A session signed in to the peer with an established chat with one buddy.
struct Chat {
    // Builds by hand the state a sign-in would leave: account, current user, contact list and
    // connected agent. Only the connection and the chat itself involve the peer.
    Chat()
        : peer(R"({"rules": [{"method": "S", "event": "StartChat", "actions": [{"status": 403}]},
                             {"method": "I", "actions": [{"status": 200}]},
                             {"method": "M", "actions": [{"status": 200}]}]})") {
        qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher([] {});
        CFramework::Instance()
            .GetGlobalConfigManager()
            .ClientConstantAbility()
            .SetClientConstantAbility(0x2000000 | 0x1);
        // The process id keeps benchmarks running side by side apart. Chats built one after
        // another in a process share the path, and the destructor empties it between them.
        dir = std::filesystem::temp_directory_path() /
              ("talvex-message-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        persistence::init_cache_path(dir.wstring() + L"/");
        TAccountData account;
        account.m_internalId = L"9001";
        session.Initialize(17, account);
        auto user = std::make_shared<CUser>();
        user->SetUri(L"sip:900@d.example");
        user->SetInternalId(L"9001");
        user->SetSid(L"900");
        session.GetUserManager().SetCurrentUser(user);
        qzsys::xml::CXmlDocument reg;
        reg.LoadXml(
            L"<results><user-info><contact-list version=\"1\"><buddies><b i=\"501\" "
            L"u=\"sip:501@d.example\" r=\"1\"/></buddies></contact-list></user-info></results>");
        // The buddy's URI in this XML must match the lookup below, whose result is used without a
        // null test.
        session.GetContactManager().LoadContactListFromReg(reg.RootElement());
        auto buddy =
            session.GetContactManager().GetContactList()->FindContactByUri(L"sip:501@d.example");
        buddy->SetProvision(1);
        buddy->SetPresence(400);
        session.GetHistoryManager().Initialize();

        pelq::TPelqConnectionConfig config;
        config.type = pelq::ePelqConnectionTcp;
        config.server = L"127.0.0.1";
        config.port = peer.TcpPort();
        bool connected = false;
        session.GetPelqStack()->ConnectServer(config, [&](const pelq::TPelqConnectionResult& r) {
            agent = r.agent;
            connected = true;
        });
        // The callback writes to the local `connected`, so the constructor has to wait here before
        // going on to use `agent`.
        RunUntil([&] { return connected; });
        session.GetSapManager().SetUserAgent(agent);
        session.GetSapManager().SetSignedIn(true);
        dialog = session.GetConversationManager()
                     .OpenConversation(buddy->GetHandle())
                     ->GetCurrentDialog();
        // Without an agent the && stops here, so `ok` is false at once instead of after another 30
        // seconds.
        ok = agent &&
             RunUntil([&] { return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED; });
    }
    // The order matters: history saves write under `dir`, so the session is shut down before the
    // cache path is reset and the directory removed.
    ~Chat() {
        session.GetSapManager().SetUserAgent(nullptr);
        session.UnInitialize();  // waits for the queued history saves
        if (agent) agent->Disconnect();
        persistence::init_cache_path(std::wstring());
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    CConversationManager& manager() { return session.GetConversationManager(); }

    // Declared first and so destroyed last: the peer outlives the session, agent and dialog that
    // talk to it.
    talvex::testing::CServicePeer peer;
    std::filesystem::path dir;
    CSession session;
    std::shared_ptr<pelq::CPelqUserAgent> agent;
    CConversationManager::DialogPtr dialog;
    bool ok = false;
};

// The chat is set up before the timed loop, so connecting and opening the dialog are not in the
// figures.
void BM_ChatRoundTrip(benchmark::State& state) {
    Chat chat;
    if (!chat.ok) {
        state.SkipWithError("no chat with the loopback peer");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        auto message = chat.manager().AsyncSendImMessage(
            chat.dialog, L"<b>round</b> trip " + std::to_wstring(++n), 1, false);
        // No sends in flight means only that the send has ended; a message left with an empty id
        // is counted as unanswered too.
        if (!RunUntil([&] { return chat.dialog->GetSendsInFlight() == 0; }) ||
            message->GetId().empty()) {
            state.SkipWithError("a message was not answered");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, because part of each round trip is spent in the peer and on other threads,
// which this thread's CPU time would miss.
BENCHMARK(BM_ChatRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChatBurst(benchmark::State& state) {
    Chat chat;
    if (!chat.ok) {
        state.SkipWithError("no chat with the loopback peer");
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    // Counts on across iterations, so texts stay distinct: with a burst of 100 the second
    // iteration sends 101 to 200.
    int n = 0;
    for (auto _ : state) {
        std::vector<CConversationManager::ImMessagePtr> sent;
        sent.reserve(burst);
        for (int i = 0; i < burst; ++i)
            sent.push_back(chat.manager().AsyncSendImMessage(
                chat.dialog, L"burst message " + std::to_wstring(++n), 0, false));
        // One wait covers the whole burst: the count reaches zero only when the last of its sends
        // has finished.
        if (!RunUntil([&] { return chat.dialog->GetSendsInFlight() == 0; })) {
            state.SkipWithError(
                ("a burst was not answered: " + std::to_string(chat.dialog->GetSendsInFlight()) +
                 " in flight, status " + std::to_string(chat.dialog->GetDialogStatus()))
                    .c_str());
            return;
        }
    }
    // One iteration is a whole burst, so 50 iterations of 100 count as 5,000 messages.
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_ChatBurst)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
