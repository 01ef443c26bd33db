// The main window's group tab: the list of the user's personal groups with its search, the
// group model's observations while the tab shows, and opening a group's chat window by
// double click or Return. The main window owns it, creates it on the first switch to the
// tab and tells it when it shows and hides and when the search words change.
//
// Contract: main thread only. The tab observes the model only while it is visible (and the
// load-finish notification only while the list has not loaded); every observation goes with
// the tab.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "Classes/MainWindow/IMGroupOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainOutlineViewCell.h"

class IMMainWindowGroupTab : public QObject, public IMOutlineViewProtocol {
public:
    // The list is made a child of `parent` (the main window); the tab itself is its owner's.
    explicit IMMainWindowGroupTab(QWidget* parent);
    ~IMMainWindowGroupTab() override;

    IMOutlineView* outlineView() const { return m_outline; }
    IMGroupOutlineViewDataSource* dataSource() const { return m_dataSource; }
    const IMGroupTreeNodePtr& searchTreeNode() const { return m_searchTreeNode; }
    bool isVisible() const { return m_visible; }

    // Switching to the tab: observe the model, build its tree when the list has arrived, run
    // the search with the field's words and select the first result.
    void showTab(const QString& words);
    void hideTab();
    // New search words; answers whether the field should be emptied (words of blanks only).
    bool searchGroupWithSearchWords(const QString& words);
    void reloadData();
    void initGroupNotificationObserver();
    void removeGroupNotificationObserver();

    // Opens the group's chat window (the group chat controller's by default; tests give
    // their own).
    void setGroupChatOpener(std::function<void(int group)> open) { m_open = std::move(open); }
    void showGroupChatWindowWithGroupHandle(int group);

    // IMOutlineViewProtocol: up and down move the selection, Return opens the group.
    void performUpArrowKeyWithOutlineView(QTreeView*) override;
    void performDownArrowKeyWithOutlineView(QTreeView*) override;
    void performKeyEquivalentWithOutlineView(QTreeView*) override;

private:
    void groupListModifyWithNotification();
    void selectRow(int row);
    int selectedRow() const;

    IMOutlineView* m_outline = nullptr;
    IMGroupOutlineViewDataSource* m_dataSource = nullptr;
    IMGroupTreeNodePtr m_searchTreeNode;
    std::function<void(int)> m_open;
    bool m_visible = false;
    char m_groupSet = 0;  // owner of the observations
};
