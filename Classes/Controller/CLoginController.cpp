/*
 * Moves the client between the login window, the main window and quitting. A command records
 * m_target, then either asks the core for work or posts an inner transition. Core reports enter
 * through OuterStateChanged, which rewrites from and to using m_current and m_target. Both paths
 * meet in StateChanged, which stores the new state and picks the window, timer and agent work by
 * the pair of states. Initialize has to come before GetInstance, and the core and shell given to
 * it must stay valid while the instance is in use.
 */
#include "Classes/Controller/CLoginController.h"

#include "Classes/Utility/IMNotificationCenter.h"

std::unique_ptr<CLoginController> CLoginController::s_instance;

namespace {
// The options word of QzLogon: the login flag rides in the low byte (the core ignores it);
// this bit asks the core to sign in with the presence given.
constexpr uint32_t kLogonWithPresence = 0x100;
constexpr int kPresenceOfflineBrowse = -2;
}  // namespace

// A second call keeps the existing instance and ignores its arguments; a new core or shell takes
// effect after Uninitialize.
bool CLoginController::Initialize(ILoginCore* core, ILoginShell* shell) {
    if (!s_instance) s_instance.reset(new CLoginController(core, shell));
    return s_instance != nullptr;
}

CLoginController* CLoginController::GetInstance() { return s_instance.get(); }

void CLoginController::Uninitialize() { s_instance.reset(); }

// An inner transition carries no core result, so the error of an earlier report is cleared before
// the windows are told.
void CLoginController::InnerStateChanged(int from, int to, int reason) {
    m_lastError = 0;
    StateChanged(from, to, reason);
}

// The function captures this, so the instance must still exist when the shell runs it.
void CLoginController::Inner(int from, int to, int reason) {
    m_shell->postFunctionEvent([this, from, to, reason] { InnerStateChanged(from, to, reason); });
}

// The result is stored even when the report is then dropped. A target of 2 to 6 may be rewritten;
// other values go to StateChanged as they came.
int CLoginController::OuterStateChanged(int from, int to, int reason, const _QzStatusArgs& status) {
    m_lastError = static_cast<uint32_t>(status.result);
    // After 11 the process ends: a late report of a cancelled sign-in changes nothing.
    if (m_current == QzLoginStatus_quit) return 0;
    // Copied because case 4 overwrites m_current and still needs the state before it.
    const int cur = m_current;
    const int target = m_target;
    if (to >= 2 && to <= 6) {
        switch (to) {
            // Offline means different things by what was under way. After ToLogout, state 5 with
            // target 2 matches no branch, so 5 -> 2 stays and brings back the login window.
            case 2:
                if (cur == 3 && target == 11) {
                    to = 11;
                } else if (cur == 5 && target == 11) {
                    from = 5, to = 11;
                } else if (cur == 5 && target == 7) {
                    from = 9, to = 7;
                } else if (cur == 8) {
                    // A sign-in begun while browsing falls back to browsing whatever the target,
                    // so the main window stays.
                    from = 8, to = 7;
                } else if (cur == 9 && target == 7) {
                    from = 9, to = 7;
                } else if (cur == 9 && target == 11) {
                    from = 9, to = 11;
                } else if (cur == 10) {
                    from = 10, to = 11;
                }
                break;
            case 3:
                // Signing in from browsing becomes 7 -> 8, which is shown in the main window.
                if (cur == 7 && target == 4) from = 7, to = 8;
                break;
            case 4:
                if ((cur == 3 || cur == 8) && target == 11) {
                    // The quit was cancelling this sign-in, but the core got online first:
                    // sign out again so that the quit still ends (4 -> 10 -> 11).
                    m_current = QzLoginStatus_connected;
                    // On success the state is 4 with target 11, so the next report of 5 becomes
                    // 10. On failure the quit ends here through 311 or 711.
                    if (m_core->Logout(m_core->Agent()) != 0) {
                        m_core->DestroyAgent();
                        StateChanged(cur == 3 ? 3 : 7, 11, reason);
                    }
                    return 0;
                }
                if (cur == 3) break;
                // With from set to 8 the pair is 804, which reuses the main window; 304 would load
                // it again.
                if (cur == 8) {
                    from = 8;
                    break;
                }
                return 0;  // online while not signing in: nothing changes
            // The target decides how a sign-out reads: 10 when quitting, 9 when going to offline
            // browsing, plain 5 otherwise.
            case 5:
                if (cur == 4 && target == 11) {
                    to = 10;
                } else if (cur == 4 && target == 7) {
                    to = 9;
                }
                break;
            case 6:
                if (from == 4) to = 7;  // a lost connection while signed in: browse offline
                break;
        }
    }
    StateChanged(from, to, reason);
    return 0;
}

