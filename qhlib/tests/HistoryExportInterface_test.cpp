// The flat export and import functions: their argument checks, and the whole
// road through a real agent's worker and the result queue.
#include <gtest/gtest.h>

#include <filesystem>

#include "qhlib/tests/HistoryExportSupport.h"

namespace {

using qhlib_test::Arg;
using qhlib_test::ClientThread;
using qhlib_test::OpenAgent;
using qhlib_test::Sql;
using qhlib_test::W;
namespace fs = std::filesystem;

// The callbacks are plain functions, so they put what they receive into static lists, and the
// tests pump the client thread until the wanted word is there. The first test needs no agent,
// since it checks what the calls return at once. The others use a fixture that empties the lists,
// opens an agent on a new file and adds three messages. They compare the reports, the signalled
// names and the files written.
struct Reported {
    uint32_t word;
    int32_t result;
    std::string text;
};
std::vector<Reported>& Reports() {
    static std::vector<Reported> all;
    return all;
}
// The text is copied into a string, so it must not be null; a successful export gives an empty
// one.
void OnExport(_QhArg arg, const char* text) { Reports().push_back({arg.word, arg.result, text}); }
void OnImport(_QhArg arg) { Reports().push_back({arg.word, arg.result, ""}); }
bool Has(uint32_t word) {
    for (auto& r : Reports())
        if (r.word == word) return true;
    return false;
}
std::vector<std::wstring>& Signals() {
    static std::vector<std::wstring> all;
    return all;
}
void OnSignal(const wchar_t* name) { Signals().emplace_back(name); }

// The calls with this folder end at an argument or at the agent, so it need not exist.
const wchar_t kFolder[] = L"/nonexistent-folder";

// Shortens the long call by passing zero counts and null arrays for the selections not used here.
// Contacts go in as array and then count, peers as count and then array. The returned code tells
// only whether the request was taken; the outcome comes through OnExport.
int32_t Txt(_QhArg arg, const _QhParticipant* contacts, uint32_t contactCount,
            const wchar_t* const* peers, uint32_t peerCount, const wchar_t* folder, int32_t value,
            uint8_t ownSms = 1, uint32_t sections = 0) {
    return QhExportHistoryToTxt(arg, ownSms, contacts, contactCount, nullptr, 0, peerCount, peers,
                                0, nullptr, 0, nullptr, 0, nullptr, sections, folder, value,
                                &OnExport);
}

// No agent has this number, so a call with good arguments gives QH_NO_AGENT. A call with a bad
// argument as well must give QH_BAD_ARGUMENT, which shows the order of the checks.
TEST(HistoryExportInterfaceTest, ArgumentsAreRefusedBeforeTheAgentIsLookedUp) {
    const _QhArg none = Arg(987654, 1);
    // Bad with a count of 2 and good with a count of 1, where the null is not reached.
    const wchar_t* nullText[] = {L"p", nullptr};
    const _QhParticipant one{L"n", L"u", L"1", 0};
    struct Case {
        const char* name;
        int32_t result;
        int32_t expected;
    };
    // The calls run while the array is being built, in the order written; the loop below only
    // compares their codes.
    const Case cases[] = {
        {"copy, null path", QhExportHistoryToQdb(none, nullptr, &OnExport), QH_BAD_ARGUMENT},
        {"copy", QhExportHistoryToQdb(none, L"/x", &OnExport), QH_NO_AGENT},
        {"import, null path", QhImportHistoryFromQdb(none, nullptr, &OnImport), QH_BAD_ARGUMENT},
        {"import", QhImportHistoryFromQdb(none, L"/x", &OnImport), QH_NO_AGENT},
        {"text, value 0", Txt(none, &one, 1, nullptr, 0, kFolder, 0), QH_BAD_ARGUMENT},
        {"text, null folder", Txt(none, &one, 1, nullptr, 0, nullptr, 1), QH_BAD_ARGUMENT},
        {"text, null contacts", Txt(none, nullptr, 1, nullptr, 0, kFolder, 1), QH_BAD_ARGUMENT},
        {"text, null peers", Txt(none, nullptr, 0, nullptr, 2, kFolder, 1), QH_BAD_ARGUMENT},
        {"text, a null peer", Txt(none, nullptr, 0, nullText, 2, kFolder, 1), QH_BAD_ARGUMENT},
        {"text, null groups",
         QhExportHistoryToTxt(none, 0, nullptr, 0, nullptr, 3, 0, nullptr, 0, nullptr, 0, nullptr,
                              0, nullptr, 0, kFolder, 1, &OnExport),
         QH_BAD_ARGUMENT},
        {"text", Txt(none, &one, 1, nullText, 1, kFolder, 1), QH_NO_AGENT},
        {"text, null arrays without count", Txt(none, nullptr, 0, nullptr, 0, kFolder, -1),
         QH_NO_AGENT},
        {"rows per step", QhSetImportNumsperTask(none.agent, 5), QH_NO_AGENT},
        {"export suspend", QhExportSupsend(none.agent), QH_NO_AGENT},
        {"export cancel", QhExportCancel(none.agent, 1), QH_NO_AGENT},
        {"export resume", QhExportCancel(none.agent, 0), QH_NO_AGENT},
        {"import suspend", QhImportSupsend(none.agent), QH_NO_AGENT},
        {"import cancel", QhImportCancel(none.agent, 1), QH_NO_AGENT},
        {"signal", QhRegisterExportToTxtSignal(none.agent, &OnSignal), QH_NO_AGENT},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    // The progress call returns a record and no code, so an unknown agent shows as zeros.
    const _QhImportProgress p = QhQueryImportProgress(none.agent);
    EXPECT_EQ(p.stage, 0);
    EXPECT_EQ(p.done, 0);
    EXPECT_EQ(p.total, 0);
}

class HistoryExportThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lists outlive a test, and the words start at 1 again in the next.
        Reports().clear();
        Signals().clear();
        // The agent is a member and so is opened before this runs; the inserts need the tables it
        // made. U has a note to itself, Ann a message, and Bea and Cid have none.
        Sql(file_,
            "insert into player values('A','Ann',0,'12345'),('B','Bea',0,''),"
            "('C','Cid',0,'');"
            "insert into message values('o1','U','\"Me\"<U>','\"Me\"<U>',0,'note','',"
            "'2011-03-01 08:00:00.000',4,'2011-03-01');"
            "insert into message values('s1','0','\"x\"<0>','',0,'notice','',"
            "'2011-03-02 08:00:00.000',65536,'2011-03-02');"
            "insert into message values('m1','A','\"Ann\"<A>','\"Me\"<U>',0,'hello','',"
            "'2011-03-05 09:07:03.045',1,'2011-03-05');");
    }
    void WaitFor(uint32_t word) {
        ASSERT_TRUE(ClientThread::PumpUntil([word] { return Has(word); }));
    }
    // Gives paths relative to the output folder, or nothing if it does not exist. They are sorted
    // because a directory is walked in no fixed order; by bytes, the Latin names come before the
    // Chinese ones.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (!fs::exists(out_)) return names;
        for (auto& e : fs::recursive_directory_iterator(out_))
            names.push_back(fs::relative(e.path(), out_));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The members are built in this order, and the agent needs the file's path.
    qzsys_test::TempDir dir_;
    std::string file_ = dir_.file("h.dat");
    OpenAgent agent_{file_, L"U"};
    std::string out_ = dir_.file("out");
    // Only the id is filled in, so the name and number in "Ann(12345)" must come from the player
    // table.
    _QhParticipant ann_{L"", L"A", L"", 0};
};

