// SMS to any number: the sends wait for the ability query, every send is
// reported once (also when it cannot go), 422 re-asks a bounded number of
// times, list answers are judged per number, and the segment count.
#include "qzbiz/message/DirectSmsManager.h"

#include "qzbiz/message/tests/SmsTestSupport.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Signals and send callbacks append to the same events_ list, so a test can check not just what
// was reported but in which order, across both kinds of report.
class DirectSmsTest : public SmsTest {
protected:
    DirectSmsTest() {
        slots_.emplace_back(dsms().GetAbilityChangedSignal().connect(
            [this](bool ability) { events_.push_back(ability ? "ability 1" : "ability 0"); }));
        slots_.emplace_back(dsms().GetPasswordChangeRequiredSignal().connect(
            [this] { events_.push_back("change password"); }));
    }
    CDirectSmsManager& dsms() { return session_.GetDirectSmsManger(); }
    // The callback keeps its own copy of the name and adds one line per call, such as "a 32092486
    // r3": the name, the status, then the limit reason after "r". A send reported twice would
    // therefore show up as a second line.
    CDirectSmsManager::SendCallback Into(const std::string& name) {
        return [this, name](unsigned status, unsigned reason) {
            events_.push_back(name + " " + std::to_string(status) + " r" + std::to_string(reason));
        };
    }
    // Returns the lines collected so far and leaves the list empty, so each check covers what
    // happened since the last Take(). Tests also call it bare to drop the events of their set-up.
    Lines Take() { return std::exchange(events_, {}); }
    // Joins all requests sent so far in sending order as "method:event", which lets one comparison
    // check their number, order and kind at once.
    std::string Methods() const {
        std::string out;
        for (size_t i = 0; i < SentCount(); ++i)
            out += (out.empty() ? "" : " ") + U8(Request(i).Method()) + ":" + Events(i);
        return out;
    }

    Lines events_;
    // Declared after events_ and so destroyed before it: the slots are disconnected while the list
    // they write to still exists.
    std::vector<boost::signals2::scoped_connection> slots_;
};

TEST_F(DirectSmsTest, SendsWaitForTheAbilityQueryAndThenGoInOrder) {
    dsms().AsyncSendDirectSms(L"13900000001", L"first", false, Into("a"));
    // The third argument selects the event: false gives SendDirectSMS, true gives
    // SendDirectCatSMS, as the Methods() check below shows.
    dsms().AsyncSendDirectSms(L"13900000002", L"second", true, Into("b"));
    EXPECT_EQ(dsms().GetDirectSmsAbilityStatus(), QUERY_DSMS_ABILITY_QUERYING);
    ASSERT_EQ(Methods(), "O:DirectSMS");
    EXPECT_EQ(Body(0), "");
    AnswerMain(0, 100);  // provisional: the sends keep waiting
    EXPECT_EQ(SentCount(), 1u);
    AnswerMain(0, 200);
    EXPECT_EQ(Methods(), "O:DirectSMS M:SendDirectSMS M:SendDirectCatSMS");
    EXPECT_EQ(HeaderOf(Request(1), L"T"), "tel:13900000001");
    EXPECT_EQ(HeaderOf(Request(1), L"SV"), "1");
    EXPECT_EQ(Body(1), "first");
    // At this point both sends are on their way but unanswered, so the ability change is the one
    // event. A send is reported when its own answer comes, not when it leaves.
    EXPECT_EQ(Take(), (Lines{"ability 1"}));
    AnswerMain(1, 200);
    // 280 counts as success just like 200, and both reach the callback as status 0.
    AnswerMain(2, 280);
    EXPECT_EQ(Take(), (Lines{"a 0 r0", "b 0 r0"}));

    // Confirmed: no more queries, a send goes at once.
    EXPECT_TRUE(
        dsms().AsyncQueryDSmsAbility([this](const CAsyncResult&) { events_.push_back("called"); }));
    // With the ability confirmed, AsyncQueryDSmsAbility returns true and does not call the
    // callback, or "called" would show up in Take() below. The count goes from 3 to 4 because of
    // this send alone.
    dsms().AsyncSendDirectSms(L"13900000003", L"third", false, Into("c"));
    EXPECT_EQ(SentCount(), 4u);
    EXPECT_TRUE(Take().empty());
    // A message is filed once its send has been answered with success. The third one is still
    // waiting for its answer and has no row.
    EXPECT_EQ(SmsRows(),
              "13900000001 \"Me\"<9001>>\"13900000001\"<13900000001> 16777216 0 first\n"
              "13900000002 \"Me\"<9001>>\"13900000002\"<13900000002> 16777216 0 second\n");
}

