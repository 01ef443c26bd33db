/*
 * Keeps the signed-in account's contacts as a tree (root, group nodes, buddy nodes) beside the
 * records that describe them, both filled from m_source. A full load builds the groups, files each
 * contact under them and then starts a portrait run; later core events patch the same tree and
 * announce the result through IMNotificationCenter. Nodes carry only ids, so a node and its record
 * meet through the maps keyed by id, and every change has to keep the group's children,
 * m_buddyNodes and the group record's id lists in step. Portraits are paced by a worker thread,
 * but records are touched only in tasks it posts to the main thread queue.
 */
#include "Classes/Model/IMContactReader.h"

#include <QVariantList>
#include <algorithm>

#include "Classes/Model/CPortraitController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {

// Ids of the three built-in groups. Some functions below compare with the literals -1 and -2
// instead, so these values cannot be changed here alone.
const int kUngrouped = 0, kStrangers = -1, kBlacklist = -2;

// The name goes through fromLatin1, so notification names have to stay plain ASCII; the Chinese
// texts travel in the object instead.
void Post(const char* name, const QVariant& object = QVariant()) {
    IMNotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name), object);
}

// The caller links the node. Ownership runs downwards through the shared pointers in children,
// while parent is a raw back pointer that has to be cleared or dropped when the node leaves its
// group.
IMTreeNodePtr MakeNode(bool isParent, int id) {
    auto node = std::make_shared<IMTreeNode>();
    node->object.isParent = isParent;
    node->object.nodeID = id;
    return node;
}

}  // namespace

// IMGroupInfo ----------------------------------------------------------------------------

void IMGroupInfo::setGroupInfoWithID(int id, const QString& name) {
    groupID = id;
    groupName = name;
    // sortGroup compares the pinyin and not the name, so it has to be rebuilt whenever the name is
    // set.
    buildGroupNamePinyin();
}

void IMGroupInfo::buildGroupNamePinyin() {
    ApplicationUtility::buildPinYinWithName(groupName, &groupNamePinyin,
                                            &groupNameAbbreviationPinYin);
}

void IMGroupInfo::addBuddyIDToGroup(int buddyID, const IMContactReader& reader) {
    // The online state is read from the reader, so the buddy's record must be stored before this
    // call; a buddy without a record is filed as offline. Nothing checks for duplicates: adding an
    // id twice lists it twice.
    const IMBuddyInfo* info = reader.getBuddyInfoWithBuddyID(buddyID);
    (info && info->isOnline() ? onlineContactIDArray : offlineContactIDArray).push_back(buddyID);
}

void IMGroupInfo::removeBuddyID(int buddyID) {
    // Both lists are searched because the buddy may have gone online or offline since it was
    // filed. Repeated entries of the id go as well.
    for (auto* list : {&onlineContactIDArray, &offlineContactIDArray})
        list->erase(std::remove(list->begin(), list->end(), buddyID), list->end());
}

bool IMGroupInfo::isHaveBuddyID(int buddyID) const {
    for (const auto* list : {&onlineContactIDArray, &offlineContactIDArray})
        if (std::find(list->begin(), list->end(), buddyID) != list->end()) return true;
    return false;
}

// IMContactReader ------------------------------------------------------------------------

IMContactReader* IMContactReader::getContactReader() {
    // Created on first use and not deleted, so callbacks and queued tasks that captured the
    // pointer stay valid until the process ends.
    static IMContactReader* reader = new IMContactReader;
    return reader;
}

void IMContactReader::initializeContactReader() {
    m_renameGroupID = -9999;
    // Blocks until the portrait worker has ended.
    stopLoadBuddyImage();
}

// Invalidates every node and record pointer handed out earlier, except the looked-up person, who
// stays. A portrait run is not stopped here: its tasks look each handle up again and simply find
// no record.
void IMContactReader::releaseAll() {
    m_root.reset();
    m_groupNodes.clear();
    m_groups.clear();
    m_buddyNodes.clear();
    m_buddies.clear();
    m_deleted.clear();
    m_newGroupName.clear();
}

void IMContactReader::updateContactData() {
    releaseAll();
    getContactData();
}

// Signing out forgets the looked-up person too: the next account must not be shown, or have
// portraits written into, the record of somebody the last one looked up.
void IMContactReader::clearContactData() {
    releaseAll();
    m_findBuddy.reset();
}

void IMContactReader::getContactData() {
    // The order matters: contacts can only be filed under group nodes that exist, and the portrait
    // run copies its handles from the contacts just loaded.
    getGroupData();
    getBuddyData();
    getBuddyImage();
}

// A null info means the record is already in m_groups and only the node is made. m_root must
// exist. Without append the node can be found by id but is not among the root's children.
void IMContactReader::addGroupInfoToDict(int id, std::unique_ptr<IMGroupInfo> info, bool append) {
    if (info) m_groups[id] = std::move(info);
    auto node = MakeNode(true, id);
    node->parent = m_root.get();
    if (append) m_root->children.push_back(node);
    m_groupNodes[id] = node;
}

