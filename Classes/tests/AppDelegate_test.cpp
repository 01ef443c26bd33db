// Start-up and quit of the application delegate over a fake core entry, the fake login core
// and a manual clock; the dispatcher is the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <memory>

#include "Classes/App/IMWindowControllers.h"
#include "Classes/App/TalvexAppController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/App/TalvexAppDelegateMenu.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/Utility/IMWindowGeometry.h"
#include "Classes/tests/LoginControllerFakes.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"

namespace {

struct CFakeCoreEntry : ICoreEntry {
    int Init(const TShellInitArgs& a, void (*complete)(),
             void (*post)(uint32_t, int32_t, int32_t)) override {
        ++inits;
        args = a;
        initComplete = complete;
        postMessage = post;
        return initResult;
    }
    void Clean() override { ++cleans; }
    void ExitTransferEngine() override { ++engineExits; }
    int ResetHttpProxy() override {
        ++proxyResets;
        return 0;
    }
    void ProcessMessage(uint32_t m, int32_t, int32_t) override { processed.push_back(m); }

    int inits = 0, cleans = 0, proxyResets = 0, initResult = 0, engineExits = 0;
    TShellInitArgs args;
    void (*initComplete)() = nullptr;
    void (*postMessage)(uint32_t, int32_t, int32_t) = nullptr;
    std::vector<uint32_t> processed;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLoginController::Uninitialize();
        m_dispatcher = IMNotificationDispatcher::createForTest();
        m_dispatcher->setTimerInterval(std::chrono::milliseconds(2));
        for (const char* name : {"Init Success", "Init Failure"})
            IMNotificationCenter::defaultCenter().addObserver(
                this, name, [this](const IMNotification& n) { m_notes.push_back(n.name); });
    }
    void TearDown() override {
        m_delegate.reset();
        m_dispatcher.reset();
        CLoginController::Uninitialize();
        QCoreApplication::processEvents();
        IMNotificationCenter::defaultCenter().removeObserver(this);
    }
    void Launch() {
        m_delegate = std::make_unique<TalvexAppDelegate>(&m_core, &m_loginCore, &m_clock,
                                                         m_dispatcher.get());
        m_delegate->setStartNetworkMonitor(false);
        m_delegate->applicationDidFinishLaunching();
    }
    // Launched and past the sign-in as far as the windows go: the login window gone, the main
    // window shown.
    QWidget* LaunchToMainWindow() {
        Launch();
        m_delegate->initializeMainWindow();
        m_delegate->loadMainWindow();
        m_delegate->disposeLoginWindowController();
        QWidget* main = m_delegate->mainWindowController()->window();
        main->show();
        return main;
    }
    QByteArray ReadFile(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    shelltest::CTempHome m_home;
    CFakeCoreEntry m_core;
    shelltest::TLog m_log;
    shelltest::CFakeLoginCore m_loginCore{&m_log};
    CManualShellClock m_clock;
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::unique_ptr<TalvexAppDelegate> m_delegate;
    std::vector<QString> m_notes;
};

TEST_F(AppDelegateTest, StartUpMakesTheFoldersAndInitialisesTheCore) {
    Launch();
    const QString home = m_home.path();
    for (const char* sub : {"/Cache", "/QzLog", "/Config"}) EXPECT_TRUE(QDir(home + sub).exists());
    EXPECT_TRUE(QFile::exists(home + "/Config/Client.config"));
    EXPECT_TRUE(QFile::exists(home + "/Config/ClientFixed.config"));
    EXPECT_EQ(ReadFile(home + "/Cache/log_config.d"), "state=none");
    ASSERT_EQ(m_core.inits, 1);
    EXPECT_EQ(m_core.args.cachePath, (home + "/Cache/").toStdWString());
    EXPECT_EQ(m_core.args.logPath, (home + "/QzLog/").toStdWString());
    EXPECT_EQ(m_core.args.configPath, (home + "/Config/Client.config").toStdWString());
    EXPECT_EQ(m_core.args.logLevelMask, 0xffu);
    EXPECT_EQ(m_core.args.logRunFolders, 20);
    EXPECT_EQ(m_core.args.clientTag, 5);
    EXPECT_EQ(m_core.args.abilityBits, 0x2010003u);
    EXPECT_EQ(m_core.args.logType, 0);
    // The login window shows the disconnected state.
    ASSERT_NE(m_delegate->loginWindowController(), nullptr);
    EXPECT_EQ(m_delegate->loginWindowController()->statuses().back().to, 2);
    EXPECT_EQ(CLoginController::GetInstance()->GetCurrentState(), QzLoginStatus_disconnection);

    // The machine code: a lower-case UUID, kept in key.dat and the same at the next run.
    const QString code = QString::fromStdWString(m_core.args.machineCode);
    EXPECT_EQ(code.size(), 36);
    EXPECT_EQ(code, code.toLower());
    EXPECT_FALSE(QUuid::fromString(code).isNull());
    EXPECT_EQ(ReadFile(home + "/Config/key.dat"), code.toUtf8());
    EXPECT_EQ(m_delegate->getMachineCode(), code);
    EXPECT_EQ(shelltest::Python("import sys, uuid; t = sys.stdin.read(); "
                                "print(str(uuid.UUID(t)) == t)",
                                code.toUtf8())
                  .trimmed(),
              "True");
}

TEST_F(AppDelegateTest, FirstRunResetsTheProxyOnce) {
    Launch();
    EXPECT_EQ(m_core.proxyResets, 1);
    EXPECT_FALSE(IMConfigHandler::getConfigHandler()->getCurrentVersion().isNull());
    m_delegate.reset();
    CLoginController::Uninitialize();
    Launch();
    EXPECT_EQ(m_core.proxyResets, 1);
}

TEST_F(AppDelegateTest, ExistingMachineCodeAndLogSwitchAreKept) {
    QDir().mkpath(m_home.path() + "/Config");
    QDir().mkpath(m_home.path() + "/Cache");
    QFile key(m_home.path() + "/Config/key.dat");
    key.open(QIODevice::WriteOnly);
    key.write("any text at all");
    key.close();
    QFile log(m_home.path() + "/Cache/log_config.d");
    log.open(QIODevice::WriteOnly);
    log.write("state=file|api\n");
    log.close();
    Launch();
    EXPECT_EQ(m_core.args.machineCode, L"any text at all");
    EXPECT_EQ(m_core.args.logType, 3);
    EXPECT_TRUE(m_delegate->logMenuItemChecked());
    m_delegate->logMenuItemPressed();
    EXPECT_FALSE(m_delegate->logMenuItemChecked());
    EXPECT_EQ(ReadFile(m_home.path() + "/Cache/log_config.d"), "state=none");
}

TEST_F(AppDelegateTest, InitWatchReportsFailureAt15SecondsAndALateSuccessStillCounts) {
    Launch();
    EXPECT_TRUE(m_delegate->isOnInit());
    m_clock.advance(std::chrono::milliseconds(14999));
    EXPECT_TRUE(m_notes.empty());
    m_clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_notes, std::vector<QString>{"Init Failure"});
    EXPECT_FALSE(m_delegate->isOnInit());
    EXPECT_FALSE(m_delegate->isInitSuccess());
    m_clock.advance(std::chrono::milliseconds(5000));
    m_core.initComplete();  // the configuration arrives at 20 s
    EXPECT_EQ(m_notes.back(), "Init Success");
    EXPECT_TRUE(m_delegate->isInitSuccess());
    m_delegate->restartAppInit();  // after success: nothing
    EXPECT_EQ(m_core.inits, 1);
}

