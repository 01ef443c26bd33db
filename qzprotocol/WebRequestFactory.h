// The web request queue: the client's plain HTTP(S) requests run off the
// business thread, and each result comes back on the business thread.
//
// Contract:
// - The business (main) thread makes, configures and starts requests, owns
//   the registry of requests and receives every result. Three worker threads,
//   and one extra thread per own-thread request, only run transfers and
//   package their results; they never call a caller's callback.
// - Each started request delivers exactly one result through its callback,
//   on the main thread, via `FireRequestReturn` (by default the process-wide
//   function dispatcher), unless the factory is terminated first: then it
//   delivers nothing, even when its result was already queued.
// - At most three ordinary requests run at once. An urgent request overtakes
//   the waiting ones, never a running transfer, and a fourth worker serves
//   urgent requests only, so slow transfers on the other three never hold
//   one up; own-thread requests bypass the workers.
// - Nothing waits on the network forever: each transfer has the HTTP
//   client's connect time-out and stall limit plus the queue's request
//   time-out (100 s unless set), and `UnInitialize` (or the destructor)
//   aborts running transfers instead of waiting for them.
// - Nothing grows without bound: a reply body past the queue's cap (64 MiB
//   unless set) fails its request (result 3, transfer error
//   `kHttpResponseTooLarge`). A reply is moved, not copied, on its way to
//   the callback; text replies are held once as UTF-8 and once as wide text
//   only while converting.
// - A request made and dropped without being started leaves the registry
//   when its last reference goes.
// - No exception leaves a worker or own thread: a failure while a result is
//   made or handed over is logged and the request still gets one (failed)
//   result when one can be handed over at all.
// - The mutex guards the queue, the idle count and the proxy setting; it is
//   never held while a transfer or a callback runs.
// - A queued result refers to its factory through a liveness token, never a
//   bare address: destroying the factory with results still queued is safe.
// - Workers call the virtual `FireRequestReturn`: a class that overrides it
//   calls `UnInitialize` in its own destructor, before its members go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzprotocol/ProxySetting.h"
#include "qzsys/HttpRequest.h"

namespace qzsys::xml {
class CXmlDocument;
}

namespace qzprotocol {

// What the caller wants back.
enum EWebResponseCategory : int {
    WEB_RESPONSE_TEXT = 0,
    WEB_RESPONSE_BYTES = 1,
    WEB_RESPONSE_FILE = 2,
    WEB_RESPONSE_XML = 3,
};

// Result codes of THttpResponseResult::m_result.
inline constexpr int kWebResultSuccess = 0;    // transfer worked, status 200 to 299
inline constexpr int kWebResultTimedOut = 1;   // never produced by this queue
inline constexpr int kWebResultBadStatus = 2;  // transfer worked, status outside 200 to 299
inline constexpr int kWebResultFailed = 3;     // transfer failed
inline constexpr int kWebResultProgress = 4;   // never produced by this queue
// Status code of a transfer that brought no response.
inline constexpr int kWebStatusNoResponse = 888;

// The user agent of the client's HTTP traffic: web requests, sessions' requests and the Pelq
// tunnel.
inline constexpr wchar_t kDefaultWebUserAgent[] = L"Orv2.0/PC 4.0.0";

struct THttpResponseResult {
    int m_result = kWebResultFailed;
    EWebResponseCategory m_category = WEB_RESPONSE_TEXT;
    int m_statusCode = kWebStatusNoResponse;
    std::wstring m_text;      // categories 0 and 3
    std::string m_bytes;      // category 1
    std::wstring m_fileName;  // category 2
    int m_transferError = 0;  // the HTTP client's error code
    std::int64_t m_value = 0;
    std::wstring m_requestId;
    std::wstring m_cookie;                            // the "ssic" cookie, when the transfer worked
    std::shared_ptr<qzsys::xml::CXmlDocument> m_xml;  // category 3, when the text parsed
};

// The request a caller configures (main thread) and then starts once.
class IWebRequest {
public:
    virtual void SetProxy(qzsys::comm::EProxytype type, const std::wstring& host,
                          unsigned short port, const std::wstring& user,
                          const std::wstring& password) = 0;
    virtual std::wstring GetIdentityID() = 0;
    // False when the name or value holds CR or LF (nothing is added).
    virtual bool AddRequestHeader(const std::wstring& name, const std::wstring& value) = 0;
    virtual void SetBoundaryName(const std::wstring& name) = 0;
    virtual bool SetPostMessageBody(const std::wstring& text, const std::wstring& contentType) = 0;
    virtual bool SetPostBinaryBody(const std::string& bytes, const std::wstring& contentType) = 0;
    virtual bool SetUploadFile(const std::wstring& fieldName, const std::wstring& fileName,
                               const std::string& data, unsigned long dataSize,
                               const std::wstring& contentType) = 0;
    // True when the request was queued or its own thread started; false on a
    // request already started (or closed by the factory's termination).
    virtual bool Request(const std::wstring& url, qzsys::comm::ERequestMethodType method) = 0;
    virtual ~IWebRequest() = default;
};

class CWebRequest;

class CWebRequestFactory {
public:
    using Callback = std::function<void(const THttpResponseResult&)>;

