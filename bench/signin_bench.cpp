// Sign-in time against the loopback login service, from AsyncLogin to the
// online report (navigation, single sign-in over HTTPS, the connection race
// and both registrations), with 300 and 5,000 contacts in the registration
// answer; beside it, in the same run, the time the service itself takes to
// build and send that answer ("service_answer_ms", from its stats).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;
namespace txt = qzsys::txtutil;

std::mutex g_mutex;
std::condition_variable g_woken;
bool g_pending = false;

void Wake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = true;
    g_woken.notify_one();
}

// The main thread: waits for queued work and runs it until `done` holds.
template <class Done>
bool Pump(Done done) {
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_woken.wait_for(lock, std::chrono::milliseconds(20), [] { return g_pending; });
            g_pending = false;
        }
        dispatcher.ProcessQzFuncDispatcherMessage();
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

std::string Accounts(int contacts) {
    return "{\"service\": {\"domain\": \"talvex.corvane.example\", \"pwd_domain\": "
           "\"talvex.corvane.example\", \"expires\": 600, \"credential_domains\": "
           "[\"talvex.corvane.example\"]}, \"accounts\": [{\"sid\": \"916000001\", \"mobile\": "
           "\"13800000001\", \"user_id\": \"100001\", \"password\": \"alice-pass1\", "
           "\"nickname\": \"Alice\", \"buddy_lists\": [{\"id\": 1, \"name\": \"Friends\"}], "
           "\"generated_contacts\": " +
           std::to_string(contacts) + "}]}";
}

TAccountData Alice() {
    TAccountData account;
    account.m_accountId = L"916000001";
    account.m_passwordDigest = txt::convert_to_hex_wcs(
        qzsys::crypto::simple_sha1_buf("talvex.corvane.example:alice-pass1"), txt::hex_case_lower);
    account.m_presence = 400;
    account.m_idType = ACCOUNT_ID_TALVEX_NO;
    return account;
}

void BM_SignIn(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    CLoginService service(Accounts(contacts));
    const auto w = &CLoginService::Wide;
    CGlobalConfigManager& global = CFramework::Instance().GetGlobalConfigManager();
    global.GetLocalConfiguration().Load(
        L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + w(service.NavigationUrl()) +
            L"</NavigatorUrl><ServicePublicKey>" + w(service.PublicKeyHex()) +
            L"</ServicePublicKey><CredentialIv>" + w(service.CredentialIv()) +
            L"</CredentialIv><ServiceDomain>" + w(service.ServiceDomain()) +
            L"</ServiceDomain><PwdDomain>" + w(service.PwdDomain()) +
            L"</PwdDomain></AppSettings></ImpsConfiguration>",
        L"");
    qzsys::http::CHttpRequest::SetCaBundle(service.CaPath());
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    dispatcher.InitializeDispatcher(&Wake);
    char dir[] = "/tmp/talvex-signin-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    persistence::init_cache_path(txt::convert_utf8_to_wcs(dir) + L"/");

    double serviceSeconds = 0;
    // Navigation, single sign-in, connection with the first REGISTER, the
    // second REGISTER until online.
    double stepMs[4] = {0, 0, 0, 0};
    int agentId = 100;
    for (auto _ : state) {
        CSession session;
        if (session.Initialize(++agentId, Alice()) != 0) {
            state.SkipWithError("session did not start");
            break;
        }
        int status = -1;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        session.GetLoginManager().LogonStatusChanged().connect(
            [&](const _QzLogonStatusChangedArgs& a) {
                status = a.newStatus;
                const auto now = std::chrono::steady_clock::now();
                const double ms = std::chrono::duration<double, std::milli>(now - last).count();
                last = now;
                if (a.reason == LOGIN_REASON_NAV_LOADED) stepMs[0] += ms;
                if (a.reason == LOGIN_REASON_SSI_DONE) stepMs[1] += ms;
                if (a.reason == LOGIN_REASON_REG1_ANSWERED) stepMs[2] += ms;
                if (a.newStatus == LOGIN_STATUS_ONLINE) stepMs[3] += ms;
            });
        session.GetLoginManager().AsyncLogin();
        const bool online = Pump([&] { return status == LOGIN_STATUS_ONLINE || status == 0; });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!online || status != LOGIN_STATUS_ONLINE) {
            state.SkipWithError("the sign-in did not complete");
            session.UnInitialize();
            break;
        }
        serviceSeconds += service.Stat("reg2_answer_seconds");
        session.GetLoginManager().AsyncLogout();
        Pump([&] { return status == LOGIN_STATUS_OFFLINE; });
        session.UnInitialize();
        dispatcher.ProcessQzFuncDispatcherMessage();
    }
    state.counters["service_answer_ms"] =
        benchmark::Counter(1000 * serviceSeconds / std::max<int64_t>(1, state.iterations()));
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["nav_ms"] = stepMs[0] / n;
    state.counters["ssi_ms"] = stepMs[1] / n;
    state.counters["reg1_ms"] = stepMs[2] / n;
    state.counters["reg2_ms"] = stepMs[3] / n;
    state.counters["answer_bytes"] = service.Stat("reg2_answer_bytes");
    state.counters["contacts"] = service.Stat("reg2_contacts");
    qzsys::http::CHttpRequest::SetCaBundle("");
    persistence::init_cache_path(std::wstring());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_SignIn)->Arg(300)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
