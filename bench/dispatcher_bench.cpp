// Items per second through the dispatcher: producers queue, one consumer
// thread (standing in for the main thread) drains whenever it is woken.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qzsys/QzFuncDispatcher.h"

namespace {

using qzsys::async::CQzFuncDispatcher;

// The wake callback is a plain function pointer, so the consumer's state is global.
std::mutex g_wake_mutex;
std::condition_variable g_wake_cv;
bool g_woken = false;

void WakeConsumer() {
    {
        std::lock_guard<std::mutex> lock(g_wake_mutex);
        g_woken = true;
    }
    g_wake_cv.notify_one();
}

void BM_QueueAndDrain(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    constexpr int kItemsPerProducer = 100000;
    const long total = long(producers) * kItemsPerProducer;

    for (auto _ : state) {
        CQzFuncDispatcher dispatcher;
        dispatcher.InitializeDispatcher(&WakeConsumer);
        std::atomic<long> ran{0};

        std::thread consumer([&] {
            while (ran.load(std::memory_order_relaxed) < total) {
                {
                    std::unique_lock<std::mutex> lock(g_wake_mutex);
                    g_wake_cv.wait(lock, [] { return g_woken; });
                    g_woken = false;
                }
                dispatcher.ProcessQzFuncDispatcherMessage();
            }
        });
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&] {
                for (int i = 0; i < kItemsPerProducer; ++i) {
                    dispatcher.QueueQzFunction(
                        [&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
                }
            });
        }
        for (auto& t : threads) t.join();
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK(BM_QueueAndDrain)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
