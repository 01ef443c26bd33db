#include "qzbiz/transfer/TransferReportRouter.h"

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
}

void CTransferReportRouter::ClearIfCurrent(CSession* session) {
    std::lock_guard<std::mutex> lock(m_mutex);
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

}  // namespace qzbiz