void IMContactReader::getGroupData() {
    m_groups.clear();
    m_groupNodes.clear();
    m_root = std::make_shared<IMTreeNode>();
    m_root->representedText = QStringLiteral("Contact Tree Node");
    // The ungrouped group goes in before the service's list, so a service group with id 0 is
    // skipped below and this name stays.
    auto ungrouped = std::make_unique<IMGroupInfo>();
    ungrouped->setGroupInfoWithID(kUngrouped, QString::fromUtf8("未分组"));
    addGroupInfoToDict(kUngrouped, std::move(ungrouped), true);
    if (m_source) {
        if (auto list = m_source->groupList()) {
            for (const auto& g : *list) {
                // For a repeated id the first entry wins. A second node would replace the first in
                // m_groupNodes while both stayed under the root.
                if (m_groupNodes.count(g.id)) continue;  // one node per id
                std::unique_ptr<IMGroupInfo> info;
                auto it = m_groups.find(g.id);
                IMGroupInfo* record = it != m_groups.end() ? it->second.get() : nullptr;
                if (!record) {
                    info = std::make_unique<IMGroupInfo>();
                    record = info.get();
                }
                record->setGroupInfoWithID(g.id, g.name);
                addGroupInfoToDict(g.id, std::move(info), true);
            }
        }
    }
    // Added only if the service did not list them itself, in which case its names are kept. The
    // tree therefore has both groups after every load, which the functions that leave out the last
    // two children count on.
    for (auto [id, name] : {std::pair<int, const char*>{kStrangers, "陌生人"},
                            std::pair<int, const char*>{kBlacklist, "黑名单"}}) {
        if (m_groupNodes.count(id)) continue;
        auto info = std::make_unique<IMGroupInfo>();
        info->setGroupInfoWithID(id, QString::fromUtf8(name));
        addGroupInfoToDict(id, std::move(info), true);
    }
    sortGroup();
}

void IMContactReader::getBuddyData() {
    // Expects group nodes fresh from getGroupData: the children and the id lists of the groups are
    // not emptied here, so a second run over the same tree would show each contact twice.
    m_buddies.clear();
    m_buddyNodes.clear();
    if (m_source) {
        if (auto list = m_source->contactList())
            for (const auto& c : *list) addBuddyInfoToDictWithContactInfo(&c);
    }
    if (m_shouldSort)
        for (const auto& [id, g] : m_groups)
            if (g->getTotalCount() > 0) sortBuddyListWithGroupID(id);
}

void IMContactReader::addBuddyInfoToDictWithContactInfo(const TBuddyCatalog* c) {
    if (!c) return;
    // An existing record is refilled in place, so pointers to it stay valid across an update.
    auto& slot = m_buddies[c->handle];
    if (!slot) slot = std::make_unique<IMBuddyInfo>();
    slot->setBuddyInfoData(c);
    // The first match decides. A contact with a blockedHandle and groups {4, 5} appears in the
    // blacklist alone; the same contact unblocked, with contactType 3, appears among the strangers
    // alone.
    if (c->blockedHandle != 0) {
        addBuddyToGroupWithGroupID(kBlacklist, c->handle);
    } else if (c->contactType == 3) {
        addBuddyToGroupWithGroupID(kStrangers, c->handle);
    } else if (!c->groups.empty()) {
        // One node per group, so a contact in groups 4 and 5 has two nodes sharing one record.
        for (int g : c->groups) addBuddyToGroupWithGroupID(g, c->handle);
    } else {
        addBuddyToGroupWithGroupID(kUngrouped, c->handle);
    }
}

void IMContactReader::addBuddyToGroupWithGroupID(int group, int buddy) {
    auto it = m_groupNodes.find(group);
    // A group id without a node is skipped, leaving the contact's record in place but no node for
    // that group.
    if (it == m_groupNodes.end()) return;
    auto node = MakeNode(false, buddy);
    node->parent = it->second.get();
    // The same node object goes into the group's children and into m_buddyNodes; removal later
    // finds it among the children by comparing pointers.
    it->second->children.push_back(node);
    m_buddyNodes[buddy].push_back(node);
    if (IMGroupInfo* info = getGroupInfoWithGroupID(group)) info->addBuddyIDToGroup(buddy, *this);
}

