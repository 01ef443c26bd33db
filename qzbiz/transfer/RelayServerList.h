// Relay servers of the transfer engine: the navigation's relay list text
// turned into the engine's relay lists and into the "host" texts of the relay
// connection actions, and a received "host" text read back into an ordered
// server list. Also the local override file that switches connection methods.
//
// Contract: pure functions and value types, main thread in practice but
// thread-agnostic; nothing throws. Received server lists are outside input:
// RestrictToOwnList keeps only servers that our own navigation list names, so
// a peer can never point our relay connection (and the relay credential it
// carries) at a host of its choosing, at loopback or at a multicast address.
#pragma once

#include <string>
#include <vector>

#include "qzprotocol/ProxySetting.h"

namespace qzbiz {

// The relay lists registered with the engine before every send and receive.
struct TRelayLists {
    std::vector<std::wstring> tcp;   // address:port, one per port of every entry
    std::vector<std::wstring> http;  // address:80, one per entry
};

// The relay part of the engine's start configuration.
struct TRelayStartConfiguration {
    TRelayLists lists;
    std::wstring proxyHost;
    unsigned short proxyPort = 0;
    std::wstring proxyUser;
    std::wstring proxyPassword;
};

// The braced groups of the relay list text, without their braces.
std::vector<std::wstring> SplitRelayGroups(const std::wstring& text);
// The ";"-separated entries of one group (or of a received host text).
std::vector<std::wstring> SplitRelayEntries(const std::wstring& group);

TRelayLists BuildRelayLists(const std::wstring& text);
// The proxy goes to the engine only while the user has it switched on.
TRelayStartConfiguration BuildStartConfiguration(const std::wstring& text,
                                                 const qzprotocol::TProxySetting* proxy);

// "host" of the "ts" action: every group followed by ";".
std::wstring CreateTcpRelayHost(const std::wstring& text);
// "host" of the "tshttp" action: every entry with its ports replaced by 80, each followed by ";".
std::wstring CreateHttpRelayHost(const std::wstring& text);

class MultipleServerInfo {
public:
    struct ServerIPPoint {
        std::wstring isp;
        std::wstring ip;
        int port1 = 0;
        int port2 = 0;
        bool IsSameISP(const std::wstring& tag) const { return isp == tag; }
    };

    bool InitFromStr(const std::wstring& text);
    // The first "Corvane", "CTC" and "CUC" servers first, then the rest in order.
    bool SortByISP(std::vector<ServerIPPoint>& out);
    void SortPort(int port);
    // Drops servers whose address our own relay list text does not name, and
    // any loopback, multicast, unspecified or non-IPv4 address.
    void RestrictToOwnList(const std::wstring& ownText);

    std::vector<ServerIPPoint>& Servers() { return m_servers; }
    const std::vector<ServerIPPoint>& Servers() const { return m_servers; }

private:
    std::vector<ServerIPPoint> m_servers;
};

// The local override file's switches. `valid` is false when the file exists
// but holds no "FileTransferConfig" element: the caller ignores the action.
struct TTransferOverride {
    bool valid = true;
    bool p2pDirect = true;
    bool tcpRelay = true;
    bool httpRelay = true;
};
// Reads at most the first 150 bytes of the file; a missing file switches all on.
TTransferOverride ReadTransferOverride(const std::string& path);

}  // namespace qzbiz
