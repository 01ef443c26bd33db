/*
 * Signs an account in by posting a form over HTTPS and renews that sign-in from a timer.
 * AsyncDoSsi builds the form, Post sends it, and AsyncDoSsiCallback either asks for a picture code
 * or ends in Finish. A code resends the form and a cancel finishes it, both under the completion
 * stored at the start. ParseSsiResponse, shared with the keep-logon, writes the answer into the
 * current user, the login account and the login manager's credentials. The keep-logon proves
 * itself with the login manager's credential instead of a digest, so one has to be stored first.
 */
#include "qzbiz/login/SsiManager.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiLinks.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/UserText.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace txt = qzsys::txtutil;
namespace web = qzprotocol;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

constexpr wchar_t kFormContentType[] = L"application/x-www-form-urlencoded; charset=utf-8";

using bizxml::first_child_element;

std::wstring Enc(const std::wstring& value) { return txt::url_encode(value); }

bool IsHttps(const std::wstring& url) {
    if (url.size() < 8) return false;
    std::wstring scheme = url.substr(0, 8);
    txt::wcs_make_lower(scheme);
    return scheme == L"https://";
}

// The detail is 1 for an answer or address that cannot be used and 2 for a time-out; otherwise it
// is the status code the response carried.
CAsyncResult SsiResult(int detail) {
    CAsyncResult result;
    result.SetStatusCode(kOperationSsi, ASYNC_KIND_HTTP, detail);
    return result;
}

}  // namespace

