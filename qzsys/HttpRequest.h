// One HTTP or HTTPS request, run synchronously on the calling thread.
//
// Contract:
// - A request object is used by one thread at a time and serves one
//   `Request` (plus `RetryRequest`s of the same transfer); callers make a new
//   object per request. `Request` blocks its thread for the whole transfer,
//   redirects included.
// - `Abort` is the one call that may come from any other thread: it ends a
//   running transfer at once (its sockets are shut down; a name lookup under
//   way is left to finish on its own, never waited for) and makes later
//   ones fail. Requests can share one abort signal, so a queue can stop all
//   of its transfers when it quits.
// - Nothing waits on the network forever: connecting is bounded (30 s by
//   default) and a transfer that receives and sends nothing for the stall
//   limit (60 s by default) fails; a whole-transfer time-out can bound a
//   trickling peer too. All are settings (`THttpLimits`).
// - Nothing grows without bound: the reply body is capped per request
//   (`m_maxResponseBytes`, 64 MiB by default) and the header text at 1 MiB.
// - No exception ever crosses into libcurl: every callback catches
//   everything, ends its transfer with a result code and logs why.
// - HTTPS verifies the server's certificate and that it names the host, also
//   after redirects; an HTTPS transfer is never redirected to plain HTTP. The
//   CA bundle is the system's unless a process-wide one is set.
// - Header values never carry CR or LF: such a line is refused when added.
// - Proxy passwords and cookies are never written to any log or stream.
// - `Initialize`/`UnInitialize` (libcurl's global state, counted under one
//   mutex) may run on any thread; the web queue calls them at start and quit.
//   In between, requests share one pool of kept-alive connections, TLS
//   sessions and name look-ups (a connection is reused only for the same
//   server, proxy, credentials and TLS settings).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qzsys/HttpResponse.h"

namespace qzsys::comm {

enum ERequestMethodType : int {
    REQUEST_METHOD_GET = 0,
    REQUEST_METHOD_POST = 1,
    REQUEST_METHOD_UPLOAD = 2,  // multipart/form-data built by the request
};

// Passed unchanged to libcurl's proxy type (libcurl's own numbering).
enum EProxytype : long {
    PROXY_TYPE_HTTP = 0,
    PROXY_TYPE_HTTP_1_0 = 1,
};

}  // namespace qzsys::comm

namespace qzsys::http {

// Result codes of a request that libcurl never ran.
inline constexpr int kHttpNotPerformed = 85;
inline constexpr int kHttpUrlRefused = 84;
// Result of a transfer whose reply body would pass `m_maxResponseBytes`, or
// its header text `kMaxResponseHeaderBytes` (libcurl's own code for an over-long download, so
// callers that only know libcurl's codes still read it as a size failure).
inline constexpr int kHttpResponseTooLarge = CURLE_FILESIZE_EXCEEDED;
// Result of a transfer ended because one of our own callbacks failed (an
// allocation, a progress callback that threw).
inline constexpr int kHttpCallbackFailed = CURLE_ABORTED_BY_CALLBACK;

// Reply bodies a request holds at most unless its limits say otherwise.
inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{64} << 20;
// Header text (all blocks, redirects included) a request holds at most.
inline constexpr std::size_t kMaxResponseHeaderBytes = std::size_t{1} << 20;

// The client's fixed 7-character tag: it begins the default multipart
// boundary and the HTTP tunnel's Pragma header.
inline constexpr char kClientTag[] = "TlvxPC4";

// Bounds on waiting for the network.
struct THttpLimits {
    std::chrono::milliseconds m_connectTimeout{30000};
    std::chrono::seconds m_stallLimit{60};  // no byte either way for this long fails the transfer
    std::chrono::milliseconds m_totalTimeout{0};  // whole transfer; 0: none
    // The reply body is held in memory up to this size; a longer one fails
    // the transfer with `kHttpResponseTooLarge` and nothing past the cap is
    // kept. Each use sets its own (the web queue per request, the tunnel its own).
    std::size_t m_maxResponseBytes = kDefaultMaxResponseBytes;
};

// Stops the transfers it is attached to, from any thread.
class CHttpAbortSignal {
public:
    CHttpAbortSignal() = default;
    ~CHttpAbortSignal();
    CHttpAbortSignal(const CHttpAbortSignal&) = delete;
    CHttpAbortSignal& operator=(const CHttpAbortSignal&) = delete;

    void Abort();
    bool IsAborted() const { return m_aborted.load(std::memory_order_acquire); }

private:
    friend class CHttpRequest;
    // False when already aborted: the socket must not be used.
    bool Attach(curl_socket_t socket);
    // libcurl may close a pooled connection long after the request that
    // opened it has gone (a multi handle's pool), so a socket is found
    // through a process-wide registry, never through the request.
    static void Detach(curl_socket_t socket);

