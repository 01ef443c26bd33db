// What the service pushes: list changes made elsewhere, presence, and
// add-buddy applications; also the presence subscription and its countdown.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "qzbiz/contact/ContactAnswer.h"
#include "qzbiz/contact/ContactManagerImpl.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using namespace contactxml;
namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlTextWriter;

namespace {

// The first `event` of a notification body when its type is the one wanted.
const CXmlElement* EventOf(const CXmlDocument* document, const wchar_t* type) {
    // Looks at the first `event` and no further: a body whose first event has another type gives
    // null even if a later one would match. The pointer returned lies inside `document`, so the
    // caller has to keep the document for as long as it uses the event.
    const CXmlElement* event = Child(Child(document, L"events"), L"event");
    if (!event || Attr(*event, L"type") != type) return nullptr;
    return event;
}

// "days.hours:minutes:seconds"; what is missing counts 0. Clamped, so a huge
// day count from the service cannot overflow.
int64_t ParseSmsSpan(const std::wstring& text) {
    // "1.02:30:15" fills the parts with 1, 2, 30 and 15 and gives 86400 + 7200 + 1800 + 15 = 95415
    // seconds. The scan stops at the first mismatch, so a bare "5" counts as five days, 432000
    // seconds.
    long long parts[4] = {0, 0, 0, 0};
    std::string narrow(text.begin(), text.end());
    // The format is plain ASCII, so a '?' put in place of a higher character simply ends the scan
    // there; the parts read before it still count.
    for (char& ch : narrow)
        if (static_cast<unsigned char>(ch) > 127) ch = '?';
    std::sscanf(narrow.c_str(), "%lld.%lld:%lld:%lld", &parts[0], &parts[1], &parts[2], &parts[3]);
    constexpr long long kLimit = 100LL * 365 * 86400;  // a century is "never" enough
    // Clamped before the multiplication: the largest part, 3153600000, times 86400 is about
    // 2.7e14, which a 64-bit value holds easily. The sum is clamped again below, so 40000 days
    // (3456000000 seconds) come out as 3153600000.
    for (long long& p : parts) p = std::clamp(p, -kLimit, kLimit);
    const long long seconds = parts[0] * 86400 + parts[1] * 3600 + parts[2] * 60 + parts[3];
    return std::clamp(seconds, -kLimit, kLimit);
}

}  // namespace

// ---------------------------------------------------------------------------
// List changes made elsewhere

void CContactManagerImpl::DoReceiveSyncUserInfoNotify(const pelq::CPelqRequest& request) {
    // `document` owns the tree that `event` points into, so it must stay in scope until
    // ParseSyncUserInfo has returned.
    auto document = XmlBodyOf(request);
    if (const CXmlElement* event = EventOf(document.get(), L"SyncUserInfo"))
        ParseSyncUserInfo(*event);
}

// Applies an incremental change, in which entries carry an `action`, as opposed to merging a whole
// list. The `contact-list` is expected inside `user-info`; directly under the event it is looked
// for only when there is no `user-info` at all.
void CContactManagerImpl::ParseSyncUserInfo(const CXmlElement& event) {
    const CXmlElement* userInfo = Child(&event, L"user-info");
    const CXmlElement* list = Child(userInfo ? userInfo : &event, L"contact-list");
    if (!list) return;
    // Buddy lists go first because the buddies that follow name them by id. The signals are
    // synchronous, so a slot told of a new buddy can already find a list added by the same
    // notification.
    ParseGroupListNode(*list);
    ParseContactListNode(*list);
    ParseBlackListNode(*list);
    // Stored once the changes it versions are in, so a version never stands
    // for changes that were not applied.
    if (HasAttr(*list, L"version")) m_contacts.SetVersion(Attr(*list, L"version"));
    // Runs with or without a `version` attribute, since the changes above are in memory either
    // way.
    SaveContactListToLocalImpl();
}

// Carries out an action only when it fits the current state: `add` needs an unknown id, `update`
// and `remove` a known one. A repeated notification is therefore harmless: a second `add` for id 5
// finds the list and raises nothing. An id that is no number reads as 0.
void CContactManagerImpl::ParseGroupListNode(const CXmlElement& list) {
    for (const CXmlElement* e : Children(Child(&list, L"buddy-lists"))) {
        if (!HasAttr(*e, L"action")) continue;
        const std::wstring action = Attr(*e, L"action");
        const int id = ToInt(Attr(*e, L"id"));
        const std::wstring name = Attr(*e, L"name");
        auto group = m_groups.FindContactGroup(id);
        if (action == L"update" && group) {
            group->SetName(name);
            RaiseGroup(m_facade->m_groupChangedSignal, group);
        } else if (action == L"add" && !group) {
            group = std::make_shared<CContactGroup>(name, id);
            m_groups.Add(group);
            RaiseGroup(m_facade->m_groupAddedSignal, group);
        } else if (action == L"remove" && group) {
            // Taken out before the event, so a slot no longer finds the list in the collection;
            // the shared pointer in the event keeps the object alive for it. Contacts that name
            // this list are not touched here.
            m_groups.Remove(group);
            RaiseGroup(m_facade->m_groupRemovedSignal, group);
        }
    }
}

