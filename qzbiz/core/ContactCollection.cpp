/*
 * Keeps an account's contacts, strangers, blocked people and buddy lists, and finds them by
 * address, id or handle. A listed contact is owned by m_contacts and reached in two ways: through
 * maps of weak pointers, which answer null once the contact is gone, and through CIndex, which
 * holds positions in the list. Strangers are owned by their own map and searched by scanning. List
 * changes must therefore reach the index while the list node still exists, and address changes
 * reach the weak maps through UpdateKey. Expired weak entries stay until a sweep, whose threshold
 * moves with the size of the maps.
 */
#include "qzbiz/core/ContactCollection.h"

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <functional>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace qzbiz {

// The secondary keys of the contact list. Every list entry has a sequence
// number that grows with each append, so the smallest number in a key's bucket
// is the first matching contact in list order. Contacts report key changes
// through IPersonKeyObserver; they are only noted then and re-keyed before the
// next lookup, so a burst of setter calls costs one re-key.
//
// Buckets go by the key's hash, not by a copy of the key: a lookup compares the
// contact's own key, so two keys of one hash only share a bucket. A whole list
// added at sign-in then costs no copy of its texts, and a bucket of one entry
// (nearly all of them) no allocation of its own.
//
// The index is built on its first use, from the list in its order, and kept from
// then on: a sign-in adds its whole list before anything is looked up by these
// keys, and often nothing is before the user acts.
class CContactCollection::CIndex final : public IPersonKeyObserver {
public:
    // kKeyCount sizes the key arrays and ends the loops over keys, so a new key goes before it. It
    // also needs its own case in KeyOf, where an unhandled value falls through to the raw address.
    enum Key { kMobileNo, kSid, kId, kUserId, kUriId, kRaw, kKeyCount };

    explicit CIndex(ContactList& list) : m_list(list) {}

    // Before the index is built there is nothing to size; EnsureBuilt calls this again with the
    // real length of the list.
    void Reserve(size_t count) {
        if (!m_built) return;
        m_entries.reserve(count);
        m_seqsOf.reserve(count);
        for (auto& bucket : m_buckets) bucket.reserve(count);
    }

    // An entry appended to the list.
    void Insert(ContactList::iterator it) {
        // An entry that arrives before the build is picked up later, when EnsureBuilt walks the
        // list. The caller must have put it in the list already, or that walk would miss it.
        if (m_built) Add(it);
    }

    // The first contact in list order whose key equals the value.
    ContactPtr FindFirst(Key key, const std::wstring& value) {
        const Entry* entry = FindEntry(key, value);
        return entry == nullptr ? nullptr : *entry->it;
    }

    // The list position of that contact, for taking it out.
    bool FindPosition(Key key, const std::wstring& value, ContactList::iterator& position) {
        // On a miss the caller's iterator is left untouched, so only a true result makes it
        // usable.
        const Entry* entry = FindEntry(key, value);
        if (entry != nullptr) {
            position = entry->it;
        }
        return entry != nullptr;
    }

    // Call this before the node leaves the list: it reads the contact through the iterator, and a
    // first use here builds the index by walking the list. One contact may stand in the list
    // several times, each time under its own number, and only the entry at this very position is
    // dropped.
    void Erase(ContactList::iterator it) {
        EnsureBuilt();
        const CParticipant* contact = it->get();
        auto seqs = m_seqsOf.find(contact);
        if (seqs == m_seqsOf.end()) {
            return;
        }
        auto& list = seqs->second;
        for (auto s = list.begin(); s != list.end(); ++s) {
            auto entry = m_entries.find(*s);
            if (entry != m_entries.end() && entry->second.it == it) {
                // The stored hashes are used, not the contact's present keys, because a noted
                // change may not have been moved yet and the number still sits in the old buckets.
                RemoveFromBuckets(*s, entry->second.keys);
                m_entries.erase(entry);
                list.erase(s);
                break;
            }
        }
        // While another entry of the same contact remains, its pending re-key must survive, so the
        // dirty mark goes only with the last entry.
        if (list.empty()) {
            m_seqsOf.erase(seqs);
            m_dirty.erase(contact);
        }
    }

    // Returns to the unbuilt state, so the next lookup builds afresh from whatever the list holds
    // then. The sequence counter runs on, which does no harm because only the order of the numbers
    // matters.
    void Clear() {
        m_entries.clear();
        m_seqsOf.clear();
        m_dirty.clear();
        for (auto& bucket : m_buckets) {
            bucket.clear();
        }
        m_built = false;
    }

    void OnPersonKeysChanged(const CParticipant& participant) override {
        // Contacts outside the index are ignored. That covers a contact already taken out of the
        // list, and changes made before the build, which reads the keys as they are at that time.
        if (m_seqsOf.count(&participant) != 0) {
            m_dirty.insert(&participant);
        }
    }

private:
    void EnsureBuilt() {
        if (m_built) return;
        // The flag is set first because Reserve does nothing while it is false.
        m_built = true;
        Reserve(m_list.size());
        for (auto it = m_list.begin(); it != m_list.end(); ++it) Add(it);
    }

    // Numbers are handed out in call order, so entries must be added in list order for the
    // smallest number to mean the first contact.
    void Add(ContactList::iterator it) {
        const uint64_t seq = m_nextSeq++;
        Entry& entry = m_entries[seq];
        entry.it = it;
        entry.keys = KeysOf(**it);
        AddToBuckets(seq, entry.keys);
        m_seqsOf[it->get()].push_back(seq);
    }

    // Sequence numbers in ascending order; nearly always one.
    using Seqs = boost::container::small_vector<uint64_t, 1>;
    // The hash of each key as it was indexed; an empty key is not indexed.
    struct KeyHash {
        size_t hash = 0;
        bool indexed = false;
        bool operator!=(const KeyHash& other) const {
            // The hash counts only when both keys are indexed; two empty keys are equal whatever
            // their hash fields hold.
            return indexed != other.indexed || (indexed && hash != other.hash);
        }
    };
    using Keys = std::array<KeyHash, kKeyCount>;
    struct Entry {
        ContactList::iterator it;
        Keys keys;
    };

    static KeyHash HashOf(const std::wstring& key) {
        if (key.empty()) return {};
        return {std::hash<std::wstring>()(key), true};
    }

    // Pending changes are applied first, then the bucket is walked from the smallest number up, so
    // the first true match is also the first in list order. The empty value goes to the scan
    // before the refresh, since the scan reads the contacts' present keys and needs no buckets.
    const Entry* FindEntry(Key key, const std::wstring& value) {
        EnsureBuilt();
        if (value.empty()) {
            return ScanForEmpty(key);
        }
        Refresh();
        auto bucket = m_buckets[key].find(HashOf(value).hash);
        if (bucket == m_buckets[key].end()) {
            return nullptr;
        }
        for (uint64_t seq : bucket->second) {
            const Entry& entry = m_entries.at(seq);
            // A shared address changed behind the contact's back is the one
            // change nobody reports: never hand out a contact whose key moved.
            // (Another key of the same hash is marked too; its re-key finds
            // nothing to move.)
            if (KeyOf(**entry.it, key) == value) {
                return &entry;
            }
            // Only marked here, because re-keying at once would change the bucket this loop is
            // walking. The next lookup with a non-empty value does the move.
            m_dirty.insert(entry.it->get());
        }
        return nullptr;
    }

    // Nobody looks contacts up by an empty key on a hot path; a scan keeps the
    // buckets small.
    const Entry* ScanForEmpty(Key key) {
        const Entry* first = nullptr;
        uint64_t firstSeq = 0;
        for (const auto& [seq, entry] : m_entries) {
            // The hash map is walked in no useful order, so the smallest number seen so far is
            // kept. The number is compared first, which spares reading the key of an entry that
            // could not win.
            if ((first == nullptr || seq < firstSeq) && KeyOf(**entry.it, key).empty()) {
                first = &entry;
                firstSeq = seq;
            }
        }
        return first;
    }

    static const std::wstring& KeyOf(const CContact& contact, Key key) {
        switch (key) {
            case kMobileNo:
                return contact.GetMobileNo();
            case kSid:
                return contact.GetSid();
            case kId:
                return contact.GetId();
            case kUserId:
                return contact.GetInternalId();
            case kUriId:
                return contact.GetUri()->GetId();
            case kRaw:
            default:
                return contact.GetUri()->GetRaw();
        }
    }

    static Keys KeysOf(const CContact& contact) {
        Keys keys;
        for (int k = 0; k < kKeyCount; ++k) {
            keys[k] = HashOf(KeyOf(contact, static_cast<Key>(k)));
        }
        return keys;
    }

    void AddToBucket(int k, uint64_t seq, const KeyHash& key) {
        if (!key.indexed) {
            return;
        }
        auto& seqs = m_buckets[k][key.hash];
        // A new entry carries the highest number and goes to the end. A re-keyed one may be older:
        // number 5 entering a bucket of 3 and 9 is placed between them, giving 3, 5, 9, so lookups
        // still meet the first contact first.
        if (seqs.empty() || seqs.back() < seq) {
            seqs.push_back(seq);
        } else {
            seqs.insert(std::lower_bound(seqs.begin(), seqs.end(), seq), seq);
        }
    }

    void RemoveFromBucket(int k, uint64_t seq, const KeyHash& key) {
        if (!key.indexed) {
            return;
        }
        auto bucket = m_buckets[k].find(key.hash);
        if (bucket == m_buckets[k].end()) {
            return;
        }
        auto& seqs = bucket->second;
        auto at = std::lower_bound(seqs.begin(), seqs.end(), seq);
        if (at != seqs.end() && *at == seq) {
            seqs.erase(at);
        }
        // Dropping empty buckets keeps the map from growing with every key a contact once had.
        if (seqs.empty()) {
            m_buckets[k].erase(bucket);
        }
    }

    void AddToBuckets(uint64_t seq, const Keys& keys) {
        for (int k = 0; k < kKeyCount; ++k) {
            AddToBucket(k, seq, keys[k]);
        }
    }

    void RemoveFromBuckets(uint64_t seq, const Keys& keys) {
        for (int k = 0; k < kKeyCount; ++k) {
            RemoveFromBucket(k, seq, keys[k]);
        }
    }

    // Re-keys each noted contact in all its list entries, touching only the keys whose hash
    // changed. A new mobile number, for example, moves one bucket entry and leaves the other five
    // keys alone.
    void Refresh() {
        if (m_dirty.empty()) {
            return;
        }
        for (const CParticipant* contact : m_dirty) {
            auto seqs = m_seqsOf.find(contact);
            if (seqs == m_seqsOf.end()) {
                continue;
            }
            for (uint64_t seq : seqs->second) {
                Entry& entry = m_entries.at(seq);
                for (int k = 0; k < kKeyCount; ++k) {
                    const KeyHash fresh = HashOf(KeyOf(**entry.it, static_cast<Key>(k)));
                    if (fresh != entry.keys[k]) {
                        // The removal needs the old hash, so it comes before the stored key is
                        // overwritten.
                        RemoveFromBucket(k, seq, entry.keys[k]);
                        entry.keys[k] = fresh;
                        AddToBucket(k, seq, entry.keys[k]);
                    }
                }
            }
        }
        m_dirty.clear();
    }

    ContactList& m_list;
    bool m_built = false;
    // Not reset by Clear.
    uint64_t m_nextSeq = 0;
    std::unordered_map<uint64_t, Entry> m_entries;
    // Keyed by the base class pointer because that is what the change notice delivers; Erase and
    // Add convert to the same type before they look up or store.
    std::unordered_map<const CParticipant*, Seqs> m_seqsOf;
    // By the hash of the key; empty keys are not indexed.
    std::array<std::unordered_map<size_t, Seqs>, kKeyCount> m_buckets;
    // These pointers are compared but not followed: Refresh reaches the contact through its list
    // entry and skips a pointer that has none.
    std::unordered_set<const CParticipant*> m_dirty;
};

namespace {

// The first living contact under a key keeps it, so a later one with the same address does not
// take over. An expired entry is replaced, as it would otherwise block the key until the next
// sweep.
template <class Map, class Value>
void EmplaceKeepingLive(Map& map, const typename Map::key_type& key, const Value& value) {
    auto [it, inserted] = map.emplace(key, value);
    if (!inserted && it->second.expired()) {
        it->second = value;
    }
}

// Null covers both a key that is not there and one whose contact has been destroyed.
template <class Map>
auto LockFound(const Map& map, const typename Map::key_type& key)
    -> decltype(map.begin()->second.lock()) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.lock();
}

bool IsUserAddress(const COrvUri& uri) { return uri.GetType() == URI_TYPE_PERSON; }
bool IsMobileAddress(const COrvUri& uri) { return uri.GetType() == URI_TYPE_MOBILE; }

const std::wstring& MobileNoOf(const CContact& c) { return c.GetMobileNo(); }
const std::wstring& SidOf(const CContact& c) { return c.GetSid(); }
const std::wstring& UriIdOf(const CContact& c) { return c.GetUri()->GetId(); }
const std::wstring& InternalIdOf(const CContact& c) { return c.GetInternalId(); }

}  // namespace

