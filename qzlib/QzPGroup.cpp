// The personal-group queries and operations of the client interface. Records are filled from
// the manager's objects on the main thread; every text is copied into the query-result heap
// under the returned record, so a client that keeps a record past the next core event reads
// its own copy, never a changed or freed core string.
#include "qzlib/QzPGroup.h"

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzlib/QzCoreInternal.h"

namespace {

using qzbiz::CPersonalGroup;
using qzbiz::CPGroupMember;
using qzbiz::CPGroupTopic;
using GroupPtr = std::shared_ptr<CPersonalGroup>;
using MemberPtr = std::shared_ptr<CPGroupMember>;

// Leading decimal digits as an unsigned number; 0 when the text starts otherwise.
uint32_t LeadingNumber(const std::wstring& text) {
    // A number up to 4294967295 times ten plus nine fits in 64 bits, so the sum cannot wrap before
    // the range test sees it. The text "120ab" gives 120; "ab120" and an empty text give 0.
    uint64_t n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        n = n * 10 + static_cast<uint64_t>(c - L'0');
        // Clamps instead of wrapping: "4294967296" comes back as 4294967295. Testing after every
        // digit also keeps a very long run of digits from overflowing the 64-bit sum.
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n);
}

// Converts a core time into the client's date record in local time. The fields are set by
// position, so the order here must follow the record's declaration, with the day of the week ahead
// of the day of the month.
_QzDateTime LocalTime(const qzsys::CPcTime& time) {
    const qzsys::_QzDateTime t = time.ToLocalDateTime();
    return _QzDateTime{t.year, t.month,  t.day_of_week, t.day_of_month,
                       t.hour, t.minute, t.second,      t.millisecond};
}

// The root is the address later given to qz_free, not necessarily the record that receives the
// pointer. For an element of a list it has to be the list, because the elements are never freed on
// their own.
const wchar_t* Copy(const void* root, const std::wstring& text) {
    return qzlib::qz_copy_text(root, text);
}

// Turns an unknown agent into a null manager, so callers need one test for both. The pointer is
// borrowed from the session and does not keep it alive.
qzbiz::CPGroupManager* Groups(const std::shared_ptr<qzbiz::CSession>& session) {
    return session ? &session->GetPGroupManager() : nullptr;
}

// Serves both list elements and single records. For an element, root is the list and out a slot in
// its array; for a single record both are the same object.
void FillGroup(const void* root, const CPersonalGroup& g, _QzPGroup& out) {
    // Clears the whole record first, so the fields this function does not set, such as
    // provinceCode and maxGroupRank, read as null or 0.
    out = _QzPGroup{};
    out.handle = g.GetHandle();
    // The core keeps the id as text and the client takes a number, so an id that does not begin
    // with a digit is reported as 0.
    out.groupID = LeadingNumber(g.GetId());
    out.uri = Copy(root, g.GetUri()->GetRaw());
    out.name = Copy(root, g.GetDisplayName());
    out.category = Copy(root, g.Category());
    out.tags = Copy(root, g.Tags());
    out.introduce = Copy(root, g.Introduce());
    out.bulletin = Copy(root, g.Bulletin());
    out.portraitCRC = static_cast<uint32_t>(g.PortraitCrc());
    out.totalMemberCount = static_cast<uint32_t>(g.GetCurMemCount());
    out.onlineMemberCount = static_cast<uint32_t>(g.GetOnlineMemebersCount());
    out.maxMemberCount = static_cast<uint32_t>(g.GetLimitMemCount());
    out.activity = LeadingNumber(g.GroupActivity());
    out.groupRank = LeadingNumber(g.GroupRank());
    out.groupType = static_cast<char>(g.GetPGroupType());
    out.identity = static_cast<char>(g.GetIdentity());
    out.approvedType = static_cast<char>(g.ApprovedType());
    out.inviteType = static_cast<char>(g.InviteType());
    out.enableSearched = g.Searchable();
    out.creationTime = LocalTime(g.CreateDate());
}

