// Fixtures for the share transport tests: a main thread with an injected clock, and file
// sessions over real files (what the transport sees of a sender and of a receiver).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzbiz/share/P2PTransport.h"
#include "testing/ChildProcess.h"

namespace qzbiz::testing_share {

// The test thread is the main thread: queued work runs when the test says so, timers when the
// test moves the clock.
class CMainLoop : public IP2PTransportHost {
public:
    // May be called from other threads, hence the lock. The function is just stored here and runs
    // on the test thread.
    void QueueMain(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_cv.notify_all();
    }
    void QueueTimer(std::function<void()> fn, std::chrono::milliseconds after) override {
        // The due time counts from the injected clock: with m_now at 2000 ms a delay of 500 ms is
        // due at 2500 ms, however long the test really takes.
        m_timers.push_back({m_now + after, m_nextOrder++, std::move(fn)});
    }
    std::uint32_t GetShareContentType() const override { return m_type; }
    void SetShareContentType(std::uint32_t type) { m_type = type; }

    // Takes one function at a time and runs it with the lock released, so that it may queue more
    // work without a deadlock. Such work runs in the same call, which ends once the queue is
    // empty.
    void RunQueued() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty()) return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

    // Queued work runs first, so timers it sets still count from the old time. Then the clock
    // jumps by the whole step: timers due at 1 s and 2 s both run at 5 s after Advance(5s), and a
    // 1 s timer set by one of them is due at 6 s and stays.
    void Advance(std::chrono::milliseconds by) {
        RunQueued();
        m_now += by;
        for (;;) {
            auto due = m_timers.end();
            // Among the due timers the one set first is taken, whatever its due time: a first
            // timer for 7 s runs before a second for 5 s when one step passes both. Tests that
            // care about time order use small steps.
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->due <= m_now && (due == m_timers.end() || it->order < due->order)) due = it;
            if (due == m_timers.end()) break;
            // Moved out and erased before the call, because fn may set a timer, which can
            // reallocate m_timers and invalidate the iterator. The search then starts afresh.
            auto fn = std::move(due->fn);
            m_timers.erase(due);
            fn();
            RunQueued();
        }
    }

    // Waits for queued work and runs it; false when none came in time.
    bool WaitQueued() {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return !m_queue.empty(); }))
                return false;
        }
        // Runs after the inner scope has given the lock back, since RunQueued takes the same
        // mutex.
        RunQueued();
        return true;
    }

    // Runs queued work until the transport reaches the state (bounded, never a deadline).
    bool WaitState(CP2PTransport& t, int state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The state is asked first, so a state already reached returns true with queued work left
        // unrun. Tests that check events call RunQueued afterwards.
        while (t.GetState(true) != state) {
            RunQueued();
            if (std::chrono::steady_clock::now() > end) return false;
            // The state is asked outside this lock: the transport queues under its own.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Wakes for new work or after 50 ms at the latest, because the state may also change
            // without anything being queued here.
            m_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !m_queue.empty(); });
        }
        return true;
    }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> fn;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::vector<Timer> m_timers;  // main thread only
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_nextOrder = 0;
    std::uint32_t m_type = 0xffff;
};