// The index keeps a reference to m_contacts, so it reads this object's own list. It is shared
// because each added contact receives the pointer as its key observer.
CContactCollection::CContactCollection() : m_index(std::make_shared<CIndex>(m_contacts)) {}

CContactCollection::~CContactCollection() = default;

// Appends without looking for duplicates: the same contact added twice stands in the list twice. A
// handle already set is kept, and 0 means none was given yet.
void CContactCollection::Add(const ContactPtr& contact) {
    if (!contact) {
        return;
    }
    if (contact->GetHandle() == 0) {
        contact->SetHandle(++m_lastContactHandle);
    }
    ++m_changes;
    // The list comes first, since the index stores the iterator this returns.
    auto it = m_contacts.insert(m_contacts.end(), contact);
    contact->AddKeyObserver(m_index);
    m_index->Insert(it);
    const std::weak_ptr<CContact> weak = contact;
    EmplaceKeepingLive(m_contactsByUri, contact->GetUri()->GetRaw(), weak);
    EmplaceKeepingLive(m_contactsById, contact->GetUri()->GetId(), weak);
    EmplaceKeepingLive(m_contactsByHandle, contact->GetHandle(), weak);
    SweepDeadEntries();
}

void CContactCollection::Reserve(size_t more) {
    const size_t count = m_contacts.size() + more;
    m_index->Reserve(count);
    m_contactsByUri.reserve(count);
    m_contactsById.reserve(count);
    m_contactsByHandle.reserve(count);
    // The coming entries are live ones (three maps' worth a contact): a sweep before the maps
    // hold twice what the whole list needs would find nothing to drop. Dead entries are not
    // counted, so the bound on them stays as it was.
    m_deadSweepAt = std::max(m_deadSweepAt, 2 * 3 * count);
}

