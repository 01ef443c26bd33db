// The chat window's file-transfer drawer: a side panel on the window's right edge that slides
// out and in, with a title strip, the list of the conversation's transfers and the buttons
// "发送文件" and "清除完成" (their actions belong to the chat window).
//
// Contract: main thread only; a child of the chat window's frame, owned by it.
#pragma once

#include <QFrame>
#include <QListView>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>

namespace chatwnd {

class FileListTableDelegate;
class TransferFileInfoCell;

class FileListDrawer : public QFrame {
public:
    static constexpr int kWidth = 240;
    FileListDrawer(FileListTableDelegate& model, QWidget* parent = nullptr);

    void open();
    void close();
    void toggle();
    // Open or opening.
    bool isOpen() const { return m_open; }
    // Opens and closes at once (tests and grabs).
    void setAnimated(bool animated) { m_animated = animated; }

    QPushButton* selectButton() const { return m_selectTrans; }
    QPushButton* clearButton() const { return m_clearTransList; }
    QListView* tableView() const { return m_table; }
    TransferFileInfoCell* cell() const { return m_cell; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void slideTo(int width);
    QListView* m_table;
    TransferFileInfoCell* m_cell;
    QPushButton* m_selectTrans;
    QPushButton* m_clearTransList;
    QPointer<QPropertyAnimation> m_animation;
    bool m_open = false;
    bool m_animated = true;
};

}  // namespace chatwnd
