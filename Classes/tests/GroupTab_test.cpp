// The main window's group tab on the offscreen platform over a table of groups: switching
// tabs, the rows and what their cells draw, greys while offline, search, reloads on the
// group model's notifications only while the tab shows, and opening a group.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MainWindow/IMMainWindowGroupTab.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/PGroupFakeFacade.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;
using DS = IMBuddyOutlineViewDataSource;

namespace {

using pgrouptest::Group;
using pgrouptest::TFakeGroups;
using pgrouptest::TInstalledGroups;

// Stands in for the commands the main window sends out: each call does nothing, and the two that
// return a value answer true, so the window acts as if login and network were available.
class CNullCommands : public IUserProfileCommands {
public:
    void updateUserPresence(int) override {}
    void updateUserMoodPhrase(const QString&) override {}
    void toLogout() override {}
    void toOfflineBrowse() override {}
    bool toLogin(int) override { return true; }
    bool isNetworkReachable() override { return true; }
    void disconnectNetwork() override {}
};

// Runs the real main window over a faked group core. Tests change the world through m_fake,
// m_state and modifyGroup(), then read the tab through rows(). The readers and controllers are
// singletons that outlive a test, so what SetUp() installs in them is taken out again in
// TearDown().
class GroupTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These four syllables are all the pinyin the searches need; TearDown() loads the full
        // dictionary again for whatever test runs next.
        IMPinyinHandler::getPinyinHandler()->setDictionary(
            {{U("北"), "bei"}, {U("京"), "jing"}, {U("上"), "shang"}, {U("海"), "hai"}});
        // The arguments in use are handle, name, identity and bulletin. The three identities
        // differ on purpose: 3 and 1 get a row in the tab, 4 does not.
        m_fake.groups = {Group(11, W("上海"), 3, L"line one\nline two"), Group(12, W("北京"), 1),
                         Group(13, L"applied", 4)};
        // Installs the fake but delivers no list. Each test calls loadList() itself, before or
        // after the tab exists.
        m_installed = std::make_unique<TInstalledGroups>(m_fake);
        IMContactReader::getContactReader()->setContactSource(&m_contacts);
        // The lambda reads m_state when asked, so a test changes the login state by assigning the
        // field. It captures this, which is why TearDown() must remove it before the fixture dies.
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([this] { return m_state; });
        IMStatusMenuController::statusMenuController()->setChoiceDelayMs(0);
        m_window = std::make_unique<IMMainWindowController>(&m_commands);
        IMUserInfoReader::getUserInfoReader()->loginStatus = 400;
        m_window->window()->resize(280, 600);
        m_window->window()->show();
        m_window->mainPanelStatusChanged(3, 4, 0);
        m_window->updateUIAfterAnimation();
    }
    void TearDown() override {
        // The window goes first, while the groups, contacts and login state it reads are still
        // installed.
        m_window.reset();
        // Going offline shows the main window's alert, which nobody answers here.
        IMAlertController::alertController()->stopAllAlerts();
        // Chat windows opened by a test belong to a singleton, so they are closed here before the
        // groups they show are uninstalled.
        IMGroupChatController::groupChatController()->closeAllChatWindow();
        m_installed.reset();
        IMContactReader::getContactReader()->clearContactData();
        IMContactReader::getContactReader()->setContactSource(nullptr);
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
        IMStatusMenuController::statusMenuController()->setChoiceDelayMs(200);
        IMPinyinHandler::getPinyinHandler()->loadFromFile(":/PinyinDict.plist");
        // Delivers events the teardown left queued while the fixture's members still exist.
        QCoreApplication::processEvents();
    }
    static std::wstring W(const char* s) { return U(s).toStdWString(); }
    void switchTo(int segment) {
        QTest::mouseClick(m_window->segmentedControl()->button(segment), Qt::LeftButton);
    }
    // Null until the first switchTo(1), so rows() may only be called after that.
    IMMainWindowGroupTab* tab() const { return m_window->groupTab(); }
    QStringList rows() const {
        QStringList out;
        const auto* ds = tab()->dataSource();
        for (int r = 0; r < ds->rowCount(); ++r) out << ds->index(r).data().toString();
        return out;
    }
    // Hands the reader a change notice as the core would, with only the handle and kind filled in.
    // In these tests kinds 3 and 4 both end with the group gone from the tab.
    void modifyGroup(int group, int kind) {
        _QzPGroupModifyArgs a;
        a.handle = group;
        a.kind = kind;
        IMPGroupReader::pgroupReader()->handleGroupModifyWithAgent(TInstalledGroups::kAgent, &a);
    }

    // Declared before m_installed, which works on it by reference: members are destroyed in
    // reverse order, and tests may still edit the tables after installation.
    TFakeGroups m_fake;
    std::unique_ptr<TInstalledGroups> m_installed;
    shelltest::CTableSource m_contacts;
    CNullCommands m_commands;
    int m_state = 4;
    std::unique_ptr<IMMainWindowController> m_window;
};

