// CHttpPelqConnection: Pelq through the HTTP polling tunnel.
//
// Contract (besides IPelqConnection's)
// - A thread of its own posts, cycle after cycle, one HTTP request to the tunnel address carrying
//   every message waiting to go out (or a short poll), and feeds the messages of each reply to the
//   parser. It keeps this connection alive while it runs.
// - The business thread queues (InnerSend), changes the credential and disconnects. Disconnect
//   cuts a POST under way short, sends the close request with short limits, and waits for the
//   thread: a stalled server cannot freeze it for longer than those limits.
// - Answers to server requests go out in the order they were queued, ahead of queued requests.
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
    // Tells the thread to stop, without waiting for it.
    void Term();
    // Waits for a stopped thread to end (from any thread but its own).
    void Join();
    int State() const { return m_state; }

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

private:
    struct TPostResult {
        bool transported = false;
        long status = 0;
        bool hasHeader = false;
        std::string body;
    };

    void Run();
    TPostResult PostBody(const std::string& url, const std::string& body, bool close);
    void SendClose(const std::wstring& tunnelId);
    void HandleReply(const TPostResult& reply, PelqClock::time_point& next);
    std::string Url(const char* t, unsigned counter) const;
    std::wstring Credential() const;
    void Wake();

    std::atomic<int> m_state{eMade};
    std::thread m_thread;
    std::condition_variable m_cv;
    mutable std::mutex m_credentialMutex;
    std::wstring m_credential;
    std::atomic<bool> m_stop{false};
    bool m_wake = false;  // guarded by m_mutex
    std::string m_userAgent;
    // Tunnel thread only.
    bool m_reconnect = false;
    int m_retry500 = 1;
    std::wstring m_tunnelId;

    std::shared_ptr<ITunnelWaiter> m_waiter;
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_abort =
        std::make_shared<qzsys::http::CHttpAbortSignal>();
    qzsys::http::THttpLimits m_postLimits;
    qzsys::http::THttpLimits m_closeLimits{std::chrono::milliseconds(5000),
                                           std::chrono::seconds(5)};
};

}  // namespace qzprotocol::pelq
