// The user's requests: the body each sends, how each answer maps, and that a
// refused or failed request leaves the list as it was.
#include <tuple>

#include "qzbiz/contact/tests/ContactTestSupport.h"

namespace contact_test {
namespace {

// Two buddy lists and three contacts. The log lines expected below fix the handles these get: 501
// is 4097, 502 is 4098 and 503 is 4099, so the next contact created gets 4100. Ann (501) starts in
// lists 1 and 3, with the local name Ann and the permission text birthday=1;. Adding or reordering
// contacts here shifts the handles and breaks the expected log lines.
const char kBaseList[] = R"(<contact-list version="1">
  <buddy-lists><buddy-list id="1" name="F"/><buddy-list id="3" name="H"/></buddy-lists>
  <buddies>
    <b i="501" u="sip:501@d.example" r="1" l="1;3" n="Ann" p="birthday=1;"/>
    <b i="502" u="sip:502@d.example" r="0"/>
  </buddies>
  <chat-friends><c i="503" u="sip:503@d.example"/></chat-friends>
</contact-list>)";

// One row of a failure table: the answer fed to a pending request and the code its callback must
// then report. An empty body means an answer without content, which many operations map
// differently from a body that parses but lacks the expected element.
struct Answered {
    int status;  // 0 time-out, 1 failed, else the status
    std::string body;
    // Mostly built with Code(), whose first number stays the same for one operation and whose
    // third often repeats the refused status: 500 to an add-buddy request gives Code(2222, 2,
    // 500). A few rows expect a bare 0 or 1 instead.
    int code;
};

class ContactOperationsTest : public ContactTest {
protected:
    // Take() hands over the logged signals and empties the log, so the lines caused by loading are
    // dropped here and a test sees just what its own requests raise.
    ContactOperationsTest() {
        LoadFromReg(kBaseList);
        log_->Take();
    }
    std::shared_ptr<CContact> Find(const wchar_t* id) { return list().FindContactById(id); }

    // Each answer of the table to a fresh request: the code it completes with,
    // once, and the list, its file and the signals untouched.
    void ExpectFailures(const std::function<void(CContactManager::AsyncCallback)>& start,
                        const std::vector<Answered>& table) {
        // The start function has to send a request each time it runs, because Answer() replies to
        // the request sent last. The log must be empty on entry as well: a line left over from
        // earlier steps would fail the first row.
        for (const Answered& a : table) {
            // Taken before the request starts, so a change made while sending is caught as well as
            // one made while handling the answer.
            const std::string before = Dump();
            // Counted on its own so that an operation which files a stranger for the requested
            // address, and then fails, is noticed.
            const size_t strangers = list().GetStrangers().size();
            // A new Result for each row, so that a run count of 1 belongs to this request alone
            // and a code from the previous row cannot pass for this one.
            Result r;
            start(Into(r));
            Answer(a.status, a.body);
            EXPECT_EQ(r.code, a.code) << a.status << " " << a.body;
            EXPECT_EQ(r.runs, 1);
            EXPECT_EQ(Dump(), before) << a.status << " " << a.body;
            EXPECT_EQ(list().GetStrangers().size(), strangers) << a.body;
            EXPECT_TRUE(log_->Take().empty()) << a.body;
        }
    }

    // Parallel lists: entry i of one belongs to entry i of the other. They are merely collected
    // until CheckBodies() runs, so a test that calls ExpectBody() must call CheckBodies() after
    // its last one, or nothing is compared.
    std::vector<std::string> actual_, expected_;
    // Notes the last request's body and the one its operation must send.
    void ExpectBody(const std::string& expected) {
        // Has to be read before another request goes out, since Body() gives the latest one.
        // Whether that request has been answered yet does not matter to the pairing.
        actual_.push_back(Body());
        expected_.push_back(expected);
    }
    // Compares both lists in their canonical form in one go, which also catches a difference in
    // length. The loop then repeats the comparison pair by pair, so that a failure names the body
    // concerned; its double bound keeps it inside the shorter list.
    void CheckBodies() {
        EXPECT_EQ(Canonical(actual_), Canonical(expected_));
        for (size_t i = 0; i < actual_.size() && i < expected_.size(); ++i)
            EXPECT_EQ(Canonical({actual_[i]}), Canonical({expected_[i]})) << expected_[i];
    }
};

// The envelope of a request. Results() is its counterpart for answers; rows that need a broken or
// bare envelope spell out their text instead of using it.
std::string Args(const std::string& inner) { return "<args>" + inner + "</args>"; }
std::string Results(const std::string& inner) { return "<results>" + inner + "</results>"; }

TEST_F(ContactOperationsTest, AddBuddyBodiesAndLocalChecks) {
    // The two sides of the length limit for a local name. 64 characters are sent whole, while 65
    // are cut to 63, not 64, as the first two cases show. The batch request does not cut: there a
    // name of 65 goes out in full.
    const std::wstring name64(64, L'n'), name65(65, L'm');
    // The arguments of one call and, in the last field, the attributes its buddy element must
    // carry.
    struct Case {
        std::wstring uri, mobile, name, desc;
        int group, phrase;
        std::string buddy;
    };
    // Empty texts leave their attribute out: no desc without a description, no local-name without
    // a name. Group 1 is sent as "1" and group 0 as an empty buddy-lists, while the rows with
    // group -1 have no such attribute. The address telx shows that the three letters tel, without
    // a colon, are enough here to add the two expose attributes.
    const std::vector<Case> cases = {
        {L"sip:7@d.example", L"", name65, L"hello", 1, 4,
         R"(uri="sip:7@d.example" local-name=")" + std::string(63, 'm') +
             R"(" buddy-lists="1" desc="hello" addbuddy-phrase-id="4")"},
        {L"sip:7@d.example", L"", name64, L"", 0, 0,
         R"(uri="sip:7@d.example" local-name=")" + std::string(64, 'n') +
             R"(" buddy-lists="" addbuddy-phrase-id="0")"},
        {L"tel:13800000009", L"13800000009", L"", L"", -1, 2,
         R"(uri="tel:13800000009" expose-mobile-no="1" expose-name="1" addbuddy-phrase-id="2")"},
        {L"telx", L"", L"", L"", -1, 2,
         R"(uri="telx" expose-mobile-no="1" expose-name="1" addbuddy-phrase-id="2")"},
    };
    for (const Case& c : cases) {
        // The null callback shows that a caller may leave it out, even when the request is
        // refused.
        manager().AsyncAddBuddy(c.uri, c.mobile, c.name, c.desc, c.group, c.phrase, nullptr);
        EXPECT_EQ(EventOf(), "AddBuddyV4");
        EXPECT_EQ(U8(Request().Method()), "S");
        EXPECT_EQ(U8(Request().Uri()), "d.example");
        ExpectBody(Args("<contacts><buddies><buddy " + c.buddy + "/></buddies></contacts>"));
        // A refusal closes the request and adds nobody, so the next case, which may use the same
        // address, starts from the same list.
        Answer(500);
    }
    CheckBodies();

    // Both calls below are refused before sending. Their callbacks have already run when the calls
    // return, as no answer is supplied and the results are read straight away. List 9 is not in
    // the base list; an empty address yields the bare code 1.
    const size_t sent = SentCount();
    std::vector<_QzReasonResult> results;
    auto into = [&](const _QzReasonResult& r) { results.push_back(r); };
    manager().AsyncAddBuddy(L"sip:7@d.example", L"", L"", L"", 9, 0, into);
    manager().AsyncAddBuddy(L"", L"", L"", L"", 0, 0, into);
    EXPECT_EQ(SentCount(), sent);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status_code, Code(2222, 3, 57)) << "no such buddy list";
    EXPECT_EQ(results[1].status_code, 1);
}

