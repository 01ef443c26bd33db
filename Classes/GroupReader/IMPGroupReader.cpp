/*
 * Holds the client's copy of the group list: records of groups and members keyed by handle, and a
 * tree of nodes that carry only handles, whose order is the display order. Load status 1 lets the
 * tree be built from the facade; the members of a group are fetched later, on request, and hang
 * under its node. Change events are matched against the current agent, then update records, sort
 * again where order may change, and post a notification so that listeners read the new state. The
 * remaining methods hand single queries and operations to the facade, whose functions are each
 * checked for presence before use.
 */
#include "Classes/GroupReader/IMPGroupReader.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QVariantList>
#include <algorithm>
#include <set>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"

Q_LOGGING_CATEGORY(lcGroupModel, "talvex.pgroup")

namespace {

// A wide copy that lives as long as the call it is handed to.
struct TWide {
    explicit TWide(const QString& text) : text(ApplicationUtility::toWide(text)) {}
    // Never null: an empty text gives a pointer to a lone terminator. The pointer is good only
    // while this holder lives, so callers keep the holder in a local until the facade call has
    // returned.
    const wchar_t* get() const { return text.c_str(); }
    // Null for an empty text, where the client interface tells absent from empty.
    const wchar_t* orNull() const { return text.empty() ? nullptr : text.c_str(); }
    std::wstring text;
};

// A null image writes nothing and gives an empty array. The result of the save is not returned, so
// a caller that needs a picture has to test the array for emptiness.
QByteArray Jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A facade record freed by its free function when the holder goes.
template <typename T>
struct TRecord {
    TRecord(T* p, const std::function<void(T*)>& free) : ptr(p), release(free) {}
    ~TRecord() {
        // The free function runs for a null record too, not only for one that was found.
        if (release) release(ptr);
    }
    // A copy would free the same record a second time.
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    T* ptr;
    // Kept by reference, so the function passed in must outlive the holder. Callers pass members
    // of m_facade; a temporary would leave this dangling by the time the destructor runs.
    const std::function<void(T*)>& release;
};

}  // namespace

IMPGroupReader* IMPGroupReader::pgroupReader() {
    // Built on the first call and never deleted, so it can still be used while other static
    // objects are being destroyed.
    static IMPGroupReader* reader = new IMPGroupReader;
    return reader;
}

IMPGroupReader::IMPGroupReader() : m_facade(TPGroupFacade::clientInterface()) {}

int32_t IMPGroupReader::agent() const {
    // An installed m_agent takes precedence over the adapter. The value is read afresh on each
    // call, so after a change of agent the handlers drop events that still carry the old one.
    return m_agent ? m_agent() : qzadapter::get_agent_handle();
}

bool IMPGroupReader::ownOffline() const {
    return m_ownOffline ? m_ownOffline() : IMUserInfoReader::getUserInfoReader()->isOffline();
}

_QzAsyncArgs IMPGroupReader::asyncArgs() const {
    // The braces value-initialise the struct, so fields other than the agent do not go out with
    // indeterminate values.
    _QzAsyncArgs args{};
    args.agent = agent();
    return args;
}

void IMPGroupReader::post(const char* name, int handle) {
    IMNotificationCenter::defaultCenter().postNotification(name, handle);
}

// ---- Loading and lookup ----

void IMPGroupReader::initGroupList() {
    // Needs the success flag, and builds only once: a repeated load event finds the root and
    // leaves the tree alone. clearGroupList resets both, after which a new load can build again.
    if (!m_isLoadGroupSuccess || m_rootTreeNode) return;
    // The root has to exist before the loop, because addGroupWithGroupData makes no node without
    // it.
    m_rootTreeNode = std::make_shared<IMGroupTreeNode>();
    m_rootTreeNode->representedText = QStringLiteral("Group node");
    if (!m_facade.queryGroupList) return;
    TRecord<_QzPGroupList> list(m_facade.queryGroupList(agent()), m_facade.freeGroupList);
    for (uint32_t i = 0; list && list->groups && i < list->count; ++i)
        addGroupWithGroupData(&list->groups[i]);
    // Groups are appended in the facade's order, so one sort at the end puts the whole list in
    // order.
    sortGroups(*m_rootTreeNode);
}

// Frees the records, so raw pointers handed out by the getters dangle afterwards. Nodes are shared
// and may outlive this in a caller's hands, but their parent pointers do not keep the parent
// alive.
void IMPGroupReader::clearGroupList() {
    m_isLoadGroupSuccess = false;
    m_rootTreeNode.reset();
    m_groupNodeDict.clear();
    m_groupDict.clear();
    m_memberNodeDict.clear();
    m_memberDict.clear();
    m_memberHandleDict.clear();
    m_memberPortraitDict.clear();
    // Zero stands for no subscription. With the id reset, the next watchMemberPortraits opens a
    // new one instead of changing the one stopped here.
    if (m_portraitWatch)
        CPortraitController::GetInstance()->StopLoadContactPortrait(m_portraitWatch);
    m_portraitWatch = 0;
    m_portraitWatchStale = false;
    m_recommendTopicArray.clear();
    m_recommendGroupArray.clear();
    m_groupCategoryArray.clear();
    m_groupTreeNodeArray.clear();
}

std::vector<IMGroupTreeNodePtr> IMPGroupReader::groupTreeNodeArray() {
    // A snapshot of every group node, including groups that are not visible, which
    // getGroupNodeObjectWithIndex skips. The stored copy also keeps a removed group's node alive
    // until the next call or clearGroupList.
    m_groupTreeNodeArray =
        m_rootTreeNode ? m_rootTreeNode->children : std::vector<IMGroupTreeNodePtr>();
    return m_groupTreeNodeArray;
}

// Serves both first load and later changes. A known group is updated in place, so pointers to its
// record stay valid and it gets no second node. The new node goes to the end; the caller sorts.
void IMPGroupReader::addGroupWithGroupData(const _QzPGroup* data) {
    if (!data || data->handle == 0) return;
    // The subscript creates an empty slot for an unknown handle, which the next line fills.
    auto& record = m_groupDict[data->handle];
    if (!record) record = std::make_unique<IMPGroupInfo>();
    record->updateGroupInfoWithGroupData(data);
    if (m_groupNodeDict.count(data->handle) || !m_rootTreeNode) return;
    auto node = std::make_shared<IMGroupTreeNode>();
    node->object.setHandle(data->handle);
    // A plain pointer upwards, since children are owned downwards through shared pointers and an
    // owning link back would keep the whole tree alive for good.
    node->parent = m_rootTreeNode.get();
    m_rootTreeNode->children.push_back(node);
    m_groupNodeDict[data->handle] = node;
}

