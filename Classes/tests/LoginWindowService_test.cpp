// Failed sign-ins through the login window against the loopback service, on the offscreen
// platform: a wrong password, a service that has gone away, and a registration answered with
// the demand for a picture code. Each shows the alert the window's table gives (none for the
// picture code, which its own window answers) and leaves the window usable.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/IMUpdateWindowController.h"
#include "Classes/Controller/TalvexAppDelegate.h"
#include "Classes/LoginWindow/IMIdentifyCodeWindowController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/keyring/PrivateKeyring.h"
#include "testing/service/LoginService.h"

using windowtest::U;

namespace {

class LoginWindowServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two starts of the program share a home folder when the auto-login test asks.
        if (const char* home = getenv("TALVEX_AUTOLOGIN_HOME")) setenv("TALVEX_HOME", home, 1);
        m_service = std::make_unique<talvex::testing::CLoginService>();
        ASSERT_TRUE(shelltest::WriteClientConfig(qEnvironmentVariable("TALVEX_HOME"), *m_service));
        qzsys::http::CHttpRequest::SetCaBundle(m_service->CaPath());
        start();
    }
    // The program's start-up over the same home folder and service.
    void start() {
        CLoginController::Uninitialize();
        // The program's account store, as the program sets it up.
        IMAccountHandler::getAccountHandler()->setStore(&m_accounts);
        m_dispatcher = IMNotificationDispatcher::createForTest();
        m_delegate = std::make_unique<TalvexAppDelegate>(&m_core, &m_loginCore, &m_clock,
                                                         m_dispatcher.get());
        m_delegate->setStartNetworkMonitor(false);
        m_delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
        m_machine = CLoginController::GetInstance();
        m_login = m_delegate->loginWindowController();
        ASSERT_NE(m_login, nullptr);
    }
    void TearDown() override {
        stop();
        qzsys::http::CHttpRequest::SetCaBundle("");
        QCoreApplication::processEvents();
    }
    // The program's quit, through the handshake.
    void stop() {
        IMAlertController::alertController()->stopAllAlerts();
        if (m_delegate) {
            bool terminated = false;
            m_delegate->setTerminateHandler([&] { terminated = true; });
            if (m_delegate->applicationShouldTerminate() == TalvexAppDelegate::TerminateLater)
                shelltest::ProcessUntil([&] { return terminated; }, 30000);
            m_delegate->applicationWillTerminate();
        }
        m_delegate.reset();
        m_dispatcher.reset();
        CLoginController::Uninitialize();
        IMAccountHandler::getAccountHandler()->setStore(nullptr);
        IMAccountHandler::getAccountHandler()->disposeAccountHandler();
        m_login = nullptr;
    }
    // Types the account and password, signs in and waits for the window to be back in 2.
    void signIn(const char* account, const char* password) {
        QTest::keyClicks(m_login->accountTextField(), account);
        m_login->passwordTextField()->clear();
        QTest::keyClicks(m_login->passwordTextField(), password);
        QTest::mouseClick(m_login->loginButton(), Qt::LeftButton);
    }
    bool backAtTheLoginWindow() {
        return shelltest::ProcessUntil(
            [&] { return m_machine->GetCurrentState() == 2 && m_login->loginStatus() == 2; },
            30000);
    }

    std::unique_ptr<talvex::testing::CLoginService> m_service;
    shelltest::CTempHome m_home;
    CQzLibCoreEntry m_core;
    CQzLibLoginCore m_loginCore;
    CQzLibAccountStore m_accounts;
    CManualShellClock m_clock;
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::unique_ptr<TalvexAppDelegate> m_delegate;
    CLoginController* m_machine = nullptr;
    IMLoginWindowController* m_login = nullptr;
};

TEST_F(LoginWindowServiceTest, AWrongPasswordShowsItsAlertAndEmptiesThePassword) {
    signIn("916000001", "not-alice");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 3; }, 30000));
    ASSERT_TRUE(backAtTheLoginWindow());
    EXPECT_EQ(windowtest::OpenAlertTexts(),
              QStringList{U("您输入的帐号或密码不正确，请重新输入。")})
        << "error " << m_machine->GetStateChangedError();
    EXPECT_TRUE(m_login->passwordTextField()->text().isEmpty());
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
    EXPECT_FALSE(m_login->loginButton()->isCancelButtonCell());
}

TEST_F(LoginWindowServiceTest, AServiceThatIsGoneShowsANetworkAlert) {
    m_service.reset();
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(backAtTheLoginWindow());
    const QStringList alerts = windowtest::OpenAlertTexts();
    ASSERT_EQ(alerts.size(), 1) << alerts.join("|").toStdString();
    EXPECT_EQ(alerts[0], U("您的网络存在异常。")) << m_machine->GetStateChangedError();
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
}

