// The interface every connection method of a session implements, and the status protocol
// through which the session's race (CTransferConnectManager) sees it.
//
// Contract:
// - A method's attempts run on threads of its own; every start of an attempt first stops and
//   joins the attempt thread it replaces. A method hands each socket it won to its manager's
//   PushSocketToConnection; it never sends or receives on a socket after that.
// - The status is read and written under the method's mutex (MethodStatus). The manager sets
//   "running" after StartAction; the method sets "connected" and "idle" from CheckingBySession
//   and its own threads, "restart" from RemoveSocketBase, "ready" from EndAction.
// - The race calls StartAction, EndAction, CheckingBySession and NotifyBackupAction on the
//   sender session thread; the Be/Start requests and BanConnectionByPelq come from the guard
//   thread; RemoveSocketBase comes from the connection thread. A method must therefore guard
//   what those threads share.
// - The start requests below have empty defaults: each method overrides the ones its kind
//   answers, so the manager can route a request without knowing the method's class.
// - Methods report to the business layer only through connection exchanges and connection
//   failures (SingalManager.h), never with an error text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzftlib/FileTransferV5.h"

namespace qzftlib {

class CQzftSocketBase;
class CTransferConnectManager;

enum EMethodEntryActorType : std::int32_t {
    kMethodDirectAccept = 1,
    kMethodDirectConnect = 2,
    kMethodTcpRelay = 3,
    kMethodHttpRelay = 4,
    kMethodUpnpAccept = 5,
    kMethodUpnpConnect = 6,
};

enum TransferMethodStatus : std::int32_t {
    kMethodReady = 0,      // may be started when its window allows
    kMethodRunning = 1,    // an attempt is under way
    kMethodRestart = 2,    // one of its sockets failed and was removed
    kMethodConnected = 3,  // at least one of its sockets is up
    kMethodIdle = 4,       // not started in this cycle, or all its attempts ended
};

// Relay servers shared by the posted request and the method that uses them.
using TRelayServerList = std::shared_ptr<const std::vector<std::wstring>>;

class TransferMethodEntry {
public:
    virtual ~TransferMethodEntry() = default;

    virtual EMethodEntryActorType GetType() const = 0;
    virtual void StartAction() = 0;
    virtual void EndAction() = 0;
    virtual void CheckingBySession() = 0;
    virtual void NotifyBackupAction() = 0;
    virtual void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) = 0;
    virtual void BanConnectionByPelq(const std::wstring& key) = 0;
    // The race's window of this method, in seconds from the cycle start.
    virtual std::int32_t GetActorStartTime() const = 0;
    virtual void SetManager(CTransferConnectManager* manager) { m_manager = manager; }

    // Requests routed by the manager (receiving side and peer answers).
    virtual void BeStartAction(const std::wstring& /*key*/) {}
    virtual void BeStartAction(const TInnderConnectionArgs& /*args*/) {}
    virtual void BeStartAction(const TRelayServerList& /*servers*/, const std::wstring& /*key*/) {}
    virtual void StartConnectTo(const TRelayServerList& /*servers*/, const std::wstring& /*key*/) {}

    TransferMethodStatus MethodStatus() const {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        return m_status;
    }
    void MethodStatus(TransferMethodStatus status) {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = status;
    }
    std::int32_t GetTryCount() const { return m_tryCount.load(); }

protected:
    CTransferConnectManager* Manager() const { return m_manager; }
    void CountTry() { ++m_tryCount; }

private:
    CTransferConnectManager* m_manager = nullptr;
    mutable std::mutex m_statusMutex;
    std::atomic<std::int32_t> m_tryCount{0};
    TransferMethodStatus m_status = kMethodIdle;
};

}  // namespace qzftlib
