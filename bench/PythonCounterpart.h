// Timing a python3 counterpart from a benchmark: the script times itself and prints
// "<measure> <count>" on one line.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace talvex_bench {

// Runs `python3 -c "<script>" <argument>` once per iteration of the benchmark's loop and returns
// the measure the last run printed; a run that prints no measure, or a count other than
// `expectedCount`, skips the benchmark with `error`.
inline double RunPythonCounterpart(benchmark::State& state, const std::string& script,
                                   const std::string& argument, int expectedCount,
                                   const char* error) {
    const std::string command = "python3 -c \"" + script + "\" " + argument;
    double measure = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        int count = 0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf %d", &measure, &count) != 2 ||
            count != expectedCount)
            state.SkipWithError(error);
        if (pipe) pclose(pipe);
    }
    return measure;
}

}  // namespace talvex_bench
