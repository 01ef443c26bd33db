/*
 * Keeps the contact model: a sorted list of groups, the contacts listed in each, and the changes
 * that registered views still have to be told about. The data comes from a catalogue source, by
 * default the client interface. Init loads groups before contacts, because a contact is placed
 * according to the groups that exist. A later update takes a contact out of its groups, refreshes
 * it, places it again and notes the change. Notices gather in a shared list and in lists held per
 * view until Fire merges and delivers them.
 */
#include "Classes/Controller/CContactController.h"

#include <algorithm>

#include "Classes/Adapter/QzAdapter.h"

namespace {

// A null string counts as empty text; building a std::wstring from a null pointer would be
// undefined.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The client interface's lists and records of the current agent.
class CQzCatalogSource : public IContactCatalogSource {
public:
    // An empty vector means that there are no groups, nullopt that the query failed; Init treats
    // the two differently. The names are copied into the result before the list is freed.
    std::optional<std::vector<std::pair<int, std::wstring>>> groups() override {
        _QzContactGroupList* list = QzQueryContactGroupList(qzadapter::get_agent_handle());
        if (!list) return std::nullopt;
        std::vector<std::pair<int, std::wstring>> out;
        for (int32_t i = 0; list->groups && i < list->count; ++i)
            out.emplace_back(list->groups[i].id, Text(list->groups[i].name));
        QzFreeContactGroupList(list);
        return out;
    }
    // The record passed to each belongs to the list, which is freed after the loop, so the
    // callback must copy what it wants to keep.
    bool contacts(const std::function<void(const _QzContactCatalog&)>& each) override {
        _QzContactList* list = QzQueryContactList(qzadapter::get_agent_handle());
        if (!list) return false;
        for (int32_t i = 0; list->contacts && i < list->count; ++i) each(list->contacts[i]);
        QzFreeContactList(list);
        return true;
    }
    // The record is valid only while with runs. False means that with was not called.
    bool catalog(int handle, const std::function<void(const _QzContactCatalog&)>& with) override {
        _QzContactCatalog* c = QzQueryContactCatalog(qzadapter::get_agent_handle(), handle);
        if (!c) return false;
        with(*c);
        QzFreeContactCatalog(c);
        return true;
    }
};

// A function-local static, so it exists whichever caller comes first. It holds null until
// Initialize fills it.
std::unique_ptr<CContactController>& Instance() {
    static std::unique_ptr<CContactController> controller;
    return controller;
}

// Character classes of the group order: other ASCII, digits, letters, everything else.
int CharClass(wchar_t c) {
    if (c >= 128) return 4;
    if (c >= L'0' && c <= L'9') return 2;
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) return 3;
    return 1;
}

// The group counters take any positive presence as online. _GetPresence is narrower and gives 3
// only for the codes it lists.
bool Online(int presence) { return presence > 0; }

}  // namespace

// Records ---------------------------------------------------------------------------------

void TContactInfo::FromBiz(const _QzContactCatalog& c) {
    // The mask describes this one refresh: a field sets its bit if the new value differs from the
    // one held so far, so each comparison has to come before the field is overwritten.
    changeMask = 0;
    const auto text = [this](std::wstring& field, const wchar_t* value, uint32_t bit) {
        const std::wstring v = Text(value);
        if (field != v) changeMask |= bit;
        field = v;
    };
    const auto number = [this](auto& field, auto value, uint32_t bit) {
        if (field != value) changeMask |= bit;
        field = value;
    };
    handle = c.handle;
    text(serviceNumber, c.sid, kServiceNumber);
    text(internalId, c.uid, kInternalId);
    text(localName, c.localName, kLocalName);
    text(nickname, c.nickname, kNickname);
    text(mobileNumber, c.mobileNo, kMobileNumber);
    number(contactType, static_cast<int>(c.contactType), kContactType);
    text(moodPhrase, c.moodPhrase, kMoodPhrase);
    number(clientType, static_cast<int>(c.clientType), kClientType);
    number(presence, static_cast<int>(c.mainPresence), kPresence);
    text(presenceDescription, c.presenceDescription, kPresenceDescription);
    number(blockedHandle, static_cast<int>(c.blockedHandle), kBlockedHandle);
    number(scoreLevel, static_cast<int>(c.scoreLevel), kScoreLevel);
    number(vip, c.isVip, kVip);
    number(relationStatus, static_cast<int>(c.relationStatus), kRelationStatus);
    number(provision, c.basicServiceStatus, kProvision);
    number(carrierCategory, c.carrierCategory, kCarrierCategory);
    number(carrierStatus, c.carrierStatus, kCarrierStatus);
    number(receivesSms, c.isReceiveSms, kReceivesSms);
    // The old membership is kept because UpdateContact also has to notify the groups that the
    // contact has left.
    previousGroups = groups;
    groups.clear();
    for (int32_t i = 0; c.belongToGroups && i < c.groupCount; ++i)
        groups.push_back(c.belongToGroups[i]);
    // The interface names "no group" as the single group 0.
    if (groups.size() == 1 && groups[0] == 0) groups.clear();
    // Has to follow the fields above, since the shown name is chosen from them and depends on type
    // and provision as well.
    BuildShowName();
    BuildPinYin();
    // The order of the groups does not count: going from {1, 2} to {2, 1} sets no bit, while {1,
    // 2} to {1, 3} does, because 2 is gone.
    bool moved = previousGroups.size() != groups.size();
    for (int g : previousGroups)
        moved = moved || std::find(groups.begin(), groups.end(), g) == groups.end();
    if (moved) changeMask |= kGroups;
}

