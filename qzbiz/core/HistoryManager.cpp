#include "qzbiz/core/HistoryManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <unordered_map>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFile.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace {

const wchar_t kHistorySummary[] = L"\u5386\u53F2\u6D88\u606F";  // "历史消息"

// The caller's word of the history calls: what a report is about. Saves that
// wait for their commit carry a ticket of their own, from kWordFirstTicket.
enum : uint32_t { kWordOpen = 1, kWordSave = 2, kWordFirstTicket = 16 };

_QhArg Arg(int agent, uint32_t word) { return _QhArg{agent, word, 0}; }

// Every report runs on the main thread (inside QhProcessNotify) and finds its
// manager here by the history agent; main thread only, so no lock.
std::unordered_map<int, CHistoryManagerImpl*>& LiveAgents() {
    static std::unordered_map<int, CHistoryManagerImpl*> agents;
    return agents;
}

void OnHistoryDone(_QhArg arg);

// One drain of the history results at a time waits in the main-thread queue:
// it takes every result queued before it runs, so a flood of results costs
// one slot there, not one each.
std::atomic<bool> g_drainQueued{false};

// Held by the queued drain: once it has run, or was discarded unrun (a queue
// emptied without running its functions), the next result queues a drain again.
struct DrainTicket {
    ~DrainTicket() { g_drainQueued.store(false); }
};
}  // namespace

void Qh_Notify() {
    if (g_drainQueued.exchange(true)) return;
    // The ticket has one holder, the queued function: refused by a full queue,
    // it goes at once, and the results stay in the library, which announces
    // them again until a drain is queued.
    qzsys::async::CQzFuncDispatcher::Instance().QueueQzFunction(
        [ticket = std::make_shared<DrainTicket>()]() mutable {
            ticket.reset();  // before the drain: a result it misses asks again
            QhProcessNotify();
        });
}

class CHistoryManagerImpl : public biz_manager_impl_base<CHistoryManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    ~CHistoryManagerImpl() override {
        for (auto it = LiveAgents().begin(); it != LiveAgents().end();)
            it = it->second == this ? LiveAgents().erase(it) : std::next(it);
    }

    bool Initialize();
    template <class Save>
    bool Queue(Save save, uint32_t word = kWordSave) const {
        return m_historyAgent != 0 && save(Arg(m_historyAgent, word)) == QH_OK;
    }
    uint32_t NextTicket() {
        if (m_nextTicket < kWordFirstTicket) m_nextTicket = kWordFirstTicket;  // wrapped
        return m_nextTicket++;
    }
    void Done(const _QhArg& arg);
    bool Writable() const;
    // Whether the file at the path is another one than when last looked at
    // (removed and made again, or replaced); it is then the one looked at.
    bool FileChanged();

    int m_historyAgent = 0;
    bool m_open = false;  // from a queued open until UnInitialize
    std::wstring m_path;  // the history file
    uint32_t m_nextTicket = kWordFirstTicket;
    std::unordered_map<uint32_t, std::function<void(bool)>> m_waiting;
    bool m_failureTold = false;  // since the last save that went through
    dev_t m_fileDevice = 0;      // the history file last seen at m_path
    ino_t m_fileInode = 0;
};

// Whether the history file can take writes: it is at its path (the store
// takes over a file put there, or made there after a removal, before a save in
// it counts), it may be written, and its file system has room. A failed save
// with room left and the same file in place was refused for its content (the
// same message stored before): that one is in the file, or will never be.
bool CHistoryManagerImpl::Writable() const {
    const std::string path = qzsys::txtutil::convert_wcs_to_utf8(m_path);
    struct stat file;
    if (::stat(path.c_str(), &file) != 0 || ::access(path.c_str(), W_OK) != 0) return false;
    struct statvfs volume;
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    constexpr unsigned long long kRoom = 1024 * 1024;  // a transaction's journal and pages
    return ::statvfs(folder.c_str(), &volume) != 0 ||
           static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize >= kRoom;
}

bool CHistoryManagerImpl::FileChanged() {
    struct stat file;
    if (::stat(qzsys::txtutil::convert_wcs_to_utf8(m_path).c_str(), &file) != 0) return false;
    const bool changed = file.st_dev != m_fileDevice || file.st_ino != m_fileInode;
    m_fileDevice = file.st_dev;
    m_fileInode = file.st_ino;
    return changed;
}

void CHistoryManagerImpl::Done(const _QhArg& arg) {
    const bool ok = arg.result == 0;
    std::function<void(bool)> committed;
    if (arg.word >= kWordFirstTicket) {
        auto it = m_waiting.find(arg.word);
        if (it != m_waiting.end()) {
            committed = std::move(it->second);
            m_waiting.erase(it);
        }
    }
    // Nothing else learns of a failed open or save: it is written down.
    if (!ok)
        qzsys::ClientLogger::BizError(std::wstring(), kHistorySummary,
                                      arg.word == kWordOpen ? L"open history database failed"
                                                            : L"save history message failed");
    bool kept, tell;
    if (arg.word == kWordOpen) {
        if (ok) FileChanged();  // the file the saves go to
        kept = ok;
        tell = !ok;
    } else {
        // The store moves its writing to a new file put at the path (or one it
        // makes after a removal), with every row of the old one; a failed save
        // there was not refused for its content.
        const bool changed = FileChanged();
        kept = Writable() && (ok || !changed);
        tell = !kept || changed;
    }
    if (!tell) {
        m_failureTold = false;
    } else if (!m_failureTold) {
        // The user hears of it once per failing spell.
        m_failureTold = true;
        m_facade->m_writeFailed();
    }
    if (committed) committed(kept);
}

namespace {
void OnHistoryDone(_QhArg arg) {
    auto it = LiveAgents().find(arg.agent);
    if (it != LiveAgents().end()) it->second->Done(arg);
}
}  // namespace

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
    // The user's folder is first used in this run here: the temporary files of
    // rewrites that a crash cut short (settings, contact list) go now.
    qzsys::file::remove_stale_temps(folder);

    m_path = path;
    QhInit(&Qh_Notify);
    const int agent = QhCreateAgent(user->GetId().c_str());
    if (agent <= 0) return false;
    m_historyAgent = agent;
    LiveAgents()[agent] = this;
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

size_t CHistoryManager::PendingSaves() const { return GetImpl()->m_waiting.size(); }

bool CHistoryManager::SaveContactMessage(const _QhContactHistoryMessage& message) {
    return GetImpl()->Queue(
        [&](_QhArg arg) { return QhSaveContactHistoryMessage(arg, message, &OnHistoryDone); });
}

bool CHistoryManager::SaveContactMessage(const _QhContactHistoryMessage& message,
                                         std::function<void(bool committed)> committed) {
    CHistoryManagerImpl* impl = GetImpl();
    const uint32_t ticket = impl->NextTicket();
    if (!impl->Queue(
            [&](_QhArg arg) { return QhSaveContactHistoryMessage(arg, message, &OnHistoryDone); },
            ticket))
        return false;
    impl->m_waiting.emplace(ticket, std::move(committed));
    return true;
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
