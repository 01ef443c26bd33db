/*
 * Serves the contact tree, or a flat search result, to item views without copying the rows:
 * lookups go to the contact reader or the search node each time. What it does keep is a snapshot
 * of group and buddy order, taken at every reset, and followSort compares the reader's present
 * order with it to move persistent indexes. Each reset also renews the portrait subscription,
 * whose callback stores a picture and repaints that buddy's rows. After the reader's shape
 * changes, reloadData or followSort must run before the views rely on old indexes.
 */
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"

#include <algorithm>
#include <set>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMFormatter.h"

// Internal ids: 0 a group row (its row is the group's position), otherwise the 1-based
// position of the parent group, so a buddy row finds its group without a pointer.
IMBuddyOutlineViewDataSource::IMBuddyOutlineViewDataSource(QObject* parent)
    : QAbstractItemModel(parent) {}

bool IMBuddyOutlineViewDataSource::ownOffline() const {
    if (m_ownOffline) return m_ownOffline();
    return IMUserInfoReader::getUserInfoReader()->isOffline();
}

// A null node brings the group tree back. The snapshot is taken inside the reset, so it matches
// the order the views fetch afterwards; it covers the whole contact tree even while a search is
// shown.
void IMBuddyOutlineViewDataSource::setSearchTreeNode(IMTreeNodePtr node) {
    beginResetModel();
    m_search = std::move(node);
    m_shape = currentShape();
    endResetModel();
    watchPortraits();
}

void IMBuddyOutlineViewDataSource::reloadData() {
    beginResetModel();
    m_shape = currentShape();
    endResetModel();
    watchPortraits();
}

void IMBuddyOutlineViewDataSource::watchPortraits() {
    std::set<int> handles;
    // The set folds a buddy listed in several groups into one handle.
    for (const auto& group : m_shape.buddies) handles.insert(group.begin(), group.end());
    CPortraitController* portraits = CPortraitController::GetInstance();
    // An existing subscription gets the new handles in place; a new one is made when there is none
    // yet or the update is turned down. The handles are not moved here because the fallback still
    // needs them.
    if (m_portraits && portraits->SetCareContacts(m_portraits, handles)) return;
    // One subscription for every listed buddy, ending with this model.
    m_portraits = portraits->WatchContactPortraits(
        std::move(handles),
        [this](int handle, const Portrait_Info& p) {
            // Stored before the repaint, because data() takes the picture from the buddy record.
            reader()->setBuddyPortrait(handle, p.bytes, p.checksum);
            reloadBuddy(handle);
        },
        this);
}

IMBuddyOutlineViewDataSource::TShape IMBuddyOutlineViewDataSource::currentShape() const {
    TShape shape;
    const int n = reader()->getGroupCount();
    for (int row = 0; row < n; ++row) {
        const IMNodeObject* g = reader()->getGroupNodeObject(row);
        // A missing node is recorded as 0 rather than skipped, so positions in the snapshot keep
        // matching row numbers.
        shape.groups.push_back(g ? g->nodeID : 0);
        std::vector<int> buddies;
        const int count = g ? reader()->getContactCountWithGroupID(g->nodeID) : 0;
        for (int i = 0; i < count; ++i) {
            const IMNodeObject* b = reader()->getContactWithGroupID(g->nodeID, i);
            buddies.push_back(b ? b->nodeID : 0);
        }
        shape.buddies.push_back(std::move(buddies));
    }
    return shape;
}

// Answers false during a search or when the order is unchanged. A pure reorder moves the
// persistent indexes; added or removed buddies, or any change in the group list, cause a full
// reset. Both of these answer true.
bool IMBuddyOutlineViewDataSource::followSort() {
    if (m_search) return false;
    TShape now = currentShape();
    if (now == m_shape) return false;
    // Only an order change within the same groups is followed; anything else is a reload.
    bool sameSets = now.groups == m_shape.groups;
    // sameSets is tested first, so the old list is indexed only when both shapes have the same
    // groups. Sorted copies are compared: {7, 3, 9} and {9, 7, 3} count as a reorder, {7, 3} and
    // {7, 4} as a reload.
    for (size_t g = 0; sameSets && g < now.buddies.size(); ++g) {
        auto a = now.buddies[g], b = m_shape.buddies[g];
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        sameSets = a == b;
    }
    if (!sameSets) {
        reloadData();
        return true;
    }
    // The signal comes before the persistent indexes are read, because views may create further
    // ones in response to it.
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    for (const QModelIndex& i : old) {
        // Group rows keep their place, since the group order was found equal. They are still added
        // so that both lists stay parallel.
        if (i.internalId() == 0) {
            moved << i;
            continue;
        }
        const size_t g = i.internalId() - 1;
        // The handle comes from the old snapshot, so m_shape may only be replaced after this loop.
        // With old order {7, 3, 9} and new order {9, 7, 3}, an index on row 0 means buddy 7 and
        // moves to row 1.
        const int handle = m_shape.buddies[g][i.row()];
        const auto& row = now.buddies[g];
        const int to = static_cast<int>(std::find(row.begin(), row.end(), handle) - row.begin());
        moved << createIndex(to, 0, i.internalId());
    }
    m_shape = std::move(now);
    changePersistentIndexList(old, moved);
    Q_EMIT layoutChanged();
    return true;
}