// Holds the state of one sign-in at a time: there is a single m_pending and a single
// m_waitingForCode, shared by the first form and its resend with a code.
class CSsiManagerImpl : public biz_manager_impl_base<CSsiManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    std::wstring Address() {
        return m_session->GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .GetSsiAppSignInV2();
    }

    void AsyncDoSsi(const TAccountData& account, const std::wstring& pictureId,
                    const std::wstring& code, const std::wstring& algorithm) {
        // From here the answer decides: a cancel that comes while the form is under way finds this
        // false and does nothing.
        m_waitingForCode = false;
        // The list is joined first and encoded as a whole: client domains "a;b" and one app "c"
        // are sent as the encoding of "a;b;c".
        std::wstring domains = CFramework::Instance().GetGlobalConfigManager().GetClientDomains();
        for (const auto& app : m_thirdPartyApps) domains += L";" + app;
        // Any id type other than the two tested below goes out as mobileno with the account id as
        // its value.
        std::wstring idKey = L"mobileno";
        std::wstring idValue = account.m_accountId;
        if (account.m_idType == ACCOUNT_ID_TALVEX_NO) {
            idKey = L"sid";
        } else if (account.m_idType == ACCOUNT_ID_MOBILE_NO) {
            idValue = account.m_mobileNo;
        }
        // Must match the form of m_passwordDigest: type 1 is the digest made without the internal
        // id, type 2 the one EncryptPasswordType2FromType1 derives with it. ParseSsiResponse
        // therefore changes the id and the digest together.
        const wchar_t* digestType = account.m_internalId.empty() ? L"1" : L"2";
        std::wstring body = L"domains=" + Enc(domains) + L"&" + idKey + L"=" + Enc(idValue) +
                            L"&v4digest-type=" + digestType + L"&v4digest=" +
                            Enc(account.m_passwordDigest);
        // An empty algorithm marks the first attempt; the three code fields are sent together or
        // not at all.
        if (!algorithm.empty()) {
            body +=
                L"&algorithm=" + Enc(algorithm) + L"&pid=" + Enc(pictureId) + L"&pic=" + Enc(code);
        }
        Post(body, std::wstring(),
             [this](const web::THttpResponseResult& r) { AsyncDoSsiCallback(r); });
    }

    // Sends the form; a request that cannot start fails at once like one
    // without an answer.
    template <class F>
    void Post(const std::wstring& body, const std::wstring& cookie, F handler) {
        const std::wstring address = Address();
        // The handlers capture a bare this, so an answer arriving after the manager is gone must
        // be dropped here, before the handler runs.
        std::weak_ptr<int> alive = m_alive;
        auto callback = [alive, handler](const web::THttpResponseResult& result) {
            if (!alive.expired()) handler(result);
        };
        // A failure before anything was sent is reported on a later turn of the
        // main thread, so that no completion runs inside its caller's call.
        auto fail = [this, callback](int result, int status) {
            web::THttpResponseResult failed;
            failed.m_result = result;
            failed.m_statusCode = status;
            m_session->GetFuncDispatcher().QueueFunction([callback, failed] { callback(failed); });
        };
        // Reported as a bad status with code 0, which both answer callbacks turn into detail 1.
        if (!IsHttps(address)) {
            ClientLogger::BizError(L"Ssi", L"sign-in address is not https", address);
            fail(web::kWebResultBadStatus, 0);
            return;
        }
        auto request =
            m_session->GetWebRequestFactory().CreateWebRequest(callback, web::WEB_RESPONSE_XML);
        if (!request) {
            fail(web::kWebResultFailed, web::kWebStatusNoResponse);
            return;
        }
        request->SetPostMessageBody(body, kFormContentType);
        // A keep-logon form carries no id or digest, so it is not sent at all when its cookie
        // cannot be attached.
        if (!cookie.empty() && !request->AddRequestHeader(L"Cookie", cookie)) {
            fail(web::kWebResultFailed, web::kWebStatusNoResponse);
            return;
        }
        if (!request->Request(address, qzsys::comm::REQUEST_METHOD_POST))
            fail(web::kWebResultFailed, web::kWebStatusNoResponse);
    }

    void AsyncDoSsiCallback(const web::THttpResponseResult& response) {
        // A progress report is not an outcome: the answer is still to come.
        if (response.m_result == web::kWebResultProgress) return;
        CAsyncResult result;
        if (response.m_result == web::kWebResultBadStatus &&
            (response.m_statusCode == 420 || response.m_statusCode == 421)) {
            // Kept for CancelVerifyPassword, which reports this status as the result: a cancel
            // after a 421 ends the sign-in with detail 421.
            m_lastVerifyStatus = response.m_statusCode;
            // Waiting before the event is raised: its handler may run the picture window, and
            // the code or the cancel given there arrives before the event returns.
            m_waitingForCode = true;
            // On true, leave the state alone: by now the handler may have resent the form or
            // cancelled. Otherwise the completion stays pending until one of them happens. On
            // false there is nothing to show the user, and the sign-in ends with detail 1.
            if (RaiseVerification(response)) return;
            m_waitingForCode = false;
            result = SsiResult(1);
        } else if (response.m_result == web::kWebResultBadStatus) {
            // A refused plain address reports status 0, which reads as unusable.
            result = SsiResult(response.m_statusCode == 0 ? 1 : response.m_statusCode);
        } else if (response.m_result == web::kWebResultTimedOut) {
            result = SsiResult(2);
        } else if (response.m_result != web::kWebResultSuccess) {
            result = SsiResult(response.m_statusCode);
        } else {
            result = ParseSsiResponse(response);
        }
        Finish(result);
    }

    // The signal goes out before the completion, and only in single sign-in mode. The completion
    // is moved out and m_pending cleared before it runs, so a new sign-in started inside it can
    // store its own completion without losing it.
    void Finish(const CAsyncResult& result) {
        m_waitingForCode = false;
        if (m_ssiLogon) m_facade->GetLogonResultSignal()(result);
        // Exactly once: a later cancel or answer finds nothing to complete.
        AsyncCallback completion = std::move(m_pending);
        m_pending = nullptr;
        if (completion) completion(result);
    }

    // False if the answer has no verification element or lacks its algorithm or type, and then no
    // event is raised. The text, tips and refer-url are optional and stay at their defaults.
    bool RaiseVerification(const web::THttpResponseResult& response) {
        const CXmlElement* verification = first_child_element(
            first_child_element(response.m_xml.get(), L"results"), L"verification");
        if (verification == nullptr) return false;
        TLoginWeakPasswordEventArgs args;
        if (!verification->GetAttribute(L"algorithm", args.algorithm) ||
            !verification->GetAttribute(L"type", args.type)) {
            return false;
        }
        verification->GetAttribute(L"text", args.text);
        verification->GetAttribute(L"tips", args.tips);
        verification->GetAttribute(L"refer-url", args.referUrl);
        args.handle = ssi_links::NewCertificateHandle(*m_session);
        args.is420 = response.m_statusCode == 420;
        m_facade->GetVerifyPasswordSignal()(args);
        return true;
    }

    // The result starts as detail 1 and turns OK only at the very end, so every early return
    // reports an unusable answer. The login account is edited as a copy and stored last; a return
    // before that leaves the stored one unchanged.
    CAsyncResult ParseSsiResponse(const web::THttpResponseResult& response) {
        CAsyncResult result = SsiResult(1);
        const CXmlElement* user =
            first_child_element(first_child_element(response.m_xml.get(), L"results"), L"user");
        if (user == nullptr) return result;
        std::wstring uri;
        if (!user->GetAttribute(L"uri", uri)) return result;
        std::wstring userId;
        const bool hasUserId = user->GetAttribute(L"user-id", userId);
        // The id names the user's folder: refuse the answer before anything changes.
        if (hasUserId && !IsSafeInternalId(userId)) {
            ClientLogger::BizError(L"Ssi", L"refused user-id", userId);
            return result;
        }
        CLoginManager& login = m_session->GetLoginManager();
        TAccountData account = login.GetLoginAccount();
        CUser& me = *m_session->GetUserManager().GetCurrentUser();
        if (uri != me.GetUri()->GetRaw()) {
            // Checked on a copy first: the user's address object is shared, and
            // a text that does not parse must leave it as it was.
            COrvUri parsed;
            if (!parsed.Parse(uri)) return result;
            me.SetUri(uri);
        }
        std::wstring mobile;
        if (user->GetAttribute(L"mobile-no", mobile)) {
            me.SetMobileNo(mobile);
            account.m_mobileNo = mobile;
        }
        // The new id has to be set before the configuration is loaded, because that load is for
        // the current user.
        if (hasUserId && (userId != me.GetInternalId() || me.GetInternalId().empty())) {
            me.SetInternalId(userId);
            m_session->GetConfigurationManager().LoadCurrentUserConfig();
            // Once the account has an internal id, the next form announces digest type 2, so the
            // type 1 digest is converted in the same step. An account that already has an id keeps
            // its digest: converting it again would hash a type 2 digest a second time.
            if (account.m_internalId.empty()) {
                account.m_internalId = userId;
                account.m_passwordDigest =
                    CSsiManager::EncryptPasswordType2FromType1(account.m_passwordDigest, userId);
            }
        }
        if (const CXmlElement* credentials = first_child_element(user, L"credentials")) {
            ssi_links::LoadCredentials(*m_session, credentials);
        }
        // An answer without a cookie keeps the credential already stored, which the next
        // keep-logon still needs.
        if (!response.m_cookie.empty())
            ssi_links::SetLoginSsiCredential(*m_session, response.m_cookie);
        if (!me.GetSid().empty() && me.GetSid() != account.m_accountId) {
            account.m_accountId = me.GetSid();
        }
        account.m_serviceAddress = me.GetUri()->GetRaw();
        login.SetLoginAccount(account);
        result.SetOk();
        return result;
    }

    // Sends only the domains; the cookie stands in for id and digest. Here each name is encoded
    // alone and joined with a ready-made "%3b", so two names a and b give "domains=a%3bb".
    void DoSsiKeepLogon() {
        std::wstring body = L"domains=";
        bool first = true;
        for (const auto& domain : CSsiManager::KeepLogonDomains()) {
            if (!first) body += L"%3b";
            body += Enc(domain);
            first = false;
        }
        for (const auto& app : m_thirdPartyApps) body += L"%3b" + Enc(app);
        Post(body, L"ssic=" + ssi_links::GetLoginSsiCredential(*m_session),
             [this](const web::THttpResponseResult& r) { AsyncSsiKeepLogOnCallback(r); });
    }

    // Unlike the sign-in's callback, this one raises no verification, so a 420 is simply reported
    // as detail 420. It leaves m_pending alone and raises the signal whatever m_ssiLogon says.
    void AsyncSsiKeepLogOnCallback(const web::THttpResponseResult& response) {
        if (response.m_result == web::kWebResultProgress) return;
        CAsyncResult result;
        if (response.m_result == web::kWebResultTimedOut) {
            result = SsiResult(2);
        } else if (response.m_result != web::kWebResultSuccess) {
            result = SsiResult(response.m_statusCode == 0 ? 1 : response.m_statusCode);
        } else {
            result = ParseSsiResponse(response);
        }
        m_facade->GetLogonResultSignal()(result);
    }

    std::wstring m_ssiCredential;
    bool m_ssiLogon = false;
    AsyncCallback m_pending;
    int m_lastVerifyStatus = 0;
    bool m_waitingForCode = false;
    std::list<std::wstring> m_thirdPartyApps;
    std::uint32_t m_keepLogonTimer = 0;
    // Never read for its value; its lifetime is what counts. Declared last, it is destroyed first,
    // so weak copies expire before the other members go.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

