/*
 * Makes an offer to a peer: the constructor draws a fresh key, StartListener announces it with
 * each local address, and ValueableSocket keeps the first descriptor won.
 */
#include "qzftlib/TcpP2PListener.h"

#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SysHelper.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

CTcpP2PListener::CTcpP2PListener(std::int64_t now)
    : m_key(qzsys::txtutil::convert_utf8_to_wcs_lenient(CSysHelper::GenerateUUID())),
      m_startTime(now) {}

void CTcpP2PListener::StartListener(const TDirectEnvironment& env, std::uint16_t port,
                                    const std::wstring& requestedKey) {
    m_requestedKey = requestedKey;
    const std::vector<std::wstring> ips = env.localIps ? env.localIps() : GetLocalIps();
    std::vector<TDirectConn> items;
    for (const auto& ip : ips) {
        TDirectConn c;
        c.Ip = ip;
        c.Port = port;
        c.Key = m_key;
        items.push_back(c);
    }
    TTransferConnectionExchangeArgs args;
    args.count = static_cast<std::uint32_t>(items.size());
    // Points into the local vector, so the announce callback must copy the items if it needs them
    // after returning.
    args.ListenningItems = items.empty() ? nullptr : items.data();
    // Reported even without an address: the peer then knows this way is closed.
    if (env.announce) env.announce(args);
}

bool CTcpP2PListener::ValueableSocket(int fd) {
    // On false the descriptor still belongs to the caller, who has to close it.
    if (m_socket) return false;
    m_socket = std::make_shared<CQzftTcpSocket>(fd);
    return true;
}

}  // namespace qzftlib
