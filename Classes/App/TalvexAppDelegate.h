// The application delegate: start-up (folders, machine code, log switch, core initialisation
// watched for 15 seconds), switching between the login and the main window, and the quit
// handshake that lets the tick stop, the login state machine sign out or cancel, and the
// dispatcher thread end before the process terminates and the core is cleaned up.
//
// Contract: main thread only, except BizPostMessage (any core thread), which only starts the
// dispatcher once and queues the message. The core is reached through ICoreEntry and the
// login machine through ILoginCore (both injected), deadlines through IShellClock, so the
// whole start-up and quit can be driven by tests with fakes and a manual clock.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/ICoreEntry.h"
#include "Classes/Controller/IMShellClock.h"

class IMLoginWindowController;
class IMMainWindowController;
class IMNotificationDispatcher;

class TalvexAppDelegate : public ILoginShell {
public:
    static constexpr std::chrono::milliseconds kInitTimeout{15000};

    TalvexAppDelegate(ICoreEntry* core, ILoginCore* loginCore, IShellClock* clock,
                      IMNotificationDispatcher* dispatcher);
    ~TalvexAppDelegate() override;
    static TalvexAppDelegate* getInstance();

    // Application events.
    void applicationDidFinishLaunching();
    enum ETerminateReply { TerminateNow, TerminateLater };
    ETerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    // The quit the user asks for (the application menu, the main window's close without a
    // tray icon): the handshake, then the end of the event loop.
    void quitApplication();
    // A click on the tray icon, the desktop's counterpart of the Dock icon: the login window
    // when there is one, else the waiting messages, else the windows or the main window.
    void applicationShouldHandleReopen();
    void applicationWillBecomeActive() { m_isApplicationBecomeActive = true; }
    // The screens changed: windows left off every screen come back onto the primary one.
    void applicationDidChangeScreenParameters();
    void showMainWindow();
    // With a tray icon the program lives on without windows and a closed main window comes
    // back from the icon; without one, closing the main window quits.
    void setKeepsRunningWithoutWindows(bool keep) { m_keepsRunningWithoutWindows = keep; }
    bool keepsRunningWithoutWindows() const { return m_keepsRunningWithoutWindows; }
    bool isExiting() const { return m_isExiting; }
    // Called once when a deferred termination may go ahead (the process then quits).
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }

    void appInit();
    void restartAppInit();
    bool isInitSuccess() const { return m_isInitSuccess; }
    bool isOnInit() const { return m_isOnInit; }
    void initSuccessHandle();
    QString getMachineCode();
    int logType() const { return m_logType; }
    bool logMenuItemChecked() const { return m_logMenuChecked; }
    void logMenuItemPressed();

    // The length of the frame morph between the login and the main window (tests shorten it).
    void setMorphDuration(double seconds) { m_morphSeconds = seconds; }
    double morphDuration() const { return m_morphSeconds; }

    // ILoginShell
    void loadLoginWindow() override;
    void initializeMainWindow() override;
    void loadMainWindow() override;
    void closeAllModalWindows() override;
    ILoginWindow* getLoginWindowController() override;
    IMainPanelWindow* getMainWindowController() override;
    void disposeLoginWindowController() override;
    void disposeMainWindowController() override;
    void pauseTimer() override;
    void restartTimer() override;
    void postFunctionEvent(const std::function<void()>& fn) override;
    bool confirmSignIn() override;

    IMLoginWindowController* loginWindowController() const { return m_login.get(); }
    IMMainWindowController* mainWindowController() const { return m_main.get(); }
    void frameAnimationDidEnd();

    // Window-side models cleared before a new main window is built.
    void setClearModels(std::function<void()> clear) { m_clearModels = std::move(clear); }
    // Tests that need no network watch turn it off before start-up.
    void setStartNetworkMonitor(bool start) { m_startNetworkMonitor = start; }

private:
    static void InitCompleteCallback();
    static void BizPostMessage(uint32_t msg, int32_t wParam, int32_t lParam);
    bool initBizLib();
    void initTimeoutHandle();
    void notificationExitMonitor(const QString& name);
    void updateLogMenuItemState();

    ICoreEntry* m_core;
    ILoginCore* m_loginCore;
    IShellClock* m_clock;
    IMNotificationDispatcher* m_dispatcher;
    bool m_isBizTimerExit = false;
    bool m_isBizThreadExit = false;
    bool m_isReceiveQuitNotification = false;
    bool m_isExiting = false;
    bool m_waitingToTerminate = false;
    std::unique_ptr<IMLoginWindowController> m_login;
    std::unique_ptr<IMMainWindowController> m_main;
    bool m_startNetworkMonitor = true;
    bool m_isInitSuccess = false;
    bool m_isOnInit = false;
    bool m_logMenuChecked = false;
    int m_logType = 0;
    bool m_isApplicationBecomeActive = false;
    bool m_keepsRunningWithoutWindows = false;
    QSize m_loginSize;
    double m_morphSeconds = 1.0;
    std::unique_ptr<QObject> m_closeFilter;
    std::function<void()> m_terminate;
    std::function<void()> m_clearModels;
    static TalvexAppDelegate* s_instance;
};