CSsiManager::CSsiManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSsiManager::~CSsiManager() = default;

void CSsiManager::AsyncDoSsi(const TAccountData& account, AsyncCallback completion) {
    GetImpl()->m_pending = std::move(completion);
    GetImpl()->AsyncDoSsi(account, std::wstring(), std::wstring(), std::wstring());
}

// Takes no completion: the one given to AsyncDoSsi is still pending and runs with the outcome of
// this resend.
void CSsiManager::AsyncDoSsiWithPicCode(const TAccountData& account, const std::wstring& pictureId,
                                        const std::wstring& code, const std::wstring& algorithm) {
    GetImpl()->AsyncDoSsi(account, pictureId, code, algorithm);
}

// Acts only between a challenge and the code that answers it, and only with a completion pending;
// at other times it has no effect.
void CSsiManager::CancelVerifyPassword() {
    CSsiManagerImpl& impl = *GetImpl();
    if (!impl.m_pending || !impl.m_waitingForCode) return;
    impl.Finish(SsiResult(impl.m_lastVerifyStatus));
}

// Gives the lower-case hex SHA-1 of the id's four bytes followed by the raw bytes of the type 1
// digest. Empty if either input is empty, the digest does not decode, or the id is not a 32-bit
// number.
std::wstring CSsiManager::EncryptPasswordType2FromType1(const std::wstring& type1Digest,
                                                        const std::wstring& userId) {
    if (type1Digest.empty() || userId.empty()) return std::wstring();
    const std::string digest = txt::convert_from_hex_wcs(type1Digest);
    if (digest.empty()) return std::wstring();
    // Only digits and minus signs get as far as the parser, so " 12" and "+12" are refused here
    // whatever the parser would accept.
    for (wchar_t c : userId) {
        if (!(c >= L'0' && c <= L'9') && c != L'-') return std::wstring();
    }
    std::int32_t id = 0;
    if (!txt::try_parse_wcs_to_val(userId, id)) return std::wstring();
    const std::uint32_t u = static_cast<std::uint32_t>(id);
    std::string bytes;
    // Lowest byte first, whatever the machine's own order: id 258 gives 02 01 00 00, and -1 gives
    // FF FF FF FF. The order is part of the digest, so changing it changes every result.
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8 & 0xFF));
    bytes.push_back(static_cast<char>(u >> 16 & 0xFF));
    bytes.push_back(static_cast<char>(u >> 24 & 0xFF));
    bytes += digest;
    return txt::convert_to_hex_wcs(qzsys::crypto::simple_sha1_buf(bytes), txt::hex_case_lower);
}

