// Requests per second of the web request queue against the local nginx, and
// of `curl --parallel --parallel-max 3` fetching the same URLs in the same run.
//
// The queue makes a new connection per request (a request object serves one
// transfer); curl keeps its three connections alive, so the gap shows the
// price of connection set-up, most of all over TLS.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/QzFuncDispatcher.h"
#include "testing/http/LocalServers.h"

namespace {

using qzprotocol::CWebRequestFactory;
using qzprotocol::THttpResponseResult;

constexpr int kRequestsPerRound = 300;

std::mutex g_mutex;
std::condition_variable g_woken;
bool g_pending = false;

void Wake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = true;
    g_woken.notify_one();
}

talvex::testing::CLocalServers& Servers() {
    static talvex::testing::CLocalServers servers;
    return servers;
}

std::string Url(bool tls, int i) {
    return Servers().Url(tls ? "https" : "http", "/small" + std::to_string(i % 64) + ".txt");
}

void BM_WebQueue(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    CWebRequestFactory::InitializeInstance();
    qzsys::http::CHttpRequest::SetCaBundle(Servers().Get("ca_file"));
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    dispatcher.InitializeDispatcher(&Wake);
    CWebRequestFactory factory;
    factory.Initialize();
    int failures = 0;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < kRequestsPerRound; ++i) {
            auto request = factory.CreateWebRequest(
                [&](const THttpResponseResult& r) {
                    ++done;
                    if (r.m_result != qzprotocol::kWebResultSuccess) ++failures;
                },
                qzprotocol::WEB_RESPONSE_BYTES);
            const std::string url = Url(tls, i);
            request->Request(std::wstring(url.begin(), url.end()), qzsys::comm::REQUEST_METHOD_GET);
        }
        while (done < kRequestsPerRound) {
            {
                std::unique_lock<std::mutex> lock(g_mutex);
                g_woken.wait_for(lock, std::chrono::milliseconds(50), [] { return g_pending; });
                g_pending = false;
            }
            dispatcher.ProcessQzFuncDispatcherMessage();
        }
    }
    factory.UnInitialize();
    if (failures) state.SkipWithError("some requests failed");
    state.SetItemsProcessed(state.iterations() * kRequestsPerRound);
}

void BM_CurlParallel3(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const std::string config = Servers().Get("dir") + "/curl-urls.txt";
    {
        std::ofstream out(config);
        for (int i = 0; i < kRequestsPerRound; ++i)
            out << "url = \"" << Url(tls, i) << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string command =
        "curl --parallel --parallel-max 3 --no-progress-meter -sS --fail --cacert " +
        Servers().Get("ca_file") + " -K " + config;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequestsPerRound);
}

BENCHMARK(BM_WebQueue)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlParallel3)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
