// What the desktop benchmarks share: the process's memory, the two processor clocks, the wait
// for the windows' events, and the main of a Google Benchmark program with widgets.
//
// Everything here runs on the main thread, except WakeMainThread, which any thread may call.
// Every program linking bench/PeakMemory.cpp also prints its peak when it ends.
#pragma once

#include <time.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "Classes/App/TalvexNavigator.h"

namespace shellbench {

// A line of /proc/self/status in MiB (given there in kB); 0 when /proc does not say.
inline double StatusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// The high-water mark of resident memory (VmHWM).
inline double PeakMiB() { return StatusMiB("VmHWM"); }
// Resident memory now (VmRSS).
inline double ResidentMiB() { return StatusMiB("VmRSS"); }

inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// Processor time of every thread of the process so far.
inline double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
// Processor time of the calling thread so far.
inline double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// Runs the event loop until `done`; false after `limitMs`. The thread sleeps until an event
// comes (with a time limit, processEvents returns at once when none is waiting: such a loop
// spun, and on a busy machine took the processor from the service the figure waits for). A
// coarse timer only bounds the wait for a change that no main-thread event announces; a thread
// that makes `done` true without one calls WakeMainThread.
inline bool Pump(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    QTimer look;
    look.start(50);
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Ends the main thread's wait in Pump at once, from any thread.
inline void WakeMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread()))
            d->wakeUp();
}

}  // namespace shellbench

// The main of a Google Benchmark program with widgets: Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise, and one application object for every benchmark.
#define TALVEX_OFFSCREEN_BENCHMARK_MAIN()                                 \
    int main(int argc, char** argv) {                                     \
        setenv("QT_QPA_PLATFORM", "offscreen", 0);                        \
        QApplication app(argc, argv);                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