// The member's contact: the one with its address, else one made for its service id, so that
// every member has a handle for portraits and chats.
int32_t MemberContactHandle(qzbiz::CSession& session, const CPGroupMember& m,
                            std::shared_ptr<qzbiz::CContact>* found) {
    qzbiz::CContactCollection* list = session.GetContactManager().GetContactList();
    if (!list) return 0;
    // The lookup by address comes first because a contact found here also carries the name the
    // user gave it, which FillMember reads through the output pointer.
    auto contact = list->FindContactByUri(m.m_uri.GetRaw());
    // Set before the fallback below, so the caller sees only a contact found by address. When one
    // has to be made, the output stays as the first lookup left it, null included.
    if (found) *found = contact;
    // A contact without a handle is of no use to the client, so it falls through to the lookup by
    // service id as if none had been found.
    if (contact && contact->GetHandle() != 0) return contact->GetHandle();
    // This can add a contact to the list, so a member query is not purely a read: asking for a
    // group's members may create contacts for those that had none.
    auto made = list->FindOrCreateContact(qzbiz::COrvUri::CreateSidUri(m.m_uri.GetId()).GetRaw());
    return made ? made->GetHandle() : 0;
}

void FillMember(qzbiz::CSession& session, const void* root, const CPGroupMember& m,
                _QzPGroupMember& out) {
    out = _QzPGroupMember{};
    // A member with a negative identity leaves the record cleared. In a list its slot still
    // counts, so a client can meet an element whose handles are all 0 and whose texts are null.
    if (m.m_identity < 0) return;
    std::shared_ptr<qzbiz::CContact> contact;
    // Runs before the texts are filled because localName below depends on the contact it finds.
    out.buddyHandle = MemberContactHandle(session, m, &contact);
    out.groupHandle = m.m_groupHandle;
    out.memberHandle = m.m_memberHandle;
    out.identity = static_cast<char>(m.m_identity);
    out.internalID = Copy(root, m.m_userId);
    out.memberName = Copy(root, m.m_orvNickName);
    out.isVIP = m.m_hasService;
    out.isOnline = m.m_online;
    // Copied only when there is one, so the field keeps the null from the reset and the client can
    // tell that the member has no name of its own in this group.
    if (!m.m_nickName.empty()) out.nickname = Copy(root, m.m_nickName);
    // A contact found by address wins even if its user-set name is empty; the name stored with the
    // member is used only when no such contact exists.
    out.localName = Copy(root, contact ? contact->GetUserSetName() : m.m_localName);
    out.sID = Copy(root, m.m_uri.GetId());
    out.uri = Copy(root, m.m_uri.GetRaw());
}

// The flag picks which of the topic's two addresses goes into url. A negative recommend keeps the
// topic's own recommend type, while 0 or more replaces it.
void FillTopic(const void* root, const CPGroupTopic& t, bool serviceAddress, int recommend,
               _QzTopic& out) {
    out = _QzTopic{};
    out.title = Copy(root, t.GetTitle());
    out.url = Copy(root, serviceAddress ? t.GetUri().GetRaw() : t.GetTopicUrl());
    out.topicID = Copy(root, t.GetTopicId());
    out.topicType = static_cast<char>(t.GetTopicType());
    // With recommend 1 the record says 1 whatever the topic holds; with -1 a topic whose own type
    // is 0 is reported as 0.
    out.recommendType = static_cast<char>(recommend < 0 ? t.GetRecommendType() : recommend);
    out.createDate = LocalTime(t.CreateDate());
}

// A list record over an array held in the heap under the record.
template <class List, class Element>
List* NewList(size_t count, Element*& array) {
    // The list is created first because its address is the key for the array and for every text
    // copied later. One qz_free on the list then releases them all together.
    auto* list = new List{};
    array = qzlib::qz_allocate_array<Element>(list, count);
    return list;
}

// Frees a list with its array, texts and any nested arrays, all of which were allocated under the
// list's address.
template <class List>
void FreeList(List* list) {
    if (!list) return;
    // Must come before the delete: the held memory is found through the record's address, which a
    // new record could take over once this one is gone.
    qzlib::qz_free(list);
    delete list;
}

