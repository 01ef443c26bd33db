/*
 * Checks the text that log records become: the record XML, the words for levels and categories,
 * and the local-time stamps and folder names. Tests that render whole records create a
 * FixedClockScope before the CLoggingInfo, so the timestamp is known in advance. Two tests hand
 * their results or inputs to Python scripts through the logtest helpers, so that a separate
 * implementation judges the time format and the XML.
 */
#include "qzsys/Layout.h"

#include <gtest/gtest.h>

#include "qzsys/FileAppender.h"
#include "qzsys/tests/LogTestSupport.h"

namespace {

using namespace qzsys::logimpl;
using logtest::FixedClockScope;

TEST(LoggingInfo, RendersTheRecordXmlLineByLine) {
    FixedClockScope clock;
    CLoggingInfo info(eCategoryBiz, L"QzAPI", eLevelError, L"Logon failed", L"Error Code:5");
    // The category word and the second constructor argument are joined with a dot. The clock
    // stands on a whole second, so the timestamp has no fraction.
    EXPECT_EQ(info.GetXmlString(),
              L"<Record pid=\"0\" timestamp=\"2026-01-02 03:04:05\" level=\"Error\" "
              L"category=\"Biz.QzAPI\">\r\n"
              L"    <Summary>Logon failed</Summary>\r\n"
              L"    <Detail><![CDATA[Error Code:5]]></Detail>\r\n"
              L"</Record>\r\n");
}

TEST(LoggingInfo, EmptyTextsRenderAsEmptyElements) {
    FixedClockScope clock;
    CLoggingInfo info(eCategoryUI, L"", eLevelInfo, L"", L"");
    // With an empty second argument the dot is dropped as well, and an empty detail gives a plain
    // empty element instead of an empty CDATA section.
    EXPECT_EQ(info.GetXmlString(),
              L"<Record pid=\"0\" timestamp=\"2026-01-02 03:04:05\" level=\"Info\" "
              L"category=\"UI\">\r\n    <Summary/>\r\n    <Detail/>\r\n</Record>\r\n");
}

TEST(LoggingInfo, LevelAndCategoryWords) {
    // Valid levels are single bits from 1 to 16. The value 3 combines two bits, and 0 and 32 lie
    // outside the set, so these three get the fallback word.
    const std::pair<int, const wchar_t*> levels[] = {
        {1, L"Debug"},  {2, L"Info"},        {4, L"Warning"},     {8, L"Error"},
        {16, L"Fatal"}, {3, L"Error level"}, {0, L"Error level"}, {32, L"Error level"}};
    for (const auto& [value, word] : levels) {
        EXPECT_STREQ(GetLevelWord(static_cast<ELogLevel>(value)), word) << value;
    }
    // Categories, unlike levels, are numbered consecutively from 0 to 5.
    const std::pair<int, const wchar_t*> categories[] = {{0, L"UI"},
                                                         {1, L"Biz"},
                                                         {2, L"Comm"},
                                                         {3, L"Fatal"},
                                                         {4, L"Dovrel"},
                                                         {5, L"Login"},
                                                         {9, L"Error log category!"},
                                                         {-1, L"Error log category!"}};
    for (const auto& [value, word] : categories) {
        EXPECT_STREQ(GetCategoryWord(static_cast<ELogCategory>(value)), word) << value;
    }
}

TEST(LoggingInfo, TimestampMatchesPythonLocalTime) {
    // The zone has to be set before anything is formatted, since the results are local time.
    logtest::UseTestTimeZone();
    // Values are microseconds since the epoch. The 1999 one falls in the next year locally:
    // 23:59:59.5 UTC is 07:59:59.500000 on 1 January 2000 in UTC+8.
    const int64_t instants[] = {
        logtest::kFixedSecond,           // whole second: no fraction
        logtest::kFixedSecond + 1,       // one microsecond
        logtest::kFixedSecond + 999999,  // last microsecond of the second
        logtest::kFixedSecond + 120000,  // trailing zeros are kept
        0,                               // the epoch, in UTC+8
        946684799LL * 1000000 + 500000,  // the last half second of 1999 (UTC)
        2147483647LL * 1000000,          // the end of the 32-bit range
    };
    std::vector<std::string> args;
    for (int64_t t : instants) args.push_back(std::to_string(t));
    int status = 0;
    std::vector<std::string> expected =
        logtest::Lines(logtest::RunPython("timestamps.py", args, status));
    ASSERT_EQ(status, 0);
    // The loop indexes both lists together, so their sizes must agree first.
    ASSERT_EQ(expected.size(), std::size(instants));
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::wstring ours = FormatLogTimestamp(instants[i]);
        // Copying wide characters one by one into a narrow string is enough here, because a
        // timestamp is pure ASCII.
        EXPECT_EQ(std::string(ours.begin(), ours.end()), expected[i]) << instants[i];
        // Date and time take 19 characters; a fraction adds a dot and six digits, making 26.
        EXPECT_EQ(ours.size(), instants[i] % 1000000 == 0 ? 19u : 26u);
    }
}

