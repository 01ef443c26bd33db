// Shared pieces of the history tests: the sqlite3 command as the independent
// reader of the files, and a stand-in for the client's thread that drains the
// result queue whenever the notify hook says results are waiting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qhlib/History.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace qhlib_test {

// Runs SQL on the file with the sqlite3 command; the output as it prints it.
inline std::string Sql(const std::string& file, const std::string& sql) {
    auto result = qzsys_test::run({"sqlite3", "-batch", file, sql});
    EXPECT_EQ(result.exit_code, 0) << sql << "\n" << result.err;
    return result.out;
}

inline std::wstring W(const std::string& utf8) { return qzsys::txtutil::convert_utf8_to_wcs(utf8); }

// The client's thread: QhInit installs Hook; Pump drains until a condition holds.
class ClientThread {
public:
    static void Install() { QhInit(&Hook); }

    // Drains results until `done` holds; false when nothing more came for a
    // long while (a test failure, never a timing the tests rely on).
    static bool PumpUntil(const std::function<bool()>& done) {
        for (;;) {
            QhProcessNotify();
            if (done()) return true;
            std::unique_lock<std::mutex> lock(Mutex());
            if (!Condition().wait_for(lock, std::chrono::seconds(60), [] { return Pending() > 0; }))
                return false;
            Pending() = 0;
        }
    }

private:
    static void Hook() {
        std::lock_guard<std::mutex> lock(Mutex());
        ++Pending();
        Condition().notify_all();
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Condition() {
        static std::condition_variable c;
        return c;
    }
    static int& Pending() {
        static int n = 0;
        return n;
    }
};

// Completions seen, in order (client's thread only).
struct Completions {
    static std::vector<_QhArg>& All() {
        static std::vector<_QhArg> all;
        return all;
    }
    static void Record(_QhArg arg) { All().push_back(arg); }
    static void Clear() { All().clear(); }
    static bool Has(uint32_t word) {
        for (const auto& a : All())
            if (a.word == word) return true;
        return false;
    }
    static int32_t ResultOf(uint32_t word) {
        for (const auto& a : All())
            if (a.word == word) return a.result;
        return -100;
    }
};

inline _QhArg Arg(int32_t agent, uint32_t word) { return _QhArg{agent, word, -77}; }

inline _QhParticipant Party(const wchar_t* name, const wchar_t* uri, const wchar_t* number,
                            uint8_t type) {
    return _QhParticipant{name, uri, number, type};
}

inline _QhSimpleDateTime Time(int y, int mo, int d, int h, int mi, int s, int ms) {
    return _QhSimpleDateTime{y, mo, d, h, mi, s, ms};
}

// One agent with its file open, deleted (and drained) at the end.
class OpenAgent {
public:
    OpenAgent(const std::string& file, const wchar_t* user) {
        ClientThread::Install();
        agent_ = QhCreateAgent(user);
        Completions::Clear();
        std::wstring path = W(file);
        EXPECT_EQ(QhOpenDB(Arg(agent_, 1), path.c_str(), &Completions::Record), QH_OK);
        EXPECT_TRUE(ClientThread::PumpUntil([] { return Completions::Has(1); }));
        EXPECT_EQ(Completions::ResultOf(1), 0);
    }
    ~OpenAgent() { Close(); }
    void Close() {
        if (agent_) QhDeleteAgent(agent_, nullptr);
        agent_ = 0;
        QhProcessNotify();
    }
    int32_t id() const { return agent_; }
    // Waits for the completion with this word and returns its result.
    int32_t Wait(uint32_t word) const {
        EXPECT_TRUE(ClientThread::PumpUntil([word] { return Completions::Has(word); }));
        return Completions::ResultOf(word);
    }

private:
    int32_t agent_ = 0;
};

}  // namespace qhlib_test
