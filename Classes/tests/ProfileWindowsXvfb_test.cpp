// The buddy profile window against the loopback service under Xvfb: the test starts itself
// again on a virtual X display, where the child signs Alice in, opens Bob's profile from the
// buddy list's menu and from his chat window's portrait, checks the details the service keeps
// for him (region, birthday, level), renames him in place and sees the new name in the
// service's record, the buddy list and the chat window's title; the grabs go to PNG files in
// the build tree, which the parent checks are real pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyMenus.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/tests/PortraitPattern.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_PROFILE_WINDOWS_CHILD";

QString ShotDir() { return QString(TALVEX_BUILD_DIR) + "/profile_shots"; }
QString U(const char* s) { return QString::fromUtf8(s); }

using shelltest::HalvesPng;
using shelltest::ShowsHalves;

TEST(ProfileWindowsXvfbTest, BuddyProfileAgainstTheService) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    QFile::remove(ShotDir() + "/buddy_profile.png");
    QFile::remove(ShotDir() + "/own_profile.png");
    shelltest::RunChildUnderXvfb(kChild,
                                 "ProfileWindowsChildTest.BuddyProfileFromTheListAndTheChatWindow",
                                 {}, "1024x768x24", true);
    if (HasFatalFailure()) return;
    for (const char* name : {"/buddy_profile.png", "/own_profile.png"})
        shelltest::ExpectPicture(ShotDir() + name);
}

QString PortraitShotDir() { return QString(TALVEX_BUILD_DIR) + "/portrait_shots"; }

TEST(ProfileWindowsXvfbTest, PortraitChangedDuringTheSession) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    QDir(PortraitShotDir()).removeRecursively();
    shelltest::RunChildUnderXvfb(kChild, "ProfileWindowsChildTest.PortraitChanged*", {},
                                 "1024x768x24", true);
    if (HasFatalFailure()) return;
    for (const char* name : {"/buddy_profile.png", "/chat.png", "/main.png"})
        shelltest::ExpectPicture(PortraitShotDir() + name);
}

class ProfileWindowsChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
        startShell(talvex::testing::CLoginService::SampleAccounts());
        chatwnd::InstallChatWindowFactory();
    }
    // Bob's record in Alice's buddy list, once it is there.
    static IMBuddyInfo* Bob() {
        for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
            if (b->sID == "916000002") return b;
        return nullptr;
    }
    // Waits out a running flip; then `to` stands alone and holds the keyboard, and `from`
    // (when given) is hidden, with nothing of the turn left on the screen.
    static void ExpectFlippedTo(QWidget* to, QWidget* from) {
        IMFlipAnimation* flip = IMFlipAnimation::flipAnimation();
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return !flip->isAnimating(); }, 30000));
        EXPECT_EQ(flip->animationWindow(), nullptr);
        EXPECT_TRUE(to->isVisible());
        if (from) {
            EXPECT_FALSE(from->isVisible());
        }
        EXPECT_TRUE(shelltest::ProcessUntil(
            [&] { return QApplication::activeWindow() == to->window(); }, 30000))
            << (QApplication::activeWindow()
                    ? QApplication::activeWindow()->objectName().toStdString()
                    : std::string("no active window"));
    }
};

