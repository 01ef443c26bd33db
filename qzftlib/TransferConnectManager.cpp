/*
 * Owns a session's connection methods and moves the race between them forward, one step for each
 * call of RunMethodActors. A step lets the methods update their status, then starts, restarts or
 * retires them by comparing the age of the cycle with each method's window. Offers from the peer
 * bypass the race and go straight to the first method of the matching type. Sockets that methods
 * win come back through PushSocketToConnection, which passes them to the one connection and counts
 * them by type. The clock and the method factory are shared by the whole process.
 */
#include "qzftlib/TransferConnectManager.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "qzftlib/QzftSocketBase.h"

namespace qzftlib {

namespace {

std::int64_t SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Atomic because SetClock may swap the function while sessions are reading the time.
std::atomic<std::int64_t (*)()> g_clock{&SystemSeconds};

std::mutex g_factoryMutex;
TMethodFactory g_factory;

// Stands in for a method kind that has no implementation in this build: it counts its tries
// and gives up at once, so it never holds back the race.
class CPlaceholderMethod : public TransferMethodEntry {
public:
    CPlaceholderMethod(EMethodEntryActorType type, std::int32_t window)
        : m_type(type), m_window(window) {}
    EMethodEntryActorType GetType() const override { return m_type; }
    void StartAction() override { CountTry(); }
    void EndAction() override { MethodStatus(kMethodReady); }
    // A started placeholder stays running only until the next check, so the race moves on to the
    // next method one step later.
    void CheckingBySession() override {
        if (MethodStatus() == kMethodRunning) MethodStatus(kMethodIdle);
    }
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>&) override {
        MethodStatus(kMethodRestart);
    }
    void BanConnectionByPelq(const std::wstring&) override {}
    std::int32_t GetActorStartTime() const override { return m_window; }

private:
    EMethodEntryActorType m_type;
    std::int32_t m_window;
};

std::vector<std::unique_ptr<TransferMethodEntry>> PlaceholderMethods() {
    std::vector<std::unique_ptr<TransferMethodEntry>> methods;
    // The second value is the window in seconds from the start of the cycle, not a duration of the
    // method's own: 8 means that the method may start only while the cycle is younger than 8 s.
    const std::pair<EMethodEntryActorType, std::int32_t> table[] = {
        {kMethodDirectAccept, 1}, {kMethodDirectConnect, 3}, {kMethodUpnpAccept, 5},
        {kMethodUpnpConnect, 5},  {kMethodTcpRelay, 8},      {kMethodHttpRelay, 30}};
    for (const auto& [type, window] : table)
        methods.push_back(std::make_unique<CPlaceholderMethod>(type, window));
    return methods;
}

}  // namespace

void CTransferConnectManager::SetMethodFactory(TMethodFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

void CTransferConnectManager::SetClock(std::int64_t (*seconds)()) {
    g_clock.store(seconds ? seconds : &SystemSeconds);
}

CTransferConnectManager::CTransferConnectManager(ITransferSessionOwner* session,
                                                 CPoolDataVector* sendPool,
                                                 CPoolDataVector* recvPool)
    : m_session(session), m_connection(sendPool, recvPool) {
    m_connection.SetTransferManager(this);
    TMethodFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // Copied under the lock and called after it, so a slow factory does not block other
        // sessions. The factory receives a manager whose method list is still empty.
        factory = g_factory;
    }
    m_methods = factory ? factory(*this) : PlaceholderMethods();
    for (auto& counter : m_socketsWon) counter.store(0);
    for (auto& method : m_methods) method->SetManager(this);
}

CTransferConnectManager::~CTransferConnectManager() {
    // The connection goes first because it was given raw pointers to the methods along with their
    // sockets.
    m_connection.Close();
    for (auto& method : m_methods) {
        method->EndAction();
        // The slot stays in the list as a null pointer until the clear below, and FirstOfType does
        // not test for null, so no request may still arrive at this point.
        method.reset();
    }
    m_methods.clear();
}

// The pointer belongs to the list and stays valid until destruction. The Start... requests do
// nothing when it is null.
TransferMethodEntry* CTransferConnectManager::FirstOfType(std::int32_t type) const {
    for (const auto& method : m_methods)
        if (method->GetType() == type) return method.get();
    return nullptr;
}

void CTransferConnectManager::StartTcpListener(const std::wstring& key) {
    if (auto* m = FirstOfType(kMethodDirectAccept)) m->BeStartAction(key);
}
void CTransferConnectManager::StartTcpConnector(const TInnderConnectionArgs& args) {
    if (auto* m = FirstOfType(kMethodDirectConnect)) m->BeStartAction(args);
}
void CTransferConnectManager::StartUPnpListener(const std::wstring& key) {
    if (auto* m = FirstOfType(kMethodUpnpAccept)) m->BeStartAction(key);
}
void CTransferConnectManager::StartUPnpConnector(const TInnderConnectionArgs& args) {
    if (auto* m = FirstOfType(kMethodUpnpConnect)) m->BeStartAction(args);
}
void CTransferConnectManager::StartTcpRelayConnector(const TRelayServerList& servers,
                                                     const std::wstring& key) {
    if (auto* m = FirstOfType(kMethodTcpRelay)) m->StartConnectTo(servers, key);
}
void CTransferConnectManager::StartHttpRelayConnector(const TRelayServerList& servers,
                                                      const std::wstring& key) {
    if (auto* m = FirstOfType(kMethodHttpRelay)) m->BeStartAction(servers, key);
}

