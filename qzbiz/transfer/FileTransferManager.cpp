#include "qzbiz/transfer/FileTransferManager.h"

#include <algorithm>
#include <boost/signals2/connection.hpp>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzsys/Uuid.h"

namespace qzbiz {

class CFileTransferManagerImpl : public biz_manager_impl_base<CFileTransferManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_statusSlot = m_session->GetLoginManager().GetStatusSignal().connect(
            [this](int status) { OnLoginStatusChanged(status); });
    }

    void OnLoginStatusChanged(int) {}

    boost::signals2::scoped_connection m_statusSlot;
    std::vector<CFileTransferManager::TTransferRecord> m_transfers;
};

CFileTransferManager::CFileTransferManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CFileTransferManager::~CFileTransferManager() = default;

void CFileTransferManager::Initialize() { GetImpl()->Initialize(); }

void CFileTransferManager::Clear() {}

int CFileTransferManager::NotifyPeerEndRecvFile(const std::shared_ptr<CImDialog>& dialog,
                                                const std::wstring& path,
                                                const TParticipantsInput& participants,
                                                int contentType) {
    if (!dialog) return -1;
    auto& transfers = GetImpl()->m_transfers;
    const int handle = dialog->GetHandle();
    for (const auto& t : transfers) {
        if (t.m_dialogHandle == handle && t.m_path == path && !t.m_finished) return -1;
    }
    TTransferRecord record;
    record.m_id = qzsys::uuid::generate_uuid();
    record.m_dialogHandle = handle;
    record.m_path = path;
    record.m_receivers = participants.m_handles;
    record.m_contentType = contentType;
    transfers.push_back(std::move(record));
    return 0;
}

void CFileTransferManager::AcceptFile(const std::wstring& folder, const std::wstring& transferId,
                                      bool flag) {
    for (auto& t : GetImpl()->m_transfers) {
        if (t.m_id != transferId) continue;
        t.m_saveFolder = folder;
        t.m_accepted = true;
        t.m_flag = flag;
    }
}

void CFileTransferManager::CancelTransfer(const std::vector<std::wstring>& transferIds, int) {
    auto& transfers = GetImpl()->m_transfers;
    transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                   [&](const TTransferRecord& t) {
                                       return std::find(transferIds.begin(), transferIds.end(),
                                                        t.m_id) != transferIds.end();
                                   }),
                    transfers.end());
}

void CFileTransferManager::CancelTransferByDialog(int dialogHandle, int) {
    auto& transfers = GetImpl()->m_transfers;
    transfers.erase(
        std::remove_if(transfers.begin(), transfers.end(),
                       [&](const TTransferRecord& t) { return t.m_dialogHandle == dialogHandle; }),
        transfers.end());
}

void CFileTransferManager::ClearAllCompleteTask() {
    auto& transfers = GetImpl()->m_transfers;
    transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                   [](const TTransferRecord& t) { return t.m_finished; }),
                    transfers.end());
}

const std::vector<CFileTransferManager::TTransferRecord>& CFileTransferManager::GetTransfers()
    const {
    return GetImpl()->m_transfers;
}

}  // namespace qzbiz