std::wstring CSsiManager::GetTalvexCredential() {
    return ssi_links::GetLoginTalvexCredential(*m_session);
}

std::wstring CSsiManager::GetSsiCredential() {
    return ssi_links::GetLoginSsiCredential(*m_session);
}

// Sets only this manager's own copy, read back by GetSsiCredentialCopy. GetSsiCredential and the
// keep-logon cookie use the login manager's credential, which this does not touch.
void CSsiManager::SetSsiCredential(const std::wstring& credential) {
    GetImpl()->m_ssiCredential = credential;
}

const std::wstring& CSsiManager::GetSsiCredentialCopy() const { return GetImpl()->m_ssiCredential; }

// A live reference: apps added to it are included from the next sign-in or keep-logon form on.
std::list<std::wstring>& CSsiManager::GetThirdPartyApp() { return GetImpl()->m_thirdPartyApps; }

void CSsiManager::SsiLogon(bool flag) { GetImpl()->m_ssiLogon = flag; }

bool CSsiManager::IsSsiLogon() const { return GetImpl()->m_ssiLogon; }

// Replaces a keep-logon still waiting, so at most one is armed. A negative time counts as 0.
void CSsiManager::SetSsiKeepLogOnTime(int seconds) {
    CSsiManagerImpl& impl = *GetImpl();
    CBizTimerAdapter& timers = m_session->GetTimerAdapter();
    if (impl.m_keepLogonTimer != 0) timers.RemoveTimerFunc(impl.m_keepLogonTimer);
    std::weak_ptr<int> alive = impl.m_alive;
    CSsiManagerImpl* self = &impl;
    impl.m_keepLogonTimer = timers.QueueTimerFunc(
        [alive, self] {
            if (alive.expired()) return;
            // Cleared before sending, so that a later SetSsiKeepLogOnTime does not try to remove a
            // timer that has already fired.
            self->m_keepLogonTimer = 0;
            self->DoSsiKeepLogon();
        },
        std::chrono::seconds(seconds < 0 ? 0 : seconds), false);
}

