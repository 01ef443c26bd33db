#include "qzbiz/transfer/TransferReportRouter.h"

#include <algorithm>

#include "qzbiz/core/FuncDispatcherWrapper.h"

namespace qzbiz {

CTransferReportRouter& CTransferReportRouter::Instance() {
    static CTransferReportRouter router;
    return router;
}

void CTransferReportRouter::SetCurrent(CSession* session,
                                       std::shared_ptr<CFuncDispatcherWrapper> wrapper) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session = session;
    m_wrapper = std::move(wrapper);
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    if (session) m_sessions.push_back(session);
}

void CTransferReportRouter::ClearIfCurrent(CSession* session) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    if (m_session != session) return;
    m_session = nullptr;
    m_wrapper.reset();
}

CSession* CTransferReportRouter::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

bool CTransferReportRouter::Post(Report report) {
    CSession* session = nullptr;
    std::shared_ptr<CFuncDispatcherWrapper> wrapper;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session;
        wrapper = m_wrapper;
    }
    if (!session || !wrapper) return false;
    // The wrapper keeps itself alive while queued and skips the function once
    // its session is gone, so the session pointer is only used while valid.
    wrapper->QueueFunction([session, report = std::move(report)] { report(session); });
    return true;
}

bool CTransferReportRouter::Post(Report report, std::function<bool(CSession*)> owns) {
    return Post([this, report = std::move(report), owns = std::move(owns)](CSession* current) {
        CSession* target = current;
        if (!owns(current)) {
            // Main thread: the remembered sessions are alive until they clear
            // themselves, which happens on this thread too.
            std::vector<CSession*> sessions;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                sessions = m_sessions;
            }
            for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
                if (*it != current && owns(*it)) {
                    target = *it;
                    break;
                }
        }
        report(target);
    });
}

}  // namespace qzbiz
