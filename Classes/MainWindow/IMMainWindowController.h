// The main window: the own portrait, nickname, presence pop-up and mood phrase, the buddy
// tab's tree with its search, and the tool buttons. It follows the client's login state
// machine (mainPanelStatusChanged), keeps its controls in step with the window-side models
// through their notifications, repaints only the rows a presence change names, and hands a
// presence or mood change to the own-profile model through IUserProfileCommands.
//
// Contract: main thread only. The window owns its widgets; the shared presence control is
// borrowed while the window lives and handed back on destruction.
#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/IMShellClock.h"
#include "Classes/CustomControl/MainWindow/IMSegmentedControl.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/MainWindow/IMBuddyMenus.h"
#include "Classes/MainWindow/IMMainOutlineViewCell.h"
#include "Classes/Model/IMBuddyOperations.h"
#include "Classes/Model/IMContactReader.h"

class QLabel;
class QLineEdit;
class IMInputView;
class QToolButton;
class QWidget;
class IMBuddyOutlineViewDataSource;
class IMMainWindowGroupTab;
class IMInputNameWindowController;

// The own-profile requests of the window: the model's updateUserPresence: and
// updateUserMoodPhrase:, and the state machine's commands.
class IUserProfileCommands {
public:
    virtual ~IUserProfileCommands() = default;
    virtual void updateUserPresence(int index) = 0;  // 0 online, 1 busy, 2 away, 3 invisible
    virtual void updateUserMoodPhrase(const QString& text) = 0;
    virtual void toLogout() = 0;
    virtual void toOfflineBrowse() = 0;
    // False when no sign-in was started (nothing will report back).
    virtual bool toLogin(int presence) = 0;
    virtual bool isNetworkReachable() = 0;
    virtual void disconnectNetwork() = 0;  // QzDisconnectnetwork
};

// The program's: the state machine's commands; presence and mood go to the client
// interface's own-profile calls once it has them, and until then fail as the model would.
class CUserProfileCommands : public IUserProfileCommands {
public:
    void updateUserPresence(int index) override;
    void updateUserMoodPhrase(const QString& text) override;
    void toLogout() override;
    void toOfflineBrowse() override;
    bool toLogin(int presence) override;
    bool isNetworkReachable() override;
    void disconnectNetwork() override;
};

