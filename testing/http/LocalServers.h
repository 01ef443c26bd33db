// Test-side handle on testing/http/local_servers.py: starts the loopback
// HTTP counterparts (nginx, tinyproxy, openssl s_server, a recording python
// server) once, and reads the ports and paths they were given.
//
// The script lives exactly as long as the pipe to its standard input, so the
// servers go away when the test process ends, even when it crashes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace talvex::testing {

class CLocalServers {
public:
    // Starts the servers; throws std::runtime_error with the script's own
    // reason when one of them cannot be started (after a few attempts: many
    // test processes start servers at once).
    CLocalServers() {
        for (int attempt = 1;; ++attempt) {
            try {
                Start();
                return;
            } catch (const std::runtime_error&) {
                if (attempt == 3) throw;
                m_values.clear();
            }
        }
    }
    ~CLocalServers() { Stop(); }
    CLocalServers(const CLocalServers&) = delete;
    CLocalServers& operator=(const CLocalServers&) = delete;

    std::string Get(const std::string& key) const {
        auto it = m_values.find(key);
        if (it == m_values.end()) throw std::runtime_error("local servers gave no " + key);
        return it->second;
    }
    int Port(const std::string& name) const { return std::stoi(Get(name + "_port")); }
    std::string Url(const std::string& name, const std::string& path) const {
        const bool tls = name == "https" || name == "selfsigned" || name == "wrongname";
        return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(Port(name)) +
               path;
    }
    std::wstring WUrl(const std::string& name, const std::string& path) const {
        const std::string url = Url(name, path);  // ASCII only
        return std::wstring(url.begin(), url.end());
    }

private:
    void Start() {
#ifdef TALVEX_PYTHON
        const std::string python = TALVEX_PYTHON;
#else
        const std::string python = "/usr/bin/python3";
#endif
        const std::string script =
            std::string(TALVEX_SOURCE_DIR) + "/testing/http/local_servers.py";
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                        nullptr};
        const int rc = posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_toScript = toChild[1];
        if (rc != 0) {
            close(fromChild[0]);
            throw std::runtime_error("cannot start " + python);
        }
        FILE* out = fdopen(fromChild[0], "r");
        char line[4096];
        while (fgets(line, sizeof line, out)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text == "ready") break;
            const auto eq = text.find('=');
            if (eq == std::string::npos) continue;
            m_values[text.substr(0, eq)] = text.substr(eq + 1);
        }
        fclose(out);
        if (m_values.count("error") || !m_values.count("http_port")) {
            const std::string why = m_values.count("error") ? m_values["error"] : "no output";
            Stop();
            throw std::runtime_error("local HTTP servers did not start: " + why);
        }
    }

    void Stop() {
        if (m_toScript >= 0) close(m_toScript);
        m_toScript = -1;
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_toScript = -1;
    std::map<std::string, std::string> m_values;
};

// The servers shared by every test of the process: started by the first test
// that asks, stopped when the process ends. Null (with the reason in `why`)
// when they could not be started.
inline const CLocalServers* SharedLocalServers(std::string* why) {
    static std::string error;
    static std::unique_ptr<CLocalServers> servers = [] {
        try {
            return std::make_unique<CLocalServers>();
        } catch (const std::exception& e) {
            error = e.what();
            return std::unique_ptr<CLocalServers>();
        }
    }();
    *why = error;
    return servers.get();
}

}  // namespace talvex::testing
