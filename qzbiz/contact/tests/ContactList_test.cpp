// The contact list from the registration answer, its data files and the
// details cache.
#include <cmath>

#include "qzbiz/contact/tests/ContactTestSupport.h"

namespace contact_test {
namespace {

// Buddies in both attribute forms, a mobile-number buddy, a robot, chat
// friends (one with a buddy's user id), the blacklist and the allow list.
const char kList[] = R"(<contact-list version="7">
  <buddy-lists>
    <buddy-list id="1" name="Friends"/><buddy-list id="2" name="Old"/>
    <buddy-list id="2" name="Work"/><buddy-list id="x" name="bad"/><buddy-list id="3"/>
  </buddy-lists>
  <buddies>
    <b i="501" u="sip:501@d.example" n="Ann" l="1;9" r="1" o="1" f="3" p="birthday=1;"
       user-id="ignored" uri="sip:ignored@d.example"/>
    <buddy user-id="502" uri="tel:13800000002" local-name="Bob" buddy-lists="" relation-status="0"/>
    <b i="503" u="sip:503@d.example;t=robot" r="1"/>
    <b u="sip:599@d.example"/>
    <b i="504" u="sip:504@d.example" l="2"/>
  </buddies>
  <mobile-buddies/>
  <chat-friends>
    <c i="601" u="sip:601@d.example" n="Cat"/><chat-friend user-id="602" uri="sip:602@d.example"/>
    <c i="504" u="sip:504@d.example"/><c i="603"/>
  </chat-friends>
  <blacklist><blocked u="sip:701@d.example" i="701" n="Spam"/><blocked u="sip:501@d.example" i="501"/></blacklist>
  <allow-list><contact uri="sip:801@d.example"/><contact/><contact uri="sip:803@d.example"/></allow-list>
</contact-list>)";

// What the merge must make of kList. The short attributes win over the long ones, unknown list 9
// is dropped from buddy 501, and the second name given for list 2 replaces the first. Buddy 599
// and chat friend 603 are missing because each lacks an id or an address. 504 was a buddy in list
// 2 but is also a chat friend, so it ends with t=3 and l=-1. The allow list stops at the entry
// without a uri, which is why 803 is absent.
const char kExpectedDump[] =
    "v=7;lists=-1:聊天好友,1:Friends,2:Work,\n"
    "4097 sip:501@d.example id=501 t=2 r=1 n=Ann l=1 o=1 f=3 p=birthday=1; prov=1 m= b=8194\n"
    "4098 tel:13800000002 id=502 t=2 r=0 n=Bob l=0 o=0 f=0 p= prov=0 m=13800000002 b=0\n"
    "4099 sip:503@d.example;t=robot id=503 t=5 r=1 n= l=0 o=0 f=0 p= prov=1 m= b=0\n"
    "4100 sip:504@d.example id=504 t=3 r=0 n= l=-1 o=0 f=0 p= prov=1 m= b=0\n"
    "4101 sip:601@d.example id=601 t=3 r=0 n=Cat l=-1 o=0 f=0 p= prov=1 m= b=0\n"
    "4102 sip:602@d.example id=602 t=3 r=0 n= l=-1 o=0 f=0 p= prov=1 m= b=0\n"
    "black 8193 sip:701@d.example 701 Spam c=0\n"
    "black 8194 sip:501@d.example 501  c=4097\n"
    "allow sip:801@d.example";

// The saved form uses the long attribute names throughout. The robot has neither
// mivra-read-version nor online-notify, chat friends keep only id, address and name, and 504 has
// moved from the buddies to the chat friends. Handles and the link between buddy 501 and its
// blacklist entry are not written.
const char kExpectedFile[] =
    R"(<results><contacts version="7"><buddy-lists><buddy-list id="1" name="Friends"/>)"
    R"(<buddy-list id="2" name="Work"/><buddy-list id="-1" name="聊天好友"/></buddy-lists><buddies>)"
    R"(<buddy user-id="501" uri="sip:501@d.example" local-name="Ann" buddy-lists="1" relation-status="1" permission-values="birthday=1;" mivra-read-version="3" online-notify="1"/>)"
    R"(<buddy user-id="502" uri="tel:13800000002" local-name="Bob" buddy-lists="0" relation-status="0" permission-values="" mivra-read-version="0" online-notify="0"/>)"
    R"(<buddy user-id="503" uri="sip:503@d.example;t=robot" local-name="" buddy-lists="0" relation-status="1" permission-values=""/>)"
    R"(</buddies><mobile-buddies/><chat-friends>)"
    R"(<chat-friend user-id="504" uri="sip:504@d.example" local-name=""/>)"
    R"(<chat-friend user-id="601" uri="sip:601@d.example" local-name="Cat"/>)"
    R"(<chat-friend user-id="602" uri="sip:602@d.example" local-name=""/></chat-friends><blacklist>)"
    R"(<blocked user-id="701" uri="sip:701@d.example" local-name="Spam"/><blocked user-id="501" uri="sip:501@d.example" local-name=""/>)"
    R"(</blacklist><allow-list><contact uri="sip:801@d.example"/></allow-list></contacts></results>)";

// A second session of the same user on the same cache folder.
struct Reloaded {
    // The same id goes into the account and the current user, so both agree on whose files are
    // read. The list is not loaded here; each test calls LoadContactListFromLocal() itself.
    explicit Reloaded(const std::wstring& userId = L"9001") {
        TAccountData account;
        account.m_internalId = userId;
        EXPECT_EQ(session.Initialize(18, account), 0);
        auto user = std::make_shared<CUser>();
        user->SetUri(L"sip:900@d.example");
        user->SetInternalId(userId);
        session.GetUserManager().SetCurrentUser(user);
    }
    // Ends the session before the member is destroyed, so a Reloaded declared inside a loop is
    // closed at the end of each turn.
    ~Reloaded() { session.UnInitialize(); }
    CContactManager& manager() { return session.GetContactManager(); }
    CSession session;
};

TEST_F(ContactTest, TheRegistrationListIsMergedSavedAndReadBackEqual) {
    EXPECT_FALSE(manager().IsContactListLoad());
    LoadFromReg(kList);
    EXPECT_TRUE(manager().IsContactListLoad());
    // The dump covers handles and cross links too: b=8194 on buddy 501 and c=4097 on the blacklist
    // entry point at each other.
    EXPECT_EQ(Dump(), kExpectedDump);
    EXPECT_TRUE(log_->Take().empty()) << "the sign-in merge raises nothing";

    // The file as an independent reader decodes it.
    EXPECT_EQ(Canonical({PythonDecode(DataFilePath("_Contacts.dat")), kExpectedFile})[0],
              Canonical({kExpectedFile})[0]);

    Reloaded again;
    EXPECT_TRUE(again.manager().LoadContactListFromLocal());
    EXPECT_TRUE(again.manager().IsContactListLoad());
    // Handles are absent from the file, so equal dumps prove that they are given out again in the
    // same order. 504 is fourth in the answer and, as the first chat friend after three buddies,
    // also fourth in the file: 4100 both times. The blacklist links are rebuilt as well.
    EXPECT_EQ(DumpOf(again.manager()), kExpectedDump);
}

TEST_F(ContactTest, TheSameVersionOrAnAnswerWithoutAListLeavesTheListAndItsVersion) {
    LoadFromReg(kList);
    // Kept as text, so that the later comparisons cover each field the dump shows and not just the
    // version.
    const std::string before = Dump();
    // Same version: not even the allow list is read again.
    LoadFromReg(R"(<contact-list version="7"><buddies/><allow-list/></contact-list>)");
    EXPECT_EQ(Dump(), before);
    // Answers without the list at all.
    manager().LoadContactListFromReg(nullptr);
    // Well-formed and with a root, but without a contact-list element, unlike the null pointer
    // tried above.
    qzsys::xml::CXmlDocument noList;
    noList.LoadXml(L"<results><user-info/></results>");
    manager().LoadContactListFromReg(noList.RootElement());
    EXPECT_EQ(Dump(), before);

    // A real new version: the removed buddy goes, the blacklist and allow list
    // are what the answer says (none here), list 2 goes without a signal.
    LoadFromReg(
        R"(<contact-list version="8"><buddy-lists><buddy-list id="1" name="F"/></buddy-lists>
        <buddies><b i="501" u="sip:501@d.example" l="1;2"/></buddies></contact-list>)");
    // Attributes missing from the new answer fall back to their defaults: the name Ann, the
    // relation and the permissions are gone. Of l="1;2" only 1 remains, as list 2 no longer
    // exists. List -1 vanishes with the last chat friend, while 501 keeps its handle 4097.
    EXPECT_EQ(Dump(),
              "v=8;lists=1:F,\n"
              "4097 sip:501@d.example id=501 t=2 r=0 n= l=1 o=0 f=0 p= prov=1 m= b=0");
    EXPECT_TRUE(log_->Take().empty());
    // Shows that the merge itself wrote version 8 to disk, as nothing in this test asks for a
    // save.
    Reloaded again;
    EXPECT_TRUE(again.manager().LoadContactListFromLocal());
    EXPECT_EQ(U8(again.manager().GetContactList()->GetVersion()), "8");
}

TEST_F(ContactTest, ANewVersionWithoutBuddiesOrChatFriendsEmptiesTheList) {
    // The service leaves out the containers once the user has deleted every contact.
    const char* emptied[] = {
        R"(<contact-list version="8"><buddy-lists><buddy-list id="1" name="F"/></buddy-lists>)"
        R"(<blacklist/></contact-list>)",
        R"(<contact-list version="8"/>)",
    };
    // On the second turn kList brings version 7 to a list that is at 8, and it must be taken: a
    // version counts as new when it differs, not only when it is higher.
    for (const char* answer : emptied) {
        LoadFromReg(kList);
        // Without this guard the checks for emptiness below would also pass if kList had not been
        // loaded.
        ASSERT_FALSE(list().GetContacts().empty());
        LoadFromReg(answer);
        EXPECT_TRUE(list().GetContacts().empty()) << answer;
        EXPECT_TRUE(list().GetBlackList().empty()) << answer;
        EXPECT_EQ(U8(list().GetVersion()), "8") << answer;
        Reloaded again;
        // An empty list is a valid file and loads with true, unlike the missing or damaged files
        // of the next test.
        EXPECT_TRUE(again.manager().LoadContactListFromLocal()) << answer;
        EXPECT_TRUE(again.manager().GetContactList()->GetContacts().empty()) << answer;
        EXPECT_EQ(U8(again.manager().GetContactList()->GetVersion()), "8") << answer;
    }
}

TEST_F(ContactTest, AMissingOrDamagedFileIsNoList) {
    EXPECT_FALSE(manager().LoadContactListFromLocal()) << "no file";
    // Each save replaces the file before it, so every load below meets just one kind of damage.
    session_.SavePersistenceUserData(persistence::persistence_user_contacts, L"<results/>");
    EXPECT_FALSE(manager().LoadContactListFromLocal()) << "no contacts element";
    // Has a contacts element, but under the wrong root, so the root's name must be tested as well.
    session_.SavePersistenceUserData(persistence::persistence_user_contacts,
                                     L"<other><contacts/></other>");
    EXPECT_FALSE(manager().LoadContactListFromLocal()) << "another root";
    session_.SavePersistenceUserData(persistence::persistence_user_contacts,
                                     L"<results><contacts><buddies>");
    EXPECT_FALSE(manager().LoadContactListFromLocal()) << "malformed: no exception, no list";
    // The failed loads must not mark the list as loaded.
    EXPECT_FALSE(manager().IsContactListLoad());
    // Written straight to disk, past the saving code, so that decoding the file fails before there
    // is any XML to parse.
    qzsys_test::write_file(DataFilePath("_Contacts.dat"), "\xef\xbb\xbf\x01not base64!");
    EXPECT_FALSE(manager().LoadContactListFromLocal()) << "damaged envelope";
}

TEST_F(ContactTest, StrangersAreNotWrittenAndTheFirstBlacklistHandleIs8193) {
    LoadFromReg(R"(<contact-list version="1"><buddies><b i="1" u="sip:1@d.example"/></buddies>
        <blacklist><blocked u="sip:2@d.example" i="2"/></blacklist></contact-list>)");
    // Adds a contact that is in no part of the answer. The list is then saved explicitly, so that
    // the stranger is there when the file is written.
    list().FindOrCreateContact(L"sip:77@d.example");
    manager().SaveContactListToLocal();
    const std::string file = PythonDecode(DataFilePath("_Contacts.dat"));
    EXPECT_EQ(file.find("sip:77"), std::string::npos);
    // Blacklist handles count from 8193, apart from those of contacts, which start at 4097; the
    // first entry therefore gets 8193 although a buddy was read before it.
    EXPECT_EQ(list().GetBlackList().front()->m_handle, 8193);
}

TEST_F(ContactTest, GroupMembershipAndVirtualGroups) {
    LoadFromReg(
        R"(<contact-list version="1"><buddy-lists><buddy-list id="1" name="F"/></buddy-lists>
        <buddies><b i="1" u="sip:1@d.example" r="1"/><b i="2" u="sip:2@d.example" r="0" l="1"/>
        <b i="3" u="sip:3@d.example;t=robot" r="1"/></buddies>
        <chat-friends><c i="4" u="sip:4@d.example"/></chat-friends></contact-list>)");
    // The four differ in what the groups ask about: c1 is related and in no list, c2 is unrelated
    // and in list 1, the robot is related, and the chat friend is unrelated.
    auto c1 = list().FindContactById(L"1");
    auto c2 = list().FindContactById(L"2");
    auto robot = list().FindContactById(L"3");
    auto chat = list().FindContactById(L"4");
    // Builds a group without a name and with id 0, so that the type alone decides who belongs to
    // it.
    auto virtualGroup = [](int type) {
        auto g = std::make_shared<CContactGroup>(L"", 0);
        g->SetType(type);
        return g;
    };
    // c1 and the robot are given a presence while c2 and the chat friend have none, which is what
    // separates them in the online groups.
    c1->SetPresence(400);
    robot->SetPresence(499);
    // 2 and 48 hours lie on either side of the one-day limit of group 0x1000; the robot and the
    // chat friend get no chat time at all.
    c1->SetLastChatTime(qzsys::CPcTime::Now() - qzsys::CPcTimeDelta::FromHours(2));
    c2->SetLastChatTime(qzsys::CPcTime::Now() - qzsys::CPcTimeDelta::FromHours(48));
    struct Case {
        int type;
        bool c1, c2, robot, chat;
    };
    // The robot is online at 499 yet is not in 0x10, though it is in 0x100. Types 0x1000, 0x2000
    // and 0x3000 split the contacts without overlap: c1, then c2 and the robot, then the chat
    // friend.
    for (const Case& k : std::vector<Case>{
             {0x10, true, false, false, false},     // online on a PC
             {0x60, false, false, true, false},     // robots
             {0x80, false, true, false, true},      // no relation established
             {0x100, true, false, true, false},     // established and online
             {0x1000, true, false, false, false},   // chatted with less than a day ago
             {0x2000, false, true, true, false},    // the others, chat friends apart
             {0x3000, false, false, false, true},   // chat friends
             {0x7777, false, false, false, false},  // no such group
         }) {
        auto g = virtualGroup(k.type);
        EXPECT_EQ(manager().ContactBelongToGroup(c1, g), k.c1) << std::hex << k.type;
        EXPECT_EQ(manager().ContactBelongToGroup(c2, g), k.c2) << std::hex << k.type;
        EXPECT_EQ(manager().ContactBelongToGroup(robot, g), k.robot) << std::hex << k.type;
        EXPECT_EQ(manager().ContactBelongToGroup(chat, g), k.chat) << std::hex << k.type;
    }
    // Here no type is set, so the id decides: c1 came without an l attribute and falls into list
    // 0, while c2 is in list 1.
    EXPECT_TRUE(manager().ContactBelongToGroup(c1, std::make_shared<CContactGroup>(L"", 0)))
        << "list 0 holds the contacts of no list";
    EXPECT_FALSE(manager().ContactBelongToGroup(c2, std::make_shared<CContactGroup>(L"", 0)));
    EXPECT_TRUE(manager().ContactBelongToGroup(c2, groups().FindContactGroup(1)));
    EXPECT_TRUE(manager().ContactBelongToGroup(chat, groups().FindContactGroup(-1)));
    EXPECT_TRUE(robot->IsRobot());
    EXPECT_EQ(manager().GetContactPresenceText(chat), L"");
    // Given a text of its own, so that the empty result below comes from being a chat friend and
    // not from having nothing to show.
    chat->GetPresence().SetDescription(L"away");
    c1->GetPresence().SetDescription(L"lunch");
    EXPECT_EQ(manager().GetContactPresenceText(chat), L"") << "chat friends show no text";
    EXPECT_EQ(manager().GetContactPresenceText(c1), L"lunch");
}

TEST_F(ContactTest, FrequencyRankingAndThreshold) {
    std::string buddies;
    for (int i = 1; i <= 20; ++i)
        buddies +=
            "<b i=\"" + std::to_string(i) + "\" u=\"sip:" + std::to_string(i) + "@d.example\"/>";
    LoadFromReg("<contact-list version=\"1\"><buddies>" + buddies + "</buddies></contact-list>");
    // A copy of the pointers, so that the indexes keep naming the same contacts whatever the
    // manager does to its own order.
    std::vector<std::shared_ptr<CContact>> all(list().GetContacts().begin(),
                                               list().GetContacts().end());
    for (int i = 0; i < 20; ++i) all[i]->SetContactFrequency(i + 1);
    manager().CalcOftenContactFrequency();
    // The frequencies are 1 to 20, so the 20th largest is the smallest of them, 1.
    EXPECT_EQ(manager().GetOftenContactThreshold(), 1.0) << "the 20th largest of 20";
    // These two values lie on either side of the cut-off: 0.000001 is left out and 0.00001 is
    // kept, which gives 19 of 20 with all[1] last.
    all[0]->SetContactFrequency(0.000001);
    all[1]->SetContactFrequency(0.00001);
    std::vector<std::shared_ptr<CContact>> ranked;
    manager().GetContactFrequencyPre(ranked);
    ASSERT_EQ(ranked.size(), 19u);
    EXPECT_EQ(ranked.front()->GetContactFrequency(), 20);
    EXPECT_EQ(ranked.back(), all[1]);

    // Take() empties the log, so that the next check sees only what the update raises.
    log_->Take();
    all[5]->SetContactFrequency(10);
    manager().UpdateContactFrequency(all[5], true);
    EXPECT_EQ(all[5]->GetContactFrequency(), 25);
    // all[5] is the sixth contact, and handles start at 4097, hence 4102. One update takes the
    // frequency from 10 to 25 and raises a single event.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4102 0x400 0"});
    // A null contact is ignored: no crash and no event.
    manager().UpdateContactFrequency(nullptr, true);
    EXPECT_TRUE(log_->Take().empty());
}

// The details record of a buddy, as a details answer carries it.
const char kDetails[] =
    R"(<results><contact version="12" user-id="501" uri="sip:501@d.example" sid="501" )"
    R"(name="Ann Lee" nickname="annie" gender="2" impresa="hi" birth-date="1990-1-2" birthday-valid="1" )"
    R"(carrier="CORVANE" carrier-region="a.b" user-region="x.y.z" nation="CN" province="P" city="C" )"
    R"(job-title="J" lunar-animal="3" horoscope="4" blood-type="1" portrait-crc="77" ivr-enabled="1" )"
    R"(basic-service-status="1" home-phone="h" work-phone="w" other-phone="o" personal-email="pe" )"
    R"(work-email="we" other-email="oe" company="Co" company-website="web" mivra="5" score-level="9" )"
    R"(mobile-no="13800000001" register-email="r@e"/></results>)";

TEST_F(ContactTest, ADetailsAnswerFillsTheContactAndTheCacheRoundTrips) {
    LoadFromReg(R"(<contact-list version="1"><buddies><b i="501" u="sip:501@d.example"/>
        <b i="502" u="sip:502@d.example;t=robot"/></buddies></contact-list>)");
    std::vector<std::wstring> portraits;
    // The handler stands in for the portrait download and records who was asked for, so the test
    // can count the requests.
    manager().SetPortraitRequestHandler(
        [&](const std::shared_ptr<CContact>& c) { portraits.push_back(c->GetUri()->GetRaw()); });
    auto ann = list().FindContactById(L"501");
    Result r;
    manager().AsyncGetContactInfo(ann, Into(r));
    EXPECT_EQ(EventOf(), "GetContactInfoV4");
    // No version attribute is sent yet, because the contact has had no details so far; the second
    // request below carries version 12.
    EXPECT_EQ(Body(), R"(<args><contact uri="sip:501@d.example" user-id="501" /></args>)");
    Answer(200, kDetails);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.code, 0);
    // The three changes arrive as one event with combined flags, 0x403, and not as three events.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x403 0"})
        << "name, portrait and details";
    EXPECT_EQ(portraits, std::vector<std::wstring>{L"sip:501@d.example"});
    // The list gave no name for this buddy, so the name from the details is shown, not the
    // nickname "annie".
    EXPECT_EQ(ann->GetName(), L"Ann Lee");
    EXPECT_EQ(ann->GetBirthDate(), (_QzSimpleDate{1990, 1, 2}));
    EXPECT_EQ(ann->GetCarrierRegion().m_parts[1], L"b");
    // "a.b" has two parts, so the third is empty. All three are written back, which is why the
    // cache holds "a.b." further down.
    EXPECT_EQ(ann->GetCarrierRegion().m_parts[2], L"");
    EXPECT_EQ(ann->GetPresence().GetMoodPhrase(), L"hi");
    EXPECT_EQ(ann->GetScoreLevel(), 9);
    EXPECT_EQ(ann->GetVersion(), L"12");

