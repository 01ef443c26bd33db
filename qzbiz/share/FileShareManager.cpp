#include "qzbiz/share/FileShareManager.h"

#include <boost/signals2/connection.hpp>

#include "qzbiz/core/Session.h"
#include "qzbiz/message/ConversationManager.h"

namespace qzbiz {

class CFileShareManagerImpl : public biz_manager_impl_base<CFileShareManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        m_dialogSlot = m_session->GetConversationManager().GetDialogStatusChangedSignal().connect(
            [this](const std::shared_ptr<CImDialog>& dialog, const TDialogStatusChangedArgs& args) {
                OnDialogStatusChanged(dialog, args);
            });
    }

    void Clear() { m_dialogSlot.disconnect(); }

    void OnDialogStatusChanged(const std::shared_ptr<CImDialog>&, const TDialogStatusChangedArgs&) {
    }

    boost::signals2::scoped_connection m_dialogSlot;
};

CFileShareManager::CFileShareManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CFileShareManager::~CFileShareManager() = default;

void CFileShareManager::Initialize() { GetImpl()->Initialize(); }

void CFileShareManager::Clear() { GetImpl()->Clear(); }

bool CFileShareManager::IsConnectedToConversations() const {
    return GetImpl()->m_dialogSlot.connected();
}

}  // namespace qzbiz
