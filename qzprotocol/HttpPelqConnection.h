// CHttpPelqConnection: Pelq through the HTTP polling tunnel.
//
// Contract (besides IPelqConnection's)
// - A thread of its own posts, cycle after cycle, one HTTP request to the tunnel address carrying
//   every message waiting to go out (or a short poll), and feeds the messages of each reply to the
//   parser. It keeps this connection alive while it runs.
// - The business thread queues (InnerSend), changes the credential and disconnects. Disconnect
//   never waits on the network: it cuts a POST under way short and returns; the thread sends the
//   close request with short limits and ends by itself. Abort (the stack going, or the last
//   owner) also cuts the close request short; only then is the thread joined, so a join never
//   waits on a silent or trickling server.
// - Every POST has a whole-transfer limit besides its stall limit, so a server that trickles
//   bytes cannot keep a cycle (and the time-outs checked between cycles) from coming round.
// - A reply past the cap (room for two messages at the message limit) is a reply that cannot be
//   framed: the tunnel fails as on a parse error (-5; -1 while it opens), and what the POST
//   carried is never sent again.
// - A request handed over after Disconnect, after a failure or after a parse error gets Failed
//   at once; a request that timed out is taken out of every later POST. When the thread ends
//   (Disconnect, Term, Abort, a failure), every request still waiting gets Failed, whoever still
//   holds the tunnel.
// - A credential that cannot be sent as a cookie line fails the tunnel rather than going out
//   without it.
// - Answers to server requests go out in the order they were queued, ahead of queued requests.
// - While what the replies brought waits for the business thread past kMaxHeldBytes, no POST
//   goes out; the next cycle comes once that thread has worked it down.
// - Waiting and time go through a waiter, so tests can run the cycle timings on virtual time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "qzprotocol/PelqConnection.h"
#include "qzsys/HttpRequest.h"

namespace qzprotocol::pelq {

// Time and waiting for the tunnel thread.
class ITunnelWaiter {
public:
    virtual ~ITunnelWaiter() = default;
    virtual PelqClock::time_point Now() = 0;
    // Waits on cv (lock held) until wake() holds or the time has come; time_point::max() waits
    // for wake() alone.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           PelqClock::time_point until, const std::function<bool()>& wake) = 0;
};

class CHttpPelqConnection : public IPelqConnection {
public:
    // The tunnel's state.
    enum EState { eMade = 0, eConnecting = 1, eConnected = 2, eDisconnected = 3 };

    // The cycle's timings.
    static constexpr std::chrono::seconds kFirstPost{2};
    static constexpr std::chrono::seconds kAfterData{2};
    static constexpr std::chrono::seconds kAfterPoll{9};
    static constexpr std::chrono::milliseconds kQuickRetry{200};
    static constexpr std::chrono::seconds kBackOff{40};
    static constexpr char kPoll[] = "SIPP";

    static std::shared_ptr<CHttpPelqConnection> Create(const std::wstring& userAgent);
    ~CHttpPelqConnection() override;

    void SetHttpCredential(const std::wstring& credential) override;
    // Tells the thread to stop, without waiting for it; the close request still goes out.
    void Term();
    // Term, and the close request is cut short too: after it the thread ends at once.
    void Abort();
    // Whether the thread has run to its end (it may still need a join).
    bool HasEnded() const { return m_ended; }
    // Waits for the thread to end (from any thread but its own). After Abort it waits for no
    // server; without it, for the close request at most.
    void Join();
    int State() const { return m_state; }

    // The limits each POST and the close request get unless a test sets others.
    static qzsys::http::THttpLimits DefaultPostLimits();
    static qzsys::http::THttpLimits DefaultCloseLimits();

    // Tests: virtual time, and the limits of the POSTs and of the close request.
    void SetWaiter(std::shared_ptr<ITunnelWaiter> waiter) { m_waiter = std::move(waiter); }
    void SetLimits(const qzsys::http::THttpLimits& post, const qzsys::http::THttpLimits& close) {
        m_postLimits = post;
        m_closeLimits = close;
    }

protected:
    explicit CHttpPelqConnection(const std::wstring& userAgent);

    void InnerOpen(const TPelqConnectionConfig& config) override;
    void InnerDisconnect() override;
    void InnerSend(PelqRequestPtr request, PelqCallback callback) override;
    void InnerSend(PelqResponsePtr response) override;
    void InnerRelease() override;
    void OnParsingError() override;
    void OnHeldDrained() override { Wake(); }

private:
    struct TPostResult {
        bool refused = false;  // a header could not be written: nothing was sent
        bool transported = false;
        bool tooLarge = false;  // the reply passed the cap: it reached us, and cannot be read
        long status = 0;
        bool hasHeader = false;
        std::string body;
    };

    void Run();
    TPostResult PostBody(const std::string& url, const std::string& body, bool close);
    void SendClose(const std::wstring& tunnelId);
    void HandleReply(const TPostResult& reply, PelqClock::time_point& next);
    std::string Url(const char* t, unsigned counter) const;
    // Stops the tunnel for good and reports it: a connect result while it is opening, else the
    // outcomes of every request and then the failed signal.
    void FailTunnel(EPelqConnectionError code);
    // Posts Failed for every request still waiting (the tunnel has stopped for good).
    void FailLeftovers();
    std::wstring Credential() const;
    void Wake();

    std::atomic<int> m_state{eMade};
    std::thread m_thread;
    std::condition_variable m_cv;
    mutable std::mutex m_credentialMutex;
    std::wstring m_credential;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    unsigned long long m_seq = 0;  // guarded by m_mutex
    bool m_wake = false;           // guarded by m_mutex
    std::string m_userAgent;
    // Tunnel thread only.
    bool m_reconnect = false;
    bool m_opened = false;  // the server took this tunnel: it is owed a close request
    int m_retry500 = 1;
    std::wstring m_tunnelId;

    std::shared_ptr<ITunnelWaiter> m_waiter;
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_abort =
        std::make_shared<qzsys::http::CHttpAbortSignal>();
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_closeAbort =
        std::make_shared<qzsys::http::CHttpAbortSignal>();
    qzsys::http::THttpLimits m_postLimits = DefaultPostLimits();
    qzsys::http::THttpLimits m_closeLimits = DefaultCloseLimits();
};

}  // namespace qzprotocol::pelq
