/*
 * Checks how asynchronous results report failure, compose their status codes and carry payloads
 * through copies, and how a version answers when it was not set. A new result counts as failed
 * until SetOk is called.
 */
#include "qzbiz/AsyncResult.h"

#include <gtest/gtest.h>

#include "qzbiz/BizVersion.h"
#include "qzbiz/Contact.h"

namespace qzbiz {
namespace {

TEST(AsyncResult, UnsetResultReadsAsFailed) {
    CAsyncResult result;
    EXPECT_FALSE(result.IsOK());
    EXPECT_EQ(result.GetStatusCode(), 1);
    EXPECT_TRUE(result.m_reasonText.empty());
    EXPECT_TRUE(result.m_referenceUrl.empty());
}

TEST(AsyncResult, CodesCompose) {
    CAsyncResult result;
    EXPECT_EQ(result.SetStatusCode(2222, ASYNC_KIND_PELQ, 404), 22222404);
    EXPECT_EQ(result.GetStatusCode(), 2222 * 10000 + 2 * 1000 + 404);
    EXPECT_EQ(result.SetStatusCode(2222, ASYNC_KIND_PELQ, 2), 22222002);
    // The kind supplies the thousands digit: 1101 with HTTP's 1 and code 500 gives 11011500, and
    // the local kind's 3 turns 1030 and 201 into 10303201.
    EXPECT_EQ(result.SetStatusCode(1101, ASYNC_KIND_HTTP, 500), 11011500);
    EXPECT_EQ(result.SetStatusCode(1030, ASYNC_KIND_LOCAL, 201), 10303201);
    EXPECT_FALSE(result.IsOK());
    result.SetOk();
    EXPECT_TRUE(result.IsOK());
    EXPECT_EQ(result.GetStatusCode(), 0);
}

TEST(AsyncResult, DerivedResultsCopyTheirPayload) {
    CAsyncGetUriResult uri;
    uri.SetUri(L"sip:1");
    uri.SetMobileNo(L"13800138000");
    uri.m_reasonText = L"refused";
    const CAsyncGetUriResult uriCopy = uri;
    EXPECT_EQ(uriCopy.GetUri(), L"sip:1");
    EXPECT_EQ(uriCopy.GetMobileNO(), L"13800138000");
    EXPECT_EQ(uriCopy.m_reasonText, L"refused");

    CAsyncBatchAddBuddyResult batch;
    auto contact = std::make_shared<CContact>();
    batch.SetContactList({contact});
    CAsyncBatchAddBuddyResult copy = batch;
    // Emptying the original after the copy proves that the copy has a list of its own.
    batch.SetContactList({});
    ASSERT_EQ(copy.GetContactList().size(), 1u);
    EXPECT_EQ(copy.GetContactList()[0], contact);  // the contact itself is shared
}

TEST(AsyncResult, EmptyCallbackIsACompletion) {
    AsyncCallback callback = empty_callback;
    CAsyncResult result;
    result.SetOk();
    callback(result);  // does nothing, and must not throw
    EXPECT_TRUE(result.IsOK());
}

// Reading an unset version gives "0", but comparing treats it as empty text. Comparison is by
// text, not by number, which is why "17" and "017" differ.
TEST(BizVersion, UnsetVersionReadsAsZeroButComparesAsEmpty) {
    CBizVersion version;
    EXPECT_EQ(version.GetVersion(), L"0");
    EXPECT_FALSE(version.GetHasServerVersion());
    EXPECT_EQ(version.Compare(L"0"), -1);
    EXPECT_EQ(version.Compare(L""), 0);
    version.SetVersion(L"17");
    EXPECT_EQ(version.GetVersion(), L"17");
    EXPECT_TRUE(version.GetHasServerVersion());
    EXPECT_EQ(version.Compare(L"17"), 0);
    EXPECT_EQ(version.Compare(L"017"), -1);
}

}  // namespace
}  // namespace qzbiz
