// Failed sign-ins through the login window against the loopback service, on the offscreen
// platform: a wrong password, a service that has gone away, and a registration answered with
// the demand for a picture code. Each shows the alert the window's table gives (none for the
// picture code, which its own window answers) and leaves the window usable. Besides: picture
// codes answered and withdrawn in their window, a newer release offered, and a manual proxy set
// in the network settings window and used by the next sign-in, through a real tinyproxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <future>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/App/IMUpdateWindowController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/LoginWindow/IMNetworkCfgWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "platform/CredentialStore.h"
#include "qzbiz/login/AccountCache.h"
#include "qzlib/QzAccountStore.h"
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
        // The proxy setting is the process's, kept across the core's starts; cleared only once
        // signed out, since the way out of a tunnel through the proxy needs the proxy.
        QzUpdateHttpProxy(0, nullptr, nullptr, nullptr);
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

// Two sign-ins in one run through the same windows: the picture code withdrawn at the first
// is asked again at the second, in the one verification window, and the code read off the new
// picture signs in.
TEST_F(LoginWindowServiceTest, APictureCodeWithdrawnAtOneSignInIsAskedAgainAtTheNext) {
    ASSERT_TRUE(
        m_service->Ok("set 916000001 sso_verification {\"from_picture\": true, \"times\": 1}"));
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    const int shownBefore = window->shown;
    int answered = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window->window() || !window->window()->isVisible()) return;
        if (answered == window->shown - shownBefore) return;
        if (answered == 0) {
            ++answered;
            window->cancelButton()->click();
            return;
        }
        // The new request's picture, not the one withdrawn.
        if (window->identifyImageView()->pixmap().isNull()) return;
        ++answered;
        const std::string reply =
            m_service->Command("picture_code " + window->identifyImageID.toStdString());
        window->inputTextField()->setText(
            QString::fromStdString(talvex::testing::CLoginService::Field(reply, "code")));
        window->confirmButton()->click();
    });
    poll.start(10);
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return answered == 1; }, 30000));
    ASSERT_TRUE(backAtTheLoginWindow());
    EXPECT_EQ(m_machine->GetStateChangedError() % 1000, 421u) << m_machine->GetStateChangedError();

    m_login->accountTextField()->clear();
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 60000))
        << "state " << m_machine->GetCurrentState() << " error "
        << m_machine->GetStateChangedError() << " answered " << answered;
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(window->shown - shownBefore, 2);
    EXPECT_FALSE(window->window()->isVisible());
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

// A tinyproxy of the test's own on a loopback port, asking for Basic authentication, logging
// every request it carries.
class CTinyproxy {
public:
    static constexpr const char* kUser = "talvexproxy";
    static constexpr const char* kPassword = "pr0xy-secret";

