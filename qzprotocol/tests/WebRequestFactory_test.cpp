#include "qzprotocol/WebRequestFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "qzsys/ClientLogger.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/XmlDocument.h"
#include "testing/http/HttpServersTest.h"

namespace qzprotocol {
namespace {

using qzsys::comm::REQUEST_METHOD_GET;
using qzsys::comm::REQUEST_METHOD_POST;
using qzsys::http::CHttpRequest;
using Clock = std::chrono::steady_clock;

// The test thread plays the main thread: the dispatcher's wake callback
// only signals it, and it drains the dispatcher itself.
std::mutex g_wakeMutex;
std::condition_variable g_woken;
int g_wakes = 0;

void Wake() {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    ++g_wakes;
    g_woken.notify_all();
}

int Wakes() {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    return g_wakes;
}

// Drains the dispatcher on this thread until `done` holds or the limit passes.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(g_wakeMutex);
        g_woken.wait_for(lock, std::chrono::milliseconds(20));
    }
}

// Log records handed to the host callback (the logging thread calls it).
std::mutex g_logMutex;
std::vector<std::wstring> g_logRecords;

void CaptureLog(const wchar_t* record) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logRecords.emplace_back(record);
}

// Results by tag, each checked to arrive on the main thread.
class CResults {
public:
    CWebRequestFactory::Callback For(const std::string& tag) {
        return [this, tag](const THttpResponseResult& result) {
            EXPECT_EQ(std::this_thread::get_id(), m_mainThread) << tag;
            EXPECT_EQ(m_results.count(tag), 0u) << tag << " delivered twice";
            m_results[tag] = result;
            m_order.push_back(tag);
        };
    }
    bool Has(const std::string& tag) const { return m_results.count(tag) > 0; }
    const THttpResponseResult& Get(const std::string& tag) { return m_results.at(tag); }
    std::size_t Count() const { return m_results.size(); }
    const std::vector<std::string>& Order() const { return m_order; }

private:
    std::thread::id m_mainThread = std::this_thread::get_id();
    std::map<std::string, THttpResponseResult> m_results;
    std::vector<std::string> m_order;
};

class WebRequestFactoryThreaded : public talvex::testing::CHttpServersTest {
protected:
    static void SetUpTestSuite() {
        CHttpServersTest::SetUpTestSuite();
        qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&Wake);
    }
    static void TearDownTestSuite() {
        qzsys::async::CQzFuncDispatcher::Instance().TermDispatcher();
        CHttpServersTest::TearDownTestSuite();
    }
    void SetUp() override {
        CHttpServersTest::SetUp();
        if (HasFatalFailure()) return;
        // A silent server is given up on after one second, not sixty.
        CHttpRequest::SetDefaultLimits({std::chrono::milliseconds(2000), std::chrono::seconds(1)});
        ASSERT_EQ(Recorder("/reset"), "reset");
        ASSERT_TRUE(m_factory.Initialize());
    }
    void TearDown() override {
        m_factory.UnInitialize();
        Recorder("/reset");
        CHttpRequest::SetDefaultLimits({});
        CHttpServersTest::TearDown();
    }

    // A direct request to the recorder from the test thread.
    std::string Recorder(const std::string& path) {
        CHttpRequest request;
        request.Request(m_servers->WUrl("recorder", path), REQUEST_METHOD_GET);
        return request.GetResponseContent();
    }
    std::string Stat(const std::string& key) {
        const std::string stats = Recorder("/stats");
        const auto at = stats.find(key + "=");
        if (at == std::string::npos) return "";
        const auto begin = at + key.size() + 1;
        return stats.substr(begin, stats.find('\n', begin) - begin);
    }
    bool WaitForStat(const std::string& key, const std::string& value) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            if (Stat(key) == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::shared_ptr<IWebRequest> Start(const std::string& tag, const std::string& server,
                                       const std::string& path,
                                       EWebResponseCategory category = WEB_RESPONSE_TEXT,
                                       bool urgent = false, bool ownThread = false) {
        auto request = m_factory.CreateWebRequest(m_results.For(tag), category, urgent, ownThread);
        EXPECT_NE(request, nullptr) << tag;
        if (request) {
            EXPECT_TRUE(request->Request(m_servers->WUrl(server, path), REQUEST_METHOD_GET)) << tag;
        }
        return request;
    }

    CWebRequestFactory m_factory;
    CResults m_results;
};

