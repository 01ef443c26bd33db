// The login window: the account text, the password (a stored digest kept behind a bullets
// placeholder), the presence to sign in with, "记住密码" and "自动登录", the sign-in and its
// cancel, and the alerts that tell why a sign-in failed. It starts sign-ins through the
// client's login state machine and learns of their progress only from that machine's
// reports (loginStatusChanged); it never waits on the core.
//
// Contract: main thread only. Core calls go through ILoginWindowCore (the facade and the
// state machine in the program, a fake in the tests). Modal alerts run a nested loop inside
// the step that shows them; the steps after an alert run when it has closed.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/Utility/IMFormatter.h"

class INetworkCfgCore;
class IMPortraitButtonCell;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

// What the login window asks of the core and the shell.
class ILoginWindowCore {
public:
    virtual ~ILoginWindowCore() = default;
    // The sign-in record as the window filled it (texts live for the call only).
    struct TLogin {
        QString accountId, mobileNo, internalId, passwordDigest;
        int16_t idType = 1;
        int32_t presence = 400;
    };
    virtual int toLogin(const TLogin& login) = 0;  // CLoginController::ToLogin, flag false
    virtual uint32_t stateChangedError() = 0;      // CLoginController::GetStateChangedError
    virtual void logonCancel() = 0;                // QzLogonCancel, current agent
    virtual QString encryptPassword(const QString& password, const QString& internalId) = 0;
    virtual bool isMobileNum(const QString& text) = 0;
    virtual bool isInitSuccess() = 0;
    virtual bool isOnInit() = 0;
    virtual void restartAppInit() = 0;
    virtual QString webUrl(int kind) = 0;  // QzQueryWebUrl; empty when none
    virtual void openUrl(const QUrl& url) = 0;
    // The core the network settings window works on; nullptr for the client interface.
    virtual INetworkCfgCore* networkCfgCore() { return nullptr; }
};

// The program's core: the state machine, the client interface and the application delegate.
class CLoginWindowCore : public ILoginWindowCore {
public:
    int toLogin(const TLogin& login) override;
    uint32_t stateChangedError() override;
    void logonCancel() override;
    QString encryptPassword(const QString& password, const QString& internalId) override;
    bool isMobileNum(const QString& text) override;
    bool isInitSuccess() override;
    bool isOnInit() override;
    void restartAppInit() override;
    QString webUrl(int kind) override;
    void openUrl(const QUrl& url) override;
    // Addresses from the downloaded configuration open only as web pages, never as a local
    // file, a share or a launcher.
    static bool isWebAddress(const QUrl& url);
};

class IMLoginWindowController : public QObject, public ILoginWindow, public IMAccountListDelegate {
public:
    // The core defaults to the program's; tests hand in their own (not owned).
    explicit IMLoginWindowController(ILoginWindowCore* core = nullptr);
    ~IMLoginWindowController() override;

    QWidget* window() const { return m_window.get(); }

    // ILoginWindow
    void loginStatusChanged(int from, int to, int reason) override;
    // IMAccountListDelegate
    void selectAccountData(const IMAccountData& account) override;
    void deleteAccountWithID(const QString& accountID) override;

    // The actions of the window's buttons and fields.
    void buttonPressed(QObject* sender);
    void controlTextDidChange();

    bool isValidAccountPassword();
    bool loginButtonPressed();
    int doLogin(const QString& account, const QString& digest, int menuTag,
                const QString& internalId);
    void cancelLogin();
    void updateControlStatus(bool enabled);
    void setAccountControlContentWithAccountData(const IMAccountData* account);
    void setDefaultAccountControlContent();
    void setPasswordControlEmpty();
    void updatePasswordPlaceholder(const QString& text);

    int loginStatus() const { return m_loginStatus; }
    bool isCanceling() const { return m_isCanceling; }
    // Every report, in order (for diagnostics and the shell's tests).
    struct TStatus {
        int from, to, reason;
    };
    const std::vector<TStatus>& statuses() const { return m_statuses; }

    // Outlets, as the layout names them.
    IMFormattedTextField* accountTextField() const { return m_account; }
    IMSecureTextField* passwordTextField() const { return m_password; }
    IMAccountPopUpButton* accountPopUpButton() const { return m_accountPopUp; }
    QCheckBox* rememberPasswordButton() const { return m_remember; }
    QCheckBox* autoLoginButton() const { return m_autoLogin; }
    IMLoginButton* loginButton() const { return m_loginButton; }
    QProgressBar* progressIndicator() const { return m_progress; }
    IMPortraitButtonCell* portraitButton() const { return m_portrait; }
    QPushButton* registerButton() const { return m_register; }
    QPushButton* retrievePasswordButton() const { return m_retrieve; }
    QPushButton* networkButton() const { return m_network; }
    QPushButton* feedbackButton() const { return m_feedback; }
    QString portraitImageName() const { return m_portraitName; }

    static const QString& bulletsPlaceholder();

private:
    void windowDidLoad();
    void intializeControlPattern();
    void reloadAccounts();
    void autoLogin();
    // The default account when it may sign in by itself (auto-login with a kept digest).
    const IMAccountData* autoLoginAccount() const;
    void observeInit(bool forAutoLogin);
    void stopObservingInit();
    void initSuccessHandleForLogin();
    void initFailureHandleForLogin();
    void initSuccessHandleForAutoLogin();
    QString resolvePassword() const;
    void showAlert(const QString& content, bool modal, const QString& title = QString());
    void showReason(int reason, bool modal);
    void reportSignInFailure(int reason);
    void setPortrait(const IMAccountData* account);

    ILoginWindowCore* m_core;
    std::unique_ptr<ILoginWindowCore> m_ownCore;
    std::unique_ptr<QWidget> m_window;
    IMFormattedTextField* m_account = nullptr;
    IMSecureTextField* m_password = nullptr;
    IMAccountPopUpButton* m_accountPopUp = nullptr;
    QCheckBox* m_remember = nullptr;
    QCheckBox* m_autoLogin = nullptr;
    IMLoginButton* m_loginButton = nullptr;
    QProgressBar* m_progress = nullptr;
    IMPortraitButtonCell* m_portrait = nullptr;
    QToolButton* m_close = nullptr;
    QPushButton* m_register = nullptr;
    QPushButton* m_retrieve = nullptr;
    QPushButton* m_network = nullptr;
    QPushButton* m_feedback = nullptr;
    QWidget* m_menuView = nullptr;
    IMFormatter m_accountFormatter;
    IMFormatter m_passwordFormatter;
    IMAccountHandler* m_accountHandler = nullptr;
    QString m_portraitName;
    int m_loginStatus = 0;
    bool m_isCanceling = false;
    std::vector<TStatus> m_statuses;
};