class IMMainWindowController : public QObject,
                               public IMainPanelWindow,
                               public StatusMenuProtocol,
                               public IMOutlineViewProtocol {
public:
    explicit IMMainWindowController(IUserProfileCommands* commands = nullptr);
    ~IMMainWindowController() override;

    QWidget* window() const { return m_window.get(); }

    void mainPanelStatusChanged(int from, int to, int reason) override;
    void updateUIAfterAnimation();
    int afterAnimationCount() const { return m_afterAnimation; }
    struct TStatus {
        int from, to, reason;
    };
    const std::vector<TStatus>& statuses() const { return m_statuses; }

    // StatusMenuProtocol
    void selectedMenuItemID(int tag) override;
    // IMOutlineViewProtocol
    void performUpArrowKeyWithOutlineView(QTreeView* view) override;
    void performDownArrowKeyWithOutlineView(QTreeView* view) override;
    void performKeyEquivalentWithOutlineView(QTreeView* view) override;
    QMenu* menuForShowWithOutlineView(QTreeView* view) override;
    IMBuddyMenus* buddyMenus() const { return m_menus.get(); }

    void inputViewTextDidEndEditing();
    void controlTextDidChange();
    void outlineViewAction(const QModelIndex& index);
    // Double click and Return on a buddy row: checks the buddy's service and request state,
    // then hands waiting messages to the message center or opens the chat window.
    void showChatWindowByTouchCell(const IMNodeObject* node);
    // The buddy menu's instant message (im) and SMS items: the menu already disabled them for
    // buddies that cannot be written to, so no state is checked here.
    void sendInstantMessage(int buddyID, bool im);
    // The history tool button: the history window at the first buddy of the first non-empty list.
    void showHistoryWindow();
    // An item of the buddy menu or of its group submenus was chosen on the clicked row.
    void buddyMenuItemPressed(QAction* item);
    // An item of the group menu was chosen.
    void groupMenuItemPressed(QAction* item);
    // The tool buttons; the own portrait and the tools whose windows are not built stay
    // disabled with a tip naming the window.
    void buttonPressed(QObject* sender);
    void redirectToUserSpaceWebsite();
    // The add-buddy request window, empty or for a buddy asked again (its mobile number,
    // else its Talvex number).
    void showAddBuddyInfoWindowWithBuddyID(std::optional<int> buddy);
    // The name and delete dialogs over the buddy list, each run modally.
    void addNewGroup();
    void renameGroup(int group);
    void addBuddyShowName(int buddy);
    // An empty group only; one with buddies gets an alert instead.
    void deleteGroup(int group);
    // group: the row's group; a stranger (-1) is deleted without asking.
    void deleteBuddy(int buddy, std::optional<int> group);
    const std::vector<QToolButton*>& toolButtons() const { return m_tools; }
    void setBuddyOperations(IBuddyOperations* operations) { m_operations = operations; }
    // The clock of the sign-in again after the network returns (3.0 s) or switched (2.0 s).
    void setClock(IShellClock* clock) { m_clock = clock; }

    // The network monitor's two notifications (main thread).
    void networkReachabilityChanged();
    void networkSwitch();
    void relogin();
    void reconnectAfterSwithNetwork();
    bool isSwitchNetwork() const { return m_isSwitchNetwork; }
    void searchBuddyWithSearchWords(const QString& words);
    void collapseAllGroup();
    void reloadOutlineViewData();
    // The tab switch (segment 0 buddies, 1 personal groups); other senders are ignored.
    void segmentedControlClicked(IMSegmentedControl* control);
    // Made on the first switch to the group tab.
    IMMainWindowGroupTab* groupTab() const { return m_groupTab.get(); }
    bool isGroupTabVisible() const;
    void setUserInfoControlValue();

    IMOutlineView* mainOutlineView() const { return m_outline; }
    IMSegmentedControl* segmentedControl() const { return m_segmentedControl; }
    IMBuddyOutlineViewDataSource* dataSource() const { return m_dataSource; }
    QLineEdit* searchField() const { return m_search; }
    IMInputView* moodPhraseInputView() const { return m_mood; }
    QLabel* userNicknameTextField() const { return m_nickname; }
    QToolButton* userImageButton() const { return m_portrait; }
    const IMTreeNodePtr& searchTreeNode() const { return m_searchTreeNode; }
    int userStatusBeforeOffline() const { return m_userStatusBeforeOffline; }
    bool isOfflineOperate() const { return m_isOfflineOperate; }
    bool isRelogin() const { return m_isRelogin; }
    bool controlsEnabled() const { return m_controlsEnabled; }

private:
    void windowDidLoad();
    void initNotificationObserver();
    void initBuddyNotificationObserver();
    void removeBuddyNotificationObserver();
    void removeUpdateNotificationObserver();
    void removeAllNotificationObserver();
    void setControlEnable(bool enabled);
    void setControlStatusWithIsLogOff(bool offline);
    void cancelMenuTracking();
    // The open buddy groups, kept per account for its next sign-in.
    void rememberExpandedGroups();
    // Writes what rememberExpandedGroups noted, once for a burst of them.
    void saveExpandedGroups();
    void restoreExpandedGroups();
    // Every window of the signed-in account but its chat windows: profiles, dialogs,
    // request windows, the history window; the own profile is only hidden.
    void closeOtherWindowButConversation();
    // The same, and every chat and group chat window.
    void closeAllWindows();
    void updateUserStatusBeforeOffline();
    void updateUserPortraitControl();
    void updateUserLoginStatusControl();
    void updateUserNicknameControl();
    void updateUserMoodPhraseControl();
    void showOfflineAlert(int reason);
    void selectFirstSearchRow();
    void sortSearchBuddy();
    void selectRow(int row);
    int selectedRow() const;
    // The rows as shown, top to bottom (groups, and the buddies of open groups).
    std::vector<QModelIndex> visibleRows() const;

    // The clicked row's buddy node and its parent group node (none in search mode).
    std::pair<const IMNodeObject*, const IMNodeObject*> clickedBuddyRow() const;

    IMInputNameWindowController* nameDialog() const;

    IUserProfileCommands* m_commands;
    IBuddyOperations* m_operations = nullptr;
    IShellClock* m_clock = &IShellClock::qtClock();
    // Delayed calls check it, so none runs on a window that is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<IUserProfileCommands> m_ownCommands;
    std::unique_ptr<QWidget> m_window;
    QToolButton* m_portrait = nullptr;
    QLabel* m_nickname = nullptr;
    IMInputView* m_mood = nullptr;
    QWidget* m_statusView = nullptr;
    QLineEdit* m_search = nullptr;
    IMSegmentedControl* m_segmentedControl = nullptr;
    IMOutlineView* m_outline = nullptr;
    IMBuddyOutlineViewDataSource* m_dataSource = nullptr;
    std::vector<QToolButton*> m_tools;
    IMTreeNodePtr m_searchTreeNode;
    std::vector<int> m_expandedGroups;
    bool m_restoringGroups = false;
    // The open groups noted for the file, not yet written.
    std::optional<std::vector<int>> m_expandedToSave;
    std::unique_ptr<IMBuddyMenus> m_menus = std::make_unique<IMBuddyMenus>();
    std::unique_ptr<IMMainWindowGroupTab> m_groupTab;
    int m_userStatusBeforeOffline = 0;
    bool m_isOfflineOperate = false;
    bool m_isSwitchNetwork = false;
    bool m_isRelogin = false;
    bool m_controlsEnabled = true;
    int m_afterAnimation = 0;
    std::vector<TStatus> m_statuses;
    // Owners of the observer sets, so each set is removed on its own.
    char m_userSet = 0, m_buddySet = 0, m_networkSet = 0;
};