    CTinyproxy() {
        for (int attempt = 0; attempt < 5 && !m_up; ++attempt) start();
    }
    ~CTinyproxy() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool up() const { return m_up; }
    int port() const { return m_port; }
    QString log() const {
        QFile f(m_dir.filePath("tinyproxy.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void start() {
        m_port = Connect(0);
        if (m_port <= 0) return;
        QFile conf(m_dir.filePath("tinyproxy.conf"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        QString text = QString(
                           "Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                           "LogLevel Info\nLogFile \"%2\"\nPidFile \"%3\"\nBasicAuth %4 %5\n")
                           .arg(m_port)
                           .arg(m_dir.filePath("tinyproxy.log"), m_dir.filePath("tinyproxy.pid"),
                                kUser, kPassword);
        if (geteuid() == 0) text += "User root\nGroup root\n";
        conf.write(text.toUtf8());
        conf.close();
        m_process.setProgram("tinyproxy");
        m_process.setArguments({"-d", "-c", conf.fileName()});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000)) return;
        // Up once it accepts a connection on its port.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            if (Connect(m_port) == m_port) {
                m_up = true;
                return;
            }
            QThread::msleep(20);
        }
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Port 0: binds a free loopback port and gives its number back. Another port: connects to
    // it and gives it back when that worked. -1 on a failure.
    static int Connect(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof a;
        int result = -1;
        if (port == 0) {
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
                result = ntohs(a.sin_port);
        } else if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            result = port;
        }
        close(fd);
        return result;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_up = false;
};

// Sets a manual proxy through the network settings window, as the user would, and returns the
// alert it showed.
QString SetManualProxy(const QString& server, const QString& port, const QString& user,
                       const QString& password) {
    IMNetworkCfgWindowController settings;
    settings.comboNetworkType()->setCurrentIndex(IMNetworkCfgWindowController::kManualProxy);
    settings.comboNetworkType()->activated(IMNetworkCfgWindowController::kManualProxy);
    settings.setServer(server);
    settings.setPort(port);
    settings.setUser(user);
    settings.setPwd(password);
    windowtest::CAlertAnswerer answer;
    settings.applyButton()->click();
    return answer.contents().value(0);
}

QString StoredProxyAddress() {
    _QzClientProxyInfo* info = QzQueryHttpProxy();
    const QString address = info && info->address ? QString::fromWCharArray(info->address) : "";
    QzFreeHttpProxy(info);
    return address;
}

// The core refuses what is not a host and a port; the window tells so and nothing is stored.
TEST_F(LoginWindowServiceTest, TheSettingsWindowStoresOnlyAProxyTheCoreAccepts) {
    ASSERT_EQ(SetManualProxy("10.1.2.3", "3128", "", ""), U("代理方式修改成功!"));
    const struct {
        const char *server, *port;
    } refused[] = {
        {"", "3128"},
        {"10.1.2.3", ""},
        {"10.1.2.3", "0"},
        {"10.1.2.3", "65536"},
        {"10.1.2.3", "31a8"},
        {"10.1.2.3", "-1"},
        {"localhost", "3128"},
        {"proxy.example.c", "80"},
        {"proxy.example.abcdefg", "80"},
        {"proxy example.com", "80"},
        {"10.1.2.3:1", "80"},
        {"proxy.exa_mple.com", "80"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.server) + " / " + r.port);
        EXPECT_EQ(SetManualProxy(r.server, r.port, "u", "p"),
                  U("服务器地址或端口格式有误，请重新输入!"));
        EXPECT_EQ(StoredProxyAddress(), "10.1.2.3:3128");
    }
    for (const char* server : {"proxy.example.com", "255.255.255.255", "a.io"}) {
        EXPECT_EQ(SetManualProxy(server, "65535", "", ""), U("代理方式修改成功!")) << server;
        EXPECT_EQ(StoredProxyAddress(), QString(server) + ":65535");
    }
    // A new window shows what is stored.
    IMNetworkCfgWindowController reopened;
    EXPECT_EQ(reopened.comboNetworkType()->currentIndex(), 2);
    EXPECT_EQ(reopened.server(), "a.io");
    EXPECT_EQ(reopened.port(), "65535");
}

