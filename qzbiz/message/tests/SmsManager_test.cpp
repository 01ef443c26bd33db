// SMS to contacts, to the own phone and to personal groups, one receiver or a
// list, and the scheduled SMS: the requests written, every outcome reported
// once, what reaches the history file and the SMS counters.
#include <cstdlib>
#include <ctime>

#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/message/tests/SmsTestSupport.h"
#include "qzbiz/pgroup/PersonalGroup.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Tests built on this fixture send through sms(), answer a request by its index in sending order
// with AnswerMain, then read what the callbacks heard from results_. The base class supplies the
// session, the recorded requests and the history file that SmsRows reads.
class SmsManagerTest : public SmsTest {
protected:
    CSmsManager& sms() { return session_.GetSmsManager(); }
    // Gives the SMS counters held in the session's configuration, so a test can set known values
    // before an answer changes them.
    CParametersConfiguration& Parameters() {
        return session_.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetParametersConfiguration();
    }
    // The personal groups the finder knows.
    void KnowGroup(const std::wstring& uri) {
        auto group = std::make_shared<CPersonalGroup>();
        group->SetUri(uri);
        group->SetInternalId(L"pg77");
        group->SetDisplayName(L"Team");
        sms().SetPGroupFinder([group](const std::wstring& u) {
            return u == group->GetUri()->GetRaw() ? std::shared_ptr<CParticipant>(group) : nullptr;
        });
    }
    // Collects the outcomes of the calls that were given results_.Into(), in the order they
    // arrive. Take() also empties it, so a later check in the same test sees just the newer
    // outcomes.
    Results results_;
};

// Each answer to one SMS: what the callback hears (once), whether the SMS is
// filed, and the counter signal.
struct SendCase {
    std::string name;
    std::vector<int> statuses;  // answers in order: 0 time-out, 1 not sent
    std::string body;
    // The expected callback lines. One entry, even where several answers are given, is what proves
    // the callback ran once.
    Lines callback;
    bool saved;
    // What clog_ must have recorded; empty means that the answer must not announce a counter
    // change.
    Lines signals;
};

class SmsSendAnswerTest : public SmsManagerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SmsSendAnswerTest, ReportsOnceAndFilesOnlyWhatWasAccepted) {
    const SendCase& c = GetParam();
    // Known starting counters make a half-filled quota visible: in QuotaWithoutDay the day count
    // stays 7 while the month count goes from 70 to 41, hence "sms 4097 7 41".
    Parameters().SetSmsDayCount(7);
    Parameters().SetSmsMonthCnt(70);
    ASSERT_EQ(sms().AsyncSendSms(L"sip:501@d.example", L"hello", false, results_.Into()), 0);
    ASSERT_EQ(SentCount(), 1u);
    // Every answer goes to request 0, so {100, 180, 200} is one SMS with two provisional answers
    // before its final one, and must still give a single "ok".
    for (int status : c.statuses) AnswerMain(0, status, {}, c.body);
    EXPECT_EQ(results_.Take(), c.callback);
    EXPECT_EQ(clog_->Take(), c.signals);
    // An SMS that was not accepted must leave the table empty; an accepted one leaves exactly this
    // one row.
    EXPECT_EQ(SmsRows(), c.saved ? "501 \"Me\"<9001>>\"N501\"<501> 4 0 hello\n" : "");
}

const char kQuota[] =
    R"(<results><quota-frequency><frequency name="send-sms" day-count="3" month-count="40"/>)"
    R"(</quota-frequency></results>)";
// A day count of -1 must not overwrite the stored one, while the month count beside it is still
// taken over.
const char kQuotaNoDay[] =
    R"(<results><quota-frequency><frequency name="send-sms" day-count="-1" month-count="41"/>)"
    R"(</quota-frequency></results>)";
// The entry is for send-mms, so the SMS counters must stay as they are and no signal may follow,
// although the SMS itself is accepted.
const char kOtherQuota[] =
    R"(<results><quota-frequency><frequency name="send-mms" day-count="3"/></quota-frequency>)"
    R"(</results>)";
// With status 486 the reason text decides the outcome: this one gives "1 r2" and the daily one "1
// r1". Without a known reason the callback hears a plain "1".
const char kMonthly[] = R"(<results><error reason="sms-monthly-limit"/></results>)";
const char kDaily[] = R"(<results><error reason="sms-daily-limit"/></results>)";

