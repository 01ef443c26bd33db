// The own user: profile, presence, privacy record and the capability words of
// the account, kept filled from every source that describes the signed-in user.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only. Initialize
//   subscribes to the server requests of the signed-in connection for the
//   session's life.
// - GetCurrentUser is never empty: the user is created with the manager and
//   filled in place (local file, registration answer, notifications, answers
//   to the user's own changes).
// - Every change that the rest of the system must follow is raised once on the
//   user-info-changed signal with the mask of what changed; the slots run
//   synchronously inside the raise.
// - An internal id from outside ("user-id") is taken only when it is a plain
//   name that can safely name the user's folder.
// - A presence change gets exactly one completion, on the main thread, also
//   when there is no connection to send it on; the own presence changes only
//   when the service confirms it.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "qzbiz/api/QzPresenceTypes.h"
#include "qzbiz/api/QzAccountTypes.h"
#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/core/Permission.h"

namespace qzsys::xml {
class CXmlElement;
}

// What the profile editor hands over: privacy values (-1 = not set), the
// profile, the SMS-off hours and which of the three to apply.
struct _QzPersonalInfoInput {
    int32_t birthday = -1, phone = -1, email = -1, business = -1, ivr = -1, contact = -1,
            buddy = -1;
    _QzUserInfo userInfo;
    int32_t smsOffHours = 0;
    uint8_t flags = 0;  // 1 profile, 2 privacy, 4 SMS-off hours
};

namespace qzbiz {

class CUser;
struct TAccountData;
class CUserManagerImpl;

// Bits of the user-info-changed mask.
enum EUserInfoChanged : std::uint8_t {
    USERINFO_CHANGED_PRESENCE = 1,
    USERINFO_CHANGED_NICKNAME = 2,
    USERINFO_CHANGED_MOOD_PHRASE = 4,
    USERINFO_CHANGED_PRESENCE_SET = 8,  // personal groups follow the own presence
    USERINFO_CHANGED_PCMUSIC = 16,
    USERINFO_CHANGED_PORTRAIT = 32,
};

// Operation number of the presence change.
inline constexpr int kOperationChangePresence = 2004;
// Operation numbers of the own-profile requests: every fetch and update, and
// an HTTP update without an address.
inline constexpr int kOperationUserInfo = 2001;
inline constexpr int kOperationUserInfoNoAddress = 2002;

class CUserManager : public biz_manager_base<CUserManager, CUserManagerImpl> {
public:
    using UserInfoChangedSignal = boost::signals2::signal<void(std::uint8_t mask)>;

    CUserManager(int agentId, CSession* session);
    ~CUserManager() override;

    void Initialize();
    const std::shared_ptr<CUser>& GetCurrentUser() const;
    // Replaces the user object (holders of the old one keep it).
    void SetCurrentUser(std::shared_ptr<CUser> user);

    // "_UserInfo.dat" of the own user id; true when a profile was loaded.
    bool LoadUserInfoFromLocal();
    // The registration answer's "user-info"; writes the file.
    void LoadUserInfoFromReg(const qzsys::xml::CXmlElement* userInfo);
    // The own "c" entry of a presence notification; memory only.
    void LoadUserInfoFromPresenceV4(const qzsys::xml::CXmlElement* entry);

    std::int32_t QueryBasicOperationCapability() const;
    std::int32_t QueryExtendOperationCapability() const;
    std::int32_t QueryRestrictedcaps() const;
    // 0 for a carrier that is not known.
    std::int32_t QueryCarrierOperationCapability(const std::wstring& carrier) const;

    // Own presence to offline with no description; raises mask 1.
    void DoAfterLogout();
    // Completion with operation 2004; mask 9 (25 with PC music) on success.
    void AsyncChangePresence(_QzUserPresence presence, AsyncCallback callback);
    // The held privacy record refreshed from the own global-permission text.
    CGlobalPermission& GetGlobalPermission();
    bool LoadGlobalPermission(const std::wstring& text);

    // The own profile at the service (each completion runs once, on the main
    // thread). Over Pelq: "GetPersonalInfo" and "SetUserInfoV4" with only the
    // attributes that differ from the own user; the own user changes only
    // through the answer, which is also saved. Over HTTP(S): the personal-info
    // addresses with the service credential as cookie; an answer updates the
    // own user but not the file. A fetch that needs a single sign-in first
    // runs it apart from the session, so the session's account, own user and
    // running sign-in stay as they were.
    void AsyncPelqGetUserInfo(AsyncCallback callback);
    void AsyncPelqUpdateUserInfo(const CUser& edited, AsyncCallback callback);
    void AsyncPelqUpdateUserInfo1(const _QzPersonalInfoInput& input, AsyncCallback callback);
    // Sends only when some item differs from the held record; otherwise
    // completes with success at once.
    void AsyncUpdateGlobalPermission(const CGlobalPermission& permission, AsyncCallback callback);
    int AsyncHttpGetUserInfo(const TAccountData& account, AsyncCallback callback);
    void AsyncHttpUpdateUserInfo(const CUser& edited, AsyncCallback callback);
    // A profile element ("user-info", or an answer's "results"); `save`
    // writes "_UserInfo.dat".
    void LoadUserInfo(const qzsys::xml::CXmlElement* userInfo, bool save);

    UserInfoChangedSignal& GetUserInfoChangedSignal() { return m_userInfoChangedSignal; }

private:
    void SendUserInfoRequest(const wchar_t* event, const std::wstring& body,
                             AsyncCallback callback);
    void PostUserInfo(int operation, const std::wstring& address, const std::wstring& body,
                      const std::wstring& credential, AsyncCallback callback);

    UserInfoChangedSignal m_userInfoChangedSignal;
    std::shared_ptr<int> m_profileAlive = std::make_shared<int>(0);
};

}  // namespace qzbiz