void IMContactReader::sortGroup() {
    if (!m_root) return;
    // Ungrouped first, strangers and blacklist last, the account's own groups between them: ids
    // -2, 8, 0, -1 come out as 0, 8, -1, -2.
    auto rank = [](int id) {
        return id == kUngrouped ? 0 : id == kStrangers ? 2 : id == kBlacklist ? 3 : 1;
    };
    std::stable_sort(m_root->children.begin(), m_root->children.end(),
                     [&](const IMTreeNodePtr& x, const IMTreeNodePtr& y) {
                         const int a = x->object.nodeID, b = y->object.nodeID;
                         if (rank(a) != rank(b)) return rank(a) < rank(b);
                         // Ranks 0, 2 and 3 belong to one id each, so a tie here is a node met
                         // with itself, and a strict ordering has to answer false.
                         if (rank(a) != 1) return false;
                         const IMGroupInfo* ga = getGroupInfoWithGroupID(a);
                         const IMGroupInfo* gb = getGroupInfoWithGroupID(b);
                         if (!ga || !gb) return false;
                         return QString::compare(ga->groupNamePinyin, gb->groupNamePinyin,
                                                 Qt::CaseSensitive) < 0;
                     });
}

// A smaller number sorts higher in the group. The early returns come before the relation is looked
// at: type 4 takes -1 and so stands above type 5 at 0, whatever their service status.
int IMContactReader::getBuddySortTypeWithBuddyInfo(const IMBuddyInfo* b) const {
    if (!b) return 0;
    if (b->contactType == 4) return -1;
    if (b->contactType == 5) return 0;
    // Without the basic service a contact goes to the bottom at 25, except type 1, which is ranked
    // by its relation below.
    if (b->basicServiceStatus == 0 && b->contactType != 1) return 25;
    int rank;
    // For relation 1 presence counts before VIP: an online contact gets 1 or 2, one reachable by
    // SMS 7 to 9, the rest 10 or 11. An online contact without VIP (2) therefore stands above a
    // VIP reachable only by SMS (7).
    switch (b->relationStatus) {
        case 1:
            if (b->isOnline())
                rank = b->isVIP ? 1 : 2;
            else if (b->isSMSOnline())
                rank = b->isVIP ? 7 : b->contactType == 1 ? 9 : 8;
            else
                rank = b->isVIP ? 10 : 11;
            break;
        case 0:
            rank = b->contactType == 1 ? 16 : b->isVIP ? 14 : 15;
            break;
        case 2:
            // The service status is tested before VIP, so a type 1 contact with status 0 gets 19
            // even as a VIP. Other types with status 0 have already left with 25.
            rank = (b->contactType == 1 && b->basicServiceStatus == 0) ? 19 : b->isVIP ? 17 : 18;
            break;
        default:
            rank = 25;
            break;
    }
    // Type 3 replaces whatever the switch chose: an online VIP with relation 1 gets 1 above and 12
    // here. This has to stay after the switch.
    if (b->contactType == 3) {
        if (b->isOnline())
            rank = b->isVIP ? 12 : 13;
        else
            rank = b->isVIP ? 23 : 24;
    }
    return rank;
}

namespace {

// A buddy's place in its group: its record and rank found once, not at every comparison.
struct TBuddySortKey {
    // Borrowed from the reader; null when it holds no record for the id.
    const IMBuddyInfo* info;
    int rank;
};

// Record-less buddies first, then by rank, then by the name's pinyin (an equal name by mobile
// number, then by id).
bool SortKeyLess(const TBuddySortKey& a, const TBuddySortKey& b) {
    const IMBuddyInfo* ra = a.info;
    const IMBuddyInfo* rb = b.info;
    // Testing b first makes two record-less buddies compare as equal. With the two checks swapped
    // each would come before the other, which std::stable_sort does not allow.
    if (!rb) return false;
    if (!ra) return true;
    if (a.rank != b.rank) return a.rank < b.rank;
    if (ra->showName == rb->showName) {
        if (ra->mobileNum != rb->mobileNum)
            return QString::compare(ra->mobileNum, rb->mobileNum, Qt::CaseSensitive) < 0;
        return QString::compare(ra->sID, rb->sID, Qt::CaseSensitive) < 0;
    }
    return QString::compare(ra->showNamePinYin, rb->showNamePinYin, Qt::CaseSensitive) < 0;
}

}  // namespace

bool IMContactReader::buddyLess(int a, int b) const {
    // Looks up and ranks both buddies on every call, which suits a short list of search hits;
    // sorting a whole group goes through prepared keys instead.
    const IMBuddyInfo* ra = getBuddyInfoWithBuddyID(a);
    const IMBuddyInfo* rb = getBuddyInfoWithBuddyID(b);
    return SortKeyLess({ra, getBuddySortTypeWithBuddyInfo(ra)},
                       {rb, getBuddySortTypeWithBuddyInfo(rb)});
}

