// The row cell of the main window's lists, drawn from the values the data source gives each
// index: a group header (name and "(online / total)" over the header band) or a buddy row
// (32-point portrait, bold name coloured by its type, "[status]" after it, mood phrase on one
// line below, presence icon at the right, a separator line). Main thread.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>

class QMenu;

class IMMainOutlineViewCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QColor nameColour(int nameType, bool selected);
    // The group headers' name and counts: the system font of 13.
    static QFont headerFont();
    // The mood phrase as one line: line breaks and carriage returns removed.
    static QString oneLine(const QString& text);
};

class IMOutlineViewProtocol {
public:
    virtual ~IMOutlineViewProtocol() = default;
    virtual void performUpArrowKeyWithOutlineView(QTreeView*) {}
    virtual void performDownArrowKeyWithOutlineView(QTreeView*) {}
    virtual void performKeyEquivalentWithOutlineView(QTreeView*) {}
    // The context menu for the row stored as clicked, or none.
    virtual QMenu* menuForShowWithOutlineView(QTreeView*) { return nullptr; }
};

// The outline view: up, down and Return go to its delegate (and are always taken); Page Up,
// Page Down, Home and End page and jump as in any list; no selection band of its own; a
// context click stores its row (-1 outside rows); the slim IMScroller scrolls it.
class IMOutlineView : public QTreeView {
public:
    explicit IMOutlineView(QWidget* parent = nullptr);
    void setOutlineViewDelegate(IMOutlineViewProtocol* d) { m_delegate = d; }
    int clickedCellRow() const { return m_clickedCellRow; }
    // Counts paints of each row since the last reset, so tests see what a change repainted.
    void setPaintCounter(std::function<void(const QModelIndex&)> counter);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    IMOutlineViewProtocol* m_delegate = nullptr;
    int m_clickedCellRow = -1;
};
