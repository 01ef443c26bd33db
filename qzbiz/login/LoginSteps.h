// What the sign-in asks of the session's other managers (own user, single
// sign-in, capabilities, contacts, personal groups, history), in one place so
// that the sign-in states name each hand-over once.
//
// Contract: main thread only; each call is thin and forwards to the manager
// that owns the work. Where that manager does not take part yet, the call
// does the least its caller relies on (documented at each call).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/login/AccountData.h"

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CSession;
class CUser;

namespace login_steps {

// User-info change mask bits of the own-user manager's signal.
inline constexpr std::uint8_t kUserInfoPresence = 1;
inline constexpr std::uint8_t kUserInfoOwnPresenceSet = 8;

// The session's own user; made when the session has none yet.
std::shared_ptr<CUser> CurrentUser(CSession& session);
// A fresh, empty own user in place of the current one.
void ResetCurrentUser(CSession& session);
bool LoadUserInfoFromLocal(CSession& session);
void LoadUserInfoFromReg(CSession& session, const qzsys::xml::CXmlElement& userInfo);
void SetUserMainPresence(CSession& session, int presence);
void RaiseUserInfoChanged(CSession& session, std::uint8_t mask);
void UserDoAfterLogout(CSession& session);

bool LoadCapabilityFromLocal(CSession& session);
void LoodCapability(CSession& session, const qzsys::xml::CXmlElement& userInfo);
void CapabilityDoAfterLogout(CSession& session);

// Single sign-in of the account; the completion runs once on the main thread.
void AsyncDoSsi(CSession& session, const TAccountData& account, AsyncCallback completion);
void SetSsiCredential(CSession& session, const std::wstring& credential);
bool IsSsiLogon(CSession& session);
void SetSsiKeepLogOnTime(CSession& session, int seconds);
// The extra application domains every domain list carries.
std::list<std::wstring> GetThirdPartyApp(CSession& session);

bool LoadContactListFromLocal(CSession& session);
// The registration answer's `results`: the contact manager merges its list.
void LoadContactListFromReg(CSession& session, const qzsys::xml::CXmlElement& results);
// In slices; `done` once the list is whole. `keep` holds what `results` lives in.
void AsyncLoadContactListFromReg(CSession& session, const qzsys::xml::CXmlElement& results,
                                 std::shared_ptr<const void> keep, std::function<void()> done);
std::wstring GetContactListVersion(CSession& session);
void ContactDoBeforeLogout(CSession& session);
void ContactDoAfterLogout(CSession& session);
void AsyncSubscribePresenceBatchAll(CSession& session);

void PGroupDoBeforeLogout(CSession& session);
void HistoryInitialize(CSession& session);
void AsyncGetWeatherReport(CSession& session);

// The stored account under the key; false when none is stored.
bool TryGetLoginAccountCache(const std::wstring& key, TAccountData& account);

}  // namespace login_steps
}  // namespace qzbiz
