#include "qzsys/HttpRequest.h"

#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <new>

#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"

namespace qzsys::http {

int CHttpRequest::s_initializedCount = 0;
std::mutex CHttpRequest::m_mutex;

namespace {

void LogError(const std::wstring& summary, const std::wstring& detail = std::wstring()) {
    ClientLogger::CommError(L"HttpRequest", summary, detail);
}

// What a caught exception says, for the log; never throws.
std::wstring ExceptionText(std::exception_ptr caught) noexcept {
    if (!caught) return std::wstring();  // a failure found without an exception
    try {
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            return txtutil::convert_utf8_to_wcs_lenient(e.what());
        } catch (...) {
            return L"unknown exception";
        }
    } catch (...) {
        return std::wstring();
    }
}

std::mutex g_settingsMutex;  // guards the two process-wide settings below
THttpLimits g_defaultLimits;
std::string g_caBundle;

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string TrimmedUtf8(const std::wstring& text) {
    std::wstring copy = text;
    txtutil::wcs_trim(copy, L" \t");
    return txtutil::convert_wcs_to_utf8(copy);
}

// Field and file names sit between quotes in a part header; escape what
// would end the quoted text or the header line, as browsers do.
std::string QuotedFormName(const std::wstring& name) {
    std::string out;
    for (char c : txtutil::convert_wcs_to_utf8(name)) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// "-----" + tag + "-" + 36 upper-case characters in UUID layout + "---".
// The UUID part is random per request, so uploaded data cannot contain the
// boundary by accident or by design.
std::string MakeDefaultBoundary() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::memset(bytes, 0x5a, sizeof bytes);
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 15];
    }
    return std::string("-----") + kClientTag + "-" + id + "---";
}

// ---------------------------------------------------------------------------

// Between Initialize and UnInitialize every request shares one pool of
// connections, TLS sessions and name look-ups, so a queue of requests to one
// server keeps its connections alive instead of paying a handshake each.
CURLSH* g_share = nullptr;  // guarded by CHttpRequest::m_mutex
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

// libcurl cannot carry an exception: a lock that fails ends the process.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) noexcept {
    g_shareLocks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) noexcept { g_shareLocks[data].unlock(); }

CURLSH* MakeShare() {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return share;
}

std::mutex g_socketMutex;  // guards the registry and every signal's socket set
std::map<curl_socket_t, CHttpAbortSignal*> g_socketOwners;

}  // namespace

CHttpAbortSignal::~CHttpAbortSignal() {
    std::lock_guard<std::mutex> lock(g_socketMutex);
    for (curl_socket_t s : m_sockets) g_socketOwners.erase(s);
}

void CHttpAbortSignal::Abort() {
    std::lock_guard<std::mutex> lock(g_socketMutex);
    m_aborted.store(true, std::memory_order_release);
    // Shutting the sockets down wakes libcurl wherever it waits on them;
    // they stay open (and their numbers taken) until libcurl closes them.
    for (curl_socket_t s : m_sockets) ::shutdown(s, SHUT_RDWR);
}

bool CHttpAbortSignal::Attach(curl_socket_t socket) {
    std::lock_guard<std::mutex> lock(g_socketMutex);
    if (IsAborted()) return false;
    m_sockets.insert(socket);
    g_socketOwners[socket] = this;
    return true;
}

void CHttpAbortSignal::Detach(curl_socket_t socket) {
    std::lock_guard<std::mutex> lock(g_socketMutex);
    auto it = g_socketOwners.find(socket);
    if (it == g_socketOwners.end()) return;
    it->second->m_sockets.erase(socket);
    g_socketOwners.erase(it);
}

// ---------------------------------------------------------------------------

CHttpRequest::CHttpRequest()
    : m_boundary(MakeDefaultBoundary()),
      m_limits(GetDefaultLimits()),
      m_abort(std::make_shared<CHttpAbortSignal>()) {}

CHttpRequest::~CHttpRequest() { Cleanup(); }

bool CHttpRequest::Initialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (s_initializedCount++ <= 0) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            LogError(L"curl_global_init() failed");
            return false;
        }
        g_share = MakeShare();  // without one, each request connects on its own
    }
    return true;
}

void CHttpRequest::UnInitialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (s_initializedCount > 0 && --s_initializedCount == 0) {
        // A request still alive keeps the pool in use; it is then left to the process's end.
        if (g_share && curl_share_cleanup(g_share) != CURLSHE_OK)
            LogError(L"curl_share_cleanup() failed: requests still alive");
        g_share = nullptr;
        curl_global_cleanup();
    }
}

