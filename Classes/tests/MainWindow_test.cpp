// The main window on the offscreen platform over a table of contacts: the buddy tree and
// its row cells, search, group collapse, repainting only the row a presence change names,
// the own presence and mood reaching the own-profile commands, and the window's alerts.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <map>
#include <set>

#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/App/TalvexAppDelegateMenu.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMShellClock.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPendingWindow.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/NetworkCfgFake.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;
using DS = IMBuddyOutlineViewDataSource;

namespace {

using shelltest::CTableSource;

TBuddyCatalog Buddy(int handle, const char* local, std::vector<int> groups, int presence,
                    const char* mood = "") {
    TBuddyCatalog c = shelltest::TableBuddy(handle, local, std::move(groups), presence);
    c.clientType = 0;
    c.moodPhrase = U(mood);
    return c;
}

class CRecordingCommands : public IUserProfileCommands {
public:
    void updateUserPresence(int index) override { presences.push_back(index); }
    void updateUserMoodPhrase(const QString& t) override { moods << t; }
    void toLogout() override { ++logouts; }
    void toOfflineBrowse() override { ++offlineBrowses; }
    bool toLogin(int presence) override {
        logins.push_back(presence);
        return loginStarts;
    }
    bool isNetworkReachable() override { return reachable; }
    void disconnectNetwork() override { ++disconnects; }
    std::vector<int> presences, logins;
    QStringList moods;
    int logouts = 0, offlineBrowses = 0, disconnects = 0;
    bool reachable = true, loginStarts = true;
};

class MainWindowTest : public ::testing::Test {
protected:
    // The per-account files (open groups, sign-in marks) go to a fresh folder.
    shelltest::CTempHome m_home;
    void SetUp() override {
        m_source.groups = {{1, U("同学")}, {2, U("同事")}};
        m_source.contacts = {
            {11, Buddy(11, "王小明", {1}, 400, "今天很开心")},
            {12, Buddy(12, "李雷", {1}, 0)},
            {13, Buddy(13, "韩梅梅", {2}, 600, "第一行\n第二行")},
            {14, Buddy(14, "张三", {1, 2}, 100)},
        };
        IMContactReader::getContactReader()->setContactSource(&m_source);
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([this] { return m_state; });
        IMStatusMenuController::statusMenuController()->setChoiceDelayMs(0);
        m_window = std::make_unique<IMMainWindowController>(&m_commands);
        IMUserInfoReader::getUserInfoReader()->loginStatus = 400;
        m_window->window()->resize(280, 600);
        m_window->window()->show();
        m_window->mainPanelStatusChanged(3, 4, 0);
        m_window->updateUIAfterAnimation();
        m_window->mainOutlineView()->expandAll();
    }
    void TearDown() override {
        m_window.reset();
        IMContactReader::getContactReader()->stopLoadBuddyImage();
        IMContactReader::getContactReader()->clearContactData();
        IMContactReader::getContactReader()->setContactSource(nullptr);
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
        IMStatusMenuController::statusMenuController()->setChoiceDelayMs(200);
        IMAlertController::alertController()->stopAllAlerts();
        QCoreApplication::processEvents();
    }
    DS* ds() { return m_window->dataSource(); }
    // Visible rows' accessible texts, top to bottom.
    QStringList rows() {
        QStringList out;
        for (QModelIndex i = ds()->index(0, 0); i.isValid();
             i = m_window->mainOutlineView()->indexBelow(i))
            out << i.data(Qt::AccessibleTextRole).toString();
        return out;
    }
    QModelIndex buddyRow(int handle) {
        auto all = ds()->indexesForBuddy(handle);
        return all.empty() ? QModelIndex() : all.front();
    }