void CLoginController::Login(int from, int to, int reason) {
    if (m_loginWindow) m_loginWindow->loginStatusChanged(from, to, reason);
}

void CLoginController::Main(int from, int to, int reason) {
    if (m_mainWindow) m_mainWindow->mainPanelStatusChanged(from, to, reason);
}

void CLoginController::PostQuitNotification() {
    IMNotificationCenter::defaultCenter().postNotification("quit notification");
}

void CLoginController::StateChanged(int from, int to, int reason) {
    // Stored before the window calls, so a window that asks for the current state gets the new
    // one. A pair without a case below still changes the state.
    m_current = static_cast<QzEnumLoginStatus>(to);
    auto showLogin = [&] {
        m_shell->loadLoginWindow();
        m_loginWindow = m_shell->getLoginWindowController();
    };
    auto showMain = [&] {
        m_shell->initializeMainWindow();
        m_shell->loadMainWindow();
        m_mainWindow = m_shell->getMainWindowController();
    };
    auto dropLogin = [&] {
        m_shell->disposeLoginWindowController();
        m_loginWindow = nullptr;
    };
    auto dropMain = [&] {
        m_shell->disposeMainWindowController();
        m_mainWindow = nullptr;
    };
    if (to == 1) {
        showLogin();
        return;
    }
    // States stay below 100, so pairs cannot collide: 3 -> 4 gives 304 and 10 -> 11 gives 1011.
    const int pair = from * 100 + to;
    switch (pair) {
        case 102:
        case 203:
            Login(from, to, reason);
            break;
        // The login window hears of the success before dropLogin clears its pointer; after that,
        // Login would do nothing.
        case 304:
            m_shell->restartTimer();
            showMain();
            Main(from, to, reason);
            Login(from, to, reason);
            dropLogin();
            break;
        // A failed sign-in deletes its agent and leaves the login window up for another try.
        case 302:
            m_core->DestroyAgent();
            Login(from, to, reason);
            break;
        case 405:
        case 409:
        case 708:
        case 807:
        case 410:
            Main(from, to, reason);
            break;
        // The login window is loaded before the main one is disposed, and both are told in
        // between.
        case 502:
        case 402:
        case 702:
            m_shell->pauseTimer();
            m_core->DestroyAgent();
            if (pair == 402) m_shell->closeAllModalWindows();
            showLogin();
            Login(from, to, reason);
            Main(from, to, reason);
            dropMain();
            break;
        case 407:
            m_shell->closeAllModalWindows();
            Main(from, to, reason);
            break;
        case 207:
            showMain();
            Main(from, to, reason);
            Login(from, to, reason);
            dropLogin();
            break;
        case 907:
        case 707:
            // Both pairs are reported as 9 -> 7, so the main window sees one form of entering
            // offline browsing.
            Main(9, 7, reason);
            break;
        case 804:
            m_shell->restartTimer();
            m_shell->closeAllModalWindows();
            Main(from, to, reason);
            break;
        case 1011:
            m_shell->pauseTimer();
            m_core->DestroyAgent();
            Main(from, to, reason);
            PostQuitNotification();
            break;
        case 211:
        case 311:
            m_shell->pauseTimer();
            Login(from, to, reason);
            PostQuitNotification();
            break;
        case 711:
            Main(from, to, reason);
            PostQuitNotification();
            break;
        // No window is told here; the timer stops and the quit goes on.
        case 511:
        case 911:
        case 611:
            m_shell->pauseTimer();
            PostQuitNotification();
            break;
        default:
            break;
    }
}

