/*
 * Checks how a contact collection numbers its contacts and finds them by address, sid, user id,
 * mobile number and handle. The list owns its contacts and sets the order of the answers, while a
 * handle resolves only as long as someone holds the contact. Most tests add contacts made by
 * Buddy, then change, remove or release them and repeat the lookups, since the answers must follow
 * the contact's present state. Strangers and blocked contacts are kept apart from the list, and
 * blocked ones have handles of their own. The last two tests put bounds on what dead contacts may
 * leave behind.
 */
#include "qzbiz/core/ContactCollection.h"

#include <gtest/gtest.h>

#include "qzbiz/core/tests/ContactTestSupport.h"

namespace qzbiz {
namespace {

// Empty arguments are not set at all, so such a contact has no internal id or mobile number and
// lookups by id use the id in its address.
std::shared_ptr<CContact> Buddy(const std::wstring& uri, const std::wstring& userId = L"",
                                const std::wstring& mobileNo = L"") {
    auto contact = std::make_shared<CContact>();
    contact->SetUri(uri);
    contact->SetContactType(CONTACT_TYPE_BUDDY);
    if (!userId.empty()) contact->SetInternalId(userId);
    if (!mobileNo.empty()) contact->SetMobileNo(mobileNo);
    return contact;
}

TEST(ContactCollection, HandlesCountFrom4097AndSurviveClear) {
    CContactCollection collection;
    auto first = Buddy(L"sip:1@d");
    auto second = Buddy(L"sip:2@d");
    auto preset = Buddy(L"sip:3@d");
    // A handle set beforehand is kept and uses up no number, so the stranger made below gets 4099,
    // the next after 4098.
    preset->SetHandle(77);
    collection.Add(first);
    collection.Add(second);
    collection.Add(preset);
    EXPECT_EQ(first->GetHandle(), 4097);
    EXPECT_EQ(second->GetHandle(), 4098);
    EXPECT_EQ(preset->GetHandle(), 77);
    EXPECT_EQ(collection.FindContactByHandle(77), preset);
    // Strangers draw from the same counter as listed contacts, so one handle cannot mean both.
    auto stranger = collection.CreateStranger(L"sip:9@d");
    EXPECT_EQ(stranger->GetHandle(), 4099);
    EXPECT_EQ(collection.FindContactByHandle(4099), stranger);

    collection.SetVersion(L"12");
    collection.Clear();
    // Clearing also drops the server's version, as the contacts it described are gone.
    EXPECT_FALSE(collection.GetHasServerVersion());
    EXPECT_EQ(collection.GetContactsCount(), 0u);
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@d"), nullptr);
    EXPECT_EQ(collection.FindStrangerByUri(L"sip:9@d"), nullptr);
    auto later = Buddy(L"sip:4@d");
    collection.Add(later);
    // The counter goes on after Clear. Starting at 4097 again would give the new contact the
    // handle of the first one, which is still held and still resolves.
    EXPECT_EQ(later->GetHandle(), 4100);
    // The handle map outlives Clear while someone holds the contact.
    EXPECT_EQ(collection.FindContactByHandle(4097), first);
}

TEST(ContactCollection, HandleResolvesOnlyWhileSomeoneHoldsTheContact) {
    CContactCollection collection;
    auto contact = Buddy(L"sip:1@d");
    collection.Add(contact);
    const int32_t handle = contact->GetHandle();
    // Watches the contact without holding it, so the test can see when the last owner is gone.
    std::weak_ptr<CContact> watch = contact;
    EXPECT_TRUE(collection.Remove(contact));
    EXPECT_FALSE(collection.Contains(contact));
    EXPECT_EQ(collection.FindContactByHandle(handle), contact);  // a conversation still holds it
    contact.reset();
    // The test held the only reference left, which shows that Remove gave up the collection's own
    // and that the handle map does not keep a contact alive.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(collection.FindContactByHandle(handle), nullptr);
}

TEST(ContactCollection, AddingTwiceListsTwiceButIndexesOnce) {
    CContactCollection collection;
    auto contact = Buddy(L"sip:1@d");
    collection.Add(contact);
    collection.Add(contact);
    EXPECT_EQ(collection.GetContactsCount(), 2u);
    // The second Add finds a handle already set and keeps it.
    EXPECT_EQ(contact->GetHandle(), 4097);
    EXPECT_TRUE(collection.Contains(L"sip:1@d"));
    // Takes out one of the two entries, so the count goes from 2 to 1.
    collection.Remove(contact);
    EXPECT_EQ(collection.GetContactsCount(), 1u);
    EXPECT_FALSE(collection.Contains(L"sip:1@d"));          // the address map forgets it at once
    EXPECT_EQ(collection.FindContactBySid(L"1"), contact);  // the second entry is still listed
}

TEST(ContactCollection, FindByUriFallsBackToTheAddressId) {
    CContactCollection collection;
    // The part between the scheme and the @ is the address id, here 123.
    auto contact = Buddy(L"sip:123@corvane.net;p=1");
    collection.Add(contact);
    EXPECT_EQ(collection.FindContactByUri(L"sip:123@corvane.net;p=1"), contact);
    // Host and parameters differ, so the full text finds nothing, but the id 123 is the same and
    // decides.
    EXPECT_EQ(collection.FindContactByUri(L"sip:123@elsewhere;p=9"), contact);
    EXPECT_EQ(collection.FindContactByUri(L"sip:124@corvane.net"), nullptr);
    // A text that is no address is never matched by a made-up (empty) id.
    auto unparsed = Buddy(L"garbage");
    collection.Add(unparsed);
    EXPECT_EQ(collection.FindContactByUri(L"other garbage"), nullptr);
    // A text that cannot be parsed is still found by exactly the same text.
    EXPECT_EQ(collection.FindContactByUri(L"garbage"), unparsed);
}

TEST(ContactCollection, LinearLookupsReturnTheFirstInListOrder) {
    CContactCollection collection;
    auto a = Buddy(L"sip:1@d", L"u1", L"13800000001");
    auto b = Buddy(L"sip:2@d", L"u2", L"13800000001");
    auto phone = Buddy(L"tel:13900000000", L"", L"13900000000");
    phone->SetSid(L"555");
    collection.Add(a);
    collection.Add(b);
    collection.Add(phone);
    // Both a and b have this number. The one added first wins.
    EXPECT_EQ(collection.FindContactByMobileNo(L"13800000001"), a);
    EXPECT_EQ(collection.FindContactBySid(L"2"), b);
    EXPECT_EQ(collection.FindContactBySid(L"555"), phone);  // a phone's sid is the stored one
    // The number of a phone contact is not its sid, so only the stored 555 finds it.
    EXPECT_EQ(collection.FindContactBySid(L"13900000000"), nullptr);
    EXPECT_EQ(collection.FindContactById(L"u2"), b);
    EXPECT_EQ(collection.FindContactById(L"13900000000"), phone);  // no internal id: address id
    // The id in the address counts only for a contact without an internal id. Otherwise "1" would
    // find a, which is known as u1.
    EXPECT_EQ(collection.FindContactById(L"1"), nullptr);          // a has an internal id
    EXPECT_EQ(collection.FindContactByUserId(L"u1"), a);
    EXPECT_EQ(collection.FindContactByUserId(L"none"), nullptr);
    // Empty keys are not indexed but still answer in list order.
    EXPECT_EQ(collection.FindContactByUserId(L""), phone);
    // The number is emptied after adding, which makes a the only contact without one.
    a->SetMobileNo(L"");
    EXPECT_EQ(collection.FindContactByMobileNo(L""), a);
}

TEST(ContactCollection, LookupsFollowKeysChangedAfterAdding) {
    CContactCollection collection;
    auto a = Buddy(L"sip:1@d");
    auto b = Buddy(L"sip:2@d");
    collection.Add(a);
    collection.Add(b);
    // Lookups before the change matter here: an index made now must not go on answering with
    // nothing once b gets the number.
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), nullptr);
    b->SetMobileNo(L"138");
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), b);
    a->SetMobileNo(L"138");
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), a);  // a is first in the list
    // Giving up the number hands it back to b, the next in the list that has it.
    a->SetMobileNo(L"139");
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), b);
    b->SetInternalId(L"u2");
    EXPECT_EQ(collection.FindContactById(L"u2"), b);
    // Once b has an internal id, the id 2 of its address no longer finds it through
    // FindContactById.
    EXPECT_EQ(collection.FindContactById(L"2"), nullptr);
    b->SetUri(L"sip:22@d");
    // The address is changed on the contact alone, without a call to the collection, and the
    // lookup by sid follows.
    EXPECT_EQ(collection.FindContactBySid(L"22"), b);
    EXPECT_EQ(collection.FindContactBySid(L"2"), nullptr);
    // Assignment over an indexed contact is seen too.
    CContact replacement = *a;
    replacement.SetInternalId(L"u1");
    *a = replacement;
    EXPECT_EQ(collection.FindContactByUserId(L"u1"), a);
    // A shared address object changed behind the contact's back is never
    // reported under its old key.
    CContact shadow = *a;
    // The copy shares the address object with a, so a now has the id 77 although no setter was
    // called on it.
    shadow.GetUri()->Parse(L"sip:77@d");
    EXPECT_EQ(collection.FindContactBySid(L"1"), nullptr);
}