// The counterpart for single records, where the texts were copied with the record itself as root.
template <class Record>
void FreeRecord(Record* record) {
    if (!record) return;
    qzlib::qz_free(record);
    delete record;
}

// Shared by the own and the recommended group queries. An empty vector gives null rather than a
// list with a zero count.
_QzPGroupList* GroupList(const std::vector<GroupPtr>& groups) {
    if (groups.empty()) return nullptr;
    _QzPGroup* array = nullptr;
    auto* list = NewList<_QzPGroupList>(groups.size(), array);
    list->groups = array;
    list->count = static_cast<uint32_t>(groups.size());
    // A null group skips its slot but is still counted, so index i in the record matches index i
    // in the manager's vector.
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i]) FillGroup(list, *groups[i], array[i]);
    return list;
}

// Takes the group by pointer rather than by handle, so it also serves a searched group that the
// manager does not hold.
_QzPortrait* PortraitOf(qzbiz::CSession& session, const GroupPtr& group) {
    qzbiz::PortraitEntryPtr entry;
    bool present = false;
    // The guard returns only a result code, so the entry and the present flag come out through
    // captured variables. They keep their initial null and false if the lookup does not finish.
    const int result = qzlib::guarded(L"QzQueryGroupPortrait", [&] {
        present = session.GetPortraitManager().GetGroupPortrait(group, entry);
        return QZ_OK;
    });
    // Three outcomes give null alike: a failed lookup, a portrait not present, and a null entry.
    // The record is created only after this test, so nothing needs freeing here.
    if (result != QZ_OK || !present || !entry) return nullptr;
    auto* portrait = new _QzPortrait{};
    // The record points at the entry's bytes: the entry is kept with it.
    qzbiz::PortraitEntryPtr* kept = nullptr;
    // Stores a second shared pointer to the entry in the heap under the portrait. Without it the
    // bytes could go away when the local pointer is released on return.
    qzlib::qz_allocate(portrait, kept, entry);
    portrait->crc = entry->m_checksum;
    portrait->image.count = static_cast<uint32_t>(entry->m_image.size());
    // The image is not copied; the pointer leads into the shared entry and is valid as long as the
    // kept pointer is, that is until the portrait is freed.
    portrait->image.bytes = reinterpret_cast<const uint8_t*>((*kept)->m_image.data());
    return portrait;
}

}  // namespace

