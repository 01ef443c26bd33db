// IPelqConnection: what the TCP connection and the HTTP tunnel share.
//
// Contract
// - Public calls come from the business thread. Parsing, matching and the transport's own work
//   run on the connection's thread (the proactor's socket thread, or the tunnel thread).
// - Nothing of the business layer ever runs on the connection's thread: every outcome, server
//   request, connect result and failure is handed over through the post function given at Open,
//   which runs it later on the business thread. No lock is held while it runs.
// - Every request handed to SendPackage gets exactly one final outcome on the business thread:
//   Receive with the final answer, TimeOut, or Failed (also when it could not be written, or the
//   connection failed or was closed first). Each provisional answer other than 188 is reported
//   before it, as a Receive.
// - When a connection fails, the outcomes of all its queued and pending requests are delivered
//   before the failed signal is raised.
// - Deadlines are measured on a steady clock (injectable for tests): a request that stays
//   unanswered for the request time-out (90 s) after its write, or after its last provisional
//   answer, times out; provisional answers never keep it open longer than kMaxRequestOpen after
//   its write.
// - An object handed to the business thread is never touched by the connection's thread again:
//   a provisional answer is delivered as received, and the final answer merged from it and the
//   answers before it is an object of its own.
// - The 188 parts of one answer merge up to the message limit; a merged answer beyond it fails
//   the connection as a parse error (-5), as an oversized message would.
// - What a connection holds between its socket and the business thread is bounded
//   (kMaxHeldBytes): past it the connection stops taking bytes from its transport until the
//   business thread has run enough of what it was handed.
// - The connection mutex guards the pending list (and, in the TCP connection, its queues and write
//   state); it is never held while an outcome, signal or post function runs.
#pragma once

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzprotocol/PelqParser.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/ProxySetting.h"

namespace qzprotocol::pelq {

enum EPelqConnectionType : int {
    ePelqConnectionNone = 0,
    ePelqConnectionTcp = 1,
    ePelqConnectionTcpSecure = 2,  // the secure-port address list; carried like type 1
    ePelqConnectionHttp = 3,       // the HTTP polling tunnel
};

enum EPelqConnectionError : int {
    ePelqConnectionSuccess = 0,
    ePelqConnectFailed = -1,  // TCP connect failed, proxy refused the CONNECT, tunnel did not open
    ePelqWriteFailed = -2,
    ePelqReadFailed = -3,
    ePelqParseFailed = -5,
};

using qzprotocol::TProxySetting;

struct TPelqConnectionConfig {
    EPelqConnectionType type = ePelqConnectionTcp;
    std::wstring server;  // access server host (TCP) or tunnel URL (HTTP)
    int port = 0;
    std::wstring userAgent;   // the tunnel's user-agent text; empty: its default
    std::wstring credential;  // single-sign-in credential, sent by the tunnel as its cookie
    TProxySetting proxy;
};

enum EUplinkPackageType : int {
    eUplinkTimeOut = 0,
    eUplinkFailed = 1,  // not written, or the connection failed or closed before an answer
    eUplinkReceive = 2,
};

// The outcome of one sent request.
struct TUplinkPelqPackage {
    int type = eUplinkFailed;
    PelqRequestPtr request;
    PelqResponsePtr response;  // set for Receive only
};

// A request the server sent.
struct TDownlinkPelqPackage {
    PelqRequestPtr request;
};

using PelqClock = std::chrono::steady_clock;
using PelqCallback = std::function<void(const TUplinkPelqPackage&)>;
// Sees every outcome first and decides whether and when the request's callback runs.
using PelqHook = std::function<void(const TUplinkPelqPackage&, const PelqCallback&)>;
// Runs a function later, once, on the business thread; callable from any thread.
using PelqPostFunction = std::function<void(std::function<void()>)>;
using ConnectResultCallback = std::function<void(EPelqConnectionError)>;

struct TUplinkPending {
    PelqRequestPtr request;    // empty only for the tunnel's outgoing responses
    PelqResponsePtr response;  // the answer kept for merging; the tunnel's outgoing response
    PelqClock::time_point deadline{};
    // The latest the deadline may be moved to by provisional answers.
    PelqClock::time_point openUntil = PelqClock::time_point::max();
    PelqCallback callback;
    // Tunnel only: in a POST body at least once; carried by a POST that got through (never sent
    // again); the number that finds it in the body of the POST under way.
    bool sent = false;
    bool carried = false;
    unsigned long long seq = 0;
};

class IPelqConnection : public std::enable_shared_from_this<IPelqConnection> {
public:
    // The protocol's answer deadline, counted from the write (or the last provisional answer).
    static constexpr std::chrono::seconds kRequestTimeout{90};
    // How long provisional answers can keep one request open, counted from its write.
    static constexpr std::chrono::seconds kMaxRequestOpen{600};
    // What one connection may hold between its socket and the business thread (received
    // messages handed over and not yet run there, counted as they sit in memory): past it the
    // connection reads nothing more until the business thread has worked it down to the half.
    static constexpr std::size_t kMaxHeldBytes = std::size_t{16} << 20;
    static constexpr std::size_t kResumeHeldBytes = kMaxHeldBytes / 2;

    using DownlinkSignal = boost::signals2::signal<void(const TDownlinkPelqPackage&)>;
    using ErrorSignal = boost::signals2::signal<void(EPelqConnectionError)>;

    IPelqConnection();
    virtual ~IPelqConnection();
    IPelqConnection(const IPelqConnection&) = delete;
    IPelqConnection& operator=(const IPelqConnection&) = delete;