EMethodEntryActorType CTransferConnectManager::PushSocketToConnection(
    const std::shared_ptr<CQzftSocketBase>& socket, TransferMethodEntry* method) {
    const EMethodEntryActorType type = method->GetType();
    // Without a socket nothing is counted or handed over; the caller still gets the type.
    if (!socket) return type;
    m_connection.AddConnection(socket, method);
    // Counted whether or not the connection took it: the statistics count what methods won.
    if (type >= 0 && type < static_cast<std::int32_t>(m_socketsWon.size())) ++m_socketsWon[type];
    return type;
}

void CTransferConnectManager::RunMethodActors() {
    for (auto& method : m_methods) method->CheckingBySession();
    // Read after the checks, which can take time: a relay attempt dropped there may first have to
    // join its threads.
    std::int64_t now = g_clock.load()();

    bool allIdle = true;
    for (auto& method : m_methods)
        if (method->MethodStatus() != kMethodIdle) allIdle = false;
    // Ending the methods makes them ready again, so the first one can start in this same call with
    // an elapsed time of 0.
    if (allIdle) {
        for (auto& method : m_methods) method->EndAction();
        m_cycleStart = now;
    }

    // The first connected method in list order sets the pool size: direct accept and TCP relay
    // both connected give 32, not 16. The request is repeated on each step while the connection
    // lasts.
    for (auto& method : m_methods) {
        if (method->MethodStatus() != kMethodConnected) continue;
        const EMethodEntryActorType type = method->GetType();
        m_session->NotifyResizingSendPool(type == kMethodTcpRelay || type == kMethodHttpRelay ? 16
                                                                                              : 32);
        return;
    }

    std::int64_t elapsed = now - m_cycleStart;
    // The cycle start is 0 at first, so with the system clock the first step comes through here
    // and sets it. A method waiting for a restart is reset as well: if its socket is lost more
    // than 90 s into the cycle, the race begins again with the first method.
    if (elapsed > kCycleSeconds) {
        for (auto& method : m_methods) {
            if (method->MethodStatus() == kMethodConnected) continue;
            method->EndAction();
            method->MethodStatus(kMethodReady);
        }
        // Read again because ending the methods may have waited for their threads, and that time
        // must not count against the new cycle.
        now = g_clock.load()();
        m_cycleStart = now;
        elapsed = 0;
    }

    for (auto& method : m_methods) {
        const TransferMethodStatus status = method->MethodStatus();
        if (status == kMethodRestart) {
            // A lost socket restarts its method at once, whatever its window, and the cycle
            // clock with it, for the methods after it too.
            m_cycleStart = now;
            elapsed = 0;
            method->StartAction();
            method->MethodStatus(kMethodRunning);
            // Going on instead of returning lets a ready method further down start in the same
            // step, now measured from an elapsed time of 0.
            continue;
        }
        // With windows of 1, 3, 5, 5, 8 and 30 s and the third method still running at 5 s, its
        // window has passed and it no longer blocks. The fourth, if still ready, goes idle
        // untried, and the fifth, if ready, starts because 5 is less than 8.
        if (elapsed < method->GetActorStartTime()) {
            if (status == kMethodReady) {
                method->StartAction();
                method->MethodStatus(kMethodRunning);
                return;
            }
            // A running method holds back the methods after it only within its own window.
            if (status == kMethodRunning) return;
            continue;
        }
        // A method that missed its window must become idle, or the test for all methods being idle
        // could not end the cycle before the 90 s limit.
        if (status == kMethodReady) method->MethodStatus(kMethodIdle);
    }
}

void CTransferConnectManager::NotifyBackupConnection() {
    for (auto& method : m_methods) method->NotifyBackupAction();
}

// The key is offered to each method, as the manager does not know which of them holds the session
// it names.
void CTransferConnectManager::BanConnectionByPelq(const std::wstring& key) {
    for (auto& method : m_methods) method->BanConnectionByPelq(key);
}

std::int32_t CTransferConnectManager::GetTryCount(std::int32_t type) const {
    const TransferMethodEntry* method = FirstOfType(type);
    return method ? method->GetTryCount() : 0;
}

std::int32_t CTransferConnectManager::GetSocketsWon(std::int32_t type) const {
    // Types outside the array give 0, matching PushSocketToConnection, which does not count them.
    if (type < 0 || type >= static_cast<std::int32_t>(m_socketsWon.size())) return 0;
    return m_socketsWon[type].load();
}

}  // namespace qzftlib