// With a manual proxy set in the window, the next sign-in goes through it: the secure Pelq
// listeners are down, so the client falls back to the HTTP tunnel, and tinyproxy's log shows
// the single sign-in's CONNECT and the tunnel's requests.
TEST_F(LoginWindowServiceTest, TheNextSignInGoesThroughTheManualProxy) {
    CTinyproxy proxy;
    ASSERT_TRUE(proxy.up()) << "tinyproxy did not start";
    // A sign-in without the proxy first: the user sets it after a failed attempt.
    signIn("916000001", "not-alice");
    ASSERT_TRUE(backAtTheLoginWindow());
    IMAlertController::alertController()->stopAllAlerts();
    const size_t direct = m_service->Records("\"sso_request\"").size();
    ASSERT_EQ(SetManualProxy("127.0.0.1", QString::number(proxy.port()), CTinyproxy::kUser,
                             CTinyproxy::kPassword),
              U("代理方式修改成功!"));
    ASSERT_TRUE(m_service->SetLink("pelq_ssl", "down"));
    ASSERT_TRUE(m_service->SetLink("pelq_ssl_backup", "down"));
    m_login->accountTextField()->clear();
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 60000))
        << "state " << m_machine->GetCurrentState() << " error "
        << m_machine->GetStateChangedError() << " alerts "
        << windowtest::OpenAlertTexts().join("|").toStdString() << "\n"
        << proxy.log().toStdString();
    EXPECT_FALSE(m_service->Records("\"tunnel_post\"").empty());
    const QString log = proxy.log();
    const QString sso = QString::fromStdString(m_service->SsoUrl());
    EXPECT_TRUE(log.contains(QString("CONNECT 127.0.0.1:%1").arg(QUrl(sso).port())))
        << log.toStdString();
    EXPECT_GT(m_service->Records("\"sso_request\"").size(), direct);
    // Signed out while the proxy still runs: the way out of the tunnel goes through it.
    stop();
    const QUrl tunnel(QString::fromStdString(m_service->TunnelUrl()));
    EXPECT_TRUE(
        log.contains(QString("POST http://127.0.0.1:%1%2").arg(tunnel.port()).arg(tunnel.path())))
        << log.toStdString();
}

// The "system settings" choice with the desktop's http_proxy naming a tinyproxy: the window
// shows that proxy, applying stores the choice, and the sign-in's secure request and the
// tunnel's requests go through it (its log shows them).
TEST_F(LoginWindowServiceTest, TheSystemProxyChoiceUsesTheDesktopsProxy) {
    CTinyproxy proxy;
    ASSERT_TRUE(proxy.up()) << "tinyproxy did not start";
    struct TEnvironment {
        TEnvironment(const QByteArray& proxy) {
            qputenv("http_proxy", proxy);
            qunsetenv("https_proxy");
            qunsetenv("no_proxy");
            qunsetenv("NO_PROXY");
        }
        ~TEnvironment() { qunsetenv("http_proxy"); }
    } environment(QString("http://%1:%2@127.0.0.1:%3/")
                      .arg(CTinyproxy::kUser, CTinyproxy::kPassword)
                      .arg(proxy.port())
                      .toUtf8());
    {
        IMNetworkCfgWindowController settings;
        settings.comboNetworkType()->setCurrentIndex(IMNetworkCfgWindowController::kSystemProxy);
        settings.comboNetworkType()->activated(IMNetworkCfgWindowController::kSystemProxy);
        EXPECT_EQ(settings.server(), "127.0.0.1");
        EXPECT_EQ(settings.port(), QString::number(proxy.port()));
        EXPECT_FALSE(settings.textServer()->isEnabled());
        windowtest::CAlertAnswerer answer;
        settings.applyButton()->click();
        ASSERT_EQ(answer.contents().value(0), U("代理方式修改成功!"));
    }
    {
        IMNetworkCfgWindowController reopened;
        EXPECT_EQ(reopened.comboNetworkType()->currentIndex(),
                  IMNetworkCfgWindowController::kSystemProxy);
        EXPECT_EQ(reopened.server(), "127.0.0.1");
    }
    ASSERT_TRUE(m_service->SetLink("pelq_ssl", "down"));
    ASSERT_TRUE(m_service->SetLink("pelq_ssl_backup", "down"));
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 60000))
        << "state " << m_machine->GetCurrentState() << " error "
        << m_machine->GetStateChangedError() << "\n"
        << proxy.log().toStdString();
    const QString log = proxy.log();
    const QString sso = QString::fromStdString(m_service->SsoUrl());
    EXPECT_TRUE(log.contains(QString("CONNECT 127.0.0.1:%1").arg(QUrl(sso).port())))
        << log.toStdString();
    const QUrl tunnel(QString::fromStdString(m_service->TunnelUrl()));
    EXPECT_TRUE(
        log.contains(QString("POST http://127.0.0.1:%1%2").arg(tunnel.port()).arg(tunnel.path())))
        << log.toStdString();
    stop();
}

