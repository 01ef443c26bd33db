// One announced listening offer of the direct acceptor: a fresh key the connecting peer must
// present, and at most one socket won with it.
//
// Contract: made and read under the acceptor's listener mutex; the won socket is set once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzftlib/DirectMethodEnvironment.h"

namespace qzftlib {

class CQzftTcpSocket;

class CTcpP2PListener {
public:
    // The key is a new UUID text, the start time the wall clock now (whole seconds).
    explicit CTcpP2PListener(std::int64_t now);

    // Announces every local address with `port` and this listener's key.
    virtual void StartListener(const TDirectEnvironment& env, std::uint16_t port,
                               const std::wstring& requestedKey);
    virtual ~CTcpP2PListener() = default;

    // Wraps the descriptor as the won socket, once; false (nothing taken) when one exists.
    bool ValueableSocket(int fd);
    std::shared_ptr<CQzftTcpSocket> GetValueableSocket() const { return m_socket; }
    const std::wstring& GetAuth() const { return m_key; }
    std::int64_t GetStartTime() const { return m_startTime; }

private:
    std::shared_ptr<CQzftTcpSocket> m_socket;
    std::wstring m_requestedKey;  // what the peer asked for; the peer is told ours
    std::wstring m_key;
    std::int64_t m_startTime;
};

}  // namespace qzftlib
