// The process's peak resident memory, as the shell benchmarks report it.
#pragma once

#include <fstream>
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

}  // namespace shellbench
