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

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/core/Permission.h"

namespace qzsys::xml {
class CXmlElement;
}

// The client interface's presence records (borrowed pointers, any may be null).
struct _QzMyPresence {
    int32_t presence = 0;
    const wchar_t* description = nullptr;
};
struct _QzPcgamePresenceItem {
    int32_t id = 0;
    const wchar_t* name = nullptr;
    int32_t value = 0;
    int16_t code = 0;
    const wchar_t* text = nullptr;
    uint8_t kind = 0;  // 1 "s", 2 "p", 3 "w", other "t" on the wire
};
struct _QzPcgamePresenceList {
    const _QzPcgamePresenceItem* items = nullptr;
    unsigned count = 0;
};
struct _QzPcmusicPresence {
    const wchar_t* description = nullptr;  // sent as "d"
    const wchar_t* text = nullptr;         // sent as "p"
};
struct _QzUserPresence {
    const _QzMyPresence* myPresence = nullptr;
    const _QzPcgamePresenceList* pcgame = nullptr;  // client tag PCGame only
    const _QzPcmusicPresence* pcmusic = nullptr;    // client tag PCMusic only
};

namespace qzbiz {

class CUser;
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

    UserInfoChangedSignal& GetUserInfoChangedSignal() { return m_userInfoChangedSignal; }

private:
    UserInfoChangedSignal m_userInfoChangedSignal;
};

}  // namespace qzbiz
