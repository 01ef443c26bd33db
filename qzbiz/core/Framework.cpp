#include "qzbiz/core/Framework.h"

#include <utility>
#include <vector>

#include "qzbiz/login/AccountCache.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzsys/QzFuncDispatcher.h"

namespace qzbiz {

// The cache is built first and destroyed last.
struct CFramework::CInner {
    CAccountCache accountCache;
    CGlobalConfigManager globalConfigManager;
};

CFramework& CFramework::Instance() {
    static CFramework framework;
    return framework;
}

CFramework::CFramework() : m_inner(std::make_unique<CInner>()) {}

CFramework::~CFramework() = default;

int CFramework::AddSession(std::shared_ptr<CSession> session) {
    const int id = ++m_lastAgentId;
    m_sessions[id] = std::move(session);
    return id;
}

void CFramework::RemoveSession(int agentId) { m_sessions.erase(agentId); }

bool CFramework::TryGetSession(int agentId, std::shared_ptr<CSession>& session) const {
    auto it = m_sessions.find(agentId);
    if (it == m_sessions.end()) return false;
    session = it->second;
    return true;
}

bool CFramework::DeleteSession(int agentId) {
    std::shared_ptr<CSession> session;
    if (!TryGetSession(agentId, session)) return false;
    session->UnInitialize();
    // Two hops: the first runs after everything queued until now, and the second
    // after whatever those functions queued in turn, so late results still find
    // the session (and drop themselves through its detached wrappers).
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    dispatcher.QueueQzFunction(
        [session, &dispatcher] { dispatcher.QueueQzFunction([session] {}); });
    RemoveSession(agentId);
    return true;
}

CAccountCache& CFramework::GetAccountCache() { return m_inner->accountCache; }

CGlobalConfigManager& CFramework::GetGlobalConfigManager() { return m_inner->globalConfigManager; }

void CFramework::ProcessTimerMessage() {
    // A timer may add or delete sessions: walk a copy, and skip a session that
    // an earlier timer of this tick removed.
    std::vector<std::pair<int, std::weak_ptr<CSession>>> sessions(m_sessions.begin(),
                                                                  m_sessions.end());
    for (const auto& [id, weak] : sessions) {
        auto session = weak.lock();
        if (!session || m_sessions.count(id) == 0 || !session->IsInitialized()) continue;
        session->GetTimerAdapter().ProcessTimerMessage();
    }
}

}  // namespace qzbiz