// Most refusals are reported as 32052000 plus the status, so 403 becomes 32052403. A time-out ends
// in 002 and an unsent request in 001. Status 404 is outside that scheme and gives "1". An
// unreadable or foreign quota body never turns a 280 into a failure.
INSTANTIATE_TEST_SUITE_P(
    Answers, SmsSendAnswerTest,
    ::testing::Values(SendCase{"Ok", {200}, "", {"ok"}, true, {}},
                      SendCase{"ProvisionalThenOk", {100, 180, 200}, "", {"ok"}, true, {}},
                      SendCase{"Quota", {280}, kQuota, {"ok"}, true, {"sms 4097 3 40"}},
                      SendCase{
                          "QuotaWithoutDay", {280}, kQuotaNoDay, {"ok"}, true, {"sms 4097 7 41"}},
                      SendCase{"QuotaOfAnotherKind", {280}, kOtherQuota, {"ok"}, true, {}},
                      SendCase{"QuotaEmptyRoot", {280}, "<results/>", {"ok"}, true, {}},
                      SendCase{"QuotaNotXml", {280}, "not xml", {"ok"}, true, {}},
                      SendCase{"Forbidden", {403}, "", {"32052403"}, false, {}},
                      SendCase{"Refused", {488}, "", {"32052488"}, false, {}},
                      SendCase{"MonthlyLimit", {486}, kMonthly, {"1 r2"}, false, {}},
                      SendCase{"DailyLimit", {486}, kDaily, {"1 r1"}, false, {}},
                      SendCase{"LimitWithoutBody", {486}, "", {"1"}, false, {}},
                      SendCase{"LimitEmptyRoot", {486}, "<results/>", {"1"}, false, {}},
                      SendCase{"BadRequest", {400}, "", {"32052400"}, false, {}},
                      SendCase{"NotAcceptable", {406}, "", {"32052406"}, false, {}},
                      SendCase{"ServerError", {500}, "", {"32052500"}, false, {}},
                      SendCase{"TimedOut", {0}, "", {"32052002"}, false, {}},
                      SendCase{"NotSent", {1}, "", {"32052001"}, false, {}},
                      SendCase{"Other", {404}, "", {"1"}, false, {}}),
    [](const auto& info) { return info.param.name; });

// The third argument picks the event: false gives SendSMS and true SendCatSMS. The text "long one"
// is short, so it is the flag and not the length that decides.
TEST_F(SmsManagerTest, TheRequestNamesTheReceiverAndTheEventOfTheLongFlag) {
    sms().AsyncSendSms(L"sip:501@d.example", L"a < b & c", false, results_.Into());
    sms().AsyncSendSms(L"sip:502@d.example", L"long one", true, results_.Into());
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(U8(Request(0).Method()), "M");
    EXPECT_EQ(HeaderOf(Request(0), L"T"), "sip:501@d.example");
    EXPECT_EQ(Events(0), "SendSMS");
    EXPECT_EQ(Body(0), "a < b & c");  // a contact's SMS goes as typed
    EXPECT_EQ(Events(1), "SendCatSMS");
}

// The encoding belongs to the request alone. If the encoded text were filed, the history would
// show &lt;b&gt; where the user typed <b>. The row also uses the group's internal id pg77 and its
// display name, not the PG77 of its address.
TEST_F(SmsManagerTest, AGroupSmsIsEncodedOnTheWireButFiledAsTyped) {
    KnowGroup(L"sip:PG77@d.example");
    ASSERT_EQ(sms().AsyncSendSms(L"sip:PG77@d.example", L"<b>&\"", false, results_.Into()), 0);
    ASSERT_EQ(sms().AsyncSendSms(L"sip:PG77@d.example", L"x", true, results_.Into()), 0);
    EXPECT_EQ(Events(0), "PGSendSMS");
    EXPECT_EQ(Body(0), "&lt;b&gt;&amp;&quot;");
    EXPECT_EQ(Events(1), "PGSendCatSMS");
    AnswerMain(0, 200);
    EXPECT_EQ(SmsRows(), "pg77 \"Me\"<9001>>\"Team\"<pg77> 4 0 <b>&\"\n");
}