// Expired entries are counted too, which is what lets their growth trigger a sweep.
size_t CContactCollection::GetIndexEntryCount() const {
    return m_contactsByHandle.size() + m_blockedByHandle.size() + m_contactsByUri.size() +
           m_contactsById.size();
}

void CContactCollection::SweepDeadEntries() {
    if (GetIndexEntryCount() <= m_deadSweepAt) return;
    auto sweep = [](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            it = it->second.expired() ? map.erase(it) : std::next(it);
        }
    };
    sweep(m_contactsByHandle);
    sweep(m_blockedByHandle);
    sweep(m_contactsByUri);
    sweep(m_contactsById);
    // Doubling keeps the sweeps' cost constant per entry made.
    m_deadSweepAt = std::max(kStrangersKept, 2 * GetIndexEntryCount());
}

// Drops the strangers nobody else holds. With a threshold of twice the survivors, a map full of
// strangers still in use is not rescanned on every addition; kStrangersKept is the lower bound.
void CContactCollection::TrimStrangers() {
    if (m_strangers.size() <= m_strangerSweepAt) return;
    for (auto it = m_strangers.begin(); it != m_strangers.end();) {
        // A count of 1 means the map is the sole owner. A stranger just being added survives,
        // because its caller still holds a pointer to it as well.
        it = it->second.use_count() == 1 ? m_strangers.erase(it) : std::next(it);
    }
    m_strangerSweepAt = std::max(kStrangersKept, 2 * m_strangers.size());
    // The strangers just dropped may have left expired entries in the handle map.
    SweepDeadEntries();
}

