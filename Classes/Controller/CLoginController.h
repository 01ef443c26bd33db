// The client's own login state machine (QzEnumLoginStatus): the windows' commands set a target
// state, the core's login reports (already mapped by the core bridge) are rewritten by that
// target, and each transition decides which window shows, when the core's timer tick runs,
// when the agent is deleted and when "quit notification" lets the quit handshake finish.
//
// Contract: main thread only. The machine reaches the core only through ILoginCore and the
// shell only through ILoginShell, so it can be driven with fakes and an injected clock.
// Internal transitions go through the shell's postFunctionEvent (run at once on the main
// thread). Every quit ends in state 11 with "quit notification", whatever the state it was
// issued in, also when the core reports "online" for a sign-in that the quit was cancelling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _QzLoginAccountData;

enum QzEnumLoginStatus {
    QzLoginStatus_none = 0,
    QzLoginStatus_initialize = 1,
    QzLoginStatus_disconnection = 2,
    QzLoginStatus_connect = 3,
    QzLoginStatus_connected = 4,
    QzLoginStatus_disconnect = 5,
    QzLoginStatus_connection_lost = 6,
    QzLoginStatus_browse = 7,
    QzLoginStatus_browse_connect = 8,
    QzLoginStatus_browse_disconnect = 9,
    QzLoginStatus_quit_disconnect = 10,
    QzLoginStatus_quit = 11,
};

// The tail of a core login report: only the result code is kept.
struct _QzStatusArgs {
    int result = 0;
    std::wstring text;
    std::wstring url;
};

// The core calls the machine makes (the facade through the core adapter).
class ILoginCore {
public:
    virtual ~ILoginCore() = default;
    virtual bool CreateAgent(const _QzLoginAccountData& account) = 0;  // create_agent_handle
    virtual int DestroyAgent() = 0;                                    // destroy_agent_handle
    virtual int Agent() const = 0;                                     // get_agent_handle
    virtual int AccountPresence(const _QzLoginAccountData& account) const = 0;
    virtual int Logon(int agent, uint32_t options, int presence) = 0;  // QzLogon
    virtual int LoadUserCache(int agent) = 0;                          // QzLoadUserCache
    virtual int Logout(int agent) = 0;                                 // QzLogout
    virtual int LogonCancel(int agent) = 0;                            // QzLogonCancel
    virtual int Confirm(int agent, bool confirmed) = 0;                // QzConfirmed
};

class ILoginWindow {
public:
    virtual ~ILoginWindow() = default;
    virtual void loginStatusChanged(int from, int to, int reason) = 0;
};

class IMainPanelWindow {
public:
    virtual ~IMainPanelWindow() = default;
    virtual void mainPanelStatusChanged(int from, int to, int reason) = 0;
};

// What the machine asks of the application delegate and the notification dispatcher.
class ILoginShell {
public:
    virtual ~ILoginShell() = default;
    virtual void loadLoginWindow() = 0;
    virtual void initializeMainWindow() = 0;
    virtual void loadMainWindow() = 0;
    virtual void closeAllModalWindows() = 0;
    virtual ILoginWindow* getLoginWindowController() = 0;
    virtual IMainPanelWindow* getMainWindowController() = 0;
    virtual void disposeLoginWindowController() = 0;
    virtual void disposeMainWindowController() = 0;
    virtual void pauseTimer() = 0;
    virtual void restartTimer() = 0;
    virtual void postFunctionEvent(const std::function<void()>& fn) = 0;
    // Asks the user whether the sign-in the service wants confirmed goes on (modal).
    virtual bool confirmSignIn() = 0;
};

class CLoginController {
public:
    // Creates the single instance over the given core and shell (kept, not owned) when there
    // is none; answers whether it exists.
    static bool Initialize(ILoginCore* core, ILoginShell* shell);
    static CLoginController* GetInstance();
    static void Uninitialize();

    uint32_t GetStateChangedError() const { return m_lastError; }
    QzEnumLoginStatus GetCurrentState() const { return m_current; }
    int GetTargetState() const { return m_target; }

    void InnerStateChanged(int from, int to, int reason);
    int OuterStateChanged(int from, int to, int reason, const _QzStatusArgs& status);
    void StateChanged(int from, int to, int reason);

    int ToLogin(const _QzLoginAccountData& account, uint8_t flag);
    int ToLogin(int presence);
    int ToOfflineBrowse(int agent);
    int ToLogout();
    int ToSwitchAccount();
    int ToQuit();
    // The service asks to confirm the running sign-in: the user's answer goes to the core,
    // which goes on signing in or reports the failure. Outside a sign-in nothing is asked.
    void OnConfirmNeeded();

    // Puts the machine in a state with the shell's present windows remembered (tests only).
    void SetStateForTest(int current, int target);

private:
    CLoginController(ILoginCore* core, ILoginShell* shell) : m_core(core), m_shell(shell) {}
    void Inner(int from, int to, int reason);
    void Login(int from, int to, int reason);
    void Main(int from, int to, int reason);
    void PostQuitNotification();

    ILoginCore* m_core;
    ILoginShell* m_shell;
    uint32_t m_lastError = 0;
    ILoginWindow* m_loginWindow = nullptr;
    IMainPanelWindow* m_mainWindow = nullptr;
    QzEnumLoginStatus m_current = QzLoginStatus_none;
    int m_target = -1;
    uint8_t m_loginFlag = 0;

    static std::unique_ptr<CLoginController> s_instance;
};
