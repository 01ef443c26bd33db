/*
 * Thin functions that take the session, pick the manager owning a piece of sign-in or sign-out
 * work and pass the call on; they keep no state of their own. Two of them add a fallback: the own
 * user is created when there is none, and a missing contact list gets the version zero. The
 * account cache is reached through the framework singleton instead of the session. XML arguments
 * arrive as references and go on as pointers, so the managers called here get a non-null element.
 */
#include "qzbiz/login/LoginSteps.h"

#include <utility>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/AccountCache.h"
#include "qzbiz/login/CapabilityManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/pgroup/PGroupManager.h"

namespace qzbiz::login_steps {

// Callers such as SetUserMainPresence dereference the result without a check, so an empty user is
// installed first when the manager holds none.
std::shared_ptr<CUser> CurrentUser(CSession& session) {
    CUserManager& users = session.GetUserManager();
    if (!users.GetCurrentUser()) users.SetCurrentUser(std::make_shared<CUser>());
    return users.GetCurrentUser();
}

// Swaps in a new object instead of clearing the old one: whoever still holds the pointer from
// CurrentUser keeps the former user with its values.
void ResetCurrentUser(CSession& session) {
    session.GetUserManager().SetCurrentUser(std::make_shared<CUser>());
}

bool LoadUserInfoFromLocal(CSession& session) {
    return session.GetUserManager().LoadUserInfoFromLocal();
}

void LoadUserInfoFromReg(CSession& session, const qzsys::xml::CXmlElement& userInfo) {
    session.GetUserManager().LoadUserInfoFromReg(&userInfo);
}

void SetUserMainPresence(CSession& session, int presence) {
    CurrentUser(session)->GetPresence().SetMainPresence(presence);
}

// The mask only says what changed, so store the new value first and raise afterwards, as the
// second registration does with the presence.
void RaiseUserInfoChanged(CSession& session, std::uint8_t mask) {
    session.GetUserManager().GetUserInfoChangedSignal()(mask);
}

void UserDoAfterLogout(CSession& session) { session.GetUserManager().DoAfterLogout(); }

bool LoadCapabilityFromLocal(CSession& session) {
    return session.GetCapabilityManager().LoadCapabilityFromLocal();
}

void LoodCapability(CSession& session, const qzsys::xml::CXmlElement& userInfo) {
    session.GetCapabilityManager().LoodCapability(&userInfo);
}

void CapabilityDoAfterLogout(CSession& session) { session.GetCapabilityManager().DoAfterLogout(); }

void AsyncDoSsi(CSession& session, const TAccountData& account, AsyncCallback completion) {
    session.GetSsiManager().AsyncDoSsi(account, std::move(completion));
}

void SetSsiCredential(CSession& session, const std::wstring& credential) {
    session.GetSsiManager().SetSsiCredential(credential);
}

bool IsSsiLogon(CSession& session) { return session.GetSsiManager().IsSsiLogon(); }

void SetSsiKeepLogOnTime(CSession& session, int seconds) {
    session.GetSsiManager().SetSsiKeepLogOnTime(seconds);
}

std::list<std::wstring> GetThirdPartyApp(CSession& session) {
    return session.GetSsiManager().GetThirdPartyApp();
}

bool LoadContactListFromLocal(CSession& session) {
    return session.GetContactManager().LoadContactListFromLocal();
}

void LoadContactListFromReg(CSession& session, const qzsys::xml::CXmlElement& results) {
    session.GetContactManager().LoadContactListFromReg(&results);
}

// The merge goes on after this call returns and the manager gets only a raw pointer to the XML, so
// keep has to own the document that results belongs to.
void AsyncLoadContactListFromReg(CSession& session, const qzsys::xml::CXmlElement& results,
                                 std::shared_ptr<const void> keep, std::function<void()> done) {
    session.GetContactManager().AsyncLoadContactListFromReg(&results, std::move(keep),
                                                            std::move(done));
}

// Without a contact list the version is "0", which gives the registration body a value to send in
// its contact-list element.
std::wstring GetContactListVersion(CSession& session) {
    const CContactCollection* contacts = session.GetContactManager().GetContactList();
    return contacts ? contacts->GetVersion() : std::wstring(L"0");
}

void ContactDoBeforeLogout(CSession& session) { session.GetContactManager().DoBeforeLogout(); }

void ContactDoAfterLogout(CSession& session) { session.GetContactManager().DoAfterLogout(); }

// The completion passed on is empty_callback, so the caller gets no word of how the subscription
// went.
void AsyncSubscribePresenceBatchAll(CSession& session) {
    session.GetContactManager().AsyncSubscribePresenceBatchAll(empty_callback);
}

void PGroupDoBeforeLogout(CSession& session) { session.GetPGroupManager().DoBeforeLogout(); }

void HistoryInitialize(CSession& session) { session.GetHistoryManager().Initialize(); }

void AsyncGetWeatherReport(CSession& session) {
    session.GetWeatherReportManager().AsyncGetWeatherReport();
}

bool TryGetLoginAccountCache(const std::wstring& key, TAccountData& account) {
    return CFramework::Instance().GetAccountCache().TryGetLoginAccountCache(key, account);
}

}  // namespace qzbiz::login_steps
