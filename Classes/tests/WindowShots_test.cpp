// The real windows against the loopback service under Xvfb: the test starts itself again on
// a virtual X display, where the child signs Alice (300 contacts) in through the login
// window, watches the main window's buddy list follow Bob's presence and the service record
// the own presence chosen in the main window, and grabs the login window, the sign-in
// progress and the main window to PNG files in the build tree; the parent then checks the
// files are real pictures.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"
#include "qzlib/QzAccount.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_WINDOW_SHOTS_CHILD";

QString ShotDir() { return QString(TALVEX_BUILD_DIR) + "/window_shots"; }

using shelltest::ExpectPicture;

void Save(QWidget* w, const char* name) {
    QDir().mkpath(ShotDir());
    ASSERT_TRUE(w->grab().save(ShotDir() + "/" + name)) << name;
}

TEST(WindowShotsTest, SignInUnderXvfbGrabsTheWindows) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    QDir(ShotDir()).removeRecursively();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChild, "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The X keyboard library hands strndup a buffer without a terminating zero; that is within
    // its bound, but a sanitizer's strict string checks read it as an overflow.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("xvfb-run",
                {"-a", "-s", "-screen 0 1024x768x24", QCoreApplication::applicationFilePath(),
                 "--gtest_filter=WindowShotsChildTest.*"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray out = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    ExpectPicture(ShotDir() + "/login.png", QSize(200, 300));
    EXPECT_FALSE(QImage(ShotDir() + "/status_menu.png").isNull());
    ExpectPicture(ShotDir() + "/signing_in.png", QSize(200, 300));
    ExpectPicture(ShotDir() + "/main_300_contacts.png", QSize(200, 400));
}

class WindowShotsChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by WindowShotsTest";
        startShell(shelltest::SampleAccountsWithContacts(300, {"916000002"}));
    }
    // The drawn controls as a user meets them: a buddy row under the pointer, the status menu
    // dropped from the main window, and the own profile with its birthday area under the
    // pointer; the profile turns back into the main window at the end.
    void grabLooks(IMMainWindowController* main) {
        IMOutlineView* list = main->mainOutlineView();
        QModelIndex row;
        // The second buddy row of the list (the first may be selected).
        int buddies = 0;
        for (QModelIndex i = list->model()->index(0, 0); i.isValid() && !row.isValid();
             i = list->indexBelow(i))
            if (i.parent().isValid() && ++buddies == 2) row = i;
        ASSERT_TRUE(row.isValid());
        QTest::mouseMove(list->viewport(), list->visualRect(row).center());
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return list->viewport()->underMouse(); }));
        QCoreApplication::processEvents();
        Save(main->window(), "main_hover_row.png");
        IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
        QWidget* popup = menu->popUpWindow();
        QTest::mouseClick(menu->statusPopUpButton(), Qt::LeftButton);
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return popup->isVisible(); }));
        // The menu drops 4 points below its button, centred on it, as the window manager
        // shows it.
        const QRect button(menu->statusPopUpButton()->mapToGlobal(QPoint(0, 0)),
                           menu->statusPopUpButton()->size());
        EXPECT_EQ(popup->geometry().top(), button.bottom() + 1 + 4);
        EXPECT_LE(std::abs(popup->geometry().center().x() - button.center().x()), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        Save(popup, "main_status_menu.png");
        IMStatusMenuView* items = menu->statusPopUpButton()->menuWindow()->view();
        QTest::mouseMove(items, items->itemRects()[2].center());
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return items->currentSelectedIndex() == 2; }));
        Save(popup, "main_status_menu_hover.png");
        const QRect around = main->window()->frameGeometry().united(popup->frameGeometry());
        QGuiApplication::primaryScreen()
            ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
            .save(ShotDir() + "/main_status_menu_screen.png");
        popup->hide();
        IMUserInfoWindowController* profile =
            IMUserInfoWindowController::getUserInfoWindowController();
        QTest::mouseClick(main->userImageButton(), Qt::LeftButton);
        ASSERT_TRUE(shelltest::ProcessUntil([&] {
            return profile->isVisible() && !IMFlipAnimation::flipAnimation()->isAnimating();
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(profile));
        Save(profile, "own_profile.png");
        QWidget* birthday = profile->birthdayTouchBackgroundView();
        QTest::mouseMove(birthday, birthday->rect().center());
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return birthday->underMouse(); }));
        QCoreApplication::processEvents();
        Save(profile, "own_profile_birthday_hover.png");
        QTest::mouseMove(profile->moodPhraseInputView(),
                         profile->moodPhraseInputView()->rect().center());
        ASSERT_TRUE(
            shelltest::ProcessUntil([&] { return profile->moodPhraseInputView()->underMouse(); }));
        QCoreApplication::processEvents();
        Save(profile, "own_profile_mood_hover.png");
        profile->close();
        ASSERT_TRUE(shelltest::ProcessUntil([&] {
            return main->window()->isVisible() && !IMFlipAnimation::flipAnimation()->isAnimating();
        }));
        QTest::mouseMove(main->moodPhraseInputView(), main->moodPhraseInputView()->rect().center());
        QCoreApplication::processEvents();
        Save(main->window(), "main_mood_hover.png");
    }
};

