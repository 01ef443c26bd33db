// The process's peak resident memory, as the shell benchmarks report it, and their wait for
// the windows.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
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

// Runs the event loop until `done`; false after `limitMs`.
inline bool Pump(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

}  // namespace shellbench
