// The own-profile requests of the own-user manager (UserManager.h): fetching
// and changing the own profile over Pelq and over HTTP(S).
#include <memory>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/AccountData.h"
#include "qzbiz/login/PelqBody.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/UserText.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace web = qzprotocol;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;
using qzsys::xml::CXmlTextWriter;

namespace {

// The fixed attribute list of the HTTP profile fetch.
const wchar_t kHttpGetUserInfoBody[] =
    L"<args><personal attributes=\"nickname;gender;impresa;portrait-crc;name;birth-date;"
    L"birthday-valid;nation;province;city;profile;lunar-animal;horoscope;blood-type;occupation;"
    L"job-title;home-phone;work-phone;other-phone;personal-email;work-email;other-email;"
    L"primary-email;company;company-website\" /></args>";

using bizxml::first_child_element;

// The strings of _QzUserInfo can be null, and building a std::wstring from a null pointer is
// undefined behaviour, so null becomes empty text here.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// `personal` with an attribute for every value of `edited` that differs from `me`.
void WritePersonal(CXmlTextWriter& w, const CUser& edited, const CUser& me) {
    // The element is written even when nothing differs, so an unchanged profile gives a personal
    // element without attributes. A new profile field needs its own comparison below, or a change
    // to it never leaves the client.
    w.WriteStartElement(L"personal");
    if (edited.GetName() != me.GetName()) w.WriteAttributeString(L"name", edited.GetName());
    if (edited.GetNickName() != me.GetNickName())
        w.WriteAttributeString(L"nickname", edited.GetNickName());
    if (edited.GetGender() != me.GetGender()) w.WriteAttributeString(L"gender", edited.GetGender());
    if (edited.GetMoodPhrase() != me.GetMoodPhrase())
        w.WriteAttributeString(L"impresa", edited.GetMoodPhrase());
    if (edited.GetPortraitCrc() != me.GetPortraitCrc())
        w.WriteAttributeString(L"portrait-crc", edited.GetPortraitCrc());
    // Dates are compared in the text form that is sent, so two dates that format alike count as
    // unchanged.
    const std::wstring date = user_text::BirthDateToText(edited.GetBirthDate());
    if (date != user_text::BirthDateToText(me.GetBirthDate())) {
        // A new date takes its valid flag along even when the flag is unchanged; the branch below
        // covers a flag that changed alone. Moving the date with the flag at true both times
        // writes both attributes, while switching just the flag writes birthday-valid and no date.
        w.WriteAttributeString(L"birth-date", date);
        w.WriteAttributeString(L"birthday-valid", edited.IsBirthDateValid());
    } else if (edited.IsBirthDateValid() != me.IsBirthDateValid()) {
        w.WriteAttributeString(L"birthday-valid", edited.IsBirthDateValid());
    }
    if (edited.GetLunarAnimal() != me.GetLunarAnimal())
        w.WriteAttributeString(L"lunar-animal", edited.GetLunarAnimal());
    if (edited.GetHoroScope() != me.GetHoroScope())
        w.WriteAttributeString(L"horoscope", edited.GetHoroScope());
    if (edited.GetBloodType() != me.GetBloodType())
        w.WriteAttributeString(L"blood-type", edited.GetBloodType());
    if (edited.GetJobTitle() != me.GetJobTitle())
        w.WriteAttributeString(L"job-title", edited.GetJobTitle());
    if (edited.GetWorkPhone() != me.GetWorkPhone())
        w.WriteAttributeString(L"work-phone", edited.GetWorkPhone());
    if (edited.GetWorkEmail() != me.GetWorkEmail())
        w.WriteAttributeString(L"work-email", edited.GetWorkEmail());
    if (edited.GetCompany() != me.GetCompany())
        w.WriteAttributeString(L"company", edited.GetCompany());
    if (edited.GetCompanyHomePage() != me.GetCompanyHomePage())
        w.WriteAttributeString(L"company-website", edited.GetCompanyHomePage());
    if (edited.GetGlobalPermission() != me.GetGlobalPermission())
        w.WriteAttributeString(L"global-permission", edited.GetGlobalPermission());
    // The stored numbers are compared but a boolean is sent: going from 0 to 1 writes true, and
    // going from 1 to 2 would write true again.
    if (edited.GetSaveStrangerMessages() != me.GetSaveStrangerMessages())
        w.WriteAttributeString(L"save-xeno-msg", edited.GetSaveStrangerMessages() != 0);
    // The spans are compared in seconds and then sent as text made by SmsStatusToText, so a change
    // smaller than a second is not a difference.
    if (edited.GetPresence().GetSmsStatus().InSeconds() !=
        me.GetPresence().GetSmsStatus().InSeconds())
        w.WriteAttributeString(L"sms-online-status",
                               user_text::SmsStatusToText(edited.GetPresence().GetSmsStatus()));
    w.WriteEndElement();
}

// Wraps the differences between the two users for both transports, Pelq and HTTP. If just the
// nickname changed to Ann, the result is args > userinfo > personal with the single attribute
// nickname="Ann". The writer appends to body through its address, so body is declared first and
// outlives it.
std::wstring UserInfoBody(const CUser& edited, const CUser& me) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"userinfo");
    WritePersonal(w, edited, me);
    w.WriteEndElement();
    w.WriteEndElement();
    return body;
}

