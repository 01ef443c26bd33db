// A fake core and a fake shell for the login state machine: every call is written to one log
// in the order it happened, so a test reads the whole effect of a command or a report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Classes/Controller/CLoginController.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace shelltest {

using TLog = std::vector<std::string>;

// Accounts are opaque to the machine; the fake knows them by address.
struct TFakeAccount {
    // Returned by the fake core's presence query; a test can set another value before handing the
    // account over.
    int presence = 400;
};
// Only the address travels through this reference. The object behind it is a TFakeAccount, so
// nothing may read real account fields from it, and the fake core casts it back before use.
inline const _QzLoginAccountData& AsAccount(const TFakeAccount& a) {
    return *reinterpret_cast<const _QzLoginAccountData*>(&a);
}

class CFakeLoginCore : public ILoginCore {
public:
    explicit CFakeLoginCore(TLog* log) : m_log(log) {}
    bool CreateAgent(const _QzLoginAccountData&) override {
        m_log->push_back("createAgent");
        // The attempt is already in the log at this point. A refused creation leaves the current
        // agent as it was and uses up no number.
        if (!createOk) return false;
        // Numbers are not reused: create, destroy, create gives agents 1 and then 2, so a log line
        // shows which agent a call was meant for.
        agent = ++m_lastAgent;
        return true;
    }
    int DestroyAgent() override {
        m_log->push_back("destroyAgent");
        const int had = agent;
        agent = 0;
        // 0 when there was an agent to destroy, -2 when there was none. The call is logged either
        // way, so a repeated destroy shows up.
        return had ? 0 : -2;
    }
    // Plain queries such as this and the presence lookup leave no log entry, so tests need not
    // expect them.
    int Agent() const override { return agent; }
    int AccountPresence(const _QzLoginAccountData& a) const override {
        return reinterpret_cast<const TFakeAccount*>(&a)->presence;
    }
    int Logon(int a, uint32_t options, int presence) override {
        // Agent, options and presence in that order: agent 1 with options 0 and presence 400 gives
        // "logon 1 0 400".
        m_log->push_back("logon " + std::to_string(a) + " " + std::to_string(options) + " " +
                         std::to_string(presence));
        return logonResult;
    }
    int LoadUserCache(int a) override {
        m_log->push_back("cache " + std::to_string(a));
        return cacheResult;
    }
    int Logout(int a) override {
        m_log->push_back("logout " + std::to_string(a));
        return logoutResult;
    }
    int LogonCancel(int a) override {
        m_log->push_back("cancel " + std::to_string(a));
        return 0;
    }
    int Confirm(int a, bool confirmed) override {
        m_log->push_back("confirm " + std::to_string(a) + " " + (confirmed ? "yes" : "no"));
        return 0;
    }

    bool createOk = true;
    // 0 means that no agent exists.
    int agent = 0;
    int logonResult = 0, cacheResult = 0, logoutResult = 0;

private:
    // Borrowed, not owned: the log must outlive the fakes. Giving the core and the shell the same
    // log is what puts their calls into one order.
    TLog* m_log;
    int m_lastAgent = 0;
};

// One class plays both windows, and the name given at construction tells their entries apart. A
// change from 0 to 1 reads "login 0-1" or "main 0-1"; the third argument is not logged.
class CFakeWindow : public ILoginWindow, public IMainPanelWindow {
public:
    CFakeWindow(TLog* log, const char* name) : m_log(log), m_name(name) {}
    void loginStatusChanged(int f, int t, int) override {
        m_log->push_back(m_name + " " + std::to_string(f) + "-" + std::to_string(t));
    }
    void mainPanelStatusChanged(int f, int t, int) override {
        m_log->push_back(m_name + " " + std::to_string(f) + "-" + std::to_string(t));
    }

private:
    TLog* m_log;
    std::string m_name;
};

class CFakeLoginShell : public ILoginShell {
public:
    explicit CFakeLoginShell(TLog* log)
        : m_log(log), m_loginWnd(log, "login"), m_mainWnd(log, "main") {
        // The callback captures this object, so the destructor has to remove the observer, or a
        // later notification would reach a destroyed shell.
        IMNotificationCenter::defaultCenter().addObserver(
            this, "quit notification", [this](const IMNotification&) { m_log->push_back("quit"); });
    }
    ~CFakeLoginShell() override { IMNotificationCenter::defaultCenter().removeObserver(this); }
    void loadLoginWindow() override {
        m_log->push_back("loadLogin");
        hasLogin = true;
    }
    void initializeMainWindow() override {
        m_log->push_back("initMain");
        hasMain = true;
    }
    void loadMainWindow() override { m_log->push_back("loadMain"); }
    void closeAllModalWindows() override { m_log->push_back("modal"); }
    // Null before the window is loaded and after it is disposed. The fake window itself is a
    // member, and disposing only clears the flag.
    ILoginWindow* getLoginWindowController() override { return hasLogin ? &m_loginWnd : nullptr; }
    // Available from initializing on; loading the main window only adds a log entry.
    IMainPanelWindow* getMainWindowController() override { return hasMain ? &m_mainWnd : nullptr; }
    void disposeLoginWindowController() override {
        m_log->push_back("disposeLogin");
        hasLogin = false;
    }
    void disposeMainWindowController() override {
        m_log->push_back("disposeMain");
        hasMain = false;
    }
    void pauseTimer() override {
        m_log->push_back("pause");
        tickRunning = false;
    }
    void restartTimer() override {
        m_log->push_back("resume");
        tickRunning = true;
    }
    // Runs the function at once instead of queuing it, so its entries are in the log before the
    // caller continues and no event loop is needed.
    void postFunctionEvent(const std::function<void()>& fn) override { fn(); }
    bool confirmSignIn() override {
        // The prepared answer is logged with the question, as "ask yes" or "ask no".
        m_log->push_back(std::string("ask ") + (confirmAnswer ? "yes" : "no"));
        return confirmAnswer;
    }

    bool hasLogin = false, hasMain = false, tickRunning = false, confirmAnswer = true;

private:
    TLog* m_log;
    CFakeWindow m_loginWnd, m_mainWnd;
};

}  // namespace shelltest
