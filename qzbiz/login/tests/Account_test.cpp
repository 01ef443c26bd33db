// Stored accounts: "Accounts.dat" read back by python3 (the data-file envelope
// undone by hand), digests looked up with secret-tool in a private keyring,
// and the per-user files that go with a forgotten account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/CredentialStore.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/AccountCache.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/keyring/PrivateKeyring.h"

namespace {

using namespace qzbiz;
namespace fs = std::filesystem;
namespace txt = qzsys::txtutil;

// Undoes the envelope (BOM, U+0001, Base64, the gzip-style frame with its
// zero CRC, which gzip itself refuses) and prints the document's UTF-8 text.
constexpr const char* kDecodeDataFile =
    "import base64,sys,zlib\n"
    "raw=open(sys.stdin.read(),'rb').read()\n"
    "assert raw[:3]==b'\\xef\\xbb\\xbf', 'no byte-order mark'\n"
    "text=raw[3:].decode('utf-8')\n"
    "assert text[0]=='\\x01', 'no envelope marker'\n"
    "data=base64.b64decode(text[1:], validate=True)\n"
    "sys.stdout.write(zlib.decompressobj(-15).decompress(data[10:-8]).decode('utf-8'))\n";

// Writes a document in the envelope, as an older client would have.
constexpr const char* kEncodeDataFile =
    "import base64,sys,zlib,struct\n"
    "path,doc=sys.stdin.read().split('\\n',1)\n"
    "body=doc.encode('utf-8')\n"
    "c=zlib.compressobj(9,zlib.DEFLATED,-15)\n"
    "frame=b'\\x1f\\x8b\\x08\\x00'+b'\\x00'*6+c.compress(body)+c.flush()+struct.pack('<II',0,len("
    "body))\n"
    "open(path,'wb').write(b'\\xef\\xbb\\xbf'+('\\x01'+base64.b64encode(frame).decode()).encode('"
    "utf-8'))\n";

// Gives each test a cache folder of its own and a private keyring. The file is read and written
// through Python, so that an error shared by the writing and reading code of the cache can't hide.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The skip returns from SetUp and keeps the test body from running, so no digest is stored
        // without the private keyring.
        if (talvex::testing::SharedPrivateKeyring(&why) == nullptr) GTEST_SKIP() << why;
        // The cache is a subfolder, which leaves room beside it for the second cache folder and
        // the file outside that two of the tests need.
        root_ = dir_.path() / "cache";
        fs::create_directories(root_);
        // The cache path is global to the process, which is why TearDown clears it.
        persistence::init_cache_path(txt::convert_utf8_to_wcs(root_.string()) + L"/");
    }
    void TearDown() override { persistence::init_cache_path(std::wstring()); }

    std::string AccountsFile() const { return (root_ / "Accounts.dat.xml").string(); }

    std::string DecodedAccounts() const {
        const auto result = qzsys_test::python(kDecodeDataFile, AccountsFile());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    // The path goes on the first line of the input and the script splits there once, so the
    // document itself may contain line breaks.
    void WriteLegacyAccounts(const std::string& document) {
        const auto result = qzsys_test::python(kEncodeDataFile, AccountsFile() + "\n" + document);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // What secret-tool finds for the key; "" when nothing.
    static std::string StoredDigest(const std::string& key) {
        // The cache queues its writes to the store's thread; they land in order.
        EXPECT_TRUE(platform::WaitForQueuedCredentials(std::chrono::seconds(30)));
        // Only the output is used: for a missing entry secret-tool prints nothing, which gives the
        // empty string.
        return qzsys_test::run(
                   {"secret-tool", "lookup", "entry", CAccountCache::kDigestEntry, "account", key})
            .out;
    }

    // The values are derived from the id, so accounts are easy to tell apart: 7001 gets the mobile
    // number 1387001 and the digest d1gest7001. The common start of the digests lets a test search
    // a file for all of them at once.
    static TAccountData Account(const std::wstring& id, const std::wstring& internalId,
                                bool remember) {
        TAccountData a;
        a.m_accountId = id;
        a.m_mobileNo = L"138" + id;
        a.m_internalId = internalId;
        a.m_passwordDigest = L"d1gest" + id;
        a.m_domain = L"talvex.example";
        a.m_serviceAddress = L"sip:" + id + L"@talvex.example;p=1";
        a.m_presence = 400;
        a.m_autoLogin = true;
        a.m_rememberPassword = remember;
        a.m_idType = ACCOUNT_ID_TALVEX_NO;
        return a;
    }

    qzsys_test::TempDir dir_;
    fs::path root_;
};

TEST_F(AccountTest, DigestLivesOnlyInTheCredentialStoreAndOnlyWhenRemembered) {
    CAccountCache cache;
    // The order counts: 7002 is saved last and so becomes the last id in the file.
    cache.SaveAccoutToCache(Account(L"7001", L"71", true));
    cache.SaveAccoutToCache(Account(L"7002", L"72", false));

    const std::string xml = DecodedAccounts();
    // Python reads every account, and no password attribute holds anything.
    const auto check = qzsys_test::python(
        "import sys,xml.etree.ElementTree as E\n"
        "r=E.fromstring(sys.stdin.read())\n"
        "out=[r.tag, r.get('lastid')]\n"
        "for a in r: out.append('%s|%s|%s|%s|[%s]|%s|%s|%s|%s' % (a.get('id'),a.get('mobile'),"
        "a.get('uri'),a.get('internalId'),a.get('password'),a.get('presence'),a.get('autoLogin'),"
        "a.get('remeberPassword'),a.get('idtype')))\n"
        "sys.stdout.write('\\n'.join(out))\n",
        xml);
    EXPECT_EQ(check.out,
              "Accounts\n7002\n"
              "7001|1387001|sip:7001@talvex.example;p=1|71|[]|400|1|1|1\n"
              "7002|1387002|sip:7002@talvex.example;p=1|72|[]|400|1|0|1");
    // The search covers the whole document, so a digest would also be found outside the password
    // attribute.
    EXPECT_EQ(xml.find("d1gest"), std::string::npos);
    EXPECT_EQ(StoredDigest("7001"), "d1gest7001");
    EXPECT_EQ(StoredDigest("7002"), "");

    // Read back from the file and the store: the same records (the domain is
    // not kept by the file).
    CAccountCache again;
    // A second cache object has nothing in memory, so what it returns must come from the file and
    // the credential store.
    again.LoadCacheFromPersistence();
    ASSERT_TRUE(again.IsCacheLoaded());
    EXPECT_EQ(again.GetLastLoginId(), L"7002");
    ASSERT_EQ(again.GetLoginAccountsCache().size(), 2u);
    TAccountData a;
    ASSERT_TRUE(again.TryGetLoginAccountCache(L"7001", a));
    // The expected record is built by the same helper and compared field by field, leaving out the
    // domain.
    TAccountData expected = Account(L"7001", L"71", true);
    EXPECT_EQ(a.m_accountId, expected.m_accountId);
    EXPECT_EQ(a.m_mobileNo, expected.m_mobileNo);
    EXPECT_EQ(a.m_internalId, expected.m_internalId);
    EXPECT_EQ(a.m_passwordDigest, expected.m_passwordDigest);
    EXPECT_EQ(a.m_serviceAddress, expected.m_serviceAddress);
    EXPECT_EQ(a.m_presence, 400);
    EXPECT_TRUE(a.m_autoLogin);
    EXPECT_TRUE(a.m_rememberPassword);
    EXPECT_EQ(a.m_idType, ACCOUNT_ID_TALVEX_NO);
    ASSERT_TRUE(again.TryGetLoginAccountCache(L"7002", a));
    EXPECT_EQ(a.m_passwordDigest, L"");

    // Turning remember off takes the digest out of the store.
    again.SaveAccoutToCache(Account(L"7001", L"71", false));
    EXPECT_EQ(StoredDigest("7001"), "");
}

TEST_F(AccountTest, KeysLastIdAndReplacement) {
    CAccountCache cache;
    TAccountData mobile = Account(L"7101", L"", true);
    // The id type decides the key. This account is filed under its mobile number 1387101, and its
    // account id 7101 finds nothing.
    mobile.m_idType = ACCOUNT_ID_MOBILE_NO;
    cache.SaveAccoutToCache(mobile);
    TAccountData found;
    EXPECT_FALSE(cache.TryGetLoginAccountCache(L"7101", found));
    EXPECT_TRUE(cache.TryGetLoginAccountCache(L"1387101", found));

    cache.SaveAccoutToCache(Account(L"7102", L"", true));
    TAccountData changed = Account(L"7102", L"", true);
    changed.m_presence = 100;
    // Saving the mobile account again makes it the last one, so the following save of 7102 has to
    // take that place back while replacing its record. The count stays at two.
    cache.SaveAccoutToCache(mobile);
    cache.SaveAccoutToCache(changed);
    EXPECT_EQ(cache.GetLastLoginId(), L"7102");
    ASSERT_TRUE(cache.TryGetLoginAccountCache(L"7102", found));
    EXPECT_EQ(found.m_presence, 100);
    EXPECT_EQ(cache.GetLoginAccountsCache().size(), 2u);

    // The account id is empty and the id type asks for it, so there is no key, although the mobile
    // number isn't empty. Such an account is ignored and the last id stays as it was.
    TAccountData nokey = Account(L"", L"", true);
    cache.SaveAccoutToCache(nokey);
    EXPECT_EQ(cache.GetLoginAccountsCache().size(), 2u);
    EXPECT_EQ(cache.GetLastLoginId(), L"7102");
}

// An unload forgets the accounts stored before any file was read as well as loaded ones: a
// load from another cache folder then lists only that folder's accounts.
TEST_F(AccountTest, UnloadingForgetsEveryAccountUntilTheNextLoad) {
    CAccountCache cache;
    cache.SaveAccoutToCache(Account(L"7201", L"", true));
    ASSERT_FALSE(cache.IsCacheLoaded()) << "no file was there to load";
    // Clears the memory only. The last part of the test finds the account again in the file under
    // the first folder.
    cache.UnloadCache();
    EXPECT_TRUE(cache.GetLoginAccountsCache().empty());
    EXPECT_EQ(cache.GetLastLoginId(), L"");

    const fs::path other = dir_.path() / "other";
    fs::create_directories(other);
    // The second folder is empty, so an account listed after this load could only be left over
    // from before.
    persistence::init_cache_path(txt::convert_utf8_to_wcs(other.string()) + L"/");
    cache.LoadCacheFromPersistence();
    EXPECT_TRUE(cache.GetLoginAccountsCache().empty());

    persistence::init_cache_path(txt::convert_utf8_to_wcs(root_.string()) + L"/");
    cache.LoadCacheFromPersistence();
    TAccountData found;
    EXPECT_TRUE(cache.TryGetLoginAccountCache(L"7201", found));
    EXPECT_EQ(cache.GetLastLoginId(), L"7201");
}

TEST_F(AccountTest, OlderFilesAreReadWithoutLosingAccounts) {
    // Four records for three keys, with a comment between them. The twice-given presence attribute
    // is not well-formed XML, so a strict parser would refuse the whole file.
    WriteLegacyAccounts(
        "<Accounts>"
        "<Account id=\"7203\" password=\"legacy7203\" remeberPassword=\"1\" idtype=\"1\" "
        "internalId=\"73\"/>"
        "<!-- a note an older client left -->"
        "<Account id=\"7201\" internalId=\"../../victim\" idtype=\"1\"/>"
        "<Account id=\"7203\" presence=\"100\" idtype=\"1\"/>"
        "<Account id=\"7202\" presence=\"0\" presence=\"150\" idtype=\"1\"></Account>"
        "</Accounts>");
    CAccountCache cache;
    cache.LoadCacheFromPersistence();
    ASSERT_TRUE(cache.IsCacheLoaded());
    EXPECT_EQ(cache.GetLoginAccountsCache().size(), 3u);
    TAccountData a;
    ASSERT_TRUE(cache.TryGetLoginAccountCache(L"7203", a));
    // An older file can hold the digest itself; it is taken over from the password attribute.
    EXPECT_EQ(a.m_passwordDigest, L"legacy7203");
    // The first record of 7203 has no presence and so gets 0. The 100 from the later record must
    // not be merged into it.
    EXPECT_EQ(a.m_presence, 0) << "the first record of a key stays";
    ASSERT_TRUE(cache.TryGetLoginAccountCache(L"7201", a));
    EXPECT_EQ(a.m_internalId, L"") << "an id that could leave the cache folder is dropped";
    ASSERT_TRUE(cache.TryGetLoginAccountCache(L"7202", a));
    EXPECT_EQ(a.m_presence, 150) << "the last of a repeated attribute";

    // Without lastid the next save names the smallest key; the legacy digest
    // moves into the store and out of the file.
    cache.SaveCacheToPersistence();
    const std::string xml = DecodedAccounts();
    // The file lists 7203 first, so the order of records doesn't decide: 7201 is the smallest of
    // the three keys.
    EXPECT_NE(xml.find("lastid=\"7201\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("legacy7203"), std::string::npos);
    EXPECT_EQ(StoredDigest("7203"), "legacy7203");
}

// Compares the folder's contents before and after each removal, so a file deleted by mistake shows
// up as well as one left behind.
TEST_F(AccountTest, RemovingAnAccountDeletesExactlyTheFilesAskedFor) {
    using namespace persistence;
    // Fills the folder for one internal id with the categories 0 to 11 and a portrait.
    auto makeAll = [&](const std::wstring& id) {
        for (int category = 0; category <= 11; ++category)
            ASSERT_TRUE(save_persistence_user_data(category, L"<x/>", id));
        ASSERT_TRUE(save_user_portrait(id, L"42", 7, "img"));
    };
    // Returns an empty set when the folder doesn't exist.
    auto present = [&](const std::wstring& id) {
        std::set<std::string> names;
        const fs::path folder = root_ / txt::convert_wcs_to_utf8(id);
        if (!fs::exists(folder)) return names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    };
    CAccountCache cache;
    cache.SaveAccoutToCache(Account(L"7301", L"81", true));
    cache.SaveAccoutToCache(Account(L"7302", L"82", true));
    cache.SaveAccoutToCache(Account(L"7303", L"83", true));
    cache.SaveAccoutToCache(Account(L"7304", L"84", true));
    makeAll(L"81");
    makeAll(L"82");
    makeAll(L"83");
    // This account gets only files that option 14 deletes, so that its folder ends up empty.
    for (int c : {3, 4, 5, 9}) ASSERT_TRUE(save_persistence_user_data(c, L"<x/>", L"84"));

    const std::set<std::string> all = present(L"81");
    // Builds the expected set from the full one. The count of 1 catches a misspelt name or a file
    // that was never there, which would otherwise go unnoticed.
    auto without = [&](std::set<std::string> names, std::vector<std::string> gone) {
        for (const auto& g : gone) EXPECT_EQ(names.erase(g + ".xml"), 1u) << g;
        return names;
    };

    // Even with option 0 the user info file goes with the account.
    EXPECT_TRUE(cache.RemoveAccountFromCache(L"7301", 0));
    EXPECT_EQ(present(L"81"), without(all, {"_UserInfo.dat"}));

    // The option is a sum of bits. 6 is 2 plus 4 and takes the history and both contact files in
    // addition; 14 below adds 8.
    EXPECT_TRUE(cache.RemoveAccountFromCache(L"7302", 6));
    EXPECT_EQ(present(L"82"), without(all, {"_UserInfo.dat", "_History.dat", "_Contacts.dat",
                                            "_ContactsInfo.dat"}));

    // Everything listed goes; the group members and portraits keep the folder.
    EXPECT_TRUE(cache.RemoveAccountFromCache(L"7303", 14));
    EXPECT_EQ(present(L"83"), (std::set<std::string>{"_PGMemberInfo.dat.xml", "Portrait"}));

    // A folder left empty goes too; the last id (7304) is forgotten with it.
    EXPECT_EQ(cache.GetLastLoginId(), L"7304");
    EXPECT_TRUE(cache.RemoveAccountFromCache(L"7304", 14));
    EXPECT_FALSE(fs::exists(root_ / "84"));
    EXPECT_EQ(cache.GetLastLoginId(), L"");
    EXPECT_EQ(StoredDigest("7304"), "");
    EXPECT_TRUE(cache.GetLoginAccountsCache().empty());
    // With no last id the attribute is left out of the file and not written with an empty value.
    EXPECT_EQ(DecodedAccounts().find("lastid"), std::string::npos);

    // Both removals find nothing to remove: the first account is already gone, and the second
    // cache was never loaded.
    EXPECT_FALSE(cache.RemoveAccountFromCache(L"7304", 0));
    CAccountCache unloaded;
    EXPECT_FALSE(unloaded.RemoveAccountFromCache(L"7301", 0));
}

// The internal id names the folder that a removal deletes from, so an id with path parts could
// reach files elsewhere.
TEST_F(AccountTest, IdsThatCouldLeaveTheCacheFolderAreRefused) {
    // A file beside the cache folder that a crafted id would name.
    const fs::path victim = dir_.path() / "victim";
    fs::create_directories(victim);
    std::ofstream(victim / "_UserInfo.dat.xml") << "keep";
    // A path to the neighbouring folder, one into a subfolder, the parent folder itself and one
    // with a backslash.
    for (const std::wstring id : {L"../victim", L"a/b", L"..", L"x\\y"}) {
        CAccountCache cache;
        TAccountData account = Account(L"7401", id, true);
        cache.SaveAccoutToCache(account);
        TAccountData stored;
        ASSERT_TRUE(cache.TryGetLoginAccountCache(L"7401", stored));
        // Only the internal id is dropped; the account is still stored under its key 7401.
        EXPECT_EQ(stored.m_internalId, L"");
        cache.LoadCacheFromPersistence();  // a store into a cache never loaded
        // Option 14 asks for the widest deletion used in these tests, and the file beside the
        // cache folder must still outlast it.
        EXPECT_TRUE(cache.RemoveAccountFromCache(L"7401", 14));
        EXPECT_TRUE(fs::exists(victim / "_UserInfo.dat.xml"));
    }
}

}  // namespace