TEST_F(DirectSmsTest, ARefusedQueryFailsTheWaitingSendsWithItsStatusAndTheNextSendAsksAgain) {
    dsms().AsyncSendDirectSms(L"13900000001", L"x", false, Into("a"));
    dsms().AsyncSendDirectSms(L"13900000002", L"y", false, Into("b"));
    AnswerMain(0, 404);
    // The waiting sends get the query's failure, 32122000 + 404, without ever being sent. Their
    // callbacks run before the ability signal, and the list comparison fixes that order.
    EXPECT_EQ(Take(), (Lines{"a 32122404 r0", "b 32122404 r0", "ability 0"}));
    EXPECT_EQ(SentCount(), 1u);
    EXPECT_EQ(dsms().GetDirectSmsAbilityStatus(), QUERY_DSMS_ABILITY_UNCONFIRMED);
    // The refusal left the state unconfirmed rather than settled, so this send starts a second
    // query instead of failing at once.
    dsms().AsyncSendDirectSms(L"13900000003", L"z", false, Into("c"));
    EXPECT_EQ(Methods(), "O:DirectSMS O:DirectSMS");
    // Status 0 stands for a request that timed out. It is not added to the base as it is but
    // reported as 32122002.
    AnswerMain(1, 0);
    EXPECT_EQ(Take(), (Lines{"c 32122002 r0", "ability 0"}));
    EXPECT_EQ(SmsRows(), "");
}

TEST_F(DirectSmsTest, A415AskForAPasswordChangeAndFailsWhatWaits) {
    CAsyncResult query;
    // The result is false because the answer is still to come; the callback then delivers it into
    // query. The send that follows joins this query instead of starting its own.
    EXPECT_FALSE(dsms().AsyncQueryDSmsAbility([&](const CAsyncResult& r) { query = r; }));
    dsms().AsyncSendDirectSms(L"13900000001", L"x", false, Into("a"));
    EXPECT_EQ(SentCount(), 1u);  // one query for both
    AnswerMain(0, 415);
    EXPECT_EQ(Take(), (Lines{"a 32122415 r0", "change password", "ability 0"}));
    EXPECT_EQ(query.GetStatusCode(), 32122415);

    // A 415 to a send does the same.
    dsms().AsyncQueryDSmsAbility(nullptr);
    // Request 1 is the new query, since the send that failed above was never sent and took no
    // index. The send that follows is then request 2.
    AnswerMain(1, 200);
    Take();
    dsms().AsyncSendDirectSms(L"13900000001", L"x", false, Into("b"));
    AnswerMain(2, 415);
    // The base 32092000 marks a failed send, where 32122000 marked a failed query. Here the
    // password signal comes before the callback, the reverse of the case above, and the ability is
    // not reported as changed.
    EXPECT_EQ(Take(), (Lines{"change password", "b 32092415 r0"}));
}

TEST_F(DirectSmsTest, A422ReasksTheAbilityABoundedNumberOfTimes) {
    dsms().AsyncQueryDSmsAbility(nullptr);
    AnswerMain(0, 200);
    Take();
    dsms().AsyncSendDirectSms(L"13900000001", L"x", false, Into("a"));
    size_t sends = 0;
    // Each round adds two requests, a query and the repeated send, so at the top of the loop the
    // last request is the send. Its callback stays silent throughout, because the message is not
    // finished yet.
    for (int round = 0; round < CDirectSmsManager::kMaxAbilityRetries; ++round) {
        AnswerMain(SentCount() - 1, 422);  // the send
        EXPECT_EQ(Events(SentCount() - 1), "DirectSMS");
        AnswerMain(SentCount() - 1, 200);  // the new query sends it again, unchanged
        EXPECT_EQ(Body(SentCount() - 1), "x");
        ++sends;
    }
    // The three lines are written out, so this expectation holds for a kMaxAbilityRetries of 3 and
    // must change together with it.
    EXPECT_EQ(Take(), (Lines{"ability 1", "ability 1", "ability 1"}));
    AnswerMain(SentCount() - 1, 422);
    EXPECT_EQ(Take(), (Lines{"a 32092422 r0"}));
    // One query and one send at the start plus two requests for each of the 3 rounds make 8. The
    // last 422 is reported to the caller and starts no further query.
    EXPECT_EQ(SentCount(), 2 + 2 * sends);
}

