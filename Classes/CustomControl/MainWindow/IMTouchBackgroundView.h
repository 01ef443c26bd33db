// A view that lights up under the mouse and reports presses: while the mouse is over it (and
// drawing the hover colour is on) its rounded bounds are filled with the hover colour; a
// press is handled as usual, then told to the event delegate, and ends the hover look. The
// own profile lays one under the birthday text. Main thread.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QMouseEvent;

class IMTouchBackgroundView : public QWidget {
public:
    explicit IMTouchBackgroundView(QWidget* parent = nullptr);

    void setHoverBackgroundColor(const QColor& color);
    QColor hoverBackgroundColor() const { return m_hoverColor; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_radius; }
    void setShouldDrawHoverBackgroundColor(bool draw);
    bool shouldDrawHoverBackgroundColor() const { return m_shouldDraw; }
    void setEventDelegate(std::function<void(QMouseEvent*)> mouseDown) {
        m_mouseDown = std::move(mouseDown);
    }
    bool isHover() const { return m_isHover; }
    // Whether the hover colour is drawn now.
    bool drawsHoverBackground() const {
        return m_isHover && m_hoverColor.isValid() && m_shouldDraw;
    }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_hoverColor;
    qreal m_radius = 0;
    bool m_isHover = false, m_shouldDraw = true;
    std::function<void(QMouseEvent*)> m_mouseDown;
};
