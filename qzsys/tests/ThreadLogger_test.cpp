/*
 * Feeds numbered records to CThreadLogger and checks order, losses, the queue limit, type changes
 * and a throwing callback. Results come from the shared Captured store or from log files read
 * through Python. Where a test reads them after an inner scope, the logger's destructor is the
 * synchronisation point, since it writes what is still queued. Captured, the fixed clock and Gate
 * are shared by the whole process, so tests clear or reset what they use before creating a logger.
 */
#include "qzsys/ThreadLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <thread>

#include "qzsys/tests/LogTestSupport.h"

namespace {

using namespace qzsys::logimpl;
using qzsys::CThreadLogger;
namespace fs = logtest::fs;

// A failed setup is recorded but the arguments are still returned, so the test goes on to its own
// checks.
CLoggerArgs Args(const std::wstring& dir, unsigned type, qzsys::QzLogApiCallback callback) {
    CLoggerArgs args;
    EXPECT_EQ(args.SetLoggerArgs(dir, L"", 255, 20, type, callback), 0);
    return args;
}

// Puts the producer in the category and the sequence number in the summary: Numbered(3, 17) gives
// "Biz.p3" and "17". The order check below depends on this layout.
CLoggingInfo Numbered(int producer, int n) {
    return CLoggingInfo(eCategoryBiz, L"p" + std::to_wstring(producer), eLevelInfo,
                        std::to_wstring(n), L"");
}

// Waits for a condition that the logging thread makes true; the limit only stops a broken run.
bool Eventually(const std::function<bool()>& condition) {
    // The steady clock is unaffected by changes to the system time, so the limit measures real
    // waiting.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t CapturedCount() {
    // The logging thread may be delivering a record while a test polls, so the count is read under
    // the lock.
    std::lock_guard<std::mutex> lock(logtest::Captured::Mutex());
    return logtest::Captured::Texts().size();
}

// For each record line "timestamp|level|Biz.p<producer>|<n>|...", checks that each producer's
// numbers come in order and that every producer wrote `perProducer` records.
void ExpectEveryRecordInOrder(const std::vector<std::string>& lines, int producers,
                              int perProducer) {
    // next[p] is both the number expected next from producer p and the count seen so far. One
    // comparison thus catches loss, repetition and reordering: after 0 and 1, a 3 fails because 2
    // is expected.
    std::vector<int> next(producers, 0);
    for (const std::string& line : lines) {
        const size_t at = line.find("|Biz.p");
        ASSERT_NE(at, std::string::npos) << line;
        // In "|Biz.p2|17|" the offset 6 skips "|Biz.p" and stoi stops at the next bar, giving 2.
        // The search from at + 1 then finds that bar, and the number after it is 17.
        const int producer = std::stoi(line.substr(at + 6));
        const int n = std::stoi(line.substr(line.find('|', at + 1) + 1));
        ASSERT_EQ(n, next[producer]) << "producer " << producer;
        ++next[producer];
    }
    for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], perProducer) << "producer " << p;
}

// Rewrites callback XML in the layout of a file record, so that one order check serves both
// outputs. The time and level are fixed text here, so a test that cares about the level must look
// at the XML itself.
std::vector<std::string> CallbackLines(const std::vector<std::wstring>& xmls) {
    std::vector<std::string> lines;
    for (const std::wstring& xml : xmls) {
        const size_t cat = xml.find(L"category=\"");
        const size_t sum = xml.find(L"<Summary>");
        // The offsets 10 and 9 are the lengths of the two search strings, so each substring starts
        // just after its opening mark and ends before the closing one.
        const std::wstring category = xml.substr(cat + 10, xml.find(L'"', cat + 10) - cat - 10);
        const std::wstring summary = xml.substr(sum + 9, xml.find(L'<', sum + 9) - sum - 9);
        lines.push_back("t|Info|" + std::string(category.begin(), category.end()) + "|" +
                        std::string(summary.begin(), summary.end()) + "|");
    }
    return lines;
}

TEST(ThreadLogger, RecordsQueuedBeforeDestructionAreWrittenInOrder) {
    logtest::FixedClockScope clock;
    logtest::Captured::Take();
    {
        CThreadLogger logger(Args(L"", qzsys::qz_log_type_api, &logtest::Captured::Callback));
        for (int i = 0; i < 1000; ++i) logger.Log(Numbered(0, i));
    }
    ExpectEveryRecordInOrder(CallbackLines(logtest::Captured::Take()), 1, 1000);
}

