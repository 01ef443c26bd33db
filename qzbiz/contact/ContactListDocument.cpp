// The contact-list document (registration answer and "_Contacts.dat") and the
// contact details cache ("_ContactsInfo.dat").
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qzbiz/contact/ContactManagerImpl.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using namespace contactxml;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlTextWriter;

namespace {

// The chat friends' own buddy list, never sent to the service.
const wchar_t kChatFriendGroupName[] = L"聊天好友";

// Formats into a fixed buffer of 128 wide characters. The terminator takes one, so at most 127
// characters of text fit. vswprintf returns a negative number when the text does not fit, and the
// caller then gets an empty string, not a cut one. Keep the formats passed here short.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

// A document read from a data file; null (and logged) when it does not parse.
std::unique_ptr<CXmlDocument> ParseFile(const std::wstring& text, const wchar_t* what) {
    // The elements callers reach through the returned document live inside it, so the caller has
    // to keep the pointer for as long as it uses any element.
    auto document = std::make_unique<CXmlDocument>();
    try {
        document->LoadXml(text);
    } catch (const qzsys::xml::CXmlException& error) {
        ClientLogger::BizError(L"Contact", std::wstring(what) + L" unreadable",
                               error.ToErrorMessage());
        return nullptr;
    }
    return document;
}

}  // namespace

// Returns the existing group or creates it on the spot, so callers may call it for each chat
// friend without making duplicates. The added signal is raised only when the group was really
// created and `raise` is set; silent merges pass false.
CContactManagerImpl::GroupPtr CContactManagerImpl::EnsureChatFriendGroup(bool raise) {
    if (auto group = m_groups.FindContactGroup(CContactGroup::kChatFriendGroupId)) return group;
    auto group =
        std::make_shared<CContactGroup>(kChatFriendGroupName, CContactGroup::kChatFriendGroupId);
    m_groups.Add(group);
    if (raise) RaiseGroup(m_facade->m_groupAddedSignal, group);
    return group;
}

// The contact part of a merge, kept between slices: the list's elements by user id in
// document order (a later element of a user replacing an earlier one; an entry's element is
// cleared once it has been applied), and the contacts that were in memory when it began.
struct CContactManagerImpl::TContactMerge {
    bool raise = false;
    // The elements are plain pointers into the XML document, so that document must outlive the
    // merge. A null pointer marks an entry that has already been applied.
    std::vector<std::pair<std::wstring, const CXmlElement*>> ordered;
    // Maps a user id to its index in `ordered`. The indexes hold because entries of `ordered` are
    // overwritten or cleared in place and none is erased.
    std::unordered_map<std::wstring, size_t> byUserId;
    // Holds shared pointers of its own, so contacts can be removed from the live list while this
    // copy is being walked, and each stays alive until its turn.
    std::vector<ContactPtr> existing;
    // The next positions to handle in `existing` and `ordered`. They survive from slice to slice,
    // which is how a merge resumes where it stopped.
    size_t existingAt = 0;
    size_t orderedAt = 0;
};

// A registration merge under way.
struct CContactManagerImpl::TListMerge {
    const CXmlElement* list = nullptr;
    // Keeps alive whatever owns the document `list` points into. Its type does not matter here;
    // releasing it before the merge ends would leave `list` and the element pointers in `contacts`
    // dangling.
    std::shared_ptr<const void> keep;
    std::wstring version;
    std::function<void()> done;
    TContactMerge contacts;
    // Set once all contacts have been applied. The next ContinueMerge then skips the contact work
    // and goes straight to the closing steps.
    bool contactsDone = false;
    // The list's change count as the last slice left it: any other count means someone else
    // changed the list in between, and the contacts are merged again from the start.
    uint64_t changes = 0;
};

namespace {

// The registration answer's list, or null when it has none.
const CXmlElement* RegistrationList(const CXmlElement* results) {
    return Child(Child(results, L"user-info"), L"contact-list");
}

}  // namespace

void CContactManagerImpl::LoadContactListFromReg(const CXmlElement* results) {
    // A merge still under way must be completed first: it sets the list's version as its last
    // step, and the comparison below has to be made against that version, not the one from before
    // it.
    FinishMerge();
    const CXmlElement* list = RegistrationList(results);
    if (!list) return;
    const std::wstring version = Attr(*list, L"version");
    // A new version without buddies or chat friends is a list whose contacts
    // were all deleted: it empties the list like any other new version.
    if (m_contacts.Compare(version) == 0) return;
    MergeWholeList(*list, version);
}

// The order matters. Groups come first because applying a buddy drops group ids that have no group
// yet, and the closing steps come last because blacklist entries look up their contacts in the
// merged list.
void CContactManagerImpl::MergeWholeList(const CXmlElement& list, const std::wstring& version) {
    MergeGroupListNode(list, false);
    MergeContactListNode(list, false);
    CloseListMerge(list, version);
}

// The last part of both the immediate and the sliced merge. It expects groups and contacts to be
// merged already.
void CContactManagerImpl::CloseListMerge(const CXmlElement& list, const std::wstring& version) {
    auto& blacklist = m_contacts.GetBlackList();
    // ParseBlackListNode only adds entries or removes those marked for removal, so for a complete
    // list the old entries are emptied out first; otherwise entries the new list no longer names
    // would stay.
    while (!blacklist.empty()) {
        // The id is copied because the entry may be destroyed by the removal. If removal by id
        // does not succeed, the front entry is popped directly, so each pass shortens the list and
        // the loop ends.
        const std::wstring userId = blacklist.front()->m_userId;
        if (!m_contacts.RemoveFromBlackListById(userId)) blacklist.pop_front();
    }
    ParseBlackListNode(list);
    ParseAllowListNode(list);
    // Set only now that the whole list is in place, since both registration loads skip a list
    // whose version compares equal. It must also precede the save below, which copies the version
    // into the file.
    m_contacts.SetVersion(version);
    // The sign-in waits for this list: its file is written on the store's writer thread.
    SaveContactListToLocalImpl(true);
    m_loaded = true;
}

