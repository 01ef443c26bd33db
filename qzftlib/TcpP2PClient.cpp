/*
 * Opens non-blocking connects to the announced addresses and keeps each socket with its key in a
 * map by descriptor. CreateClient only starts the connects; their outcome is left to whoever works
 * through the map. The destructor closes every descriptor still in it, so one handed on elsewhere
 * must be taken out first.
 */
#include "qzftlib/TcpP2PClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "qzsys/TxtUtil.h"

namespace qzftlib {

CTcpP2PClient::~CTcpP2PClient() { CloseAll(); }

bool CTcpP2PClient::CreateClient(const TInnderConnectionArgs& args, bool allowLoopback,
                                 std::int64_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& item : args.items) {
        // Set before the address is checked, so GetAuth gives the last item's key even if that
        // item is skipped.
        m_key = item.Key;
        if (!IsConnectableAddress(item.Ip, allowLoopback)) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(item.Port);
        if (::inet_pton(AF_INET, qzsys::txtutil::convert_wcs_to_utf8(item.Ip).c_str(),
                        &a.sin_addr) != 1)
            continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd == -1) continue;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // seen in the loop
        TCandidate c;
        c.key = item.Key;
        c.bytes = qzsys::txtutil::convert_wcs_to_utf8(item.Key);
        m_candidates[fd] = std::move(c);
    }
    m_startTime = now;
    return true;
}

void CTcpP2PClient::CloseAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [fd, c] : m_candidates) ::close(fd);
    m_candidates.clear();
}

}  // namespace qzftlib