// Works by address text: the first list entry with the contact's raw address goes, and the result
// is true for any non-null contact, listed or not. The handle entry stays, so the handle finds the
// contact for as long as someone holds it.
bool CContactCollection::Remove(const ContactPtr& contact) {
    if (!contact) {
        return false;
    }
    ++m_changes;
    const std::wstring raw = contact->GetUri()->GetRaw();
    ContactList::iterator it;
    if (m_index->FindPosition(CIndex::kRaw, raw, it)) {
        // The index must let go of the position while the node is alive; after the list erase the
        // iterator is no longer valid.
        m_index->Erase(it);
        m_contacts.erase(it);
    }
    m_contactsByUri.erase(raw);
    m_contactsById.erase(contact->GetUri()->GetId());
    return true;
}

bool CContactCollection::RemoveFromRecent(const ContactPtr& contact) {
    if (!contact) {
        return false;
    }
    const std::wstring& raw = contact->GetUri()->GetRaw();
    auto it = std::find_if(m_recentBuddies.begin(), m_recentBuddies.end(),
                           [&](const ContactPtr& c) { return c->GetUri()->GetRaw() == raw; });
    if (it == m_recentBuddies.end()) {
        return false;
    }
    m_recentBuddies.erase(it);
    return true;
}

bool CContactCollection::Contains(const ContactPtr& contact) const {
    return contact && Contains(contact->GetUri()->GetRaw());
}

