// The drawn parts of the presence control: the button with its normal, pressed and hover
// backgrounds behind the presence icon, and the menu it drops, a borderless window 4 points
// below the button holding a view that draws the items under a rounded body with a pointer
// triangle at the top, the hovered item filled in blue with a white title.
//
// Choosing: a release on an item flashes it, and 0.2 s later (two steps of `flashStepMs`) the
// item is handed to the chooser and the menu closes; a release outside the items closes the
// menu. The press that opened the menu decides by its length: a click of 0.15 s or less
// leaves the menu open, a longer press ends with its release (choosing the item under it, or
// closing the menu). A click outside the menu closes it, the button included.
//
// Contract: main thread. The button owns its window and view; the items are copied in each
// time the menu opens. Tests inject the clock.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

struct IMStatusMenuItem {
    int tag = 0;
    QString title;
    QFont titleFont;
    bool hasTitleFont = false;
    QColor titleColor;  // invalid: grey 110
    QPixmap image;
    bool isSeparateLine = false;
    bool isHidden = false;
};

class IMStatusMenuView : public QWidget {
public:
    static const int kPointerHeight = 8;
    static const QColor kHoverColor;

    explicit IMStatusMenuView(QWidget* parent = nullptr);
    void setMenuItemArray(std::vector<IMStatusMenuItem> items);
    const std::vector<IMStatusMenuItem>& menuItemArray() const { return m_items; }
    // Lays the visible items out from the top and sizes the view: the content plus the
    // pointer's 8 points at the top.
    QSize calculateSize();
    // The content's frame (below the pointer) and each visible item's rectangle, top first.
    QRect contentFrame() const { return m_content; }
    const std::vector<QRect>& itemRects() const { return m_rects; }
    int currentSelectedIndex() const { return m_selected; }
    // The visible item at an index, or none.
    const IMStatusMenuItem* visibleItem(int index) const;
    // Told the chosen item; the menu closes after it.
    void setChooser(std::function<void(const IMStatusMenuItem&)> chooser) {
        m_chooser = std::move(chooser);
    }
    void setFlashStepMs(int ms) { m_flashStepMs = ms; }
    // The outline the window takes: the rounded body and the pointer (inset: drawn that far
    // inside, for the edge line).
    QPainterPath outline(qreal inset = 0) const;
    // A release at a point of the view: choose, or close.
    void releaseAt(const QPoint& pos);
    void hoverAt(const QPoint& pos);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    int indexAt(const QPoint& pos) const;
    std::vector<IMStatusMenuItem> m_items;
    std::vector<int> m_visible;  // indexes into m_items
    std::vector<QRect> m_rects;
    QRect m_content;
    int m_selected = -1;
    int m_flashStepMs = 100;
    std::function<void(const IMStatusMenuItem&)> m_chooser;
};

// The borderless pop-up window of the menu; it closes on a click outside it, as a menu does.
class IMStatusMenuWindow : public QWidget {
public:
    explicit IMStatusMenuWindow(QWidget* parent = nullptr);
    IMStatusMenuView* view() const { return m_view; }
    // Sizes the window to the view and shapes it after the view's outline.
    void fitToView();
    std::function<void()> didHide;
    // The button's say over the press that opened the menu: a press inside the menu ends it;
    // a release while it lasts goes to the button (true: taken).
    std::function<void()> pressInside;
    std::function<bool(const QPoint& global)> releaseOfOpeningPress;

protected:
    void hideEvent(QHideEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    IMStatusMenuView* m_view;
};

class IMStatusPopUpButton : public QAbstractButton {
public:
    enum EStatus { kNormal = 0, kPressed = 1, kHover = 2 };
    // More than this since the press, a release ends the press's menu.
    static const int kPressRuleMs = 150;

    explicit IMStatusPopUpButton(QWidget* parent = nullptr);
    ~IMStatusPopUpButton() override;

    // The items handed to the view each time the menu opens.
    void setItemsProvider(std::function<std::vector<IMStatusMenuItem>()> items) {
        m_items = std::move(items);
    }
    void setChooser(std::function<void(const IMStatusMenuItem&)> chooser);
    void setFlashStepMs(int ms);
    // Milliseconds of a monotonic clock (tests step it).
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    int currentButtonStatus() const { return m_status; }
    // The background image name for the status ("state_btn_normal", ...).
    QString backgroundImageName() const;
    IMStatusMenuWindow* menuWindow() const { return m_window; }
    bool isMenuVisible() const;
    // The window placed as it will drop (made on first use).
    void prepareWindow();
    // A release delivered to the menu window while the opening press lasts.
    void menuWindowReleasedAt(const QPoint& global);
    bool isPressPending() const { return m_pressAt >= 0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void pressedNow();
    void setStatus(EStatus s);
    EStatus restingStatus() const;
    qint64 now() const;

    std::function<std::vector<IMStatusMenuItem>()> m_items;
    std::function<void(const IMStatusMenuItem&)> m_chooser;
    std::function<qint64()> m_now;
    IMStatusMenuWindow* m_window = nullptr;
    int m_flashStepMs = 100;
    qint64 m_pressAt = -1;
    EStatus m_status = kNormal;
};
