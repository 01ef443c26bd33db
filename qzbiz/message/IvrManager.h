// Voice chats: telephone conferences the service sets up between the phones
// of several users. The client only negotiates who takes part: it invites
// contacts, answers the invitations of others (by the inviter's permission or
// the user's choice), rings back while the user decides, cancels, and asks the
// service to start the conference for everyone who accepted.
//
// A manager of the session (BizManagerBase.h). Contract:
// - Main (business) thread only: operations, the service's requests and the
//   ring timer; no lock. Initialize connects it to the signed-in
//   connection's requests; Clear stops the ring timer (voice chats stay).
// - An invitation announces only the contacts actually invited.
// - A cancel from the service ends an invitation only when both its Call-ID
//   and its From match that invitation.
// - A waiting invitation is rung ("180") every kRingSeconds, at most
//   kMaxRings times; then it is turned down (480) and ends (status 3).
// - ACK, CANCEL, the start request and the answers are sent without waiting
//   for an outcome; a received invitation without a usable inviter is logged
//   and ignored.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizManagerBase.h"
#include "qzprotocol/PelqConnection.h"

namespace qzbiz {

class CBizTimerAdapter;
class CContact;
class CIvrManagerImpl;

enum EIvrInviteStatus {
    IVR_INVITE_NEW = 0,
    IVR_INVITE_PENDING = 1,  // sent and unanswered, or received and waiting for the user
    IVR_INVITE_ACCEPTED = 2,
    IVR_INVITE_ENDED = 3,
    IVR_INVITE_REFUSED = 4,  // received and refused by the permission rules
};

// One invitation: one per invited or inviting contact.
class CIvrDialog {
public:
    CIvrDialog(std::shared_ptr<CContact> contact, int id);

    int Id() const { return m_id; }
    int CallId() const { return m_callId; }
    int GetInviteStatus() const { return m_inviteStatus; }
    void SetInviteStatus(int status) { m_inviteStatus = status; }
    bool GetIsInvited() const { return m_invited; }
    const std::shared_ptr<CContact>& Contact() const { return m_contact; }

    int m_callId = 0;
    int m_id = 0;
    std::shared_ptr<CContact> m_contact;
    int m_inviteStatus = IVR_INVITE_NEW;
    bool m_invited = true;
    qzprotocol::pelq::PelqRequestPtr m_request;
    int m_rings = 0;
};

class CIvrManager : public biz_manager_base<CIvrManager, CIvrManagerImpl> {
public:
    using DialogPtr = std::shared_ptr<CIvrDialog>;
    using ContactPtr = std::shared_ptr<CContact>;
    using DialogList = std::vector<DialogPtr>;
    using DialogStatusChangedSignal = boost::signals2::signal<void(const DialogPtr&)>;
    using ReceivedInviteSignal =
        boost::signals2::signal<void(int id, const std::list<ContactPtr>& participants)>;

    static constexpr int kRingSeconds = 10;
    // Six rings: a minute for the user to decide.
    static constexpr int kMaxRings = 6;

    CIvrManager(int agentId, CSession* session);
    ~CIvrManager() override;

    void Initialize();
    // Stops the ring timer and restarts the voice-chat ids.
    void Clear();

    int OpenIvr(const std::list<ContactPtr>& contacts);
    void CloseIvr(int id);
    bool StartIvr(int id);
    void AcceptInvite(int id);
    void SendCancel(const DialogPtr& dialog);
    DialogList QueryDialogInfoList(int id);
    DialogPtr QueryDialogInfo(int callId) const;
    int QueryOwnerConversation(const DialogPtr& dialog) const;

    DialogStatusChangedSignal& GetIvrDialogStatusChangedSignal();
    ReceivedInviteSignal& GetIvrReceivedInviteSignal();

    // The "a=user:" addresses of an invitation description, in order.
    static std::vector<std::wstring> GetUrisBySDP(const std::wstring& sdp);

    // Seam: the ring timer runs on the session's adapter unless another is
    // given (tests give one with their own clock).
    void SetTimerAdapter(CBizTimerAdapter* timers);
};

}  // namespace qzbiz