void IMContactReader::sortBuddyListWithGroupID(int group) {
    auto it = m_groupNodes.find(group);
    if (it == m_groupNodes.end()) return;
    auto& children = it->second->children;
    // Keys first: a group of 20,000 sorts in some 300,000 comparisons, each of which looked up
    // two records and ranked them.
    std::vector<std::pair<TBuddySortKey, IMTreeNodePtr>> keyed;
    keyed.reserve(children.size());
    // The nodes are moved out, so the children hold null pointers until the last loop writes them
    // back. Nothing that reads the tree may be called in between.
    for (IMTreeNodePtr& node : children) {
        const IMBuddyInfo* info = getBuddyInfoWithBuddyID(node->object.nodeID);
        keyed.push_back({{info, getBuddySortTypeWithBuddyInfo(info)}, std::move(node)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return SortKeyLess(x.first, y.first); });
    for (std::size_t i = 0; i < keyed.size(); ++i) children[i] = std::move(keyed[i].second);
}

void IMContactReader::sortContactReaderData() {
    if (!m_shouldSort) return;
    sortGroup();
    for (const auto& [id, g] : m_groups)
        if (g->getTotalCount() > 0) sortBuddyListWithGroupID(id);
}

// Queries --------------------------------------------------------------------------------

IMBuddyInfo* IMContactReader::getBuddyInfoWithBuddyID(int id) const {
    // A live record wins over the snapshot kept of a deleted contact, so a deleted contact can
    // still be looked up until it is added again. The looked-up person is not searched. The reader
    // keeps ownership of what it returns.
    if (auto it = m_buddies.find(id); it != m_buddies.end()) return it->second.get();
    if (auto it = m_deleted.find(id); it != m_deleted.end()) return it->second.get();
    return nullptr;
}

IMGroupInfo* IMContactReader::getGroupInfoWithGroupID(int id) const {
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : it->second.get();
}

IMTreeNodePtr IMContactReader::getGroupNodeWithGroupID(int id) const {
    auto it = m_groupNodes.find(id);
    return it == m_groupNodes.end() ? nullptr : it->second;
}

const IMNodeObject* IMContactReader::getGroupNodeObjectWithGroupID(int id) const {
    auto node = getGroupNodeWithGroupID(id);
    return node ? &node->object : nullptr;
}

std::vector<IMTreeNodePtr> IMContactReader::getBuddyBelongToGroupsTreeNode(int id) const {
    // Returns a copy of the list, so a caller can go on iterating while the tree is changed.
    auto it = m_buddyNodes.find(id);
    return it == m_buddyNodes.end() ? std::vector<IMTreeNodePtr>() : it->second;
}

IMTreeNodePtr IMContactReader::getBuddyNodeFromGroup(int group, int buddy) const {
    for (const auto& node : getBuddyBelongToGroupsTreeNode(buddy))
        if (node->parent && node->parent->object.nodeID == group) return node;
    return nullptr;
}

int IMContactReader::getContactCountWithGroupID(int id) const {
    const IMGroupInfo* g = getGroupInfoWithGroupID(id);
    return g ? g->getTotalCount() : 0;
}

const IMNodeObject* IMContactReader::getContactWithGroupID(int group, int index) const {
    auto node = getGroupNodeWithGroupID(group);
    if (!node || index < 0 || index >= static_cast<int>(node->children.size())) return nullptr;
    return &node->children[index]->object;
}

// Strangers and blacklist count only when they hold somebody. With ungrouped, two own groups and
// both of these empty, five children give 3.
int IMContactReader::getGroupCount() const {
    if (!m_root) return 0;
    int n = static_cast<int>(m_root->children.size());
    if (auto s = getGroupNodeWithGroupID(kStrangers); s && s->children.empty()) --n;
    if (auto b = getGroupNodeWithGroupID(kBlacklist); b && b->children.empty()) --n;
    return n;
}

const IMNodeObject* IMContactReader::getGroupNodeObject(int index) const {
    if (!m_root || index < 0 || index >= static_cast<int>(m_root->children.size())) return nullptr;
    const auto& node = m_root->children[index];
    // Keeps indexes in line with getGroupCount, and relies on the blacklist directly following the
    // strangers. With children 0, 8, -1, -2 and no strangers but a filled blacklist, the count is
    // 3 and index 2 lands on -1, so the blacklist is returned.
    if (node->object.nodeID == kStrangers && node->children.empty() &&
        index + 1 < static_cast<int>(m_root->children.size()))
        return &m_root->children[index + 1]->object;
    return &node->object;
}

int IMContactReader::getGroupWithContactCount() const {
    if (!m_root) return 0;
    int n = 0;
    // The comparison adds 1 for a group with contacts and 0 for an empty one.
    for (const auto& g : m_root->children) n += !g->children.empty();
    return n;
}

const IMNodeObject* IMContactReader::getGroupWithContactNodeObject(int n) const {
    if (!m_root) return nullptr;
    // n goes down only at groups that have contacts, because the emptiness test comes first in the
    // condition. With an empty group first, n = 0 gives the second group.
    for (const auto& g : m_root->children)
        if (!g->children.empty() && n-- == 0) return &g->object;
    return nullptr;
}

int IMContactReader::getGroupCountExceptStrangerBlacklist() const {
    // Counts on strangers and blacklist both being in the tree; a negative result means no tree is
    // loaded.
    return m_root ? static_cast<int>(m_root->children.size()) - 2 : -2;
}

std::vector<int> IMContactReader::getGroupIDsExceptStrangerBlacklist() const {
    std::vector<int> ids;
    if (!m_root) return ids;
    // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap to a huge number
    // for fewer than two children. The two left out are the last two, so the built-in groups must
    // stay at the end.
    for (size_t i = 0; i + 2 < m_root->children.size(); ++i)
        ids.push_back(m_root->children[i]->object.nodeID);
    return ids;
}

std::vector<IMBuddyInfo*> IMContactReader::getAllBuddy() const {
    std::vector<IMBuddyInfo*> all;
    all.reserve(m_buddies.size());
    // Snapshots of deleted contacts and the looked-up person are not included. The pointers are
    // borrowed and end with their records.
    for (const auto& [id, b] : m_buddies) all.push_back(b.get());
    return all;
}

bool IMContactReader::isInStrangerGroupWithBuddyHandle(int handle) const {
    // Goes by the tree and not by the contact type: a blocked contact of type 3 sits in the
    // blacklist, so the answer for it is false.
    auto node = getGroupNodeWithGroupID(kStrangers);
    if (!node) return false;
    for (const auto& c : node->children)
        if (c->object.nodeID == handle) return true;
    return false;
}

// Core events ----------------------------------------------------------------------------

void IMContactReader::removeBuddyFromBelongGroups(int buddy, std::vector<IMTreeNode*>* parents) {
    auto it = m_buddyNodes.find(buddy);
    if (it == m_buddyNodes.end()) return;
    // The list in m_buddyNodes keeps each node alive while it is taken out of its group, which is
    // why that entry is erased only after the loop.
    for (const auto& node : it->second) {
        IMTreeNode* parent = node->parent;
        if (!parent) continue;
        if (parents) parents->push_back(parent);
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        if (IMGroupInfo* g = getGroupInfoWithGroupID(parent->object.nodeID))
            g->removeBuddyID(buddy);
        // Somebody may still hold a copy of the node pointer; clearing parent keeps it from
        // leading to a group that no longer contains the node, or was freed.
        node->parent = nullptr;
    }
    m_buddyNodes.erase(it);
}

void IMContactReader::updateBuddyInfo(int handle) {
    if (!m_source) return;
    const auto catalog = m_source->catalog(handle);
    // Checked before anything is removed: when the core has no usable entry, the old record and
    // its nodes stay as they were.
    if (!catalog || catalog->contactType == 0) return;
    // The groups or the block state may have changed, so the contact is taken out everywhere and
    // filed anew. The new nodes land at the end of their groups, and sorting is left to the
    // caller.
    removeBuddyFromBelongGroups(handle, nullptr);
    addBuddyInfoToDictWithContactInfo(&*catalog);
}

void IMContactReader::updateBuddyList(const std::vector<std::pair<int, uint32_t>>& changes) {
    QVariantList changedNodes;
    std::vector<int> touched;
    for (const auto& [h, mask] : changes) {
        // Each handle is matched once, in this order: a contact in the list, the snapshot of a
        // deleted one, the looked-up person. Any other handle is ignored.
        if (m_buddies.count(h)) {
            updateBuddyInfo(h);
            for (const auto& node : getBuddyBelongToGroupsTreeNode(h))
                changedNodes << QVariantMap{
                    {"group", node->parent ? node->parent->object.nodeID : 0}, {"buddy", h}};
            // Each affected group is noted once and sorted after the loop, so three changed
            // contacts in group 4 cost one sort.
            if (const IMBuddyInfo* b = getBuddyInfoWithBuddyID(h))
                for (int g : b->belongToGroups)
                    if (std::find(touched.begin(), touched.end(), g) == touched.end())
                        touched.push_back(g);
        } else if (auto it = m_deleted.find(h); it != m_deleted.end()) {
            const auto catalog = m_source ? m_source->catalog(h) : std::nullopt;
            it->second->setBuddyInfoData(catalog ? &*catalog : nullptr);
        } else if (m_findBuddy && m_findBuddy->handle == h) {
            const auto catalog = m_source ? m_source->catalog(h) : std::nullopt;
            if (catalog) {
                m_findBuddy->setBuddyInfoData(&*catalog);
                Post("update add buddy info");
            }
        }
    }
    if (m_shouldSort)
        for (int g : touched) sortBuddyListWithGroupID(g);
    // Posted after the sort, so listeners read the final order.
    if (!changedNodes.isEmpty()) Post("update buddy info from server", changedNodes);
}

IMBuddyInfo* IMContactReader::findBuddyInfoWithBuddyHandle(int handle) {
    // The old record is dropped even for handle 0, so a pointer returned by an earlier call is
    // invalid from here on.
    m_findBuddy.reset();
    if (handle == 0) return nullptr;
    if (m_source) {
        if (const auto catalog = m_source->catalog(handle)) {
            m_findBuddy = std::make_unique<IMBuddyInfo>();
            m_findBuddy->setBuddyInfoData(&*catalog);
            m_findBuddy->getDetailInfo(*m_source);
            updatePortraitImage(m_findBuddy.get());
        }
    }
    // The service is asked in every case; its answer reaches updateFindStrangerInfo, which
    // fills the record (and the windows showing it) in.
    if (m_findInfoRequest) m_findInfoRequest(handle);
    return m_findBuddy.get();
}

bool IMContactReader::addBuddyFromServer(int handle) {
    if (m_source) {
        if (const auto catalog = m_source->catalog(handle))
            addBuddyInfoToDictWithContactInfo(&*catalog);
    }
    if (IMBuddyInfo* b = getBuddyInfoWithBuddyID(handle)) updatePortraitImage(b);
    return false;
}

// Kind 1 adds and kind 2 removes a contact; another kind returns without a notification. The
// specific notification goes out first, the general one last, both after the data has changed.
void IMContactReader::modifyBuddy(int kind, int handle) {
    if (kind == 2) {
        auto it = m_buddies.find(handle);
        if (it != m_buddies.end() && !it->second->isWaitingForAcceptingBuddyRequest() && m_source) {
            if (const auto catalog = m_source->catalog(handle)) {
                // Keeps a fresh record of the contact, free of groups, so that lookups by id still
                // answer after the deletion. A contact whose request is still waiting to be
                // accepted gets none.
                auto snapshot = std::make_unique<IMBuddyInfo>();
                snapshot->setBuddyInfoData(&*catalog);
                snapshot->clearBelongToGroups();
                updatePortraitImage(snapshot.get());
                m_deleted[handle] = std::move(snapshot);
            }
        }
        removeBuddyFromBelongGroups(handle, nullptr);
        m_buddies.erase(handle);
        // By now the live record is gone, so a listener that looks the handle up gets the
        // snapshot, or null if none was made.
        Post("delete buddy from server", handle);
    } else if (kind == 1) {
        // Dropped first, so that the lookup below cannot return the old snapshot when the core has
        // no entry for the handle.
        m_deleted.erase(handle);
        addBuddyFromServer(handle);
        if (IMBuddyInfo* b = getBuddyInfoWithBuddyID(handle)) {
            if (b->isStranger() && m_source) b->getDetailInfo(*m_source);
            if (m_shouldSort)
                for (int g : b->belongToGroups) sortBuddyListWithGroupID(g);
        }
        Post("add buddy from server", handle);
    } else {
        return;
    }
    Post("update buddy info data", handle);
}

void IMContactReader::addGroupInfoWithGroupID(int id, const QString& name) {
    // Ignored when no tree is loaded or the group is already known; an existing name is not
    // changed.
    if (!m_root || m_groups.count(id)) return;
    auto info = std::make_unique<IMGroupInfo>();
    info->setGroupInfoWithID(id, name);
    m_groups[id] = std::move(info);
    auto node = MakeNode(true, id);
    node->parent = m_root.get();
    // Places the new group just before strangers and blacklist: with five children it goes in at
    // index 3. The clamp covers a root with fewer than two children.
    int at = static_cast<int>(m_root->children.size()) - 2;
    if (at < 0) at = 0;
    m_root->children.insert(m_root->children.begin() + at, node);
    m_groupNodes[id] = node;
}

void IMContactReader::deleteGroupWithGroupID(int id) {
    IMGroupInfo* info = getGroupInfoWithGroupID(id);
    if (!info) return;
    // Only an empty group is removed; otherwise the user is told to move its contacts elsewhere
    // first, and nothing changes.
    if (info->getTotalCount() > 0) {
        Post("buddy error string",
             QString::fromUtf8("该分组内有好友，请将其移至其他分组后再进行删除操作。"));
        return;
    }
    if (auto node = getGroupNodeWithGroupID(id); node && m_root) {
        auto& c = m_root->children;
        c.erase(std::remove(c.begin(), c.end(), node), c.end());
    }
    // The record goes last, since info points into it and is invalid afterwards.
    m_groupNodes.erase(id);
    m_groups.erase(id);
}

// Kind 1 adds, 2 deletes and 3 renames. Sorting comes before the notification, so listeners find
// the group in its final place.
void IMContactReader::modifyGroup(int kind, int groupID, const QString& name) {
    switch (kind) {
        case 3:
            if (IMGroupInfo* g = getGroupInfoWithGroupID(groupID)) {
                g->groupName = name;
                // Has to precede sortGroup, which orders by this pinyin.
                g->buildGroupNamePinyin();
            }
            if (m_shouldSort) sortGroup();
            Post("rename group from server", groupID);
            break;
        case 2:
            deleteGroupWithGroupID(groupID);
            Post("delete group from server");
            break;
        case 1:
            addGroupInfoWithGroupID(groupID, name);
            if (m_shouldSort) sortGroup();
            Post("add group from server", groupID);
            break;
        default:
            return;
    }
    Post("update group data", groupID);
}

// Returns {id, match rank} pairs for contacts in the list; deleted ones are not searched. Blank
// input gives no hits.
std::vector<std::pair<int, int>> IMContactReader::searchBuddyWithKeyWords(
    const QString& raw) const {
    std::vector<std::pair<int, int>> hits;
    const QString words = raw.trimmed();
    if (words.isEmpty()) return hits;
    QString pinyin;
    ApplicationUtility::buildPinYinWithName(words, &pinyin, nullptr);
    for (const auto& [id, b] : m_buddies) {
        int rank = b->buddySearchWithSearchWords(words);
        // The pinyin of the words is tried only when the words themselves miss, so a direct match
        // keeps its own rank.
        if (rank == 0 && !pinyin.isEmpty()) rank = b->buddySearchWithSearchWords(pinyin);
        if (rank != 0) hits.emplace_back(id, rank);
    }
    // Hits are ordered as contacts are within a group, not by how well they matched; the match
    // rank is only passed along.
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const auto& x, const auto& y) { return buddyLess(x.first, y.first); });
    return hits;
}