// Buddies are handed to one method per action, while chat friends are dealt with in place. An
// entry without its id or action is skipped and the rest of the notification still applies.
void CContactManagerImpl::ParseContactListNode(const CXmlElement& list) {
    for (const CXmlElement* e : Children(Child(&list, L"buddies"))) {
        const std::wstring userId = ShortOrLong(*e, L"i", L"user-id");
        if (userId.empty() || !HasAttr(*e, L"action")) continue;
        const std::wstring action = Attr(*e, L"action");
        if (action == L"remove") {
            DoReceiveDeleteBuddy(userId);
        } else if (action == L"add") {
            DoReceiveAddBuddy(*e, userId);
        } else if (action == L"update") {
            DoReceiveUpdateBuddy(*e, userId);
        }
    }
    const CXmlElement* friends = Child(&list, L"chat-friends");
    // Leaves early when there is no chat friend entry, so that a change of buddies alone does not
    // bring the chat friend list into being.
    if (!friends || Children(friends).empty()) return;
    EnsureChatFriendGroup(false);
    for (const CXmlElement* e : Children(friends)) {
        const std::wstring uri = ShortOrLong(*e, L"u", L"uri");
        const std::wstring userId = ShortOrLong(*e, L"i", L"user-id");
        // Address and id are both required, for `remove` too, although the removal itself searches
        // by id.
        if (uri.empty() || userId.empty() || !HasAttr(*e, L"action")) continue;
        const std::wstring action = Attr(*e, L"action");
        if (action == L"remove") {
            auto contact = m_contacts.FindContactById(userId);
            // The type is checked because the same person may have become a buddy in the meantime;
            // such a contact stays, and the entry is just logged.
            if (contact && contact->GetContactType() == CONTACT_TYPE_CHAT_FRIEND) {
                // The event goes out while the contact is still in the collection, so a slot can
                // look it up by its handle. DoReceiveDeleteBuddy does it the other way round and
                // announces after the removal.
                RaiseContactRemoved(contact->GetHandle());
                DeleteContactFromContactCollection(contact);
            } else {
                ClientLogger::BizError(L"CContactManager::ParseContactListNode(remove action)",
                                       L"联系人列表中找不到此聊友");
            }
        } else if (action == L"add") {
            // Someone on the blacklist is not taken in as a chat friend; the entry is dropped
            // without an event.
            if (m_contacts.FindBlackById(userId)) continue;
            auto contact = std::make_shared<CContact>();
            contact->SetUri(uri);
            contact->SetInternalId(userId);
            contact->SetBelongToGroups(L"-1");
            contact->SetContactType(CONTACT_TYPE_CHAT_FRIEND);
            // Filed before it is announced, so a slot that looks the handle up finds the contact.
            AddContactToContactCollection(contact);
            RaiseContactAdded(contact->GetHandle());
        } else if (action == L"update") {
            auto contact = m_contacts.FindContactById(userId);
            if (contact && contact->GetContactType() == CONTACT_TYPE_CHAT_FRIEND) {
                // Must come before SetUri: the old key is read from the contact's present address,
                // which SetUri replaces.
                m_contacts.UpdateKey(contact->GetUri()->GetRaw(), uri);
                contact->SetUri(uri);
                RaiseInfoChanged(contact, CONTACT_CHANGED_GENERAL);
            }
        }
    }
}

void CContactManagerImpl::DoReceiveDeleteBuddy(const std::wstring& userId) {
    auto contact = m_contacts.FindContactById(userId);
    if (!contact) {
        ClientLogger::BizError(L"CContactManager::DoReceiveDeleteBuddy", L"联系人列表中找不到此人");
        return;
    }
    // The handle is copied first so that the event does not depend on what the removal does to the
    // contact. Slots run when the contact has already left the collection.
    const int32_t handle = contact->GetHandle();
    DeleteContactFromContactCollection(contact);
    RaiseContactRemoved(handle);
}

// Takes a buddy from one of three sources: a contact already listed, a known stranger, or a new
// object. A listed chat friend is turned into a buddy in place, and a buddy whose relation is not
// established is refreshed. The latter two sources are filed and announced as added. A later
// relation status is announced separately as a change.
void CContactManagerImpl::DoReceiveAddBuddy(const CXmlElement& e, const std::wstring& userId) {
    const std::wstring uri = ShortOrLong(e, L"u", L"uri");
    if (uri.empty()) return;
    uint32_t mask = 0;
    bool isNew = false;
    auto contact = m_contacts.FindContactById(userId);
    if (contact) {
        if (contact->GetContactType() == CONTACT_TYPE_CHAT_FRIEND) {
            contact->SetContactType(CONTACT_TYPE_BUDDY);
            contact->GetPresence().SetCount();
            mask = CONTACT_CHANGED_GENERAL;
        } else if (contact->GetContactType() == CONTACT_TYPE_BUDDY &&
                   contact->GetRelationStatus() != RELATION_ESTABLISHED) {
            // A pending buddy is updated silently unless the entry brings a `relation-status`,
            // which sets the mask further down.
            mask = 0;
        } else {
            // An established buddy, or a contact of another type such as a robot, is left entirely
            // alone: no field is overwritten and no details are requested.
            return;
        }
    } else {
        contact = m_contacts.FindStrangerById(userId);
        if (contact) {
            contact->SetContactType(CONTACT_TYPE_BUDDY);
        } else {
            contact = std::make_shared<CContact>();
            contact->SetContactType(CONTACT_TYPE_BUDDY);
            contact->GetPresence().SetCount();
        }
        mask = CONTACT_CHANGED_GENERAL;
        isNew = true;
    }
    contact->SetInternalId(userId);
    // Re-keys a contact that is already filed, while its old address can still be read. One with
    // `isNew` set needs no re-keying, as it is filed further down when it has the new address.
    if (!isNew && contact->GetUri()->GetRaw() != uri)
        m_contacts.UpdateKey(contact->GetUri()->GetRaw(), uri);
    contact->SetUri(uri);
    // Lists, local name and online notice are tested for presence, so an attribute that is there
    // but empty still overwrites the old value. The read version and the permissions below are
    // tested for content, and an empty one keeps what was stored.
    if (HasShortOrLong(e, L"l", L"buddy-lists"))
        contact->SetBelongToGroups(ShortOrLong(e, L"l", L"buddy-lists"));
    if (HasShortOrLong(e, L"n", L"local-name"))
        contact->SetUserSetName(ShortOrLong(e, L"n", L"local-name"));
    if (HasShortOrLong(e, L"o", L"online-notify"))
        contact->SetOnlineNotify(ToInt(ShortOrLong(e, L"o", L"online-notify")) == 1);
    if (const std::wstring f = ShortOrLong(e, L"f", L"mivra-read-version"); !f.empty())
        contact->SetBlogReadVersion(ToInt(f));
    if (const std::wstring p = ShortOrLong(e, L"p", L"permission-values"); !p.empty())
        contact->SetContactPermission(p);
    // The address type has the last word over the buddy type set above, so this has to follow
    // SetUri.
    if (contact->GetUri()->GetType() == URI_TYPE_ROBOT) contact->SetContactType(CONTACT_TYPE_ROBOT);
    // Details are requested for refreshed contacts as well as new ones. Nobody waits for the
    // outcome, hence the null callback.
    AsyncGetContactInfoImpl(contact, nullptr);
    if (isNew) {
        AddContactToContactCollection(contact);
        RaiseContactAdded(contact->GetHandle());
    }
    // A promoted chat friend with a relation status ends with mask 0x201, without one with 0x1. A
    // pending buddy without one stays at 0 and raises nothing. For a new contact the added event
    // has already gone out, so the change event is what tells slots of the relation.
    if (HasShortOrLong(e, L"r", L"relation-status")) {
        contact->SetRelationStatus(ToInt(ShortOrLong(e, L"r", L"relation-status")));
        mask = CONTACT_CHANGED_GENERAL | CONTACT_CHANGED_RELATION;
    }
    if (mask != 0) RaiseInfoChanged(contact, mask);
}

