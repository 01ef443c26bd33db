// Linked into every benchmark program: when the program ends it prints the
// high-water mark of its resident memory, and says so loudly when that passed
// the bound every benchmark is held to.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kBoundMiB = 2048;

void PrintPeak() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return;
    const double mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    std::fflush(stderr);
    std::printf("peak resident memory: %.1f MiB%s\n", mib,
                mib > kBoundMiB ? " (over the 2 GiB bound)" : "");
    std::fflush(stdout);
}

const bool g_registered = std::atexit(&PrintPeak) == 0;

}  // namespace