// The record belongs to the map. The pointer holds until the group is removed or the list is
// cleared.
IMPGroupInfo* IMPGroupReader::getGroupInfoWithGroupHandle(int group) const {
    const auto it = m_groupDict.find(group);
    return it == m_groupDict.end() ? nullptr : it->second.get();
}

IMGroupTreeNodePtr IMPGroupReader::groupNode(int group) const {
    const auto it = m_groupNodeDict.find(group);
    return it == m_groupNodeDict.end() ? nullptr : it->second;
}

const IMGroupNodeObject* IMPGroupReader::getGroupNodeObjectWithGroupHandle(int group) const {
    const auto node = groupNode(group);
    return node ? &node->object : nullptr;
}

int IMPGroupReader::getGroupCount() const {
    // Counts visible groups only, the same test that getGroupNodeObjectWithIndex applies, so that
    // indexes run from 0 to this count less one.
    return static_cast<int>(std::count_if(m_groupDict.begin(), m_groupDict.end(),
                                          [](const auto& g) { return g.second->isVisible(); }));
}

// The index is a position among visible groups, not among children. With children A, hidden B and
// C, index 1 gives C. It walks the list on each call.
const IMGroupNodeObject* IMPGroupReader::getGroupNodeObjectWithIndex(int index) const {
    if (!m_rootTreeNode || index < 0) return nullptr;
    int seen = 0;
    for (const auto& node : m_rootTreeNode->children) {
        const IMPGroupInfo* g = getGroupInfoWithGroupHandle(node->object.handle());
        if (!g || !g->isVisible()) continue;
        // The old value of seen is compared, so the first visible node answers to index 0.
        if (seen++ == index) return &node->object;
    }
    return nullptr;
}

void IMPGroupReader::getGroupMemberListWithGroupHandle(int group) {
    const auto node = groupNode(group);
    // Members already present count as a loaded list and are not fetched again. A group with no
    // members is asked for at each call, and clearSingleGroupMemberListWithGroupHandle makes the
    // next call fetch anew.
    if (node && !node->children.empty()) return;
    if (!m_facade.queryMembers) return;
    TRecord<_QzPGroupMemberList> list(m_facade.queryMembers(agent(), group), m_facade.freeMembers);
    // While this is set, a new portrait only marks the watch as stale. Otherwise the set of
    // watched contacts would be rebuilt for each new contact of a large group.
    m_loadingMembers = true;
    for (uint32_t i = 0; list && list->members && i < list->count; ++i) {
        const _QzPGroupMember& m = list->members[i];
        // The core keeps an all-zero element for a member it could not read.
        if (m.memberHandle == 0) continue;
        // addMemberWithMemberData files a member under the group named in its data. Letting this
        // one through would put a lone member into another group, whose list would then look
        // loaded and never be fetched in full.
        if (m.groupHandle != group) {
            qCWarning(lcGroupModel, "member %d of group %d listed under group %d: skipped",
                      m.memberHandle, m.groupHandle, group);
            continue;
        }
        addMemberWithMemberData(&m);
        addGroupMemberPortraitWithBuddyHandle(m.buddyHandle, m.memberHandle);
    }
    m_loadingMembers = false;
    // One refresh covers all the contacts that the loop added.
    watchMemberPortraits();
    resortGroupMemberListWithGroupHandle(group);
}

// Updates a known member in place or adds a new one. The record is kept even when the group has no
// node; in that case there is just no entry in the tree. Sorting is left to the caller.
void IMPGroupReader::addMemberWithMemberData(const _QzPGroupMember* data) {
    if (!data || data->memberHandle == 0) return;
    auto& record = m_memberDict[data->memberHandle];
    if (!record) {
        record = std::make_unique<IMGroupMemberInfo>();
        // The reverse index from group and contact to member handle. It lets
        // memberHandleChangedFaultTolerantWithChangedMemberHandle recognise a member that comes
        // back under a new handle.
        m_memberHandleDict[{data->groupHandle, data->buddyHandle}] = data->memberHandle;
    }
    record->updateMemberInfoWithMemberData(data);
    const auto group = groupNode(data->groupHandle);
    if (m_memberNodeDict.count(data->memberHandle) || !group) return;
    auto node = std::make_shared<IMGroupTreeNode>();
    node->object.setHandle(data->memberHandle);
    node->parent = group.get();
    group->children.push_back(node);
    m_memberNodeDict[data->memberHandle] = node;
}

void IMPGroupReader::addGroupMemberPortraitWithBuddyHandle(int buddy, int member) {
    // A contact handle of 0 gets no portrait entry.
    if (buddy == 0) return;
    // A contact that is a member of several groups has one portrait; each of its members is
    // noted, so that a portrait change redraws every group it shows in.
    if (const auto it = m_memberPortraitDict.find(buddy); it != m_memberPortraitDict.end()) {
        it->second->addMemberHandle(member);
        return;
    }
    auto portrait = std::make_unique<IMGroupMemberPortrait>(buddy);
    portrait->addMemberHandle(member);
    // Taken before the move, which leaves the unique pointer empty; the object itself stays at the
    // same address inside the map.
    IMGroupMemberPortrait* raw = portrait.get();
    m_memberPortraitDict[buddy] = std::move(portrait);
    raw->updatePortraitImage();
    // The set of contacts has grown. Outside a bulk load, as when one member joins, the watch is
    // brought up to date at once.
    m_portraitWatchStale = true;
    if (!m_loadingMembers) watchMemberPortraits();
}

