// Everything the engine does with one peer in one direction: a sender session sends the items
// offered to a peer, a receiver session receives what a peer sends.
//
// Contract:
// - The guard thread (FileTransferManager.h) creates sessions, gives them items, cancels items,
//   forwards the peer's connection offers and destroys them. The session thread, started with
//   the first item, does the work: it drives the tunnels (and, on the sending side, the method
//   race) until nothing is left, marks the session finishing, and posts the session's end to
//   the guard thread as its last act. A finishing session takes no new item: the guard thread
//   gives a later start for the same peer a new session, so no item is lost to a dying one.
// - Construction makes the pool controller, then the connection manager over the controller's
//   pools. Destruction joins the thread, reports the statistics once (slot 8), then destroys
//   the connection manager (joining the connection and method threads), then the controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CReceiverPoolController;
class CSenderPoolController;
// A wide decimal read from an optional sign and its leading digits; 0 when there are none.
std::int64_t _wtoi64(const std::wstring& text);

class CSenderSession : public ITransferSessionOwner {
public:
    explicit CSenderSession(const std::wstring& peer);
    ~CSenderSession() override;
    CSenderSession(const CSenderSession&) = delete;
    CSenderSession& operator=(const CSenderSession&) = delete;

    bool IsSenderSide() const override { return true; }
    std::wstring GetPeerUri() const override { return m_peer; }
    std::int64_t GetPeerSid() const override;
    // False, and nothing done, once the session is finishing: the caller starts the item on a
    // new session instead.
    bool StartTransferItem(const std::wstring& transferId, const std::wstring& path);
    void CloseTransferItem(const std::wstring& transferId);
    void CloseAllTransferItems();
    void BanConnectionByPelq(const std::wstring& key);
    void CreateDirectClient(const TInnderConnectionArgs& args);
    void CreateUPnpConnector(const TInnderConnectionArgs& args);
    CTransferConnectManager* GetTransferConnectManager() const { return m_manager.get(); }
    CSenderPoolController* GetPoolController() const { return m_controller.get(); }
    void NotifyResizingSendPool(int n) override;
    // True once the thread has left its loop: the guard thread then starts a new session.
    bool IsFinishing() const { return m_finishing.load(); }

private:
    void ThreadRun();
    std::uint8_t NextTunnelId();

    std::wstring m_peer;  // first: the controller reads it while it is made
    // The thread's one wait on both pools; outlives the connection, which signals it.
    CPoolWaiter m_waiter;
    std::unique_ptr<CSenderPoolController> m_controller;
    std::unique_ptr<CTransferConnectManager> m_manager;
    // Guards "finishing" against a start arriving while the thread decides to end.
    std::mutex m_stateMutex;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finishing{false};
    std::thread m_thread;
    std::uint8_t m_tunnelCounter = 0;
};

class CReceiverSession : public ITransferSessionOwner {
public:
    explicit CReceiverSession(const std::wstring& peer);
    ~CReceiverSession() override;
    CReceiverSession(const CReceiverSession&) = delete;
    CReceiverSession& operator=(const CReceiverSession&) = delete;

    bool IsSenderSide() const override { return false; }
    std::wstring GetPeerUri() const override { return m_peer; }
    std::int64_t GetPeerSid() const override;
    void NotifyResizingSendPool(int) override {}
    // False, and nothing done, once the session is finishing.
    bool StartTransferItem(const std::wstring& transferId, const TInnerTransferQueryInfo& info);
    void CloseTransferItem(const std::wstring& transferId);
    void CompleteTransferItem(const std::wstring& transferId);
    void CloseAllTransferItems();
    void CreateDirectClient(const TInnderConnectionArgs& args);
    void ReceiverCreateListener(const std::wstring& key);
    void CreateConnect2Transfer(const TRelayServerList& servers, const std::wstring& key);
    void CreateHttpClient(const TRelayServerList& servers, const std::wstring& key);
    void CreateUPnpConnector(const TInnderConnectionArgs& args);
    void CreateUPnpListener(const std::wstring& key);
    CTransferConnectManager* GetTransferConnectManager() const { return m_manager.get(); }
    CReceiverPoolController* GetPoolController() const { return m_controller.get(); }
    bool IsFinishing() const { return m_finishing.load(); }

private:
    void ThreadRun();

    std::wstring m_peer;
    std::unique_ptr<CReceiverPoolController> m_controller;
    std::unique_ptr<CTransferConnectManager> m_manager;
    std::mutex m_stateMutex;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finishing{false};
    std::thread m_thread;
};

}  // namespace qzftlib
