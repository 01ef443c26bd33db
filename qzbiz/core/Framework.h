// The business layer's process-wide root: the stored-accounts cache, the
// global configuration manager and every live session, keyed by agent id.
//
// Contract:
// - Main thread only: facade calls and functions drained from the dispatcher.
//   Nothing here is locked.
// - Agent ids count up from 17 and are never reused within a run.
// - A deleted session leaves the map at once but lives on until every function
//   that was queued on the dispatcher before its deletion has run.
#pragma once

#include <map>
#include <memory>

namespace qzbiz {

class CAccountCache;
class CGlobalConfigManager;
class CSession;

class CFramework {
public:
    // The process-wide framework, created on first use.
    static CFramework& Instance();

    // Separate instances exist only for tests; the core uses Instance().
    CFramework();
    ~CFramework();
    CFramework(const CFramework&) = delete;
    CFramework& operator=(const CFramework&) = delete;

    int AddSession(std::shared_ptr<CSession> session);
    void RemoveSession(int agentId);
    // False, and the output untouched, for an id that is not held.
    bool TryGetSession(int agentId, std::shared_ptr<CSession>& session) const;
    // The agent deletion: UnInitialize, removal, and a release deferred behind
    // everything queued so far. False for an id that is not held.
    bool DeleteSession(int agentId);

    CAccountCache& GetAccountCache();
    CGlobalConfigManager& GetGlobalConfigManager();

    // The client's timer message: each initialised session checks its timers,
    // in ascending agent id order.
    void ProcessTimerMessage();

private:
    struct CInner;

    std::unique_ptr<CInner> m_inner;
    std::map<int, std::shared_ptr<CSession>> m_sessions;
    int m_lastAgentId = 16;
};

}  // namespace qzbiz