// The index of those keys is made at the first lookup: what changed before it counts, and it
// follows the list from then on, also after the list was emptied and filled again.
TEST(ContactCollection, TheIndexMadeAtTheFirstLookupSeesWhatCameBefore) {
    CContactCollection collection;
    auto a = Buddy(L"sip:1@d", L"u1", L"138");
    auto b = Buddy(L"sip:2@d", L"u2", L"138");
    auto c = Buddy(L"sip:3@d", L"u3");
    collection.Reserve(3);
    for (const auto& contact : {a, b, c}) collection.Add(contact);
    // Both changes come before the first lookup. After them 138 belongs to b and c and 139 to a,
    // so answers built from the state at Add would be wrong.
    a->SetMobileNo(L"139");
    c->SetMobileNo(L"138");
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), b);
    EXPECT_EQ(collection.FindContactByMobileNo(L"139"), a);
    EXPECT_TRUE(collection.Remove(b));
    // With b gone, the next holder of 138 in the list takes over.
    EXPECT_EQ(collection.FindContactByMobileNo(L"138"), c);
    EXPECT_EQ(collection.FindContactByUserId(L"u2"), nullptr);
    // Added after the index was made: found, behind the earlier ones.
    auto d = Buddy(L"sip:4@d", L"u4", L"139");
    collection.Add(d);
    EXPECT_EQ(collection.FindContactByMobileNo(L"139"), a);
    a->SetMobileNo(L"");
    // The emptied number takes a out of the running, and d, which waited behind it, is found.
    EXPECT_EQ(collection.FindContactByMobileNo(L"139"), d);
    collection.Clear();
    EXPECT_EQ(collection.FindContactByMobileNo(L"139"), nullptr);
    collection.Add(b);
    // Changed after the list was emptied and filled again, so the index must follow b once more.
    b->SetMobileNo(L"140");
    EXPECT_EQ(collection.FindContactByMobileNo(L"140"), b);
    // Contact d still exists here, held by the test, but it is no longer listed and must not be
    // found by its old user id.
    EXPECT_EQ(collection.FindContactByUserId(L"u4"), nullptr);
    EXPECT_EQ(collection.FindContactById(L"u2"), b);
}

