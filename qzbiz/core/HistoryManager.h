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
// A contact message saved with a completion hears on the main thread whether
// it is kept (saves queued together commit together, so a burst costs one
// commit); a receiver answers the peer only then. A save is not kept when it
// failed for want of room, when the file cannot be written, or when it failed
// in a file put at the path meanwhile; one refused for its content (the same
// message stored before) counts as kept. A history file removed or replaced
// while signed in is taken over by the store (a new file at the path, holding
// every row of the old one) before any save in it counts as kept.
// When the history cannot be written as it was (it could not be opened, the
// disk is full, the file is unwritable, removed or replaced), m_writeFailed is
// raised once, on the main thread, and again only after a save has been kept
// in between.
//
// The savers never wait: while the store's save queue is full they refuse
// (false, nothing queued, no completion), so that the caller can refuse its
// sender in turn; GetHistoryAgent() != 0 tells that refusal from history off.
//
// Qh_Notify runs on the history workers: it only queues QhProcessNotify on the
// core's main-thread dispatcher (one at a time: that drain takes every result
// queued before it), so every history callback runs on the main thread. A
// drain the full main-thread queue refused is asked for again by the store
// until one is queued, so no completion is lost.
#pragma once

#include <boost/signals2/signal.hpp>
#include <functional>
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
    // As above; `committed` runs later on the main thread with true once the
    // record is in the file, false when it could not be written. Not called
    // when this returns false (nothing queued), nor after the manager is gone.
    bool SaveContactMessage(const _QhContactHistoryMessage& message,
                            std::function<void(bool committed)> committed);
    bool SaveTransferFilesMessage(const _QhTransferFilesHistoryMessage& message);
    bool SaveAddBuddyMessage(const _QhAddBuddyHistoryMessage& message);
    bool SaveSystemMessage(const _QhSystemHistoryMessage& message);
    bool SaveInviteGroupMessage(const _QhInviteGroupHistoryMessage& message);
    bool SaveGroupMessage(const _QhGroupArg& group, const _QhGroupHistoryMessage& message);
    bool SaveDirectSmsMessage(const _QhDirectSmsHistoryMessage& message);

    // The texts point into the participant's own strings: valid while it lives.
    static _QhParticipant ConvertToPartcipant(const std::shared_ptr<CParticipant>& participant);
    static _QhSimpleDateTime ConvertToSimpleTime(const qzsys::_QzDateTime& time);

    // Saves made with a completion whose completion has not run yet.
    size_t PendingSaves() const;

    // The history file could not be written; raised once per failing spell.
    boost::signals2::signal<void()> m_writeFailed;
};

}  // namespace qzbiz
