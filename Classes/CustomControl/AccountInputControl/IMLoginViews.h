// The drawn views of the login window: the borderless window's rounded content view with its
// drag area (the title frame) and close button images, and the panel drawn behind the account
// and password fields. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;

// The login window's content: a borderless, see-through top-level widget that draws its own
// rounded background. Pressing inside the title frame drags the window.
class IMLoginView : public QWidget {
public:
    explicit IMLoginView(QWidget* parent = nullptr);
    void setTitleFrame(const QRect& frame) { m_titleFrame = frame; }
    QRect titleFrame() const { return m_titleFrame; }
    // The close button shows "title_btn_close_hover" under the pointer, else "..._normal".
    void setCloseButton(QToolButton* button);
    bool isDragging() const { return m_dragging; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showClose(const QString& image);
    QRect m_titleFrame{0, 0, 0, 30};
    QPointer<QToolButton> m_close;
    bool m_dragging = false;
    QPoint m_grab;
};

// The white panel behind the account (upper half) and password (lower half) fields, with a
// line between them and the user and password icons at the left; the fields sit borderless
// on it, so the half whose field has the focus is outlined in the selection colour (a text
// field shows its focus however it came).
class IMAccountInputView : public QWidget {
public:
    explicit IMAccountInputView(QWidget* parent = nullptr);
    static constexpr int kIconColumn = 30;
    // The outlined half: the focused field's, empty while neither child has the focus.
    QRectF focusRingRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void childEvent(QChildEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QRectF panelRect() const { return QRectF(rect()).adjusted(3, 3, -3, -3); }
};