TEST(ContactCollection, FindOrCreateContactRoads) {
    CContactCollection collection;
    auto buddy = Buddy(L"sip:100@d", L"u100", L"13800000100");
    collection.Add(buddy);
    // The buddy's own address is a sip one. It is matched by its mobile number, so no stranger is
    // made for a message from its phone.
    EXPECT_EQ(collection.FindOrCreateContact(L"tel:13800000100"), buddy);  // by mobile number
    EXPECT_EQ(collection.FindOrCreateContact(L"sip:100@other"), buddy);    // by address id

    // Neither a number nor an id matches, so a contact is made. It goes to the strangers, and the
    // list still counts 1.
    auto stranger = collection.FindOrCreateContact(L"sip:200@d");
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(stranger->GetContactType(), CONTACT_TYPE_STRANGER);
    EXPECT_EQ(stranger->GetSid(), L"200");
    EXPECT_EQ(collection.GetContactsCount(), 1u);
    EXPECT_EQ(collection.FindOrCreateContact(L"sip:200@d"), stranger);
    EXPECT_EQ(collection.FindOrCreateContact(L"sip:200@x;p=1"), stranger);  // stranger by sid
    EXPECT_EQ(collection.FindContactByUri(L"sip:200@d"), nullptr);  // strangers are not listed

    auto phone = collection.FindOrCreateContact(L"tel:13900000001");
    EXPECT_EQ(phone->GetMobileNo(), L"13900000001");
    // The part after the @ is ignored for a phone address, so both forms lead to the same
    // stranger.
    EXPECT_EQ(collection.FindOrCreateContact(L"tel:13900000001@vodafone"), phone);

    // A malformed sender gets a stranger of its own, found again by its text.
    auto odd = collection.FindOrCreateContact(L"not an address");
    EXPECT_NE(odd, nullptr);
    EXPECT_NE(odd, buddy);
    EXPECT_EQ(collection.FindOrCreateContact(L"not an address"), odd);
    // Three strangers for the id 200, the phone and the malformed sender. The repeated calls made
    // no more.
    EXPECT_EQ(collection.GetStrangers().size(), 3u);
}