// A proxy that refuses the credentials ends the sign-in with the window's network alert.
TEST_F(LoginWindowServiceTest, AProxyThatRefusesTheCredentialsEndsTheSignInWithAnAlert) {
    CTinyproxy proxy;
    ASSERT_TRUE(proxy.up()) << "tinyproxy did not start";
    ASSERT_EQ(SetManualProxy("127.0.0.1", QString::number(proxy.port()), CTinyproxy::kUser,
                             "not-the-password"),
              U("代理方式修改成功!"));
    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(backAtTheLoginWindow()) << proxy.log().toStdString();
    const QStringList alerts = windowtest::OpenAlertTexts();
    EXPECT_EQ(alerts, QStringList{U("您的网络存在异常。")})
        << alerts.join("|").toStdString() << " error " << m_machine->GetStateChangedError();
    // The navigation request went to the proxy and no further.
    EXPECT_TRUE(proxy.log().contains("Request (")) << proxy.log().toStdString();
    EXPECT_TRUE(m_service->Records("\"nav_request\"").empty());
    EXPECT_TRUE(m_service->Records("\"sso_request\"").empty());
    EXPECT_TRUE(m_login->accountTextField()->isEnabled());
}

// The first sign-in of an account whose password is to be remembered, while the keyring holds
// its answer (as it does behind an unlock or "choose password" dialog): the sign-in goes on,
// the windows keep painting, and the digest is in the keyring once the service answers.
class LoginWindowKeyringTest : public LoginWindowServiceTest {
protected:
    // The desktop libraries keep the first session bus they meet: the private keyring's bus
    // is set before the program's start-up reads its first secret.
    void SetUp() override {
        std::string why;
        m_keyring = talvex::testing::SharedPrivateKeyring(&why);
        ASSERT_NE(m_keyring, nullptr) << why;
        LoginWindowServiceTest::SetUp();
    }
    const talvex::testing::CPrivateKeyring* m_keyring = nullptr;
};

TEST_F(LoginWindowKeyringTest, SignInGoesOnWhileTheKeyringHoldsItsAnswer) {
    const talvex::testing::CPrivateKeyring* keyring = m_keyring;
    keyring->Hold();
    struct TRelease {
        const talvex::testing::CPrivateKeyring* k;
        ~TRelease() { k->Release(); }
    } release{keyring};

    signIn("916000001", "alice-pass1");
    ASSERT_TRUE(m_login->rememberPasswordButton()->isChecked());
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_machine->GetCurrentState() == 4; }, 30000));
    IMMainWindowController* main = m_delegate->mainWindowController();
    ASSERT_NE(main, nullptr);
    // The main window paints while the keyring still holds the store.
    struct CPaints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    main->window()->show();
    main->window()->installEventFilter(&paints);
    for (int round = 0; round < 3; ++round) {
        const int before = paints.count;
        main->window()->update();
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return paints.count > before; }, 10000))
            << "round " << round;
    }
    std::future<platform::TCredentialLookup> kept =
        platform::QueueLookupCredential(qzbiz::CAccountCache::kDigestEntry, "916000001");
    EXPECT_EQ(kept.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the keyring has not answered yet";
    main->window()->removeEventFilter(&paints);

    keyring->Release();
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return kept.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        30000));
    const platform::TCredentialLookup found = kept.get();
    EXPECT_EQ(found.result, platform::CREDENTIAL_OK);
    EXPECT_FALSE(found.secret.empty());
    EXPECT_EQ(found.secret.find("alice-pass1"), std::string::npos) << "a digest, not the password";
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