void IMPGroupReader::watchMemberPortraits() {
    // Nothing is sent unless a contact was added since the last refresh. The complete set is then
    // passed, not just the new contacts.
    if (!m_portraitWatchStale) return;
    m_portraitWatchStale = false;
    std::set<int> contacts;
    // The hint at the end makes each insertion cheap when the keys arrive in ascending order.
    for (const auto& entry : m_memberPortraitDict) contacts.insert(contacts.end(), entry.first);
    CPortraitController* controller = CPortraitController::GetInstance();
    // A subscription per holder made each new one search all the others: a group of 20,000
    // took seconds to load.
    if (m_portraitWatch && controller->SetCareContacts(m_portraitWatch, contacts)) return;
    // Reached when there is no subscription yet, or when the controller did not accept the new set
    // for the existing one. The callback captures nothing and so does not depend on this object.
    m_portraitWatch = controller->WatchContactPortraits(
        std::move(contacts), [](int handle, const Portrait_Info& changed) {
            groupMemberPortraitChanged(handle, &changed);
        });
}

IMGroupMemberInfo* IMPGroupReader::getGroupMemberInfoWithMemberHandle(int member) const {
    const auto it = m_memberDict.find(member);
    return it == m_memberDict.end() ? nullptr : it->second.get();
}

const IMGroupNodeObject* IMPGroupReader::getMemberNodeObjectWithIndex(int index, int group) const {
    const auto node = groupNode(group);
    // The upper bound is tested as well, so an index that went stale after a member left gives
    // null and not a read past the end.
    if (!node || index < 0 || index >= static_cast<int>(node->children.size())) return nullptr;
    return &node->children[index]->object;
}

