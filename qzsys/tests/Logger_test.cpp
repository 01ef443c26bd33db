/*
 * Checks how log records are routed to files or to a host callback, how old run folders are
 * pruned, and how logger settings are parsed and stored. The file tests set a fixed clock, build
 * settings with one helper, construct a logger on a fresh folder, and then look at the disk or let
 * python3 parse the log files. The clock has to be set before the logger is constructed, because
 * the expected run folder name comes from the start time. The settings and name-form tests call
 * the functions directly and need neither clock nor disk.
 */
#include "qzsys/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "qzsys/tests/LogTestSupport.h"

namespace {

using namespace qzsys::logimpl;
using logtest::fs::path;
namespace fs = logtest::fs;

// kFixedSecond is 1767294245 s, or 2026-01-01 19:04:05 UTC; eight hours on it is 03:04:05 of the
// next day, so a name built from UTC would not match even in its date.
const char kRunFolder[] = "2026-01-02 03.04.05";  // the fixed clock's start time

// Builds settings for file logging only, which is why a null callback is accepted. The check is an
// EXPECT because the ASSERT macros return without a value and so cannot be used in a function that
// returns one.
CLoggerArgs Args(const std::wstring& dir, int levelMask = 255, const std::wstring& pattern = L"",
                 int keep = 20) {
    CLoggerArgs args;
    EXPECT_EQ(args.SetLoggerArgs(dir, pattern, levelMask, keep, qzsys::qz_log_type_file, nullptr),
              0);
    return args;
}

// The files that received a record: run-folder files by name, "Dovrel.log" of the log directory
// as "../Dovrel.log".
std::set<std::string> FilesWritten(const path& logDir) {
    std::set<std::string> files;
    // The iterator throws if the run folder does not exist, so a logger that never made it fails
    // the test instead of yielding an empty set.
    for (const auto& e : fs::directory_iterator(logDir / kRunFolder)) {
        // Only files with content count, so a file that was created but got no record does not
        // look like a target.
        if (fs::file_size(e.path()) > 0) files.insert(e.path().filename().string());
    }
    if (fs::exists(logDir / "Dovrel.log") && fs::file_size(logDir / "Dovrel.log") > 0) {
        files.insert("../Dovrel.log");
    }
    return files;
}

TEST(FileLogger, RoutesEachRecordToItsCategoryFileAndTalvexLog) {
    logtest::FixedClockScope clock;
    struct Case {
        int levelMask;
        const wchar_t* pattern;
        CLoggingInfo record;
        std::set<std::string> files;
    };
    // Mask 8 is Error alone: Info is 2 and 2 & 8 is 0, so that Biz record is expected in
    // Talvex.log only. The pattern Login rejects the subcategory QzAPI but lets an empty
    // subcategory through. Category 9 matches no category file and is still expected in
    // Talvex.log.
    const Case cases[] = {
        {255, L"", {eCategoryComm, L"", eLevelInfo, L"s", L""}, {"Comm.log", "Talvex.log"}},
        {255, L"", {eCategoryBiz, L"x", eLevelDebug, L"s", L""}, {"Biz.log", "Talvex.log"}},
        {255, L"", {eCategoryFatal, L"", eLevelFatal, L"s", L""}, {"Fatal.log", "Talvex.log"}},
        {255,
         L"",
         {eCategoryLogin, L"Failed", eLevelError, L"s", L""},
         {"Login.log", "Talvex.log"}},
        {255, L"", {eCategoryUI, L"", eLevelWarning, L"s", L""}, {"UI.log", "Talvex.log"}},
        // Usage statistics ignore the level mask and the pattern, and go beside the run folders.
        {8,
         L"Login",
         {eCategoryDovrel, L"QzAPI", eLevelDebug, L"s", L""},
         {"../Dovrel.log", "Talvex.log"}},
        // The level mask and the pattern hold for the category files only.
        {8, L"", {eCategoryBiz, L"", eLevelInfo, L"s", L""}, {"Talvex.log"}},
        {255, L"Login", {eCategoryUI, L"QzAPI", eLevelInfo, L"s", L""}, {"Talvex.log"}},
        {255, L"Login", {eCategoryUI, L"", eLevelInfo, L"s", L""}, {"UI.log", "Talvex.log"}},
        {255, L"", {static_cast<ELogCategory>(9), L"", eLevelInfo, L"s", L""}, {"Talvex.log"}},
    };
    for (const Case& c : cases) {
        // With the clock fixed, every case produces the same run folder name; a new directory per
        // case keeps files of an earlier case out of the result.
        logtest::TempDir dir;
        {
            CLoggerImpl logger(Args(dir.wide(), c.levelMask, c.pattern));
            // The logger is destroyed at the end of this block, before file sizes are read, so the
            // result does not depend on when it writes its output.
            logger.Log(c.record);
        }
        EXPECT_EQ(FilesWritten(dir.path()), c.files)
            << "category " << c.record.GetCategory() << " level " << c.record.GetLevel();
    }
}

TEST(FileLogger, MakesTheLogDirectoryRunFolderAndFilesThatPythonReads) {
    // The extra 42 microseconds must come back as .000042, which shows that the fraction is
    // zero-padded to six digits.
    logtest::FixedClockScope clock(logtest::kFixedSecond + 42);
    logtest::TempDir dir;
    const std::wstring logDir = dir.wide() + L"/deep/logs";  // missing parents, no trailing "/"
    CLoggerArgs args = Args(logDir);
    // Storing the directory appends the missing slash.
    EXPECT_EQ(args.m_logDir, logDir + L"/");
    {
        CLoggerImpl logger(args);
        EXPECT_EQ(logger.GetRunFolder(), logDir + L"/2026-01-02 03.04.05/");
        // The order of this loop is the order in which Talvex.log must list the records below;
        // change both together.
        for (ELogCategory c : {eCategoryUI, eCategoryBiz, eCategoryComm, eCategoryFatal,
                               eCategoryDovrel, eCategoryLogin}) {
            logger.Log({c, L"sub", eLevelWarning, L"summary", L"detail"});
        }
    }
    const path logs = dir.path() / "deep" / "logs";
    const std::set<std::string> expected = {"../Dovrel.log", "Biz.log",    "Comm.log", "Fatal.log",
                                            "Login.log",     "Talvex.log", "UI.log"};
    EXPECT_EQ(FilesWritten(logs), expected);
    struct FileCheck {
        path file;
        std::vector<std::string> categories;
    };
    const FileCheck checks[] = {
        {logs / "Dovrel.log", {"Dovrel.sub"}},
        {logs / kRunFolder / "Comm.log", {"Comm.sub"}},
        {logs / kRunFolder / "Talvex.log",
         {"UI.sub", "Biz.sub", "Comm.sub", "Fatal.sub", "Dovrel.sub", "Login.sub"}},
    };
    for (const FileCheck& check : checks) {
        std::vector<std::string> records = logtest::ReadRecordsWithPython(check.file);
        // Stops the test on a count mismatch, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(records.size(), check.categories.size()) << check.file << ": " << records[0];
        for (size_t i = 0; i < records.size(); ++i) {
            // The time is local (UTC+8), and the last field is the pid, expected as 0 because the
            // records were built without one.
            EXPECT_EQ(records[i], "2026-01-02 03:04:05.000042|Warning|" + check.categories[i] +
                                      "|summary|detail|0");
        }
    }
}

// Run folders are found by their name; everything else in the log directory is the user's.
class RunFolderPruning : public ::testing::Test {
protected:
    // `count` run folders named for days of 2010; the lower the day, the newer the folder, so
    // that the order by time differs from the order by name.
    void MakeRunFolders(int count) {
        // Read once, so that the folders' ages differ by exact minutes.
        const auto now = fs::file_time_type::clock::now();
        for (int i = 1; i <= count; ++i) {
            char name[32];
            // i = 1 gives 2010-01-02 and i = 28 gives 2010-02-01. Days stay within 1 to 28, and
            // different values of i never share a name.
            snprintf(name, sizeof name, "2010-%02d-%02d 09.05.03", 1 + i / 28, 1 + i % 28);
            // The inner folder makes the run folder non-empty, so pruning has to delete
            // recursively.
            fs::create_directories(m_dir.path() / name / "inner");
            // Set after the inner folder is made, because adding an entry updates the parent's
            // modification time.
            fs::last_write_time(m_dir.path() / name, now - std::chrono::minutes(i));
            m_byAge.insert(m_byAge.begin(), name);  // oldest first
        }
    }
    void MakeOtherEntries() {
        // Near misses of the name form: no time, a letter in place of a digit, one digit too many.
        // At 100 hours they are older than the run folders made above, so pruning by age alone
        // would take them first.
        for (const char* folder :
             {"Config", "2010-05-17", "2010-05-17 09.05.0x", "2010-05-17 09.05.033"}) {
            fs::create_directories(m_dir.path() / folder);
            fs::last_write_time(m_dir.path() / folder,
                                fs::file_time_type::clock::now() - std::chrono::hours(100));
        }
        // The name has the right form, but a plain file must survive.
        std::ofstream(m_dir.path() / "2011-01-01 00.00.00") << "a file, not a folder";
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            names.insert(e.path().filename().string());
        return names;
    }

