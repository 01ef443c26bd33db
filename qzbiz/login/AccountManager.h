// The account services the operator offers over HTTP outside the Pelq
// connection: fee text, service agreement, verification picture, SMS
// validation code, registration of a new account and password reset.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; it keeps
//   no state between operations, and operations may overlap.
// - Every operation calls its callback exactly once: at once, before it
//   returns, when the address is missing or no request could be made;
//   otherwise on the main thread when the answer arrives (dropped, never
//   called, when the session was uninitialised first).
// - Every value put into an address or a form is URL-encoded, so nothing a
//   user types can add or change a field.
// - Status codes: 0, or operation * 10000 + 1000 (HTTP) + detail, where the
//   detail is 1 for an answer that cannot be used, 2 for a time-out, 888 when
//   no answer came, else the HTTP status or the service's own code.
// - Passwords, codes and answer bodies are never logged.
#pragma once

#include <functional>
#include <string>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CAccountManagerImpl;

// Operation numbers of the account operations.
inline constexpr int kOperationGetFeeInfo = 2501;
inline constexpr int kOperationGetAgreement = 2502;
inline constexpr int kOperationGetPicCode = 2503;
inline constexpr int kOperationGetSmsCode = 2504;
inline constexpr int kOperationSubscribe = 2505;
inline constexpr int kOperationChangePassword = 2507;

class CAsyncGetFeeInfoResult : public CAsyncResult {
public:
    std::wstring m_version;
    std::wstring m_text;
    std::wstring m_secondText;
};

class CAsyncGetAgreementResult : public CAsyncResult {
public:
    std::wstring m_version;
    std::wstring m_agreement;
};

class CAsyncGetPicCodeResult : public CAsyncResult {
public:
    std::wstring m_id;    // the picture session id
    std::wstring m_picc;  // the picture, Base64
};

class CAsyncSubscribeResult : public CAsyncResult {
public:
    std::wstring m_sid;
    std::wstring m_uri;
    bool m_isFresh = false;  // false when the attribute is missing or not a number
    bool m_isFree = false;
    std::wstring m_freeEndMonth;
};

class CAccountManager : public biz_manager_base<CAccountManager, CAccountManagerImpl> {
public:
    template <class R>
    using Callback = std::function<void(const R&)>;

    CAccountManager(int agentId, CSession* session);
    ~CAccountManager() override;

    void AsyncGetFeeInfo(Callback<CAsyncGetFeeInfoResult> callback);
    void AsyncGetAgreement(Callback<CAsyncGetAgreementResult> callback);
    void AsyncGetPicCode(const std::wstring& algorithm, Callback<CAsyncGetPicCodeResult> callback);
    void AsyncGetSmsCode(const std::wstring& mobileNo, const std::wstring& pictureId,
                         const std::wstring& pictureCode, Callback<CAsyncResult> callback);
    void AsyncSubscribe(const std::wstring& mobileNo, const std::wstring& password,
                        const std::wstring& validateCode, Callback<CAsyncSubscribeResult> callback);
    void AsyncChangePassword(const std::wstring& mobileNo, const std::wstring& newPassword,
                             const std::wstring& smsCode, Callback<CAsyncResult> callback);
};

}  // namespace qzbiz