// One answer to a single send: its status, its body and the exact line that Into("a") must record
// for it.
struct SingleCase {
    int status;
    std::string body;
    std::string report;
};

class DirectSmsAnswerTest : public DirectSmsTest,
                            public ::testing::WithParamInterface<SingleCase> {};

TEST_P(DirectSmsAnswerTest, IsReportedOnce) {
    dsms().AsyncQueryDSmsAbility(nullptr);
    AnswerMain(0, 200);
    Take();
    dsms().AsyncSendDirectSms(L"13900000001", L"x", false, Into("a"));
    // Request 0 was the ability query, so the send is request 1. The whole list is compared below,
    // which also rules out a second report or an ability event.
    AnswerMain(1, GetParam().status, {}, GetParam().body);
    EXPECT_EQ(Take(), (Lines{GetParam().report}));
}

// The status is added to 32092000, except that 0 becomes 32092002 and 1 becomes 32092001. The
// limit named in the body gives the reason, 3 for the minute and 1 for the day. A body without an
// error element, or one that is not XML, leaves the reason at 0 and keeps the status.
INSTANTIATE_TEST_SUITE_P(
    Answers, DirectSmsAnswerTest,
    ::testing::Values(SingleCase{486, R"(<results><error reason="sms-minute-limit"/></results>)",
                                 "a 32092486 r3"},
                      SingleCase{503, R"(<results><error reason="sms-daily-limit"/></results>)",
                                 "a 32092503 r1"},
                      SingleCase{486, "<results/>", "a 32092486 r0"},
                      SingleCase{486, "not xml", "a 32092486 r0"},
                      SingleCase{404, "", "a 32092404 r0"}, SingleCase{0, "", "a 32092002 r0"},
                      SingleCase{1, "", "a 32092001 r0"}));

TEST_F(DirectSmsTest, AListIsOneRequestJudgedPerNumber) {
    // 13900000001 is a contact's number with identity permission.
    auto buddy = Buddy("501");
    buddy->SetMobileNo(L"13900000001");
    buddy->SetContactPermission(L"identity=1");
    dsms().AsyncQueryDSmsAbility(nullptr);
    AnswerMain(0, 200);
    Take();
    // The empty number is dropped, so four entries become three contacts in the request. The
    // ampersand is escaped in the XML body, while the filed rows further down keep the text as
    // typed.
    dsms().AsyncSendDirectSms({L"13900000001", L"", L"13900000002", L"13900000003"}, L"a&b", false,
                              Into("list"));
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(U8(Request(1).Method()), "S");
    EXPECT_EQ(Events(1), "SendDirectSMS");
    EXPECT_EQ(Body(1), R"(<args><contacts><contact permission="1" uri="tel:13900000001" />)"
                       R"(<contact permission="0" uri="tel:13900000002" />)"
                       R"(<contact permission="0" uri="tel:13900000003" /></contacts>)"
                       R"(<content>a&amp;b</content></args>)");
    AnswerMain(1, 200, {},
               R"(<results><contacts><contact uri="tel:13900000001" status-code="200"/>)"
               R"(<contact uri="tel:13900000002" status-code="486" error-reason="sms-hour-limit"/>)"
               R"(<contact uri="tel:13900000003" status-code="280"/></contacts></results>)");
    // The answer as a whole is 200, yet one refused number makes the list fail with that number's
    // status and reason: 32092000 + 486, and 4 for the hour limit. There is one callback for the
    // list, not one per number.
    EXPECT_EQ(Take(), (Lines{"list 32092486 r4"}));
    // Only the numbers the service took are filed.
    EXPECT_EQ(SmsRows(),
              "13900000001 \"Me\"<9001>>\"N501\"<13900000001>;\"13900000003\"<13900000003> "
              "16777216 0 a&b\n"
              "13900000003 \"Me\"<9001>>\"N501\"<13900000001>;\"13900000003\"<13900000003> "
              "16777216 0 a&b\n");
}

