/*
 * Carries out the sign-in steps up to the connection, and the completion state that stands for the
 * signed-in session afterwards. Ready goes straight to the connection when a cached navigation
 * configuration and the user's ids are at hand, otherwise through the navigation download and, if
 * ids are still missing, single sign-in. A failed download or single sign-in ends in a completion
 * state holding the failed result. Each waiting step captures itself in its callback and checks
 * IsLive before it reports or moves on. Once signed in, the completion state handles logout,
 * connection loss and deregistration, and m_loggedOut lets only the first of them take effect.
 */
#include "qzbiz/login/LoginStatus.h"

#include "qzbiz/core/ClientConstantAbility.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/LoginSteps.h"
#include "qzbiz/login/SapConnectStatus.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"

namespace qzbiz {

namespace {

constexpr std::uint8_t kPresenceAndOwnSet =
    login_steps::kUserInfoPresence | login_steps::kUserInfoOwnPresenceSet;

// Both the URI and the SID are needed; with either one empty the connection step is not entered
// from here.
bool UserIdsKnown(CSession& session) {
    auto user = login_steps::CurrentUser(session);
    return user->GetUri() && !user->GetUri()->GetRaw().empty() && !user->GetSid().empty();
}

// Copies only the ids that are filled in, so a blank account field does not erase one the user
// already has.
void PutAccountOnUser(CSession& session, const TAccountData& account) {
    auto user = login_steps::CurrentUser(session);
    if (!account.m_serviceAddress.empty()) user->SetUri(account.m_serviceAddress);
    if (!account.m_accountId.empty()) user->SetSid(account.m_accountId);
}

}  // namespace

// Takes the attempt number current at construction, which ties the step to that sign-in for good.
ILoginStatus::ILoginStatus(CSession* session)
    : m_session(session), m_attempt(session->GetLoginManager().GetAttempt()) {}

CLoginManager& ILoginStatus::Login() const { return m_session->GetLoginManager(); }

bool ILoginStatus::IsLive() const { return Login().IsAttemptLive(m_attempt); }

void ILoginStatus::OnDisconnected() {
    // After a cancel the offline report has already been raised, so a connection that drops later
    // stays silent.
    if (!IsLive()) return;
    Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_OFFLINE,
                        LOGIN_REASON_CONNECTION_LOST);
}

// Must not check IsLive: CancelLogin sets the cancelled flag before calling this, so the check
// would swallow the report.
void ILoginStatus::CanelLogon() {
    Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_OFFLINE, LOGIN_REASON_CANCELLED);
}

// ---- Ready ------------------------------------------------------------------

void CReadyLoginStatus::LoginNotify() {
    Login().RaiseStatus(LOGIN_STATUS_OFFLINE, LOGIN_STATUS_SIGNING_IN, LOGIN_REASON_NONE);
}

// Picks the shortest way in. The user's configuration can be loaded only with an internal id;
// without one, only a navigation configuration already in memory counts.
void CReadyLoginStatus::AsyncExcute(LoginNextFunc next) {
    CSession& session = *m_session;
    const TAccountData& account = Login().GetLoginAccount();
    PutAccountOnUser(session, account);
    CConfigurationManager& config = session.GetConfigurationManager();
    if (!account.m_internalId.empty()) {
        login_steps::CurrentUser(session)->SetInternalId(account.m_internalId);
        config.LoadCurrentUserConfig();
    }
    if (!config.HasNavConfig()) {
        next(std::make_shared<CGainNavStatus>(m_session));
        return;
    }
    // Remembers that this attempt relies on a cached configuration, for the case that every
    // connection made with it fails.
    Login().SetLoginFailNeedReGainNav();
    login_steps::LoadUserInfoFromLocal(session);
    // Repeated because loading the stored user info may have replaced the ids; those of the
    // account being signed in take precedence.
    PutAccountOnUser(session, account);
    if (!UserIdsKnown(session)) {
        // A deletion needs an id: an empty one would name the machine-wide files.
        if (!account.m_internalId.empty()) {
            persistence::del_persistence_user_data(persistence::persistence_user_configuration,
                                                   account.m_internalId);
        }
        next(std::make_shared<CGainNavStatus>(m_session));
        return;
    }
    next(std::make_shared<CSapConnectStatus>(m_session));
}