TEST(ContactCollection, StrangersStore) {
    CContactCollection collection;
    auto first = Buddy(L"sip:1@d", L"u1");
    collection.AddStranger(first);
    EXPECT_EQ(first->GetContactType(), CONTACT_TYPE_STRANGER);
    // Adding an existing contact gives it no handle, unlike CreateStranger, which hands out the
    // next number.
    EXPECT_EQ(first->GetHandle(), 0);
    auto second = Buddy(L"sip:1@d");
    // The address is already taken, so this contact is not stored and the first one keeps its
    // place.
    collection.AddStranger(second);
    EXPECT_EQ(collection.FindStrangerByUri(L"sip:1@d"), first);  // the first one stays
    auto third = Buddy(L"sip:3@d");
    // Stored under the given key and not under its own address, so it is found as alias below.
    collection.AddStranger(L"alias", third);
    EXPECT_EQ(third->GetContactType(), CONTACT_TYPE_BUDDY);  // this form leaves the type alone
    EXPECT_EQ(collection.FindStrangerById(L"u1"), first);
    // Removes by key. The entry stored under alias is not affected.
    collection.RemoveStranger(L"sip:1@d");
    EXPECT_EQ(collection.FindStrangerByUri(L"sip:1@d"), nullptr);
    EXPECT_EQ(collection.FindStrangerByUri(L"alias"), third);
}

