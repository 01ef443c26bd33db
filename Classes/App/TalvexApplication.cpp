#include "Classes/App/TalvexApplication.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/App/TalvexNavigator.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "qzlib/QzLib.h"

namespace {

// The quit path of the program: the delegate decides whether termination waits for the
// handshake; once it may go ahead the event loop ends and will-terminate runs.
void RequestQuit(TalvexAppDelegate& delegate) { delegate.quitApplication(); }

// A window of the program the user sees (menus, tips and pop-ups do not count).
bool AnyWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
        return true;
    }
    return false;
}

bool HandingOver() {
    return IMFlipAnimation::flipAnimation()->isAnimating() ||
           IMFrameAnimationController::frameAnimationController()->isRun();
}

}  // namespace

void TalvexApplication::InstallLastWindowRule(QApplication& app, std::function<bool()> keepsRunning,
                                              std::function<void()> quit) {
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [keepsRunning, quit] {
        if (keepsRunning && keepsRunning()) return;
        // A flip hides its first window before the next one shows, and a closing profile
        // flips back to the main window: decide once the close has been handled.
        QTimer::singleShot(0, qApp, [keepsRunning, quit] {
            if (keepsRunning && keepsRunning()) return;
            if (HandingOver() || AnyWindowShown()) return;
            quit();
        });
    });
}

int TalvexApplication::Run(QApplication& app, const StartedHook& started) {
    // Before the first window: every window opens the others through it.
    TalvexNavigator::install();
    CQzLibCoreEntry core;
    CQzLibLoginCore loginCore;
    CQzLibUserInfoSource userSource;
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    user->setSource(&userSource);
    user->setLoginStateProvider([] {
        CLoginController* m = CLoginController::GetInstance();
        return m ? static_cast<int>(m->GetCurrentState()) : 0;
    });
    IMConfigHandler::getConfigHandler()->setUserIDProvider([user] { return user->userID; });
    IMConfigHandler::getConfigHandler()->setPermissionReader(&QueryGlobalPermission);
    IMConfigHandler::getConfigHandler()->setPermissionWriter(&SaveGlobalPermission);
    CQzLibConversationCore conversationCore;
    CConversationController::GetInstance()->setCore(&conversationCore);
    CQzLibContactSource contactSource;
    IMContactReader::getContactReader()->setContactSource(&contactSource);
    IMContactReader::getContactReader()->setFindInfoRequest(
        [](int handle) { CQzBuddyRequests::shared()->requestFindBuddyInfo(handle); });
    CQzLibAccountStore accounts;
    IMAccountHandler::getAccountHandler()->setStore(&accounts);

    // Dropping the connection when the network goes and signing in again when it returns
    // are the main window's (it knows the presence in use and whether offline was chosen).

    TalvexAppDelegate delegate(&core, &loginCore, &IShellClock::qtClock(),
                               IMNotificationDispatcher::notificationDispatcher());
    delegate.setClearModels([user] {
        IMContactReader::getContactReader()->clearContactData();
        IMPGroupReader::pgroupReader()->clearGroupList();
        user->clearUserData();
    });
    delegate.setTerminateHandler([] { QCoreApplication::quit(); });
    delegate.setKeepsRunningWithoutWindows(msgcenter::HasTrayIcon());
    // With a tray icon the program stays reachable without a window; without one the last
    // window's close is the user's quit.
    InstallLastWindowRule(
        app, [&delegate] { return delegate.keepsRunningWithoutWindows(); },
        [&delegate] { RequestQuit(delegate); });
    const auto screensChanged = [&delegate] { delegate.applicationDidChangeScreenParameters(); };
    const auto watchScreen = [&app, screensChanged](QScreen* screen) {
        QObject::connect(screen, &QScreen::availableGeometryChanged, &app, screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    QObject::connect(&app, &QGuiApplication::screenAdded, &app,
                     [watchScreen, screensChanged](QScreen* s) {
                         watchScreen(s);
                         screensChanged();
                     });
    QObject::connect(&app, &QGuiApplication::screenRemoved, &app, screensChanged);
    QObject::connect(&app, &QGuiApplication::primaryScreenChanged, &app, screensChanged);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationWillBecomeActive();
                     });

    // --quit-after-init: start, wait for the core's initialisation (or its failure), then quit
    // through the handshake; the smoke test of the program uses it.
    if (app.arguments().contains("--quit-after-init")) {
        auto& center = IMNotificationCenter::defaultCenter();
        for (const char* name : {"Init Success", "Init Failure"})
            center.addObserver(&delegate, name, [&delegate](const IMNotification&) {
                QTimer::singleShot(0, [&delegate] { RequestQuit(delegate); });
            });
    }
    if (started) started(delegate, [&delegate] { RequestQuit(delegate); });
    QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int rc = app.exec();
    IMContactReader::getContactReader()->stopLoadBuddyImage();
    delegate.applicationWillTerminate();
    IMContactReader::getContactReader()->clearContactData();
    IMPGroupReader::pgroupReader()->clearGroupList();
    IMContactReader::getContactReader()->setContactSource(nullptr);
    IMContactReader::getContactReader()->setFindInfoRequest(nullptr);
    user->setSource(nullptr);
    CConversationController::GetInstance()->Reset();
    CConversationController::GetInstance()->setCore(nullptr);
    IMAccountHandler::getAccountHandler()->setStore(nullptr);
    CWavSound::finishAbandonedLoads(std::chrono::seconds(5));
    return rc;
}
