/*
 * Lists personal groups, or the groups of a search result, as one flat level. Each request goes
 * from row to group handle and from there to the group reader's record, so no row values are
 * cached and a repaint shows the current state. The roles are those of the buddy tab's model,
 * which lets the same cell paint both lists.
 */
#include "Classes/MainWindow/IMGroupOutlineViewDataSource.h"

#include <QSize>

#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMPlainText.h"

namespace {
using DS = IMBuddyOutlineViewDataSource;
IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }
}  // namespace

QImage IMGroupOutlineViewDelegate::getGroupPortraitImageWithGroupInfo(const IMPGroupInfo& group,
                                                                      bool ownOffline) {
    const QImage portrait = group.portraitImage();
    return ownOffline ? GrayScale::convertToGrayScale(portrait) : portrait;
}

IMGroupOutlineViewDataSource::IMGroupOutlineViewDataSource(QObject* parent)
    : QAbstractListModel(parent) {}

bool IMGroupOutlineViewDataSource::ownOffline() const {
    return m_ownOffline ? m_ownOffline() : IMUserInfoReader::getUserInfoReader()->isOffline();
}

// A null node returns the list to all groups. The swap sits inside the reset, so views drop their
// old indexes before asking for the new row count.
void IMGroupOutlineViewDataSource::setSearchTreeNode(IMGroupTreeNodePtr node) {
    beginResetModel();
    m_search = std::move(node);
    endResetModel();
}

// The empty pair is enough: nothing is cached here, so the reset only makes the views ask again
// for rows and values.
void IMGroupOutlineViewDataSource::reloadData() {
    beginResetModel();
    endResetModel();
}

// List rows have no children, so a valid parent gives 0.
int IMGroupOutlineViewDataSource::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_search ? static_cast<int>(m_search->children.size()) : Groups()->getGroupCount();
}

// An invalid index, a row past the end or a missing node gives 0, which data() takes as having no
// record.
int IMGroupOutlineViewDataSource::groupHandle(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return 0;
    if (m_search) return m_search->children[index.row()]->object.handle();
    const IMGroupNodeObject* node = Groups()->getGroupNodeObjectWithIndex(index.row());
    return node ? node->handle() : 0;
}

// Scans only the rows now listed, so during a search a group outside the result gives an invalid
// index and reloadGroup does nothing.
QModelIndex IMGroupOutlineViewDataSource::indexForGroup(int handle) const {
    for (int row = 0; row < rowCount(); ++row)
        if (groupHandle(index(row)) == handle) return index(row);
    return {};
}

void IMGroupOutlineViewDataSource::reloadGroup(int handle) {
    const QModelIndex i = indexForGroup(handle);
    if (i.isValid()) Q_EMIT dataChanged(i, i);
}

QVariant IMGroupOutlineViewDataSource::data(const QModelIndex& index, int role) const {
    const int handle = groupHandle(index);
    const IMPGroupInfo* g = handle ? Groups()->getGroupInfoWithGroupHandle(handle) : nullptr;
    // Height and handle are answered before the missing-record test, so such a row keeps its size
    // and can still be identified.
    if (role == Qt::SizeHintRole) return QSize(200, IMGroupOutlineViewDelegate::kRowHeight);
    if (role == DS::kNodeIDRole) return handle;
    // A row whose record is gone keeps an empty cell until the next reload.
    if (!g) return role == DS::kCellTypeRole ? QVariant(-1) : QVariant();
    switch (role) {
        case DS::kCellTypeRole:
            // Type 2 makes the cell give the name the width otherwise kept for a status icon.
            return 2;
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return g->name();
        case DS::kNameTypeRole:
            return IMGroupOutlineViewDelegate::getGroupNameTypeWithGroupInfo(ownOffline());
        case DS::kPortraitRole:
            return IMGroupOutlineViewDelegate::getGroupPortraitImageWithGroupInfo(*g, ownOffline());
        case DS::kPortraitGreyRole:
            return ownOffline();
        case DS::kSubtitleRole:
            return g->bulletin();
        case DS::kSubtitleHiddenRole:
            return false;
        case DS::kDescriptionHiddenRole:
        case DS::kStatusImageHiddenRole:
            // The cell needs an explicit true here, since an absent value would read as false,
            // meaning not hidden.
            return true;
        case Qt::ToolTipRole:
            // The row shows name and bulletin; the member count is in its tip.
            return IMPlainText::toolTip(
                QString::fromUtf8("%1\n成员 %2 人").arg(g->name()).arg(g->totalMemberCount()));
        default:
            return {};
    }
}
