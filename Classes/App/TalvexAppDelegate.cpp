#include "Classes/App/TalvexAppDelegate.h"

#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QSaveFile>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>

#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/App/IMUpdateWindowController.h"
#include "Classes/App/IMWindowControllers.h"
#include "Classes/App/TalvexAppDelegateMenu.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMLogConfig.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/Utility/IMWindowGeometry.h"
#include "Classes/Utility/IMWorldAreaParser.h"

TalvexAppDelegate* TalvexAppDelegate::s_instance = nullptr;

namespace {

// The main window's close: hidden while the program can be reached from its tray icon, else
// the quit the user asked for (a hidden main window with no icon would leave no way back).
class CMainCloseFilter : public QObject {
public:
    explicit CMainCloseFilter(TalvexAppDelegate* d) : m_delegate(d) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || m_delegate->keepsRunningWithoutWindows() ||
            m_delegate->isExiting())
            return QObject::eventFilter(watched, event);
        event->ignore();
        QTimer::singleShot(0, [d = m_delegate] {
            if (TalvexAppDelegate::getInstance() == d) d->quitApplication();
        });
        return true;
    }

private:
    TalvexAppDelegate* m_delegate;
};

// Core threads post through this pointer; it is cleared before the dispatcher goes away, so a
// late post is dropped instead of reaching a disposed object.
std::atomic<IMNotificationDispatcher*> g_postTarget{nullptr};
}  // namespace

TalvexAppDelegate::TalvexAppDelegate(ICoreEntry* core, ILoginCore* loginCore, IShellClock* clock,
                                     IMNotificationDispatcher* dispatcher)
    : m_core(core), m_loginCore(loginCore), m_clock(clock), m_dispatcher(dispatcher) {
    s_instance = this;
    m_closeFilter = std::make_unique<CMainCloseFilter>(this);
    g_postTarget = dispatcher;
    m_dispatcher->setProcessMessage(
        [core](uint32_t msg, int32_t w, int32_t l) { core->ProcessMessage(msg, w, l); });
}

TalvexAppDelegate::~TalvexAppDelegate() {
    IMNotificationCenter::defaultCenter().removeObserver(this);
    if (s_instance == this) s_instance = nullptr;
    g_postTarget = nullptr;
}

TalvexAppDelegate* TalvexAppDelegate::getInstance() { return s_instance; }

void TalvexAppDelegate::applicationDidFinishLaunching() {
    const bool firstRun = IMConfigHandler::getConfigHandler()->getCurrentVersion().isNull();
    signal(SIGPIPE, SIG_IGN);
    if (m_startNetworkMonitor) IMNetworkMonitor::networkMonitor()->startMonitor();
    IMWorldAreaParser::getWorldAreaParser()->initializeDefault();
    // The buddy list sorts by pinyin as soon as it is built: the dictionary is read while the
    // user is still typing, not inside the sign-in (its first use waits for this load).
    QThreadPool::globalInstance()->start([] { IMPinyinHandler::getPinyinHandler(); });
    appInit();
    if (firstRun) {
        // First run of this installation: start without a proxy. This waits for the core's
        // initialisation, which tells it where its settings live; before it, the proxy
        // setting would be written to the working folder.
        if (m_core->ResetHttpProxy() == 0) {
            QString version = QCoreApplication::applicationVersion();
            if (version.isEmpty()) version = QStringLiteral("0");
            IMConfigHandler::getConfigHandler()->saveCurrentVersionWithVersion(version);
        }
    }
    CLoginController::Initialize(m_loginCore, this);
    CLoginController::GetInstance()->InnerStateChanged(0, 1, 0);
    CLoginController::GetInstance()->InnerStateChanged(1, 2, 0);
    updateLogMenuItemState();
}

void TalvexAppDelegate::appInit() {
    initBizLib();
    m_clock->schedule(kInitTimeout, [this] { initTimeoutHandle(); });
}

void TalvexAppDelegate::restartAppInit() {
    if (!m_isInitSuccess && !m_isOnInit) appInit();
}

