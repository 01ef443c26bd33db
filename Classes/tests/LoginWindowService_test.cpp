// Failed sign-ins through the login window against the loopback service, on the offscreen
// platform: a wrong password, a service that has gone away, and a registration answered with
// the demand for a picture code. Each shows the alert the window's table gives (none for the
// picture code, which its own window answers) and leaves the window usable.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/TalvexAppDelegate.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

using windowtest::U;

namespace {

class LoginWindowServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_service = std::make_unique<talvex::testing::CLoginService>();
        CLoginController::Uninitialize();
        ASSERT_TRUE(shelltest::WriteClientConfig(m_home.path(), *m_service));
        qzsys::http::CHttpRequest::SetCaBundle(m_service->CaPath());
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
        qzsys::http::CHttpRequest::SetCaBundle("");
        QCoreApplication::processEvents();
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

}  // namespace
