// The bridge from this session's manager events to the client interface's two callback tables
// (QzSignalSet.h): each event is flattened into its plain record and handed to the client's
// callback for its slot.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; built and destroyed by the
//   session, which gives it no initialisation step.
// - Until a table is registered every event is dropped; a null slot is never called and its
//   record is not even built. Slots 24 and 25 are never called.
// - Registering a table again replaces it: the earlier connections are dropped first, so every
//   event reaches exactly one callback once.
// - Callbacks run synchronously inside the manager call that raised the event. Texts and
//   arrays of a record live only for that call. An event whose business objects are missing
//   is dropped; the bridge never throws into a manager.
// - Events that no manager raises as a signal of its own yet (share-content, the
//   client-version notice, personal groups where the group manager offers no signal accessor)
//   are handed to the Deliver* entry points instead; those apply the same rules as the
//   connected adapters, which also go through them for voice chat and system messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qzbiz/api/QzSignalSet.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CImDialog;
class CImMessage;
class CSessionEventControllerImpl;

class CSessionEventController
    : public biz_manager_base<CSessionEventController, CSessionEventControllerImpl> {
public:
    // How the personal-group adapters find a group by its address and a member of a group by
    // the member's address: a handle, 0 when there is none. Until set (or when the group
    // manager answers these itself) no group is known.
    struct TGroupLookup {
        std::function<int(const std::wstring& groupUri)> group;
        std::function<int(int groupHandle, const std::wstring& memberUri)> member;
    };

    CSessionEventController(int agentId, CSession* session);
    ~CSessionEventController() override;

    void SetSessionSignals(::_QzSignalSet signals);
    void SetGroupSignals(::_QzPGroupSignalSet signals);
    void SetGroupLookup(TGroupLookup lookup);

    // Session table, events raised elsewhere.
    void DeliverVersionUnsupported();                                                     // slot 27
    void DeliverIvrStatus(int callId, int contactHandle, int status);                     // slot 19
    void DeliverIvrInvitation(int invitationId, const std::vector<int>& contactHandles);  // 20
    // Slots 21 and 22.
    void DeliverShareContent(const std::wstring& shareId, int dialogHandle, int contactHandle,
                             int status, int reason);
    // Slot 23; the type text is read as a 16-bit number (0 when it is none).
    void DeliverSystemMessage(const std::wstring& id, const std::wstring& typeText,
                              const std::wstring& content, const std::wstring& link,
                              bool showMinimised, bool popUp, int height, int width);
    void DeliverTransferOffered(const QzTransferRecord& record);    // slot 28
    void DeliverTransferList(const QzTransferRecordList& records);  // slot 29
    void DeliverTransferProgress(const QzTransferRecord& record);   // slot 30
    // Slot 31: `copy` is the copy made for the call.
    void DeliverTransferCancelled(const QzTransferRecord& copy, int reason, bool byPeer);

    // Personal-group table.
    void DeliverGroupLoadStatus(const ::_QzPGroupLoadStatusArgs& args);                      // 0
    void DeliverGroupModified(const ::_QzPGroupModifyArgs& args);                            // 1
    void DeliverGroupMemberModified(const ::_QzPGroupMemberModifyArgs& args);                // 2
    void DeliverGroupInfoChanged(const ::_QzPGroupChangedArgs& args);                        // 3
    void DeliverGroupMembersInfoChanged(const ::_QzPGroupMemberChangedArgs& args);           // 4
    void DeliverGroupTopicChanged(int groupHandle);                                          // 5
    void DeliverGroupMessage(const std::shared_ptr<CImMessage>& message);                    // 6
    void DeliverGroupInvite(const ::_QzIviteJoinPGroupArgs& args);                           // 7
    void DeliverGroupApproveResult(const ::_QzApproveResultArgs& args);                      // 8
    void DeliverGroupApplyJoin(const ::_QzApplyJoinPGroupArgs& args);                        // 9
    void DeliverGroupMemberDestroyed(const ::_QzMemberDestroyArgs& args);                    // 10
    void DeliverGroupSuperManagerReLived(const ::_QzPGroupMemberArgs& args);                 // 11
    void DeliverGroupApproveInviteJoin(const ::_QzApproveInviteJoinInput& args);             // 12
    void DeliverGroupApproveInviteJoinResult(const ::_QzApproveInviteJoinResultArgs& args);  // 13
    void DeliverGroupInviteJoinResult(const ::_QzInviteJoinResultArgs& args);                // 14
    // Slot 15: also where a session send failure of a group dialog goes.
    void DeliverGroupSendFailed(const std::shared_ptr<CImMessage>& message, int code);
};

}  // namespace qzbiz
