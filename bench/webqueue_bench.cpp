// What 300 small GETs against the local nginx cost through the web request
// queue, beside curl doing the same requests, in one run.
//
// BM_ColdProcess is the like-with-like comparison: each iteration runs, as
// whole processes started cold, this program's own queue batch (start-up,
// libcurl's set-up, the queue's three workers, 300 requests, quit) and
// `curl --parallel --parallel-max 3` fetching the same 300 URLs. Both keep
// their connections alive across the batch (the queue's requests share one
// pool); the two run alternately, in turns, so a busy moment of the machine
// falls on both. Counters: each process's mean wall time and their ratio.
//
// BM_WarmQueue is the steady state inside a running client: one queue kept
// up across rounds, its pooled connections already open. It has no curl
// counterpart (curl cannot be measured warm from outside).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/QzFuncDispatcher.h"
#include "testing/http/LocalServers.h"

extern char** environ;

namespace {

using qzprotocol::CWebRequestFactory;
using qzprotocol::THttpResponseResult;
using Clock = std::chrono::steady_clock;

constexpr int kRequestsPerRound = 300;
constexpr char kBatchFlag[] = "--queue-batch";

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

std::vector<std::string> Urls(bool tls) {
    std::vector<std::string> urls;
    for (int i = 0; i < kRequestsPerRound; ++i)
        urls.push_back(
            Servers().Url(tls ? "https" : "http", "/small" + std::to_string(i % 64) + ".txt"));
    return urls;
}

// Runs every URL through `factory` and drains results on this thread, which
// plays the main thread. Returns the number of failed requests.
int RunBatch(CWebRequestFactory& factory, const std::vector<std::string>& urls) {
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    std::size_t done = 0;
    int failures = 0;
    for (const std::string& url : urls) {
        auto request = factory.CreateWebRequest(
            [&](const THttpResponseResult& r) {
                ++done;
                if (r.m_result != qzprotocol::kWebResultSuccess) ++failures;
            },
            qzprotocol::WEB_RESPONSE_BYTES);
        if (!request || !request->Request(std::wstring(url.begin(), url.end()),
                                          qzsys::comm::REQUEST_METHOD_GET))
            return static_cast<int>(urls.size());
    }
    while (done < urls.size()) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_woken.wait_for(lock, std::chrono::milliseconds(50), [] { return g_pending; });
            g_pending = false;
        }
        dispatcher.ProcessQzFuncDispatcherMessage();
    }
    return failures;
}

// The child process of BM_ColdProcess: a client that starts, runs the batch
// listed in `urlFile` and quits.
int QueueBatchMain(const char* caFile, const char* urlFile) {
    std::vector<std::string> urls;
    std::ifstream in(urlFile);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) urls.push_back(line);
    if (!CWebRequestFactory::InitializeInstance()) return 2;
    qzsys::http::CHttpRequest::SetCaBundle(caFile);
    qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&Wake);
    int failures;
    {
        CWebRequestFactory factory;
        if (!factory.Initialize()) return 2;
        failures = RunBatch(factory, urls);
        factory.UnInitialize();
    }
    qzsys::async::CQzFuncDispatcher::Instance().TermDispatcher();
    CWebRequestFactory::UnInitializeInstance();
    return failures == 0 ? 0 : 1;
}

// Wall time of one process from spawn to exit; negative when it failed.
double TimeProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_ColdProcess(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const std::vector<std::string> urls = Urls(tls);
    const std::string dir = Servers().Get("dir");
    const std::string caFile = Servers().Get("ca_file");
    const std::string urlFile = dir + "/queue-urls" + (tls ? "-tls" : "") + ".txt";
    const std::string curlConfig = dir + "/curl-urls" + (tls ? "-tls" : "") + ".txt";
    {
        std::ofstream list(urlFile), config(curlConfig);
        for (const std::string& url : urls) {
            list << url << "\n";
            config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        state.SkipWithError("cannot find this program");
        return;
    }
    self[n] = '\0';
    const std::vector<std::string> queue = {self, kBatchFlag, caFile, urlFile};
    const std::vector<std::string> curl = {
        "curl",    "--parallel", "--parallel-max", "3",    "--no-progress-meter",
        "-sS",     "--fail",     "--cacert",       caFile, "-K",
        curlConfig};
    double queueTotal = 0, curlTotal = 0;
    bool queueFirst = true;
    for (auto _ : state) {
        double q, c;
        if (queueFirst) {
            q = TimeProcess(queue);
            c = TimeProcess(curl);
        } else {
            c = TimeProcess(curl);
            q = TimeProcess(queue);
        }
        queueFirst = !queueFirst;
        if (q < 0 || c < 0) {
            state.SkipWithError(q < 0 ? "the queue's batch failed" : "curl failed");
            return;
        }
        queueTotal += q;
        curlTotal += c;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["queue_ms"] = queueTotal / rounds * 1000;
    state.counters["curl_ms"] = curlTotal / rounds * 1000;
    state.counters["queue_per_curl"] = queueTotal / curlTotal;
    state.SetItemsProcessed(state.iterations() * 2 * kRequestsPerRound);
}

void BM_WarmQueue(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    const std::vector<std::string> urls = Urls(tls);
    CWebRequestFactory::InitializeInstance();
    qzsys::http::CHttpRequest::SetCaBundle(Servers().Get("ca_file"));
    qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&Wake);
    int failures = 0;
    {
        CWebRequestFactory factory;
        factory.Initialize();
        failures += RunBatch(factory, urls);  // opens the pooled connections, untimed
        for (auto _ : state) failures += RunBatch(factory, urls);
        factory.UnInitialize();
    }
    qzsys::async::CQzFuncDispatcher::Instance().TermDispatcher();
    CWebRequestFactory::UnInitializeInstance();
    if (failures) state.SkipWithError("some requests failed");
    state.SetItemsProcessed(state.iterations() * kRequestsPerRound);
}

BENCHMARK(BM_ColdProcess)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmQueue)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kBatchFlag) == 0) return QueueBatchMain(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
