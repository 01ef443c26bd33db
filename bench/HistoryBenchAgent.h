// The history interface driven as its client drives it: the worker's notify hook wakes this
// thread, which runs the queued callbacks with QhProcessNotify. One agent per benchmark
// program, opened on the fixture file.
#pragma once

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "qhlib/History.h"
#include "qzsys/TxtUtil.h"

namespace history_bench {

// The most memory the process has held resident so far, in MiB.
inline double PeakMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline std::mutex g_mutex;
inline std::condition_variable g_condition;
inline int g_pending = 0;
// Callbacks run so far; each benchmark's callbacks count themselves here.
inline int g_seen = 0;

inline void Hook() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_pending;
    g_condition.notify_all();
}
inline void Done(_QhArg) { ++g_seen; }

// Runs notifications until `seen` callbacks have run.
inline void WaitFor(int seen) {
    for (;;) {
        QhProcessNotify();
        if (g_seen >= seen) return;
        std::unique_lock<std::mutex> lock(g_mutex);
        g_condition.wait(lock, [] { return g_pending > 0; });
        g_pending = 0;
    }
}

// A new agent with `file` open.
inline int32_t OpenAgent(const std::string& file) {
    QhInit(&Hook);
    int32_t agent = QhCreateAgent(L"U");
    std::wstring path = qzsys::txtutil::convert_utf8_to_wcs(file);
    const int before = g_seen;
    QhOpenDB(_QhArg{agent, 0, 0}, path.c_str(), &Done);
    WaitFor(before + 1);
    return agent;
}

}  // namespace history_bench
