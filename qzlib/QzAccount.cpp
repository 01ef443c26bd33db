// Signing in and out, the own presence, portrait and permissions, verification answers and the
// sign-in's credentials.
#include <memory>
#include <string>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/ServiceAddresses.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/VerifyController.h"
#include "qzlib/QzCoreInternal.h"

using qzbiz::CSession;
using qzlib::call_session_manager_method;
using qzlib::call_session_manager_method_ex;
using qzlib::find_session;

namespace {

// Copies the six permissions that the global and the contact record have in common. It takes the
// base CPermission, so both queries can pass their own permission object and then add the fields
// only their record has. The record's voice field is filled from the IVR permission.
void FillBase(_QzBasePermissions& out, const qzbiz::CPermission& in) {
    out.birthday = in.GetBirthdayPermission();
    out.phone = in.GetPhonePermission();
    out.email = in.GetEmailPermission();
    out.business = in.GetBusinessPermission();
    out.voice = in.GetIvrPermission();
    out.contact = in.GetContactPermission();
}

// Last step of both credential queries. An absent or zero-length buffer is refused before any
// copying, and a copy that does not succeed becomes QZ_FAILED. Capacity counts the terminator, so
// a credential of 10 characters needs a capacity of at least 11.
int CopyCredential(const std::wstring& credential, const _QzMutableString& buffer) {
    if (!buffer.buffer || buffer.capacity == 0) return QZ_BAD_ARGUMENT;
    return qzlib::copy_to_buffer(credential, buffer.buffer, buffer.capacity) ? QZ_OK : QZ_FAILED;
}

}  // namespace