TEST_F(ProfileWindowsChildTest, BuddyProfileFromTheListAndTheChatWindow) {
    IMMainWindowController* main = signIn("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return Bob() != nullptr; }, 30000));
    const int handle = Bob()->handle;
    main->mainOutlineView()->expandAll();

    // From the buddy list's menu.
    IMBuddyOutlineViewDataSource* ds = main->dataSource();
    const auto rows = ds->indexesForBuddy(handle);
    ASSERT_FALSE(rows.empty());
    IMOutlineView* view = main->mainOutlineView();
    const QPoint at = view->visualRect(rows[0]).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &event);
    QMenu* menu = main->menuForShowWithOutlineView(view);
    ASSERT_NE(menu, nullptr);
    menu->hide();
    QAction* profileItem = IMBuddyMenus::itemWithTag(menu, 2011);
    ASSERT_TRUE(profileItem->isEnabled());
    profileItem->trigger();
    IMBuddyInfoController* profiles = IMBuddyInfoController::getBuddyInfoController();
    IMBuddyInfoWindowController* w = profiles->getBuddyInfoWindowControllerWithBuddyID(handle);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The details the service keeps for Bob arrive after the window opened.
    const QString region = U("法国    Auvergne-Rhône-Alpes    罗讷省");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return w->field("regionTextField")->text() == region; }, 30000))
        << w->field("regionTextField")->text().toStdString();
    EXPECT_TRUE(w->field("birthdayTextField")->text().startsWith(U("12月22日")))
        << w->field("birthdayTextField")->text().toStdString();
    EXPECT_EQ(w->findChild<QWidget*>("levelView")->toolTip(), U("等级: 40"));
    EXPECT_EQ(w->showNameInputView()->title(), "Bob");

    // Renamed in place: the service's record, the buddy list and the chat window follow.
    QLineEdit* field = w->showNameInputView()->inputTextField();
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, "Bobby");
    QTest::mouseClick(w->field("regionTextField"), Qt::LeftButton);  // a click elsewhere
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            return m_service->Command("lists 916000001").find("\"local_name\": \"Bobby\"") !=
                   std::string::npos;
        },
        30000))
        << m_service->Command("lists 916000001");
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return Bob()->showName == "Bobby"; }, 30000));
    EXPECT_EQ(w->showNameInputView()->title(), "Bobby");
    const auto listed = ds->indexesForBuddy(handle);
    ASSERT_FALSE(listed.empty());
    EXPECT_TRUE(listed[0].data(Qt::AccessibleTextRole).toString().startsWith("Bobby"))
        << listed[0].data(Qt::AccessibleTextRole).toString().toStdString();
    QDir().mkpath(ShotDir());
    ASSERT_TRUE(w->grab().save(ShotDir() + "/buddy_profile.png"));

    // Back to the chat window with the flip, then from its portrait to the profile and, closing
    // the profile, back again: after each turn only its target stands, with the keyboard.
    w->returnButton()->click();
    ImChatWndController* chat = CConversationController::GetInstance()->FindByContact(handle);
    ASSERT_NE(chat, nullptr);
    auto* chatWindow = dynamic_cast<chatwnd::ImChatWindow*>(chat);
    ASSERT_NE(chatWindow, nullptr);
    ExpectFlippedTo(chatWindow->window(), w);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return chatWindow->window()->windowTitle().contains("Bobby"); }, 10000))
        << chatWindow->window()->windowTitle().toStdString();
    auto* portrait = chatWindow->window()->findChild<QToolButton*>("buddyPortraitBtn");
    ASSERT_NE(portrait, nullptr);
    ASSERT_TRUE(portrait->isEnabled());
    portrait->click();
    w = profiles->getBuddyInfoWindowControllerWithBuddyID(handle);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->entranceType(), 1);
    ExpectFlippedTo(w, chatWindow->window());
    w->close();
    ExpectFlippedTo(chatWindow->window(), nullptr);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return profiles->getBuddyInfoWindowControllerWithBuddyID(handle) == nullptr; }));
    EXPECT_TRUE(chat->isVisible());

    // The own profile from the main window's portrait takes the main window's place: a new
    // nickname and gender reach the service and come back in the model.
    main->userImageButton()->click();
    IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
    ExpectFlippedTo(own, main->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(own));
    EXPECT_EQ(own->nicknameInputView()->title(), "Alice");
    EXPECT_TRUE(own->field("birthdayTextField")->text().startsWith(U("1991年2月4日")))
        << own->field("birthdayTextField")->text().toStdString();
    EXPECT_EQ(own->field("zodiacTextField")->text(), U("马"));
    EXPECT_EQ(own->genderBox()->currentIndex(), 2);
    QTest::mouseClick(own->nicknameInputView()->inputTextField(), Qt::LeftButton);
    own->nicknameInputView()->inputTextField()->selectAll();
    QTest::keyClicks(own->nicknameInputView()->inputTextField(), "Alicia");
    QTest::keyClick(own->nicknameInputView()->inputTextField(), Qt::Key_Return);
    own->bloodBox()->setCurrentIndex(3);
    QDir().mkpath(ShotDir());
    ASSERT_TRUE(own->grab().save(ShotDir() + "/own_profile.png"));
    own->commitButton()->click();
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            const std::string info = m_service->Command("account_info 916000001");
            return info.find("\"nickname\": \"Alicia\"") != std::string::npos &&
                   info.find("\"blood-type\": \"3\"") != std::string::npos;
        },
        30000))
        << m_service->Command("account_info 916000001");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return IMUserInfoReader::getUserInfoReader()->userNickname() == "Alicia"; }, 30000));
    // Saving closed the profile, which turned back into the main window.
    ExpectFlippedTo(main->window(), own);
    IMUserInfoWindowController::releaseUserInfoWindowController();
    quit();
}