bool TalvexAppDelegate::initBizLib() {
    m_isOnInit = true;
    const QString cache = TalvexPaths::cacheFolder();
    const QString log = TalvexPaths::logFolder();
    const QString config = TalvexPaths::configFolder();
    if (!ApplicationUtility::createDirectory(TalvexPaths::applicationFolder()) ||
        !ApplicationUtility::createDirectory(cache) || !ApplicationUtility::createDirectory(log))
        return false;
    IMLogConfig::initLogConfig(cache);
    int type = 0;
    if (!IMLogConfig::get(&type)) {
        type = 0;
        IMLogConfig::set(0);
    }
    m_logType = type;
    const QString clientConfig = config + QStringLiteral("/Client.config");
    const QString fixedConfig = config + QStringLiteral("/ClientFixed.config");
    if (!ApplicationUtility::createDirectory(config) ||
        !ApplicationUtility::createFile(clientConfig) ||
        !ApplicationUtility::createFile(fixedConfig))
        return false;

    TShellInitArgs args;
    args.configPath = ApplicationUtility::toWide(clientConfig);
    args.fixedConfigPath = ApplicationUtility::toWide(fixedConfig);
    args.cachePath = ApplicationUtility::toWide(cache);
    args.machineCode = ApplicationUtility::toWide(getMachineCode());
    args.logPath = ApplicationUtility::toWide(log);
    args.logType = m_logType;
    return m_core->Init(args, &TalvexAppDelegate::InitCompleteCallback,
                        &TalvexAppDelegate::BizPostMessage) == 0;
}

void TalvexAppDelegate::InitCompleteCallback() {
    if (!s_instance) return;
    s_instance->initSuccessHandle();
    IMNotificationCenter::defaultCenter().postNotification("Init Success");
}

void TalvexAppDelegate::initSuccessHandle() {
    m_isOnInit = false;
    m_isInitSuccess = true;
    // The client configuration has come with the initialisation: a newer version is offered.
    IMUpdateWindowController::getUpdateWindowController()->showUpdateWindow();
}

void TalvexAppDelegate::initTimeoutHandle() {
    if (m_isInitSuccess) return;
    m_isOnInit = false;
    m_isInitSuccess = false;
    IMNotificationCenter::defaultCenter().postNotification("Init Failure");
}

void TalvexAppDelegate::BizPostMessage(uint32_t msg, int32_t wParam, int32_t lParam) {
    IMNotificationDispatcher* dispatcher = g_postTarget.load();
    if (!dispatcher) return;
    dispatcher->initializeNotificationDispatcher();
    dispatcher->bizPostMessage(msg, wParam, lParam);
}

QString TalvexAppDelegate::getMachineCode() {
    const QString config = TalvexPaths::configFolder();
    ApplicationUtility::createDirectory(config);
    const QString path = config + QStringLiteral("/key.dat");
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
    } else {
        ApplicationUtility::createFile(path);
    }
    // A new code: a UUID in its 36-character text form, lower case; kept for later runs.
    const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().left(36);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(code.toUtf8());
        out.commit();
    }
    return code;
}

void TalvexAppDelegate::updateLogMenuItemState() { m_logMenuChecked = IMLogConfig::logEnable(); }

void TalvexAppDelegate::logMenuItemPressed() {
    IMLogConfig::setLogEnable(!m_logMenuChecked);
    updateLogMenuItemState();
}

// Window switching -----------------------------------------------------------------------

void TalvexAppDelegate::initializeMainWindow() {
    if (m_main) return;
    if (m_clearModels) m_clearModels();
    m_main = std::make_unique<IMMainWindowController>();
    TalvexAppMenu::attach(m_main->window());
    m_main->window()->installEventFilter(m_closeFilter.get());
}