    CTableSource m_source;
    CRecordingCommands m_commands;
    int m_state = 4;
    std::unique_ptr<IMMainWindowController> m_window;
};

TEST_F(MainWindowTest, TheTreeShowsGroupsBuddiesAndCounts) {
    const QStringList r = rows();
    // Groups with their online and total counts; a buddy in two groups is listed under both.
    EXPECT_TRUE(r.contains(U("同学 (2 / 3)"))) << r.join("|").toStdString();
    EXPECT_TRUE(r.contains(U("同事 (2 / 2)"))) << r.join("|").toStdString();
    EXPECT_EQ(ds()->indexesForBuddy(14).size(), 2u);
    EXPECT_TRUE(r.contains(U("王小明 今天很开心"))) << r.join("|").toStdString();
    for (int g = 0; g < ds()->rowCount(); ++g) {
        const QModelIndex i = ds()->index(g, 0);
        if (i.data(DS::kNodeIDRole).toInt() == -2) {
            EXPECT_TRUE(i.data(DS::kDescriptionRole).toString().startsWith("(0 /"));
        }
    }
}

TEST_F(MainWindowTest, CellsShowPortraitPresenceAndMood) {
    struct {
        int handle;
        bool grey;
        int nameType;
        bool hasStatusIcon;
        const char* subtitle;
    } const cases[] = {
        {11, false, 0, true, "今天很开心"},
        {12, true, 1, false, ""},
        {13, false, 0, true, "第一行\n第二行"},
    };
    for (const auto& c : cases) {
        const QModelIndex i = buddyRow(c.handle);
        ASSERT_TRUE(i.isValid());
        EXPECT_EQ(i.data(DS::kCellTypeRole).toInt(), 1);
        EXPECT_EQ(i.data(DS::kPortraitGreyRole).toBool(), c.grey) << c.handle;
        EXPECT_EQ(i.data(DS::kNameTypeRole).toInt(), c.nameType) << c.handle;
        EXPECT_EQ(!i.data(DS::kStatusImageRole).toString().isEmpty(), c.hasStatusIcon) << c.handle;
        EXPECT_EQ(i.data(DS::kSubtitleRole).toString(), U(c.subtitle));
        const QImage portrait = i.data(DS::kPortraitRole).value<QImage>();
        ASSERT_FALSE(portrait.isNull());
        const QRgb px = portrait.pixel(2, 2);
        EXPECT_EQ(qRed(px) == qGreen(px) && qGreen(px) == qBlue(px), c.grey) << c.handle;
    }
    EXPECT_EQ(IMMainOutlineViewCell::oneLine(U("第一行\n第二行\r")), U("第一行第二行"));
    EXPECT_EQ(buddyRow(11).data(DS::kStatusImageRole).toString(), "buddy_state_pc_online.png");
    EXPECT_EQ(buddyRow(13).data(DS::kStatusImageRole).toString(), "buddy_state_pc_busy.png");
    EXPECT_EQ(buddyRow(11).data(DS::kStatusHighlightedImageRole).toString(),
              "buddy_state_pc_selected");

    // While the user is offline every portrait is grey and no presence shows.
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    const QModelIndex i = buddyRow(11);
    EXPECT_TRUE(i.data(DS::kPortraitGreyRole).toBool());
    EXPECT_EQ(i.data(DS::kNameTypeRole).toInt(), 1);
    EXPECT_TRUE(i.data(DS::kStatusImageHiddenRole).toBool());
    EXPECT_TRUE(i.data(DS::kDescriptionHiddenRole).toBool());
}

// The groups an account left open are open again at its next sign-in; another account's
// are its own.
TEST_F(MainWindowTest, OpenGroupsAreKeptPerAccountAcrossSignIns) {
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    const QString savedUser = user->userID;
    user->userID = "700001";
    m_window->collapseAllGroup();
    m_window->mainOutlineView()->expand(ds()->indexForGroup(2));
    auto signInAgain = [this] {
        m_window.reset();
        m_window = std::make_unique<IMMainWindowController>(&m_commands);
        m_window->window()->show();
        m_window->mainPanelStatusChanged(3, 4, 0);
        m_window->updateUIAfterAnimation();
    };
    signInAgain();
    EXPECT_FALSE(m_window->mainOutlineView()->isExpanded(ds()->indexForGroup(1)));
    EXPECT_TRUE(m_window->mainOutlineView()->isExpanded(ds()->indexForGroup(2)));
    user->userID = "700002";
    signInAgain();
    EXPECT_FALSE(m_window->mainOutlineView()->isExpanded(ds()->indexForGroup(2)));
    user->userID = "700001";
    signInAgain();
    EXPECT_TRUE(m_window->mainOutlineView()->isExpanded(ds()->indexForGroup(2)));
    user->userID = savedUser;
}

TEST_F(MainWindowTest, SearchShowsAFlatListAndSelectsTheFirstHit) {
    QLineEdit* search = m_window->searchField();
    QTest::keyClicks(search, "   ");
    EXPECT_EQ(search->text(), "");
    EXPECT_FALSE(m_window->searchTreeNode());
    const int full = static_cast<int>(rows().size());
    EXPECT_GT(full, 4);

    windowtest::Type(search, U("韩梅"));
    ASSERT_TRUE(m_window->searchTreeNode());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_TRUE(rows()[0].startsWith(U("韩梅梅"))) << rows()[0].toStdString();
    // A single character's pinyin also matches inside other names' pinyin ("han" in zhangsan).
    search->setText(U("韩"));
    EXPECT_EQ(ds()->rowCount(), 2);
    EXPECT_EQ(m_window->mainOutlineView()->currentIndex().row(), 0);
    EXPECT_TRUE(m_window->mainOutlineView()->selectionModel()->isSelected(ds()->index(0, 0)));

    // Pinyin finds it too; no match shows nothing and selects nothing.
    search->setText("hanmeimei");
    EXPECT_EQ(ds()->rowCount(), 1);
    search->setText("zzzz");
    EXPECT_EQ(ds()->rowCount(), 0);
    EXPECT_FALSE(m_window->mainOutlineView()->selectionModel()->hasSelection());
    search->setText("");
    EXPECT_FALSE(m_window->searchTreeNode());
    EXPECT_EQ(rows().size(), full);
}

TEST_F(MainWindowTest, ClickingAGroupCollapsesAndExpandsIt) {
    IMOutlineView* view = m_window->mainOutlineView();
    const QModelIndex group = ds()->indexForGroup(1);
    ASSERT_TRUE(view->isExpanded(group));
    const int before = rows().size();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(group).center());
    EXPECT_FALSE(view->isExpanded(group));
    EXPECT_EQ(rows().size(), before - 3);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(group).center());
    EXPECT_TRUE(view->isExpanded(group));
    // Return on a group toggles it too; up and down move the selection.
    view->setFocus();
    view->setCurrentIndex(group);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isExpanded(group));
    const QModelIndex first = ds()->index(0, 0);
    view->setCurrentIndex(first);
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(view->currentIndex(), first);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_NE(view->currentIndex(), first);
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(view->currentIndex(), first);
    // Other keys are not the view's.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(view, &other);
    EXPECT_FALSE(other.isAccepted());
    m_window->collapseAllGroup();
    for (int g = 0; g < ds()->rowCount(); ++g) EXPECT_FALSE(view->isExpanded(ds()->index(g, 0)));
}

// Page Up, Page Down, Home and End are the list's own: they move the selection through the
// rows shown, as in any list, instead of being swallowed.
TEST_F(MainWindowTest, PagingKeysMoveThroughTheList) {
    IMOutlineView* view = m_window->mainOutlineView();
    view->setFocus();
    const QModelIndex first = ds()->index(0, 0);
    QModelIndex last = first;
    for (QModelIndex i = first; i.isValid(); i = view->indexBelow(i)) last = i;
    ASSERT_NE(last, first);
    view->setCurrentIndex(first);
    struct {
        Qt::Key key;
        bool atLast;
    } const steps[] = {{Qt::Key_End, true},
                       {Qt::Key_Home, false},
                       {Qt::Key_PageDown, true},
                       {Qt::Key_PageUp, false}};
    for (const auto& step : steps) {
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        EXPECT_TRUE(press.isAccepted()) << step.key;
        // The window is taller than its few rows: a page reaches the last or the first row.
        EXPECT_EQ(view->currentIndex(), step.atLast ? last : first) << step.key;
        EXPECT_TRUE(view->selectionModel()->isSelected(view->currentIndex())) << step.key;
    }
}