// Writes the fields the entry carries onto a known buddy and raises at most one event. Name, lists
// and permissions count as changed only when they differ; a relation status counts whenever it is
// present; the online notice and the read version are stored without an event.
void CContactManagerImpl::DoReceiveUpdateBuddy(const CXmlElement& e, const std::wstring& userId) {
    auto contact = m_contacts.FindContactById(userId);
    if (!contact) {
        ClientLogger::BizError(L"CContactManager::DoReceiveUpdateBuddy", L"联系人列表中找不到此人");
        return;
    }
    uint32_t mask = 0;
    if (HasShortOrLong(e, L"n", L"local-name")) {
        const std::wstring name = ShortOrLong(e, L"n", L"local-name");
        if (name != contact->GetUserSetName()) {
            contact->SetUserSetName(name);
            mask = CONTACT_CHANGED_GENERAL;
        }
    }
    if (HasShortOrLong(e, L"l", L"buddy-lists")) {
        const std::wstring lists = ShortOrLong(e, L"l", L"buddy-lists");
        if (lists != contact->GetBelongToGroupsToString()) {
            contact->SetBelongToGroups(lists);
            mask = CONTACT_CHANGED_GENERAL;
        }
    }
    if (HasShortOrLong(e, L"r", L"relation-status")) {
        contact->SetRelationStatus(ToInt(ShortOrLong(e, L"r", L"relation-status")));
        // A plain assignment loses nothing, because the general bit is the only one that can be
        // set by now and it is included here.
        mask = CONTACT_CHANGED_GENERAL | CONTACT_CHANGED_RELATION;
    }
    if (HasShortOrLong(e, L"o", L"online-notify"))
        contact->SetOnlineNotify(ToInt(ShortOrLong(e, L"o", L"online-notify")) == 1);
    if (const std::wstring f = ShortOrLong(e, L"f", L"mivra-read-version"); !f.empty())
        contact->SetBlogReadVersion(ToInt(f));
    if (const std::wstring p = ShortOrLong(e, L"p", L"permission-values");
        !p.empty() && p != contact->GetContactPermission()) {
        contact->SetContactPermission(p);
        // Added to the mask rather than assigned, so earlier bits survive: a new name together
        // with new permissions gives 0x11.
        mask |= CONTACT_CHANGED_PERMISSION;
    }
    if (mask != 0) RaiseInfoChanged(contact, mask);
}

// ---------------------------------------------------------------------------
// Presence

void CContactManagerImpl::AsyncSubscribePresenceBatchAllV4Impl(AsyncCallback callback) {
    auto request = MakeRequest(L"SUB", L"PresenceV4");
    // Without a request the remembered call id and sequence stay as they were. The null request
    // still goes to Send below, which fails it at once, so the callback hears of it like any other
    // failure.
    if (request) {
        if (auto callId = request->CallId()) m_subscribeCallId = callId->CallId();
        m_subscribeCSeq = 1;
    }
    // Selects the extra presence parts asked for about buddies. Client tag 1 ends up with
    // "v4default;multi-client;PCGame;PCMusic"; tag 4 and any tag not listed add nothing. PCGame
    // and PCMusic are the names ParseContactPresenceChanged later matches in the `t` attribute.
    std::wstring suffix;
    switch (CFramework::Instance().GetGlobalConfigManager().GetClientTag()) {
        case 1:
            suffix = L"PCGame;PCMusic";
            break;
        case 2:
            suffix = L"PCGame";
            break;
        case 3:
            suffix = L"PCMusic";
            break;
        case 5:
            suffix = L"PCMac";
            break;
        default:
            break;
    }
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"subscription");
    w.WriteAttributeString(L"self", L"v4default;mail-count;impresa");
    w.WriteAttributeString(L"buddy", L"v4default;multi-client;" + suffix);
    w.WriteAttributeString(L"version", L"");
    w.WriteEndElement();
    w.WriteEndElement();
    Send(request, body,
         [callback](const Package& package) { Complete(callback, Outcome(package, 3003, 1)); });
}

