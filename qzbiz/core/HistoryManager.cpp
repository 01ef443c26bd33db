#include "qzbiz/core/HistoryManager.h"

#include <sys/stat.h>

#include <filesystem>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace {

const wchar_t kHistorySummary[] = L"\u5386\u53F2\u6D88\u606F";  // "历史消息"

// The caller's word of the history calls: what a failure report is about.
enum : uint32_t { kWordOpen = 1, kWordSave = 2 };

// Runs on the main thread (inside QhProcessNotify): nothing else learns of a
// failed open or save, so it is written down here.
void OnHistoryDone(_QhArg arg) {
    if (arg.result == 0) return;
    qzsys::ClientLogger::BizError(
        std::wstring(), kHistorySummary,
        arg.word == kWordOpen ? L"open history database failed" : L"save history message failed");
}

_QhArg Arg(int agent, uint32_t word) { return _QhArg{agent, word, 0}; }

}  // namespace

void Qh_Notify() {
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction([] { QhProcessNotify(); });
}

class CHistoryManagerImpl : public biz_manager_impl_base<CHistoryManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    bool Initialize();
    template <class Save>
    bool Queue(Save save) const {
        return m_historyAgent != 0 && save(Arg(m_historyAgent, kWordSave)) == QH_OK;
    }

    int m_historyAgent = 0;
    bool m_open = false;  // from a queued open until UnInitialize
};

bool CHistoryManagerImpl::Initialize() {
    if (m_open) return true;  // sign-in completes once per agent; a second open would race it
    if (!CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility().HistoryMessage()) {
        qzsys::ClientLogger::BizInfo(
            kHistorySummary,
            L"\u5BA2\u6237\u7AEF\u80FD\u529B\u58F0\u660E\uFF0C\u4E0D\u4FDD"
            L"\u5B58\u5386\u53F2\u8BB0\u5F55");  // "客户端能力声明，不保存历史记录"
        return false;
    }
    const auto& user = m_session->GetUserManager().GetCurrentUser();
    if (!user || user->GetId().empty()) return false;
    // The user id comes from the service: the path is built only for a plain
    // name (empty otherwise), and the folder is the user's alone.
    const std::wstring path = persistence::get_persistence_user_file_path(
        persistence::persistence_user_history, user->GetId());
    if (path.empty()) return false;
    const std::wstring folder = persistence::get_appdata_user_path(user->GetId());
    std::error_code error;
    const std::string narrowFolder = qzsys::txtutil::convert_wcs_to_utf8(folder);
    if (!std::filesystem::exists(narrowFolder, error)) {
        std::filesystem::create_directories(narrowFolder, error);
        ::chmod(narrowFolder.c_str(), 0700);
    }

    QhInit(&Qh_Notify);
    const int agent = QhCreateAgent(user->GetId().c_str());
    if (agent <= 0) return false;
    m_historyAgent = agent;
    m_open = QhOpenDB(Arg(agent, kWordOpen), path.c_str(), &OnHistoryDone) == QH_OK;
    return m_open;
}

CHistoryManager::CHistoryManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

// A session torn down without UnInitialize still stops its agent's threads
// (the store answers -2 for an agent already deleted).
CHistoryManager::~CHistoryManager() {
    if (const int agent = GetImpl()->m_historyAgent) QhDeleteAgent(agent, nullptr);
}

bool CHistoryManager::Initialize() { return GetImpl()->Initialize(); }

int CHistoryManager::UnInitialize() {
    GetImpl()->m_open = false;
    const int agent = GetImpl()->m_historyAgent;
    return agent ? QhDeleteAgent(agent, nullptr) : 0;
}

int CHistoryManager::GetHistoryAgent() const { return GetImpl()->m_historyAgent; }

bool CHistoryManager::SaveContactMessage(const _QhContactHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveContactHistoryMessage(arg, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveTransferFilesMessage(const _QhTransferFilesHistoryMessage& message) {
    return GetImpl()->Queue([&](_QhArg arg) {
        return QhSaveTransferFilesHistoryMessage(arg, message, &OnHistoryDone);
    });
}

bool CHistoryManager::SaveAddBuddyMessage(const _QhAddBuddyHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveAddBuddyHistoryMessage(arg, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveSystemMessage(const _QhSystemHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveSystemHistoryMessage(arg, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveInviteGroupMessage(const _QhInviteGroupHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveInviteGroupHistoryMessage(arg, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveGroupMessage(const _QhGroupArg& group,
                                       const _QhGroupHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveGroupHistoryMessage(arg, group, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveDirectSmsMessage(const _QhDirectSmsHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveDirectSmsHistoryMessage(arg, message, &OnHistoryDone); });
}

_QhParticipant CHistoryManager::ConvertToPartcipant(const std::shared_ptr<CParticipant>& p) {
    static const wchar_t kEmpty[] = L"";
    const auto& uri = p->GetUri();
    return _QhParticipant{p->GetDisplayName().c_str(), p->GetId().c_str(),
                          uri ? uri->GetId().c_str() : kEmpty, static_cast<uint8_t>(p->GetType())};
}

_QhSimpleDateTime CHistoryManager::ConvertToSimpleTime(const qzsys::_QzDateTime& t) {
    return _QhSimpleDateTime{t.year,   t.month,  t.day_of_month, t.hour,
                             t.minute, t.second, t.millisecond};
}

}  // namespace qzbiz
