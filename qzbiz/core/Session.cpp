/*
 * Builds an account's session, wires its managers to each other and takes them down again.
 * CSession holds one CSessionImpl, which owns the managers; Initialize constructs it, runs the
 * managers' own steps in a fixed order with callbacks installed between them, and then readies the
 * dispatcher wrapper, the Pelq stack and the web request queue. InitializeSsiLogon starts only a
 * small part and marks the session, so that UnInitialize takes the matching short path.
 * UnInitialize stops parts without destroying them, so the getters keep working afterwards.
 */
#include "qzbiz/core/Session.h"

#include <typeinfo>
#include <vector>

#include "qzbiz/api/SessionEventController.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/CapabilityManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/MultiClientManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/VerifyController.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/DirectSmsManager.h"
#include "qzbiz/message/IvrManager.h"
#include "qzbiz/message/SmsManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzprotocol/PelqStack.h"

namespace qzbiz {

// Members in construction order; C++ destroys them in the reverse order.
class CSessionImpl {
public:
    // While these constructors run, the session's m_impl is still empty, so a manager may keep the
    // session pointer but must not call the session's getters; that has to wait for the steps in
    // Initialize.
    CSessionImpl(int agentId, CSession* session)
        : accountManager(agentId, session),
          configurationManager(agentId, session),
          contactManager(agentId, session),
          loginManager(agentId, session),
          multiClientManager(agentId, session),
          ssiManager(agentId, session),
          userManager(agentId, session),
          historyManager(agentId, session),
          sapManager(agentId, session),
          conversationManager(agentId, session),
          portraitManager(agentId, session),
          weatherReportManager(agentId, session),
          eventController(agentId, session),
          capabilityManager(agentId, session),
          smsManager(agentId, session),
          ivrManager(agentId, session),
          pgroupManager(agentId, session),
          fileShareManager(agentId, session),
          systemMessageManager(agentId, session),
          directSmsManager(agentId, session) {
        fileTransferManager = std::make_shared<CFileTransferManager>(agentId, session);
        webRequestFactory = std::make_shared<CWebRequestFactoryWrapper>();
        funcDispatcher = std::make_shared<CFuncDispatcherWrapper>();
    }

