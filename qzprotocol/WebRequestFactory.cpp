#include "qzprotocol/WebRequestFactory.h"

#include <exception>
#include <system_error>
#include <utility>

#include "qzsys/ClientLogger.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"

namespace qzprotocol {

using qzsys::comm::ERequestMethodType;
using qzsys::http::CHttpRequest;

namespace {

constexpr int kWorkerCount = 3;  // ordinary workers; one more serves urgent requests only
// A failed XML body goes to the log only as a bounded prefix: web replies
// can be large and can carry personal data.
constexpr std::size_t kLoggedBodyLimit = 1024;

void LogXmlFailure(const std::wstring& summary, const std::wstring& text) {
    qzsys::ClientLogger::BizError(
        L"xml解析失败", summary,
        text.substr(0, qzsys::txtutil::wcs_cut_length(text, kLoggedBodyLimit)));
}

void LogFailure(const std::wstring& summary, const std::wstring& detail) {
    qzsys::ClientLogger::CommError(L"WebRequest", summary, detail);
}

std::wstring CurrentExceptionText() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return qzsys::txtutil::convert_utf8_to_wcs_lenient(e.what());
        } catch (...) {
            return L"unknown exception";
        }
    } catch (...) {
        return std::wstring();
    }
}

// The result a worker is handing to FireRequestReturn right now: the default
// delivery takes it over instead of copying a reply that may be large.
thread_local std::shared_ptr<THttpResponseResult> t_handing;

}  // namespace

// One request of the queue. Configured on the main thread before `Request`;
// from then on only the thread that runs it touches its HTTP request.
class CWebRequest : public IWebRequest {
public:
    CWebRequest(CWebRequestFactory& factory, EWebResponseCategory category)
        : m_category(category), m_factory(&factory), m_factoryAlive(factory.m_alive) {}

    // An unstarted request is only ever held by the main thread, so it is
    // dropped there and may take itself out of the registry.
    ~CWebRequest() override {
        if (m_started || m_identityId.empty()) return;
        if (m_factoryAlive.lock()) m_factory->Forget(m_identityId);
    }

    bool Open(std::shared_ptr<qzsys::http::CHttpAbortSignal> abort, std::size_t maxResponseBytes,
              std::chrono::milliseconds timeout) {
        m_http = std::make_shared<CHttpRequest>();
        m_http->SetAbortSignal(std::move(abort));
        qzsys::http::THttpLimits limits = CHttpRequest::GetDefaultLimits();
        limits.m_maxResponseBytes = maxResponseBytes;
        limits.m_totalTimeout = timeout;
        m_http->SetLimits(limits);
        return true;
    }

    void SetProxy(qzsys::comm::EProxytype type, const std::wstring& host, unsigned short port,
                  const std::wstring& user, const std::wstring& password) override {
        m_http->SetProxy(type, host, port, user, password);
    }
    std::wstring GetIdentityID() override {
        if (m_identityId.empty()) m_identityId = qzsys::uuid::generate_uuid();
        return m_identityId;
    }
    bool AddRequestHeader(const std::wstring& name, const std::wstring& value) override {
        return m_http->AddRequestHeader(name, value);
    }
    void SetBoundaryName(const std::wstring& name) override { m_http->SetBoundaryName(name); }
    bool SetPostMessageBody(const std::wstring& text, const std::wstring& contentType) override {
        return m_http->SetPostMessageBody(text, contentType);
    }
    bool SetPostBinaryBody(const std::string& bytes, const std::wstring& contentType) override {
        return m_http->SetPostBinaryBody(bytes, contentType);
    }
    bool SetUploadFile(const std::wstring& fieldName, const std::wstring& fileName,
                       const std::string& data, unsigned long dataSize,
                       const std::wstring& contentType) override {
        return m_http->SetUploadFile(fieldName, fileName, data, dataSize, contentType);
    }
    // A request starts once: a second start would run one HTTP request on two threads.
    bool Request(const std::wstring& url, ERequestMethodType method) override {
        if (m_closed) return false;
        m_closed = true;
        m_url = url;
        m_method = method;
        m_started = true;
        return m_factory->AsyncRequest(GetIdentityID());
    }