TEST(ThreadLogger, CallbackTypeMakesNoFolder) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    logtest::Captured::Take();
    {
        CThreadLogger logger(
            Args(dir.wide() + L"/logs", qzsys::qz_log_type_api, &logtest::Captured::Callback));
        logger.Log(Numbered(0, 0));
    }
    EXPECT_EQ(logtest::Captured::Take().size(), 1u);
    // A folder was supplied, so its absence comes from the logger type and not from a missing
    // path.
    EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

TEST(ThreadLogger, TypeChangeMakesASecondRunFolderAndAddsTheCallback) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    logtest::Captured::Take();
    const fs::path first = dir.path() / "2026-01-02 03.04.05" / "Talvex.log";
    const fs::path second = dir.path() / "2026-01-02 03.04.06" / "Talvex.log";
    {
        CThreadLogger logger(Args(dir.wide(), qzsys::qz_log_type_file, nullptr));
        logger.Log(Numbered(0, 0));
        // Waiting for bytes in the first file ties record 0 to the first run folder before the
        // clock and the type change.
        ASSERT_TRUE(Eventually([&] { return fs::exists(first) && fs::file_size(first) > 0; }));
        // Moves the clock one second, from 03.04.05 to 03.04.06. Without it both runs would ask
        // for the same folder name.
        logtest::FixedTime() += 1000000;
        logger.ChangeLoggerType(qzsys::qz_log_type_file | qzsys::qz_log_type_api,
                                &logtest::Captured::Callback);
        logger.Log(Numbered(0, 1));
    }
    EXPECT_EQ(logtest::ReadRecordsWithPython(first).size(), 1u);
    std::vector<std::string> later = logtest::ReadRecordsWithPython(second);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_NE(later[0].find("|Biz.p0|1|"), std::string::npos) << later[0];
    EXPECT_EQ(CallbackLines(logtest::Captured::Take()),
              std::vector<std::string>{"t|Info|Biz.p0|1|"});
}

TEST(ThreadLoggerThreaded, FourProducersAndShutdownLoseNoRecord) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    logtest::Captured::Take();
    constexpr int kProducers = 4, kEach = 2500;
    {
        CThreadLogger logger(Args(dir.wide(), qzsys::qz_log_type_file | qzsys::qz_log_type_api,
                                  &logtest::Captured::Callback));
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&logger, p] {
                for (int i = 0; i < kEach; ++i) logger.Log(Numbered(p, i));
            });
        }
        // The producers hold a reference to the logger, so they must finish before the scope
        // destroys it.
        for (auto& t : producers) t.join();
        // Destroyed at once: whatever is still queued must be written first.
    }
    ExpectEveryRecordInOrder(CallbackLines(logtest::Captured::Take()), kProducers, kEach);
    const fs::path run = dir.path() / "2026-01-02 03.04.05";
    ExpectEveryRecordInOrder(logtest::ReadRecordsWithPython(run / "Talvex.log"), kProducers, kEach);
    // The category has a file of its own beside the common one, and both must hold all 4 * 2500 =
    // 10000 records.
    ExpectEveryRecordInOrder(logtest::ReadRecordsWithPython(run / "Biz.log"), kProducers, kEach);
}

// Records queued while the thread writes the previous batch are written without waiting for
// yet another record to wake the thread.
TEST(ThreadLoggerThreaded, RecordsQueuedDuringAWriteNeedNoFurtherWakeUp) {
    logtest::FixedClockScope clock;
    logtest::Captured::Take();
    CThreadLogger logger(Args(L"", qzsys::qz_log_type_api, &logtest::Captured::Callback));
    // The second record of a pair may arrive while the first is being written. That depends on
    // timing, so the pair is repeated 300 times.
    for (size_t i = 0; i < 300; ++i) {
        logger.Log(Numbered(0, 2 * i));
        logger.Log(Numbered(0, 2 * i + 1));
        // Nothing more is logged until both records are out. If the second went unnoticed in the
        // first round, the count would stay at 1 until the time limit.
        ASSERT_TRUE(Eventually([&] { return CapturedCount() == 2 * (i + 1); })) << i;
    }
}