// Strangers are not entered in this map, so an address known only from a stranger gives false.
bool CContactCollection::Contains(const std::wstring& uri) const {
    return m_contactsByUri.count(uri) != 0;
}

void CContactCollection::Clear() {
    ++m_changes;
    m_contactsByUri.clear();
    m_strangers.clear();
    m_contactsById.clear();
    m_blackList.clear();
    // Emptied before the list, because its entries hold iterators into it. The handle maps are
    // left alone: their weak entries answer null once the objects are gone.
    m_index->Clear();
    m_contacts.clear();
    m_recentBuddies.clear();
    SetVersion(std::wstring());
}

// The exact text is tried first. The second try, by the id inside the address, finds a contact
// whose address is written differently but carries the same id.
CContactCollection::ContactPtr CContactCollection::FindContactByUri(const std::wstring& uri) const {
    if (auto found = LockFound(m_contactsByUri, uri)) {
        return found;
    }
    COrvUri parsed;
    // A text that is no address has no id to fall back on.
    if (!parsed.Parse(uri)) {
        return nullptr;
    }
    return LockFound(m_contactsById, parsed.GetId());
}

CContactCollection::ContactPtr CContactCollection::FindContactBySid(const std::wstring& sid) const {
    return m_index->FindFirst(CIndex::kSid, sid);
}

CContactCollection::ContactPtr CContactCollection::FindContactByMobileNo(
    const std::wstring& mobileNo) const {
    return m_index->FindFirst(CIndex::kMobileNo, mobileNo);
}

CContactCollection::ContactPtr CContactCollection::FindContactById(const std::wstring& id) const {
    return m_index->FindFirst(CIndex::kId, id);
}

CContactCollection::ContactPtr CContactCollection::FindContactByUserId(
    const std::wstring& userId) const {
    return m_index->FindFirst(CIndex::kUserId, userId);
}

CContactCollection::ContactPtr CContactCollection::FindContactByHandle(int32_t handle) const {
    return LockFound(m_contactsByHandle, handle);
}

// A linear scan, since strangers are not in CIndex; with several matches the first in the map's
// order wins.
CContactCollection::ContactPtr CContactCollection::FindStrangerWhere(
    const std::wstring& value, const std::wstring& (*key)(const CContact&)) const {
    for (const auto& [uri, stranger] : m_strangers) {
        if (key(*stranger) == value) {
            return stranger;
        }
    }
    return nullptr;
}