void TalvexAppDelegate::loadLoginWindow() {
    IMMessageCenterWindowController::messageCenterWindowController()->resetMessageCenter();
    if (!m_login) {
        m_login = std::make_unique<IMLoginWindowController>();
        // Until one has been shown, its layout's size (a shown one's is kept when it goes).
        if (m_loginSize.isEmpty())
            m_loginSize = m_login->window()->size().expandedTo(m_login->window()->sizeHint());
        TalvexAppMenu::attach(m_login->window());
    }
    QWidget* login = m_login->window();
    if (m_main && m_main->window()->isVisible()) {
        QWidget* main = m_main->window();
        // The login window keeps its own size, its top where the main window's was, and stays
        // whole on the screen, frame included.
        const QRect from = main->geometry();
        // Measured now, while the main window is framed, for its next placement.
        IMWindowGeometry::decorationMargins(main);
        const QRect target =
            IMWindowGeometry::keepInside(IMWindowGeometry::replacingFrame(from, m_loginSize),
                                         IMWindowGeometry::decorationMargins(login),
                                         IMWindowGeometry::availableArea(from.center()));
        auto* morph = IMFrameAnimationController::frameAnimationController();
        morph->setFrameWindow(login);
        login->setGeometry(from);
        morph->frameWindowFromFrame(from, target, m_morphSeconds, true);
        login->show();
        login->raise();
        main->hide();
    } else {
        login->show();
        login->raise();
    }
}

void TalvexAppDelegate::loadMainWindow() {
    if (!m_main || m_main->window()->isVisible()) return;
    QWidget* main = m_main->window();
    QWidget* login = m_login ? m_login->window() : nullptr;
    auto* morph = IMFrameAnimationController::frameAnimationController();
    morph->setDelegate([this] { frameAnimationDidEnd(); });
    morph->setFrameWindow(main);
    if (login) {
        // The login window's own size, as it was shown (its layout may have grown it).
        if (login->isVisible()) m_loginSize = login->size();
        const QRect from = login->geometry();
        // Its layout's size now, not the one it grows to when first shown.
        main->ensurePolished();
        if (main->layout()) main->layout()->activate();
        const QRect target =
            IMWindowGeometry::keepInside(IMWindowGeometry::replacingFrame(from, main->size()),
                                         IMWindowGeometry::decorationMargins(main),
                                         IMWindowGeometry::availableArea(from.center()));
        main->setGeometry(QRect(from.topLeft(), main->size()));
        // The first time, the main window's frame is only known once the window manager has
        // framed it.
        IMWindowGeometry::keepWholeOnceFramed(main);
        main->show();
        main->raise();
        morph->frameWindowFromFrame(from, target, m_morphSeconds, true);
        if (login->isVisible()) login->hide();
    } else {
        main->show();
        main->raise();
        frameAnimationDidEnd();
    }
}

void TalvexAppDelegate::frameAnimationDidEnd() {
    IMFrameAnimationController::frameAnimationController()->setDelegate(nullptr);
    if (m_main && m_main->window()->isVisible()) m_main->updateUIAfterAnimation();
}

void TalvexAppDelegate::showMainWindow() {
    if (QWidget* w = m_main ? m_main->window() : m_login ? m_login->window() : nullptr)
        IMWindowGeometry::bringToFront(w);
}

void TalvexAppDelegate::applicationShouldHandleReopen() {
    if (m_isExiting) return;
    if (m_login) {
        IMWindowGeometry::bringToFront(m_login->window());
    } else if (IMMessageCenterWindowController::messageCenterWindowController()
                   ->showMessageCenterWindow()) {
        // The waiting messages answered the click.
    } else if (m_isApplicationBecomeActive) {
        bool shown = false;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if ((*it)->isVisible() && (*it)->isWindow() && (*it)->windowType() != Qt::Popup) {
                // The own profile stands in the main window's place: it turns back into it.
                if (auto* own = dynamic_cast<IMUserInfoWindowController*>(*it); own && m_main)
                    own->flipToMainWindow();
                else
                    IMWindowGeometry::bringToFront(*it);
                shown = true;
            }
        if (!shown && m_main) IMWindowGeometry::bringToFront(m_main->window());
    } else if (m_main && !m_main->window()->isVisible()) {
        IMWindowGeometry::bringToFront(m_main->window());
    }
    m_isApplicationBecomeActive = false;
}