// For type 2 with a mobile number and provision 0 the nickname and service number are passed over,
// and the local name or else the mobile number is shown. In other cases the first non-empty name
// of the list below is taken, and with none the shown name is empty.
void TContactInfo::BuildShowName() {
    if (contactType == 2 && !mobileNumber.empty() && provision == 0) {
        showName = localName.empty() ? mobileNumber : localName;
        return;
    }
    for (const std::wstring* name : {&localName, &nickname, &serviceNumber, &mobileNumber})
        if (!name->empty()) {
            showName = *name;
            return;
        }
    showName.clear();
}

void TContactInfo::BuildPinYin() {
    pinyin.clear();
    for (wchar_t ch : showName)
        if (ch < 128) pinyin.emplace_back();
}

// The single controller ------------------------------------------------------------------

bool CContactController::Initialize(IContactCatalogSource* source) {
    // While a controller exists a further call changes nothing and its source is ignored.
    // Uninitialize has to come first if another source is to be used.
    if (!Instance()) Instance() = std::make_unique<CContactController>(source);
    return true;
}

// Null before Initialize and after Uninitialize, which destroys the controller and so ends the
// life of pointers returned here.
CContactController* CContactController::GetInstance() { return Instance().get(); }

void CContactController::Uninitialize() { Instance().reset(); }

// With m_source null the client interface is used, through one static object.
IContactCatalogSource* CContactController::source() {
    static CQzCatalogSource program;
    return m_source ? m_source : &program;
}

int CContactController::Init() {
    // An account whose contacts are all ungrouped has an empty list of groups, not none.
    LoadCustomGroups();
    // A failed group query ends the loading here. Contacts read now would all fall into the two
    // fixed groups, as no other group is known.
    if (!m_groupsListed) return 0;
    return LoadContacts();
}

// Groups -----------------------------------------------------------------------------------

void CContactController::ResetGroupList() {
    // The fixed groups take places 0 and 1 and must stay at the front: AddGroupToGroupList starts
    // its search at 2, and FindGroupIdx subtracts 2.
    m_groupList.clear();
    m_groupList.push_back(
        std::make_shared<ContactGroup>(ContactGroup{kUngroupedId, L"未分组", {}, 0}));
    m_groupList.push_back(
        std::make_shared<ContactGroup>(ContactGroup{kStrangersId, L"陌生人", {}, 0}));
}

// The list is reset before the query, so after a failure only the two fixed groups are left,
// without members. They are not part of the returned count.
int CContactController::LoadCustomGroups() {
    ResetGroupList();
    const auto groups = source()->groups();
    m_groupsListed = groups.has_value();
    if (!groups) return 0;
    for (const auto& [id, name] : *groups)
        AddGroupToGroupList(std::make_shared<ContactGroup>(ContactGroup{id, name, {}, 0}));
    return static_cast<int>(groups->size());
}

