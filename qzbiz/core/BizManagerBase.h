// The common shape of every business manager: a facade that the session owns,
// over an implementation that the facade creates and deletes.
//
// Contract:
// - Main thread only, like the session that owns the manager.
// - The facade owns the implementation; the implementation holds the agent id,
//   the session (not owned: the session outlives its managers) and the facade
//   (its owner). Facades forward their calls and own their signals.
// - Neither is copyable.
// - While a lifecycle observer is installed (tests only), every facade reports
//   its construction and destruction to it; without one nothing is reported.
#pragma once

#include <memory>
#include <typeinfo>

namespace qzbiz {

class CSession;

class CBizManagerImplBase {
public:
    CBizManagerImplBase() = default;
    CBizManagerImplBase(const CBizManagerImplBase&) = delete;
    CBizManagerImplBase& operator=(const CBizManagerImplBase&) = delete;
    virtual ~CBizManagerImplBase() = default;
};

template <class F>
class biz_manager_impl_base : public CBizManagerImplBase {
public:
    biz_manager_impl_base(int agentId, CSession* session, F* facade)
        : m_agentId(agentId), m_session(session), m_facade(facade) {}

protected:
    int m_agentId;
    CSession* m_session;
    F* m_facade;
};

// What the lifecycle observer hears.
enum EBizLifecycleEvent {
    BIZ_LIFECYCLE_BUILT,
    BIZ_LIFECYCLE_DESTROYED,
    BIZ_LIFECYCLE_INITIALIZED,    // Initialize called by the session
    BIZ_LIFECYCLE_UNINITIALIZED,  // UnInitialize called by the session
    BIZ_LIFECYCLE_CLEARED,        // Clear called by the session
};
using BizLifecycleObserver = void (*)(EBizLifecycleEvent, const std::type_info&);

namespace detail {
BizLifecycleObserver& biz_lifecycle_observer();
inline void report_lifecycle(EBizLifecycleEvent event, const std::type_info& type) {
    if (BizLifecycleObserver observer = biz_lifecycle_observer()) observer(event, type);
}
}  // namespace detail

// Tests: installs (or, with null, removes) the observer. It may throw on
// BIZ_LIFECYCLE_BUILT to make a construction fail.
inline void SetBizLifecycleObserver(BizLifecycleObserver observer) {
    detail::biz_lifecycle_observer() = observer;
}

// Facades declare their constructor out of line, where Impl is complete; the
// implementation is deleted through its virtual destructor, so Impl may stay
// incomplete in the facade's header. The facade passes itself (`this` in its
// member initialisers): the base cannot name the derived object while it is
// still being built.
template <class F, class Impl>
class biz_manager_base {
public:
    biz_manager_base(int agentId, CSession* session, F* facade)
        : m_agentId(agentId),
          m_session(session),
          m_owned(MakeImpl(agentId, session, facade)),
          m_impl(static_cast<Impl*>(m_owned.get())) {
        detail::report_lifecycle(BIZ_LIFECYCLE_BUILT, typeid(F));
    }
    biz_manager_base(const biz_manager_base&) = delete;
    biz_manager_base& operator=(const biz_manager_base&) = delete;
    virtual ~biz_manager_base() { detail::report_lifecycle(BIZ_LIFECYCLE_DESTROYED, typeid(F)); }

    int GetAgentId() const { return m_agentId; }
    CSession* GetSession() const { return m_session; }

protected:
    Impl* GetImpl() const { return m_impl; }

    int m_agentId;
    CSession* m_session;

private:
    static std::unique_ptr<CBizManagerImplBase> MakeImpl(int agentId, CSession* session,
                                                         F* facade) {
        return std::unique_ptr<CBizManagerImplBase>(new Impl(agentId, session, facade));
    }

    std::unique_ptr<CBizManagerImplBase> m_owned;
    Impl* m_impl;
};

}  // namespace qzbiz
