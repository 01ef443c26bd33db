/*
 * Keeps a signed-in connection going and carries requests over it: it sends, renews the
 * registration, fills long silences, logs out and reports a loss. CSapManager passes its calls to
 * CSapManagerImpl, which holds the agent, the timers and the signed-in flag. SetLogonUserAgent
 * comes first and wires up the agent; SetLogonSucceedInfo then sets the flag that lets requests
 * out and starts the renewals. Answers pass OnSapCallBack, which gives challenges to the verify
 * controller. The server's requests and the loss of the connection leave through the facade's
 * signals, and wait in order while a hold is out.
 */
#include "qzbiz/login/SapManager.h"

#include <algorithm>
#include <boost/signals2/connection.hpp>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/VerifyController.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/NetworkMonitor.h"
#include "qzsys/RsaCrypto.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace txtutil = qzsys::txtutil;

namespace {

// The OPTIONS request that keeps the connection busy.
constexpr wchar_t kHeartbeatEvent[] = L"SouthAfrica2010";
// The REGISTER that renews the registration.
constexpr wchar_t kKeepLogonEvent[] = L"KeepAlive";
// Waits before the keep-logon is tried again after a failure; then the
// connection counts as lost.
constexpr int kKeepLogonRetries = 2;
constexpr int kKeepLogonRetrySeconds[kKeepLogonRetries] = {30, 60};
// The service's signature key: 128 bytes of modulus, then the public exponent.
constexpr std::size_t kServiceModulusBytes = 128;

// Builds the outcome for a request that was not sent, in the form of a failed send, so a callback
// handles both the same way. The request may be null.
pelq::TUplinkPelqPackage FailedPackage(pelq::PelqRequestPtr request) {
    pelq::TUplinkPelqPackage failed;
    failed.type = pelq::eUplinkFailed;
    failed.request = std::move(request);
    return failed;
}

}  // namespace

// The state behind CSapManager. m_agent is null while there is no connection, and work that runs
// later (timers, queued functions, answers) reaches this object through a weak reference to
// m_alive.
class CSapManagerImpl : public biz_manager_impl_base<CSapManager> {
public:
    CSapManagerImpl(int agentId, CSession* session, CSapManager* facade)
        : biz_manager_impl_base(agentId, session, facade) {
        // The silence is counted from construction; a default time point could make the first
        // heartbeat check see a long silence.
        m_lastSend = Now();
    }

    // m_alive goes first, so that timer functions, queued work and holds that outlive the manager
    // find nothing to lock. The network slot goes next, and the timers last, while the session can
    // still be asked for them.
    ~CSapManagerImpl() override {
        m_alive.reset();
        m_networkSlot.disconnect();
        RemoveTimers();
    }

    // A clock given to SetClock takes the place of the real one, so the heartbeat's silence can be
    // measured without waiting for it.
    pelq::PelqClock::time_point Now() const { return m_clock ? m_clock() : pelq::PelqClock::now(); }

    // Stops the heartbeat and the renewal. A handle of 0 means no timer, so a second call does
    // nothing. A session that is not initialized is not asked for its timer adapter.
    void RemoveTimers() {
        if (!m_session->IsInitialized()) return;
        CBizTimerAdapter& timers = m_session->GetTimerAdapter();
        if (m_heartbeatTimer) timers.RemoveTimerFunc(m_heartbeatTimer);
        if (m_keepLogonTimer) timers.RemoveTimerFunc(m_keepLogonTimer);
        m_heartbeatTimer = 0;
        m_keepLogonTimer = 0;
    }

    // Runs fn on this manager while it lives.
    std::function<void()> Bound(void (CSapManagerImpl::*fn)()) {
        // The weak reference stands in for this: a function that runs after the manager has gone
        // fails to lock it and does nothing.
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        return [alive, fn]() {
            if (auto self = alive.lock()) ((*self)->*fn)();
        };
    }

