// A session's web request queue: completions reach the main thread only while
// the session is alive.
//
// Contract:
// - Main thread: Initialize, UnInitialize, CreateWebRequest and every
//   completion. Web request workers call FireRequestReturn and FireTimeOut,
//   which read the attachment (an atomic pointer) and, when attached, only
//   queue on the process-wide function dispatcher.
// - Once detached (UnInitialize), a completion that a worker reports is
//   dropped; one already queued runs but does not call the manager's callback,
//   and instead queues one further function that holds the wrapper and does
//   nothing, so that the wrapper's last reference goes in a later drain rather
//   than inside its own callback.
// - The workers keep running after UnInitialize; the destructor stops them
//   (joining them), so the last reference must go on the main thread. Every
//   queued completion holds a shared reference to the wrapper, so it outlives
//   what it has queued. The callbacks it stores hold it only weakly, so a
//   request that never completes does not keep it alive.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qzprotocol/WebRequestFactory.h"

namespace qzbiz {

class CSession;

class CWebRequestFactoryWrapper : public qzprotocol::CWebRequestFactory,
                                  public std::enable_shared_from_this<CWebRequestFactoryWrapper> {
public:
    CWebRequestFactoryWrapper() = default;
    ~CWebRequestFactoryWrapper() override;

    // Attaches, then starts the queue; the base's result.
    bool Initialize(CSession* session, const std::wstring& userAgent, bool multi);
    void UnInitialize();
    bool IsAttached() const { return m_session.load(std::memory_order_acquire) != nullptr; }

    std::shared_ptr<qzprotocol::IWebRequest> CreateWebRequest(
        Callback callback, qzprotocol::EWebResponseCategory category, bool urgent = false,
        bool ownThread = false) override;
    void FireRequestReturn(const std::wstring& id,
                           const qzprotocol::THttpResponseResult& result) override;
    void FireTimeOut(const std::wstring& id) override;

    // Main thread, when the base hands a completed request its callback.
    void OnWebRequestCallback(const qzprotocol::THttpResponseResult& result,
                              const std::shared_ptr<CWebRequestFactoryWrapper>& self,
                              const Callback& callback);

private:
    static void DelayDestorySelf(const std::shared_ptr<CWebRequestFactoryWrapper>&) {}

    std::atomic<CSession*> m_session{nullptr};
};

}  // namespace qzbiz
