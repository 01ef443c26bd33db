// Test-side handle on testing/service/pelq_peer.py, the scripted loopback peer of the service.
//
// The peer runs as long as the pipe to its standard input stays open, so it goes away with the
// test process however that ends. What it received is read back from its record file, one JSON
// object per line.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"

namespace talvex::testing {

class CServicePeer {
public:
    explicit CServicePeer(const std::string& scriptJson) {
        char dir[] = "/tmp/talvex-peer-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        m_dir = dir;
        const std::string script = m_dir + "/script.json";
        m_record = m_dir + "/record.jsonl";
        std::ofstream(script) << scriptJson;
        m_child = std::make_unique<CChildProcess>(
            "testing/service/pelq_peer.py",
            std::vector<std::string>{"--script", script, "--record", m_record});
        std::string line;
        const bool got = m_child->ReadLine(line);
        m_child->CloseOutput();
        if (!got ||
            std::sscanf(line.c_str(), "{\"tcp\": %d, \"http\": %d}", &m_tcp, &m_http) != 2) {
            Stop();
            throw std::runtime_error("the service peer did not start");
        }
    }
    ~CServicePeer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    CServicePeer(const CServicePeer&) = delete;
    CServicePeer& operator=(const CServicePeer&) = delete;

    int TcpPort() const { return m_tcp; }
    int HttpPort() const { return m_http; }
    std::wstring TunnelUrl() const {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_http) + "/tunnel";
        return std::wstring(url.begin(), url.end());
    }

    // Every record so far, one JSON object per entry.
    std::vector<std::string> Records() const {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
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
    void Stop() { m_child.reset(); }

    std::string m_dir, m_record;
    std::unique_ptr<CChildProcess> m_child;
    int m_tcp = 0, m_http = 0;
};

}  // namespace talvex::testing