TEST_F(AppDelegateTest, RetryRunsOnlyWhenNoInitialisationIsUnderWay) {
    m_core.initResult = -1;
    Launch();
    m_delegate->restartAppInit();  // under way
    EXPECT_EQ(m_core.inits, 1);
    m_clock.advance(TalvexAppDelegate::kInitTimeout);
    m_delegate->restartAppInit();
    EXPECT_EQ(m_core.inits, 2);
}

TEST_F(AppDelegateTest, QuitBeforeTheCoreIsReadyNeverWaits) {
    Launch();
    EXPECT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateNow);
    EXPECT_EQ(m_core.engineExits, 1) << "the transfer engine stops on every quit";
    m_delegate->applicationWillTerminate();
    EXPECT_EQ(m_core.cleans, 0);
}

TEST_F(AppDelegateTest, QuitWhileConnectedWaitsForSignOutTickAndThread) {
    Launch();
    m_core.initComplete();
    // The core posts its first message: the dispatcher thread starts.
    m_core.postMessage(0x8001, 0, 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !m_core.processed.empty(); }));
    shelltest::TFakeAccount account;
    CLoginController* machine = CLoginController::GetInstance();
    ASSERT_EQ(machine->ToLogin(shelltest::AsAccount(account), 0), 0);
    machine->OuterStateChanged(2, 3, 0, {});
    machine->OuterStateChanged(3, 4, 0, {});
    ASSERT_NE(m_delegate->mainWindowController(), nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return std::count(m_core.processed.begin(), m_core.processed.end(), 0x8002u) > 0; }));

    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    EXPECT_EQ(m_core.engineExits, 0);
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    EXPECT_EQ(m_core.engineExits, 1) << "before the sign-out and the core's clean-up";
    EXPECT_EQ(m_core.cleans, 0);
    // The timer stops, ToQuit signs out; the process waits for the core's sign-out.
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return std::find(m_log.begin(), m_log.end(), "logout 1") != m_log.end(); }));
    EXPECT_FALSE(terminated);
    machine->OuterStateChanged(4, 5, 0, {});
    EXPECT_FALSE(terminated);
    machine->OuterStateChanged(5, 2, 0, {});
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }));
    EXPECT_EQ(machine->GetCurrentState(), QzLoginStatus_quit);
    m_delegate->applicationWillTerminate();
    EXPECT_EQ(m_core.cleans, 1);
    EXPECT_EQ(CLoginController::GetInstance(), nullptr);
    // Posting after the end is dropped, never queued to a disposed dispatcher.
    const size_t before = m_core.processed.size();
    m_core.postMessage(0x8001, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_core.processed.size(), before);
}