// Sorts by name: the first place that decides does so by character class, then by character code.
// So "1x" stands before "ax", and "B" before "a".
bool CContactController::CompareGroup(const ContactGroup& a, const ContactGroup& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = a.name[i], y = b.name[i];
        if (x == y) continue;
        const int cx = CharClass(x), cy = CharClass(y);
        if (cx != cy) return cx < cy;
        // Two different characters of class 4 do not decide, and the comparison goes on with the
        // next place. If no place decides, the shorter name comes first and then the lower id, so
        // groups with different ids do not tie.
        if (cx < 4) return x < y;
    }
    if (a.name.size() == b.name.size()) return a.id < b.id;
    return a.name.size() < b.name.size();
}

// The binary search needs the part behind the fixed groups to be sorted already. A group whose
// name changes must therefore be taken out and added again.
void CContactController::AddGroupToGroupList(std::shared_ptr<ContactGroup> group) {
    // After the two fixed groups, before the first group the new one sorts before.
    const auto at =
        std::upper_bound(m_groupList.begin() + 2, m_groupList.end(), group,
                         [](const auto& g, const auto& entry) { return CompareGroup(*g, *entry); });
    m_groupList.insert(at, std::move(group));
}

void CContactController::RemoveGroupFromGroupList(int id) {
    const int at = DoFindGroup(id);
    if (at >= 0) m_groupList.erase(m_groupList.begin() + at);
}

// Contacts ---------------------------------------------------------------------------------

int CContactController::LoadContacts() {
    // Members and map are emptied together and then rebuilt by AddContact. If the client interface
    // returns no list, the model stays empty and the result is 0.
    for (auto& g : m_groupList) ClearGroupContactList(*g);
    m_contactMap.clear();
    int count = 0;
    const bool listed = source()->contacts([&](const _QzContactCatalog& c) {
        AddContact(c);
        ++count;
    });
    return listed ? count : 0;
}

void CContactController::AddContact(const _QzContactCatalog& catalog) {
    // A contact the model holds already is placed afresh, not listed twice.
    RemoveContact(catalog.handle);
    auto record = std::make_shared<TContactInfo>();
    // The record has to be filled before it is used: its handle is the map key, and its type and
    // groups decide where it is listed.
    record->FromBiz(catalog);
    m_contactMap[record->handle] = record;
    AddContactToBelongGroups(record);
}

void CContactController::RemoveContact(int handle) {
    const auto it = m_contactMap.find(handle);
    if (it == m_contactMap.end()) return;
    // The groups are worked out from the record itself, so this has to happen before the map entry
    // is erased.
    RemoveContactFromBelongGroups(*it->second);
    m_contactMap.erase(it);
}

// Decides where a contact is listed: under strangers for type 3, otherwise in those of its groups
// that the list holds. With groups {5, 9} of which only 5 exists, the result is {5}. Adding and
// removing both go by this answer, so a contact must leave its groups before its type or
// membership changes.
std::vector<int> CContactController::BelongGroups(const TContactInfo& c) const {
    if (c.contactType == 3) return {kStrangersId};
    if (c.groups.empty()) return {kUngroupedId};
    std::vector<int> out;
    for (int id : c.groups)
        if (DoFindGroup(id) >= 0) out.push_back(id);
    // Listed only in groups the list lacks, a contact would be shown nowhere.
    if (out.empty()) out.push_back(kUngroupedId);
    return out;
}

// onlineCount moves together with members. The presence must not change while the contact is
// listed, or the later subtraction would not match this addition.
void CContactController::AddContactToBelongGroups(const std::shared_ptr<TContactInfo>& c) {
    for (int id : BelongGroups(*c))
        if (auto g = FindGroup(id)) {
            g->members.push_back(c);
            if (Online(c->presence)) ++g->onlineCount;
        }
}

// Looks for the contact by its handle. A group that does not hold it is skipped together with its
// counter, so the count is not lowered for a contact that was not there.
void CContactController::RemoveContactFromBelongGroups(const TContactInfo& c) {
    for (int id : BelongGroups(c)) {
        auto g = FindGroup(id);
        if (!g) continue;
        const auto it = std::find_if(g->members.begin(), g->members.end(),
                                     [&](const auto& m) { return m->handle == c.handle; });
        if (it == g->members.end()) continue;
        g->members.erase(it);
        if (Online(c.presence)) --g->onlineCount;
    }
}