    // Changes the connection the manager listens to. The old agent's slots go first, so that its
    // late requests or its loss are not taken for the new one's. Null leaves the manager detached.
    // Timers, the network watch and the answer callback are not set up here; SetLogonUserAgent
    // adds them.
    void AttachAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
        m_downlinkSlot.disconnect();
        m_disconnectedSlot.disconnect();
        // What waited belongs to the connection that goes.
        m_held.clear();
        // m_holds stays as it is: a hold taken before the change also keeps back the new agent's
        // requests.
        m_heldLoss.reset();
        m_agent = std::move(agent);
        if (!m_agent) return;
        m_downlinkSlot = m_agent->Downlink().connect(
            [this](const pelq::TDownlinkPelqPackage& package) { Relay(package); });
        m_disconnectedSlot = m_agent->Disconnected().connect(
            [this](pelq::EPelqConnectionError error) { OnDisconnected(error); });
    }

    // Takes over the agent of a sign-in, or lets go of it when null, which also ends the signed-in
    // state. Timers of the previous connection are removed before the new agent is attached. That
    // includes the renewal timer, so this call has to come before SetLogonSucceedInfo, which
    // starts it.
    void SetLogonUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
        RemoveTimers();
        AttachAgent(std::move(agent));
        m_session->GetVerifyController().SetLogonUserAgent(m_agent);
        if (!m_agent) {
            m_signedIn = false;
            return;
        }
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        m_agent->SetPelqCallBack(
            [alive](const pelq::TUplinkPelqPackage& package, const pelq::PelqCallback& callback) {
                // Managers act on final outcomes only.
                if (package.type == pelq::eUplinkReceive && package.response &&
                    package.response->StatusCode() < 200)
                    return;
                if (auto self = alive.lock()) {
                    (*self)->OnSapCallBack(package, callback);
                } else if (callback) {
                    // With the manager gone the outcome still reaches its callback, so the sender
                    // is not left waiting.
                    callback(package);
                }
            });
        WatchNetwork();
        // This repeating timer only checks; SendInvalidPackage decides from the time of the last
        // send whether a heartbeat is due.
        m_heartbeatTimer = m_session->GetTimerAdapter().QueueTimerFunc(
            Bound(&CSapManagerImpl::SendInvalidPackage),
            std::chrono::seconds(CSapManager::kHeartbeatIntervalSeconds), true);
    }

    // Set up once and kept across changes of agent, as a second slot would report the same outage
    // twice.
    void WatchNetwork() {
        if (m_networkSlot.connected()) return;
        // The slot may run on any thread: it holds nothing of ours but weak
        // references, and only queues.
        std::weak_ptr<CFuncDispatcherWrapper> wrapper =
            m_session->GetFuncDispatcher().shared_from_this();
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        m_networkSlot = qzsys::network::CNetworkMonitor::Instance().get_network_signal().connect(
            [wrapper, alive](bool available) {
                if (available) return;
                if (auto queue = wrapper.lock()) {
                    // alive is locked inside the queued function, so the manager is touched only
                    // when the dispatcher runs it and not on the thread that raised the signal.
                    queue->QueueFunction([alive]() {
                        if (auto self = alive.lock()) (*self)->OnNetErrorOccured();
                    });
                }
            });
    }

    // Sorts an outcome before its sender sees it. A 420 or 421 with a challenge goes to the verify
    // controller together with the callback; without a challenge there is nothing to answer, and
    // it goes to the callback like other outcomes.
    void OnSapCallBack(const pelq::TUplinkPelqPackage& package,
                       const pelq::PelqCallback& callback) {
        if (package.type == pelq::eUplinkReceive && package.response) {
            const pelq::CPelqResponse& response = *package.response;
            const int status = response.StatusCode();
            if ((status == 420 || status == 421) && response.WWWAuthenticate()) {
                m_session->GetVerifyController().OnReceiveVerifyPackage(package, callback);
                return;
            }
            // A 494 to a REGISTER stays with that request's own callback; a renewal, for instance,
            // counts it as a refusal in DoKeepLogonCallback.
            if (status == 494 && response.Method() != qzprotocol::pelq_method_name::Register) {
                m_session->GetVerifyController().OnReceiveVerifyPackage(package, callback);
                return;
            }
        }
        if (callback) callback(package);
    }

    // Creates a request from the current user's sid to the domain of that user's URI (empty
    // without a URI). With given set, callId and cseq continue an earlier exchange; otherwise they
    // are ignored and the agent is not handed any. Returns null without an agent or a current
    // user, so callers test the result.
    pelq::PelqRequestPtr CreateToUser(const std::wstring& method, int callId, int cseq,
                                      bool given) {
        if (!m_agent) return nullptr;
        const auto& user = m_session->GetUserManager().GetCurrentUser();
        if (!user) return nullptr;
        const std::wstring domain = user->GetUri() ? user->GetUri()->GetDomain() : std::wstring();
        if (!given) return m_agent->CreatePelqRequest(method, domain, user->GetSid());
        return m_agent->CreatePelqRequest(method, domain, user->GetSid(), callId, cseq);
    }

    // Sends only when signed in with an agent and a request. Otherwise the callback runs at once,
    // inside this call, with a failed package, so a caller must have its own state in order before
    // calling.
    void SendPackage(pelq::PelqRequestPtr request, pelq::PelqCallback callback) {
        m_lastSend = Now();
        if (m_signedIn && m_agent && request) {
            m_agent->SendPackage(std::move(request), std::move(callback));
            return;
        }
        if (callback) callback(FailedPackage(std::move(request)));
    }

    // Sends an OPTIONS request when nothing was sent for kHeartbeatSilenceSeconds. The first
    // heartbeat gets its numbers from the agent; later ones keep that call id and raise the
    // sequence number by one, so a first cseq of 1 is followed by 2, then 3.
    void SendInvalidPackage() {
        if (Now() - m_lastSend < std::chrono::seconds(CSapManager::kHeartbeatSilenceSeconds))
            return;
        pelq::PelqRequestPtr request;
        if (m_heartbeatCallId == 0) {
            request = CreateToUser(qzprotocol::pelq_method_name::Options, 0, 0, false);
            if (!request) return;
            m_heartbeatCallId = request->CallId() ? request->CallId()->CallId() : 0;
            m_heartbeatCSeq = request->CSeq() ? request->CSeq()->Number() : 1;
        } else {
            request = CreateToUser(qzprotocol::pelq_method_name::Options, m_heartbeatCallId,
                                   m_heartbeatCSeq + 1, true);
            if (!request) return;
            // Raised only once the request exists, so a heartbeat that could not be created leaves
            // no gap in the numbers.
            ++m_heartbeatCSeq;
        }
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(kHeartbeatEvent));
        SendPackage(std::move(request), [](const pelq::TUplinkPelqPackage&) {});
        m_lastSend = Now();
    }

    // Plans the next renewal from the answer's Expires header, at two thirds of the lifetime: 3600
    // seconds give a timer of 2400. A header that is missing, not a number or below 1 leaves the
    // interval at 0 and starts no timer.
    void ParseKeepLogon(const pelq::CPelqResponse& answer) {
        m_keepLogonInterval = 0;
        auto header = answer.Expires();
        if (!header) return;
        int seconds = 0;
        if (!txtutil::try_parse_wcs_to_int(header->Value(), seconds) || seconds < 1) return;
        m_keepLogonInterval = CSapManager::KeepLogonSeconds(seconds);
        // A renewal still pending is dropped first, or two chains of renewals would run side by
        // side.
        if (m_keepLogonTimer) m_session->GetTimerAdapter().RemoveTimerFunc(m_keepLogonTimer);
        m_keepLogonTimer = m_session->GetTimerAdapter().QueueTimerFunc(
            Bound(&CSapManagerImpl::DoKeepLogon), std::chrono::seconds(m_keepLogonInterval), false);
    }

    // Renews the registration with a REGISTER that keeps the sign-in's call id and takes the next
    // sequence number. Its timer runs once, so the handle is spent and cleared here;
    // DoKeepLogonCallback starts the next one, after a success or a failure.
    void DoKeepLogon() {
        m_keepLogonTimer = 0;
        m_keepLogonInterval = 0;
        auto request =
            CreateToUser(qzprotocol::pelq_method_name::Register, m_regCallId, m_regCSeq + 1, true);
        if (!request) return;
        ++m_regCSeq;
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(kKeepLogonEvent));
        std::wstring body;
        {
            // The block ends the writer before the body is handed to the request.
            qzsys::xml::CXmlTextWriter writer(&body);
            writer.WriteStartElement(L"args");
            writer.WriteStartElement(L"credentials");
            writer.WriteAttributeString(
                L"domains", CFramework::Instance().GetGlobalConfigManager().GetClientDomains());
            writer.WriteEndElement();
            writer.WriteEndElement();
        }
        request->SetBody(body);
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        SendPackage(std::move(request), [alive](const pelq::TUplinkPelqPackage& outcome) {
            if (auto self = alive.lock()) (*self)->DoKeepLogonCallback(outcome);
        });
    }

    // Only a 200 whose XML root is "results" counts as renewed; a failed send, a time-out, another
    // status or another body goes to KeepLogonFailed. results points into the answer's document
    // and is valid only as long as the outcome.
    void DoKeepLogonCallback(const pelq::TUplinkPelqPackage& outcome) {
        m_keepLogonInterval = 0;
        const qzsys::xml::CXmlElement* results = nullptr;
        if (outcome.type == pelq::eUplinkReceive && outcome.response &&
            outcome.response->StatusCode() == 200) {
            const auto& body = outcome.response->GetXmlBody();
            results = body ? body->RootElement() : nullptr;
            if (results && results->Value() != L"results") results = nullptr;
        }
        if (!results) {
            KeepLogonFailed();
            return;
        }
        // A success clears the count, so the retries are for failures in a row.
        m_keepLogonFailures = 0;
        if (const qzsys::xml::CXmlNode* credentials = results->FirstChild(L"credentials"))
            m_session->GetLoginManager().LoadCredentials(credentials, true);
        ParseKeepLogon(*outcome.response);
    }

    // A registration that cannot be renewed lapses at the service: after a
    // few tries the connection counts as lost, so the user hears of it
    // instead of staying signed in on a registration the service dropped.
    void KeepLogonFailed() {
        qzsys::ClientLogger::BizError(L"DoKeepLogonCallback", L"keep-logon refused", L"");
        if (!m_signedIn) return;
        // With the count at 0 the next try comes after 30 seconds, with 1 after 60; the third
        // failure in a row finds the count at 2 and falls through to the loss of the connection.
        if (m_keepLogonFailures < kKeepLogonRetries) {
            const int wait = kKeepLogonRetrySeconds[m_keepLogonFailures++];
            m_keepLogonTimer = m_session->GetTimerAdapter().QueueTimerFunc(
                Bound(&CSapManagerImpl::DoKeepLogon), std::chrono::seconds(wait), false);
            return;
        }
        m_keepLogonFailures = 0;
        OnNetErrorOccured();
    }

    // Ends the registration with a REGISTER that continues the sign-in's numbers and carries an
    // Expires of 0. done may run inside this call: when no request can be created, or when
    // SendPackage fails it at once for want of a sign-in.
    void AsyncLogout(std::function<void()> done) {
        auto request =
            CreateToUser(qzprotocol::pelq_method_name::Register, m_regCallId, m_regCSeq + 1, true);
        if (!request) {
            m_signedIn = false;
            if (done) done();
            return;
        }
        ++m_regCSeq;
        request->AddHeader(std::make_shared<pelq::CPelqExpiresHeader>(0));
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        SendPackage(std::move(request),
                    [alive, done = std::move(done)](const pelq::TUplinkPelqPackage& outcome) {
                        if (auto self = alive.lock()) {
                            (*self)->DoLogoutCallback(outcome, done);
                        } else if (done) {
                            // The caller's completion does not depend on the manager: it still
                            // runs when the manager has gone before the answer.
                            done();
                        }
                    });
        qzsys::ClientLogger::BizInfo(L"AsyncLogout", L"ture", L"");
    }

    // Ends the signed-in state whatever the outcome was, since the user has asked to leave. The
    // connection is closed here only when the service answered.
    void DoLogoutCallback(const pelq::TUplinkPelqPackage& outcome,
                          const std::function<void()>& done) {
        qzsys::ClientLogger::BizInfo(L"DoLogoutCallback", L"logout succeed", L"");
        m_signedIn = false;
        if (m_keepLogonTimer) m_session->GetTimerAdapter().RemoveTimerFunc(m_keepLogonTimer);
        m_keepLogonTimer = 0;
        if (outcome.type == pelq::eUplinkReceive && m_agent) {
            // Our own close is no loss of the connection.
            m_disconnectedSlot.disconnect();
            // With its slot cut, OnDisconnected will not run for this close, so the heartbeat it
            // would have stopped is stopped by hand.
            if (m_heartbeatTimer) m_session->GetTimerAdapter().RemoveTimerFunc(m_heartbeatTimer);
            m_heartbeatTimer = 0;
            m_agent->Disconnect();
        }
        if (done) done();
    }

    // Also true with no hold left while earlier news still waits for RelayHeld; otherwise a
    // request arriving in that gap would overtake those before it.
    bool Waiting() const { return m_holds > 0 || !m_held.empty() || m_heldLoss; }

    void Relay(const pelq::TDownlinkPelqPackage& package) {
        if (Waiting()) {
            m_held.push_back(package);
            return;
        }
        m_facade->GetPackageSignal()(package);
    }

    // Returns a token that keeps back the server's requests and the loss of the connection until
    // its last copy is gone. Separate calls add up: after two, letting go of one leaves m_holds at
    // 1 and the news waiting. A token may outlive the manager and then does nothing.
    std::shared_ptr<void> Hold() {
        struct THold {
            std::weak_ptr<CSapManagerImpl*> alive;
            ~THold() {
                if (auto self = alive.lock()) (*self)->Unhold();
            }
        };
        ++m_holds;
        auto hold = std::make_shared<THold>();
        hold->alive = m_alive;
        return hold;
    }

    // Runs wherever the last hold is let go (a destructor among others): the waiting news
    // are only queued from here.
    void Unhold() {
        // m_relayQueued keeps it to one queued RelayHeld, even if holds are taken and let go again
        // before it runs.
        if (--m_holds > 0 || m_relayQueued || (m_held.empty() && !m_heldLoss)) return;
        m_relayQueued = true;
        std::weak_ptr<CSapManagerImpl*> alive = m_alive;
        m_session->GetFuncDispatcher().QueueFunction([alive] {
            if (auto self = alive.lock()) (*self)->RelayHeld();
        });
    }

    // Hands on the waiting requests, oldest first, and the loss after the last of them. Each
    // request is taken off the queue before its signal runs, so a subscriber that leads back here
    // does not meet it twice.
    void RelayHeld() {
        m_relayQueued = false;
        // A subscriber may hold again: the rest waits for that hold.
        while (m_holds == 0 && !m_held.empty()) {
            const pelq::TDownlinkPelqPackage package = std::move(m_held.front());
            m_held.pop_front();
            m_facade->GetPackageSignal()(package);
        }
        if (m_holds == 0 && m_held.empty() && m_heldLoss) {
            const pelq::EPelqConnectionError error = *m_heldLoss;
            m_heldLoss.reset();
            m_facade->GetDisconnectedSignal()(error);
        }
    }

    // Stops the timers at once, as there is nothing left to keep alive, but reports the loss
    // behind requests that still wait. Of several losses the first one's error is kept.
    void OnDisconnected(pelq::EPelqConnectionError error) {
        RemoveTimers();
        if (Waiting()) {
            // After the requests that came before it, as it came.
            if (!m_heldLoss) m_heldLoss = error;
            return;
        }
        m_facade->GetDisconnectedSignal()(error);
    }

    // Closes a connection that is lost without the agent saying so: the network went, or the
    // renewals failed. Without a connected agent there is nothing to report, so a repeated notice
    // ends here.
    void OnNetErrorOccured() {
        qzsys::ClientLogger::BizInfo(L"CSapManagerImpl::NetErrorOccured");
        if (!m_agent || !m_agent->IsConnected()) return;
        // The slot is cut before the close and OnDisconnected called by hand, so the loss is
        // announced once, as ePelqConnectFailed.
        m_disconnectedSlot.disconnect();
        m_agent->Disconnect();
        OnDisconnected(pelq::ePelqConnectFailed);
        m_signedIn = false;
    }

    // Checks the service's signature over a first-registration challenge: the value recovered with
    // the configured public key must equal the SHA-1 digest of the challenge's key and nonce.
    // Whatever is missing or cannot be decoded gives false, the same as a wrong signature.
    bool VerifyServerSin(const pelq::CPelqResponse& answer) const {
        auto challenge = answer.WWWAuthenticate();
        if (!challenge) return false;
        const std::wstring& keyText = CFramework::Instance()
                                          .GetGlobalConfigManager()
                                          .GetLocalConfiguration()
                                          .GetServicePublicKey();
        const std::string key = txtutil::convert_from_hex_wcs(keyText);
        // The bytes after the modulus are the exponent: a key of 131 bytes splits into 128 and 3,
        // while one of 128 or fewer has no exponent and is refused.
        if (key.size() <= kServiceModulusBytes) return false;
        const std::string signature = txtutil::convert_from_hex_wcs(challenge->Signature());
        if (signature.empty()) return false;
        qzsys::crypto::CRsaCrypto rsa;
        rsa.SetRemoteOption(key.substr(0, kServiceModulusBytes), key.substr(kServiceModulusBytes),
                            1);
        const std::string recovered = rsa.PublicDecrypt(signature);
        if (recovered.empty()) return false;
        // The signed text puts a colon before each part: key AB and nonce 12 give ":AB:12".
        // Another order or separator changes the digest, and no challenge would verify.
        const std::string digest = qzsys::crypto::simple_sha1_buf(
            txtutil::convert_wcs_to_utf8(L":" + challenge->Key() + L":" + challenge->Nonce()));
        return recovered == digest;
    }

    std::shared_ptr<pelq::CPelqUserAgent> m_agent;
    bool m_signedIn = false;
    // Call id and last used sequence number of the registration; renewals and the logout continue
    // from them.
    int m_regCallId = 0;
    int m_regCSeq = 0;
    // Seconds until the planned renewal, or 0 when none is planned, also during the wait before a
    // retry.
    int m_keepLogonInterval = 0;
    // 0 until the first heartbeat has been created.
    int m_heartbeatCallId = 0;
    int m_heartbeatCSeq = 0;
    std::uint32_t m_heartbeatTimer = 0;
    std::uint32_t m_keepLogonTimer = 0;
    int m_keepLogonFailures = 0;
    CSapManager::Clock m_clock;
    pelq::PelqClock::time_point m_lastSend{};
    // A secret, like the link's session key it is compared with in use: not for the log.
    std::string m_sessionKey;
    // Holds this object's address; the destructor drops it, and weak copies elsewhere then stop
    // resolving.
    std::shared_ptr<CSapManagerImpl*> m_alive = std::make_shared<CSapManagerImpl*>(this);
    // The server's requests and the connection's loss while held (HoldServerRequests).
    int m_holds = 0;
    std::deque<pelq::TDownlinkPelqPackage> m_held;
    std::optional<pelq::EPelqConnectionError> m_heldLoss;
    bool m_relayQueued = false;
    // Declared last and so destroyed first: no slot can run on members that are already gone.
    boost::signals2::scoped_connection m_downlinkSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
    boost::signals2::scoped_connection m_networkSlot;
};