TEST_F(AppDelegateTest, WindowSwitchingMorphsBetweenLoginAndMain) {
    Launch();
    EXPECT_EQ(m_delegate->morphDuration(), 1.0);
    m_delegate->setMorphDuration(0.2);
    auto* morph = IMFrameAnimationController::frameAnimationController();
    QWidget* login = m_delegate->loginWindowController()->window();
    login->move(100, 10);
    EXPECT_TRUE(login->isVisible());
    const QSize loginSize = login->size();
    const QRect loginFrame = login->geometry();
    m_delegate->initializeMainWindow();
    QWidget* main = m_delegate->mainWindowController()->window();
    const QSize mainSize = main->size();
    m_delegate->loadMainWindow();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(login->isVisible());
    // The morph runs from the login window's frame; the main window's list waits for its end.
    EXPECT_TRUE(morph->isRun());
    EXPECT_EQ(main->geometry(), loginFrame);
    EXPECT_EQ(m_delegate->mainWindowController()->afterAnimationCount(), 0);
    // While it runs the list takes no click and nothing sorts: an end of the morph that comes
    // early (a window shown meanwhile) leaves the sorting to the end that follows.
    IMContactReader::getContactReader()->setShouldSort(false);
    m_delegate->mainWindowController()->updateUIAfterAnimation();
    EXPECT_FALSE(IMContactReader::getContactReader()->shouldSort());
    IMBuddyOutlineViewDataSource* ds = m_delegate->mainWindowController()->dataSource();
    IMOutlineView* list = m_delegate->mainWindowController()->mainOutlineView();
    ASSERT_GT(ds->rowCount(), 0);
    const QModelIndex group = ds->index(0, 0);
    const bool open = list->isExpanded(group);
    m_delegate->mainWindowController()->outlineViewAction(group);
    EXPECT_EQ(list->isExpanded(group), open) << "a click during the morph is ignored";
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !morph->isRun(); }));
    EXPECT_TRUE(IMContactReader::getContactReader()->shouldSort());
    m_delegate->mainWindowController()->outlineViewAction(group);
    EXPECT_NE(list->isExpanded(group), open) << "after it, the click toggles the group";
    m_delegate->mainWindowController()->outlineViewAction(group);
    // It ends in the frame the window geometry gives: its top in the login window's place.
    EXPECT_EQ(main->geometry(),
              IMWindowGeometry::keepInside(IMWindowGeometry::replacingFrame(loginFrame, mainSize),
                                           IMWindowGeometry::frameMargins(login),
                                           IMWindowGeometry::availableArea(loginFrame.center())));
    EXPECT_EQ(main->geometry().topLeft(), loginFrame.topLeft());
    EXPECT_EQ(m_delegate->mainWindowController()->afterAnimationCount(), 2);

    // Signed out at once after signing in: the new morph replaces the running one.
    m_delegate->loadLoginWindow();
    EXPECT_TRUE(login->isVisible());
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(morph->isRun());
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !morph->isRun(); }));
    EXPECT_EQ(login->size(), loginSize);
    EXPECT_EQ(m_delegate->mainWindowController()->afterAnimationCount(), 2);

    // The main window going while it morphs takes its morph along.
    m_delegate->loadMainWindow();
    EXPECT_TRUE(morph->isRun());
    m_delegate->disposeMainWindowController();
    EXPECT_FALSE(morph->isRun());
    QCoreApplication::processEvents();
}