void CContactManagerImpl::DoReceivePresenceNotify(const pelq::CPelqRequest& request) {
    auto document = XmlBodyOf(request);
    const CXmlElement* event = EventOf(document.get(), L"PresenceChanged");
    const CXmlElement* contacts = Child(event, L"contacts");
    if (!contacts) return;
    const std::wstring ownId = CurrentUserId();
    for (const CXmlElement* c : Children(contacts)) {
        if (c->Value() != L"c") continue;
        const std::wstring id = Attr(*c, L"id");
        if (id.empty()) continue;
        // The own user's entry goes to the handler set from outside and is never applied to a
        // contact, even when no handler is set.
        if (id == ownId) {
            if (m_ownPresenceEntry) m_ownPresenceEntry(*c);
            continue;
        }
        // Only the contact list is searched, so presence for a stranger or an unknown id is
        // dropped.
        if (auto contact = m_contacts.FindContactById(id)) ParseContactPresenceChanged(*c, contact);
    }
}

// Applies one `c` entry: first `p` with the person's data, then `pr` with presence and client
// extras. Both are optional, and a missing one leaves its fields alone. Every step adds its bit to
// `mask`, so however many fields moved, one event goes out at the end. Fields that set no bit are
// stored silently.
void CContactManagerImpl::ParseContactPresenceChanged(const CXmlElement& c,
                                                      const ContactPtr& contact) {
    uint32_t mask = 0;
    CContactPresence& presence = contact->GetPresence();

    // Replaces the whole game list; null empties it. The bit is set when there was something to
    // clear or a `gs` element came, so null on an empty list reports nothing. Each `g` holds
    // fields split at ';': "12;Chess;3;7;p;room" gives id 12, name Chess, value 3, short value 7,
    // kind 2 and text room. Missing trailing fields keep their defaults.
    auto replaceGames = [&](const CXmlElement* gs) {
        auto& games = presence.GetPcgamePresenceList();
        if (!games.empty()) mask |= CONTACT_CHANGED_PC_GAME;
        games.clear();
        if (!gs) return;
        mask |= CONTACT_CHANGED_PC_GAME;
        for (const CXmlElement* g : Children(gs)) {
            if (g->Value() != L"g") continue;
            PCgamePresence entry;
            std::vector<std::wstring> fields;
            if (const wchar_t* text = g->GetElementText())
                qzsys::txtutil::wcs_split(text, L";", fields);
            // A numeric field that does not parse drops this one entry; the other games are still
            // read.
            if (fields.size() >= 1 && !TryInt(fields[0], entry.m_entryId)) continue;
            if (fields.size() >= 2) entry.m_name = fields[1];
            int shortValue = 0;
            if (fields.size() >= 3 && !TryInt(fields[2], entry.m_value)) continue;
            if (fields.size() >= 4) {
                if (!TryInt(fields[3], shortValue)) continue;
                entry.m_shortValue = static_cast<int16_t>(shortValue);
            }
            if (fields.size() >= 5) {
                const std::wstring& kind = fields[4];
                entry.m_kind = kind == L"s" ? 1 : kind == L"p" ? 2 : kind == L"w" ? 3 : 4;
            }
            if (fields.size() >= 6) entry.m_text = fields[5];
            games.push_back(entry);
        }
    };

    if (const CXmlElement* p = Child(&c, L"p")) {
        for (const auto* a = p->FirstAttribute(); a; a = a->Next()) {
            const std::wstring_view name = a->Name();
            const std::wstring value(a->Value());
            if (name == L"v") {
                // Kept on the manager, not on the contact, so the last entry read decides the
                // value.
                m_presenceText = value;
            } else if (name == L"sid") {
                contact->SetSid(value);
            } else if (name == L"su") {
                if (value.empty()) continue;
                const COrvUri next(value);
                // Copied as a string because it is still needed as the old key after the address
                // type has been examined. An empty or unchanged address moves on to the next
                // attribute.
                const std::wstring old = contact->GetUri()->GetRaw();
                if (next.GetRaw() == old) continue;
                const int from = contact->GetUri()->GetType();
                // Going from a mobile to a personal address changes the contact type and keeps the
                // data. The opposite way clears the profile first. Attributes are applied in
                // document order, so those after `su` fill in the fields ContactDownGrade has just
                // emptied.
                if (from == URI_TYPE_MOBILE && next.GetType() == URI_TYPE_PERSON) {
                    contact->SetContactType(CONTACT_TYPE_BUDDY);
                } else if (from == URI_TYPE_PERSON && next.GetType() == URI_TYPE_MOBILE) {
                    ContactDownGrade(contact, next);
                    contact->SetContactType(CONTACT_TYPE_BUDDY);
                }
                // The collection finds contacts by address, so its key moves together with the
                // contact's own address.
                m_contacts.UpdateKey(old, value);
                contact->SetUri(value);
                mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"m") {
                contact->SetMobileNo(value);
                mask |= CONTACT_CHANGED_DETAILS;
            } else if (name == L"c") {
                contact->SetCarrier(value);
            } else if (name == L"cs") {
                const int status = ToInt(value);
                contact->SetCarrierStatus(status);
                if (status == 2 && contact->GetUri()->GetType() == URI_TYPE_MOBILE) {
                    contact->SetContactType(CONTACT_TYPE_BUDDY);
                    mask |= CONTACT_CHANGED_GENERAL;
                }
            } else if (name == L"s") {
                contact->SetProvision(ToInt(value));
            } else if (name == L"l") {
                contact->SetScoreLevel(ToInt(value));
            } else if (name == L"svc") {
                std::vector<std::wstring> pieces;
                qzsys::txtutil::wcs_split(value, L",", pieces);
                for (const auto& piece : pieces) {
                    // "51,100" sets the VIP level to 51 and the chosen-sid mark. With several
                    // levels the last one wins, and a piece that is no number becomes -1 and
                    // matches nothing. A code missing from the text does not reset what an earlier
                    // one set.
                    const int n = ToInt(piece, -1);
                    if (n == 50 || n == 51 || n == 52) contact->SetVipLevel(n);
                    if (n == 100) contact->SetChosenSid(true);
                }
            } else if (name == L"n") {
                if (contact->SetNickName(value)) mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"i") {
                if (presence.SetMoodPhrase(value)) mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"p") {
                if (contact->SetPortraitCrc(ToInt(value))) mask |= CONTACT_CHANGED_PORTRAIT;
            } else if (name == L"sms") {
                int moved = 0;
                // "0.01:00:00" is stored as 3600 seconds, which SmsOnline_Tick then counts down.
                // Either of the two results of the call is enough to report a change.
                const bool changed = presence.SetSmsStatus(
                    qzsys::CPcTimeDelta::FromSeconds(ParseSmsSpan(value)), &moved);
                if (changed || moved) mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"sp") {
                presence.SetMivraVersion(ToInt(value));
            } else if (name == L"sh") {
                contact->SetShow(ToInt(value));
                mask |= CONTACT_CHANGED_SHOW;
            }
        }
        // Checked after the loop because `sms` and `cs` may come in any order. A contact that is
        // offline, has no SMS span left and has carrier status 0 gets presence -1. The `pr`
        // element is read later, so a `b` value there still replaces it.
        if (presence.GetMainPresence() == PRESENCE_OFFLINE &&
            presence.GetSmsStatus().InSeconds() == 0 && contact->GetCarrierStatus() == 0) {
            contact->SetPresence(-1);
            mask |= CONTACT_CHANGED_GENERAL;
        }
        if (const CXmlElement* tone = Child(Child(p, L"ring-back-tone"), L"tone")) {
            // Starts from a copy of the current tone, so fields the entry does not mention keep
            // their values. An empty price, date or download time is skipped, whereas an empty
            // text overwrites.
            CCrbt crbt = presence.GetCrbt();
            // The fields are read from the siblings that follow `tone`, not from its children;
            // `tone` itself matches none of the names.
            for (const CXmlNode* n = tone; n; n = n->NextSibling()) {
                const CXmlElement* e = n->ToElement();
                if (!e) continue;
                const std::wstring_view field = e->Value();
                const std::wstring text = e->GetElementText() ? e->GetElementText() : L"";
                if (field == L"tone-code") {
                    crbt.m_toneCode = text;
                } else if (field == L"tone-name") {
                    crbt.m_toneName = text;
                } else if (field == L"singer") {
                    crbt.m_singer = text;
                } else if (field == L"tone-info") {
                    crbt.m_toneInfo = text;
                } else if (field == L"price") {
                    if (!text.empty()) qzsys::txtutil::try_parse_wcs_to_val(text, crbt.m_price);
                } else if (field == L"tone-valid-day") {
                    if (!text.empty()) qzsys::CPcTime::FromString(text, crbt.m_validDay);
                } else if (field == L"update-time") {
                    if (!text.empty()) qzsys::CPcTime::FromString(text, crbt.m_updateTime);
                } else if (field == L"download-time") {
                    if (!text.empty()) crbt.m_downloadTime = ToInt(text);
                } else if (field == L"prelisten-url") {
                    crbt.m_prelistenUrl = text;
                } else if (field == L"sp-name") {
                    crbt.m_spName = text;
                } else if (field == L"tone-valid") {
                    // The service's flag reads inverted: "0" marks a valid tone.
                    if (!text.empty()) crbt.m_valid = text == L"0";
                }
            }
            presence.SetCrbt(crbt);
        }
    }

    if (const CXmlElement* pr = Child(&c, L"pr")) {
        for (const auto* a = pr->FirstAttribute(); a; a = a->Next()) {
            const std::wstring_view name = a->Name();
            const std::wstring value(a->Value());
            if (name == L"b") {
                if (contact->SetPresence(ToInt(value))) mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"d") {
                if (presence.SetDescription(value)) mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"dt") {
                presence.SetClientType(value);
                mask |= CONTACT_CHANGED_GENERAL;
            } else if (name == L"c") {
                presence.SetClientCapability(value);
            }
        }
        for (const CXmlElement* e : Children(Child(pr, L"es"))) {
            if (!HasAttr(*e, L"t")) continue;
            const std::wstring t = Attr(*e, L"t");
            if (t == L"multi-client") {
                const std::wstring text = e->GetElementText() ? e->GetElementText() : L"";
                if (text != contact->GetMultiClient()) {
                    contact->GetMultiClient() = text;
                    mask |= CONTACT_CHANGED_MULTI_CLIENT;
                }
            } else if (t == L"PCGame") {
                const CXmlElement* gs = nullptr;
                // The game list arrives as XML text inside the element and is parsed here. `gs`
                // points into `embedded`, so replaceGames has to run before this block ends. Empty
                // or malformed text leaves `gs` null, which clears the game list.
                CXmlDocument embedded;
                if (const wchar_t* text = e->GetElementText(); text && *text) {
                    try {
                        embedded.LoadXml(text);
                        gs = Child(Child(&embedded, L"pp"), L"gs");
                    } catch (const qzsys::xml::CXmlException&) {
                        gs = nullptr;
                    }
                }
                replaceGames(gs);
            }
        }
        for (const CXmlElement* e : Children(Child(pr, L"es2"))) {
            if (!HasAttr(*e, L"t")) continue;
            const std::wstring t = Attr(*e, L"t");
            if (t == L"PCMusic") {
                const auto& old = presence.GetPcmusicPresence();
                if (const CXmlElement* i = Child(e, L"i")) {
                    const std::wstring d = Attr(*i, L"d");
                    const std::wstring p = Attr(*i, L"p");
                    // Text 3 alone decides whether the music changed: the same `p` with a
                    // different `d` leaves the entry as it is.
                    if (!old || p != old->m_texts[3]) {
                        // A fresh entry: copies of this presence share the old one.
                        auto fresh = old ? std::make_shared<PCmusicPresence>(*old)
                                         : std::make_shared<PCmusicPresence>();
                        if (p != fresh->m_texts[3]) {
                            fresh->m_texts[1] = d;
                            fresh->m_texts[3] = p;
                            mask |= CONTACT_CHANGED_PC_MUSIC;
                        }
                        presence.SetPcmusicPresence(fresh);
                    }
                } else if (old && !old->m_texts[3].empty()) {
                    auto fresh = std::make_shared<PCmusicPresence>(*old);
                    fresh->m_texts[1].clear();
                    fresh->m_texts[3].clear();
                    presence.SetPcmusicPresence(fresh);
                    mask |= CONTACT_CHANGED_PC_MUSIC;
                }
            } else if (t == L"PCGame") {
                // Here the games are nested as real elements instead of text. A missing `i` or
                // `gs` gives null and so empties the list.
                replaceGames(Child(Child(e, L"i"), L"gs"));
            }
        }
    }

    // The notice flag is worked out last, so it judges the contact by the presence and address
    // just applied.
    if (mask != 0) RaiseInfoChanged(contact, mask, AllowPresenceChangedNotifyWindow(contact));
}

