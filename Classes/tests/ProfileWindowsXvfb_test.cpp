// The buddy profile window against the loopback service under Xvfb: the test starts itself
// again on a virtual X display, where the child signs Alice in, opens Bob's profile from the
// buddy list's menu and from his chat window's portrait, checks the details the service keeps
// for him (region, birthday, level), renames him in place and sees the new name in the
// service's record, the buddy list and the chat window's title; the grabs go to PNG files in
// the build tree, which the parent checks are real pictures.
#include <gtest/gtest.h>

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
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Controller/TalvexAppDelegate.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyMenus.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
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

TEST(ProfileWindowsXvfbTest, BuddyProfileAgainstTheService) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    QFile::remove(ShotDir() + "/buddy_profile.png");
    QFile::remove(ShotDir() + "/own_profile.png");
    shelltest::RunChildUnderXvfb(kChild, "ProfileWindowsChildTest.*", {}, "1024x768x24", true);
    if (HasFatalFailure()) return;
    for (const char* name : {"/buddy_profile.png", "/own_profile.png"})
        shelltest::ExpectPicture(ShotDir() + name);
}

class ProfileWindowsChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
        startShell(talvex::testing::CLoginService::SampleAccounts());
        chatwnd::InstallChatWindowFactory();
    }
};

TEST_F(ProfileWindowsChildTest, BuddyProfileFromTheListAndTheChatWindow) {
    IMMainWindowController* main = signIn("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    IMContactReader* contacts = IMContactReader::getContactReader();
    const auto bob = [&]() -> IMBuddyInfo* {
        for (IMBuddyInfo* b : contacts->getAllBuddy())
            if (b->sID == "916000002") return b;
        return nullptr;
    };
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return bob() != nullptr; }, 30000));
    const int handle = bob()->handle;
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
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return bob()->showName == "Bobby"; }, 30000));
    EXPECT_EQ(w->showNameInputView()->title(), "Bobby");
    const auto listed = ds->indexesForBuddy(handle);
    ASSERT_FALSE(listed.empty());
    EXPECT_TRUE(listed[0].data(Qt::AccessibleTextRole).toString().startsWith("Bobby"))
        << listed[0].data(Qt::AccessibleTextRole).toString().toStdString();
    QDir().mkpath(ShotDir());
    ASSERT_TRUE(w->grab().save(ShotDir() + "/buddy_profile.png"));

    // From the chat window's portrait: the profile takes the chat window's place, and closing
    // it brings the chat window back.
    w->returnButton()->click();
    ImChatWndController* chat = CConversationController::GetInstance()->FindByContact(handle);
    ASSERT_NE(chat, nullptr);
    auto* chatWindow = dynamic_cast<chatwnd::ImChatWindow*>(chat);
    ASSERT_NE(chatWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chatWindow->window()));
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return chatWindow->window()->windowTitle().contains("Bobby"); }, 10000))
        << chatWindow->window()->windowTitle().toStdString();
    auto* portrait = chatWindow->window()->findChild<QToolButton*>("buddyPortraitBtn");
    ASSERT_NE(portrait, nullptr);
    ASSERT_TRUE(portrait->isEnabled());
    portrait->click();
    w = profiles->getBuddyInfoWindowControllerWithBuddyID(handle);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->entranceType(), 1);
    w->close();
    EXPECT_EQ(profiles->getBuddyInfoWindowControllerWithBuddyID(handle), nullptr);
    EXPECT_TRUE(chat->isVisible());

    // The own profile from the main window's portrait: a new nickname and gender reach the
    // service and come back in the model.
    main->userImageButton()->click();
    IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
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
    IMUserInfoWindowController::releaseUserInfoWindowController();
    quit();
}

}  // namespace
