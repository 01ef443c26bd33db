// The transfer engine as the business transfer manager drives it: the entry
// functions it calls and the records that cross them, behind one narrow
// interface so that the manager's logic does not depend on how the engine is
// built.
//
// Contract:
// - One process-wide engine (TransferEngine()). SetTransferEngine replaces it
//   on the main thread while no session uses it (start-up, tests).
// - Every start, close and connector call copies its arguments and returns
//   at once; its outcome comes back only as a report, on an engine thread,
//   through the manager's static report functions (FileTransferManager.h).
//   The registrations and the unfinished-receive query act before they return.
// - The default engine is this process's own (TransferEngineAdapter.h);
//   SetTransferEngine(nullptr) restores it. Tests install the recording one,
//   which keeps every call as a line of text and moves nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzbiz/transfer/RelayServerList.h"
#include "qzbiz/transfer/TransferSignalling.h"

namespace qzbiz {

// What kind of thing a receive is, as the unfinished-receive list keeps it.
enum EFileType : int {
    FILE_TYPE_NONE = 0,
    FILE_TYPE_PICTURE = 1,
    FILE_TYPE_FOLDER = 2,
    FILE_TYPE_FILE = 3
};

struct TTransferQueryInfo {
    bool found = false;
    std::uint64_t size = 0;
    std::uint64_t transferred = 0;
    std::wstring name;
    std::wstring peer;
    std::wstring path;
    int kind = 0;  // to ReceiverStartTransfer: the EFileType accepted, fixed from then on
};

// The connection material the engine reports for a transfer's peer.
struct TListenPleaseRequest {
    std::wstring key;
    bool upnp = false;
};
struct TConnectionExchange {
    std::vector<TDirectConn> candidates;
    std::optional<TListenPleaseRequest> listenPlease;
    std::optional<std::wstring> tcpRelayKey;
    std::optional<std::wstring> httpRelayKey;
};

// A status report: 1 progress, 2 finished, 3 item information.
struct TTransferStatus {
    int type = 0;
    std::uint64_t bytes = 0;
};

class ITransferEngine {
public:
    virtual ~ITransferEngine() = default;

    // Hands the manager's eight report functions to the engine (the last
    // registration wins).
    virtual void RegisterSignals() = 0;
    virtual void RegisterCredential(const std::wstring& credential) = 0;
    virtual void RegisterStartConfig(const TRelayStartConfiguration& config) = 0;
    virtual void RegisterLocalConfig(const std::wstring& ownSid, const std::wstring& cachePath) = 0;

    virtual void SenderStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                                     const std::wstring& localPath) = 0;
    virtual void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                                       const TTransferQueryInfo& info) = 0;
    virtual void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId) = 0;
    virtual void ReceiverCloseTransfer(const std::wstring& peer,
                                       const std::wstring& transferId) = 0;

    virtual void SenderCreateConnector(const std::wstring& peer,
                                       const std::vector<TDirectConn>& candidates) = 0;
    virtual void ReceiverCreateConnector(const std::wstring& peer,
                                         const std::vector<TDirectConn>& candidates) = 0;
    virtual void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key) = 0;
    virtual void ReceiverTcpRelay(const std::wstring& peer, const std::wstring& key,
                                  const std::vector<std::wstring>& servers) = 0;
    virtual void ReceiverCreateHttpTunnel(const std::wstring& peer, const std::wstring& key,
                                          const std::vector<std::wstring>& servers) = 0;

    // Synchronous: an unfinished earlier receive of the same name, size and
    // peer (and path, when one is given).
    virtual TTransferQueryInfo QueryUnFinishInfo(const std::wstring& path, const std::wstring& name,
                                                 std::uint64_t size, const std::wstring& peer,
                                                 EFileType kind) = 0;

    // The program quits: stops the engine's guard thread and returns once it has ended.
    // From then on the engine starts, stops and removes no session; the calls above still
    // return at once and change nothing.
    virtual void ExitGuardThread() = 0;
};

// Keeps every call as one line ("SenderStartTransfer <peer> <id> <path>"...),
// under a lock so that tests may read it from any thread. The query answers
// what SetUnfinished gave for the same name, size, peer (and path).
class CRecordingTransferEngine : public ITransferEngine {
public:
    void RegisterSignals() override;
    void RegisterCredential(const std::wstring& credential) override;
    void RegisterStartConfig(const TRelayStartConfiguration& config) override;
    void RegisterLocalConfig(const std::wstring& ownSid, const std::wstring& cachePath) override;
    void SenderStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                             const std::wstring& localPath) override;
    void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                               const TTransferQueryInfo& info) override;
    void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId) override;
    void ReceiverCloseTransfer(const std::wstring& peer, const std::wstring& transferId) override;
    void SenderCreateConnector(const std::wstring& peer,
                               const std::vector<TDirectConn>& candidates) override;
    void ReceiverCreateConnector(const std::wstring& peer,
                                 const std::vector<TDirectConn>& candidates) override;
    void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key) override;
    void ReceiverTcpRelay(const std::wstring& peer, const std::wstring& key,
                          const std::vector<std::wstring>& servers) override;
    void ReceiverCreateHttpTunnel(const std::wstring& peer, const std::wstring& key,
                                  const std::vector<std::wstring>& servers) override;
    TTransferQueryInfo QueryUnFinishInfo(const std::wstring& path, const std::wstring& name,
                                         std::uint64_t size, const std::wstring& peer,
                                         EFileType kind) override;
    void ExitGuardThread() override;

    void SetUnfinished(const TTransferQueryInfo& entry);
    std::vector<std::string> Take();
    std::vector<std::string> Calls() const;
    // The last start configuration and credential registered.
    TRelayStartConfiguration LastStartConfig() const;
    std::wstring LastCredential() const;

private:
    void Add(std::string line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<TTransferQueryInfo> m_unfinished;
    TRelayStartConfiguration m_startConfig;
    std::wstring m_credential;
};

ITransferEngine& TransferEngine();
void SetTransferEngine(std::shared_ptr<ITransferEngine> engine);

}  // namespace qzbiz
