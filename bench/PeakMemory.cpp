// Linked into every benchmark program: when the program ends it prints the
// high-water mark of its resident memory and of the largest process it ran and
// waited for (sqlite3, iperf3, the loopback service...), and says so loudly
// when either passed the bound every benchmark is held to.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kBoundMiB = 2048;

double PeakMiB(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) return 0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

const char* Over(double mib) { return mib > kBoundMiB ? " (over the 2 GiB bound)" : ""; }

void PrintPeak() {
    const double self = PeakMiB(RUSAGE_SELF);
    const double children = PeakMiB(RUSAGE_CHILDREN);
    std::fflush(stderr);
    std::printf("peak resident memory: %.1f MiB%s; largest child process: %.1f MiB%s\n", self,
                Over(self), children, Over(children));
    std::fflush(stdout);
}

const bool g_registered = std::atexit(&PrintPeak) == 0;

}  // namespace