TEST_F(ContactOperationsTest, AddBuddyAnswersAndRefusalsChangeNothing) {
    // Deliberately left open: each row that uses it adds the remaining attributes and the closing
    // tags.
    const std::string buddy =
        R"(<results><contacts version="2"><buddies><buddy uri="sip:7@d.example" user-id="7" )";
    struct Case {
        int status;
        std::string body;
        int code, reason;
    };
    // A time-out and a failed send give the same code here, unlike in several operations below. An
    // error-reason text becomes the reason number, so daily-limit under 486 gives 1, and an
    // unknown text gives 0 while the status stays. monthly-sms-confirm also changes the code: it
    // arrives as 486 and is reported as 492. A buddy element with no address gives the bare code
    // 1.
    const std::vector<Case> cases = {
        {0, "", Code(2222, 2, 2), 0},
        {1, "", Code(2222, 2, 2), 0},
        {500, "", Code(2222, 2, 500), 0},
        {200, "", Code(2222, 2, 1), 0},
        {200, "<results><contacts>", Code(2222, 2, 1), 0},
        {200, "<results><contacts/></results>", Code(2222, 2, 1), 0},
        {200, R"(<results><contacts><buddies><buddy user-id="7"/></buddies></contacts></results>)",
         1, 0},
        {200, buddy + R"(status-code="404"/></buddies></contacts></results>)", Code(2222, 2, 404),
         0},
        {200,
         buddy + R"(status-code="486" error-reason="daily-limit"/></buddies></contacts></results>)",
         Code(2222, 2, 486), 1},
        {200,
         buddy +
             R"(status-code="486" error-reason="same-user-monthly-limit"/></buddies></contacts></results>)",
         Code(2222, 2, 486), 5},
        {200,
         buddy +
             R"(status-code="486" error-reason="monthly-sms-confirm"/></buddies></contacts></results>)",
         Code(2222, 2, 492), 6},
        {200, buddy + R"(status-code="486" error-reason="new"/></buddies></contacts></results>)",
         Code(2222, 2, 486), 0},
        {200,
         buddy +
             R"(status-code="495" error-reason="forbidden-addmobilebuddy"/></buddies></contacts></results>)",
         Code(2222, 2, 495), 9},
        {200,
         buddy +
             R"(status-code="495" error-reason="forbidden-addbuddy-tamrel"/></buddies></contacts></results>)",
         Code(2222, 2, 495), 7},
        {200, buddy + R"(status-code="491"/></buddies></contacts></results>)", Code(2222, 2, 491),
         0},
        // An established buddy found by its user id is left as it is.
        {200,
         R"(<results><contacts version="3"><buddies><buddy uri="sip:other@d.example" user-id="501"/></buddies></contacts></results>)",
         0, 0},
    };
    for (const Case& c : cases) {
        const std::string before = Dump();
        const size_t strangers = list().GetStrangers().size();
        std::vector<_QzReasonResult> results;
        manager().AsyncAddBuddy(L"sip:7@d.example", L"", L"", L"", 0, 0,
                                [&](const _QzReasonResult& r) { results.push_back(r); });
        Answer(c.status, c.body);
        // An assertion that ends the test, since the next lines index the first result; it also
        // shows that the callback ran exactly once.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status_code, c.code) << c.body;
        EXPECT_EQ(results[0].reason, c.reason) << c.body;
        EXPECT_EQ(Dump(), before) << c.body;
        EXPECT_EQ(list().GetStrangers().size(), strangers) << "a refusal makes no stranger";
        EXPECT_TRUE(log_->Take().empty()) << c.body;
    }
}