int IMPGroupReader::getGroupMemberCountWithGroupHandle(int group) const {
    // Counts nodes in the tree, so the answer is 0 both for an unknown group and for one whose
    // members have not been loaded.
    const auto node = groupNode(group);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int IMPGroupReader::getGroupMemberOnlineCountWithGroupHandle(int group) const {
    const auto node = groupNode(group);
    if (!node) return 0;
    int online = 0;
    for (const auto& child : node->children) {
        const IMGroupMemberInfo* m = getGroupMemberInfoWithMemberHandle(child->object.handle());
        // Looks at the member's own state alone. Unlike memberLevel, it does not treat everybody
        // as offline when the user is.
        if (m && m->isOnline()) ++online;
    }
    return online;
}

// The handles come out in display order, as left by the last sort.
std::vector<int> IMPGroupReader::getGroupMemberHandlesWithGroupHandle(int group) const {
    std::vector<int> out;
    if (const auto node = groupNode(group))
        for (const auto& child : node->children) out.push_back(child->object.handle());
    return out;
}

IMGroupMemberPortrait* IMPGroupReader::getGroupMemberPortraitWithBuddyHandle(int buddy) const {
    const auto it = m_memberPortraitDict.find(buddy);
    return it == m_memberPortraitDict.end() ? nullptr : it->second.get();
}

QImage IMPGroupReader::getGroupMemberPortraitImageWithBuddyHandle(int buddy) const {
    const IMGroupMemberPortrait* p = getGroupMemberPortraitWithBuddyHandle(buddy);
    // An unknown contact gives a null image, which callers can tell by isNull.
    return p ? p->portraitImage() : QImage();
}

// ---- Sorting ----

int IMPGroupReader::memberLevel(const IMGroupMemberInfo& m) const {
    // The lower level sorts first: owner 0, VIP administrator 1, administrator 2, VIP member 3,
    // other member 4.
    int level;
    if (m.isGroupOwner())
        level = 0;
    else if (m.isGroupAdministrator())
        level = m.isVIP() ? 1 : 2;
    else
        level = m.isVIP() ? 3 : 4;
    // While the user is offline nobody counts as online. All levels then move up by 5 together,
    // and the order by role is kept.
    const bool online = m.isOnline() && !ownOffline();
    // Five is the number of roles, so the offline levels 5 to 9 never mix with the online ones. An
    // offline owner has 0 + 5 = 5 and stands below an online ordinary member with 4.
    return online ? level : level + 5;
}

// Takes the root as a parameter so that it can also order the separate tree made by a search. It
// touches nothing but the order of the children.
void IMPGroupReader::sortGroups(IMGroupTreeNode& root) const {
    const auto pinyin = [this](const IMGroupTreeNodePtr& n) {
        const IMPGroupInfo* g = getGroupInfoWithGroupHandle(n->object.handle());
        // A node without a record sorts as an empty text, ahead of the named groups.
        return g ? g->namePinyin() : QString();
    };
    // Groups with the same pinyin keep their present order, so repeated sorts do not make them
    // swap places.
    std::stable_sort(root.children.begin(), root.children.end(),
                     [&](const IMGroupTreeNodePtr& a, const IMGroupTreeNodePtr& b) {
                         return QString::compare(pinyin(a), pinyin(b)) < 0;
                     });
}

void IMPGroupReader::resortGroupMemberListWithGroupHandle(int group) {
    const auto node = groupNode(group);
    if (!node) return;
    struct TKey {
        int level;
        QString pinyin, name, sid;
    };
    // The keys are computed once per member, not once per comparison, and travel with their
    // nodes: a large group sorts in n log n comparisons of ready values, none of them a look-up.
    std::vector<std::pair<TKey, IMGroupTreeNodePtr>> keyed;
    keyed.reserve(node->children.size());
    for (IMGroupTreeNodePtr& child : node->children) {
        IMGroupMemberInfo* m = getGroupMemberInfoWithMemberHandle(child->object.handle());
        // A node without a record gets 10, one past the lowest real level of 9, and so ends up
        // last.
        TKey key = m ? TKey{memberLevel(*m), m->displayNamePinyin(), m->displayName(), m->sID()}
                     : TKey{10, QString(), QString(), QString()};
        // The move leaves null pointers in the children until the last loop writes them back, so
        // nothing in between may read the group's node list.
        keyed.emplace_back(std::move(key), std::move(child));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const TKey& x = a.first;
        const TKey& y = b.first;
        // Level decides first, so presence and role outrank the name: an administrator at 2
        // precedes each ordinary member at 4, whatever they are called.
        if (x.level != y.level) return x.level < y.level;
        if (x.name == y.name) return QString::compare(x.sid, y.sid) < 0;
        return QString::compare(x.pinyin, y.pinyin) < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) node->children[i] = std::move(keyed[i].second);
}

// Drops the members but keeps the group's node, so the list can be fetched again. Portraits stay,
// as a contact may also be shown in another group.
void IMPGroupReader::clearSingleGroupMemberListWithGroupHandle(int group) {
    const auto node = groupNode(group);
    if (!node) return;
    for (const auto& child : node->children) {
        const int member = child->object.handle();
        // The index key is taken from the record, so this has to come before the record is erased.
        if (const IMGroupMemberInfo* m = getGroupMemberInfoWithMemberHandle(member))
            m_memberHandleDict.erase({m->groupHandle(), m->buddyHandle()});
        m_memberNodeDict.erase(member);
        m_memberDict.erase(member);
    }
    node->children.clear();
}

// ---- Search ----

int IMPGroupReader::getGroupSearchTypeWithGroupInfo(const IMPGroupInfo* g,
                                                    const QString& keywords) const {
    // Gives the kind of match: 0 none, 1 a whole field, 2 the start of a field, 3 further inside.
    // For a field "beijing", the key "beijing" gives 1, "bei" gives 2 and "jing" gives 3. Case and
    // outer blanks do not count.
    if (!g) return 0;
    const QString key = keywords.trimmed().toLower();
    if (key.isEmpty()) return 0;
    const QString fields[] = {g->name().toLower(), g->namePinyin().toLower(),
                              g->nameAbbreviationPinYin().toLower()};
    // Each kind is tried on all the fields before the next, so a whole match on the abbreviation
    // outranks a partial one on the name. A group without a name cannot reach 1.
    if (!g->name().isEmpty())
        for (const QString& f : fields)
            if (f == key) return 1;
    for (const QString& f : fields)
        if (f.startsWith(key)) return 2;
    // The search starts at position 1, since a match at 0 was already answered as 2.
    for (const QString& f : fields)
        if (f.indexOf(key, 1) > 0) return 3;
    const QChar hou1(0x5019), hou2(0x4FAF);  // a common mistyping of the surname character
    // The second try has none of the replaced character left, so the recursion goes one level deep
    // at most.
    if (key.contains(hou1)) {
        QString other = key;
        other.replace(hou1, hou2);
        return getGroupSearchTypeWithGroupInfo(g, other);
    }
    return 0;
}

// Null means there was nothing to search: no groups, or a blank key. A search without a match
// gives a root with no children, so callers can tell the two apart.
IMGroupTreeNodePtr IMPGroupReader::searchGroupWithKeyWords(const QString& keywords) {
    const QString key = keywords.trimmed();
    if (m_groupDict.empty() || key.isEmpty()) return nullptr;
    auto root = std::make_shared<IMGroupTreeNode>();
    root->representedText = QStringLiteral("Searcg tree node");
    QString keyPinyin;
    // The pinyin of the key serves as a second try, so that a name written with other characters
    // of the same sound is found too.
    ApplicationUtility::buildPinYinWithName(key, &keyPinyin, nullptr);
    for (const auto& [handle, g] : m_groupDict) {
        if (!g->isVisible()) continue;
        int type = getGroupSearchTypeWithGroupInfo(g.get(), key);
        if (type == 0 && !keyPinyin.isEmpty())
            type = getGroupSearchTypeWithGroupInfo(g.get(), keyPinyin);
        if (type == 0) continue;
        // Results get nodes of their own under their own root. The main tree is not changed, and
        // the result does not follow later changes to it.
        auto node = std::make_shared<IMGroupTreeNode>();
        node->object.setHandle(handle);
        node->parent = root.get();
        root->children.push_back(node);
    }
    // Results are in pinyin order. The kind of match decides only whether a group is included, not
    // where it stands.
    if (!root->children.empty()) sortGroups(*root);
    return root;
}

// ---- Events ----

void IMPGroupReader::handleGroupLoadStatusChangedWithAgent(int32_t agent,
                                                           const _QzPGroupLoadStatusArgs* a) {
    if (!a || agent != this->agent()) return;
    switch (a->status) {
        case 1:
            // Has to be set before initGroupList, which returns at once without it. The
            // notification follows the build, so listeners find the tree filled.
            m_isLoadGroupSuccess = true;
            initGroupList();
            IMNotificationCenter::defaultCenter().postNotification(pgroupnote::kLoadFinish);
            break;
        case 2:
            // Only the flag is recorded here; the members are fetched when
            // getGroupMemberListWithGroupHandle is called. Listeners are told even if the group is
            // not held.
            if (IMPGroupInfo* g = getGroupInfoWithGroupHandle(a->handle)) g->setHasSubscribed(true);
            post(pgroupnote::kMemberLoadSuccess, a->handle);
            break;
        case 6:
            if (IMPGroupInfo* g = getGroupInfoWithGroupHandle(a->handle))
                g->setHasSubscribed(false);
            post(pgroupnote::kMemberLoadFailure, a->handle);
            break;
        default:
            break;
    }
}

void IMPGroupReader::removeGroup(int group) {
    // The members go first, because they are found through the group's node, which is dropped
    // below.
    clearSingleGroupMemberListWithGroupHandle(group);
    // The local shared pointer keeps the node alive while it is taken out of its siblings.
    if (const auto node = groupNode(group); node && m_rootTreeNode) {
        auto& siblings = m_rootTreeNode->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    }
    m_groupNodeDict.erase(group);
    m_groupDict.erase(group);
}

void IMPGroupReader::handleGroupModifyWithAgent(int32_t agent, const _QzPGroupModifyArgs* a) {
    if (!a || agent != this->agent()) return;
    switch (a->kind) {
        case 1:
        case 5:
            // Without a tree the list has not been loaded yet, and a later load brings in the
            // whole list, so a single group need not be queried now.
            if (m_rootTreeNode && m_facade.queryGroupInfo) {
                TRecord<_QzPGroup> g(m_facade.queryGroupInfo(agent, a->handle),
                                     m_facade.freeGroupInfo);
                if (g) {
                    // Adds an unknown group or refreshes a known one, so kinds 1 and 5 can share
                    // this path. Sorting follows because the name may be new.
                    addGroupWithGroupData(g.ptr);
                    sortGroups(*m_rootTreeNode);
                } else {
                    qCWarning(lcGroupModel, "group %d added but not known to the core", a->handle);
                }
            }
            break;
        case 2:
        case 3:
        case 4:
            removeGroup(a->handle);
            break;
        default:
            break;
    }
    // Sent for every kind, including unknown ones and an addition that the core could not confirm,
    // and after the change so that listeners read the new list.
    post(pgroupnote::kListModify, a->handle);
}

void IMPGroupReader::removeMember(int group, int member) {
    if (const auto node = groupNode(group)) {
        auto& siblings = node->children;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                      [member](const IMGroupTreeNodePtr& n) {
                                          return n->object.handle() == member;
                                      }),
                       siblings.end());
    }
    // The record names the group it belongs to. It is erased only when that agrees with the event;
    // otherwise the record and its index entries all stay.
    if (const IMGroupMemberInfo* m = getGroupMemberInfoWithMemberHandle(member)) {
        // A member handle reported under another group than its own is left alone.
        if (m->groupHandle() != group) {
            qCWarning(lcGroupModel, "member %d left group %d but belongs to group %d", member,
                      group, m->groupHandle());
            return;
        }
        // Must precede the erasing of the record, which supplies both halves of the key.
        m_memberHandleDict.erase({m->groupHandle(), m->buddyHandle()});
    }
    m_memberNodeDict.erase(member);
    m_memberDict.erase(member);
}

