#include "qzsys/HttpMultiController.h"

#include <exception>
#include <system_error>

#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"

namespace qzsys::http {
namespace {

void LogError(const std::wstring& summary, const std::wstring& detail = std::wstring()) {
    ClientLogger::CommError(L"HttpMultiController", summary, detail);
}

std::wstring CurrentExceptionText() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return txtutil::convert_utf8_to_wcs_lenient(e.what());
        } catch (...) {
            return L"unknown exception";
        }
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace

CHttpMultiController::~CHttpMultiController() { Term(); }

bool CHttpMultiController::Init() {
    if (m_multi && !m_failed) return true;
    if (m_multi) Term();  // the thread ended on an error: start afresh
    m_stop = false;
    m_failed = false;
    m_multi = curl_multi_init();
    if (!m_multi) {
        Term();
        return false;
    }
    try {
        m_thread = std::thread(&CHttpMultiController::ThreadFunc, this);
    } catch (const std::system_error&) {
        Term();
        return false;
    }
    return true;
}

bool CHttpMultiController::AddRequest(std::shared_ptr<CHttpRequest> request,
                                      const std::wstring& key, Completion completion) {
    if (!request || !request->GetHandle() || m_failed) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        TRequestAtom atom;
        atom.handle = request->GetHandle();
        atom.request = std::move(request);
        atom.key = key;
        atom.completion = std::move(completion);
        m_queue.push_back(std::move(atom));
    }
    // Picked up at once rather than at the next poll time-out.
    m_wake.notify_one();
    if (m_multi) curl_multi_wakeup(m_multi);
    return true;
}

void CHttpMultiController::Term() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_wake.notify_all();
        curl_multi_wakeup(m_multi);
        m_thread.join();
    }
    DropQueue();
    if (m_multi) curl_multi_cleanup(m_multi);
    m_multi = nullptr;
}

// Removing a handle from the multi handle ends its transfer; the requests
// (and their easy handles) are released with the atoms.
void CHttpMultiController::DropQueue() {
    std::deque<TRequestAtom> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
    for (TRequestAtom& atom : dropped)
        if (atom.added && m_multi) curl_multi_remove_handle(m_multi, atom.handle);
}

// The thread's barrier: whatever goes wrong in a pass is logged, and the
// transfers are dropped as `Term` would (a thread that died silently would
// leave every later request waiting for ever).
void CHttpMultiController::ThreadFunc() {
    try {
        RunLoop();
    } catch (...) {
        LogError(L"multi controller thread failed", CurrentExceptionText());
        m_failed = true;
    }
    try {
        DropQueue();
    } catch (...) {
        LogError(L"multi controller could not drop its transfers", CurrentExceptionText());
    }
}

void CHttpMultiController::RunLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        }
        if (m_stop) break;
        AddHandles();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        GetPerformInfo();
        if (m_stop) break;
        bool pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending = !m_queue.empty();
        }
        // Waits for socket activity, a wake-up from AddRequest or Term, or
        // at most one second.
        if (pending) curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    ClientLogger::CommDebug(L"HttpMultiController", L"thread is exit", std::wstring());
}

void CHttpMultiController::AddHandles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (TRequestAtom& atom : m_queue) {
        if (atom.added) continue;
        if (curl_multi_add_handle(m_multi, atom.handle) == CURLM_OK)
            atom.added = true;
        else
            LogError(L"curl_multi_add_handle failed");  // tried again next pass
    }
}

void CHttpMultiController::GetPerformInfo() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            LogError(L"msg->msg error " + std::to_wstring(static_cast<int>(msg->msg)));
            continue;
        }
        if (m_stop) return;
        CURL* handle = msg->easy_handle;
        const CURLcode result = msg->data.result;
        TRequestAtom done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_queue.begin();
            while (it != m_queue.end() && it->handle != handle) ++it;
            if (it == m_queue.end()) continue;
            done = std::move(*it);
            m_queue.erase(it);
        }
        if (curl_multi_remove_handle(m_multi, handle) != CURLM_OK)
            LogError(L"curl_multi_remove_handle failed");
        // A completion that throws costs its own outcome only, not the thread.
        try {
            done.request->CompleteTransfer(result);
            if (done.completion) done.completion(done.key, true);
        } catch (...) {
            LogError(L"completion failed", CurrentExceptionText());
        }
    }
}

}  // namespace qzsys::http