TEST_F(WindowShotsChildTest, SignsInThroughTheWindowsAndFollowsTheService) {
    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
    CLoginController* machine = CLoginController::GetInstance();
    IMLoginWindowController* login = m_delegate->loginWindowController();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login->window()));

    // The user types the account and password and picks a presence from the status menu.
    QTest::keyClicks(login->accountTextField(), "916000001");
    QTest::keyClicks(login->passwordTextField(), "alice-pass1");
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    EXPECT_FALSE(menu->itemWithTag(6002)->isVisible());  // login mode
    menu->itemWithTag(6001)->trigger();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return menu->getCurMenuItemID() == 6001; }));
    Save(login->window(), "login.png");
    // The whole screen, as the window manager shows it: the login window has no frame of its
    // own there.
    QDir().mkpath(ShotDir());
    QGuiApplication::primaryScreen()->grabWindow(0).save(ShotDir() + "/login_screen.png");
    // The status menu drops as its own rounded window below the button.
    QWidget* popup = menu->popUpWindow();
    QTest::mouseClick(menu->statusPopUpButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    Save(popup, "status_menu.png");
    popup->hide();

    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return machine->GetCurrentState() == 3; }, 30000));
    // Signing in: locked controls, the cancel look and the progress bar.
    if (m_delegate->loginWindowController()) {
        EXPECT_TRUE(login->progressIndicator()->isVisible());
        EXPECT_EQ(login->loginButton()->accessibleName(), windowtest::U("取消"));
        Save(login->window(), "signing_in.png");
    }
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return machine->GetCurrentState() == 4; }, 30000))
        << "state " << machine->GetCurrentState();
    IMMainWindowController* main = m_delegate->mainWindowController();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));

    // The buddy list: the service's lists and buddies, found through the accessible texts.
    IMBuddyOutlineViewDataSource* ds = main->dataSource();
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return IMContactReader::getContactReader()->getAllBuddy().size() >= 300; }, 30000));
    main->mainOutlineView()->expandAll();
    QStringList texts;
    for (QModelIndex i = ds->index(0, 0); i.isValid(); i = main->mainOutlineView()->indexBelow(i))
        texts << i.data(Qt::AccessibleTextRole).toString();
    auto has = [&](const QString& prefix) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const QString& t) { return t.startsWith(prefix); });
    };
    EXPECT_TRUE(has("Friends (")) << texts.mid(0, 12).join("|").toStdString();
    EXPECT_TRUE(has("Family (")) << texts.mid(0, 12).join("|").toStdString();
    EXPECT_TRUE(has("Bob")) << texts.mid(0, 12).join("|").toStdString();
    EXPECT_TRUE(has("Carol")) << texts.mid(0, 12).join("|").toStdString();
    EXPECT_EQ(main->userNicknameTextField()->text(), "Alice");
    // Bob's portrait comes from the service (96 pixels, drawn there); the others, who have
    // none, show generated ones.
    const auto bobPortrait = [&] {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->showName == "Bob") return b->portraitImage.size();
        return QSize();
    };
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return bobPortrait() == QSize(96, 96); }, 20000))
        << bobPortrait().width();
    Save(main->window(), "main_300_contacts.png");

    // Bob signs in elsewhere: his row stops being grey; the selection stays where it was.
    const auto digest = [&](const char* password) {
        return qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf(m_service->PwdDomain() + ":" + password),
            qzsys::txtutil::hex_case_lower);
    };
    auto bobRows = [&] {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->showName == "Bob") return ds->indexesForBuddy(b->handle);
        return std::vector<QModelIndex>{};
    };
    ASSERT_FALSE(bobRows().empty());
    auto bobOnline = [&] {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->showName == "Bob") return b->isOnline();
        return false;
    };
    EXPECT_FALSE(bobOnline());
    // The list is reloaded when the morph into the main window ends.
    ASSERT_TRUE(shelltest::ProcessUntil(
        [] { return !IMFrameAnimationController::frameAnimationController()->isRun(); }));
    const QModelIndex selected = ds->indexForGroup(2);
    main->mainOutlineView()->setCurrentIndex(selected);
    const std::wstring bobSid = L"916000002", bobDigest = digest("bob & = pass");
    const int bob = QzCreateAgent();
    ASSERT_EQ(
        QzAgentInit(bob, {bobSid.c_str(), nullptr, nullptr, nullptr, bobDigest.c_str(), 1, 400}),
        0);
    ASSERT_EQ(QzLogon(bob, 0, 0), 0);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            auto rows = bobRows();
            return bobOnline() && !rows.empty() &&
                   !rows[0].data(IMBuddyOutlineViewDataSource::kPortraitGreyRole).toBool() &&
                   !rows[0]
                        .data(IMBuddyOutlineViewDataSource::kStatusImageRole)
                        .toString()
                        .isEmpty();
        },
        30000));
    EXPECT_EQ(main->mainOutlineView()
                  ->currentIndex()
                  .data(IMBuddyOutlineViewDataSource::kNodeIDRole)
                  .toInt(),
              2);
    QzDeleteAgent(bob);

    // Alice turns busy from the main window's status menu: the service has it.
    menu->itemWithTag(6002)->trigger();
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            return m_service->State("916000001").find("\"presence\": 600") != std::string::npos;
        },
        30000))
        << m_service->State("916000001");
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return IMUserInfoReader::getUserInfoReader()->loginStatus == 600; }, 30000));

    // Alice edits her mood phrase in the main window: the service's account has it, and the
    // window shows what the core reloaded.
    QLineEdit* mood = main->moodPhraseInputView()->inputTextField();
    QTest::mouseClick(mood, Qt::LeftButton);
    ASSERT_TRUE(main->moodPhraseInputView()->isEditing());
    mood->selectAll();
    QTest::keyClicks(mood, "on holiday");
    QTest::keyClick(mood, Qt::Key_Return);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            return m_service->Command("account_info 916000001")
                       .find("\"impresa\": \"on holiday\"") != std::string::npos;
        },
        30000))
        << m_service->Command("account_info 916000001");
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return IMUserInfoReader::getUserInfoReader()->userMoodPhrase() == "on holiday"; },
        30000));

    grabLooks(main);

    // Quitting takes every alert down and signs out first.
    IMAlertController::alertController()->showAlertWithAlertType(0, "", "left open", false,
                                                                 main->window());
    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    EXPECT_TRUE(IMAlertController::alertController()->openAlerts().empty());
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }, 30000));
    m_delegate->applicationWillTerminate();
}

}  // namespace
