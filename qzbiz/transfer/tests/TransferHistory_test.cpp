/*
 * Saves finished transfers through the history manager and reads the resulting database with the
 * sqlite3 command line tool. The fixture points the cache path at a temporary directory and sets
 * the client ability before the session is initialized, as the account's database is created below
 * that path. Saving is asynchronous, so the history has to be shut down before the rows are
 * queried.
 */
#include "qzbiz/transfer/TransferHistory.h"

#include <gtest/gtest.h>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzbiz;

// Runs in a separate process, so it sees what has reached the database file and nothing the
// session still holds in memory.
std::string Sql(const std::string& file, const std::string& sql) {
    auto r = qzsys_test::run({"sqlite3", "-batch", file, sql});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

class TransferHistoryThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(dir_.path().string()) +
                                     L"/");
        Ability().SetClientConstantAbility(0x2000000);
    }
    void TearDown() override {
        Ability().SetClientConstantAbility(saved_);
        // Both settings are process-wide: the ability gets its old value back, and the path stops
        // naming a directory that is about to be deleted.
        persistence::init_cache_path(std::wstring());
    }
    static CClientConstantAbility& Ability() {
        return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    }
    // Read while the fixture is constructed, before SetUp overwrites the value.
    uint32_t saved_ = Ability().GetClientConstantAbility();
    qzsys_test::TempDir dir_;
    qzbiz_test::MainThreadQueue mainThread_;
    // Declared last and so destroyed first, while the queue and the directory still exist.
    CSession session_;
};

TEST_F(TransferHistoryThreaded, FinishedFilesAndFoldersEachKeepARecord) {
    TAccountData account;
    account.m_internalId = L"9002";
    account.m_idType = ACCOUNT_ID_MOBILE_NO;
    ASSERT_EQ(session_.Initialize(18, account), 0);
    auto me = std::make_shared<CUser>();
    me->SetInternalId(L"9002");
    me->SetDisplayName(L"Me");
    me->SetUri(L"sip:9002@example");
    session_.GetUserManager().SetCurrentUser(me);
    CHistoryManager& history = session_.GetHistoryManager();
    ASSERT_TRUE(history.Initialize());

    auto ann = std::make_shared<CPerson>();
    ann->SetUri(L"sip:555@example");
    ann->SetDisplayName(L"Ann");
    const qzsys::CPcTime now = qzsys::CPcTime::Now();
    // Sent file, received folder, and two more files within the same second.
    EXPECT_TRUE(SaveTransferHistory(history, {true, false, L"/home/me/a.txt", me, {ann}}, now));
    // The leading flags are sent and folder, followed by the path, the sender and the receivers.
    EXPECT_TRUE(SaveTransferHistory(history, {false, true, L"/home/me/in/photos", ann, {me}}, now));
    EXPECT_TRUE(SaveTransferHistory(history, {true, false, L"/home/me/a.txt", me, {ann}}, now));
    EXPECT_TRUE(SaveTransferHistory(history, {false, false, L"/home/me/in/b.bin", ann, {me}}, now));
    EXPECT_EQ(history.UnInitialize(), 0);  // returns once the saves have run

    // Files are stored as type 16 and folders as 64, with status 1 for sent and 3 for received.
    // The two a.txt rows are equal in all three columns and must both be there.
    EXPECT_EQ(
        Sql(dir_.file("9002/_History.dat"),
            "select messagetype, status, body from message order by messagetype, status, body"),
        "16|1|/home/me/a.txt\n16|1|/home/me/a.txt\n16|3|/home/me/in/b.bin\n"
        "64|3|/home/me/in/photos\n");
    // Four different ids are needed although both a.txt saves share path, people and time, so an
    // id derived from these alone would collide.
    EXPECT_EQ(Sql(dir_.file("9002/_History.dat"),
                  "select count(distinct messageid), min(length(messageid)) from message"),
              "4|32\n");
}

}  // namespace