using loginxml::BodyOf;

}  // namespace

// Asks for all attributes of four sections: personal, which also carries the version held by the
// own user, then services, config and mobile-device. The answer takes the same path as the answer
// to an update, through SendUserInfoRequest.
void CUserManager::AsyncPelqGetUserInfo(AsyncCallback callback) {
    const CUser& me = *GetCurrentUser();
    std::wstring body;
    {
        CXmlTextWriter w(&body);
        w.WriteStartElement(L"args");
        w.WriteStartElement(L"personal");
        w.WriteAttributeString(L"version", me.GetVersion());
        w.WriteAttributeString(L"attributes", L"all");
        w.WriteEndElement();
        for (const wchar_t* name : {L"services", L"config", L"mobile-device"}) {
            w.WriteStartElement(name);
            w.WriteAttributeString(L"attributes", L"all");
            w.WriteEndElement();
        }
        w.WriteEndElement();
    }
    SendUserInfoRequest(L"GetPersonalInfo", body, std::move(callback));
}

// Shared by the Pelq fetch and update: event names the operation and body is the finished XML. The
// answer is turned into a CAsyncResult, a usable one is loaded into the own user first, and the
// callback runs last, so it already sees the new values.
void CUserManager::SendUserInfoRequest(const wchar_t* event, const std::wstring& body,
                                       AsyncCallback callback) {
    CSapManager& sap = m_session->GetSapManager();
    // This reference does not keep the user alive, and SetCurrentUser can replace the object. It
    // is therefore used just to address the request and is not captured by the completion.
    const CUser& me = *GetCurrentUser();
    auto request = sap.CreatePelqRequest(L"S", me.GetUri()->GetDomain(), me.GetSid());
    // The answer can arrive after the manager is gone. The weak token expires together with
    // m_profileAlive, so the completion tests it before touching this; in that case the callback
    // is dropped without a call.
    std::weak_ptr<int> alive = m_profileAlive;
    auto done = [this, alive, callback = std::move(callback)](const pelq::TUplinkPelqPackage& p) {
        if (alive.expired()) return;
        CAsyncResult result;
        // Result codes under operation 2001: 2 for a timeout, 1 for a failed send, a missing
        // response or an answer without a readable root element, and otherwise the status of the
        // service. A 200 with an unreadable body thus ends as 1, and a 404 ends as 404.
        if (p.type == pelq::eUplinkTimeOut) {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_PELQ, 2);
        } else if (p.type != pelq::eUplinkReceive || !p.response) {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_PELQ, 1);
        } else if (p.response->StatusCode() == 200) {
            auto document = BodyOf(*p.response);
            if (!document || document->RootElement() == nullptr) {
                result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_PELQ, 1);
            } else {
                result.SetOk();
                // The profile sits at results > userinfo of the answer. The true argument also
                // writes it to the local file, unlike the HTTP path.
                LoadUserInfo(first_child_element(first_child_element(document.get(), L"results"),
                                                 L"userinfo"),
                             true);
            }
        } else {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_PELQ, p.response->StatusCode());
        }
        if (callback) callback(result);
    };
    // Without a request the same completion is fed a failed package, which it maps to code 1. It
    // is queued rather than called, so on this path the caller's callback does not run before this
    // method has returned.
    if (!request) {
        pelq::TUplinkPelqPackage failed;
        failed.type = pelq::eUplinkFailed;
        m_session->GetFuncDispatcher().QueueFunction(
            [done = std::move(done), failed] { done(failed); });
        return;
    }
    request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(event));
    request->SetBody(body);
    sap.SendPackage(std::move(request), std::move(done));
}