TEST_F(MainWindowTest, APresenceChangeRepaintsOnlyItsRowsAndKeepsTheSelection) {
    IMOutlineView* view = m_window->mainOutlineView();
    view->setCurrentIndex(buddyRow(11));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->window()));
    // The portrait loader has finished (each portrait it hands over repaints its rows).
    ASSERT_TRUE(shelltest::ProcessUntil(
        [] { return !IMContactReader::getContactReader()->isBuddyImageThreadRun(); }));
    // The pointer rests on the search field, so no hover repaints a row.
    QTest::mouseMove(m_window->searchField());
    // Let the first full paint happen before counting.
    bool paintedOnce = false;
    view->setPaintCounter([&](const QModelIndex&) { paintedOnce = true; });
    view->viewport()->update();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return paintedOnce; }));
    // Then until a few rounds of the event loop paint nothing more.
    for (int quiet = 0; quiet < 5;) {
        paintedOnce = false;
        QCoreApplication::processEvents();
        quiet = paintedOnce ? 0 : quiet + 1;
    }
    std::set<int> painted;
    view->setPaintCounter([&](const QModelIndex& i) {
        painted.insert(i.data(DS::kCellTypeRole).toInt() == 1
                           ? i.data(DS::kNodeIDRole).toInt()
                           : -1000 - i.data(DS::kNodeIDRole).toInt());
    });
    QSignalSpy changed(ds(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(ds(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(ds(), &QAbstractItemModel::layoutChanged);

    // Busy to online keeps 韩梅梅 first in her group: only her row (and her groups'
    // headers) repaint.
    m_source.contacts[13].mainPresence = 400;
    IMContactReader::getContactReader()->updateBuddyList({{13, IMBuddyInfo::kMainPresence}});
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return painted.count(13) != 0; }));
    // The model names only her row and group headers: the view repaints just those rects.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    ASSERT_GE(changed.count(), 1);
    for (const auto& args : changed) {
        const QModelIndex from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
        EXPECT_EQ(from, to);
        if (from.data(DS::kCellTypeRole).toInt() == 1) {
            EXPECT_EQ(from.data(DS::kNodeIDRole).toInt(), 13);
        }
    }
    for (int h : {11, 12, 14}) EXPECT_EQ(painted.count(h), 0u) << h;
    EXPECT_EQ(buddyRow(13).data(DS::kStatusImageRole).toString(), "buddy_state_pc_online.png");
    EXPECT_TRUE(view->selectionModel()->isSelected(buddyRow(11)));

    // 李雷 coming online moves above the selected 王小明: the selection follows its buddy.
    view->setPaintCounter(nullptr);
    m_source.contacts[12].mainPresence = 400;
    m_source.contacts[12].moodPhrase = U("上线了");
    IMContactReader::getContactReader()->updateBuddyList({{12, IMBuddyInfo::kMainPresence}});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(buddyRow(11), view->currentIndex());
    EXPECT_TRUE(view->selectionModel()->isSelected(buddyRow(11)));
    EXPECT_TRUE(view->isExpanded(ds()->indexForGroup(1)));
    const QModelIndex row = buddyRow(12);
    EXPECT_FALSE(row.data(DS::kPortraitGreyRole).toBool());
    EXPECT_EQ(row.data(DS::kSubtitleRole).toString(), U("上线了"));
    EXPECT_TRUE(rows().contains(U("同学 (3 / 3)"))) << rows().join("|").toStdString();
}

TEST_F(MainWindowTest, OwnPresenceAndMoodGoToTheProfileCommands) {
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    menu->statusMenuItemChanged(6002);
    menu->statusMenuItemChanged(6004);
    EXPECT_EQ(m_commands.presences, (std::vector<int>{1, 3}));
    menu->statusMenuItemChanged(6005);
    EXPECT_EQ(m_commands.offlineBrowses, 1);
    EXPECT_TRUE(m_window->isOfflineOperate());
    // While that operation runs a choice is refused and the pop-up shows offline.
    menu->statusMenuItemChanged(6001);
    EXPECT_EQ(m_commands.presences.size(), 2u);
    EXPECT_EQ(menu->getCurMenuItemID(), 6005);
    menu->statusMenuItemChanged(6006);
    EXPECT_EQ(m_commands.logouts, 1);

    // From offline browsing a presence signs in again with that presence.
    m_window->mainPanelStatusChanged(4, 9, 0);
    m_window->mainPanelStatusChanged(9, 7, 0);
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    menu->statusMenuItemChanged(6003);
    EXPECT_EQ(m_commands.logins, std::vector<int>{100});
    EXPECT_TRUE(m_window->isRelogin());

    IMInputView* moodView = m_window->moodPhraseInputView();
    QLineEdit* mood = moodView->inputTextField();
    m_window->mainPanelStatusChanged(7, 8, 0);
    m_window->mainPanelStatusChanged(8, 4, 0);
    moodView->setIsEnable(true);
    QTest::mouseClick(mood, Qt::LeftButton);
    ASSERT_TRUE(moodView->isEditing());
    mood->clear();
    windowtest::Type(mood, U("新的心情"));
    QTest::keyClick(mood, Qt::Key_Return);
    ASSERT_FALSE(m_commands.moods.isEmpty());
    EXPECT_EQ(m_commands.moods.last(), U("新的心情"));
    EXPECT_FALSE(moodView->isEditing());
    EXPECT_EQ(moodView->title(), U("新的心情"));
}