void CContactController::ClearGroupContactList(ContactGroup& group) {
    group.members.clear();
    group.onlineCount = 0;
}

// Changes from the client interface ---------------------------------------------------------

void CContactController::UpdateContact(int handle) {
    // Only notes the changes; delivery is left to the caller. An unknown handle, a failed query or
    // a record of type 0 leaves the model as it is.
    source()->catalog(handle, [&](const _QzContactCatalog& catalog) {
        const auto record = FindContact(handle);
        if (catalog.contactType == 0 || !record) return;
        // Removal goes by the old groups and presence, so it must come before FromBiz overwrites
        // them. Afterwards the contact is placed by its new data.
        RemoveContactFromBelongGroups(*record);
        record->FromBiz(catalog);
        AddContactToBelongGroups(record);
        NoticeContactChange(IContactSubscriber::changed, handle, record->changeMask);
        const auto noteGroups = [this](const std::vector<int>& groups) {
            if (groups.empty()) NoticeGroupChange(IContactSubscriber::changed, kUngroupedId, 2);
            for (int id : groups) NoticeGroupChange(IContactSubscriber::changed, id, 2);
        };
        // The groups joined and the groups left both need a notice, as the members of both have
        // changed. A group that is in both lists still gets one entry, because Notice merges equal
        // kinds and ids.
        noteGroups(record->groups);
        noteGroups(record->previousGroups);
    });
}

// Notices are collected for the whole list before anything is fired, so a view gets at most one
// call for groups and one for contacts, in that order, however many contacts changed.
void CContactController::UpdateContactList(const std::vector<std::pair<int, uint32_t>>& changes) {
    for (const auto& [handle, mask] : changes) UpdateContact(handle);
    FireGroupChange();
    FireContactChange();
}

// Kind 1 adds a contact and kind 2 removes one; other kinds are ignored.
void CContactController::ModifyContact(const _QzContactModifiedArgs& args) {
    std::vector<int> groups;
    if (args.kind == 1) {
        // A contact known from before would still be found after a failed query, so the flag
        // records whether the catalogue was really read.
        bool added = false;
        source()->catalog(args.contact, [&](const _QzContactCatalog& catalog) {
            AddContact(catalog);
            added = true;
        });
        const auto record = FindContact(args.contact);
        if (!added || !record) return;
        NoticeContactChange(IContactSubscriber::added, args.contact, kAllBits);
        groups = BelongGroups(*record);
    } else if (args.kind == 2) {
        const auto record = FindContact(args.contact);
        if (!record) return;
        // Worked out while the record is still there, because these groups get their notices after
        // the removal.
        groups = BelongGroups(*record);
        NoticeContactChange(IContactSubscriber::removed, args.contact, kAllBits);
        // Delivered before the record goes, so that a view can still look the contact up by its
        // handle during the call.
        FireGroupChange();
        FireContactChange();
        RemoveContact(args.contact);
    } else {
        return;
    }
    for (int id : groups) NoticeGroupChange(IContactSubscriber::changed, id, 2);
    FireChange();
}

// Kind 3 renames, 2 removes and 1 adds a group. Renaming or removing an unknown id does nothing,
// nor does adding a known one.
void CContactController::ModifyGroup(int id, const std::wstring& name, int kind) {
    // The two fixed groups are the model's own: the interface neither renames nor removes them.
    const bool fixed = id == kUngroupedId || id == kStrangersId;
    if (kind == 3) {
        const auto group = FindGroup(id);
        if (!group || fixed) return;
        // The name is the sort key, so the group is taken out by its id and inserted again at its
        // new place. The shared pointer keeps the group and its members alive in between.
        group->name = name;
        RemoveGroupFromGroupList(id);
        AddGroupToGroupList(group);
        NoticeGroupChange(IContactSubscriber::changed, id, 1);
        FireChange();
    } else if (kind == 2) {
        if (fixed || DoFindGroup(id) < 0) return;
        // Noted and fired ahead of the erase below, so the group can still be found by its id at
        // that time.
        NoticeGroupChange(IContactSubscriber::removed, id, kAllBits);
        FireChange();
        RemoveGroupFromGroupList(id);
    } else if (kind == 1) {
        if (DoFindGroup(id) >= 0) return;
        AddGroupToGroupList(std::make_shared<ContactGroup>(ContactGroup{id, name, {}, 0}));
        NoticeGroupChange(IContactSubscriber::added, id, kAllBits);
        FireChange();
    }
}

