// The transfer engine's entry functions and report records: the only interface the business
// transfer manager uses to drive the engine.
//
// Contract:
// - Configuration setters and the unfinished-receive query run on the caller's thread and
//   return when done. Every transfer and connection request copies its arguments, posts one
//   operation to the engine's guard thread and returns at once: the operations run later, one
//   at a time, in the order the posts took the guard's lock. No entry function says whether a
//   request will succeed; outcomes arrive through the eight reports of TSignalSet.
// - Reports are raised on engine threads (guard, session, connection, method threads). A
//   receiver must not assume a thread and must copy what it keeps: every record and every
//   pointer in it lives only for the duration of the call. A null slot switches its report off.
// - RegisterSignals is called once before the first transfer and not while transfers run.
// - Session ends are posted by the engine's own session threads only; they are not part of the
//   business interface (a call from outside would make the guard thread wait for a running
//   session), so they live in FileTransferManager.h.
// Text is std::wstring of UTF-16 units, as everywhere in the core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzftlib/FileIndexHelper.h"

namespace qzftlib {

enum ETransferStatusType : std::int32_t {
    kTransferProgress = 1,
    kTransferFinished = 2,
    kTransferItemInfo = 3,  // a new file or item starts; the value is the bytes already done
};

struct TransferStatusChangedResult {
    std::int32_t status = 0;  // ETransferStatusType
    std::uint64_t value = 0;  // bytes done
    std::wstring text;        // the file concerned
};

enum FileTransferV4ErrorType : std::int32_t {
    kErrorRefused = 0,    // refused before it started (no usable tunnel id)
    kErrorStartPath = 1,  // a path could not be examined or opened when an item started
    kErrorFileIo = 3,     // a file could not be opened, read, written or positioned
    kErrorFolder = 4,     // any other folder-level failure
};

struct TransferStatusErrorResult {
    std::int32_t kind = 0;         // FileTransferV4ErrorType
    std::int32_t systemError = 0;  // errno at the failure, 0 where none applies
    std::wstring text;             // the path concerned
};

// Attempts and sockets won per connection method, in the order the statistics carry them:
// direct accept, direct connect, UPnP accept, UPnP connect, TCP relay, HTTP relay.
struct FileTransferStatistics {
    std::wstring text1, text2, text3;  // left empty by the engine
    std::uint64_t bytes = 0;           // 16 + payload of every unit taken out of the consuming side
    std::uint32_t directAcceptTries = 0, directAcceptWon = 0;
    std::uint32_t directConnectTries = 0, directConnectWon = 0;
    std::uint32_t upnpAcceptTries = 0, upnpAcceptWon = 0;
    std::uint32_t upnpConnectTries = 0, upnpConnectWon = 0;
    std::uint32_t tcpRelayTries = 0, tcpRelayWon = 0;
    std::uint32_t httpRelayTries = 0, httpRelayWon = 0;
};

struct TDirectConn {
    std::wstring Ip;  // dotted IPv4
    std::uint16_t Port = 0;
    std::wstring Key;  // what the connecting side must present
    bool flag = false;
};

struct TAskDirectConn {
    std::wstring key;  // a fresh UUID text the peer must expect
    bool flag = false;
};

struct TTcpRelay {
    std::wstring address;
    std::wstring sessionKey;
};

struct THttpRelay {
    std::wstring server;
    std::wstring session;
};

// What the peer must be told, or was told, to set up a connection. Every pointer belongs to
// the caller and is valid only during the call. A null ListenningItems means no addresses,
// whatever the count says (a record carrying only a listen request has count 1).
struct TTransferConnectionExchangeArgs {
    std::uint32_t count = 0;
    const TDirectConn* ListenningItems = nullptr;
    const TAskDirectConn* listenRequest = nullptr;
    const TTcpRelay* tcpRelay = nullptr;
    const THttpRelay* httpRelay = nullptr;
};

// Relay entries are host ":" port; null entries are skipped.
struct TStartConfiguration {
    const wchar_t* const* httpRelays = nullptr;
    std::uint32_t httpRelayCount = 0;
    const wchar_t* const* tcpRelays = nullptr;
    std::uint32_t tcpRelayCount = 0;
    std::wstring proxyHost;
    std::uint16_t proxyPort = 0;
    std::wstring proxyUser;
    std::wstring proxyPassword;
};

struct TTransferLocalConfiguration {
    std::wstring sid;      // decimal text
    std::wstring tempDir;  // ends in "/"
};

enum EFileType : std::int32_t {
    kFileTypeOther = 0,
    kFileTypePicture = 1,
    kFileTypeFolder = 2,
    kFileTypeFile = 3
};

// The guard thread's copy of one peer address.
struct TInnerListenning {
    std::wstring Ip;
    std::uint16_t Port = 0;
    std::wstring Key;
};

struct TInnderConnectionArgs {
    std::vector<TInnerListenning> items;
};

// The eight reports, in registration order.
struct TSignalSet {
    void (*senderStatusChanged)(const std::wstring& peer, const std::wstring& transferId,
                                const TransferStatusChangedResult& result) = nullptr;
    void (*senderConnectionExchange)(const std::wstring& peer,
                                     const TTransferConnectionExchangeArgs& args) = nullptr;
    void (*receiverStatusChanged)(const std::wstring& peer, const std::wstring& transferId,
                                  const TransferStatusChangedResult& result) = nullptr;
    void (*receiverConnectionExchange)(const std::wstring& peer,
                                       const TTransferConnectionExchangeArgs& args) = nullptr;
    void (*senderStatusError)(const std::wstring& peer, const std::wstring& transferId,
                              const TransferStatusErrorResult& result) = nullptr;
    void (*receiverStatusError)(const std::wstring& peer, const std::wstring& transferId,
                                const TransferStatusErrorResult& result) = nullptr;
    void (*receiverConnectionFail)(const std::wstring& peer, const std::wstring& key) = nullptr;
    void (*sessionStatistics)(const FileTransferStatistics& statistics) = nullptr;
};

// Copies the addresses of an exchange record (only ListenningItems is read).
TInnderConnectionArgs CopyListenningItems(const TTransferConnectionExchangeArgs& args);

// Configuration and query, on the caller's thread.
void RegisterSignals(const TSignalSet& signals);
void RegisterCredential(const std::wstring& credential);
void RegisterStartConfig(const TStartConfiguration* config);
void RegisterLocalConfig(const TTransferLocalConfiguration* config);
void TransferV4QueryUnFinishInfo(const std::wstring& path, const std::wstring& orgName,
                                 std::uint64_t size, const std::wstring& peer,
                                 TTransferQueryInfo& out, EFileType type);

// Requests posted to the guard thread.
void SenderStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                         const std::wstring& path);
void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId);
void SenderCreateConnector(const std::wstring& peer, const TTransferConnectionExchangeArgs& args);
void SenderBanConnection(const std::wstring& peer, const std::wstring& key);
void SenderCreateUPnpConnector(const std::wstring& peer,
                               const TTransferConnectionExchangeArgs& args);
void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                           const TTransferQueryInfo& info);
void ReceiverCloseTransfer(const std::wstring& peer, const std::wstring& transferId);
void ReceiverCompleteTransfer(const std::wstring& peer, const std::wstring& transferId);
void ReceiverCreateConnector(const std::wstring& peer, const TTransferConnectionExchangeArgs& args);
void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key);
void ReceiverTcpRelay(const std::wstring& peer, const std::wstring& relayKey,
                      const wchar_t* const* servers, std::uint32_t count);
void ReceiverCreateHttpTunnel(const std::wstring& peer, const std::wstring& relayKey,
                              const wchar_t* const* servers, std::uint32_t count);
void ReceiverCreateUpnpListener(const std::wstring& peer, const std::wstring& key);
void ReceiverCreateUPnpConnector(const std::wstring& peer,
                                 const TTransferConnectionExchangeArgs& args);
void Clear();

}  // namespace qzftlib

// The engine's external name: the business layer writes TalvexFtV5::SenderStartTransfer.
namespace TalvexFtV5 = qzftlib;
