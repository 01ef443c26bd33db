// The login window on the offscreen platform, driven with QtTest events over a fake core and
// a table of stored accounts: the fields' formatters and paste refusal, the stored accounts'
// completion and removal, the sign-in record, validation, cancel, the failure alerts, and
// waiting for the core's initialisation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/NetworkCfgFake.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;

namespace {

class CFakeLoginCore : public ILoginWindowCore {
public:
    int toLogin(const TLogin& login) override {
        logins.push_back(login);
        return loginResult;
    }
    uint32_t stateChangedError() override { return error; }
    void logonCancel() override { ++cancels; }
    QString encryptPassword(const QString& pw, const QString& id) override {
        return "digest(" + pw + "," + id + ")";
    }
    bool isMobileNum(const QString& t) override { return t.startsWith("139"); }
    bool isInitSuccess() override { return initSuccess; }
    bool isOnInit() override { return onInit; }
    bool clientConfigUsable() override { return configUsable; }
    void restartAppInit() override { ++restarts; }
    QString webUrl(int) override { return url; }
    void openUrl(const QUrl& u) override { opened << u.toString(); }
    INetworkCfgCore* networkCfgCore() override { return &network; }

    std::vector<TLogin> logins;
    int loginResult = 0;
    uint32_t error = 0;
    int cancels = 0, restarts = 0;
    bool initSuccess = true, onInit = false, configUsable = true;
    QString url;
    QStringList opened;
    windowtest::CFakeNetworkCfgCore network;
};

TStoredAccount Account(const char* id, const char* digest, bool remember, bool autoLogin,
                       int presence = 400, const char* internal = "7001") {
    TStoredAccount a;
    a.accountId = id;
    a.passwordDigest = digest ? QString(digest) : QString();
    a.rememberPassword = remember;
    a.autoLogin = autoLogin;
    a.presence = presence;
    a.internalId = internal;
    return a;
}

class LoginWindowTest : public ::testing::Test {
protected:
    // The per-account files (open groups, sign-in marks) go to a fresh folder.
    shelltest::CTempHome m_home;
    void SetUp() override {
        m_store.list = {Account("123456789", "d-alice", true, false, 400, "7001"),
                        Account("987654321", "d-bob", true, false, 600, "7002")};
        m_store.lastLoginId = "987654321";
        IMAccountHandler::getAccountHandler()->setStore(&m_store);
        IMAccountHandler::getAccountHandler()->disposeAccountHandler();
        m_window = std::make_unique<IMLoginWindowController>(&m_core);
        m_window->window()->show();
        m_window->loginStatusChanged(1, 2, 0);
    }
    void TearDown() override {
        m_window.reset();
        IMAlertController::alertController()->stopAllAlerts();
        IMAccountHandler::getAccountHandler()->setStore(nullptr);
        IMAccountHandler::getAccountHandler()->disposeAccountHandler();
        QCoreApplication::processEvents();
    }
    IMLoginWindowController& w() { return *m_window; }
    // Presses the login button and answers a modal alert if one opens; returns its texts.
    QStringList pressLogin() {
        windowtest::CAlertAnswerer answer;
        QTest::mouseClick(w().loginButton(), Qt::LeftButton);
        return answer.contents();
    }
    void typeAccount(const QString& text) {
        w().accountTextField()->clear();
        QTest::keyClicks(w().accountTextField(), text);
    }

