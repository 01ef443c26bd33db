// The bodies of the TransferV4 INFO actions, and a received "connection"
// action turned into the transfer engine calls it asks for.
//
// Contract: pure functions, no state; main thread in practice. Received
// actions are outside input: nothing here throws, relay hosts a peer names
// are kept only when our own relay list names them (RelayServerList.h), and
// a port that is no number reads as 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzbiz/transfer/RelayServerList.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

// Pictures below this size travel inside the signalling.
constexpr std::uint64_t kDirectPictureLimit = 204800;
constexpr std::size_t kDirectChunkSize = 40960;

struct TDirectConn {
    std::wstring address;
    std::uint16_t port = 0;
    std::wstring key;
    bool flag = false;
};

// element: "file", "folder" or "image".
std::wstring BuildAskBody(const std::wstring& element, const std::wstring& transferId,
                          const std::wstring& name, std::uint64_t size);
std::wstring BuildAcceptBody(const std::wstring& transferId);
// Empty when there is no candidate: nothing is sent then.
std::wstring BuildListenBody(const std::vector<TDirectConn>& candidates, bool out);
std::wstring BuildListenPleaseBody(bool upnp, const std::wstring& key, bool out);
std::wstring BuildTsBody(const std::wstring& relayText, const std::wstring& key);
std::wstring BuildTsHttpBody(const std::wstring& relayText, const std::wstring& key);
std::wstring BuildDirectDataBody(const std::wstring& transferId, std::uint64_t start,
                                 const std::string& chunk);
std::wstring BuildCompleteBody(const std::wstring& transferId);
std::wstring BuildCancelBody(const std::wstring& transferId, int reason);

// One engine call a received "connection" action asks for.
struct TEngineConnectionCall {
    enum Kind {
        kReceiverCreateConnector,
        kSenderCreateConnector,
        kReceiverCreateListener,
        kReceiverTcpRelay,
        kReceiverCreateHttpTunnel,
    };
    Kind kind;
    std::wstring key;
    std::vector<TDirectConn> candidates;  // connectors
    std::vector<std::wstring> servers;    // relays: address:port
};

// The calls of one "connection" action's children, in order; a child whose
// method the override switches off ends the walk.
std::vector<TEngineConnectionCall> ReadConnectionAction(const qzsys::xml::CXmlElement& args,
                                                        const TTransferOverride& methods,
                                                        const std::wstring& ownRelayText);

}  // namespace qzbiz