// Strips a contact of its personal profile when its address turns into a mobile one. The id, buddy
// lists, relation, permissions and carrier status stay. The new address is passed in because the
// contact still holds the old one at this point; the caller re-keys and replaces it afterwards.
void CContactManagerImpl::ContactDownGrade(const ContactPtr& c, const COrvUri& newUri) {
    c->SetNickName(L"");
    c->SetName(L"");
    c->SetUserSetName(L"");
    c->SetGender(0);
    c->SetMobileNo(newUri.GetId());
    c->SetBirthDate(_QzSimpleDate{});
    // Marked invalid along with the reset, so the default date is not taken for a real birthday.
    c->SetBirthDateValid(false);
    c->SetCity(L"");
    c->SetProvince(L"");
    c->SetLunarAnimal(0);
    c->SetHoroscope(0);
    c->SetBloodType(0);
    c->SetVipLevel(-1);
    c->SetChosenSid(false);
    c->SetHomePhone(L"");
    c->SetWorkPhone(L"");
    c->SetOtherPhone(L"");
    c->SetPersonalEmail(L"");
    c->SetWorkEmail(L"");
    c->SetOtherEmail(L"");
    c->SetMobileEmailAlias(L"");
    c->SetCompany(L"");
    c->SetCompanyWebSite(L"");
    c->SetJobTitle(L"");
    c->SetRegisterMail(L"");
    c->SetSid(L"");
    // A starting value: a `c` attribute later in the same `p` element replaces it.
    c->SetCarrier(CPerson::kCarrierCorvane);
    c->SetScoreLevel(0);
    c->SetBlogReadVersion(0);
    c->GetPresence().SetMoodPhrase(L"");
    c->GetPresence().SetDescription(L"");
    c->GetPresence().SetMivraVersion(0);
    c->SetProvision(0);
}