void CSsiManager::DoSsiKeepLogon() { GetImpl()->DoSsiKeepLogon(); }

// The form's address comes from the navigation configuration, so that is loaded first if absent.
// The account is read only when the sign-in starts, so changes made during the load are included.
// No completion is given; the outcome shows through the signal, if SsiLogon has turned it on.
void CSsiManager::AsyncSsiLogon() {
    std::weak_ptr<int> alive = GetImpl()->m_alive;
    CSession* session = m_session;
    auto start = [this, alive, session] {
        if (alive.expired()) return;
        AsyncDoSsi(session->GetLoginManager().GetLoginAccount(), nullptr);
    };
    CConfigurationManager& configuration = session->GetConfigurationManager();
    if (configuration.HasNavConfig()) {
        start();
        return;
    }
    configuration.AsyncLoadNavConfig([this, alive, start](const CAsyncResult& nav) {
        if (alive.expired()) return;
        // Without the configuration there is no sign-in to finish, so the load's own result goes
        // straight to the signal, whatever the SsiLogon flag.
        if (!nav.IsOK()) {
            m_logonResultSignal(nav);
            return;
        }
        start();
    });
}

// One list for the whole process, built on the first call. It is returned by reference, so a
// change made through one caller affects the keep-logon of every session.
std::vector<std::wstring>& CSsiManager::KeepLogonDomains() {
    static std::vector<std::wstring> domains = {L"talvex.example", L"talvex.corvane.example",
                                                L"www.talvex.example"};
    return domains;
}

}  // namespace qzbiz
