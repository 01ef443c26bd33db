// The contact records and the operations' own checks over a contact list prepared in the
// core: what each record field takes from the contact, which lists the group query leaves out,
// when a buddy-list deletion, an add or a block is refused, and that every record frees.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/login/User.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/QzUserBridge.h"
#include "qzlib/tests/FacadeFixture.h"

namespace {

using namespace qzlib_test;

// SetUp makes an agent through the interface and keeps its core session, so a test writes the
// contact list directly and reads it back through the Qz functions by agent id.
class QzContactRecords : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        m_agent = MakeAgent();
        // The session is looked up by the id from the line before, so the agent must be made
        // first.
        m_session = SessionOf(m_agent);
    }
    qzbiz::CContactCollection& List() { return *m_session->GetContactManager().GetContactList(); }
    qzbiz::CContactGroupCollection& Groups() {
        return *m_session->GetContactManager().GetGroupList();
    }
    // A buddy in the contact list.
    std::shared_ptr<qzbiz::CContact> Add(const std::wstring& sid, int type = 2) {
        auto contact = std::make_shared<qzbiz::CContact>();
        contact->SetUri(L"sip:" + sid + L"@talvex.example");
        contact->SetSid(sid);
        contact->SetContactType(type);
        List().Add(contact);
        // The returned pointer is the same object the list holds, so setters called after Add
        // still show in later queries. The tests rely on this to fill contacts in after adding
        // them.
        return contact;
    }

    int m_agent = 0;
    std::shared_ptr<qzbiz::CSession> m_session;
};

// Neighbouring fields get different values, such as 400 and 401 for the two presence numbers, so a
// record field filled from the wrong contact field shows up.
TEST_F(QzContactRecords, CatalogFieldsComeFromTheContact) {
    auto contact = Add(L"900100");
    contact->SetInternalId(L"700100");
    contact->SetMobileNo(L"13911112222");
    contact->SetDisplayName(L"Local");
    contact->SetNickName(L"Nick");
    // The set sorts itself, so 7 and 3 are stored as 3, 7, and the record's array has to keep that
    // order.
    contact->SetBelongToGroups(std::set<int32_t>{7, 3});
    contact->SetRelationStatus(1);
    contact->SetProvision(1);
    contact->SetScoreLevel(5);
    contact->SetVipLevel(2);
    contact->SetCarrier(L"TAMREL");
    contact->SetCarrierStatus(0x0100);  // low byte 0
    // The client names are one string separated by semicolons. The mask query turns it into bits:
    // this text must give 5, binary 0101.
    contact->GetMultiClient() = L"PC;PCMusic";
    contact->GetPresence().SetMoodPhrase(L"mood");
    contact->GetPresence().SetMainPresence(400);
    contact->GetPresence().SetRealValue(401);
    contact->GetPresence().SetDescription(L"busy");
    // Both values are set on the contact, yet the catalog reports 0 for them. They appear only in
    // the catalog inside the contact info record queried further down, as 3 and 9.
    contact->SetLunarAnimal(3);
    contact->SetHoroscope(9);

    _QzContactCatalog* c = QzQueryContactCatalog(m_agent, contact->GetHandle());
    ASSERT_NE(c, nullptr);
    // An assertion and not an expectation, because the next lines index the array and must not run
    // with fewer than two entries.
    ASSERT_EQ(c->groupCount, 2);
    EXPECT_EQ(c->belongToGroups[0], 3) << "ascending";
    EXPECT_EQ(c->belongToGroups[1], 7);
    EXPECT_EQ(c->handle, contact->GetHandle());
    EXPECT_STREQ(c->uri, L"sip:900100@talvex.example");
    EXPECT_STREQ(c->sid, L"900100");
    EXPECT_STREQ(c->uid, L"700100");
    EXPECT_STREQ(c->mobileNo, L"13911112222");
    EXPECT_STREQ(c->localName, L"Local");
    EXPECT_STREQ(c->nickname, L"Nick");
    EXPECT_EQ(c->contactType, 2);
    EXPECT_STREQ(c->moodPhrase, L"mood");
    EXPECT_EQ(c->mainPresence, 400);
    EXPECT_EQ(c->presenceRaw, 401);
    EXPECT_STREQ(c->presenceDescription, L"busy");
    EXPECT_EQ(c->relationStatus, 1);
    EXPECT_EQ(c->basicServiceStatus, 1);
    EXPECT_EQ(c->carrierCategory, 2);
    EXPECT_EQ(c->carrierStatus, 0);
    EXPECT_EQ(c->scoreLevel, 5);
    EXPECT_TRUE(c->isVip);
    EXPECT_TRUE(c->isReceiveSms);
    EXPECT_EQ(c->zodiac, 0);
    EXPECT_EQ(c->constellation, 0);
    QzFreeContactCatalog(c);

    EXPECT_EQ(QzQueryContactMultiClient(m_agent, contact->GetHandle()), 5);
    // The new text gives 10, binary 1010, which shares no bit with the earlier 5, so a mask left
    // over from the first query would be noticed. The trailing semicolon leaves an empty last name
    // that must add nothing.
    contact->GetMultiClient() = L"PCGame;PCSmart;Other;";
    EXPECT_EQ(QzQueryContactMultiClient(m_agent, contact->GetHandle()), 10);

    _QzContactInfo* info = QzQueryContactInfo(m_agent, contact->GetHandle());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->catalog.zodiac, 3);
    EXPECT_EQ(info->catalog.constellation, 9);
    EXPECT_EQ(info->birthday.month, 0) << "no valid birth date";
    QzFreeContactInfo(info);
}