TEST_F(HistoryExportThreadedTest, SelectionFlagsCountByTheirLowestBitAndTheSignalNamesEachFile) {
    ASSERT_EQ(QhRegisterExportToTxtSignal(agent_.id(), &OnSignal), QH_OK);
    ASSERT_EQ(Txt(Arg(agent_.id(), 1), &ann_, 1, nullptr, 0, W(out_).c_str(), 7, 1, 0), QH_OK);
    WaitFor(1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Ann(12345).txt", "给自己发短信记录.txt"}));

    // A null function keeps the registration; flag bytes of 2 ask for nothing.
    ASSERT_EQ(QhRegisterExportToTxtSignal(agent_.id(), nullptr), QH_OK);
    // Without this the own-SMS file of the first export would still be found after the second.
    fs::remove_all(out_);
    // The own-SMS flag 2 and the four section bytes of 2 all have their lowest bit clear, so the
    // contact alone is exported.
    ASSERT_EQ(Txt(Arg(agent_.id(), 2), &ann_, 1, nullptr, 0, W(out_).c_str(), 7, 2, 0x02020202),
              QH_OK);
    WaitFor(2);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Ann(12345).txt"}));
    fs::remove_all(out_);
    ASSERT_EQ(
        Txt(Arg(agent_.id(), 3), nullptr, 0, nullptr, 0, W(out_).c_str(), 7, 0, QH_EXPORT_SYSTEM),
        QH_OK);
    WaitFor(3);
    EXPECT_EQ(Files(), (std::vector<std::string>{"系统消息.txt"}));

    ASSERT_EQ(Reports().size(), 3u);
    for (auto& r : Reports()) {
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.text, "");
    }
    // The own messages are written before the contact, and the names come without .txt. The third
    // entry is from the second export and shows that the registration was kept.
    EXPECT_EQ(Signals(), (std::vector<std::wstring>{L"给自己发短信记录", L"Ann(12345)",
                                                    L"Ann(12345)", L"系统消息"}));
    // Cancelling after the end has nothing to report.
    ASSERT_EQ(QhExportCancel(agent_.id(), 1), QH_OK);
    QhProcessNotify();
    EXPECT_EQ(Reports().size(), 3u);
}

