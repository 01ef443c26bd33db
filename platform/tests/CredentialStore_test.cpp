/*
 * Checks the credential store against a private keyring service, through its plain calls, the
 * secret-tool program and the queue. The fixture's tests need that service to be running, while
 * the test for a missing service runs in a process of its own. The queue test holds the service
 * still to show that queuing does not wait and that order is kept. Each test uses account names of
 * its own, so items left behind by one do not disturb another.
 */
#include "platform/CredentialStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "qzsys/tests/Counterpart.h"
#include "testing/keyring/PrivateKeyring.h"

namespace platform {
namespace {

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A fatal failure in SetUp makes the framework skip the test body, so no test goes on
        // without the private keyring.
        if (talvex::testing::SharedPrivateKeyring(&why) == nullptr) {
            FAIL() << "private keyring: " << why;
        }
    }
};

TEST_F(CredentialStoreTest, StoredSecretIsReadBackReplacedAndRemoved) {
    // The two non-ASCII characters take two and three bytes, so the secret is 13 bytes long and a
    // mix-up of characters and bytes would show.
    const std::string secret = "p\xC3\xA4ss w\xE2\x82\xAC rd";  // UTF-8 survives
    ASSERT_EQ(StoreCredential("proxy", "alice", secret), CREDENTIAL_OK);
    std::string read;
    ASSERT_EQ(LookupCredential("proxy", "alice", read), CREDENTIAL_OK);
    EXPECT_EQ(read, secret);

    // The real client of the service sees the same item under our attributes.
    auto tool = qzsys_test::run({"secret-tool", "lookup", "entry", "proxy", "account", "alice"});
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    // An exact comparison, so even an added line end would fail it.
    EXPECT_EQ(tool.out, secret);

    // Same entry and account as before: the store must replace the item, and the lookup must not
    // return the first secret.
    ASSERT_EQ(StoreCredential("proxy", "alice", "second"), CREDENTIAL_OK);
    ASSERT_EQ(LookupCredential("proxy", "alice", read), CREDENTIAL_OK);
    EXPECT_EQ(read, "second");

    EXPECT_EQ(RemoveCredential("proxy", "alice"), CREDENTIAL_OK);
    // A marker value shows that a failed lookup leaves the caller's string alone.
    read = "untouched";
    EXPECT_EQ(LookupCredential("proxy", "alice", read), CREDENTIAL_NOT_FOUND);
    EXPECT_EQ(read, "untouched");
    // The second removal finds nothing, which must be told apart from a successful one.
    EXPECT_EQ(RemoveCredential("proxy", "alice"), CREDENTIAL_NOT_FOUND);
}

TEST_F(CredentialStoreTest, EntriesAndAccountsAreKeptApart) {
    // Two items share the entry and two share the account, so a lookup that ignored either part
    // would return a wrong secret.
    ASSERT_EQ(StoreCredential("proxy", "bob", "one"), CREDENTIAL_OK);
    ASSERT_EQ(StoreCredential("proxy", "carol", "two"), CREDENTIAL_OK);
    ASSERT_EQ(StoreCredential("digest", "bob", "three"), CREDENTIAL_OK);
    std::string read;
    ASSERT_EQ(LookupCredential("proxy", "bob", read), CREDENTIAL_OK);
    EXPECT_EQ(read, "one");
    ASSERT_EQ(LookupCredential("proxy", "carol", read), CREDENTIAL_OK);
    EXPECT_EQ(read, "two");
    ASSERT_EQ(LookupCredential("digest", "bob", read), CREDENTIAL_OK);
    EXPECT_EQ(read, "three");
    // Removing one of bob's items must leave the one under the other entry.
    EXPECT_EQ(RemoveCredential("proxy", "bob"), CREDENTIAL_OK);
    EXPECT_EQ(LookupCredential("digest", "bob", read), CREDENTIAL_OK);
}

