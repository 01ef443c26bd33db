/*
 * Ties completions of the base request queue to an attached session. Worker reports are queued on
 * the main thread with a shared reference to the wrapper, and the callback wrapped at creation
 * then tests the attachment again, because a detach can fall between the two steps. UnInitialize
 * here only clears the session pointer; the base queue is ended by the destructor.
 */
#include "qzbiz/core/WebRequestFactoryWrapper.h"

#include <utility>

#include "qzsys/QzFuncDispatcher.h"

namespace qzbiz {

namespace {

void QueueOnMainThread(std::function<void()> function) {
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(std::move(function));
}

}  // namespace

CWebRequestFactoryWrapper::~CWebRequestFactoryWrapper() {
    // Stop the workers while this object is still whole: they call the
    // overrides above until they are joined.
    CWebRequestFactory::UnInitialize();
}

bool CWebRequestFactoryWrapper::Initialize(CSession* session, const std::wstring& userAgent,
                                           bool multi) {
    // Attached before the base starts, since a worker that reported while the pointer was still
    // null would have its completion dropped.
    m_session.store(session, std::memory_order_release);
    return CWebRequestFactory::Initialize(userAgent, multi);
}

void CWebRequestFactoryWrapper::UnInitialize() {
    m_session.store(nullptr, std::memory_order_release);
}

std::shared_ptr<qzprotocol::IWebRequest> CWebRequestFactoryWrapper::CreateWebRequest(
    Callback callback, qzprotocol::EWebResponseCategory category, bool urgent, bool ownThread) {
    // Stays empty when detached or when no callback was given; the request is still created, with
    // nothing to call.
    Callback wrapped;
    if (IsAttached() && callback) {
        std::weak_ptr<CWebRequestFactoryWrapper> weak = weak_from_this();
        wrapped = [weak,
                   callback = std::move(callback)](const qzprotocol::THttpResponseResult& result) {
            // The completion that runs this holds the wrapper, so the lock holds.
            if (auto self = weak.lock()) self->OnWebRequestCallback(result, self, callback);
        };
    }
    return CWebRequestFactory::CreateWebRequest(std::move(wrapped), category, urgent, ownThread);
}

void CWebRequestFactoryWrapper::FireRequestReturn(const std::wstring& id,
                                                  const qzprotocol::THttpResponseResult& result) {
    if (!IsAttached()) return;
    auto self = weak_from_this().lock();
    // Once destruction has begun the weak reference no longer locks, so a worker reporting while
    // the destructor joins it queues nothing that would point at a dying object.
    if (!self) return;
    // The id and result are captured by value because the function runs later, after the worker's
    // references may have ended.
    QueueOnMainThread([self = std::move(self), id, result] { self->OnRequestReturn(id, result); });
}

void CWebRequestFactoryWrapper::FireTimeOut(const std::wstring& id) {
    if (!IsAttached()) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    QueueOnMainThread([self = std::move(self), id] { self->OnRequestTimeout(id); });
}

void CWebRequestFactoryWrapper::OnWebRequestCallback(
    const qzprotocol::THttpResponseResult& result,
    const std::shared_ptr<CWebRequestFactoryWrapper>& self, const Callback& callback) {
    if (IsAttached()) {
        if (callback) callback(result);
        return;
    }
    QueueOnMainThread([self] { DelayDestorySelf(self); });
}

}  // namespace qzbiz
