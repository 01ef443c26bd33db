/*
 * Turns each account operation into one HTTP request and maps the answer into a typed result for
 * the caller's callback. Each public method builds an encoded query or form, then hands it to Run
 * with a lambda that reads that operation's own XML. Run deals with what is common to them: a
 * missing address, a request that cannot start, transport failures and a manager destroyed before
 * the answer. A lambda therefore only has to fill the result and set its status when it is told
 * the exchange succeeded; on failure the status is already set and it may only refine it.
 */
#include "qzbiz/login/AccountManager.h"

#include <memory>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace web = qzprotocol;
namespace txt = qzsys::txtutil;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

// The fixed parts of the addresses and forms; every value is URL-encoded.
const wchar_t kParamGetFeeInfo[] = L"FeeText";
const wchar_t kParamGetAgreement[] = L"SvcAgreement";
const wchar_t kParamBasicServiceEnum[] = L"Imps";
const wchar_t kParamSizeValue[] = L"L";
const wchar_t kParamRequestSource[] = L"Client.Pc.RichClient.";
const wchar_t kParamExternalOrderFlag[] = L"0";
const wchar_t kParamSendSuccessNotify[] = L"1";
const wchar_t kFormContentType[] = L"application/x-www-form-urlencoded; charset=utf-8";

std::wstring Enc(const std::wstring& value) { return txt::url_encode(value); }

using bizxml::first_child_element;

// The answer's root when it is `results`.
const CXmlElement* Results(const web::THttpResponseResult& response) {
    // A response may carry no document at all, so m_xml is tested before its root is asked for.
    const CXmlElement* root = response.m_xml ? response.m_xml->RootElement() : nullptr;
    return root != nullptr && root->Value() == L"results" ? root : nullptr;
}

std::wstring Attr(const CXmlElement& element, std::wstring_view name) {
    std::wstring value;
    element.GetAttribute(name, value);
    return value;
}

// A service code such as "-401" as its detail (401); 0 when there is none.
int ErrorDetail(const web::THttpResponseResult& response) {
    const CXmlElement* error = first_child_element(Results(response), L"error");
    if (error == nullptr) return 0;
    const std::wstring code = Attr(*error, L"code");
    // Only these four codes are converted, so stoi never meets text it cannot parse. Any other
    // code gives 0, which callers read as "keep the status already set".
    for (const wchar_t* known : {L"-104", L"-400", L"-401", L"-402"})
        if (code == known) return -std::stoi(code);
    return 0;
}

// The code of an outcome other than success; 0 for success (to be parsed).
int FailureDetail(const web::THttpResponseResult& response) {
    // Run drops progress reports before calling this, so the default branch is left with outcomes
    // that brought no usable HTTP status.
    switch (response.m_result) {
        case web::kWebResultSuccess:
            return 0;
        case web::kWebResultTimedOut:
            return 2;
        case web::kWebResultBadStatus:
            // The HTTP status itself becomes the detail: a 404 on the fee text ends as 2501 *
            // 10000 + 1000 + 404 = 25011404.
            return response.m_statusCode;
        default:
            return web::kWebStatusNoResponse;
    }
}

}  // namespace