CSapManager::CSapManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSapManager::~CSapManager() = default;

pelq::PelqRequestPtr CSapManager::CreatePelqRequest(const std::wstring& method) {
    return GetImpl()->CreateToUser(method, 0, 0, false);
}

pelq::PelqRequestPtr CSapManager::CreatePelqRequest(const std::wstring& method, int callId,
                                                    int cseq) {
    return GetImpl()->CreateToUser(method, callId, cseq, true);
}

pelq::PelqRequestPtr CSapManager::CreatePelqRequest(const std::wstring& method,
                                                    const std::wstring& address,
                                                    const std::wstring& from) {
    if (!GetImpl()->m_agent) return nullptr;
    return GetImpl()->m_agent->CreatePelqRequest(method, address, from);
}

pelq::PelqRequestPtr CSapManager::CreatePelqRequest(const std::wstring& method,
                                                    const std::wstring& address,
                                                    const std::wstring& from, int callId,
                                                    int cseq) {
    if (!GetImpl()->m_agent) return nullptr;
    return GetImpl()->m_agent->CreatePelqRequest(method, address, from, callId, cseq);
}

pelq::PelqResponsePtr CSapManager::CreatePelqResponse(int status, const std::wstring& reason,
                                                      const pelq::CPelqRequest& request) {
    if (!GetImpl()->m_agent) return nullptr;
    return GetImpl()->m_agent->CreatePelqResponse(status, reason, request);
}