void CHttpRequest::SetDefaultLimits(const THttpLimits& limits) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_defaultLimits = limits;
}

THttpLimits CHttpRequest::GetDefaultLimits() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_defaultLimits;
}

void CHttpRequest::SetCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_caBundle = path;
}

std::string CHttpRequest::GetCaBundle() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_caBundle;
}

void CHttpRequest::SetAbortSignal(std::shared_ptr<CHttpAbortSignal> signal) {
    if (signal) m_abort = std::move(signal);
}

void CHttpRequest::SetProxy(comm::EProxytype type, const std::wstring& host, long port,
                            const std::wstring& user, const std::wstring& password) {
    m_proxyType = type;
    m_proxyHost = txtutil::convert_wcs_to_utf8(host);
    m_proxyPort = port;
    m_proxyUser = txtutil::convert_wcs_to_utf8(user);
    m_proxyPassword = txtutil::convert_wcs_to_utf8(password);
}

bool CHttpRequest::AddRequestHeader(const std::string& line) {
    if (HasLineBreak(line)) return false;
    m_headerLines.push_back(line);
    return true;
}

bool CHttpRequest::AddRequestHeader(const std::wstring& name, const std::wstring& value) {
    return AddRequestHeader(TrimmedUtf8(name) + ": " + TrimmedUtf8(value));
}

void CHttpRequest::SetBoundaryName(const std::wstring& name) {
    m_boundary = txtutil::convert_wcs_to_utf8(name);
}

bool CHttpRequest::SetPostMessageBody(const std::wstring& text, const std::wstring& contentType) {
    return SetPostBinaryBody(txtutil::convert_wcs_to_utf8(text), contentType);
}

bool CHttpRequest::SetPostBinaryBody(const std::string& bytes, const std::wstring& contentType) {
    const std::string type = TrimmedUtf8(contentType);
    if (HasLineBreak(type)) return false;
    m_postBody = bytes;
    m_headerLines.push_back("Content-Type: " + type);
    m_headerLines.push_back("Content-Length: " + std::to_string(m_postBody.size()));
    return true;
}

bool CHttpRequest::SetUploadFile(const std::wstring& fieldName, const std::wstring& fileName,
                                 const std::string& data, unsigned long dataSize,
                                 const std::wstring& contentType) {
    const std::string type = txtutil::convert_wcs_to_utf8(contentType);
    if (HasLineBreak(type)) return false;
    m_uploadParts.push_back({QuotedFormName(fieldName), QuotedFormName(fileName), data,
                             std::min<unsigned long>(dataSize, data.size()), type});
    return true;
}

std::string CHttpRequest::GetResponseContent() const {
    return m_response ? m_response->GetContent() : std::string();
}

std::wstring CHttpRequest::GetResponseTextContent() const {
    return m_response ? txtutil::convert_utf8_to_wcs_lenient(m_response->GetContent())
                      : std::wstring();
}

void CHttpRequest::Cleanup() {
    if (m_handle) curl_easy_cleanup(m_handle);
    m_handle = nullptr;
    if (m_headerList) curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

// ---------------------------------------------------------------------------
// libcurl callbacks

// Every callback below is a barrier: libcurl is C and cannot carry an
// exception, so each catches everything, ends its transfer and leaves the
// reason for FinishPerform.

void CHttpRequest::FailFromCallback(const char* where, int result) noexcept {
    if (m_callbackFailure == 0) m_callbackFailure = result;
    try {
        LogError(L"callback failed: " + txtutil::convert_utf8_to_wcs_lenient(where),
                 ExceptionText(std::current_exception()));
    } catch (...) {
    }
}

size_t CHttpRequest::WriteBody(char* data, size_t size, size_t count, void* self) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    const size_t n = size * count;
    try {
        std::string& body = request->m_bodyBuffer;
        const std::size_t cap = request->m_limits.m_maxResponseBytes;
        if (body.size() > cap || n > cap - body.size()) {
            request->m_tooLarge = true;
            return 0;  // fewer bytes than offered: libcurl ends the transfer
        }
        if (body.capacity() - body.size() < n) {
            // Grown by hand so the buffer never holds more than the cap, and
            // sized from the announced length when there is one.
            std::size_t want = std::max(body.size() + n, body.capacity() * 2);
            curl_off_t announced = -1;
            if (body.empty() &&
                curl_easy_getinfo(request->m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                  &announced) == CURLE_OK &&
                announced > 0 && static_cast<std::uint64_t>(announced) <= cap)
                want = std::max(want, static_cast<std::size_t>(announced));
            body.reserve(std::min(want, cap));
        }
        body.append(data, n);
        return n;
    } catch (...) {
        request->FailFromCallback("write", CURLE_OUT_OF_MEMORY);
        return 0;
    }
}