// Goes from the surest match to the loosest and prefers listed contacts: address, then mobile
// number or sid by kind of address, then address id, and after that the strangers. A text that
// does not parse skips the key searches, so it can match only a stranger filed under that same
// text; failing that, a stranger is created under it and found there next time.
CContactCollection::ContactPtr CContactCollection::FindOrCreateContact(const std::wstring& uri) {
    COrvUri parsed;
    const bool wellFormed = parsed.Parse(uri);
    if (auto found = FindContactByUri(uri)) {
        return found;
    }
    const std::wstring& id = parsed.GetId();
    if (wellFormed) {
        ContactPtr found;
        if (IsMobileAddress(parsed)) {
            found = FindContactByMobileNo(id);
        } else if (IsUserAddress(parsed)) {
            found = FindContactBySid(id);
        }
        if (found) {
            return found;
        }
        if (auto byAddressId = m_index->FindFirst(CIndex::kUriId, id)) {
            return byAddressId;
        }
        if (IsMobileAddress(parsed)) {
            found = FindStrangerWhere(id, MobileNoOf);
        } else if (IsUserAddress(parsed)) {
            found = FindStrangerWhere(id, SidOf);
        }
        if (found) {
            return found;
        }
    }
    if (auto found = FindStrangerByUri(uri)) {
        return found;
    }
    if (wellFormed) {
        if (auto found = FindStrangerWhere(id, UriIdOf)) {
            return found;
        }
    }
    return CreateStranger(uri);
}

CContactCollection::ContactPtr CContactCollection::FindStrangerByUri(
    const std::wstring& uri) const {
    auto it = m_strangers.find(uri);
    return it == m_strangers.end() ? nullptr : it->second;
}

CContactCollection::ContactPtr CContactCollection::FindStrangerById(
    const std::wstring& userId) const {
    return FindStrangerWhere(userId, InternalIdOf);
}

// The id in the address also becomes the mobile number or the sid, which is what lets
// FindOrCreateContact find this stranger later through another form of the address. The new
// contact enters the handle map but not the list, so the secondary keys do not lead to it.
CContactCollection::ContactPtr CContactCollection::CreateStranger(const std::wstring& uri) {
    auto contact = std::make_shared<CContact>();
    contact->SetUri(uri);
    contact->SetContactType(CONTACT_TYPE_STRANGER);
    const COrvUri& address = *contact->GetUri();
    if (IsMobileAddress(address)) {
        contact->SetMobileNo(address.GetId());
    } else if (IsUserAddress(address)) {
        contact->SetSid(address.GetId());
    }
    contact->SetHandle(++m_lastContactHandle);
    m_contactsByHandle[contact->GetHandle()] = contact;
    m_strangers[uri] = contact;
    TrimStrangers();
    SweepDeadEntries();
    return contact;
}

void CContactCollection::AddStranger(const ContactPtr& contact) {
    if (!contact) {
        return;
    }
    contact->SetContactType(CONTACT_TYPE_STRANGER);
    // A stranger already filed under this address stays, and the new one is not stored.
    m_strangers.emplace(contact->GetUri()->GetRaw(), contact);
    TrimStrangers();
}

// Files the contact under the given text, which may differ from its own address, and leaves its
// contact type as it is.
void CContactCollection::AddStranger(const std::wstring& uri, const ContactPtr& contact) {
    if (contact) {
        m_strangers.emplace(uri, contact);
        TrimStrangers();
    }
}

void CContactCollection::RemoveStranger(const std::wstring& uri) { m_strangers.erase(uri); }

std::shared_ptr<CBlockContact> CContactCollection::FindBlackByUri(const std::wstring& uri) const {
    for (const auto& entry : m_blackList) {
        if (entry->m_uri == uri) {
            return entry;
        }
    }
    return nullptr;
}

std::shared_ptr<CBlockContact> CContactCollection::FindBlackById(const std::wstring& userId) const {
    for (const auto& entry : m_blackList) {
        if (entry->m_userId == userId) {
            return entry;
        }
    }
    return nullptr;
}

bool CContactCollection::IsInBlackList(const std::wstring& uri) const {
    return FindBlackByUri(uri) != nullptr;
}

bool CContactCollection::IsInBlackList(const ContactPtr& contact) const {
    return contact && IsInBlackList(contact->GetUri()->GetRaw());
}

// Returns the handle of the blocked entry that refers to this very contact object, or 0 when there
// is none.
int32_t CContactCollection::GetContactHandleOfBlocked(const ContactPtr& contact) const {
    for (const auto& entry : m_blackList) {
        if (contact && entry->m_contact == contact) {
            return entry->m_handle;
        }
    }
    return 0;
}

std::shared_ptr<CBlockContact> CContactCollection::FindBlockedByHandle(int32_t handle) const {
    return LockFound(m_blockedByHandle, handle);
}