// The sliced counterpart of LoadContactListFromReg. `results` is used after this call returns, so
// `keep` must own the document it belongs to. `done` is scheduled both when there is nothing to
// merge and after a completed merge, so the caller is told in either case.
void CContactManagerImpl::AsyncLoadContactListFromReg(const CXmlElement* results,
                                                      std::shared_ptr<const void> keep,
                                                      std::function<void()> done) {
    FinishMerge();
    const CXmlElement* list = RegistrationList(results);
    const std::wstring version = list ? Attr(*list, L"version") : std::wstring();
    if (!list || m_contacts.Compare(version) == 0) {
        // Handed to the scheduler like the completion of a real merge, so the caller sees the same
        // kind of callback whether or not there was anything to merge.
        if (done) ScheduleMergeWork(std::move(done));
        return;
    }
    auto merge = std::make_shared<TListMerge>();
    merge->list = list;
    merge->keep = std::move(keep);
    merge->version = version;
    merge->done = std::move(done);
    // The buddy lists are few: they are merged at once, before any contact needs them.
    MergeGroupListNode(*list, false);
    BeginContactMerge(merge->contacts, *list);
    // Taken after the contacts in memory were copied, so the first slice finds the count unchanged
    // and does not start over needlessly.
    merge->changes = m_contacts.GetChangeCount();
    // ContinueMerge works on `m_merge`, so it has to be set before the call. The first slice then
    // runs at once, inside this call.
    m_merge = merge;
    ContinueMerge();
}

// Does one slice of the pending merge and schedules the next. With a slice size of 2 and 5
// contacts to handle, three calls deal with 2, 2 and 1 of them, and a fourth does the closing
// steps. With a slice size of 0 a single call does everything.
void CContactManagerImpl::ContinueMerge() {
    // This local reference keeps the merge, and with it the document behind `list`, alive after
    // `m_merge` is reset further down.
    std::shared_ptr<TListMerge> merge = m_merge;
    if (!merge) return;
    const CXmlElement& list = *merge->list;
    if (!merge->contactsDone) {
        // Between slices other code may add or remove contacts, which makes the copy in `existing`
        // out of date. Continuing with it could miss a contact that was added meanwhile.
        if (m_contacts.GetChangeCount() != merge->changes) {
            // Applying an element twice sets what it set before, so a fresh start over the
            // list as it is now gives what one merge of it would.
            merge->contacts = TContactMerge{};
            BeginContactMerge(merge->contacts, list);
        }
        merge->contactsDone = StepContactMerge(merge->contacts, list, m_mergeSliceSize);
        // Recorded after the slice, because the slice's own additions and removals may move the
        // count and must not look like somebody else's change.
        merge->changes = m_contacts.GetChangeCount();
        // The closing steps (the blacklist finds its contacts through the whole list's index,
        // and the file's copy of the list is taken) are a slice of their own.
        if (m_mergeSliceSize != 0 || !merge->contactsDone) {
            std::weak_ptr<CContactManagerImpl*> alive = m_alive;
            // The queued work may run after the manager is gone, or after this merge was finished,
            // dropped or replaced by another. The weak pointer covers the first case and the
            // comparison with `m_merge` the others; in each of them the work does nothing.
            ScheduleMergeWork([alive, merge] {
                if (auto self = alive.lock(); self && (*self)->m_merge == merge)
                    (*self)->ContinueMerge();
            });
            return;
        }
    }
    // Cleared before the closing steps, so a FinishMerge reached from within them finds no merge
    // and cannot close this one twice. It also ends the loop in FinishMerge.
    m_merge.reset();
    CloseListMerge(list, merge->version);
    if (merge->done) ScheduleMergeWork(std::move(merge->done));
}

// Completes a pending merge before returning. Methods that load a list call it first, so that two
// merges do not interleave. The `done` of the finished merge is still scheduled, not lost.
void CContactManagerImpl::FinishMerge() {
    while (std::shared_ptr<TListMerge> merge = m_merge) {
        const size_t slice = m_mergeSliceSize;
        // Zero means no limit to a slice and no separate closing slice, so the ContinueMerge below
        // runs through to the end. The configured size is put back right after it.
        m_mergeSliceSize = 0;
        ContinueMerge();
        m_mergeSliceSize = slice;
    }
}

// Abandons the merge without its closing steps. Contacts already applied stay as they are, but the
// version is not set, so the same list still counts as new when it arrives again. `done` is
// scheduled all the same, so a caller waiting for it is not left hanging.
void CContactManagerImpl::DropMerge() {
    std::shared_ptr<TListMerge> merge = std::exchange(m_merge, nullptr);
    if (merge && merge->done) ScheduleMergeWork(std::move(merge->done));
}

// An installed scheduler takes precedence over the session's dispatcher. Both receive the work by
// move, so the caller must not use it afterwards.
void CContactManagerImpl::ScheduleMergeWork(std::function<void()> work) {
    if (m_mergeScheduler) {
        m_mergeScheduler(std::move(work));
        return;
    }
    m_session->GetFuncDispatcher().QueueFunctionAfterDrain(std::move(work));
}