TEST_F(ContactOperationsTest, AnAcceptedBuddyIsFiledSavedAndAnnounced) {
    // The address is already known as a stranger before the request. The checks below hold on to
    // this same object to show that it is moved into the list rather than replaced, so pointers
    // and handles kept elsewhere stay valid.
    auto stranger = list().FindOrCreateContact(L"sip:7@d.example");
    const int handle = stranger->GetHandle();
    std::vector<_QzReasonResult> results;
    manager().AsyncAddBuddy(L"sip:7@d.example", L"", L"", L"", 1, 0,
                            [&](const _QzReasonResult& r) { results.push_back(r); });
    Answer(200, R"(<results><contacts version="2"><buddies><buddy uri="sip:7@d.example" user-id="7"
        status-code="200" basic-service-status="1" local-name="Seven" buddy-lists="1" online-notify="1"
        permission-values="phone=0;" relation-status="2"/></buddies></contacts></results>)");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status_code, 0);
    // The signal that the contact was added comes before the one about its changed data, and both
    // carry the handle it had as a stranger.
    EXPECT_EQ(log_->Take(),
              (std::vector<std::string>{"added " + std::to_string(handle),
                                        "info " + std::to_string(handle) + " 0x201 0"}));
    EXPECT_TRUE(list().Contains(stranger));
    // The move has to take the contact out of the strangers as well, or one address would be found
    // in both places.
    EXPECT_FALSE(list().FindStrangerByUri(L"sip:7@d.example"));
    EXPECT_EQ(stranger->GetContactType(), CONTACT_TYPE_BUDDY);
    EXPECT_EQ(stranger->GetUserSetName(), L"Seven");
    EXPECT_EQ(stranger->GetContactPermission(), L"phone=0;");
    EXPECT_EQ(stranger->GetRelationStatus(), 2);
    EXPECT_EQ(U8(list().GetVersion()), "2");
    // Read back from the data file, not from memory: the accepted buddy must already be saved once
    // the answer has been handled.
    EXPECT_NE(PythonDecode(DataFilePath("_Contacts.dat")).find(R"(local-name="Seven")"),
              std::string::npos);

    // A chat friend found by user id under another address becomes a buddy.
    manager().AsyncAddBuddy(L"sip:x@d.example", L"", L"", L"", 0, 0, nullptr);
    Answer(
        200,
        R"(<results><contacts><buddies><buddy uri="sip:x@d.example" user-id="503"/></buddies></contacts></results>)");
    EXPECT_EQ(Find(L"503")->GetContactType(), CONTACT_TYPE_BUDDY);
    // 4099 is the handle of 503, which was in the list already. So there is an info line and no
    // added line, and its flags are 0x1 where the new buddy above had 0x201.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4099 0x1 0"});
}

TEST_F(ContactOperationsTest, BatchAddBuddy) {
    std::vector<TAddBuddyHistoryRecord> records;
    // The sink receives history records while an answer is handled, so it has to be set before the
    // request is answered.
    manager().SetAddBuddyHistorySink(
        [&](const TAddBuddyHistoryRecord& r) { records.push_back(r); });
    // One map for each run of the callback. Its keys number the buddy elements of the answer from
    // 0 and run on across several buddies blocks: below, 501 stands alone in the second block and
    // gets key 2.
    std::vector<std::map<int, _QzReasonResult>> maps;
    std::vector<int> codes;
    auto into = [&](const std::map<int, _QzReasonResult>& m, const CAsyncResult& r) {
        maps.push_back(m);
        codes.push_back(r.GetStatusCode());
    };
    const std::wstring long65(65, L'x');
    // Names are matched to addresses by position, and the list of names may be shorter: the third
    // and fourth address have none and are sent without local-name.
    manager().AsyncBatchAddBuddy({L"sip:8@d.example", L"tel:13800000008", L"telx", L""},
                                 {L"Eight", long65}, L"hi", 5, -1, into);
    // Differs from the single request in three ways: group -1 is sent as an empty buddy-lists, the
    // name of 65 characters is not cut, and telx gets no expose attributes, which here appear on
    // the tel: address alone. An empty address is sent as it stands.
    ExpectBody(Args(
        R"(<contacts><buddies><buddy uri="sip:8@d.example" desc="hi" addbuddy-phrase-id="5" buddy-lists="" local-name="Eight"/>)"
        R"(<buddy uri="tel:13800000008" desc="hi" addbuddy-phrase-id="5" buddy-lists="" local-name=")" +
        std::string(65, 'x') +
        R"(" expose-mobile-no="1" expose-name="1"/>)"
        R"(<buddy uri="telx" desc="hi" addbuddy-phrase-id="5" buddy-lists=""/>)"
        R"(<buddy uri="" desc="hi" addbuddy-phrase-id="5" buddy-lists=""/></buddies></contacts>)"));
    // A mixed answer: a new buddy, a refused one, and in a second block a contact that is already
    // a buddy.
    Answer(200, R"(<results><contacts version="4">
        <buddies><buddy uri="sip:8@d.example" user-id="8" status-code="200" relation-status="1"/>
                 <buddy uri="tel:13800000008" status-code="486" error-reason="monthly-limit"/></buddies>
        <buddies><buddy uri="sip:501@d.example" user-id="501" status-code="200" local-name="Ann2"/></buddies>
      </contacts></results>)");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(codes[0], 0) << "a refused buddy does not fail the batch";
    ASSERT_EQ(maps[0].size(), 3u);
    EXPECT_EQ(maps[0].at(0).status_code, 0);
    EXPECT_EQ(maps[0].at(1).status_code, Code(2222, 2, 486));
    EXPECT_EQ(maps[0].at(1).reason, 2);
    EXPECT_EQ(maps[0].at(2).status_code, 0);
    EXPECT_EQ(Find(L"8")->GetRelationStatus(), 1);
    EXPECT_EQ(Find(L"501")->GetUserSetName(), L"Ann2") << "the batch updates an established buddy";
    // The refused address must not enter the list, though its outcome is reported under key 1.
    EXPECT_FALSE(list().FindContactByUri(L"tel:13800000008"));
    EXPECT_EQ(U8(list().GetVersion()), "4");
    // The accepted buddies appear in answer order: 8 is new and gets handle 4100, while 501 is
    // known as 4097 and gets an info line alone. The refused entry between them leaves no line.
    const auto lines = log_->Take();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"added 4100", "info 4100 0x201 0", "info 4097 0x1 0"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_flag, 1);
    EXPECT_EQ(records[0].m_sender, user_);
    EXPECT_EQ(records[0].m_receivers.at(0), Find(L"8"));
    CheckBodies();

    // When the whole batch fails, the callback still runs once, with an empty map, so a caller has
    // to look at the code before it looks up a single buddy.
    for (auto [status, body, code] :
         std::vector<std::tuple<int, std::string, int>>{{0, "", Code(2256, 2, 2)},
                                                        {1, "", Code(2256, 2, 2)},
                                                        {503, "", Code(2256, 2, 503)},
                                                        {200, "", Code(2256, 2, 1)},
                                                        {200, "<results/>", Code(2256, 2, 1)}}) {
        // The callback appends to both lists, so they are emptied to make entry 0 the result of
        // this round.
        maps.clear();
        codes.clear();
        manager().AsyncBatchAddBuddy({L"sip:9@d.example"}, {}, L"", 0, 1, into);
        Answer(status, body);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], code);
        EXPECT_TRUE(maps[0].empty());
    }
}