TEST_F(WebRequestFactoryThreaded, ResultsByStatusCategoryAndFailure) {
    ASSERT_TRUE(qzsys::ClientLogger::InitClientLogger(
        {L"", L"", 255, 20, qzsys::qz_log_type_api, &CaptureLog}));
    auto hello = Start("hello", "http", "/hello");
    Start("notfound", "http", "/missing");
    Start("bytes", "https", "/small1.txt", WEB_RESPONSE_BYTES);
    Start("xml", "http", "/xml", WEB_RESPONSE_XML);
    Start("notxml", "http", "/notxml", WEB_RESPONSE_XML);
    Start("cookie", "https", "/cookie");
    Start("unreachable", "closed", "/", WEB_RESPONSE_XML);
    Start("forbidden", "recorder", "/status?code=500", WEB_RESPONSE_XML);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 8; }));
    qzsys::ClientLogger::TermClientLogger();  // writes what is queued
    {
        // Only the reply that is not XML is logged; the unreachable one is not.
        std::lock_guard<std::mutex> lock(g_logMutex);
        int xmlFailures = 0;
        for (const auto& record : g_logRecords)
            if (record.find(L"xml解析失败") != std::wstring::npos) {
                ++xmlFailures;
                EXPECT_NE(record.find(L"this is"), std::wstring::npos);
            }
        EXPECT_EQ(xmlFailures, 1);
    }

    const auto& ok = m_results.Get("hello");
    EXPECT_EQ(ok.m_result, kWebResultSuccess);
    EXPECT_EQ(ok.m_statusCode, 200);
    EXPECT_EQ(ok.m_text, L"hello");
    EXPECT_EQ(ok.m_requestId, hello->GetIdentityID());
    EXPECT_EQ(ok.m_requestId.size(), 36u);
    EXPECT_EQ(ok.m_category, WEB_RESPONSE_TEXT);

    const auto& notFound = m_results.Get("notfound");
    EXPECT_EQ(notFound.m_result, kWebResultBadStatus);
    EXPECT_EQ(notFound.m_statusCode, 404);
    EXPECT_NE(notFound.m_text.find(L"<html>"), std::wstring::npos);

    EXPECT_EQ(m_results.Get("bytes").m_bytes, std::string(1024, 'x'));
    EXPECT_EQ(m_results.Get("bytes").m_text, L"");

    const auto& xml = m_results.Get("xml");
    EXPECT_EQ(xml.m_result, kWebResultSuccess);
    ASSERT_NE(xml.m_xml, nullptr);
    EXPECT_EQ(xml.m_text, L"<root><a>1</a></root>");

    const auto& notXml = m_results.Get("notxml");
    EXPECT_EQ(notXml.m_result, kWebResultSuccess);  // keeps its code and text
    EXPECT_EQ(notXml.m_xml, nullptr);
    EXPECT_EQ(notXml.m_text, L"this is <not xml");

    EXPECT_EQ(m_results.Get("cookie").m_cookie, L"abc123");

    const auto& unreachable = m_results.Get("unreachable");
    EXPECT_EQ(unreachable.m_result, kWebResultFailed);
    EXPECT_EQ(unreachable.m_statusCode, kWebStatusNoResponse);
    EXPECT_EQ(unreachable.m_transferError, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(unreachable.m_xml, nullptr);
    EXPECT_EQ(unreachable.m_text, L"");
    EXPECT_EQ(unreachable.m_cookie, L"");

    // An error status still parses its XML body as the category asks.
    const auto& serverError = m_results.Get("forbidden");
    EXPECT_EQ(serverError.m_result, kWebResultBadStatus);
    EXPECT_EQ(serverError.m_statusCode, 500);
    EXPECT_NE(serverError.m_xml, nullptr);
}

