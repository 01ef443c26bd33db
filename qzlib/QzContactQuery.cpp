// Contact queries of the client interface: the buddy lists, contacts, portraits, the
// blacklist, game and music presence, client kinds and capabilities.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"
#include "qzlib/QzContact.h"
#include "qzlib/QzContactInternal.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzUserBridge.h"
#include "qzsys/TxtUtil.h"

namespace qzlib {

// A missing contact list and an unknown handle both end as null, so callers need a single test.
std::shared_ptr<qzbiz::CContact> find_contact(qzbiz::CSession& session, int32_t handle) {
    qzbiz::CContactCollection* list = session.GetContactManager().GetContactList();
    return list ? list->FindContactByHandle(handle) : nullptr;
}

void fill_catalog(const qzbiz::CContact& contact, _QzContactCatalog& catalog) {
    // Clears the record without releasing anything, so the target must not own a group array yet
    // or that array would be lost. It also gives zodiac and constellation their 0.
    std::memset(&catalog, 0, sizeof catalog);
    const auto& groups = contact.GetBelongToGroups();
    catalog.groupCount = static_cast<int32_t>(groups.size());
    // Never null, so that a contact in no list still has an array to release.
    catalog.belongToGroups = new int32_t[groups.empty() ? 1 : groups.size()]();
    int i = 0;
    for (int32_t id : groups) catalog.belongToGroups[i++] = id;
    catalog.handle = contact.GetHandle();
    // Most texts here are pointers into strings of the contact and not copies. A contact without
    // an address gets an empty literal, so readers of `uri` need no null test.
    catalog.uri = contact.GetUri() ? contact.GetUri()->GetRaw().c_str() : L"";
    catalog.sid = contact.GetSid().c_str();
    catalog.uid = contact.GetInternalId().c_str();
    catalog.mobileNo = contact.GetMobileNo().c_str();
    catalog.localName = contact.GetUserSetName().c_str();
    catalog.nickname = contact.GetNickName().c_str();
    const int type = contact.GetContactType();
    catalog.contactType = type == qzbiz::CONTACT_TYPE_STRANGER || type == 7 ? 0 : type;
    const qzbiz::CContactPresence& presence = contact.GetPresence();
    catalog.moodPhrase = presence.GetMoodPhrase().c_str();
    catalog.clientType = presence.GetClientType();
    catalog.mainPresence = presence.GetMainPresence();
    catalog.presenceRaw = presence.GetRealValue();
    catalog.presenceDescription = presence.GetDescription().c_str();
    catalog.relationStatus = contact.GetRelationStatus();
    catalog.blockedHandle = contact.GetBlockedHandle();
    catalog.basicServiceStatus = static_cast<uint8_t>(contact.GetProvision());
    catalog.carrierCategory = carrier_category(contact.GetCarrier());
    // Only the low byte is kept: a status of 0x102 is stored as 2.
    catalog.carrierStatus = static_cast<uint8_t>(contact.GetCarrierStatus() & 0xff);
    catalog.scoreLevel = contact.GetScoreLevel();
    catalog.isVip = contact.IsVip();
    // Uses the carrier status already cut to its low byte, so this must come after that
    // assignment. Both conditions have to hold: an SMS-off span of zero seconds and a carrier
    // status of 0.
    catalog.isReceiveSms = presence.GetSmsStatus().InSeconds() == 0 && catalog.carrierStatus == 0;
}

uint8_t carrier_category(const std::wstring& carrier) {
    // The match is exact, including case; any other text, the empty one too, falls through to 0.
    if (carrier == L"CORVANE") return 1;
    if (carrier == L"TAMREL") return 2;
    return 0;
}

}  // namespace qzlib