    void Close() { m_closed = true; }
    EWebResponseCategory GetResponseCategory() const { return m_category; }
    // Both hand the body over: it is converted or moved once, never copied.
    std::wstring TakeTextResponse() {
        std::string body = TakeBinaryResponse();
        return qzsys::txtutil::convert_utf8_to_wcs_lenient(body);
    }
    std::string TakeBinaryResponse() {
        auto* response = m_http->GetResponse();
        return response ? response->TakeContent() : std::string();
    }
    const std::wstring& GetDownloadFileName() const { return m_downloadFileName; }
    int GetStatusCode() const {
        const auto* response = m_http->GetResponse();
        return response ? static_cast<int>(response->GetStatusCode()) : 0;
    }
    int GetHttpError() const { return m_http->GetHttpError(); }
    std::wstring GetCookie() const {
        auto* response = m_http->GetResponse();
        return response ? response->GetCookie(L"ssic").m_value : std::wstring();
    }
    CHttpRequest& Http() { return *m_http; }
    bool StartRequest() { return m_http->Request(m_url, m_method, true); }

private:
    std::shared_ptr<CHttpRequest> m_http;
    std::wstring m_identityId;
    ERequestMethodType m_method = qzsys::comm::REQUEST_METHOD_GET;
    std::wstring m_url;
    EWebResponseCategory m_category;
    std::wstring m_downloadFileName;
    CWebRequestFactory* m_factory;  // used only while m_factoryAlive holds
    std::weak_ptr<int> m_factoryAlive;
    bool m_closed = false;
    bool m_started = false;
};

// ---------------------------------------------------------------------------

CWebRequestFactory::CWebRequestFactory() = default;

CWebRequestFactory::~CWebRequestFactory() { Term(); }

bool CWebRequestFactory::InitializeInstance() { return CHttpRequest::Initialize(); }

void CWebRequestFactory::UnInitializeInstance() { CHttpRequest::UnInitialize(); }

bool CWebRequestFactory::Initialize(const std::wstring& userAgent, bool multi) {
    if (m_initialized) return true;
    m_terminated = false;
    m_abort = std::make_shared<qzsys::http::CHttpAbortSignal>();
    try {
        for (int i = 0; i < kWorkerCount; ++i)
            m_workers.emplace_back(&CWebRequestFactory::WorkerLoop, this, false);
        m_workers.emplace_back(&CWebRequestFactory::WorkerLoop, this, true);
    } catch (const std::system_error&) {
        Term();
        return false;
    }
    m_userAgent = userAgent;
    m_multi = multi;
    m_initialized = true;
    return true;
}

void CWebRequestFactory::UnInitialize() {
    if (!m_initialized) return;
    Term();
    m_initialized = false;
}

void CWebRequestFactory::Term() {
    if (m_terminated.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();  // their callbacks are never called
    }
    m_wake.notify_all();
    m_wakeUrgent.notify_all();
    // Quitting never waits on the network: running transfers end at once.
    if (m_abort) m_abort->Abort();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
    m_workers.clear();
    // Taken out first: a request whose last reference goes here forgets itself.
    std::map<std::wstring, THttpRequestAtom> registry;
    registry.swap(m_registry);
    for (auto& [id, atom] : registry)
        if (auto request = atom.m_request ? atom.m_request : atom.m_made.lock()) request->Close();
    registry.clear();
    for (auto& [id, temp] : m_tempThreads)
        if (temp.m_thread && temp.m_thread->joinable()) temp.m_thread->join();
    m_tempThreads.clear();
    m_idleWorkers = 0;
}

void CWebRequestFactory::SetProxy(std::shared_ptr<const TProxySetting> proxy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxy = std::move(proxy);
}

std::shared_ptr<const TProxySetting> CWebRequestFactory::GetProxy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proxy;
}