    windowtest::CTableAccountStore m_store;
    CFakeLoginCore m_core;
    std::unique_ptr<IMLoginWindowController> m_window;
};

// The window's texts in their colours: the check boxes' titles dark grey while they can be
// ticked and light grey while locked, the grey texts beside the account links, the links in
// the links' blue, underlined.
TEST_F(LoginWindowTest, TitlesAndLinksHaveTheirColours) {
    QWidget* win = w().window();
    for (const char* name : {"rememberPasswordButton", "autoLoginButton"}) {
        auto* box = win->findChild<QCheckBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->font().pixelSize(), 13);
        EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::WindowText), QColor(51, 51, 51));
        EXPECT_EQ(box->palette().color(QPalette::Disabled, QPalette::WindowText),
                  QColor(153, 153, 153));
    }
    w().updateControlStatus(false);
    EXPECT_FALSE(win->findChild<QCheckBox*>("rememberPasswordButton")->isEnabled());
    w().updateControlStatus(true);
    struct {
        const char* name;
        const char* text;
    } const labels[] = {{"registerTextField", "没有帐号？"},
                        {"slashTextField", " / "},
                        {"retrievePasswordTextField", "忘记密码？"}};
    for (const auto& l : labels) {
        auto* label = win->findChild<QLabel*>(l.name);
        ASSERT_NE(label, nullptr) << l.name;
        EXPECT_EQ(label->text(), U(l.text));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(160, 160, 160));
    }
    for (const char* name :
         {"registerButton", "retrievePasswordButton", "networkButton", "feedbackButton"}) {
        auto* link = win->findChild<QAbstractButton*>(name);
        ASSERT_NE(link, nullptr) << name;
        EXPECT_TRUE(link->font().underline()) << name;
        EXPECT_EQ(link->font().pixelSize(), 13) << name;
    }
    // The login button's four images are drawn pictures, each its own.
    std::vector<QImage> looks;
    for (const char* name : {"login_btn_login_normal", "login_btn_login_active",
                             "login_btn_cancel_normal", "login_btn_cancel_active"}) {
        looks.push_back(IMImages::image(name).toImage());
        EXPECT_GT(looks.back().width(), 100) << name;
    }
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j) EXPECT_NE(looks[i], looks[j]) << i << j;
}