// Each call gives the entry a fresh handle from a counter separate from the contacts' one. A
// listed contact with the same id learns that handle, so both sides can be matched; 0 is returned
// for a null entry.
int32_t CContactCollection::AddToBlackList(const std::shared_ptr<CBlockContact>& entry) {
    if (!entry) {
        return 0;
    }
    entry->m_handle = ++m_lastBlockedHandle;
    m_blackList.push_back(entry);
    m_blockedByHandle[entry->m_handle] = entry;
    SweepDeadEntries();
    if (auto contact = FindContactById(entry->m_userId)) {
        contact->SetBlockedHandle(entry->m_handle);
    }
    return entry->m_handle;
}

// The address only serves to find the user id; the removal by id then also resets the contact's
// blocked handle.
std::shared_ptr<CBlockContact> CContactCollection::RemoveFromBlackList(const std::wstring& uri) {
    auto entry = FindBlackByUri(uri);
    return entry ? RemoveFromBlackListById(entry->m_userId) : nullptr;
}

std::shared_ptr<CBlockContact> CContactCollection::RemoveFromBlackListById(
    const std::wstring& userId) {
    auto it = std::find_if(m_blackList.begin(), m_blackList.end(),
                           [&](const auto& entry) { return entry->m_userId == userId; });
    if (it == m_blackList.end()) {
        return nullptr;
    }
    // This copy keeps the entry alive past the erase, for its handle and for the caller.
    auto entry = *it;
    if (auto contact = FindContactById(userId)) {
        contact->SetBlockedHandle(0);
    }
    m_blackList.erase(it);
    m_blockedByHandle.erase(entry->m_handle);
    return entry;
}

// Moves the weak entries of a contact whose address changed, by full text and by id separately.
// When only the text differs and the id is the same, the id entry stays put. An entry already
// under the new key is overwritten. CIndex is not touched here; it follows through change notices
// and its own check at lookup.
void CContactCollection::UpdateKey(const std::wstring& oldUri, const std::wstring& newUri) {
    if (oldUri != newUri) {
        auto it = m_contactsByUri.find(oldUri);
        if (it != m_contactsByUri.end()) {
            // Copied out first, because the erase destroys the element the iterator points to.
            auto weak = it->second;
            m_contactsByUri.erase(it);
            m_contactsByUri[newUri] = weak;
        }
    }
    COrvUri oldAddress, newAddress;
    if (!oldAddress.Parse(oldUri)) {
        return;
    }
    auto it = m_contactsById.find(oldAddress.GetId());
    if (it == m_contactsById.end()) {
        return;
    }
    if (!newAddress.Parse(newUri)) {
        // The contact no longer has an id to be found by.
        m_contactsById.erase(it);
        return;
    }
    if (newAddress.GetId() != oldAddress.GetId()) {
        auto weak = it->second;
        m_contactsById.erase(it);
        m_contactsById[newAddress.GetId()] = weak;
    }
}

void CContactGroupCollection::Clear() {
    SetVersion(std::wstring());
    m_groups.clear();
}

bool CContactGroupCollection::Contains(const GroupPtr& group) const {
    return group && FindContactGroup(group->GetId()) != nullptr;
}

// Matches by id, so a different object with the same id removes the stored group.
bool CContactGroupCollection::Remove(const GroupPtr& group) {
    if (!group) {
        return false;
    }
    auto it = std::find_if(m_groups.begin(), m_groups.end(),
                           [&](const GroupPtr& g) { return g->GetId() == group->GetId(); });
    if (it == m_groups.end()) {
        return false;
    }
    m_groups.erase(it);
    return true;
}

CContactGroupCollection::GroupPtr CContactGroupCollection::FindContactGroup(int32_t id) const {
    for (const auto& group : m_groups) {
        if (group->GetId() == id) {
            return group;
        }
    }
    return nullptr;
}

// Names are compared exactly, and the first group in list order wins when two share a name.
CContactGroupCollection::GroupPtr CContactGroupCollection::FindContactGroup(
    const std::wstring& name) const {
    for (const auto& group : m_groups) {
        if (group->GetName() == name) {
            return group;
        }
    }
    return nullptr;
}

}  // namespace qzbiz