    // Asked again with a version: sent; the same answer changes no name or portrait.
    manager().AsyncGetContactInfo(ann, Into(r));
    EXPECT_EQ(Body(),
              R"(<args><contact uri="sip:501@d.example" user-id="501" version="12" /></args>)");
    Answer(200, kDetails);
    // Only 0x400 is left of the earlier 0x403. The portrait checksum is still 77, so the handler
    // is not called a second time.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x400 0"});
    EXPECT_EQ(portraits.size(), 1u);

    // The cache holds what was read, and the frequency decays by whole days.
    ann->SetContactFrequency(100);
    // 73 hours are three whole days and one hour; the odd hour must not count towards the decay.
    ann->SetLastChatTime(qzsys::CPcTime::Now() - qzsys::CPcTimeDelta::FromHours(73));
    // Writes the details cache that is read from disk just below.
    manager().DoBeforeLogout();
    const std::string cache = PythonDecode(DataFilePath("_ContactsInfo.dat"));
    EXPECT_NE(cache.find(R"(birth-date="1990-01-02")"), std::string::npos) << cache;
    EXPECT_NE(cache.find(R"(carrier-region="a.b.")"), std::string::npos);
    // The frequency is saved undecayed; the decay is applied when the cache is loaded, as the
    // reloaded session shows.
    EXPECT_NE(cache.find(R"(ContactFrequency="100.000000")"), std::string::npos);
    EXPECT_NE(
        cache.find(
            R"(<contact version="" user-id="502" uri="sip:502@d.example;t=robot" nickname="" portrait-crc="-1"><LOCAL )"),
        std::string::npos)
        << "a robot keeps only its names and portrait";

