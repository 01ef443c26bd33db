/*
 * Draws the rows of the main window's lists and passes the list's input on. The cell asks the
 * model for one role after another: type 0 becomes a header band with a disclosure triangle, other
 * types become a row with portrait, name, description, subtitle and status icon. The view installs
 * this cell as its delegate, and hands arrow keys, Return and context menu requests to m_delegate,
 * which decides what they do. A single paint counter is shared by all cells.
 */
#include "Classes/MainWindow/IMMainOutlineViewCell.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/MainWindow/IMScroller.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"

namespace {
using DS = IMBuddyOutlineViewDataSource;
const QColor kHighlight(84, 173, 219);
const QColor kSecondary(160, 160, 160);
const QColor kHover(232, 243, 251);

// Each row's paint is reported when a counter is set (the tests' view of repaints).
std::function<void(const QModelIndex&)>& PaintCounter() {
    // Lives inside the function, so it is built on first use, and the returned reference lets
    // setPaintCounter replace it.
    static std::function<void(const QModelIndex&)> counter;
    return counter;
}
}  // namespace

// Selection overrides the type, keeping the name white on the highlight. Types other than 1 and 2
// get the dark normal colour.
QColor IMMainOutlineViewCell::nameColour(int nameType, bool selected) {
    if (selected) return Qt::white;
    if (nameType == 1) return QColor(153, 153, 153);
    if (nameType == 2) return QColor(187, 22, 23);
    return QColor(51, 51, 51);
}

QFont IMMainOutlineViewCell::headerFont() { return IMDrawing::systemFont(13); }

// Line breaks are removed without a space in their place: "a\nb" becomes "ab".
QString IMMainOutlineViewCell::oneLine(const QString& text) {
    QString out = text;
    out.remove('\n');
    out.remove('\r');
    return out;
}

QSize IMMainOutlineViewCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return QSize(200, index.data(DS::kCellTypeRole).toInt() == 0 ? 22 : 42);
}