void IMPGroupReader::handleGroupMemberModifyWithAgent(int32_t agent,
                                                      const _QzPGroupMemberModifyArgs* a) {
    if (!a || agent != this->agent()) return;
    switch (a->kind) {
        case 1: {
            const auto node = groupNode(a->groupHandle);
            // A member is added only to a list that is already loaded. In an empty one a single
            // entry would pass for the complete list, and getGroupMemberListWithGroupHandle would
            // no longer fetch the others.
            if (!node || node->children.empty() || !m_facade.queryMemberInfo) break;
            TRecord<_QzPGroupMember> m(m_facade.queryMemberInfo(agent, a->memberHandle),
                                       m_facade.freeMemberInfo);
            if (!m || m->groupHandle != a->groupHandle) {
                qCWarning(lcGroupModel, "member %d joined group %d but the core does not hold it",
                          a->memberHandle, a->groupHandle);
                break;
            }
            addMemberWithMemberData(m.ptr);
            addGroupMemberPortraitWithBuddyHandle(m->buddyHandle, m->memberHandle);
            // The new node was put at the end, and this moves it to its place by level and name.
            resortGroupMemberListWithGroupHandle(a->groupHandle);
            break;
        }
        case 2:
        case 3:
            removeMember(a->groupHandle, a->memberHandle);
            break;
        default:
            break;
    }
    // Sent even if the change was not applied, for example because the members are not loaded.
    post(pgroupnote::kMemberListModify, a->groupHandle);
}

void IMPGroupReader::updateGroupInfoWithAgent(int32_t agent, const _QzPGroupChangedArgs* a) {
    if (!a || agent != this->agent()) return;
    // Only groups already held are updated. A change notice never adds a group; that is left to
    // handleGroupModifyWithAgent.
    IMPGroupInfo* record = getGroupInfoWithGroupHandle(a->handle);
    if (!record) {
        qCInfo(lcGroupModel, "details of group %d changed, which is not held", a->handle);
        return;
    }
    const auto query = [&]() {
        return m_facade.queryGroupInfo ? m_facade.queryGroupInfo(agent, a->handle) : nullptr;
    };
    // The kind is a set of bits, so one event can run several branches: 0x18 refreshes the
    // portrait by 0x8 and the details by 0x10. A single notification then covers them all.
    if (a->kind & 0x4) {
        TRecord<_QzPGroup> g(query(), m_facade.freeGroupInfo);
        record->updateGroupRankWithGroupData(g.ptr);
    }
    if (a->kind & 0x8) record->updateGroupPortrait();
    if (a->kind & 0x10) {
        TRecord<_QzPGroup> g(query(), m_facade.freeGroupInfo);
        record->updateGroupInfoWithGroupData(g.ptr);
        // The full update can change the name, on which the order depends; the other branches do
        // not sort.
        if (m_rootTreeNode) sortGroups(*m_rootTreeNode);
    }
    if (a->kind & 0x20) {
        TRecord<_QzPGroup> g(query(), m_facade.freeGroupInfo);
        record->updateGroupIdentityWithGroupData(g.ptr);
    }
    post(pgroupnote::kInfoUpdate, a->handle);
}

IMGroupMemberInfo* IMPGroupReader::memberHandleChangedFaultTolerantWithChangedMemberHandle(
    int member) {
    // Finds a held member that the core now knows under a new handle, by its group and contact. If
    // (7, 42) is indexed under 100 and the core reports it as 205, the record, node and index
    // entry all move from 100 to 205.
    if (!m_facade.queryMemberInfo) return nullptr;
    TRecord<_QzPGroupMember> m(m_facade.queryMemberInfo(agent(), member), m_facade.freeMemberInfo);
    if (!m) return nullptr;
    const auto key = std::make_pair(m->groupHandle, m->buddyHandle);
    const auto it = m_memberHandleDict.find(key);
    // Either the pair is unknown or its handle has not changed, so there is nothing to move and a
    // plain lookup answers.
    if (it == m_memberHandleDict.end() || it->second == member)
        return getGroupMemberInfoWithMemberHandle(member);
    // Copied now, because the index entry is overwritten at the end while the old handle is still
    // needed for both maps.
    const int old = it->second;
    if (auto record = m_memberDict.find(old); record != m_memberDict.end()) {
        // Only ownership moves, so pointers to the record remain valid. Its contents are left to
        // the caller to update.
        m_memberDict[member] = std::move(record->second);
        m_memberDict.erase(old);
    }
    if (auto node = m_memberNodeDict.find(old); node != m_memberNodeDict.end()) {
        // The same node stays in the group's children and keeps its place. Its handle has to
        // change with the map key, as the sort and the counts look records up through it.
        IMGroupTreeNodePtr moved = node->second;
        m_memberNodeDict.erase(old);
        moved->object.setHandle(member);
        m_memberNodeDict[member] = moved;
    }
    it->second = member;
    return getGroupMemberInfoWithMemberHandle(member);
}

