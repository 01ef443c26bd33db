// Test-side handle on testing/service/talvex_service.py, the stateful loopback service that
// signs clients in: navigation, single sign-in over HTTPS, both REGISTERs over TCP or the HTTP
// tunnel, keep-logon, heartbeat, presence and logout, with switchable faults.
//
// Contract:
//   - The constructor starts the service with the given accounts (a JSON file path, or the JSON
//     text itself) and returns once the service has printed its ready line; it throws
//     std::runtime_error with the service's reason when it cannot start.
//   - Everything the client needs is read from the ready line: ports, URLs, the per-run test
//     CA, the service's public key (PEM path and the hexadecimal key text), the credential IV.
//     Nothing is built in: a client under test must be given these as settings.
//   - Command() sends one control line and returns the service's one-line JSON reply; it may be
//     called from any thread (each call uses its own connection). No call sleeps.
//   - The destructor closes the service's standard input, waits for it to end and removes the
//     run folder (certificates, keys, record file). The service also ends when the test
//     process dies, however it dies.
// README.md beside this file describes the accounts file, the ready line and every command.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"

namespace talvex::testing {

class CLoginService {
public:
    // The two-account sample of the source tree.
    static std::string SampleAccounts() {
        return std::string(TALVEX_SOURCE_DIR) + "/testing/service/accounts.sample.json";
    }
    // The sample accounts' JSON text with one more top-level member, given as `"name": value`.
    static std::string SampleAccountsWith(const std::string& member) {
        std::ifstream in(SampleAccounts());
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        json.erase(json.find_last_of('}'));
        return json + ", " + member + "}";
    }

    explicit CLoginService(const std::string& accountsPathOrJson = SampleAccounts()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvex-login-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        std::string accounts = accountsPathOrJson;
        const auto first = accounts.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && accounts[first] == '{') {
            accounts = m_dir + "/accounts.json";
            std::ofstream(accounts, std::ios::binary) << accountsPathOrJson;
        }
        m_child = std::make_unique<CChildProcess>(
            "testing/service/talvex_service.py",
            std::vector<std::string>{"--accounts", accounts, "--dir", m_dir + "/run"});
        const bool got = m_child->ReadLine(m_ready);
        m_child->CloseOutput();
        if (!got || m_ready.find("\"ready\": true") == std::string::npos) {
            const std::string why = got ? Field(m_ready, "error") : "no ready line";
            Stop();
            throw std::runtime_error("the login service did not start: " + why);
        }
    }
    ~CLoginService() { Stop(); }
    CLoginService(const CLoginService&) = delete;
    CLoginService& operator=(const CLoginService&) = delete;

    // The ready line as printed (one JSON object).
    const std::string& ReadyLine() const { return m_ready; }

    // "pelq_main", "pelq_backup", "pelq_ssl", "pelq_ssl_backup", "http", "https",
    // "https_wrong_name", "control".
    int Port(const std::string& name) const {
        const long port = Number(m_ready, name);
        if (port <= 0) throw std::runtime_error("the login service has no port " + name);
        return static_cast<int>(port);
    }
    std::string NavigationUrl() const { return Field(m_ready, "navigation_url"); }
    std::string NavigationCandidateUrl() const {
        return Field(m_ready, "navigation_candidate_url");
    }
    std::string TunnelUrl() const { return Field(m_ready, "tunnel_url"); }
    std::string SsoUrl() const { return Field(m_ready, "sso_url"); }
    std::string CaPath() const { return Field(m_ready, "ca"); }
    std::string PublicKeyPath() const { return Field(m_ready, "public_key"); }
    // 128 bytes of modulus then the 3-byte exponent, big-endian, as 262 hexadecimal digits.
    std::string PublicKeyHex() const { return Field(m_ready, "public_key_hex"); }
    // The 16-byte IV of credential encryption, as 32 hexadecimal digits.
    std::string CredentialIv() const { return Field(m_ready, "credential_iv"); }
    std::string ServiceDomain() const { return Field(m_ready, "service_domain"); }
    std::string PwdDomain() const { return Field(m_ready, "pwd_domain"); }
    std::string RecordPath() const { return Field(m_ready, "record"); }
    // "127.0.0.1:PORT" of a Pelq listener, as the navigation reply names it.
    std::string PelqAddress(const std::string& listener) const {
        return "127.0.0.1:" + std::to_string(Port(listener));
    }
    static std::wstring Wide(const std::string& ascii) {
        return std::wstring(ascii.begin(), ascii.end());
    }
    // The client's local configuration text (UTF-8) that points it at this service: navigation,
    // the service's public key, the credential IV and both domains. `extraSettings` is put
    // inside <AppSettings> after them, for a fixture that needs one more setting.
    std::string ClientConfiguration(const std::string& extraSettings = {}) const {
        return "<ImpsConfiguration><AppSettings><NavigatorUrl>" + NavigationUrl() +
               "</NavigatorUrl><ServicePublicKey>" + PublicKeyHex() +
               "</ServicePublicKey><CredentialIv>" + CredentialIv() +
               "</CredentialIv><ServiceDomain>" + ServiceDomain() + "</ServiceDomain><PwdDomain>" +
               PwdDomain() + "</PwdDomain>" + extraSettings + "</AppSettings></ImpsConfiguration>";
    }