void IMMainOutlineViewCell::paint(QPainter* p, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (PaintCounter()) PaintCounter()(index);
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // Each way out of this method has to call restore, including the two returns in the header
    // branch.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (selected) p->fillRect(r, kHighlight);
    const int type = index.data(DS::kCellTypeRole).toInt();
    if (type == 0) {
        // The header band, stretched to the view's width from a point above the row.
        const int viewWidth = option.widget ? option.widget->width() : r.right() + 1;
        if (selected) {
            p->fillRect(QRect(0, r.y(), viewWidth, r.height()), kHighlight);
        } else {
            const QPixmap band = IMImages::image("buddy_group_bg");
            p->drawPixmap(QRect(0, r.y() - 1, viewWidth, band.height()), band);
        }
        // The disclosure sign in the room before the name.
        const bool open = option.state & QStyle::State_Open;
        // In a 22 pixel row at y = 0 the centre lies at x + 8 and y = 10, left of the name, which
        // starts at x + 16.
        const QPointF c(r.x() + 8, r.y() + r.height() / 2.0 - 1);
        const QPointF closedTri[3] = {
            {c.x() - 2, c.y() - 4}, {c.x() + 3, c.y()}, {c.x() - 2, c.y() + 4}};
        const QPointF openTri[3] = {
            {c.x() - 4, c.y() - 2}, {c.x() + 4, c.y() - 2}, {c.x(), c.y() + 3}};
        p->setPen(Qt::NoPen);
        p->setBrush(selected ? QColor(Qt::white) : QColor(110, 120, 130));
        p->drawPolygon(open ? openTri : closedTri, 3);
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString counts = index.data(DS::kDescriptionRole).toString();
        // Without a name or counts the header stops at its band and triangle.
        if (name.isEmpty() || counts.isEmpty()) {
            p->restore();
            return;
        }
        const QFont f = headerFont();
        p->setFont(f);
        p->setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
        const QFontMetrics fm(f);
        const int descWidth = fm.horizontalAdvance(counts) + 4;
        int nameWidth = fm.horizontalAdvance(name) + 4;
        // The counts keep their full width and the name gives way. In a 200 pixel row with
        // descWidth 54 and nameWidth 154, the sum of 229 is too wide, so the name gets 200 - 16 -
        // 54 - 1 = 129. A very narrow row gives 0, not a negative width.
        if (nameWidth + 16 + descWidth + 4 + 1 > r.width())
            nameWidth = std::max(0, r.width() - 16 - descWidth - 1);
        const QRect nameRect(r.x() + 16, r.y(), nameWidth, r.height() - 3);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom,
                    fm.elidedText(name, Qt::ElideNone, nameWidth));
        // QRect's right() is the last pixel inside, so one more starts the counts directly after
        // the name.
        p->drawText(QRect(nameRect.right() + 1, r.y(), descWidth, r.height() - 3),
                    Qt::AlignLeft | Qt::AlignBottom, counts);
        p->restore();
        return;
    }
    // Buddy row, or group row.
    if (!selected && (option.state & QStyle::State_MouseOver)) p->fillRect(r, kHover);
    QRect portrait;
    const QImage image = index.data(DS::kPortraitRole).value<QImage>();
    if (!image.isNull()) {
        // Centred vertically: a 42 pixel row leaves 5 pixels above and below.
        portrait = QRect(r.x() + 10, r.y() + (r.height() - 32) / 2, 32, 32);
        QPainterPath clip;
        clip.addRoundedRect(portrait, 3, 3);
        p->setClipPath(clip);
        p->drawImage(portrait,
                     image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // The rounded clip is for the portrait alone; left on, it would cut away the text drawn
        // next.
        p->setClipping(false);
    }
    // Without a portrait the text moves to the row's left edge.
    const int portraitRight = portrait.isNull() ? r.x() : portrait.right() + 1;
    const bool statusHidden = index.data(DS::kStatusImageHiddenRole).toBool();
    const QString statusName =
        index.data(selected ? DS::kStatusHighlightedImageRole : DS::kStatusImageRole).toString();
    QPixmap status;
    // A hidden or unnamed status leaves the pixmap null. Its width is then 0 in the sum below, and
    // nothing is drawn for it at the end.
    if (!statusHidden && !statusName.isEmpty()) status = IMImages::image(statusName);
    // A group row (type 2) has no status icon: its name may reach the row's right margin.
    const int available = type == 2 ? r.width() - (portraitRight - r.x()) - 6
                                    : r.width() - (portraitRight - r.x()) - status.width() - 21;

    const QFont nameFont = IMDrawing::systemFont(14, true);
    const QFontMetrics nfm(nameFont);
    const QString name = index.data(Qt::DisplayRole).toString();
    // The name takes its own text width up to the limit. For a 200 pixel row at x = 0 with a
    // portrait, portraitRight is 42: a group gets 200 - 42 - 6 = 152, a buddy with a 16 pixel icon
    // 200 - 42 - 16 - 21 = 121. ElideNone adds no dots, so a longer name is cut at the rectangle's
    // edge.
    const int nameWidth =
        name.isEmpty() ? 0 : std::min(nfm.horizontalAdvance(name), std::max(0, available));
    const int nameX = portraitRight + 6;
    const int nameTop = (portrait.isNull() ? r.y() + 4 : portrait.y() - 2);
    p->setFont(nameFont);
    p->setPen(nameColour(index.data(DS::kNameTypeRole).toInt(), selected));
    if (nameWidth > 0)
        p->drawText(QRect(nameX, nameTop, nameWidth, nfm.height()), Qt::AlignLeft | Qt::AlignTop,
                    nfm.elidedText(name, Qt::ElideNone, nameWidth));
    const QString desc = index.data(DS::kDescriptionRole).toString();
    // A name that fills the available width leaves no room, so the description is dropped.
    // Otherwise it gets the remainder and is shortened with dots.
    if (!index.data(DS::kDescriptionHiddenRole).toBool() && !desc.isEmpty() &&
        (name.isEmpty() || nameWidth < available)) {
        const QFont df = IMDrawing::systemFont(10);
        const QFontMetrics dfm(df);
        const int left = available - nameWidth;
        p->setFont(df);
        p->setPen(selected ? Qt::white : kSecondary);
        p->drawText(QRect(nameX + nameWidth, nameTop + 2, left, nfm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    dfm.elidedText("[" + desc + "]", Qt::ElideRight, left));
    }
    const QString subtitle = oneLine(index.data(DS::kSubtitleRole).toString());
    if (!index.data(DS::kSubtitleHiddenRole).toBool() && !subtitle.isEmpty()) {
        const QFont sf = IMDrawing::systemFont(12);
        const QFontMetrics sfm(sf);
        // The status icon is not subtracted here, so the subtitle may run on to the row's right
        // margin.
        const int width = r.width() - (portraitRight - r.x()) - 6;
        const int bottom = portrait.isNull() ? r.bottom() - 2 : portrait.bottom() + 2;
        p->setFont(sf);
        p->setPen(selected ? Qt::white : kSecondary);
        p->drawText(QRect(nameX - 2, bottom - sfm.height(), width, sfm.height()),
                    Qt::AlignLeft | Qt::AlignBottom,
                    sfm.elidedText(subtitle, Qt::ElideRight, width));
    }
    if (!status.isNull()) p->drawPixmap(r.right() - 15 - status.width(), r.y() + 8, status);
    p->setPen(QColor(240, 240, 240));
    // The dividing line starts at 0 and uses the widget's width, so it spans the view and not just
    // the cell's rectangle.
    p->drawLine(0, r.bottom(), option.widget ? option.widget->width() : r.right(), r.bottom());
    p->restore();
}

IMOutlineView::IMOutlineView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    // Headers are 22 pixels high and other rows 42; with uniform heights the tree would apply one
    // row's height to all.
    setUniformRowHeights(false);
    // No indentation or root decoration is wanted, because the cell draws its own triangle.
    setIndentation(0);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(false);
    // setItemDelegate doesn't take ownership; the parent passed here is what deletes the cell
    // together with the view.
    setItemDelegate(new IMMainOutlineViewCell(this));
    setVerticalScrollBar(new IMScroller(this));
    // Rows light up under the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
}

