// The lists' slim vertical scroller: a white track and a 6-point grey knob line with round
// ends, drawn along the knob's centre line 3 points in from its ends. It scrolls as the
// platform's scroll bar does. Main thread.
#pragma once

#include <QScrollBar>

class IMScroller : public QScrollBar {
public:
    explicit IMScroller(QWidget* parent = nullptr);
    // The knob's rectangle in the scroller's coordinates.
    QRect knobRect() const;
    QSize sizeHint() const override { return QSize(10, QScrollBar::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override;
};