// Decides whether a came-online notice may be shown; one failed condition is enough to refuse. It
// changes nothing and does not affect whether the change event itself is raised.
bool CContactManagerImpl::AllowPresenceChangedNotifyWindow(const ContactPtr& contact) const {
    const CContactPresence& presence = contact->GetPresence();
    if (presence.HasSet()) return false;
    if (presence.GetMainPresence() != PRESENCE_ONLINE) return false;
    if (m_ownPresenceQuery) {
        const int own = m_ownPresenceQuery();
        // These three own presence values suppress notices about everybody else.
        if (own == 0 || own == 600 || own == 800) return false;
    }
    if (contact->GetRelationStatus() != RELATION_ESTABLISHED) return false;
    if (m_contacts.IsInBlackList(contact->GetUri()->GetRaw())) return false;
    // Mode 1 refuses all notices and mode 2 leaves it to the contact's own setting. With any other
    // mode that setting is ignored: a contact with it off is refused in mode 2 but passes here in
    // mode 0.
    const int mode = m_session->GetConfigurationManager()
                         .GetConfiguration()
                         .GetUserConfiguration()
                         .GetOnlineNotify();
    if (mode == 1) return false;
    if (mode == 2 && !contact->GetOnlineNotify()) return false;
    return contact->GetContactType() != CONTACT_TYPE_CHAT_FRIEND;
}

