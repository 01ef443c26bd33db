#include "Classes/CustomControl/MainWindow/IMHoverTableView.h"

#include <QMouseEvent>
#include <QPainter>

#include "Classes/CustomControl/IMDrawing.h"

const QColor IMHoverTableView::kHoverColor(13, 112, 179);

IMHoverTableView::IMHoverTableView(QWidget* parent) : QListWidget(parent) {
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The current row's focus frame is the style's, shown only after the keyboard moved here.
    IMDrawing::followKeyboardFocus();
}

void IMHoverTableView::setHoverRow(int row) {
    if (row != m_hoverCellRow) viewport()->update();
    m_hoverCellRow = row;
    if (m_delegate) m_delegate(row);
}

void IMHoverTableView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    setHoverRow(at.isValid() ? at.row() : -1);
    QListWidget::mouseMoveEvent(event);
}

void IMHoverTableView::leaveEvent(QEvent* event) {
    setHoverRow(-1);
    QListWidget::leaveEvent(event);
}

void IMHoverTableView::showEvent(QShowEvent* event) {
    // A list shown again starts without a hover row: the mouse has not moved over it yet.
    m_hoverCellRow = -1;
    QListWidget::showEvent(event);
}

void IMHoverTableView::paintEvent(QPaintEvent* event) {
    if (m_hoverCellRow >= 0 && m_hoverCellRow < count()) {
        const QRect row = visualItemRect(item(m_hoverCellRow));
        QPainter p(viewport());
        p.fillRect(QRect(0, row.y(), viewport()->width(), row.height()), kHoverColor);
    }
    QListWidget::paintEvent(event);
}
