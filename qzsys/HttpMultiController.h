// Runs several prepared HTTP requests at once through libcurl's multi
// interface, on one thread of its own.
//
// Contract:
// - `Init`, `AddRequest` and `Term` run on the owner's thread; everything
//   else, completions included, runs on the controller's thread.
// - A request is prepared beforehand with `Request(url, method, false)`; the
//   controller holds a reference to it until its transfer has finished.
// - Every finished transfer, failed ones too, calls its completion once with
//   its key and true; the outcome is read from the request (`GetHttpError`,
//   `GetResponse`). No lock is held while a completion runs, so it may add
//   further requests.
// - `Term` (and the destructor) stops the thread without waiting on the
//   network: unfinished transfers are dropped and their completions never run.
// - No exception leaves the thread: a completion that throws is logged and
//   the others still run; a failure of the thread itself is logged, its
//   transfers are dropped and later `AddRequest`s return false.
// - Each request's own limits hold (time-outs, reply cap); failures are
//   logged through the client logger.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qzsys/HttpRequest.h"

namespace qzsys::http {

class CHttpMultiController {
public:
    using Completion = std::function<void(const std::wstring& key, bool finished)>;

    struct TRequestAtom {
        std::shared_ptr<CHttpRequest> request;
        CURL* handle = nullptr;
        bool added = false;  // handed to the multi handle
        std::wstring key;
        Completion completion;
    };

    CHttpMultiController() = default;
    virtual ~CHttpMultiController();
    CHttpMultiController(const CHttpMultiController&) = delete;
    CHttpMultiController& operator=(const CHttpMultiController&) = delete;

    // Creates the multi handle and starts the thread; true at once when
    // already running.
    bool Init();
    // Queues a prepared request; false when it has no easy handle.
    bool AddRequest(std::shared_ptr<CHttpRequest> request, const std::wstring& key,
                    Completion completion);
    void Term();

private:
    void ThreadFunc();
    void RunLoop();
    void AddHandles();
    void GetPerformInfo();
    void DropQueue();

    CURLM* m_multi = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};  // the thread ended on an error
    std::thread m_thread;
    std::condition_variable m_wake;
    std::mutex m_mutex;  // guards m_queue
    std::deque<TRequestAtom> m_queue;
};

}  // namespace qzsys::http
