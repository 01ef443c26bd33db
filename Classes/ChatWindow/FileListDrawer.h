// The chat window's file-transfer drawer: a side panel on the window's right edge that slides
// out and in, with a title strip, the list of the conversation's transfers and the buttons
// "发送文件" and "清除完成" (their actions belong to the chat window).
//
// Contract: main thread only; a child of the chat window's frame, owned by it.
#pragma once

#include <QListView>
#include <QPushButton>

#include "Classes/ChatViews/IMSlidingDrawer.h"

namespace chatwnd {

class FileListTableDelegate;
class TransferFileInfoCell;

class FileListDrawer : public IMSlidingDrawer {
public:
    static constexpr int kWidth = 240;
    FileListDrawer(FileListTableDelegate& model, QWidget* parent = nullptr);

    QPushButton* selectButton() const { return m_selectTrans; }
    QPushButton* clearButton() const { return m_clearTransList; }
    QListView* tableView() const { return m_table; }
    TransferFileInfoCell* cell() const { return m_cell; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QListView* m_table;
    TransferFileInfoCell* m_cell;
    QPushButton* m_selectTrans;
    QPushButton* m_clearTransList;
};

}  // namespace chatwnd