// Switches first and loads afterwards, so the visible tab has to fill from the model's
// notification. The other tests load first and cover a tab that finds its list ready.
TEST_F(GroupTabTest, TheTabListsMemberGroupsOnceTheListArrives) {
    EXPECT_EQ(tab(), nullptr);  // made on the first switch
    switchTo(1);
    ASSERT_NE(tab(), nullptr);
    EXPECT_TRUE(tab()->outlineView()->isVisible());
    EXPECT_FALSE(m_window->mainOutlineView()->isVisible());
    EXPECT_EQ(m_window->searchField()->placeholderText(), U("查找群组"));
    EXPECT_EQ(tab()->dataSource()->rowCount(), 0);  // no list yet

    m_installed->loadList();                                 // the list arrives while the tab shows
    EXPECT_EQ(rows(), (QStringList{U("北京"), U("上海")}));  // not "applied" (identity 4)
    const QModelIndex shanghai = tab()->dataSource()->index(1);
    EXPECT_EQ(shanghai.data(DS::kCellTypeRole).toInt(), 2);
    EXPECT_EQ(shanghai.data(DS::kSubtitleRole).toString(), "line one\nline two");
    // 0 is the value while online; the offline test expects 1 for the same role.
    EXPECT_EQ(shanghai.data(DS::kNameTypeRole).toInt(), 0);
    EXPECT_EQ(shanghai.data(DS::kPortraitRole).value<QImage>(),
              IMImages::image("avatar_default_group").toImage());
    EXPECT_EQ(shanghai.data(Qt::SizeHintRole).toSize().height(), 42);

    // Back to the buddies: the group tab hides and stops following the model.
    switchTo(0);
    EXPECT_FALSE(tab()->outlineView()->isVisible());
    EXPECT_TRUE(m_window->mainOutlineView()->isVisible());
    EXPECT_EQ(m_window->searchField()->placeholderText(), U("查找好友"));
    // Attached after the switch, so only resets caused by the change below are counted.
    QSignalSpy resets(tab()->dataSource(), &QAbstractItemModel::modelReset);
    modifyGroup(11, 3);
    EXPECT_EQ(resets.count(), 0);
    switchTo(1);
    // The change missed while hidden is caught up on switching back: group 11 is gone and 12
    // remains.
    EXPECT_EQ(rows(), QStringList{U("北京")});
}

TEST_F(GroupTabTest, RowsTurnGreyWhileTheUserIsOffline) {
    m_installed->loadList();
    switchTo(1);
    QCoreApplication::processEvents();
    int painted = 0;
    // Installed after the first paint has been processed, so it counts only redraws caused by
    // losing the connection. It refers to a local variable and is therefore removed before the
    // test ends.
    tab()->outlineView()->setPaintCounter([&](const QModelIndex&) { ++painted; });
    m_state = 7;
    // Both the state and the status change before the window is told, so the redraw already reads
    // offline values.
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_window->mainPanelStatusChanged(4, 7, 0);  // the connection is lost
    QCoreApplication::processEvents();
    EXPECT_GE(painted, 2) << "both rows drawn again";
    tab()->outlineView()->setPaintCounter(nullptr);
    ASSERT_TRUE(IMUserInfoReader::getUserInfoReader()->isOffline());
    for (int r = 0; r < tab()->dataSource()->rowCount(); ++r) {
        const QModelIndex i = tab()->dataSource()->index(r);
        EXPECT_EQ(i.data(DS::kNameTypeRole).toInt(), 1);
        const QImage portrait = i.data(DS::kPortraitRole).value<QImage>();
        const QColor c = portrait.pixelColor(portrait.width() / 2, portrait.height() / 2);
        // Equal channels mean grey: 120,120,120 passes, 120,90,60 does not.
        EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue()) << c.name().toStdString();
    }
}