TEST_F(WebRequestFactoryThreaded, AtMostThreeRunAndUrgentOvertakesTheQueue) {
    for (const char* tag : {"a", "b", "c"}) Start(tag, "recorder", std::string("/hold?tag=") + tag);
    ASSERT_TRUE(WaitForStat("held", "3"));
    Start("d", "recorder", "/hold?tag=d");
    // The urgent one does not wait for a busy worker: one is kept for it.
    Start("e", "recorder", "/hold?tag=e", WEB_RESPONSE_TEXT, /*urgent=*/true);
    ASSERT_TRUE(WaitForStat("held", "4"));
    EXPECT_EQ(Stat("order").substr(5), ",e");
    // An own-thread request bypasses the busy workers.
    Start("own", "http", "/hello", WEB_RESPONSE_TEXT, false, /*ownThread=*/true);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("own"); }));
    EXPECT_EQ(m_results.Get("own").m_text, L"hello");
    // The ordinary fourth still waits for one of the three.
    EXPECT_EQ(Stat("held"), "4");
    EXPECT_EQ(Stat("order").find('d'), std::string::npos);

    Recorder("/release");
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 6; }));
    EXPECT_EQ(Stat("order").substr(7), ",d");
    EXPECT_EQ(Stat("max"), "4");
    for (const char* tag : {"a", "b", "c", "d", "e"}) {
        EXPECT_EQ(m_results.Get(tag).m_result, kWebResultSuccess) << tag;
        EXPECT_EQ(m_results.Get(tag).m_text, std::wstring(tag, tag + 1));
    }
}

TEST_F(WebRequestFactoryThreaded, QueuedUrgentRequestsOvertakeOrdinaryOnes) {
    // Four urgent holds take the three workers and the urgent one.
    for (const char* tag : {"a", "b", "c", "u"})
        Start(tag, "recorder", std::string("/hold?tag=") + tag, WEB_RESPONSE_TEXT, true);
    ASSERT_TRUE(WaitForStat("held", "4"));
    Start("d", "recorder", "/hold?tag=d");
    Start("e", "recorder", "/hold?tag=e", WEB_RESPONSE_TEXT, /*urgent=*/true);
    // Each freed worker takes the front of the queue: the urgent one first.
    Recorder("/release?n=1");
    ASSERT_TRUE(WaitForStat("order", Stat("order").substr(0, 7) + ",e"));
    Recorder("/release");
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 6; }));
    EXPECT_EQ(Stat("order").substr(7), ",e,d");
    EXPECT_EQ(Stat("max"), "4");
}

// Slow peers on every ordinary worker: an urgent request is still served at
// once, and the queue's request time-out frees the workers for the rest.
TEST_F(WebRequestFactoryThreaded, UrgentRequestsDoNotWaitBehindTricklingTransfers) {
    for (const char* tag : {"t1", "t2", "t3"}) Start(tag, "recorder", "/trickle");
    ASSERT_TRUE(WaitForStat("trickling", "3"));
    Start("urgent", "http", "/hello", WEB_RESPONSE_TEXT, /*urgent=*/true);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("urgent"); }, std::chrono::seconds(10)));
    EXPECT_EQ(m_results.Get("urgent").m_text, L"hello");
    EXPECT_EQ(m_results.Count(), 1u);
    EXPECT_EQ(m_factory.GetRequestTimeout(), std::chrono::milliseconds(100000));
}

TEST_F(WebRequestFactoryThreaded, RequestTimeoutEndsTricklingTransfers) {
    m_factory.SetRequestTimeout(std::chrono::milliseconds(300));
    for (const char* tag : {"t1", "t2", "t3"}) Start(tag, "recorder", "/trickle");
    Start("after", "http", "/hello");
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 4; }, std::chrono::seconds(10)));
    for (const char* tag : {"t1", "t2", "t3"}) {
        EXPECT_EQ(m_results.Get(tag).m_result, kWebResultFailed) << tag;
        EXPECT_EQ(m_results.Get(tag).m_transferError, CURLE_OPERATION_TIMEDOUT) << tag;
    }
    EXPECT_EQ(m_results.Get("after").m_result, kWebResultSuccess);
}