extern "C" {

// Null covers an unknown agent, an empty group list and a failure inside the guard, so the client
// cannot tell these apart from the result.
_QzPGroupList* QzQueryPGroupList(int32_t agent) {
    return qzlib::guarded_value<_QzPGroupList*>(L"QzQueryPGroupList", nullptr, [&] {
        auto* groups = Groups(qzlib::find_session(agent));
        return groups ? GroupList(groups->GetGroupList()) : nullptr;
    });
}
void QzFreePGroupList(_QzPGroupList* list) { FreeList(list); }

_QzPGroup* QzQueryPGroupInfo(int32_t agent, int32_t handle) {
    // The lambda names its return type because it returns both nullptr and a record pointer, which
    // the compiler could not deduce to one type.
    return qzlib::guarded_value<_QzPGroup*>(L"QzQueryPGroupInfo", nullptr, [&]() -> _QzPGroup* {
        auto* groups = Groups(qzlib::find_session(agent));
        if (!groups || handle == 0) return nullptr;
        auto group = groups->FindPGroup(static_cast<int>(handle));
        if (!group) return nullptr;
        auto* record = new _QzPGroup{};
        // The record is its own root here, so the texts hang on the same address that
        // QzFreePGroupInfo passes on.
        FillGroup(record, *group, *record);
        return record;
    });
}
void QzFreePGroupInfo(_QzPGroup* group) { FreeRecord(group); }

// Gives the same record layout as QzQueryPGroupList, taken from the manager's recommended groups.
_QzPGroupList* QzQueryRecommendPGroup(int32_t agent) {
    return qzlib::guarded_value<_QzPGroupList*>(L"QzQueryRecommendPGroup", nullptr, [&] {
        auto* groups = Groups(qzlib::find_session(agent));
        return groups ? GroupList(groups->GetRecommendGroupList()) : nullptr;
    });
}
void QzFreeRecommendPGroup(_QzPGroupList* list) { FreeList(list); }

_QzPGroupMemberList* QzQueryPGroupMembers(int32_t agent, int32_t handle) {
    return qzlib::guarded_value<_QzPGroupMemberList*>(
        L"QzQueryPGroupMembers", nullptr, [&]() -> _QzPGroupMemberList* {
            // The session is held in a local for the whole query, because filling a member needs
            // its contact manager as well as the group manager.
            auto session = qzlib::find_session(agent);
            if (!session || handle == 0) return nullptr;
            auto group = session->GetPGroupManager().FindPGroup(static_cast<int>(handle));
            // Before the member list is loaded the vector is empty and the result is null, the
            // same as for an unknown group.
            if (!group || group->Members().empty()) return nullptr;
            const auto& members = group->Members();
            _QzPGroupMember* array = nullptr;
            auto* list = NewList<_QzPGroupMemberList>(members.size(), array);
            list->members = array;
            list->count = static_cast<uint32_t>(members.size());
            // Slots follow the group's member order. A null member leaves its slot unfilled and
            // still counts.
            for (size_t i = 0; i < members.size(); ++i)
                if (members[i]) FillMember(*session, list, *members[i], array[i]);
            return list;
        });
}
void QzFreePGroupMembers(_QzPGroupMemberList* list) { FreeList(list); }

_QzPGroupMember* QzQueryPGroupMemberInfo(int32_t agent, int32_t handle) {
    return qzlib::guarded_value<_QzPGroupMember*>(
        L"QzQueryPGroupMemberInfo", nullptr, [&]() -> _QzPGroupMember* {
            auto session = qzlib::find_session(agent);
            if (!session) return nullptr;
            // A zero handle is not rejected beforehand, unlike in the group queries; the lookup
            // decides.
            auto member = session->GetPGroupManager().FindPGroupMember(static_cast<int>(handle));
            if (!member) return nullptr;
            auto* record = new _QzPGroupMember{};
            // A member with a negative identity still gives a record, but a cleared one, so a
            // non-null result does not prove that the handles are set.
            FillMember(*session, record, *member, *record);
            return record;
        });
}
void QzFreePGroupMemberInfo(_QzPGroupMember* member) { FreeRecord(member); }

_QzPGroupPersonalInfo* QzQueryPGroupPersonalInfo(int32_t agent, int32_t handle) {
    return qzlib::guarded_value<_QzPGroupPersonalInfo*>(
        L"QzQueryPGroupPersonalInfo", nullptr, [&]() -> _QzPGroupPersonalInfo* {
            auto session = qzlib::find_session(agent);
            if (!session || handle == 0) return nullptr;
            auto group = session->GetPGroupManager().FindPGroup(static_cast<int>(handle));
            if (!group) return nullptr;
            auto* info = new _QzPGroupPersonalInfo{};
            info->groupHandle = handle;
            info->groupNickname = Copy(info, group->GroupNickName());
            info->smsReceivePolicy = group->SmsPolicy() ? 1u : 2u;
            // Going through a signed 32-bit value keeps a negative policy recognisable: -1 becomes
            // 4294967295. QzUpdatePGroupPersonalInfo keeps only the low byte, 255, which turns
            // back into -1.
            info->messageReceivePolicy =
                static_cast<uint32_t>(static_cast<int32_t>(group->MessagePloicy()));
            const auto& user = session->GetUserManager().GetCurrentUser();
            // The user's own membership is found by service id. Without a signed-in user, an id,
            // or a loaded member entry, memberHandle stays 0 and the rest of the record is still
            // returned.
            if (user && !user->GetSid().empty()) {
                if (auto own = group->FindGroupMemberPtrBySid(user->GetSid()))
                    info->memberHandle = own->m_memberHandle;
            }
            return info;
        });
}
void QzFreePGroupPersonalInfo(_QzPGroupPersonalInfo* info) { FreeRecord(info); }

_QzTopicList* QzQueryPGroupTopics(int32_t agent, int32_t handle) {
    return qzlib::guarded_value<_QzTopicList*>(
        L"QzQueryPGroupTopics", nullptr, [&]() -> _QzTopicList* {
            auto* groups = Groups(qzlib::find_session(agent));
            if (!groups || handle == 0) return nullptr;
            auto group = groups->FindPGroup(static_cast<int>(handle));
            if (!group) return nullptr;
            // An upper bound for the array, since null topics in either map are skipped while
            // filling.
            const size_t count = group->RecommendTopics().size() + group->NewTopics().size();
            if (count == 0) return nullptr;
            _QzTopic* array = nullptr;
            auto* list = NewList<_QzTopicList>(count, array);
            list->topics = array;
            list->count = static_cast<uint32_t>(count);
            // One running index over both maps keeps the filled elements contiguous, with the
            // recommended topics first. A topic present in both maps appears twice, once with
            // recommendType 1 and once with 0.
            size_t i = 0;
            for (const auto& [id, topic] : group->RecommendTopics())
                if (topic) FillTopic(list, *topic, true, 1, array[i++]);
            for (const auto& [id, topic] : group->NewTopics())
                if (topic) FillTopic(list, *topic, true, 0, array[i++]);
            // Lowers the count to what was really filled. With three recommended and two new
            // topics, one of them null, the array has five slots and the count becomes 4.
            list->count = static_cast<uint32_t>(i);
            return list;
        });
}
void QzFreePGroupTopics(_QzTopicList* list) { FreeList(list); }

_QzTopic* QzQueryPGroupTopic(int32_t agent, int32_t handle, const wchar_t* topicId) {
    return qzlib::guarded_value<_QzTopic*>(L"QzQueryPGroupTopic", nullptr, [&]() -> _QzTopic* {
        auto* groups = Groups(qzlib::find_session(agent));
        if (!groups || handle == 0 || !topicId || !*topicId) return nullptr;
        auto group = groups->FindPGroup(static_cast<int>(handle));
        if (!group) return nullptr;
        std::shared_ptr<CPGroupTopic> topic;
        // Recommended topics are searched first, so an id in both maps gives the recommended one.
        // A null entry does not end the search; the new topics are still tried.
        for (const auto* map : {&group->RecommendTopics(), &group->NewTopics()}) {
            auto it = map->find(topicId);
            if (it != map->end() && it->second) {
                topic = it->second;
                break;
            }
        }
        if (!topic) return nullptr;
        auto* record = new _QzTopic{};
        // Unlike the list query, this reports the topic's web address and its own recommend type,
        // so the same topic can show a different url and recommendType here.
        FillTopic(record, *topic, false, -1, *record);
        return record;
    });
}
void QzFreePGroupTopic(_QzTopic* topic) { FreeRecord(topic); }

_QzTopicList* QzQueryTopics(int32_t agent) {
    return qzlib::guarded_value<_QzTopicList*>(L"QzQueryTopics", nullptr, [&]() -> _QzTopicList* {
        auto* groups = Groups(qzlib::find_session(agent));
        if (!groups) return nullptr;
        // These topics belong to the manager as a whole and not to one group, so no handle is
        // needed.
        const auto& topics = groups->GetRecommendTopicList();
        if (topics.empty()) return nullptr;
        _QzTopic* array = nullptr;
        auto* list = NewList<_QzTopicList>(topics.size(), array);
        list->topics = array;
        list->count = static_cast<uint32_t>(topics.size());
        // Positions are kept: a null topic leaves its slot unfilled and the count is not lowered,
        // unlike in QzQueryPGroupTopics.
        for (size_t i = 0; i < topics.size(); ++i)
            if (topics[i]) FillTopic(list, *topics[i], false, -1, array[i]);
        return list;
    });
}
void QzFreeTopics(_QzTopicList* list) { FreeList(list); }

_QzPGroupCategoryList* QzQueryPGroupCategories(int32_t agent) {
    return qzlib::guarded_value<_QzPGroupCategoryList*>(
        L"QzQueryPGroupCategories", nullptr, [&]() -> _QzPGroupCategoryList* {
            auto* groups = Groups(qzlib::find_session(agent));
            if (!groups) return nullptr;
            const auto& categories = groups->GetCategorys();
            if (categories.empty()) return nullptr;
            _QzPGroupCategory* array = nullptr;
            auto* list = NewList<_QzPGroupCategoryList>(categories.size(), array);
            list->categories = array;
            list->count = static_cast<uint32_t>(categories.size());
            for (size_t i = 0; i < categories.size(); ++i) {
                const auto& top = categories[i];
                array[i].categoryID = Copy(list, top->Id());
                array[i].name = Copy(list, top->Name());
                const auto& children = top->ChildList();
                // Without children the element's children and childCount are left untouched.
                if (children.empty()) continue;
                // Children live in the same heap entry, freed with the list.
                _QzPGroupCategory* kids =
                    qzlib::qz_allocate_array<_QzPGroupCategory>(list, children.size());
                // Only the two texts of a child are copied; anything below the second level is not
                // read.
                for (size_t k = 0; k < children.size(); ++k) {
                    kids[k].categoryID = Copy(list, children[k]->Id());
                    kids[k].name = Copy(list, children[k]->Name());
                }
                // The texts and the child array both use the list as root, so
                // QzFreePGroupCategories needs no walk through the levels.
                array[i].children = kids;
                array[i].childCount = static_cast<uint32_t>(children.size());
            }
            return list;
        });
}
void QzFreePGroupCategories(_QzPGroupCategoryList* list) { FreeList(list); }

// Runs without a guard of its own, since PortraitOf guards the portrait lookup.
_QzPortrait* QzGetPGPortrait(int32_t agent, int32_t handle) {
    auto session = qzlib::find_session(agent);
    if (!session || handle == 0) return nullptr;
    auto group = session->GetPGroupManager().FindPGroup(static_cast<int>(handle));
    return group ? PortraitOf(*session, group) : nullptr;
}
void QzFreePGPortrait(_QzPortrait* portrait) { FreeRecord(portrait); }

_QzWebUrl* GetGroupWebsiteUrl(int32_t agent, int32_t handle) {
    auto session = qzlib::find_session(agent);
    if (!session || handle == 0) return nullptr;
    auto group = session->GetPGroupManager().FindPGroup(static_cast<int>(handle));
    if (!group) return nullptr;
    constexpr int32_t kGroupSpacePage = 1009;
    _QzWebUrl* redirect = QzQuerySsiRedirectUrl(agent, kGroupSpacePage);
    // Taken into a string of our own before the redirect record is freed, because its url goes
    // with it. A null record and a null url both end as an empty address.
    std::wstring address = redirect && redirect->url ? redirect->url : L"";
    QzFreeSsiRedirectUrl(redirect);
    // Tested only after the free, so this early return leaves no redirect record behind.
    if (address.empty()) return nullptr;
    // The parameter is joined with an ampersand, so the redirect address has to carry a query
    // already: one ending in "?a=1" with group id 123 ends in "?a=1&GroupID=123".
    address += L"&GroupID=" + group->GetId();
    auto* url = new _QzWebUrl{};
    url->url = Copy(url, address);
    return url;
}

void QzFreeGroupWebsiteUrl(_QzWebUrl* url) {
    if (!url) return;
    qzlib::qz_free(url);
    delete url;
}

_QzPortrait* QzGetSeachPGPortrait(int32_t agent, const wchar_t* groupUri,
                                  const wchar_t* portraitAddress) {
    auto session = qzlib::find_session(agent);
    if (!session || !groupUri || !portraitAddress) return nullptr;
    // The explicit string selects the lookup by address instead of the one by handle.
    auto group = session->GetPGroupManager().FindPGroup(std::wstring(groupUri));
    // A group already held is answered through its handle, and the portrait address the client
    // passed is then ignored.
    if (group && group->GetHandle() != 0) return QzGetPGPortrait(agent, group->GetHandle());
    // A group made just for this lookup, carrying only the three values set below. It has no
    // handle from the manager and is not added to its list here.
    auto searched = std::make_shared<CPersonalGroup>();
    searched->SetUri(groupUri);
    searched->SetPortraitCrc(-1);
    searched->SetDownloadGroupPortraitHds(portraitAddress);
    return PortraitOf(*session, searched);
}
void QzFreeGetSeachPGPortrait(_QzPortrait* portrait) { FreeRecord(portrait); }

int32_t QzFindOrCreateContactByPGMember(int32_t agent, int32_t handle) {
    return qzlib::guarded_value<int32_t>(L"QzFindOrCreateContactByPGMember", 0, [&]() -> int32_t {
        auto session = qzlib::find_session(agent);
        if (!session || handle == 0) return 0;
        auto member = session->GetPGroupManager().FindPGroupMember(static_cast<int>(handle));
        if (!member) return 0;
        qzbiz::CContactCollection* list = session->GetContactManager().GetContactList();
        if (!list) return 0;
        auto contact = list->FindContactByUri(member->m_uri.GetRaw());
        // Created from the member's own address, whereas MemberContactHandle creates from the
        // service id. The two can therefore name different contacts for a member that had none.
        if (!contact) contact = list->FindOrCreateContact(member->m_uri.GetRaw());
        return contact ? contact->GetHandle() : 0;
    });
}

int QzOpenPGroup(int32_t agent, const int32_t* handles, uint32_t count) {
    // The arguments are judged before the agent, so a null array is an error even when the agent
    // is unknown.
    if (!handles || count == 0) return QZ_BAD_ARGUMENT;
    auto session = qzlib::find_session(agent);
    if (!session) return QZ_OK;
    return qzlib::guarded(L"QzOpenPGroup", [&] {
        auto& manager = session->GetPGroupManager();
        std::vector<GroupPtr> groups;
        // A handle given twice is passed on twice. If no handle is known, the manager is still
        // called, with an empty vector.
        for (uint32_t i = 0; i < count; ++i)
            if (auto g = manager.FindPGroup(static_cast<int>(handles[i]))) groups.push_back(g);
        manager.OpenGroup(groups);
        return QZ_OK;
    });
}

int QzSendPGroupImMessage(int32_t agent, _QzPGroupMessageInput input) {
    auto session = qzlib::find_session(agent);
    if (!session) return QZ_BAD_ARGUMENT;
    if (input.groupHandle == 0 || !input.message || !*input.message) return QZ_BAD_ARGUMENT;
    auto& manager = session->GetPGroupManager();
    if (!manager.FindPGroup(static_cast<int>(input.groupHandle))) return QZ_BAD_ARGUMENT;
    // Success means only that the message was handed to the manager; the outcome of the send is
    // not known when this returns.
    return qzlib::guarded(L"QzSendPGroupImMessage", [&] {
        manager.AsyncSendGroupMessage(input);
        return QZ_OK;
    });
}

int QzSetPGMemberBlock(int32_t agent, int32_t handle) {
    auto session = qzlib::find_session(agent);
    if (!session) return QZ_BAD_ARGUMENT;
    auto& manager = session->GetPGroupManager();
    // Resolved before the guarded call so that an unknown member, including handle 0 if the lookup
    // finds none, is told apart from a failure while blocking.
    auto member = manager.FindPGroupMember(static_cast<int>(handle));
    if (!member) return QZ_BAD_ARGUMENT;
    return qzlib::guarded(L"QzSetPGMemberBlock", [&] {
        manager.SetGroupMemberBlock(member);
        return QZ_OK;
    });
}

}  // extern "C"