std::shared_ptr<IWebRequest> CWebRequestFactory::CreateWebRequest(Callback callback,
                                                                  EWebResponseCategory category,
                                                                  bool urgent, bool ownThread) {
    if (!m_initialized || m_terminated) return nullptr;
    auto request = std::make_shared<CWebRequest>(*this, category);
    if (!request->Open(m_abort, m_maxResponseBytes, m_requestTimeout)) return nullptr;
    THttpRequestAtom atom;
    atom.m_ownThread = ownThread;
    atom.m_urgent = urgent;
    atom.m_made = request;
    atom.m_callback = std::move(callback);
    m_registry[request->GetIdentityID()] = std::move(atom);
    return request;
}

bool CWebRequestFactory::AsyncRequest(const std::wstring& id) {
    auto it = m_registry.find(id);
    if (it == m_registry.end() || m_terminated) return false;
    THttpRequestAtom& atom = it->second;
    // Its caller holds it while it starts; from now on the registry does.
    if (!atom.m_request) atom.m_request = atom.m_made.lock();
    if (!atom.m_request) return false;
    if (atom.m_ownThread) {
        std::shared_ptr<CWebRequest> request = atom.m_request;
        std::shared_ptr<std::thread> thread;
        try {
            thread = std::make_shared<std::thread>([this, request] {
                if (!m_terminated) RunRequest(request);
            });
        } catch (const std::system_error&) {
            m_registry.erase(it);  // never started: its callback will not run
            return false;
        }
        m_tempThreads[id] = TTempThread{thread, true, atom.m_urgent, request};
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (atom.m_urgent)
            m_queue.push_front(TQueued{atom.m_request, true});
        else
            m_queue.push_back(TQueued{atom.m_request, false});
    }
    m_wake.notify_one();
    if (atom.m_urgent) m_wakeUrgent.notify_one();
    return true;
}

// Urgent entries sit at the front, so the urgent worker only looks there.
void CWebRequestFactory::WorkerLoop(bool urgentOnly) {
    std::condition_variable& wake = urgentOnly ? m_wakeUrgent : m_wake;
    for (;;) {
        std::shared_ptr<CWebRequest> request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idleWorkers;
            wake.wait(lock, [&] {
                return m_terminated ||
                       (!m_queue.empty() && (!urgentOnly || m_queue.front().m_urgent));
            });
            --m_idleWorkers;
            if (m_terminated) return;
            request = std::move(m_queue.front().m_request);
            m_queue.pop_front();
            // An ordinary entry left for the ordinary workers (the urgent
            // worker may have taken the wake-up that was meant for them).
            if (!m_queue.empty()) m_wake.notify_one();
        }
        RunRequest(request);
    }
}

// The barrier of every worker and own thread: nothing thrown here leaves it.
void CWebRequestFactory::RunRequest(const std::shared_ptr<CWebRequest>& request) noexcept {
    bool worked = false;
    try {
        const std::shared_ptr<const TProxySetting> proxy = GetProxy();
        CHttpRequest& http = request->Http();
        if (proxy && proxy->m_useFlag && !proxy->m_host.empty())
            http.SetProxy(static_cast<qzsys::comm::EProxytype>(proxy->m_proxyType), proxy->m_host,
                          static_cast<unsigned short>(proxy->m_port), proxy->m_user,
                          proxy->m_password);
        http.AddRequestHeader(L"User-Agent", m_userAgent);
        worked = request->StartRequest();
    } catch (...) {
        LogFailure(L"transfer failed", CurrentExceptionText());
        worked = false;  // any failure inside the transfer is a failed transfer
    }
    THttpResponseResult result;
    try {
        PackageResult(*request, worked, result);
    } catch (...) {
        LogFailure(L"result could not be made", CurrentExceptionText());
        result = THttpResponseResult();
        try {
            result.m_requestId = request->GetIdentityID();
            result.m_category = request->GetResponseCategory();
            result.m_transferError = CURLE_OUT_OF_MEMORY;
        } catch (...) {
            return;  // not even its id: nothing can be handed over
        }
    }
    // A request that finishes after termination delivers nothing.
    if (m_terminated) return;
    HandOver(std::move(result));
}