void CUserManager::AsyncPelqUpdateUserInfo(const CUser& edited, AsyncCallback callback) {
    SendUserInfoRequest(L"SetUserInfoV4", UserInfoBody(edited, *GetCurrentUser()),
                        std::move(callback));
}

// Starts from a copy of the own user and overwrites the parts chosen by flags, so that the
// untouched parts compare equal later and are not sent. With flags 5 (1 + 4) the profile and the
// SMS-off hours are applied and the privacy values are ignored. The own user itself is not edited
// here; it changes when the answer is loaded.
void CUserManager::AsyncPelqUpdateUserInfo1(const _QzPersonalInfoInput& input,
                                            AsyncCallback callback) {
    const CUser& me = *GetCurrentUser();
    CUser copy(me);
    // Bit 1 takes over the whole profile block, not single fields. A string left null becomes
    // empty, and if the own user holds a value there, the empty text counts as a change and is
    // sent. Callers should fill in the fields that they want to keep.
    if (input.flags & 1) {
        const _QzUserInfo& info = input.userInfo;
        copy.SetUri(Text(info.uri));
        copy.SetNickName(Text(info.nickname));
        copy.SetMoodPhrase(Text(info.impresa));
        copy.SetName(Text(info.name));
        copy.SetGender(info.gender);
        copy.SetBloodType(info.bloodType);
        _QzSimpleDate date;
        date.year = info.birthYear;
        date.month = info.birthMonth;
        date.day = info.birthDay;
        copy.SetBirthDate(date);
        copy.SetBirthDateValid(info.birthdayValid != 0);
        copy.SetJobTitle(Text(info.jobTitle));
        copy.SetCompany(Text(info.company));
        copy.SetCompanyWebSite(Text(info.companyWebsite));
        copy.SetWorkPhone(Text(info.workPhone));
        copy.SetWorkEmail(Text(info.workEmail));
        copy.SetSaveStrangerMessages(info.saveXenoMsg);
        copy.SetLunarAnimal(info.lunarAnimal);
        copy.SetHoroscope(info.horoscope);
    }
    // The values are gathered in a fresh record and compared with the held one; fields left at -1
    // are not set.
    if (input.flags & 2) {
        CGlobalPermission permission;
        permission.SetBirthdayPermission(input.birthday);
        permission.SetBusinessPermission(input.business);
        permission.SetContactPermission(input.contact);
        permission.SetEmailPermission(input.email);
        permission.SetIvrPermission(input.ivr);
        permission.SetPhonePermission(input.phone);
        permission.SetBuddyPermission(input.buddy);
        // Only the items that change travel: an empty text would read as a
        // reset of every privacy setting.
        const std::wstring changed =
            user_text::GetGlobalPermissionString(permission, GetGlobalPermission());
        if (!changed.empty() && changed != me.GetGlobalPermission())
            copy.SetGlobalPermission(changed);
    }
    // The hours become a time span, which WritePersonal compares in seconds: 5 hours are 18000
    // seconds, so against a held span of 0 the sms-online-status attribute is written.
    if (input.flags & 4)
        copy.GetPresence().SetSmsStatus(qzsys::CPcTimeDelta::FromHours(input.smsOffHours));
    AsyncPelqUpdateUserInfo(copy, std::move(callback));
}

