/*
 * Builds the picker once, from copies of the first group's records, and reports to its opener only
 * through notifications. The controller fills the content array, then asks for the grid view,
 * which makes one thumbnail widget per record. A left press on a thumbnail posts its image name
 * under kCollectionSelection, and the window posts kCollectionHide under the same name when it
 * loses activation, so an observer has to tell the two apart by the value. Nothing here hides the
 * window.
 */
#include "Classes/ChatViews/ImCollectWndController.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {
constexpr int kCell = 34, kColumns = 15, kRows = 6;
constexpr int kGridWidth = kCell * kColumns, kGridHeight = kCell * kRows;  // 510 by 204
}  // namespace

ImFaceImageView::ImFaceImageView(const ImCustomEmotion& record, QWidget* parent)
    : QWidget(parent), m_image(record.faceImage), m_name(record.imageName) {
    setAttribute(Qt::WA_Hover);
    setToolTip(ApplicationUtility::fromWide(record.faceName + L" " + record.faceShortcut));
}

void ImFaceImageView::enterEvent(QEnterEvent*) {
    bInImageView = true;
    update();
}

void ImFaceImageView::leaveEvent(QEvent*) {
    bInImageView = false;
    update();
}

// Clears the flag without asking for a repaint; a frame still on screen goes with the next paint.
void ImFaceImageView::mouseReleaseEvent(QMouseEvent*) { bInImageView = false; }

void ImFaceImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Posted on the press, not on the release. A record without an image name posts an invalid
    // QVariant, which an observer must be ready for.
    IMNotificationCenter::defaultCenter().postNotification(
        kCollectionSelection,
        m_name.empty() ? QVariant() : QVariant(ApplicationUtility::fromWide(m_name)));
}

void ImFaceImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (bInImageView) {
        p.fillRect(rect(), Qt::black);
        p.fillRect(rect().adjusted(1, 1, -1, -1), Qt::white);
    }
    if (m_image.isNull()) return;
    // A cell is 33 by 33, so the picture gets a box of 27 by 27: one of 60 by 20 becomes 27 by 9
    // and is drawn at (3, 12). Smaller pictures are enlarged to the box.
    const QSize s = m_image.size().scaled(size() - QSize(6, 6), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), m_image);
}

ImFaceManagerView::ImFaceManagerView(QWidget* parent) : QWidget(parent) {
    setFixedSize(kGridWidth + 2, kGridHeight + 2);
}

void ImFaceManagerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(Qt::black, 0.5));
    p.drawLine(QLineF(0, 1, 511, 1));
    p.drawLine(QLineF(0, 204, 511, 204));
    // Five inner row lines, at 34, 68, 102, 136 and 170; the bound leaves out 204, which is drawn
    // above as the bottom edge.
    for (int y = kCell; y < kGridHeight; y += kCell) p.drawLine(QLineF(2, y, 509, y));
    p.drawLine(QLineF(1, 2, 1, 203));
    p.drawLine(QLineF(510, 2, 510, 203));
    // Every inner column line, the last at 476 included.
    for (int x = kCell; x <= kGridWidth - kCell; x += kCell) p.drawLine(QLineF(x, 2, x, 203));
}

ImFaceManagerView* ImCollectionViewController::view(QWidget* parent) {
    // Later calls return the first view and ignore both their parent and any newer content array.
    if (m_view) return m_view;
    m_view = new ImFaceManagerView(parent);
    // As many records as the grid has cells are shown, in the manager's order.
    const int shown = std::min<int>(static_cast<int>(contentArray.size()), kColumns * kRows);
    for (int i = 0; i < shown; ++i) {
        auto* cell = new ImFaceImageView(contentArray[i], m_view);
        cell->setObjectName(ApplicationUtility::fromWide(contentArray[i].imageName));
        // Cells fill row by row: record 17 is in column 2 of row 1, at (2 + 68, 2 + 34) = (70,
        // 36). One pixel less than the pitch leaves room for the lines.
        cell->setGeometry(2 + (i % kColumns) * kCell, 2 + (i / kColumns) * kCell, kCell - 1,
                          kCell - 1);
    }
    return m_view;
}

ImCollectWndController::ImCollectWndController(ImFaceManager& manager)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("ImFaceWnd");
    setFixedSize(kGridWidth + 12, kGridHeight + 12);
    setStyleSheet("#ImFaceWnd{background:#f3f7fa;border:1px solid #9fb8cc}");
    // Without this attribute a QWidget subclass does not paint the background and border of its
    // style sheet.
    setAttribute(Qt::WA_StyledBackground);
    std::vector<ImCustomEmotion> records;
    // A null group leaves the records empty and the picker shows a bare grid.
    if (const auto* group = manager.GetTalvexEmoticons(0))
        for (const auto& e : *group) records.push_back(e.copy());
    m_systemEmoticonController.setContentArray(std::move(records));
    m_grid = m_systemEmoticonController.view(contentView());
    m_grid->move((width() - m_grid->width()) / 2, (height() - m_grid->height()) / 2);
}

void ImCollectWndController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Only losing the keyboard it had counts: a change while it is being shown does not.
    const bool active = isActiveWindow();
    const bool lost = m_wasActive && !active && isVisible();
    // Updated before the post, so an observer that hides the picker in response finds the state
    // already settled.
    m_wasActive = active && isVisible();
    if (lost)
        IMNotificationCenter::defaultCenter().postNotification(kCollectionSelection,
                                                               QString(kCollectionHide));
}

void ImCollectWndController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding forgets the activation, so the deactivation that follows a hide is not reported as a
    // loss.
    m_wasActive = false;
}