void IMPGroupReader::updateGroupMembersWithAgent(int32_t agent,
                                                 const _QzPGroupMemberChangedArgs* a) {
    if (!a || agent != this->agent() || a->count == 0 || !a->items) return;
    std::vector<int> groups;
    for (uint32_t i = 0; i < a->count; ++i) {
        const int handle = a->items[i].handle;
        IMGroupMemberInfo* record = getGroupMemberInfoWithMemberHandle(handle);
        // An unknown handle may belong to a held member whose handle has changed, so that is tried
        // before the item is skipped.
        if (!record) record = memberHandleChangedFaultTolerantWithChangedMemberHandle(handle);
        if (!record) {
            qCInfo(lcGroupModel, "details of member %d changed, which is not held", handle);
            continue;
        }
        if (!m_facade.queryMemberInfo) continue;
        TRecord<_QzPGroupMember> m(m_facade.queryMemberInfo(agent, handle),
                                   m_facade.freeMemberInfo);
        if (!m) continue;
        // The record stays under its group and contact: a record that names others is not
        // this member's.
        if (m->groupHandle != record->groupHandle() || m->buddyHandle != record->buddyHandle()) {
            qCWarning(lcGroupModel, "member %d changed group or contact: ignored", handle);
            continue;
        }
        record->updateMemberInfoWithMemberData(m.ptr);
        if (IMGroupMemberPortrait* p = getGroupMemberPortraitWithBuddyHandle(m->buddyHandle))
            p->updatePortraitImage();
        // Groups are noted once each and sorted after all the records are updated: 300 changes in
        // one group cost one sort, not 300.
        if (std::find(groups.begin(), groups.end(), m->groupHandle) == groups.end())
            groups.push_back(m->groupHandle);
    }
    QVariantList noted;
    for (int g : groups) {
        resortGroupMemberListWithGroupHandle(g);
        noted.push_back(g);
    }
    // One notification carries the handles of all the groups touched; the list is empty if every
    // item was skipped.
    IMNotificationCenter::defaultCenter().postNotification(pgroupnote::kMemberInfoUpdate, noted);
}

// ---- Single queries ----

std::unique_ptr<IMPGroupInfo> IMPGroupReader::querySingleGroupInfoWithGroupHandle(int group) {
    // Gives a separate record owned by the caller. It is not put among the held groups and does
    // not follow later changes.
    if (!m_facade.queryGroupInfo) return nullptr;
    TRecord<_QzPGroup> g(m_facade.queryGroupInfo(agent(), group), m_facade.freeGroupInfo);
    if (!g) return nullptr;
    auto out = std::make_unique<IMPGroupInfo>();
    out->updateGroupInfoWithGroupData(g.ptr);
    return out;
}

std::unique_ptr<IMGroupMemberInfo> IMPGroupReader::querySingleGroupMemberInfoWithMemberHandle(
    int member) {
    if (!m_facade.queryMemberInfo) return nullptr;
    TRecord<_QzPGroupMember> m(m_facade.queryMemberInfo(agent(), member), m_facade.freeMemberInfo);
    if (!m) return nullptr;
    auto out = std::make_unique<IMGroupMemberInfo>();
    out->updateMemberInfoWithMemberData(m.ptr);
    // The member is not stored, but its portrait is, so that
    // getGroupMemberPortraitImageWithBuddyHandle works for someone outside the loaded lists.
    addGroupMemberPortraitWithBuddyHandle(m->buddyHandle, m->memberHandle);
    return out;
}

std::unique_ptr<IMPersonalGroupInfo> IMPGroupReader::queryPersonalGroupInfoWithGroupHandle(
    int group) {
    if (!m_facade.queryPersonalInfo) return nullptr;
    TRecord<_QzPGroupPersonalInfo> p(m_facade.queryPersonalInfo(agent(), group),
                                     m_facade.freePersonalInfo);
    if (!p) return nullptr;
    auto out = std::make_unique<IMPersonalGroupInfo>();
    out->updatePersonalGroupInfoWithPersonalData(p.ptr);
    return out;
}

std::unique_ptr<IMGroupTopic> IMPGroupReader::querySigleGroupTopicWithGroupHandle(
    int group, const QString& topicID) {
    // Only a null id is refused; an empty one is passed on.
    if (topicID.isNull() || !m_facade.queryTopic) return nullptr;
    const TWide id(topicID);
    TRecord<_QzTopic> t(m_facade.queryTopic(agent(), group, id.get()), m_facade.freeTopic);
    if (!t) return nullptr;
    auto out = std::make_unique<IMGroupTopic>();
    out->updateRecommendTopicWithTopicData(t.ptr);
    return out;
}

std::vector<std::unique_ptr<IMGroupTopic>> IMPGroupReader::getGroupTopicWithGroupHandle(int group) {
    std::vector<std::unique_ptr<IMGroupTopic>> out;
    // No query function, no list and an empty list all come back as an empty vector.
    if (!m_facade.queryTopics) return out;
    TRecord<_QzTopicList> list(m_facade.queryTopics(agent(), group), m_facade.freeGroupTopics);
    for (uint32_t i = 0; list && list->topics && i < list->count; ++i) {
        out.push_back(std::make_unique<IMGroupTopic>());
        out.back()->updateRecommendTopicWithTopicData(&list->topics[i]);
    }
    return out;
}

void IMPGroupReader::getRecommendGroup() {
    if (!m_facade.queryRecommendGroups) return;
    TRecord<_QzPGroupList> list(m_facade.queryRecommendGroups(agent()),
                                m_facade.freeRecommendGroups);
    // The former recommendations are dropped only once a new list has arrived, so a failed query
    // leaves them in place. A list without entries does empty them.
    if (!list) return;
    m_recommendGroupArray.clear();
    for (uint32_t i = 0; list->groups && i < list->count; ++i) {
        m_recommendGroupArray.push_back(std::make_unique<IMPGroupInfo>());
        m_recommendGroupArray.back()->updateGroupInfoWithGroupData(&list->groups[i]);
    }
}

