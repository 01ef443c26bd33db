// The sign-in state machine of one session: navigation, single sign-in,
// connection and registration, the login-status reports, and the credentials
// the service hands out per domain.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only, nothing is
//   locked. Initialize connects it to the signed-in connection manager;
//   UnInitialize (and CancelLogin until the next AsyncLogin) stops every
//   later state change from taking effect.
// - Every change of the login status is raised once on LogonStatusChanged,
//   in the order the steps happen; the record's two texts live only while the
//   signal is being raised.
// - A sign-in step that waits keeps its state object alive through its
//   completion; a completion of a superseded sign-in (an older AsyncLogin)
//   changes nothing.
// - Credentials are secrets: they are never logged, and only the signed-in
//   connection (its tunnel cookie) and ReplaceCredential hand them on.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <map>
#include <memory>
#include <string>

#include "qzbiz/api/QzSignalSet.h"  // _QzLogonStatusChangedArgs
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/login/AccountData.h"

namespace qzsys::xml {
class CXmlNode;
}

namespace qzbiz {

// The client interface's record, raised as it is.
using ::_QzLogonStatusChangedArgs;

// Login statuses.
enum ELoginStatus : int {
    LOGIN_STATUS_OFFLINE = 0,
    LOGIN_STATUS_SIGNING_IN = 2,
    LOGIN_STATUS_ONLINE = 4,
    LOGIN_STATUS_SIGNING_OUT = 8,
    LOGIN_STATUS_CONNECTION_LOST = 16,
};

// Reason bits of a login-status report.
enum ELoginReason : int {
    LOGIN_REASON_NONE = 0,
    LOGIN_REASON_CONNECTION_LOST = 1,
    LOGIN_REASON_DEREGISTERED = 2,
    LOGIN_REASON_UNSUBSCRIBED = 4,
    LOGIN_REASON_CANCELLED = 8,
    LOGIN_REASON_NAV_LOADED = 16,
    LOGIN_REASON_SSI_DONE = 32,
    LOGIN_REASON_REG1_ANSWERED = 64,
    LOGIN_REASON_FAILED = 128,
};

class CLoginManagerImpl;

class CLoginManager : public biz_manager_base<CLoginManager, CLoginManagerImpl> {
public:
    using LogonStatusSignal = boost::signals2::signal<void(const _QzLogonStatusChangedArgs&)>;
    using ConfirmNeededSignal = boost::signals2::signal<void()>;
    // The new status of each report, for managers that follow only the status.
    using StatusSignal = boost::signals2::signal<void(int status)>;

    CLoginManager(int agentId, CSession* session);
    ~CLoginManager() override;

    void Initialize();
    void UnInitialize();
    bool IsStopped() const;

    void SetLoginAccount(const TAccountData& account);
    const TAccountData& GetLoginAccount() const;
    TAccountData& GetLoginAccount();
    void SetLoginAccountPassword(const std::wstring& digest);

    void AsyncLogin();
    void AsyncLogin(int presence);
    void CancelLogin();
    void AsyncLogout();
    bool HasLogon() const;
    void Confirmed(bool answer);
    // Offline browsing of the stored data: 0 usable, 1 the password digest
    // differs from the stored one, 2 nothing usable.
    int LoadUserCache();

    // A `credentials` element; with decrypt the values are the service's
    // AES ciphertext under the session key.
    void LoadCredentials(const qzsys::xml::CXmlNode* node, bool decrypt);
    // The service domain's credential (an empty entry is made when missing).
    std::wstring GetTalvexCredential();
    const std::wstring& GetSsiCredential() const;
    void SetSsiCredential(const std::wstring& credential);
    std::wstring GetThirdPartyCredential(const std::wstring& domain);
    // Every "[c:domain]" of a known domain replaced by its URL-encoded credential.
    std::wstring ReplaceCredential(const std::wstring& text) const;
    // Base64, then AES-256-CBC under the session key; empty on any fault.
    std::wstring DecrytCredentail(const std::wstring& text) const;

    LogonStatusSignal& LogonStatusChanged() { return m_logonStatusChanged; }
    ConfirmNeededSignal& ConfirmNeeded() { return m_confirmNeeded; }
    StatusSignal& GetStatusSignal() { return m_statusSignal; }

    // The sign-in states: one report on both signals. Null texts unless given.
    void RaiseStatus(int oldStatus, int newStatus, int reason, int code = 0,
                     const std::wstring* text = nullptr, const std::wstring* referUrl = nullptr);
    // The service's own domain (a setting).
    const std::wstring& GetServiceDomain() const;
    // The sign-in states: set by a Ready step that found a cached navigation
    // configuration; taken (and cleared) when every connection failed.
    void SetLoginFailNeedReGainNav();
    bool TakeLoginFailNeedReGainNav();
    // The second registration's 430: true while another navigation may run.
    bool TakeNavRestart();
    // Each AsyncLogin is an attempt of its own; a step of an attempt that was
    // cancelled or superseded has no effect any more.
    unsigned GetAttempt() const;
    bool IsAttemptLive(unsigned attempt) const;
    // The current state, for tests.
    const std::shared_ptr<class ILoginStatus>& GetCurrentStatus() const;

private:
    LogonStatusSignal m_logonStatusChanged;
    ConfirmNeededSignal m_confirmNeeded;
    StatusSignal m_statusSignal;
};

}  // namespace qzbiz