// Each row sets a type, a carrier and a carrier status on a new contact and compares three derived
// fields. Types 6 and 7 come out as 0, while 3 and 5 stay as they are.
TEST_F(QzContactRecords, TypesCarriersAndSmsTable) {
    struct Case {
        int type;
        const wchar_t* carrier;
        int carrierStatus;
        int expectedType;
        // CORVANE gives 1, TAMREL gives 2, and an empty or different carrier name gives 0.
        int category;
        // The rows with carrier status 0 receive SMS. Those with 1 and 0x201 do not, and 0x201 has
        // 1 in its low byte.
        bool receiveSms;
    };
    const Case cases[] = {
        {6, L"CORVANE", 0, 0, 1, true},  // strangers come as type 0
        {7, L"", 0, 0, 0, true},
        {3, L"TAMREL", 1, 3, 2, false},
        {5, L"OTHER", 0x201, 5, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter makes the service ids 90020 to 90023, so the rows add four distinct
        // contacts, which the list query at the end must return in full.
        auto contact = Add(L"9002" + std::to_wstring(n++), c.type);
        contact->SetCarrier(c.carrier);
        contact->SetCarrierStatus(c.carrierStatus);
        _QzContactCatalog* catalog = QzQueryContactCatalog(m_agent, contact->GetHandle());
        ASSERT_NE(catalog, nullptr);
        EXPECT_EQ(catalog->contactType, c.expectedType) << c.type;
        EXPECT_EQ(catalog->carrierCategory, c.category) << c.type;
        EXPECT_EQ(catalog->isReceiveSms, c.receiveSms) << c.type;
        EXPECT_EQ(catalog->groupCount, 0);
        EXPECT_NE(catalog->belongToGroups, nullptr) << "an array to free even when empty";
        QzFreeContactCatalog(catalog);
    }
    _QzContactList* list = QzQueryContactList(m_agent);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 4);
    QzFreeContactList(list);
}