    CAccountManager accountManager;
    CBizTimerAdapter timerAdapter;
    CConfigurationManager configurationManager;
    CContactManager contactManager;
    CLoginManager loginManager;
    CMultiClientManager multiClientManager;
    CSsiManager ssiManager;
    CUserManager userManager;
    CHistoryManager historyManager;
    CSapManager sapManager;
    CConversationManager conversationManager;
    CPortraitManager portraitManager;
    CWeatherReportManager weatherReportManager;
    // Stays empty until Initialize makes the stack, and for good in a single sign-in session, so
    // users of GetPelqStack must test it.
    std::shared_ptr<qzprotocol::pelq::CPelqStack> pelqStack;
    std::shared_ptr<CWebRequestFactoryWrapper> webRequestFactory;
    CSessionEventController eventController;
    CVerifyController verifyController;
    CCapabilityManager capabilityManager;
    CSmsManager smsManager;
    CIvrManager ivrManager;
    CPGroupManager pgroupManager;
    CFileShareManager fileShareManager;
    CSystemMessageManager systemMessageManager;
    CDirectSmsManager directSmsManager;
    std::shared_ptr<CFuncDispatcherWrapper> funcDispatcher;
    std::shared_ptr<CFileTransferManager> fileTransferManager;
    bool ssiOnly = false;
};

namespace {

// The managers' own results are theirs to log; the session goes on regardless.
template <class M, class R>
void Step(M& manager, R (M::*step)(), EBizLifecycleEvent event) {
    (manager.*step)();
    // Reported after the step whatever it returned; a step that throws is not reported.
    detail::report_lifecycle(event, typeid(M));
}

void SaveAddBuddyRecord(CHistoryManager& history, const TAddBuddyHistoryRecord& r) {
    // A record without a sender is dropped whole, while an empty receiver is only left out: three
    // receivers with one empty give a receiverCount of 2.
    if (!r.m_sender) return;
    std::vector<_QhParticipant> receivers;
    for (const auto& p : r.m_receivers)
        if (p) receivers.push_back(CHistoryManager::ConvertToPartcipant(p));
    _QhAddBuddyHistoryMessage message{};
    message.messageId = r.m_messageId.c_str();
    message.time = CHistoryManager::ConvertToSimpleTime(r.m_time);
    message.sender = CHistoryManager::ConvertToPartcipant(r.m_sender);
    // Points into the local vector, so the vector has to be complete before this line, since a
    // later push_back could move its elements, and the pointer must not be used after this
    // function returns.
    message.receivers = receivers.data();
    message.receiverCount = static_cast<uint32_t>(receivers.size());
    message.status = r.m_status;
    history.SaveAddBuddyMessage(message);
}

}  // namespace

// Constructor and destructor are defaulted here rather than in the header because unique_ptr needs
// the complete CSessionImpl to delete it.
CSession::CSession() = default;

CSession::~CSession() = default;

int CSession::Initialize(int agentId, const TAccountData& account) {
    // m_impl is never cleared, so a second call fails even when the first one could not start the
    // web request queue; only a CSessionImpl construction that threw leaves it empty and allows
    // another try.
    if (m_impl) return -1;
    m_impl = std::make_unique<CSessionImpl>(agentId, this);
    CSessionImpl& m = *m_impl;
    // Set before any step runs, so the managers' steps can already read the account through
    // GetLoginManager.
    m.loginManager.SetLoginAccount(account);

    Step(m.loginManager, &CLoginManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.userManager, &CUserManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.multiClientManager, &CMultiClientManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.configurationManager, &CConfigurationManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.contactManager, &CContactManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    // A changed portrait checksum in contact details asks for the new image.
    m.contactManager.SetPortraitRequestHandler([&m](const std::shared_ptr<CContact>& contact) {
        std::shared_ptr<PortraitEntry> entry;
        m.portraitManager.GetContactPortrait(contact, entry);
    });
    // The own user's part in presence notifications: its main presence
    // decides whether a contact's coming online is shown, and its own entry
    // in a notification carries its nickname, mood phrase and presence.
    const auto ownPresence = [&m] {
        // m refers to the heap object behind m_impl, so these lambdas stay valid after Initialize
        // returns, for as long as the session keeps that object. The user is looked up on each
        // call, so one set later counts; without a user the answer is 0, PRESENCE_OFFLINE.
        const auto& user = m.userManager.GetCurrentUser();
        return user ? user->GetPresence().GetMainPresence() : 0;
    };
    m.contactManager.SetOwnPresenceQuery(ownPresence);
    m.contactManager.SetOwnPresenceEntryHandler([&m](const qzsys::xml::CXmlElement& entry) {
        m.userManager.LoadUserInfoFromPresenceV4(&entry);
    });
    // Answered applications and accepted buddies are kept in the user's history;
    // without an open history the manager drops the record, as it does any save.
    m.contactManager.SetAddBuddyHistorySink(
        [&m](const TAddBuddyHistoryRecord& r) { SaveAddBuddyRecord(m.historyManager, r); });
    Step(m.conversationManager, &CConversationManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    m.conversationManager.SetOwnPresenceSource(ownPresence);
    // The own privacy record decides whether strangers may write (0: they may
    // not); until the service has named it, it is unset and nothing is refused.
    m.conversationManager.SetStrangerPermissionSource(
        [&m] { return m.userManager.GetGlobalPermission().GetContactPermission(); });
    Step(m.ivrManager, &CIvrManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.pgroupManager, &CPGroupManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    Step(m.fileShareManager, &CFileShareManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);

    // Has to come before the stack is made, because the stack is constructed with this wrapper's
    // queue function.
    m.funcDispatcher->Initialize(this);
    // Everything the stack's socket thread reports comes back through this
    // session's wrapper, and stops with it.
    m.pelqStack =
        std::make_shared<qzprotocol::pelq::CPelqStack>(m.funcDispatcher->GetQueueFunction());
    // The only step that runs with the stack in place; during the steps before it GetPelqStack
    // still returns an empty pointer.
    Step(*m.fileTransferManager, &CFileTransferManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);

    // A failure here leaves everything above as it is and IsInitialized true, so the caller still
    // has to call UnInitialize; the proxy is then not set.
    if (!m.webRequestFactory->Initialize(this, qzprotocol::kDefaultWebUserAgent, false)) return -1;
    const auto& proxy = CFramework::Instance().GetGlobalConfigManager().GetProxySetting();
    if (proxy.m_useFlag != 0) {
        // The factory gets its own copy, so a later change of the global proxy setting does not
        // reach this session through it.
        m.webRequestFactory->SetProxy(std::make_shared<const qzprotocol::TProxySetting>(proxy));
    }
    return 0;
}

int CSession::InitializeSsiLogon(int agentId, const TAccountData& account) {
    if (m_impl) return -1;
    m_impl = std::make_unique<CSessionImpl>(agentId, this);
    CSessionImpl& m = *m_impl;
    // Set before anything is started, so that even a failed start is torn down by the short path.
    m.ssiOnly = true;
    m.loginManager.SetLoginAccount(account);
    m.ssiManager.SsiLogon(true);
    Step(m.configurationManager, &CConfigurationManager::Initialize, BIZ_LIFECYCLE_INITIALIZED);
    if (!m.webRequestFactory->Initialize(this, qzprotocol::kDefaultWebUserAgent, false)) return -1;
    const auto& proxy = CFramework::Instance().GetGlobalConfigManager().GetProxySetting();
    if (proxy.m_useFlag != 0) {
        m.webRequestFactory->SetProxy(std::make_shared<const qzprotocol::TProxySetting>(proxy));
    }
    return 0;
}

void CSession::UnInitialize() {
    if (!m_impl || m_torndown) return;
    // Set before the work, so a call back into UnInitialize from one of the steps returns at once,
    // and IsInitialized is already false while they run.
    m_torndown = true;
    CSessionImpl& m = *m_impl;
    if (m.ssiOnly) {
        // Only what InitializeSsiLogon started: answers that arrive later are dropped.
        Step(m.loginManager, &CLoginManager::UnInitialize, BIZ_LIFECYCLE_UNINITIALIZED);
        m.webRequestFactory->UnInitialize();
        return;
    }
    Step(m.loginManager, &CLoginManager::UnInitialize, BIZ_LIFECYCLE_UNINITIALIZED);
    Step(m.historyManager, &CHistoryManager::UnInitialize, BIZ_LIFECYCLE_UNINITIALIZED);
    // The pointer is empty when an exception left Initialize before the stack was made. The stack
    // is stopped before the conversations it feeds are cleared.
    if (m.pelqStack) m.pelqStack->Stop();
    // The user, multi-client, configuration and contact managers were initialised too but get no
    // teardown step here; they last until their destructors run.
    Step(m.conversationManager, &CConversationManager::Clear, BIZ_LIFECYCLE_CLEARED);
    m.webRequestFactory->UnInitialize();
    Step(m.ivrManager, &CIvrManager::Clear, BIZ_LIFECYCLE_CLEARED);
    Step(m.pgroupManager, &CPGroupManager::Clear, BIZ_LIFECYCLE_CLEARED);
    Step(m.fileShareManager, &CFileShareManager::Clear, BIZ_LIFECYCLE_CLEARED);
    // Functions already queued for the session are dropped from here on, including those the
    // managers above queued while clearing.
    m.funcDispatcher->UnInitialize();
    Step(*m.fileTransferManager, &CFileTransferManager::Clear, BIZ_LIFECYCLE_CLEARED);
}

CAccountManager& CSession::GetAccountManager() { return m_impl->accountManager; }
CBizTimerAdapter& CSession::GetTimerAdapter() { return m_impl->timerAdapter; }
CConfigurationManager& CSession::GetConfigurationManager() { return m_impl->configurationManager; }
CContactManager& CSession::GetContactManager() { return m_impl->contactManager; }
CLoginManager& CSession::GetLoginManager() { return m_impl->loginManager; }
CMultiClientManager& CSession::GetMultiClientManager() { return m_impl->multiClientManager; }
CSsiManager& CSession::GetSsiManager() { return m_impl->ssiManager; }
CUserManager& CSession::GetUserManager() { return m_impl->userManager; }
CHistoryManager& CSession::GetHistoryManager() { return m_impl->historyManager; }
CSapManager& CSession::GetSapManager() { return m_impl->sapManager; }
CConversationManager& CSession::GetConversationManager() { return m_impl->conversationManager; }
CPortraitManager& CSession::GetPortraitManager() { return m_impl->portraitManager; }
CWeatherReportManager& CSession::GetWeatherReportManager() { return m_impl->weatherReportManager; }
// Returns the member itself, so copy the pointer to keep the stack alive. It stays set after
// UnInitialize: a filled pointer does not mean a running stack.
const std::shared_ptr<qzprotocol::pelq::CPelqStack>& CSession::GetPelqStack() {
    return m_impl->pelqStack;
}
CWebRequestFactoryWrapper& CSession::GetWebRequestFactory() { return *m_impl->webRequestFactory; }
CSessionEventController& CSession::GetEventController() { return m_impl->eventController; }
CVerifyController& CSession::GetVerifyController() { return m_impl->verifyController; }
CCapabilityManager& CSession::GetCapabilityManager() { return m_impl->capabilityManager; }
CSmsManager& CSession::GetSmsManager() { return m_impl->smsManager; }
CIvrManager& CSession::GetIvrManager() { return m_impl->ivrManager; }
CPGroupManager& CSession::GetPGroupManager() { return m_impl->pgroupManager; }
CFileShareManager& CSession::GetFileShareManager() { return m_impl->fileShareManager; }
CSystemMessageManager& CSession::GetSystemMessageManager() { return m_impl->systemMessageManager; }
CDirectSmsManager& CSession::GetDirectSmsManger() { return m_impl->directSmsManager; }
// In a single sign-in session the wrapper exists, as the CSessionImpl constructor makes it, but it
// was never initialised.
CFuncDispatcherWrapper& CSession::GetFuncDispatcher() { return *m_impl->funcDispatcher; }
CFileTransferManager& CSession::GetFileTransferManager() { return *m_impl->fileTransferManager; }

void CSession::SavePersistenceUserData(int category, const std::wstring& xml) {
    const auto& user = GetUserManager().GetCurrentUser();
    if (!user || user->GetInternalId().empty()) return;
    persistence::save_persistence_user_data(category, xml, user->GetInternalId());
}

void CSession::SavePersistenceUserDataInBackground(int category,
                                                   std::function<std::wstring()> makeXml) {
    const auto& user = GetUserManager().GetCurrentUser();
    if (!user || user->GetInternalId().empty()) return;
    // The id is read here on the main thread, while makeXml runs later on the writer thread, so
    // makeXml has to carry copies of its data and must not touch the session or its managers.
    persistence::save_persistence_user_data_in_background(category, user->GetInternalId(),
                                                          std::move(makeXml));
}

void CSession::DeletePersistenceUserData() {
    // Taken from the sign-in account, not from the current user as in the saves, so it works
    // without a current user once that account has an id.
    const std::wstring& id = GetLoginManager().GetLoginAccount().m_internalId;
    if (id.empty()) return;
    // Only the categories named here are deleted, so a new per-user category has to be added to
    // this list to go with the others.
    for (int category :
         {persistence::persistence_user_userinfo, persistence::persistence_user_contacts_info,
          persistence::persistence_user_contacts, persistence::persistence_user_setting,
          persistence::persistence_user_configuration, persistence::persistence_user_capability}) {
        persistence::del_persistence_user_data(category, id);
    }
}

}  // namespace qzbiz