    // One control command; the reply is the service's JSON line ("" when the service is gone).
    std::string Command(const std::string& line) const { return CommandAt(Port("control"), line); }
    // The same through the control port alone, for a process that did not start the service.
    static std::string CommandAt(int controlPort, const std::string& line) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(controlPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string out = line + "\n";
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(out.size())) {
                char c;
                while (recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
            }
        }
        close(fd);
        return reply;
    }
    // Command() and whether the service answered "ok": true.
    bool Ok(const std::string& line) const {
        return Command(line).find("\"ok\": true") != std::string::npos;
    }

    // Scripted outcomes of an account's next attempts at a step (see README.md):
    // Fault("916000001", "sso", "500 500"), Fault(id, "reg1", "silent").
    bool Fault(const std::string& account, const std::string& step,
               const std::string& entries) const {
        return Ok("fault " + account + " " + step + " " + entries);
    }
    bool SetLink(const std::string& listener, const std::string& mode) const {
        return Ok("link " + listener + " " + mode);
    }
    bool Deregister(const std::string& account, const std::string& type = "deregistered") const {
        return Ok("deregister " + account + " " + type);
    }
    bool Drop(const std::string& account) const { return Ok("drop " + account); }
    // The JSON state of an account: signed_in, presence, link, call_id, cseq, session_key...
    std::string State(const std::string& account) const { return Command("state " + account); }
    bool SignedIn(const std::string& account) const {
        return State(account).find("\"signed_in\": true") != std::string::npos;
    }
    // Every check the service found failed so far (a JSON list; "[]" when none).
    std::string Failures() const {
        const std::string reply = Command("failures");
        const auto at = reply.find("\"failures\": ");
        return at == std::string::npos ? reply : reply.substr(at + 12, reply.size() - at - 13);
    }

    // A figure of the "stats" command: "reg2_answer_seconds" (building and sending the last
    // registration answer), "reg2_answer_bytes", "reg2_contacts"; -1 when absent.
    double Stat(const std::string& name) const {
        const std::string reply = Command("stats");
        const std::string key = "\"" + name + "\": ";
        const auto at = reply.find(key);
        return at == std::string::npos ? -1 : std::strtod(reply.c_str() + at + key.size(), nullptr);
    }

    // Every record so far, one JSON object per line.
    std::vector<std::string> Records(const std::string& needle = {}) const {
        std::vector<std::string> lines;
        std::ifstream in(RecordPath());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.find(needle) != std::string::npos) lines.push_back(line);
        return lines;
    }
    // Polls until `done` holds (at most ten seconds: a hang, not a deadline).
    static bool WaitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The value of a string field ("name": "value") of a JSON text, without unescaping.
    static std::string Field(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\": \"";
        auto at = json.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        return json.substr(at, json.find('"', at) - at);
    }
    // The value of a number field ("name": 123) of a JSON text; -1 when absent.
    static long Number(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\": ";
        const auto at = json.find(key);
        if (at == std::string::npos) return -1;
        return std::strtol(json.c_str() + at + key.size(), nullptr, 10);
    }

private:
    void Stop() {
        m_child.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string m_dir, m_ready;
    std::unique_ptr<CChildProcess> m_child;
};

}  // namespace talvex::testing
