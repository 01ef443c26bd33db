#include "qzprotocol/WebRequestFactory.h"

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

constexpr int kWorkerCount = 3;
// A failed XML body goes to the log only as a bounded prefix: web replies
// can be large and can carry personal data.
constexpr std::size_t kLoggedBodyLimit = 1024;

void LogXmlFailure(const std::wstring& summary, const std::wstring& text) {
    qzsys::ClientLogger::BizError(
        L"xml解析失败", summary,
        text.substr(0, qzsys::txtutil::wcs_cut_length(text, kLoggedBodyLimit)));
}

}  // namespace

// One request of the queue. Configured on the main thread before `Request`;
// from then on only the thread that runs it touches its HTTP request.
class CWebRequest : public IWebRequest {
public:
    CWebRequest(CWebRequestFactory& factory, EWebResponseCategory category)
        : m_category(category), m_factory(&factory) {}

    bool Open(std::shared_ptr<qzsys::http::CHttpAbortSignal> abort) {
        m_http = std::make_shared<CHttpRequest>();
        m_http->SetAbortSignal(std::move(abort));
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
        return m_factory->AsyncRequest(GetIdentityID());
    }

    void Close() { m_closed = true; }
    EWebResponseCategory GetResponseCategory() const { return m_category; }
    std::wstring GetTextResponse() const { return m_http->GetResponseTextContent(); }
    std::string GetBinaryResponse() const { return m_http->GetResponseContent(); }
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
    CWebRequestFactory* m_factory;  // outlives its requests
    bool m_closed = false;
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
            m_workers.emplace_back(&CWebRequestFactory::WorkerLoop, this);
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
    // Quitting never waits on the network: running transfers end at once.
    if (m_abort) m_abort->Abort();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
    m_workers.clear();
    for (auto& [id, atom] : m_registry) atom.m_request->Close();
    m_registry.clear();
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
    if (!request->Open(m_abort)) return nullptr;
    THttpRequestAtom atom;
    atom.m_ownThread = ownThread;
    atom.m_urgent = urgent;
    atom.m_request = request;
    atom.m_callback = std::move(callback);
    m_registry[request->GetIdentityID()] = std::move(atom);
    return request;
}

bool CWebRequestFactory::AsyncRequest(const std::wstring& id) {
    auto it = m_registry.find(id);
    if (it == m_registry.end() || m_terminated) return false;
    const THttpRequestAtom& atom = it->second;
    if (atom.m_ownThread) {
        std::shared_ptr<CWebRequest> request = atom.m_request;
        std::shared_ptr<std::thread> thread;
        try {
            thread = std::make_shared<std::thread>([this, request] {
                if (!m_terminated) RunRequest(request);
            });
        } catch (const std::system_error&) {
            return false;
        }
        m_tempThreads[id] = TTempThread{thread, true, atom.m_urgent, request};
        return true;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (atom.m_urgent)
            m_queue.push_front(atom.m_request);
        else
            m_queue.push_back(atom.m_request);
        wake = m_idleWorkers > 0;
    }
    if (wake) m_wake.notify_one();
    return true;
}

void CWebRequestFactory::WorkerLoop() {
    for (;;) {
        std::shared_ptr<CWebRequest> request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idleWorkers;
            m_wake.wait(lock, [this] { return m_terminated || !m_queue.empty(); });
            --m_idleWorkers;
            if (m_terminated) return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        RunRequest(request);
    }
}

void CWebRequestFactory::RunRequest(const std::shared_ptr<CWebRequest>& request) {
    const std::shared_ptr<const TProxySetting> proxy = GetProxy();
    CHttpRequest& http = request->Http();
    if (proxy && proxy->m_useFlag && !proxy->m_host.empty())
        http.SetProxy(static_cast<qzsys::comm::EProxytype>(proxy->m_proxyType), proxy->m_host,
                      static_cast<unsigned short>(proxy->m_port), proxy->m_user, proxy->m_password);
    http.AddRequestHeader(L"User-Agent", m_userAgent);
    bool worked = false;
    try {
        worked = request->StartRequest();
    } catch (...) {
        worked = false;  // any failure inside the transfer is a failed transfer
    }
    THttpResponseResult result;
    PackageResult(*request, worked, result);
    // A request that finishes after termination delivers nothing.
    if (!m_terminated) FireRequestReturn(result.m_requestId, result);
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
            result.m_text = request.GetTextResponse();
            break;
        case WEB_RESPONSE_BYTES:
            result.m_bytes = request.GetBinaryResponse();
            break;
        case WEB_RESPONSE_FILE:
            result.m_fileName = request.GetDownloadFileName();
            break;
        case WEB_RESPONSE_XML: {
            result.m_text = request.GetTextResponse();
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
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(BindAlive(
        [id, result](CWebRequestFactory& factory) { factory.OnRequestReturn(id, result); }));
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