TEST(ContactCollection, Blacklist) {
    CContactCollection collection;
    auto buddy = Buddy(L"sip:1@d", L"u1");
    collection.Add(buddy);
    auto entry = std::make_shared<CBlockContact>();
    // This entry is tied to a contact, while the second one below has only an address and an id.
    // Both ways of blocking must work.
    entry->m_contact = buddy;
    entry->m_uri = L"sip:1@d";
    entry->m_userId = L"u1";
    // Blocked entries are counted from 8193, apart from the contacts, which start at 4097.
    EXPECT_EQ(collection.AddToBlackList(entry), 8193);
    auto other = std::make_shared<CBlockContact>();
    other->m_uri = L"sip:2@d";
    other->m_userId = L"u2";
    EXPECT_EQ(collection.AddToBlackList(other), 8194);
    // The handle is also written to the contact the entry points to.
    EXPECT_EQ(buddy->GetBlockedHandle(), 8193);
    EXPECT_EQ(collection.GetBlockedContactCount(), 2u);
    EXPECT_TRUE(collection.IsInBlackList(buddy));
    EXPECT_TRUE(collection.IsInBlackList(L"sip:2@d"));
    EXPECT_EQ(collection.FindBlackById(L"u2"), other);
    EXPECT_EQ(collection.FindBlackByUri(L"sip:1@d"), entry);
    EXPECT_EQ(collection.GetContactHandleOfBlocked(buddy), 8193);
    // The question is about this contact object. Another one with the same address carries no
    // blocked handle and gets 0.
    EXPECT_EQ(collection.GetContactHandleOfBlocked(Buddy(L"sip:1@d")), 0);
    EXPECT_EQ(collection.FindBlockedByHandle(8194), other);

    // An id that is not blocked gives null and leaves the count as it was.
    EXPECT_EQ(collection.RemoveFromBlackListById(L"nobody"), nullptr);
    EXPECT_EQ(collection.GetBlockedContactCount(), 2u);
    EXPECT_EQ(collection.RemoveFromBlackList(L"sip:1@d"), entry);
    // Removing the entry also resets the handle on the contact, so it no longer looks blocked.
    EXPECT_EQ(buddy->GetBlockedHandle(), 0);
    EXPECT_FALSE(collection.IsInBlackList(buddy));
    // The test still holds the entry, yet its handle stops resolving at once. The handles of
    // contacts behave differently and last as long as the contact is held.
    EXPECT_EQ(collection.FindBlockedByHandle(8193), nullptr);
    EXPECT_EQ(collection.RemoveFromBlackList(L"sip:9@d"), nullptr);
}

TEST(ContactCollection, UpdateKeyMovesAddressAndIdEntries) {
    CContactCollection collection;
    auto contact = Buddy(L"sip:1@d");
    collection.Add(contact);
    // Old and new key are the same. Removing the old one after writing the new one would lose the
    // contact here.
    collection.UpdateKey(L"sip:1@d", L"sip:1@d");
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@d"), contact);
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@other"), contact);

    // The contact gets its new address first. UpdateKey is then given both texts, so that the old
    // address and its id 1 stop answering and the new address and the id 2 start to.
    contact->SetUri(L"sip:2@d");
    collection.UpdateKey(L"sip:1@d", L"sip:2@d");
    EXPECT_EQ(collection.FindContactByUri(L"sip:2@d"), contact);
    EXPECT_EQ(collection.FindContactByUri(L"sip:2@x"), contact);
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@d"), nullptr);
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@x"), nullptr);
}

TEST(ContactCollection, RecentListAndAllowList) {
    CContactCollection collection;
    auto contact = Buddy(L"sip:1@d");
    collection.GetRecentBuddies().push_back(contact);
    collection.GetAllowList().push_back(std::make_shared<std::wstring>(L"sip:5@d"));
    EXPECT_FALSE(collection.RemoveFromRecent(Buddy(L"sip:2@d")));
    // A different object with the same address is enough to remove the entry, so the match is not
    // by pointer.
    EXPECT_TRUE(collection.RemoveFromRecent(Buddy(L"sip:1@d")));
    EXPECT_TRUE(collection.GetRecentBuddies().empty());
    collection.Clear();
    // The allow list is not emptied by Clear.
    EXPECT_EQ(collection.GetAllowList().size(), 1u);
}

