/*
 * Drives the flat history interface as a client would and checks both what the calls report and
 * what reaches the database file. A save call returns a code that says only whether the request
 * was accepted; the outcome comes later as a completion, matched by the word passed in its Arg and
 * collected with Wait. Rows are read back with plain SQL after the agent has been closed.
 * Completions are kept in state that outlives one agent, so the tests that count them clear them
 * first. Further tests cover the result code mapping, the lifetime of caller memory and the record
 * layouts as C sees them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qhlib/History.h"
#include "qhlib/HistoryResultCodes.h"
#include "qhlib/tests/HistoryTestSupport.h"

// Implemented with C linkage. The argument picks one size or field offset, measured by a C
// compiler, which the layout test compares with fixed numbers and with the C++ view.
extern "C" size_t qh_c_layout(int which);
// Builds a chat record in C and saves it under the given word, so the round trip also covers field
// order and not just sizes.
extern "C" int32_t qh_c_save_chat(int32_t agent, uint32_t word, QhCompletionCallback callback);

namespace {

using namespace qhlib_test;

// Party takes name, uri, number and a type. The type ends up in the player table: 1 for the user
// here, 0 for Ann.
const _QhParticipant kUser = Party(L"Me", L"U", L"", 1);
const _QhParticipant kAnn = Party(L"Ann", L"A", L"100", 0);

// Each test gets its own directory and history file, so rows never carry over from one test to the
// next.
class InterfaceTest : public ::testing::Test {
protected:
    // Columns come back joined by a bar and each row ends with a newline, which is why the
    // expected strings spell out both.
    std::string Q(const std::string& sql) { return Sql(file_, sql); }

    qzsys_test::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    std::string file_ = dir_.file("_History.dat");
};

// Fills a contact record with a constant time. It keeps the id and receivers pointers as they are,
// so the caller's strings and array must live until the save call returns. Value initialisation
// leaves both slots zero for the test to fill.
_QhContactHistoryMessage Contact(const wchar_t* id, int32_t kind, _QhParticipant sender,
                                 const _QhParticipant* receivers, uint32_t count) {
    _QhContactHistoryMessage m{};
    m.messageId = id;
    m.time = Time(2011, 3, 5, 9, 7, 3, 45);
    // The stored peer comes from the sender and receivers, not from this field: the rows below
    // hold A, whether Ann sent the message or received it.
    m.peer = L"ignored";
    m.kind = kind;
    m.sender = sender;
    m.receivers = receivers;
    m.receiverCount = count;
    return m;
}

TEST_F(InterfaceTest, AChatAnSmsAGroupMessageAndAGroupEventLandInTheFile) {
    {
        // The block ends the agent's life before the file is queried from outside.
        OpenAgent agent(file_, L"U");
        auto chat = Contact(L"chat1", 1, kAnn, &kUser, 1);
        chat.slotA.text = L"hi \u4e2d";
        chat.slotB.text = L"fmt";
        ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 10), chat, &Completions::Record), 0);

        // Kind 4 is written twice, to message and to smsmessage. The user is the sender here, so
        // the peer is taken from the receiver.
        auto sms = Contact(L"sms1", 4, kUser, &kAnn, 1);
        sms.slotA.text = L"an sms";
        ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 11), sms, &Completions::Record), 0);

        _QhGroupHistoryMessage group{};
        group.messageId = L"grp1";
        group.time = Time(2011, 3, 5, 9, 8, 0, 0);
        group.body = L"to the group";
        group.extend = L"Nick";
        group.sender = kAnn;
        ASSERT_EQ(QhSaveGroupHistoryMessage(Arg(agent.id(), 12), _QhGroupArg{L"G1", L"Group", 1},
                                            group, &Completions::Record),
                  0);

        // Bob appears only in the receivers text of the event row; the player check below shows
        // that he gets no player entry.
        const _QhParticipant joined[] = {Party(L"Bob", L"B", L"200", 0)};
        _QhGroupEventHistoryMessage event{};
        event.messageId = L"ev1";
        event.time = Time(2011, 3, 5, 9, 9, 0, 0);
        event.groupId = L"G1";
        event.groupName = L"Group";
        event.eventKind = 2;
        event.body = L"joined";
        event.sender = kAnn;
        event.receivers = joined;
        event.receiverCount = 1;
        ASSERT_EQ(QhSaveGroupEventHistoryMessage(Arg(agent.id(), 13), event, &Completions::Record),
                  0);
        // A return of 0 above does not prove that anything was stored. Each word has to be waited
        // for to learn the result of its own save.
        for (uint32_t word : {10u, 11u, 12u, 13u}) EXPECT_EQ(agent.Wait(word), 0) << word;
        int32_t version = 0;
        EXPECT_EQ(QhQueryHistoryVersion(agent.id(), &version), 0);
        EXPECT_EQ(version, 12);
    }
    EXPECT_EQ(Q("PRAGMA encoding"), "UTF-16le\n");
    EXPECT_EQ(Q("select group_concat(name) from (select name from sqlite_master where type = "
                "'table' order by name)"),
              "GroupEvent,GroupMessage,Latest,Message,Player,SmsMessage,Version\n");
    // Names starting with sqlite_ are left out because SQLite creates those indexes itself for key
    // constraints.
    EXPECT_EQ(Q("select group_concat(name) from (select name from sqlite_master where type = "
                "'index' and name not like 'sqlite_%' order by name)"),
              "Index_GroupMessage,Index_Message,Index_SmsMessage,Index_Time,index_Smstime,index_"
              "gtime,index_type\n");
    EXPECT_EQ(Q("select * from version"), "12\n");
    // Time parts are padded to a fixed width, so 9, 7, 3 and 45 milliseconds become 09:07:03.045.
    // Text order then equals time order. The last column repeats the date part alone.
    EXPECT_EQ(Q("select * from message order by messageid"),
              "chat1|A|\"Ann\"<A>|\"Me\"<U>|0|hi 中|fmt|2011-03-05 09:07:03.045|1|2011-03-05\n"
              "sms1|A|\"Me\"<U>|\"Ann\"<A>|0|an sms||2011-03-05 09:07:03.045|4|2011-03-05\n");
    EXPECT_EQ(Q("select * from smsmessage"),
              "sms1|A|\"Me\"<U>|\"Ann\"<A>|0|an sms||2011-03-05 09:07:03.045|4|2011-03-05\n");
    // The extend text Nick lands in the fourth column, and 61440 (0xF000) is stored as the kind
    // although the record sets none.
    EXPECT_EQ(Q("select * from groupmessage"),
              "grp1|G1|Group|Nick|A|Ann|to the group|2011-03-05|61440|2011-03-05 09:08:00.000\n");
    EXPECT_EQ(
        Q("select * from groupevent"),
        "ev1|\"Group\"<G1>|Ann;A;100|Bob;B;200|joined||2011-03-05 09:09:00.000|2011-03-05|2\n");
    // The event came last and files its group as type 8 (the group message said 6).
    EXPECT_EQ(Q("select uri || '|' || name || '|' || type || '|' || talvexnum from player order "
                "by uri"),
              "A|Ann|0|100\nG1|Group|8|G1\nU|Me|1|\n");
    // Only the contact has an entry here. The group message and the event are later than
    // 09:07:03.045 but add no row for G1.
    EXPECT_EQ(Q("select uri || ' ' || latest from latest"), "A 2011-03-05 09:07:03.045\n");
    EXPECT_EQ(Q("PRAGMA integrity_check"), "ok\n");
}

// Separates the two refusals: -2 for an agent that does not exist and -5 for arguments that cannot
// be used. Where both apply, the expected code also pins which check runs first, and that differs
// between calls.
TEST_F(InterfaceTest, UnknownAgentsAndRefusedArgumentsGetTheirCodes) {
    ClientThread::Install();
    const int32_t none = 9999999;
    const _QhArg arg = Arg(none, 1);
    // The count at the end of this test must not include completions of earlier tests.
    Completions::Clear();
    EXPECT_EQ(QhInit(nullptr), 0);
    EXPECT_EQ(QhDeleteAgent(none, nullptr), -2);
    EXPECT_EQ(QhOpenDB(arg, L"x", &Completions::Record), -2);
    int32_t version = 0;
    EXPECT_EQ(QhQueryHistoryVersion(none, &version), -2);
    // Null receivers are acceptable while the count is 0, so this call gets as far as the agent
    // lookup. The same null with a count of 2 is refused with -5 further down.
    EXPECT_EQ(QhSaveContactHistoryMessage(arg, Contact(L"i", 1, kAnn, nullptr, 0), nullptr), -2);
    EXPECT_EQ(QhSaveSystemHistoryMessage(arg, {}, nullptr), -2);
    EXPECT_EQ(QhSaveInviteGroupHistoryMessage(arg, {}, nullptr), -2);
    EXPECT_EQ(QhSaveAddBuddyHistoryMessage(arg, {}, nullptr), -2);
    EXPECT_EQ(QhSaveTransferFilesHistoryMessage(arg, {}, nullptr), -2);
    EXPECT_EQ(QhSaveGroupHistoryMessage(arg, {}, {}, nullptr), -2);
    EXPECT_EQ(QhSaveSelfSmsHistoryMessage(arg, {}, nullptr), -2);  // whatever the kind
    EXPECT_EQ(QhSaveTimedSmsHistoryMessage(arg, {}, nullptr), -2);
    EXPECT_EQ(QhSaveGroupEventHistoryMessage(arg, {}, nullptr), -2);
    // Direct SMS checks its kind before looking for the agent: kind 4 gives -5 even for an unknown
    // agent, and only an accepted kind reaches the lookup and its -2.
    _QhDirectSmsHistoryMessage direct{};
    direct.kind = 4;
    EXPECT_EQ(QhSaveDirectSmsHistoryMessage(arg, direct, nullptr), -5);  // before the lookup
    direct.kind = 0x1000000;
    EXPECT_EQ(QhSaveDirectSmsHistoryMessage(arg, direct, nullptr), -2);

    // Nulls where data is needed are refused, not read.
    EXPECT_EQ(QhCreateAgent(nullptr), -5);
    OpenAgent agent(file_, L"U");
    const _QhArg known = Arg(agent.id(), 2);
    EXPECT_EQ(QhOpenDB(known, nullptr, nullptr), -5);
    EXPECT_EQ(QhQueryHistoryVersion(agent.id(), nullptr), -5);
    EXPECT_EQ(QhSaveContactHistoryMessage(known, Contact(L"i", 1, kAnn, nullptr, 2), nullptr), -5);
    _QhGroupEventHistoryMessage event{};
    event.receiverCount = 1;
    EXPECT_EQ(QhSaveGroupEventHistoryMessage(known, event, nullptr), -5);
    // Self SMS works the other way round. The unknown agent above gave -2 with kind 0, so its kind
    // is judged only once the agent is found.
    _QhSelfSmsHistoryMessage self{};
    self.kind = 0x1000000;
    EXPECT_EQ(QhSaveSelfSmsHistoryMessage(known, self, nullptr), -5);
    // A record of nothing but nulls is stored with empty texts.
    EXPECT_EQ(QhSaveSystemHistoryMessage(known, {}, &Completions::Record), 0);
    EXPECT_EQ(agent.Wait(2), 0);
    agent.Close();
    // quote tells an empty text from NULL, which would also turn the whole concatenated row into
    // NULL. A system message is filed under peer 0.
    EXPECT_EQ(Q("select quote(messageid) || ' ' || peer || ' ' || body from message"), "'' 0 \n");
    // Of the refused calls only the QhOpenDB one passed a callback, so a count above 2 would mean
    // that it had been queued after all.
    EXPECT_EQ(Completions::All().size(), 2u);  // the open and the system message only
}

// The mapping is a table, not a formula: codes 7 and 8 both give 7, and 11 and 12 give 102 and
// 101. A code outside 0 to 13 returns the second argument unchanged, as the last two checks show
// for 14 and -1.
TEST(InterfaceResultTest, LibraryCodesMapToInterfaceResults) {
    const int32_t expected[] = {0, 1, 10, 11, 12, 13, 5, 7, 7, 8, 100, 102, 101, 103};
    for (int code = 0; code < 14; ++code)
        EXPECT_EQ(qhistroy::InterfaceResult(code, -9), expected[code]);
    EXPECT_EQ(qhistroy::InterfaceResult(14, -9), -9);
    EXPECT_EQ(qhistroy::InterfaceResult(-1, 42), 42);
}

// The kind decides which slot holds text and which holds a status, and which table gets the row.
// The records are built so that a value read from the wrong slot would show in the expected rows.
TEST_F(InterfaceTest, EachRecordFillsTheStoredFieldsItsKindNames) {
    {
        OpenAgent agent(file_, L"U");
        uint32_t word = 100;
        // Hands out words from 100 upward, one for each save. The five used here stay clear of the
        // words 200 to 206 given by hand below.
        auto save = [&](_QhContactHistoryMessage m) {
            EXPECT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), word), m, &Completions::Record),
                      0);
            return word++;
        };
        std::vector<uint32_t> words;
        auto k1 = Contact(L"k1", 1, kAnn, &kUser, 1);
        k1.slotA.text = L"A";
        k1.slotB.text = L"B";
        words.push_back(save(k1));
        auto k10 = Contact(L"k10", 0x10, kAnn, &kUser, 1);
        k10.slotA.text = L"file.txt";
        // Only the low part of a status is kept: 0x1202 is stored as 2, and likewise 0x305 as 5
        // and 0x102 as 2 below.
        k10.slotB.status = 0x1202;
        words.push_back(save(k10));
        auto k100000 = Contact(L"k100000", 0x100000, kAnn, &kUser, 1);
        k100000.slotA.status = 0x305;
        k100000.slotB.text = L"B-body";
        words.push_back(save(k100000));
        auto nudge = Contact(L"nudge", 0x200000, kAnn, &kUser, 1);
        nudge.slotA.text = L"shake";
        words.push_back(save(nudge));
        // For this kind neither the slot text nor the sender is stored, so the row has an empty
        // body and the sender text ""<>.
        auto invite = Contact(L"k8000", 0x8000, kAnn, &kUser, 1);
        invite.slotA.text = L"never read";
        words.push_back(save(invite));

        const _QhParticipant toAnn[] = {kAnn};
        // Body and extend are filled with the name and number of the other party: the sender when
        // Ann asks, the first receiver when the user does, and empty texts when there is no
        // receiver. Status 1 is stored as kind 256 and status 3 as 512.
        _QhAddBuddyHistoryMessage buddy{};
        buddy.messageId = L"buddy1";
        buddy.sender = kAnn;
        buddy.receivers = &kUser;
        buddy.receiverCount = 1;
        buddy.status = 1;
        EXPECT_EQ(QhSaveAddBuddyHistoryMessage(Arg(agent.id(), 200), buddy, &Completions::Record),
                  0);
        // The same record is changed and reused while the previous save may still be waiting,
        // which works because the call does not keep pointing at it.
        buddy.messageId = L"buddy3";
        buddy.sender = kUser;
        buddy.receivers = toAnn;
        buddy.status = 3;
        EXPECT_EQ(QhSaveAddBuddyHistoryMessage(Arg(agent.id(), 201), buddy, &Completions::Record),
                  0);
        buddy.messageId = L"buddy-nobody";
        buddy.receivers = nullptr;
        buddy.receiverCount = 0;
        EXPECT_EQ(QhSaveAddBuddyHistoryMessage(Arg(agent.id(), 202), buddy, &Completions::Record),
                  0);

        _QhGroupHistoryMessage group{};
        group.messageId = L"g8";
        group.sender = kAnn;
        EXPECT_EQ(QhSaveGroupHistoryMessage(Arg(agent.id(), 203), _QhGroupArg{L"G2", L"Two", 2},
                                            group, &Completions::Record),
                  0);
        _QhSystemHistoryMessage system{};
        system.messageId = L"sys";
        system.body = L"notice";
        system.status = 1;
        EXPECT_EQ(QhSaveSystemHistoryMessage(Arg(agent.id(), 204), system, &Completions::Record),
                  0);
        // Goes to smsmessage alone. It is missing from the message rows below, whereas the self
        // SMS appears there and not in smsmessage.
        _QhTimedSmsHistoryMessage timed{};
        timed.messageId = L"timed";
        timed.sender = kUser;
        timed.receivers = toAnn;
        timed.receiverCount = 1;
        timed.status = 0x102;
        EXPECT_EQ(QhSaveTimedSmsHistoryMessage(Arg(agent.id(), 205), timed, &Completions::Record),
                  0);
        _QhSelfSmsHistoryMessage self{};
        self.messageId = L"self";
        self.participant = kUser;
        self.kind = 8;
        self.body = L"note";
        EXPECT_EQ(QhSaveSelfSmsHistoryMessage(Arg(agent.id(), 206), self, &Completions::Record), 0);
        for (uint32_t w : words) EXPECT_EQ(agent.Wait(w), 0);
        for (uint32_t w = 200; w <= 206; ++w) EXPECT_EQ(agent.Wait(w), 0) << w;
    }
    // Ids sort by character code, so buddy-nobody precedes buddy1 because a hyphen comes before a
    // digit, and k100000 precedes k8000.
    EXPECT_EQ(Q("select messageid || '|' || body || '|' || extend || '|' || status || '|' || "
                "messagetype || '|' || senderid from message order by messageid"),
              "buddy-nobody|||3|512|\"Me\"<U>\n"
              "buddy1|Ann|100|1|256|\"Ann\"<A>\n"
              "buddy3|Ann|100|3|512|\"Me\"<U>\n"
              "k1|A|B|0|1|\"Ann\"<A>\n"
              "k10|file.txt||2|16|\"Ann\"<A>\n"
              "k100000|B-body||5|1048576|\"Ann\"<A>\n"
              "k8000|||0|32768|\"\"<>\n"
              "nudge|shake||0|2097152|\"Ann\"<A>\n"
              "self|note||0|8|\"Me\"<U>\n"
              "sys|notice||1|65536|\"系统\"<0>\n");
    EXPECT_EQ(Q("select messageid || ' ' || peer || ' ' || status || ' ' || messagetype from "
                "smsmessage"),
              "timed A 2 67108864\n");
    EXPECT_EQ(Q("select type from player where uri = 'G2'"), "8\n");
}

// The interface must copy strings and arrays before it returns, since the client may release them
// while the save is still queued.
TEST_F(InterfaceTest, ARecordFreedRightAfterTheCallIsStoredWhole) {
    OpenAgent agent(file_, L"U");
    // Makes a heap copy with room for the terminator; each one needs its own delete[].
    auto text = [](const wchar_t* s) {
        auto* copy = new wchar_t[std::wcslen(s) + 1];
        std::wcscpy(copy, s);
        return copy;
    };
    wchar_t* id = text(L"freed-id");
    wchar_t* body = text(L"freed body");
    auto* receivers = new _QhParticipant[1]{Party(text(L"Me"), text(L"U"), text(L""), 1)};
    auto m = Contact(id, 1, kAnn, receivers, 1);
    m.slotA.text = body;
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent.id(), 5), m, &Completions::Record), 0);
    // Freed memory often keeps its old content for a while. Overwriting the first four characters
    // makes a late read of the body visible in the stored row.
    std::memset(body, 0, sizeof(wchar_t) * 4);
    delete[] id;
    delete[] body;
    // The strings go first, because their pointers are held in the array that is deleted last.
    delete[] receivers[0].name;
    delete[] receivers[0].uri;
    delete[] receivers[0].number;
    delete[] receivers;
    EXPECT_EQ(agent.Wait(5), 0);
    agent.Close();
    EXPECT_EQ(Q("select messageid || '|' || body || '|' || receiverids from message"),
              "freed-id|freed body|\"Me\"<U>\n");
}

// Failures that occur after a request is accepted show up only in the completion: the calls return
// 0 and the completions carry 1.
TEST_F(InterfaceTest, FailedSavesAndOpensReportFailure) {
    ClientThread::Install();
    Completions::Clear();
    int32_t agent = QhCreateAgent(L"U");
    std::wstring bad = W(dir_.file("no/such/folder/_History.dat"));
    ASSERT_EQ(QhOpenDB(Arg(agent, 1), bad.c_str(), &Completions::Record), 0);
    // Accepted even though the open before it is going to fail; with no database behind it, this
    // save must report 1 too and not stay unanswered.
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(agent, 2), Contact(L"x", 1, kAnn, &kUser, 1),
                                          &Completions::Record),
              0);
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Completions::All().size() == 2; }));
    EXPECT_EQ(Completions::ResultOf(1), 1);
    EXPECT_EQ(Completions::ResultOf(2), 1);
    QhDeleteAgent(agent, nullptr);

    OpenAgent good(file_, L"U");
    auto m = Contact(L"same", 1, kAnn, &kUser, 1);
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(good.id(), 3), m, &Completions::Record), 0);
    // The same id a second time is refused with 1 and leaves the first row alone. The id decides
    // this, not the time, as the next save shows.
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(good.id(), 4), m, &Completions::Record), 0);
    // A different message in the same second and millisecond is a row of its own.
    m.messageId = L"other";
    ASSERT_EQ(QhSaveContactHistoryMessage(Arg(good.id(), 5), m, &Completions::Record), 0);
    EXPECT_EQ(good.Wait(3), 0);
    EXPECT_EQ(good.Wait(4), 1);
    EXPECT_EQ(good.Wait(5), 0);
    good.Close();
    EXPECT_EQ(Q("select group_concat(messageid) from (select messageid from message order by 1)"),
              "other,same\n");
}

TEST_F(InterfaceTest, RecordsBuiltInCHaveTheLayoutsOfTheInterface) {
    // The order of fields the interface fixes, as LP64 lays them out.
    EXPECT_EQ(qh_c_layout(0), 12u);
    EXPECT_EQ(qh_c_layout(1), 32u);
    EXPECT_EQ(qh_c_layout(2), 24u);
    EXPECT_EQ(qh_c_layout(3), 120u);
    EXPECT_EQ(qh_c_layout(4), 48u);
    EXPECT_EQ(qh_c_layout(5), 56u);
    EXPECT_EQ(qh_c_layout(6), 88u);
    EXPECT_EQ(qh_c_layout(7), 96u);
    EXPECT_EQ(qh_c_layout(8), 104u);
    EXPECT_EQ(qh_c_layout(9), 112u);
    EXPECT_EQ(qh_c_layout(11), 68u);
    EXPECT_EQ(qh_c_layout(13), 24u);
    EXPECT_EQ(qh_c_layout(15), 28u);
    // And C++ sees the same records.
    EXPECT_EQ(qh_c_layout(3), sizeof(_QhContactHistoryMessage));
    EXPECT_EQ(qh_c_layout(10), sizeof(_QhGroupEventHistoryMessage));
    EXPECT_EQ(qh_c_layout(12), offsetof(_QhGroupEventHistoryMessage, receiverCount));
    EXPECT_EQ(qh_c_layout(14), offsetof(_QhTransferFilesHistoryMessage, kind));

    OpenAgent agent(file_, L"U");
    ASSERT_EQ(qh_c_save_chat(agent.id(), 7, &Completions::Record), 0);
    EXPECT_EQ(agent.Wait(7), 0);
    agent.Close();
    // The empty quotes show that extend is stored as empty text and not as NULL.
    EXPECT_EQ(Q("select peer || '|' || body || '|' || quote(extend) || '|' || time from message"),
              "C|hello from C|''|2012-01-02 00:00:00.003\n");
}

}  // namespace