// Returns false when the file is empty, does not parse or lacks the expected elements. All of this
// is checked before the first merge step, so a failed load leaves the groups and contacts
// untouched.
bool CContactManagerImpl::LoadContactListFromLocalImpl() {
    FinishMerge();
    const std::wstring text = persistence::load_persistence_user_data(
        persistence::persistence_user_contacts, CurrentUserId());
    if (text.empty()) return false;
    auto document = ParseFile(text, L"_Contacts.dat");
    if (!document) return false;
    const CXmlElement* root = document->RootElement();
    if (!root || root->Value() != L"results") return false;
    const CXmlElement* contacts = Child(root, L"contacts");
    if (!contacts) return false;
    MergeGroupListNode(*contacts, false);
    MergeContactListNode(*contacts, false);
    ParseBlackListNode(*contacts);
    ParseAllowListNode(*contacts);
    // The stored version is what a later registration answer is compared with: if it is equal, the
    // answer's list is skipped and the one from the file stays in use.
    m_contacts.SetVersion(Attr(*contacts, L"version"));
    // The details are matched to contacts by address or user id, so the list has to be merged
    // first. The result is ignored on purpose of the flow here: without a details file the contact
    // list still counts as loaded.
    LoadContactsInfoFromLocal();
    m_loaded = true;
    return true;
}