// The mood phrase is edited in place: it reads as a label that lights up under the mouse and
// turns into a field on a click; typing stops at 200 bytes of GB 18030 (100 Chinese
// characters), and a signed-out window neither lights up nor edits.
TEST_F(MainWindowTest, MoodPhraseIsAnInPlaceEditorLimitedInGB18030Bytes) {
    IMInputView* view = m_window->moodPhraseInputView();
    ASSERT_TRUE(view->isEnable());
    EXPECT_FALSE(view->isEditing());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_TRUE(view->drawsHoverBackground());
    EXPECT_EQ(view->hoverBackgroundColor(), QColor(187, 187, 187));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);

    QLineEdit* field = view->inputTextField();
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(view->isEditing());
    EXPECT_FALSE(view->drawsHoverBackground());
    field->selectAll();
    struct {
        QString typed;
        int kept;
    } const limits[] = {
        {QString(101, QChar(0x4E2D)), 100},  // two bytes each: 200 of 202 bytes
        {QString(201, QChar('a')), 200},
        {QString(99, QChar(0x4E2D)) + "abc", 101},  // 198 + 2 bytes: the third letter goes
    };
    for (const auto& l : limits) {
        field->clear();
        windowtest::Type(field, l.typed);
        EXPECT_EQ(field->text().size(), l.kept) << l.typed.size();
    }
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_FALSE(m_commands.moods.isEmpty());
    EXPECT_EQ(m_commands.moods.last(), QString(99, QChar(0x4E2D)) + "ab");

    // Signing out: no hover, no editing.
    m_window->mainPanelStatusChanged(4, 5, 0);
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_FALSE(view->drawsHoverBackground());
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_FALSE(view->isEditing());
}

TEST_F(MainWindowTest, ModelFailuresAndGoingOfflineShowAlerts) {
    auto& center = IMNotificationCenter::defaultCenter();
    center.postNotification("update user status result", U("更新个人状态失败！"));
    EXPECT_EQ(windowtest::OpenAlertTexts(), QStringList{U("更新个人状态失败！")});
    {
        windowtest::CAlertAnswerer answer;
        center.postNotification("buddy error string", U("更新心情短语失败!"));
        EXPECT_EQ(answer.contents(), QStringList{U("更新心情短语失败!")});
    }
    IMAlertController::alertController()->stopAllAlerts();
    m_window->mainPanelStatusChanged(4, 7, 1);
    EXPECT_EQ(windowtest::OpenAlertTexts(), QStringList{U("您的Talvex已经离线。")});
    EXPECT_FALSE(m_window->controlsEnabled());
    EXPECT_EQ(IMStatusMenuController::statusMenuController()->itemWithTag(6006)->text(),
              U("切换用户"));
    // A pair the window does not handle changes nothing.
    const bool enabled = m_window->controlsEnabled();
    m_window->mainPanelStatusChanged(2, 4, 0);
    EXPECT_EQ(m_window->controlsEnabled(), enabled);
}

}  // namespace

namespace {

// The context menus of the buddy tab, by the row clicked.
class BuddyMenusTest : public MainWindowTest {
protected:
    QMenu* rightClick(const QModelIndex& index) {
        IMOutlineView* view = m_window->mainOutlineView();
        const QPoint at = view->visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = m_window->menuForShowWithOutlineView(view);
        if (menu) menu->hide();
        return menu;
    }
    QAction* item(QMenu* m, int tag) { return IMBuddyMenus::itemWithTag(m, tag); }
    bool shown(QMenu* m, int tag) { return item(m, tag)->isVisible(); }
};

TEST_F(BuddyMenusTest, BuddyMenuFollowsTheBuddy) {
    m_source.contacts[15] = Buddy(15, "陌生人甲", {-1}, 400);
    m_source.contacts[16] = Buddy(16, "黑名单乙", {1}, 400);
    m_source.contacts[16].blockedHandle = 99;
    m_source.contacts[17] = Buddy(17, "待确认丙", {2}, 0);
    m_source.contacts[17].relationStatus = 0;
    // Operator users can be sent SMS; the others cannot.
    for (int h : {11, 14, 15, 16, 17}) m_source.contacts[h].carrierCategory = 1;
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    struct {
        int handle;
        bool im, sms, remark, move, remove, readd;
        const char* block;
        const char* del;
    } const cases[] = {
        {11, true, true, true, true, false, false, "加入黑名单", "删除好友"},
        {12, true, false, true, true, false, false, "加入黑名单", "删除好友"},  // no operator user
        {14, true, true, true, false, true, false, "加入黑名单", "删除好友"},   // in two groups
        {15, true, false, false, true, false, true, "加入黑名单", "删除陌生人"},
        {16, false, false, false, true, false, false, "移出黑名单", "删除好友"},
        {17, false, false, true, true, false, true, "加入黑名单", "删除好友"},
    };
    for (const auto& c : cases) {
        const QModelIndex row = buddyRow(c.handle);
        ASSERT_TRUE(row.isValid()) << c.handle;
        QMenu* m = rightClick(row);
        ASSERT_EQ(m, m_window->buddyMenus()->buddyMenu()) << c.handle;
        EXPECT_EQ(m_window->mainOutlineView()->currentIndex(), row);
        EXPECT_EQ(item(m, 2001)->isEnabled(), c.im) << c.handle;
        EXPECT_EQ(item(m, 2002)->isEnabled(), c.sms) << c.handle;
        // The remark and re-add items show and work by the rule.
        EXPECT_EQ(shown(m, 2004), c.remark) << c.handle;
        EXPECT_EQ(item(m, 2004)->isEnabled(), c.remark) << c.handle;
        EXPECT_FALSE(IMPendingWindow::isPending(item(m, 2004)));
        EXPECT_EQ(item(m, 2008)->isEnabled(), c.move) << c.handle;
        EXPECT_EQ(item(m, 2010)->isEnabled(), c.remove) << c.handle;
        EXPECT_EQ(shown(m, 2012), c.readd) << c.handle;
        EXPECT_EQ(item(m, 2012)->isEnabled(), c.readd) << c.handle;
        EXPECT_TRUE(item(m, 2006)->isEnabled()) << c.handle;
        EXPECT_EQ(item(m, 2005)->text(), U(c.block));
        EXPECT_EQ(item(m, 2006)->text(), U(c.del));
    }
    // Waiting for the request: re-send comes first; a stranger's "加为好友" follows 2015.
    QMenu* m = rightClick(buddyRow(17));
    EXPECT_EQ(m->actions().first()->data().toInt(), 2012);
    EXPECT_EQ(m->actions().first()->text(), U("重新发出添加好友邀请"));
    m = rightClick(buddyRow(15));
    const auto all = m->actions();
    EXPECT_EQ(all.indexOf(item(m, 2012)), all.indexOf(item(m, 2015)) + 1);
    EXPECT_EQ(item(m, 2012)->text(), U("加为好友"));
    // Move lists the groups the buddy is not in.
    m = rightClick(buddyRow(11));
    QStringList targets;
    for (QAction* a : item(m, 2008)->menu()->actions()) targets << a->text();
    EXPECT_TRUE(targets.contains(U("同事")));
    EXPECT_FALSE(targets.contains(U("同学")));

    // While offline only the layout's own items remain.
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    m = rightClick(buddyRow(11));
    for (int tag : {2001, 2002, 2004, 2005, 2006, 2007, 2012}) EXPECT_FALSE(shown(m, tag)) << tag;
    EXPECT_TRUE(shown(m, 2011));
}

TEST_F(BuddyMenusTest, GroupMenuAndClicksOutsideRows) {
    QMenu* m = rightClick(ds()->indexForGroup(1));
    ASSERT_EQ(m, m_window->buddyMenus()->groupMenu());
    EXPECT_TRUE(item(m, 1006)->isEnabled());
    EXPECT_TRUE(item(m, 1007)->isEnabled());
    EXPECT_TRUE(item(m, 1008)->isEnabled());
    m = rightClick(ds()->indexForGroup(-1).isValid() ? ds()->indexForGroup(-1)
                                                     : ds()->indexForGroup(0));
    EXPECT_FALSE(item(m, 1006)->isEnabled());
    EXPECT_FALSE(item(m, 1007)->isEnabled());
    // Offline with every group closed: the whole menu is hidden.
    m_window->collapseAllGroup();
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    m = rightClick(ds()->indexForGroup(1));
    for (int tag : {1003, 1004, 1006, 1007, 1008}) EXPECT_FALSE(shown(m, tag)) << tag;

    // A right click below the last row stores -1, shows no menu and keeps the selection.
    IMOutlineView* view = m_window->mainOutlineView();
    view->setCurrentIndex(ds()->indexForGroup(1));
    const QPoint below(10, view->viewport()->height() - 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, below, view->viewport()->mapToGlobal(below));
    QCoreApplication::sendEvent(view->viewport(), &event);
    EXPECT_EQ(view->clickedCellRow(), -1);
    EXPECT_EQ(m_window->menuForShowWithOutlineView(view), nullptr);
    EXPECT_EQ(view->currentIndex(), ds()->indexForGroup(1));
}

}  // namespace