TEST_F(LoginWindowTest, PasswordIsLimitedTo16Gb18030BytesAndRefusesEveryPaste) {
    IMSecureTextField* pw = w().passwordTextField();
    pw->setFocus();
    windowtest::Type(pw, U("abcd密码测试"));  // 4 + 8 bytes
    EXPECT_EQ(pw->text(), U("abcd密码测试"));
    windowtest::Type(pw, U("好的x"));  // 4 more bytes fit, then nothing
    EXPECT_EQ(pw->text(), U("abcd密码测试好的"));
    EXPECT_EQ(ApplicationUtility::countStringLength(pw->text()), 16);
    QTest::keyClicks(pw, "y");
    EXPECT_EQ(pw->text(), U("abcd密码测试好的"));

    pw->clear();
    QApplication::clipboard()->setText("pasted-secret");
    QTest::keyClick(pw, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(pw, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::mouseClick(pw, Qt::MiddleButton);
    EXPECT_EQ(pw->text(), "");
    EXPECT_EQ(pw->contextMenuPolicy(), Qt::NoContextMenu);
    // Typing still works after a refused paste: the formatter's paste flag is not left set.
    QTest::keyClicks(pw, "ok");
    EXPECT_EQ(pw->text(), "ok");
    // Ctrl+Shift+V is no paste of the password field's and is not intercepted as one.
    EXPECT_FALSE(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier)
                     .matches(QKeySequence::Paste));

    // The account field takes digits only, pasted or typed.
    typeAccount("12a34");
    EXPECT_EQ(w().accountTextField()->text(), "1234");
    QApplication::clipboard()->setText("5678");
    QTest::keyClick(w().accountTextField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w().accountTextField()->text(), "12345678");
}

TEST_F(LoginWindowTest, StoredAccountsFillTheControlsAndCompleteTheTypedId) {
    // The last-used account is the default and its remembered digest hides behind bullets.
    EXPECT_EQ(w().accountTextField()->text(), "987654321");
    EXPECT_EQ(w().passwordTextField()->placeholderText(),
              IMLoginWindowController::bulletsPlaceholder());
    EXPECT_TRUE(w().rememberPasswordButton()->isChecked());
    EXPECT_EQ(IMStatusMenuController::statusMenuController()->getCurMenuItemID(), 6002);
    EXPECT_TRUE(w().loginButton()->isEnabled());
    EXPECT_FALSE(w().progressIndicator()->isVisible());

    // An id nobody stored: default portrait, empty password, both boxes ticked.
    typeAccount("55555");
    EXPECT_EQ(w().portraitImageName(), "avatar_default");
    EXPECT_EQ(w().passwordTextField()->placeholderText(), U("密码"));
    EXPECT_TRUE(w().rememberPasswordButton()->isChecked());
    EXPECT_TRUE(w().autoLoginButton()->isChecked());
    // Typing a stored id fills its account in.
    typeAccount("123456789");
    EXPECT_EQ(w().passwordTextField()->placeholderText(),
              IMLoginWindowController::bulletsPlaceholder());
    EXPECT_FALSE(w().autoLoginButton()->isChecked());
    EXPECT_EQ(IMStatusMenuController::statusMenuController()->getCurMenuItemID(), 6001);
}

TEST_F(LoginWindowTest, TheDropDownChoosesAndDeletesStoredAccounts) {
    IMAccountPopUpButton* popup = w().accountPopUpButton();
    QTest::mouseClick(popup, Qt::LeftButton);
    ASSERT_TRUE(popup->isListVisible());
    EXPECT_EQ(popup->imageName(), "login_input_dropdown_active");
    EXPECT_EQ(popup->listWindow()->height(), 2 * 30 + 8);
    EXPECT_EQ(popup->listView()->count(), 2);
    popup->chooseRow(1);
    EXPECT_FALSE(popup->isListVisible());
    EXPECT_EQ(w().accountTextField()->text(), "123456789");

    // Deleting the chosen row removes that account only, and does not also choose it.
    QTest::mouseClick(popup, Qt::LeftButton);
    popup->deleteRow(0);
    EXPECT_EQ(m_store.removed, QStringList{"987654321"});
    EXPECT_EQ(w().accountTextField()->text(), "123456789");
    EXPECT_EQ(IMAccountHandler::getAccountHandler()->getAccountArray()->size(), 1u);
    popup->deleteRow(0);
    EXPECT_EQ(w().accountTextField()->text(), "");
    EXPECT_EQ(w().passwordTextField()->placeholderText(), U("密码"));
    // Without accounts the drop-down opens nothing.
    QTest::mouseClick(popup, Qt::LeftButton);
    EXPECT_FALSE(popup->isListVisible());
    EXPECT_EQ(popup->imageName(), "login_input_dropdown_normal");
    EXPECT_EQ(IMAccountPopUpButton::listHeightForCount(3), 98);
    EXPECT_EQ(IMAccountPopUpButton::listHeightForCount(5), 158);
    EXPECT_EQ(IMAccountPopUpButton::listHeightForCount(9), 158);
}

TEST_F(LoginWindowTest, TheSignInRecordFollowsTheAccountAndThePresenceMenu) {
    struct {
        const char* account;
        const char* typed;  // null: the stored digest behind the bullets
        int tag;
        const char* accountId;
        const char* mobile;
        int idType, presence;
        const char* digest;
    } const cases[] = {
        {"123456789", nullptr, 6001, "123456789", "", 1, 400, "d-alice"},
        {"123456789", "pw", 6004, "123456789", "", 1, 0, "digest(pw,7001)"},
        {"13912345678", "pw", 6001, "", "13912345678", 2, 400, "digest(pw,)"},
        {"987654321", nullptr, 6005, "987654321", "", 1, -2, "d-bob"},
    };
    for (const auto& c : cases) {
        m_core.logins.clear();
        typeAccount(c.account);
        if (c.typed) QTest::keyClicks(w().passwordTextField(), c.typed);
        IMStatusMenuController::statusMenuController()->statusMenuItemChanged(c.tag);
        EXPECT_TRUE(pressLogin().isEmpty()) << c.account;
        ASSERT_EQ(m_core.logins.size(), 1u) << c.account;
        const auto& l = m_core.logins[0];
        EXPECT_EQ(l.accountId, c.accountId);
        EXPECT_EQ(l.mobileNo, c.mobile);
        EXPECT_EQ(l.idType, c.idType);
        EXPECT_EQ(l.presence, c.presence);
        EXPECT_EQ(l.passwordDigest, c.digest);
        // Locked while signing in, with the cancel look.
        EXPECT_TRUE(w().loginButton()->isCancelButtonCell());
        EXPECT_FALSE(w().accountTextField()->isEnabled());
        w().loginStatusChanged(2, 3, 0);
        w().loginStatusChanged(3, 2, 8);
        EXPECT_FALSE(w().loginButton()->isCancelButtonCell());
    }
    // Typing one character and deleting it keeps the bullets, so the stored digest is used.
    typeAccount("123456789");
    QTest::keyClicks(w().passwordTextField(), "x");
    QTest::keyClick(w().passwordTextField(), Qt::Key_Backspace);
    m_core.logins.clear();
    pressLogin();
    ASSERT_EQ(m_core.logins.size(), 1u);
    EXPECT_EQ(m_core.logins[0].passwordDigest, "d-alice");
}

TEST_F(LoginWindowTest, InputFaultsShowTheirAlertAndStartNothing) {
    struct {
        const char* account;
        const char* typed;
        const char* alert;
    } const cases[] = {
        {"1234567890", "pw", "请输入正确的手机号或Talvex号。"},
        {"123456789012", "pw", "请输入正确的手机号或Talvex号。"},
        {"55555555555", "pw", "您输入了非Corvane手机号。请注册Talvex或使用Corvane手机号登录。"},
        {"555555555", "", "请您输入密码后再登录。"},
    };
    for (const auto& c : cases) {
        typeAccount(c.account);
        w().passwordTextField()->clear();
        QTest::keyClicks(w().passwordTextField(), c.typed);
        EXPECT_EQ(pressLogin(), QStringList{U(c.alert)}) << c.account;
        EXPECT_TRUE(m_core.logins.empty());
        EXPECT_TRUE(w().accountTextField()->isEnabled());
        EXPECT_EQ(w().accountTextField()->text(), c.account);
    }
    // A refused start unlocks after its alert.
    m_core.loginResult = 3;
    typeAccount("123456789");
    EXPECT_EQ(pressLogin(), QStringList{U("Talvex发生内部错误。")});
    EXPECT_TRUE(w().accountTextField()->isEnabled());
}

TEST_F(LoginWindowTest, PressingWhileSigningInCancelsOnceAndTheWindowStaysResponsive) {
    typeAccount("123456789");
    pressLogin();
    w().loginStatusChanged(2, 3, 0);
    // The service stalls: nothing answers, and the main thread keeps running its timers.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return ticks >= 20; }));
    EXPECT_TRUE(w().progressIndicator()->isVisible());
    pressLogin();
    EXPECT_EQ(m_core.cancels, 1);
    EXPECT_TRUE(w().isCanceling());
    // A second press before the machine reports 3 → 2 only unlocks.
    pressLogin();
    EXPECT_EQ(m_core.cancels, 1);
    EXPECT_FALSE(w().loginButton()->isCancelButtonCell());
    w().loginStatusChanged(3, 2, 8);
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty());
}

