/*
 * Packs each queued function into a lambda that owns the wrapper and comes back through
 * OnFunctionExecute. The attachment is thus tested twice, before queuing and at execution, which
 * also stops a function whose wrapper was detached while it waited.
 */
#include "qzbiz/core/FuncDispatcherWrapper.h"

#include <utility>

#include "qzsys/QzFuncDispatcher.h"

namespace qzbiz {

bool CFuncDispatcherWrapper::Initialize(CSession* session) {
    m_session.store(session, std::memory_order_release);
    return true;
}

void CFuncDispatcherWrapper::UnInitialize() { m_session.store(nullptr, std::memory_order_release); }

void CFuncDispatcherWrapper::QueueFunction(Function function) {
    if (!IsAttached()) return;
    // weak_from_this: a wrapper that is not (or no longer) shared queues nothing
    // instead of throwing on a worker thread.
    auto self = weak_from_this().lock();
    if (!self) return;
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(
        [self = std::move(self), function = std::move(function)] {
            self->OnFunctionExecute(function);
        });
}

void CFuncDispatcherWrapper::QueueFunctionAfterDrain(Function function) {
    if (!IsAttached()) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunctionAfterDrain(
        [self = std::move(self), function = std::move(function)] {
            self->OnFunctionExecute(function);
        });
}

void CFuncDispatcherWrapper::OnFunctionExecute(const Function& function) {
    // An empty std::function would throw bad_function_call when called, so it is dropped here.
    if (IsAttached() && function) function();
}

// shared_from_this throws bad_weak_ptr where the queue methods return quietly, so a shared_ptr
// must already own the wrapper.
CFuncDispatcherWrapper::QueueFunctionType CFuncDispatcherWrapper::GetQueueFunction() {
    return [self = shared_from_this()](Function function) {
        self->QueueFunction(std::move(function));
    };
}

}  // namespace qzbiz