void CUserManager::AsyncUpdateGlobalPermission(const CGlobalPermission& permission,
                                               AsyncCallback callback) {
    const CUser& me = *GetCurrentUser();
    const std::wstring changed =
        user_text::GetGlobalPermissionString(permission, GetGlobalPermission());
    // Both tests mean that there is nothing to send. A text equal to the one of the own user would
    // be skipped by WritePersonal too, leaving a request without attributes. The callback then
    // runs inside this call, before it returns, so a caller must be ready for that.
    if (changed.empty() || changed == me.GetGlobalPermission()) {
        CAsyncResult result;
        result.SetOk();
        if (callback) callback(result);
        return;
    }
    CUser copy(me);
    copy.SetGlobalPermission(changed);
    AsyncPelqUpdateUserInfo(copy, std::move(callback));
}

// Shared by the HTTP fetch and update. The operation argument is used when the address is empty;
// the later outcomes are reported under 2001.
void CUserManager::PostUserInfo(int operation, const std::wstring& address,
                                const std::wstring& body, const std::wstring& credential,
                                AsyncCallback callback) {
    // Completes at once, inside the call, with code 1. An update arrives here with operation 2002
    // and a fetch with 2001, so the two can be told apart.
    if (address.empty()) {
        CAsyncResult result;
        result.SetStatusCode(operation, ASYNC_KIND_HTTP, 1);
        if (callback) callback(result);
        return;
    }
    std::weak_ptr<int> alive = m_profileAlive;
    // The callback is copied, not moved, because the branch for a request that could not be
    // started needs it as well.
    auto done = [this, alive, callback](const web::THttpResponseResult& response) {
        // Progress reports come before the final result. Letting them through would complete the
        // request early and more than once.
        if (alive.expired() || response.m_result == web::kWebResultProgress) return;
        CAsyncResult result;
        if (response.m_result == web::kWebResultSuccess) {
            const CXmlElement* root = response.m_xml ? response.m_xml->RootElement() : nullptr;
            if (root == nullptr) {
                result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_HTTP, 1);
            } else {
                result.SetOk();
                // An answer with another root element still counts as success but changes nothing
                // in the own user. The false argument keeps the local file as it was.
                if (root->Value() == L"results") LoadUserInfo(root, false);
            }
        } else if (response.m_result == web::kWebResultTimedOut) {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_HTTP, 2);
        } else if (response.m_result == web::kWebResultBadStatus) {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_HTTP, response.m_statusCode);
        } else {
            result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_HTTP, web::kWebStatusNoResponse);
        }
        if (callback) callback(result);
    };
    auto request = m_session->GetWebRequestFactory().CreateWebRequest(done, web::WEB_RESPONSE_XML);
    // The steps run in order and stop at the first that fails: the body and the cookie must be in
    // place before Request starts the transfer. If any step fails, the callback gets code 1 here.
    if (!request || !request->SetPostMessageBody(body, L"text/xml") ||
        !request->AddRequestHeader(L"Cookie", L"ssic=" + credential) ||
        !request->Request(address, qzsys::comm::REQUEST_METHOD_POST)) {
        ClientLogger::BizError(L"UserInfo", L"profile request not started");
        CAsyncResult result;
        result.SetStatusCode(kOperationUserInfo, ASYNC_KIND_HTTP, 1);
        if (callback) callback(result);
    }
}