TEST_F(SmsManagerTest, NothingIsSentForAnUnknownGroupOrAnEmptyReceiverOrText) {
    KnowGroup(L"sip:PG77@d.example");
    // A call turned down with -5 sends nothing and never runs the callback, so a caller has to act
    // on the return value and must not wait for a report.
    EXPECT_EQ(sms().AsyncSendSms(L"sip:PG78@d.example", L"x", false, results_.Into()), -5);
    EXPECT_EQ(sms().AsyncSendSms(L"", L"x", false, results_.Into()), -5);
    EXPECT_EQ(sms().AsyncSendSms(L"sip:501@d.example", L"", false, results_.Into()), -5);
    EXPECT_EQ(sms().AsyncSendSms(std::vector<std::wstring>{}, L"x", false, results_.Into()), -5);
    EXPECT_EQ(SentCount(), 0u);
    EXPECT_TRUE(results_.Take().empty());
}

// No contact has this address, so the row falls back on the number 777 for both the name and the
// id of the receiver. The sender's 9001 must not appear in that place.
TEST_F(SmsManagerTest, AnSmsToAnAddressOfNoContactIsFiledUnderThatAddressNotAsOneToOneself) {
    sms().AsyncSendSms(L"sip:777@d.example", L"to a number", false, results_.Into());
    AnswerMain(0, 200);
    EXPECT_EQ(SmsRows(), "777 \"Me\"<9001>>\"777\"<777> 4 0 to a number\n");
}

TEST_F(SmsManagerTest, TwoEqualSmsInOneSecondAreBothKeptAndAServiceIdIsUsed) {
    // Both equal messages get this same date, so receiver, text and time are alike and cannot tell
    // them apart. An id made from those alone would collide and one row would be lost.
    const Headers date{{L"D", L"Mon, 17 May 2010 10:20:30 GMT"}};
    for (int i = 0; i < 2; ++i)
        sms().AsyncSendSms(L"sip:501@d.example", L"ok", false, results_.Into());
    sms().AsyncSendSms(L"sip:502@d.example", L"with id", false, results_.Into());
    AnswerMain(0, 200, date);
    AnswerMain(1, 200, date);
    Headers withId = date;
    // When the answer carries this header, its value is stored as the message id in place of a
    // generated one.
    withId.push_back({L"XI", L"service-id-1"});
    AnswerMain(2, 200, withId);
    EXPECT_EQ(results_.Take(), (Lines{"ok", "ok", "ok"}));
    // Sorting by Body puts the two "ok" rows before "with id", so the first two lines are the
    // equal messages and the third is the one with the service's id.
    auto rows = Rows(
        "select messageid, length(messageid), Time from SmsMessage order by Body, "
        "messageid");
    std::istringstream lines(rows);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    // A generated id is 32 characters long and is the first column, so comparing the first 32
    // characters compares the ids alone. The next check finds that length between the column
    // separators.
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32));
    EXPECT_NE(first.find("|32|"), std::string::npos) << first;
    EXPECT_EQ(third.substr(0, third.find("|")), "service-id-1");
}

TEST_F(SmsManagerTest, AListStopsAtTheFirstReceiverThatFailsAndTellsItsPosition) {
    const std::vector<std::wstring> three{L"sip:501@d.example", L"sip:502@d.example",
                                          L"sip:503@d.example"};
    ASSERT_EQ(sms().AsyncSendSms(three, L"all", false, results_.Into()), 0);
    // Only one request is out although three receivers were given: the next one is sent when the
    // current receiver has its final answer.
    ASSERT_EQ(SentCount(), 1u);
    AnswerMain(0, 200);
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(HeaderOf(Request(1), L"T"), "sip:502@d.example");
    AnswerMain(1, 180);  // provisional: not the receiver's outcome
    EXPECT_EQ(SentCount(), 2u);
    // The final 403 ends the list. It is reported as 32052000 + 403 with the position counted from
    // 0, so sip:502 is Index=1.
    AnswerMain(1, 403);
    EXPECT_EQ(SentCount(), 2u);  // the third is never sent to
    EXPECT_EQ(results_.Take(), (Lines{"32052403 Index=1"}));

    sms().AsyncSendSms(std::vector<std::wstring>{L"sip:504@d.example"}, L"one", false,
                       results_.Into());
    // Request 2 belongs to the new list, because the third receiver of the first list never got a
    // request.
    AnswerMain(2, 406);
    EXPECT_EQ(results_.Take(), (Lines{"32052406"}));  // the last position carries no Index
    // The receiver served before the failure keeps its row; those that were refused or not reached
    // have none.
    EXPECT_EQ(SmsRows(), "501 \"Me\"<9001>>\"N501\"<501> 4 0 all\n");
}

