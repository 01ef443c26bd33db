#include "qzbiz/login/LoginSteps.h"

#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"

namespace qzbiz::login_steps {

std::shared_ptr<CUser> CurrentUser(CSession& session) {
    CUserManager& users = session.GetUserManager();
    if (!users.GetCurrentUser()) users.SetCurrentUser(std::make_shared<CUser>());
    return users.GetCurrentUser();
}

void ResetCurrentUser(CSession& session) {
    session.GetUserManager().SetCurrentUser(std::make_shared<CUser>());
}

// The own-user manager does not keep a local file yet: nothing to load.
bool LoadUserInfoFromLocal(CSession&) { return false; }

void LoadUserInfoFromReg(CSession&, const qzsys::xml::CXmlElement&) {}

void SetUserMainPresence(CSession&, int) {}

void RaiseUserInfoChanged(CSession&, std::uint8_t) {}

void UserDoAfterLogout(CSession&) {}

bool LoadCapabilityFromLocal(CSession&) { return false; }

void LoodCapability(CSession&, const qzsys::xml::CXmlElement&) {}

void CapabilityDoAfterLogout(CSession&) {}

// Without a single sign-in the step fails as a sign-in that got no answer.
void AsyncDoSsi(CSession&, const TAccountData&, AsyncCallback completion) {
    CAsyncResult result;
    result.SetStatusCode(1001, ASYNC_KIND_HTTP, 1);
    if (completion) completion(result);
}

void SetSsiCredential(CSession&, const std::wstring&) {}

bool IsSsiLogon(CSession&) { return false; }

void SetSsiKeepLogOnTime(CSession&, int) {}

std::list<std::wstring> GetThirdPartyApp(CSession&) { return {}; }

bool LoadContactListFromLocal(CSession&) { return false; }

void LoadContactListFromReg(CSession&, const qzsys::xml::CXmlElement&) {}

std::wstring GetContactListVersion(CSession&) { return L"0"; }

void ContactDoBeforeLogout(CSession&) {}

void ContactDoAfterLogout(CSession&) {}

void AsyncSubscribePresenceBatchAll(CSession&) {}

void PGroupDoBeforeLogout(CSession&) {}

void HistoryInitialize(CSession&) {}

void AsyncGetWeatherReport(CSession& session) {
    session.GetWeatherReportManager().AsyncGetWeatherReport();
}

bool TryGetLoginAccountCache(const std::wstring&, TAccountData&) { return false; }

}  // namespace qzbiz::login_steps