namespace {

using qzlib::find_contact;
using qzlib::find_session;
using qzlib::text_or_empty;

// The id part of a blocked address, in a buffer the record owns.
wchar_t* CopyId(const std::wstring& id) {
    // The buffer is one unit longer than the text and starts zeroed, so the copy needs no
    // terminator of its own: an id of 3 units takes a buffer of 4 and the last stays 0.
    auto* buffer = new wchar_t[id.size() + 1]();
    std::wmemcpy(buffer, id.c_str(), id.size());
    return buffer;
}

void FillBlocked(qzbiz::CContactCollection& list, const qzbiz::CBlockContact& entry,
                 _QzBlockedContact& blocked) {
    std::memset(&blocked, 0, sizeof blocked);
    // This address object lives only until the function returns, so its id is copied into the
    // record. The user id and name can be borrowed, since they belong to the entry or the contact.
    const qzbiz::COrvUri uri(entry.m_uri);
    blocked.blockedHandle = entry.m_handle;
    blocked.id = CopyId(uri.GetId());
    blocked.uriType = uri.GetType();
    blocked.userId = entry.m_userId.c_str();
    std::shared_ptr<qzbiz::CContact> contact = entry.m_contact;
    // An entry that is not linked to a contact may still have one in the list under the same
    // address, so the link is tried first and the address second.
    if (!contact) contact = list.FindContactByUri(entry.m_uri);
    blocked.contactHandle = contact ? contact->GetHandle() : 0;
    // The entry's own name is used only when no contact was found; a contact without a local name
    // gives an empty text.
    blocked.name = contact ? contact->GetUserSetName().c_str() : entry.m_localName.c_str();
}

int32_t ClientBits(const std::wstring& text) {
    int32_t bits = 0;
    std::size_t from = 0;
    // Walks the parts between semicolons. For "PC;PCGame" the first turn takes units 0 to 1 and
    // sets 1, the second starts at 3, finds no separator, takes the rest and sets 2, giving 3. The
    // next start, 10, is past the size of 9 and ends the loop.
    while (from <= text.size()) {
        std::size_t end = text.find(L';', from);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring part = text.substr(from, end - from);
        // Whole parts are compared, because "PC" is also the beginning of the other three kinds.
        // Unknown and empty parts set no bit, so an empty text or a trailing semicolon is
        // harmless, and a repeated kind changes nothing.
        if (part == L"PC")
            bits |= 1;
        else if (part == L"PCGame")
            bits |= 2;
        else if (part == L"PCMusic")
            bits |= 4;
        else if (part == L"PCSmart")
            bits |= 8;
        from = end + 1;
    }
    return bits;
}

// Runs `body` behind the barrier and gives its value, or `fallback` when it threw.
template <class T, class Body>
T Query(const wchar_t* function, T fallback, Body&& body) {
    // Callers name T themselves, as a bare nullptr for the fallback would not be deduced as a
    // record pointer. The fallbacks used below equal the value for "not found", so a caller cannot
    // tell a throw from a missing object.
    return qzlib::guarded_value<T>(function, fallback, std::forward<Body>(body));
}

}  // namespace

extern "C" {

_QzContactGroupList* QzQueryContactGroupList(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzContactGroupList*>(L"QzQueryContactGroupList", nullptr, [&]() {
        qzbiz::CContactGroupCollection* groups = session->GetContactManager().GetGroupList();
        // The cast gives this return the same type as list.release() below; the lambda's result
        // type is deduced, and a bare nullptr would clash with it.
        if (!groups) return static_cast<_QzContactGroupList*>(nullptr);
        // The lists are gathered first because the number left after the filter is not known in
        // advance, and both the count and the array size come from it.
        std::vector<_QzContactGroup> kept;
        for (const auto& group : groups->GetGroups()) {
            if (!group || group->GetId() == -1) continue;
            kept.push_back(_QzContactGroup{group->GetId(), group->GetName().c_str()});
        }
        auto list = std::make_unique<_QzContactGroupList>();
        list->count = static_cast<int32_t>(kept.size());
        // With no list left the array still has one zeroed element while count is 0, so the caller
        // gets an empty record and not null. Only a missing session or collection, or a throw,
        // gives null.
        list->groups = new _QzContactGroup[kept.empty() ? 1 : kept.size()]();
        std::copy(kept.begin(), kept.end(), list->groups);
        return list.release();
    });
}

void QzFreeContactGroupList(_QzContactGroupList* list) {
    if (!list) return;
    delete[] list->groups;
    delete list;
}

_QzContactList* QzQueryContactList(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzContactList*>(L"QzQueryContactList", nullptr, [&]() -> _QzContactList* {
        qzbiz::CContactCollection* contacts = session->GetContactManager().GetContactList();
        // Unlike the group query, an empty list gives null here, so the array below has at least
        // one element.
        if (!contacts || contacts->GetContacts().empty()) return nullptr;
        const auto& all = contacts->GetContacts();
        auto list = std::make_unique<_QzContactList>();
        // Sized for all contacts, though null ones are skipped: three contacts with the second
        // null fill slots 0 and 1, count ends at 2, and the last slot stays zeroed.
        list->contacts = new _QzContactCatalog[all.size()]();
        list->count = 0;
        try {
            for (const auto& contact : all) {
                if (!contact) continue;
                qzlib::fill_catalog(*contact, list->contacts[list->count]);
                // Raised only after the record is filled, so that count covers finished records
                // alone. The cleanup below and QzFreeContactList depend on this when they release
                // the group arrays.
                ++list->count;
            }
        } catch (...) {
            // The unique_ptr would delete only the outer record, as its members are raw pointers.
            // The free function also releases the array and the group ids of the contacts filled
            // so far; the exception then goes on to the barrier.
            QzFreeContactList(list.release());
            throw;
        }
        return list.release();
    });
}

void QzFreeContactList(_QzContactList* list) {
    if (!list) return;
    // The group arrays are the only texts or arrays the contact records own, so they go first,
    // while the records that point to them still exist.
    for (int32_t i = 0; i < list->count; ++i) delete[] list->contacts[i].belongToGroups;
    delete[] list->contacts;
    delete list;
}

_QzContactCatalog* QzQueryContactCatalog(int32_t agent, int32_t handle) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzContactCatalog*>(L"QzQueryContactCatalog", nullptr,
                                     [&]() -> _QzContactCatalog* {
                                         auto contact = find_contact(*session, handle);
                                         if (!contact) return nullptr;
                                         auto catalog = std::make_unique<_QzContactCatalog>();
                                         qzlib::fill_catalog(*contact, *catalog);
                                         return catalog.release();
                                     });
}

