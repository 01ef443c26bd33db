// Test-side handle on testing/navigation/nav_server.py: a scripted navigation
// service with two loopback listeners ("primary" and "candidate") that
// answers from files the test writes and logs every request it received, as
// a real XML parser read it.
//
// The script lives exactly as long as the pipe to its standard input.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace talvex::testing {

class CNavServer {
public:
    struct TRequest {
        std::string listener, method, path, contentType, outline;
    };

    CNavServer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvex-nav-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
#ifdef TALVEX_PYTHON
        const std::string python = TALVEX_PYTHON;
#else
        const std::string python = "/usr/bin/python3";
#endif
        const std::string script =
            std::string(TALVEX_SOURCE_DIR) + "/testing/navigation/nav_server.py";
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                        dir_.data(), nullptr};
        const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        toScript_ = toChild[1];
        if (rc != 0) {
            close(fromChild[0]);
            Stop();
            throw std::runtime_error("cannot start " + python);
        }
        FILE* out = fdopen(fromChild[0], "r");
        char line[512];
        while (fgets(line, sizeof line, out)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text == "ready") break;
            const auto eq = text.find('=');
            if (eq != std::string::npos)
                ports_[text.substr(0, eq)] = std::stoi(text.substr(eq + 1));
        }
        fclose(out);
        if (!ports_.count("primary_port") || !ports_.count("candidate_port")) {
            Stop();
            throw std::runtime_error("navigation server did not start");
        }
    }
    ~CNavServer() { Stop(); }
    CNavServer(const CNavServer&) = delete;
    CNavServer& operator=(const CNavServer&) = delete;

    std::wstring Url(const std::string& listener,
                     const std::string& path = "/nav/getsystemconfig.aspx") const {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(ports_.at(listener + "_port")) + path;
        return std::wstring(url.begin(), url.end());
    }

    // `status` is an HTTP status, or "close" to drop the connection unanswered.
    void SetReply(const std::string& listener, const std::string& status,
                  const std::string& body = {}) const {
        Write(listener + ".status", status);
        Write(listener + ".body", body);
    }

    std::vector<TRequest> Requests() const {
        std::ifstream in(dir_ + "/requests.log");
        std::vector<TRequest> requests;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TRequest r;
            std::getline(fields, r.listener, '\t');
            std::getline(fields, r.method, '\t');
            std::getline(fields, r.path, '\t');
            std::getline(fields, r.contentType, '\t');
            std::getline(fields, r.outline);
            requests.push_back(r);
        }
        return requests;
    }

private:
    void Write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_ + "/" + name;
        {
            std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::rename(path + ".tmp", path);
    }

    void Stop() {
        if (toScript_ >= 0) close(toScript_);
        toScript_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
    pid_t pid_ = -1;
    int toScript_ = -1;
    std::map<std::string, int> ports_;
};

}  // namespace talvex::testing