// Takes 10 seconds off each running SMS span; the step has to match kSmsSpanInterval, or spans run
// too fast or too slow. A span of 15 goes to 5, then to 0. Steps in between are silent, and
// contacts already at 0 are skipped, so an end is reported once.
void CContactManagerImpl::SmsOnline_Tick() {
    std::vector<std::shared_ptr<CContactInfoChanged>> changes;
    for (const auto& contact : m_contacts.GetContacts()) {
        CContactPresence& presence = contact->GetPresence();
        const int64_t left = presence.GetSmsStatus().InSeconds();
        if (left <= 0) continue;
        const int64_t next = std::max<int64_t>(left - 10, 0);
        presence.SetSmsStatus(qzsys::CPcTimeDelta::FromSeconds(next));
        if (next == 0 && contact->GetCarrierStatus() == 0) {
            // A contact that is online some other way keeps its presence when the span ends, but
            // the change is announced for it too.
            if (presence.GetMainPresence() == PRESENCE_OFFLINE) presence.Reset();
            changes.push_back(
                std::make_shared<CContactInfoChanged>(CONTACT_CHANGED_GENERAL, contact, 0));
        }
    }
    // Raised after the loop because slots may call back into the manager, and a change to the
    // contact list would upset the iteration.
    if (!changes.empty()) RaiseInfoChanged(std::move(changes));
}

void CContactManagerImpl::SetOfflineLoginPresenceImpl() {
    std::vector<std::shared_ptr<CContactInfoChanged>> changes;
    for (const auto& contact : m_contacts.GetContacts()) {
        // Contacts at or below 0 are neither changed nor announced; the others drop to -1 and
        // share a single event.
        if (contact->GetPresence().GetMainPresence() <= 0) continue;
        contact->SetPresence(-1);
        changes.push_back(
            std::make_shared<CContactInfoChanged>(CONTACT_CHANGED_GENERAL, contact, 0));
    }
    if (!changes.empty()) RaiseInfoChanged(std::move(changes));
}

void CContactManagerImpl::SetOnLineLoginPresenceImpl() {
    std::vector<std::shared_ptr<CContactInfoChanged>> changes;
    for (const auto& contact : m_contacts.GetContacts()) {
        // Resets every contact without looking at its old state, so the event lists the whole
        // contact list. With an empty list no event is raised.
        contact->GetPresence().Reset();
        changes.push_back(
            std::make_shared<CContactInfoChanged>(CONTACT_CHANGED_GENERAL, contact, 0));
    }
    if (!changes.empty()) RaiseInfoChanged(std::move(changes));
}

void CContactManagerImpl::AddToAllowListImpl(const std::wstring& uri) {
    if (uri.empty()) return;
    auto& allow = m_contacts.GetAllowList();
    // Compares the addresses themselves, not the pointers, so the same address is not added twice.
    // The match is exact, including case. Only the list in memory changes here; no request is
    // sent.
    for (const auto& entry : allow)
        if (*entry == uri) return;
    allow.push_back(std::make_shared<std::wstring>(uri));
}

void CContactManagerImpl::RemoveFromAllowListImpl(const std::wstring& uri) {
    if (uri.empty()) return;
    auto& allow = m_contacts.GetAllowList();
    auto it = std::find_if(allow.begin(), allow.end(), [&](const auto& e) { return *e == uri; });
    if (it != allow.end()) allow.erase(it);
}

// ---------------------------------------------------------------------------
// Add-buddy applications

void CContactManagerImpl::DoReceiveContactNotify(const pelq::CPelqRequest& request) {
    auto document = XmlBodyOf(request);
    const CXmlElement* event = EventOf(document.get(), L"AddBuddyApplication");
    for (const CXmlElement* a : Children(event)) {
        if (a->Value() != L"application") continue;
        const std::wstring uri = Attr(*a, L"uri");
        if (uri.empty()) {
            ClientLogger::BizDebug(L"CContactManagerImpl.DoReceiveAddBuddyApplicationNotify",
                                   L"uri不合法");
            continue;
        }
        // Only the blocked applicant is dropped; the others of the body still count.
        if (m_contacts.IsInBlackList(uri)) continue;
        TAddBuddyApplicationEventArgs args;
        args.m_uri = uri;
        args.m_desc = Attr(*a, L"desc");
        args.m_time = Attr(*a, L"time");
        const std::wstring userId = Attr(*a, L"user-id");
        args.m_flag = ToInt(Attr(*a, L"type")) == 1;
        args.m_phraseId = ToInt(Attr(*a, L"addbuddy-phrase-id"));
        auto contact = m_contacts.FindOrCreateContact(uri);
        // The id is stored now because HandleContactRequestCallbackResponse finds the applicant by
        // user id, not by address.
        if (!userId.empty()) contact->SetInternalId(userId);
        args.m_handle = contact->GetHandle();
        if (HasLogon()) DoSignalAddBuddyApplication(args);
    }
}

void CContactManagerImpl::DoSignalAddBuddyApplication(TAddBuddyApplicationEventArgs& args) {
    auto contact = m_contacts.FindOrCreateContact(args.m_uri);
    args.m_handle = contact->GetHandle();
    COrvUri address;
    // An address that does not parse leaves the applicant id empty; the application is still
    // announced.
    if (address.Parse(args.m_uri)) args.m_applicantId = address.GetId();
    if (!HasLogon()) return;
    // Slots run before the details are requested, so they should not expect the applicant's
    // profile to be filled in yet.
    m_facade->m_addBuddyApplicationSignal(args);
    AsyncGetContactInfoImpl(contact, nullptr);
}