void QzFreeContactCatalog(_QzContactCatalog* catalog) {
    if (!catalog) return;
    delete[] catalog->belongToGroups;
    delete catalog;
}

_QzContactInfo* QzQueryContactInfo(int32_t agent, int32_t handle) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzContactInfo*>(L"QzQueryContactInfo", nullptr, [&]() -> _QzContactInfo* {
        auto contact = find_contact(*session, handle);
        if (!contact) return nullptr;
        auto info = std::make_unique<_QzContactInfo>();
        std::memset(info.get(), 0, sizeof *info);
        qzlib::fill_catalog(*contact, info->catalog);
        // These two must follow fill_catalog, which clears the whole catalog and would wipe them.
        info->catalog.zodiac = contact->GetLunarAnimal();
        info->catalog.constellation = contact->GetHoroScope();
        info->name = contact->GetName().c_str();
        info->gender = contact->GetGender();
        info->bloodType = contact->GetBloodType();
        info->isBirthdayValid = contact->IsBirthDateValid() ? 1 : 0;
        // The year is taken over even when the birth date is not valid; month and day then keep
        // the 0 from the clearing above.
        info->birthday.year = contact->GetBirthDate().year;
        if (info->isBirthdayValid) {
            info->birthday.month = contact->GetBirthDate().month;
            info->birthday.day = contact->GetBirthDate().day;
        }
        // The parts are read by position for both regions: 0 nation, 1 province, 2 city.
        const auto& region = contact->GetUserRegion().m_parts;
        info->nation = region[0].c_str();
        info->province = region[1].c_str();
        info->city = region[2].c_str();
        const auto& carrier = contact->GetCarrierRegion().m_parts;
        info->carrierNation = carrier[0].c_str();
        info->carrierProvince = carrier[1].c_str();
        info->carrierCity = carrier[2].c_str();
        info->company = contact->GetCompany().c_str();
        info->companyHomePage = contact->GetCompanyHomePage().c_str();
        info->jobTitle = contact->GetJobTitle().c_str();
        info->workEmail = contact->GetWorkEmail().c_str();
        info->workPhone = contact->GetWorkPhone().c_str();
        return info.release();
    });
}

void QzFreeContactInfo(_QzContactInfo* info) {
    if (!info) return;
    // The catalog is embedded in the record, so only its group array is released here;
    // QzFreeContactCatalog would try to delete the catalog itself.
    delete[] info->catalog.belongToGroups;
    delete info;
}

