/*
 * Supplies and draws the rows of the member list, and draws the group's portrait. The model keeps
 * just the members' handles in the host's order; names, portraits and online states are asked of
 * the host whenever a row is painted or its tip is wanted. A reload therefore either takes over a
 * new order or merely asks for a repaint. The delegate gets a row's handle through kHandleRole,
 * turns it into a cell and draws no content for a member the host doesn't know.
 */
#include "Classes/GroupChatWindow/IMGroupMemberList.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMPlainText.h"

IMGroupMemberOutlineViewDataSource::IMGroupMemberOutlineViewDataSource(IGroupChatHost& host,
                                                                       int group, QObject* parent)
    : QAbstractListModel(parent), m_host(host), m_group(group) {}

void IMGroupMemberOutlineViewDataSource::setGroupHandle(int group) {
    m_group = group;
    reloadData();
}

void IMGroupMemberOutlineViewDataSource::reloadData() {
    std::vector<int> handles = m_host.MemberHandles(m_group);
    // A reset makes the view drop its selection, so it is kept for real changes in membership or
    // order.
    if (handles == m_handles) {
        // Same members in the same order: only what the rows show may have changed.
        if (!m_handles.empty())
            Q_EMIT dataChanged(index(0), index(static_cast<int>(m_handles.size()) - 1));
        return;
    }
    // The handles may change just between these two calls, or the view would work with a row count
    // that no longer fits.
    beginResetModel();
    m_handles = std::move(handles);
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int IMGroupMemberOutlineViewDataSource::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_handles.size());
}

// Gives 0 for a row outside the list, the -1 of an invalid index included; callers read that as no
// member.
int IMGroupMemberOutlineViewDataSource::handleAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_handles.size()) ? m_handles[row] : 0;
}

QVariant IMGroupMemberOutlineViewDataSource::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_handles.size())) return {};
    if (role == kHandleRole) return m_handles[index.row()];
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        // The member may have gone since the last reload; the row then has no text until the next
        // one.
        if (auto m = m_host.Member(m_handles[index.row()]))
            return role == Qt::ToolTipRole ? IMPlainText::toolTip(m->displayName.left(200))
                                           : m->displayName.left(200);
    }
    return {};
}

IMGroupMemberOutlineViewDelegate::IMGroupMemberOutlineViewDelegate(IGroupChatHost& host,
                                                                   QObject* parent)
    : QStyledItemDelegate(parent), m_host(host) {}

QImage IMGroupMemberOutlineViewDelegate::getGroupPortraitImageWithMemberInfo(
    const std::optional<TGroupChatMember>& m) const {
    if (!m) return {};
    QImage image = m->portrait.isNull() ? IMImages::image("avatar_default").toImage() : m->portrait;
    // Grey when either side is offline. The test comes after the default picture is chosen, so
    // that one turns grey too.
    if (m_host.UserOffline() || !m->isOnline) image = GrayScale::convertToGrayScale(image);
    return image;
}

std::optional<TGroupMemberCell> IMGroupMemberOutlineViewDelegate::cellFor(int memberHandle) const {
    const std::optional<TGroupChatMember> m = m_host.Member(memberHandle);
    if (!m) return std::nullopt;
    TGroupMemberCell cell;
    cell.levelImage = m->levelImage;
    cell.portraitImage = getGroupPortraitImageWithMemberInfo(m);
    cell.name = m->displayName;
    // Type 2 is the red of nameColor, and 0 falls through to its dark grey.
    cell.nameType = m->isVIP ? 2 : 0;
    return cell;
}

QColor IMGroupMemberOutlineViewDelegate::nameColor(int nameType, bool highlighted) {
    // The highlight goes before the type, since the coloured names would be hard to read on the
    // selection.
    if (highlighted) return Qt::white;
    if (nameType == 1) return QColor(153, 153, 153);
    if (nameType == 2) return QColor(187, 22, 23);
    return QColor(51, 51, 51);
}

QSize IMGroupMemberOutlineViewDelegate::sizeHint(const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const {
    // The fixed height is what allows the drawer to set uniform item sizes.
    return QSize(option.rect.width(), kRowHeight);
}

void IMGroupMemberOutlineViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    const QRect f = option.rect;
    const bool highlighted = option.state & QStyle::State_Selected;
    painter->save();
    if (highlighted) painter->fillRect(f, highlightColor());
    // A row without a handle gives 0 here, and what is drawn then depends on the host's answer for
    // it.
    const int handle = index.data(IMGroupMemberOutlineViewDataSource::kHandleRole).toInt();
    if (const std::optional<TGroupMemberCell> cell = cellFor(handle)) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The columns are fixed offsets from the row's left edge: level icon from 12 to 24,
        // portrait from 32 to 52, name from 58. Each is centred in the row's height by halving
        // what is left over.
        if (!cell->levelImage.isNull())
            painter->drawImage(QRect(f.x() + 12, f.y() + (f.height() - 14) / 2, 12, 14),
                               cell->levelImage);
        if (!cell->portraitImage.isNull()) {
            const QRect at(f.x() + 32, f.y() + (f.height() - 20) / 2, 20, 20);
            // Saved a second time so that the rounded clip ends with the portrait; otherwise it
            // would cut away the name drawn after it.
            painter->save();
            QPainterPath clip;
            clip.addRoundedRect(at, 3, 3);
            painter->setClipPath(clip);
            painter->drawImage(at, cell->portraitImage);
            painter->restore();
        }
        if (!cell->name.isEmpty()) {
            QFont font = option.font;
            font.setPointSize(13);
            font.setPixelSize(13);
            painter->setFont(font);
            painter->setPen(nameColor(cell->nameType, highlighted));
            const QFontMetrics fm(font);
            // 66 is the 58 before the name and 8 kept free at the right, so a row 190 wide leaves
            // 124 for the name. A row narrower than 66 gives 0, not a negative width.
            const int width = std::max(0, f.width() - 66);
            // One line, whatever the service sent: no markup, line breaks as blanks.
            QString name = cell->name.left(512);
            name.replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
            const QRect box(f.x() + 58, f.y() + (f.height() - fm.height()) / 2, width, fm.height());
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              fm.elidedText(name, Qt::ElideRight, width));
        }
    }
    painter->restore();
}

IMGroupChatPortraitButton::IMGroupChatPortraitButton(QWidget* parent) : QToolButton(parent) {
    // The portrait only shows; clicks go through to nothing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void IMGroupChatPortraitButton::setPortrait(const QImage& image) {
    m_image = image;
    update();
}

// The base class isn't called, so no button frame is drawn. The picture is stretched to the whole
// button, and one that isn't square loses its proportions.
void IMGroupChatPortraitButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    g.setClipPath(clip);
    if (!m_image.isNull()) g.drawImage(rect(), m_image);
}