// Portraits ------------------------------------------------------------------------------

void IMContactReader::updateFindStrangerInfo() {
    // Runs when the service's answer for the looked-up person is in. If the record was dropped
    // meanwhile, or the core has no entry, nothing changes and nothing is posted.
    if (!m_findBuddy || !m_source) return;
    const auto catalog = m_source->catalog(m_findBuddy->handle);
    if (!catalog) return;
    m_findBuddy->setBuddyInfoData(&*catalog);
    m_findBuddy->getDetailInfo(*m_source);
    updatePortraitImage(m_findBuddy.get());
    Post("update add buddy info");
}

bool IMContactReader::verifyFindBuddyIsInBuddyList() const {
    // True only for a settled contact: in the list, not among the strangers (-1), not waiting to
    // be accepted and not refused. The count test also protects the at() below, which throws for a
    // missing key.
    if (!m_findBuddy || !m_buddies.count(m_findBuddy->handle)) return false;
    const IMBuddyInfo* b = m_buddies.at(m_findBuddy->handle).get();
    const auto& groups = b->belongToGroups;
    return std::find(groups.begin(), groups.end(), -1) == groups.end() &&
           !b->isWaitingForAcceptingBuddyRequest() && !b->isRefuseBuddy();
}

std::vector<int> IMContactReader::getGroupsWithoutBuddyWithBuddyID(int buddy) const {
    std::vector<int> out;
    const IMBuddyInfo* b = getBuddyInfoWithBuddyID(buddy);
    if (!b) return out;
    for (const auto& [id, node] : m_groupNodes) {
        // Strangers and blacklist are not offered. Membership is read from the record and not from
        // the tree; an unknown buddy gets an empty list.
        if (id == -1 || id == -2) continue;
        if (std::find(b->belongToGroups.begin(), b->belongToGroups.end(), id) !=
            b->belongToGroups.end())
            continue;
        out.push_back(id);
    }
    return out;
}

