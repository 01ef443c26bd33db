/*
 * Runs the main window: it builds the widgets once, then lets sign-in state changes decide which
 * controls work and which notifications arrive. mainPanelStatusChanged is the hub; it adds or
 * drops observer sets, opens or closes other windows and settles the flags that presence choices
 * and reconnects test. Buddies come from the shared contact reader through m_dataSource, which
 * shows the group tree or, during a search, the flat list under m_searchTreeNode. Keyboard and
 * context menus name a row by its position in visibleRows(), worked out afresh at each use.
 */
#include "Classes/MainWindow/IMMainWindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMButtonCell.h"
#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/MainWindow/IMSegmentedControl.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowGroupTab.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPendingWindow.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "qzlib/QzAccount.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

IMUserInfoReader* User() { return IMUserInfoReader::getUserInfoReader(); }
IMContactReader* Contacts() { return IMContactReader::getContactReader(); }

// The other windows, reached through the application's navigation (none in a test of the
// main window alone).
IMNavigation* Nav() { return IMNavigation::shared(); }

// True while a window morph is running. List reloads and row clicks are held back during it, and
// updateUIAfterAnimation brings the list up to date at its end.
bool Morphing() { return IMFrameAnimationController::frameAnimationController()->isRun(); }

// The buddy groups each account left open, kept between sign-ins and starts:
// {"<user id>": [group ids]} in the cache folder.
QString ExpandedGroupsFile() { return TalvexPaths::cacheFolder() + "ExpandedGroups.json"; }

// Gives the group ids stored for this account, or an empty list when there is no user id, no
// readable file, no entry for the user or no valid JSON. Entries that are not numbers are skipped.
std::vector<int> LoadExpandedGroups(const QString& user) {
    std::vector<int> out;
    QFile f(ExpandedGroupsFile());
    if (user.isEmpty() || !f.open(QIODevice::ReadOnly)) return out;
    // At most 1 << 20 = 1,048,576 bytes are read. Text that does not parse gives a null document,
    // whose object is empty, so the result is an empty list and not an error.
    const QJsonValue ids = QJsonDocument::fromJson(f.read(1 << 20)).object().value(user);
    for (const QJsonValue& v : ids.toArray())
        if (v.isDouble()) out.push_back(v.toInt());
    return out;
}

// Reads the whole file, replaces one account's entry and writes everything back, so the entries of
// other accounts on this computer survive.
void SaveExpandedGroups(const QString& user, const std::vector<int>& groups) {
    if (user.isEmpty()) return;
    QJsonObject all;
    {
        // This inner block closes the file after reading, before commit() puts the new one in its
        // place; some systems refuse to replace a file that is still open.
        QFile f(ExpandedGroupsFile());
        if (f.open(QIODevice::ReadOnly)) all = QJsonDocument::fromJson(f.read(1 << 20)).object();
    }
    QJsonArray ids;
    for (int g : groups) ids.append(g);
    // Skips the write when nothing changed. A missing entry reads as an empty array, so an account
    // with no open groups and no entry yet does not get one.
    if (all.value(user).toArray() == ids) return;
    all[user] = ids;
    QDir().mkpath(TalvexPaths::cacheFolder());
    // QSaveFile writes to a temporary file and swaps it in at commit(), so a crash or a full disk
    // in the middle leaves the old file whole.
    QSaveFile out(ExpandedGroupsFile());
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
    out.commit();
}

// A tool button draws only its image; its title is its tip and its accessible name.
QToolButton* Tool(const char* name, const char* title, const char* image, QWidget* parent) {
    // The concrete type matters: windowDidLoad casts the buttons made here back to
    // IMMainButtonCell to give them their pressed images.
    auto* b = new IMMainButtonCell(parent);
    b->setObjectName(name);
    b->setText(U(title));
    b->setAccessibleName(U(title));
    b->setToolTip(U(title));
    b->setNormalImage(image);
    // The hover image is found by name alone: "main_tool_icon_add" needs a
    // "main_tool_icon_add_hover" beside it.
    b->setHoverImage(QString(image) + "_hover");
    return b;
}

}  // namespace

// The program's commands -----------------------------------------------------------------

namespace {
// Receives the outcome of QzChangePresence. On success the status is read again and the window
// follows through the notification that this posts; on failure the text travels as the
// notification's object and ends in an alert.
void PresenceChanged(_QzAsyncArgs args) {
    if (args.result == 0) {
        User()->updateUserLoginStatus();  // posts "user login status changed"
    } else {
        IMNotificationCenter::defaultCenter().postNotification("update user status result",
                                                               U("更新个人状态失败！"));
    }
}
}  // namespace

// Takes a position from 0 to 3, not a presence value: index 1 sends 600 and index 3 sends 0. Any
// other index is dropped without a message.
void CUserProfileCommands::updateUserPresence(int index) {
    static const int kPresence[] = {400, 600, 100, 0};
    if (index < 0 || index > 3) return;
    _QzMyPresence mine;
    mine.presence = kPresence[index];
    mine.description = L"";
    _QzUserPresence presence;
    presence.myPresence = &mine;
    _QzAsyncArgs args{qzadapter::get_agent_handle(), 0, 0};
    // A call refused at once posts the same text as a failed answer in PresenceChanged, so the
    // user hears of both kinds of failure.
    if (QzChangePresence(args, presence, &PresenceChanged) != QZ_OK)
        IMNotificationCenter::defaultCenter().postNotification("update user status result",
                                                               U("更新个人状态失败！"));
}

void CUserProfileCommands::updateUserMoodPhrase(const QString& text) {
    User()->updateUserMoodPhrase(text);
}

void CUserProfileCommands::toLogout() {
    if (CLoginController* m = CLoginController::GetInstance()) m->ToLogout();
}

void CUserProfileCommands::toOfflineBrowse() {
    if (CLoginController* m = CLoginController::GetInstance())
        m->ToOfflineBrowse(qzadapter::get_agent_handle());
}

// False means that no sign-in was started, either for want of a login controller or because
// ToLogin refused. selectedMenuItemID relies on this to take back its own flag, since no state
// change would do it.
bool CUserProfileCommands::toLogin(int presence) {
    CLoginController* m = CLoginController::GetInstance();
    return m && m->ToLogin(presence) == 0;
}

bool CUserProfileCommands::isNetworkReachable() {
    return IMNetworkMonitor::networkMonitor()->isReachable();
}

void CUserProfileCommands::disconnectNetwork() { QzDisconnectnetwork(); }

// The window ------------------------------------------------------------------------------

IMMainWindowController::IMMainWindowController(IUserProfileCommands* commands)
    : m_commands(commands) {
    // Commands handed in stay the caller's and must outlive this window. Without any, the window
    // makes and owns the real ones.
    if (!m_commands) {
        m_ownCommands = std::make_unique<CUserProfileCommands>();
        m_commands = m_ownCommands.get();
    }
    // The readers are filled before the widgets are built, because windowDidLoad ends by showing
    // the user's name, mood phrase, portrait and status from them.
    User()->initializeReader();
    User()->getUserInfo();
    Contacts()->initializeContactReader();
    Contacts()->updateContactData();
    IMConfigHandler::getConfigHandler()->initializeConfigHandler();
    windowDidLoad();
}

// Open groups are written first, because the queued timer that would save them is dropped with
// this object. The observers hold a raw pointer to this window and have to go before it does.
IMMainWindowController::~IMMainWindowController() {
    saveExpandedGroups();
    removeAllNotificationObserver();
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    // The status menu controller is shared and may already serve another window, so it is released
    // only if it still points here.
    if (menu->delegate() == this) menu->setDelegate(nullptr);
    // The menu's view belongs to the shared controller. Taking it out of m_statusView keeps Qt
    // from deleting it together with this window's children.
    if (menu->view()->parentWidget() == m_statusView) menu->view()->setParent(nullptr);
}

