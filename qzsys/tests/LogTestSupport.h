// Shared fixtures of the logging tests: a fresh folder, a fixed clock and time zone, the host
// callback that collects records, and the python3 reader of log files.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qzsys/Layout.h"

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

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "talvex-log-XXXXXX").string();
        m_path = mkdtemp(tmpl.data());
        setenv("TALVEX_HOME", m_path.c_str(), 1);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    std::wstring wide() const {
        std::string s = m_path.string();
        return std::wstring(s.begin(), s.end());  // mkdtemp names are ASCII
    }

private:
    fs::path m_path;
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs python3 with a script of qzsys/tests and the arguments (each quoted); returns stdout
// and sets `status` to the exit code.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                             int& status) {
    std::string cmd =
        std::string(TALVEX_PYTHON) + " '" + TALVEX_SOURCE_DIR + "/qzsys/tests/" + script + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
    return out;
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