// ---- Navigation -------------------------------------------------------------

void CGainNavStatus::AsyncExcute(LoginNextFunc next) {
    // The captured pointer keeps this step alive until the download answers, even if the manager
    // has moved on by then.
    auto self = shared_from_this();
    m_session->GetConfigurationManager().AsyncLoadNavConfig(
        [self, next](const CAsyncResult& result) {
            if (!self->IsLive()) return;
            CSession* session = self->m_session;
            if (!result.IsOK()) {
                next(std::make_shared<CLoginCompleteStatus>(session, result));
                return;
            }
            // Old and new status are the same here; the reason bit alone tells listeners how far
            // the sign-in has come.
            if (!self->Login().HasLogon())
                self->Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_SIGNING_IN,
                                          LOGIN_REASON_NAV_LOADED);
            if (!UserIdsKnown(*session)) {
                next(std::make_shared<CSsiConnectStatus>(session));
            } else {
                next(std::make_shared<CSapConnectStatus>(session));
            }
        });
}

// ---- Single sign-in ---------------------------------------------------------

namespace {

// The user withdrew the picture code the service asked for (the attempt ends with the
// service's 420 or 421): trying again would only ask the user once more.
bool IsWithdrawnVerification(const CAsyncResult& result) {
    // The remainder keeps the last three digits of the code, so 421 and 1003421 both give 421.
    const auto detail = result.GetStatusCode() % 1000;
    return detail == 420 || detail == 421;
}

}  // namespace

// Tries at most twice: the first failure is repeated unless the user withdrew, the second ends the
// sign-in with its result.
void CSsiConnectStatus::AsyncExcute(LoginNextFunc next) {
    auto self = shared_from_this();
    login_steps::AsyncDoSsi(
        *m_session, Login().GetLoginAccount(), [self, next](const CAsyncResult& result) {
            if (!self->IsLive()) return;
            if (result.IsOK()) {
                self->Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_SIGNING_IN,
                                          LOGIN_REASON_SSI_DONE);
                next(std::make_shared<CSapConnectStatus>(self->m_session));
            } else if (!self->m_retried && !IsWithdrawnVerification(result)) {
                self->m_retried = true;
                // Called directly, since `next` refuses a state that is already current.
                self->AsyncExcute(next);
            } else {
                next(std::make_shared<CLoginCompleteStatus>(self->m_session, result));
            }
        });
}

// ---- Completion -------------------------------------------------------------

void CLoginCompleteStatus::LoginNotify() {
    // Runs before AsyncExcute, so listeners learn the outcome before the follow-up work starts.
    // The texts are borrowed from m_result, which outlives the report.
    if (m_result.IsOK()) {
        Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_ONLINE, LOGIN_REASON_NONE, 0,
                            &m_result.m_reasonText, &m_result.m_referenceUrl);
        login_steps::RaiseUserInfoChanged(*m_session, kPresenceAndOwnSet);
    } else {
        Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_OFFLINE, LOGIN_REASON_FAILED,
                            m_result.GetStatusCode(), &m_result.m_reasonText,
                            &m_result.m_referenceUrl);
    }
}

void CLoginCompleteStatus::AsyncExcute(LoginNextFunc next) {
    // This state is already current, so the manager ignores the call and the state stays in place
    // to take later events.
    next(shared_from_this());
    if (!m_result.IsOK()) return;
    CSession& session = *m_session;
    session.GetConfigurationManager().SaveNavConfig();
    login_steps::AsyncSubscribePresenceBatchAll(session);
    if (CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility().WeatherReport())
        login_steps::AsyncGetWeatherReport(session);
    login_steps::HistoryInitialize(session);
}

