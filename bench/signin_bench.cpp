// Sign-in time against the loopback login service, from AsyncLogin to the
// online report (navigation, single sign-in over HTTPS, the connection race
// and both registrations), with 300 and 5,000 contacts in the registration
// answer; beside it, in the same run, the time the service itself takes to
// build and send that answer ("service_answer_ms", from its stats).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bench/SignedInClient.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzsys/QzFuncDispatcher.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;

using talvex_bench::Pump;

// Service configuration with a single account, whose generated contact count is the benchmark
// argument. The number goes in unquoted, as a JSON integer.
std::string Accounts(int contacts) {
    return "{\"service\": {\"domain\": \"talvex.corvane.example\", \"pwd_domain\": "
           "\"talvex.corvane.example\", \"expires\": 600, \"credential_domains\": "
           "[\"talvex.corvane.example\"]}, \"accounts\": [{\"sid\": \"916000001\", \"mobile\": "
           "\"13800000001\", \"user_id\": \"100001\", \"password\": \"alice-pass1\", "
           "\"nickname\": \"Alice\", \"buddy_lists\": [{\"id\": 1, \"name\": \"Friends\"}], "
           "\"generated_contacts\": " +
           std::to_string(contacts) + "}]}";
}

// The sid and password must match the account in Accounts, or the sign-in is refused.
TAccountData Alice() { return talvex_bench::Account("916000001", "alice-pass1"); }

void BM_SignIn(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    CLoginService service(Accounts(contacts));
    talvex_bench::UseService(service);
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    const std::string dir = talvex_bench::UseScratchCache("/tmp/talvex-signin-bench-XXXXXX");
    if (dir.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }

    double serviceSeconds = 0;
    // Navigation, single sign-in, connection with the first REGISTER, the
    // second REGISTER until online.
    double stepMs[4] = {0, 0, 0, 0};
    // Incremented before use, so the first session gets 101 and each later iteration a new id.
    int agentId = 100;
    for (auto _ : state) {
        CSession session;
        if (session.Initialize(++agentId, Alice()) != 0) {
            state.SkipWithError("session did not start");
            break;
        }
        // Neither 0 nor the online status, so the wait below can't end before the first status
        // report.
        int status = -1;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        // The slot refers to locals of this iteration, so both ways out after this point
        // uninitialize the session before they go out of scope.
        session.GetLoginManager().LogonStatusChanged().connect(
            [&](const _QzLogonStatusChangedArgs& a) {
                status = a.newStatus;
                const auto now = std::chrono::steady_clock::now();
                const double ms = std::chrono::duration<double, std::milli>(now - last).count();
                // Moved on at each report, whatever its reason, so a step holds only the time
                // since the report before it. Reports at 10, 25 and 60 ms give 10, 15 and 35 ms.
                last = now;
                if (a.reason == LOGIN_REASON_NAV_LOADED) stepMs[0] += ms;
                if (a.reason == LOGIN_REASON_SSI_DONE) stepMs[1] += ms;
                if (a.reason == LOGIN_REASON_REG1_ANSWERED) stepMs[2] += ms;
                if (a.newStatus == LOGIN_STATUS_ONLINE) stepMs[3] += ms;
            });
        session.GetLoginManager().AsyncLogin();
        // Status 0 also ends the wait, so a failed sign-in is noticed at once. That is why the
        // status is checked again below even when the wait succeeded.
        const bool online = Pump([&] { return status == LOGIN_STATUS_ONLINE || status == 0; });
        const auto end = std::chrono::steady_clock::now();
        // Only the span from AsyncLogin to the end of the wait is reported; session set-up, logout
        // and shutdown stay outside it.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!online || status != LOGIN_STATUS_ONLINE) {
            state.SkipWithError("the sign-in did not complete");
            session.UnInitialize();
            break;
        }
        serviceSeconds += service.Stat("reg2_answer_seconds");
        session.GetLoginManager().AsyncLogout();
        // The result is not checked: the session is shut down whether or not the offline report
        // came.
        Pump([&] { return status == LOGIN_STATUS_OFFLINE; });
        session.UnInitialize();
        dispatcher.ProcessQzFuncDispatcherMessage();
    }
    // Mean per sign-in in milliseconds: 0.05 seconds summed over 10 iterations give 5. The lower
    // bound of 1 avoids dividing by zero.
    state.counters["service_answer_ms"] =
        benchmark::Counter(1000 * serviceSeconds / std::max<int64_t>(1, state.iterations()));
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["nav_ms"] = stepMs[0] / n;
    state.counters["ssi_ms"] = stepMs[1] / n;
    state.counters["reg1_ms"] = stepMs[2] / n;
    state.counters["reg2_ms"] = stepMs[3] / n;
    // These two come from the service as they stand after the loop, not averaged; the contact
    // count shows whether the answer really held the number asked for.
    state.counters["answer_bytes"] = service.Stat("reg2_answer_bytes");
    state.counters["contacts"] = service.Stat("reg2_contacts");
    talvex_bench::LeaveService(dir);
}

// Manual time makes the library use the values given to SetIterationTime, both for the result and
// for choosing the number of iterations.
BENCHMARK(BM_SignIn)->Arg(300)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
