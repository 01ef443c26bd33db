// Test-side handle on testing/http/local_servers.py: starts the loopback
// HTTP counterparts (nginx, tinyproxy, openssl s_server, a recording python
// server) once, and reads the ports and paths they were given.
//
// The script lives exactly as long as the pipe to its standard input, so the
// servers go away when the test process ends, even when it crashes.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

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
        m_child = std::make_unique<CChildProcess>("testing/http/local_servers.py",
                                                  std::vector<std::string>{});
        for (std::string text; m_child->ReadLine(text);) {
            if (text == "ready") break;
            const auto eq = text.find('=');
            if (eq == std::string::npos) continue;
            m_values[text.substr(0, eq)] = text.substr(eq + 1);
        }
        m_child->CloseOutput();
        if (m_values.count("error") || !m_values.count("http_port")) {
            const std::string why = m_values.count("error") ? m_values["error"] : "no output";
            Stop();
            throw std::runtime_error("local HTTP servers did not start: " + why);
        }
    }

    void Stop() { m_child.reset(); }

    std::unique_ptr<CChildProcess> m_child;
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