size_t CHttpRequest::WriteHeader(char* data, size_t size, size_t count, void* self) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    const size_t n = size * count;
    try {
        std::string& header = request->m_headerBuffer;
        if (header.size() + n > kMaxResponseHeaderBytes) {
            request->m_tooLarge = true;
            return 0;
        }
        header.append(data, n);
        return n;
    } catch (...) {
        request->FailFromCallback("header", CURLE_OUT_OF_MEMORY);
        return 0;
    }
}

size_t CHttpRequest::ReadBody(char* buffer, size_t size, size_t count, void* self) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    const size_t left = request->m_postBody.size() - request->m_postOffset;
    const size_t n = std::min(left, size * count);
    std::memcpy(buffer, request->m_postBody.data() + request->m_postOffset, n);
    request->m_postOffset += n;
    return n;
}

// libcurl rewinds the body when it must send it again (a 307 redirect, an
// authentication round); the body is kept whole so that always works.
int CHttpRequest::SeekBody(void* self, curl_off_t offset, int origin) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<size_t>(offset) > request->m_postBody.size())
        return CURL_SEEKFUNC_CANTSEEK;
    request->m_postOffset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int CHttpRequest::TransferInfo(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                               curl_off_t ulNow) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    if (request->m_abort->IsAborted()) return 1;
    try {
        if (request->m_progress)
            request->m_progress(static_cast<double>(dlTotal), static_cast<double>(dlNow),
                                static_cast<double>(ulTotal), static_cast<double>(ulNow));
    } catch (...) {
        request->FailFromCallback("progress", kHttpCallbackFailed);
        return 1;
    }
    return 0;
}

curl_socket_t CHttpRequest::OpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
    auto* request = static_cast<CHttpRequest*>(self);
    const curl_socket_t s =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    bool attached = false;
    try {
        attached = request->m_abort->Attach(s);
    } catch (...) {
        request->FailFromCallback("open socket", CURLE_OUT_OF_MEMORY);
    }
    if (!attached) {
        ::close(s);
        return CURL_SOCKET_BAD;
    }
    return s;
}

int CHttpRequest::CloseSocket(void*, curl_socket_t socket) noexcept {
    try {
        CHttpAbortSignal::Detach(socket);
    } catch (...) {
        LogError(L"callback failed: close socket", ExceptionText(std::current_exception()));
    }
    return ::close(socket);
}

// ---------------------------------------------------------------------------

void CHttpRequest::InitGet() { curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L); }

void CHttpRequest::InitPost() {
    m_postOffset = 0;
    curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, &CHttpRequest::ReadBody);
    curl_easy_setopt(m_handle, CURLOPT_READDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_SEEKFUNCTION, &CHttpRequest::SeekBody);
    curl_easy_setopt(m_handle, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(m_postBody.size()));
}

void CHttpRequest::BuildMultipartBody() {
    m_headerLines.push_back("Content-Type: multipart/form-data; boundary=" + m_boundary);
    // Built where the body is read from, so an upload holds no second copy of its data.
    std::string& body = m_postBody;
    body.clear();
    for (const TFormData& part : m_uploadParts) {
        body += "--" + m_boundary;
        body += "\r\nContent-Disposition: form-data; name=\"" + part.m_fieldName;
        body += "\"; filename=\"" + part.m_fileName;
        body += "\"\r\nContent-type: " + part.m_contentType + "\r\n\r\n";
        body.append(part.m_data, 0, part.m_dataSize);
        body += "\r\n";
    }
    // The close delimiter ends in "--": without it a MIME parser reads one more, empty part.
    body += "--" + m_boundary + "--\r\n";
    m_headerLines.push_back("Content-Length: " + std::to_string(body.size()));
    InitPost();
}