int CLoginController::ToLogin(const _QzLoginAccountData& account, uint8_t flag) {
    m_target = 4;
    // Kept for a later sign-in from browsing, which receives a presence but no flag.
    m_loginFlag = flag;
    if (!m_core->CreateAgent(account)) return -1;
    const int agent = m_core->Agent();
    int result;
    if (m_core->AccountPresence(account) == kPresenceOfflineBrowse) {
        // This call changes the target from 4 to 7. From state 2 it posts 2 -> 7, which opens the
        // main window without a Logon.
        result = ToOfflineBrowse(agent);
    } else {
        result = m_core->Logon(agent, flag, 0);
    }
    if (result != 0) m_core->DestroyAgent();
    return result;
}

// Works only from browsing, since it reuses the agent made by the earlier sign-in.
int CLoginController::ToLogin(int presence) {
    if (m_current != QzLoginStatus_browse) return -1;
    m_target = 4;
    const int result = m_core->Logon(m_core->Agent(), m_loginFlag | kLogonWithPresence, presence);
    if (result != 0) m_core->DestroyAgent();
    return result;
}

// Without a session the cache is loaded and state 7 posted at once. From state 4 it takes two
// reports: 5 becomes 9 (pair 409), then 2 becomes 7 (pair 907).
int CLoginController::ToOfflineBrowse(int agent) {
    m_target = 7;
    switch (m_current) {
        case QzLoginStatus_disconnection:
        case QzLoginStatus_connection_lost:
        case QzLoginStatus_browse: {
            const int result = m_core->LoadUserCache(agent);
            if (result != 0) return result;
            Inner(m_current, 7, 0);
            return 0;
        }
        case QzLoginStatus_connected:
            return m_core->Logout(agent);
        default:
            return -4;
    }
}

int CLoginController::ToLogout() {
    m_target = 2;
    // Browsing has no session to sign out of, so the switch to the login window is posted
    // directly, and the target ends as 4.
    if (m_current == QzLoginStatus_browse) {
        ToSwitchAccount();
        return 0;
    }
    if (m_current == QzLoginStatus_connected) return m_core->Logout(m_core->Agent());
    return -4;
}

int CLoginController::ToSwitchAccount() {
    m_target = 4;
    // The from state is fixed at 7, so this expects browsing. Pair 702 deletes the agent and swaps
    // the main window for the login window.
    Inner(7, 2, 0);
    return 0;
}

void CLoginController::OnConfirmNeeded() {
    if (m_current != QzLoginStatus_connect && m_current != QzLoginStatus_browse_connect) return;
    // The handle is taken before the question, so that the answer can be matched to the same
    // sign-in afterwards.
    const int agent = m_core->Agent();
    const bool confirmed = m_shell->confirmSignIn();
    // The question is modal: a quit or a cancel may have ended the sign-in meanwhile.
    if (m_core->Agent() != agent) return;
    m_core->Confirm(agent, confirmed);
}

int CLoginController::ToQuit() {
    // Set before the state is looked at, so a sign-out already running is turned into a quit even
    // though -4 is returned: in state 5, the next report of 2 becomes 5 -> 11.
    m_target = 11;
    switch (m_current) {
        case QzLoginStatus_disconnection:
            Inner(2, 11, 0);
            return 0;
        case QzLoginStatus_connect:
            // Nothing is posted here; the core's offline report, rewritten to 11, ends the quit.
            m_core->LogonCancel(m_core->Agent());
            return 0;
        case QzLoginStatus_connected:
            return m_core->Logout(m_core->Agent());
        case QzLoginStatus_connection_lost:
            Inner(6, 11, 0);
            return 0;
        case QzLoginStatus_browse_connect:
            // Cancel the sign-in under way so that no session is left signing in.
            m_core->LogonCancel(m_core->Agent());
            // Given as 7 because StateChanged has a case for 711 and none for 811. A later report
            // of the cancelled sign-in finds state 11 and is dropped.
            Inner(7, 11, 0);
            return 0;
        case QzLoginStatus_browse:
            Inner(7, 11, 0);
            return 0;
        default:
            return -4;
    }
}

void CLoginController::SetStateForTest(int current, int target) {
    m_current = static_cast<QzEnumLoginStatus>(current);
    m_target = target;
    m_loginWindow = m_shell->getLoginWindowController();
    m_mainWindow = m_shell->getMainWindowController();
}
