/*
 * Runs several prepared requests on the one background thread of CHttpMultiController and checks
 * their results from the test thread. A request is prepared with Request(..., false), handed over
 * with AddRequest together with a key and a completion, and read again only after that completion
 * has been counted. CCompletions is the meeting point of the two threads: its mutex guards the
 * record of finished keys, and its condition variable wakes the waiting test. Init has to come
 * before AddRequest, and Term ends the thread and drops what is still running.
 */
#include "qzsys/HttpMultiController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "testing/http/HttpServersTest.h"

namespace qzsys::http {
namespace {

// Collects completions from the controller's thread.
class CCompletions {
public:
    // The returned function keeps a plain pointer to this object, so the object has to live until
    // the last completion has run.
    CHttpMultiController::Completion Callback() {
        return [this](const std::wstring& key, bool finished) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done[key] = finished;
            m_order.push_back(key);
            m_changed.notify_all();
        };
    }
    // The count is the total since construction, not since the previous wait. The condition is
    // tested under the lock before sleeping, so completions that came earlier are not missed; the
    // result is false when the limit passes first.
    bool WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_order.size() >= count; });
    }
    std::vector<std::wstring> Order() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, which the caller can read while further completions
        // arrive.
        return m_order;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::wstring, bool> m_done;
    std::vector<std::wstring> m_order;
};

class HttpMultiControllerThreaded : public talvex::testing::CHttpServersTest {
protected:
    std::shared_ptr<CHttpRequest> Prepared(const std::string& server, const std::string& path) {
        // The false passed to Request below prepares the transfer without running it, since that
        // is the controller's part. EXPECT_TRUE is used because the ASSERT macros return without a
        // value and do not compile in a function that has a result.
        auto request = std::make_shared<CHttpRequest>();
        EXPECT_TRUE(
            request->Request(m_servers->WUrl(server, path), comm::REQUEST_METHOD_GET, false));
        return request;
    }
};

