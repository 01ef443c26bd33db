// The business side of the file-transfer engine: offers, progress and records
// of the transfers of this session's conversations.
// Today a seam: only the wiring described below exists, and what it hears is ignored;
// without an engine, offers and acceptances are only kept as records, and
// nothing is sent or received.
//
// A manager of the session (BizManagerBase.h), held through a shared pointer:
// main thread only. Initialize connects it to the login manager's status
// signal; Clear has nothing to do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CFileTransferManagerImpl;
class CImDialog;
struct TParticipantsInput;

class CFileTransferManager
    : public biz_manager_base<CFileTransferManager, CFileTransferManagerImpl> {
public:
    CFileTransferManager(int agentId, CSession* session);
    ~CFileTransferManager() override;

    void Initialize();
    void Clear();

    // Offers the file at the path to the dialog's receivers: 0 offered, -1 an
    // unfinished transfer of the same path to the same dialog exists.
    int NotifyPeerEndRecvFile(const std::shared_ptr<CImDialog>& dialog, const std::wstring& path,
                              const TParticipantsInput& participants, int contentType);
    // Accepts the offered transfer into the folder; unknown ids are ignored.
    void AcceptFile(const std::wstring& folder, const std::wstring& transferId, bool flag);
    void CancelTransfer(const std::vector<std::wstring>& transferIds, int reason);
    void CancelTransferByDialog(int dialogHandle, int reason);
    void ClearAllCompleteTask();

    // What is kept of one transfer.
    struct TTransferRecord {
        std::wstring m_id;
        int m_dialogHandle = 0;
        std::wstring m_path;
        std::vector<int32_t> m_receivers;
        int m_contentType = 0;
        std::wstring m_saveFolder;
        bool m_accepted = false;
        bool m_flag = false;
        bool m_finished = false;
    };
    const std::vector<TTransferRecord>& GetTransfers() const;
};

}  // namespace qzbiz
