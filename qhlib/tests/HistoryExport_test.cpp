// The text export and the database copy, on files filled with the sqlite3
// command, read back with python3 and the sqlite3 command.
#include <gtest/gtest.h>

#include <filesystem>

#include "qhlib/tests/HistoryExportSupport.h"

namespace {

using namespace qhistroy;
using qhlib_test::DirectStore;
using qhlib_test::Drain;
using qhlib_test::ExpectExport;
using qhlib_test::ReadExport;
using qhlib_test::W;
namespace fs = std::filesystem;

// Message and SmsMessage rows: id, peer, sender, receivers, status, body,
// extend, time, kind (the date follows from the time).
void Row(const DirectStore& s, const std::string& table, const std::string& id,
         const std::string& peer, const std::string& sender, const std::string& receivers,
         int status, const std::string& body, const std::string& extend, const std::string& time,
         int kind) {
    // The body goes in unquoted because callers pass an SQL expression: 'hello' with its own
    // quotes, or a cast of raw bytes. The other texts get their quotes here, so they must hold no
    // single quote. The first ten characters of the time give the date: "2011-03-05 09:07:03.045"
    // gives "2011-03-05".
    s.Q("insert into " + table + " values('" + id + "','" + peer + "','" + sender + "','" +
        receivers + "'," + std::to_string(status) + "," + body + ",'" + extend + "','" + time +
        "'," + std::to_string(kind) + ",'" + time.substr(0, 10) + "')");
}

// The sender and receiver columns hold a name in double quotes, then the id in angle brackets. The
// double quotes need no escape inside the single-quoted SQL that Row builds.
const char kMe[] = "\"Me\"<U>";
const char kAnn[] = "\"Ann\"<A>";

// What the callbacks said. Reports and signals go to separate lists, so `order` is what shows
// whether a signal ran before or after a report.
struct Outcome {
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::wstring> signals;
    std::vector<std::string> order;  // "signal" / "report", as they ran
};

class TextExportTest : public ::testing::Test {
protected:
    // Each section of Everything() gets something to write, and some rows belong in two files: m3
    // shows up in Ann's file and in the sent-files one, b1 in Ann's file and in the add-buddy one.
    void SetUp() override {
        s_.Q(
            "insert into player values('A','Ann',0,'12345'),('U','Me',1,'1'),"
            "('G:1','Grp',8,'G:1'),('tel:138','Bob',2,'138')");
        // A contact's history: chat both ways, an offline file, an invitation,
        // and a body with a lone surrogate (stored as UTF-16 units).
        Row(s_, "message", "m1", "A", kAnn, kMe, 0, "'hello'", "", "2011-03-05 09:07:03.045", 1);
        Row(s_, "message", "m2", "A", kMe, kAnn, 0, "'hi'", "", "2011-03-05 09:08:00.000", 1);
        // Kind 0x80 with status 1 is written as a sentence about a sent offline file, with the
        // body as the file's name.
        Row(s_, "message", "m3", "A", kMe, kAnn, 1, "'a.txt'", "", "2011-03-05 09:09:00.000", 0x80);
        // Here the body is the group's id and the extend text its name, so the line ends in
        // GroupName(gid).
        Row(s_, "message", "m4", "A", kMe, kAnn, 0, "'gid'", "GroupName", "2011-03-05 09:10:00.000",
            0x8000);
        // The bytes are the little-endian units d83d and 0078: a high surrogate without its low
        // half, then x. UTF-8 has no form for a lone surrogate, so the export is expected to write
        // U+FFFD (ef bf bd) before the x.
        Row(s_, "message", "m5", "A", kAnn, kMe, 0, "cast(x'3dd87800' as text)", "",
            "2011-03-05 09:11:00.000", 1);
        // Own SMS, system, add-buddy records.
        Row(s_, "message", "o1", "U", kMe, kMe, 0, "'note'", "", "2011-03-01 08:00:00.000", 4);
        Row(s_, "message", "s1", "0", "\"系统\"<0>", "", 0, "'notice'", "",
            "2011-03-02 08:00:00.000", 0x10000);
        // The sentence depends on kind, status and direction: a 0x100 row sent by Me reads as my
        // request, and b2, sent by Bob, as his request to me.
        Row(s_, "message", "b1", "A", kMe, kAnn, 1, "'Ann'", "12345", "2011-03-03 08:00:00.000",
            0x100);
        // Peer B is not among the contacts of Everything(), so this row appears in the add-buddy
        // file alone.
        Row(s_, "message", "b2", "B", "\"Bob\"<B>", kMe, 1, "'Bob'", "777",
            "2011-03-03 08:01:00.000", 0x100);
        // Kind 0x200 is the answer to a request: status 3 sent by Me reads as my refusal, status 4
        // sent by Ann (b4) as her consent.
        Row(s_, "message", "b3", "A", kMe, kAnn, 3, "'Ann'", "12345", "2011-03-03 08:02:00.000",
            0x200);
        Row(s_, "message", "b4", "A", kAnn, kMe, 4, "'Ann'", "12345", "2011-03-03 08:03:00.000",
            0x200);
        // SMS of the four lists.
        Row(s_, "smsmessage", "d1", "tel:138", kMe, "\"Bob\"<tel:138>", 0, "'direct'", "",
            "2011-03-04 08:00:00.000", 0x1000000);
        // P2, P3 and P4 have no player row and an empty name in the receivers, so their files fall
        // back to "_.txt" and their signals carry an empty name.
        Row(s_, "smsmessage", "t1", "P2", kMe, "\"\"<P2>", 0, "'timed'", "",
            "2011-03-04 08:01:00.000", 0x4000000);
        Row(s_, "smsmessage", "k8", "P3", kMe, "\"\"<P3>", 0, "'mms'", "",
            "2011-03-04 08:02:00.000", 8);
        Row(s_, "smsmessage", "k4", "P4", kMe, "\"\"<P4>", 0, "'mass'", "",
            "2011-03-04 08:03:00.000", 4);
        // The id G:1 holds a colon, which the file name drops: Grp(G1).txt.
        s_.Q(
            "insert into groupmessage values('g1','G:1','Grp',0,'A','Ann','yo','2011-03-05',"
            "61440,'2011-03-05 10:00:00.000')");
        // The first text of e3 lacks the quoted name and bracketed id, and the expected file has
        // no line for it; e1 and e2 give one line each.
        s_.Q(
            "insert into groupevent values('e1','\"Grp\"<G:1>','','','joined','',"
            "'2011-03-05 11:00:00.123','2011-03-05',5),('e2','\"Grp\"<G:1>','','','left','',"
            "'2011-03-05 12:00:00.000','2011-03-05',6),('e3','broken','','','x','',"
            "'2011-03-05 13:00:00.000','2011-03-05',6)");
        s_.transfer->RegisterExportToTxtSignal([this](const std::wstring& name) {
            out_.signals.push_back(name);
            out_.order.push_back("signal");
        });
    }

