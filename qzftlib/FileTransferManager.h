// The engine's process-wide centre: its sessions, its configuration and the guard thread.
//
// Contract:
// - Every change to the session lists and every start, cancel and connection request for a
//   session runs on the guard thread, one operation at a time, in the order the posts took the
//   guard lock; so the session lists need no lock. PostFunction never blocks for longer than
//   that lock and may be called from any thread, the guard thread included.
// - An operation for a peer without a session of the needed kind is dropped without a report.
//   Only the two starts and a sender ban create a session; a session that is finishing (its
//   thread has left its loop) is never given new work: a start creates a new session beside it.
// - Configuration setters write on the caller's thread under the configuration mutex; readers
//   on any engine thread take copies under it.
// - ExitGuardThread stops the guard thread and returns once it has ended; operations still
//   queued are not run. After it no session is started, stopped or removed.
// - The instance lives until the process ends (never destroyed while the program runs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CReceiverSession;
class CSenderSession;

class CFileTransferManager {
public:
    using TOperation = std::function<void()>;

    static CFileTransferManager& GetInstance();

    void SetTempPath(const std::wstring& directory);
    std::wstring GetTempPath() const;
    void SetConfiguration(const TStartConfiguration& config);
    void SetCredential(const std::wstring& credential);
    void SetLocalSid(const std::wstring& sid);
    std::vector<std::wstring> GetTcpRelayServers() const;
    std::vector<std::wstring> GetHttpRelayServers() const;
    std::wstring GetCredential() const;
    std::wstring GetProxyAddress() const;
    std::wstring GetProxyHost() const;
    std::uint16_t GetProxyPort() const;
    std::wstring GetProxyUser() const;
    std::wstring GetProxyPassword() const;
    std::int64_t LocalSid() const;

    // Guard thread only.
    CSenderSession* FindSenderSession(const std::wstring& peer) const;
    CReceiverSession* FindReceiverSession(const std::wstring& peer) const;
    CSenderSession* FindOrCreateSenderSession(const std::wstring& peer);
    CReceiverSession* FindOrCreateReceiverSession(const std::wstring& peer);
    std::size_t SenderSessionCount() const { return m_senders.size(); }
    std::size_t ReceiverSessionCount() const { return m_receivers.size(); }

    void PostFunction(TOperation operation);
    void ExitGuardThread();
    bool IsGuardRunning() const;

    // The operations the entry functions post (guard thread).
    void SenderStartTransferInGuard(const std::wstring& peer, const std::wstring& transferId,
                                    const std::wstring& path);
    void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId);
    void SenderCreateDirectClient(const std::wstring& peer, const TInnderConnectionArgs& args);
    void SenderBanConnection(const std::wstring& peer, const std::wstring& key);
    void SenderCreateUPnpConnector(const std::wstring& peer, const TInnderConnectionArgs& args);
    void FinishSenderSession(const std::wstring& peer);
    void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                               const TInnerTransferQueryInfo& info);
    void ReceiverCloseTransfer(const std::wstring& peer, const std::wstring& transferId);
    void ReceiverCompleteTransfer(const std::wstring& peer, const std::wstring& transferId);
    void ReceiverCreateDirectClient(const std::wstring& peer, const TInnderConnectionArgs& args);
    void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key);
    void ReceiverTransfer(const std::wstring& peer, const TRelayServerList& servers,
                          const std::wstring& key);
    void ReceiverCreateHttpTunnel(const std::wstring& peer, const TRelayServerList& servers,
                                  const std::wstring& key);
    void ReceiverCreateUPnpListener(const std::wstring& peer, const std::wstring& key);
    void ReceiverCreateUPnpConnector(const std::wstring& peer, const TInnderConnectionArgs& args);
    // Posted by a sender session's thread as its last act: destroys that very session.
    void FinishSenderSession(CSenderSession* session);
    void FinishReceiverSession(const std::wstring& peer);
    void FinishReceiverSession(CReceiverSession* session);

    // Destroys every sender session, then every receiver session (never while the program runs).
    ~CFileTransferManager();

private:
    CFileTransferManager();
    void GuardThreadRun();

    // Shared pointers so that this file's users need not see the session classes.
    std::list<std::shared_ptr<CSenderSession>> m_senders;
    std::list<std::shared_ptr<CReceiverSession>> m_receivers;

    mutable std::mutex m_configMutex;
    std::vector<std::wstring> m_tcpRelays;
    std::vector<std::wstring> m_httpRelays;
    std::wstring m_tempPath;
    std::wstring m_credential;
    std::wstring m_localSid;
    std::wstring m_proxyHost;
    std::uint16_t m_proxyPort = 0;
    std::wstring m_proxyAddress;
    std::wstring m_proxyUser;
    std::wstring m_proxyPassword;

    mutable std::mutex m_guardMutex;
    std::condition_variable m_guardCondition;
    std::deque<TOperation> m_queue;
    bool m_exit = false;
    std::thread m_guardThread;
};

// Session ends, posted by the engine's own session threads.
void FinishSenderSession(const std::wstring& peer);
void FinishReceiverSession(const std::wstring& peer);

}  // namespace qzftlib
