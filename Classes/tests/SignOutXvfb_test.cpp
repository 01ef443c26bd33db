// Signing out and switching user under Xvfb with openbox: the child signs Alice in against the
// loopback service and opens the windows of her account (two buddy profiles, a chat, the
// settings and add-buddy windows, her own profile), signs out, and finds only the login window
// left; then again from offline browsing, leaving by "切换用户"; then Cleo signs in and nothing
// of Alice's account shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/App/TalvexApplication.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/XvfbChild.h"

namespace {

const char* const kChild = "TALVEX_SIGN_OUT_CHILD";

TEST(SignOutXvfbTest, NoWindowOfTheOldAccountStays) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    shelltest::RunChildUnderXvfb(kChild, "SignOutChildTest.SignOutAndSwitchUser*", {},
                                 "1024x768x24", true);
}

TEST(SignOutXvfbTest, TheOwnProfileNeverQuitsTheProgramWithoutATray) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    shelltest::RunChildUnderXvfb(kChild, "SignOutChildTest.TheOwnProfiles*", {}, "1024x768x24",
                                 true);
}

class SignOutChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
        startShell(talvex::testing::CLoginService::SampleAccounts());
        chatwnd::InstallChatWindowFactory();
    }
    static IMBuddyInfo* Buddy(const QString& name) {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->showName == name) return b;
        return nullptr;
    }
    static int State() { return CLoginController::GetInstance()->GetCurrentState(); }
    // The shown top-level windows other than `except`, by name.
    static QStringList ShownWindows(QWidget* except) {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != except && !qobject_cast<QMenu*>(w))
                out << (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName())
                    << w->windowTitle();
        return out;
    }
    // Opens every kind of window the account has, the own profile last (it takes the main
    // window's place); the main window once it is hidden behind the profile.
    void openTheAccountsWindows(IMMainWindowController* main) {
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return Buddy("Bob") && Buddy("Carol"); }, 30000));
        IMBuddyInfoController* profiles = IMBuddyInfoController::getBuddyInfoController();
        for (const char* name : {"Bob", "Carol"}) {
            IMBuddyInfoWindowController* w =
                profiles->showBuddyInfoWindowWithBuddyID(Buddy(name)->handle, 0, 0);
            ASSERT_NE(w, nullptr) << name;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << name;
        }
        main->sendInstantMessage(Buddy("Bob")->handle, true);
        ImChatWndController* chat =
            CConversationController::GetInstance()->FindByContact(Buddy("Bob")->handle);
        ASSERT_NE(chat, nullptr);
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return chat->isVisible(); }, 10000));
        {
            // The settings window reads the account's permissions; this fixture has no reader
            // for them, so the window's alert about it is answered.
            windowtest::CAlertAnswerer answer;
            main->buttonPressed(main->toolButtons()[3]);  // settings
        }
        QDialog* settings = IMSettingWindowController::getSettingWindowController()->loadedWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        main->showAddBuddyInfoWindowWithBuddyID(std::nullopt);
        QDialog* add =
            IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController()->loadedWindow();
        ASSERT_NE(add, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
        main->userImageButton()->click();
        IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
        EXPECT_TRUE(shelltest::ProcessUntil(
            [&] { return !IMFlipAnimation::flipAnimation()->isAnimating() && own->isVisible(); },
            30000));
        // Carol's profile, the chat (Bob's profile turned into it), the settings and add-buddy
        // windows and the own profile: a name and a title each.
        EXPECT_GE(ShownWindows(main->window()).size(), 2 * 5)
            << ShownWindows(main->window()).join(" | ").toStdString();
    }
    // Waits for the login window and checks it stands alone.
    void expectOnlyTheLoginWindow(const char* when) {
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return State() == 2; }, 30000)) << when;
        IMLoginWindowController* login = m_delegate->loginWindowController();
        ASSERT_NE(login, nullptr) << when;
        EXPECT_TRUE(shelltest::ProcessUntil(
            [&] {
                return login->window()->isVisible() && ShownWindows(login->window()).isEmpty() &&
                       !IMFrameAnimationController::frameAnimationController()->isRun();
            },
            30000))
            << when << ": " << ShownWindows(login->window()).join(" | ").toStdString();
        EXPECT_EQ(
            IMBuddyInfoController::getBuddyInfoController()
                ->getBuddyInfoWindowControllerWithBuddyID(Buddy("Bob") ? Buddy("Bob")->handle : 0),
            nullptr)
            << when;
    }
    void returnAndSave(const bool& quitAsked) {
        IMMainWindowController* main = signIn("916000001", "alice-pass1");
        ASSERT_NE(main, nullptr);
        IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
        // The main window stands once the morph from the login window is over.
        ASSERT_TRUE(shelltest::ProcessUntil(
            [] { return !IMFrameAnimationController::frameAnimationController()->isRun(); },
            30000));
        // Everything the close queued has run once a timer queued after it fires.
        const auto settled = [] {
            bool fired = false;
            QTimer::singleShot(0, [&] { fired = true; });
            return shelltest::ProcessUntil([&] { return fired; }, 10000);
        };
        for (const char* button : {"returnButton", "commitButton"}) {
            SCOPED_TRACE(button);
            main->userImageButton()->click();
            ASSERT_TRUE(shelltest::ProcessUntil(
                [&] {
                    return !IMFlipAnimation::flipAnimation()->isAnimating() && own->isVisible();
                },
                30000));
            auto* b = own->findChild<QAbstractButton*>(button);
            ASSERT_NE(b, nullptr);
            QTest::mouseClick(b, Qt::LeftButton);
            ASSERT_TRUE(shelltest::ProcessUntil(
                [&] {
                    return !IMFlipAnimation::flipAnimation()->isAnimating() &&
                           main->window()->isVisible();
                },
                30000))
                << "shown: " << ShownWindows(nullptr).join(" | ").toStdString()
                << "; alerts: " << windowtest::OpenAlertTexts().join(" | ").toStdString();
            ASSERT_TRUE(settled());
            EXPECT_FALSE(quitAsked);
            EXPECT_FALSE(own->isVisible());
        }
        // The rule itself stands: the close of a last window that hands over to none quits.
        main->window()->hide();
        {
            QWidget last;
            last.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&last));
            last.close();
            EXPECT_TRUE(shelltest::ProcessUntil([&] { return quitAsked; }, 10000))
                << ShownWindows(nullptr).join(" | ").toStdString();
        }
        main->window()->show();
    }
    IMMainWindowController* signInAgain(const char* account, const char* password) {
        IMLoginWindowController* login = m_delegate->loginWindowController();
        if (!login) return nullptr;
        login->accountTextField()->clear();
        QTest::keyClicks(login->accountTextField(), account);
        login->passwordTextField()->clear();
        QTest::keyClicks(login->passwordTextField(), password);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return State() == 4; }, 30000));
        IMMainWindowController* main = m_delegate->mainWindowController();
        if (main) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(main->window()));
        }
        return main;
    }
};