namespace {

class CRecordingOperations : public IBuddyOperations {
public:
    void moveBuddyFromGroup(std::optional<int> from, std::optional<int> to, int buddy) override {
        calls << QString("move %1 %2 %3").arg(from.value_or(-99)).arg(to.value_or(-99)).arg(buddy);
    }
    void copyBuddyToGroup(std::optional<int> group, int buddy) override {
        calls << QString("copy %1 %2").arg(group.value_or(-99)).arg(buddy);
    }
    void deleteBuddyFromGroup(std::optional<int> group, int buddy) override {
        calls << QString("remove %1 %2").arg(group.value_or(-99)).arg(buddy);
    }
    void setBuddyBlackList(int buddy) override { calls << QString("blacklist %1").arg(buddy); }
    void deleteBuddy(int buddy, bool me) override {
        calls << QString("delete %1 %2").arg(buddy).arg(me);
    }
    bool addNewGroup(const QString& name) override {
        calls << "add group " + name;
        return refuseGroupName.isEmpty() || (postRefusal(), false);
    }
    bool renameGroup(int group, const QString& name) override {
        calls << QString("rename %1 ").arg(group) + name;
        return refuseGroupName.isEmpty() || (postRefusal(), false);
    }
    void deleteGroup(int group) override { calls << QString("delete group %1").arg(group); }
    void addShowName(const QString& name, int buddy) override {
        calls << QString("show name %1 ").arg(buddy) + name;
    }
    // The model's refusal of a group name: posted as the real one posts it.
    void postRefusal() {
        IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                               refuseGroupName);
    }
    QString refuseGroupName;
    QStringList calls;
};

// Opening a chat and the buddy menu's operations, by the row clicked.
class BuddyActionsTest : public BuddyMenusTest {
protected:
    void SetUp() override {
        BuddyMenusTest::SetUp();
        m_window->setBuddyOperations(&m_ops);
    }
    void TearDown() override {
        CConversationController::GetInstance()->Reset();
        BuddyMenusTest::TearDown();
    }
    ImChatWndController* chat(int handle) {
        return CConversationController::GetInstance()->FindByContact(handle);
    }
    // Chooses the item with this tag (or, with a group, that group's item of the submenu
    // with this tag) of the buddy menu opened on the row.
    void choose(const QModelIndex& row, int tag, std::optional<int> group = std::nullopt) {
        QMenu* m = rightClick(row);
        ASSERT_EQ(m, m_window->buddyMenus()->buddyMenu());
        QAction* a = item(m, tag);
        if (group) {
            a = nullptr;
            for (QAction* g : item(m, tag)->menu()->actions())
                if (g->data().toInt() == *group) a = g;
        }
        ASSERT_NE(a, nullptr) << tag;
        a->trigger();
    }
    CRecordingOperations m_ops;
};

TEST_F(BuddyActionsTest, DoubleClickReturnAndTheMenuOpenTheChatWindow) {
    m_source.contacts[13].carrierCategory = 1;  // an operator user: SMS can go to her
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    IMOutlineView* view = m_window->mainOutlineView();
    const QModelIndex row = buddyRow(11);
    windowtest::DoubleClick(view->viewport(), view->visualRect(row).center());
    ASSERT_NE(chat(11), nullptr);
    EXPECT_TRUE(chat(11)->isVisible());
    EXPECT_EQ(chat(11)->m_messageType, 1);
    // A group row opens nothing; Return on a buddy opens its window.
    windowtest::DoubleClick(view->viewport(), view->visualRect(ds()->indexForGroup(1)).center());
    EXPECT_EQ(CConversationController::GetInstance()->windowCount(), 1u);
    view->setCurrentIndex(buddyRow(13));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_NE(chat(13), nullptr);
    EXPECT_TRUE(chat(13)->isVisible());
    // The menu's SMS item opens the same window for SMS.
    chat(13)->Close();
    choose(buddyRow(13), 2002);
    EXPECT_TRUE(chat(13)->isVisible());
    EXPECT_EQ(chat(13)->m_messageType, 0);
    EXPECT_EQ(CConversationController::GetInstance()->windowCount(), 2u);
}