// Peers that stall every ordinary worker, in silence or with a byte now and then with gaps past
// the stall limit (1 s here): each transfer ends at the stall limit, long before the request
// time-out, and frees its worker for the request queued behind them.
TEST_F(WebRequestFactoryThreaded, StalledServersDoNotHoldTheWorkers) {
    for (const char* path : {"/stall", "/trickle?ms=1500"}) {
        SCOPED_TRACE(path);
        m_results = CResults();
        ASSERT_EQ(Recorder("/reset"), "reset");
        const auto start = Clock::now();
        for (const char* tag : {"s1", "s2", "s3"}) Start(tag, "recorder", path);
        Start("after", "http", "/hello");
        ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 4; }));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
        for (const char* tag : {"s1", "s2", "s3"}) {
            EXPECT_EQ(m_results.Get(tag).m_result, kWebResultFailed) << tag;
            EXPECT_EQ(m_results.Get(tag).m_transferError, CURLE_OPERATION_TIMEDOUT);
        }
        EXPECT_EQ(m_results.Get("after").m_result, kWebResultSuccess);
    }
}

TEST_F(WebRequestFactoryThreaded, UnInitializeDropsEverythingWithoutWaitingOnTheNetwork) {
    for (const char* tag : {"a", "b", "c"}) Start(tag, "recorder", std::string("/hold?tag=") + tag);
    Start("own", "recorder", "/stall", WEB_RESPONSE_TEXT, false, true);
    Start("connecting", "blackhole", "/", WEB_RESPONSE_TEXT, false, true);
    ASSERT_TRUE(WaitForStat("held", "3"));
    Start("queued", "http", "/hello");
    const auto start = Clock::now();
    m_factory.UnInitialize();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m_results.Count(), 0u);
    EXPECT_EQ(m_factory.CreateWebRequest(m_results.For("late"), WEB_RESPONSE_TEXT), nullptr);

    // The factory starts again after a restart.
    ASSERT_TRUE(m_factory.Initialize());
    Start("again", "http", "/hello");
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("again"); }));
}

TEST_F(WebRequestFactoryThreaded, QueuedResultIsDroppedAfterUnInitializeOrDestruction) {
    const int before = Wakes();
    Start("finished", "http", "/hello");
    // The result is queued on the dispatcher (the wake says so) but not drained.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Wakes() == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(Wakes(), before);
    m_factory.UnInitialize();
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    EXPECT_FALSE(m_results.Has("finished"));

    // A factory destroyed with a result still queued: the drain must not touch it.
    auto doomed = std::make_unique<CWebRequestFactory>();
    ASSERT_TRUE(doomed->Initialize());
    const int wakes = Wakes();
    auto request = doomed->CreateWebRequest(m_results.For("doomed"), WEB_RESPONSE_TEXT);
    ASSERT_TRUE(request->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    while (Wakes() == wakes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    doomed.reset();
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    EXPECT_FALSE(m_results.Has("doomed"));
}

// A reply past the queue's cap fails its request and holds nothing.
TEST_F(WebRequestFactoryThreaded, ReplyPastTheCapFailsTheRequest) {
    EXPECT_EQ(m_factory.GetMaxResponseBytes(), qzsys::http::kDefaultMaxResponseBytes);
    m_factory.SetMaxResponseBytes(1 << 20);
    Start("large", "http", "/large.bin", WEB_RESPONSE_BYTES);
    Start("chunked", "http", "/chunked.bin", WEB_RESPONSE_TEXT);
    Start("small", "http", "/hello");
    m_factory.SetMaxResponseBytes(qzsys::http::kDefaultMaxResponseBytes);
    Start("endless", "recorder", "/endless-chunked", WEB_RESPONSE_XML);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 4; }));
    for (const char* tag : {"large", "chunked", "endless"}) {
        const auto& result = m_results.Get(tag);
        EXPECT_EQ(result.m_result, kWebResultFailed) << tag;
        EXPECT_EQ(result.m_transferError, qzsys::http::kHttpResponseTooLarge) << tag;
        EXPECT_EQ(result.m_statusCode, kWebStatusNoResponse) << tag;
        EXPECT_TRUE(result.m_bytes.empty() && result.m_text.empty()) << tag;
    }
    EXPECT_EQ(m_results.Get("small").m_text, L"hello");
}

long ProcStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// A large text reply is held as UTF-8 and as wide text only while it is
// converted; it is moved, not copied, on its way to the callback.
TEST_F(WebRequestFactoryThreaded, LargeTextReplyIsNotCopiedOnItsWay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator changes what memory a reply costs";
#endif
    const std::size_t size = std::stoul(m_servers->Get("large_text_size"));
    std::size_t received = 0;
    auto request = m_factory.CreateWebRequest(
        [&](const THttpResponseResult& result) { received = result.m_text.size(); },
        WEB_RESPONSE_TEXT);
    ASSERT_NE(request, nullptr);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak starts again from what is resident now
    }
    const long before = ProcStatusKiB("VmRSS:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(request->Request(m_servers->WUrl("http", "/large.txt"), REQUEST_METHOD_GET));
    ASSERT_TRUE(PumpUntil([&] { return received != 0; }));
    EXPECT_EQ(received, size);
    const double peak = (ProcStatusKiB("VmHWM:") - before) * 1024.0;
    // One byte of UTF-8 and four of wide text per character, and some slack.
    EXPECT_LT(peak, 6.5 * size) << "peak " << peak / size << " times the body";
    RecordProperty("peak_per_body_byte", std::to_string(peak / size));
}

// Made and dropped without being started: nothing of it stays behind.
TEST_F(WebRequestFactoryThreaded, DroppedUnstartedRequestLeavesTheRegistry) {
    auto kept = m_factory.CreateWebRequest(m_results.For("kept"), WEB_RESPONSE_TEXT);
    auto dropped = m_factory.CreateWebRequest(m_results.For("dropped"), WEB_RESPONSE_TEXT);
    EXPECT_EQ(m_factory.GetRegisteredCount(), 2u);
    std::weak_ptr<IWebRequest> watch = dropped;
    dropped.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(m_factory.GetRegisteredCount(), 1u);

    // A started request stays registered until its result, whoever drops it.
    ASSERT_TRUE(kept->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    kept.reset();
    EXPECT_EQ(m_factory.GetRegisteredCount(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("kept"); }));
    EXPECT_EQ(m_results.Get("kept").m_text, L"hello");
    EXPECT_EQ(m_factory.GetRegisteredCount(), 0u);
    EXPECT_FALSE(m_results.Has("dropped"));

    // One made after termination's registry is gone, and one outliving its factory.
    auto orphan = m_factory.CreateWebRequest(m_results.For("orphan"), WEB_RESPONSE_TEXT);
    m_factory.UnInitialize();
    EXPECT_EQ(m_factory.GetRegisteredCount(), 0u);
    EXPECT_FALSE(orphan->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    auto shortLived = std::make_unique<CWebRequestFactory>();
    ASSERT_TRUE(shortLived->Initialize());
    auto outliving = shortLived->CreateWebRequest(m_results.For("outliving"), WEB_RESPONSE_TEXT);
    shortLived.reset();
    outliving.reset();
    orphan.reset();
}

// A hand-over that throws (an allocation, an override) cannot end a worker:
// the caller still hears of its request, and later ones run as before.
class CThrowingFactory : public CWebRequestFactory {
public:
    ~CThrowingFactory() override { UnInitialize(); }
    void FireRequestReturn(const std::wstring& id, const THttpResponseResult& result) override {
        // The failed result sent after a throw gets through.
        if (result.m_transferError != qzsys::http::kHttpCallbackFailed && m_throws.fetch_sub(1) > 0)
            throw std::bad_alloc();
        CWebRequestFactory::FireRequestReturn(id, result);
    }
    std::atomic<int> m_throws{0};
};

TEST_F(WebRequestFactoryThreaded, ThrowingHandOverStillDeliversAFailedResult) {
    CThrowingFactory factory;
    ASSERT_TRUE(factory.Initialize());
    factory.m_throws = 1;
    auto first = factory.CreateWebRequest(m_results.For("first"), WEB_RESPONSE_TEXT);
    ASSERT_TRUE(first->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("first"); }));
    EXPECT_EQ(m_results.Get("first").m_result, kWebResultFailed);
    EXPECT_EQ(m_results.Get("first").m_transferError, qzsys::http::kHttpCallbackFailed);

    // Every worker survives: more requests than workers all come back.
    factory.m_throws = 4;
    for (int i = 0; i < 8; ++i) {
        auto request = factory.CreateWebRequest(m_results.For("r" + std::to_string(i)),
                                                WEB_RESPONSE_TEXT, i % 2 == 0, i == 7);
        ASSERT_TRUE(request->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    }
    ASSERT_TRUE(PumpUntil([&] { return m_results.Count() == 9; }));
    int worked = 0;
    for (int i = 0; i < 8; ++i)
        worked += m_results.Get("r" + std::to_string(i)).m_result == kWebResultSuccess;
    EXPECT_EQ(worked, 4);
}