// A single send to an unknown group returns -5 at once, but here the call has long returned when
// position 1 is reached, so the failure must come through the callback. The 280 counts as success
// for position 0, and sip:502 behind the group is not tried.
TEST_F(SmsManagerTest, AListThatMeetsAGroupOfNoPersonalGroupEndsWithAReport) {
    const std::vector<std::wstring> list{L"sip:501@d.example", L"sip:PG78@d.example",
                                         L"sip:502@d.example"};
    sms().AsyncSendSms(list, L"x", false, results_.Into());
    AnswerMain(0, 280);
    EXPECT_EQ(SentCount(), 1u);
    EXPECT_EQ(results_.Take(), (Lines{"32053005 Index=1"}));
}

// ---------------------------------------------------------------------------
// Scheduled SMS

// The process's time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // m_had tells a variable that was not set from one that was set to an empty text.
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the variable back or removes it if there was none. TZ belongs to the whole process, so
    // without this the zone would leak into later tests; tzset makes the C library take up the
    // change.
    ~ScopedTimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// The month counts from 1, as in the texts: Local(2011, 1, 5, 8, 0, 0) is 2011-01-05 08:00:00.
qzsys::_QzDateTime Local(int y, int mo, int d, int h, int mi, int s) {
    qzsys::_QzDateTime t;
    t.year = y;
    t.month = mo;
    t.day_of_month = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

// Writes a time in the same form the Python script prints, so the two can be compared as plain
// text.
std::string Fields(const qzsys::_QzDateTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                  t.day_of_month, t.hour, t.minute, t.second);
    return buffer;
}