    DownlinkSignal& Downlink() { return m_downlinkSignal; }
    // One-shot: each listener hears at most one connect result.
    ErrorSignal& ConnectResult() { return m_connectResultSignal; }
    ErrorSignal& Failed() { return m_failedSignal; }

    void Open(const TPelqConnectionConfig& config, PelqPostFunction post);
    void SendPackage(PelqRequestPtr request, PelqCallback callback);
    void SendPackage(PelqResponsePtr response);
    void Disconnect();
    // The owner lets go: the link closes, and what was still queued or pending gets Failed,
    // posted (never delivered inside this call, which may run in the owner's destructor).
    void Release();
    void SetPelqCallBack(PelqHook hook);
    void SetProxy(const TProxySetting& proxy);

    virtual void ConnectRemoteServer(const std::wstring& host, const std::wstring& port,
                                     ConnectResultCallback callback) {}
    virtual void SetHttpCredential(const std::wstring& credential) {}

    EPelqConnectionType GetType() const { return m_type; }
    const std::wstring& Server() const { return m_server; }
    int Port() const { return m_port; }
    // The proxy and the id change on the business thread and are read on the connection's.
    std::wstring ProxyServer() const { return ProxySetting().m_host; }
    int ProxyPort() const { return ProxySetting().m_port; }
    virtual bool IsConnected() const { return m_connected; }
    bool UseProxy() const { return ProxySetting().m_useFlag != 0; }
    TProxySetting ProxySetting() const;
    std::wstring ConnectionId() const;
    // Received messages handed to the business thread and not yet run (or dropped) there.
    std::size_t HeldBytes() const { return m_held->bytes.load(); }

    // Business-thread entry points, reached through the post function.
    void HandleUplinkPackageEvent(const TUplinkPelqPackage& package, const PelqCallback& callback);
    void HandleDownlinkPackageEvent(const TDownlinkPelqPackage& package);
    void HandleConnectEvent(EPelqConnectionError code);
    void HandleFailedEvent(EPelqConnectionError code);

    // Tests move time instead of waiting for it. Set before Open.
    void SetClock(std::function<PelqClock::time_point()> now) { m_now = std::move(now); }
    PelqClock::time_point Now() const { return m_now ? m_now() : PelqClock::now(); }

protected:
    virtual void InnerOpen(const TPelqConnectionConfig& config) = 0;
    virtual void InnerDisconnect() = 0;
    virtual void InnerSend(PelqRequestPtr request, PelqCallback callback) = 0;
    virtual void InnerSend(PelqResponsePtr response) = 0;
    // By default a release is a disconnect; the real connections post their outcomes instead.
    virtual void InnerRelease() { InnerDisconnect(); }

    // Parser slots, on the connection's thread.
    virtual void OnParsingError();
    void OnRequestReceived(PelqRequestPtr request);
    void OnResponseReceived(PelqResponsePtr response);

    // Hands fn to the business thread, keeping this connection alive until it has run.
    void Post(std::function<void(IPelqConnection&)> fn);
    // The same for a received message of that many bytes: it counts as held until fn has run or
    // been dropped.
    void PostHeld(std::function<void(IPelqConnection&)> fn, std::size_t bytes);
    bool HoldsTooMuch() const { return m_held->bytes.load() >= kMaxHeldBytes; }
    // What is held has fallen below kResumeHeldBytes. Called on whichever thread let go of a held
    // message, never with a lock of ours held.
    virtual void OnHeldDrained() {}
    void PostOutcome(int type, PelqRequestPtr request, PelqCallback callback,
                     PelqResponsePtr response = nullptr);
    // Delivers the Failed outcome of each entry at once (business thread only).
    void FailEntries(std::deque<TUplinkPending>& entries);

    // Removes every due sent entry (whole list: a moved deadline must not hold back those behind
    // it) and returns them. Call with m_mutex held; post their outcomes after releasing it.
    std::vector<TUplinkPending> TakeDueLocked(PelqClock::time_point now);
    // Posts one outcome of the type for each request entry. Never with m_mutex held.
    void PostOutcomes(int type, std::vector<TUplinkPending>& entries);
    // A request written now: its deadline, and how long it may stay open at most.
    void StartDeadline(TUplinkPending& entry, PelqClock::time_point now) const;

    std::wstring LogLine(const wchar_t* what) const;

    std::mutex m_mutex;
    std::deque<TUplinkPending> m_pending;
    CPelqParser m_parser;
    std::atomic<bool> m_connected{false};

private:
    struct THeldCount {
        std::atomic<std::size_t> bytes{0};
    };
    class CHeldToken;

    mutable std::mutex m_configMutex;  // m_proxy and m_connectionId
    std::shared_ptr<THeldCount> m_held = std::make_shared<THeldCount>();

    DownlinkSignal m_downlinkSignal;
    ErrorSignal m_connectResultSignal;
    ErrorSignal m_failedSignal;
    std::wstring m_connectionId;
    EPelqConnectionType m_type = ePelqConnectionTcp;
    std::wstring m_server;
    TProxySetting m_proxy;
    int m_port = 0;
    PelqHook m_hook;
    PelqPostFunction m_post;
    std::function<PelqClock::time_point()> m_now;
};

// Message text as a log may show it: the values of challenge and answer lines are masked.
std::wstring MaskPelqText(const std::wstring& text);
std::wstring LoggableRequestText(const CPelqRequest& request);

}  // namespace qzprotocol::pelq