// A portrait that Bob's account gets during Alice's session replaces the default one in his
// buddy list cell, his open chat window and his open profile, none of them reopened.
TEST_F(ProfileWindowsChildTest, PortraitChangedDuringTheSessionReachesEveryOpenWindow) {
    IMMainWindowController* main = signIn("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return Bob() != nullptr; }, 30000));
    const int handle = Bob()->handle;
    main->mainOutlineView()->expandAll();
    IMBuddyInfoWindowController* profile =
        IMBuddyInfoController::getBuddyInfoController()->showBuddyInfoWindowWithBuddyID(handle, 0,
                                                                                        0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(profile));
    ImChatWndController* chat =
        CConversationController::GetInstance()->CreateConversationWnd(nullptr, handle, 0, 1);
    chat->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat->window()));
    auto* chatPortrait = chat->window()->findChild<QToolButton*>("buddyPortraitBtn");
    ASSERT_NE(chatPortrait, nullptr);
    IMBuddyOutlineViewDataSource* ds = main->dataSource();
    const auto cell = [&] {
        const auto rows = ds->indexesForBuddy(handle);
        return rows.empty()
                   ? QImage()
                   : rows[0].data(IMBuddyOutlineViewDataSource::kPortraitRole).value<QImage>();
    };
    ASSERT_FALSE(ShowsHalves(cell()));
    ASSERT_FALSE(ShowsHalves(chatPortrait->icon()));
    ASSERT_FALSE(ShowsHalves(profile->portraitButton()->icon()));
    int repaints = 0;
    QObject::connect(
        ds, &QAbstractItemModel::dataChanged, profile,
        [&](const QModelIndex& from, const QModelIndex& to) {
            for (const QModelIndex& i : ds->indexesForBuddy(handle))
                if (i.row() >= from.row() && i.row() <= to.row() && i.parent() == from.parent())
                    ++repaints;
        });

    const std::string answer =
        m_service->Command("portrait 916000002 " + HalvesPng().toHex().toStdString() + " notify");
    ASSERT_NE(answer.find("\"ok\": true"), std::string::npos) << answer;
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            return ShowsHalves(cell()) && ShowsHalves(chatPortrait->icon()) &&
                   ShowsHalves(profile->portraitButton()->icon());
        },
        30000))
        << "cell " << ShowsHalves(cell()) << ", chat window " << ShowsHalves(chatPortrait->icon())
        << ", profile " << ShowsHalves(profile->portraitButton()->icon());
    EXPECT_GT(repaints, 0);
    EXPECT_EQ(profile->portraitButton()->accessibleDescription(), "portrait");
    EXPECT_NE(Bob()->portraitChecksum, 0);
    // The own portrait the service keeps for Alice reached the own-profile model.
    EXPECT_TRUE(shelltest::ProcessUntil(
        [] { return IMUserInfoReader::getUserInfoReader()->portraitImage.size() == QSize(96, 96); },
        30000));
    QDir().mkpath(PortraitShotDir());
    EXPECT_TRUE(profile->grab().save(PortraitShotDir() + "/buddy_profile.png"));
    EXPECT_TRUE(chat->window()->grab().save(PortraitShotDir() + "/chat.png"));
    EXPECT_TRUE(main->window()->grab().save(PortraitShotDir() + "/main.png"));
    quit();
}

}  // namespace