TEST_F(GroupTabTest, SearchFiltersFollowsTheModelAndBlanksClearTheField) {
    m_installed->loadList();
    switchTo(1);
    QLineEdit* field = m_window->searchField();
    // Matches by initials: bei jing gives "bj", while shang hai does not.
    QTest::keyClicks(field, "bj");
    EXPECT_EQ(rows(), QStringList{U("北京")});
    QTest::keyClicks(field, "x");  // "bjx" matches nothing
    EXPECT_TRUE(rows().isEmpty());
    field->setText(U("海"));
    EXPECT_EQ(rows(), QStringList{U("上海")});
    // The group leaves while it is a search result: its row goes.
    modifyGroup(11, 4);
    // The field still holds 海, so the remaining group 北京 must stay filtered out.
    EXPECT_TRUE(rows().isEmpty());
    // Blanks count as no search: the field empties itself and the unfiltered list returns, now
    // without group 11.
    field->setText("   ");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(rows(), QStringList{U("北京")});
    // A search made in the buddy tab is run again for the groups on switching.
    switchTo(0);
    field->setText("bei");
    switchTo(1);
    EXPECT_EQ(rows(), QStringList{U("北京")});
    // The first result is already current after the switch, with no arrow key pressed.
    EXPECT_EQ(tab()->outlineView()->currentIndex().row(), 0);
}

TEST_F(GroupTabTest, DoubleClickAndReturnOpenTheGroup) {
    m_installed->loadList();
    switchTo(1);
    std::vector<int> opened;
    // Replaces the usual opening of a chat window, so only the handles asked for are recorded.
    tab()->setGroupChatOpener([&](int g) { opened.push_back(g); });
    IMOutlineView* view = tab()->outlineView();
    const QRect second = view->visualRect(tab()->dataSource()->index(1));
    // A double click is a press and release, then the double-click event.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, second.center());
    // Exactly one entry: the single click sent first must not open the group as well.
    EXPECT_EQ(opened, std::vector<int>{11});
    // Up and down move the selection; Return opens the selected group.
    view->setFocus();
    // Moves from row 1 (上海, 11) to row 0 (北京, 12), which gives the second entry.
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<int>{11, 12}));
    view->selectionModel()->clear();
    view->setCurrentIndex(QModelIndex());
    QTest::keyClick(view, Qt::Key_Return);
    // With no current row Return opens nothing, so the count stays at two.
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(GroupTabTest, OpeningAGroupLoadsItsMembersThenShowsItsChatWindow) {
    m_fake.members = {pgrouptest::Member(12, 501, 9001, L"100", L"ann")};
    m_installed->loadList();
    switchTo(1);
    IMGroupChatController* chats = IMGroupChatController::groupChatController();
    // Through the group chat controller: the core is asked for the members first.
    QTest::keyClick(tab()->outlineView(), Qt::Key_Down);
    QTest::keyClick(tab()->outlineView(), Qt::Key_Return);
    ASSERT_FALSE(m_fake.calls.empty());
    // Only the last call matters, since loading the list may have recorded others before it.
    EXPECT_EQ(m_fake.calls.back().name, "open");
    EXPECT_EQ(m_fake.calls.back().numbers, (std::vector<int>{TInstalledGroups::kAgent, 12, 1}));
    // No window yet: the request is out, but its answer comes only with loadMembers() below.
    EXPECT_EQ(chats->windowCount(), 0u);
    // The members arrive: the window opens with them.
    m_installed->loadMembers(12);
    EXPECT_EQ(chats->windowCount(), 1u);
    EXPECT_NE(chats->queryGroupChatWindowControllerWithGroupHandle(12), nullptr);
    EXPECT_EQ(IMPGroupReader::pgroupReader()->getGroupMemberCountWithGroupHandle(12), 1);
}

}  // namespace