    CWebRequestFactory();
    virtual ~CWebRequestFactory();
    CWebRequestFactory(const CWebRequestFactory&) = delete;
    CWebRequestFactory& operator=(const CWebRequestFactory&) = delete;

    // The HTTP library's global set-up and tear-down, once at start and quit.
    static bool InitializeInstance();
    static void UnInitializeInstance();

    // Starts the three workers. The multi flag is kept but every request
    // runs on a worker (no caller asks for the multi form).
    bool Initialize(const std::wstring& userAgent = kDefaultWebUserAgent, bool multi = false);
    void UnInitialize();
    bool IsInitialized() const { return m_initialized; }

    void SetProxy(std::shared_ptr<const TProxySetting> proxy);
    std::shared_ptr<const TProxySetting> GetProxy() const;

    // Main thread: the cap on a reply body and the time-out of a whole
    // transfer, applied to each request made from then on (0: no time-out).
    void SetMaxResponseBytes(std::size_t bytes) { m_maxResponseBytes = bytes; }
    std::size_t GetMaxResponseBytes() const { return m_maxResponseBytes; }
    void SetRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    std::chrono::milliseconds GetRequestTimeout() const { return m_requestTimeout; }
    // Main thread: requests made and not yet finished (or dropped).
    std::size_t GetRegisteredCount() const { return m_registry.size(); }

    // Null when the factory is not initialised.
    virtual std::shared_ptr<IWebRequest> CreateWebRequest(Callback callback,
                                                          EWebResponseCategory category,
                                                          bool urgent = false,
                                                          bool ownThread = false);
    // Called on the thread that finished the request: hands the result to
    // the main thread (here through the process-wide function dispatcher).
    virtual void FireRequestReturn(const std::wstring& id, const THttpResponseResult& result);
    virtual void FireTimeOut(const std::wstring& id);

    // Main thread: deliver a result to its callback (ignored for an id that
    // is not registered, for example after termination).
    void OnRequestReturn(const std::wstring& id, const THttpResponseResult& result);
    void OnRequestTimeout(const std::wstring& id);

    // Main thread, from IWebRequest::Request: queue the registered request
    // or start its own thread.
    bool AsyncRequest(const std::wstring& id);

protected:
    // For overrides of FireRequestReturn: a function that runs `work` with
    // this factory on the main thread only while the factory still exists.
    std::function<void()> BindAlive(std::function<void(CWebRequestFactory&)> work);

private:
    struct THttpRequestAtom {
        bool m_ownThread = false;
        bool m_urgent = false;
        // Held once started; until then only the caller holds the request,
        // and dropping it unregisters it.
        std::shared_ptr<CWebRequest> m_request;
        std::weak_ptr<CWebRequest> m_made;
        Callback m_callback;  // only ever copied, run and destroyed on the main thread
    };
    struct TQueued {
        std::shared_ptr<CWebRequest> m_request;
        bool m_urgent = false;
    };
    struct TTempThread {
        std::shared_ptr<std::thread> m_thread;
        bool m_ownThread = true;
        bool m_urgent = false;
        std::shared_ptr<CWebRequest> m_request;
    };

    void WorkerLoop(bool urgentOnly);
    void RunRequest(const std::shared_ptr<CWebRequest>& request) noexcept;
    void PackageResult(CWebRequest& request, bool worked, THttpResponseResult& result);
    void HandOver(THttpResponseResult&& result);
    void Forget(const std::wstring& id);  // main thread: an unstarted request went
    void Term();

    std::map<std::wstring, THttpRequestAtom> m_registry;  // main thread only
    std::atomic<bool> m_terminated{false};
    std::condition_variable m_wake;        // the ordinary workers
    std::condition_variable m_wakeUrgent;  // the worker kept for urgent requests
    mutable std::mutex m_mutex;
    std::deque<TQueued> m_queue;  // guarded by m_mutex; urgent entries at the front
    std::vector<std::thread> m_workers;
    int m_idleWorkers = 0;                              // guarded by m_mutex
    std::map<std::wstring, TTempThread> m_tempThreads;  // main thread only
    bool m_multi = false;
    std::wstring m_userAgent = kDefaultWebUserAgent;
    bool m_initialized = false;
    std::shared_ptr<const TProxySetting> m_proxy;  // guarded by m_mutex
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_abort;
    std::size_t m_maxResponseBytes = qzsys::http::kDefaultMaxResponseBytes;
    std::chrono::milliseconds m_requestTimeout{100000};
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // liveness token of queued results

    friend class CWebRequest;
};

}  // namespace qzprotocol