// Only http and https are spoken. libcurl takes host and port from the URL
// itself (and writes the Host line with the port when it is not the
// default), so a followed redirect to another port or host stays correct.
bool CHttpRequest::ApplyUrl() {
    const auto mark = m_url.find(":/");
    if (mark == std::string::npos || mark == 0) {
        m_resultCode = kHttpUrlRefused;
        return false;
    }
    std::string scheme = m_url.substr(0, mark);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (scheme != "http" && scheme != "https") {
        m_resultCode = kHttpUrlRefused;
        return false;
    }
    curl_easy_setopt(m_handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR,
                     scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caBundle = GetCaBundle();
    if (!caBundle.empty()) curl_easy_setopt(m_handle, CURLOPT_CAINFO, caBundle.c_str());
    return true;
}

void CHttpRequest::ResetTransferBuffers() {
    std::string().swap(m_bodyBuffer);
    m_headerBuffer.clear();
    m_tooLarge = false;
    m_callbackFailure = 0;
    m_errorBuffer[0] = '\0';
    m_resultCode = kHttpNotPerformed;
}

bool CHttpRequest::Request(const std::wstring& url, comm::ERequestMethodType method, bool perform) {
    m_url = txtutil::convert_wcs_to_utf8(url);
    Cleanup();
    m_handle = curl_easy_init();
    if (!m_handle) {
        LogError(L"curl_easy_init() failed");
        return false;
    }
    m_response = std::make_unique<CHttpResponse>();
    m_postOffset = 0;
    ResetTransferBuffers();

    CURL* h = m_handle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (g_share) curl_easy_setopt(h, CURLOPT_SHARE, g_share);
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // requests run on many threads
    // A transfer cut short (an abort, a time-out) leaves its name lookup to end on its own
    // instead of waiting for it: quitting never waits on a slow name server.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CHttpRequest::WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CHttpRequest::WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CHttpRequest::TransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CHttpRequest::OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CHttpRequest::CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, nullptr);
    // The proxy comes from the settings only, never from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxyHost.c_str());
    if (!m_proxyHost.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYPORT, m_proxyPort);
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(m_proxyType));
        if (!m_proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
            if (!m_proxyPassword.empty())
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
        }
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);  // a redirect loop must end
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_limits.m_connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_limits.m_stallLimit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.m_totalTimeout.count()));
    // An announced length past the cap fails before any body byte is read.
    if (m_limits.m_maxResponseBytes <
        static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(m_limits.m_maxResponseBytes));

    switch (method) {
        case comm::REQUEST_METHOD_UPLOAD:
            BuildMultipartBody();
            break;
        case comm::REQUEST_METHOD_POST:
            InitPost();
            break;
        case comm::REQUEST_METHOD_GET:
            InitGet();
            break;
        default:
            Cleanup();
            return false;
    }
    m_method = method;
    if (!ApplyUrl()) return false;

    for (const std::string& line : m_headerLines) {
        curl_slist* list = curl_slist_append(m_headerList, line.c_str());
        if (!list) return false;
        m_headerList = list;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headerList);

    if (!perform) return true;
    return PerformRequest();
}

bool CHttpRequest::PerformRequest() {
    if (!m_handle) return false;
    FinishPerform(curl_easy_perform(m_handle));
    return m_resultCode == CURLE_OK;
}

bool CHttpRequest::RetryRequest() {
    if (!m_handle) return false;
    m_postOffset = 0;  // a post or upload sends its whole body again
    ResetTransferBuffers();
    m_response = std::make_unique<CHttpResponse>();
    if (!ApplyUrl()) return false;
    return PerformRequest();
}

void CHttpRequest::CompleteTransfer(CURLcode result) { FinishPerform(result); }

void CHttpRequest::FinishPerform(CURLcode result) {
    m_resultCode = result;
    // libcurl reports a refused write as a write error (and an announced
    // length past the cap as its own code): both are the size failure here.
    if (m_tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        m_resultCode = kHttpResponseTooLarge;
    else if (result != CURLE_OK && m_callbackFailure != 0)
        m_resultCode = m_callbackFailure;
    if (m_resultCode != CURLE_OK) {
        if (m_resultCode == kHttpResponseTooLarge)
            LogError(L"reply body past the cap of " + std::to_wstring(m_limits.m_maxResponseBytes) +
                     L" bytes");
        std::string().swap(m_bodyBuffer);
        m_response =
            std::make_unique<CHttpResponse>();  // a failed transfer leaves no response data
        return;
    }
    long status = 0;
    if (curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 404;
    try {
        if (!m_response) m_response = std::make_unique<CHttpResponse>();
        // The body moves into the response: a large reply is never held twice.
        m_response->Parse(status, m_headerBuffer, std::move(m_bodyBuffer));
    } catch (const std::bad_alloc&) {
        LogError(L"no memory for the response");
        m_resultCode = CURLE_OUT_OF_MEMORY;
        std::string().swap(m_bodyBuffer);
        m_response.reset();
        try {
            m_response = std::make_unique<CHttpResponse>();
        } catch (...) {
        }
    }
    m_bodyBuffer.clear();
}

}  // namespace qzsys::http
