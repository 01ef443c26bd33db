// The client interface's cost over the business layer, both in the same run:
// - the contact list query (QzQueryContactList and its free) over 5,000 contacts, beside reading
//   the same fields from the contact collection directly;
// - message sends in bursts of 100 from Alice to Bob through the loopback service
//   (QzSendImMessage), beside CConversationManager::AsyncSendImMessage2 on the same dialog,
//   each burst until every message has been answered by the service.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/SignedInClient.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "testing/service/LoginService.h"

namespace {

constexpr int kContacts = 5000;

// An initialised agent whose contact list holds 5,000 buddies in two lists each.
struct ContactAgent {
    // The agent is initialised but never signed in; the buddies go straight into the session's
    // collection, so no service is needed.
    ContactAgent() {
        agent = QzCreateAgent();
        _QzLoginAccountData account{L"916000001", nullptr, nullptr, nullptr, nullptr, 1, 400};
        QzAgentInit(agent, account);
        session = qzlib::find_session(agent);
        auto& list = *session->GetContactManager().GetContactList();
        for (int i = 0; i < kContacts; ++i) {
            auto contact = std::make_shared<qzbiz::CContact>();
            const std::wstring sid = std::to_wstring(700000000 + i * 7);
            contact->SetUri(L"sip:" + sid + L"@talvex.corvane.example");
            contact->SetInternalId(std::to_wstring(100000 + i));
            contact->SetDisplayName(L"Buddy " + std::to_wstring(i));
            contact->SetNickName(L"nick" + std::to_wstring(i));
            contact->SetContactType(qzbiz::CONTACT_TYPE_BUDDY);
            // Every contact is in list 1 and in one of lists 2 to 6: contact 0 has {1, 2}, contact
            // 4 has {1, 6}, contact 5 has {1, 2} again. As `2 + i % 5` is never 1, the set always
            // has two entries.
            contact->SetBelongToGroups(std::set<int32_t>{1, 2 + i % 5});
            // Contacts whose index divides by 3 get presence 0, the others 400: 1,667 and 3,333 of
            // the 5,000.
            contact->GetPresence().SetMainPresence(i % 3 ? 400 : 0);
            list.Add(contact);
        }
    }
    ~ContactAgent() {
        // The fixture's own reference goes first; otherwise it would keep the session alive past
        // the deletion of its agent.
        session.reset();
        QzDeleteAgent(agent);
        // The condition holds from the start, so these calls wait for no particular event.
        talvex_bench::Pump([] { return true; });
        talvex_bench::Pump([] { return true; });
    }
    int agent = 0;
    std::shared_ptr<qzbiz::CSession> session;
};

void BM_FacadeContactList(benchmark::State& state) {
    ContactAgent fixture;
    for (auto _ : state) {
        _QzContactList* list = QzQueryContactList(fixture.agent);
        // Reading the last entry makes the whole list count as used. It has to happen before the
        // free, after which the list must not be touched.
        benchmark::DoNotOptimize(list->contacts[kContacts - 1].handle);
        QzFreeContactList(list);
    }
    // One item is one whole list, not one contact, here and in BM_DirectContactList, so the two
    // rates compare directly.
    state.SetItemsProcessed(state.iterations());
    state.counters["contacts"] = kContacts;
}
BENCHMARK(BM_FacadeContactList)->Unit(benchmark::kMicrosecond);

// The same fields read from the collection, into one reused array: what a caller inside the
// core pays for the same walk.
void BM_DirectContactList(benchmark::State& state) {
    ContactAgent fixture;
    struct Row {
        int32_t handle, type, presence, groups;
        const wchar_t *uri, *sid, *uid, *mobile, *local, *nick, *mood, *desc;
    };
    // Sized once, outside the timed loop, so the walk pays for no allocation of rows. The index
    // below is not checked against this size: the collection must hold no more than kContacts
    // entries.
    std::vector<Row> rows(kContacts);
    for (auto _ : state) {
        auto& list = *fixture.session->GetContactManager().GetContactList();
        std::size_t i = 0;
        for (const auto& c : list.GetContacts()) {
            Row& r = rows[i++];
            r.handle = c->GetHandle();
            r.type = c->GetContactType();
            r.presence = c->GetPresence().GetMainPresence();
            r.groups = static_cast<int32_t>(c->GetBelongToGroups().size());
            // The row stores a pointer and does not copy the characters into itself. Such pointers
            // are for use within the walk; a change to the contact may leave them stale.
            r.uri = c->GetUri()->GetRaw().c_str();
            r.sid = c->GetSid().c_str();
            r.uid = c->GetInternalId().c_str();
            r.mobile = c->GetMobileNo().c_str();
            r.local = c->GetUserSetName().c_str();
            r.nick = c->GetNickName().c_str();
            r.mood = c->GetPresence().GetMoodPhrase().c_str();
            r.desc = c->GetPresence().GetDescription().c_str();
        }
        benchmark::DoNotOptimize(rows[kContacts - 1].handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectContactList)->Unit(benchmark::kMicrosecond);

// Alice and Bob signed in through the loopback service, Alice's dialog with Bob open.
struct Chat {
    // Each early return leaves `ok` false, and the benchmarks test it before they send. The
    // destructor still runs after such a return, so it must cope with agents that are 0, an empty
    // dialog and a connection never made.
    Chat() {
        auto& global = qzbiz::CFramework::Instance().GetGlobalConfigManager();
        global.ClientConstantAbility().SetClientConstantAbility(0x2000000 | 0x1 | 0x2);
        // The service is chosen before the global configuration is initialised and before either
        // client signs in, as both steps depend on it.
        talvex_bench::UseService(service);
        if (!global.Initialize()) return;
        alice = SignIn("916000001", "alice-pass1");
        bob = SignIn("916000002", "bob & = pass");
        if (!alice || !bob) return;
        auto session = qzlib::find_session(alice);
        auto* list = session->GetContactManager().GetContactList();
        auto buddy = list->FindContactByUri(L"sip:916000002@talvex.corvane.example");
        if (!buddy) return;
        dialog = session->GetConversationManager()
                     .OpenConversation(buddy->GetHandle())
                     ->GetCurrentDialog();
        handle = dialog->GetHandle();
        // The slot writes to `count` through `this`, so a Chat must stay at its address while
        // connected. It counts what reaches Bob's session, which Drained compares with the number
        // sent.
        received = qzlib::find_session(bob)->GetConversationManager().m_messageReceived.connect(
            [this](const auto&, const auto&) { ++count; });
        ok = true;
    }
    ~Chat() {
        // Undone in the reverse of the set-up: the slot first, so that nothing more touches
        // `count`, then the dialog, then the agents it depends on, and the global configuration
        // last.
        received.disconnect();
        dialog.reset();
        if (alice) QzDeleteAgent(alice);
        if (bob) QzDeleteAgent(bob);
        talvex_bench::Pump([] { return true; });
        talvex_bench::Pump([] { return true; });
        qzbiz::CFramework::Instance().GetGlobalConfigManager().UnInitialize();
        qzsys::http::CHttpRequest::SetCaBundle("");
    }
    int SignIn(const std::string& sid, const std::string& password) {
        // `account` below only points into the strings of `data`, so `data` has to live until
        // QzAgentInit has returned.
        const qzbiz::TAccountData data = talvex_bench::Account(sid, password);
        const int agent = QzCreateAgent();
        _QzLoginAccountData account{data.m_accountId.c_str(),      nullptr, nullptr, nullptr,
                                    data.m_passwordDigest.c_str(), 1,       400};
        QzAgentInit(agent, account);
        auto session = qzlib::find_session(agent);
        if (!session) return 0;
        // Starts at -1 because 0 is itself one of the two values that end the wait; starting at 0
        // would end it before any change was reported.
        int status = -1;
        // Connected before AsyncLogin, so that no status change is missed. Being declared after
        // `status`, it is disconnected first on return, and the slot never writes to a dead
        // variable.
        boost::signals2::scoped_connection watch =
            session->GetLoginManager().LogonStatusChanged().connect(
                [&status](const qzbiz::_QzLogonStatusChangedArgs& a) { status = a.newStatus; });
        session->GetLoginManager().AsyncLogin();
        talvex_bench::Pump([&] { return status == qzbiz::LOGIN_STATUS_ONLINE || status == 0; });
        // Callers see 0 both for a refused login and for a wait that ended without one, which is
        // why the constructor tests only for zero.
        return status == qzbiz::LOGIN_STATUS_ONLINE ? agent : 0;
    }
    // Bob has every message sent so far and Alice has every answer.
    bool Drained(int sent) const { return count == sent && dialog->GetSendsInFlight() == 0; }

    // First member, hence destroyed last: the service outlives both agents, which the destructor's
    // body deletes, and the dialog.
    talvex::testing::CLoginService service;
    int alice = 0, bob = 0;
    int32_t handle = 0;
    qzbiz::CConversationManager::DialogPtr dialog;
    boost::signals2::connection received;
    int count = 0;
    bool ok = false;
};

constexpr int kBurst = 100;

void BM_FacadeSendBurst(benchmark::State& state) {
    Chat chat;
    if (!chat.ok) {
        state.SkipWithError("Alice and Bob did not sign in");
        return;
    }
    const _QzParticipantsInput none{0, nullptr};
    // Never reset between bursts, since `chat.count` also runs on from the start: after the third
    // burst both stand at 300. Drained tests for equality, so a lost message and a doubled one
    // both keep it false.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            const std::wstring text = L"burst message " + std::to_wstring(++n);
            QzSendImMessage(chat.alice, chat.handle, text.c_str(), 0, none, nullptr);
        }
        // The wait is inside the timed part on purpose: a burst costs what it takes to have all
        // 100 messages delivered and answered, not merely queued.
        if (!talvex_bench::Pump([&] { return chat.Drained(n); })) {
            state.SkipWithError("sends did not finish");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
// Much of a burst is spent waiting for answers, which CPU time would leave out, so the rate is
// taken from the wall clock.
BENCHMARK(BM_FacadeSendBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectSendBurst(benchmark::State& state) {
    Chat chat;
    if (!chat.ok) {
        state.SkipWithError("Alice and Bob did not sign in");
        return;
    }
    // The session pointer returned here is gone at the end of the statement. The reference stays
    // good because the agent keeps its session until `chat` is destroyed.
    auto& manager = qzlib::find_session(chat.alice)->GetConversationManager();
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            // Same text, numbering and wait as in BM_FacadeSendBurst; the call is the only
            // difference, so the gap between the rows is the interface's cost.
            manager.AsyncSendImMessage2(chat.dialog, L"burst message " + std::to_wstring(++n), 0,
                                        false);
        }
        if (!talvex_bench::Pump([&] { return chat.Drained(n); })) {
            state.SkipWithError("sends did not finish");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_DirectSendBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call's own cost: a send whose text is refused before anything is queued, and a send into
// a dialog that does not exist, through the interface; beside the dialog look-up alone.
void BM_FacadeRefusedCall(benchmark::State& state) {
    ContactAgent fixture;
    const _QzParticipantsInput none{0, nullptr};
    for (auto _ : state) {
        // The fixture opens no dialog, so 1 serves as a handle that names none.
        // BM_DirectDialogLookup asks for the same handle, and what this row costs beyond it is the
        // interface's own share.
        benchmark::DoNotOptimize(QzSendImMessage(fixture.agent, 1, L"text", 0, none, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeRefusedCall);

void BM_DirectDialogLookup(benchmark::State& state) {
    ContactAgent fixture;
    auto& manager = fixture.session->GetConversationManager();
    for (auto _ : state) benchmark::DoNotOptimize(manager.FindDialogByHandle(1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectDialogLookup);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the dispatcher and the scratch folder have to be
// ready before a benchmark creates its first agent.
int main(int argc, char** argv) {
    qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&talvex_bench::Wake);
    // Every agent's files go to a scratch folder, removed at the end.
    const std::string dir = talvex_bench::UseScratchCache("/tmp/talvex-qzlib-bench-XXXXXX");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark, when the agents are gone: each fixture is local to its
    // benchmark function and has already been destroyed.
    talvex_bench::LeaveService(dir);
    return 0;
}