    std::atomic<bool> m_aborted{false};
    std::set<curl_socket_t> m_sockets;  // guarded by the registry's mutex
};

class CHttpRequest {
public:
    struct TFormData {
        std::string m_fieldName;    // UTF-8
        std::string m_fileName;     // UTF-8
        std::string m_data;         // bytes
        unsigned long m_dataSize;   // bytes of `data` that are sent
        std::string m_contentType;  // UTF-8
    };
    using ProgressFunction =
        std::function<void(double dlTotal, double dlNow, double ulTotal, double ulNow)>;

    CHttpRequest();
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // libcurl's global set-up and tear-down, counted.
    static bool Initialize();
    static void UnInitialize();

    // Process-wide settings read by every later `Request`.
    static void SetDefaultLimits(const THttpLimits& limits);
    static THttpLimits GetDefaultLimits();
    // PEM file of trusted CAs; empty for the system's store.
    static void SetCaBundle(const std::string& path);
    static std::string GetCaBundle();

    void SetLimits(const THttpLimits& limits) { m_limits = limits; }
    void SetAbortSignal(std::shared_ptr<CHttpAbortSignal> signal);
    void Abort() { m_abort->Abort(); }

    void SetProxy(comm::EProxytype type, const std::wstring& host, long port,
                  const std::wstring& user, const std::wstring& password);
    // False (and nothing added) when the line or value holds CR or LF.
    bool AddRequestHeader(const std::string& line);
    bool AddRequestHeader(const std::wstring& name, const std::wstring& value);
    void SetBoundaryName(const std::wstring& name);
    bool SetPostMessageBody(const std::wstring& text, const std::wstring& contentType);
    bool SetPostBinaryBody(const std::string& bytes, const std::wstring& contentType);
    // False when the content type holds CR or LF. Quotes, CR and LF in the
    // names are escaped ("%22", "%0D", "%0A") so they cannot end the header.
    bool SetUploadFile(const std::wstring& fieldName, const std::wstring& fileName,
                       const std::string& data, unsigned long dataSize,
                       const std::wstring& contentType);
    void SetProgressCallback(ProgressFunction progress) { m_progress = std::move(progress); }

    // Prepares the transfer and, when `perform`, runs it. True when prepared
    // (perform false) or completed with libcurl's result 0; an HTTP error
    // status still counts as completed.
    bool Request(const std::wstring& url, comm::ERequestMethodType method, bool perform = true);
    // Runs the prepared transfer again on the same handle.
    bool RetryRequest();
    // Runs the prepared transfer; true when libcurl's result is 0.
    bool PerformRequest();
    // For a driver that performed the prepared handle itself (the multi
    // controller): records the result and fills the response.
    void CompleteTransfer(CURLcode result);

    const CHttpResponse* GetResponse() const { return m_response.get(); }
    CHttpResponse* GetResponse() { return m_response.get(); }
    std::string GetResponseContent() const;
    std::wstring GetResponseTextContent() const;
    int GetHttpError() const { return m_resultCode; }
    // libcurl's text for the last failure; empty when there was none.
    std::string GetErrorText() const { return m_errorBuffer; }
    // What an upload sends: its parts in multipart form.
    const std::string& GetMultipartBody() const { return m_postBody; }
    CURL* GetHandle() const { return m_handle; }
    void Cleanup();

    void InitGet();
    void InitPost();

private:
    static size_t WriteBody(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t WriteHeader(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t ReadBody(char* buffer, size_t size, size_t count, void* self) noexcept;
    static int SeekBody(void* self, curl_off_t offset, int origin) noexcept;
    static int TransferInfo(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                            curl_off_t ulNow) noexcept;
    static curl_socket_t OpenSocket(void* self, curlsocktype purpose,
                                    curl_sockaddr* address) noexcept;
    static int CloseSocket(void* self, curl_socket_t socket) noexcept;

    void BuildMultipartBody();
    bool ApplyUrl();
    void ResetTransferBuffers();
    void FinishPerform(CURLcode result);
    // Called from a callback's catch: records why the transfer must end.
    void FailFromCallback(const char* where, int result) noexcept;

    std::vector<std::string> m_headerLines;
    // The body a post or upload sends, kept whole for libcurl to rewind.
    std::string m_postBody;
    std::vector<TFormData> m_uploadParts;
    comm::ERequestMethodType m_method = comm::REQUEST_METHOD_GET;
    std::string m_bodyBuffer;
    std::size_t m_postOffset = 0;  // bytes of the body already handed to libcurl
    std::string m_headerBuffer;
    bool m_tooLarge = false;    // body or header text past its cap
    int m_callbackFailure = 0;  // result a failed callback asked for; 0: none
    std::unique_ptr<CHttpResponse> m_response;
    ProgressFunction m_progress;
    CURL* m_handle = nullptr;
    curl_slist* m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    int m_resultCode = kHttpNotPerformed;
    std::string m_url;
    std::string m_boundary;
    comm::EProxytype m_proxyType = comm::PROXY_TYPE_HTTP;
    std::string m_proxyHost;
    long m_proxyPort = 1080;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    THttpLimits m_limits;
    std::shared_ptr<CHttpAbortSignal> m_abort;

    static int s_initializedCount;
    static std::mutex m_mutex;
};

}  // namespace qzsys::http