extern "C" {

int QzLogon(int32_t agent, uint32_t options, int32_t presence) {
    // A sign-in-only agent has no Pelq side to sign in with.
    auto session = find_session(agent);
    // The null test only protects the dereference. An unknown agent falls through to
    // call_session_manager_method, which gets the agent number and decides what to return for it.
    if (session && session->GetSsiManager().IsSsiLogon()) return QZ_BAD_ARGUMENT;
    return call_session_manager_method(L"QzLogon", agent, &CSession::GetLoginManager,
                                       [&](qzbiz::CLoginManager& login) {
                                           // Only this bit is looked at: options 0x101 signs in
                                           // with the given presence, while 0x001 ignores the
                                           // presence argument altogether.
                                           if (options & 0x100)
                                               login.AsyncLogin(presence);
                                           else
                                               login.AsyncLogin();
                                       });
}

int QzLogonCancel(int32_t agent) {
    return call_session_manager_method(L"QzLogonCancel", agent, &CSession::GetLoginManager,
                                       [](qzbiz::CLoginManager& login) { login.CancelLogin(); });
}

int QzLogout(int32_t agent) {
    return call_session_manager_method(L"QzLogout", agent, &CSession::GetLoginManager,
                                       [](qzbiz::CLoginManager& login) { login.AsyncLogout(); });
}

int QzLoadUserCache(int32_t agent) {
    // Starts as 2, the documented value for "no cache", so the variable holds a meaningful state
    // even before the login manager has answered.
    int result = 2;
    const int rc = call_session_manager_method_ex(
        L"QzLoadUserCache", agent, &CSession::GetLoginManager, &result,
        [](qzbiz::CLoginManager& login) { return login.LoadUserCache(); });
    // Two kinds of number share this return value. The cache state is passed on only when the call
    // itself went through; otherwise the caller gets the helper's error code.
    return rc == QZ_OK ? result : rc;
}

int QzConfirmed(int32_t agent, bool confirmed) {
    return call_session_manager_method(
        L"QzConfirmed", agent, &CSession::GetLoginManager,
        [&](qzbiz::CLoginManager& login) { login.Confirmed(confirmed); });
}

// The agent inside args picks the session, and make_completion ties the same args to the callback,
// so the client can match the later answer to its request.
int QzChangePresence(_QzAsyncArgs args, _QzUserPresence presence, QzAsyncCallback callback) {
    return call_session_manager_method(
        L"QzChangePresence", args.agent, &CSession::GetUserManager, [&](qzbiz::CUserManager& user) {
            user.AsyncChangePresence(presence, qzlib::make_completion(args, callback));
        });
}

// Null can mean no session, no current user, or the fallback handed to guarded_value. The caller
// can't tell these apart from the result alone.
_QzMyPresence* QzQueryPresence(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return qzlib::guarded_value<_QzMyPresence*>(L"QzQueryPresence", nullptr, [&] {
        const auto& user = session->GetUserManager().GetCurrentUser();
        // The cast gives this return the same type as the one at the end. Without it the lambda
        // would have two different return types and would not compile.
        if (!user) return static_cast<_QzMyPresence*>(nullptr);
        auto* record = new _QzMyPresence{};
        record->presence = user->GetPresence().GetMainPresence();
        // Stores just the pointer; the characters stay with the user's presence object. A client
        // that wants to keep the description has to copy it.
        record->description = user->GetPresence().GetDescription().c_str();
        return record;
    });
}

// Deletes the record alone, which is right because the description in it is borrowed.
void QzFreePresence(_QzMyPresence* presence) { delete presence; }

int32_t QzQuerySmsPresence(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return 0;
    return qzlib::guarded_value<int32_t>(L"QzQuerySmsPresence", 0, [&] {
        const auto& user = session->GetUserManager().GetCurrentUser();
        // Having no current user gives the same 0 as having no session. The explicit int32_t keeps
        // both returns of the lambda at one type.
        if (!user) return int32_t{0};
        const qzbiz::CUserPresence copy = user->GetPresence();
        return static_cast<int32_t>(copy.GetSmsStatus().InHours());
    });
}

// The helper's return value carries a status, so the record travels out through the captured
// pointer. It is set only when the portrait manager delivers an entry; otherwise the pointer stays
// null and the caller receives null even though the call succeeded.
_QzPortrait* QzGetUserPortrait(int32_t agent) {
    _QzPortrait* record = nullptr;
    const int rc = call_session_manager_method(
        L"QzQueryPortrait", agent, &CSession::GetPortraitManager,
        [&](qzbiz::CPortraitManager& portraits) {
            qzbiz::PortraitEntryPtr entry;
            if (!portraits.GetMyPortrait(entry) || !entry) return;
            record = new _QzPortrait{};
            record->crc = entry->m_checksum;
            record->image.count = static_cast<uint32_t>(entry->m_image.size());
            // No bytes are copied. The pointer outlives the local entry because the portrait cache
            // holds the image, so it must not be pointed at a local copy instead.
            record->image.bytes = reinterpret_cast<const uint8_t*>(entry->m_image.data());
        });
    // A failure reported after the record was allocated would leak it, so it is deleted here.
    // Deleting null is harmless when nothing was allocated.
    if (rc != QZ_OK) {
        delete record;
        return nullptr;
    }
    return record;
}

// Frees the record but not the image bytes, which belong to the cache. Records from
// QzQueryAccountPortrait own their bytes and must go to QzFreeAccountPortrait instead.
void QzFreeUserPortrait(_QzPortrait* portrait) { delete portrait; }

int QzUpdatePortrait(_QzAsyncArgs args, uint32_t count, const uint8_t* bytes,
                     QzAsyncCallback callback) {
    // A null pointer is accepted together with a count of 0; that pair goes on to the upload as an
    // empty image.
    if (count > 0 && !bytes) return QZ_BAD_ARGUMENT;
    return call_session_manager_method(
        L"QzUpdateMyPortrait", args.agent, &CSession::GetPortraitManager,
        [&](qzbiz::CPortraitManager& portraits) {
            // Built with an explicit length, so zero bytes inside the image data do not cut it
            // short.
            const std::string image(reinterpret_cast<const char*>(bytes), count);
            portraits.AsyncUploadMyPortrait(image, qzlib::make_completion(args, callback));
        });
}

int QzSetPersonalInfo(_QzAsyncArgs args, _QzPersonalInfoInput input, QzAsyncCallback callback) {
    return call_session_manager_method(L"QzSetPersonalInfo", args.agent, &CSession::GetUserManager,
                                       [&](qzbiz::CUserManager& user) {
                                           user.AsyncPelqUpdateUserInfo1(
                                               input, qzlib::make_completion(args, callback));
                                       });
}

int QzNavUpdatePersonalInfo(_QzAsyncArgs args, _QzUserInfo info, QzAsyncCallback callback) {
    using qzlib::text_or_empty;
    return call_session_manager_method(
        L"QzNavUpdatePersonalInfo", args.agent, &CSession::GetUserManager,
        [&](qzbiz::CUserManager& user) {
            // Starts from a fresh CUser, not from the current one: whatever is not set below keeps
            // the value a new CUser has.
            qzbiz::CUser edited;
            edited.SetUri(text_or_empty(info.uri));
            edited.SetNickName(text_or_empty(info.nickname));
            edited.SetMoodPhrase(text_or_empty(info.impresa));
            edited.SetName(text_or_empty(info.name));
            edited.SetGender(info.gender);
            edited.SetBloodType(info.bloodType);
            _QzSimpleDate birth{};
            birth.year = info.birthYear;
            birth.month = info.birthMonth;
            birth.day = info.birthDay;
            edited.SetBirthDate(birth);
            // The date is handed over in either case, and this flag says whether it counts. A
            // birthdayValid of 0 marks it as not valid, any other value as valid.
            edited.SetBirthDateValid(info.birthdayValid != 0);
            edited.SetJobTitle(text_or_empty(info.jobTitle));
            edited.SetCompany(text_or_empty(info.company));
            edited.SetCompanyWebSite(text_or_empty(info.companyWebsite));
            edited.SetWorkEmail(text_or_empty(info.workEmail));
            edited.SetWorkPhone(text_or_empty(info.workPhone));
            edited.SetSaveStrangerMessages(info.saveXenoMsg);
            // The manager takes the user by reference and copies what it sends.
            user.AsyncHttpUpdateUserInfo(edited, qzlib::make_completion(args, callback));
        });
}

// The agent is checked before the pointer, so a call wrong in both gets QZ_NO_AGENT.
// QzQueryDefaultGlobalPermission checks in the opposite order and answers QZ_BAD_ARGUMENT.
int QzQueryGlobalPermission(int32_t agent, _QzGlobalPermissions* permissions) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    if (!permissions) return QZ_BAD_ARGUMENT;
    return qzlib::guarded(L"QzQueryGlobalPermission", [&] {
        const qzbiz::CGlobalPermission& global = session->GetUserManager().GetGlobalPermission();
        FillBase(permissions->base, global);
        permissions->buddy = global.GetBuddyPermission();
        return QZ_OK;
    });
}