// The tray click (the Dock click's counterpart): the login window while there is one, else
// the main window when nothing waits; the main window's close hides it while a tray icon
// can bring it back and quits without one; the application menu quits and switches the log.
TEST_F(AppDelegateTest, TrayClickCloseAndTheApplicationMenu) {
    Launch();
    int terminations = 0;
    m_delegate->setTerminateHandler([&] { ++terminations; });
    QWidget* login = m_delegate->loginWindowController()->window();
    login->hide();
    m_delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(login->isVisible());

    m_delegate->initializeMainWindow();
    m_delegate->loadMainWindow();
    m_delegate->disposeLoginWindowController();
    QWidget* main = m_delegate->mainWindowController()->window();
    m_delegate->setKeepsRunningWithoutWindows(true);
    EXPECT_TRUE(main->close());
    EXPECT_FALSE(main->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);
    m_delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(main->isVisible());
    // Activated by the click with a window open: the open windows come forward.
    m_delegate->applicationWillBecomeActive();
    m_delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(main->isVisible());

    // The log switch: checked after the first press, written to the switch file.
    QMenu* menu = TalvexAppMenu::menu();
    QAction* log = menu->findChild<QAction*>("logMenuItem");
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(m_delegate->logMenuItemChecked());
    log->trigger();
    EXPECT_TRUE(m_delegate->logMenuItemChecked());
    EXPECT_EQ(ReadFile(m_home.path() + "/Cache/log_config.d"), "state=file");

    // Without a tray icon the close is the user's quit (the core never initialised here, so
    // the process may end at once).
    m_delegate->setKeepsRunningWithoutWindows(false);
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(main->isVisible());
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminations == 1; }));
    menu->findChild<QAction*>("quitMenuItem")->trigger();
    EXPECT_EQ(terminations, 2);
}