TEST(ScheduleSmsTime, SendTimesAgreeWithPythonZoneinfoOnBothSidesOfDaylightSaving) {
    // Each zone's local times before and after its changes (Shanghai kept
    // daylight saving from 1986 to 1991), away from the skipped and doubled hours.
    const std::vector<std::pair<const char*, std::vector<std::string>>> zones{
        {"Asia/Shanghai",
         {"2011-01-05 08:00:00", "1988-04-16 12:00:00", "1988-04-18 12:00:00",
          "1988-09-10 12:00:00", "1988-09-12 12:00:00", "1991-07-01 23:59:59"}},
        {"America/New_York",
         {"2011-03-13 01:30:00", "2011-03-13 03:30:00", "2011-11-06 00:30:00",
          "2011-11-06 02:30:00", "2024-07-04 12:00:00", "2024-12-31 23:59:59"}}};
    for (const auto& [zone, times] : zones) {
        // The script prints one line per time, first all conversions to UTC and then all those
        // back. The two loops below read the lines in that same order, so a change to one side
        // must be made to the other.
        std::string script = "import datetime, zoneinfo\nz = zoneinfo.ZoneInfo('" +
                             std::string(zone) + "')\nu = datetime.timezone.utc\n";
        for (const auto& t : times)
            script += "d = datetime.datetime.strptime('" + t +
                      "', '%Y-%m-%d %H:%M:%S').replace(tzinfo=z)\n"
                      "print(d.astimezone(u).strftime('%Y-%m-%d %H:%M:%S'))\n";
        // And back: the same texts read as UTC, in local time.
        for (const auto& t : times)
            script += "d = datetime.datetime.strptime('" + t +
                      "', '%Y-%m-%d %H:%M:%S').replace(tzinfo=u)\n"
                      "print(d.astimezone(z).strftime('%Y-%m-%d %H:%M:%S'))\n";
        auto run = qzsys_test::python(script);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::istringstream expected(run.out);
        // Set for this pass of the loop only, so the next zone starts from the restored one. The
        // script names its zone itself and does not depend on TZ.
        ScopedTimeZone tz(zone);
        for (const auto& t : times) {
            int y, mo, d, h, mi, s;
            ASSERT_EQ(std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
            std::string line;
            std::getline(expected, line);
            // In New York on 2011-03-13, 01:30 is 06:30 UTC and 03:30 is 07:30 UTC: two hours on
            // the clock but one in fact, which a fixed offset would get wrong.
            EXPECT_EQ(U8(CSmsManager::ScheduleTimeToUtcText(Local(y, mo, d, h, mi, s))), line)
                << zone << " " << t;
        }
        for (const auto& t : times) {
            qzsys::_QzDateTime local;
            ASSERT_TRUE(CSmsManager::ScheduleTimeFromUtcText(W(t), local));
            std::string line;
            std::getline(expected, line);
            EXPECT_EQ(Fields(local), line) << zone << " back " << t;
        }
    }
    qzsys::_QzDateTime unused;
    // An empty text, a month 13, a text that is no time, and a valid time with one character too
    // many: the whole text must fit the form.
    for (const wchar_t* bad : {L"", L"2011-13-01 00:00:00", L"yesterday", L"2011-01-01 00:00:00x"})
        EXPECT_FALSE(CSmsManager::ScheduleTimeFromUtcText(bad, unused)) << U8(bad);
}

TEST_F(SmsManagerTest, CreatingWritesTheBodyAndTheAnswerFillsTheMap) {
    ScopedTimeZone tz("Asia/Shanghai");
    sms().AsyncSetScheduleSms(Local(2011, 1, 5, 8, 0, 0),
                              {L"sip:501@d.example", L"tel:13900000001"}, L"a<b", 1, false,
                              results_.Into());
    // The second request has no receivers, type 2 and the long flag set. Its body then carries no
    // type attribute, but still an empty receivers element.
    sms().AsyncSetScheduleSms(Local(2011, 1, 5, 8, 0, 0), {}, L"x", 2, true, results_.Into());
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(U8(Request(0).Method()), "S");
    EXPECT_EQ(Events(0), "SSSetScheduleSms");
    EXPECT_EQ(Body(0), R"(<args><schedule-sms send-time="2011-01-05 00:00:00" type="1">)"
                       R"(<message>a&lt;b</message><receivers><receiver uri="sip:501@d.example" />)"
                       R"(<receiver uri="tel:13900000001" /></receivers></schedule-sms></args>)");
    EXPECT_EQ(Events(1), "SSSetScheduleCatSms");
    EXPECT_EQ(Body(1), R"(<args><schedule-sms send-time="2011-01-05 00:00:00">)"
                       R"(<message>x</message><receivers /></schedule-sms></args>)");
    // The answer holds just the id, the version and the type. The text, the receivers and the send
    // time of the new record must therefore come from the request, with the time kept local at
    // 08:00 rather than as the 00:00 UTC that was sent.
    AnswerMain(0, 200, {},
               R"(<results><schedule-sms-list version="5"><schedule-sms id="s1" type="1"/>)"
               R"(</schedule-sms-list></results>)");
    // The refusal is reported as 32062000 + 486 with the reason as r5, and adds no record, so the
    // map still has one entry.
    AnswerMain(1, 486, {}, R"(<results><error reason="receiver-num-limit"/></results>)");
    EXPECT_EQ(results_.Take(), (Lines{"ok Id=s1", "32062486 r5"}));
    ASSERT_EQ(sms().GetScheduleSmsMap().size(), 1u);
    const auto& record = sms().GetScheduleSmsMap().at(L"s1");
    EXPECT_EQ(U8(record.m_text), "a<b");
    EXPECT_EQ(record.m_receivers.size(), 2u);
    EXPECT_EQ(Fields(record.m_sendTime), "2011-01-05 08:00:00");
    EXPECT_EQ(U8(record.m_version), "5");
    EXPECT_EQ(record.m_type, 1);
}

// Status 200 alone does not make a create succeed, since the new record needs the id from the
// body. An empty or unreadable body gives 32062200, and a document without the list gives
// 32062001.
TEST_F(SmsManagerTest, CreateAndUpdateAnswersWithoutAUsableDocumentAreFailures) {
    for (const char* body : {"", "not xml", "<results/>"}) {
        sms().AsyncSetScheduleSms(Local(2011, 1, 5, 8, 0, 0), {}, L"x", 0, false, results_.Into());
        AnswerMain(SentCount() - 1, 200, {}, body);
    }
    sms().AsyncUpdateScheduleSms(L"s9", CScheduleSmsMessage{}, results_.Into());
    // Status 0 is a time-out, reported as 32032002: updates have their own base, 32032000, beside
    // the 32062000 of creates.
    AnswerMain(SentCount() - 1, 0);
    EXPECT_EQ(Events(3), "SSUpdateScheduleSms");
    EXPECT_NE(Body(3).find(R"(<schedule-sms id="s9" send-time=)"), std::string::npos) << Body(3);
    EXPECT_EQ(results_.Take(), (Lines{"32062200", "32062200", "32062001", "32032002"}));
    EXPECT_TRUE(sms().GetScheduleSmsMap().empty());
}

// The list answer with that version, page size and ids s00, s01, ...
std::string ListAnswer(const std::string& version, const std::string& pageSize, int count) {
    std::string out = "<results><schedule-sms-list version=\"" + version + "\"" +
                      (pageSize.empty() ? "" : " page-size=\"" + pageSize + "\"") + ">";
    for (int i = 0; i < count; ++i) {
        char id[8];
        // Two digits make text order equal to number order, with s09 before s10, so the third page
        // of ten begins at s20 in either order.
        std::snprintf(id, sizeof id, "s%02d", i);
        out += "<schedule-sms id=\"" + std::string(id) + "\" type=\"0\"/>";
    }
    return out + "</schedule-sms-list></results>";
}

// Details of the ids a detail request asked for, each at version v1.
std::string DetailAnswer(const std::string& request, const std::string& version) {
    std::string out = "<results><schedule-sms-list>";
    for (size_t at = request.find("id=\""); at != std::string::npos;
         at = request.find("id=\"", at + 4)) {
        // The id starts 4 characters after the match and ends before the next quote. With id="s07"
        // found at 10, it starts at 14, the quote is at 17, and the length is 17 - 10 - 4 = 3.
        const std::string id = request.substr(at + 4, request.find('"', at + 4) - at - 4);
        out += "<schedule-sms id=\"" + id + "\" version=\"" + version +
               "\" send-time=\"2011-01-05 00:00:00\" type=\"1\"><message>text " + id +
               "</message><receivers><receiver uri=\"sip:501@d.example\"/></receivers>"
               "</schedule-sms>";
    }
    return out + "</schedule-sms-list></results>";
}

int IdsIn(const std::string& body) {
    int n = 0;
    for (size_t at = body.find("id=\""); at != std::string::npos; at = body.find("id=\"", at + 4))
        ++n;
    return n;
}

TEST_F(SmsManagerTest, TwentyFiveIdsAtPageSizeTenTakeThreeRequestsAndOneCallback) {
    ScopedTimeZone tz("Asia/Shanghai");
    sms().AsyncGetScheduleSms(results_.Into());
    EXPECT_EQ(Events(0), "SSGetScheduleSmsList");
    EXPECT_EQ(Body(0), R"(<args><schedule-sms-list version="" /></args>)");
    AnswerMain(0, 200, {}, ListAnswer("7", "10", 25));
    std::vector<int> pages;
    // One list request plus the pages answered so far: a higher count means a new page request is
    // waiting. After the third page both sides are 4 and the loop ends.
    while (SentCount() > 1 + pages.size()) {
        const size_t i = SentCount() - 1;
        EXPECT_EQ(Events(i), "SSGetScheduleSms");
        pages.push_back(IdsIn(Body(i)));
        // Checked before the page is answered, so a report that came after the list or after an
        // earlier page would be caught here.
        EXPECT_TRUE(results_.lines.empty());
        AnswerMain(i, 200, {}, DetailAnswer(Body(i), "v1"));
    }
    EXPECT_EQ(pages, (std::vector<int>{10, 10, 5}));
    EXPECT_NE(Body(3).find(R"(<schedule-sms id="s20" />)"), std::string::npos) << Body(3);
    EXPECT_EQ(results_.Take(), (Lines{"ok"}));
    ASSERT_EQ(sms().GetScheduleSmsMap().size(), 25u);
    const auto& record = sms().GetScheduleSmsMap().at(L"s24");
    EXPECT_EQ(U8(record.m_text), "text s24");
    EXPECT_EQ(Fields(record.m_sendTime), "2011-01-05 08:00:00");
    EXPECT_EQ(record.m_receivers, (std::vector<std::wstring>{L"sip:501@d.example"}));

    // The same version again: every held id is asked for, nothing unchanged is touched.
    sms().AsyncGetScheduleSms(results_.Into());
    // This list names just 3 ids, yet the next request asks for 10, because the 25 ids held from
    // the first refresh are asked for again.
    AnswerMain(SentCount() - 1, 200, {}, ListAnswer("7", "10", 3));
    const size_t first = SentCount() - 1;
    EXPECT_EQ(IdsIn(Body(first)), 10);
    // s00 comes with the version already held, so its new text is ignored. s01 has a new version
    // and is replaced as a whole: no receivers are given, so its old ones go.
    AnswerMain(first, 200, {},
               R"(<results><schedule-sms-list><schedule-sms id="s00" version="v1"><message>)"
               R"(changed?</message></schedule-sms><schedule-sms id="s01" version="v2">)"
               R"(<message>new</message></schedule-sms></schedule-sms-list></results>)");
    // A page without its list ends the refresh: the caller hears once.
    AnswerMain(SentCount() - 1, 200, {}, "<results/>");
    EXPECT_EQ(results_.Take(), (Lines{"ok"}));
    EXPECT_EQ(U8(sms().GetScheduleSmsMap().at(L"s00").m_text), "text s00");
    EXPECT_EQ(U8(sms().GetScheduleSmsMap().at(L"s01").m_text), "new");
    EXPECT_TRUE(sms().GetScheduleSmsMap().at(L"s01").m_receivers.empty());
}

// A page size of 0 taken literally would never get through the 25 ids. The default is used
// instead, and the 5 ids left for the second page show that it is 20.
TEST_F(SmsManagerTest, APageSizeOfZeroStillEndsAndAFailedPageEndsTheRefresh) {
    sms().AsyncGetScheduleSms(results_.Into());
    AnswerMain(0, 200, {}, ListAnswer("0", "0", 25));
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(IdsIn(Body(1)), CSmsManager::kDefaultSchedulePageSize);
    AnswerMain(1, 200, {}, DetailAnswer(Body(1), "v1"));
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(IdsIn(Body(2)), 5);
    // The time-out of the second page gives 32012002, and no further request follows. The page
    // that did arrive brings no "ok" of its own.
    AnswerMain(2, 0);
    EXPECT_EQ(results_.Take(), (Lines{"32012002"}));
    EXPECT_EQ(SentCount(), 3u);

    // A stored version "0" goes out empty; a refused list ends at once.
    sms().AsyncGetScheduleSms(results_.Into());
    EXPECT_EQ(Body(3), R"(<args><schedule-sms-list version="" /></args>)");
    AnswerMain(3, 486);
    EXPECT_EQ(results_.Take(), (Lines{"32012486"}));
}

TEST_F(SmsManagerTest, DeletingRemovesWhatTheServiceNamesAndTheQuotaIsRead) {
    sms().AsyncGetScheduleSms(results_.Into());
    AnswerMain(0, 200, {}, ListAnswer("3", "10", 3));
    AnswerMain(1, 200, {}, DetailAnswer(Body(1), "v1"));
    sms().AsyncDeleteScheduleSms({L"s00", L"s02"}, results_.Into());
    EXPECT_EQ(Events(2), "SSDeleteScheduleSms");
    EXPECT_EQ(Body(2), R"(<args><schedule-sms-list><schedule-sms id="s00" />)"
                       R"(<schedule-sms id="s02" /></schedule-sms-list></args>)");
    // Two ids were asked to be deleted but the service confirms only s00, so s02 stays and two of
    // the three records remain.
    AnswerMain(2, 200, {},
               R"(<results><schedule-sms-list><schedule-sms id="s00"/></schedule-sms-list>)"
               R"(</results>)");
    EXPECT_EQ(sms().GetScheduleSmsMap().size(), 2u);
    EXPECT_EQ(sms().GetScheduleSmsMap().count(L"s00"), 0u);

    // Four queries become requests 3 to 6, so the different answers can be tried side by side.
    for (int i = 0; i < 4; ++i) sms().AsyncQueryScheduleSmsExceedsLimit(results_.Into());
    EXPECT_EQ(Events(3), "SSQueryScheduleSmsQuota");
    EXPECT_EQ(Body(3), "");
    AnswerMain(3, 200);
    // This reason is an answer to the question and not a failure, so it is "ok" with
    // ExceedsLimit=1. The same status with another reason is reported as 32072486.
    AnswerMain(4, 486, {}, R"(<results><error reason="sms-non-send-limit"/></results>)");
    AnswerMain(5, 486, {}, R"(<results><error reason="other"/></results>)");
    // The provisional 100 must not use up the callback; the 500 that follows on the same request
    // is the one reported.
    AnswerMain(6, 100);
    AnswerMain(6, 500);
    // The first two "ok" lines are from the refresh and the delete above, whose outcomes were not
    // taken until now.
    EXPECT_EQ(results_.Take(), (Lines{"ok", "ok", "ok ExceedsLimit=0", "ok ExceedsLimit=1",
                                      "32072486", "32072500"}));
}

}  // namespace
}  // namespace message_test