TEST_F(BuddyActionsTest, BuddiesThatCannotBeWrittenToGetTheAlertInstead) {
    m_source.contacts[17] = Buddy(17, "待确认丙", {2}, 0);
    m_source.contacts[17].relationStatus = 0;  // waiting for the request
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    windowtest::CAlertAnswerer cancel(false);
    IMOutlineView* view = m_window->mainOutlineView();
    view->setCurrentIndex(buddyRow(17));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(cancel.contents(),
              QStringList{U("由于对方尚未同意成为您的好友，所以您不能给对方发消息，\n"
                            "是否再次发送添加好友申请？")});
    EXPECT_EQ(chat(17), nullptr);
}

TEST_F(BuddyActionsTest, MenuItemsStartTheModelOperationsWithTheClickedRow) {
    m_source.contacts[15] = Buddy(15, "陌生人甲", {-1}, 400);
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    choose(buddyRow(11), 2008, 2);  // 王小明 from 同学 to 同事
    choose(buddyRow(11), 2009, 2);
    choose(ds()->indexesForBuddy(14).back(), 2010);  // 张三 out of 同事, the row clicked
    choose(buddyRow(12), 2005);
    choose(buddyRow(15), 2006);  // a stranger goes at once
    EXPECT_EQ(m_ops.calls, (QStringList{"move 1 2 11", "copy 2 11", "remove 2 14", "blacklist 12",
                                        "delete 15 0"}));
    // In search mode the buddy's only group is the source; a buddy in two is not moved.
    m_ops.calls.clear();
    m_window->searchBuddyWithSearchWords(U("王小明"));
    choose(buddyRow(11), 2008, 2);
    EXPECT_EQ(m_ops.calls, QStringList{"move 1 2 11"});
}

// Runs `step` once the dialog's modal run has begun; cancels it afterwards when still open.
void WithModal(QDialog* dialog, QPushButton* cancel, const std::function<void()>& step,
               const std::function<void()>& run) {
    bool started = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (started || !dialog->isVisible()) return;
        started = true;
        step();
        if (dialog->isVisible()) cancel->click();
    });
    poll.start();
    run();
    EXPECT_TRUE(started);
}

TEST_F(BuddyActionsTest, GroupAndBuddyItemsRunTheirDialogsAndRefusalsAreShown) {
    m_source.groups.push_back({3, U("空组")});
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    IMInputNameWindowController* name = IMInputNameWindowController::getInputNameWindowController();
    IMDeleteWindowController* del = IMDeleteWindowController::getDeleteWindowController();
    QStringList seen;
    const auto groupItem = [&](int group, int tag) {
        QMenu* m = rightClick(ds()->indexForGroup(group));
        ASSERT_EQ(m, m_window->buddyMenus()->groupMenu());
        item(m, tag)->trigger();
    };
    const auto nameStep = [&](const char* typed) {
        return [&, typed] {
            seen << QString("%1 %2 %3")
                        .arg(name->windowType())
                        .arg(name->contactID())
                        .arg(name->inputTextField()->text());
            name->inputTextField()->setText(U(typed));
            name->confirmButton()->click();
        };
    };
    WithModal(name->window(), name->cancelButton(), nameStep("朋友"), [&] { groupItem(1, 1004); });
    WithModal(name->window(), name->cancelButton(), nameStep("老同学"),
              [&] { groupItem(1, 1006); });
    WithModal(name->window(), name->cancelButton(), nameStep("小明"),
              [&] { choose(buddyRow(11), 2004); });
    EXPECT_EQ(seen, (QStringList{"1 -9999 ", U("2 1 同学"), U("3 11 王小明")}));
    // An empty group asks; a group with buddies gets the alert instead.
    WithModal(
        del->window(), del->cancelButton(),
        [&] {
            seen << QString("delete type %1 %2").arg(del->windowType()).arg(del->deleteNum());
            del->confirmButton()->click();
        },
        [&] { groupItem(3, 1007); });
    {
        windowtest::CAlertAnswerer answer;
        groupItem(1, 1007);
        EXPECT_EQ(answer.contents(),
                  QStringList{U("该分组内有好友，请将其移至其他分组后再进行删除操作。")});
    }
    // A buddy is deleted only after the dialog's confirmation.
    WithModal(
        del->window(), del->cancelButton(), [&] { del->cancelButton()->click(); },
        [&] { choose(buddyRow(12), 2006); });
    WithModal(
        del->window(), del->cancelButton(), [&] { del->confirmButton()->click(); },
        [&] { choose(buddyRow(12), 2006); });
    EXPECT_EQ(m_ops.calls, (QStringList{U("add group 朋友"), U("rename 1 老同学"),
                                        U("show name 11 小明"), "delete group 3", "delete 12 0"}));

    // The model refuses a name: the main window shows its text over the dialog, which stays.
    m_ops.calls.clear();
    m_ops.refuseGroupName = U("该分组已经存在。");
    bool open = false;
    windowtest::CAlertAnswerer answer;
    WithModal(
        name->window(), name->cancelButton(),
        [&] {
            name->inputTextField()->setText(U("同事"));
            name->confirmButton()->click();
            open = name->window()->isVisible();
        },
        [&] { groupItem(1, 1004); });
    EXPECT_TRUE(open);
    EXPECT_EQ(answer.contents(), QStringList{U("该分组已经存在。")});
    // A later failure from the service is shown the same way.
    IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                           U("最后一个分组不能删除。"));
    EXPECT_EQ(answer.contents(), (QStringList{U("该分组已经存在。"), U("最后一个分组不能删除。")}));
}