void CSapManager::SendPackage(pelq::PelqRequestPtr request, pelq::PelqCallback callback) {
    GetImpl()->SendPackage(std::move(request), std::move(callback));
}

// A response has no callback, so one that cannot be sent is dropped without notice.
void CSapManager::SendPackage(pelq::PelqResponsePtr response) {
    CSapManagerImpl& impl = *GetImpl();
    impl.m_lastSend = impl.Now();
    if (impl.m_signedIn && impl.m_agent && response) impl.m_agent->SendPackage(std::move(response));
}

// Sends a request whose handler runs at most once, with the final outcome, and only while alive
// still refers to a living object. An empty weak pointer counts as expired, so with one the
// handler would not run. A null request reaches the handler as a failed package.
void CSapManager::SendRequest(pelq::PelqRequestPtr request, const std::wstring& body,
                              std::weak_ptr<void> alive,
                              std::function<void(const pelq::TUplinkPelqPackage&)> handler) {
    auto once =
        std::make_shared<std::function<void(const pelq::TUplinkPelqPackage&)>>(std::move(handler));
    pelq::PelqCallback callback = [alive = std::move(alive),
                                   once](const pelq::TUplinkPelqPackage& package) {
        if (alive.expired() || !*once) return;
        // Only the final outcome counts; a provisional answer precedes it.
        if (package.type == pelq::eUplinkReceive && package.response &&
            package.response->StatusCode() < 200)
            return;
        // The handler is taken out before it runs, so a second outcome, even one arriving during
        // the run, finds it empty.
        auto run = std::move(*once);
        *once = nullptr;
        run(package);
    };
    if (request) request->SetBody(body);
    SendPackage(std::move(request), std::move(callback));
}