QModelIndex IMBuddyOutlineViewDataSource::index(int row, int column,
                                                const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    if (m_search) return parent.isValid() ? QModelIndex() : createIndex(row, 0, quintptr(0));
    if (!parent.isValid()) return createIndex(row, 0, quintptr(0));
    if (parent.internalId() != 0) return {};
    // The third group has row 2, so its buddies carry id 3, and parent() turns 3 back into row 2.
    // Adding one keeps the first group's buddies apart from group rows, whose id is 0.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex IMBuddyOutlineViewDataSource::parent(const QModelIndex& child) const {
    if (!child.isValid() || m_search || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int IMBuddyOutlineViewDataSource::rowCount(const QModelIndex& parent) const {
    if (m_search) return parent.isValid() ? 0 : static_cast<int>(m_search->children.size());
    if (!parent.isValid()) return reader()->getGroupCount();
    if (parent.internalId() != 0) return 0;
    const IMNodeObject* group = reader()->getGroupNodeObject(parent.row());
    return group ? reader()->getContactCountWithGroupID(group->nodeID) : 0;
}

// An empty group still counts as having children, because the node's kind is tested and not its
// size. Only the invisible root goes by its row count.
bool IMBuddyOutlineViewDataSource::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount() > 0;
    const IMNodeObject* n = nodeObject(parent);
    return n && n->isParent;
}

// The pointer leads into the search tree or the reader's own data, so callers don't own it. It is
// null for an invalid index or a row that no longer exists.
const IMNodeObject* IMBuddyOutlineViewDataSource::nodeObject(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (m_search) {
        if (index.row() >= static_cast<int>(m_search->children.size())) return nullptr;
        return &m_search->children[index.row()]->object;
    }
    if (index.internalId() == 0) return reader()->getGroupNodeObject(index.row());
    const IMNodeObject* group =
        reader()->getGroupNodeObject(static_cast<int>(index.internalId() - 1));
    return group ? reader()->getContactWithGroupID(group->nodeID, index.row()) : nullptr;
}

QModelIndex IMBuddyOutlineViewDataSource::indexForGroup(int groupID) const {
    if (m_search) return {};
    const int n = reader()->getGroupCount();
    for (int row = 0; row < n; ++row) {
        const IMNodeObject* g = reader()->getGroupNodeObject(row);
        if (g && g->nodeID == groupID) return index(row, 0);
    }
    return {};
}

// Gives one index per group the buddy is listed in, or its matches in the search result. An
// unknown handle gives an empty list, which makes reloadBuddy do nothing.
std::vector<QModelIndex> IMBuddyOutlineViewDataSource::indexesForBuddy(int handle) const {
    std::vector<QModelIndex> out;
    if (m_search) {
        for (size_t i = 0; i < m_search->children.size(); ++i)
            if (m_search->children[i]->object.nodeID == handle)
                out.push_back(index(static_cast<int>(i), 0));
        return out;
    }
    IMBuddyInfo* buddy = reader()->getBuddyInfoWithBuddyID(handle);
    if (!buddy) return out;
    for (const auto& node : reader()->getBuddyBelongToGroupsTreeNode(handle)) {
        if (!node->parent) continue;
        const QModelIndex group = indexForGroup(node->parent->object.nodeID);
        if (!group.isValid()) continue;
        const auto& siblings = node->parent->children;
        // The row is the node's position among its siblings, found by comparing nodes and not
        // handles.
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i] == node) out.push_back(index(static_cast<int>(i), 0, group));
    }
    return out;
}