TEST(LoggingInfo, RunFolderNameIsLocalStartTime) {
    logtest::UseTestTimeZone();
    // The fraction is dropped, and dots replace the colons, which Windows does not allow in file
    // names.
    EXPECT_EQ(FormatRunFolderName(logtest::kFixedSecond + 123456), L"2026-01-02 03.04.05");
    EXPECT_EQ(FormatRunFolderName(1274058303LL * 1000000), L"2010-05-17 09.05.03");
}

// A log file of awkward records must stay one well-formed document for an XML parser, and give
// back every text as it was logged (except characters XML cannot carry at all).
TEST(LoggingInfo, LogFileOfAwkwardRecordsParsesBackWithPython) {
    FixedClockScope clock(logtest::kFixedSecond + 250);
    logtest::TempDir dir;
    // Written as two units so that the string holds a surrogate pair even where wchar_t has 32
    // bits. The file must still carry it as one code point.
    const std::wstring smiley = {0xD83D, 0xDE00};  // U+1F600 as a surrogate pair
    struct Case {
        CLoggingInfo info;
        std::string expected;  // timestamp|level|category|summary|detail|pid
    };
    // Rows give only level to detail; the last loop adds the timestamp in front and the pid
    // behind. The text with a NUL needs its explicit length of 6, or it would end after "nul". A
    // detail containing "]]>" would close its CDATA section early if written unchanged.
    const Case cases[] = {
        {{eCategoryBiz, L"QzAPI", eLevelError, L"Logon failed", L"Error Code:5"},
         "Error|Biz.QzAPI|Logon failed|Error Code:5"},
        {{eCategoryComm, L"", eLevelInfo, L"a<b & c\n\"q\" 'x' >", L"<x>]]>&amp;</x>\r\n"},
         // An XML parser reads CR LF as one line feed, in CDATA too.
         "Info|Comm|a<b & c\\n\"q\" 'x' >|<x>]]>&amp;</x>\\n"},
        {{eCategoryUI, L"a&b\"c<", eLevelWarning, L"tab\there", L"]]]]>>]]>"},
         "Warning|UI.a&b\"c<|tab\there|]]]]>>]]>"},
        {{eCategoryFatal, L"", eLevelFatal, L"ctl\x01x\x1f", std::wstring(L"nul\0y\x0b", 6)},
         u8"Fatal|Fatal|ctl\uFFFDx\uFFFD|nul\uFFFDy\uFFFD"},
        {{eCategoryLogin, L"", static_cast<ELogLevel>(3), smiley + L" face", L""},
         u8"Error level|Login|\U0001F600 face|"},
        {{static_cast<ELogCategory>(9), smiley, eLevelDebug, L"", smiley},
         u8"Debug|Error log category!.\U0001F600||\U0001F600"},
    };
    const std::wstring file = dir.wide() + L"/awkward.log";
    {
        // The appender is destroyed at the end of this block, before Python opens the file, so
        // nothing it might hold until then is missed.
        CFileAppender appender(file);
        for (const Case& c : cases) appender.Append(c.info);
    }
    std::vector<std::string> records = logtest::ReadRecordsWithPython(dir.path() / "awkward.log");
    ASSERT_EQ(records.size(), std::size(cases)) << (records.empty() ? "" : records[0]);
    for (size_t i = 0; i < records.size(); ++i) {
        // The clock stands 250 microseconds past the second, hence the fraction .000250.
        EXPECT_EQ(records[i], "2026-01-02 03:04:05.000250|" + cases[i].expected + "|0");
    }
}

TEST(LoggingInfo, RenderingMasksCredentials) {
    FixedClockScope clock;
    // One secret sits in the summary and two in the detail, so both texts must be masked.
    CLoggingInfo info(eCategoryComm, L"", eLevelDebug, L"proxy password=hunter2 user=bob",
                      L"R P/1.1\r\nA: Digest response=\"abc\",cnonce=\"def\"\r\nL: 0\r\n");
    const std::wstring xml = info.GetXmlString();
    EXPECT_NE(xml.find(L"password=*** user=bob"), std::wstring::npos) << xml;
    // The header line is masked up to its CR LF, and the line after it survives.
    EXPECT_NE(xml.find(L"\r\nA: ***\r\nL: 0\r\n"), std::wstring::npos) << xml;
    // These strings must not occur elsewhere in the record, or the search would find harmless
    // text.
    for (const wchar_t* secret : {L"hunter2", L"abc", L"def"}) {
        EXPECT_EQ(xml.find(secret), std::wstring::npos) << xml;
    }
}

TEST(SimpleLayout, WritesTheRecordXmlAndNothingElse) {
    FixedClockScope clock;
    CLoggingInfo info(eCategoryBiz, L"x", eLevelInfo, L"s", L"d");
    std::wostringstream out;
    // Text already in the stream shows that the layout appends and does not overwrite.
    out << L"before|";
    CSimpleLayout().FormatAndAppend(out, info);
    EXPECT_EQ(out.str(), L"before|" + info.GetXmlString());
}

}  // namespace
