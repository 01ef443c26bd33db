// What the direct connection methods need of their session and of the system, in one place so
// that tests can stand in for the session (and for the interface list) without an engine.
//
// Addresses: this engine announces its interfaces' IPv4 addresses that are up, never a loopback
// one (a remote peer connecting there would reach a process on its own machine), and connects
// only to unicast addresses a peer announced: never loopback, unspecified, multicast or
// broadcast ones, which would let a peer aim this client at its own machine's services. Two
// engines on one machine (tests) may allow loopback peers explicitly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzftlib/FileTransferV5.h"

namespace qzftlib {

class CQzftTcpSocket;
class CTransferConnectManager;
class TransferMethodEntry;

struct TDirectEnvironment {
    std::wstring peer;
    bool sender = true;
    // Reports an exchange to the business layer (sender's or receiver's report by side).
    std::function<void(const TTransferConnectionExchangeArgs&)> announce;
    std::function<void(const std::shared_ptr<CQzftTcpSocket>&)> connected;
    std::function<void(const std::wstring& key)> connectionFail;  // receiving side only
    std::function<std::vector<std::wstring>()> localIps;
    std::function<void(const std::string&)> generalLog;
    bool allowLoopbackPeers = false;

    // The environment of a manager's session and the engine.
    static TDirectEnvironment ForManager(CTransferConnectManager* manager,
                                         TransferMethodEntry* actor);
};

// Two engines' sessions in one test process (two accounts on one machine): every manager's
// environment then allows loopback peers and announces only 127.0.0.1. Off unless a test sets
// it; the client never does.
void SetLoopbackPeersForTests(bool allow);

// IPv4 addresses of the interfaces that are up, in the system's order, loopback left out
// unless asked for.
std::vector<std::wstring> GetLocalIps(bool withLoopback = false);

// A dotted IPv4 address a connection may be made to.
bool IsConnectableAddress(const std::wstring& ip, bool allowLoopback);

}  // namespace qzftlib
