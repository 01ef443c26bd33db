/*
 * Checks how an asynchronous result carries its status code, reason and payload, how a service
 * answer becomes a refusal, and how a version's text is compared. The results start as failed with
 * code 1 and reach 0 only through SetOk, so several tests read 1 as proof that a call left the
 * result untouched.
 */
#include "qzbiz/core/AsyncResult.h"

#include <gtest/gtest.h>

#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/Contact.h"
#include "qzsys/XmlDocument.h"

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
    // The operation takes the leading digits, the kind the thousands and the code the last three:
    // 22220000 + 2000 + 404 = 22222404. A code of 2 still fills three places and ends in 002.
    EXPECT_EQ(result.SetStatusCode(2222, ASYNC_KIND_PELQ, 404), 22222404);
    EXPECT_EQ(result.GetStatusCode(), 2222 * 10000 + 2 * 1000 + 404);
    EXPECT_EQ(result.SetStatusCode(2222, ASYNC_KIND_PELQ, 2), 22222002);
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
    // Emptying the source's list after the copy shows that the copy has its own list, although
    // both lists held the same contact pointer.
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

TEST(BizVersion, UnsetVersionReadsAsZeroButComparesAsEmpty) {
    CBizVersion version;
    EXPECT_EQ(version.GetVersion(), L"0");
    EXPECT_FALSE(version.GetHasServerVersion());
    // Unset reads as "0" but is held as empty text, so only the empty string matches it. The -1
    // reports a difference and gives no order: "17" against "017" yields it as well, since the
    // comparison is of text and not of numbers.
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

namespace qzbiz {
namespace {

TEST(AsyncResult, RefusalsCarryTheServicesReason) {
    qzsys::xml::CXmlDocument body;
    body.LoadXml(
        L"<results><reason text=\"too many\" refer-url=\"http://help.example/x\"/></results>");
    CAsyncResult refused;
    EXPECT_TRUE(SetRefusalFromAnswer(refused, 2222, 494, &body));
    EXPECT_EQ(refused.GetStatusCode(), 22222494);
    EXPECT_EQ(refused.m_reasonText, L"too many");
    EXPECT_EQ(refused.m_referenceUrl, L"http://help.example/x");

    CAsyncResult conflict;
    // The root element serves as well as the document, so the reason is found from either starting
    // node.
    EXPECT_TRUE(SetRefusalFromAnswer(conflict, 2222, 409, body.RootElement()));
    EXPECT_EQ(conflict.m_reasonText, L"too many");
    CAsyncResult only494;
    // With the last argument false, 409 no longer counts as a refusal: the call returns false and
    // leaves both the code and the reason alone, even though the body holds a reason.
    EXPECT_FALSE(SetRefusalFromAnswer(only494, 2222, 409, &body, false));
    EXPECT_EQ(only494.GetStatusCode(), 1);
    EXPECT_TRUE(only494.m_reasonText.empty());

    CAsyncResult other;
    // A 404 is not taken as a refusal even with a reason in the body, so the caller must set that
    // status itself.
    EXPECT_FALSE(SetRefusalFromAnswer(other, 2222, 404, &body));
    EXPECT_EQ(other.GetStatusCode(), 1);

    // No body, or no reason in it: the code is still the refusal's.
    CAsyncResult bare;
    EXPECT_TRUE(SetRefusalFromAnswer(bare, 3001, 494, nullptr));
    EXPECT_EQ(bare.GetStatusCode(), 30012494);
    qzsys::xml::CXmlDocument partial;
    partial.LoadXml(L"<results><reason text=\"no\"/></results>");
    CAsyncResult half;
    // Each attribute is read on its own: a missing refer-url leaves the address empty and does not
    // discard the text.
    SetRefusalFromAnswer(half, 3001, 494, &partial);
    EXPECT_EQ(half.m_reasonText, L"no");
    EXPECT_TRUE(half.m_referenceUrl.empty());
}

}  // namespace
}  // namespace qzbiz