TEST_F(WebRequestFactoryThreaded, RequestStartsOnceAndUnknownIdsAreIgnored) {
    CWebRequestFactory idle;
    EXPECT_EQ(idle.CreateWebRequest(m_results.For("x"), WEB_RESPONSE_TEXT), nullptr);

    auto request = m_factory.CreateWebRequest(m_results.For("once"), WEB_RESPONSE_TEXT);
    const std::wstring id = request->GetIdentityID();
    EXPECT_EQ(request->GetIdentityID(), id);
    ASSERT_TRUE(request->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    EXPECT_FALSE(request->Request(m_servers->WUrl("http", "/hello"), REQUEST_METHOD_GET));
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("once"); }));
    // A second delivery for the same id, or one for an unknown id, changes nothing.
    m_factory.OnRequestReturn(id, THttpResponseResult());
    m_factory.OnRequestReturn(L"unknown", THttpResponseResult());
    EXPECT_EQ(m_results.Count(), 1u);
}

TEST_F(WebRequestFactoryThreaded, PostThroughTheSharedProxyWithUserAgent) {
    auto proxy = std::make_shared<TProxySetting>();
    proxy->m_useFlag = 1;
    proxy->m_host = L"127.0.0.1";
    proxy->m_port = m_servers->Port("proxy");
    const std::string user = m_servers->Get("proxy_user"),
                      password = m_servers->Get("proxy_password");
    proxy->m_user.assign(user.begin(), user.end());
    proxy->m_password.assign(password.begin(), password.end());
    m_factory.SetProxy(proxy);
    EXPECT_EQ(m_factory.GetProxy(), proxy);

    auto request = m_factory.CreateWebRequest(m_results.For("post"), WEB_RESPONSE_TEXT);
    ASSERT_TRUE(request->SetPostMessageBody(L"<a/>", L"text/xml"));
    EXPECT_FALSE(request->AddRequestHeader(L"X-Bad", L"1\r\nX-Injected: 1"));
    ASSERT_TRUE(request->Request(m_servers->WUrl("recorder", "/echo"), REQUEST_METHOD_POST));
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("post"); }));
    const std::wstring& raw = m_results.Get("post").m_text;
    EXPECT_EQ(raw.rfind(L"POST /echo HTTP/1.1\r\n", 0), 0u) << std::string(raw.begin(), raw.end());
    EXPECT_NE(raw.find(L"\r\nUser-Agent: Orv2.0/PC 4.0.0\r\n"), std::wstring::npos);
    EXPECT_NE(raw.find(L"tinyproxy"), std::wstring::npos);
    EXPECT_EQ(raw.find(L"X-Injected"), std::wstring::npos);
    EXPECT_EQ(raw.substr(raw.size() - 4), L"<a/>");

    proxy = std::make_shared<TProxySetting>(*proxy);
    proxy->m_password = L"wrong";
    m_factory.SetProxy(proxy);
    Start("refused", "recorder", "/echo");
    ASSERT_TRUE(PumpUntil([&] { return m_results.Has("refused"); }));
    EXPECT_EQ(m_results.Get("refused").m_result, kWebResultBadStatus);
}

}  // namespace
}  // namespace qzprotocol