const IMNodeObject* IMContactReader::getBuddyNodeObjectWithGroupID(std::optional<int> group,
                                                                   std::optional<int> buddy) const {
    if (!group || !buddy) return nullptr;
    const auto it = m_buddyNodes.find(*buddy);
    if (it == m_buddyNodes.end() || it->second.empty()) return nullptr;
    const std::vector<IMTreeNodePtr>& nodes = it->second;
    // A single node is returned whatever group was asked for. For a buddy in groups 3 and 7,
    // asking for 7 gives that node, while asking for 9 falls through to the one filed last.
    if (nodes.size() == 1) return &nodes.front()->object;
    for (const IMTreeNodePtr& node : nodes)
        if (node->parent && node->parent->object.nodeID == *group) return &node->object;
    return &nodes.back()->object;
}

void IMContactReader::moveBuddyLocalDataFromGroup(int from, int to, int buddy) {
    auto it = m_buddyNodes.find(buddy);
    if (it == m_buddyNodes.end()) return;
    std::vector<IMTreeNodePtr>& nodes = it->second;
    for (auto n = nodes.begin(); n != nodes.end(); ++n) {
        IMTreeNode* parent = (*n)->parent;
        if (!parent || parent->object.nodeID != from) continue;
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), *n), siblings.end());
        nodes.erase(n);
        // erase has invalidated n, so the loop must end here; one node per call is moved.
        break;
    }
    // The from-group's record keeps the buddy: the service's event that follows settles it.
    addBuddyToGroupWithGroupID(to, buddy);
}