// An orderly logout: report signing out, run the work that comes before a logout, then let the
// connection manager log out and finish in OnLogoutCallback. The configuration update is started
// without waiting for its outcome.
void CLoginCompleteStatus::DoLogout() {
    if (!m_result.IsOK() || m_loggedOut) {
        // After a lost connection the post-logout work has run: only the
        // status still has to come back to offline, once.
        if (m_lost) {
            m_lost = false;
            Login().RaiseStatus(LOGIN_STATUS_CONNECTION_LOST, LOGIN_STATUS_OFFLINE,
                                LOGIN_REASON_NONE);
        }
        return;
    }
    // Set before the first report, so that a second logout, or the connection dropping during this
    // one, does not start the clean-up again.
    m_loggedOut = true;
    Login().RaiseStatus(LOGIN_STATUS_ONLINE, LOGIN_STATUS_SIGNING_OUT, LOGIN_REASON_NONE);
    CSession& session = *m_session;
    login_steps::PGroupDoBeforeLogout(session);
    login_steps::ContactDoBeforeLogout(session);
    session.GetConfigurationManager().AsyncUpdateUserConfig(
        session.GetConfigurationManager().GetConfiguration().GetUserConfiguration(), empty_callback,
        false);
    auto self = shared_from_this();
    session.GetSapManager().AsyncLogout([self]() { self->OnLogoutCallback(); });
}

// Has no IsLive check on purpose of order: a cancel while signed in arrives here with the attempt
// already cancelled, and the clean-up and final report must still run. Offline is reported last,
// after the user, contact and capability data have been dealt with.
void CLoginCompleteStatus::OnLogoutCallback() {
    CSession& session = *m_session;
    login_steps::RaiseUserInfoChanged(session, kPresenceAndOwnSet);
    login_steps::ContactDoAfterLogout(session);
    login_steps::UserDoAfterLogout(session);
    login_steps::CapabilityDoAfterLogout(session);
    Login().RaiseStatus(LOGIN_STATUS_SIGNING_OUT, LOGIN_STATUS_OFFLINE, LOGIN_REASON_NONE);
}

void CLoginCompleteStatus::OnDisconnected() {
    if (!m_result.IsOK() || m_loggedOut) return;
    Login().RaiseStatus(LOGIN_STATUS_ONLINE, LOGIN_STATUS_CONNECTION_LOST,
                        LOGIN_REASON_CONNECTION_LOST);
    m_loggedOut = true;
    // Lets a later DoLogout report the step from connection lost to offline, once; m_loggedOut
    // alone would make it return silently.
    m_lost = true;
    CSession& session = *m_session;
    login_steps::ContactDoAfterLogout(session);
    login_steps::UserDoAfterLogout(session);
    // The connection manager is told directly, because this path does not go through its
    // AsyncLogout.
    session.GetSapManager().DoAfterLogout();
    login_steps::CapabilityDoAfterLogout(session);
    login_steps::RaiseUserInfoChanged(session, kPresenceAndOwnSet);
}

void CLoginCompleteStatus::CanelLogon() {
    // Signed in, a cancel is a logout; after a failure or a logout there is
    // nothing left to cancel.
    if (HasLogon()) DoLogout();
}

void CLoginCompleteStatus::Registration(const std::wstring& type) {
    // Only a signed-in account can be deregistered.
    if (!HasLogon()) return;
    // An unknown type still ends the session, only with no reason bit: "deregistered" reports 2,
    // "unsubscribed" 4, anything else 0.
    int reason = LOGIN_REASON_NONE;
    if (type == L"deregistered") reason = LOGIN_REASON_DEREGISTERED;
    if (type == L"unsubscribed") reason = LOGIN_REASON_UNSUBSCRIBED;
    Login().RaiseStatus(LOGIN_STATUS_ONLINE, LOGIN_STATUS_OFFLINE, reason);
    // m_lost stays false, so a DoLogout after this reports nothing: the status is offline already.
    m_loggedOut = true;
    CSession& session = *m_session;
    login_steps::UserDoAfterLogout(session);
    login_steps::ContactDoAfterLogout(session);
    session.GetSapManager().DoAfterLogout();
    login_steps::CapabilityDoAfterLogout(session);
}

}  // namespace qzbiz
