// One signed-in (or signing-in) account: it owns every business manager of the
// account, the account's Pelq stack, its web request queue and its dispatcher
// wrapper, and hands them to each other through getters.
//
// Contract:
// - Main thread only. Other threads reach a session only by queuing through
//   its dispatcher wrapper or its web request queue.
// - The members are built by Initialize in a fixed order and destroyed in the
//   reverse order; a construction that throws destroys what was built and
//   leaves Initialize with the exception. Before Initialize the session has
//   no members and its getters must not be called. IsInitialized is true from
//   Initialize until UnInitialize; the members (and getters) stay usable after
//   UnInitialize, until the object is released, for results that arrive late.
// - UnInitialize tears the session down and detaches both wrappers: results
//   that arrive later, and functions already queued for it, are dropped. The
//   object itself is released only after the functions queued at that time
//   have run (CFramework::DeleteSession), so late results still find it alive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzbiz/login/AccountData.h"

namespace qzprotocol::pelq {
class CPelqStack;
}

namespace qzbiz {

class CAccountManager;
class CBizTimerAdapter;
class CConfigurationManager;
class CContactManager;
class CLoginManager;
class CMultiClientManager;
class CSsiManager;
class CUserManager;
class CHistoryManager;
class CSapManager;
class CConversationManager;
class CPortraitManager;
class CWeatherReportManager;
class CWebRequestFactoryWrapper;
class CSessionEventController;
class CVerifyController;
class CCapabilityManager;
class CSmsManager;
class CIvrManager;
class CPGroupManager;
class CFileShareManager;
class CSystemMessageManager;
class CDirectSmsManager;
class CFuncDispatcherWrapper;
class CFileTransferManager;
class CSessionImpl;

class CSession {
public:
    CSession();
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // 0 on success; -1 when the web request queue cannot start (every earlier
    // step stays done) or the session was initialised before (a torn-down
    // session is never rebuilt). UnInitialize runs its teardown once.
    int Initialize(int agentId, const TAccountData& account);
    // A session for single sign-in only (no Pelq connection): the account, the sign-in-only
    // flag, the configuration and the web request queue; the rest stays uninitialised. Its
    // sign-in (CSsiManager::AsyncSsiLogon) keeps itself fresh before the credentials' lifetime
    // ends. 0 on success; -1 as for Initialize.
    int InitializeSsiLogon(int agentId, const TAccountData& account);
    void UnInitialize();
    bool IsInitialized() const { return m_impl != nullptr && !m_torndown; }

    CAccountManager& GetAccountManager();
    CBizTimerAdapter& GetTimerAdapter();
    CConfigurationManager& GetConfigurationManager();
    CContactManager& GetContactManager();
    CLoginManager& GetLoginManager();
    CMultiClientManager& GetMultiClientManager();
    CSsiManager& GetSsiManager();
    CUserManager& GetUserManager();
    CHistoryManager& GetHistoryManager();
    CSapManager& GetSapManager();
    CConversationManager& GetConversationManager();
    CPortraitManager& GetPortraitManager();
    CWeatherReportManager& GetWeatherReportManager();
    // Empty until Initialize has made it.
    const std::shared_ptr<qzprotocol::pelq::CPelqStack>& GetPelqStack();
    CWebRequestFactoryWrapper& GetWebRequestFactory();
    CSessionEventController& GetEventController();
    CVerifyController& GetVerifyController();
    CCapabilityManager& GetCapabilityManager();
    CSmsManager& GetSmsManager();
    CIvrManager& GetIvrManager();
    CPGroupManager& GetPGroupManager();
    CFileShareManager& GetFileShareManager();
    CSystemMessageManager& GetSystemMessageManager();
    CDirectSmsManager& GetDirectSmsManger();
    CFuncDispatcherWrapper& GetFuncDispatcher();
    CFileTransferManager& GetFileTransferManager();

    // Saves the text in the per-user category for the own user's internal id;
    // nothing while that id is empty.
    void SavePersistenceUserData(int category, const std::wstring& xml);
    // The same save with the text made and written on the store's writer thread.
    void SavePersistenceUserDataInBackground(int category, std::function<std::wstring()> makeXml);
    // Deletes the sign-in account's user information, contacts, contact
    // details, settings, navigation cache and capabilities.
    void DeletePersistenceUserData();

private:
    std::unique_ptr<CSessionImpl> m_impl;
    bool m_torndown = false;
};

}  // namespace qzbiz