// Affects every view in the process, as the counter is shared. An empty function switches it off.
void IMOutlineView::setPaintCounter(std::function<void(const QModelIndex&)> counter) {
    PaintCounter() = std::move(counter);
}

// Up, Down and Return never reach QTreeView, so moving the selection is left to the delegate; they
// are accepted even when none is set.
void IMOutlineView::keyPressEvent(QKeyEvent* event) {
    if (event->text().size() <= 1 || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        switch (event->key()) {
            case Qt::Key_Up:
                if (m_delegate) m_delegate->performUpArrowKeyWithOutlineView(this);
                event->accept();
                return;
            case Qt::Key_Down:
                if (m_delegate) m_delegate->performDownArrowKeyWithOutlineView(this);
                event->accept();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (m_delegate) m_delegate->performKeyEquivalentWithOutlineView(this);
                event->accept();
                return;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                // The list's own paging: the delegate takes only up, down and Return.
                QTreeView::keyPressEvent(event);
                return;
            default:
                break;
        }
    }
    // Keys not handled above are passed on to the parent widget.
    event->ignore();
}

void IMOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex at = indexAt(event->pos());
    // Reset first, so a click below the last row leaves -1 and not the row of an earlier click.
    m_clickedCellRow = -1;
    if (at.isValid()) {
        int row = 0;
        // Counts the displayed rows above the click, across groups and including those scrolled
        // out of sight. With an open first group of two buddies, the second group's header is row
        // 3; if the first is closed, it is row 1.
        for (QModelIndex i = indexAbove(at); i.isValid(); i = indexAbove(i)) ++row;
        m_clickedCellRow = row;
    }
    // The clicked row becomes current before the delegate is asked for a menu. A click on empty
    // space keeps the current row.
    if (at.isValid()) setCurrentIndex(at);
    event->accept();
    // popup() returns at once, so the menu must outlive this handler. Without a delegate or a menu
    // nothing is shown.
    if (QMenu* menu = m_delegate ? m_delegate->menuForShowWithOutlineView(this) : nullptr)
        menu->popup(event->globalPos());
}