// Works in up to three stages: load the navigation configuration if it is missing, sign in if the
// session has no credential, then post. A stage that fails completes the callback with its own
// result and the later ones do not run. The return value is 0 on every path, so the outcome is
// known from the callback alone.
int CUserManager::AsyncHttpGetUserInfo(const TAccountData& account, AsyncCallback callback) {
    std::weak_ptr<int> alive = m_profileAlive;
    // Posts with the credential, once the navigation configuration is there.
    auto post = [this, alive, account, callback]() {
        // This lambda may run much later, from the completion of the configuration load, so it
        // tests the token again before using this.
        if (alive.expired()) return;
        // Read here and not on entry, because the address may come with the configuration that was
        // just loaded.
        const std::wstring address = m_session->GetConfigurationManager()
                                         .GetConfiguration()
                                         .GetNavConfiguration()
                                         .GetHttpApplicationsConfiguration()
                                         .GetGetPersonalInfo();
        // A session that already holds a credential posts straight away and starts no second
        // sign-in.
        if (!m_session->GetSsiManager().GetSsiCredential().empty()) {
            PostUserInfo(kOperationUserInfo, address, kHttpGetUserInfoBody,
                         m_session->GetSsiManager().GetTalvexCredential(), callback);
            return;
        }
        // The single sign-in runs in a session of its own: its answer must not
        // become this session's account or own user, nor replace a sign-in
        // that this session may be running.
        auto apart = std::make_shared<CSession>();
        // A failure to set up the separate session is reported under the sign-in operation, not
        // under 2001.
        if (apart->InitializeSsiLogon(GetAgentId(), account) != 0) {
            CAsyncResult result;
            result.SetStatusCode(kOperationSsi, ASYNC_KIND_HTTP, 1);
            if (callback) callback(result);
            return;
        }
        // The separate session has a configuration of its own, so the navigation settings are
        // copied into it before its sign-in starts.
        apart->GetConfigurationManager().GetConfiguration().GetNavConfiguration() =
            m_session->GetConfigurationManager().GetConfiguration().GetNavConfiguration();
        // Nobody can answer a picture code for this fetch: a sign-in that asks
        // for one is cancelled (on a later turn, once it waits), and the fetch
        // completes with that result.
        std::weak_ptr<CSession> weakApart = apart;
        CFuncDispatcherWrapper& dispatcher = m_session->GetFuncDispatcher();
        // Connected before AsyncDoSsi so that no request for a picture code is missed. The slot
        // holds a weak pointer, since a shared one stored in the session's own signal would make
        // the session keep itself alive.
        apart->GetSsiManager().GetVerifyPasswordSignal().connect(
            [weakApart, &dispatcher](const TLoginWeakPasswordEventArgs&) {
                dispatcher.QueueFunction([weakApart] {
                    if (auto held = weakApart.lock()) held->GetSsiManager().CancelVerifyPassword();
                });
            });
        // The completion holds the shared pointer, which keeps the separate session alive while
        // the sign-in is running.
        apart->GetSsiManager().AsyncDoSsi(account, [this, alive, apart, address,
                                                    callback](const CAsyncResult& ssi) {
            const std::wstring credential = apart->GetSsiManager().GetTalvexCredential();
            // Released on a later turn, outside its own callback.
            m_session->GetFuncDispatcher().QueueFunction([apart] { apart->UnInitialize(); });
            if (alive.expired()) return;
            // The sign-in result is passed on unchanged, so the caller sees the operation and code
            // of the sign-in itself.
            if (!ssi.IsOK()) {
                if (callback) callback(ssi);
                return;
            }
            PostUserInfo(kOperationUserInfo, address, kHttpGetUserInfoBody, credential, callback);
        });
    };
    CConfigurationManager& configuration = m_session->GetConfigurationManager();
    if (configuration.HasNavConfig()) {
        post();
    } else {
        // The lambda takes a copy of post, with its own copies of the account and the callback,
        // because the locals of this method are gone when the load completes. A failed load is
        // handed to the callback as it is.
        configuration.AsyncLoadNavConfig([alive, post, callback](const CAsyncResult& nav) {
            if (alive.expired()) return;
            if (!nav.IsOK()) {
                if (callback) callback(nav);
                return;
            }
            post();
        });
    }
    return 0;
}

// Unlike the fetch, this neither loads the navigation configuration nor signs in: it uses the
// address and the credential that the session holds at this moment. The body carries the
// differences from the own user, which changes when the answer is loaded.
void CUserManager::AsyncHttpUpdateUserInfo(const CUser& edited, AsyncCallback callback) {
    const std::wstring address = m_session->GetConfigurationManager()
                                     .GetConfiguration()
                                     .GetNavConfiguration()
                                     .GetHttpApplicationsConfiguration()
                                     .GetSetPersonalInfo();
    PostUserInfo(address.empty() ? kOperationUserInfoNoAddress : kOperationUserInfo, address,
                 UserInfoBody(edited, *GetCurrentUser()),
                 m_session->GetSsiManager().GetTalvexCredential(), std::move(callback));
}

}  // namespace qzbiz
