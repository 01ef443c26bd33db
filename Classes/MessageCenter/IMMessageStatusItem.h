// The message center's second face: the status item (the tray icon, carrying the number of
// waiting senders) and its drop-down panel, which lists those senders oldest first (portrait,
// name, last message text, count) with buttons to ignore them all, open them all or show the
// main window. A click on a row opens that sender. The item and the panel only read the message
// center's entry list and ask it to act, through the notifications "message center statusbar
// ... clicked"; they keep no message data of their own.
//
// Contract: main thread only. One status item controller at a time (statusItemController,
// uninit). The panel's open state and the icon's highlight always move together.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractAnimation;
class QPushButton;
class QScrollArea;

namespace msgcenter {

class IMMessageCenterWindowController;

// The icon of the item: the application mark, and with waiting senders their number ("99+"
// from 100) on a red disc; darker while the panel is open.
QIcon StatusItemIcon(const QString& count, bool highlighted = false);

// The item's own measures: its length for n waiting senders and the number it shows.
class IMMessageStatusItemView {
public:
    static int lengthFor(int senders) { return senders <= 0 ? 30 : senders < 10 ? 35 : 45; }
    static int shownNumber(int senders) { return senders > 99 ? 99 : senders; }
    bool isHighlighted() const { return _isHighlighted; }
    // Answers whether the highlight changed (the icon is then redrawn).
    bool setHighlighted(bool on);

private:
    bool _isHighlighted = false;
};

// The panel's background: a rounded white card with an arrow at its top edge.
class IMMessagePanelView : public QWidget {
public:
    explicit IMMessagePanelView(QWidget* parent) : QWidget(parent) {}
    int arrowX() const { return _arrowX; }
    void setArrowX(int x);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int _arrowX = 0;
};

// The sender rows, 70 pixels each, light grey under the pointer.
class IMMessagePanelTableView : public QWidget {
public:
    explicit IMMessagePanelTableView(IMMessageCenterWindowController& center, QWidget* parent);
    void reloadData();
    int numberOfRows() const;
    // The count a row's bubble shows for an entry's count text.
    static int rowCount(const QString& countText);
    int mouseOverRow = -1, lastOverRow = -1;
    static constexpr int kRowHeight = 70;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    IMMessageCenterWindowController& m_center;
};

class IMMessagePanelController : public QWidget {
public:
    // open: the panel's open state changed (the item mirrors it into its highlight).
    IMMessagePanelController(IMMessageCenterWindowController& center,
                             std::function<QRect()> statusRect, std::function<void(bool)> open);
    bool hasActivePanel() const { return _hasActivePanel; }
    // Opens or closes the panel on a change only; opening with nobody waiting shows the main
    // window instead and leaves the panel closed.
    void setHasActivePanel(bool active);
    void refreshData();
    IMMessagePanelTableView* tableView() const { return _tableView; }
    IMMessagePanelView* panelView() const { return _panelView; }
    QPushButton* ignoreButton() const { return _btnIgnore; }
    QPushButton* viewButton() const { return _btnView; }
    QPushButton* mainButton() const { return _btnMain; }
    static constexpr int kWidth = 315;
    static constexpr int kOpeningMs = 150;
    // The opening's animation while it runs (null otherwise).
    QAbstractAnimation* openingAnimation() const { return m_opening; }
    static int heightFor(int senders) { return senders * 70 + 207; }

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    IMMessageCenterWindowController& m_center;
    std::function<QRect()> m_statusRect;
    std::function<void(bool)> m_open;
    IMMessagePanelView* _panelView;
    QScrollArea* _scrollView;
    IMMessagePanelTableView* _tableView;
    QPushButton *_btnIgnore, *_btnView, *_btnMain;
    bool _hasActivePanel = false;
    QPointer<QAbstractAnimation> m_opening;
};

class IMMessageStatusItemController {
public:
    // The one item; `statusRect` answers where the item is on the screen (empty: unknown) and
    // `setIcon` shows the item's icon.
    static IMMessageStatusItemController* statusItemController();
    static bool IsExist();
    static void uninit();
    static void setPlatform(std::function<QRect()> statusRect,
                            std::function<void(const QIcon&)> setIcon);
    ~IMMessageStatusItemController();

    void statusbarUdate();
    void senderClicked(int sender);
    void toggleStatusBarPanel();
    bool hasActiveIcon() const { return _statusItemView.isHighlighted(); }
    void setHasActiveIcon(bool on);
    IMMessagePanelController* panelController();
    const IMMessageStatusItemView& statusItemView() const { return _statusItemView; }

private:
    IMMessageStatusItemController();
    IMMessageStatusItemView _statusItemView;
    std::unique_ptr<IMMessagePanelController> _panelController;
};

}  // namespace msgcenter