// Fills in fixed values and uses the session lookup only to validate the agent. The initializer
// follows the field order of the structs: birthday 1, phone 0, email 0, business 0, voice 2,
// contact 1, then buddy 2. Reordering the struct fields would silently shift these values.
int QzQueryDefaultGlobalPermission(int32_t agent, _QzGlobalPermissions* permissions) {
    if (!permissions) return QZ_BAD_ARGUMENT;
    if (!find_session(agent)) return QZ_NO_AGENT;
    *permissions = _QzGlobalPermissions{{1, 0, 0, 0, 2, 1}, 2};
    return QZ_OK;
}

int QzQueryContactPermission(int32_t agent, int32_t contact, _QzContactPermissions* permissions) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    if (!permissions) return QZ_BAD_ARGUMENT;
    return qzlib::guarded(L"QzQueryContactPermission", [&] {
        qzbiz::CContactManager& contacts = session->GetContactManager();
        qzbiz::CContactCollection* list = contacts.GetContactList();
        auto found = list ? list->FindContactByHandle(contact) : nullptr;
        // A missing contact list and an unknown handle both end here. The caller's record is
        // written only after the contact and its permission have been found, so these refusals
        // leave it untouched.
        if (!found) return QZ_BAD_ARGUMENT;
        auto permission = contacts.GetContactPermission(found);
        if (!permission) return QZ_BAD_ARGUMENT;
        FillBase(permissions->base, *permission);
        permissions->identity = permission->GetIdentityPermission();
        permissions->presence = permission->GetPresencePermission();
        return QZ_OK;
    });
}

