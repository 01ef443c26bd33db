// The client login state machine over a fake core and a fake shell: every transition's work,
// every rewrite of a core report, and every command in the states where it acts.
#include <gtest/gtest.h>

#include "Classes/Controller/CLoginController.h"
#include "Classes/tests/LoginControllerFakes.h"

namespace {

using shelltest::TLog;

// Joins the recorded calls into one string, so a test checks which calls were made and in what
// order with a single comparison. The separator goes in only once `out` holds text, and an empty
// log gives "", which is how the tables below write "no work at all".
std::string Join(const TLog& log) {
    std::string out;
    for (const auto& s : log) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Both fakes write to the same log, so calls to the core and calls to the shell come out as one
// interleaved sequence. That is what lets a case pin, for example, that "destroyAgent" comes
// before "login 3-2".
class LoginControllerTest : public ::testing::Test {
protected:
    // The machine is reached through a static instance, so one left by an earlier test is dropped
    // before a new one is given this fixture's fakes. The pointer is fetched only after Initialize
    // has succeeded.
    void SetUp() override {
        CLoginController::Uninitialize();
        ASSERT_TRUE(CLoginController::Initialize(&m_core, &m_shell));
        m_machine = CLoginController::GetInstance();
    }
    // The machine was given the addresses of the two fakes, which are members here, so it has to
    // go before the fixture destroys them.
    void TearDown() override { CLoginController::Uninitialize(); }
    // Puts the machine in `state` with the windows that state shows, and an agent.
    void Enter(int state, int target, bool login, bool main) {
        m_shell.hasLogin = login;
        m_shell.hasMain = main;
        // This number is the agent seen in the expected work, as in "logout 1", "cancel 1" and
        // "confirm 1 yes".
        m_core.agent = 1;
        m_machine->SetStateForTest(state, target);
        // Cleared last, so that nothing logged while setting up counts as work of the step under
        // test.
        m_log.clear();
    }
    static bool LoginShown(int s) { return s == 1 || s == 2 || s == 3 || s == 6; }
    // States 4, 5 and 7 to 11. State 6 is left out because 3->6 does no window work, so the login
    // window is still the one showing. From 1 to 11 exactly one of the two helpers is true; for 0
    // neither is.
    static bool MainShown(int s) { return s >= 4 && s != 6 && s <= 11; }

    // Declared before the fakes, so it is built first and outlives both, which keep a pointer to
    // it.
    TLog m_log;
    shelltest::CFakeLoginCore m_core{&m_log};
    shelltest::CFakeLoginShell m_shell{&m_log};
    CLoginController* m_machine = nullptr;
};

TEST_F(LoginControllerTest, TransitionWork) {
    // These rows call InnerStateChanged directly, so from and to are taken as given and no target
    // rewrites them. The order inside a row matters: on 3->4 the main window is loaded before the
    // login window is disposed, and on 5->2 the login window is loaded before the main one goes.
    struct {
        int from, to;
        const char* work;
    } cases[] = {
        {0, 1, "loadLogin"},
        {1, 2, "login 1-2"},
        {2, 3, "login 2-3"},
        {3, 4, "resume, initMain, loadMain, main 3-4, login 3-4, disposeLogin"},
        {3, 2, "destroyAgent, login 3-2"},
        {4, 5, "main 4-5"},
        {5, 2, "pause, destroyAgent, loadLogin, login 5-2, main 5-2, disposeMain"},
        {4, 2, "pause, destroyAgent, modal, loadLogin, login 4-2, main 4-2, disposeMain"},
        {4, 7, "modal, main 4-7"},
        {2, 7, "initMain, loadMain, main 2-7, login 2-7, disposeLogin"},
        {4, 9, "main 4-9"},
        {9, 7, "main 9-7"},
        {7, 7, "main 9-7"},
        {7, 8, "main 7-8"},
        {8, 4, "resume, modal, main 8-4"},
        {8, 7, "main 8-7"},
        {7, 2, "pause, destroyAgent, loadLogin, login 7-2, main 7-2, disposeMain"},
        {4, 10, "main 4-10"},
        {10, 11, "pause, destroyAgent, main 10-11, quit"},
        {2, 11, "pause, login 2-11, quit"},
        {3, 11, "pause, login 3-11, quit"},
        {7, 11, "main 7-11, quit"},
        {5, 11, "pause, quit"},
        {9, 11, "pause, quit"},
        {6, 11, "pause, quit"},
        {6, 2, ""},
        {3, 6, ""},
    };
    for (const auto& c : cases) {
        Enter(c.from, -1, LoginShown(c.from), MainShown(c.from));
        // The row's `from` is both the state the machine was put in and the one passed here, so
        // the two agree, unlike in the core report test below.
        m_machine->InnerStateChanged(c.from, c.to, 0);
        // An EXPECT lets the loop go on after a mismatch, so the message has to name the pair that
        // failed.
        EXPECT_EQ(Join(m_log), c.work) << c.from << "->" << c.to;
        EXPECT_EQ(m_machine->GetCurrentState(), c.to);
    }
}

TEST_F(LoginControllerTest, CoreReportsAreRewrittenByTheTarget) {
    struct {
        // `cur` is the machine's own state and `from`/`to` is what the core says, and they may
        // differ. With cur 7 and target 4, a report of 2->3 is carried out as 7->8, hence "main
        // 7-8".
        int cur, target, from, to;
        // The target decides where one and the same report leads: 4->5 ends in 10 when the target
        // is 11, in 9 when it is 7 and in 5 when it is 2.
        int state;  // afterwards
        const char* work;
    } cases[] = {
        {3, 11, 3, 2, 11, "pause, login 3-11, quit"},  // cancelled sign-in, quitting
        {5, 11, 5, 2, 11, "pause, quit"},              // signed out while quitting
        {5, 7, 5, 2, 7, "main 9-7"},                   // signed out to browse
        {8, 4, 3, 2, 7, "main 8-7"},                   // signing in again failed
        {9, 7, 5, 2, 7, "main 9-7"},
        {9, 11, 5, 2, 11, "pause, quit"},
        {10, 11, 5, 2, 11, "pause, destroyAgent, main 10-11, quit"},
        {7, 4, 2, 3, 8, "main 7-8"},  // signing in again
        {2, 4, 2, 3, 3, "login 2-3"},
        {3, 4, 3, 4, 4, "resume, initMain, loadMain, main 3-4, login 3-4, disposeLogin"},
        {8, 4, 3, 4, 4, "resume, modal, main 8-4"},
        {4, 4, 4, 4, 4, ""},  // online while not signing in
        {7, 4, 3, 4, 7, ""},
        {4, 11, 4, 5, 10, "main 4-10"},
        {4, 7, 4, 5, 9, "main 4-9"},
        {4, 2, 4, 5, 5, "main 4-5"},
        {4, 4, 4, 6, 7, "modal, main 4-7"},  // lost connection: browse
        {3, 4, 3, 6, 6, ""},
        {5, 2, 5, 2, 2, "pause, destroyAgent, loadLogin, login 5-2, main 5-2, disposeMain"},
        {4, 4, 4, 2, 2, "pause, destroyAgent, modal, loadLogin, login 4-2, main 4-2, disposeMain"},
        {3, 4, 3, 2, 2, "destroyAgent, login 3-2"},
        // A quit that was cancelling the sign-in when the core got online: sign out instead.
        {3, 11, 3, 4, 4, "logout 1"},
        {8, 11, 3, 4, 4, "logout 1"},
        {11, 11, 3, 2, 11, ""},  // nothing after the end
    };
    for (const auto& c : cases) {
        Enter(c.cur, c.target, LoginShown(c.cur), MainShown(c.cur));
        // The call returns 0 for ignored reports too, such as the one arriving in state 11. The
        // first field of the last argument is the error code read back below.
        EXPECT_EQ(m_machine->OuterStateChanged(c.from, c.to, 0, {10011401, L"", L""}), 0);
        EXPECT_EQ(Join(m_log), c.work)
            << "cur " << c.cur << " target " << c.target << " report " << c.from << "->" << c.to;
        EXPECT_EQ(m_machine->GetCurrentState(), c.state)
            << "cur " << c.cur << " report " << c.from << "->" << c.to;
        EXPECT_EQ(m_machine->GetStateChangedError(), 10011401u);
    }
    // A change made without error details resets the stored error, so the code from the last
    // report does not linger.
    m_machine->InnerStateChanged(2, 2, 0);
    EXPECT_EQ(m_machine->GetStateChangedError(), 0u);
}

TEST_F(LoginControllerTest, Commands) {
    // The value in the account picks the path of ToLogin: 400 logs on with target 4, while -2
    // opens the cache with target 7 and reaches state 7 within the call.
    shelltest::TFakeAccount online{400}, browse{-2};
    struct {
        const char* name;
        int state;
        std::function<int(CLoginController&)> command;
        // The target can change even when the command fails: "quit 5" returns -4 and stays in 5,
        // yet its target is 11. "login again elsewhere" returns -1 and leaves the target at -1.
        int result, target, after;
        const char* work;
        std::function<void(shelltest::CFakeLoginCore&)> setup = nullptr;
    } cases[] = {
        {"login", 2, [&](CLoginController& m) { return m.ToLogin(AsAccount(online), 7); }, 0, 4, 2,
         "createAgent, logon 1 7 0"},
        {"login fails", 2, [&](CLoginController& m) { return m.ToLogin(AsAccount(online), 7); }, -3,
         4, 2, "createAgent, logon 1 7 0, destroyAgent",
         [](shelltest::CFakeLoginCore& c) { c.logonResult = -3; }},
        {"no agent", 2, [&](CLoginController& m) { return m.ToLogin(AsAccount(online), 7); }, -1, 4,
         2, "createAgent", [](shelltest::CFakeLoginCore& c) { c.createOk = false; }},
        {"login to browse", 2, [&](CLoginController& m) { return m.ToLogin(AsAccount(browse), 1); },
         0, 7, 7, "createAgent, cache 1, initMain, loadMain, main 2-7, login 2-7, disposeLogin"},
        {"browse cache fails", 2,
         [&](CLoginController& m) { return m.ToLogin(AsAccount(browse), 1); }, 5, 7, 2,
         "createAgent, cache 1, destroyAgent",
         [](shelltest::CFakeLoginCore& c) { c.cacheResult = 5; }},
        {"login again", 7, [](CLoginController& m) { return m.ToLogin(600); }, 0, 4, 7,
         "logon 1 256 600"},
        {"login again fails", 7, [](CLoginController& m) { return m.ToLogin(600); }, 9, 4, 7,
         "logon 1 256 600, destroyAgent", [](shelltest::CFakeLoginCore& c) { c.logonResult = 9; }},
        {"login again elsewhere", 2, [](CLoginController& m) { return m.ToLogin(600); }, -1, -1, 2,
         ""},
        {"browse from main", 4, [](CLoginController& m) { return m.ToOfflineBrowse(1); }, 0, 7, 4,
         "logout 1"},
        {"browse again", 7, [](CLoginController& m) { return m.ToOfflineBrowse(1); }, 0, 7, 7,
         "cache 1, main 9-7"},
        {"browse while signing in", 3, [](CLoginController& m) { return m.ToOfflineBrowse(1); }, -4,
         7, 3, ""},
        {"logout", 4, [](CLoginController& m) { return m.ToLogout(); }, 0, 2, 4, "logout 1"},
        {"logout while browsing", 7, [](CLoginController& m) { return m.ToLogout(); }, 0, 4, 2,
         "pause, destroyAgent, loadLogin, login 7-2, main 7-2, disposeMain"},
        {"logout elsewhere", 2, [](CLoginController& m) { return m.ToLogout(); }, -4, 2, 2, ""},
        {"switch account", 7, [](CLoginController& m) { return m.ToSwitchAccount(); }, 0, 4, 2,
         "pause, destroyAgent, loadLogin, login 7-2, main 7-2, disposeMain"},
        {"quit 2", 2, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 11,
         "pause, login 2-11, quit"},
        {"quit 3", 3, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 3, "cancel 1"},
        {"quit 4", 4, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 4, "logout 1"},
        {"quit 6", 6, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 11, "pause, quit"},
        {"quit 7", 7, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 11, "main 7-11, quit"},
        {"quit 8", 8, [](CLoginController& m) { return m.ToQuit(); }, 0, 11, 11,
         "cancel 1, main 7-11, quit"},
        {"quit 5", 5, [](CLoginController& m) { return m.ToQuit(); }, -4, 11, 5, ""},
        {"quit 9", 9, [](CLoginController& m) { return m.ToQuit(); }, -4, 11, 9, ""},
    };
    for (const auto& c : cases) {
        // A fresh core drops the failure settings of the row before. It is assigned in place, so
        // the address handed to Initialize stays the same.
        m_core = shelltest::CFakeLoginCore(&m_log);
        // Runs after the core was replaced, which would otherwise wipe these settings, and before
        // the command that has to meet them.
        if (c.setup) c.setup(m_core);
        CLoginController::Uninitialize();
        CLoginController::Initialize(&m_core, &m_shell);
        m_machine = CLoginController::GetInstance();
        Enter(c.state, -1, LoginShown(c.state), MainShown(c.state));
        EXPECT_EQ(c.command(*m_machine), c.result) << c.name;
        EXPECT_EQ(m_machine->GetTargetState(), c.target) << c.name;
        // For "logout" in state 4 this is still 4, since the command only asks the core and the
        // move waits for its report. While browsing, the same command goes from 7 to 2 at once.
        EXPECT_EQ(m_machine->GetCurrentState(), c.after) << c.name;
        EXPECT_EQ(Join(m_log), c.work) << c.name;
    }
}

// The service's confirmation question: asked only while a sign-in runs, the answer handed to
// the core for the machine's agent; the state stays until the core reports.
TEST_F(LoginControllerTest, TheConfirmationQuestionIsAskedDuringASignInAndAnswered) {
    struct {
        int state;
        bool answer;
        const char* work;
    } cases[] = {
        {3, true, "ask yes, confirm 1 yes"},
        {3, false, "ask no, confirm 1 no"},
        {8, true, "ask yes, confirm 1 yes"},
        {2, true, ""},
        {4, true, ""},
        {7, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Enter(c.state, -1, LoginShown(c.state), MainShown(c.state));
        // Set before the call, because the question and the handing over of its answer both happen
        // inside OnConfirmNeeded.
        m_shell.confirmAnswer = c.answer;
        m_machine->OnConfirmNeeded();
        EXPECT_EQ(Join(m_log), c.work);
        EXPECT_EQ(m_machine->GetCurrentState(), c.state);
    }
}

// Whole runs: the tick runs exactly in the connected states and every quit ends in 11.
TEST_F(LoginControllerTest, RunsFromStartToQuit) {
    shelltest::TFakeAccount account{400};
    m_machine->InnerStateChanged(0, 1, 0);
    m_machine->InnerStateChanged(1, 2, 0);
    // Sets the target to 4, which the core's reports below are read against.
    ASSERT_EQ(m_machine->ToLogin(AsAccount(account), 0), 0);
    m_machine->OuterStateChanged(2, 3, 0, {});
    m_machine->OuterStateChanged(3, 4, 0, {});
    EXPECT_TRUE(m_shell.tickRunning);
    EXPECT_TRUE(m_shell.hasMain);
    EXPECT_FALSE(m_shell.hasLogin);
    m_machine->OuterStateChanged(4, 6, 0, {});  // connection lost: browse, agent kept
    EXPECT_EQ(m_machine->GetCurrentState(), QzLoginStatus_browse);
    EXPECT_NE(m_core.agent, 0);
    EXPECT_TRUE(m_shell.tickRunning);
    // The agent kept through the lost connection is used again here. The core then reports 2->3
    // and 3->4 as for a first sign-in, and the machine carries them out as 7->8 and 8->4.
    ASSERT_EQ(m_machine->ToLogin(400), 0);
    m_machine->OuterStateChanged(2, 3, 0, {});
    EXPECT_EQ(m_machine->GetCurrentState(), QzLoginStatus_browse_connect);
    m_machine->OuterStateChanged(3, 4, 0, {});
    EXPECT_EQ(m_machine->GetCurrentState(), QzLoginStatus_connected);
    // Cleared here so that the final comparison covers the quit alone.
    m_log.clear();
    ASSERT_EQ(m_machine->ToQuit(), 0);
    m_machine->OuterStateChanged(4, 5, 0, {});
    m_machine->OuterStateChanged(5, 2, 0, {});
    EXPECT_EQ(m_machine->GetCurrentState(), QzLoginStatus_quit);
    // "logout 1" comes from ToQuit, "main 4-10" from the report 4->5, and the rest from 5->2,
    // which is carried out as 10->11.
    EXPECT_EQ(Join(m_log), "logout 1, main 4-10, pause, destroyAgent, main 10-11, quit");
    EXPECT_FALSE(m_shell.tickRunning);
}

}  // namespace