// Holds what the public methods share. Results travel through the callbacks and are not stored
// here, which is what lets operations overlap.
class CAccountManagerImpl : public biz_manager_impl_base<CAccountManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    const CServersConfiguration& Servers() {
        return m_session->GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration();
    }

    // Sends the request; `handle` maps the answer into the result. The
    // callback runs once: now when nothing could be sent, else on the answer.
    template <class R, class Handle>
    void Run(int operation, const std::wstring& address, const std::wstring& query,
             const std::wstring* form, CAccountManager::Callback<R> callback, Handle handle) {
        // A POST passes an empty query on purpose, so an empty query counts as missing only when
        // there is no form. The callback then runs before Run returns, and callers must be ready
        // for that.
        if (address.empty() || (!form && query.empty())) {
            R result;
            result.SetStatusCode(operation, ASYNC_KIND_HTTP, 1);
            if (callback) callback(result);
            return;
        }
        // The lambda holds a weak reference and copies of what it needs, not `this`. Once the
        // manager is destroyed the reference expires and a late answer is dropped without touching
        // freed memory.
        std::weak_ptr<int> alive = m_alive;
        auto done = [alive, operation, callback, handle](const web::THttpResponseResult& response) {
            // Progress reports arrive through the same function as the final answer; letting one
            // through would run the callback more than once.
            if (alive.expired() || response.m_result == web::kWebResultProgress) return;
            R result;
            const int detail = FailureDetail(response);
            if (detail != 0) {
                // The general status is set before `handle` runs, so a handler that returns at
                // once on failure still leaves a meaningful code. Only a bad status is passed on,
                // since there the service did answer and may have sent its own error code. After a
                // time-out or no answer the handler is not called.
                result.SetStatusCode(operation, ASYNC_KIND_HTTP, detail);
                if (response.m_result == web::kWebResultBadStatus) handle(response, result, true);
            } else {
                // No status has been set on this path, so the handler must set one on each of its
                // branches, either SetOk or a detail.
                handle(response, result, false);
            }
            if (callback) callback(result);
        };
        auto request =
            m_session->GetWebRequestFactory().CreateWebRequest(done, web::WEB_RESPONSE_XML);
        bool started = request != nullptr;
        // The body has to be in place before Request sends it. `form` points at the caller's local
        // string, which is enough because it is read only here and `done` does not capture it.
        if (started && form) started = request->SetPostMessageBody(*form, kFormContentType);
        if (started) {
            // A POST goes to the bare address with its values in the body; a GET carries them in
            // the query appended to the address.
            started = request->Request(
                form ? address : address + query,
                form ? qzsys::comm::REQUEST_METHOD_POST : qzsys::comm::REQUEST_METHOD_GET);
        }
        // Covers a request that was not created, a refused body and a failed start. The callback
        // is run here, so a request that reports failure must not also run `done`, or the caller
        // would be told twice.
        if (!started) {
            ClientLogger::BizError(L"Account", L"request not started");
            R result;
            result.SetStatusCode(operation, ASYNC_KIND_HTTP, 1);
            if (callback) callback(result);
        }
    }

    // Both general-information operations share one address and differ only in the topic: the fee
    // text asks for "?T=FeeText&p1=Imps&p2=L".
    static std::wstring GeneralInfoQuery(const wchar_t* topic) {
        return std::wstring(L"?T=") + Enc(topic) + L"&p1=" + Enc(kParamBasicServiceEnum) + L"&p2=" +
               Enc(kParamSizeValue);
    }

    // Only the lifetime of this object matters; its value is never read. It must stay owned by the
    // manager alone, because a second lasting owner would keep late answers alive after
    // destruction.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

CAccountManager::CAccountManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CAccountManager::~CAccountManager() = default;

void CAccountManager::AsyncGetFeeInfo(Callback<CAsyncGetFeeInfoResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    impl.Run<CAsyncGetFeeInfoResult>(
        kOperationGetFeeInfo, impl.Servers().GetGetGeneralInfo(),
        CAccountManagerImpl::GeneralInfoQuery(kParamGetFeeInfo), nullptr, std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncGetFeeInfoResult& result, bool failed) {
            if (failed) return;
            const CXmlElement* fee = first_child_element(Results(response), L"fee");
            // An answer that arrived well but has no fee element is unusable and gets detail 1,
            // giving 25011001.
            if (fee == nullptr) {
                result.SetStatusCode(kOperationGetFeeInfo, ASYNC_KIND_HTTP, 1);
                return;
            }
            result.m_version = Attr(*fee, L"version");
            result.m_text = Attr(*fee, L"text");
            result.m_secondText = Attr(*fee, L"second-text");
            result.SetOk();
        });
}

void CAccountManager::AsyncGetAgreement(Callback<CAsyncGetAgreementResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    impl.Run<CAsyncGetAgreementResult>(
        kOperationGetAgreement, impl.Servers().GetGetGeneralInfo(),
        CAccountManagerImpl::GeneralInfoQuery(kParamGetAgreement), nullptr, std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncGetAgreementResult& result,
           bool failed) {
            if (failed) return;
            const CXmlElement* agreement = first_child_element(Results(response), L"agreement");
            if (agreement == nullptr) {
                result.SetStatusCode(kOperationGetAgreement, ASYNC_KIND_HTTP, 1);
                return;
            }
            result.m_version = Attr(*agreement, L"version");
            // The text pointer may be null for an empty element, and a string must not be assigned
            // from null. The agreement then stays empty while the operation still succeeds.
            if (const wchar_t* text = agreement->GetElementText()) result.m_agreement = text;
            result.SetOk();
        });
}

void CAccountManager::AsyncGetPicCode(const std::wstring& algorithm,
                                      Callback<CAsyncGetPicCodeResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    impl.Run<CAsyncGetPicCodeResult>(
        kOperationGetPicCode, impl.Servers().GetGetPicCode(), L"?algorithm=" + Enc(algorithm),
        nullptr, std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncGetPicCodeResult& result, bool failed) {
            if (failed) return;
            const CXmlElement* pic = first_child_element(Results(response), L"pic-certificate");
            if (pic != nullptr) {
                result.m_id = Attr(*pic, L"id");
                result.m_picc = Attr(*pic, L"pic");
            }
            // The picture decides success. A missing element and an empty "pic" attribute both end
            // here with detail 1, whereas an empty id alone does not fail the operation.
            if (result.m_picc.empty())
                result.SetStatusCode(kOperationGetPicCode, ASYNC_KIND_HTTP, 1);
            else
                result.SetOk();
        });
}