// The tray click that activates the program while the own profile stands in the main window's
// place turns the profile back into the main window.
TEST_F(AppDelegateTest, TheTrayClickTurnsTheOwnProfileBackIntoTheMainWindow) {
    QWidget* main = LaunchToMainWindow();
    IMFlipAnimation* flip = IMFlipAnimation::flipAnimation();
    IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
    own->showWindowFrom(main);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !flip->isAnimating() && own->isVisible(); }));
    ASSERT_FALSE(main->isVisible());
    m_delegate->applicationWillBecomeActive();
    m_delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return !flip->isAnimating() && main->isVisible(); }));
    EXPECT_FALSE(own->isVisible());
}

// Closing the own profile always brings the main window back: while Qt still counts the
// hidden main window as the active one (the window manager has not moved the focus yet), and
// when the flip back is cut short (a close reaching the profile, the profile destroyed).
TEST_F(AppDelegateTest, ClosingTheOwnProfileAlwaysBringsTheMainWindowBack) {
    QWidget* main = LaunchToMainWindow();
    IMFlipAnimation* flip = IMFlipAnimation::flipAnimation();
    const auto openOwn = [&] {
        IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
        own->showWindowFrom(main);
        EXPECT_TRUE(
            shelltest::ProcessUntil([&] { return !flip->isAnimating() && own->isVisible(); }));
        EXPECT_FALSE(main->isVisible());
        return own;
    };
    IMUserInfoWindowController* own = openOwn();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(main->isActiveWindow());
    own->close();
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return !flip->isAnimating() && main->isVisible(); }));
    EXPECT_FALSE(own->isVisible());

    own = openOwn();
    own->close();
    ASSERT_TRUE(flip->isAnimating());
    QCloseEvent again;
    QCoreApplication::sendEvent(own, &again);
    EXPECT_FALSE(flip->isAnimating());
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(own->isVisible());

    openOwn()->close();
    ASSERT_TRUE(flip->isAnimating());
    IMUserInfoWindowController::releaseUserInfoWindowController();
    EXPECT_FALSE(flip->isAnimating());
    EXPECT_TRUE(main->isVisible());
}

// A window left off every screen (a monitor unplugged) comes back onto the primary screen;
// one on a screen stays where it is.
TEST_F(AppDelegateTest, ScreenChangesBringWindowsBackOntoTheScreen) {
    Launch();
    QWidget* login = m_delegate->loginWindowController()->window();
    login->show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    login->move(area.topLeft() + QPoint(20, 30));
    const QPoint kept = login->pos();
    m_delegate->applicationDidChangeScreenParameters();
    EXPECT_EQ(login->pos(), kept);
    login->move(area.right() + 2000, area.bottom() + 1500);
    m_delegate->applicationDidChangeScreenParameters();
    EXPECT_TRUE(area.contains(login->frameGeometry().center()))
        << login->frameGeometry().x() << "," << login->frameGeometry().y();
    EXPECT_LE(login->frameGeometry().right(), area.right());
    EXPECT_LE(login->frameGeometry().bottom(), area.bottom());
}

// The about panel from the application menu shows the version the build set.
TEST_F(AppDelegateTest, TheAboutPanelShowsTheBuildsVersion) {
    QMenu* menu = TalvexAppMenu::menu();
    QAction* about = menu->findChild<QAction*>("aboutMenuItem");
    ASSERT_NE(about, nullptr);
    about->trigger();
    AppController* app = AppController::sharedController();
    ASSERT_NE(app->aboutPanel(), nullptr);
    EXPECT_TRUE(app->aboutPanel()->isVisible());
    EXPECT_EQ(app->labelVersion()->text(), QString::fromUtf8("版本 ") + TALVEX_VERSION);
    EXPECT_EQ(AppController::bundleVersion(), TALVEX_VERSION);
    app->aboutPanel()->close();
    // The microblog item opens the product's page, a web address.
    QAction* weibo = menu->findChild<QAction*>("weiboMenuItem");
    ASSERT_NE(weibo, nullptr);
    EXPECT_EQ(TalvexAppMenu::weiboPage().scheme(), "https");
    // A second copy started from the menu starts at its login window.
    EXPECT_NE(menu->findChild<QAction*>("newTalvexMenuItem"), nullptr);
}