    // Callbacks from several calls write into the same out_, so the reports of several runs
    // collect in one list. They hold `this` and must not run after the fixture is gone.
    ExportCallback Report() {
        return [this](int code, const std::string& text) {
            out_.reports.emplace_back(code, text);
            out_.order.push_back("report");
        };
    }

    static ExportArgPtr Everything() {
        auto arg = std::make_shared<_ExportArg>();
        auto ann = std::make_shared<_Participant>();
        // The contact carries just an id; the name and number in Ann(12345).txt come from the
        // player row.
        ann->id = L"A";
        auto group = std::make_shared<_Participant>();
        group->id = L"G:1";
        group->name = L"Grp";
        group->type = 0;
        arg->contacts = {ann};
        arg->groups = {group};
        arg->directSmsPeers = {L"tel:138"};
        arg->timedSmsPeers = {L"P2"};
        arg->mmsPeers = {L"P3"};
        arg->massSmsPeers = {L"P4"};
        return arg;
    }

    // Five sections are marked done beforehand, and the groups and SMS lists stay empty, so the
    // contacts are all that is left to write. A test can clear one flag to bring that section
    // back.
    static ExportArgPtr OnlyContacts(std::vector<std::wstring> ids) {
        auto arg = std::make_shared<_ExportArg>();
        arg->ownSmsDone = arg->systemDone = arg->addBuddyDone = arg->fileTransferDone =
            arg->groupEventDone = true;
        for (auto& id : ids) {
            auto p = std::make_shared<_Participant>();
            p->id = id;
            arg->contacts.push_back(p);
        }
        return arg;
    }

