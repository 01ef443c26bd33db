// Single sign-in over HTTPS: proves the account's identity to the service
// before the Pelq connection opens, and learns the user's address, ids and
// per-domain credentials.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; answers
//   come back on the main thread through the session's web request queue.
// - Every value of the sign-in form is URL-encoded, so nothing the user types
//   (a picture code, an account id) can add or change a field of the form.
// - The sign-in address must be HTTPS: the form carries a password digest,
//   which never travels in clear. A plain address fails the attempt.
// - The pending completion of AsyncDoSsi runs exactly once per attempt: with
//   the result of the answer, or, while the service waits for a picture code,
//   with the cancel's result. A picture-code answer keeps it waiting.
// - An answer that cannot be used (no results/user/uri, an address that does
//   not parse, a user id that could not safely name a folder) fails with
//   1001/1/1 and leaves the sign-in account and the own user as they were.
// - The digest and the credentials are never logged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/login/AccountData.h"

namespace qzbiz {

class CSsiManagerImpl;

// The verification event of a sign-in answer 420 or 421.
struct TLoginWeakPasswordEventArgs {
    std::wstring algorithm;
    std::wstring type;
    std::wstring text;
    std::wstring tips;
    bool is420 = false;
    std::wstring referUrl;
    unsigned int handle = 0;
};

// Operation number of single sign-in results.
inline constexpr int kOperationSsi = 1001;

class CSsiManager : public biz_manager_base<CSsiManager, CSsiManagerImpl> {
public:
    using VerifyPasswordSignal = boost::signals2::signal<void(const TLoginWeakPasswordEventArgs&)>;
    using LogonResultSignal = boost::signals2::signal<void(const CAsyncResult&)>;

    CSsiManager(int agentId, CSession* session);
    ~CSsiManager() override;

    // Posts the sign-in form; the completion (replacing a pending one) gets the
    // result with operation 1001 and kind 1.
    void AsyncDoSsi(const TAccountData& account, AsyncCallback completion);
    // Posts the form again with the typed code; the pending completion stays.
    void AsyncDoSsiWithPicCode(const TAccountData& account, const std::wstring& pictureId,
                               const std::wstring& code, const std::wstring& algorithm);
    // While a code is awaited: completes with 1001/1/420 or 1001/1/421.
    void CancelVerifyPassword();

    // SHA-1 over the user id (32-bit little-endian) and the type-1 digest's
    // bytes, as 40 lower-case hex digits; empty for an empty input, a digest
    // that is not hex or a user id that is not a 32-bit decimal number.
    static std::wstring EncryptPasswordType2FromType1(const std::wstring& type1Digest,
                                                      const std::wstring& userId);

    std::wstring GetTalvexCredential();
    std::wstring GetSsiCredential();
    void SetSsiCredential(const std::wstring& credential);
    const std::wstring& GetSsiCredentialCopy() const;
    std::list<std::wstring>& GetThirdPartyApp();
    void SsiLogon(bool flag);
    bool IsSsiLogon() const;
    // A one-shot session timer of that many seconds that runs the refresh;
    // it replaces a refresh not yet run.
    void SetSsiKeepLogOnTime(int seconds);
    // The refresh itself (the timer's work), for a sign-in-only session.
    void DoSsiKeepLogon();
    // The sign-in of a sign-in-only session: the navigation configuration first when the
    // session has none, then the sign-in with the session's account. Its outcome, and the
    // outcome of every refresh the credentials' lifetime arms, is the logon-result signal
    // (a failed navigation download included); nothing else completes.
    void AsyncSsiLogon();

    // The service's fixed domains of the sign-in-only refresh (a setting).
    static std::vector<std::wstring>& KeepLogonDomains();

    VerifyPasswordSignal& GetVerifyPasswordSignal() { return m_verifyPasswordSignal; }
    LogonResultSignal& GetLogonResultSignal() { return m_logonResultSignal; }

private:
    VerifyPasswordSignal m_verifyPasswordSignal;
    LogonResultSignal m_logonResultSignal;
};

}  // namespace qzbiz
