// Hands the transfer engine's reports, which arrive on the engine's own
// threads, to the main thread of the session that currently receives them.
//
// Contract: one process-wide router. Post may be called from any thread; it
// copies nothing but the function it is given, reads the current session
// under a short lock and queues through that session's dispatcher wrapper,
// which runs queued functions on the main thread in queuing order (so the
// reports of one engine thread keep their order) and drops them once the
// session has been uninitialised. With no current session a report is
// dropped. SetCurrent and ClearIfCurrent run on the main thread; a session
// clears only itself, so one account signing out never blinds another.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace qzbiz {

class CSession;
class CFuncDispatcherWrapper;

class CTransferReportRouter {
public:
    using Report = std::function<void(CSession*)>;

    static CTransferReportRouter& Instance();

    void SetCurrent(CSession* session, std::shared_ptr<CFuncDispatcherWrapper> wrapper);
    void ClearIfCurrent(CSession* session);
    CSession* Current() const;
    // False when the report was dropped (no current session).
    bool Post(Report report);

private:
    mutable std::mutex m_mutex;
    CSession* m_session = nullptr;
    std::shared_ptr<CFuncDispatcherWrapper> m_wrapper;
};

}  // namespace qzbiz
