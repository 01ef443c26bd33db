/*
 * Checks how CWebRequestFactoryWrapper brings request completions from worker threads to callbacks
 * on the main thread, and what is left of that once it is detached. Completions are fired from a
 * real second thread into a queue that runs when the test drains it, so the moment between
 * reporting and delivery can be examined. The later tests follow the wrapper's lifetime through
 * weak pointers.
 */
#include "qzbiz/core/WebRequestFactoryWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "qzbiz/core/tests/MainThreadQueue.h"

namespace {

using qzbiz::CSession;
using qzbiz::CWebRequestFactoryWrapper;
using qzprotocol::THttpResponseResult;

// A made-up non-null address with no CSession behind it. It serves as long as the code under these
// tests passes the pointer around without dereferencing it.
CSession* const kSession = reinterpret_cast<CSession*>(0x1000);

class WebRequestFactoryWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wrapper_->Initialize(kSession, qzprotocol::kDefaultWebUserAgent, false));
    }

    // A worker thread reports the request's completion, as the queue's workers do.
    void CompleteOnWorker(const std::shared_ptr<qzprotocol::IWebRequest>& request, int status) {
        THttpResponseResult result;
        result.m_result = qzprotocol::kWebResultSuccess;
        result.m_statusCode = status;
        const std::wstring id = request->GetIdentityID();
        // Joining at once keeps the captured references valid and guarantees that the completion
        // has been reported before the test goes on.
        std::thread([&] { wrapper_->FireRequestReturn(id, result); }).join();
    }

    // Declared before the wrapper and so destroyed after it: the queue is still there while the
    // wrapper goes away.
    qzbiz_test::MainThreadQueue main_;
    std::shared_ptr<CWebRequestFactoryWrapper> wrapper_ =
        std::make_shared<CWebRequestFactoryWrapper>();
};

TEST_F(WebRequestFactoryWrapperTest, CompletionsReachTheCallbackOnTheMainThread) {
    int status = 0;
    std::thread::id where;
    auto request = wrapper_->CreateWebRequest(
        [&](const THttpResponseResult& result) {
            status = result.m_statusCode;
            where = std::this_thread::get_id();
        },
        qzprotocol::WEB_RESPONSE_TEXT);
    ASSERT_TRUE(request);
    CompleteOnWorker(request, 204);
    // Still 0 although the worker has finished: reporting just queues the completion, and the
    // callback waits for the drain.
    EXPECT_EQ(status, 0);
    main_.Drain();
    EXPECT_EQ(status, 204);
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(WebRequestFactoryWrapperTest, AfterDetachingNoCallbackRuns) {
    int calls = 0;
    auto callback = [&](const THttpResponseResult&) { ++calls; };
    auto queuedBefore = wrapper_->CreateWebRequest(callback, qzprotocol::WEB_RESPONSE_TEXT);
    auto reportedAfter = wrapper_->CreateWebRequest(callback, qzprotocol::WEB_RESPONSE_TEXT);
    CompleteOnWorker(queuedBefore, 200);
    // Taking the count here starts it afresh, so the 0 expected below covers the second completion
    // alone.
    main_.TakeQueuedCount();

    wrapper_->UnInitialize();
    CompleteOnWorker(reportedAfter, 200);
    EXPECT_EQ(main_.TakeQueuedCount(), 0) << "a completion reported after detaching is dropped";

    // The completion queued before runs, skips the callback and queues one
    // empty function that carries the wrapper's reference into a later drain.
    std::weak_ptr<CWebRequestFactoryWrapper> weak = wrapper_;
    wrapper_.reset();
    // Queued behind the pending completion, so it runs after it and shows that the wrapper is
    // still held at that point although the test gave up its own reference.
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(
        [&] { EXPECT_FALSE(weak.expired()); });
    // Clears the count again, so that the 1 expected below is the function queued during the drain
    // itself.
    main_.TakeQueuedCount();
    main_.Drain();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(main_.TakeQueuedCount(), 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(WebRequestFactoryWrapperTest, ADetachedWrapperStillCreatesRequestsWithoutCallback) {
    wrapper_->UnInitialize();
    int calls = 0;
    auto request = wrapper_->CreateWebRequest([&](const THttpResponseResult&) { ++calls; },
                                              qzprotocol::WEB_RESPONSE_XML);
    ASSERT_TRUE(request);
    // Even a completion handed over directly finds no callback.
    wrapper_->OnRequestReturn(request->GetIdentityID(), THttpResponseResult());
    EXPECT_EQ(calls, 0);
}

TEST_F(WebRequestFactoryWrapperTest, AnUnfinishedRequestDoesNotKeepTheWrapperAlive) {
    auto request = wrapper_->CreateWebRequest([](const THttpResponseResult&) {},
                                              qzprotocol::WEB_RESPONSE_TEXT);
    std::weak_ptr<CWebRequestFactoryWrapper> weak = wrapper_;
    // The request is still in scope here, so an expired pointer proves that it holds no owning
    // reference to its factory.
    wrapper_.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