    // Declared first because s_ and out_dir_ take their paths from it. Members are destroyed in
    // reverse order, so the folder object outlives the open store.
    qzsys_test::TempDir dir_;
    DirectStore s_{dir_.file("h.dat")};
    // Just a path here; the export makes the folder.
    std::string out_dir_ = dir_.file("out");
    Outcome out_;
};

TEST_F(TextExportTest, EverySectionWritesItsGoldenLinesOneMarkAndCrlfEverywhere) {
    s_.transfer->Background_ExportHistoryToTxt(Everything(), W(out_dir_), Report());
    Drain();
    // This line starts with the tab, with no name before it, and is expected in two files.
    const std::string fileLine = "\t(2011-03-05 09:09:00):  您成功向Ann发送了离线文件a.txt";
    // ReadExport sorts by code point and the map in ExpectExport by UTF-8 bytes. Both give the
    // same order, so the entries can be listed here in any order. Times lose their fraction:
    // 09:07:03.045 is written as 09:07:03.
    EXPECT_EQ(
        ReadExport(out_dir_),
        ExpectExport({
            {"给自己发短信记录.txt", {"Me\t(2011-03-01 08:00:00)说:  note"}},
            {"Ann(12345).txt",
             {"2011-03-03 08:00:00\t请求添加“Ann(12345)”为好友,等待对方确认",
              "2011-03-03 08:02:00\t我拒绝了“Ann(12345)”添加好友的请求",
              "2011-03-03 08:03:00\t“Ann(12345)”同意了我的添加好友请求",
              "Ann\t(2011-03-05 09:07:03)说:  hello", "Me\t(2011-03-05 09:08:00)说:  hi", fileLine,
              "Me(2011-03-05 09:10:00):  邀请Ann加入群GroupName(gid)",
              "Ann\t(2011-03-05 09:11:00)说:  \xEF\xBF\xBDx"}},
            {"Grp(G1).txt", {"Ann\t(2011-03-05 10:00:00)说:  yo"}},
            {"系统消息.txt", {"2011-03-02 08:00:00\tnotice"}},
            {"添加好友记录.txt",
             {"2011-03-03 08:00:00\t请求添加“Ann(12345)”为好友,等待对方确认",
              "2011-03-03 08:01:00\t“Bob(777)”请求添加我为好友",
              "2011-03-03 08:02:00\t我拒绝了“Ann(12345)”添加好友的请求",
              "2011-03-03 08:03:00\t“Ann(12345)”同意了我的添加好友请求"}},
            {"直接短信/Bob(138).txt", {"Me\t(2011-03-04 08:00:00)说:  direct"}},
            {"定时短信/_.txt", {"Me\t(2011-03-04 08:01:00)说:  timed"}},
            {"彩信/_.txt", {"Me\t(2011-03-04 08:02:00)说:  mms"}},
            {"群发短信/_.txt", {"Me\t(2011-03-04 08:03:00)说:  mass"}},
            {"发送文件记录.txt", {fileLine}},
            {"群事件.txt", {"(2011-03-05 11:00:00)Grp:joined", "(2011-03-05 12:00:00)Grp:left"}},
        }));
    // Eleven files but one report: it closes the whole export, not a section.
    ASSERT_EQ(out_.reports.size(), 1u);
    EXPECT_EQ(out_.reports[0].first, 0);
    // The signals follow the order in which the sections are written, and carry the file's name
    // without folder or extension.
    EXPECT_EQ(out_.signals,
              (std::vector<std::wstring>{L"给自己发短信记录", L"Ann(12345)", L"Grp(G1)",
                                         L"系统消息", L"添加好友记录", L"Bob(138)", L"", L"", L"",
                                         L"发送文件记录", L"群事件"}));
    EXPECT_EQ(out_.order.back(), "report");
}

TEST_F(TextExportTest, SecondExportOfOneNameGetsANumberAndNeverReplaces) {
    // The first run takes the plain name; the next two find it in use and put (1) and (2) before
    // the extension.
    for (int i = 0; i < 3; ++i)
        s_.transfer->Background_ExportHistoryToTxt(OnlyContacts({L"A"}), W(out_dir_), Report());
    Drain();
    std::vector<std::string> names;
    // Directory order is not defined, hence the sort. "(" sorts before ".", which puts the
    // numbered names ahead of the plain one.
    for (auto& e : fs::directory_iterator(out_dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ann(12345)(1).txt", "Ann(12345)(2).txt",
                                               "Ann(12345).txt"}));
    EXPECT_EQ(out_.reports, (std::vector<std::pair<int, std::string>>(3, {0, ""})));
}