// Builds the widgets, then connects them, then fills in the user's values, which needs the name,
// mood and portrait controls to exist. No notification observers are added here:
// mainPanelStatusChanged does that when a sign-in begins or succeeds.
void IMMainWindowController::windowDidLoad() {
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName("IMMainWindowController");
    m_window->setWindowTitle("Talvex");
    m_window->setAccessibleName(U("主窗口"));
    m_window->resize(280, 600);
    // The selector names the window by its object name, so the grey background is not inherited by
    // the child widgets. The two strings must stay the same.
    m_window->setStyleSheet("QWidget#IMMainWindowController { background: rgb(237, 237, 237); }");
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(8, 8, 8, 8);

    auto* profile = new QHBoxLayout;
    m_portrait = new QToolButton(m_window.get());
    m_portrait->setObjectName("userImageButton");
    m_portrait->setAccessibleName(U("个人资料"));
    m_portrait->setIconSize(QSize(48, 48));
    m_portrait->setFixedSize(54, 54);
    profile->addWidget(m_portrait);
    auto* right = new QVBoxLayout;
    auto* nameRow = new QHBoxLayout;
    // The stretch of 1 given to the nickname below lets it take the free width, while the presence
    // control beside it keeps its own size.
    m_nickname = IMPlainText::plain(new QLabel(m_window.get()));
    m_nickname->setObjectName("userNicknameTextField");
    m_nickname->setStyleSheet("color: rgb(51, 51, 51); font-weight: bold;");
    m_statusView = new QWidget(m_window.get());
    m_statusView->setObjectName("statusView");
    auto* statusLayout = new QHBoxLayout(m_statusView);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(m_nickname, 1);
    nameRow->addWidget(m_statusView);
    right->addLayout(nameRow);
    m_mood = new IMInputView(m_window.get());
    m_mood->setObjectName("moodPhraseInputView");
    m_mood->setAccessibleName(U("心情短语"));
    m_mood->inputTextField()->setAccessibleName(U("心情短语"));
    m_mood->setTitleColor(QColor(132, 132, 132));
    m_mood->setTitleFont(IMDrawing::systemFont(12));
    m_mood->setCornerRadius(5);
    m_mood->setMarginOffset(2);
    m_mood->setHoverBackgroundColor(QColor(187, 187, 187));
    m_mood->setMaxInputLength(200);  // bytes of its GB 18030 form, while typing
    m_mood->setTextAlignment(2);
    m_mood->setPlaceholder(U("编辑心情短语"));
    m_mood->setFixedHeight(22);
    // Called when an edit of the mood phrase ends. The text then goes through m_commands, and the
    // field is set again from the user reader when the change is announced.
    m_mood->setDelegate([this](IMInputView*) { inputViewTextDidEndEditing(); });
    right->addWidget(m_mood);
    profile->addLayout(right, 1);
    layout->addLayout(profile);

    m_search = new QLineEdit(m_window.get());
    m_search->setObjectName("searchField");
    m_search->setAccessibleName(U("查找好友"));
    m_search->setPlaceholderText(U("查找好友"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    // The tab switch: buddies and personal groups.
    m_segmentedControl = new IMSegmentedControl(m_window.get());
    m_segmentedControl->setSegmentedCount(2);
    m_segmentedControl->setSelectedSegment(0);
    m_segmentedControl->setSegmentedImageWithSegmentedIndex(0, "icon_tab_buddy_normal",
                                                            "icon_tab_buddy_active");
    m_segmentedControl->setSegmentedImageWithSegmentedIndex(1, "icon_tab_group_normal",
                                                            "icon_tab_group_active");
    m_segmentedControl->button(0)->setText(U("好友"));
    m_segmentedControl->button(1)->setText(U("群"));
    // The control calls this for clicks on either half, also on the one already selected;
    // segmentedControlClicked gives that second click a meaning of its own.
    m_segmentedControl->segmentedControlClicked = [this](IMSegmentedControl* c) {
        segmentedControlClicked(c);
    };
    layout->addWidget(m_segmentedControl);

    m_dataSource = new IMBuddyOutlineViewDataSource(this);
    m_outline = new IMOutlineView(m_window.get());
    m_outline->setObjectName("mainOutlineView");
    m_outline->setAccessibleName(U("好友列表"));
    m_outline->setModel(m_dataSource);
    m_outline->setOutlineViewDelegate(this);
    layout->addWidget(m_outline, 1);

    auto* tools = new QHBoxLayout;
    // The order counts: buttonPressed, setControlEnable and the pressed images below address these
    // buttons by position, so a new one belongs at the end or all three places change.
    m_tools = {Tool("addBuddyButton", "添加好友", "main_tool_icon_add", m_window.get()),
               Tool("spaceButton", "个人空间", "main_tool_icon_space", m_window.get()),
               Tool("historyButton", "消息记录", "main_tool_icon_history", m_window.get()),
               Tool("settingButton", "设置", "main_tool_icon_pref", m_window.get())};
    for (QToolButton* b : m_tools) tools->addWidget(b);
    layout->addLayout(tools);
    const char* const pressedImages[] = {"main_tool_icon_add_press", "main_tool_icon_space_press",
                                         "main_tool_icon_history_press",
                                         "main_tool_icon_pref_press"};
    // Pairs each button with its image by position and stops at the shorter of the two lists. The
    // cast holds because Tool() creates every entry.
    for (size_t i = 0; i < m_tools.size() && i < 4; ++i)
        static_cast<IMMainButtonCell*>(m_tools[i])->setHighlightedImage(pressedImages[i]);
    connect(m_portrait, &QToolButton::clicked, this, [this] {
        // The own profile takes the main window's place with the flip.
        if (IMNavigation* nav = Nav()) nav->showOwnProfile(m_window.get());
    });
    for (QToolButton* b : m_tools)
        connect(b, &QToolButton::clicked, this, [this, b] { buttonPressed(b); });

    // There is one status menu for the whole program, and its view moves into this window.
    // Changing a widget's parent hides it in Qt, hence the show() after it is placed.
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    menu->setDelegate(this);
    menu->view()->setParent(nullptr);
    statusLayout->addWidget(menu->view());
    menu->view()->show();
    menu->setLoginStatusMenu(false);

    connect(m_search, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    // A reload keeps the groups the user had open (a search's flat list has none).
    connect(m_dataSource, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // During a search the record is left alone, so it still holds the groups that were open
        // before the search when the tree comes back.
        if (m_dataSource->searchTreeNode()) return;
        m_expandedGroups.clear();
        for (int g = 0; g < m_dataSource->rowCount(); ++g) {
            // Group ids are kept rather than model indexes, because a reset makes all indexes of
            // the model invalid.
            const QModelIndex i = m_dataSource->index(g, 0);
            if (m_outline->isExpanded(i))
                m_expandedGroups.push_back(
                    i.data(IMBuddyOutlineViewDataSource::kNodeIDRole).toInt());
        }
    });
    connect(m_dataSource, &QAbstractItemModel::modelReset, this, [this] {
        if (m_dataSource->searchTreeNode()) return;
        m_restoringGroups = true;  // the same groups again: nothing to keep
        for (int id : m_expandedGroups) m_outline->expand(m_dataSource->indexForGroup(id));
        m_restoringGroups = false;
    });
    // What the user opens and closes is kept for the account's next sign-in.
    for (auto signal : {&QTreeView::expanded, &QTreeView::collapsed})
        connect(m_outline, signal, this, [this] { rememberExpandedGroups(); });
    // A click opens or closes a group and a double click opens a chat. Each handler ignores the
    // other kind of row, so both can be connected to the same view.
    connect(m_outline, &QTreeView::clicked, this,
            [this](const QModelIndex& i) { outlineViewAction(i); });
    connect(m_outline, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        showChatWindowByTouchCell(m_dataSource->nodeObject(i));
    });
    // Items of the group submenus reach the buddy menu's own signal as well.
    connect(m_menus->buddyMenu(), &QMenu::triggered, this,
            [this](QAction* a) { buddyMenuItemPressed(a); });
    connect(m_menus->groupMenu(), &QMenu::triggered, this,
            [this](QAction* a) { groupMenuItemPressed(a); });
    setUserInfoControlValue();
}

// Takes a snapshot of the open groups and queues one write for it. Changes made while restoring,
// or while the flat search list is shown, are not the user's choice of open groups and are
// ignored.
void IMMainWindowController::rememberExpandedGroups() {
    if (m_restoringGroups || m_dataSource->searchTreeNode()) return;
    std::vector<int> open;
    for (int g = 0; g < m_dataSource->rowCount(); ++g) {
        const QModelIndex i = m_dataSource->index(g, 0);
        if (m_outline->isExpanded(i))
            open.push_back(i.data(IMBuddyOutlineViewDataSource::kNodeIDRole).toInt());
    }
    // Opening every group tells of each one: the file is written once, after them all.
    const bool scheduled = m_expandedToSave.has_value();
    // A filled m_expandedToSave also means that a timer is waiting. If three groups open in one
    // go, the first snapshot queues the timer, the next two replace the snapshot, and one write
    // stores the last state.
    m_expandedToSave = std::move(open);
    if (!scheduled) QTimer::singleShot(0, this, [this] { saveExpandedGroups(); });
}

// Writes the waiting snapshot under the id of the user who is current now, then empties it. With
// nothing waiting it does nothing, so the timer and the destructor can both call it.
void IMMainWindowController::saveExpandedGroups() {
    if (!m_expandedToSave) return;
    SaveExpandedGroups(User()->userID, *m_expandedToSave);
    m_expandedToSave.reset();
}

// Opens the groups stored for the current account, so the user id must be known by then. The flag
// keeps the expanded signals sent here from being stored again as user changes.
void IMMainWindowController::restoreExpandedGroups() {
    if (m_dataSource->searchTreeNode()) return;
    m_restoringGroups = true;
    m_expandedGroups = LoadExpandedGroups(User()->userID);
    for (int id : m_expandedGroups) m_outline->expand(m_dataSource->indexForGroup(id));
    m_restoringGroups = false;
}

// Observers -------------------------------------------------------------------------------

void IMMainWindowController::initNotificationObserver() {
    auto& c = IMNotificationCenter::defaultCenter();
    // The address of m_userSet is the key for a whole group of observers. Clearing it first makes
    // the method repeatable: a second sign-in would otherwise run every handler twice.
    c.removeObserver(&m_userSet);
    c.addObserver(&m_userSet, "portrait changed",
                  [this](const IMNotification&) { updateUserPortraitControl(); });
    c.addObserver(&m_userSet, "update user status result", [this](const IMNotification& n) {
        const QString text = n.object.toString();
        if (!text.isEmpty())
            IMAlertController::alertController()->showAlertWithAlertType(0, U("提示"), text, false,
                                                                         m_window.get());
    });
    // The core tells this once while the history cannot be written; what it
    // could not keep went back to its senders.
    c.addObserver(&m_userSet, "history write failed", [this](const IMNotification&) {
        IMAlertController::alertController()->showAlertWithAlertType(
            0, U("提示"),
            U("聊天记录无法保存：磁盘空间不足或记录文件无法写入。能保存之前收到的消息会被退回，"
              "对方会看到发送失败。"),
            false, m_window.get());
    });
    c.addObserver(&m_userSet, "user login status changed",
                  [this](const IMNotification&) { updateUserLoginStatusControl(); });
    c.addObserver(&m_userSet, "user nickname changed",
                  [this](const IMNotification&) { updateUserNicknameControl(); });
    c.addObserver(&m_userSet, "user mood phrase changed",
                  [this](const IMNotification&) { updateUserMoodPhraseControl(); });
    // Only the visible tab listens for list changes. The hidden one is brought up to date when
    // segmentedControlClicked switches to it.
    if (isGroupTabVisible())
        m_groupTab->initGroupNotificationObserver();
    else
        initBuddyNotificationObserver();
    // Network observers have their own set because they outlive the others:
    // removeUpdateNotificationObserver leaves them in place, and removeAllNotificationObserver
    // takes them away too.
    c.removeObserver(&m_networkSet);
    c.addObserver(&m_networkSet, "Network Reachability Change",
                  [this](const IMNotification&) { networkReachabilityChanged(); });
    c.addObserver(&m_networkSet, "Network Switch",
                  [this](const IMNotification&) { networkSwitch(); });
}

void IMMainWindowController::initBuddyNotificationObserver() {
    auto& c = IMNotificationCenter::defaultCenter();
    c.removeObserver(&m_buddySet);
    // While the window is morphed in, the list waits for updateUIAfterAnimation.
    auto reload = [this](const IMNotification&) {
        // A full reload would be pointless during a search, where the flat list is built by
        // searchBuddyWithSearchWords and not by the model's tree.
        if (!m_searchTreeNode && !Morphing()) m_dataSource->reloadData();
    };
    c.addObserver(&m_buddySet, "update buddy info from server", [this](const IMNotification& n) {
        // Only the rows the change names are repainted; the tree keeps its shape and selection.
        const QVariantList nodes = n.object.toList();
        // A notification that names no buddies gives nothing to repaint row by row, so the whole
        // list is loaded again.
        if (nodes.isEmpty()) {
            m_dataSource->reloadData();
            return;
        }
        m_dataSource->followSort();
        // One buddy may be named several times in a notification. For the handles 7, 7, 9 the rows
        // of 7 and of 9 are refreshed once each.
        std::vector<int> done;
        for (const QVariant& v : nodes) {
            const int buddy = v.toMap().value("buddy").toInt();
            if (std::find(done.begin(), done.end(), buddy) != done.end()) continue;
            done.push_back(buddy);
            m_dataSource->reloadBuddy(buddy);
            // Headers show online and total counts, so a change in one buddy also refreshes every
            // group it belongs to. A buddy whose record is gone has no groups to look up.
            const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(buddy);
            if (b)
                for (int g : b->belongToGroups) m_dataSource->reloadGroup(g);
        }
    });
    c.addObserver(&m_buddySet, "add buddy from server", reload);
    c.addObserver(&m_buddySet, "add group from server", reload);
    c.addObserver(&m_buddySet, "delete group from server", reload);
    c.addObserver(&m_buddySet, "delete buddy from server", [this](const IMNotification& n) {
        // The search list is this class's own tree, so a reload of the groups would not remove the
        // row. The node is taken out here by its handle and the list is handed to the model again,
        // even if the buddy was not among the results.
        if (m_searchTreeNode) {
            const int handle = n.object.toInt();
            auto& kids = m_searchTreeNode->children;
            auto it = std::find_if(kids.begin(), kids.end(),
                                   [handle](const auto& k) { return k->object.nodeID == handle; });
            if (it != kids.end()) kids.erase(it);
            m_dataSource->setSearchTreeNode(m_searchTreeNode);
            return;
        }
        m_dataSource->reloadData();
    });
    c.addObserver(&m_buddySet, "rename group from server",
                  [this](const IMNotification& n) { m_dataSource->reloadGroup(n.object.toInt()); });
    c.addObserver(&m_buddySet, "buddy portrait image changed",
                  [this](const IMNotification& n) { m_dataSource->reloadBuddy(n.object.toInt()); });
    c.addObserver(&m_buddySet, "buddy error string", [this](const IMNotification& n) {
        const QString text = n.object.toString();
        if (!text.isEmpty())
            IMAlertController::alertController()->showAlertWithAlertType(0, U("提示"), text, true,
                                                                         m_window.get());
    });
}

void IMMainWindowController::removeBuddyNotificationObserver() {
    IMNotificationCenter::defaultCenter().removeObserver(&m_buddySet);
}

// Stops user and list updates but leaves the network observers, so a lost or restored connection
// is still noticed. The group tab exists only after its first visit, hence the test.
void IMMainWindowController::removeUpdateNotificationObserver() {
    IMNotificationCenter::defaultCenter().removeObserver(&m_userSet);
    removeBuddyNotificationObserver();
    if (m_groupTab) m_groupTab->removeGroupNotificationObserver();
}

void IMMainWindowController::removeAllNotificationObserver() {
    removeUpdateNotificationObserver();
    IMNotificationCenter::defaultCenter().removeObserver(&m_networkSet);
}

// Controls --------------------------------------------------------------------------------

void IMMainWindowController::setControlEnable(bool enabled) {
    // Enables or disables what needs a signed-in account. A button with a pending window keeps its
    // present state, so that this call does not end its waiting early.
    m_controlsEnabled = enabled;
    m_mood->setIsEnable(enabled);
    for (QToolButton* b : m_tools)
        if (!IMPendingWindow::isPending(b)) b->setEnabled(enabled);
    // The user space opens only where the service named one.
    const bool space = !User()->spaceURL().isEmpty();
    // Set after the loop on purpose, since it narrows what the loop allowed: the button works only
    // when controls are enabled and the service gave an address. The tip tells the user which case
    // applies.
    m_tools[1]->setEnabled(enabled && space);
    m_tools[1]->setToolTip(space ? U("个人空间") : U("服务未提供个人空间的地址"));
}

void IMMainWindowController::buttonPressed(QObject* sender) {
    // The sender is recognised by its place in m_tools, in the order in which windowDidLoad filled
    // it.
    if (sender == m_tools[0]) {
        showAddBuddyInfoWindowWithBuddyID(std::nullopt);
    } else if (sender == m_tools[1]) {
        redirectToUserSpaceWebsite();
    } else if (sender == m_tools[2]) {
        showHistoryWindow();
    } else if (sender == m_tools[3]) {
        IMSettingWindowController* settings =
            IMSettingWindowController::getSettingWindowController();
        settings->updateWindow();
        settings->window()->show();
        settings->window()->raise();
        settings->window()->activateWindow();
    }
}

void IMMainWindowController::redirectToUserSpaceWebsite() {
    const QUrl url(User()->spaceURL());
    // The address comes from the service, so one that isWebAddress turns down is ignored and not
    // passed to the system's handler for whatever scheme it has.
    if (ApplicationUtility::isWebAddress(url)) QDesktopServices::openUrl(url);
}

// Handles the commands of the group menu for the row of the last context click. The row is looked
// up again now, because the list may have changed while the menu was open; a row outside the list
// leaves node null.
void IMMainWindowController::groupMenuItemPressed(QAction* item) {
    const int row = m_outline->clickedCellRow();
    const auto rows = visibleRows();
    const IMNodeObject* node = row >= 0 && row < static_cast<int>(rows.size())
                                   ? m_dataSource->nodeObject(rows[row])
                                   : nullptr;
    const bool onGroup = node && node->isParent;
    // Renaming (1006) and deleting (1007) need a group under the click. Adding a group (1004),
    // collapsing all (1008) and adding a buddy (1003) work without one.
    switch (item->data().toInt()) {
        case 1004:
            addNewGroup();
            break;
        case 1006:
            if (onGroup) renameGroup(node->nodeID);
            break;
        case 1007:
            if (onGroup) deleteGroup(node->nodeID);
            break;
        case 1008:
            collapseAllGroup();
            break;
        case 1003:
            showAddBuddyInfoWindowWithBuddyID(std::nullopt);
            break;
        default:
            break;
    }
}

// One dialog is shared by all naming tasks. Callers must set the old name, the id and the type
// each time before runModal(), or values from the previous use would remain.
IMInputNameWindowController* IMMainWindowController::nameDialog() const {
    IMInputNameWindowController* d = IMInputNameWindowController::getInputNameWindowController();
    d->setBuddyOperations(m_operations);
    return d;
}

void IMMainWindowController::addNewGroup() {
    IMInputNameWindowController* d = nameDialog();
    d->setOldName(QString());
    d->setContactID(std::nullopt);
    // The type tells the dialog what it is naming: 1 is a new group, 2 an existing group and 3 a
    // buddy's local name. A new group has no id yet, so the contact id is cleared.
    d->setWindowType(1);
    d->runModal();
}

void IMMainWindowController::renameGroup(int group) {
    const IMGroupInfo* info = Contacts()->getGroupInfoWithGroupID(group);
    // The group may have been deleted on the server since its menu was opened; then there is
    // nothing to rename and no dialog appears.
    if (!info) return;
    IMInputNameWindowController* d = nameDialog();
    d->setOldName(info->groupName);
    d->setContactID(group);
    d->setWindowType(2);
    d->runModal();
}

void IMMainWindowController::addBuddyShowName(int buddy) {
    const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(buddy);
    if (!b) return;
    IMInputNameWindowController* d = nameDialog();
    d->setOldName(b->localName);
    // The same field that holds a group id in renameGroup carries a buddy handle here; the window
    // type 3 is what tells them apart.
    d->setContactID(buddy);
    d->setWindowType(3);
    d->runModal();
}

void IMMainWindowController::deleteGroup(int group) {
    // A group that still has buddies is refused before any question is asked. A group without a
    // record passes this test and goes on to the dialog.
    if (const IMGroupInfo* info = Contacts()->getGroupInfoWithGroupID(group);
        info && info->getTotalCount() > 0) {
        IMAlertController::alertController()->showAlertWithAlertType(
            0, U("提示"), U("该分组内有好友，请将其移至其他分组后再进行删除操作。"), true,
            m_window.get());
        return;
    }
    IMDeleteWindowController* d = IMDeleteWindowController::getDeleteWindowController();
    d->setBuddyOperations(m_operations);
    // Type 1 makes the second argument a group id; deleteBuddy passes type 2 with a buddy handle.
    d->setDeleteWindowType(1, group);
    d->runModal();
}

// Deletes at once or after a question, depending on the group the row was clicked in. A search
// result has no group, and an empty optional does not equal -1, so from a search the question is
// asked.
void IMMainWindowController::deleteBuddy(int buddy, std::optional<int> group) {
    IBuddyOperations* ops = m_operations ? m_operations : CQzBuddyOperations::shared();
    // A stranger goes without asking.
    if (group == -1) {
        ops->deleteBuddy(buddy, false);
        return;
    }
    IMDeleteWindowController* d = IMDeleteWindowController::getDeleteWindowController();
    d->setBuddyOperations(m_operations);
    d->setDeleteWindowType(2, buddy);
    d->runModal();
}

void IMMainWindowController::showAddBuddyInfoWindowWithBuddyID(std::optional<int> buddy) {
    // Without a buddy the window opens empty. With one, the mobile number is filled in as the
    // account and sID serves only when there is no number.
    const IMBuddyInfo* b = buddy ? Contacts()->getBuddyInfoWithBuddyID(*buddy) : nullptr;
    QString account;
    if (b) account = !b->mobileNum.isEmpty() ? b->mobileNum : b->sID;
    if (IMNavigation* nav = Nav()) nav->showAddBuddy(account, b);
}

// Both menus were prepared for one row and one sign-in state. They are closed when that state
// changes, so no outdated command can be picked.
void IMMainWindowController::cancelMenuTracking() {
    m_menus->buddyMenu()->hide();
    m_menus->groupMenu()->hide();
}

// Switches the window between its signed-in and its offline form. When going offline it also sets
// the presence menu to -2, so a caller that needs the presence shown until now must read it first
// with updateUserStatusBeforeOffline().
void IMMainWindowController::setControlStatusWithIsLogOff(bool offline) {
    cancelMenuTracking();
    setControlEnable(!offline);
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    if (offline) {
        // No dialog may act for an account that is not signed in: the name and delete
        // dialogs (their modal runs ended first), the settings window, and the buddy and
        // group requests, which the service asks again.
        IMBuddyDialogs::closeAll();
        if (IMNavigation* nav = Nav()) nav->closeRequestWindows();
        menu->setLogOutItemTitle(U("切换用户"), IMImages::image("state_icon_switch.png"));
        menu->setMenuItemID(-2);
    } else {
        menu->setLogOutItemTitle(U("注销登录"), IMImages::image("state_icon_logoff.png"));
    }
    // The open profiles follow the sign-in state (a buddy's local name is edited online only).
    if (IMNavigation* nav = Nav()) nav->setProfilesLogOff(offline);
    m_outline->viewport()->update();
}

// Leaves the chat windows open; they learn of the new state through OnLogonStatusChanged and
// decide for themselves. closeAllWindows closes them and the group chats as well.
void IMMainWindowController::closeOtherWindowButConversation() {
    cancelMenuTracking();
    IMBuddyDialogs::closeAll();
    if (IMNavigation* nav = Nav()) nav->closeOtherWindowsButConversation();
}

void IMMainWindowController::closeAllWindows() {
    closeOtherWindowButConversation();
    CConversationController::GetInstance()->CloseAllWnd();
    if (IMNavigation* nav = Nav()) nav->closeAllGroupChats();
}

// When the network returns, a sign-in is tried after 3 seconds. When it is lost, the connection is
// ended, unless the user is already offline, chose to be, or a move offline is under way.
void IMMainWindowController::networkReachabilityChanged() {
    if (m_commands->isNetworkReachable()) {
        // The clock does not know when this window is destroyed. The weak pointer tells the
        // delayed call whether the raw pointer it captured may still be used.
        std::weak_ptr<bool> alive = m_alive;
        m_clock->schedule(std::chrono::milliseconds(3000), [this, alive] {
            if (!alive.expired()) relogin();
        });
        return;
    }
    if (!m_isOfflineOperate && m_userStatusBeforeOffline != -2 && !User()->isOffline()) {
        m_commands->disconnectNetwork();
        // Marks a disconnect under way. Until the change to state 7 clears it, a second network
        // event does not disconnect again and presence choices are turned down.
        m_isOfflineOperate = true;
    } else {
        m_isOfflineOperate = false;
    }
}

// Moving to another network means dropping the connection and signing in again. This method does
// the first half and sets m_isSwitchNetwork; the change from 4 to 7 sees that flag and schedules
// reconnectAfterSwithNetwork().
void IMMainWindowController::networkSwitch() {
    if (!m_isOfflineOperate && !User()->isOffline() && m_userStatusBeforeOffline != -2) {
        m_commands->disconnectNetwork();
        m_isSwitchNetwork = true;
        m_isOfflineOperate = true;
    } else {
        m_isOfflineOperate = false;
    }
}

void IMMainWindowController::relogin() {
    // A user who chose offline browsing is never signed in again by the network's return.
    if (!User()->isOffline() || m_userStatusBeforeOffline == -2) return;
    // Blocks presence choices while the sign-in runs. The flag is cleared when state 8 ends, in 4
    // on success or in 7 on failure.
    m_isRelogin = true;
    m_commands->toLogin(m_userStatusBeforeOffline);
}

void IMMainWindowController::reconnectAfterSwithNetwork() {
    m_isRelogin = true;
    m_commands->toLogin(m_userStatusBeforeOffline);
}

// Remembers the presence that the status menu shows now, as the one to sign in with later. The
// result depends on when it is called: before setMenuItemID(-2) it keeps the old presence, after
// it the offline entry.
void IMMainWindowController::updateUserStatusBeforeOffline() {
    m_userStatusBeforeOffline = IMStatusMenuController::presenceForTag(
        IMStatusMenuController::statusMenuController()->getCurMenuItemID());
}

void IMMainWindowController::updateUserPortraitControl() {
    // An empty image means that no portrait is known, and one is drawn from the user id and
    // nickname so the button is not left blank.
    const QImage image = User()->portraitImage;
    m_portrait->setIcon(
        QIcon(image.isNull() ? IMImages::generatedPortrait(User()->userID, User()->userNickname())
                             : QPixmap::fromImage(image)));
}

void IMMainWindowController::updateUserLoginStatusControl() {
    IMStatusMenuController::statusMenuController()->setMenuItemID(User()->loginStatus);
}

void IMMainWindowController::updateUserNicknameControl() {
    m_nickname->setText(User()->userNickname());
    m_nickname->setAccessibleName(User()->userNickname());
}

void IMMainWindowController::updateUserMoodPhraseControl() {
    m_mood->setTitle(User()->userMoodPhrase());
    m_mood->setToolTip(IMPlainText::toolTip(User()->userMoodPhrase()));
}

void IMMainWindowController::setUserInfoControlValue() {
    updateUserNicknameControl();
    updateUserMoodPhraseControl();
    updateUserPortraitControl();
    updateUserLoginStatusControl();
}

void IMMainWindowController::inputViewTextDidEndEditing() {
    // The reader sends a change only when the phrase differs from its own.
    m_commands->updateUserMoodPhrase(m_mood->title());
}

// Login states ----------------------------------------------------------------------------

void IMMainWindowController::showOfflineAlert(int reason) {
    // Picks the words by reason: 2 has a fixed entry in the string table, 128 looks up the login
    // controller's last error (0 without a controller), and any other value, such as the 1 passed
    // by selectedMenuItemID, gets the general sentence. An empty text shows no alert.
    QString text;
    if (reason == 2)
        text = ApplicationUtility::fromWide(
            CStringInfo(CStringInfo::LOGIN_STATUS_CHANGE_REASON, 2).GetInformation());
    else if (reason == 128) {
        CLoginController* m = CLoginController::GetInstance();
        text = ApplicationUtility::fromWide(
            CStringInfo(CStringInfo::LOGIN_STATUS_CHANGE_ERROR, m ? m->GetStateChangedError() : 0)
                .GetInformation());
    } else {
        text = U("您的Talvex已经离线。");
    }
    if (!text.isEmpty())
        IMAlertController::alertController()->showAlertWithAlertType(0, "Talvex", text, false,
                                                                     m_window.get());
}

// Applies one change of the client's state. The first part runs for every change; after it the
// pair of old and new state selects at most one branch, and a pair not listed there does nothing
// more.
void IMMainWindowController::mainPanelStatusChanged(int from, int to, int reason) {
    m_statuses.push_back({from, to, reason});
    // The group windows follow the same transitions by their own table.
    if (IMNavigation* nav = Nav()) nav->groupChatsFollowLoginStatus(to, from, reason);
    // Group rows are grey while the user is offline; they are drawn again in the new state.
    if (isGroupTabVisible()) m_groupTab->outlineView()->viewport()->update();
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    // The chat windows follow the client's state (kept, closed, or marked offline).
    auto conversations = [](int state) {
        CConversationController::GetInstance()->OnLogonStatusChanged(qzadapter::get_agent_handle(),
                                                                     state);
    };
    // The caller chooses whether the notice blocks: it does not at the 3 to 4 sign-in and does on
    // entering state 7 from 2 or 6.
    auto suspended = [this](bool modal) {
        if (User()->isUserMobileNumSuspended())
            IMAlertController::alertController()->showAlertWithAlertType(
                0, "Talvex", U("您的手机已停机。"), modal, m_window.get());
    };
    // The history window closes with the connection and reloads its tree when it is back.
    if (IMNavigation* nav = Nav()) nav->historyFollowsLoginStatus(to);
    // A sign-in from the start. Observers are added here because none were, and the user's values
    // are set before updateUserStatusBeforeOffline(), which reads the presence back from the
    // status menu they fill.
    if (to == 4 && from == 3) {
        menu->setLogOutItemTitle(U("注销登录"), IMImages::image("state_icon_logoff.png"));
        initNotificationObserver();
        setUserInfoControlValue();
        restoreExpandedGroups();
        suspended(false);
        conversations(4);
        setControlEnable(true);
        m_segmentedControl->setControlEnable(true);
        setControlStatusWithIsLogOff(false);
        m_isRelogin = false;
        updateUserStatusBeforeOffline();
    } else if (to == 4 && from == 8) {
        setControlStatusWithIsLogOff(false);
        conversations(4);
        m_isOfflineOperate = false;
        m_isRelogin = false;
        updateUserStatusBeforeOffline();
    } else if (to == 5 && from == 4) {
        // Controls go off as soon as the sign-out starts; the windows are closed when state 2
        // follows.
        setControlEnable(false);
        m_segmentedControl->setControlEnable(false);
    } else if (to == 2 && from == 4) {
        // Observers are removed first, so nothing that happens while the old account is taken down
        // can reach this window's lists.
        removeAllNotificationObserver();
        Contacts()->stopLoadBuddyImage();
        closeOtherWindowButConversation();
        // The group windows of an account that is gone go with it.
        if (IMNavigation* nav = Nav()) nav->closeAllGroupChats();
        conversations(2);
        m_isOfflineOperate = false;
    } else if (to == 2 && from == 7) {
        // Switching user from offline browsing: every window of the old account goes.
        removeAllNotificationObserver();
        closeAllWindows();
    } else if (to == 2 && from == 5) {
        closeOtherWindowButConversation();
        Contacts()->stopLoadBuddyImage();
        conversations(2);
    } else if (to == 7 && from == 2) {
        // Offline browsing from the start shows stored data only. The controls stay off and no
        // observers are added until a sign-in is tried.
        setUserInfoControlValue();
        restoreExpandedGroups();
        suspended(true);
        setControlEnable(false);
    } else if (to == 7 && from == 6) {
        setUserInfoControlValue();
        suspended(true);
    } else if (to == 7 && from == 4) {
        // Must come before setControlStatusWithIsLogOff(true), which moves the status menu to -2.
        // If the connection dropped, the menu still shows the old presence and relogin() can use
        // it; if the user picked offline, -2 is stored and no automatic sign-in follows.
        updateUserStatusBeforeOffline();
        if (IMNavigation* nav = Nav()) nav->closeAllModalWindows();
        setControlStatusWithIsLogOff(true);
        conversations(7);
        showOfflineAlert(reason);
        // The move offline is complete, so selectedMenuItemID accepts choices again.
        m_isOfflineOperate = false;
        m_isRelogin = false;
        if (m_isSwitchNetwork) {
            // Cleared before the network is tested, so the flag serves one switch only. If there
            // is no network yet, no call is scheduled here and the later reachability change
            // starts the sign-in.
            m_isSwitchNetwork = false;
            if (m_commands->isNetworkReachable()) {
                std::weak_ptr<bool> alive = m_alive;
                m_clock->schedule(std::chrono::milliseconds(2000), [this, alive] {
                    if (!alive.expired()) reconnectAfterSwithNetwork();
                });
            }
        }
    } else if (to == 9 && from == 4) {
        // Stops list updates while the connection is taken down but keeps the network observers.
        // The branch for 9 to 7 reloads the list to make up for what was missed.
        removeUpdateNotificationObserver();
    } else if (to == 7 && from == 9) {
        setControlStatusWithIsLogOff(true);
        reloadOutlineViewData();
        conversations(7);
        m_isOfflineOperate = false;
        // Here the order is the reverse of the change from 4 to 7: the menu already stands at -2,
        // so the user counts as offline by choice and a returning network does not sign in again.
        updateUserStatusBeforeOffline();
    } else if (to == 8 && from == 7) {
        // The sign-in attempt begins. Observers are added now so that the data arriving during it
        // is shown; if it fails, the change from 8 to 7 removes them.
        initNotificationObserver();
    } else if (to == 7 && from == 8) {
        removeAllNotificationObserver();
        m_isRelogin = false;
        // The pop-up made the chosen presence current when it was picked; the sign-in failed,
        // so it shows what the user really is, and the user hears why (unless it was
        // cancelled). The next choice tries again.
        menu->setMenuItemID(-2);
        // Bit 8 of the reason marks a cancelled attempt. A reason of 8 or 10 has it set and stays
        // silent, while 128 does not and brings up the alert.
        if (!(reason & 8)) showOfflineAlert(reason);
    } else if (to == 10 && from == 4) {
        removeUpdateNotificationObserver();
        setControlEnable(false);
        m_segmentedControl->setControlEnable(false);
    } else if (to == 11 && (from == 7 || from == 8)) {
        // Ending from offline browsing, or in the middle of a sign-in, closes the chats too, as
        // there is no later state that would close them.
        removeAllNotificationObserver();
        closeAllWindows();
    }
}

// Called at the end of a window morph. It sorts the contacts and then loads the visible list,
// which also catches up on the reloads that were skipped while the morph ran.
void IMMainWindowController::updateUIAfterAnimation() {
    ++m_afterAnimation;
    // Sorting waits for a morph that is still running; the next end of one sorts.
    Contacts()->setShouldSort(!Morphing());
    Contacts()->sortContactReaderData();
    reloadOutlineViewData();
}

// Loads only the list on screen. The hidden one needs no reload now, because switching tabs
// refreshes it.
void IMMainWindowController::reloadOutlineViewData() {
    if (isGroupTabVisible())
        m_groupTab->reloadData();
    else
        m_dataSource->reloadData();
}

// Tabs ------------------------------------------------------------------------------------

bool IMMainWindowController::isGroupTabVisible() const {
    return m_groupTab && m_groupTab->isVisible();
}

void IMMainWindowController::segmentedControlClicked(IMSegmentedControl* control) {
    if (control != m_segmentedControl) return;
    // Segment 1 is the group tab, anything else the buddy tab. The search field is shared, so its
    // hint changes with the tab and its words are applied to the list that appears.
    if (control->selectedSegment() == 1) {
        m_search->setPlaceholderText(U("查找群组"));
        m_search->setAccessibleName(U("查找群组"));
        if (isGroupTabVisible()) return;
        // The group list is made on the first visit. It goes into the layout directly after the
        // buddy list with the same stretch, so the two take the same place and one of them is
        // hidden at a time.
        if (!m_groupTab) {
            m_groupTab = std::make_unique<IMMainWindowGroupTab>(m_window.get());
            auto* layout = static_cast<QBoxLayout*>(m_window->layout());
            layout->insertWidget(layout->indexOf(m_outline) + 1, m_groupTab->outlineView(), 1);
        }
        // Buddy updates stop while their list is hidden; the reload on the way back covers the
        // changes made in the meantime.
        removeBuddyNotificationObserver();
        m_outline->hide();
        m_groupTab->showTab(m_search->text());
        return;
    }
    m_search->setPlaceholderText(U("查找好友"));
    m_search->setAccessibleName(U("查找好友"));
    if (!isGroupTabVisible()) {
        // A click on the buddy tab while it is already showing closes all groups.
        collapseAllGroup();
        return;
    }
    m_groupTab->hideTab();
    initBuddyNotificationObserver();
    // The words may have changed on the group tab, so the search is run again before the list is
    // shown. The first row is selected last, because the reload would drop the selection.
    searchBuddyWithSearchWords(m_search->text());
    m_outline->show();
    m_dataSource->reloadData();
    selectFirstSearchRow();
}

// Presence --------------------------------------------------------------------------------

void IMMainWindowController::selectedMenuItemID(int tag) {
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    // Handled before the tests below, so signing out works even without a network or during a
    // sign-in attempt.
    if (tag == IMStatusMenuController::kLogOff) {
        m_commands->toLogout();
        return;
    }
    // No choice is accepted while a disconnect or a sign-in is running or the network is away. The
    // menu has already moved to the picked entry, so it is set back to -2.
    if (m_isOfflineOperate || !m_commands->isNetworkReachable() || m_isRelogin) {
        menu->setMenuItemID(-2);
        return;
    }
    const bool offline = User()->isOffline();
    if (tag == IMStatusMenuController::kOffline) {
        if (offline) return;
        // Keeps further choices out until state 7 is reached and the flag is cleared there.
        m_isOfflineOperate = true;
        m_commands->toOfflineBrowse();
        return;
    }
    if (offline) {
        m_isRelogin = true;
        if (!m_commands->toLogin(IMStatusMenuController::presenceForTag(tag))) {
            // Refused at once, so no state change will follow: without this the window would
            // refuse every later choice and the pop-up would show a presence the user lacks.
            m_isRelogin = false;
            menu->setMenuItemID(-2);
            showOfflineAlert(1);
        }
        return;
    }
    // Presence tags follow one another from kOnline, so the difference is the index into the table
    // of updateUserPresence: kOnline + 2 gives 2, which sends 100.
    m_commands->updateUserPresence(tag - IMStatusMenuController::kOnline);
}

// Search and the tree ---------------------------------------------------------------------

void IMMainWindowController::controlTextDidChange() {
    if (isGroupTabVisible()) {
        // A true result asks for the field to be emptied. The blocker keeps setText from sending
        // textChanged, which would call this method again.
        if (m_groupTab->searchGroupWithSearchWords(m_search->text())) {
            const QSignalBlocker block(m_search);
            m_search->setText("");
        }
        return;
    }
    // isVisibleTo asks whether the list would show if the window did, so text set while the window
    // itself is hidden is still searched.
    if (!m_outline->isVisibleTo(m_window.get())) return;
    searchBuddyWithSearchWords(m_search->text());
    selectFirstSearchRow();
}

void IMMainWindowController::selectFirstSearchRow() {
    if (m_searchTreeNode && !m_searchTreeNode->children.empty()) selectRow(0);
}

// Builds the flat result list for the given words and gives it to the model. Words that are empty
// after trimming end the search and bring the group tree back.
void IMMainWindowController::searchBuddyWithSearchWords(const QString& words) {
    const QString trimmed = words.trimmed();
    if (trimmed.isEmpty()) {
        // A field with nothing but spaces is emptied so that its hint can show again. Signals are
        // blocked because the change would start another search from within this one.
        if (!m_search->text().isEmpty()) {
            const QSignalBlocker block(m_search);
            m_search->setText("");
        }
        m_searchTreeNode.reset();
        m_dataSource->setSearchTreeNode(nullptr);
        return;
    }
    if (m_searchTreeNode)
        m_searchTreeNode->children.clear();
    else {
        m_searchTreeNode = std::make_shared<IMTreeNode>();
        m_searchTreeNode->representedText = "Search Tree Root Node";
    }
    // The pinyin form of the words is built at most once per search, and only when some buddy does
    // not match the words as typed.
    QString pinyin;
    bool pinyinBuilt = false;
    for (IMBuddyInfo* buddy : Contacts()->getAllBuddy()) {
        // A rank of 0 means no match. The words are tried as typed first and in pinyin second, so
        // a typed match keeps its own rank.
        int rank = buddy->buddySearchWithSearchWords(trimmed);
        if (rank == 0) {
            if (!pinyinBuilt) {
                ApplicationUtility::buildPinYinWithName(trimmed, &pinyin, nullptr);
                pinyinBuilt = true;
            }
            if (!pinyin.isEmpty()) rank = buddy->buddySearchWithSearchWords(pinyin);
        }
        if (rank == 0) continue;
        auto node = std::make_shared<IMTreeNode>();
        node->object.isParent = false;
        node->object.nodeID = buddy->handle;
        node->object.searchResultType = rank;
        // A plain pointer, because the root owns its children through shared pointers; a shared
        // pointer back to it would keep both alive for good.
        node->parent = m_searchTreeNode.get();
        m_searchTreeNode->children.push_back(node);
    }
    if (!m_searchTreeNode->children.empty()) sortSearchBuddy();
    m_dataSource->setSearchTreeNode(m_searchTreeNode);
}

void IMMainWindowController::sortSearchBuddy() {
    // A total order: records that are gone sort last, and ties end on the handle, so the sort
    // never sees an inconsistent comparison.
    IMContactReader* r = Contacts();
    std::stable_sort(m_searchTreeNode->children.begin(), m_searchTreeNode->children.end(),
                     [r](const IMTreeNodePtr& x, const IMTreeNodePtr& y) {
                         const IMBuddyInfo* a = r->getBuddyInfoWithBuddyID(x->object.nodeID);
                         const IMBuddyInfo* b = r->getBuddyInfoWithBuddyID(y->object.nodeID);
                         // True only if the first record exists and the second does not. With both
                         // gone the answer is false in either direction, so the two count as
                         // equal.
                         if (!a || !b) return a && !b;
                         const int ta = r->getBuddySortTypeWithBuddyInfo(a);
                         const int tb = r->getBuddySortTypeWithBuddyInfo(b);
                         // The sort type decides before any name does, so buddies of a lower type
                         // stand together at the top.
                         if (ta != tb) return ta < tb;
                         if (a->showName != b->showName) {
                             if (a->showNamePinYin != b->showNamePinYin)
                                 return a->showNamePinYin < b->showNamePinYin;
                         } else if (a->mobileNum != b->mobileNum) {
                             return a->mobileNum < b->mobileNum;
                         } else if (a->sID != b->sID) {
                             return a->sID < b->sID;
                         }
                         return a->handle < b->handle;
                     });
}

// A click toggles a group and merely selects a buddy. While the list is being morphed in, clicks
// do nothing.
void IMMainWindowController::outlineViewAction(const QModelIndex& index) {
    if (Morphing()) return;  // the list is still being morphed in
    const IMNodeObject* node = m_dataSource->nodeObject(index);
    if (!node || !node->isParent) return;
    m_outline->setExpanded(index, !m_outline->isExpanded(index));
}

void IMMainWindowController::collapseAllGroup() {
    m_outline->collapseAll();
    // The record is cleared too, so that ending a search does not open the old groups again.
    // Outside a search the empty state is also queued for saving.
    m_expandedGroups.clear();
    rememberExpandedGroups();
}

// Lists the rows in screen order, which defines the row numbers used throughout this class. With
// an open group of two buddies followed by a closed group, the rows are header 0, buddies 1 and 2,
// header 3. In a search the results are the top level.
std::vector<QModelIndex> IMMainWindowController::visibleRows() const {
    std::vector<QModelIndex> out;
    for (int g = 0; g < m_dataSource->rowCount(); ++g) {
        const QModelIndex group = m_dataSource->index(g, 0);
        out.push_back(group);
        if (!m_outline->isExpanded(group)) continue;
        for (int b = 0; b < m_dataSource->rowCount(group); ++b)
            out.push_back(m_dataSource->index(b, 0, group));
    }
    return out;
}

int IMMainWindowController::selectedRow() const {
    const QModelIndex current = m_outline->currentIndex();
    // Qt keeps a current index even after the selection is cleared, so being current is not
    // enough. A selected row inside a closed group is not found below and also gives -1.
    if (!current.isValid() || !m_outline->selectionModel()->isSelected(current)) return -1;
    const auto rows = visibleRows();
    const auto it = std::find(rows.begin(), rows.end(), current);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

void IMMainWindowController::selectRow(int row) {
    const auto rows = visibleRows();
    // Rows outside the list are ignored, so callers may ask for row 0 of an empty list.
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    m_outline->selectionModel()->setCurrentIndex(rows[row], QItemSelectionModel::ClearAndSelect);
}

void IMMainWindowController::performUpArrowKeyWithOutlineView(QTreeView*) {
    const int row = selectedRow();
    // Stops at the top without wrapping round, and with no selection (-1) does nothing; the down
    // key then starts at the first row.
    if (row > 0) selectRow(row - 1);
}

void IMMainWindowController::performDownArrowKeyWithOutlineView(QTreeView*) {
    const int row = selectedRow();
    if (row < 0)
        selectRow(0);
    else if (row + 1 < static_cast<int>(visibleRows().size()))
        selectRow(row + 1);
}

// Return does what the mouse does: it opens or closes a group and starts a chat with a buddy.
void IMMainWindowController::performKeyEquivalentWithOutlineView(QTreeView*) {
    const QModelIndex current = m_outline->currentIndex();
    const IMNodeObject* node = m_dataSource->nodeObject(current);
    if (!node) return;
    if (node->isParent)
        m_outline->setExpanded(current, !m_outline->isExpanded(current));
    else
        showChatWindowByTouchCell(node);
}

void IMMainWindowController::showChatWindowByTouchCell(const IMNodeObject* node) {
    if (!node || node->isParent) return;
    const int id = node->nodeID;
    const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(id);
    if (!b) return;
    IMAlertController* alerts = IMAlertController::alertController();
    // A closed service is tested first, since asking such a buddy again would not help; only then
    // comes the case of a request not yet accepted.
    if (b->isServiceClosed()) {
        alerts->showAlertWithAlertType(0, U("提示"),
                                       U("对方已经关闭Talvex服务，您无法与他/她进行会话。"), true,
                                       m_window.get());
        return;
    }
    if (b->isRefuseBuddy() || b->isWaitingForAcceptingBuddyRequest()) {
        // -1000 is the answer that goes on to the add-buddy window. Any other answer leaves
        // without opening a chat.
        if (alerts->showAlertWithAlertType(0, U("提示"),
                                           U("由于对方尚未同意成为您的好友，所以您不能给对方发消息"
                                             "，\n是否再次发送添加好友申请？"),
                                           U("确定"), U("取消"), true, m_window.get()) == -1000)
            showAddBuddyInfoWindowWithBuddyID(id);
        return;
    }
    IMNavigation* nav = Nav();
    // A chat already waiting for this buddy is shown in preference to a new one, then a chat
    // opened out of the profile window. Only if neither takes over is a conversation window
    // created.
    if (nav && nav->showWaitingChat(id)) return;
    if (nav && nav->showChatFromProfile(id)) return;
    // The last argument is 1 for an instant message and 0 otherwise, as in sendInstantMessage; a
    // buddy who is online by SMS gets 0.
    if (ImChatWndController* w = CConversationController::GetInstance()->CreateConversationWnd(
            nullptr, b->handle, b->blockedHandle, b->isSMSOnline() ? 0 : 1))
        w->Show();
}

// Unlike showChatWindowByTouchCell this asks no questions about the buddy's state, and the caller
// chooses the kind of message. A handle of 0 stands for no buddy.
void IMMainWindowController::sendInstantMessage(int buddyID, bool im) {
    if (buddyID == 0) return;
    IMNavigation* nav = Nav();
    // Tried before the contact is looked up, so a waiting chat opens even if the sender has no
    // contact record.
    if (nav && nav->showWaitingChat(buddyID)) return;
    const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(buddyID);
    if (!b) return;
    if (nav && nav->showChatFromProfile(buddyID)) return;
    if (ImChatWndController* w = CConversationController::GetInstance()->CreateConversationWnd(
            nullptr, b->handle, b->blockedHandle, im ? 1 : 0))
        w->Show();
}

std::pair<const IMNodeObject*, const IMNodeObject*> IMMainWindowController::clickedBuddyRow()
    const {
    // Gives the buddy under the last context click and the group it was clicked in. Both are null
    // for a group header or a row that no longer exists; in a search only the group is null, as
    // the flat list has none.
    const int row = m_outline->clickedCellRow();
    const auto rows = visibleRows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return {nullptr, nullptr};
    const IMNodeObject* node = m_dataSource->nodeObject(rows[row]);
    if (!node || node->isParent) return {nullptr, nullptr};
    const IMNodeObject* parent =
        m_searchTreeNode ? nullptr : m_dataSource->nodeObject(rows[row].parent());
    return {node, parent};
}

void IMMainWindowController::buddyMenuItemPressed(QAction* item) {
    const auto [node, parent] = clickedBuddyRow();
    if (!node) return;
    IBuddyOperations* ops = m_operations ? m_operations : CQzBuddyOperations::shared();
    const int buddy = node->nodeID;
    const std::optional<int> parentGroup =
        parent ? std::optional<int>(parent->nodeID) : std::nullopt;
    // The submenus' items carry group ids and the main menu's items carry command numbers, both in
    // data(). The menu that owns the item is therefore checked first, or a group with id 2001
    // would be read as the command 2001.
    QMenu* holder = qobject_cast<QMenu*>(item->parent());
    QMenu* move = IMBuddyMenus::itemWithTag(m_menus->buddyMenu(), 2008)->menu();
    QMenu* copy = IMBuddyMenus::itemWithTag(m_menus->buddyMenu(), 2009)->menu();
    if (holder == move && move) {
        std::optional<int> from = parentGroup;
        if (m_searchTreeNode) {
            // A search's flat list has no parent row: the buddy's only group is the source.
            const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(buddy);
            // With two groups it is unclear which one the buddy should leave, and with none there
            // is nothing to move from, so the command is dropped.
            if (!b || b->belongToGroups.size() != 1) return;
            from = b->belongToGroups.front();
        }
        ops->moveBuddyFromGroup(from, item->data().toInt(), buddy);
        return;
    }
    if (holder == copy && copy) {
        // Copying leaves the buddy where it is, so unlike moving it needs no source group and
        // works the same in a search.
        ops->copyBuddyToGroup(item->data().toInt(), buddy);
        return;
    }
    switch (item->data().toInt()) {
        case 2001:
            sendInstantMessage(buddy, true);
            break;
        case 2002:
            sendInstantMessage(buddy, false);
            break;
        case 2005:
            ops->setBuddyBlackList(buddy);
            break;
        case 2004:
            addBuddyShowName(buddy);
            break;
        case 2006:
            // The group goes along because deleteBuddy skips its question for group -1.
            deleteBuddy(buddy, parentGroup);
            break;
        case 2010:
            ops->deleteBuddyFromGroup(parentGroup, buddy);
            break;
        case 2012:
            showAddBuddyInfoWindowWithBuddyID(buddy);
            break;
        case 2011:
            if (IMNavigation* nav = Nav()) nav->showBuddyProfile(buddy, 0, 0);
            break;
        default:
            break;
    }
}

QMenu* IMMainWindowController::menuForShowWithOutlineView(QTreeView* view) {
    // Only the buddy list is served here; row numbers of any other view would not match
    // visibleRows().
    if (view != m_outline) return nullptr;
    const int row = m_outline->clickedCellRow();
    const auto rows = visibleRows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    const IMNodeObject* node = m_dataSource->nodeObject(rows[row]);
    if (!node) return nullptr;
    const bool offline = User()->isOffline();
    if (node->isParent) {
        // Becomes true at the first open group, and the menu is told whether there is anything to
        // collapse.
        bool expanded = false;
        for (int g = 0; g < m_dataSource->rowCount() && !expanded; ++g)
            expanded = m_outline->isExpanded(m_dataSource->index(g, 0));
        m_menus->groupMenuNeedsUpdate(node, offline, expanded);
        return m_menus->groupMenu();
    }
    // The menus are reused for every click, so they are brought up to date for this node just
    // before being shown. The last argument tells whether a search is on, where a row has no
    // parent group.
    m_menus->buddyMenuNeedsUpdate(node, offline, m_searchTreeNode != nullptr);
    return m_menus->buddyMenu();
}

// The history window opens at the first buddy of the first buddy list that has one.
void IMMainWindowController::showHistoryWindow() {
    IMContactReader* reader = Contacts();
    // Stays at -999 when no group has a buddy to show, and is passed on as such.
    int first = -999;
    for (int g = 0; g < reader->getGroupCount(); ++g) {
        const IMNodeObject* group = reader->getGroupNodeObject(g);
        const IMGroupInfo* info = group ? reader->getGroupInfoWithGroupID(group->nodeID) : nullptr;
        if (!info || info->getTotalCount() <= 0) continue;
        const IMNodeObject* buddy = reader->getContactWithGroupID(group->nodeID, 0);
        if (buddy && !buddy->isParent) first = buddy->nodeID;
        // The search ends at the first group that counts any buddies, whether or not its first
        // entry could be used.
        break;
    }
    if (IMNavigation* nav = Nav()) nav->showHistory(first);
}
