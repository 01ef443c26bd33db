/*
 * Holds the rows of a file transfer list, passes accept and cancel requests to the transfer core,
 * and draws each row with its buttons. UpFileList replaces all rows, while TransferProcess updates
 * the figures of one transfer and leaves the repaint to a shared timer, which also drives the glow
 * of the accept buttons. The cell reads the model while painting and turns clicks into calls on
 * it. Cancelling or accepting does not alter the rows here; they change only through those two
 * update methods.
 */
#include "Classes/ChatWindow/FileListTableDelegate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMPlainText.h"
#include "qzlib/QzLib.h"

namespace chatwnd {

namespace {

// 64-bit units keep the size arithmetic in 64 bits, so files of 4 GiB and more are counted
// correctly.
constexpr uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
constexpr int kRowHeight = 60;
constexpr int kGlowSteps = 10;
// The limits between which TimerMethod moves the glow; the blur is the halo's margin around the
// button in pixels.
constexpr float kMinAlpha = 0.5f, kMaxAlpha = 1.0f, kMinBlur = 1.0f, kMaxBlur = 5.0f;

// An amount in a unit with one decimal, cut (not rounded) so that it never reads "1.10G".
QString tenths(uint64_t v, uint64_t unit) {
    // The remainder is below the unit, so ten times it over the unit is a single digit from 0 to
    // 9. 1,600,000 bytes in MiB leave 551,424 over, and the result is "1.5".
    return QStringLiteral("%1.%2").arg(v / unit).arg((v % unit) * 10 / unit);
}

// The core used when none is supplied: it forwards to the Qz functions and returns their results
// unchanged.
class QzFileListCore : public IFileListCore {
public:
    int Accept(int agent, const QString& folder, const std::wstring& id) override {
        // The converted folder is a temporary that lives until the call returns, which is as long
        // as its pointer may be used.
        return QzAcceptFile(agent, ApplicationUtility::toWide(folder).c_str(), id.c_str(), true);
    }
    int Cancel(int agent, int reason, const std::vector<std::wstring>& ids) override {
        return QzCancelTransfer(agent, reason, &ids);
    }
};

bool finished(const TTransferReport& r) { return r.status == 2; }
bool receiving(const TTransferReport& r) { return r.endType == 1; }
// True for an incoming transfer that has neither started nor finished. This one test decides the
// accept button, its click and whether the timer keeps running.
bool waitingForAccept(const TTransferReport& r) {
    return receiving(r) && !r.started && !finished(r);
}

}  // namespace

// Always from 0 to 1, as the progress bar needs. An empty file has no ratio and counts as 0 until
// it is finished, and a received count above the size is held at 1.
double TransferFraction(const TTransferReport& r) {
    if (r.fileSize == 0) return finished(r) ? 1.0 : 0.0;
    return std::min(1.0, static_cast<double>(r.currentRecv) / static_cast<double>(r.fileSize));
}

QString TransferStateText(const TTransferReport& r) {
    if (finished(r)) return QStringLiteral("传输完成");
    // A transfer that has started shows a percentage even at 0 bytes, as "0.0% (0b/s)". Only an
    // untouched one shows its size and that it is waiting.
    if (r.currentRecv == 0 && !r.started) {
        const uint64_t s = r.fileSize;
        // The largest unit is tested first, so each size falls in the first one it reaches: 1536
        // bytes shows as 1Kb, cut to whole units. A size of 0 gives an empty text.
        if (s >= kGiB) return tenths(s, kGiB) + QStringLiteral("G,等待接收");
        if (s >= kMiB) return tenths(s, kMiB) + QStringLiteral("Mb,等待接收");
        if (s >= kKiB) return QString::number(s / kKiB) + QStringLiteral("Kb,等待接收");
        if (s >= 1) return QString::number(s) + QStringLiteral("b,等待接收");
        return {};
    }
    // With 512 of 2048 bytes received and a delta of 1536, the text is "25.0% (1Kb/s)".
    const QString percent = QString::number(TransferFraction(r) * 100.0, 'f', 1) + "% (";
    const uint64_t d = r.deltaRecv;
    if (d >= kGiB) return percent + tenths(d, kGiB) + "G/s)";
    if (d >= kMiB) return percent + tenths(d, kMiB) + "M/s)";
    if (d >= kKiB) return percent + QString::number(d / kKiB) + "Kb/s)";
    return percent + QString::number(d) + "b/s)";
}

// ---- the model ----

FileListTableDelegate::FileListTableDelegate(std::unique_ptr<IFileListCore> core, QObject* parent)
    : QAbstractListModel(parent), m_core(std::move(core)) {
    // A caller can supply its own core; a null one is replaced, so the other methods use m_core
    // without checking it.
    if (!m_core) m_core = std::make_unique<QzFileListCore>();
    m_timer.setInterval(100);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { TimerMethod(); });
}

