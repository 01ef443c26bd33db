// CPelqStack and CPelqUserAgent: how the business layer gets and uses Pelq connections.
//
// Contract
// - Every operation runs on the business thread, and so does every callback and signal of this
//   file. The proactor thread and each tunnel thread reach it only through the post function.
// - A stack makes its proactor at the first TCP connect and owns it; each successful connect
//   hands the caller a user agent that keeps its connection alive.
// - ConnectServer always answers its callback once: a connection type it cannot make is reported
//   as a failed connect (-1) rather than left unanswered.
// - A user agent relays its connection's server requests and its loss; destroying the agent
//   silences every listener of the connection and closes its link (what was still pending gets
//   Failed, posted).
// - Threads: destroying the stack ends every tunnel thread it made, whoever still holds the
//   tunnel, after cutting its transfers short, so it never waits on the network; a tunnel that
//   failed to open ends by itself at once and holds nothing after. The proactor's thread ends
//   with the stack (or at Stop), never waiting for a name lookup.
// - Every request still queued or pending on a connection of this stack when the stack stops or
//   goes gets its one outcome (Failed), also when its agent is still held.
#pragma once

#include <memory>
#include <vector>

#include "qzprotocol/PelqConnection.h"
#include "qzsys/NameLookup.h"

namespace qzsys::proactor {
class tcp_proactor;
}

namespace qzprotocol::pelq {

class CHttpPelqConnection;
class CTcpPelqConnection;
class CPelqUserAgent;
class ITunnelWaiter;

struct TPelqConnectionResult {
    EPelqConnectionError code = ePelqConnectFailed;
    std::shared_ptr<CPelqUserAgent> agent;  // set when the code is 0
};

using PelqConnectCallback = std::function<void(const TPelqConnectionResult&)>;

class CPelqUserAgent {
public:
    explicit CPelqUserAgent(std::shared_ptr<IPelqConnection> connection);
    ~CPelqUserAgent();
    CPelqUserAgent(const CPelqUserAgent&) = delete;
    CPelqUserAgent& operator=(const CPelqUserAgent&) = delete;

    IPelqConnection::DownlinkSignal& Downlink() { return m_downlinkSignal; }
    IPelqConnection::ErrorSignal& Disconnected() { return m_disconnectedSignal; }

    // Takes the next call id; CSeq number 1.
    PelqRequestPtr CreatePelqRequest(const std::wstring& method, const std::wstring& address,
                                     const std::wstring& from);
    PelqRequestPtr CreatePelqRequest(const std::wstring& method, const std::wstring& address,
                                     const std::wstring& from, int callId, int cseq);
    int GetNextCallId() { return ++m_callId; }
    // Carries over the request's F, I and Q headers, each when present, and nothing else.
    PelqResponsePtr CreatePelqResponse(int statusCode, const std::wstring& reasonPhrase,
                                       const CPelqRequest& request);

    void SendPackage(PelqRequestPtr request, PelqCallback callback);
    void SendPackage(PelqResponsePtr response);
    void Disconnect();
    EPelqConnectionType GetConnectionType() const { return m_connection->GetType(); }
    TProxySetting GetProxySetting() const { return m_connection->ProxySetting(); }
    bool IsConnected() const { return m_connection->IsConnected(); }
    void SetHttpCredential(const std::wstring& credential);
    void SetPelqCallBack(PelqHook hook);
    void ConnectRemoteServer(const std::wstring& host, const std::wstring& port,
                             ConnectResultCallback callback);
    const std::shared_ptr<IPelqConnection>& Connection() const { return m_connection; }

private:
    IPelqConnection::DownlinkSignal m_downlinkSignal;
    IPelqConnection::ErrorSignal m_disconnectedSignal;
    std::shared_ptr<IPelqConnection> m_connection;
    boost::signals2::scoped_connection m_failedSlot;
    boost::signals2::scoped_connection m_downlinkSlot;
    int m_callId = 0;
};

class CPelqStack {
public:
    explicit CPelqStack(PelqPostFunction post);
    ~CPelqStack();
    CPelqStack(const CPelqStack&) = delete;
    CPelqStack& operator=(const CPelqStack&) = delete;

    void ConnectServer(const TPelqConnectionConfig& config, PelqConnectCallback callback);
    // A TCP connection to the user's HTTP proxy, whose CONNECT goes out later through the agent's
    // ConnectRemoteServer when deferred.
    void ConnectProxy(const TProxySetting& proxy, PelqConnectCallback callback, bool deferred);
    // Releases the proactor (its thread ends once nothing else holds it) without waiting on the
    // network. Its connections go with it: what they had queued or pending gets Failed, and a
    // connect still under way gets -1.
    void Stop();

    // Tests: the clock every connection made from now on reads.
    void SetClock(std::function<PelqClock::time_point()> now) { m_now = std::move(now); }
    // The name lookup of every TCP connect (empty: the system's). Set before the first connect.
    void SetResolver(qzsys::proactor::Resolver resolver) { m_resolver = std::move(resolver); }
    void SetTunnelWaiter(std::shared_ptr<ITunnelWaiter> waiter) {
        m_tunnelWaiter = std::move(waiter);
    }
    // Tunnels this stack made whose thread has not ended.
    std::size_t TunnelCount() const;

private:
    void ConnectTcpServer(const TPelqConnectionConfig& config, PelqConnectCallback callback,
                          const TProxySetting* deferredProxy);
    void ConnectHttpServer(const TPelqConnectionConfig& config, PelqConnectCallback callback);
    void OnConnected(const std::shared_ptr<IPelqConnection>& connection, EPelqConnectionError code,
                     const PelqConnectCallback& callback);
    void OnHttpConnected(const std::shared_ptr<CHttpPelqConnection>& connection,
                         EPelqConnectionError code, const PelqConnectCallback& callback);
    void KeepUntilLater(std::shared_ptr<IPelqConnection> connection);
    void ForgetEndedTunnels();
    // The proactor is gone: its streams closed without a word to their connections.
    void StopProactor();

    std::shared_ptr<qzsys::proactor::tcp_proactor> m_proactor;
    // Every tunnel made, held weakly: its agent (or its own thread) keeps it alive.
    std::vector<std::weak_ptr<CHttpPelqConnection>> m_tunnels;
    // Every TCP connection made over the proactor, held weakly likewise.
    std::vector<std::weak_ptr<CTcpPelqConnection>> m_tcpConnections;
    qzsys::proactor::Resolver m_resolver;
    PelqPostFunction m_post;
    std::function<PelqClock::time_point()> m_now;
    std::shared_ptr<ITunnelWaiter> m_tunnelWaiter;
    // Lets connect results that arrive after the stack is gone find it gone.
    std::shared_ptr<CPelqStack*> m_alive;
};

}  // namespace qzprotocol::pelq