void IMPGroupReader::getRecommendTopics() {
    if (!m_facade.queryGlobalTopics) return;
    TRecord<_QzTopicList> list(m_facade.queryGlobalTopics(agent()), m_facade.freeGlobalTopics);
    // As with the recommended groups, a failed query keeps the topics fetched before.
    if (!list) return;
    m_recommendTopicArray.clear();
    for (uint32_t i = 0; list->topics && i < list->count; ++i) {
        m_recommendTopicArray.push_back(std::make_unique<IMGroupTopic>());
        m_recommendTopicArray.back()->updateRecommendTopicWithTopicData(&list->topics[i]);
    }
}

void IMPGroupReader::getGroupCategory() {
    if (!m_facade.queryCategories) return;
    TRecord<_QzPGroupCategoryList> list(m_facade.queryCategories(agent()), m_facade.freeCategories);
    for (uint32_t i = 0; list && list->categories && i < list->count; ++i) {
        m_groupCategoryArray.push_back(std::make_unique<IMGroupCategory>());
        m_groupCategoryArray.back()->updateCategoryWithCategoryData(&list->categories[i]);
    }
}

// ---- Operations ----

bool IMPGroupReader::sendGroupInstantMessageWithMessage(const QString& message, int group,
                                                        int contentType) {
    if (message.isEmpty() || !m_facade.sendMessage) return false;
    const TWide text(message);
    _QzPGroupMessageInput input;
    input.groupHandle = group;
    input.message = text.get();
    input.contentType = contentType;
    // True means that the facade took the request, which it reports by 0. It does not say that the
    // message was delivered.
    return m_facade.sendMessage(agent(), input) == 0;
}

bool IMPGroupReader::updateGroupPortraitWithGroupHandle(int group, const QImage& portrait) {
    // A null image is refused here and a failed encoding just below, so an empty picture never
    // replaces the present one.
    if (portrait.isNull() || !m_facade.updatePortrait) return false;
    // The service stores group portraits as JPEG pictures.
    const QByteArray bytes = Jpeg(portrait);
    if (bytes.isEmpty()) return false;
    return m_facade.updatePortrait(asyncArgs(), group, static_cast<uint32_t>(bytes.size()),
                                   reinterpret_cast<const uint8_t*>(bytes.constData())) == 0;
}

QString IMPGroupReader::getGroupSpaceURLWithGroupHandle(int group) {
    if (!m_facade.groupWebsiteUrl) return QString();
    const std::wstring url = m_facade.groupWebsiteUrl(agent(), group);
    // Both a missing function and an empty address come back as a null string.
    if (url.empty()) return QString();
    return ApplicationUtility::convertwcharString(url);
}

bool IMPGroupReader::upgradeGroupWithGroupHandle(int group) {
    // The pattern of the operations below: a missing facade function stops at the first operand
    // and gives false, and otherwise a return of 0 counts as success. The local records are not
    // touched here; they change when events arrive.
    return m_facade.upgradeGroup && m_facade.upgradeGroup(asyncArgs(), group) == 0;
}

bool IMPGroupReader::deleteGroupMemberWithMemberHandle(int member) {
    return m_facade.deleteMember && m_facade.deleteMember(asyncArgs(), member) == 0;
}

bool IMPGroupReader::deleteGroupWithGroupHandle(int group) {
    return m_facade.deleteGroup && m_facade.deleteGroup(asyncArgs(), group) == 0;
}

bool IMPGroupReader::modifyGroupMemberPermissionWithMemberHandle(int member, int permission) {
    // The permission is narrowed to a signed char, so only values from -128 to 127 arrive
    // unchanged.
    return m_facade.setPermission &&
           m_facade.setPermission(asyncArgs(), member, static_cast<signed char>(permission)) == 0;
}

bool IMPGroupReader::updateGroupInfoWithGroupHandle(int group, const QString& groupName,
                                                    const QString& category, const QString& tags,
                                                    const QString& introduce,
                                                    const QString& bulletin, int approvedType,
                                                    int inviteType, bool enableSearched) {
    if (!m_facade.updateGroupInfo) return false;
    // Packs three settings into one number: approvedType in bits 0 to 7, inviteType in bits 8 to
    // 15 and the search switch in bit 16. With 2, 1 and true this gives 0x2 + 0x100 + 0x10000 =
    // 0x10102. The masks keep a large value from spilling into its neighbour.
    const uint32_t options = (static_cast<uint32_t>(approvedType) & 0xFF) |
                             ((static_cast<uint32_t>(inviteType) & 0xFF) << 8) |
                             (enableSearched ? 0x10000u : 0u);
    const TWide name(groupName), cat(category), tag(tags), intro(introduce), bull(bulletin);
    // A null introduction or bulletin goes out as a null pointer, while an empty one goes out as
    // an empty text. Name, category and tags are always sent as text.
    return m_facade.updateGroupInfo(asyncArgs(), group, name.get(), cat.get(), tag.get(),
                                    introduce.isNull() ? nullptr : intro.get(),
                                    bulletin.isNull() ? nullptr : bull.get(), options) == 0;
}

bool IMPGroupReader::approveInviteGroupJoinWithInvitedJoinInput(
    const _QzApproveInviteJoinInput* input, int decision, const QString& description) {
    if (!input || !m_facade.approveInviteJoin) return false;
    // Without a user array both ends of the range are the same null pointer, which gives an empty
    // list whatever the count says.
    const std::vector<int32_t> users(input->users,
                                     input->users ? input->users + input->count : input->users);
    // Only the group, inviter and users come from the input. The answer and its text are those
    // passed as arguments.
    return approveInviteGroupJoinWithGroupHandle(input->handle, input->inviter,
                                                 std::vector<int>(users.begin(), users.end()),
                                                 decision, description);
}

bool IMPGroupReader::approveInviteGroupJoinWithGroupHandle(int group, int inviter,
                                                           const std::vector<int>& invited,
                                                           int decision,
                                                           const QString& description) {
    if (!m_facade.approveInviteJoin) return false;
    const std::vector<int32_t> users(invited.begin(), invited.end());
    // The input struct holds bare pointers into this text and the users vector, so both must last
    // until the call returns.
    const TWide note(description);
    _QzApproveInviteJoinInput in;
    in.handle = group;
    in.inviter = inviter;
    in.users = users.empty() ? nullptr : users.data();
    in.count = static_cast<uint32_t>(users.size());
    in.approveAdvice = decision;
    in.note = note.get();
    return m_facade.approveInviteJoin(asyncArgs(), in) == 0;
}

