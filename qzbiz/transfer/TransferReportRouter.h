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
// Every session that made itself current is remembered until it clears
// itself: a report posted with an owner test goes, on the main thread, to the
// first of them the test accepts (the current one first), since one engine
// serves every account of the process; when none does, to the current one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
    bool Post(Report report, std::function<bool(CSession*)> owns);

private:
    mutable std::mutex m_mutex;
    CSession* m_session = nullptr;
    std::shared_ptr<CFuncDispatcherWrapper> m_wrapper;
    std::vector<CSession*> m_sessions;  // most recently current last
};

}  // namespace qzbiz