FileListTableDelegate::~FileListTableDelegate() = default;

int FileListTableDelegate::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a row has no children and a valid parent gives 0.
    return parent.isValid() ? 0 : TransferCount();
}

QVariant FileListTableDelegate::data(const QModelIndex& index, int role) const {
    // An index can outlast the rows it was made for, so the row is checked against the present
    // count.
    if (!index.isValid() || index.row() >= TransferCount()) return {};
    const TTransferReport& r = m_rows[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return ApplicationUtility::convertwcharString(r.fileName);
        case Qt::ToolTipRole:
            return IMPlainText::toolTip(ApplicationUtility::convertwcharString(r.fileName) + "\n" +
                                        TransferStateText(r));
        default:
            return {};
    }
}

void FileListTableDelegate::UpFileList(const std::vector<TTransferReport>& records, int agent) {
    // The reset pair tells the views to drop what they know of the old rows, so the rows must be
    // replaced between the two calls.
    beginResetModel();
    m_rows = records;
    m_agent = agent;
    endResetModel();
    // The reset already redraws everything, so figures waiting for the next tick need no repaint
    // of their own.
    m_dirty = false;
    ++m_repaints;
    startTimerWhenNeeded();
}

// Copies only the status, the figures and the started mark; name, size and paths stay as
// UpFileList set them. A report whose id matches no row changes no row, though its agent is still
// taken over.
void FileListTableDelegate::TransferProcess(const TTransferReport& record, int agent) {
    m_agent = agent;
    for (TTransferReport& r : m_rows) {
        if (r.transferId != record.transferId) continue;
        r.status = record.status;
        r.currentRecv = record.currentRecv;
        r.deltaRecv = record.deltaRecv;
        // The engine reports a send only once the peer took it: the row no longer waits for
        // the peer, even while its first figure is still 0.
        r.started = r.started || record.started || r.endType == 0;
        m_dirty = true;
        ++m_reports;
    }
    // Told on the next glow step, not now: many reports make one repaint.
    startTimerWhenNeeded();
}

int FileListTableDelegate::UnfinishedTransferCount() const {
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const auto& r) { return !finished(r); }));
}

void FileListTableDelegate::ClearCompleteTransfer() {
    // Finished transfers are removed by asking the core to cancel them. The rows stay in place
    // until a new list comes through UpFileList.
    std::vector<std::wstring> ids;
    for (const auto& r : m_rows)
        if (finished(r)) ids.push_back(r.transferId);
    m_core->Cancel(m_agent, 408, ids);
}

void FileListTableDelegate::ClearTransfer(int reason) {
    // The ids are copied out first, so the loop over the rows is over before the core is called.
    std::vector<std::wstring> ids;
    for (const auto& r : m_rows) ids.push_back(r.transferId);
    m_core->Cancel(m_agent, reason, ids);
}

void FileListTableDelegate::ClearTransfer(const std::wstring& transferId, int reason) {
    // An unknown id leaves the list empty, and the core is called all the same.
    std::vector<std::wstring> ids;
    for (const auto& r : m_rows)
        if (r.transferId == transferId) {
            ids.push_back(r.transferId);
            break;
        }
    m_core->Cancel(m_agent, reason, ids);
}

void FileListTableDelegate::ClearTransferByUri(const std::wstring& peerUri, int reason) {
    std::vector<std::wstring> ids;
    for (const auto& r : m_rows)
        if (r.peerUri == peerUri) ids.push_back(r.transferId);
    m_core->Cancel(m_agent, reason, ids);
}

void FileListTableDelegate::AcceptTransfer(int row, const QString& folder) {
    // An empty folder means that the choice was cancelled, so nothing is accepted.
    if (row < 0 || row >= TransferCount() || folder.isEmpty()) return;
    const TTransferReport& r = m_rows[row];
    // Asked again at this point because the transfer may have started or finished since the button
    // was drawn.
    if (!waitingForAccept(r)) return;
    m_core->Accept(m_agent, folder, r.transferId);
}

void FileListTableDelegate::startTimerWhenNeeded() {
    // The timer runs while something moves: a glowing accept button or figures to show.
    const bool glowing = std::any_of(m_rows.begin(), m_rows.end(), waitingForAccept);
    // An active timer is left alone: starting it again would restart its interval, and frequent
    // reports could then keep putting off the tick.
    if ((glowing || m_dirty) && !m_timer.isActive()) m_timer.start();
}