void CContactManagerImpl::AsyncHandleContactRequestImpl(const std::wstring& userId, int result,
                                                        std::wstring localName,
                                                        const GroupPtr& group, bool block,
                                                        bool expose, AsyncCallback callback) {
    if (result < 0 || result > 2) {
        ClientLogger::BizError(L"result参数不合法");
        // Refused before anything is sent; the caller still hears back once.
        if (callback) {
            CAsyncResult refused;
            refused.SetStatusCode(2254, ASYNC_KIND_LOCAL, 1);
            callback(refused);
        }
        return;
    }
    // `localName` is taken by value so that it can be trimmed here without touching the caller's
    // text.
    qzsys::txtutil::wcs_trim(localName, L" \t");
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(L"buddies");
    w.WriteStartElement(L"buddy");
    w.WriteAttributeString(L"user-id", userId);
    // Writes one of three forms. Acceptance carries the list, name and exposure settings; refusal
    // with `block` also turns off messages and basic presence; anything else sends the bare
    // result. So `block` has no effect with result 1 or 2, and `group`, `localName` and `expose`
    // have none unless the result is 1.
    if (result == 1) {
        w.WriteAttributeString(L"result", L"1");
        w.WriteAttributeString(L"buddy-lists",
                               group ? qzsys::txtutil::int_to_wcs(group->GetId()) : L"");
        w.WriteAttributeString(L"local-name", localName);
        w.WriteAttributeString(L"expose-mobile-no", expose ? L"1" : L"0");
        w.WriteAttributeString(L"expose-name", expose ? L"1" : L"0");
    } else if (result == 0 && block) {
        w.WriteAttributeString(L"result", L"0");
        w.WriteAttributeString(L"accept-instant-message", L"0");
        w.WriteAttributeString(L"expose-basic-presence", L"0");
    } else {
        w.WriteAttributeString(L"result", result);
    }
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeRequest(L"S", L"HandleContactRequestV4"), body,
         [this, callback](const Package& package) {
             int code = Outcome(package, 2254, 1);
             // The local model is touched only after the service has reported success. The code
             // from applying the answer then becomes the outcome the caller sees.
             if (code == 0) code = HandleContactRequestCallbackResponse(package);
             Complete(callback, code);
         });
}

int CContactManagerImpl::HandleContactRequestCallbackResponse(const Package& package) {
    // Holds the tree that `contacts` and `buddy` point into, so it is declared out here and lives
    // to the end of the method.
    std::shared_ptr<const CXmlDocument> document;
    const CXmlElement* contacts = AnswerContacts(package, document);
    const CXmlElement* buddy = Child(Child(contacts, L"buddies"), L"buddy");
    // A successful answer that names no buddy has nothing to apply and still counts as success.
    if (!buddy) return 0;
    // A missing result reads as -1, so it is not mistaken for an acceptance or a refusal.
    const int accepted = ToInt(Attr(*buddy, L"result"), -1);
    const std::wstring userId = Attr(*buddy, L"user-id");
    if (userId.empty()) return Code(2254, ASYNC_KIND_PELQ, 11);
    bool fromStrangers = false;
    auto contact = m_contacts.FindContactById(userId);
    if (!contact) {
        contact = m_contacts.FindStrangerById(userId);
        // Remembered now because the type changes below. It later decides whether the contact is
        // filed and announced as added and whether a history record is written.
        fromStrangers = static_cast<bool>(contact);
    }
    // Unknown in both places: the operation still succeeded, but the list version is not moved and
    // nothing is saved.
    if (!contact) return 0;
    int relation = 0;
    // Taken over for refusals too; a missing or unreadable value keeps the old relation. The
    // history status below relies on it.
    if (TryInt(Attr(*buddy, L"relation-status"), relation)) contact->SetRelationStatus(relation);
    if (accepted == 1) {
        // Only chat friends and strangers are promoted, so a robot keeps its type.
        if (contact->GetContactType() == CONTACT_TYPE_CHAT_FRIEND ||
            contact->GetContactType() == CONTACT_TYPE_STRANGER)
            contact->SetContactType(CONTACT_TYPE_BUDDY);
        contact->GetPresence().SetCount();
        const std::wstring localName = Attr(*buddy, L"local-name");
        if (localName != contact->CPerson::GetDisplayName()) contact->SetUserSetName(localName);
        const std::wstring lists = Attr(*buddy, L"buddy-lists");
        if (lists.empty() || lists != contact->GetBelongToGroupsToString())
            contact->SetBelongToGroups(lists);
        int notify = 0;
        if (TryInt(Attr(*buddy, L"online-notify"), notify)) contact->SetOnlineNotify(notify > 0);
        if (fromStrangers) {
            // Filed first, so the event carries the handle the list knows it by.
            AddContactToContactCollection(contact);
            RaiseContactAdded(contact->GetHandle());
        }
        RaiseInfoChanged(contact, CONTACT_CHANGED_GENERAL);
    }
    // Reached for accepted and refused applications alike, after the changes, so the saved list
    // and its version belong together.
    UpdateListVersion(Attr(*contacts, L"version"));
    SaveContactListToLocalImpl();
    if (fromStrangers) {
        const int rel = contact->GetRelationStatus();
        // The applicant is the sender and the own user the receiver, hence flag 0. The status
        // follows the relation just stored: 0 gives 2, 1 gives 4, and any other value gives 3.
        SaveAddBuddyHistory(contact, CurrentUser(), 0,
                            rel == 0   ? 2
                            : rel == 1 ? 4
                                       : 3,
                            std::wstring(), std::wstring());
    }
    return 0;
}

}  // namespace qzbiz
