// The session's door to the history store.
//
// A manager of the session (BizManagerBase.h): main thread only, apart from
// Qh_Notify. Initialize, at the end of sign-in, installs the notify hook,
// creates the signed-in user's history agent and queues the opening of the
// user's history file; UnInitialize, at sign-out, deletes the agent, which
// returns once every queued save has run. The savers queue one record each
// and never wait: true means queued, not written. A failed open or save is
// logged (category Biz) when its result reaches the main thread.
//
// Qh_Notify runs on the history workers: it only queues QhProcessNotify on the
// core's main-thread dispatcher, so every history callback runs on the main thread.
#pragma once

#include <memory>

#include "qhlib/History.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

class CParticipant;
class CHistoryManagerImpl;

void Qh_Notify();

class CHistoryManager : public biz_manager_base<CHistoryManager, CHistoryManagerImpl> {
public:
    CHistoryManager(int agentId, CSession* session);
    ~CHistoryManager() override;

    // True when the opening was queued; false when history is off (the
    // client's ability), no user is signed in or the user's folder is unusable.
    bool Initialize();
    int UnInitialize();
    // The history store's agent of this user; 0 while history is off. Kept
    // after UnInitialize: the store refuses the old id.
    int GetHistoryAgent() const;

    bool SaveContactMessage(const _QhContactHistoryMessage& message);
    bool SaveTransferFilesMessage(const _QhTransferFilesHistoryMessage& message);
    bool SaveAddBuddyMessage(const _QhAddBuddyHistoryMessage& message);
    bool SaveSystemMessage(const _QhSystemHistoryMessage& message);
    bool SaveInviteGroupMessage(const _QhInviteGroupHistoryMessage& message);
    bool SaveGroupMessage(const _QhGroupArg& group, const _QhGroupHistoryMessage& message);
    bool SaveDirectSmsMessage(const _QhDirectSmsHistoryMessage& message);

    // The texts point into the participant's own strings: valid while it lives.
    static _QhParticipant ConvertToPartcipant(const std::shared_ptr<CParticipant>& participant);
    static _QhSimpleDateTime ConvertToSimpleTime(const qzsys::_QzDateTime& time);
};

}  // namespace qzbiz