// One tick every 100 ms moves the glow by a tenth of its range, 0.05 in alpha and 0.4 in blur, so
// a full rise or fall takes about a second. The same tick repaints the rows if a button glows or
// figures have changed.
void FileListTableDelegate::TimerMethod() {
    const float alphaStep = (kMaxAlpha - kMinAlpha) / kGlowSteps;
    const float blurStep = (kMaxBlur - kMinBlur) / kGlowSteps;
    if (m_shouldReverse) {
        m_alpha -= alphaStep;
        m_blur -= blurStep;
        // Repeated float steps do not land exactly on the limit, hence the small tolerance. The
        // values are then set to the limit so that the error does not build up from cycle to
        // cycle.
        if (m_alpha <= kMinAlpha + 1e-4f && m_blur <= kMinBlur + 1e-4f) {
            m_alpha = kMinAlpha;
            m_blur = kMinBlur;
            m_shouldReverse = false;
        }
    } else {
        m_alpha += alphaStep;
        m_blur += blurStep;
        if (m_alpha >= kMaxAlpha - 1e-4f && m_blur >= kMaxBlur - 1e-4f) {
            m_alpha = kMaxAlpha;
            m_blur = kMaxBlur;
            m_shouldReverse = true;
        }
    }
    const bool glowing = std::any_of(m_rows.begin(), m_rows.end(), waitingForAccept);
    if (glowing || m_dirty) notifyRows();
    // Cleared after the rows are told, so new figures cost one repaint. Without a glowing button
    // the timer stops here, and the next report or list starts it again.
    m_dirty = false;
    if (!glowing) m_timer.stop();
}

void FileListTableDelegate::notifyRows() {
    // With no rows the last index would be -1, which names no valid range.
    if (m_rows.empty()) return;
    ++m_repaints;
    Q_EMIT dataChanged(index(0), index(TransferCount() - 1));
}

// ---- the row ----

TransferFileInfoCell::TransferFileInfoCell(FileListTableDelegate& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {
    // Both actions are replaceable functions, and these are the defaults. The folder is created
    // first so that the dialog has an existing place to open in; a cancelled dialog returns an
    // empty string.
    chooseFolder = [] {
        QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (downloads.isEmpty()) downloads = QDir::homePath();
        QDir().mkpath(downloads);
        return QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                 QStringLiteral("选择保存位置"), downloads);
    };
    reveal = [](const QString& path) {
        // Opens the folder that holds the item, not the item itself.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    };
}

QRect TransferFileInfoCell::acceptRect(const QRect& cell) {
    // Painting and clicks both use these rectangles, so the two stay aligned. In a cell of 240 by
    // 60 at the origin, right is 239 and bottom 59, so accept covers x 202 to 214 and cancel x 219
    // to 231, both from y 23.
    return QRect(cell.right() - 37, cell.bottom() - 36, 13, 13);
}

QRect TransferFileInfoCell::cancelRect(const QRect& cell) {
    return QRect(cell.right() - 20, cell.bottom() - 36, 13, 13);
}

QSize TransferFileInfoCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Falls back to a width of 220 when the view has not given the row one yet.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 220, kRowHeight);
}