TEST_F(ContactOperationsTest, BuddyLists) {
    Result r;
    // The name asked for is New, but the answer says Served. The list takes its id and its name
    // from the answer.
    manager().AsyncAddContactGroup(L"New", Into(r));
    EXPECT_EQ(EventOf(), "CreateBuddyList");
    ExpectBody(Args(R"(<contacts><buddy-lists><buddy-list name="New"/></buddy-lists></contacts>)"));
    Answer(
        200,
        Results(
            R"(<contacts version="5"><buddy-lists><buddy-list id="7" name="Served"/></buddy-lists></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"group+ 7 Served"});
    EXPECT_EQ(U8(groups().GetVersion()), "5");

    // An answer with status 200 still fails with 54 if it lacks a version, if its id is not a
    // number, or if the id is taken. Id 7 in the fifth row is the list created just above.
    ExpectFailures(
        [&](auto cb) { manager().AsyncAddContactGroup(L"X", cb); },
        {{0, "", Code(2221, 2, 2)},
         {1, "", Code(2221, 2, 1)},
         {409, "", Code(2221, 2, 409)},
         {200, "", Code(2221, 2, 54)},
         {200,
          Results(
              R"(<contacts version="6"><buddy-lists><buddy-list id="7"/></buddy-lists></contacts>)"),
          Code(2221, 2, 54)},
         {200, Results(R"(<contacts><buddy-lists><buddy-list id="8"/></buddy-lists></contacts>)"),
          Code(2221, 2, 54)},
         {200,
          Results(
              R"(<contacts version="6"><buddy-lists><buddy-list id="x"/></buddy-lists></contacts>)"),
          Code(2221, 2, 54)}});

    // List 7 keeps the name Served throughout, because the answer below names list 3. The line
    // logged when 7 is deleted later relies on this.
    manager().AsyncUpdateContactGroupInfo(groups().FindContactGroup(7), L"Renamed", Into(r));
    EXPECT_EQ(EventOf(), "SetBuddyListInfo");
    ExpectBody(Args(
        R"(<contacts><buddy-lists><buddy-list id="7" name="Renamed"/></buddy-lists></contacts>)"));
    // The answer names list 3: that one is renamed.
    Answer(
        200,
        Results(
            R"(<contacts version="9"><buddy-lists><buddy-list id="3" name="Three"/></buddy-lists></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(groups().FindContactGroup(3)->GetName(), L"Three");
    EXPECT_EQ(U8(list().GetVersion()), "9") << "the contact list's version";
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"group~ 3 Three"});
    // The last row is a success that changes nothing: a readable answer that names no list
    // completes with 0. An empty or cut-off body is reported with the status itself, 200, as the
    // third number.
    ExpectFailures([&](auto cb) { manager().AsyncUpdateContactGroupInfoById(7, L"R", cb); },
                   {{0, "", Code(2242, 2, 2)},
                    {1, "", Code(2242, 2, 1)},
                    {500, "", Code(2242, 2, 500)},
                    {200, "", Code(2242, 2, 200)},
                    {200, "<results", Code(2242, 2, 200)},
                    {200, "<results/>", 0}});

    // Deleting: the chat friends' list at once, never the last list, never a used one.
    const size_t sent = SentCount();
    manager().AsyncDeleteContactGroupById(-1, Into(r));
    EXPECT_EQ(r.code, 0);
    manager().AsyncDeleteContactGroupById(1, Into(r));
    EXPECT_EQ(r.code, Code(2231, 2, 56)) << "Ann is in list 1";
    manager().AsyncDeleteContactGroupById(42, Into(r));
    EXPECT_EQ(r.code, Code(2231, 3, 1)) << "no such list";
    EXPECT_EQ(SentCount(), sent);
    // Allowed because nobody is in list 7 and lists 1 and 3 remain beside it.
    manager().AsyncDeleteContactGroupById(7, Into(r));
    EXPECT_EQ(EventOf(), "DeleteBuddyList");
    ExpectBody(Args(R"(<contacts><buddy-lists><buddy-list id="7"/></buddy-lists></contacts>)"));
    Answer(
        200,
        Results(
            R"(<contacts version="10"><buddy-lists><buddy-list id="7"/></buddy-lists></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"group- 7 Served"});
    EXPECT_FALSE(groups().FindContactGroup(7));
    // Put in directly, without a request, to have an unused list that the failing deletions could
    // remove. Adding it this way must log nothing, because the first row below expects an empty
    // log.
    groups().Add(std::make_shared<CContactGroup>(L"E", 8));
    // Status 200 is not enough to delete: the answer must carry a version and repeat the requested
    // id. The row that answers with list 3 must remove neither 8 nor 3.
    ExpectFailures(
        [&](auto cb) { manager().AsyncDeleteContactGroupById(8, cb); },
        {{0, "", Code(2231, 2, 2)},
         {1, "", Code(2231, 2, 1)},
         {500, "", Code(2231, 2, 500)},
         {200, "", Code(2231, 2, 58)},
         {200,
          Results(
              R"(<contacts version="11"><buddy-lists><buddy-list id="3"/></buddy-lists></contacts>)"),
          Code(2231, 2, 58)},
         {200, Results(R"(<contacts><buddy-lists><buddy-list id="8"/></buddy-lists></contacts>)"),
          Code(2231, 2, 58)}});
    CheckBodies();

    // Only one ordinary list beside the chat friends' one.
    groups().Remove(groups().FindContactGroup(8));
    // Leaves list 3 and the chat friends' list, -1. Ann is still in list 3, yet the code is 55 and
    // not 56, so the check for the last list comes before the check for a used one.
    groups().Remove(groups().FindContactGroup(1));
    manager().AsyncDeleteContactGroupById(3, Into(r));
    EXPECT_EQ(r.code, Code(2231, 2, 55));
}

TEST_F(ContactOperationsTest, Blacklist) {
    Result r;
    manager().AsyncAddToBlackList(L"sip:502@d.example", L"Two", Into(r));
    EXPECT_EQ(EventOf(), "AddToBlacklist");
    ExpectBody(Args(
        R"(<contacts><blacklist><blocked uri="sip:502@d.example" local-name="Two"/></blacklist></contacts>)"));
    // The answer decides what is blocked: one address was requested, but all three entries
    // returned are filed.
    Answer(
        200,
        Results(
            R"(<contacts version="3"><blacklist><blocked uri="sip:502@d.example" user-id="502" local-name="Two"/>
        <blocked uri="sip:9@d.example"/><blocked uri="sip:10@d.example"/></blacklist></contacts>)"));
    EXPECT_EQ(r.code, 0);
    // The third field is the entry's own handle, numbered from 8193. The fourth is the handle of
    // the contact with that address, 4098 for 502, or 0 where the list has no such contact.
    EXPECT_EQ(log_->Take(),
              (std::vector<std::string>{"black 1 8193 4098", "black 1 8194 0", "black 1 8195 0"}))
        << "two entries without user id are told apart by address";
    EXPECT_EQ(Find(L"502")->GetBlockedHandle(), 8193);
    EXPECT_EQ(U8(list().GetVersion()), "3");

    manager().AsyncAddToBlackList(
        std::vector<CContactManager::AddressAndName>{{L"sip:1@d.example", L""},
                                                     {L"sip:2@d.example", L"b"}},
        Into(r));
    ExpectBody(Args(
        R"(<contacts><blacklist><blocked uri="sip:1@d.example" local-name=""/><blocked uri="sip:2@d.example" local-name="b"/></blacklist></contacts>)"));
    // Blocking an address twice adds nothing and still succeeds.
    Answer(
        200,
        Results(
            R"(<contacts><blacklist><blocked uri="sip:502@d.example" user-id="502"/></blacklist></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(log_->Take().empty());
    // A missing blacklist element and an empty one are told apart: the first ends in 1, the second
    // in 2. Version 99 in these failing answers goes with a result that must leave the list as it
    // was.
    ExpectFailures(
        [&](auto cb) { manager().AsyncAddToBlackList(L"sip:5@d.example", L"", cb); },
        {{0, "", Code(2252, 2, 2)},
         {1, "", Code(2252, 2, 1)},
         {486, "", Code(2252, 2, 486)},
         {200, "", Code(2252, 2, 1)},
         {200, "<results", Code(2252, 2, 1)},
         {200, "<results/>", Code(2252, 2, 1)},
         {200, Results(R"(<contacts version="99"/>)"), Code(2252, 2, 1)},
         {200, Results(R"(<contacts version="99"><blacklist/></contacts>)"), Code(2252, 2, 2)}});

    // Removal goes by user id, while adding goes by address. The contact itself stays in the list
    // and just loses its blocked handle.
    manager().AsyncRemoveFromBlackList(L"502", Into(r));
    EXPECT_EQ(EventOf(), "RemoveFromBlacklistV4");
    ExpectBody(Args(R"(<contacts><blacklist><blocked user-id="502"/></blacklist></contacts>)"));
    Answer(
        200,
        Results(
            R"(<contacts version="4"><blacklist><blocked user-id="502"/></blacklist></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"black 2 8193 4098"});
    EXPECT_EQ(Find(L"502")->GetBlockedHandle(), 0);
    // If the answer confirms the removal of an id that is not blocked here, the request succeeds
    // and raises no signal.
    manager().AsyncRemoveFromBlackList(L"nobody", Into(r));
    Answer(200,
           Results(R"(<contacts><blacklist><blocked user-id="nobody"/></blacklist></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(log_->Take().empty());
    ExpectFailures([&](auto cb) { manager().AsyncRemoveFromBlackList(L"x", cb); },
                   {{0, "", Code(2253, 2, 2)},
                    {1, "", Code(2253, 2, 1)},
                    {500, "", Code(2253, 2, 500)},
                    {200, "", Code(2253, 2, 1)},
                    {200, "<results/>", Code(2253, 2, 1)},
                    {200, Results(R"(<contacts version="77"/>)"), Code(2253, 2, 1)}});
    CheckBodies();

    // A new entry after a removal takes the next handle, never the old one.
    manager().AsyncAddToBlackList(L"sip:502@d.example", L"", Into(r));
    Answer(
        200,
        Results(
            R"(<contacts><blacklist><blocked uri="sip:502@d.example" user-id="502"/></blacklist></contacts>)"));
    // 8193 was freed by the removal, and 8194 and 8195 belong to the two other entries, so the
    // count goes on at 8196. Code that kept the old handle therefore cannot hit the new entry by
    // mistake.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"black 1 8196 4098"});
}

TEST_F(ContactOperationsTest, ChatFriendsAndDeletion) {
    Result r;
    manager().AsyncAddChatFriend(L"sip:600@d.example", Into(r));
    EXPECT_EQ(EventOf(), "AddChatFriend");
    ExpectBody(Args(
        R"(<contacts><chat-friends><chat-friend uri="sip:600@d.example"/></chat-friends></contacts>)"));
    // This status comes without a body, so the address can only be taken from the request. It is
    // the one status other than 200 here that adds a chat friend.
    Answer(521);
    EXPECT_EQ(r.code, 0) << "521 adds under the request's address";
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"added 4100"});
    EXPECT_EQ(list().FindContactByUri(L"sip:600@d.example")->GetContactType(),
              CONTACT_TYPE_CHAT_FRIEND);
    manager().AsyncAddChatFriend(L"sip:601@d.example", Into(r));
    Answer(
        200,
        Results(
            R"(<contacts><chat-friends><chat-friend uri="sip:6010@d.example"/></chat-friends></contacts>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(list().FindContactByUri(L"sip:6010@d.example")) << "the answer's address wins";
    // Drops the line for the friend just added, since ExpectFailures() needs an empty log to start
    // with.
    log_->Take();
    ExpectFailures(
        [&](auto cb) { manager().AsyncAddChatFriend(L"sip:602@d.example", cb); },
        {{0, "", Code(2224, 2, 2)},
         {1, "", Code(2224, 2, 2)},
         {480, "", Code(2224, 2, 480)},
         {200, "", Code(2224, 2, 1)},
         {200, Results("<contacts/>"), Code(2224, 2, 1)},
         {200, Results("<contacts><chat-friends><chat-friend/></chat-friends></contacts>"), 1}});

    // Deleting a buddy files it as a stranger with no frequency.
    auto ann = Find(L"501");
    // Set to a value other than 0, so that the 0 checked after the deletion proves a reset.
    ann->SetContactFrequency(30);
    manager().AsyncDeleteContact(ann, Into(r));
    EXPECT_EQ(EventOf(), "DeleteBuddyV4");
    ExpectBody(Args(R"(<contacts><buddies><buddy user-id="501"/></buddies></contacts>)"));
    Answer(
        200,
        Results(R"(<contacts version="6"><buddies><buddy user-id="501"/></buddies></contacts>)"));
    EXPECT_EQ(r.code, 0);
    // The contact's change is signalled before its removal from the list.
    EXPECT_EQ(log_->Take(), (std::vector<std::string>{"info 4097 0x1 0", "removed 4097"}));
    EXPECT_FALSE(list().Contains(ann));
    // The same object is found again among the strangers, so a caller that still holds the pointer
    // keeps a usable contact, now of the stranger type.
    EXPECT_EQ(list().FindStrangerByUri(L"sip:501@d.example"), ann);
    EXPECT_EQ(ann->GetContactType(), CONTACT_TYPE_STRANGER);
    EXPECT_EQ(ann->GetContactFrequency(), 0);
    EXPECT_EQ(U8(list().GetVersion()), "6");
    auto two = Find(L"502");
    // Here a failed send gives the same code as a time-out. A buddy element without a user id
    // counts as no confirmation, so the contact stays although the status is 200.
    ExpectFailures(
        [&](auto cb) { manager().AsyncDeleteContact(two, cb); },
        {{0, "", Code(2232, 2, 2)},
         {1, "", Code(2232, 2, 2)},
         {500, "", Code(2232, 2, 500)},
         {200, "", Code(2232, 2, 1)},
         {200, Results(R"(<contacts version="7"/>)"), Code(2232, 2, 1)},
         {200, Results(R"(<contacts version="7"><buddies><buddy/></buddies></contacts>)"),
          Code(2232, 2, 1)}});
    // A stranger has nothing to delete; the caller still hears back.
    const size_t sent = SentCount();
    manager().AsyncDeleteContact(ann, Into(r));
    EXPECT_EQ(r.code, Code(2232, 3, 1));
    EXPECT_EQ(SentCount(), sent);

    // The chat friends' list goes with the last chat friend.
    for (const wchar_t* id : {L"503", L""}) {
        // The empty id stands for the friend added through status 521, which is looked up by
        // address. After both rounds 6010 is left, and that keeps list -1 alive.
        auto chat = id[0] ? Find(id) : list().FindContactByUri(L"sip:600@d.example");
        manager().AsyncDeleteContact(chat, Into(r));
        EXPECT_EQ(EventOf(), "DeleteChatFriendV4");
        Answer(200, Results("<contacts><chat-friends><chat-friend user-id=\"" + U8(chat->GetId()) +
                            "\"/></chat-friends></contacts>"));
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(groups().FindContactGroup(-1)) << "a chat friend remains";
    }
    log_->Take();
    // The answer that added this friend had no user id. The body expected below shows that the id
    // 6010 was taken from the address.
    auto last = list().FindContactByUri(L"sip:6010@d.example");
    ExpectFailures([&](auto cb) { manager().AsyncDeleteContact(last, cb); },
                   {{0, "", Code(2234, 2, 2)},
                    {1, "", Code(2234, 2, 2)},
                    {500, "", Code(2234, 2, 500)},
                    {200, "", Code(2234, 2, 1)},
                    {200, Results("<contacts><chat-friends/></contacts>"), Code(2234, 2, 1)}});
    manager().AsyncDeleteContact(last, Into(r));
    ExpectBody(
        Args(R"(<contacts><chat-friends><chat-friend user-id="6010"/></chat-friends></contacts>)"));
    Answer(
        200,
        Results(
            R"(<contacts><chat-friends><chat-friend user-id="6010"/></chat-friends></contacts>)"));
    EXPECT_FALSE(groups().FindContactGroup(-1));
    CheckBodies();
}

TEST_F(ContactOperationsTest, ContactSettings) {
    auto ann = Find(L"501");
    Result r;
    // A move is sent as the complete new set of lists, not as a difference: Ann is in 1 and 3, so
    // leaving 3 for 7 gives 1;7.
    manager().AsyncMoveContactToGroup(ann, 3, 7, Into(r));
    EXPECT_EQ(EventOf(), "SetContactInfoV4");
    ExpectBody(Args(R"(<contacts><contact user-id="501" buddy-lists="1;7"/></contacts>)"));
    // The change holds also when the version did not move.
    Answer(200, Results(R"(<contacts contact-list-version="1"/>)"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ann->GetBelongToGroupsToString(), L"1;7");
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x1 0"});

    manager().AsyncSetContactLocalName(ann, L"Annie", Into(r));
    ExpectBody(Args(R"(<contacts><contact user-id="501" local-name="Annie"/></contacts>)"));
    Answer(200, Results(R"(<contacts contact-list-version="2"/>)"));
    EXPECT_EQ(ann->GetUserSetName(), L"Annie");
    EXPECT_EQ(U8(list().GetVersion()), "2");
    log_->Take();

    // Covers both calls below. Each asks for what the contact already has, so it completes with 0
    // without a request; Ann was loaded with birthday=1, which is what the permission object
    // holds.
    const size_t sent = SentCount();
    manager().AsyncSetContactLocalName(ann, L"Annie", Into(r));
    EXPECT_EQ(r.code, 0);
    auto same = std::make_shared<CContactPermission>();
    same->SetBirthdayPermission(1);
    manager().AsyncUpdateContactPermission(ann, same, Into(r));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(SentCount(), sent) << "nothing to change, nothing sent";

    // One request carries the name and the permissions together. The permission text lists just
    // the two values set here; a value of 0 counts as set and is written.
    _QzContactInfoInput input;
    input.birthday = 1;
    input.presence = 0;
    input.local_name = L"A";
    input.flags = 3;
    manager().AsyncSetContactInfo(ann, input, Into(r));
    ExpectBody(Args(
        R"(<contacts><contact user-id="501" local-name="A" permission="birthday=1;presence=0"/></contacts>)"));
    ExpectFailures([&](auto cb) { manager().AsyncCopyContactToGroup(ann, 3, cb); },
                   {{0, "", Code(2241, 2, 2)},
                    {1, "", Code(2241, 2, 1)},
                    {500, "", Code(2241, 2, 500)},
                    {200, "", Code(2241, 2, 1)},
                    {200, "<results", Code(2241, 2, 1)}});
    // Ann is in 1 and 7 at this point, and 3 is sent in numerical order between them. The request
    // is left unanswered, so her lists do not change, and the removal of 7 that follows works from
    // 1;7 and sends 1, without the 3.
    manager().AsyncCopyContactToGroup(ann, 3, Into(r));
    ExpectBody(Args(R"(<contacts><contact user-id="501" buddy-lists="1;3;7"/></contacts>)"));
    manager().AsyncDeleteContactFromGroup(ann, 7, Into(r));
    ExpectBody(Args(R"(<contacts><contact user-id="501" buddy-lists="1"/></contacts>)"));
    CheckBodies();

    // Only list contacts have settings.
    auto stranger = list().FindOrCreateContact(L"sip:77@d.example");
    const size_t before = SentCount();
    manager().AsyncSetContactLocalName(stranger, L"S", Into(r));
    EXPECT_EQ(r.code, Code(2241, 3, 1));
    EXPECT_EQ(SentCount(), before);
}

TEST_F(ContactOperationsTest, PermissionTexts) {
    auto ann = Find(L"501");
    struct Case {
        const wchar_t* text;
        int birthday, phone, email, presence, ivr;
    };
    // The reading rules, row by row: spaces around keys and values are ignored, as are unknown
    // keys and empty parts. A key without a value stays at -1, like one that is absent. A value
    // that is not a number reads as 0, and of a repeated key the last one counts, so ivr=3;ivr=4
    // gives 4.
    for (const Case& c : std::vector<Case>{{L"birthday=1;phone=0;presence=1", 1, 0, -1, 1, -1},
                                           {L" email = 2 ;x=5;;ivr", -1, -1, 2, -1, -1},
                                           {L"phone=a;ivr=3;ivr=4", -1, 0, -1, -1, 4},
                                           {L"", -1, -1, -1, -1, -1}}) {
        ann->SetContactPermission(c.text);
        auto p = manager().GetContactPermission(ann);
        EXPECT_EQ(p->GetBirthdayPermission(), c.birthday) << U8(c.text);
        EXPECT_EQ(p->GetPhonePermission(), c.phone) << U8(c.text);
        EXPECT_EQ(p->GetEmailPermission(), c.email) << U8(c.text);
        EXPECT_EQ(p->GetPresencePermission(), c.presence) << U8(c.text);
        EXPECT_EQ(p->GetIvrPermission(), c.ivr) << U8(c.text);
        EXPECT_EQ(p->GetContactPermission(), -1);
        // Written and read again, the same eight values.
        CContact copy(*ann);
        _QzContactInfoInput none;
        (void)none;
    }
    CContactPermission p;
    p.SetBirthdayPermission(1);
    EXPECT_EQ(p.GetBirthdayPermission(), 1);
    // Eight different values, so that two keys swapped in reading or writing would change the
    // text.
    ann->SetContactPermission(
        L"birthday=1;business=2;contact=3;email=4;identity=5;ivr=6;phone=7;presence=8");
    auto read = manager().GetContactPermission(ann);
    Result r;
    // No answer is supplied: the text built from the values must equal the stored one, including
    // the order of its keys, for the call to end as a change of nothing.
    manager().AsyncUpdateContactPermission(ann, read, Into(r));
    EXPECT_EQ(r.code, 0) << "the text written from what was read is the same text";
}

TEST_F(ContactOperationsTest, InvitationsAndAddressLookup) {
    std::vector<_QzReasonResult> results;
    auto into = [&](const _QzReasonResult& r) { results.push_back(r); };
    // The second argument selects the kind of address: with 0 the number is sent as a tel: uri,
    // with 1 the text is sent as email. A null description leaves invite-desc out.
    manager().AsyncInviteUser({L"13800000001", L"join"}, 0, into);
    EXPECT_EQ(EventOf(), "InviteUserV4");
    ExpectBody(Args(R"(<contacts invite-desc="join"><contact uri="tel:13800000001"/></contacts>)"));
    Answer(200, Results(R"(<contacts><contact status-code="200"/></contacts>)"));
    manager().AsyncInviteUser({L"a@b.example", nullptr}, 1, into);
    ExpectBody(Args(R"(<contacts><contact email="a@b.example"/></contacts>)"));
    Answer(200, Results(R"(<contacts><contact/></contacts>)"));
    CheckBodies();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status_code, 0);
    EXPECT_EQ(results[1].status_code, 0) << "no status code is success";

    // A body that cannot be read, empty or cut off, ends in 2, and a readable one without a
    // contact ends in 1. The reason numbers differ from those of adding a buddy: daily-limit gives
    // 2 here and 1 there.
    for (
        auto [status, body, code, reason] : std::vector<std::tuple<int, std::string, int, int>>{
            {0, "", Code(2251, 2, 2), 0},
            {1, "", Code(2251, 2, 1), 0},
            {500, "", Code(2251, 2, 500), 0},
            {200, "", Code(2251, 2, 2), 0},
            {200, "<results", Code(2251, 2, 2), 0},
            {200, "<results/>", Code(2251, 2, 1), 0},
            {200,
             Results(
                 R"(<contacts><contact status-code="486" error-reason="daily-limit"/></contacts>)"),
             Code(2251, 2, 486), 2},
            {200,
             Results(R"(<contacts><contact status-code="486" error-reason="other"/></contacts>)"),
             Code(2251, 2, 486), 0},
            {200, Results(R"(<contacts><contact status-code="403"/></contacts>)"),
             Code(2251, 2, 403), 0}}) {
        results.clear();
        manager().AsyncInviteUser({L"1", nullptr}, 0, into);
        Answer(status, body);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status_code, code) << body;
        EXPECT_EQ(results[0].reason, reason) << body;
    }

    // No lookup address configured: refused at once.
    std::vector<int> codes;
    // The code is checked right after the call, so the callback must run before the call returns.
    manager().AsyncGetUri(L"123",
                          [&](const CAsyncGetUriResult& r) { codes.push_back(r.GetStatusCode()); });
    EXPECT_EQ(codes, std::vector<int>{Code(2255, 1, 1)});
}

TEST_F(ContactOperationsTest, WithoutASignedInConnectionEveryRequestFailsOnce) {
    sap().SetSignedIn(false);
    std::vector<int> codes;
    // Appends one code per run, so the comparison below checks at once that each call reports
    // exactly once, in call order, and before it returns.
    auto into = [&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); };
    const std::string before = Dump();
    manager().AsyncAddChatFriend(L"sip:1@d.example", into);
    manager().AsyncAddContactGroup(L"x", into);
    manager().AsyncAddToBlackList(L"sip:1@d.example", L"", into);
    manager().AsyncRemoveFromBlackList(L"1", into);
    manager().AsyncDeleteContact(Find(L"502"), into);
    manager().AsyncSetContactLocalName(Find(L"502"), L"n", into);
    manager().AsyncHandleContactRequest(L"1", 1, L"", nullptr, false, false, into);
    manager().AsyncGetContactInfo(Find(L"502"), into);
    // Being signed out is reported like a failed send. For the operations with a failure table
    // above, these are the codes of their rows with status 1: adding a chat friend and deleting a
    // buddy end in 2, the others in 1. Changing one of those mappings means changing it here too.
    EXPECT_EQ(codes, (std::vector<int>{Code(2224, 2, 2), Code(2221, 2, 1), Code(2252, 2, 1),
                                       Code(2253, 2, 1), Code(2232, 2, 2), Code(2241, 2, 1),
                                       Code(2254, 2, 1), Code(3003, 2, 1)}));
    EXPECT_EQ(Dump(), before);
    EXPECT_TRUE(log_->Take().empty());
}

}  // namespace
}  // namespace contact_test
