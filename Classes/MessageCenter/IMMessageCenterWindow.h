// The message center's pop-up: the waiting senders (portrait, name, count), newest first, three
// to a row and at most three rows tall (more scroll), with the open-all, ignore-all and
// main-window buttons. It shows what the message center holds and sends every click back to
// it; it keeps no entries of its own.
//
// Contract: main thread. The window is borderless and closes when it loses the keyboard, as a
// pop-up does; the owner learns of that through the hidden callback.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace msgcenter {

class IMMessageCenterWindow : public QWidget {
public:
    IMMessageCenterWindow();
    // Shows the entries (in any order: the window sorts them newest first).
    void setEntries(const std::vector<IMMessageSenderInfo*>& entries);
    void setHiddenCallback(std::function<void()> hidden) { m_hidden = std::move(hidden); }

    QListWidget* messageCollectionView() const { return m_grid; }
    QPushButton* showAllMessagesWindowButton() const { return m_openAll; }
    QPushButton* ignorAllMessagesWindowButton() const { return m_ignoreAll; }
    QPushButton* mainWindowButton() const { return m_main; }
    QLabel* countTextField() const { return m_count; }
    static constexpr int kItemWidth = 84, kItemHeight = 84;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QListWidget* m_grid;
    QPushButton* m_openAll;
    QPushButton* m_ignoreAll;
    QPushButton* m_main;
    QLabel* m_count;
    std::function<void()> m_hidden;
};

}  // namespace msgcenter