void TransferFileInfoCell::paint(QPainter* p, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_model.TransferCount()) return;
    const TTransferReport& r = m_model.record(index.row());
    const QRect cell = option.rect;
    const bool done = finished(r);
    const QPoint mouse = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint();
    // The painter is shared with the other rows, so each change of opacity, font, pen or brush is
    // undone by the restore at the end. The early return above comes before the save and keeps the
    // pair balanced.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) p->fillRect(cell, QColor(84, 173, 219, 90));
    // Icon: the system's for the name's type, a folder's for folders; never read from the item.
    QIcon icon;
    if (r.kind == 2) {
        icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    } else {
        const QString name = ApplicationUtility::convertwcharString(r.fileName);
        // Matching by extension needs only the name, so it works for files that have not arrived
        // yet.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(
            type.iconName(),
            QIcon::fromTheme(type.genericIconName(),
                             QApplication::style()->standardIcon(QStyle::SP_FileIcon)));
    }
    p->setOpacity(done ? 1.0 : 0.6);
    icon.paint(p, QRect(cell.left() + 10, cell.top() + 12, 32, 32));
    p->setOpacity(1.0);

    // In a row 240 wide the text is 145 wide and ends at 192, clear of the accept button at 202
    // and its halo of up to 5.
    const int textLeft = cell.left() + 48, textWidth = std::max(20, cell.width() - 95);
    QFont bold = option.font;
    bold.setPixelSize(11);
    bold.setBold(true);
    QFont plain = bold;
    plain.setBold(false);
    const auto shadowed = [&](const QRect& at, const QString& text, const QFont& font) {
        p->setFont(font);
        // Shortening in the middle keeps the start of a long name and its extension in view.
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, at.width());
        p->setPen(QColor(0, 0, 0, 150));
        p->drawText(at.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->setPen(Qt::white);
        p->drawText(at, Qt::AlignLeft | Qt::AlignVCenter, shown);
    };
    shadowed(QRect(textLeft, cell.top() + 8, textWidth, 15),
             ApplicationUtility::convertwcharString(r.fileName), bold);
    shadowed(QRect(textLeft, cell.top() + 24, textWidth, 15), TransferStateText(r), plain);

    if (!done) {
        const QRectF track(textLeft, cell.top() + 44, textWidth, 6);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(40, 40, 40));
        p->drawRoundedRect(track, 3, 3);
        QRectF fill = track.adjusted(1, 1, -1, -1);
        // The bar lies 1 inside its track: a track of 145 leaves 143, and half done fills 71.5. As
        // the fraction never exceeds 1, the bar stays inside.
        fill.setWidth(fill.width() * TransferFraction(r));
        p->setBrush(receiving(r) ? QColor(92, 196, 110) : QColor(92, 160, 255));
        if (fill.width() > 0) p->drawRoundedRect(fill, 2, 2);
    }

    // Draws a round button with its sign: 'a' is a tick, 'c' a cross and any other letter a dot.
    // The halo goes first so that the button covers its middle.
    const auto button = [&](const QRect& at, const QColor& colour, char glyph, bool glow) {
        const bool hover = at.adjusted(-2, -2, 2, 2).contains(mouse);
        if (glow) {
            QColor halo(92, 196, 255);
            halo.setAlphaF(m_model.glowAlpha() * 0.7);
            p->setPen(Qt::NoPen);
            p->setBrush(halo);
            const qreal b = m_model.glowBlur();
            p->drawEllipse(QRectF(at).adjusted(-b, -b, b, b));
        }
        p->setPen(Qt::NoPen);
        p->setBrush(hover ? colour.lighter(130) : colour);
        p->drawEllipse(at);
        QPen pen(Qt::white, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p->setPen(pen);
        const QRectF g = QRectF(at).adjusted(3.5, 3.5, -3.5, -3.5);
        if (glyph == 'a') {
            p->drawLine(QPointF(g.left(), g.center().y()),
                        QPointF(g.center().x() - 0.5, g.bottom()));
            p->drawLine(QPointF(g.center().x() - 0.5, g.bottom()), QPointF(g.right(), g.top()));
        } else if (glyph == 'c') {
            p->drawLine(g.topLeft(), g.bottomRight());
            p->drawLine(g.topRight(), g.bottomLeft());
        } else {
            p->drawEllipse(g.center(), 2.0, 2.0);
        }
    };
    if (waitingForAccept(r)) button(acceptRect(cell), QColor(46, 160, 67), 'a', true);
    // The same place serves two buttons: cancel while the transfer is unfinished, and show in
    // folder once a received item is complete. A finished send has neither.
    if (!done)
        button(cancelRect(cell), QColor(200, 70, 60), 'c', false);
    else if (receiving(r))
        button(cancelRect(cell), QColor(60, 130, 200), 'v', false);
    p->setPen(QColor(255, 255, 255, 40));
    p->drawLine(cell.left() + 6, cell.bottom(), cell.right() - 6, cell.bottom());
    p->restore();
}

bool TransferFileInfoCell::editorEvent(QEvent* event, QAbstractItemModel*,
                                       const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // Acts on the release of the left button only, so one click gives one action. False leaves the
    // event to the view.
    if (event->type() != QEvent::MouseButtonRelease || !index.isValid() ||
        index.row() >= m_model.TransferCount())
        return false;
    const auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() != Qt::LeftButton) return false;
    const QPoint at = e->position().toPoint();
    // A copy and not a reference: the folder dialog runs its own event loop, in which the model
    // may replace its rows.
    const TTransferReport r = m_model.record(index.row());
    // The click areas reach 3 beyond the buttons and so overlap by two columns between them.
    // Cancel is tested first and wins there.
    if (cancelRect(option.rect).adjusted(-3, -3, 3, 3).contains(at)) {
        if (!finished(r)) {
            m_model.ClearTransfer(r.transferId, 408);
        } else if (receiving(r) && reveal) {
            // The save path is preferred, and the file path stands in when none was recorded.
            reveal(r.savePath.isEmpty() ? r.filePath : r.savePath);
        }
        return true;
    }
    if (waitingForAccept(r) && acceptRect(option.rect).adjusted(-3, -3, 3, 3).contains(at)) {
        const QString folder = chooseFolder ? chooseFolder() : QString();
        // The list may have changed while the folder was asked for: accept by id.
        for (int i = 0; i < m_model.TransferCount(); ++i)
            if (m_model.record(i).transferId == r.transferId) {
                // If the transfer is gone no row matches and nothing happens; if the folder is
                // empty or the row no longer waits, AcceptTransfer returns without calling the
                // core.
                m_model.AcceptTransfer(i, folder);
                break;
            }
        return true;
    }
    return false;
}

}  // namespace chatwnd