TEST_F(HttpMultiControllerThreaded, RunsTransfersTogetherAndReportsEach) {
    CHttpMultiController controller;
    ASSERT_TRUE(controller.Init());
    ASSERT_TRUE(controller.Init());  // a second Init keeps the running thread
    CCompletions completions;
    // Four different transfers share the thread: plain HTTP, a large body over TLS, a reply with
    // cookies and a port that refuses the connection.
    auto hello = Prepared("http", "/hello");
    auto large = Prepared("https", "/large.bin");
    auto cookie = Prepared("https", "/cookie");
    auto refused = Prepared("closed", "/");
    ASSERT_TRUE(controller.AddRequest(hello, L"hello", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(large, L"large", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(cookie, L"cookie", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(refused, L"refused", completions.Callback()));
    // The requests belong to the controller's thread until their completions are in, so nothing is
    // read from them before this wait ends.
    ASSERT_TRUE(completions.WaitFor(4));

    EXPECT_EQ(hello->GetHttpError(), 0);
    EXPECT_EQ(hello->GetResponseContent(), "hello");
    EXPECT_EQ(large->GetResponse()->GetContentLength(), std::stoul(m_servers->Get("large_size")));
    EXPECT_EQ(cookie->GetResponse()->GetCookie(L"ssic").m_value, L"abc123");
    // A failed transfer still completes; its request tells the failure.
    EXPECT_EQ(refused->GetHttpError(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused->GetResponse()->GetStatusCode(), 0);

    // A request that was never prepared has no transfer to run and is refused at the call itself,
    // not through the completion.
    EXPECT_FALSE(controller.AddRequest(std::shared_ptr<CHttpRequest>(new CHttpRequest), L"x",
                                       completions.Callback()));
}

TEST_F(HttpMultiControllerThreaded, RequestAddedWhileOthersRunIsServedAtOnce) {
    CHttpMultiController controller;
    ASSERT_TRUE(controller.Init());
    CCompletions completions;
    CHttpRequest reset;
    // Without the third argument Request runs the transfer to its end, so the reset has been
    // answered before the held request is added.
    ASSERT_TRUE(reset.Request(m_servers->WUrl("recorder", "/reset"), comm::REQUEST_METHOD_GET));
    ASSERT_TRUE(controller.AddRequest(Prepared("recorder", "/hold?tag=held"), L"held",
                                      completions.Callback()));
    // The held request is running; a new one must not wait for it.
    ASSERT_TRUE(
        controller.AddRequest(Prepared("http", "/hello"), L"quick", completions.Callback()));
    ASSERT_TRUE(completions.WaitFor(1));
    // The held request was added first, so this order shows that the quick one overtook it.
    EXPECT_EQ(completions.Order().front(), L"quick");

    // The release goes out from the test's own thread, outside the controller, and lets the held
    // request finish.
    CHttpRequest release;
    ASSERT_TRUE(release.Request(m_servers->WUrl("recorder", "/release"), comm::REQUEST_METHOD_GET));
    ASSERT_TRUE(completions.WaitFor(2));
    EXPECT_EQ(completions.Order().back(), L"held");
}

// The limits of each prepared request hold on the controller's thread too.
TEST_F(HttpMultiControllerThreaded, LimitsOfEachRequestHold) {
    CHttpMultiController controller;
    ASSERT_TRUE(controller.Init());
    CCompletions completions;
    // Does the work of Prepared with limits added; they are set before Request prepares the
    // transfer.
    auto Limited = [&](const std::string& server, const std::string& path, std::size_t cap,
                       std::chrono::milliseconds total) {
        auto request = std::make_shared<CHttpRequest>();
        THttpLimits limits;
        limits.m_maxResponseBytes = cap;
        limits.m_totalTimeout = total;
        request->SetLimits(limits);
        EXPECT_TRUE(
            request->Request(m_servers->WUrl(server, path), comm::REQUEST_METHOD_GET, false));
        return request;
    };
    const std::size_t large = std::stoul(m_servers->Get("large_size"));
    // Zero means no limit on the whole transfer. The cap of 1 << 20 used below is 1048576 bytes.
    const std::chrono::milliseconds none(0), brief(300);
    auto endless = Limited("recorder", "/endless-chunked", 1 << 20, none);
    auto chunked = Limited("http", "/chunked.bin", 1 << 20, none);
    // The cap equals the size of the body: a reply of exactly the allowed length still fits.
    auto fits = Limited("http", "/large.bin", large, none);
    // These two get a generous cap and a short time, so it is the 300 ms limit that ends them.
    auto slow = Limited("http", "/slow.bin", large, brief);
    auto trickle = Limited("recorder", "/trickle", large, brief);
    // All five are in progress together, so the test also shows that one transfer's limit does not
    // end its neighbours: "fits" completes without error while the others fail.
    ASSERT_TRUE(controller.AddRequest(endless, L"endless", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(chunked, L"chunked", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(fits, L"fits", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(slow, L"slow", completions.Callback()));
    ASSERT_TRUE(controller.AddRequest(trickle, L"trickle", completions.Callback()));
    ASSERT_TRUE(completions.WaitFor(5));

    EXPECT_EQ(endless->GetHttpError(), kHttpResponseTooLarge);
    // The part received before the cap was passed is not kept.
    EXPECT_EQ(endless->GetResponseContent(), "");
    EXPECT_EQ(chunked->GetHttpError(), kHttpResponseTooLarge);
    EXPECT_EQ(fits->GetHttpError(), 0);
    EXPECT_EQ(fits->GetResponse()->GetContentLength(), large);
    EXPECT_EQ(slow->GetHttpError(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(trickle->GetHttpError(), CURLE_OPERATION_TIMEDOUT);
}

// A completion that throws costs nothing but its own outcome: the thread
// lives on and serves the next transfers.
TEST_F(HttpMultiControllerThreaded, ThrowingCompletionDoesNotEndTheThread) {
    CHttpMultiController controller;
    ASSERT_TRUE(controller.Init());
    CCompletions completions;
    // Neither of these two functions reports to CCompletions, so the count below covers only
    // "after" and "later".
    auto thrower = [](const std::wstring&, bool) { throw std::runtime_error("completion failed"); };
    auto allocator = [](const std::wstring&, bool) { throw std::bad_alloc(); };
    ASSERT_TRUE(controller.AddRequest(Prepared("http", "/hello"), L"throws", thrower));
    ASSERT_TRUE(controller.AddRequest(Prepared("http", "/hello"), L"bad_alloc", allocator));
    ASSERT_TRUE(
        controller.AddRequest(Prepared("http", "/cookie"), L"after", completions.Callback()));
    ASSERT_TRUE(completions.WaitFor(1));
    // Added only once "after" has completed, that is, to a thread that has been running since
    // before the throws.
    auto later = Prepared("http", "/hello");
    ASSERT_TRUE(controller.AddRequest(later, L"later", completions.Callback()));
    ASSERT_TRUE(completions.WaitFor(2));
    EXPECT_EQ(later->GetResponseContent(), "hello");
}

TEST_F(HttpMultiControllerThreaded, TermDropsUnfinishedTransfersWithoutWaiting) {
    CCompletions completions;
    auto stalled = Prepared("recorder", "/stall");
    {
        // The inner block destroys the controller while the completions and the stalled request
        // are still there. The destructor thus runs on a controller that has already been
        // terminated.
        CHttpMultiController controller;
        ASSERT_TRUE(controller.Init());
        ASSERT_TRUE(controller.AddRequest(stalled, L"stalled", completions.Callback()));
        ASSERT_TRUE(controller.AddRequest(Prepared("recorder", "/stall"), L"stalled2",
                                          completions.Callback()));
        // The clock covers Term alone, without the time for setting up the two transfers.
        const auto start = std::chrono::steady_clock::now();
        controller.Term();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        controller.Term();  // a second Term does nothing
    }
    // Dropped transfers get no completion, not even one that reports failure, and the request
    // keeps the result of one that was never run.
    EXPECT_TRUE(completions.Order().empty());
    EXPECT_EQ(stalled->GetHttpError(), kHttpNotPerformed);
}

}  // namespace
}  // namespace qzsys::http