TEST_F(DirectSmsTest, AListAnswerWithoutNumbersOrWithEveryNumberRefusedFails) {
    dsms().AsyncQueryDSmsAbility(nullptr);
    AnswerMain(0, 200);
    Take();
    const std::vector<std::wstring> two{L"13900000001", L"13900000002"};
    // The first three bodies name no contact, so a 200 still ends as 32092001. In the fourth the
    // contacts carry no uri and are matched to the numbers by position: the first is refused with
    // 500, the second accepted, and the list reports 32092500.
    for (const char* body :
         {"", "<results/>", "<results><contacts/></results>",
          R"(<results><contacts><contact status-code="500"/><contact status-code="200"/>)"
          R"(</contacts></results>)"}) {
        dsms().AsyncSendDirectSms(two, L"x", true, Into("l"));
        EXPECT_EQ(Events(SentCount() - 1), "SendDirectCatSMS");
        AnswerMain(SentCount() - 1, 200, {}, body);
    }
    dsms().AsyncSendDirectSms(two, L"x", true, Into("l"));
    AnswerMain(SentCount() - 1, 480);
    EXPECT_EQ(Take(), (Lines{"l 32092001 r0", "l 32092001 r0", "l 32092001 r0", "l 32092500 r0",
                             "l 32092480 r0"}));
    // The one number accepted by position is filed.
    EXPECT_EQ(SmsRows(), "13900000002 \"Me\"<9001>>\"13900000002\"<13900000002> 16777216 0 x\n");
}

TEST_F(DirectSmsTest, ANumberBecomesItsContactOrANewTelephoneContact) {
    auto buddy = Buddy("502");
    buddy->SetMobileNo(L"13900000009");
    EXPECT_EQ(dsms().FindOrCreateReceiverByMobileNo(L"13900000009"), buddy);
    auto made = dsms().FindOrCreateReceiverByMobileNo(L"13900000008");
    // A number that no contact has yields a new contact with a tel: address. It is kept, so asking
    // again returns the same object and not a second one.
    ASSERT_TRUE(made);
    EXPECT_EQ(U8(made->GetUri()->GetRaw()), "tel:13900000008");
    EXPECT_EQ(U8(made->GetMobileNo()), "13900000008");
    EXPECT_EQ(dsms().FindOrCreateReceiverByMobileNo(L"13900000008"), made);
}

TEST(DirectSmsSegments, AgreeWithPythonsCeilingDivision) {
    struct Case {
        std::wstring text;
        bool longSms;
    };
    std::vector<Case> cases;
    // The sizes sit on both sides of the limits. With 307 single-byte units, for example, parts of
    // 153 need 3 messages (2 * 153 = 306) while parts of 154 need 2 (2 * 154 = 308).
    for (size_t n : {0u, 1u, 70u, 71u, 153u, 154u, 159u, 160u, 161u, 200u, 307u, 308u, 1000u})
        for (bool flag : {false, true}) {
            cases.push_back({std::wstring(n, L'a'), flag});
            cases.push_back({std::wstring(n, L'\u4E2D'), flag});
            cases.push_back({std::wstring(n, L'\u00E9'), flag});  // below 0x100: single-byte
        }
    // One script prints a line per case in the order of cases, so a single python run serves all
    // 78 of them and the loop below reads the lines back in step.
    std::string script = "import math\n";
    for (const auto& c : cases) {
        const size_t n = c.text.size();
        // Looking at the first character is enough here because each text repeats a single one. An
        // empty text has no first character and must be tested for before the index.
        const bool single = n == 0 || c.text[0] < 0x100;
        script += "n, single, flag = " + std::to_string(n) + ", " + (single ? "True" : "False") +
                  ", " + (c.longSms ? "True" : "False") + "\n";
        script +=
            "print(0 if n == 0 else (1 if n <= (160 if single else 70) else "
            "math.ceil(n / ((153 if flag else 154) if single else (67 if flag else 65)))))\n";
    }
    auto run = qzsys_test::python(script);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream expected(run.out);
    for (const auto& c : cases) {
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(std::to_string(CDirectSmsManager::SplitedCount(c.text, c.longSms)), line)
            << c.text.size() << " units of " << static_cast<int>(c.text.empty() ? 0 : c.text[0])
            << " long " << c.longSms;
    }
    // The examples the service's documentation gives.
    EXPECT_EQ(CDirectSmsManager::SplitedCount(std::wstring(200, L'\u4E2D'), true), 3);
    // 200 wide units in parts of 65 give 3.08, so 4 messages; with the long flag the parts hold
    // 67, which gives 2.99 and so 3.
    EXPECT_EQ(CDirectSmsManager::SplitedCount(std::wstring(200, L'\u4E2D'), false), 4);
    // One wide character makes the whole text wide: 161 units in parts of 65 need 3 messages,
    // where single-byte counting in parts of 154 would give 2.
    EXPECT_EQ(CDirectSmsManager::SplitedCount(std::wstring(160, L'a') + L"\u4E2D", false), 3);
}

}  // namespace
}  // namespace message_test