void CWebRequestFactory::HandOver(THttpResponseResult&& result) {
    std::wstring id;
    try {
        id = result.m_requestId;
        t_handing = std::make_shared<THttpResponseResult>(std::move(result));
        FireRequestReturn(id, *t_handing);
        t_handing.reset();
        return;
    } catch (...) {
        t_handing.reset();
        LogFailure(L"result could not be handed over", CurrentExceptionText());
    }
    // Once more with a failed result that holds nothing, so the caller still hears.
    try {
        THttpResponseResult failed;
        failed.m_requestId = id;
        failed.m_transferError = qzsys::http::kHttpCallbackFailed;
        if (!id.empty() && !m_terminated) FireRequestReturn(id, failed);
    } catch (...) {
        LogFailure(L"failed result could not be handed over", CurrentExceptionText());
    }
}

void CWebRequestFactory::PackageResult(CWebRequest& request, bool worked,
                                       THttpResponseResult& result) {
    result.m_requestId = request.GetIdentityID();
    result.m_category = request.GetResponseCategory();
    result.m_transferError = request.GetHttpError();
    result.m_statusCode = kWebStatusNoResponse;
    result.m_result = worked ? kWebResultSuccess : kWebResultFailed;
    if (!worked) return;

    result.m_cookie = request.GetCookie();
    result.m_statusCode = request.GetStatusCode();
    if (result.m_statusCode < 200 || result.m_statusCode > 299)
        result.m_result = kWebResultBadStatus;
    switch (result.m_category) {
        case WEB_RESPONSE_TEXT:
            result.m_text = request.TakeTextResponse();
            break;
        case WEB_RESPONSE_BYTES:
            result.m_bytes = request.TakeBinaryResponse();
            break;
        case WEB_RESPONSE_FILE:
            result.m_fileName = request.GetDownloadFileName();
            break;
        case WEB_RESPONSE_XML: {
            result.m_text = request.TakeTextResponse();
            auto document = std::make_shared<qzsys::xml::CXmlDocument>();
            try {
                document->LoadXml(result.m_text);
                result.m_xml = std::move(document);
            } catch (const qzsys::xml::CXmlException& e) {
                LogXmlFailure(e.ToErrorMessage(), result.m_text);
            }
            break;
        }
    }
}

std::function<void()> CWebRequestFactory::BindAlive(std::function<void(CWebRequestFactory&)> work) {
    std::weak_ptr<int> alive = m_alive;
    return [this, alive, work = std::move(work)] {
        if (alive.lock()) work(*this);
    };
}

void CWebRequestFactory::FireRequestReturn(const std::wstring& id,
                                           const THttpResponseResult& result) {
    std::shared_ptr<const THttpResponseResult> shared;
    if (t_handing && t_handing.get() == &result)
        shared = std::move(t_handing);  // the worker's own result: taken over, not copied
    else
        shared = std::make_shared<THttpResponseResult>(result);
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(BindAlive(
        [id, shared](CWebRequestFactory& factory) { factory.OnRequestReturn(id, *shared); }));
}

void CWebRequestFactory::Forget(const std::wstring& id) {
    auto it = m_registry.find(id);
    if (it != m_registry.end() && !it->second.m_request) m_registry.erase(it);
}

void CWebRequestFactory::FireTimeOut(const std::wstring& id) {
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(
        BindAlive([id](CWebRequestFactory& factory) { factory.OnRequestTimeout(id); }));
}

void CWebRequestFactory::OnRequestReturn(const std::wstring& id,
                                         const THttpResponseResult& result) {
    auto temp = m_tempThreads.find(id);
    if (temp != m_tempThreads.end()) {
        // The own thread has handed its result over and is ending.
        if (temp->second.m_thread->joinable()) temp->second.m_thread->join();
        m_tempThreads.erase(temp);
    }
    auto it = m_registry.find(id);
    if (it == m_registry.end()) return;
    // Taken out first, so the callback may start further requests.
    Callback callback = std::move(it->second.m_callback);
    m_registry.erase(it);
    if (callback) callback(result);
}

void CWebRequestFactory::OnRequestTimeout(const std::wstring& id) {
    // Nothing in this queue times out; kept for the session wrapper's override.
    (void)id;
}

}  // namespace qzprotocol