TEST_F(QzContactRecords, GroupListLeavesOutTheNoGroupListAndDeletionKeepsTheLast) {
    _QzAsyncArgs args{m_agent, 0, 0};
    // A list with id -1 stands for contacts in no list. The group query skips it, so of the two
    // lists added here just one comes back.
    Groups().Add(std::make_shared<qzbiz::CContactGroup>(L"none", -1));
    Groups().Add(std::make_shared<qzbiz::CContactGroup>(L"Five", 5));
    _QzContactGroupList* groups = QzQueryContactGroupList(m_agent);
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->count, 1);
    EXPECT_EQ(groups->groups[0].id, 5);
    EXPECT_STREQ(groups->groups[0].name, L"Five");
    QzFreeContactGroupList(groups);

    // The result 5 is a refusal and not the list's id: the same id gives 0 two lines below, once a
    // second real list exists. The -1 list does not count as a remaining one.
    EXPECT_EQ(QzDelContactGroup(args, _QzContactGroup{5, nullptr}, nullptr), 5) << "{-1, 5}";
    Groups().Add(std::make_shared<qzbiz::CContactGroup>(L"Six", 6));
    EXPECT_EQ(QzDelContactGroup(args, _QzContactGroup{5, nullptr}, nullptr), 0) << "{-1, 5, 6}";
    // Clearing also drops the -1 list, so the next call shows the refusal for a single real list
    // standing alone.
    Groups().Clear();
    Groups().Add(std::make_shared<qzbiz::CContactGroup>(L"Five", 5));
    EXPECT_EQ(QzDelContactGroup(args, _QzContactGroup{5, nullptr}, nullptr), 5) << "{5}";

    // Names are checked in order: empty, too long, taken; then the renamed list must exist.
    EXPECT_EQ(QzUpdateContactGroupName(args, _QzContactGroup{5, nullptr}, L"Five", nullptr), 1);
    // List 9 does not exist, yet the answer is 1 for the taken name and not 4, which proves that
    // the name is checked first.
    EXPECT_EQ(QzUpdateContactGroupName(args, _QzContactGroup{9, nullptr}, L"Five", nullptr), 1);
    EXPECT_EQ(QzUpdateContactGroupName(args, _QzContactGroup{9, nullptr}, L"Nine", nullptr), 4);
    Pump([] { return true; });
}

// The first field of an add entry picks how its number is read: 2 as a mobile number, 1 as a
// service id. The refusal compares like with like, against the user's mobile number or the id
// inside the user's address.
TEST_F(QzContactRecords, AddingOrBlockingOneselfIsRefused) {
    auto user = qzlib::current_user(*m_session);
    user->SetMobileNo(L"13800000001");
    user->SetUri(L"sip:916000001@talvex.example");
    _QzAsyncArgs args{m_agent, 0, 0};
    const _QzAddBuddyInput byMobile{2, L"13800000001", nullptr, nullptr, 0, 0};
    const _QzAddBuddyInput bySid{1, L"916000001", nullptr, nullptr, 0, 0};
    const _QzAddBuddyInput sidAsMobile{2, L"916000001", nullptr, nullptr, 0, 0};
    EXPECT_EQ(QzAddBuddy(args, &byMobile, 1, nullptr), 1);
    EXPECT_EQ(QzAddBuddy(args, &bySid, 1, nullptr), 1);
    EXPECT_EQ(QzAddBuddy(args, &sidAsMobile, 1, nullptr), 0) << "a service id is not a number";
    // The check applies to a request with a single entry. Two entries that would each be refused
    // alone go through together.
    const _QzAddBuddyInput two[] = {byMobile, bySid};
    EXPECT_EQ(QzAddBuddy(args, two, 2, nullptr), 0) << "among others it is sent";

    // Same service id, no mobile number on the contact.
    auto me = Add(L"916000001");
    EXPECT_EQ(QzBlockContact(args, me->GetHandle(), nullptr, nullptr), 1);
    // This contact has another service id, so the refusal below can come only from the equal
    // internal id, 100001.
    auto byId = Add(L"916000077");
    user->SetInternalId(L"100001");
    byId->SetInternalId(L"100001");
    EXPECT_EQ(QzBlockContact(args, byId->GetHandle(), nullptr, nullptr), 1);
    // Neither the service id nor the internal id matches the user's, so this block is accepted.
    auto other = Add(L"916000078");
    EXPECT_EQ(QzBlockContact(args, other->GetHandle(), nullptr, nullptr), 0);
    Pump([] { return true; });
}

