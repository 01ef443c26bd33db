// CTcpPelqConnection: Pelq over one TCP stream of the proactor, directly or through an HTTP
// proxy's CONNECT.
//
// Contract (besides IPelqConnection's)
// - The proactor calls the handle_* members on the socket thread; the business thread calls the
//   public operations. Sends are carried to the socket thread by the stream's post; one write is
//   on the wire at a time, queued responses go before queued requests, and requests leave in the
//   order they were sent. A request's deadline starts when its write completes.
// - A request that cannot be written (the stream is closed, failed or gone) gets Failed.
// - A failure (write -2, read -3, parse -5, proxy -1) fails every queued and pending request,
//   closes the stream, and then raises the failed signal. A connect that never stood (refused,
//   or the proxy said no) also gets its connect result, -1, so whoever waits for it hears.
// - The proxy's reply is gathered until its blank line (at most kMaxProxyReply bytes); Pelq bytes
//   that follow it in the same read are not lost. A proxy that says nothing fails the connect
//   after the connect time-out (30 s), as a silent HTTP server would.
// - A write during which the socket takes no byte for the stall limit (60 s: the peer reads
//   nothing) fails the connection like a write error (-2); a slow write that moves goes on.
// - Once the stream is lost or closed, the parser's buffers are given back at once, whoever
//   still holds the connection.
// - While it holds too much for the business thread (kMaxHeldBytes), the stream reads nothing;
//   the peer is held back by TCP's own flow control, and reading resumes once that thread has
//   worked it down.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qzprotocol/PelqConnection.h"
#include "qzsys/StreamBase.h"

namespace qzprotocol::pelq {

class CTcpPelqConnection : public IPelqConnection, public qzsys::proactor::CStreamBase {
public:
    static constexpr std::size_t kMaxProxyReply = 16 * 1024;
    static constexpr std::chrono::seconds kConnectTimeout{30};
    static constexpr std::chrono::seconds kWriteStallLimit{60};

    static std::shared_ptr<CTcpPelqConnection> Create();

    // deferred: the TCP connection to the proxy is reported at once, and the CONNECT goes out
    // only when ConnectRemoteServer is called.
    void SetProxy(const TProxySetting& proxy, bool deferred);
    void ConnectRemoteServer(const std::wstring& host, const std::wstring& port,
                             ConnectResultCallback callback) override;
    // Business thread: fails every queued and pending request once.
    void NotifySendFailed();
    // Business thread, once the proactor that carried the stream has gone (its thread ended, so
    // it told nobody): every queued and pending request gets Failed and a connect still under way
    // gets its result, -1, all posted.
    void Abandon();

    // Runs the time-out check on the socket thread now (tests move the clock instead of waiting
    // for the one-second check).
    void CheckTimeoutsNow();
    // Tests: shorter limits. Set before the connect.
    void SetLimits(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds writeStall) {
        m_connectTimeout = connectTimeout;
        m_writeStallLimit = writeStall;
    }

    // Proactor owner side, socket thread.
    bool reads_held() const override { return HoldsTooMuch(); }
    void handle_connect();
    void handle_accept(std::shared_ptr<CTcpPelqConnection>) {}
    void handle_read(const std::string& bytes);
    void handle_write();
    void handle_timer();
    void handle_accept_fail(const boost::system::error_code& error);
    void handle_read_fail(const boost::system::error_code& error);
    void handle_write_fail(const boost::system::error_code& error);

    // The CONNECT request for a proxy of type 0 or 1; empty when a field would break the request.
    static std::string BuildConnectRequest(const TProxySetting& proxy, const std::wstring& host,
                                           const std::wstring& port);

protected:
    CTcpPelqConnection() = default;

    void InnerOpen(const TPelqConnectionConfig& config) override {}
    void InnerDisconnect() override;
    void InnerSend(PelqRequestPtr request, PelqCallback callback) override;
    void InnerSend(PelqResponsePtr response) override;
    void InnerRelease() override;
    void OnParsingError() override;
    void OnHeldDrained() override { CStreamBase::resume_reads(); }

private:
    enum EWriteState { eIdle = 0, eWritingResponse = 1, eWritingRequest = 2, eWriteFailed = -1 };

    std::shared_ptr<CTcpPelqConnection> Self();
    void SendRequestStep(const PelqRequestPtr& request, const PelqCallback& callback);
    void SendResponseStep(const PelqResponsePtr& response);
    // Chooses the next write; returns the bytes to hand to the stream (empty: none). m_mutex held.
    // Requests the writer refuses are moved to `refused`, for their outcomes after the lock.
    std::string NextWriteLocked(std::vector<TUplinkPending>& refused);
    void Write(const std::string& bytes);
    // The one-second check, socket thread: time-outs, a stalled write, a silent proxy.
    void CheckTimers();
    void ProxyTimedOut();
    // The stream is gone: nothing more will be parsed.
    void ReleaseBuffers();
    void ArmTimer();
    void ReportConnect(EPelqConnectionError code);
    void OnFailedEvent(EPelqConnectionError code);
    void HandleProxyReply(const std::string& bytes);
    void LogSystemError(const char* where, const boost::system::error_code& error);

    std::deque<PelqResponsePtr> m_responseQueue;
    std::deque<TUplinkPending> m_sendRequestQueue;
    int m_writeState = eIdle;
    PelqClock::time_point m_writeStarted{};  // of the write in flight, or its last progress
    std::uint64_t m_writtenSeen = 0;         // the stream's byte count at the last check
    // Socket thread only.
    PelqClock::time_point m_connectDeadline = PelqClock::time_point::max();  // of a proxy's reply
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    std::chrono::milliseconds m_writeStallLimit = kWriteStallLimit;
    bool m_deferredProxy = false;
    bool m_timerArmed = false;
    bool m_connectReported = false;
    std::string m_proxyReply;
    ConnectResultCallback m_proxyConnectCallback;
};

}  // namespace qzprotocol::pelq
