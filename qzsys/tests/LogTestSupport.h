// Shared fixtures of the logging tests: a fresh folder, a fixed clock and time zone, the host
// callback that collects records, and the python3 reader of log files.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qzsys/Layout.h"
#include "qzsys/tests/Counterpart.h"

namespace logtest {

namespace fs = std::filesystem;

// 2026-01-02 03:04:05 in the tests' zone (UTC+8), a whole second.
constexpr int64_t kFixedSecond = 1767294245LL * 1000000;

inline std::atomic<int64_t>& FixedTime() {
    static std::atomic<int64_t> t{kFixedSecond};
    return t;
}
inline int64_t FixedClock() { return FixedTime().load(); }

// Local time is UTC+8 without daylight saving, so a local/UTC mix-up shows.
inline void UseTestTimeZone() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
}

class FixedClockScope {
public:
    explicit FixedClockScope(int64_t micros = kFixedSecond) {
        UseTestTimeZone();
        FixedTime() = micros;
        qzsys::logimpl::SetLogClock(&FixedClock);
    }
    ~FixedClockScope() { qzsys::logimpl::SetLogClock(nullptr); }
};

// A fresh folder (TALVEX_HOME points at it), named by wide text for the logger.
class TempDir : public qzsys_test::TempDir {
public:
    TempDir() { setenv("TALVEX_HOME", path().c_str(), 1); }
    std::wstring wide() const {
        const std::string s = path().string();
        return std::wstring(s.begin(), s.end());  // mkdtemp names are ASCII
    }
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a python3 script of qzsys/tests with the arguments; returns stdout and sets `status` to
// the exit code.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                             int& status) {
    std::vector<std::string> argv = {TALVEX_PYTHON,
                                     std::string(TALVEX_SOURCE_DIR) + "/qzsys/tests/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    qzsys_test::RunResult result = qzsys_test::run(argv);
    status = result.exit_code;
    return result.out + result.err;
}

// What python3's xml.etree reads from a log file: one line per record, fields joined by "|":
// timestamp, level, category, summary, detail, pid (see read_log_records.py).
inline std::vector<std::string> ReadRecordsWithPython(const fs::path& logFile) {
    int status = 0;
    std::vector<std::string> lines =
        Lines(RunPython("read_log_records.py", {logFile.string()}, status));
    if (status != 0)
        lines.insert(lines.begin(), "python failed with status " + std::to_string(status));
    return lines;
}

// The host callback of the tests: keeps every record XML it is given.
struct Captured {
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::wstring>& Texts() {
        static std::vector<std::wstring> t;
        return t;
    }
    static void Callback(const wchar_t* xml) {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().push_back(xml);
    }
    static std::vector<std::wstring> Take() {
        std::lock_guard<std::mutex> lock(Mutex());
        return std::move(Texts());
    }
};

}  // namespace logtest
