/*
 * Drives the static ClientLogger calls and checks what reaches the host callback or the log files.
 * Most tests go through a helper that starts the callback logger, runs some calls, stops it and
 * returns the captured records. The logger is shared by the whole process, so every test has to
 * leave it stopped for the next one. A fixed clock is held throughout; the file tests need it to
 * know the name of the run's directory.
 */
#include "qzsys/ClientLogger.h"

#include <gtest/gtest.h>

#include <functional>

#include "qzsys/tests/LogTestSupport.h"

namespace {

using namespace qzsys::logimpl;
using qzsys::ClientLogger;
namespace fs = logtest::fs;

// 255 is the level mask and lets even debug records through. `type` is a set of bits: the tests
// use 1 for the files, qz_log_type_api for the callback and 3 for both.
qzsys::_QzLogConfig Config(const wchar_t* dir, unsigned type, qzsys::QzLogApiCallback callback) {
    return {dir, L"", 255, 20, type, callback};
}

// Starts logging to the test callback, runs the calls, stops, and returns what the host got.
std::vector<std::wstring> LoggedBy(const std::function<void()>& calls) {
    // Throws away records left from earlier, so the result holds just those of `calls`.
    logtest::Captured::Take();
    EXPECT_TRUE(ClientLogger::InitClientLogger(
        Config(L"", qzsys::qz_log_type_api, &logtest::Captured::Callback)));
    calls();
    // The stop must come before the records are taken: they may still be queued when `calls`
    // returns, and the result would then be short.
    ClientLogger::TermClientLogger();
    return logtest::Captured::Take();
}

// Builds the expected record with the logger's own record class. The tests therefore pin category,
// level and texts, while a change to the XML layout itself would pass unnoticed.
std::wstring Xml(ELogCategory category, const wchar_t* sub, ELogLevel level, const wchar_t* summary,
                 const wchar_t* detail) {
    return CLoggingInfo(category, sub, level, summary, detail).GetXmlString();
}

TEST(ClientLogger, EveryNamedCallWritesItsCategoryAndLevel) {
    logtest::FixedClockScope clock;
    struct Call {
        const char* name;
        void (*one)(std::wstring);
        void (*three)(std::wstring, std::wstring, std::wstring);
        void (*two)(std::wstring, std::wstring);
        ELogCategory category;
        ELogLevel level;
    };
// The same member name appears three times, and the type of the field it initializes picks the
// overload. The order of the fields in Call must therefore match: one, three, two arguments.
// CommInfo has no row because it writes nothing.
#define CALL(Name, category, level) \
    { #Name, &ClientLogger::Name, &ClientLogger::Name, &ClientLogger::Name, category, level }
    const Call calls[] = {
        CALL(BizDebug, eCategoryBiz, eLevelDebug),
        CALL(BizInfo, eCategoryBiz, eLevelInfo),
        CALL(BizWarning, eCategoryBiz, eLevelWarning),
        CALL(BizError, eCategoryBiz, eLevelError),
        CALL(BizFatal, eCategoryBiz, eLevelFatal),
        CALL(UIDebug, eCategoryUI, eLevelDebug),
        CALL(UIInfo, eCategoryUI, eLevelInfo),
        CALL(UIWarning, eCategoryUI, eLevelWarning),
        CALL(UIError, eCategoryUI, eLevelError),
        CALL(UIFatal, eCategoryUI, eLevelFatal),
        CALL(CommDebug, eCategoryComm, eLevelDebug),
        CALL(CommWarning, eCategoryComm, eLevelWarning),
        CALL(CommError, eCategoryComm, eLevelError),
        CALL(CommFatal, eCategoryComm, eLevelFatal),
        CALL(Fatal, eCategoryFatal, eLevelFatal),
    };
#undef CALL
    for (const Call& c : calls) {
        const std::vector<std::wstring> got = LoggedBy([&] {
            c.one(L"one");
            c.three(L"sub", L"three", L"detail");
            c.two(L"two", L"detail2");
        });
        // With two arguments the first is the summary and the second the detail; a sub-category
        // can be given just in the three-argument form, where it comes first.
        const std::vector<std::wstring> expected = {
            Xml(c.category, L"", c.level, L"one", L""),
            Xml(c.category, L"sub", c.level, L"three", L"detail"),
            Xml(c.category, L"", c.level, L"two", L"detail2"),
        };
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(ClientLogger, ErrorCodeFormWritesTheCodeAsSignedDecimal) {
    logtest::FixedClockScope clock;
    const std::vector<std::wstring> got = LoggedBy([] {
        ClientLogger::BizError(L"QzAPI", L"Logon failed", 5);
        // Codes with the top bit set come out negative: 0x80000000 is read as 2^31 - 2^32 =
        // -2147483648.
        ClientLogger::UIError(L"", L"s", 0xFFFFFFFFu);
        ClientLogger::CommError(L"c", L"s", 0x80000000u);
        ClientLogger::BizError(L"z", L"s", 0);  // 0 is a code, not a null text
    });
    const std::vector<std::wstring> expected = {
        Xml(eCategoryBiz, L"QzAPI", eLevelError, L"Logon failed", L"Error Code:5"),
        Xml(eCategoryUI, L"", eLevelError, L"s", L"Error Code:-1"),
        Xml(eCategoryComm, L"c", eLevelError, L"s", L"Error Code:-2147483648"),
        Xml(eCategoryBiz, L"z", eLevelError, L"s", L"Error Code:0"),
    };
    EXPECT_EQ(got, expected);
}

TEST(ClientLogger, LoginCallsCommInfoAndWrite) {
    logtest::FixedClockScope clock;
    const std::vector<std::wstring> got = LoggedBy([] {
        // None of the three CommInfo forms leaves a record, so the six calls here give three.
        ClientLogger::CommInfo(L"never");
        ClientLogger::CommInfo(L"sub", L"never", L"never");
        ClientLogger::CommInfo(L"never", L"never");
        // Both login results share one category; the sub-category "Failed" or "Success" and the
        // level tell them apart.
        ClientLogger::LoginFailed(L"bad", L"why");
        ClientLogger::LoginSuccess(L"good", L"");
        ClientLogger::Write(eCategoryDovrel, L"stat", eLevelInfo, L"clicked", L"n=1");
    });
    const std::vector<std::wstring> expected = {
        Xml(eCategoryLogin, L"Failed", eLevelError, L"bad", L"why"),
        Xml(eCategoryLogin, L"Success", eLevelInfo, L"good", L""),
        Xml(eCategoryDovrel, L"stat", eLevelInfo, L"clicked", L"n=1"),
    };
    EXPECT_EQ(got, expected);
}

TEST(ClientLogger, NothingIsWrittenBeforeStartOrAfterStop) {
    logtest::FixedClockScope clock;
    logtest::Captured::Take();
    // Guards the premise of the test: a logger left running by an earlier one would make the calls
    // below meaningless.
    ASSERT_FALSE(ClientLogger::IsStarted());
    ClientLogger::BizError(L"before");
    // A change of type needs a running logger; -1 reports that there is none, unlike the -5 for a
    // missing callback in the next test.
    EXPECT_EQ(ClientLogger::ChangeLoggerType(qzsys::qz_log_type_api, &logtest::Captured::Callback),
              -1);
    ASSERT_TRUE(ClientLogger::InitClientLogger(
        Config(L"", qzsys::qz_log_type_api, &logtest::Captured::Callback)));
    ClientLogger::BizError(L"during");
    ClientLogger::TermClientLogger();
    ClientLogger::TermClientLogger();  // a second stop does nothing
    ClientLogger::BizError(L"after");
    // Just "during" arrives, so a record written before the start is dropped, not kept for later
    // delivery.
    EXPECT_EQ(logtest::Captured::Take(),
              std::vector<std::wstring>{Xml(eCategoryBiz, L"", eLevelError, L"during", L"")});
}

TEST(ClientLogger, StartSettingsAreChecked) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    // A callback logger alone is useless without a callback, so the start is refused; type 4 is
    // refused even with one.
    EXPECT_FALSE(ClientLogger::InitClientLogger(Config(L"", qzsys::qz_log_type_api, nullptr)));
    EXPECT_FALSE(ClientLogger::InitClientLogger(Config(L"", 4, &logtest::Captured::Callback)));
    EXPECT_FALSE(ClientLogger::IsStarted());

    // Both loggers without a callback: the files are written, the callback logger stays silent.
    const std::wstring logDir = dir.wide() + L"/logs";
    ASSERT_TRUE(ClientLogger::InitClientLogger(Config(logDir.c_str(), 3, nullptr)));
    ClientLogger::UIWarning(L"to the file");
    // Unlike at the start with type 3, no file logger would remain to do the work here, so the
    // missing callback is an error.
    EXPECT_EQ(ClientLogger::ChangeLoggerType(qzsys::qz_log_type_api, nullptr), -5);
    ClientLogger::TermClientLogger();
    // The category selects the file, UI.log, inside a directory named after the fixed time.
    // Reading comes after the stop so that the record has been written.
    EXPECT_EQ(logtest::ReadRecordsWithPython(dir.path() / "logs" / "2026-01-02 03.04.05" / "UI.log")
                  .size(),
              1u);
}

TEST(ClientLogger, SecondStartTakesTheNewSettings) {
    logtest::FixedClockScope clock;
    logtest::TempDir dir;
    const std::wstring first = dir.wide() + L"/first", second = dir.wide() + L"/second";
    ASSERT_TRUE(ClientLogger::InitClientLogger(Config(first.c_str(), 1, nullptr)));
    ClientLogger::BizInfo(L"one");
    // No stop in between: the second start succeeds on a running logger and replaces its directory
    // and level mask. Mask 8 still admits errors.
    ASSERT_TRUE(ClientLogger::InitClientLogger({second.c_str(), L"", 8, 20, 1, nullptr}));
    ClientLogger::BizInfo(L"two");  // below the new level mask: Talvex.log only
    ClientLogger::BizError(L"three");
    ClientLogger::TermClientLogger();
    const fs::path run = "2026-01-02 03.04.05";
    auto count = [](const fs::path& file) {
        // A missing file counts as 0, because the first directory may hold no record if "one" was
        // still queued at the switch.
        return fs::exists(file) ? logtest::ReadRecordsWithPython(file).size() : 0;
    };
    const size_t inFirst = count(dir.path() / "first" / run / "Talvex.log");
    const size_t inSecond = count(dir.path() / "second" / run / "Talvex.log");
    // "one" may still have been queued when the settings changed; nothing is lost either way.
    EXPECT_EQ(inFirst + inSecond, 3u);
    EXPECT_GE(inSecond, 2u);
    // No exact count is asked of this file. The test checks that "three" comes last and that "two"
    // is absent, which holds wherever "one" went.
    std::vector<std::string> biz =
        logtest::ReadRecordsWithPython(dir.path() / "second" / run / "Biz.log");
    ASSERT_FALSE(biz.empty());
    EXPECT_NE(biz.back().find("|three|"), std::string::npos);
    EXPECT_EQ(
        std::count_if(biz.begin(), biz.end(),
                      [](const std::string& r) { return r.find("|two|") != std::string::npos; }),
        0);
}

TEST(ClientLogger, RegisteredSecretsNeverReachTheHost) {
    logtest::FixedClockScope clock;
    // Registered before the logger starts, so the registration has to survive the start.
    ClientLogger::RegisterSecret(L"9fbe2ffdb6bf8ba1");
    std::vector<std::wstring> got = LoggedBy(
        [] { ClientLogger::BizDebug(L"digest is 9fbe2ffdb6bf8ba1", L"<x>9fbe2ffdb6bf8ba1</x>"); });
    // Comes after the logger has stopped, so no queued record can go out unmasked, and keeps the
    // registration from carrying over into later tests.
    ClientLogger::ForgetSecret(L"9fbe2ffdb6bf8ba1");
    // The value is replaced in both summary and detail, also between markup tags, and the text
    // around it stays.
    EXPECT_EQ(got, std::vector<std::wstring>{
                       Xml(eCategoryBiz, L"", eLevelDebug, L"digest is ***", L"<x>***</x>")});
}

}  // namespace