TEST_F(SignOutChildTest, SignOutAndSwitchUserLeaveNoWindowOfTheAccount) {
    IMMainWindowController* main = signIn("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    ASSERT_NO_FATAL_FAILURE(openTheAccountsWindows(main));
    // The profiles hear that the account is going offline with it; then the log-off item.
    main->selectedMenuItemID(IMStatusMenuController::kLogOff);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheLoginWindow("signed out"));

    // Offline browsing, left by switching user. The open profiles follow the state: going
    // offline, a buddy's local name is no longer edited.
    main = signInAgain("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->segmentedControl()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(openTheAccountsWindows(main));
    IMBuddyInfoController* profiles = IMBuddyInfoController::getBuddyInfoController();
    IMBuddyInfoWindowController* bob =
        profiles->getBuddyInfoWindowControllerWithBuddyID(Buddy("Bob")->handle);
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->showNameInputView()->isEnable());
    main->selectedMenuItemID(IMStatusMenuController::kOffline);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return State() == 7; }, 30000));
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return !bob->showNameInputView()->isEnable(); }))
        << "offline, the local name is not edited";
    main->selectedMenuItemID(IMStatusMenuController::kLogOff);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheLoginWindow("switched user"));

    // Another account: its own name, its own list, no window of Alice's.
    main = signInAgain("916000003", "cleo-pass3");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return main->userNicknameTextField()->text() == "Cleo"; }, 30000))
        << main->userNicknameTextField()->text().toStdString();
    EXPECT_EQ(Buddy("Carol"), nullptr) << "Alice's buddies are not Cleo's";
    EXPECT_TRUE(ShownWindows(main->window()).isEmpty())
        << ShownWindows(main->window()).join(" | ").toStdString();
    quit();
}

// Openbox shows no tray: the program's rule is that closing its last window quits. The own
// profile's 返回 and 保存 close the profile while it flips back to the main window, which
// must never count as that.
TEST_F(SignOutChildTest, TheOwnProfilesReturnAndSaveNeverQuit) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    bool quitAsked = false;
    TalvexApplication::InstallLastWindowRule(
        *qApp, [] { return false; }, [&] { quitAsked = true; });
    // Qt tells of a last window closed only inside its event loop: the steps run there.
    QTimer::singleShot(0, qApp, [&] {
        returnAndSave(quitAsked);
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    quit();
}

}  // namespace