_QzPortrait* QzGetContactPortrait(int32_t agent, int32_t handle) {
    // Stays null unless the lambda gets to its last line, so a missing session, contact or cached
    // entry needs no handling of its own.
    _QzPortrait* portrait = nullptr;
    qzlib::call_session_manager_method(
        L"QzQueryContactPortrait", agent, &qzbiz::CSession::GetPortraitManager,
        [&](qzbiz::CPortraitManager& portraits) {
            auto session = find_session(agent);
            auto contact = session ? find_contact(*session, handle) : nullptr;
            if (!contact) return;
            qzbiz::PortraitEntryPtr entry;
            if (!portraits.GetContactPortrait(contact, entry) || !entry) return;
            auto record = std::make_unique<_QzPortrait>();
            record->crc = entry->m_checksum;
            record->image.count = static_cast<uint32_t>(entry->m_image.size());
            record->image.bytes = entry->m_image.empty()
                                      ? nullptr
                                      : reinterpret_cast<const uint8_t*>(entry->m_image.data());
            // The bytes are the cache entry's own: the record keeps the entry alive, so a
            // portrait that arrives meanwhile cannot pull them away before the free.
            qzbiz::PortraitEntryPtr* kept = nullptr;
            // Ties a shared reference to the entry to the record; QzFreeContactPortrait gives it
            // up through qz_free.
            qzlib::qz_allocate(record.get(), kept, entry);
            portrait = record.release();
        });
    return portrait;
}

void QzFreeContactPortrait(_QzPortrait* portrait) {
    if (!portrait) return;
    // What was tied to the record is given up first, while the record still exists; a plain delete
    // of the record would leave the kept entry behind. The game and music free functions follow
    // the same order.
    qzlib::qz_free(portrait);
    delete portrait;
}

int32_t QzFindOrCreateContact(int32_t agent, int32_t kind, const wchar_t* number) {
    if (kind != 1 && kind != 2) return 0;
    auto session = find_session(agent);
    if (!session) return 0;
    const std::wstring text = text_or_empty(number);
    if (text.empty()) return 0;
    return Query<int32_t>(L"QzFindOrCreateContact", 0, [&]() -> int32_t {
        qzbiz::CContactCollection* list = session->GetContactManager().GetContactList();
        if (!list) return 0;
        // An existing contact is looked for by the plain number first, and its handle is returned
        // without building an address. Only when that fails is the address made and used to find
        // or create one.
        auto found = kind == 1 ? list->FindContactBySid(text) : list->FindContactByMobileNo(text);
        if (found) return found->GetHandle();
        const qzbiz::COrvUri uri =
            kind == 1 ? qzbiz::COrvUri::CreateSidUri(text) : qzbiz::COrvUri::CreateTelUri(text);
        auto made = list->FindOrCreateContact(uri.GetRaw());
        return made ? made->GetHandle() : 0;
    });
}

_QzBlacklist* QzQueryBlacklist(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzBlacklist*>(L"QzQueryBlacklist", nullptr, [&]() -> _QzBlacklist* {
        qzbiz::CContactCollection* list = session->GetContactManager().GetContactList();
        if (!list) return nullptr;
        const auto entries = list->GetBlackList();  // a copy: the list may change meanwhile
        auto result = std::make_unique<_QzBlacklist>();
        result->count = 0;
        // An empty blacklist gives a record with count 0, not null, and the array still has one
        // element to release.
        result->entries = new _QzBlockedContact[entries.empty() ? 1 : entries.size()]();
        try {
            for (const auto& entry : entries) {
                if (!entry) continue;
                FillBlocked(*list, *entry, result->entries[result->count]);
                // As in the contact list, counting after the fill keeps an entry that threw out of
                // the cleanup, which releases an id for each counted entry.
                ++result->count;
            }
        } catch (...) {
            QzFreeBlacklist(result.release());
            throw;
        }
        return result.release();
    });
}

void QzFreeBlacklist(_QzBlacklist* list) {
    if (!list) return;
    // The id is the one text copied for each entry; the other texts are borrowed and must not be
    // deleted.
    for (int32_t i = 0; i < list->count; ++i) delete[] list->entries[i].id;
    delete[] list->entries;
    delete list;
}

_QzBlockedContact* QzQueryBlocked(int32_t agent, int32_t blockedHandle) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzBlockedContact*>(L"QzQueryBlocked", nullptr, [&]() -> _QzBlockedContact* {
        qzbiz::CContactCollection* list = session->GetContactManager().GetContactList();
        if (!list) return nullptr;
        auto entry = list->FindBlockedByHandle(blockedHandle);
        if (!entry) return nullptr;
        auto blocked = std::make_unique<_QzBlockedContact>();
        FillBlocked(*list, *entry, *blocked);
        return blocked.release();
    });
}