TEST_F(HistoryExportThreadedTest, ResumingWithTheCancelFlagClearGoesOnAfterTheSuspendedFile) {
    // The agent's transfer object is reached directly, as the suspension has to fall at an exact
    // file.
    auto transfer = qhistroy::TransferOf(agent_.id());
    ASSERT_TRUE(transfer);
    // The worker suspends itself once its first contact's file is complete.
    int files = 0;
    // The first file is the own messages and the second is Ann's, so the count to stop at is 2.
    // The function is stored in the transfer, so it holds a bare pointer; a shared one would keep
    // the object alive through itself.
    transfer->SetFileDone([&files, t = transfer.get()] {
        if (++files == 2) t->SuspendExport();
    });
    const _QhParticipant contacts[] = {
        {L"", L"A", L"", 0}, {L"", L"B", L"", 0}, {L"", L"C", L"", 0}};
    ASSERT_EQ(Txt(Arg(agent_.id(), 1), contacts, 3, nullptr, 0, W(out_).c_str(), 1, 1, 0), QH_OK);
    WaitFor(1);
    // A suspended export reports too, with 102 in place of 0.
    EXPECT_EQ(Reports().back().result, 102);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Ann(12345).txt", "给自己发短信记录.txt"}));

    ASSERT_EQ(QhExportCancel(agent_.id(), 0), QH_OK);
    // The resumed export reports under word 1 again. WaitFor(1) would return at once on the first
    // report, so the number of reports is waited for.
    ASSERT_TRUE(ClientThread::PumpUntil([] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports().back().word, 1u);
    EXPECT_EQ(Reports().back().result, 0);
    // Contacts without messages get a file as well. Bea and Cid have empty numbers, so their names
    // have no brackets.
    EXPECT_EQ(Files(), (std::vector<std::string>{"Ann(12345).txt", "Bea.txt", "Cid.txt",
                                                 "给自己发短信记录.txt"}));
}

TEST_F(HistoryExportThreadedTest, TheCopyAndTheImportReportThroughTheInterfaceCodes) {
    // The four requests are sent without waiting between them. The last import reads the copy made
    // by the first request, so it relies on the worker keeping their order.
    ASSERT_EQ(
        QhExportHistoryToQdb(Arg(agent_.id(), 1), W(dir_.file("copy.dat")).c_str(), &OnExport),
        QH_OK);
    // The folder "no" does not exist, so this copy fails with 999 and the system's error text.
    ASSERT_EQ(
        QhExportHistoryToQdb(Arg(agent_.id(), 2), W(dir_.file("no/copy.dat")).c_str(), &OnExport),
        QH_OK);
    qzsys_test::write_file(dir_.file("words.txt"), "not a database");
    ASSERT_EQ(
        QhImportHistoryFromQdb(Arg(agent_.id(), 3), W(dir_.file("words.txt")).c_str(), &OnImport),
        QH_OK);
    ASSERT_EQ(
        QhImportHistoryFromQdb(Arg(agent_.id(), 4), W(dir_.file("copy.dat")).c_str(), &OnImport),
        QH_OK);
    WaitFor(4);
    ASSERT_EQ(Reports().size(), 4u);
    EXPECT_EQ(Reports()[0].result, 0);
    EXPECT_EQ(Reports()[0].text, "");
    EXPECT_EQ(Reports()[1].result, 999);
    EXPECT_EQ(Reports()[1].text, "No such file or directory");
    EXPECT_EQ(Reports()[2].result, 12);
    // The copy holds the same rows: all of them are there already.
    EXPECT_EQ(Reports()[3].result, 0);
    // Importing the same rows again adds no duplicates.
    EXPECT_EQ(Sql(file_, "select count(*) from message"), "3\n");
    EXPECT_EQ(Sql(dir_.file("copy.dat"), "pragma integrity_check"), "ok\n");
    const _QhImportProgress p = QhQueryImportProgress(agent_.id());
    // The progress can still be read after the import has ended. Rows that were there already
    // count as done, which gives 3 of 3.
    EXPECT_EQ(p.stage, 5);
    EXPECT_EQ(p.done, 3);
    EXPECT_EQ(p.total, 3);
}

}  // namespace