int CSapManager::GetNextCallId() {
    return GetImpl()->m_agent ? GetImpl()->m_agent->GetNextCallId() : 0;
}

int CSapManager::GetConnectionType() const {
    return GetImpl()->m_agent ? GetImpl()->m_agent->GetConnectionType() : 0;
}

bool CSapManager::UseV3Protocol() const {
    const int type = GetConnectionType();
    return type == pelq::ePelqConnectionTcp || type == pelq::ePelqConnectionTcpSecure;
}

qzprotocol::TProxySetting CSapManager::GetProxySetting() const {
    return GetImpl()->m_agent ? GetImpl()->m_agent->GetProxySetting() : qzprotocol::TProxySetting{};
}

void CSapManager::SetHttpCredential(const std::wstring& credential) {
    if (GetImpl()->m_agent) GetImpl()->m_agent->SetHttpCredential(credential);
}

const std::string& CSapManager::GetAesKey() const { return GetImpl()->m_sessionKey; }

void CSapManager::SetLogonUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
    GetImpl()->SetLogonUserAgent(std::move(agent));
}

bool CSapManager::VerifyServerSin(const pelq::CPelqResponse& answer) const {
    return GetImpl()->VerifyServerSin(answer);
}

// Call after SetLogonUserAgent. The numbers are those of the accepted registration, and the
// answer's Expires header sets the first renewal.
void CSapManager::SetLogonSucceedInfo(const pelq::CPelqResponse& answer, int callId, int cseq,
                                      const std::string& key) {
    CSapManagerImpl& impl = *GetImpl();
    impl.m_regCallId = callId;
    impl.m_regCSeq = cseq;
    impl.m_sessionKey = key;
    impl.m_signedIn = true;
    impl.ParseKeepLogon(answer);
}

