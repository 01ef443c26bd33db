// The login window's keyboard focus on a real X display with a window manager: the test starts
// itself again under Xvfb with openbox, where the child types an account, Tabs to the password
// field and on to the login button, and grabs the window at each stop to PNG files in the
// build tree (or TALVEX_FOCUS_SHOTS); the parent checks the files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/tests/NetworkCfgFake.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"

namespace {

const char* const kChild = "TALVEX_FOCUS_RING_CHILD";

QString ShotDir() {
    const QString chosen = qEnvironmentVariable("TALVEX_FOCUS_SHOTS");
    return chosen.isEmpty() ? QString(TALVEX_BUILD_DIR) + "/focus_shots" : chosen;
}

// The window's core without a service: nothing here signs in.
class CIdleLoginCore : public ILoginWindowCore {
public:
    int toLogin(const TLogin&) override { return 0; }
    uint32_t stateChangedError() override { return 0; }
    void logonCancel() override {}
    QString encryptPassword(const QString& pw, const QString&) override { return pw; }
    bool isMobileNum(const QString&) override { return false; }
    bool isInitSuccess() override { return true; }
    bool isOnInit() override { return false; }
    void restartAppInit() override {}
    QString webUrl(int) override { return QString(); }
    void openUrl(const QUrl&) override {}
    INetworkCfgCore* networkCfgCore() override { return &network; }
    windowtest::CFakeNetworkCfgCore network;
};

int DifferingIn(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

}  // namespace

TEST(FocusRingXvfbTest, TheLoginWindowShowsWhereTheKeyboardIs) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the window";
    QDir(ShotDir()).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(kChild, "FocusRingXvfbChildTest.*",
                                                         {{"TALVEX_FOCUS_SHOTS", ShotDir()}},
                                                         "1024x768x24", true));
    for (const char* name : {"login_focus_password.png", "login_focus_button.png"})
        shelltest::ExpectPicture(ShotDir() + "/" + name, QSize(200, 300));
}

TEST(FocusRingXvfbChildTest, TabThroughTheLoginWindow) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by FocusRingXvfbTest";
    shelltest::CTempHome home;
    windowtest::CTableAccountStore store;
    IMAccountHandler::getAccountHandler()->setStore(&store);
    IMAccountHandler::getAccountHandler()->disposeAccountHandler();
    CIdleLoginCore core;
    {
        IMLoginWindowController login(&core);
        QWidget* window = login.window();
        window->show();
        login.loginStatusChanged(1, 2, 0);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(QDir().mkpath(ShotDir()));

        QLineEdit* account = login.accountTextField();
        account->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(account, "123456789");
        QTest::keyClick(account, Qt::Key_Tab);
        ASSERT_TRUE(login.passwordTextField()->hasFocus());
        QTest::keyClicks(login.passwordTextField(), "secret");
        const QImage onPassword = window->grab().toImage();
        ASSERT_TRUE(onPassword.save(ShotDir() + "/login_focus_password.png"));

        // On through the check boxes to the login button.
        for (int i = 0; i < 6 && !login.loginButton()->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(login.loginButton()->hasFocus());
        const QImage onButton = window->grab().toImage();
        ASSERT_TRUE(onButton.save(ShotDir() + "/login_focus_button.png"));

        // The ring moved: the button's face and the password's half both changed.
        const qreal dpr = onButton.devicePixelRatio();
        auto area = [&](QWidget* w) {
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            return QRect((r.topLeft() * dpr), (r.size() * dpr)).intersected(onButton.rect());
        };
        EXPECT_GT(DifferingIn(onPassword, onButton, area(login.loginButton())), 0);
        EXPECT_GT(
            DifferingIn(onPassword, onButton, area(login.passwordTextField()->parentWidget())), 0);
    }
    IMAlertController::alertController()->stopAllAlerts();
    IMAccountHandler::getAccountHandler()->setStore(nullptr);
    IMAccountHandler::getAccountHandler()->disposeAccountHandler();
}