TEST_F(LoginWindowServiceTest, APictureCodeDemandShowsNoAlert) {
#if defined(__SANITIZE_ADDRESS__)
    // The same cycle as below: the raced link whose registration is still out when the
    // sign-in ends keeps its connection alive, which the leak checker reports at exit.
    GTEST_SKIP() << "the core leaks the raced link of a sign-in that ends during a REGISTER";
#endif
    // The registration is answered with the service's picture-code demand: the verification
    // window answers it, so the login window shows nothing and stays usable.
    ASSERT_TRUE(m_service->Fault("916000001", "reg2", "421"));
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(backAtTheLoginWindow());
    EXPECT_EQ(m_machine->GetStateChangedError() % 1000, 421u) << m_machine->GetStateChangedError();
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty())
        << windowtest::OpenAlertTexts().join("|").toStdString();
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
}

// The service asks for the code of a picture at sign-in: the verification window shows the
// picture the service drew; a wrong code brings the error line and a fresh picture, the code
// read off it signs in.
// The client configuration announces a newer release: the program offers it once its core
// is up, with the announced download address, and not again in the same run.
TEST_F(LoginWindowServiceTest, ANewerReleaseInTheClientConfigurationIsOfferedOnce) {
    auto* update = IMUpdateWindowController::getUpdateWindowController();
    update->resetForTest();
    update->setOwnVersion("4.0.9");
    stop();
    ASSERT_TRUE(m_service->Ok("release 4.0.10 https://dl.example/talvex-4.0.10"));
    start();
    EXPECT_TRUE(update->isTipped());
    ASSERT_NE(update->window(), nullptr);
    EXPECT_TRUE(update->window()->isVisible());
    EXPECT_EQ(update->downloadURL(), "https://dl.example/talvex-4.0.10");
    update->window()->hide();
    stop();
    ASSERT_TRUE(m_service->Ok("release 5.0 https://dl.example/talvex-5.0"));
    start();
    EXPECT_FALSE(update->window()->isVisible());
    EXPECT_EQ(update->downloadURL(), "https://dl.example/talvex-4.0.10");
    update->resetForTest();
    update->setOwnVersion(QString());
}

TEST_F(LoginWindowServiceTest, APictureCodeAtSignInIsReadOffThePicture) {
    ASSERT_TRUE(
        m_service->Ok("set 916000001 sso_verification {\"from_picture\": true, \"times\": 1}"));
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    std::vector<QString> pictures, errors;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window->window() || !window->window()->isVisible()) return;
        const QString id = window->identifyImageID;
        if (id.isEmpty() || (!pictures.empty() && pictures.back() == id)) return;
        if (window->identifyImageView()->pixmap().isNull()) return;
        pictures.push_back(id);
        errors.push_back(window->errorTextField()->text());
        const std::string reply = m_service->Command("picture_code " + id.toStdString());
        const QString code =
            QString::fromStdString(talvex::testing::CLoginService::Field(reply, "code"));
        window->inputTextField()->setText(pictures.size() == 1 ? code + "X" : code);
        window->confirmButton()->click();
    });
    poll.start(10);
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 60000))
        << "state " << m_machine->GetCurrentState() << " error "
        << m_machine->GetStateChangedError() << " pictures " << pictures.size();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], U("您输入的图形验证码有误，请重新输入"));
}

// Cancelled: the request is withdrawn and the login window is back, ready for another try.
TEST_F(LoginWindowServiceTest, ACancelledPictureCodeEndsTheSignIn) {
    ASSERT_TRUE(
        m_service->Ok("set 916000001 sso_verification {\"from_picture\": true, \"times\": 1}"));
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    const int shownBefore = window->shown;
    int cancels = 0;
    QTimer poll;
    // One press for each time the window is shown.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window->window() || !window->window()->isVisible()) return;
        if (cancels == window->shown - shownBefore) return;
        ++cancels;
        window->cancelButton()->click();
    });
    poll.start(10);
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return cancels > 0; }, 30000));
    ASSERT_TRUE(backAtTheLoginWindow())
        << "state " << m_machine->GetCurrentState() << " status " << m_login->loginStatus()
        << " error " << m_machine->GetStateChangedError() << " alerts "
        << windowtest::OpenAlertTexts().join("|").toStdString();
    // Withdrawn once, asked once: the sign-in is not tried again behind the user's back.
    EXPECT_EQ(window->shown - shownBefore, 1);
    EXPECT_FALSE(window->window()->isVisible());
    // It ends as a picture-code demand does: the login window shows no alert.
    EXPECT_EQ(m_machine->GetStateChangedError() % 1000, 421u) << m_machine->GetStateChangedError();
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty())
        << windowtest::OpenAlertTexts().join("|").toStdString();
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
    EXPECT_TRUE(m_login->loginButton()->isEnabled());
    EXPECT_FALSE(m_login->loginButton()->isCancelButtonCell());
}