    logtest::TempDir m_dir;
    std::vector<std::string> m_byAge;
    // Set up with the fixture, so loggers made in the test bodies name their run folder
    // kRunFolder.
    logtest::FixedClockScope m_clock;
};

TEST_F(RunFolderPruning, KeepsTheNewestAndNeverTouchesOtherEntries) {
    struct Case {
        int existing;
        int keep;
        int oldestDeleted;
    };
    // The new run folder counts towards the limit: with 25 folders and keep 20, 19 old ones stay
    // and 6 go; with 20 and 20, one goes. Keep values of 0 and -3 act like 1, so the current run's
    // folder survives and all 5 old ones go.
    const Case cases[] = {{25, 20, 6}, {3, 20, 0}, {19, 20, 0}, {20, 20, 1},
                          {5, 1, 5},   {5, 0, 5},  {5, -3, 5}};
    for (const Case& c : cases) {
        for (const auto& e : fs::directory_iterator(m_dir.path())) fs::remove_all(e.path());
        m_byAge.clear();
        MakeRunFolders(c.existing);
        MakeOtherEntries();
        // Taken from the disk before the logger exists, so the set already holds the entries that
        // pruning must leave alone.
        std::set<std::string> expected = Entries();
        for (int i = 0; i < c.oldestDeleted; ++i) expected.erase(m_byAge[i]);
        expected.insert(kRunFolder);

        // Constructing the logger is enough to prune; no record is logged here.
        CLoggerImpl logger(Args(m_dir.wide(), 255, L"", c.keep));
        EXPECT_EQ(Entries(), expected) << c.existing << " folders, keep " << c.keep;
    }
}

// A link named like a run folder goes, but never what it points at.
TEST_F(RunFolderPruning, DeletesALinkedRunFolderWithoutFollowingIt) {
    logtest::TempDir outside;
    std::ofstream(outside.path() / "keep.txt") << "user data";
    fs::create_directory_symlink(outside.path(), m_dir.path() / "2010-01-01 00.00.00");
    // Keep 0 makes every earlier run folder due for deletion, the link included.
    CLoggerImpl logger(Args(m_dir.wide(), 255, L"", 0));
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir.path() / "2010-01-01 00.00.00")));
    EXPECT_EQ(qzsys_test::read_file((outside.path() / "keep.txt").string()), "user data");
}