TEST_F(TextExportTest, NamesFromOutsideMakePlainFilesInTheFolderOnly) {
    // 150 characters of three UTF-8 bytes, then a character outside the BMP.
    std::string longName;
    // 150 times 3 bytes plus the last 4 make 454, more than the 255 bytes that common Linux file
    // systems allow for a name.
    for (int i = 0; i < 150; ++i) longName += "汉";
    longName += "\xF0\x9F\x98\x80";
    // The slash of p2 is dropped, giving ab.txt. From p4 the punctuation goes, and the colon of
    // its number too, giving cd(12).txt.
    s_.Q("insert into player values('p1','..',0,''),('p2','a/b',0,''),('p3','" + longName +
         "',0,''),('p4','c:\\*?\"<>|d',0,'1:2'),('p5','',0,'')");
    s_.Q("insert into player values('p6', 'x' || char(10) || 'y', 0, ''),('p7','.profile',0,'')");
    // None of these seven contacts has a message, yet each gets its file.
    s_.transfer->Background_ExportHistoryToTxt(
        OnlyContacts({L"p1", L"p2", L"p3", L"p4", L"p5", L"p6", L"p7"}), W(out_dir_), Report());
    Drain();
    std::vector<std::string> names;
    // The walk starts at the temporary folder, not at out, so a file that escaped through ".." or
    // a slash would show up in the list.
    for (auto& e : fs::recursive_directory_iterator(dir_.path()))
        names.push_back(fs::relative(e.path(), dir_.path()));
    std::sort(names.begin(), names.end());
    // 198 is 66 times 3, so the cut falls between characters and the name stays valid UTF-8.
    const std::string cut = longName.substr(0, 198);  // 66 whole characters
    // A name that would start with a dot, or be empty, makes no hidden file.
    EXPECT_EQ(names,
              (std::vector<std::string>{"h.dat", "h.datsearch", "out", "out/_.txt", "out/__.txt",
                                        "out/_profile.txt", "out/ab.txt", "out/cd(12).txt",
                                        "out/xy.txt", "out/" + cut + ".txt"}));
    ASSERT_EQ(out_.reports.size(), 1u);
    EXPECT_EQ(out_.reports[0].first, 0);
}

