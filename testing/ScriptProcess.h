// A python3 helper script run for a test: it lives exactly as long as the pipe
// to its standard input, so it goes away with the test process however that
// ends, and it announces itself with "key=value" lines up to a line "ready".
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace talvex::testing {

class CScriptProcess {
public:
    // Runs TALVEX_PYTHON with the script (a path below the source tree) and
    // its arguments, and reads what it announces. Throws std::runtime_error
    // when it cannot be started.
    CScriptProcess(const std::string& script, const std::vector<std::string>& args) {
#ifdef TALVEX_PYTHON
        const std::string python = TALVEX_PYTHON;
#else
        const std::string python = "/usr/bin/python3";
#endif
        std::vector<std::string> argv = {python, std::string(TALVEX_SOURCE_DIR) + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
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
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, python.c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        toScript_ = toChild[1];
        if (rc != 0) {
            pid_ = -1;
            close(fromChild[0]);
            Stop();
            throw std::runtime_error("cannot start " + python);
        }
        FILE* out = fdopen(fromChild[0], "r");
        char line[4096];
        while (fgets(line, sizeof line, out)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text == "ready") break;
            const auto eq = text.find('=');
            if (eq != std::string::npos) values_[text.substr(0, eq)] = text.substr(eq + 1);
        }
        fclose(out);
    }
    ~CScriptProcess() { Stop(); }
    CScriptProcess(const CScriptProcess&) = delete;
    CScriptProcess& operator=(const CScriptProcess&) = delete;

    // What the script announced (empty map when it ended before "ready").
    const std::map<std::string, std::string>& Values() const { return values_; }

    // Closes its input and waits for it to end.
    void Stop() {
        if (toScript_ >= 0) close(toScript_);
        toScript_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int toScript_ = -1;
    std::map<std::string, std::string> values_;
};

}  // namespace talvex::testing