TEST_F(LoginWindowServiceTest, WhileTheServiceStallsTheWindowStaysResponsiveAndCancels) {
#if defined(__SANITIZE_ADDRESS__)
    // The business core keeps the links of a sign-in cancelled while its first registration
    // is unanswered alive in a cycle, which the leak checker reports at exit; the window's
    // side of it is covered without the core by LoginWindowTest.
    GTEST_SKIP() << "the core leaks the links of a sign-in cancelled during a silent REGISTER";
#endif
    // The first registration is never answered: the sign-in waits on the network, never on
    // the main thread, whose timers keep firing while the window shows its progress.
    // Every link the client races gets the same silence.
    ASSERT_TRUE(m_service->Fault(
        "916000001", "reg1", "\"silent\" \"silent\" \"silent\" \"silent\" \"silent\" \"silent\""));
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_login->loginStatus() == 3; }, 30000));
    // Five seconds of the stall, watched through a main-thread timer: it keeps firing, and
    // no gap between two of its ticks is long enough to be a blocked main thread.
    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer watch, sinceTick;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    watch.start();
    sinceTick.start();
    tick.start(20);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return watch.elapsed() >= 5000; }, 30000));
    EXPECT_GE(ticks, 50);
    EXPECT_LT(longestGap, 1000) << "the main thread stopped for " << longestGap << " ms";
    EXPECT_EQ(m_machine->GetCurrentState(), 3);
    EXPECT_TRUE(m_login->progressIndicator()->isVisible());
    EXPECT_TRUE(m_login->loginButton()->isCancelButtonCell());
    QTest::mouseClick(m_login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(backAtTheLoginWindow());
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty())
        << windowtest::OpenAlertTexts().join("|").toStdString();
    EXPECT_FALSE(m_login->loginButton()->isCancelButtonCell());
}

// Auto-login needs the password digest the keyring kept. Each case runs the program twice in
// child processes over one home folder, as two starts of the program: the first signs in with
// both boxes ticked, the second starts with the stored account. Without a keyring no digest
// is kept, so the second start signs nobody in and shows the boxes unticked; with a private
// keyring (in a private session bus) it signs in by itself.
const char* const kAutoLoginChild = "TALVEX_AUTOLOGIN_CHILD";

TEST(AutoLoginKeyringTest, AutoLoginOnlyWithAKeptDigest) {
    if (getenv(kAutoLoginChild)) GTEST_SKIP() << "the child signs in";
    for (const char* mode : {"none", "keyring"}) {
        QTemporaryDir home;
        std::unique_ptr<talvex::testing::CPrivateKeyring> keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-test-bus");
        if (QByteArray(mode) == "keyring") {
            keyring = std::make_unique<talvex::testing::CPrivateKeyring>();
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(keyring->Address()));
        }
        env.insert("TALVEX_AUTOLOGIN_HOME", home.path() + "/Talvex");
        for (const char* phase : {"first", "second"}) {
            QProcess child;
            env.insert(kAutoLoginChild, QString(mode) + "-" + phase);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=LoginWindowServiceTest.AutoLoginChild*"});
            ASSERT_TRUE(child.waitForFinished(120000)) << mode << phase;
            const QByteArray out = child.readAll();
            EXPECT_EQ(child.exitCode(), 0) << mode << phase << "\n" << out.toStdString();
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << mode << phase << "\n"
                                                             << out.toStdString();
        }
    }
}

TEST_F(LoginWindowServiceTest, AutoLoginChildStartsWithTheStoredAccount) {
    const QByteArray mode = qgetenv(kAutoLoginChild);
    if (mode.isEmpty()) GTEST_SKIP() << "started by AutoLoginKeyringTest";
    if (mode.endsWith("-first")) {
        // A new account id ticks both boxes; the sign-in stores the account with them.
        signIn("916000001", "alice-pass1");
        ASSERT_TRUE(m_login->rememberPasswordButton()->isChecked());
        ASSERT_TRUE(m_login->autoLoginButton()->isChecked());
        ASSERT_TRUE(
            shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 30000));
        return;
    }
    if (mode.startsWith("keyring")) {
        ASSERT_TRUE(
            shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 30000));
        return;
    }
    // No digest: the start waits, unlocked, with the boxes agreeing and no alert.
    QTest::qWait(1000);
    EXPECT_EQ(m_machine->GetCurrentState(), 2);
    ASSERT_NE(m_login, nullptr);
    EXPECT_EQ(m_login->accountTextField()->text(), "916000001");
    EXPECT_FALSE(m_login->autoLoginButton()->isChecked());
    EXPECT_FALSE(m_login->rememberPasswordButton()->isChecked());
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty())
        << windowtest::OpenAlertTexts().join("|").toStdString();
}

}  // namespace
