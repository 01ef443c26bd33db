// The transfer relays of the loopback service, started for one test (relay_fixture.py), with a
// line-per-connection control port for their fault modes, and tinyproxy beside them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace qzftlib_test {

// Runs relay_fixture.py as a child process and turns its start-up output into a map of settings
// for the tests. The constructor blocks on key=value lines until "ready" or the end of the output,
// so the lookups work on a map that no longer changes. Ports are found under a name plus "_port",
// Address builds the loopback text from them, and Command opens a new connection to the control
// port for its one order. Tests ask Ready first and skip when it is false.
class CRelayFixture {
public:
    explicit CRelayFixture(const std::string& credential = "tc-secret",
                           const std::vector<std::string>& more = {})
        : m_child("qzftlib/tests/relay_fixture.py", Args(credential, more)) {
        for (std::string line; m_child.ReadLine(line);) {
            if (line == "ready") break;
            const auto eq = line.find('=');
            // Splits at the first '=', so a value may contain further ones; a line without any is
            // ignored.
            if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        m_child.CloseOutput();
    }
    bool Ready() const { return m_values.count("http_relay_port") > 0; }
    int Port(const std::string& name) const {
        auto it = m_values.find(name + "_port");
        // A port that was not announced reads as 0, which lets a test skip a helper that did not
        // start.
        return it == m_values.end() ? 0 : std::stoi(it->second);
    }
    std::string Get(const std::string& key) const {
        auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }
    std::wstring Address(const std::string& name) const {
        const std::string a = "127.0.0.1:" + std::to_string(Port(name));
        return std::wstring(a.begin(), a.end());
    }
    // One control line; its one-line answer.
    std::string Command(const std::string& line) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(Port("control")));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string out;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string text = line + "\n";
            (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            // A closed connection or an error also ends the answer, which then holds whatever
            // arrived before it.
            char c;
            while (recv(fd, &c, 1, 0) == 1 && c != '\n') out.push_back(c);
        }
        close(fd);
        return out;
    }

private:
    static std::vector<std::string> Args(const std::string& credential,
                                         const std::vector<std::string>& more) {
        std::vector<std::string> args{credential};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    talvex::testing::CChildProcess m_child;
    std::map<std::string, std::string> m_values;
};

}  // namespace qzftlib_test