TEST_F(LoginWindowTest, FailedSignInsShowTheirAlerts) {
    struct {
        int reason;
        uint32_t error;
        const char* alert;  // null: none
        bool passwordEmptied;
    } const cases[] = {
        {128, 10032401, "您输入的帐号或密码不正确，请重新输入。", true},
        {128, 10011404, "您尚未开通Talvex服务。", false},
        {128, 10032494, "您的账号已被冻结，请先解除冻结再登录。", false},
        {128, 11011888, "您的网络存在异常。", false},
        {128, 10031420, nullptr, false},  // the picture-code window answers instead
        {128, 10032500, "Talvex发生内部错误。", false},
        {1, 0, "由于网络原因导致登录失败，请检查您的网络连接。", false},
        {8, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        IMAlertController::alertController()->stopAllAlerts();
        typeAccount("123456789");
        QTest::keyClicks(w().passwordTextField(), "pw");
        pressLogin();
        w().loginStatusChanged(2, 3, 0);
        m_core.error = c.error;
        w().loginStatusChanged(3, 2, c.reason);
        const QStringList alerts = windowtest::OpenAlertTexts();
        if (c.alert)
            EXPECT_EQ(alerts, QStringList{U(c.alert)}) << c.error;
        else
            EXPECT_TRUE(alerts.isEmpty()) << c.error;
        EXPECT_EQ(w().passwordTextField()->text().isEmpty(), c.passwordEmptied) << c.error;
        EXPECT_TRUE(w().accountTextField()->isEnabled());
    }
    // Signed off elsewhere while signed in: every other alert goes, then the reason shows.
    w().loginStatusChanged(2, 3, 0);
    w().loginStatusChanged(3, 4, 0);
    w().loginStatusChanged(4, 2, 2);
    EXPECT_EQ(windowtest::OpenAlertTexts(),
              QStringList{U("您的帐号在另一地点登录，您被迫下线。\n如果这不是您本人的操作，那么您的"
                            "密码很可能已经泄露。")});
}

TEST_F(LoginWindowTest, ConnectingSavesTheAccountWithBothBoxes) {
    struct {
        bool remember, autoLogin;
        std::pair<bool, bool> saved;
    } const cases[] = {
        {true, true, {true, true}}, {true, false, {true, false}}, {false, false, {false, false}}};
    for (const auto& c : cases) {
        m_store.saves.clear();
        w().loginStatusChanged(1, 2, 0);
        w().rememberPasswordButton()->setChecked(c.remember);
        w().autoLoginButton()->setChecked(c.autoLogin);
        w().loginStatusChanged(2, 3, 0);
        w().loginStatusChanged(3, 4, 0);
        ASSERT_EQ(m_store.saves.size(), 1u);
        EXPECT_EQ(m_store.saves[0], c.saved);
        EXPECT_FALSE(w().loginButton()->isEnabled());
        w().loginButton()->setEnabled(true);
    }
    // The boxes follow each other.
    w().rememberPasswordButton()->setChecked(true);
    w().autoLoginButton()->setChecked(false);
    QTest::mouseClick(w().autoLoginButton(), Qt::LeftButton);
    EXPECT_TRUE(w().rememberPasswordButton()->isChecked());
    QTest::mouseClick(w().rememberPasswordButton(), Qt::LeftButton);
    EXPECT_FALSE(w().autoLoginButton()->isChecked());
}

TEST_F(LoginWindowTest, BeforeTheCoreIsReadyTheWindowWaitsForItsInitialisation) {
    m_core.initSuccess = false;
    typeAccount("123456789");
    pressLogin();
    EXPECT_EQ(m_core.restarts, 1);
    EXPECT_TRUE(m_core.logins.empty());
    EXPECT_FALSE(w().accountTextField()->isEnabled());
    m_core.initSuccess = true;
    IMNotificationCenter::defaultCenter().postNotification("Init Success");
    ASSERT_EQ(m_core.logins.size(), 1u);
    // Observation ended with the first answer.
    IMNotificationCenter::defaultCenter().postNotification("Init Success");
    EXPECT_EQ(m_core.logins.size(), 1u);

    w().loginStatusChanged(2, 3, 0);
    w().loginStatusChanged(3, 2, 8);
    m_core.initSuccess = false;
    pressLogin();
    windowtest::CAlertAnswerer answer;
    IMNotificationCenter::defaultCenter().postNotification("Init Failure");
    EXPECT_EQ(answer.contents(), QStringList{U("由于网络原因导致登录失败，请检查您的网络链接。")});
    EXPECT_TRUE(w().accountTextField()->isEnabled());

    // A start that failed for an unusable "Client.config" names the file, not the network.
    m_core.configUsable = false;
    pressLogin();
    IMNotificationCenter::defaultCenter().postNotification("Init Failure");
    EXPECT_EQ(
        answer.contents(),
        (QStringList{U("由于网络原因导致登录失败，请检查您的网络链接。"),
                     U("配置文件“Client.config”已损坏或无法读取，无法登录。请重新安装Talvex。")}));
}

TEST_F(LoginWindowTest, AutoLoginSignsInWithTheDefaultAccount) {
    m_store.list[1].autoLogin = true;
    w().loginStatusChanged(1, 2, 0);
    ASSERT_EQ(m_core.logins.size(), 1u);
    EXPECT_EQ(m_core.logins[0].accountId, "987654321");
    EXPECT_EQ(m_core.logins[0].passwordDigest, "d-bob");
    EXPECT_EQ(m_core.logins[0].presence, 600);
}

// No copy of the program signs by itself into an account another running copy is signed in
// with (the service would sign that copy out); the mark goes with that copy.
TEST_F(LoginWindowTest, AutoLoginLeavesAnAccountAnotherCopyIsSignedInWith) {
    m_store.list[1].autoLogin = true;
    {
        // Another copy's mark: its lock file, held by a process that is alive.
        const QString path = TalvexPaths::signedInMarkPath("987654321");
        QDir().mkpath(QFileInfo(path).path());
        QLockFile held(path);
        held.setStaleLockTime(0);
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_TRUE(TalvexPaths::isAccountSignedInElsewhere("987654321"));
        w().loginStatusChanged(1, 2, 0);
        EXPECT_TRUE(m_core.logins.empty());
        EXPECT_TRUE(w().accountTextField()->isEnabled()) << "the window waits for the user";
        EXPECT_EQ(w().accountTextField()->text(), "987654321");
    }
    EXPECT_FALSE(TalvexPaths::isAccountSignedInElsewhere("987654321"));
    w().loginStatusChanged(1, 2, 0);
    ASSERT_EQ(m_core.logins.size(), 1u);
    // Signed in, this copy holds the mark, which it does not count against itself, until it
    // is back at the login window.
    w().loginStatusChanged(2, 3, 0);
    w().loginStatusChanged(3, 4, 0);
    QLockFile probe(TalvexPaths::signedInMarkPath("987654321"));
    probe.setStaleLockTime(0);
    EXPECT_FALSE(TalvexPaths::isAccountSignedInElsewhere("987654321"));
    w().loginStatusChanged(4, 5, 0);
    w().loginStatusChanged(5, 2, 0);
    EXPECT_TRUE(probe.tryLock(0)) << "released with the sign-out";
}

// Return in the password field signs in; Tab from the account field reaches the password,
// not the saved accounts' button.
TEST_F(LoginWindowTest, TheKeyboardSignsInAndTabsToThePassword) {
    QApplication::setActiveWindow(w().window());
    typeAccount("123456789");
    w().accountTextField()->setFocus();
    QTest::keyClick(w().accountTextField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w().passwordTextField());
    QTest::keyClicks(w().passwordTextField(), "secret");
    QTest::keyClick(w().passwordTextField(), Qt::Key_Return);
    ASSERT_EQ(m_core.logins.size(), 1u);
    EXPECT_EQ(m_core.logins[0].accountId, "123456789");
    EXPECT_EQ(m_core.logins[0].passwordDigest, "digest(secret,7001)");
    // While the sign-in runs, Return cancels nothing.
    w().loginStatusChanged(2, 3, 0);
    QTest::keyClick(w().passwordTextField(), Qt::Key_Return);
    EXPECT_EQ(m_core.cancels, 0);
    EXPECT_EQ(m_core.logins.size(), 1u);
}

// A stored account signs in by itself only with a kept digest; without one (no keyring kept
// the password, or it was not to be remembered) the window waits unlocked, and "自动登录"
// is never shown ticked while "记住密码" is not.
TEST_F(LoginWindowTest, AutoLoginNeedsAStoredDigestAndTheBoxesAgree) {
    struct Case {
        const char* digest;
        bool remember, autoLogin;
        bool signsIn;
    } cases[] = {
        {"d-bob", true, true, true},   {"", true, true, false},       {nullptr, false, true, false},
        {"d-bob", false, true, false}, {"d-bob", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.digest ? c.digest : "null") << c.remember);
        m_store.list[1] = Account("987654321", c.digest, c.remember, c.autoLogin, 600, "7002");
        m_core.logins.clear();
        w().loginStatusChanged(1, 2, 0);
        EXPECT_EQ(m_core.logins.size(), c.signsIn ? 1u : 0u);
        for (const auto& login : m_core.logins) EXPECT_FALSE(login.passwordDigest.isEmpty());
        EXPECT_EQ(w().autoLoginButton()->isChecked(), c.signsIn);
        EXPECT_FALSE(w().autoLoginButton()->isChecked() &&
                     !w().rememberPasswordButton()->isChecked());
        EXPECT_TRUE(w().accountTextField()->isEnabled() || c.signsIn);
        if (c.signsIn) {
            w().loginStatusChanged(2, 3, 0);
            w().loginStatusChanged(3, 2, 8);
        }
    }
    // Waiting for the core's initialisation ends the same way: no digest, no sign-in.
    m_store.list[1] = Account("987654321", "", true, true, 600, "7002");
    m_core.initSuccess = false;
    m_core.onInit = true;
    m_core.logins.clear();
    w().loginStatusChanged(1, 2, 0);
    IMNotificationCenter::defaultCenter().postNotification("Init Success");
    EXPECT_TRUE(m_core.logins.empty());
    EXPECT_TRUE(w().accountTextField()->isEnabled());
}

