/*
 * Leaves range, dragging and knob geometry to QScrollBar and replaces only the painting, which is
 * why the style sheet makes the handle transparent while its minimum height still counts.
 */
#include "Classes/CustomControl/MainWindow/IMScroller.h"

#include <QPainter>
#include <QStyleOptionSlider>

IMScroller::IMScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    // No arrow buttons: the track is the whole scroller.
    setStyleSheet(
        "QScrollBar:vertical{width:10px;margin:0;background:white;border:none}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none}"
        "QScrollBar::handle:vertical{min-height:24px;background:transparent}");
}

// Asks the style with the same option the scroll bar itself uses, so the drawn knob matches the
// area that can be dragged.
QRect IMScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void IMScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Nothing to scroll: the track stays empty.
    if (maximum() <= minimum()) return;
    const QRect knob = knobRect();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(127, 127, 127), 6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // A knob at y 10 with height 40 gives a line from 13 to 47.
    const qreal x = knob.x() + knob.width() / 2.0;
    // Round caps reach 3 points past the line's ends: the knob keeps its length.
    p.drawLine(QPointF(x, knob.y() + 3), QPointF(x, knob.y() + knob.height() - 3));
}