void IMBuddyOutlineViewDataSource::reloadBuddy(int handle) {
    for (const QModelIndex& i : indexesForBuddy(handle)) Q_EMIT dataChanged(i, i);
}

void IMBuddyOutlineViewDataSource::reloadGroup(int groupID) {
    const QModelIndex i = indexForGroup(groupID);
    if (i.isValid()) Q_EMIT dataChanged(i, i);
}

QVariant IMBuddyOutlineViewDataSource::data(const QModelIndex& index, int role) const {
    const IMNodeObject* node = nodeObject(index);
    if (!node) return {};
    // Answered before the record is looked up, so a row whose buddy or group record is gone can
    // still be identified.
    if (role == kNodeIDRole) return node->nodeID;
    if (node->isParent) {
        IMGroupInfo* group = reader()->getGroupInfoWithGroupID(node->nodeID);
        if (!group) return {};
        // Group -2 reports nobody online whatever its members' state: with five members it shows
        // "(0 / 5)".
        const int online = node->nodeID == -2 ? 0 : group->getOnlineCount();
        const QString counts = QString("(%1 / %2)").arg(online).arg(group->getTotalCount());
        switch (role) {
            case kCellTypeRole:
                return 0;
            case Qt::DisplayRole:
                return group->groupName;
            case Qt::AccessibleTextRole:
                return group->groupName + " " + counts;
            case kDescriptionRole:
                return counts;
            case kDescriptionHiddenRole:
                return false;
            case Qt::SizeHintRole:
                return QSize(0, 22);
            default:
                return {};
        }
    }
    IMBuddyInfo* buddy = reader()->getBuddyInfoWithBuddyID(node->nodeID);
    if (!buddy) return {};
    const bool offline = ownOffline();
    switch (role) {
        case kCellTypeRole:
            return 1;
        case Qt::DisplayRole:
            return buddy->showName;
        case Qt::AccessibleTextRole: {
            // The status is left out while the own user is offline, in line with the hidden
            // description; the mood phrase is kept.
            QString text = buddy->showName;
            const QString status = buddy->getBuddyStatusDescription();
            if (!status.isEmpty() && !offline) text += " [" + status + "]";
            if (!buddy->moodPhrase.isEmpty()) text += " " + buddy->moodPhrase;
            return text;
        }
        case kPortraitGreyRole:
            return offline || buddy->isOffline() || buddy->isInBlacklist() ||
                   buddy->isServiceClosed();
        case kPortraitRole: {
            // Without a stored portrait one is generated from the user id, or from the shown name
            // if the id is empty.
            QImage image =
                buddy->portraitImage.isNull()
                    ? IMImages::generatedPortrait(
                          buddy->uID.isEmpty() ? buddy->showName : buddy->uID, buddy->showName)
                          .toImage()
                    : buddy->portraitImage;
            // Asks this same method for the grey role, so the picture and the reported flag follow
            // one condition.
            if (data(index, kPortraitGreyRole).toBool())
                image = GrayScale::convertToGrayScale(image);
            return image;
        }
        case kNameTypeRole:
            // Grey wins over VIP, so an offline VIP is not red. A closed service greys the
            // portrait but not the name.
            if (offline || buddy->isOffline() || buddy->isInBlacklist()) return 1;
            return buddy->isVIP ? 2 : 0;
        case kDescriptionRole:
            return buddy->getBuddyStatusDescription();
        case kDescriptionHiddenRole:
            return offline;
        case kSubtitleRole:
            return buddy->moodPhrase;
        case kSubtitleHiddenRole:
            return buddy->isWaitingForAcceptingBuddyRequest() || buddy->isRefuseBuddy();
        case kStatusImageRole:
            return buddy->getBuddyStatusImageName();
        case kStatusHighlightedImageRole: {
            buddy->getBuddyStatusImageName();
            // An unlisted login mode gives an empty name, for which the cell draws no icon.
            switch (buddy->loginMode) {
                case 0:
                    return QString("buddy_state_mobile_selected");
                case 1:
                    return QString("buddy_state_pc_selected");
                case 2:
                    return QString("buddy_state_sms_selected");
                default:
                    return QString();
            }
        }
        case kStatusImageHiddenRole:
            return offline;
        case Qt::SizeHintRole:
            return QSize(0, 42);
        default:
            return {};
    }
}
