/*
 * Keeps a hover flag from the enter, leave and press events and repaints on each change; the paint
 * handler fills the rounded bounds only while drawsHoverBackground() holds, so without a valid
 * hover colour nothing is drawn.
 */
#include "Classes/CustomControl/MainWindow/IMTouchBackgroundView.h"

#include <QMouseEvent>
#include <QPainter>

#include "Classes/CustomControl/IMDrawing.h"

IMTouchBackgroundView::IMTouchBackgroundView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void IMTouchBackgroundView::setHoverBackgroundColor(const QColor& color) {
    m_hoverColor = color;
    update();
}

void IMTouchBackgroundView::setCornerRadius(qreal radius) {
    m_radius = radius;
    update();
}

void IMTouchBackgroundView::setShouldDrawHoverBackgroundColor(bool draw) {
    m_shouldDraw = draw;
    update();
}

void IMTouchBackgroundView::enterEvent(QEnterEvent*) {
    m_isHover = true;
    update();
}

void IMTouchBackgroundView::leaveEvent(QEvent*) {
    m_isHover = false;
    update();
}

void IMTouchBackgroundView::mousePressEvent(QMouseEvent* event) {
    // The base handler ignores the press, so accept() has to come after it.
    QWidget::mousePressEvent(event);
    // Taken here: the press is this view's, not its parents'.
    event->accept();
    // The delegate runs while isHover() is still true. It must not delete this view, whose members
    // are used right afterwards.
    if (m_mouseDown) m_mouseDown(event);
    // Stays off until the mouse leaves and enters again.
    m_isHover = false;
    update();
}

void IMTouchBackgroundView::paintEvent(QPaintEvent*) {
    if (!drawsHoverBackground()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(IMDrawing::roundedRect(QRectF(rect()), m_radius), m_hoverColor);
}
