// One set of direct connection attempts of the connector: a non-blocking connect to every
// address the peer announced, each to present the address's key.
//
// Contract: the candidate map is guarded by the client's mutex; the connector's thread works on
// it, and Clear closes what is left after that thread has joined.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qzftlib/DirectMethodEnvironment.h"
#include "qzftlib/FileTransferV5.h"

namespace qzftlib {

class CTcpP2PClient {
public:
    struct TCandidate {
        bool keyPending = true;
        std::string bytes;  // the key to send (UTF-8) while pending; then what was received
        std::wstring key;
    };

    CTcpP2PClient() = default;
    ~CTcpP2PClient();
    CTcpP2PClient(const CTcpP2PClient&) = delete;
    CTcpP2PClient& operator=(const CTcpP2PClient&) = delete;

    // Starts the connects; addresses that may not be connected to (see DirectMethodEnvironment)
    // or for which no socket can be made are skipped.
    bool CreateClient(const TInnderConnectionArgs& args, bool allowLoopback, std::int64_t now);
    void CloseAll();

    std::int64_t GetStartTime() const { return m_startTime; }
    const std::wstring& GetAuth() const { return m_key; }

    std::mutex m_mutex;
    std::map<int, TCandidate> m_candidates;

private:
    std::wstring m_key;
    std::int64_t m_startTime = 0;
};

}  // namespace qzftlib