namespace {

// What the contact-list file holds, copied out of the live contacts so that the text can be
// made away from them (on the store's writer thread).
struct TContactListSnapshot {
    struct Entry {
        // For a chat friend only the type, user id, address and local name are filled in; the
        // other fields keep these defaults and are not written.
        int type = 0;
        std::wstring userId, uri, localName, lists, permission;
        int relationStatus = 0;
        int32_t readVersion = 0;
        bool onlineNotify = false;
    };
    struct Blocked {
        std::wstring userId, uri, localName;
    };
    std::wstring version;
    std::vector<std::pair<int32_t, std::wstring>> groups;
    std::vector<Entry> contacts;
    std::vector<Blocked> blacklist;
    std::vector<std::wstring> allowList;
};

// Builds the text from the snapshot alone and touches no manager state, which is what allows it to
// run on another thread. It writes the long element and attribute names that the merge methods
// accept beside the short ones; a name changed here must be changed in the reader too.
std::wstring ContactListText(const TContactListSnapshot& list) {
    std::wstring text;
    CXmlTextWriter w(&text);
    w.WriteStartElement(L"results");
    w.WriteStartElement(L"contacts");
    w.WriteAttributeString(L"version", list.version);
    w.WriteStartElement(L"buddy-lists");
    for (const auto& [id, name] : list.groups) {
        w.WriteStartElement(L"buddy-list");
        w.WriteAttributeString(L"id", id);
        w.WriteAttributeString(L"name", name);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteStartElement(L"buddies");
    // Written as they always were: an empty container keeps its end tag.
    w.WriteRawText({});
    for (const auto& c : list.contacts) {
        // The snapshot holds buddies, robots and chat friends in one sequence. It is walked twice,
        // each pass picking the types for its own section.
        if (c.type != CONTACT_TYPE_BUDDY && c.type != CONTACT_TYPE_ROBOT) continue;
        w.WriteStartElement(L"buddy");
        w.WriteAttributeString(L"user-id", c.userId);
        w.WriteAttributeString(L"uri", c.uri);
        w.WriteAttributeString(L"local-name", c.localName);
        w.WriteAttributeString(L"buddy-lists", c.lists);
        w.WriteAttributeString(L"relation-status", c.relationStatus);
        w.WriteAttributeString(L"permission-values", c.permission);
        // Robots are written without these two attributes.
        if (c.type == CONTACT_TYPE_BUDDY) {
            w.WriteAttributeString(L"mivra-read-version", c.readVersion);
            w.WriteAttributeString(L"online-notify", c.onlineNotify ? L"1" : L"0");
        }
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteStartElement(L"mobile-buddies");
    w.WriteEndElement();
    w.WriteStartElement(L"chat-friends");
    w.WriteRawText({});
    for (const auto& c : list.contacts) {
        if (c.type != CONTACT_TYPE_CHAT_FRIEND) continue;
        w.WriteStartElement(L"chat-friend");
        w.WriteAttributeString(L"user-id", c.userId);
        w.WriteAttributeString(L"uri", c.uri);
        // The reader takes a chat friend's local name too; without it the name would not
        // survive a restart.
        w.WriteAttributeString(L"local-name", c.localName);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteStartElement(L"blacklist");
    for (const auto& entry : list.blacklist) {
        w.WriteStartElement(L"blocked");
        w.WriteAttributeString(L"user-id", entry.userId);
        w.WriteAttributeString(L"uri", entry.uri);
        w.WriteAttributeString(L"local-name", entry.localName);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteStartElement(L"allow-list");
    for (const auto& uri : list.allowList) {
        w.WriteStartElement(L"contact");
        w.WriteAttributeString(L"uri", uri);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    return text;
}

}  // namespace

// Copies everything the file needs while still on the calling thread, and only then makes the
// text, either here or on the writer thread. Reading the live contacts inside the background
// function instead would race with changes made to them meanwhile.
void CContactManagerImpl::SaveContactListToLocalImpl(bool inBackground) {
    // Shared ownership lets the background function hold the snapshot after this method has
    // returned, and without copying it.
    auto list = std::make_shared<TContactListSnapshot>();
    list->version = m_contacts.GetVersion();
    for (const auto& g : m_groups.GetGroups()) list->groups.emplace_back(g->GetId(), g->GetName());
    list->contacts.reserve(m_contacts.GetContactsCount());
    for (const auto& c : m_contacts.GetContacts()) {
        const std::wstring& uri = c->GetUri()->GetRaw();
        const int type = c->GetContactType();
        // Contacts of other types, and those without an address, are left out of the file, so they
        // are not there after loading it.
        if (uri.empty() || (type != CONTACT_TYPE_BUDDY && type != CONTACT_TYPE_ROBOT &&
                            type != CONTACT_TYPE_CHAT_FRIEND))
            continue;
        TContactListSnapshot::Entry& e = list->contacts.emplace_back();
        e.type = type;
        e.userId = c->GetInternalId();
        e.uri = uri;
        e.localName = c->GetUserSetName();
        if (type == CONTACT_TYPE_CHAT_FRIEND) continue;
        e.lists = c->GetBelongToGroupsToString();
        e.permission = c->GetContactPermission();
        e.relationStatus = c->GetRelationStatus();
        e.readVersion = c->GetBlogReadVersion();
        e.onlineNotify = c->GetOnlineNotify();
    }
    for (const auto& entry : m_contacts.GetBlackList())
        list->blacklist.push_back({entry->m_userId, entry->m_uri, entry->m_localName});
    // Copies the string itself, not the shared pointer, so the snapshot has nothing in common with
    // the live allow list.
    for (const auto& uri : m_contacts.GetAllowList()) list->allowList.push_back(*uri);
    if (inBackground) {
        m_session->SavePersistenceUserDataInBackground(persistence::persistence_user_contacts,
                                                       [list] { return ContactListText(*list); });
    } else {
        m_session->SavePersistenceUserData(persistence::persistence_user_contacts,
                                           ContactListText(*list));
    }
}

// Makes the groups match the list. With groups 1 and 3 in memory and a list naming 1 and 2, group
// 3 is removed, group 1 is renamed if its name differs, and group 2 is added. A list without a
// `buddy-lists` element changes nothing, while an empty element removes the groups.
void CContactManagerImpl::MergeGroupListNode(const CXmlElement& root, bool raise) {
    const CXmlElement* lists = Child(&root, L"buddy-lists");
    if (!lists) return;
    std::map<int, std::wstring> wanted;
    for (const CXmlElement* e : Children(lists)) {
        // An entry with an `action`, or without an id or a name, is not counted as wanted. If two
        // entries share an id, the later name wins.
        int id = 0;
        if (HasAttr(*e, L"action") || !e->GetAttributeInt(L"id", id) || !HasAttr(*e, L"name"))
            continue;
        wanted[id] = Attr(*e, L"name");
    }
    // A copy, because groups are removed from the manager's own collection during the loop. The
    // chat friends' group gets no special treatment: if it is among these and the list does not
    // name its id, it goes, and ApplyListElement creates it again for the first chat friend.
    const auto groups = m_groups.GetGroups();
    for (const auto& group : groups) {
        auto it = wanted.find(group->GetId());
        if (it == wanted.end()) {
            m_groups.Remove(group);
            if (raise) RaiseGroup(m_facade->m_groupRemovedSignal, group);
            continue;
        }
        if (group->GetName() != it->second) {
            group->SetName(it->second);
            if (raise) RaiseGroup(m_facade->m_groupChangedSignal, group);
        }
        // Whatever is left in `wanted` after this loop has no group in memory yet, and the loop
        // below adds exactly those, in ascending order of id.
        wanted.erase(it);
    }
    for (const auto& [id, name] : wanted) {
        auto group = std::make_shared<CContactGroup>(name, id);
        m_groups.Add(group);
        if (raise) RaiseGroup(m_facade->m_groupAddedSignal, group);
    }
}

// The merge in one go: it uses the same two steps as the sliced one, with no budget limit. `raise`
// decides whether each added and removed contact is signalled.
void CContactManagerImpl::MergeContactListNode(const CXmlElement& root, bool raise) {
    TContactMerge merge;
    merge.raise = raise;
    BeginContactMerge(merge, root);
    StepContactMerge(merge, root, 0);
}

void CContactManagerImpl::BeginContactMerge(TContactMerge& merge, const CXmlElement& root) {
    // A repeated user id keeps its first position but takes the later element. For buddies A and B
    // followed by a chat friend A, `ordered` is A, B, with A pointing to the chat-friend element,
    // so that user ends up as a chat friend.
    auto note = [&](const std::wstring& userId, const CXmlElement* e) {
        auto [it, inserted] = merge.byUserId.emplace(userId, merge.ordered.size());
        if (inserted) {
            merge.ordered.emplace_back(userId, e);
        } else {
            merge.ordered[it->second].second = e;
        }
    };
    for (const CXmlElement* e : Children(Child(&root, L"buddies"))) {
        const std::wstring userId = ShortOrLong(*e, L"i", L"user-id");
        if (!userId.empty()) note(userId, e);
    }
    for (const CXmlElement* e : Children(Child(&root, L"chat-friends"))) {
        const std::wstring userId = ShortOrLong(*e, L"i", L"user-id");
        // A chat friend needs an address as well as a user id to be taken; a buddy needs only the
        // user id.
        if (!userId.empty() && !ShortOrLong(*e, L"u", L"uri").empty()) note(userId, e);
    }
    merge.existing.assign(m_contacts.GetContacts().begin(), m_contacts.GetContacts().end());
    m_contacts.Reserve(merge.ordered.size());
}

// Does up to `budget` units of work, 0 meaning no limit, and returns true once both sequences are
// used up. With 3 contacts in memory, 4 new elements and a budget of 2, the calls handle 2
// contacts, then 1 contact and 1 new element, then 2 new, then 1 new, and the fourth returns true.
bool CContactManagerImpl::StepContactMerge(TContactMerge& merge, const CXmlElement& root,
                                           size_t budget) {
    size_t left = budget == 0 ? SIZE_MAX : budget;
    for (; merge.existingAt < merge.existing.size() && left > 0; ++merge.existingAt, --left) {
        const ContactPtr& contact = merge.existing[merge.existingAt];
        auto it = merge.byUserId.find(contact->GetInternalId());
        // Either the list does not name this contact, or its element was already used by an
        // earlier contact with the same user id. Both lead to removal, so one contact per user id
        // remains of those in memory.
        if (it == merge.byUserId.end() || !merge.ordered[it->second].second) {
            m_contacts.Remove(contact);
            if (merge.raise) RaiseContactRemoved(contact->GetHandle());
            continue;
        }
        ApplyListElement(contact, *merge.ordered[it->second].second, false, merge.raise);
        // Marks the element as used, so the second loop does not create another contact for the
        // same user.
        merge.ordered[it->second].second = nullptr;
    }
    for (; merge.orderedAt < merge.ordered.size() && left > 0; ++merge.orderedAt) {
        const CXmlElement* element = merge.ordered[merge.orderedAt].second;
        // Entries already applied to existing contacts are passed over without using up budget.
        if (!element) continue;
        --left;
        auto contact = std::make_shared<CContact>();
        // The contact is filled in before it is added, so it enters the list with its address and
        // user id set. An element of an unknown name gives no contact, though it has used one unit
        // of budget.
        if (!ApplyListElement(contact, *element, true, merge.raise)) continue;
        m_contacts.Add(contact);
        if (merge.raise) RaiseContactAdded(contact->GetHandle());
    }
    return merge.existingAt == merge.existing.size() && merge.orderedAt == merge.ordered.size();
}

// Applies one list element to a contact and returns false for an element name it does not know,
// leaving the contact unchanged. `isNew` tells that the contact is not in the list yet, so there
// is no key to update for it.
bool CContactManagerImpl::ApplyListElement(const ContactPtr& contact, const CXmlElement& e,
                                           bool isNew, bool raise) {
    const std::wstring_view name = e.Value();
    auto setUri = [&](const std::wstring& uri) {
        // The list finds contacts by address, so its key has to move along with a changed address.
        // This must come before SetUri, since the old key is read from the contact itself.
        if (!isNew && contact->GetUri()->GetRaw() != uri)
            m_contacts.UpdateKey(contact->GetUri()->GetRaw(), uri);
        contact->SetUri(uri);
    };
    if (name == L"buddy" || name == L"b") {
        setUri(ShortOrLong(e, L"u", L"uri"));
        contact->SetInternalId(ShortOrLong(e, L"i", L"user-id"));
        contact->SetUserSetName(ShortOrLong(e, L"n", L"local-name"));
        contact->SetRelationStatus(ToInt(ShortOrLong(e, L"r", L"relation-status")));
        contact->SetBelongToGroups(ShortOrLong(e, L"l", L"buddy-lists"));
        contact->SetOnlineNotify(ToInt(ShortOrLong(e, L"o", L"online-notify")) > 0);
        contact->SetBlogReadVersion(ToInt(ShortOrLong(e, L"f", L"mivra-read-version")));
        contact->SetContactPermission(ShortOrLong(e, L"p", L"permission-values"));
        // The kind of address decides the contact type, so it can only be examined after setUri.
        // For a mobile address the number is taken from the address too. Any other kind leaves the
        // type as it was.
        switch (contact->GetUri()->GetType()) {
            case URI_TYPE_MOBILE:
                contact->SetContactType(CONTACT_TYPE_BUDDY);
                contact->SetProvision(0);
                contact->SetMobileNo(contact->GetUri()->GetId());
                break;
            case URI_TYPE_PERSON:
                contact->SetContactType(CONTACT_TYPE_BUDDY);
                break;
            case URI_TYPE_ROBOT:
                contact->SetContactType(CONTACT_TYPE_ROBOT);
                break;
            default:
                break;
        }
        // Needs the groups already merged: an id whose group does not exist yet would be stripped
        // from the contact here.
        InnerAdjustContactBelongGroup(contact);
        return true;
    }
    if (name == L"chat-friend" || name == L"c") {
        EnsureChatFriendGroup(raise);
        setUri(ShortOrLong(e, L"u", L"uri"));
        contact->SetInternalId(ShortOrLong(e, L"i", L"user-id"));
        contact->SetUserSetName(ShortOrLong(e, L"n", L"local-name"));
        // Replaces whatever groups the contact had, so a buddy that has become a chat friend
        // leaves its former groups.
        contact->SetBelongToGroups(std::set<int32_t>{CContactGroup::kChatFriendGroupId});
        contact->SetContactType(CONTACT_TYPE_CHAT_FRIEND);
        return true;
    }
    return false;
}

// Merges blacklist entries into the current ones. Entries without an `action`, as ContactListText
// writes them, are added silently; those with one raise a signal. Removal goes by user id, whereas
// duplicates are recognised by address.
void CContactManagerImpl::ParseBlackListNode(const CXmlElement& root) {
    const CXmlElement* list = Child(&root, L"blacklist");
    if (!list) return;
    for (const auto& c : m_contacts.GetContacts()) c->SetBlockedHandle(0);
    for (const CXmlElement* e : Children(list)) {
        const std::wstring uri = ShortOrLong(*e, L"u", L"uri");
        const std::wstring userId = ShortOrLong(*e, L"i", L"user-id");
        const std::wstring localName = ShortOrLong(*e, L"n", L"local-name");
        const std::wstring action = Attr(*e, L"action");
        if (action == L"remove") {
            if (userId.empty()) continue;
            if (auto removed = m_contacts.RemoveFromBlackListById(userId))
                RaiseBlacklist(BLACKLIST_REMOVED, removed);
            continue;
        }
        if (m_contacts.FindBlackByUri(uri)) continue;
        auto entry = std::make_shared<CBlockContact>();
        // The contact may be missing, as a blocked user need not be in the list. The entry is kept
        // with its own id, address and name, and the loop at the end tries again to find the
        // contact.
        entry->m_contact = userId.empty() ? nullptr : m_contacts.FindContactByUserId(userId);
        entry->m_uri = uri;
        entry->m_userId = userId;
        entry->m_localName = localName;
        const int32_t handle = m_contacts.AddToBlackList(entry);
        if (entry->m_contact) entry->m_contact->SetBlockedHandle(handle);
        if (!action.empty()) RaiseBlacklist(BLACKLIST_ADDED, entry);
    }
    // Entries that stayed keep their contacts marked: the reset above is only
    // there to drop the marks of entries that went.
    for (const auto& entry : m_contacts.GetBlackList()) {
        if (!entry->m_contact && !entry->m_userId.empty())
            entry->m_contact = m_contacts.FindContactByUserId(entry->m_userId);
        // An entry holds its contact by shared pointer, so it can still refer to one that has
        // since been removed from the list; such a contact is not marked.
        if (entry->m_contact && m_contacts.Contains(entry->m_contact))
            entry->m_contact->SetBlockedHandle(entry->m_handle);
    }
}

// Replaces the allow list instead of merging into it: addresses from before are cleared first.
void CContactManagerImpl::ParseAllowListNode(const CXmlElement& root) {
    auto& allow = m_contacts.GetAllowList();
    allow.clear();
    for (const CXmlElement* e : Children(Child(&root, L"allow-list"))) {
        if (!HasAttr(*e, L"uri")) break;
        allow.push_back(std::make_shared<std::wstring>(Attr(*e, L"uri")));
    }
}

// Names the sections wanted from the service. With `withVersion` the request also carries the
// version of the list held now; without it the request says nothing about what is already in
// memory.
std::wstring CContactManagerImpl::GenerateGetContactListXmlBody(bool withVersion) const {
    std::wstring text;
    CXmlTextWriter w(&text);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    if (withVersion) w.WriteAttributeString(L"version", m_contacts.GetVersion());
    w.WriteStartElement(L"buddy-lists");
    w.WriteEndElement();
    w.WriteStartElement(L"buddies");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    w.WriteStartElement(L"mobile-buddies");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    for (const wchar_t* name : {L"chat-friends", L"blacklist", L"allow-list"}) {
        w.WriteStartElement(name);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    return text;
}

// Drops group ids that have no group, except 0 and the chat friends' id, which are kept either
// way. With only group 1 existing, the ids 0, 1 and 7 become 0 and 1.
void CContactManagerImpl::InnerAdjustContactBelongGroup(const ContactPtr& contact) {
    auto groups = contact->GetBelongToGroups();
    const size_t before = groups.size();
    for (auto it = groups.begin(); it != groups.end();) {
        if (*it != 0 && *it != CContactGroup::kChatFriendGroupId && !m_groups.FindContactGroup(*it))
            it = groups.erase(it);
        else
            ++it;
    }
    // `groups` is a local copy, so it has to be written back; since ids are only erased, an
    // unchanged size means there is nothing to write.
    if (groups.size() != before) contact->SetBelongToGroups(groups);
}

// --- the details cache

bool CContactManagerImpl::ParseContactInfoNode(const CXmlElement* element, bool fromCache) {
    // The user id is required even when the contact can be found by address. The address is tried
    // first and may create a contact, while the user id only finds one that exists. The return
    // value tells whether the element was applied to a contact, not whether anything changed.
    if (!element) return false;
    const std::wstring uri = Attr(*element, L"uri");
    const std::wstring userId = Attr(*element, L"user-id");
    if (userId.empty()) return false;
    ContactPtr contact;
    if (!uri.empty()) contact = m_contacts.FindOrCreateContact(uri);
    if (!contact) contact = m_contacts.FindContactById(userId);
    if (!contact) return false;

    // Read before the name is cleared below; the loop compares the new name with it to decide
    // whether the name changed.
    const std::wstring oldName = contact->GetName();
    // These details are cleared first so that one missing from the element does not keep an old
    // value. The nickname, sid, portrait checksum, score level, register email, carrier and nation
    // are not cleared, so they survive when their attribute is absent.
    contact->SetMobileNo(L"");
    contact->SetName(L"");
    contact->SetWorkEmail(L"");
    contact->SetPersonalEmail(L"");
    contact->SetOtherEmail(L"");
    contact->SetHomePhone(L"");
    contact->SetWorkPhone(L"");
    contact->SetOtherPhone(L"");
    contact->SetCompany(L"");
    contact->SetCompanyWebSite(L"");
    contact->SetJobTitle(L"");
    contact->SetCity(L"");
    contact->SetProvince(L"");
    contact->SetBirthDate(_QzSimpleDate{});
    contact->SetBirthDateValid(false);
    contact->SetGender(0);
    contact->SetLunarAnimal(0);
    contact->SetHoroscope(0);
    contact->SetBloodType(0);
    contact->GetCarrierRegion() = TRegion{};
    contact->GetUserRegion() = TRegion{};
    // The clearing above also took the number that a mobile address supplies, so it is restored
    // here. A `mobile-no` attribute replaces it in the loop.
    if (contact->GetUri()->GetType() == URI_TYPE_MOBILE)
        contact->SetMobileNo(contact->GetUri()->GetId());

    // Collects what changed for the signal at the end; it has no effect for an element from the
    // cache.
    uint32_t mask = 0;
    for (const auto* a = element->FirstAttribute(); a; a = a->Next()) {
        const std::wstring_view name = a->Name();
        const std::wstring value(a->Value());
        if (name == L"version") {
            contact->SetVersion(value);
        } else if (name == L"user-id") {
            contact->SetInternalId(value);
        } else if (name == L"register-email") {
            contact->SetRegisterMail(value);
        } else if (name == L"carrier") {
            contact->SetCarrier(value);
        } else if (name == L"nation") {
            contact->SetUserNationality(value);
        } else if (name == L"province") {
            contact->SetProvince(value);
        } else if (name == L"city") {
            contact->SetCity(value);
        } else if (name == L"job-title") {
            contact->SetJobTitle(value);
        } else if (name == L"home-phone") {
            contact->SetHomePhone(value);
        } else if (name == L"work-phone") {
            contact->SetWorkPhone(value);
        } else if (name == L"other-phone") {
            contact->SetOtherPhone(value);
        } else if (name == L"personal-email") {
            contact->SetPersonalEmail(value);
        } else if (name == L"work-email") {
            contact->SetWorkEmail(value);
        } else if (name == L"other-email") {
            contact->SetOtherEmail(value);
        } else if (name == L"company") {
            contact->SetCompany(value);
        } else if (name == L"company-website") {
            contact->SetCompanyWebSite(value);
        } else if (name == L"sid") {
            // An empty value is ignored, so it does not wipe a sid that is already known.
            if (!value.empty()) contact->SetSid(value);
        } else if (name == L"mobile-no") {
            contact->SetMobileNo(value);
        } else if (name == L"impresa") {
            contact->GetPresence().SetMoodPhrase(value);
        } else if (name == L"nickname") {
            if (contact->SetNickName(value)) mask |= CONTACT_CHANGED_GENERAL;
        } else if (name == L"name") {
            contact->SetName(value);
            if (value != oldName) mask |= CONTACT_CHANGED_GENERAL;
        } else if (name == L"gender") {
            contact->SetGender(ToInt(value));
        } else if (name == L"lunar-animal") {
            contact->SetLunarAnimal(ToInt(value));
        } else if (name == L"horoscope") {
            contact->SetHoroscope(ToInt(value));
        } else if (name == L"blood-type") {
            contact->SetBloodType(ToInt(value));
        } else if (name == L"basic-service-status") {
            contact->SetProvision(ToInt(value));
        } else if (name == L"birth-date") {
            std::vector<std::wstring> parts;
            qzsys::txtutil::wcs_split(value, L"-", parts);
            // "1990-02-03" gives year 1990, month 2, day 3. Text that does not split into three
            // parts leaves the blank date set above.
            if (parts.size() == 3) {
                _QzSimpleDate date;
                date.year = static_cast<int16_t>(ToInt(parts[0]));
                date.month = static_cast<int16_t>(ToInt(parts[1]));
                date.day = static_cast<int16_t>(ToInt(parts[2]));
                contact->SetBirthDate(date);
            }
        } else if (name == L"birthday-valid") {
            contact->SetBirthDateValid(ToInt(value) == 1);
        } else if (name == L"carrier-region") {
            contact->GetCarrierRegion().Read(value);
        } else if (name == L"user-region") {
            contact->GetUserRegion().Read(value);
        } else if (name == L"ivr-enabled") {
            contact->SetIvrEnable(ToInt(value) > 0);
        } else if (name == L"mivra") {
            contact->GetPresence().SetMivraVersion(ToInt(value));
        } else if (name == L"score-level") {
            // The fallback of -1 and the check below mean that an unreadable, zero or negative
            // level leaves the known one in place.
            const int level = ToInt(value, -1);
            if (level > 0 && contact->SetScoreLevel(level)) mask |= CONTACT_CHANGED_DETAILS;
        } else if (name == L"portrait-crc") {
            // The setter comes first in the condition, so the checksum is stored for cached
            // elements as well. Only a checksum changed by an element from outside the cache asks
            // for the portrait and flags the change.
            if (contact->SetPortraitCrc(ToInt(value)) && !fromCache) {
                if (m_portraitRequest) m_portraitRequest(contact);
                mask |= CONTACT_CHANGED_PORTRAIT;
            }
        }
    }

    if (fromCache) {
        if (const CXmlElement* local = Child(element, L"LOCAL")) {
            // The last chat time has to be read before the frequency, because CalcContactFrequency
            // works from both the time and the stored value. A frequency that does not parse
            // counts as 0.
            qzsys::CPcTime lastChat;
            if (HasAttr(*local, L"LastChatTime")) {
                qzsys::CPcTime::FromString(Attr(*local, L"LastChatTime"), lastChat);
                contact->SetLastChatTime(lastChat);
            }
            if (HasAttr(*local, L"ContactFrequency")) {
                double stored = 0;
                if (!qzsys::txtutil::try_parse_wcs_to_val(Attr(*local, L"ContactFrequency"),
                                                          stored))
                    stored = 0;
                contact->SetContactFrequency(CalcContactFrequency(lastChat, stored));
            }
        }
        // Loading the cache ends here without a signal.
        return true;
    }
    // The details flag is added whatever the mask holds, so each element applied from outside the
    // cache raises the signal, even if no value differed.
    RaiseInfoChanged(contact, mask | CONTACT_CHANGED_DETAILS);
    return true;
}

// Writes the attributes of the already open `contact` element, under the names
// ParseContactInfoNode reads. How many depends on the type: the full set for a buddy with
// provision 1 and for a chat friend, two for a buddy with provision 0, two for a robot, and for
// the rest just the leading ones.
void CContactManagerImpl::InnerBuildPersonalNode(CXmlTextWriter& w, const CContact& c) const {
    // A version that did not come from the service is written as empty text.
    w.WriteAttributeString(L"version", c.GetHasServerVersion() ? c.GetVersion() : std::wstring());
    w.WriteAttributeString(L"user-id", c.GetInternalId());
    if (!c.GetUri()->GetRaw().empty()) w.WriteAttributeString(L"uri", c.GetUri()->GetRaw());
    const int type = c.GetContactType();
    if ((type == CONTACT_TYPE_BUDDY && c.GetProvision() == 1) || type == CONTACT_TYPE_CHAT_FRIEND) {
        const _QzSimpleDate& birth = c.GetBirthDate();
        w.WriteAttributeString(L"register-email", c.GetRegisterMail());
        w.WriteAttributeString(L"sid", c.GetSid());
        w.WriteAttributeString(L"name", c.GetName());
        w.WriteAttributeString(L"mobile-no", c.GetMobileNo());
        w.WriteAttributeString(L"nickname", c.GetNickName());
        w.WriteAttributeString(L"gender", c.GetGender());
        w.WriteAttributeString(L"impresa", c.GetPresence().GetMoodPhrase());
        // Padded with zeros, so 3 February 1990 becomes "1990-02-03". The reader splits it at the
        // hyphens and needs exactly three parts.
        w.WriteAttributeString(L"birth-date",
                               Format(L"%04d-%02d-%02d", birth.year, birth.month, birth.day));
        w.WriteAttributeString(L"birthday-valid", c.IsBirthDateValid() ? L"1" : L"0");
        w.WriteAttributeString(L"carrier", c.GetCarrier());
        w.WriteAttributeString(L"carrier-region", c.GetCarrierRegion().Text());
        w.WriteAttributeString(L"user-region", c.GetUserRegion().Text());
        w.WriteAttributeString(L"nation", c.GetUserNationality());
        w.WriteAttributeString(L"province", c.GetProvince());
        w.WriteAttributeString(L"city", c.GetCity());
        w.WriteAttributeString(L"job-title", c.GetJobTitle());
        w.WriteAttributeString(L"lunar-animal", c.GetLunarAnimal());
        w.WriteAttributeString(L"horoscope", c.GetHoroScope());
        w.WriteAttributeString(L"blood-type", c.GetBloodType());
        w.WriteAttributeString(L"portrait-crc", c.GetPortraitCrc());
        w.WriteAttributeString(L"ivr-enabled", c.GetIvrEnable() ? L"1" : L"0");
        w.WriteAttributeString(L"basic-service-status", c.GetProvision());
        w.WriteAttributeString(L"home-phone", c.GetHomePhone());
        w.WriteAttributeString(L"work-phone", c.GetWorkPhone());
        w.WriteAttributeString(L"other-phone", c.GetOtherPhone());
        w.WriteAttributeString(L"personal-email", c.GetPersonalEmail());
        w.WriteAttributeString(L"work-email", c.GetWorkEmail());
        w.WriteAttributeString(L"other-email", c.GetOtherEmail());
        w.WriteAttributeString(L"company", c.GetCompany());
        w.WriteAttributeString(L"company-website", c.GetCompanyHomePage());
        w.WriteAttributeString(L"mivra", c.GetPresence().GetMivraVersion());
        w.WriteAttributeString(L"email-binding-alias", c.GetMobileEmailAlias());
        w.WriteAttributeString(L"score-level", c.GetScoreLevel());
    } else if (type == CONTACT_TYPE_BUDDY && c.GetProvision() == 0) {
        w.WriteAttributeString(L"name", c.GetName());
        w.WriteAttributeString(L"mobile-no", c.GetMobileNo());
    } else if (type == CONTACT_TYPE_ROBOT) {
        w.WriteAttributeString(L"nickname", c.GetNickName());
        w.WriteAttributeString(L"portrait-crc", c.GetPortraitCrc());
    }
}

// Writes what is known only on this computer as a child element. ParseContactInfoNode reads it
// back only for elements from the cache.
void CContactManagerImpl::InnerBuildLocalNode(CXmlTextWriter& w, const CContact& c) const {
    w.WriteStartElement(L"LOCAL");
    w.WriteAttributeString(L"LastChatTime",
                           qzsys::qz_date_time_to_string(c.GetLastChatTime().ToLocalDateTime(),
                                                         qzsys::EDateFormat_DateTime));
    w.WriteAttributeString(L"ContactFrequency", Format(L"%2f", c.GetContactFrequency()));
    w.WriteEndElement();
}

// Rewrites the whole details file from the contacts in memory, whatever their type, and makes the
// text on the calling thread.
void CContactManagerImpl::SaveContactInfoToLocal() {
    std::wstring text;
    CXmlTextWriter w(&text);
    w.WriteStartElement(L"results");
    w.WriteStartElement(L"contacts");
    for (const auto& c : m_contacts.GetContacts()) {
        w.WriteStartElement(L"contact");
        // The attributes must be written before the `LOCAL` child, because an element takes
        // attributes only until its first child is started.
        InnerBuildPersonalNode(w, *c);
        InnerBuildLocalNode(w, *c);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    m_session->SavePersistenceUserData(persistence::persistence_user_contacts_info, text);
}

// Applies the cached details to the contacts through the same parser as the service's answers, in
// its silent mode. False means that there was no usable file; an entry that cannot be matched is
// passed over and does not affect the result.
bool CContactManagerImpl::LoadContactsInfoFromLocal() {
    const std::wstring text = persistence::load_persistence_user_data(
        persistence::persistence_user_contacts_info, CurrentUserId());
    if (text.empty()) return false;
    auto document = ParseFile(text, L"_ContactsInfo.dat");
    if (!document) return false;
    const CXmlElement* contacts = Child(Child(document.get(), L"results"), L"contacts");
    if (!contacts) return false;
    for (const CXmlElement* e : Children(contacts)) {
        if (e->Value() == L"contact") ParseContactInfoNode(e, true);
    }
    return true;
}

void CContactManagerImpl::SaveContactInfo_Tick() {
    // A tick while not logged on writes nothing, so the details file stays as it was.
    if (HasLogon()) SaveContactInfoToLocal();
}

}  // namespace qzbiz