void CSapManager::AsyncLogout(std::function<void()> done) {
    GetImpl()->AsyncLogout(std::move(done));
}

void CSapManager::DoAfterLogout() {
    CSapManagerImpl& impl = *GetImpl();
    impl.m_signedIn = false;
    if (impl.m_keepLogonTimer)
        GetSession()->GetTimerAdapter().RemoveTimerFunc(impl.m_keepLogonTimer);
    impl.m_keepLogonTimer = 0;
}

void CSapManager::OnNetStatusChanged(bool available) {
    if (available) return;
    std::weak_ptr<CSapManagerImpl*> alive = GetImpl()->m_alive;
    GetSession()->GetFuncDispatcher().QueueFunction([alive]() {
        if (auto self = alive.lock()) (*self)->OnNetErrorOccured();
    });
}

std::shared_ptr<void> CSapManager::HoldServerRequests() { return GetImpl()->Hold(); }

void CSapManager::SetUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
    GetImpl()->AttachAgent(std::move(agent));
}

const std::shared_ptr<pelq::CPelqUserAgent>& CSapManager::GetUserAgent() const {
    return GetImpl()->m_agent;
}

void CSapManager::SetSignedIn(bool signedIn) { GetImpl()->m_signedIn = signedIn; }

// The flag alone is not enough: SetUserAgent can take the agent away and leave the flag set.
bool CSapManager::IsSignedIn() const { return GetImpl()->m_signedIn && GetImpl()->m_agent; }

pelq::PelqClock::time_point CSapManager::GetLastSendTime() const { return GetImpl()->m_lastSend; }

void CSapManager::SetClock(Clock clock) {
    GetImpl()->m_clock = std::move(clock);
    // The last send is set anew, because a time from the old clock cannot be compared with the new
    // one.
    GetImpl()->m_lastSend = GetImpl()->Now();
}

int CSapManager::GetKeepLogonInterval() const { return GetImpl()->m_keepLogonInterval; }

// Two thirds of a lifetime in seconds, rounded down, which leaves the last third for retries. A
// negative lifetime counts as 0.
int CSapManager::KeepLogonSeconds(std::int64_t lifetime) {
    const std::int64_t span = std::max<std::int64_t>(lifetime, 0);
    // 2 * span / 3 without forming 2 * span.
    const std::int64_t share = span / 3 * 2 + span % 3 * 2 / 3;
    // The cap matters for very long lifetimes: 6,000,000,000 seconds give a share of
    // 4,000,000,000, which an int of 32 bits cannot hold.
    return static_cast<int>(std::min<std::int64_t>(share, std::numeric_limits<int>::max()));
}

}  // namespace qzbiz
