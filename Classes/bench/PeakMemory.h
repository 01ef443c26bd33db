// The process's peak resident memory, as the shell benchmarks report it, and their wait for
// the windows.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <fstream>
#include <functional>
#include <string>

namespace shellbench {

// The high-water mark of resident memory (VmHWM) in MiB; 0 when /proc does not say.
inline double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Runs the event loop until `done`; false after `limitMs`. The thread sleeps until an event
// comes (with a time limit, processEvents returns at once when none is waiting: such a loop
// spun, and on a busy machine took the processor from the service the figure waits for). A
// coarse timer only bounds the wait for a change that no main-thread event announces.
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

}  // namespace shellbench
