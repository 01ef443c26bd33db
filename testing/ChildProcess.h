// Helper processes for tests: a python3 script whose standard input is a pipe we hold and whose
// standard output we read line by line; and this test program run again as a child running
// one test, for what needs a process of its own (a kill, a second engine).
//
// The script lives exactly as long as that pipe: closing it (Stop, or the test process ending
// however it ends) tells the script to stop its servers and exit, so nothing is left behind.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace talvex::testing {

class CChildProcess {
public:
    // The python3 the tests compare against (Debian's, with its modules).
    static std::string Python() {
#ifdef TALVEX_PYTHON
        return TALVEX_PYTHON;
#else
        return "/usr/bin/python3";
#endif
    }

    // Runs Python() with `-B`, the script (relative to the source tree) and its arguments.
    CChildProcess(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> words{Python(), "-B",
                                       std::string(TALVEX_SOURCE_DIR) + "/" + script};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fdopen(fromChild[0], "r");
        if (rc != 0) {
            m_pid = -1;
            Stop();
            throw std::runtime_error("cannot start " + words[0]);
        }
    }
    ~CChildProcess() { Stop(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next line the child wrote, without its line end; false at the end of its output.
    bool ReadLine(std::string& line) {
        line.clear();
        if (!m_fromChild) return false;
        char chunk[4096];
        while (fgets(chunk, sizeof chunk, m_fromChild)) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') break;
        }
        if (line.empty()) return false;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return true;
    }
    // Stops reading the child's output (it writes nothing more once it is ready).
    void CloseOutput() {
        if (m_fromChild) fclose(m_fromChild);
        m_fromChild = nullptr;
    }
    // Closes the child's input and waits for it to end.
    void Stop() {
        CloseOutput();
        if (m_toChild >= 0) close(m_toChild);
        m_toChild = -1;
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    FILE* m_fromChild = nullptr;
};

// Runs this test program again as a child that runs only the tests `filter` names, with
// `extraEnv` ("NAME=value" each) before the parent's environment and its standard output sent
// to /dev/null; `actions` may add what the child's descriptors need (a pipe kept open, moved or
// closed). The child's pid, or -1 when it could not start.
inline pid_t SpawnSelfTest(const std::string& filter, std::vector<std::string> extraEnv,
                           const std::function<void(posix_spawn_file_actions_t&)>& actions = {}) {
    std::string exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    if (length <= 0) return -1;
    exe.resize(static_cast<std::size_t>(length));
    for (char** e = environ; *e; ++e) extraEnv.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : extraEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    char* argv[] = {exe.data(), filterArg.data(), nullptr};

    posix_spawn_file_actions_t fileActions;
    posix_spawn_file_actions_init(&fileActions);
    if (actions) actions(fileActions);
    posix_spawn_file_actions_addopen(&fileActions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, exe.c_str(), &fileActions, nullptr, argv, envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&fileActions);
    return child;
}

}  // namespace talvex::testing