TEST(ContactGroupCollection, Operations) {
    CContactGroupCollection groups;
    // Two groups may share a name, as the id tells them apart. A search by name gives the one
    // added first.
    auto a = std::make_shared<CContactGroup>(L"same", 1);
    auto b = std::make_shared<CContactGroup>(L"same", 2);
    groups.Add(a);
    groups.Add(b);
    EXPECT_EQ(groups.GetCount(), 2u);
    EXPECT_EQ(groups.FindContactGroup(L"same"), a);
    EXPECT_EQ(groups.FindContactGroup(2), b);
    // Contains and Remove go by the id alone, so the differing names here do not matter.
    EXPECT_TRUE(groups.Contains(std::make_shared<CContactGroup>(L"other name", 2)));
    EXPECT_FALSE(groups.Remove(std::make_shared<CContactGroup>(L"x", 9)));
    EXPECT_TRUE(groups.Remove(std::make_shared<CContactGroup>(L"x", 1)));
    // The group with id 1 is gone, so the shared name now leads to the second one.
    EXPECT_EQ(groups.FindContactGroup(L"same"), b);
    groups.SetVersion(L"4");
    groups.Clear();
    EXPECT_EQ(groups.GetCount(), 0u);
    EXPECT_FALSE(groups.GetHasServerVersion());
}

// A flood of senders nobody keeps, and of contacts added and removed again,
// costs bounded memory; whatever something still holds keeps resolving.
TEST(ContactCollection, StrangersAndDeadHandlesStayBounded) {
    CContactCollection collection;
    // Made before the flood and held by the test, so it is the oldest stranger and would be the
    // first to go if age alone decided.
    const auto kept = collection.FindOrCreateContact(L"sip:500000@d");
    const int32_t keptHandle = kept->GetHandle();
    const auto buddy = Buddy(L"sip:1@d");
    collection.Add(buddy);
    for (int i = 0; i < 20000; ++i) {
        // The result is not kept, so only the collection holds this stranger and may let it go.
        collection.FindOrCreateContact(L"sip:" + std::to_wstring(600000 + i) + L"@d");
        auto passing = Buddy(L"sip:" + std::to_wstring(900000 + i) + L"@d");
        collection.Add(passing);
        collection.Remove(passing);
        // Checked in each round, so the bound must hold all the time and not just after a final
        // cleanup. Some slack is allowed, as the store need not be trimmed on every call.
        EXPECT_LE(collection.GetStrangers().size(), 2 * CContactCollection::kStrangersKept + 1);
    }
    // The loop makes 40000 contacts in all. The limit depends only on the number of strangers kept
    // and not on that total.
    EXPECT_LE(collection.GetIndexEntryCount(), 8 * CContactCollection::kStrangersKept);
    EXPECT_EQ(collection.FindOrCreateContact(L"sip:500000@d"), kept);
    EXPECT_EQ(collection.FindContactByHandle(keptHandle), kept);
    EXPECT_EQ(collection.FindContactByUri(L"sip:1@d"), buddy);
    EXPECT_EQ(collection.FindContactByHandle(buddy->GetHandle()), buddy);
    // A recent sender is still the same stranger on its next message.
    const auto recent = collection.FindOrCreateContact(L"sip:700000@d");
    EXPECT_EQ(collection.FindOrCreateContact(L"sip:700000@d"), recent);
}

// A whole list reserved and added at each sign-in, after the last one was cleared: the entries
// of the contacts let go do not pile up (each holds its contact's memory).
TEST(ContactCollection, ListsReplacedWholeLeaveBoundedDeadEntries) {
    CContactCollection collection;
    constexpr int kList = 3000;
    for (int signIn = 0; signIn < 10; ++signIn) {
        // Cleared before the new list is reserved, as at a sign-in. Only the collection held the
        // old contacts, so they are all dead when the new ones come in.
        collection.Clear();
        collection.Reserve(kList);
        for (int i = 0; i < kList; ++i)
            collection.Add(Buddy(L"sip:" + std::to_wstring(signIn * kList + i) + L"@d"));
        // The limit is 18000, twice three entries for each of the 3000 contacts. The ten rounds
        // add 30000 different addresses, so even one entry left behind for each would go over it.
        EXPECT_LE(collection.GetIndexEntryCount(), 2 * 3 * kList) << signIn;
    }
}

}  // namespace
}  // namespace qzbiz
