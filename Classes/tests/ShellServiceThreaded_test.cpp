// The shell over the real client interface against the loopback service, with no window
// shown: start-up until the core's configuration has arrived, and the quit handshake with the
// real dispatcher thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/Controller/IMNotificationCenter.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/TalvexAppDelegate.h"
#include "Classes/tests/ShellTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

// Points the program's own "Client.config" at the service, as a deployment would (the core
// reads its data files as UTF-8 with a byte-order mark).
void WriteClientConfig(const QString& home, const talvex::testing::CLoginService& service) {
    QDir().mkpath(home + "/Config");
    QFile f(home + "/Config/Client.config");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("\xEF\xBB\xBF<ImpsConfiguration><AppSettings><NavigatorUrl>" +
             service.NavigationUrl() + "</NavigatorUrl><ServicePublicKey>" +
             service.PublicKeyHex() + "</ServicePublicKey><CredentialIv>" + service.CredentialIv() +
             "</CredentialIv><ServiceDomain>" + service.ServiceDomain() +
             "</ServiceDomain><PwdDomain>" + service.PwdDomain() +
             "</PwdDomain></AppSettings></ImpsConfiguration>")
                .c_str());
}

class ShellServiceThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLoginController::Uninitialize();
        WriteClientConfig(m_home.path(), m_service);
        if (getenv("TALVEX_SHELL_TEST_LOG")) {
            QDir().mkpath(m_home.path() + "/Cache");
            QFile log(m_home.path() + "/Cache/log_config.d");
            log.open(QIODevice::WriteOnly);
            log.write("state=file");
            m_home.keep();
        }
        qzsys::http::CHttpRequest::SetCaBundle(m_service.CaPath());
        m_dispatcher = IMNotificationDispatcher::createForTest();
        m_delegate = std::make_unique<TalvexAppDelegate>(&m_core, &m_loginCore, &m_clock,
                                                         m_dispatcher.get());
        m_delegate->setStartNetworkMonitor(false);
    }
    void TearDown() override {
        m_delegate.reset();
        m_dispatcher.reset();
        CLoginController::Uninitialize();
        qzsys::http::CHttpRequest::SetCaBundle("");
        QCoreApplication::processEvents();
    }
    talvex::testing::CLoginService m_service;
    shelltest::CTempHome m_home;
    CQzLibCoreEntry m_core;
    CQzLibLoginCore m_loginCore;
    CManualShellClock m_clock;
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::unique_ptr<TalvexAppDelegate> m_delegate;
};

TEST_F(ShellServiceThreadedTest, StartsInitialisesAndQuitsThroughTheHandshake) {
    std::vector<QString> notes;
    auto& center = IMNotificationCenter::defaultCenter();
    for (const char* name :
         {"Init Success", "Init Failure", "quit notification", "biz timer exit", "biz thread exit"})
        center.addObserver(&notes, name, [&](const IMNotification& n) { notes.push_back(n.name); });

    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000))
        << m_home.path().toStdString();
    EXPECT_EQ(notes.front(), "Init Success");
    EXPECT_TRUE(m_dispatcher->isInit());  // the core's posts started the dispatcher thread
    EXPECT_EQ(CLoginController::GetInstance()->GetCurrentState(), QzLoginStatus_disconnection);
    // The watch passing 15 s after success changes nothing.
    m_clock.advance(TalvexAppDelegate::kInitTimeout);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "Init Failure"), 0);

    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }));
    // The timer stops before the thread ends; quitting from the login window ends in 11.
    const auto pos = [&](const char* n) {
        return std::find(notes.begin(), notes.end(), n) - notes.begin();
    };
    EXPECT_LT(pos("biz timer exit"), pos("biz thread exit"));
    EXPECT_LT(pos("biz timer exit"), pos("quit notification"));
    EXPECT_EQ(CLoginController::GetInstance()->GetCurrentState(), QzLoginStatus_quit);
    m_delegate->applicationWillTerminate();
    center.removeObserver(&notes);
}

}  // namespace