// Lookups and classification ----------------------------------------------------------------

std::shared_ptr<TContactInfo> CContactController::FindContact(int handle) const {
    const auto it = m_contactMap.find(handle);
    return it == m_contactMap.end() ? nullptr : it->second;
}

int CContactController::DoFindGroup(int id) const {
    for (size_t i = 0; i < m_groupList.size(); ++i)
        if (m_groupList[i]->id == id) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<ContactGroup> CContactController::FindGroup(int id) const {
    const int at = DoFindGroup(id);
    return at < 0 ? nullptr : m_groupList[static_cast<size_t>(at)];
}

// Counts from the first group behind the two fixed ones, so that group has index 0.
int CContactController::FindGroupIdx(int id) const {
    const int at = DoFindGroup(id);
    return at < 0 ? -1 : at - 2;
}

// The position counts within the given group, since a contact may be listed in several. It is -1
// if the group or the contact is not found.
int CContactController::FindContactIdx(int groupId, int handle) const {
    const auto g = FindGroup(groupId);
    if (!g) return -1;
    for (size_t i = 0; i < g->members.size(); ++i)
        if (g->members[i]->handle == handle) return static_cast<int>(i);
    return -1;
}

// Folds the types into two: 2 and 5 count as 2, the rest as 3. _GetContactSort chooses its branch
// by this.
int CContactController::_GetContactType(const TContactInfo& c) {
    return c.contactType == 2 || c.contactType == 5 ? 2 : 3;
}

int CContactController::_GetRelationStatus(const TContactInfo& c) {
    return c.relationStatus == 0 || c.relationStatus == 1 ? c.relationStatus : 2;
}

bool CContactController::_GetBaseServ(const TContactInfo& c) { return c.provision == 1; }

int CContactController::_GetPresence(const TContactInfo& c) {
    switch (c.presence) {
        case 100:
        case 150:
        case 300:
        case 400:
        case 500:
        case 600:
        case 800:
        case 850:
            return 3;
        case -1:
            return 1;
        default:
            return 2;
    }
}

// Gives a rank from 1 to 12: contacts folded to type 2 get 1 to 9, the others 10 to 12. Type 5
// with provision 1 and relation status 1 gets 1 at presence 400, 2 at -1 and 4 at 0. With
// provision 0 and relation status 0 it gets 6 if there is a mobile number and 9 if not.
int CContactController::_GetContactSort(const TContactInfo& c) {
    const bool online = _GetPresence(c) == 3;
    if (_GetContactType(c) == 2) {
        if (!_GetBaseServ(c)) {
            if (c.mobileNumber.empty()) return 9;
            return c.relationStatus == 1 ? 3 : c.relationStatus == 0 ? 6 : 8;
        }
        if (c.relationStatus == 0) return 5;
        if (c.relationStatus != 1) return 7;
        return online ? 1 : c.presence == -1 ? 2 : 4;
    }
    if (!_GetBaseServ(c)) return 12;
    return online ? 10 : 11;
}

// The result points into m_views and is valid only until a view is registered or unregistered.
CContactController::ContactView* CContactController::FindView(IContactSubscriber* view) {
    for (auto& v : m_views)
        if (v.view == view) return &v;
    return nullptr;
}

// A new view starts with an "added" notice of id 0 for groups and another for contacts. They are
// held for this view alone, so the other views do not get them.
void CContactController::RegisterView(IContactSubscriber* view, bool paused) {
    m_views.push_back({view, paused, {}, {}});
    NoticeGroupChange(IContactSubscriber::added, 0, kAllBits, view);
    NoticeContactChange(IContactSubscriber::added, 0, kAllBits, view);
    FireChange();
}

void CContactController::UnregisterView(IContactSubscriber* view) {
    m_views.erase(std::remove_if(m_views.begin(), m_views.end(),
                                 [view](const ContactView& v) { return v.view == view; }),
                  m_views.end());
}

// Null pauses delivery to all views at once, a pointer only that view; a view that is not
// registered is ignored.
void CContactController::PauseView(IContactSubscriber* view) {
    if (!view) {
        m_paused = true;
    } else if (ContactView* v = FindView(view)) {
        v->paused = true;
    }
}

// Only clears the flag. What has gathered in the meantime goes out with the next fire.
void CContactController::ResumeView(IContactSubscriber* view) {
    if (!view) {
        m_paused = false;
    } else if (ContactView* v = FindView(view)) {
        v->paused = false;
    }
}

// A change of the same kind and id as a noted one is merged into it by joining the masks: 1 and 2
// become 3. With held null it goes to the shared list. Otherwise it goes to one view's list, with
// the number of shared changes noted before it as its position.
void CContactController::Notice(std::vector<Change>& global, std::list<THeld>* held,
                                Change change) {
    if (!held) {
        for (Change& c : global)
            if (c.kind == change.kind && c.id == change.id) {
                c.mask |= change.mask;
                return;
            }
        global.push_back(change);
        return;
    }
    for (THeld& h : *held)
        if (h.change.kind == change.kind && h.change.id == change.id) {
            h.change.mask |= change.mask;
            // A repeat moves the held change behind all shared changes noted so far.
            h.position = global.size();
            return;
        }
    held->push_back({global.size(), change});
}

void CContactController::NoticeContactChange(IContactSubscriber::et_chane_type kind, int id,
                                             uint32_t mask, IContactSubscriber* view) {
    ContactView* v = view ? FindView(view) : nullptr;
    // A change meant for a view that is not registered is dropped; it must not fall into the
    // shared list, where it would reach all views.
    if (view && !v) return;
    Notice(m_contacts, v ? &v->contacts : nullptr, {kind, id, mask});
}

void CContactController::NoticeGroupChange(IContactSubscriber::et_chane_type kind, int id,
                                           uint32_t mask, IContactSubscriber* view) {
    ContactView* v = view ? FindView(view) : nullptr;
    if (view && !v) return;
    Notice(m_groups, v ? &v->groups : nullptr, {kind, id, mask});
}

// Weaves the held changes of one view into a copy of the shared list. With shared g1, g2 and held
// h1, h2 both at position 1, h1 goes in at 1 and moves h2 to 2, which gives g1, h1, h2, g2. The
// positions in held are altered on the way, so Fire empties that list afterwards.
std::vector<CContactController::Change> CContactController::Prepare(
    const std::vector<Change>& global, std::list<THeld>& held) {
    std::vector<Change> merged = global;
    for (auto it = held.begin(); it != held.end(); ++it) {
        // A position may lie beyond the end when the shared list has been cleared since it was
        // noted. Inserting there would be undefined, so it is cut to the end.
        const size_t at = std::min(it->position, merged.size());
        merged.insert(merged.begin() + static_cast<long>(at), it->change);
        // Every later held change at or after the insertion point moves one place up.
        for (auto later = std::next(it); later != held.end(); ++later)
            if (later->position >= at) ++later->position;
    }
    return merged;
}

void CContactController::Fire(bool contacts) {
    // Returns without clearing anything, so the notices wait in their lists until delivery is
    // resumed.
    if (m_paused) return;
    std::vector<Change>& global = contacts ? m_contacts : m_groups;
    // Goes by index because a view may register another one during its callback, which can move
    // the elements of m_views.
    for (size_t i = 0; i < m_views.size(); ++i) {
        ContactView& v = m_views[i];
        std::list<THeld>& held = contacts ? v.contacts : v.groups;
        std::vector<Change> merged = Prepare(global, held);
        // The held changes are now part of merged; left here, they would be delivered a second
        // time.
        held.clear();
        // The shared list is cleared at the end, so a paused view has to keep the changes in its
        // own list. Up to 99 are kept one by one; from 100 on a single "added" notice with id 0
        // takes their place, the same one that a new view gets.
        if (v.paused) {
            // Held at the head of the next fire (position 0 of a list noted afresh).
            if (merged.size() < 100) {
                for (const Change& c : merged) Notice(global, &held, c);
            } else {
                Notice(global, &held, {IContactSubscriber::added, 0, kAllBits});
            }
            continue;
        }
        if (merged.empty()) continue;
        IContactSubscriber* view = v.view;
        contacts ? view->OnContactChange(merged) : view->OnGroupChange(merged);
    }
    global.clear();
}

void CContactController::FireContactChange() { Fire(true); }
void CContactController::FireGroupChange() { Fire(false); }