void QzFreeBlocked(_QzBlockedContact* blocked) {
    if (!blocked) return;
    delete[] blocked->id;
    delete blocked;
}

_QzPcgamePresenceList* QzQueryContactPCGamePresence(int32_t agent, int32_t handle) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzPcgamePresenceList*>(
        L"QzQueryContactPCGamePresence", nullptr, [&]() -> _QzPcgamePresenceList* {
            auto contact = find_contact(*session, handle);
            if (!contact) return nullptr;
            const auto& games = contact->GetPresence().GetPcgamePresenceList();
            if (games.empty()) return nullptr;
            auto list = std::make_unique<_QzPcgamePresenceList>();
            list->count = static_cast<uint32_t>(games.size());
            // The array is tied to the list record and so is not deleted by itself: qz_free on the
            // list releases it.
            auto* items = qzlib::qz_allocate_array<_QzPcgamePresenceItem>(list.get(), games.size());
            list->items = items;
            for (std::size_t i = 0; i < games.size(); ++i) {
                // Names and texts point into the contact's own presence data. Nothing here keeps
                // them alive, unlike the music query, which holds on to its entry.
                items[i] = _QzPcgamePresenceItem{games[i].m_entryId,      games[i].m_name.c_str(),
                                                 games[i].m_value,        games[i].m_shortValue,
                                                 games[i].m_text.c_str(), games[i].m_kind};
            }
            return list.release();
        });
}

void QzFreeContactPCGamePresence(_QzPcgamePresenceList* list) {
    if (!list) return;
    qzlib::qz_free(list);
    delete list;
}

_QzPcmusicPresence* QzQueryContactPCMusicPresence(int32_t agent, int32_t handle) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return Query<_QzPcmusicPresence*>(
        L"QzQueryContactPCMusicPresence", nullptr, [&]() -> _QzPcmusicPresence* {
            auto contact = find_contact(*session, handle);
            if (!contact) return nullptr;
            const auto& music = contact->GetPresence().GetPcmusicPresence();
            if (!music) return nullptr;
            auto record = std::make_unique<_QzPcmusicPresence>();
            record->description = music->m_texts[0].c_str();
            record->text = music->m_texts[1].c_str();
            // The texts live in the shared entry: keep it until the free.
            std::shared_ptr<qzbiz::PCmusicPresence>* kept = nullptr;
            // `music` is a shared pointer, so the copy kept with the record holds the texts even
            // if the contact's presence is replaced before the free.
            qzlib::qz_allocate(record.get(), kept, music);
            return record.release();
        });
}

void QzFreeContactPCMusicPresence(_QzPcmusicPresence* presence) {
    if (!presence) return;
    qzlib::qz_free(presence);
    delete presence;
}

int32_t QzQueryContactMultiClient(int32_t agent, int32_t handle) {
    auto session = find_session(agent);
    if (!session) return 0;
    return Query<int32_t>(L"QzQueryContactMultiClient", 0, [&]() -> int32_t {
        auto contact = find_contact(*session, handle);
        // A result of 0 can mean an unknown contact as well as one with none of the four client
        // kinds.
        return contact ? ClientBits(contact->GetMultiClient()) : 0;
    });
}

int32_t QzQueryContactOperationCapability(int32_t agent, int32_t handle) {
    if (handle == 0) return 0;
    auto session = find_session(agent);
    if (!session) return 0;
    return Query<int32_t>(L"QzQueryContactOperationCapability", 0, [&]() -> int32_t {
        auto contact = find_contact(*session, handle);
        // The capability is worked out from the contact's carrier text alone, so two contacts of
        // the same carrier get the same answer within a session.
        return contact ? qzlib::query_carrier_capability(*session, contact->GetCarrier()) : 0;
    });
}

int32_t QzQueryCurrentUserOperationCapability(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return 0;
    // Takes no contact: the session is the only input, and 0 is also the answer without a session
    // or after a throw.
    return Query<int32_t>(L"QzQueryCurrentUserOperationCapability", 0,
                          [&]() { return qzlib::query_restricted_caps(*session); });
}

}  // extern "C"
