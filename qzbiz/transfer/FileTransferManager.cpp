#include "qzbiz/transfer/FileTransferManager.h"

#include <boost/signals2/connection.hpp>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"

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
};

CFileTransferManager::CFileTransferManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CFileTransferManager::~CFileTransferManager() = default;

void CFileTransferManager::Initialize() { GetImpl()->Initialize(); }

void CFileTransferManager::Clear() {}

}  // namespace qzbiz