TEST_F(BuddyActionsTest, SigningOutTakesTheDialogsDown) {
    IMInputNameWindowController* name = IMInputNameWindowController::getInputNameWindowController();
    bool ended = false;
    WithModal(
        name->window(), name->cancelButton(),
        [&] {
            m_state = 2;
            m_window->mainPanelStatusChanged(4, 2, 0);
            ended = !name->window()->isVisible();
        },
        [&] { m_window->addNewGroup(); });
    EXPECT_TRUE(ended);
    // The settings tool opens the settings window, which sign-out closes too.
    m_window->mainPanelStatusChanged(2, 4, 0);
    m_window->toolButtons()[3]->click();
    QDialog* settings = IMSettingWindowController::getSettingWindowController()->window();
    EXPECT_TRUE(settings->isVisible());
    IMAlertController::alertController()->stopAllAlerts();
    m_window->mainPanelStatusChanged(4, 2, 0);
    EXPECT_FALSE(settings->isVisible());
}

}  // namespace

namespace {

// Losing and regaining the network, on a manual clock: the connection drops at once, the
// client signs in again 3.0 s after the network returns (2.0 s after a switch) with the
// presence it had, and never when the user chose offline browsing.
class MainWindowNetworkTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        m_window->setClock(&m_clock);
    }
    void post(const char* name) {
        IMNotificationCenter::defaultCenter().postNotification(name);
        QCoreApplication::processEvents();
    }
    // The core reports the dropped connection: the user is offline browsing.
    void dropped() {
        IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
        m_state = 7;
        m_window->mainPanelStatusChanged(4, 7, 0);
        IMAlertController::alertController()->stopAllAlerts();
    }
    CManualShellClock m_clock;
};

TEST_F(MainWindowNetworkTest, LostNetworkDropsAndItsReturnSignsInAgainAfterThreeSeconds) {
    IMStatusMenuController::statusMenuController()->setMenuItemID(600);  // busy in use
    m_commands.reachable = false;
    post("Network Reachability Change");
    EXPECT_EQ(m_commands.disconnects, 1);
    EXPECT_TRUE(m_window->isOfflineOperate());
    dropped();
    EXPECT_FALSE(m_window->isOfflineOperate());
    m_commands.reachable = true;
    post("Network Reachability Change");
    m_clock.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(m_commands.logins.empty());
    m_clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_commands.logins, std::vector<int>{600});
    EXPECT_TRUE(m_window->isRelogin());
    EXPECT_EQ(m_clock.pending(), 0u);
}

TEST_F(MainWindowNetworkTest, SignedInOrOfflineByChoiceTheReturnDoesNothing) {
    // Still signed in when the delay passes: nothing to do.
    m_commands.reachable = true;
    post("Network Reachability Change");
    m_clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(m_commands.logins.empty());
    // Offline browsing chosen by the user: losing the network drops nothing, and its return
    // signs nothing in.
    IMStatusMenuController::statusMenuController()->setMenuItemID(-2);
    dropped();
    m_commands.reachable = false;
    post("Network Reachability Change");
    m_commands.reachable = true;
    post("Network Reachability Change");
    m_clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(m_commands.disconnects, 0);
    EXPECT_TRUE(m_commands.logins.empty());
}

TEST_F(MainWindowNetworkTest, SwitchDropsAndReconnectsTwoSecondsAfterTheDrop) {
    post("Network Switch");
    EXPECT_EQ(m_commands.disconnects, 1);
    EXPECT_TRUE(m_window->isSwitchNetwork());
    post("Network Switch");  // already going offline: nothing more is dropped
    EXPECT_EQ(m_commands.disconnects, 1);
    dropped();
    EXPECT_FALSE(m_window->isSwitchNetwork());
    m_clock.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(m_commands.logins.empty());
    m_clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_commands.logins, std::vector<int>{400});
    // A window gone before its delay ends is not called.
    m_window->mainPanelStatusChanged(7, 8, 0);
    m_window->mainPanelStatusChanged(8, 4, 0);
    IMUserInfoReader::getUserInfoReader()->loginStatus = 400;
    post("Network Switch");
    dropped();
    m_window.reset();
    m_clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(m_commands.logins.size(), 1u);
}

// Going online from offline browsing that does not get through: a sign-in refused at once and
// one that fails later each leave the pop-up on the offline item with an alert, and the next
// choice tries again.
TEST_F(MainWindowTest, AFailedSignInFromOfflineBrowsingShowsOfflineAndLetsTheNextChoiceTry) {
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    m_window->mainPanelStatusChanged(4, 7, 1);
    IMAlertController::alertController()->stopAllAlerts();
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    m_commands.loginStarts = false;
    menu->statusMenuItemChanged(6001);
    EXPECT_FALSE(m_window->isRelogin());
    EXPECT_EQ(menu->getCurMenuItemID(), 6005);
    EXPECT_EQ(windowtest::OpenAlertTexts(), QStringList{U("您的Talvex已经离线。")});
    IMAlertController::alertController()->stopAllAlerts();

    m_commands.loginStarts = true;
    menu->statusMenuItemChanged(6002);
    EXPECT_TRUE(m_window->isRelogin());
    m_window->mainPanelStatusChanged(7, 8, 0);
    m_window->mainPanelStatusChanged(8, 7, 128);
    EXPECT_FALSE(m_window->isRelogin());
    EXPECT_EQ(menu->getCurMenuItemID(), 6005);
    EXPECT_EQ(windowtest::OpenAlertTexts().size(), 1);
    IMAlertController::alertController()->stopAllAlerts();
    // A cancelled sign-in goes back quietly.
    menu->statusMenuItemChanged(6001);
    m_window->mainPanelStatusChanged(7, 8, 0);
    m_window->mainPanelStatusChanged(8, 7, 8);
    EXPECT_TRUE(windowtest::OpenAlertTexts().isEmpty());
    EXPECT_EQ(m_commands.logins, (std::vector<int>{400, 600, 400}));
}

TEST_F(MainWindowTest, HistoryButtonOpensTheFirstBuddysHistoryAndGoingOfflineClosesIt) {
    auto* button = m_window->window()->findChild<QToolButton*>("historyButton");
    ASSERT_NE(button, nullptr);
    button->click();
    IMHistoryWndController* history = IMHistoryWndController::existingInstance();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    // The first buddy of the first buddy list that has one, as the main window lists them.
    int first = 0;
    for (int g = 0; g < ds()->rowCount() && !first; ++g)
        if (ds()->rowCount(ds()->index(g, 0)) > 0)
            first = ds()->index(0, 0, ds()->index(g, 0)).data(DS::kNodeIDRole).toInt();
    ASSERT_TRUE(history->treeViewController()->getSelectedNode());
    EXPECT_EQ(history->treeViewController()->getSelectedNode()->nodeID, first);
    m_window->mainPanelStatusChanged(4, 2, 0);
    EXPECT_FALSE(history->isVisible());
    delete history;
}

}  // namespace

