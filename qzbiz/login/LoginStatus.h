// The steps of a sign-in, each an object that does one thing and hands the
// step that follows to `next`: Ready, navigation download, single sign-in and
// completion here; the connection race and the registrations in
// SapConnectStatus.h.
//
// Contract:
// - Main thread only. A state is always held by a shared pointer of its own
//   and stays alive through every completion it started, also after the login
//   manager moved on (the completions then find `next` changes nothing).
// - `next` is the login manager's: it makes the given state current and runs
//   it, unless the sign-in was cancelled or superseded.
// - The default reactions of the base are what every state between Ready and
//   completion does on a cancel, a connection loss or a logout.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"

namespace qzbiz {

class CSession;
class CLoginManager;
class ILoginStatus;

using LoginStatusPtr = std::shared_ptr<ILoginStatus>;
using LoginNextFunc = std::function<void(LoginStatusPtr)>;

class ILoginStatus {
public:
    explicit ILoginStatus(CSession* session);
    ILoginStatus(CSession* session, unsigned attempt) : m_session(session), m_attempt(attempt) {}
    virtual ~ILoginStatus() = default;
    ILoginStatus(const ILoginStatus&) = delete;
    ILoginStatus& operator=(const ILoginStatus&) = delete;

    virtual bool HasLogon() { return false; }
    virtual void DoLogout() {}
    virtual void OnDisconnected();
    virtual void CanelLogon();
    virtual void Confirmed(bool) {}
    virtual void Registration(const std::wstring&) {}
    virtual void AsyncExcute(LoginNextFunc next) = 0;
    virtual void LoginNotify() {}

    void GoNext(LoginNextFunc next) {
        LoginNotify();
        AsyncExcute(std::move(next));
    }

protected:
    CLoginManager& Login() const;
    // False once the sign-in this step belongs to was cancelled or superseded.
    bool IsLive() const;

    CSession* m_session;
    unsigned m_attempt;
};

class CReadyLoginStatus : public ILoginStatus {
public:
    using ILoginStatus::ILoginStatus;
    void OnDisconnected() override {}
    void CanelLogon() override {}
    void AsyncExcute(LoginNextFunc next) override;
    void LoginNotify() override;
};

class CGainNavStatus : public ILoginStatus, public std::enable_shared_from_this<CGainNavStatus> {
public:
    using ILoginStatus::ILoginStatus;
    void AsyncExcute(LoginNextFunc next) override;
};

class CSsiConnectStatus : public ILoginStatus,
                          public std::enable_shared_from_this<CSsiConnectStatus> {
public:
    using ILoginStatus::ILoginStatus;
    void AsyncExcute(LoginNextFunc next) override;

private:
    bool m_retried = false;
};

class CLoginCompleteStatus : public ILoginStatus,
                             public std::enable_shared_from_this<CLoginCompleteStatus> {
public:
    CLoginCompleteStatus(CSession* session, const CAsyncResult& result)
        : ILoginStatus(session), m_result(result) {}

    bool HasLogon() override { return m_result.IsOK() && !m_loggedOut; }
    void DoLogout() override;
    void OnDisconnected() override;
    void CanelLogon() override;
    void Registration(const std::wstring& type) override;
    void AsyncExcute(LoginNextFunc next) override;
    void LoginNotify() override;

    const CAsyncResult& GetResult() const { return m_result; }

private:
    void OnLogoutCallback();

    CAsyncResult m_result;
    bool m_loggedOut = false;
    // The connection was lost after success: the post-logout work has run.
    bool m_lost = false;
};

// Operation number of the registration in CAsyncResult codes.
inline constexpr int kRegistrationOperation = 1003;

}  // namespace qzbiz
