// The chat window's file-transfer list: the model of the conversation's transfers (one row per
// record the core reported last) and the row's drawing and buttons (accept, cancel, view).
//
// Contract: main thread only. The list never changes its rows itself: accepting and cancelling
// go to the core, and the changed list comes back as a new UpFileList. Progress reports only
// update the rows' figures; the view is told at most once per glow step (ten times a second),
// however fast the reports come, so a large transfer never floods the window with repaints.
// Texts from the peer (file names) are drawn as plain text and never reach a command or script.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes/Controller/CConversationController.h"

namespace chatwnd {

// The row's state text while the transfer has not finished (waiting: the size and 等待接收;
// running: the percentage and the speed of the last report); "传输完成" once finished.
QString TransferStateText(const TTransferReport& r);
// The part done, 0 to 1; a transfer of size 0 is done once it finished.
double TransferFraction(const TTransferReport& r);

// The client interface the list's buttons call.
class IFileListCore {
public:
    virtual ~IFileListCore() = default;
    virtual int Accept(int agent, const QString& folder, const std::wstring& transferId) = 0;
    virtual int Cancel(int agent, int reason, const std::vector<std::wstring>& transferIds) = 0;
};

class FileListTableDelegate : public QAbstractListModel {
public:
    // core: nullptr for the client interface.
    explicit FileListTableDelegate(std::unique_ptr<IFileListCore> core = nullptr,
                                   QObject* parent = nullptr);
    ~FileListTableDelegate() override;
    void setCore(std::unique_ptr<IFileListCore> core) { m_core = std::move(core); }

    void UpFileList(const std::vector<TTransferReport>& records, int agent);
    void TransferProcess(const TTransferReport& record, int agent);
    int TransferCount() const { return static_cast<int>(m_rows.size()); }
    int UnfinishedTransferCount() const;
    // Asks the core to drop the finished rows (also when there are none).
    void ClearCompleteTransfer();
    // Cancels every row, the row with the id, or the rows of a peer, with the reason.
    void ClearTransfer(int reason);
    void ClearTransfer(const std::wstring& transferId, int reason);
    void ClearTransferByUri(const std::wstring& peerUri, int reason);
    // Accepts a received, not yet started row into the folder.
    void AcceptTransfer(int row, const QString& folder);
    const TTransferReport& record(int row) const { return m_rows.at(row); }

    // The glow of the accept buttons, stepped by the timer.
    float glowAlpha() const { return m_alpha; }
    float glowBlur() const { return m_blur; }
    // How many times the rows were told to repaint, and one glow step run at once (tests).
    int repaints() const { return m_repaints; }
    // Progress reports taken for rows of the list.
    int progressReports() const { return m_reports; }
    void TimerMethod();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void notifyRows();
    void startTimerWhenNeeded();
    std::unique_ptr<IFileListCore> m_core;
    std::vector<TTransferReport> m_rows;
    int m_agent = 0;
    QTimer m_timer;
    bool m_dirty = false;
    float m_alpha = 1.0f, m_blur = 5.0f;
    bool m_shouldReverse = true;
    int m_repaints = 0;
    int m_reports = 0;
};

// Draws a row and acts on its buttons: accept (received offers not yet started), cancel (not
// finished) and view (finished received items: the folder opens in the desktop's file manager).
class TransferFileInfoCell : public QStyledItemDelegate {
public:
    explicit TransferFileInfoCell(FileListTableDelegate& model, QObject* parent = nullptr);

    // Where an accepted offer goes: the folder the user chose, empty when he cancelled.
    std::function<QString()> chooseFolder;
    // Shows a received item in its folder.
    std::function<void(const QString& path)> reveal;

    static QRect acceptRect(const QRect& cell);
    static QRect cancelRect(const QRect& cell);
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    FileListTableDelegate& m_model;
};

}  // namespace chatwnd
