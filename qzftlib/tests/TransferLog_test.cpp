// The engine's four logs: record format and cuts, order from two threads, the files' place
// beside the list of unfinished receives.
#include "qzftlib/TransferLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/SysHelper.h"
#include "qzsys/tests/Counterpart.h"

namespace {

// The engine's temp folder for the whole test program, registered before any engine code logs,
// so the logs of every engine test land in a fresh folder.
class EngineFolder : public ::testing::Environment {
public:
    void SetUp() override {
        std::wstring folder;
        qzftlib::CSysHelper::UTF_8ToUnicode(s_path + "/", folder);
        qzftlib::CFileTransferManager::GetInstance().SetTempPath(folder);
    }
    static std::string Path() { return s_path; }
    EngineFolder() { s_path = m_dir.path().string(); }

private:
    qzsys_test::TempDir m_dir;
    static inline std::string s_path;
};

[[maybe_unused]] auto* const g_folder = ::testing::AddGlobalTestEnvironment(new EngineFolder);

std::string Format(const std::tm& when, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string r = CTransferLog::FormatRecord(when, format, args);
    va_end(args);
    return r;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TransferLogTest, RecordHasTheLocalTimeThenTheCutMessage) {
    std::tm when{};
    when.tm_year = 2010 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 17;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    EXPECT_EQ(Format(when, "Recv thread socket error:%d currentLength:%d\r\n", 104, -1),
              "2010-12-17 09:05:03 Recv thread socket error:104 currentLength:-1\r\n");
    const std::string longText(400, 'm');
    EXPECT_EQ(Format(when, "%s", longText.c_str()),
              "2010-12-17 09:05:03 " + longText.substr(0, 299));
}

TEST(TransferLogTest, LogsLieBesideTheUnfinishedListInQueueOrder) {
    EXPECT_EQ(CTransferLog::MakeLogDirectory("/TransferV5_Socket.log"),
              EngineFolder::Path() + "/TransferV5_Socket.log");
    CTransferLog& log = CTransferLog::GetInstance();
    std::thread other([&] { log.WriteGeneralLog("from the other thread %d", 1); });
    other.join();
    log.WriteGeneralLog("then this one %d", 2);
    log.WriteFileLog("file record");
    log.Flush();
    EXPECT_TRUE(log.isEmpty());
    const std::string general = ReadAll(EngineFolder::Path() + "/TransferV5_General.log");
    const auto first = general.find("from the other thread 1\n");
    const auto second = general.find("then this one 2\n");
    ASSERT_NE(first, std::string::npos) << general;
    ASSERT_NE(second, std::string::npos) << general;
    EXPECT_LT(first, second);
    EXPECT_NE(ReadAll(EngineFolder::Path() + "/TransferV5_File.log").find("file record\n"),
              std::string::npos);
    std::ifstream package(EngineFolder::Path() + "/TransferV5_Package.log");
    EXPECT_TRUE(package.good());  // made empty even though nothing writes to it
}

// The application's log folder takes the logs; without it and without a temp
// path nothing is written, and a file never grows past its limit.
TEST(TransferLogTest, LogsGoToTheLogFolderNeverTheRootAndStayBounded) {
    CTransferLog& log = CTransferLog::GetInstance();
    auto& engine = qzftlib::CFileTransferManager::GetInstance();
    const std::wstring temp = engine.GetTempPath();
    for (const wchar_t* none : {L"", L"/"}) {
        engine.SetTempPath(none);
        EXPECT_EQ(CTransferLog::MakeLogDirectory("/TransferV5_File.log"), "");
    }
    engine.SetTempPath(temp);

    qzsys_test::TempDir logs;
    log.SetLogFolder(logs.path().string() + "/");
    EXPECT_EQ(CTransferLog::MakeLogDirectory("/TransferV5_File.log"),
              logs.path().string() + "/TransferV5_File.log");
    log.SetFileLimit(4096);
    for (int i = 0; i < 1000; ++i) log.WriteSocketLog("record %d of a flood", i);
    log.Flush();
    const std::string socket = ReadAll(logs.file("TransferV5_Socket.log"));
    EXPECT_LE(socket.size(), 4096u + 100);
    EXPECT_NE(socket.find("record 0 of a flood"), std::string::npos);
    EXPECT_NE(socket.find("log full"), std::string::npos);
    log.SetFileLimit(CTransferLog::kMaxFileBytes);
    log.SetLogFolder("");
    log.WriteGeneralLog("back beside the list");
    log.Flush();
    EXPECT_NE(
        ReadAll(EngineFolder::Path() + "/TransferV5_General.log").find("back beside the list"),
        std::string::npos);
}

}  // namespace
