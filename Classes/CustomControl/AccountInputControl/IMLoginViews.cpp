/*
 * Paints the login window's background and the panel behind its two fields, and lets the title
 * band move the window. A press in that band is first offered to the window system; when that
 * declines, the press, move and release handlers move the window themselves through m_dragging and
 * m_grab. Event filters feed the rest: one swaps the close button's image as the pointer enters
 * and leaves, the other repaints the panel when a field gains or loses the focus, and the paint
 * then asks focusRingRect() which half to outline.
 */
#include "Classes/CustomControl/AccountInputControl/IMLoginViews.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWindow>
#include <cmath>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"

IMLoginView::IMLoginView(QWidget* parent) : QWidget(parent) {
    setWindowFlag(Qt::FramelessWindowHint);
    // Without this the corners outside the rounded outline would show as an opaque rectangle;
    // paintEvent() fills just the inside.
    setAttribute(Qt::WA_TranslucentBackground);
}

void IMLoginView::setCloseButton(QToolButton* button) {
    // The old button is let go first, so its enter and leave no longer change the new one. A
    // button destroyed meanwhile reads as null through the QPointer.
    if (m_close) m_close->removeEventFilter(this);
    m_close = button;
    if (!button) return;
    button->installEventFilter(this);
    showClose("title_btn_close_normal");
    button->setIconSize(QSize(20, 20));
    button->setText(QString());
}

// Needs m_close set, which both callers have checked. The image name also goes into the accessible
// description, since an icon cannot tell its name.
void IMLoginView::showClose(const QString& image) {
    m_close->setIcon(IMImages::image(image));
    m_close->setAccessibleDescription(image);
}

bool IMLoginView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_close) {
        if (e->type() == QEvent::Enter)
            showClose("title_btn_close_hover");
        else if (e->type() == QEvent::Leave)
            showClose("title_btn_close_normal");
    }
    // The filter just watches: the event goes on to the button, which still needs it for its own
    // hover state.
    return QWidget::eventFilter(watched, e);
}

void IMLoginView::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half-point inset centres the 1-point pen on pixel rows, so the edge stays sharp and
    // inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(214, 234, 248));
    fill.setColorAt(0.45, QColor(236, 244, 250));
    fill.setColorAt(1, QColor(246, 249, 252));
    g.setPen(QPen(QColor(150, 180, 205), 1));
    g.setBrush(fill);
    g.drawPath(outline);
    // The title frame: the product's name where the window is dragged.
    QRect title = m_titleFrame;
    // The default frame has width 0, so the current width replaces it here and in
    // mousePressEvent(); a frame's own width has no effect, its position and height do.
    title.setWidth(width());
    g.setPen(QColor(40, 90, 130));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(13);
    g.setFont(f);
    g.drawText(title.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
}

void IMLoginView::mousePressEvent(QMouseEvent* e) {
    QRect title = m_titleFrame;
    title.setWidth(width());
    if (e->button() == Qt::LeftButton && title.contains(e->position().toPoint())) {
        // The window system moves the window where it can; otherwise it follows the mouse here.
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        // Reached without a native window or when the system declines the move. After a system
        // move the flag stays false, so isDragging() reports the manual drag alone.
        m_dragging = true;
        // Where the frame was gripped: a press at (500, 310) on a frame at (400, 300) stores (100,
        // 10), and a pointer at (520, 330) then puts the window at (420, 320).
        m_grab = e->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QWidget::mousePressEvent(e);
}

void IMLoginView::mouseMoveEvent(QMouseEvent* e) {
    if (m_dragging) {
        move(e->globalPosition().toPoint() - m_grab);
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void IMLoginView::mouseReleaseEvent(QMouseEvent* e) {
    m_dragging = false;
    QWidget::mouseReleaseEvent(e);
}

IMAccountInputView::IMAccountInputView(QWidget* parent) : QWidget(parent) {
    setObjectName("accountInputView");
}

void IMAccountInputView::childEvent(QChildEvent* e) {
    // The fields come in through the layout; their focus changes repaint the panel. (A removed
    // child may be half destroyed already, and its filters go with it.)
    if (e->added() && e->child()->isWidgetType()) e->child()->installEventFilter(this);
    QWidget::childEvent(e);
}

bool IMAccountInputView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) update();
    return QWidget::eventFilter(watched, e);
}

// Picks the half by the height of the focused field's centre. In a 300 by 70 widget the panel runs
// from y 3 to 67 and the middle is 35.5, so a field centred at y 19 gives the half from 3 to 35.5.
QRectF IMAccountInputView::focusRingRect() const {
    const QWidget* focused = QApplication::focusWidget();
    focused = focused && isAncestorOf(focused) && focused->hasFocus() ? focused : nullptr;
    if (!focused) return QRectF();
    const QRectF panel = panelRect();
    // Must stay the same sum as in paintEvent(), or the ring and the dividing line part. The added
    // half keeps that line on one pixel row.
    const qreal middle = std::floor(panel.center().y()) + 0.5;
    const qreal y = focused->mapTo(this, focused->rect().center()).y();
    return y < middle ? QRectF(panel.left(), panel.top(), panel.width(), middle - panel.top())
                      : QRectF(panel.left(), middle, panel.width(), panel.bottom() - middle);
}

void IMAccountInputView::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    // A soft shadow of radius 3 around the panel.
    for (int i = 3; i >= 1; --i) {
        g.setPen(Qt::NoPen);
        // Widest first: i = 3 has alpha 12, i = 1 has 36. They overlap, so the shadow deepens
        // towards the panel, which is painted last and covers their middles.
        g.setBrush(QColor(0, 0, 0, 12 * (4 - i)));
        g.drawRoundedRect(panel.adjusted(-i, -i + 1, i, i + 1), 3 + i, 3 + i);
    }
    const QColor line(195, 195, 195);
    g.setPen(QPen(line, 1));
    g.setBrush(Qt::white);
    g.drawRoundedRect(panel, 3, 3);
    const qreal middle = std::floor(panel.center().y()) + 0.5;
    g.drawLine(QPointF(panel.left(), middle), QPointF(panel.right(), middle));
    const QPixmap user = IMImages::image("login_input_icon_user");
    const QPixmap password = IMImages::image("login_input_icon_password");
    const qreal x = panel.left() + 8;
    g.drawPixmap(QPointF(x, panel.top() + (middle - panel.top() - user.height()) / 2), user);
    g.drawPixmap(QPointF(x, middle + (panel.bottom() - middle - password.height()) / 2), password);
    const QRectF ring = focusRingRect();
    // Grown by 1 because drawFocusRing() draws 1 inside its rectangle; the ring then runs along
    // the half's own edge.
    if (!ring.isEmpty()) IMDrawing::drawFocusRing(g, this, ring.adjusted(-1, -1, 1, 1), 4);
}