TEST_F(QzContactRecords, BlacklistEntriesOfStrangersKeepTheirOwnName) {
    auto contact = Add(L"900300");
    contact->SetDisplayName(L"Known");
    auto known = std::make_shared<qzbiz::CBlockContact>();
    known->m_uri = L"sip:900300@talvex.example";
    known->m_userId = L"700300";
    known->m_localName = L"entry name";
    // With a contact attached, the record takes the contact's display name, Known, and leaves the
    // entry's own name unused.
    known->m_contact = contact;
    const int32_t knownHandle = List().AddToBlackList(known);
    auto stranger = std::make_shared<qzbiz::CBlockContact>();
    stranger->m_uri = L"tel:13900000000";
    stranger->m_userId = L"700301";
    stranger->m_localName = L"Stranger";
    const int32_t strangerHandle = List().AddToBlackList(stranger);

    _QzBlacklist* list = QzQueryBlacklist(m_agent);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list->entries[0].blockedHandle, knownHandle);
    EXPECT_EQ(list->entries[0].contactHandle, contact->GetHandle());
    EXPECT_STREQ(list->entries[0].name, L"Known");
    EXPECT_STREQ(list->entries[0].id, L"900300");
    EXPECT_EQ(list->entries[1].blockedHandle, strangerHandle);
    // An entry with no contact attached reports handle 0, and its name and user id come from the
    // entry itself.
    EXPECT_EQ(list->entries[1].contactHandle, 0);
    EXPECT_STREQ(list->entries[1].name, L"Stranger");
    // The id is the address without its scheme, so tel:13900000000 becomes 13900000000.
    EXPECT_STREQ(list->entries[1].id, L"13900000000");
    EXPECT_STREQ(list->entries[1].userId, L"700301");
    QzFreeBlacklist(list);
}

TEST_F(QzContactRecords, GameAndMusicPresenceAreKeptUntilFreed) {
    auto contact = Add(L"900400");
    qzbiz::PCgamePresence game;
    game.m_entryId = 11;
    game.m_name = L"chess";
    game.m_value = 2;
    // The two numbers differ on purpose: the record's code is expected to be 3, so it comes from
    // the short value and not from m_value.
    game.m_shortValue = 3;
    game.m_text = L"playing";
    game.m_kind = 1;
    // The same entry is stored twice and the checks read index 1, so filling in only the first
    // array element would fail.
    contact->GetPresence().GetPcgamePresenceList() = {game, game};
    auto music = std::make_shared<qzbiz::PCmusicPresence>();
    music->m_texts[0] = L"song";
    music->m_texts[1] = L"artist";
    contact->GetPresence().SetPcmusicPresence(music);
    // Counted before the two queries, so the growth of 2 below is one heap root for each returned
    // record.
    const std::size_t roots = qzlib::qz_heap_root_count();

    _QzPcgamePresenceList* games = QzQueryContactPCGamePresence(m_agent, contact->GetHandle());
    ASSERT_NE(games, nullptr);
    ASSERT_EQ(games->count, 2u);
    EXPECT_EQ(games->items[1].id, 11);
    EXPECT_STREQ(games->items[1].name, L"chess");
    EXPECT_EQ(games->items[1].code, 3);
    EXPECT_STREQ(games->items[1].text, L"playing");
    EXPECT_EQ(games->items[1].kind, 1);
    _QzPcmusicPresence* song = QzQueryContactPCMusicPresence(m_agent, contact->GetHandle());
    ASSERT_NE(song, nullptr);
    // The contact takes a new music entry: the record's texts stay readable until the free.
    contact->GetPresence().SetPcmusicPresence(nullptr);
    // With this the contact and the test have both let go of the music entry, so the record must
    // keep its texts alive by its own means.
    music.reset();
    EXPECT_STREQ(song->description, L"song");
    EXPECT_STREQ(song->text, L"artist");
    EXPECT_EQ(qzlib::qz_heap_root_count(), roots + 2);
    QzFreeContactPCMusicPresence(song);
    QzFreeContactPCGamePresence(games);
    EXPECT_EQ(qzlib::qz_heap_root_count(), roots);
    // A contact without a music entry gives null and not an empty record, and a cleared game list
    // does the same below.
    EXPECT_EQ(QzQueryContactPCMusicPresence(m_agent, contact->GetHandle()), nullptr);
    contact->GetPresence().GetPcgamePresenceList().clear();
    EXPECT_EQ(QzQueryContactPCGamePresence(m_agent, contact->GetHandle()), nullptr);
}

}  // namespace
