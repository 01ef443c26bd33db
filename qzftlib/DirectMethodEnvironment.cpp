/*
 * Connects the direct methods to their session and to the system. ForManager bundles the session's
 * identity, its reporting callbacks and the address source into one value; the two address
 * functions list what may be announced and judge what may be dialled.
 */
#include "qzftlib/DirectMethodEnvironment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>

#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferLog.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

namespace {
std::atomic<bool> g_loopbackPeersForTests{false};
}  // namespace

void SetLoopbackPeersForTests(bool allow) { g_loopbackPeersForTests = allow; }

TDirectEnvironment TDirectEnvironment::ForManager(CTransferConnectManager* manager,
                                                  TransferMethodEntry* actor) {
    TDirectEnvironment env;
    env.localIps = [] { return GetLocalIps(); };
    // Read once while the environment is built, so changing the switch later leaves existing
    // environments as they are.
    if (g_loopbackPeersForTests) {
        env.allowLoopbackPeers = true;
        env.localIps = [] { return std::vector<std::wstring>{L"127.0.0.1"}; };
    }
    env.generalLog = [](const std::string& text) {
        CTransferLog::GetInstance().WriteGeneralLog("%s", text.c_str());
    };
    // Without a manager only the address source and the log are set; the session callbacks stay
    // empty and must not be called.
    if (!manager) return env;
    env.peer = manager->GetPeerUri();
    env.sender = manager->IsSenderSide();
    // Copies for the callbacks below, so that reporting does not go back to the manager.
    const std::wstring peer = env.peer;
    const bool sender = env.sender;
    env.announce = [peer, sender](const TTransferConnectionExchangeArgs& args) {
        if (sender)
            InvokeSenderTransferConnectionExchange(peer, args);
        else
            InvokeReceiverTransferConnectionExchange(peer, args);
    };
    // Holds plain pointers: manager and actor must outlive every use of this callback.
    env.connected = [manager, actor](const std::shared_ptr<CQzftTcpSocket>& socket) {
        manager->PushSocketToConnection(socket, actor);
    };
    env.connectionFail = [peer](const std::wstring& key) {
        InvokeReceiverConnectionFail(peer, key);
    };
    return env;
}

std::vector<std::wstring> GetLocalIps(bool withLoopback) {
    std::vector<std::wstring> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the null check has to precede the
        // family check.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        if ((i->ifa_flags & IFF_LOOPBACK) && !withLoopback) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
            out.push_back(qzsys::txtutil::convert_utf8_to_wcs_lenient(text));
    }
    ::freeifaddrs(list);
    return out;
}

bool IsConnectableAddress(const std::wstring& ip, bool allowLoopback) {
    in_addr a{};
    if (::inet_pton(AF_INET, qzsys::txtutil::convert_wcs_to_utf8(ip).c_str(), &a) != 1)
        return false;
    const std::uint32_t v = ntohl(a.s_addr);
    if (v == 0 || v == 0xFFFFFFFFu) return false;  // unspecified, broadcast
    if ((v >> 28) == 0xE) return false;            // multicast
    if ((v >> 24) == 127) return allowLoopback;
    return true;
}

}  // namespace qzftlib