// Qt's own texts speak the program's language: a text field's context menu, the calendar.
TEST(ProgramLanguage, QtsOwnTextsAreChinese) {
    ASSERT_TRUE(TalvexAppSetup::installLanguageAndIdentity())
        << "Qt's Chinese translations (qt6-translations-l10n) are not installed";
    QLineEdit field;
    field.setText("x");
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_TRUE(items.join("|").contains(QString::fromUtf8("复制")))
        << items.join("|").toStdString();
    EXPECT_EQ(QLocale().dayName(1), QString::fromUtf8("星期一"));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

// Esc closes the dialogs and the windows of their kind; the main window stays.
TEST(KeyboardConventions, EscapeClosesDialogsAndProfilesOnly) {
    TalvexAppSetup::installKeyboardConventions();
    QWidget profile;
    profile.setObjectName("IMGroupInviteWindow");
    QWidget main;
    main.setObjectName("IMMainWindowController");
    QDialog dialog;
    for (QWidget* w : {static_cast<QWidget*>(&profile), &main, static_cast<QWidget*>(&dialog)}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_Escape);
    }
    EXPECT_FALSE(profile.isVisible());
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(dialog.isVisible());
}

// Without XDG_RUNTIME_DIR a private folder of the user's, mode 0700, takes its place; a set
// one is left alone.
TEST(ProgramLanguage, ARuntimeFolderIsMadeOnlyWhenNoneIsSet) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/somewhere/set");
    TalvexPaths::ensureRuntimeFolder();
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), "/somewhere/set");
    qunsetenv("XDG_RUNTIME_DIR");
    TalvexPaths::ensureRuntimeFolder();
    const QByteArray made = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(made.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(made.constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(WindowGeometry, WindowsStayWholeInsideTheArea) {
    const QRect area(0, 0, 1024, 768);
    const QMargins frame(1, 24, 1, 1);  // a title bar and thin borders
    struct Case {
        QRect client, expected;
    } cases[] = {
        {{100, 100, 280, 600}, {100, 100, 280, 600}},  // inside: unchanged
        {{100, 500, 280, 600}, {100, 167, 280, 600}},  // too low: raised, frame included
        {{100, -400, 280, 600}, {100, 24, 280, 600}},  // above the top: lowered to the title
        {{900, 100, 280, 600}, {743, 100, 280, 600}},  // beyond the right edge
        {{-50, 100, 280, 600}, {1, 100, 280, 600}},    // beyond the left edge
        {{10, 10, 280, 900}, {10, 24, 280, 743}},      // taller than the screen: shrunk
    };
    for (const Case& c : cases)
        EXPECT_EQ(IMWindowGeometry::keepInside(c.client, frame, area), c.expected) << c.client.y();
    // Replacing a window keeps its own size and lines up the tops.
    EXPECT_EQ(IMWindowGeometry::replacingFrame({100, 300, 280, 600}, {280, 480}),
              QRect(100, 300, 280, 480));
    // A drop-down hangs under its anchor, or above it when there is no room below.
    EXPECT_EQ(IMWindowGeometry::dropDownFrame({50, 100, 200, 30}, 98, area),
              QRect(51, 130, 198, 98));
    EXPECT_EQ(IMWindowGeometry::dropDownFrame({50, 700, 200, 30}, 98, area),
              QRect(51, 602, 198, 98));
}

// The login -> main -> login cycle with real frames: the parent starts this file again on a
// 1024x768 virtual display with a window manager, where the child drives the switch twice.
const char* const kGeometryChild = "TALVEX_GEOMETRY_CHILD";

TEST(WindowGeometryXvfb, LoginMainLoginKeepsEveryWindowWhole) {
    if (getenv(kGeometryChild)) GTEST_SKIP() << "the child runs the windows";
    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(
        kGeometryChild, "AppDelegateTest.GeometryChild*", {}, "1024x768x24", true));
}

TEST_F(AppDelegateTest, GeometryChildUnderAWindowManager) {
    if (!getenv(kGeometryChild)) GTEST_SKIP() << "runs under Xvfb only";
    windowtest::CTableAccountStore store;
    TStoredAccount a;
    a.accountId = "916000001";
    a.passwordDigest = "digest";
    a.rememberPassword = true;
    a.internalId = "1";
    TStoredAccount b = a;
    b.accountId = "916000002";
    store.list = {a, b};
    store.lastLoginId = "916000001";
    IMAccountHandler::getAccountHandler()->setStore(&store);
    IMAccountHandler::getAccountHandler()->disposeAccountHandler();
    Launch();
    IMLoginWindowController* loginController = m_delegate->loginWindowController();
    QWidget* login = loginController->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login));
    QTest::qWait(300);
    const QSize loginSize = login->size();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1024, 768));
    // A framed window must have been framed for real; the borderless login window has none.
    auto whole = [&](QWidget* w) {
        const bool frameless = w->windowFlags().testFlag(Qt::FramelessWindowHint);
        return screen.contains(w->frameGeometry()) &&
               (frameless || w->frameGeometry() != w->geometry());
    };
    // The whole screen, window-manager frames included, for a person to look at.
    const QString shots = QString(TALVEX_BUILD_DIR) + "/window_geometry";
    QDir().mkpath(shots);
    auto shot = [&](const QString& name) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name);
    };
    auto where = [](QWidget* w) {
        auto text = [](const QRect& r) {
            return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        return (text(w->frameGeometry()) + " client " + text(w->geometry())).toStdString();
    };

    // The stored accounts' list hangs right under the account field.
    IMAccountPopUpButton* drop = loginController->accountPopUpButton();
    drop->togglePopup();
    ASSERT_TRUE(drop->listWindow() && QTest::qWaitForWindowExposed(drop->listWindow()));
    const QRect field(loginController->accountTextField()->mapToGlobal(QPoint(0, 0)),
                      loginController->accountTextField()->size());
    const QRect list = drop->listWindow()->frameGeometry();
    EXPECT_LE(std::abs(list.top() - (field.bottom() + 1)), 2)
        << list.top() << " " << field.bottom();
    EXPECT_LE(std::abs(list.left() - field.left()), 2);
    shot("login_accounts.png");
    drop->togglePopup();

    // Low on the screen: the main window, taller than the login window, must still fit.
    login->move(300, 520);
    QTest::qWait(300);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_delegate->initializeMainWindow();
        m_delegate->loadMainWindow();
        QWidget* main = m_delegate->mainWindowController()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        auto* morph = IMFrameAnimationController::frameAnimationController();
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return !morph->isRun(); }));
        QTest::qWait(300);
        EXPECT_TRUE(whole(main)) << where(main);
        EXPECT_FALSE(login->isVisible());
        // The state machine lets the login window go once the main window is up.
        m_delegate->disposeLoginWindowController();
        shot(QString("main_%1.png").arg(round));
        // A forced sign-out: back to the login window, which keeps its own size.
        m_delegate->loadLoginWindow();
        login = m_delegate->loginWindowController()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(login));
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return !morph->isRun(); }));
        QTest::qWait(300);
        EXPECT_EQ(login->size(), loginSize);
        EXPECT_TRUE(whole(login)) << where(login);
        EXPECT_FALSE(main->isVisible());
        shot(QString("login_after_signout_%1.png").arg(round));
        m_delegate->disposeMainWindowController();
        // The second sign-in starts from a login window near the top.
        login->move(300, 0);
        QTest::qWait(300);
    }
    m_delegate.reset();
    IMAccountHandler::getAccountHandler()->setStore(nullptr);
    IMAccountHandler::getAccountHandler()->disposeAccountHandler();
}

}  // namespace