void IMContactReader::noteRenameGroup(int group, const QString& name) {
    // Only remembers the requested name. The group itself changes when modifyGroup is called with
    // kind 3.
    m_renameGroupID = group;
    m_newGroupName = name;
}

void IMContactReader::updatePortraitImage(IMBuddyInfo* info) {
    if (!info) return;
    // The old picture is released first, so without a source the record ends up with none.
    info->releasePortraitImage();
    if (m_source) info->setPortraitImage(m_source->portrait(info->handle));
}

bool IMContactReader::setBuddyPortrait(int handle, const QByteArray& bytes, int checksum) {
    IMBuddyInfo* b = getBuddyInfoWithBuddyID(handle);
    // A checksum of 0 counts as unknown and the bytes are decoded every time. Any other value
    // equal to the stored one means the picture is already in place. True is returned only when
    // the picture was replaced; bytes that do not decode leave the old one.
    if (!b || (checksum != 0 && b->portraitChecksum == checksum)) return false;
    const QImage image = ApplicationUtility::getImageFromBytes(bytes.constData(),
                                                               static_cast<uint32_t>(bytes.size()));
    if (image.isNull()) return false;
    b->setPortraitImage(image, checksum);
    return true;
}

uint64_t IMContactReader::watchBuddyPortrait(int handle, QObject* context,
                                             std::function<void()> redraw) {
    Portrait_Info now;  // the record holds what the core has now
    CPortraitController::Connection id = 0;
    // The callback ignores other handles, and calls redraw even when setBuddyPortrait kept the old
    // picture. It captures this, which relies on the reader outliving the connection.
    CPortraitController::GetInstance()->StartLoadContactPortrait(
        handle, now,
        [this, handle, redraw = std::move(redraw)](int from, const Portrait_Info& p) {
            if (from != handle) return;
            setBuddyPortrait(handle, p.bytes, p.checksum);
            redraw();
        },
        &id, context);
    return id;
}

