// Test-side handle on testing/service/pelq_peer.py, the scripted loopback peer of the service.
//
// The peer runs as long as the pipe to its standard input stays open, so it goes away with the
// test process however that ends. What it received is read back from its record file, one JSON
// object per line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talvex::testing {

class CServicePeer {
public:
    explicit CServicePeer(const std::string& scriptJson) {
        char dir[] = "/tmp/talvex-peer-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        const std::string script = dir_ + "/script.json";
        record_ = dir_ + "/record.jsonl";
        std::ofstream(script) << scriptJson;
#ifdef TALVEX_PYTHON
        const std::string python = TALVEX_PYTHON;
#else
        const std::string python = "/usr/bin/python3";
#endif
        const std::string peer = std::string(TALVEX_SOURCE_DIR) + "/testing/service/pelq_peer.py";
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::string a0 = python, a1 = "-B", a2 = peer, a3 = "--script", a4 = script,
                    a5 = "--record", a6 = record_;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(),
                        a4.data(), a5.data(), a6.data(), nullptr};
        const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        toPeer_ = toChild[1];
        FILE* out = fdopen(fromChild[0], "r");
        char line[256] = {0};
        const bool got = rc == 0 && fgets(line, sizeof line, out) != nullptr;
        fclose(out);
        if (!got || std::sscanf(line, "{\"tcp\": %d, \"http\": %d}", &tcp_, &http_) != 2) {
            Stop();
            throw std::runtime_error("the service peer did not start");
        }
    }
    ~CServicePeer() {
        Stop();
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    CServicePeer(const CServicePeer&) = delete;
    CServicePeer& operator=(const CServicePeer&) = delete;

    int TcpPort() const { return tcp_; }
    int HttpPort() const { return http_; }
    std::wstring TunnelUrl() const {
        const std::string url = "http://127.0.0.1:" + std::to_string(http_) + "/tunnel";
        return std::wstring(url.begin(), url.end());
    }

    // Every record so far, one JSON object per entry.
    std::vector<std::string> Records() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // The records whose text contains `needle` (e.g. "\"kind\": \"tunnel_post\"").
    std::vector<std::string> Records(const std::string& needle) const {
        std::vector<std::string> out;
        for (auto& r : Records())
            if (r.find(needle) != std::string::npos) out.push_back(r);
        return out;
    }
    // Polls the record file until `done` holds (at most ten seconds: a hang, not a deadline).
    bool WaitFor(const std::function<bool()>& done) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The value of a string field of a record: Field(r, "t").
    static std::string Field(const std::string& record, const std::string& name) {
        const std::string key = "\"" + name + "\": \"";
        auto at = record.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        return record.substr(at, record.find('"', at) - at);
    }

private:
    void Stop() {
        if (toPeer_ >= 0) close(toPeer_);
        toPeer_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::string dir_, record_;
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int tcp_ = 0, http_ = 0;
};

}  // namespace talvex::testing