TEST(ThreadLoggerThreaded, TypeChangesUnderLoad) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    logtest::Captured::Take();
    constexpr int kProducers = 4, kEach = 500;
    {
        CThreadLogger logger(Args(dir.wide(), qzsys::qz_log_type_file, nullptr));
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&logger, p] {
                for (int i = 0; i < kEach; ++i) logger.Log(Numbered(p, i));
            });
        }
        for (unsigned type : {3u, 2u, 3u, 1u, 3u}) {
            // A new second for each change keeps the run folders of different changes from sharing
            // a name.
            logtest::FixedTime() += 1000000;
            logger.ChangeLoggerType(type, &logtest::Captured::Callback);
        }
        for (auto& t : producers) t.join();
    }
    // Every record went to the callback or to a run folder's Talvex.log, or both.
    size_t inFiles = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (fs::exists(e.path() / "Talvex.log")) {
            inFiles += logtest::ReadRecordsWithPython(e.path() / "Talvex.log").size();
        }
    }
    const size_t inCallback = logtest::Captured::Take().size();
    // The callback may see a record at most once, so 4 * 500 = 2000 is its ceiling. The sum below
    // has only a lower bound, because a record sent to both outputs is counted twice.
    EXPECT_LE(inCallback, size_t(kProducers * kEach));
    EXPECT_GE(inFiles + inCallback, size_t(kProducers * kEach));
}

// A host callback that holds the logging thread inside its first record until released, so
// that a test can fill the queue behind it.
struct Gate {
    // The callback receives nothing but the XML, so the state it shares with the test has to be
    // static.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Changed() {
        static std::condition_variable c;
        return c;
    }
    static bool& Entered() {
        static bool b = false;
        return b;
    }
    static bool& Open() {
        static bool b = false;
        return b;
    }
    static void Callback(const wchar_t* xml) {
        {
            std::unique_lock<std::mutex> lock(Mutex());
            Entered() = true;
            Changed().notify_all();
            // Waiting releases the mutex, which lets the test see Entered and later set Open. Open
            // then stays true, so later records pass without stopping.
            Changed().wait(lock, [] { return Open(); });
        }
        logtest::Captured::Callback(xml);
    }
};

TEST(ThreadLoggerThreaded, AFullQueueDropsRecordsAndSaysHowMany) {
    logtest::FixedClockScope clock;
    logtest::Captured::Take();
    // The flags outlive a test, so a repeated run in the same process would otherwise find the
    // gate already open.
    Gate::Entered() = false;
    Gate::Open() = false;
    {
        CThreadLogger logger(Args(L"", qzsys::qz_log_type_api, &Gate::Callback), 10);
        logger.Log(Numbered(0, 0));
        {
            std::unique_lock<std::mutex> lock(Gate::Mutex());
            // Record 0 must have left the queue before the rest are logged. Still queued, it would
            // take one of the 10 places, and 16 records would be dropped instead of 15.
            Gate::Changed().wait(lock, [] { return Gate::Entered(); });
        }
        // Record 0 is being written: 10 fit behind it, 15 find the queue full.
        for (int i = 1; i <= 25; ++i) logger.Log(Numbered(0, i));
        {
            // Open is set under the mutex so that the change cannot fall between the callback's
            // test of the flag and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(Gate::Mutex());
            Gate::Open() = true;
        }
        Gate::Changed().notify_all();
    }
    std::vector<std::wstring> xmls = logtest::Captured::Take();
    // Record 0, the 10 that fitted behind it and one notice about the dropped ones make 12.
    ASSERT_EQ(xmls.size(), 12u);
    std::vector<std::string> lines = CallbackLines(xmls);
    // The notice comes last and is not a numbered record, so it is taken off before records 0 to
    // 10 are checked.
    lines.pop_back();
    ExpectEveryRecordInOrder(lines, 1, 11);
    EXPECT_NE(xmls.back().find(L"<Summary>15 log records dropped: the queue was full</Summary>"),
              std::wstring::npos)
        << std::string(xmls.back().begin(), xmls.back().end());
    EXPECT_NE(xmls.back().find(L"Warning"), std::wstring::npos);
}

void ThrowOnSecond(const wchar_t* xml) {
    // Numbering starts at 0, so the summary "1" belongs to the second record.
    if (std::wstring(xml).find(L"<Summary>1</Summary>") != std::wstring::npos) {
        throw std::runtime_error("host callback failed");
    }
    logtest::Captured::Callback(xml);
}

TEST(ThreadLogger, ALoggerThatThrowsCostsOnlyThatRecord) {
    logtest::FixedClockScope clock;
    logtest::Captured::Take();
    {
        CThreadLogger logger(Args(L"", qzsys::qz_log_type_api, &ThrowOnSecond));
        for (int i = 0; i < 3; ++i) logger.Log(Numbered(0, i));
    }
    // Record 2 arriving after the throw shows that the logging thread survived: an exception
    // leaving a thread's function would end the process.
    EXPECT_EQ(CallbackLines(logtest::Captured::Take()),
              (std::vector<std::string>{"t|Info|Biz.p0|0|", "t|Info|Biz.p0|2|"}));
}

}  // namespace