class TempFile {
public:
    static std::string Random(std::size_t size) {
        const std::string path = NewPath();
        std::ofstream out(path, std::ios::binary);
        // Seeded with the size, so a given size yields the same bytes in each run.
        std::mt19937_64 gen(size);
        std::vector<std::uint64_t> block(8192);
        for (std::size_t done = 0; done < size;) {
            for (auto& v : block) v = gen();
            // The block holds 8192 * 8 = 65536 bytes and the last one is cut: 70000 bytes are
            // written as 65536 and then 4464. For size 0 the loop does not run and the file stays
            // empty.
            const std::size_t n = std::min(size - done, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
            done += n;
        }
        return path;
    }
    static std::string Empty() {
        const std::string path = NewPath();
        std::ofstream(path, std::ios::binary);
        return path;
    }

private:
    static std::string NewPath() {
        // One folder for the whole program, made on the first call and removed with its files when
        // static objects are destroyed at a normal exit.
        static Dir dir;
        static int counter = 0;
        return dir.path + "/f" + std::to_string(++counter);
    }
    struct Dir {
        std::string path;
        Dir() {
            // mkdtemp replaces the six X in place, so this has to be a writable array.
            char name[] = "/tmp/talvex-share-XXXXXX";
            if (!mkdtemp(name)) throw std::runtime_error("no temporary folder");
            path = name;
        }
        ~Dir() {
            // With an error code a failed removal is ignored instead of being thrown out of a
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
};

// The standard output of a shell command.
inline std::string Shell(const std::string& command) {
    // Only the standard output is collected; the exit status is dropped, and a command that cannot
    // be started gives an empty string.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

inline std::string Sha256(const std::string& path) {
    FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!p) return "";
    char buf[256] = {};
    std::string out = std::fgets(buf, sizeof buf, p) ? std::string(buf) : std::string();
    pclose(p);
    // sha256sum prints the digest as 64 hex digits and then the file name, which is cut off here.
    return out.substr(0, 64);
}

// Condition waits bounded so that a broken build fails instead of hanging.
class CWaitable {
protected:
    // done runs with m_mutex held, so it must read the members directly. A call to a getter that
    // locks, such as Written(), would lock the same mutex twice.
    template <class F>
    bool Wait(F done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), done);
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
};

class CFileSource : public IP2PShareSession, public CWaitable {
public:
    CFileSource(std::string path, std::wstring id) : m_path(std::move(path)), m_id(std::move(id)) {
        m_in.open(m_path, std::ios::binary);
        // The size is taken once here, so the file has to be complete before the source is made.
        m_size = std::filesystem::file_size(m_path);
    }
    const std::string& Path() const { return m_path; }
    // Done means that the whole file was read for sending, not that the peer has it.
    bool WaitDone() {
        return Wait([&] { return m_completed == m_size; });
    }

    int GetFileSessionType() const override { return 0; }
    TShareState GetShareState() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        TShareState s;
        s.shareContentId = m_id;
        s.ownServiceId = L"1001";
        s.fileSize = m_size;
        s.completedSize = m_completed;
        return s;
    }
    int GetTransState(bool) const override { return SenderSendingState; }
    std::wstring GetSessionId() const override { return m_id; }
    // Appends exactly length bytes or leaves out as it was. With 40 bytes in out and a length of
    // 100 it grows to 140, and a short read cuts it back to 40. The caller must ask for no more
    // than what is left of the file.
    bool ReadFileData(std::string& out, std::uint32_t length, EFileTransferType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t at = out.size();
        out.resize(at + length);
        m_in.seekg(std::streamoff(m_completed));
        m_in.read(&out[at], length);
        if (std::uint32_t(m_in.gcount()) != length) {
            out.resize(at);
            return false;
        }
        // m_completed is both the progress reported by GetShareState and the next read position,
        // so it moves on after a full read and not before.
        m_completed += length;
        m_cv.notify_all();
        return true;
    }
    bool WriteFileData(const std::string&, EFileTransferType) override { return false; }
    void OnPeerWriteFailed() override {}

private:
    std::string m_path;
    std::wstring m_id;
    std::ifstream m_in;
    std::uint64_t m_size = 0;
    std::uint64_t m_completed = 0;
};

class CFileSink : public IP2PShareSession, public CWaitable {
public:
    CFileSink(std::string path, std::wstring id, std::uint64_t expected)
        : m_path(std::move(path)), m_id(std::move(id)), m_expected(expected) {
        m_out.open(m_path, std::ios::binary | std::ios::trunc);
    }
    const std::string& Path() const { return m_path; }
    // FailAfter(2) lets two writes through and fails the third. The initial -1 switches this off.
    void FailAfter(int writes) { m_failAfter = writes; }
    bool WaitComplete() {
        return Wait([&] { return m_written == m_expected; });
    }
    bool WaitWritten(std::uint64_t n) {
        return Wait([&] { return m_written >= n; });
    }
    bool WaitWriteFailure() {
        return Wait([&] { return m_failures > 0; });
    }
    std::uint64_t Written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    int Failures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    int Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    int GetFileSessionType() const override { return 1; }
    TShareState GetShareState() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        TShareState s;
        s.shareContentId = m_id;
        s.fileSize = m_expected;
        s.completedSize = m_written;
        return s;
    }
    int GetTransState(bool) const override { return ReceiverReceivingState; }
    std::wstring GetSessionId() const override { return m_id; }
    bool ReadFileData(std::string&, std::uint32_t, EFileTransferType) override { return false; }
    bool WriteFileData(const std::string& bytes, EFileTransferType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        // The call was counted just above, so with a limit of 2 the third call compares 3 > 2 and
        // fails. It leaves m_written and the file untouched.
        if (m_failAfter >= 0 && m_calls > m_failAfter) return false;
        m_out.write(bytes.data(), std::streamsize(bytes.size()));
        // Flushed before the bytes are counted: when WaitComplete returns, the test hashes the
        // file by its path while this stream is still open.
        m_out.flush();
        if (!m_out) return false;
        m_written += bytes.size();
        m_cv.notify_all();
        return true;
    }
    void OnPeerWriteFailed() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_failures;
        m_cv.notify_all();
    }

private:
    std::string m_path;
    std::wstring m_id;
    std::uint64_t m_expected;
    std::ofstream m_out;
    std::uint64_t m_written = 0;
    int m_failAfter = -1;
    int m_calls = 0;
    int m_failures = 0;
};

// The share relay of testing/service, for as long as the object lives.
class CShareRelay {
public:
    explicit CShareRelay(std::vector<std::string> args = {}) {
        m_child = std::make_unique<talvex::testing::CChildProcess>(
            "testing/service/service_share.py", args);
        // Reads the script's start-up lines until "ready". A line relay_port=4321 has a prefix of
        // 11 characters, so substr(11) gives 4321. If the output ends without such a line, the
        // port stays 0.
        for (std::string line; m_child->ReadLine(line);) {
            if (line == "ready") break;
            if (line.rfind("relay_port=", 0) == 0) m_port = std::stoi(line.substr(11));
        }
        m_child->CloseOutput();
    }
    int Port() const { return m_port; }

private:
    std::unique_ptr<talvex::testing::CChildProcess> m_child;
    int m_port = 0;
};

}  // namespace qzbiz::testing_share