TEST_F(CredentialStoreTest, AnotherProgramsItemWithTheSameAttributesIsNotOurs) {
    auto tool = qzsys_test::run(
        {"secret-tool", "store", "--label=other", "entry", "shared", "account", "dave"}, "theirs");
    // Without this check a failed store by the tool would also give NOT_FOUND below, and the test
    // would prove nothing. As the item exists, the store has to tell its own items by more than
    // entry and account.
    ASSERT_EQ(tool.exit_code, 0) << tool.err;
    std::string read;
    EXPECT_EQ(LookupCredential("shared", "dave", read), CREDENTIAL_NOT_FOUND);
}

// Without a service nothing is kept and the caller hears so. The desktop
// libraries keep the first bus they met, so this runs in a fresh process.
TEST(CredentialStoreWithoutServiceDeathTest, NothingIsKeptAndTheCallerIsTold) {
    // In this style the child runs the test program afresh instead of going on from a fork, so it
    // has no bus connection from earlier tests. The changed variable stays in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-bus", 1);
            std::string read = "untouched";
            const bool told = StoreCredential("proxy", "erin", "x") == CREDENTIAL_UNAVAILABLE &&
                              LookupCredential("proxy", "erin", read) == CREDENTIAL_UNAVAILABLE &&
                              read == "untouched" &&
                              RemoveCredential("proxy", "erin") == CREDENTIAL_UNAVAILABLE;
            _exit(told ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The queued calls against a service that does not answer (held as a keyring behind its
// dialog): queuing returns at once, the caller's thread goes on, and once the service
// answers the jobs land in their order.
TEST(CredentialQueueThreadedTest, QueuedCallsNeverWaitForAHeldServiceAndLandInOrder) {
    std::string why;
    const talvex::testing::CPrivateKeyring* keyring = talvex::testing::SharedPrivateKeyring(&why);
    ASSERT_NE(keyring, nullptr) << why;
    // The starting value differs from both queued ones, so a lookup that overtook the queue would
    // be seen by its "old".
    ASSERT_EQ(StoreCredential("queued", "frank", "old"), CREDENTIAL_OK);

    keyring->Hold();
    // Releases the service on whatever way the test is left, so that a held keyring does not block
    // later tests. On the normal path this is a second Release after the explicit one.
    struct TRelease {
        const talvex::testing::CPrivateKeyring* k;
        ~TRelease() { k->Release(); }
    } release{keyring};
    // Atomic because the completion writes it on the worker thread. -1 is none of the result codes
    // (0 to 2), so it means "not called yet".
    std::atomic<int> stored{-1};
    QueueStoreCredential("queued", "frank", "first");
    QueueRemoveCredential("queued", "frank");
    QueueStoreCredential("queued", "frank", "last",
                         [&](ECredentialResult r) { stored = static_cast<int>(r); });
    std::future<TCredentialLookup> read = QueueLookupCredential("queued", "frank");
    // Nothing answers while the service is held; the queue has not run through.
    EXPECT_FALSE(WaitForQueuedCredentials(std::chrono::milliseconds(0)));
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(stored.load(), -1);
    keyring->Release();

    // Has to come after the release, since the queue cannot run through before it. The limit makes
    // a stuck queue fail the test instead of hanging it.
    ASSERT_TRUE(WaitForQueuedCredentials(std::chrono::seconds(30)));
    EXPECT_EQ(stored.load(), CREDENTIAL_OK);
    // The wait above covered the lookup too, so get does not block here.
    const TCredentialLookup found = read.get();
    EXPECT_EQ(found.result, CREDENTIAL_OK);
    EXPECT_EQ(found.secret, "last") << "the lookup queued last sees every write before it";
    QueueRemoveCredential("queued", "frank");
    // The plain lookup below does not go through the queue and could overtake the removal without
    // this wait.
    ASSERT_TRUE(WaitForQueuedCredentials(std::chrono::seconds(30)));
    std::string gone;
    EXPECT_EQ(LookupCredential("queued", "frank", gone), CREDENTIAL_NOT_FOUND);
}

}  // namespace
}  // namespace platform