void CAccountManager::AsyncGetSmsCode(const std::wstring& mobileNo, const std::wstring& pictureId,
                                      const std::wstring& pictureCode,
                                      Callback<CAsyncResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    const std::wstring form = L"PicCertSessionId=" + Enc(pictureId) + L"&PicCertCode=" +
                              Enc(pictureCode) + L"&MobileNo=" + Enc(mobileNo);
    impl.Run<CAsyncResult>(
        kOperationGetSmsCode, impl.Servers().GetApplySubService(), std::wstring(), &form,
        std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncResult& result, bool failed) {
            // There is nothing to read from a successful answer, so its body is not examined.
            if (!failed) {
                result.SetOk();
                return;
            }
            // A known service code replaces the HTTP status set by Run: "-401" in a 400 answer
            // gives 25041401 instead of 25041400. With an unknown code the HTTP status stays.
            if (int detail = ErrorDetail(response))
                result.SetStatusCode(kOperationGetSmsCode, ASYNC_KIND_HTTP, detail);
        });
}

void CAccountManager::AsyncSubscribe(const std::wstring& mobileNo, const std::wstring& password,
                                     const std::wstring& validateCode,
                                     Callback<CAsyncSubscribeResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    // The user's values are joined with fixed ones and the OEM tag from the local configuration.
    // Encoding each value separately keeps the "&" and "=" between the fields intact.
    const std::wstring form =
        L"MobileNo=" + Enc(mobileNo) + L"&Password=" + Enc(password) + L"&ValidateCode=" +
        Enc(validateCode) + L"&RequestSource=" + Enc(kParamRequestSource) + L"&ExternalOrderFlag=" +
        Enc(kParamExternalOrderFlag) + L"&SendSuccessNotifySms=" + Enc(kParamSendSuccessNotify) +
        L"&OemTag=" +
        Enc(CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration().GetOemTag());
    impl.Run<CAsyncSubscribeResult>(
        kOperationSubscribe, impl.Servers().GetSubService(), std::wstring(), &form,
        std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncSubscribeResult& result, bool failed) {
            if (failed) {
                // Of the service codes only 104 is passed on here; with any other, such as 401,
                // the result keeps the HTTP status.
                if (ErrorDetail(response) == 104)
                    result.SetStatusCode(kOperationSubscribe, ASYNC_KIND_HTTP, 104);
                return;
            }
            const CXmlElement* user = first_child_element(Results(response), L"user");
            if (user == nullptr) {
                result.SetStatusCode(kOperationSubscribe, ASYNC_KIND_HTTP, 1);
                return;
            }
            result.m_sid = Attr(*user, L"sid");
            result.m_uri = Attr(*user, L"uri");
            result.m_freeEndMonth = Attr(*user, L"free-end-month");
            int flag = 0;
            result.m_isFresh = user->GetAttributeInt(L"is-fresh-user", flag) && flag != 0;
            // Reset so that the value read for the first flag cannot carry over into the second. A
            // flag is true only when its attribute was read as a number other than zero.
            flag = 0;
            result.m_isFree = user->GetAttributeInt(L"is-free-user", flag) && flag != 0;
            result.SetOk();
        });
}

void CAccountManager::AsyncChangePassword(const std::wstring& mobileNo,
                                          const std::wstring& newPassword,
                                          const std::wstring& smsCode,
                                          Callback<CAsyncResult> callback) {
    CAccountManagerImpl& impl = *GetImpl();
    const std::wstring form = L"MobileNo=" + Enc(mobileNo) + L"&Password=" + Enc(newPassword) +
                              L"&SmsCode=" + Enc(smsCode);
    impl.Run<CAsyncResult>(
        kOperationChangePassword, impl.Servers().GetUpdatePwd(), std::wstring(), &form,
        std::move(callback),
        [](const web::THttpResponseResult& response, CAsyncResult& result, bool failed) {
            if (failed) return;
            const CXmlElement* results = Results(response);
            int status = 0;
            // This operation reports its outcome in the root's "status-code" attribute, so an HTTP
            // success alone does not mean the password was changed.
            if (results == nullptr || !results->GetAttributeInt(L"status-code", status)) {
                result.SetStatusCode(kOperationChangePassword, ASYNC_KIND_HTTP, 1);
            } else if (status == 200) {
                result.SetOk();
            } else if (status > 0 && status < 1000) {
                // The detail must stay below 1000 to fit its three digits: 999 gives 25071999, but
                // 1000 would give 25072000 and read as another kind. A status of 0, or one of 1000
                // or more either way, therefore becomes detail 1.
                result.SetStatusCode(kOperationChangePassword, ASYNC_KIND_HTTP, status);
            } else if (status < 0 && status > -1000) {
                // A negative service code keeps its number but stays a detail,
                // so the code never reads as another kind.
                result.SetStatusCode(kOperationChangePassword, ASYNC_KIND_HTTP, -status);
            } else {
                result.SetStatusCode(kOperationChangePassword, ASYNC_KIND_HTTP, 1);
            }
        });
}

}  // namespace qzbiz