TEST_F(TextExportTest, SuspendFinishesTheFileResumeGoesOnAtTheNextContactCancelReportsOnce) {
    s_.Q("insert into player values('B','Bea',0,''),('C','Cid',0,'')");
    Row(s_, "message", "x1", "B", "\"Bea\"<B>", kMe, 0, "'b'", "", "2011-03-06 08:00:00.000", 1);
    Row(s_, "message", "x2", "C", "\"Cid\"<C>", kMe, 0, "'c'", "", "2011-03-06 08:00:00.000", 1);
    auto arg = OnlyContacts({L"A", L"B", L"C"});
    // Brings the own-SMS section back, so one file is written ahead of the contacts.
    arg->ownSmsDone = false;
    int files = 0;
    // Suspending while the first contact is written: that file completes.
    s_.transfer->SetFileDone([&] {
        // The hook runs after each finished file: the first is the own-SMS file, the second Ann's,
        // so the export is suspended with B next.
        if (++files == 2) s_.transfer->SuspendExport();
    });
    s_.transfer->Background_ExportHistoryToTxt(arg, W(out_dir_), Report());
    Drain();
    EXPECT_EQ(out_.reports, (std::vector<std::pair<int, std::string>>{{11, ""}}));
    // The index of the next contact to write: A at 0 is done, B at 1 is where the resume goes on.
    // The export keeps this in the caller's argument object, so the test can read it.
    EXPECT_EQ(arg->contactsPosition, 1u);
    EXPECT_TRUE(arg->ownSmsDone);
    EXPECT_EQ(out_.signals, (std::vector<std::wstring>{L"给自己发短信记录", L"Ann(12345)"}));

    // Replaces the counting hook. Now each file suspends the export, so the resume writes Bea and
    // stops before Cid.
    s_.transfer->SetFileDone([&] { s_.transfer->SuspendExport(); });
    // Takes no argument: the transfer object itself remembers the suspended export and its
    // callback.
    s_.transfer->Background_ResumeExportTxt();
    Drain();
    EXPECT_EQ(out_.signals.back(), L"Bea");
    EXPECT_EQ(out_.reports.back().first, 11);

    // Cancelling the suspended export: one report, the resume finds nothing.
    s_.transfer->CancelExport();
    // The second cancel must add nothing; the list below holds a single 13.
    s_.transfer->CancelExport();
    s_.transfer->Background_ResumeExportTxt();
    Drain();
    EXPECT_EQ(out_.reports,
              (std::vector<std::pair<int, std::string>>{{11, ""}, {11, ""}, {13, ""}}));
    // Own SMS, Ann and Bea; Cid was next when the cancel came.
    EXPECT_EQ(out_.signals.size(), 3u);
    EXPECT_FALSE(fs::exists(out_dir_ + "/Cid.txt"));
}

TEST_F(TextExportTest, CancelDuringTheRunStopsAfterTheCurrentFileAndSaysNothingMore) {
    auto arg = Everything();
    s_.transfer->SetFileDone([&] { s_.transfer->CancelExport(); });
    s_.transfer->Background_ExportHistoryToTxt(arg, W(out_dir_), Report());
    Drain();
    // The 13 stands alone: a cancelled export adds no closing 0.
    EXPECT_EQ(out_.reports, (std::vector<std::pair<int, std::string>>{{13, ""}}));
    // The own-SMS file runs regardless of the state; nothing after it starts.
    EXPECT_EQ(out_.signals, (std::vector<std::wstring>{L"给自己发短信记录"}));
    EXPECT_EQ(out_.order, (std::vector<std::string>{"signal", "report"}));
}

TEST_F(TextExportTest, AFolderThatCannotBeMadeReportsNineAndWritesNothing) {
    // A regular file stands where the parent folder would have to be, so plain/sub cannot be made
    // whatever rights the test runs with.
    qzsys_test::write_file(dir_.file("plain"), "x");
    s_.transfer->Background_ExportHistoryToTxt(Everything(), W(dir_.file("plain/sub")), Report());
    Drain();
    EXPECT_EQ(out_.reports, (std::vector<std::pair<int, std::string>>{{9, ""}}));
    EXPECT_TRUE(out_.signals.empty());
}

TEST_F(TextExportTest, AFolderThatVanishesMidwayReportsTheErrorAndLeavesNoPartialFile) {
    // The same contact twice gives two files. The hook removes the folder after the first, so the
    // second fails when it is to be written.
    auto arg = OnlyContacts({L"A", L"A"});
    s_.transfer->SetFileDone([&] { fs::remove_all(out_dir_); });
    s_.transfer->Background_ExportHistoryToTxt(arg, W(out_dir_), Report());
    Drain();
    ASSERT_EQ(out_.reports.size(), 1u);
    EXPECT_EQ(out_.reports[0].first, 14);
    EXPECT_EQ(out_.reports[0].second, "No such file or directory");
    // The folder is made at the start of an export and not again for a later file.
    EXPECT_FALSE(fs::exists(out_dir_));
}

// ---- the database copy ----

class DatabaseCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_.Q("insert into player values('A','Ann',0,'12345')");
        // The recursion counts i from 0 to 299, so there are 300 rows, m0 to m299.
        s_.Q(
            "with recursive n(i) as (select 0 union all select i + 1 from n where i < 299) "
            "insert into message select 'm' || i, 'A', '\"Ann\"<A>', '\"Me\"<U>', 0, 'body ' || "
            "i, '', '2011-03-05 09:07:03.045', 1, '2011-03-05' from n");
    }
    // The copy hands its code back directly, so no Drain() is needed. The text is cleared first so
    // that one from an earlier call cannot pass for this one's.
    int Copy(const std::string& target) {
        error_.clear();
        return s_.transfer->Background_ExportHistoryToQdb(W(target), error_);
    }
    qzsys_test::TempDir dir_;
    DirectStore s_{dir_.file("h.dat")};
    std::string error_;
};

TEST_F(DatabaseCopyTest, TheCopyIsAValidFileWithTheSameDumpAsTheSourceAndAsSqliteBackup) {
    const std::string target = dir_.file("copy.dat");
    // The target already exists and is no database, so success also shows that old content is
    // replaced.
    qzsys_test::write_file(target, "an old file");
    ASSERT_EQ(Copy(target), 0) << error_;
    EXPECT_EQ(qhlib_test::Sql(target, "pragma integrity_check"), "ok\n");
    // A dump is the schema and rows as SQL text, so the comparison does not depend on how pages
    // are laid out in the file.
    const std::string dump = qzsys_test::run({"sqlite3", s_.path, ".dump"}).out;
    EXPECT_EQ(qzsys_test::run({"sqlite3", target, ".dump"}).out, dump);
    qzsys_test::run({"sqlite3", s_.path, ".backup " + dir_.file("ref.dat")});
    EXPECT_EQ(qzsys_test::run({"sqlite3", dir_.file("ref.dat"), ".dump"}).out, dump);
    // The dump does not tell the text encoding, so it is asked for separately, by another reader.
    auto py = qzsys_test::python("import sqlite3; c = sqlite3.connect('" + target +
                                 "'); print(c.execute('select count(*), (select * from "
                                 "pragma_encoding) from message').fetchone())");
    EXPECT_EQ(py.out, "(300, 'UTF-16le')\n") << py.err;
    // Nothing of the work is left beside it.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 4);  // h.dat, its keyword index h.datsearch, copy.dat, ref.dat
}

TEST_F(DatabaseCopyTest, TheHistoryFileAndItsCacheAreRefusedAndKeptWhole) {
    const std::string before = qzsys_test::run({"sqlite3", s_.path, ".dump"}).out;
    // Gives the cache name known bytes, so that any write to it would be noticed.
    qzsys_test::write_file(s_.path + "cache", "cache bytes");
    // The last two spell the path of h.dat in another way, so comparing plain strings would not
    // catch them. The folder sub does not exist.
    for (const std::string& target :
         {s_.path, s_.path + "cache", dir_.file("./h.dat"), dir_.file("sub/../h.dat")}) {
        EXPECT_EQ(Copy(target), 14) << target;
        EXPECT_FALSE(error_.empty());
    }
    EXPECT_EQ(qzsys_test::run({"sqlite3", s_.path, ".dump"}).out, before);
    EXPECT_EQ(qzsys_test::read_file(s_.path + "cache"), "cache bytes");
}

TEST_F(DatabaseCopyTest, AMissingFolderGivesTheSystemTextAndCreatesNothing) {
    EXPECT_EQ(Copy(dir_.file("missing/copy.dat")), 14);
    EXPECT_EQ(error_, "No such file or directory");
    // The copy does not make parent folders.
    EXPECT_FALSE(fs::exists(dir_.file("missing")));
}

TEST_F(DatabaseCopyTest, AFailedCopyKeepsTheOldTarget) {
    // A folder as target cannot be renamed over: the old folder stays, no temporary file stays.
    fs::create_directory(dir_.file("old"));
    // A file inside the folder shows afterwards that its content was left alone.
    qzsys_test::write_file(dir_.file("old/keep"), "k");
    EXPECT_EQ(Copy(dir_.file("old")), 14);
    EXPECT_EQ(qzsys_test::read_file(dir_.file("old/keep")), "k");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 3);  // h.dat, h.datsearch, old
}

}  // namespace
