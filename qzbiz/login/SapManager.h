// The signed-in connection manager: the Pelq connection of a signed-in account,
// through which every manager sends its requests and hears the server's.
//
// Contract:
// - Main thread only, except the network-changed slot, which may run on any
//   thread and only queues the loss handling on the session's dispatcher
//   wrapper (dropped once the session is uninitialised or this manager gone).
// - Every request given to SendPackage gets exactly one final outcome, on the
//   main thread: through the user agent when signed in, otherwise at once, in
//   the call, as failed (outcome 1, no response). Provisional answers never
//   reach a completion.
// - Every outcome on the signed-in connection passes the outcome hook first:
//   a 420 or 421 with a challenge (and a 494 to anything but REGISTER) goes to
//   the verification controller, which runs the completion later.
// - CreatePelqRequest gives null while there is no user agent or own user;
//   callers treat that like a request that cannot be sent.
// - The server's requests are relayed, unfiltered and each once, to the
//   package signal's subscribers in the order they connected; the loss of the
//   connection to the disconnected signal. While a hold (HoldServerRequests)
//   lives, both wait in the order they came, and are relayed, queued on the
//   main thread, once the last hold is gone; a new connection drops what
//   waited for the old one.
// - Heartbeat and keep-logon run on the session timers; the timers and every
//   late callback end with this manager. A keep-logon that fails is tried
//   twice more (after 30 and 60 seconds); then the connection counts as lost
//   (disconnected signal with -1), as a lapsed registration is one.
// - The session key is a secret: it is never logged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qzbiz/core/BizManagerBase.h"
#include "qzprotocol/PelqConnection.h"

namespace qzprotocol::pelq {
class CPelqUserAgent;
}

namespace qzbiz {

class CSapManagerImpl;

class CSapManager : public biz_manager_base<CSapManager, CSapManagerImpl> {
public:
    using PackageSignal =
        boost::signals2::signal<void(const qzprotocol::pelq::TDownlinkPelqPackage&)>;
    using DisconnectedSignal =
        boost::signals2::signal<void(qzprotocol::pelq::EPelqConnectionError)>;
    using Clock = std::function<qzprotocol::pelq::PelqClock::time_point()>;

    // Heartbeat timer period, and the silence after which it sends.
    static constexpr int kHeartbeatIntervalSeconds = 11;
    static constexpr int kHeartbeatSilenceSeconds = 30;

    // Two thirds of a lifetime the service gave (an Expires value, a
    // credential's), in whole seconds. Worked out wide: any 32-bit lifetime
    // gives its true share, and a negative one gives 0.
    static int KeepLogonSeconds(std::int64_t lifetime);

    CSapManager(int agentId, CSession* session);
    ~CSapManager() override;

    // To the current user's domain, from the current user's service id.
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const std::wstring& method);
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const std::wstring& method, int callId,
                                                       int cseq);
    // The request line, From with the sender, the agent's next Call-ID and
    // CSeq 1 with the method; null without a user agent.
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const std::wstring& method,
                                                       const std::wstring& address,
                                                       const std::wstring& from);
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const std::wstring& method,
                                                       const std::wstring& address,
                                                       const std::wstring& from, int callId,
                                                       int cseq);
    qzprotocol::pelq::PelqResponsePtr CreatePelqResponse(
        int status, const std::wstring& reason, const qzprotocol::pelq::CPelqRequest& request);
    // Records the time of the last send either way.
    void SendPackage(qzprotocol::pelq::PelqRequestPtr request,
                     qzprotocol::pelq::PelqCallback callback);
    void SendPackage(qzprotocol::pelq::PelqResponsePtr response);
    // A manager's request: `body` set and sent; `handler` runs once, with the final outcome,
    // unless `alive` has expired by then (the manager that asked is gone). A null request (no
    // user agent) fails at once.
    void SendRequest(qzprotocol::pelq::PelqRequestPtr request, const std::wstring& body,
                     std::weak_ptr<void> alive,
                     std::function<void(const qzprotocol::pelq::TUplinkPelqPackage&)> handler);

    int GetNextCallId();
    // 0 without an agent.
    int GetConnectionType() const;
    bool UseV3Protocol() const;
    qzprotocol::TProxySetting GetProxySetting() const;
    void SetHttpCredential(const std::wstring& credential);
    const std::string& GetAesKey() const;

    // The sign-in: the connection whose first registration was challenged.
    void SetLogonUserAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent);
    // Whether the challenge of a first registration answer is the service's:
    // its signature over ":key:nonce" under the configured public key.
    bool VerifyServerSin(const qzprotocol::pelq::CPelqResponse& answer) const;
    void SetLogonSucceedInfo(const qzprotocol::pelq::CPelqResponse& answer, int callId, int cseq,
                             const std::string& key);
    // Sends the de-registration; `done` runs once whatever the outcome.
    void AsyncLogout(std::function<void()> done);
    void DoAfterLogout();
    // Holds the server's requests and the loss of the connection until the handle
    // and every copy of it is gone (the sign-in does, while it loads the
    // registration answer, so no manager sees them against a list half loaded).
    std::shared_ptr<void> HoldServerRequests();
    // The network-changed signal's slot; any thread.
    void OnNetStatusChanged(bool available);

    // Tests and callers that only need the connection (no heartbeat, hook or
    // monitor): the agent as is, or null to drop it.
    void SetUserAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent);
    const std::shared_ptr<qzprotocol::pelq::CPelqUserAgent>& GetUserAgent() const;
    void SetSignedIn(bool signedIn);
    bool IsSignedIn() const;
    // The construction time until the first send.
    qzprotocol::pelq::PelqClock::time_point GetLastSendTime() const;
    // Tests: the clock of the last-send time (the steady clock by default).
    void SetClock(Clock clock);
    // Seconds of the armed keep-logon, 0 when none.
    int GetKeepLogonInterval() const;

    PackageSignal& GetPackageSignal() { return m_packageSignal; }
    DisconnectedSignal& GetDisconnectedSignal() { return m_disconnectedSignal; }

private:
    PackageSignal m_packageSignal;
    DisconnectedSignal m_disconnectedSignal;
};

}  // namespace qzbiz