    Reloaded again;
    // Loading the list also brings in the details cache: the fields checked below are not in the
    // contact list file.
    EXPECT_TRUE(again.manager().LoadContactListFromLocal());
    auto back = again.manager().GetContactList()->FindContactById(L"501");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), L"Ann Lee");
    EXPECT_EQ(back->GetNickName(), L"annie");
    EXPECT_EQ(back->GetCity(), L"C");
    EXPECT_EQ(back->GetPortraitCrc(), 77);
    EXPECT_EQ(back->GetBirthDate(), (_QzSimpleDate{1990, 1, 2}));
    // 100 x 0.7 x 0.7 x 0.7 = 34.3, one factor for each whole day since the last chat.
    EXPECT_NEAR(back->GetContactFrequency(), 34.3, 1e-6) << "100 x 0.7^3";
    // The decay leaves the last chat time as it was; a second of tolerance allows for rounding in
    // the file.
    EXPECT_NEAR((back->GetLastChatTime() - ann->GetLastChatTime()).InSecondsF(), 0, 1.0);
}

TEST_F(ContactTest, DetailsRequestsAndTheirFailures) {
    LoadFromReg(
        R"(<contact-list version="1"><buddies><b i="501" u="sip:501@d.example"/></buddies></contact-list>)");
    auto stranger = list().FindOrCreateContact(L"sip:900500@d.example");
    // The stranger is given an id on purpose, so that its absence from the request is due to being
    // a stranger and not to having none.
    stranger->SetInternalId(L"123");
    Result r;
    manager().AsyncGetContactInfo(stranger, Into(r));
    EXPECT_EQ(Body(), R"(<args><contact uri="sip:900500@d.example" /></args>)")
        << "a stranger is asked for without its user id";
    // A details answer for an address that is no contact makes a stranger.
    Answer(200, R"(<results><contact user-id="9" uri="sip:9@d.example" nickname="n"/></results>)");
    // The answer names a different address from the one asked for and is still a success.
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(list().FindStrangerByUri(L"sip:9@d.example"));
    EXPECT_EQ(list().FindStrangerByUri(L"sip:9@d.example")->GetNickName(), L"n");

    auto ann = list().FindContactById(L"501");
    const std::string before = Dump();
    // The first number of each pair is the status fed to Answer(), the second the expected code.
    // Status 0 ends as detail 2, status 1 as 1, and 404 is passed on unchanged.
    for (auto [status, code] : std::vector<std::pair<int, int>>{
             {0, Code(3003, 2, 2)}, {1, Code(3003, 2, 1)}, {404, Code(3003, 2, 404)}}) {
        // A new Result on each turn, so that runs counts the calls of this request alone.
        Result f;
        manager().AsyncGetContactInfo(ann, Into(f));
        Answer(status);
        EXPECT_EQ(f.code, code) << status;
        EXPECT_EQ(f.runs, 1);
    }
    // None of the three failures may alter the list, so the dump taken before the loop must still
    // match.
    EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace contact_test