TEST(FileLogger, RecreatesALogFileDeletedWhileRunning) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    CLoggerImpl logger(Args(dir.wide()));
    logger.Log({eCategoryBiz, L"", eLevelInfo, L"first", L""});
    const path biz = dir.path() / kRunFolder / "Biz.log";
    // On Linux an open file can be removed, and a writer that kept its old handle would go on
    // writing to a file without a name. The second record must therefore land in a new Biz.log.
    ASSERT_TRUE(fs::remove(biz));
    logger.Log({eCategoryBiz, L"", eLevelInfo, L"second", L""});
    std::vector<std::string> records = logtest::ReadRecordsWithPython(biz);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("|second|"), std::string::npos);
    // Talvex.log was not deleted, so it holds both records.
    EXPECT_EQ(logtest::ReadRecordsWithPython(dir.path() / kRunFolder / "Talvex.log").size(), 2u);
}

TEST(FileLogger, UnusableLogDirectoryLosesRecordsQuietly) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    std::ofstream(dir.path() / "plainfile") << "x";
    // A folder cannot be made below a file, whoever runs the test.
    CLoggerImpl logger(Args(dir.wide() + L"/plainfile/logs"));
    // Must neither throw nor crash; the file that blocks the path stays as it was.
    logger.Log({eCategoryBiz, L"", eLevelInfo, L"lost", L""});
    EXPECT_EQ(qzsys_test::read_file((dir.path() / "plainfile").string()), "x");
}

// An empty directory turns file output off: there is no run folder, and logging a record is still
// allowed.
TEST(FileLogger, EmptyDirectoryMeansNoAppenders) {
    CLoggerImpl logger(Args(L""));
    EXPECT_TRUE(logger.GetAppenders().empty());
    EXPECT_EQ(logger.GetRunFolder(), L"");
    logger.Log({eCategoryBiz, L"", eLevelInfo, L"nowhere", L""});
}