TEST_F(LoginWindowTest, OnlyWebAddressesOpen) {
    m_core.url = "https://recover.example/pw";
    QTest::mouseClick(w().retrievePasswordButton(), Qt::LeftButton);
    QTest::mouseClick(w().registerButton(), Qt::LeftButton);
    ASSERT_EQ(m_core.opened.size(), 2);
    EXPECT_EQ(m_core.opened[0], "https://recover.example/pw");
    EXPECT_TRUE(m_core.opened[1].endsWith("/account/register/"));
    // The program's own opener refuses anything but a web page.
    for (const char* bad :
         {"file:///etc/passwd", "smb://host/share", "/usr/share/applications/x.desktop",
          "javascript:alert(1)", "https://", "ftp://host/x"})
        EXPECT_FALSE(CLoginWindowCore::isWebAddress(QUrl(bad))) << bad;
    for (const char* good : {"https://recover.example/pw?x=1", "http://talvex.example/"})
        EXPECT_TRUE(CLoginWindowCore::isWebAddress(QUrl(good))) << good;
}

}  // namespace

namespace {

// The link runs the network settings window modally; closing it by its close box gives the
// login window back, and the next opening is a fresh window showing what was stored.
TEST_F(LoginWindowTest, TheNetworkLinkRunsTheSettingsWindowUntilItCloses) {
    m_core.network.stored = {2, "10.1.2.3:3128", "", ""};
    QStringList servers;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (!dialog || !dialog->isVisible() ||
                dialog->objectName() != "IMNetworkCfgWindowController")
                continue;
            EXPECT_TRUE(dialog->isModal());
            servers << dialog->findChild<QLineEdit*>("textServer")->text();
            dialog->findChild<QLineEdit*>("textServer")->setText("typed.example");
            dialog->close();
        }
    });
    poll.start(5);
    ASSERT_TRUE(w().networkButton()->isEnabled());
    QTest::mouseClick(w().networkButton(), Qt::LeftButton);
    QTest::mouseClick(w().networkButton(), Qt::LeftButton);
    EXPECT_EQ(servers, (QStringList{"10.1.2.3", "10.1.2.3"}));
    EXPECT_TRUE(m_core.network.updates.empty());
    // Locked while signing in, open again afterwards.
    w().updateControlStatus(false);
    EXPECT_FALSE(w().networkButton()->isEnabled());
    w().updateControlStatus(true);
    EXPECT_TRUE(w().networkButton()->isEnabled());
}

}  // namespace