void TalvexAppDelegate::applicationDidChangeScreenParameters() {
    // A window left where no screen is any more (a monitor unplugged, a resolution made
    // smaller) comes back onto the primary screen, whole where it fits.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QRect area = primary->availableGeometry();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        const QRect frame = w->frameGeometry();
        bool onAScreen = false;
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().intersected(frame).width() >= 40 &&
                screen->availableGeometry().contains(QPoint(frame.center().x(), frame.top() + 10)))
                onAScreen = true;
        if (onAScreen) continue;
        QPoint to = frame.topLeft();
        to.setX(
            std::clamp(to.x(), area.left(), std::max(area.left(), area.right() - frame.width())));
        to.setY(
            std::clamp(to.y(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
        w->move(to);
    }
}

void TalvexAppDelegate::quitApplication() {
    if (m_isExiting && m_waitingToTerminate) return;
    if (applicationShouldTerminate() == TerminateNow) {
        if (m_terminate) m_terminate();
    }
}

void TalvexAppDelegate::closeAllModalWindows() {
    // Alerts first: one may be open over a dialog's modal run.
    IMAlertController::alertController()->stopAllAlerts();
    IMBuddyDialogs::closeAll();
}

ILoginWindow* TalvexAppDelegate::getLoginWindowController() { return m_login.get(); }
IMainPanelWindow* TalvexAppDelegate::getMainWindowController() { return m_main.get(); }
void TalvexAppDelegate::disposeLoginWindowController() { m_login.reset(); }
void TalvexAppDelegate::disposeMainWindowController() { m_main.reset(); }
void TalvexAppDelegate::pauseTimer() { m_dispatcher->pauseTimer(); }
void TalvexAppDelegate::restartTimer() { m_dispatcher->restartTimer(); }
void TalvexAppDelegate::postFunctionEvent(const std::function<void()>& fn) {
    m_dispatcher->postFunctionEvent(&fn);
}

bool TalvexAppDelegate::confirmSignIn() {
    QWidget* parent = nullptr;
    if (m_login) parent = m_login->window();
    return IMAlertController::alertController()->showAlertWithAlertType(
               0, QStringLiteral("提示"), QStringLiteral("服务要求确认本次登录，是否继续登录？"),
               QStringLiteral("继续登录"), QStringLiteral("取消"), true,
               parent) == IMAlertWindowController::kConfirm;
}

// Quit handshake ------------------------------------------------------------------------

TalvexAppDelegate::ETerminateReply TalvexAppDelegate::applicationShouldTerminate() {
    // The engine's guard first: no transfer session starts or ends while the core goes.
    m_core->ExitTransferEngine();
    m_isExiting = true;
    if (m_startNetworkMonitor) IMNetworkMonitor::networkMonitor()->stopMonitor();
    closeAllModalWindows();
    if (!m_isInitSuccess) {
        IMAlertController::alertController()->stopAllAlerts();
        return TerminateNow;
    }
    m_isBizTimerExit = m_isBizThreadExit = m_isReceiveQuitNotification = false;
    auto& center = IMNotificationCenter::defaultCenter();
    for (const char* name : {"quit notification", "biz thread exit", "biz timer exit"}) {
        center.addObserver(this, name,
                           [this](const IMNotification& n) { notificationExitMonitor(n.name); });
    }
    m_waitingToTerminate = true;
    m_dispatcher->stopWork();
    if (m_isBizTimerExit && m_isBizThreadExit && m_isReceiveQuitNotification) {
        m_waitingToTerminate = false;
        return TerminateNow;
    }
    return TerminateLater;
}

void TalvexAppDelegate::notificationExitMonitor(const QString& name) {
    if (name == "biz timer exit") {
        m_isBizTimerExit = true;
        if (CLoginController* machine = CLoginController::GetInstance()) machine->ToQuit();
    } else if (name == "biz thread exit") {
        m_isBizThreadExit = true;
    } else if (name == "quit notification") {
        m_isReceiveQuitNotification = true;
    }
    if (m_waitingToTerminate && m_isBizTimerExit && m_isBizThreadExit &&
        m_isReceiveQuitNotification) {
        m_waitingToTerminate = false;
        IMNotificationCenter::defaultCenter().removeObserver(this);
        if (m_terminate) m_terminate();
    }
}

void TalvexAppDelegate::applicationWillTerminate() {
    TalvexPaths::releaseSignedInAccount();
    CLoginController::Uninitialize();
    disposeLoginWindowController();
    disposeMainWindowController();
    g_postTarget = nullptr;
    m_dispatcher->disposeNotificationDispatcher();
    if (m_isInitSuccess) m_core->Clean();
}
