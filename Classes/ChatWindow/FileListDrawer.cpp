/*
 * Builds a sliding panel from a title, a list of file transfers and two buttons, and keeps the
 * list's hover looks current. The rows come from the model handed in and are drawn by a cell
 * delegate created here. That delegate paints its buttons itself and has no widgets to receive
 * hover events, so the panel watches the mouse over the list and asks for repaints.
 */
#include "Classes/ChatWindow/FileListDrawer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Classes/ChatWindow/FileListTableDelegate.h"

namespace chatwnd {

// The model is only referred to, by the view and by the cell, so it must outlive the drawer.
FileListDrawer::FileListDrawer(FileListTableDelegate& model, QWidget* parent)
    : IMSlidingDrawer(kWidth, parent) {
    setObjectName("fileListDrawer");
    // Without this attribute a widget subclass may not paint the background its style sheet gives
    // it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#fileListDrawer{background:#2b3440;border-left:1px solid #1d242c}"
        "#fileListTitle{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #3a4654,stop:1 "
        "#2f3945);color:white;font-weight:bold;padding:6px 10px}"
        "QListView{background:transparent;border:none}"
        "QPushButton{color:white;background:#3b4756;border:1px solid #56657a;border-radius:3px;"
        "padding:3px 10px}QPushButton:hover{background:#4a5a6e}"
        "QPushButton:pressed{background:#2a74ab}QPushButton:disabled{color:#8894a3}"
        "QScrollBar:vertical{background:#333;width:8px}"
        "QScrollBar::handle:vertical{background:#7f7f7f;border-radius:3px;min-height:20px}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0}");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("文件传输"));
    title->setObjectName("fileListTitle");
    column->addWidget(title);
    m_table = new QListView;
    m_table->setObjectName("fileListTableView");
    m_table->setModel(&model);
    // The view does not take ownership of a delegate; having the table as parent is what deletes
    // the cell.
    m_cell = new TransferFileInfoCell(model, m_table);
    m_table->setItemDelegate(m_cell);
    m_table->setMouseTracking(true);  // the buttons' hover looks
    // Mouse events of a scrolling view arrive at its viewport, so the filter belongs there and not
    // on the table.
    m_table->viewport()->installEventFilter(this);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Holds because the cell gives every row the same height.
    m_table->setUniformItemSizes(true);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_table, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 0, 10, 0);
    m_selectTrans = new QPushButton(QStringLiteral("发送文件"));
    m_selectTrans->setObjectName("my_selectTrans");
    m_clearTransList = new QPushButton(QStringLiteral("清除完成"));
    m_clearTransList->setObjectName("my_clearTransList");
    buttons->addWidget(m_selectTrans);
    buttons->addStretch();
    buttons->addWidget(m_clearTransList);
    column->addLayout(buttons);
}

bool FileListDrawer::eventFilter(QObject* watched, QEvent* e) {
    // Over the 41-point strip of the rows' buttons the rows redraw as the mouse moves, so a
    // button shows its hover look at once; elsewhere nothing changes.
    if (watched == m_table->viewport() &&
        (e->type() == QEvent::MouseMove || e->type() == QEvent::Leave)) {
        // In a row as wide as the viewport the accept button's hover area starts 40 from the right
        // edge, just inside this strip.
        const int strip = m_table->viewport()->width() - 41;
        const int x = e->type() == QEvent::MouseMove
                          ? static_cast<QMouseEvent*>(e)->position().toPoint().x()
                          : strip;
        if (x >= strip || e->type() == QEvent::Leave)
            m_table->viewport()->update(QRect(strip, 0, 41, m_table->viewport()->height()));
    }
    return QFrame::eventFilter(watched, e);
}

}  // namespace chatwnd