void IMContactReader::getBuddyImage() {
    if (isBuddyImageThreadRun()) return;
    // Assigning to a std::thread that is still joinable ends the program, so the earlier thread
    // has to be joined even though it has finished.
    if (m_imageThread.joinable()) m_imageThread.join();  // a finished run
    // Each run has its own state, shared with its tasks. A task left in the queue can still read
    // it after a new run has replaced m_imageState.
    auto state = std::make_shared<TImageState>();
    state->run = true;
    m_imageState = state;
    // Copied here so that the worker does not walk m_buddies while the main thread changes it.
    std::vector<int> handles;
    for (const auto& [id, b] : m_buddies) handles.push_back(id);
    m_imageThread = std::thread([this, state, handles = std::move(handles)] {
        for (int h : handles) {
            if (!state->run.load()) break;
            uint64_t ticket;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // The count that done reaches once this handle's task has run: with done at 4 the
                // ticket is 5. Waiting for it keeps one portrait task at a time in the queue,
                // leaving room for other main thread work.
                ticket = state->done + 1;
            }
            IMMainThreadQueue::post([this, state, h] {
                if (state->run.load()) {
                    // Looked up again because the contact may have gone since the handles were
                    // copied.
                    if (IMBuddyInfo* b = getBuddyInfoWithBuddyID(h)) {
                        updatePortraitImage(b);
                        Post("buddy portrait image changed", h);
                    }
                }
                // Counted even when the run was stopped. The lock is taken only now, so listeners
                // of the notification do not run under it.
                std::lock_guard<std::mutex> lock(state->mutex);
                ++state->done;
                state->handedOver.notify_all();
            });
            std::unique_lock<std::mutex> lock(state->mutex);
            // The run flag is part of the condition because stopLoadBuddyImage blocks the main
            // thread in join: the queued task cannot run then, and waiting for done alone would
            // hang both threads.
            state->handedOver.wait(lock,
                                   [&] { return state->done >= ticket || !state->run.load(); });
        }
        // A thread cannot join itself, so the end of the run is handled on the main thread. A run
        // stopped early gets here too, so the notification does not mean that every portrait was
        // loaded.
        IMMainThreadQueue::post([this, state] {
            // A newer run has taken over; its flag and its thread must be left alone.
            if (m_imageState != state) return;
            state->run = false;
            if (m_imageThread.joinable()) m_imageThread.join();
            Post("load contact thread finished");
        });
    });
}

void IMContactReader::stopLoadBuddyImage() {
    if (m_imageState) {
        {
            // The flag changes under the mutex so that the worker cannot test it, miss the
            // notification and then sleep for good.
            std::lock_guard<std::mutex> lock(m_imageState->mutex);
            m_imageState->run = false;
        }
        m_imageState->handedOver.notify_all();
    }
    // Returns once the worker has left its loop and posted its closing task, which may still be in
    // the queue.
    if (m_imageThread.joinable()) m_imageThread.join();
}