bool IMPGroupReader::approveGroupJoinWithGroupHandle(int group, int decisionMemberHandle,
                                                     int decision, const QString& description) {
    Q_UNUSED(description);  // the service takes no text with the decision
    // The decision is narrowed to a signed char and must lie between -128 and 127.
    return m_facade.handleJoin && m_facade.handleJoin(asyncArgs(), group, decisionMemberHandle,
                                                      static_cast<signed char>(decision), 0) == 0;
}

bool IMPGroupReader::acceptGroupInvitationWithGroupHanle(int group, int inviterHandle) {
    return answerGroupInvitationWithGroupHandle(group, inviterHandle, true);
}

bool IMPGroupReader::answerGroupInvitationWithGroupHandle(int group, int inviterHandle,
                                                          bool accept) {
    return m_facade.handleInvite &&
           m_facade.handleInvite(asyncArgs(), group, inviterHandle, accept) == 0;
}

bool IMPGroupReader::inviteBuddyToJoinGroupWithBuddyHandleArray(const std::vector<int>& buddies,
                                                                int group) {
    // With nobody to invite, no request is made and the answer is false.
    if (buddies.empty() || !m_facade.inviteFriends) return false;
    return m_facade.inviteFriends(asyncArgs(), std::vector<int32_t>(buddies.begin(), buddies.end()),
                                  group) == 0;
}

bool IMPGroupReader::shieldGroupMemberWithMemberHandle(int member) {
    return m_facade.blockMember && m_facade.blockMember(agent(), member) == 0;
}

bool IMPGroupReader::updatePersonalGroupInfoWithGroupHandle(int group, int member,
                                                            const QString& nickname,
                                                            uint32_t smsReceivePolicy,
                                                            uint32_t messageReceivePolicy) {
    if (!m_facade.updatePersonalInfo) return false;
    const TWide nick(nickname);
    return m_facade.updatePersonalInfo(asyncArgs(), group, member, nick.get(), smsReceivePolicy,
                                       messageReceivePolicy) == 0;
}

bool IMPGroupReader::createGroupWithGroupName(const QString& groupName,
                                              const QImage& groupPortraitImage,
                                              const QString& category, const QString& tags,
                                              const QString& introduce, int approvedType,
                                              bool enableSearched) {
    if (groupName.isEmpty() || !m_facade.createGroup) return false;
    // A group made without a picture gets the default avatar, encoded in the same way as a chosen
    // one.
    const QByteArray picture =
        Jpeg(groupPortraitImage.isNull() ? IMImages::image("avatar_default_group").toImage()
                                         : groupPortraitImage);
    // These texts and the picture above own the memory that the input struct points into, so they
    // have to stay in scope until createGroup returns.
    const TWide name(groupName), cat(category), tag(tags), intro(introduce);
    _QzCreatePGroupInput in;
    in.name = name.get();
    // An empty category or empty tags go out as null, meaning absent, whereas the introduction is
    // always sent as a text, if need be an empty one.
    in.category = cat.orNull();
    in.tags = tag.orNull();
    in.introduce = intro.get();
    in.approvedType = static_cast<char>(approvedType);
    in.enableSearched = enableSearched;
    in.reservedByte1 = 1;
    in.reservedByte2 = 1;
    in.portraitLength = static_cast<uint32_t>(picture.size());
    in.portraitBytes = reinterpret_cast<const uint8_t*>(picture.constData());
    return m_facade.createGroup(asyncArgs(), in) == 0;
}

bool IMPGroupReader::searchGroupByConditionWithKeywords(const QString& keywords,
                                                        const QString& category,
                                                        const QString& tags) {
    if (!m_facade.searchGroups) return false;
    const TWide key(keywords), cat(category), tag(tags);
    _QzSearchPGroupInput in;
    // An empty condition is sent as null, so it counts as absent and not as a search for an empty
    // text.
    in.keywords = key.orNull();
    in.category = cat.orNull();
    in.tags = tag.orNull();
    // Always asks for page 1; this method offers no way to request a later one.
    in.pageNo = 1;
    return m_facade.searchGroups(asyncArgs(), in) == 0;
}

bool IMPGroupReader::searchGroupWithGroupID(uint32_t groupID) {
    return m_facade.searchGroupById && m_facade.searchGroupById(asyncArgs(), groupID) == 0;
}

bool IMPGroupReader::retireGroupWithGroupHandle(int group) {
    return m_facade.quitGroup && m_facade.quitGroup(asyncArgs(), group) == 0;
}

bool IMPGroupReader::undoApplyForJoinGroupWithGroupURI(const QString& uri) {
    if (uri.isEmpty() || !m_facade.cancelApplyJoin) return false;
    const TWide u(uri);
    return m_facade.cancelApplyJoin(asyncArgs(), u.get()) == 0;
}

bool IMPGroupReader::applyForJoinGroupWithGroupURI(const QString& uri, const QString& groupName,
                                                   const QString& description) {
    if (uri.isEmpty() || !m_facade.applyJoin) return false;
    const TWide u(uri), name(groupName), desc(description);
    // The facade takes the description before the group name, the reverse of this method's own
    // parameters. Both are wide strings, so a swap would still compile.
    return m_facade.applyJoin(asyncArgs(), u.get(), desc.get(), name.get()) == 0;
}

bool IMPGroupReader::subscribeGroupWithGroupHandle(int group) {
    // Wraps the one handle in a list, as the facade opens groups in batches.
    return m_facade.openGroups && m_facade.openGroups(agent(), {group}) == 0;
}

void IMPGroupReader::subscribeGroups() {
    // Covers every group that has a node, visible or not, in one request. The subscribed flag is
    // not set here but in handleGroupLoadStatusChangedWithAgent, when the status for each group
    // arrives.
    if (!m_facade.openGroups || m_groupNodeDict.empty()) return;
    std::vector<int32_t> groups;
    for (const auto& [handle, node] : m_groupNodeDict) groups.push_back(handle);
    m_facade.openGroups(agent(), groups);
}
