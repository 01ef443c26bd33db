// The history window's left pane: the buddy lists and their buddies of the window-side contact
// model (IMContactReader), drawn with portraits and names, and the page-number field of the
// window. Selecting a row tells the delegate SearchPage(-1). The tree follows the model's
// "update group data" and "update buddy info data" notifications and keeps the selected row
// across a reload when its item is still there (then the delegate is not told again).
//
// Contract: main thread only. The model keeps the shape (list ids and buddy ids) the view last
// saw, so a change of the contact model between its notification and the reload never shows
// the view a half-changed tree; everything else is read from the contact model when painted.
#pragma once

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QObject>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <optional>
#include <vector>

#include "Classes/Model/IMContactReader.h"

class IMHistoryTreeCtrlDelegate {
public:
    virtual ~IMHistoryTreeCtrlDelegate() = default;
    virtual void SearchPage(int page) = 0;
};

class NumberField;
class NumberFieldDelegate {
public:
    virtual ~NumberFieldDelegate() = default;
    virtual void numberField_textDidEndEditing(NumberField* field) = 0;
};

// The page field: while the user types, a non-empty text becomes its number bounded to
// 1..maxValue (a text that is no number counts as 0); the end of editing (Return or leaving
// the field) is told to the delegate with the changed mark still readable.
class NumberField : public QLineEdit {
public:
    explicit NumberField(QWidget* parent = nullptr);
    void setDelegate(NumberFieldDelegate* d) { m_delegate = d; }
    NumberFieldDelegate* delegate() const { return m_delegate; }
    void setMaxValue(int m) { m_maxValue = m; }
    int maxValue() const { return m_maxValue; }
    bool bTextChanged() const { return m_bTextChanged; }
    void setBTextChanged(bool b) { m_bTextChanged = b; }
    // The bound of a typed text (the textDidChange: rule), for tests and the field itself.
    static QString boundedText(const QString& text, int maxValue);

private:
    void textDidChange(const QString& text);
    void textDidEndEditing();
    NumberFieldDelegate* m_delegate = nullptr;
    int m_maxValue = 0;
    bool m_bTextChanged = false;
};

// The tree's items: list rows at the top level, buddy rows below their list (a buddy in
// several lists is under each).
class IMHistoryContactTreeModel : public QAbstractItemModel {
public:
    enum ERole {
        kCellTypeRole = Qt::UserRole + 1,  // 0 list row, 1 buddy row, 2 nothing
        kNodeIDRole,
        kPortraitRole,  // QImage, grey when the user or the buddy is offline or it is blocked
    };
    explicit IMHistoryContactTreeModel(QObject* parent = nullptr);
    void reloadData();
    std::optional<IMNodeObject> nodeObject(const QModelIndex& index) const;
    QModelIndex indexForGroup(int groupID) const;
    QModelIndex indexForBuddy(int groupID, int buddyID) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<int> m_groups;
    std::vector<std::vector<int>> m_buddies;
};

// Draws list rows ("name (count)" in grey 68) and buddy rows (portrait and name), 26 and 22
// points high, and the selected row in the tree's selection colour.
class IMHistoryContactCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class IMHistoryTreeView : public QTreeView {
public:
    explicit IMHistoryTreeView(QWidget* parent = nullptr);
};

class IMHistroyTreeViewController : public QObject {
public:
    explicit IMHistroyTreeViewController(QWidget* parent = nullptr);
    ~IMHistroyTreeViewController() override;

    QWidget* view() const { return m_view; }
    IMHistoryTreeView* contactOutlineView() const { return m_view; }
    IMHistoryContactTreeModel* model() const { return m_model; }
    void setMyDelegate(IMHistoryTreeCtrlDelegate* d) { m_delegate = d; }
    IMHistoryTreeCtrlDelegate* myDelegate() const { return m_delegate; }

    void reloadTreeData();
    int getSelectedRow() const;
    std::optional<IMNodeObject> getSelectedNode() const;
    IMBuddyInfo* getBuddyInfoWithBuddyID(int id) const;
    void StartUpByTree(int buddyID);

private:
    void outlineViewAction(const QModelIndex& index);
    void outlineViewSelectionDidChange();

    IMHistoryTreeView* m_view = nullptr;
    IMHistoryContactTreeModel* m_model = nullptr;
    IMHistoryTreeCtrlDelegate* m_delegate = nullptr;
    // A reload puts the selection back on the same item without telling the delegate.
    bool m_restoring = false;
};