TEST(RunFolderName, Form) {
    // Only the shape counts, not the calendar, so all zeros pass.
    for (const wchar_t* yes : {L"2010-05-17 09.05.03", L"0000-00-00 00.00.00"}) {
        EXPECT_TRUE(IsRunFolderName(yes)) << yes;
    }
    for (const wchar_t* no : {L"2010-05-17", L"2010-05-17 09.05.033", L"2010-05-17 09:05:03",
                              L"2010-05-17_09.05.03", L"x010-05-17 09.05.03", L"", L".."}) {
        EXPECT_FALSE(IsRunFolderName(no)) << no;
    }
}

TEST(LoggerArgs, TextFunctions) {
    // The words are matched with exact case: "all" is unknown and gives 0, the same as Off.
    const std::pair<const wchar_t*, int> levels[] = {{L"Off", 0},     {L"Debug", 1}, {L"Info", 2},
                                                     {L"Warning", 4}, {L"Error", 8}, {L"Fatal", 16},
                                                     {L"All", 255},   {L"all", 0},   {L"", 0}};
    for (const auto& [word, level] : levels)
        EXPECT_EQ(CLoggerArgs::GetLogLevel(word), level) << word;

    // The leading #### is dropped and the text ends at the next ##, so the c is lost.
    EXPECT_EQ(CLoggerArgs::GetProperty(L"####a=b##c"), L"a=b");
    EXPECT_EQ(CLoggerArgs::GetProperty(L"####"), L"");
    EXPECT_EQ(CLoggerArgs::GetValue(L"level=Debug"), L"Debug");
    // A value needs exactly one equals sign with text on both sides; otherwise the result is
    // empty.
    EXPECT_EQ(CLoggerArgs::GetValue(L"level=Debug=x"), L"");
    EXPECT_EQ(CLoggerArgs::GetValue(L"level="), L"");
    EXPECT_EQ(CLoggerArgs::GetValue(L"=Debug"), L"");
}

TEST(LoggerArgs, SetLoggerArgsRefusesTheCallbackTypeWithoutCallback) {
    CLoggerArgs args;
    EXPECT_EQ(args.SetLoggerArgs(L"/x", L"p", 8, 3, qzsys::qz_log_type_api, nullptr), -1);
    EXPECT_EQ(args.m_logType, qzsys::qz_log_type_none);  // nothing stored
    // The combined type 3 is accepted without a callback, unlike the callback type alone.
    EXPECT_EQ(args.SetLoggerArgs(L"/x", L"p", 8, 3, 3, nullptr), 0);
    EXPECT_EQ(args.m_logDir, L"/x/");
    EXPECT_EQ(args.m_pattern, L"p");
    EXPECT_EQ(args.m_levelMask, 8);
    EXPECT_EQ(args.m_keepCount, 3);
    EXPECT_EQ(args.SetLoggerArgs(L"", L"", 255, 20, 1, nullptr), 0);
    // An empty directory stays empty instead of becoming "/", which would mean the file system
    // root.
    EXPECT_EQ(args.m_logDir, L"");
}

TEST(LoggerCreator, MakesTheLoggersOfTheTypeBits) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    CLoggerArgs args = Args(dir.wide());
    args.m_callback = &logtest::Captured::Callback;
    std::vector<ILoggerPtr> loggers;
    // Bit 1 and bit 2 each ask for one logger, 3 gives both in that order, and 4 matches no
    // logger.
    const std::pair<unsigned, std::vector<unsigned>> cases[] = {
        {0, {}}, {1, {1}}, {2, {2}}, {3, {1, 2}}, {4, {}}};
    for (const auto& [type, types] : cases) {
        args.m_logType = type;
        // If the list were not emptied, the loop below would call GetType through this null
        // pointer.
        loggers.push_back(nullptr);  // emptied first
        qzsys::CLoggerCreator::CreateLoggers(args, loggers);
        std::vector<unsigned> got;
        for (auto& l : loggers) got.push_back(l->GetType());
        EXPECT_EQ(got, types) << type;
    }
}

TEST(CallbackLogger, HandsTheRecordXmlToTheCallback) {
    logtest::FixedClockScope clock;
    CLoggingInfo info(eCategoryBiz, L"", eLevelInfo, L"to the host", L"");
    CLoggerAPIImpl(&logtest::Captured::Callback).Log(info);
    CLoggerAPIImpl(nullptr).Log(info);  // writes nothing, does not crash
    // Exactly one text may arrive, equal to the record's own XML; the logger without a callback
    // adds none.
    EXPECT_EQ(logtest::Captured::Take(), std::vector<std::wstring>{info.GetXmlString()});
}

}  // namespace
