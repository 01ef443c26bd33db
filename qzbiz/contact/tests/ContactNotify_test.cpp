// What the service pushes: presence, list changes and add-buddy applications;
// the presence subscription and the SMS-off countdown.
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"

namespace contact_test {
namespace {

// The log lines below name contacts by handle, given in the order of this list: 501 is 4097, 502
// is 4098, 504 is 4099 and the chat friend 503 is 4100, so the next new contact gets 4101. The
// blocked entry of 501 has its own range and is 8193. Adding or moving an entry here shifts the
// numbers expected throughout.
const char kBaseList[] = R"(<contact-list version="1">
  <buddy-lists><buddy-list id="1" name="F"/><buddy-list id="2" name="G"/></buddy-lists>
  <buddies>
    <b i="501" u="sip:501@d.example" r="1" l="1"/>
    <b i="502" u="tel:13800000002" r="1"/>
    <b i="504" u="sip:504@d.example" r="1" n="Old" p="x=1"/>
  </buddies>
  <chat-friends><c i="503" u="sip:503@d.example"/></chat-friends>
  <blacklist><blocked u="sip:501@d.example" i="501"/></blacklist>
</contact-list>)";

// Takes any number of c elements, so one body can report on several contacts at once.
std::string Presence(const std::string& entries) {
    return R"(<events><event type="PresenceChanged"><contacts>)" + entries +
           "</contacts></event></events>";
}

std::string Sync(const std::string& list) {
    return R"(<events><event type="SyncUserInfo"><user-info>)" + list +
           "</user-info></event></events>";
}

// Loads the base list and then empties the log, so a test sees only the lines its own
// notifications cause. Entries go in as raw XML through the connection, which puts the parsing,
// the list and the signals under test together.
class ContactNotifyTest : public ContactTest {
protected:
    ContactNotifyTest() {
        LoadFromReg(kBaseList);
        log_->Take();
    }
    void Presence1(const std::string& c) { NotifyBN(L"PresenceV4", Presence(c)); }
    std::shared_ptr<CContact> Find(const wchar_t* id) { return list().FindContactById(id); }
};

// An "info" line holds one triple for each changed contact: handle, mask of what changed, and the
// came-online flag. The steps share one contact and build on each other, so a repeated value is
// judged against what the step before left behind.
TEST_F(ContactNotifyTest, PresenceNotificationsRaiseOneEntryWithTheirMask) {
    struct Step {
        const char* entry;
        std::vector<std::string> expected;
    };
    // The empty expectations matter as much as the others. Service levels and the sp value are
    // stored but not reported, as the later checks on 50 and 2 show. A repeated multi-client value
    // is silent, and so is a change of song from "song" to "other"; the start and the end of the
    // music are reported with 0x100.
    const std::vector<Step> steps = {
        {R"(<c id="501"><pr b="400"/></c>)", {"info 4097 0x1 0"}},
        // A mobile number is reported whenever it comes, a show value too.
        {R"(<c id="501"><p m="13911111111"/></c>)", {"info 4097 0x400 0"}},
        {R"(<c id="501"><p m="13911111111"/></c>)", {"info 4097 0x400 0"}},
        {R"(<c id="501"><p sh="3"/></c>)", {"info 4097 0x20 0"}},
        {R"(<c id="501"><p n="Nick" i="mood" p="5"/></c>)", {"info 4097 0x3 0"}},
        {R"(<c id="501"><p n="Nick" i="mood" p="5" svc="50,,100" sp="2"/></c>)", {}},
        {R"(<c id="501"><pr><es><e t="multi-client">2</e><e>x</e></es></pr></c>)",
         {"info 4097 0x40 0"}},
        {R"(<c id="501"><pr><es><e t="multi-client">2</e></es></pr></c>)", {}},
        {R"(<c id="501"><pr><es><e t="PCGame">&lt;pp&gt;&lt;gs&gt;&lt;g&gt;12;Name;3;4;w;x&lt;/g&gt;&lt;g&gt;ab;Name&lt;/g&gt;&lt;/gs&gt;&lt;/pp&gt;</e></es></pr></c>)",
         {"info 4097 0x80 0"}},
        {R"(<c id="501"><pr><es2><e t="PCMusic"><i d="song" p="1"/></e></es2></pr></c>)",
         {"info 4097 0x100 0"}},
        {R"(<c id="501"><pr><es2><e t="PCMusic"><i d="other" p="1"/></e></es2></pr></c>)", {}},
        {R"(<c id="501"><pr><es2><e t="PCMusic"/></es2></pr></c>)", {"info 4097 0x100 0"}},
        // Unknown ids are skipped; the rest of the body still counts.
        {R"(<c id="999"><pr b="400"/></c><c id=""/><c id="502"><pr d="busy"/></c>)",
         {"info 4098 0x1 0"}},
    };
    // The log is taken after every step, so a late or extra line fails at the entry that caused
    // it.
    for (const Step& s : steps) {
        Presence1(s.entry);
        EXPECT_EQ(log_->Take(), s.expected) << s.entry;
    }
    auto ann = Find(L"501");
    EXPECT_EQ(ann->GetPresence().GetMainPresence(), 400);
    EXPECT_EQ(ann->GetMobileNo(), L"13911111111");
    EXPECT_EQ(ann->GetNickName(), L"Nick");
    EXPECT_EQ(ann->GetPortraitCrc(), 5);
    EXPECT_EQ(ann->GetVipLevel(), 50);
    EXPECT_TRUE(ann->GetChosenSid());
    EXPECT_EQ(ann->GetPresence().GetMivraVersion(), 2);
    ASSERT_EQ(ann->GetPresence().GetPcgamePresenceList().size(), 1u) << "«ab;Name» is dropped";
    // The entry 12;Name;3;4;w;x is split at the semicolons: 12 is the id, then come the name, the
    // value 3 and the short value 4. With w in fifth place m_kind is 3, and the sixth part x is
    // the text.
    const PCgamePresence& game = ann->GetPresence().GetPcgamePresenceList()[0];
    EXPECT_EQ(game.m_entryId, 12);
    EXPECT_EQ(game.m_name, L"Name");
    EXPECT_EQ(game.m_value, 3);
    EXPECT_EQ(game.m_shortValue, 4);
    EXPECT_EQ(game.m_kind, 3);
    EXPECT_EQ(game.m_text, L"x");
    // The last PCMusic element was empty, yet the object remains and its text is blank. A set
    // pointer alone therefore does not tell that a song was sent.
    ASSERT_TRUE(ann->GetPresence().GetPcmusicPresence());
    EXPECT_EQ(ann->GetPresence().GetPcmusicPresence()->m_texts[3], L"");

    // An empty game document still replaces the list.
    Presence1(R"(<c id="501"><pr><es2><e t="PCGame"><i><gs/></i></e></es2></pr></c>)");
    // The list goes from one game to none, which is a change like any other and carries the same
    // mask 0x80.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x80 0"});
    EXPECT_TRUE(ann->GetPresence().GetPcgamePresenceList().empty());
}

TEST_F(ContactNotifyTest, AddressChangesSmsStatesAndRingBackTones) {
    // A service user who became a plain number loses the profile.
    auto ann = Find(L"501");
    // Filled in directly, so that the blank values below can only come from the notification.
    ann->SetNickName(L"nick");
    ann->SetCity(L"city");
    Presence1(R"(<c id="501"><p su="tel:13900000000" cs="2"/></c>)");
    // One line with 0x1 stands for the whole change of address. The number taken from the new
    // address and the cleared nickname do not raise their own bits.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x1 0"});
    EXPECT_EQ(ann->GetUri()->GetRaw(), L"tel:13900000000");
    EXPECT_EQ(ann->GetMobileNo(), L"13900000000");
    EXPECT_EQ(ann->GetNickName(), L"");
    EXPECT_EQ(ann->GetCity(), L"");
    EXPECT_EQ(ann->GetCarrier(), L"CORVANE");
    EXPECT_EQ(ann->GetContactType(), CONTACT_TYPE_BUDDY);
    EXPECT_EQ(ann->GetProvision(), 0);
    // The lookup by address has to follow the change, and the contact must remain the same object,
    // since others may hold a pointer to it.
    EXPECT_EQ(list().FindContactByUri(L"tel:13900000000"), ann);

    // An offline buddy without SMS-off time becomes reachable by SMS only.
    auto other = Find(L"504");
    // This entry ends with presence 0. The empty p element of the next one is enough to turn it
    // into -1, so the log is emptied in between to show which of the two reports the change.
    Presence1(R"(<c id="504"><p c="OTHER"/><pr b="0"/></c>)");
    EXPECT_EQ(other->GetPresence().GetMainPresence(), 0);
    log_->Take();
    Presence1(R"(<c id="504"><p/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    EXPECT_EQ(other->GetPresence().GetMainPresence(), -1);

    // The SMS-off countdown: 25 s go in three ticks; only the last reports.
    Presence1(R"(<c id="504"><p sms="0.00:00:25"/><pr b="0"/></c>)");
    // The text reads as days, then hours, minutes and seconds. Each tick takes 10 seconds off, so
    // 25 becomes 15 and then 5, and the third tick stops at 0 instead of going to -5.
    EXPECT_EQ(other->GetPresence().GetSmsStatus().InSeconds(), 25);
    log_->Take();
    manager().SmsOnline_Tick();
    EXPECT_EQ(other->GetPresence().GetSmsStatus().InSeconds(), 15);
    manager().SmsOnline_Tick();
    EXPECT_EQ(other->GetPresence().GetSmsStatus().InSeconds(), 5);
    EXPECT_TRUE(log_->Take().empty());
    manager().SmsOnline_Tick();
    EXPECT_EQ(other->GetPresence().GetSmsStatus().InSeconds(), 0);
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    EXPECT_EQ(other->GetPresence().GetMainPresence(), -1);
    // A countdown that has reached 0 is finished: another tick must not report the contact again.
    manager().SmsOnline_Tick();
    EXPECT_TRUE(log_->Take().empty());

    // A huge day count is clamped, not wrapped.
    Presence1(R"(<c id="504"><p sms="99999999.00:00:00"/></c>)");
    // 99999999 days are about 8.6 million million seconds, far more than a 32-bit count can hold.
    // Only the sign is checked, because a wrapped value could turn up negative while the exact
    // bound is left open.
    EXPECT_GT(other->GetPresence().GetSmsStatus().InSeconds(), 0);

    // The unknown x and the empty tone come first to show that neither stops the reading of the
    // elements after them.
    Presence1(R"(<c id="504"><p><ring-back-tone><x/><tone/><tone-name>T</tone-name>)"
              R"(<price>1.5</price><tone-valid>0</tone-valid></ring-back-tone></p></c>)");
    EXPECT_EQ(other->GetPresence().GetCrbt().m_toneName, L"T");
    EXPECT_EQ(other->GetPresence().GetCrbt().m_price, 1.5);
    EXPECT_TRUE(other->GetPresence().GetCrbt().m_valid) << "the service's flag reads inverted";
}

// The flag is the last number of a log line. It needs several things at once: an earlier value
// since the reset, a relation, a buddy who is not blocked, a fitting own presence and a setting
// that permits it. The test takes these away one at a time and puts each back before it goes on.
TEST_F(ContactNotifyTest, TheCameOnlineFlag) {
    // The first value after a reset never shows a notice; the second may.
    Presence1(R"(<c id="504"><pr b="400"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    Presence1(R"(<c id="504"><pr b="400" dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 1"});
    Find(L"504")->SetRelationStatus(0);
    // The entry carries no b value, yet it is still reported with 0x1; the relation decides the
    // flag alone and not whether the change is signalled.
    Presence1(R"(<c id="504"><pr dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"}) << "no relation";
    Find(L"504")->SetRelationStatus(1);
    // Blacklisted, a chat friend: never.
    for (const char* id : {"501", "503"}) {
        // The first entry uses up the silent first value. Without it the 0 of the second would
        // prove nothing about the blacklist or the chat friend.
        Presence1(std::string("<c id=\"") + id + R"("><pr b="400"/></c>)");
        Presence1(std::string("<c id=\"") + id + R"("><pr b="400" dt="PC"/></c>)");
        auto lines = log_->Take();
        ASSERT_EQ(lines.size(), 2u) << id;
        EXPECT_EQ(lines.back().back(), '0') << id;
    }
    // The own presence and the user's setting.
    int own = 0;
    // The query captures the variable by reference, so the assignment of 400 further down changes
    // the answer without setting the query again.
    manager().SetOwnPresenceQuery([&] { return own; });
    Presence1(R"(<c id="504"><pr dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    own = 400;
    auto& config = session_.GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    // With the setting at 1 no notice comes although the own presence now allows it. With 2 the
    // contact's own switch decides: the same entry gives 0 before SetOnlineNotify(true) and 1
    // after it.
    config.SetOnlineNotify(1);
    Presence1(R"(<c id="504"><pr dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    config.SetOnlineNotify(2);
    Presence1(R"(<c id="504"><pr dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
    Find(L"504")->SetOnlineNotify(true);
    Presence1(R"(<c id="504"><pr dt="PC"/></c>)");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 1"});
}

TEST_F(ContactNotifyTest, TheSessionTellsTheOwnPresenceAndTakesTheOwnEntry) {
    // No hooks of the test's own: the session's wiring answers.
    Presence1(R"(<c id="504"><pr b="400"/></c>)");
    log_->Take();
    // The rule is not a simple threshold: 0 gives no notice, 100 and 400 do, and 600 and 800 do
    // not. Each case sends the same entry, so the own presence is the only thing that differs.
    const struct {
        int own;
        char flag;
    } cases[] = {{600, '0'}, {800, '0'}, {0, '0'}, {400, '1'}, {100, '1'}};
    for (const auto& c : cases) {
        user_->GetPresence().SetMainPresence(c.own);
        // Makes sure the user took the value, so that a wrong flag below points at the rule and
        // not at the setup.
        ASSERT_EQ(user_->GetPresence().GetMainPresence(), c.own);
        Presence1(R"(<c id="504"><pr b="400" dt="PC"/></c>)");
        const auto lines = log_->Take();
        ASSERT_EQ(lines.size(), 1u) << c.own;
        EXPECT_EQ(lines.back().back(), c.flag) << "own presence " << c.own;
    }

    // Collects the bits of every call, since the nickname, the mood and the presence may be
    // reported together or one by one.
    int masks = 0;
    boost::signals2::scoped_connection changed =
        session_.GetUserManager().GetUserInfoChangedSignal().connect(
            [&](std::uint8_t mask) { masks |= mask; });
    // 9001 is the signed-in user's own id. The session hands this entry to the user object, and
    // the contact log has to stay empty.
    Presence1(R"(<c id="9001"><p n="Myself" i="Feeling fine"/><pr b="600"/></c>)");
    EXPECT_EQ(U8(user_->GetNickName()), "Myself");
    EXPECT_EQ(U8(user_->GetMoodPhrase()), "Feeling fine");
    EXPECT_EQ(user_->GetPresence().GetMainPresence(), 600);
    EXPECT_NE(masks, 0);
    EXPECT_TRUE(log_->Take().empty()) << "the own entry changes no contact";
}

TEST_F(ContactNotifyTest, HugeNicknamesAndMoodPhrasesAreCut) {
    // About a million characters (1 << 20 is 1,048,576), for each of the three texts.
    const std::string huge(1 << 20, 'n');
    Presence1(R"(<c id="504"><p n=")" + huge + R"(" i=")" + huge + R"("/><pr d=")" + huge +
              R"("/></c>)");
    const auto contact = Find(L"504");
    EXPECT_EQ(contact->GetNickName(), std::wstring(kMaxNameLength, L'n'));
    EXPECT_EQ(contact->GetPresence().GetMoodPhrase(), std::wstring(kMaxMoodPhraseLength, L'n'));
    EXPECT_EQ(contact->GetPresence().GetDescription().size(), kMaxProfileTextLength);
    // Three texts are cut and stored, but the contact still gets one report for the whole entry.
    EXPECT_EQ(log_->Take().size(), 1u);
    // The same texts again change nothing.
    Presence1(R"(<c id="504"><p n=")" + huge + R"(" i=")" + huge + R"("/></c>)");
    // This holds only if the incoming text is cut before it is compared with the stored one; a
    // comparison at full length would find a difference every time. The pr element is left out of
    // the repeat because its attributes are reported even when they stay the same.
    EXPECT_TRUE(log_->Take().empty());
}

TEST_F(ContactNotifyTest, TheOwnEntryAndForeignRequestsChangeNoContact) {
    std::vector<std::wstring> own;
    // Takes the place of the session's own handler, so the entry ends up in the vector and the
    // signed-in user is left as it was.
    manager().SetOwnPresenceEntryHandler(
        [&](const qzsys::xml::CXmlElement& c) { own.push_back(c.Attribute(L"id")); });
    Presence1(R"(<c id="9001"><pr b="400"/></c>)");
    EXPECT_EQ(own, std::vector<std::wstring>{L"9001"});
    const std::string before = Dump();
    // Apart from the broken one, these bodies hold a presence entry for 501 that would be applied
    // in the right envelope. What differs is the event type, the event name or, in the last call,
    // the first argument N, and each difference alone must be enough to have the entry ignored.
    NotifyBN(
        L"PresenceV4",
        R"(<events><event type="Other"><contacts><c id="501"><pr b="400"/></c></contacts></event></events>)");
    NotifyBN(L"PresenceV4", "not xml <");
    NotifyBN(L"Unknown", Presence(R"(<c id="501"><pr b="400"/></c>)"));
    NotifyBN(L"", Presence(R"(<c id="501"><pr b="400"/></c>)"));
    Notify(L"N", L"PresenceV4", Presence(R"(<c id="501"><pr b="400"/></c>)"));
    EXPECT_TRUE(log_->Take().empty());
    EXPECT_EQ(Dump(), before);
    // -1 is the presence that the contact had after loading, so none of the 400s above got
    // through.
    EXPECT_EQ(Find(L"501")->GetPresence().GetMainPresence(), -1);
    EXPECT_TRUE(connection_->responses.empty()) << "the manager answers no notification";
}

TEST_F(ContactNotifyTest, PresenceResetsAndTheAllowList) {
    // Only 501 and 504 are brought online; 502 and 503 stay as loaded and must be absent from the
    // logout's report.
    Presence1(R"(<c id="501"><pr b="400"/></c><c id="504"><pr b="600"/></c>)");
    log_->Take();
    manager().DoAfterLogout();
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x1 0 4099 0x1 0"})
        << "one call for every contact that was online";
    EXPECT_EQ(Find(L"501")->GetPresence().GetMainPresence(), -1);
    manager().SetOnLineLoginPresence();
    // Unlike the logout, this reports all four contacts, including those whose presence was
    // already reset, and again in a single call.
    EXPECT_EQ(log_->Take(),
              std::vector<std::string>{"info 4097 0x1 0 4098 0x1 0 4099 0x1 0 4100 0x1 0"});

    // The second call finds the address present and the empty one is refused, so there is one
    // entry. The removal leaves none, and adding it once more shows that a removed address can
    // come back.
    manager().AddToAllowList(L"sip:1@d.example");
    manager().AddToAllowList(L"sip:1@d.example");
    manager().AddToAllowList(L"");
    manager().RemoveFromAllowList(L"sip:1@d.example");
    manager().AddToAllowList(L"sip:1@d.example");
    ASSERT_EQ(list().GetAllowList().size(), 1u);
    EXPECT_EQ(*list().GetAllowList().front(), L"sip:1@d.example");
}

TEST_F(ContactNotifyTest, TheSubscriptionBodyFollowsTheClientTagAndItsAnswerIsMapped) {
    auto& global = CFramework::Instance().GetGlobalConfigManager();
    // The configuration manager belongs to the framework and outlives this test, so the tag is put
    // back once the loop is done; otherwise later tests would subscribe with tag 5.
    const uint8_t tag = global.GetClientTag();
    // The texts are compared exactly, including the semicolon that ends the list for tag 4.
    for (auto [t, buddy] :
         std::vector<std::pair<int, std::string>>{{1, "v4default;multi-client;PCGame;PCMusic"},
                                                  {4, "v4default;multi-client;"},
                                                  {5, "v4default;multi-client;PCMac"}}) {
        global.SetClientTag(static_cast<uint8_t>(t));
        Result r;
        manager().AsyncSubscribePresenceBatchAll(Into(r));
        EXPECT_EQ(U8(Request().Method()), "SUB");
        EXPECT_EQ(U8(Request().Uri()), "d.example");
        EXPECT_EQ(EventOf(), "PresenceV4");
        // Only the buddy part depends on the tag; the self part and the empty version are the same
        // for all three.
        EXPECT_EQ(Canonical({Body()})[0],
                  Canonical({R"(<args><subscription self="v4default;mail-count;impresa" buddy=")" +
                             buddy + R"(" version=""/></args>)"})[0]);
        Answer(200, "<results/>");
        EXPECT_EQ(r.code, 0);
    }
    global.SetClientTag(tag);
    // The third part of the code is the status as it came, as with 1 and 500, except that a status
    // of 0 becomes 2.
    for (auto [status, code] : std::vector<std::pair<int, int>>{
             {0, Code(3003, 2, 2)}, {1, Code(3003, 2, 1)}, {500, Code(3003, 2, 500)}}) {
        Result r;
        manager().AsyncSubscribePresenceBatchAll(Into(r));
        Answer(100);  // provisional: not the outcome
        EXPECT_EQ(r.runs, 0);
        Answer(status);
        Answer(status);  // a second outcome is never delivered
        EXPECT_EQ(r.runs, 1);
        EXPECT_EQ(r.code, code);
    }
    // Without a signed-in connection it fails at once.
    sap().SetSignedIn(false);
    Result r;
    manager().AsyncSubscribePresenceBatchAll(Into(r));
    // No answer is given here: the callback has already run when the call returns.
    EXPECT_EQ(r.code, Code(3003, 2, 1));
}

// Each step sends one list change and names the exact signals in their order. The steps work on
// the same list, so a contact added in one is updated or removed in a later one, and rows cannot
// be moved freely.
TEST_F(ContactNotifyTest, ListChangesMadeElsewhere) {
    struct Step {
        const char* list;
        std::vector<std::string> expected;
    };
    // New contacts continue the handles of the base list: 505 becomes 4101 and 506 becomes 4102.
    // The mask 0x201 is 0x200 and 0x1 together and appears in the reported rows that carry r="1";
    // 505 comes without it and reports 0x1 alone. The new blacklist entry continues its own range
    // with 8194.
    const std::vector<Step> steps = {
        // Only the version.
        {R"(<contact-list version="9"/>)", {}},
        // A chat friend becomes a buddy; with a relation the mask is 0x201.
        {R"(<contact-list><buddies><b i="503" u="sip:503@d.example" r="1" action="add"/></buddies></contact-list>)",
         {"info 4100 0x201 0"}},
        // A new buddy: added, then its change, and a details request goes out.
        {R"(<contact-list><buddies><b i="505" u="sip:505@d.example" l="2" action="add"/></buddies></contact-list>)",
         {"added 4101", "info 4101 0x1 0"}},
        // An established buddy is not added again.
        {R"(<contact-list><buddies><b i="501" u="sip:501@d.example" action="add"/></buddies></contact-list>)",
         {}},
        {R"(<contact-list><buddies><b i="504" o="1" action="update"/></buddies></contact-list>)",
         {}},
        {R"(<contact-list><buddies><b i="504" p="y=2" action="update"/></buddies></contact-list>)",
         {"info 4099 0x10 0"}},
        {R"(<contact-list><buddies><b i="504" n="New" r="1" action="update"/></buddies></contact-list>)",
         {"info 4099 0x201 0"}},
        {R"(<contact-list><buddies><b i="504" n="Other" action="rename"/></buddies></contact-list>)",
         {}},
        // A chat-friend removal for a buddy keeps the buddy.
        {R"(<contact-list><chat-friends><c i="504" u="sip:504@d.example" action="remove"/></chat-friends></contact-list>)",
         {}},
        {R"(<contact-list><chat-friends><c i="506" u="sip:506@d.example" action="add"/></chat-friends></contact-list>)",
         {"added 4102"}},
        {R"(<contact-list><chat-friends><c i="506" u="sip:606@d.example" action="update"/></chat-friends></contact-list>)",
         {"info 4102 0x1 0"}},
        {R"(<contact-list><chat-friends><c i="506" u="sip:606@d.example" action="remove"/></chat-friends></contact-list>)",
         {"removed 4102", "info 4102 0x1 0"}},
        // A removed buddy becomes a stranger.
        {R"(<contact-list><buddies><b i="505" action="remove"/></buddies></contact-list>)",
         {"info 4101 0x1 0", "removed 4101"}},
        {R"(<contact-list><buddy-lists><buddy-list id="1" name="X" action="add"/>)"
         R"(<buddy-list id="2" name="H" action="update"/><buddy-list id="3" name="N" action="add"/>)"
         R"(<buddy-list id="1" action="remove"/><buddy-list id="7" action="remove"/></buddy-lists></contact-list>)",
         {"group~ 2 H", "group+ 3 N", "group- 1 F"}},
        // The blacklist: the entry that stays keeps its contact marked.
        {R"(<contact-list><blacklist><blocked u="sip:9@d.example" i="9" action="add"/></blacklist></contact-list>)",
         {"black 1 8194 0"}},
        {R"(<contact-list><blacklist><blocked u="sip:9@d.example" i="9" action="remove"/><blocked i="77" action="remove"/></blacklist></contact-list>)",
         {"black 2 8194 0"}},
    };
    // Several rows must change nothing: "rename" is not a known action, list 7 and blocked user 77
    // do not exist, and adding list 1 again does not rename it, which is why its removal still
    // reports the name F.
    for (const Step& s : steps) {
        NotifyBN(L"SyncUserInfoV4", Sync(s.list));
        EXPECT_EQ(log_->Take(), s.expected) << s.list;
    }
    // The first step alone carries a version. The later ones have none and must leave the 9 in
    // place.
    EXPECT_EQ(U8(list().GetVersion()), "9");
    EXPECT_EQ(Find(L"503")->GetContactType(), CONTACT_TYPE_BUDDY);
    // The value from the "update" step; the "Other" of the unknown action after it was not taken.
    EXPECT_EQ(Find(L"504")->GetUserSetName(), L"New");
    EXPECT_EQ(Find(L"504")->GetContactPermission(), L"y=2");
    // Blocking and unblocking user 9 leaves the older entry and its link to 501 untouched.
    EXPECT_EQ(Find(L"501")->GetBlockedHandle(), 8193);
    // The removed buddy is kept as an object outside the list, reachable by address among the
    // strangers, so whoever still refers to the contact finds its data.
    auto gone = list().FindStrangerByUri(L"sip:505@d.example");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->GetContactType(), CONTACT_TYPE_STRANGER);
    EXPECT_FALSE(list().Contains(gone));
    size_t detailRequests = 0;
    for (size_t i = 0; i < SentCount(); ++i) detailRequests += EventOf(i) == "GetContactInfoV4";
    // These are 503, which turned from chat friend to buddy, and the new 505. The existing buddy
    // 501 and the chat friend 506 ask for no details.
    EXPECT_EQ(detailRequests, 2u) << "one per buddy added";

    // Every change reached the file.
    const std::string file = PythonDecode(DataFilePath("_Contacts.dat"));
    EXPECT_NE(file.find(R"(version="9")"), std::string::npos);
    EXPECT_NE(file.find(R"(local-name="New")"), std::string::npos);
    // Strangers are not written, so the address of the removed 505 must be gone from the file.
    EXPECT_EQ(file.find("sip:505@"), std::string::npos);

    // Bodies that are not list changes.
    const std::string before = Dump();
    NotifyBN(L"SyncUserInfoV4",
             R"(<events><event type="Other"><contact-list version="99"/></event></events>)");
    NotifyBN(L"SyncUserInfoV4", R"(<events><event type="SyncUserInfo"/></events>)");
    NotifyBN(L"SyncUserInfoV4", "<events>");
    EXPECT_EQ(Dump(), before);
    // Without user-info the list may sit in the event itself.
    NotifyBN(L"SyncUserInfoV4",
             R"(<events><event type="SyncUserInfo"><contact-list version="10"/></event></events>)");
    EXPECT_EQ(U8(list().GetVersion()), "10");
}

// An application makes the applicant a stranger in memory, signals it and asks the service for the
// details. Whether it is signalled depends on the sign-in state, while the stranger is created
// either way.
TEST_F(ContactNotifyTest, AddBuddyApplicationsAreSignalledAndDetailsRequested) {
    NotifyBN(L"contact", R"(<events><event type="AddBuddyApplication">
        <application uri="sip:801@d.example" desc="hi" time="t1" user-id="801" type="1" addbuddy-phrase-id="3"/>
        <application uri="sip:501@d.example" user-id="501"/>
        <application uri="" user-id="9"/>
        <application uri="sip:803@d.example" user-id="803"/>
      </event></events>)");
    const auto lines = log_->Take();
    // Of the four applications, 501 is on the blacklist and the third has an empty address, which
    // leaves 801 and 803.
    ASSERT_EQ(lines.size(), 2u) << "the blocked applicant alone is dropped";
    // The parts are the user id, the address, the handle, the text, the time, the phrase id 3 and
    // the type 1. The handle 4101 comes from the same sequence as those of listed contacts,
    // although the applicant is not in the list.
    EXPECT_EQ(lines[0], "apply 801 sip:801@d.example 4101 hi t1 3 1");
    EXPECT_EQ(lines[1].substr(0, 24), "apply 803 sip:803@d.exam");
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(EventOf(0), "GetContactInfoV4");
    // The details are asked for by address, not by user id, with one request for each applicant
    // signalled.
    EXPECT_EQ(Body(0), R"(<args><contact uri="sip:801@d.example" /></args>)");

    // During sign-in the applicant is noted, not shown.
    sap().SetSignedIn(false);
    NotifyBN(
        L"contact",
        R"(<events><event type="AddBuddyApplication"><application uri="sip:804@d.example" user-id="804"/></event></events>)");
    EXPECT_TRUE(log_->Take().empty());
    ASSERT_TRUE(list().FindStrangerByUri(L"sip:804@d.example"));
    // The id is stored with the stranger even without a signal, so a later answer to the
    // application can find the applicant by it.
    EXPECT_EQ(list().FindStrangerByUri(L"sip:804@d.example")->GetInternalId(), L"804");
}

// First the request bodies for each kind of answer, then a result that is refused before sending,
// and last the mapping of the service's replies. No application from 801 was received here, so no
// reply may change the list.
TEST_F(ContactNotifyTest, AnsweringAnApplication) {
    auto group = groups().FindContactGroup(2);
    struct Case {
        int result;
        std::wstring name;
        bool withGroup, block, expose;
        std::string body;
    };
    // The result decides which fields go out. Accepting with 1 sends the lists, the trimmed name
    // (" Ann\t" becomes "Ann") and both expose flags, which follow one argument. Refusing with 0
    // sends the two zero flags only when blocking is asked for. Otherwise the given name is
    // dropped, as in the last three cases.
    const std::vector<Case> cases = {
        {1, L" Ann\t", true, false, true,
         R"(<buddy user-id="801" result="1" buddy-lists="2" local-name="Ann" expose-mobile-no="1" expose-name="1"/>)"},
        {1, L"", false, false, false,
         R"(<buddy user-id="801" result="1" buddy-lists="" local-name="" expose-mobile-no="0" expose-name="0"/>)"},
        {0, L"x", false, true, false,
         R"(<buddy user-id="801" result="0" accept-instant-message="0" expose-basic-presence="0"/>)"},
        {0, L"x", false, false, false, R"(<buddy user-id="801" result="0"/>)"},
        {2, L"x", false, false, false, R"(<buddy user-id="801" result="2"/>)"},
    };
    std::vector<std::string> actual, expected;
    for (const Case& c : cases) {
        Result r;
        manager().AsyncHandleContactRequest(L"801", c.result, c.name, c.withGroup ? group : nullptr,
                                            c.block, c.expose, Into(r));
        EXPECT_EQ(EventOf(), "HandleContactRequestV4");
        actual.push_back(Body());
        expected.push_back("<args><contacts><buddies>" + c.body + "</buddies></contacts></args>");
        // Each request is answered before the next one goes out, and the failure status 486 comes
        // back as the third part of the code.
        Answer(486);
        EXPECT_EQ(r.code, Code(2254, 2, 486));
    }
    EXPECT_EQ(Canonical(actual), Canonical(expected));

    const size_t sent = SentCount();
    Result bad;
    manager().AsyncHandleContactRequest(L"801", 3, L"", nullptr, false, false, Into(bad));
    EXPECT_EQ(SentCount(), sent) << "an unknown result is never sent";
    // The middle part is 3 here but 2 for the outcomes of a request that was sent, so the two
    // kinds of failure can be told apart.
    EXPECT_EQ(bad.code, Code(2254, 3, 1));

    // A reply whose buddy has no user-id is an error with 11, while a reply without any buddy, or
    // with one that nobody knows, counts as success. A status of 0 becomes 2 again, as with the
    // subscription.
    for (
        auto [status, body, code] : std::vector<std::tuple<int, std::string, int>>{
            {0, "", Code(2254, 2, 2)},
            {1, "", Code(2254, 2, 1)},
            {200,
             R"(<results><contacts><buddies><buddy result="1"/></buddies></contacts></results>)",
             Code(2254, 2, 11)},
            {200, "<results/>", 0},
            {200,
             R"(<results><contacts><buddies><buddy result="1" user-id="nobody"/></buddies></contacts></results>)",
             0}}) {
        // Taken anew for each reply, so a change is blamed on the reply that made it.
        const std::string before = Dump();
        Result r;
        manager().AsyncHandleContactRequest(L"801", 1, L"", nullptr, false, false, Into(r));
        Answer(status, body);
        EXPECT_EQ(r.code, code) << body;
        EXPECT_EQ(r.runs, 1);
        EXPECT_EQ(Dump(), before) << body;
    }
}

// The stranger created by the application is the very object that joins the list; the test keeps
// the pointer and checks the type, the lookups, the file and the history against it.
TEST_F(ContactNotifyTest, AnAcceptedStrangerJoinsTheListAndTheHistory) {
    std::vector<TAddBuddyHistoryRecord> records;
    manager().SetAddBuddyHistorySink(
        [&](const TAddBuddyHistoryRecord& r) { records.push_back(r); });
    NotifyBN(
        L"contact",
        R"(<events><event type="AddBuddyApplication"><application uri="sip:801@d.example" user-id="801"/></event></events>)");
    // The application has to come first: it creates the contact that the reply's user-id 801 is
    // later matched with.
    auto stranger = list().FindStrangerByUri(L"sip:801@d.example");
    ASSERT_TRUE(stranger);
    log_->Take();
    Result r;
    manager().AsyncHandleContactRequest(L"801", 1, L"Ann", groups().FindContactGroup(1), false,
                                        true, Into(r));
    // The name, the list, the notify switch and the version are taken from this reply, and the
    // checks below read them back from the contact and the list.
    Answer(200, R"(<results><contacts version="5"><buddies><buddy result="1" user-id="801"
        relation-status="1" local-name="Ann" buddy-lists="1" online-notify="1"/></buddies></contacts></results>)");
    EXPECT_EQ(r.code, 0);
    const int handle = stranger->GetHandle();
    EXPECT_NE(handle, 0);
    // "added" has to come before "info", so that a listener knows the contact before it is told of
    // a change to it.
    EXPECT_EQ(log_->Take(),
              (std::vector<std::string>{"added " + std::to_string(handle),
                                        "info " + std::to_string(handle) + " 0x1 0"}));
    EXPECT_TRUE(list().Contains(stranger));
    // The handle must now lead to the contact through the list as well, since the signals carry no
    // other key in the log.
    EXPECT_EQ(list().FindContactByHandle(handle), stranger);
    EXPECT_FALSE(list().FindStrangerByUri(L"sip:801@d.example")) << "no longer a stranger too";
    EXPECT_EQ(stranger->GetContactType(), CONTACT_TYPE_BUDDY);
    EXPECT_EQ(stranger->GetUserSetName(), L"Ann");
    EXPECT_EQ(stranger->GetBelongToGroupsToString(), L"1");
    EXPECT_TRUE(stranger->GetOnlineNotify());
    EXPECT_EQ(U8(list().GetVersion()), "5");
    EXPECT_NE(PythonDecode(DataFilePath("_Contacts.dat")).find("sip:801@"), std::string::npos);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_status, 4) << "relation established";
    EXPECT_EQ(records[0].m_flag, 0);
    // The applicant is the sender and the signed-in user the only receiver, although it was the
    // user who sent the answer just now.
    EXPECT_EQ(records[0].m_sender, stranger);
    ASSERT_EQ(records[0].m_receivers.size(), 1u);
    EXPECT_EQ(records[0].m_receivers[0], user_);
    EXPECT_EQ(records[0].m_messageId.size(), 32u);

    // A chat friend accepted becomes a buddy without a history record.
    Result c;
    manager().AsyncHandleContactRequest(L"503", 1, L"", nullptr, false, false, Into(c));
    Answer(
        200,
        R"(<results><contacts><buddies><buddy result="1" user-id="503"/></buddies></contacts></results>)");
    EXPECT_EQ(Find(L"503")->GetContactType(), CONTACT_TYPE_BUDDY);
    // The count stays at the one record of 801: 503 was in the list before, so only its type
    // changes.
    EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace contact_test

namespace contact_test {
namespace {

// Listeners run while a body is still being applied, so the code that applies it must look each
// contact up when its turn comes and hold on to the one it reports.
TEST_F(ContactNotifyTest, ASlotThatChangesTheListWhileANotificationIsApplied) {
    // The first change reported deletes that contact and the next one from
    // the list; the rest of the body still applies, and nothing dangles.
    boost::signals2::scoped_connection slot =
        manager().m_contactsInfoChangedSignal.connect([this](TContactsInfoChangedEventArgs& a) {
            // The loop runs over the event's own changes and not over the contact list, so
            // removing contacts from the list does not disturb it.
            for (const auto& c : a.m_changes) {
                if (c->m_contact->GetInternalId() == L"501") {
                    list().Remove(c->m_contact);
                    list().Remove(Find(L"502"));
                }
            }
        });
    Presence1(
        R"(<c id="501"><pr b="400"/></c><c id="502"><pr d="x"/></c><c id="504"><pr b="400"/></c>)");
    // Each entry is signalled before the next is applied. When the entry of 502 is reached the
    // slot has already removed that contact, so no line for 4098 appears, and 504 still gets its
    // own.
    EXPECT_EQ(log_->Take(), (std::vector<std::string>{"info 4097 0x1 0", "info 4099 0x1 0"}));
    EXPECT_FALSE(Find(L"501"));
    EXPECT_TRUE(Find(L"504")->IsOnline());
    NotifyBN(
        L"SyncUserInfoV4",
        Sync(
            R"(<contact-list><buddies><b i="504" n="A" action="update"/><b i="504" n="B" action="update"/></buddies></contact-list>)"));
    // Both updates name the same contact and are applied in document order, so the later name
    // stays.
    EXPECT_EQ(Find(L"504")->GetUserSetName(), L"B");
}

}  // namespace
}  // namespace contact_test