namespace {

// Whether anything listens to the signal: QObject keeps that query for subclasses, and a
// subclass may hand out a pointer to it, which then works on any object.
struct SignalPeek : QObject {
    static bool connected(const QObject* o, const QMetaMethod& signal) {
        bool (QObject::*query)(const QMetaMethod&) const = &SignalPeek::isSignalConnected;
        return (o->*query)(signal);
    }
};

// A control does something when it is clicked: a connection on its click, a check box's own
// tick, or a menu of its own; a disabled one names the window it waits for.
QString ControlProblem(QAbstractButton* b) {
    const QString name = b->objectName() + " " + b->text() + " " + b->accessibleName();
    if (!b->isEnabled())
        return IMPendingWindow::isPending(b) || !b->toolTip().isEmpty()
                   ? QString()
                   : name + ": disabled without a tip";
    if (b->isCheckable()) return {};
    if (auto* tool = qobject_cast<QToolButton*>(b); tool && tool->menu()) return {};
    for (const QMetaMethod& m : {QMetaMethod::fromSignal(&QAbstractButton::clicked),
                                 QMetaMethod::fromSignal(&QAbstractButton::pressed),
                                 QMetaMethod::fromSignal(&QAbstractButton::released)})
        if (SignalPeek::connected(b, m)) return {};
    return name + ": enabled with no effect";
}

// A menu item does something: its own connection, a submenu, or a connection on one of the
// menus that hold it.
QString ItemProblem(QAction* a, QMenu* holder) {
    if (a->isSeparator() || !a->isVisible()) return {};
    const QString name = QString::number(a->data().toInt()) + " " + a->text();
    if (!a->isEnabled())
        return IMPendingWindow::isPending(a) || !a->toolTip().isEmpty() || a->menu()
                   ? QString()
                   : name + ": disabled without a tip";
    if (a->menu() || SignalPeek::connected(a, QMetaMethod::fromSignal(&QAction::triggered)))
        return {};
    for (QObject* m = holder; m; m = m->parent())
        if (qobject_cast<QMenu*>(m) &&
            SignalPeek::connected(m, QMetaMethod::fromSignal(&QMenu::triggered)))
            return {};
    return name + ": enabled with no effect";
}

QStringList MenuProblems(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        const QString p = ItemProblem(a, menu);
        if (!p.isEmpty()) out << p;
        if (a->menu()) out << MenuProblems(a->menu());
    }
    return out;
}

QStringList WindowProblems(QWidget* window) {
    QStringList out;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Buttons inside a text field (its clear button) and pictures that take no clicks.
        if (qobject_cast<QLineEdit*>(b->parentWidget()) ||
            b->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        const QString p = ControlProblem(b);
        if (!p.isEmpty()) out << p;
    }
    return out;
}

using QuietChatHost = shelltest::QuietChatHost;

// Every button and menu item of the login, main and chat windows either does something or is
// disabled with a tip naming the window it waits for; the application menu as well.
TEST_F(BuddyMenusTest, EveryControlOfTheWindowsIsAliveOrSaysWhyNot) {
    m_source.contacts[15] = Buddy(15, "陌生人甲", {-1}, 400);
    IMContactReader::getContactReader()->updateContactData();
    m_window->reloadOutlineViewData();
    m_window->mainOutlineView()->expandAll();
    QStringList problems = WindowProblems(m_window->window());
    for (int handle : {11, 14, 15}) {
        QMenu* m = rightClick(buddyRow(handle));
        ASSERT_NE(m, nullptr);
        problems << MenuProblems(m);
    }
    problems << MenuProblems(rightClick(ds()->indexForGroup(1)));
    problems << MenuProblems(IMStatusMenuController::statusMenuController()->menu());
    problems << MenuProblems(TalvexAppMenu::menu());
    // The add-buddy tool opens its window empty, whose controls are alive too.
    m_window->toolButtons()[0]->click();
    QDialog* add =
        IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController()->loadedWindow();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isVisible());
    problems << WindowProblems(add);
    add->reject();
    // The profile windows' controls, the own one opened from the portrait (it takes the main
    // window's place with the flip).
    m_window->userImageButton()->click();
    IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return own->isVisible(); }));
    problems << WindowProblems(own);
    IMUserInfoWindowController::releaseUserInfoWindowController();
    IMBuddyMenus::itemWithTag(rightClick(buddyRow(11)), 2011)->trigger();
    IMBuddyInfoController* profiles = IMBuddyInfoController::getBuddyInfoController();
    ASSERT_NE(profiles->getBuddyInfoWindowControllerWithBuddyID(11), nullptr);
    problems << WindowProblems(profiles->getBuddyInfoWindowControllerWithBuddyID(11));
    profiles->closeAllBuddyInfoWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window->mainPanelStatusChanged(8, 4, 0);
    EXPECT_TRUE(m_window->toolButtons()[0]->isEnabled());
    EXPECT_TRUE(m_window->toolButtons()[3]->isEnabled());
    // The group menu's collapse-all works.
    QMenu* group = rightClick(ds()->indexForGroup(1));
    IMBuddyMenus::itemWithTag(group, 1008)->trigger();
    EXPECT_FALSE(m_window->mainOutlineView()->isExpanded(ds()->indexForGroup(1)));

    {
        IMLoginWindowController login;
        windowtest::CFakeNetworkCfgCore networkCore;
        login.window()->show();
        login.loginStatusChanged(1, 2, 0);
        problems << WindowProblems(login.window());
        EXPECT_TRUE(login.networkButton()->isEnabled());
        IMNetworkCfgWindowController settings(&networkCore);
        problems << WindowProblems(settings.window());
    }
    chatwnd::ImChatWindow chat(std::make_unique<QuietChatHost>());
    problems << WindowProblems(chat.window());
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
}

}  // namespace