// The handle decides which sign-in side gets the answer. The unnamed integer is ignored, and
// algorithm matters only on the SSI route.
int QzInputCertificateCode(int32_t agent, uint32_t handle, int32_t, const wchar_t* algorithm,
                           const wchar_t* pictureId, const wchar_t* code) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    using qzlib::text_or_empty;
    return qzlib::guarded(L"QzInputCertificateCode", [&] {
        qzbiz::CVerifyController& verify = session->GetVerifyController();
        if (verify.IsSapCertificateHandle(handle)) {
            // Here the code comes before the picture id, while the SSI call below takes the
            // picture id first. Both are texts, so the compiler would not notice a swap.
            verify.SendVerifyPackage(text_or_empty(code), text_or_empty(pictureId), handle);
        } else {
            session->GetSsiManager().AsyncDoSsiWithPicCode(
                session->GetLoginManager().GetLoginAccount(), text_or_empty(pictureId),
                text_or_empty(code), text_or_empty(algorithm));
        }
        return QZ_OK;
    });
}

int QzCancelCertificateCode(int32_t agent, uint32_t handle) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(L"QzCancelCertificateCode", [&] {
        qzbiz::CVerifyController& verify = session->GetVerifyController();
        // Uses the same handle test as QzInputCertificateCode, so a cancel reaches the side that
        // would have received the answer.
        if (verify.IsSapCertificateHandle(handle))
            verify.CancelSendVerifyPackage(std::wstring(), handle);
        else
            session->GetSsiManager().CancelVerifyPassword();
        return QZ_OK;
    });
}

int32_t QzQueryBasicOperationCapability(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return 0;
    return qzlib::guarded_value<int32_t>(L"QzQueryBasicOperationCapability", 0, [&] {
        return session->GetUserManager().QueryBasicOperationCapability();
    });
}

int32_t QzQueryConnectionType(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return 0;
    return qzlib::guarded_value<int32_t>(L"QzQueryConnectionType", 0, [&] {
        // The cast turns the connection type into a plain integer for the C interface.
        return static_cast<int32_t>(session->GetSapManager().GetConnectionType());
    });
}

int QzQuerySsiCredential(int32_t agent, _QzMutableString buffer) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(L"QzQuerySsiCredential", [&] {
        return CopyCredential(session->GetLoginManager().GetSsiCredential(), buffer);
    });
}

int QzQuerySsicApplicationCredential(int32_t agent, int32_t kind, _QzMutableString buffer) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    namespace addresses = qzbiz::service_addresses;
    // The client tag comes from the global configuration, so it is the same for all agents.
    const int tag = qzlib::global_config().GetClientTag();
    const wchar_t* domain = nullptr;
    if (kind == 1 && tag == 2) domain = addresses::kGamesDomain;
    if (kind == 2) domain = addresses::kPartnerDomain;
    if (kind == 3 && tag == 3) domain = addresses::kMusicDomain;
    // Each test above needs a different kind, so at most one sets the domain. Kind 1 with tag 3
    // leaves it null and is refused, while kind 2 passes with any tag. This happens before the
    // buffer is looked at, so a refused kind wins over a bad buffer.
    if (!domain) return QZ_KIND_REFUSED;
    return qzlib::guarded(L"QzQuerySsicApplicationCredential", [&] {
        return CopyCredential(session->GetLoginManager().GetThirdPartyCredential(domain), buffer);
    });
}

}  // extern "C"
