// One-to-one, multi-party and stranger conversations, their signalling
// dialogs, and the chat messages and nudges sent and received in them.
//
// A manager of the session (BizManagerBase.h). Contract:
// - Main (business) thread only: every operation, every answer handler, every
//   received request, every timer and every slot of the signals below; no lock.
// - Initialize connects it to the signed-in connection's package signal and
//   the login status; Clear removes its session timers and closes every
//   conversation.
// - Every message handed to a send either reaches one outcome (saved to the
//   history on acceptance, or reported once on the send-failed signal) or
//   waits in its dialog's queue until the dialog is established, its own
//   conversation is closed or the sign-in ends (then it is reported failed).
// - The sender of a received message is the address the service names in
//   From; a peer's Source header names the sender only where the service
//   relays for several people (multi-party and group dialogs), and only for a
//   participant. The blacklist is applied to that sender.
#pragma once

#include <boost/signals2/signal.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/api/QzSignalSet.h"  // _QzSmsChangeArgs
#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/message/ImConversation.h"
#include "qzprotocol/PelqStack.h"

namespace qzprotocol::pelq {
class CPelqAuthorizationHeader;
}

namespace qzbiz {

// The client interface's record, raised as it is.
using ::_QzSmsChangeArgs;

class CBizTimerAdapter;
class CContact;
class CMessage;
class CImMessage;
class CPersonalGroup;
class CSmsMessage;
class CConversationManagerImpl;

// The receivers of an embedded image (contact handles), passed through to the
// file-transfer manager with it; a copy, so it outlives the call that gave it.
struct TParticipantsInput {
    std::vector<int32_t> m_handles;
};

// Why a message was not sent.
enum ESendFailedReason : int {
    SEND_FAILED_OTHER = 0,
    SEND_FAILED_NO_ANSWER = 1,
    SEND_FAILED_SMS_DAILY_LIMIT = 2,
    SEND_FAILED_SMS_MONTHLY_LIMIT = 3,
    SEND_FAILED_433 = 4,
    SEND_FAILED_SERVER = 5,
};

struct TInformContactArgs {
    std::wstring m_sourceUri;
    std::wstring m_content;
    std::wstring m_desc;
    std::wstring m_ss;
    uint8_t m_types = 0;  // bits 0 to 2: report kinds "1" to "3"
};

struct TInformUrlArgs {
    std::wstring m_toUri;
    std::wstring m_url;
    std::wstring m_msg;
    std::wstring m_toUserType;
};

class CConversationManager
    : public biz_manager_base<CConversationManager, CConversationManagerImpl> {
public:
    using DialogPtr = std::shared_ptr<CImDialog>;
    using ConversationPtr = std::shared_ptr<CImConversation>;
    using ImMessagePtr = std::shared_ptr<CImMessage>;
    using ContactPtr = std::shared_ptr<CContact>;
    using PelqCallback = qzprotocol::pelq::PelqCallback;

    using DialogStatusChangedSignal =
        boost::signals2::signal<void(const DialogPtr&, const TDialogStatusChangedArgs&)>;
    using NeedValidateSignal = boost::signals2::signal<void(const DialogPtr&)>;
    using MessageReceivedSignal =
        boost::signals2::signal<void(const DialogPtr&, const ImMessagePtr&)>;
    using DirectSmsReceivedSignal =
        boost::signals2::signal<void(const ImMessagePtr&, const std::wstring&)>;
    using AutoReplySignal =
        boost::signals2::signal<void(const DialogPtr&, const std::shared_ptr<CMessage>&)>;
    using NudgeReceivedSignal = boost::signals2::signal<void(const DialogPtr&, const ContactPtr&)>;
    using MessageSendFailedSignal =
        boost::signals2::signal<void(const DialogPtr&, const ImMessagePtr&, int reason)>;
    using ParticipantSignal = boost::signals2::signal<void(const DialogPtr&, const ContactPtr&)>;
    using SmsCountSignal = boost::signals2::signal<void(const _QzSmsChangeArgs&)>;
    using SmsMessagePtr = std::shared_ptr<CSmsMessage>;
    // An SMS typed in a dialog that the service did not take for one contact.
    using SmsSendFailedSignal =
        boost::signals2::signal<void(const DialogPtr&, const SmsMessagePtr&, int reason)>;

    // Seams the tests and the neighbouring managers fill.
    using CsConnector = std::function<void(const qzprotocol::pelq::TPelqConnectionConfig&,
                                           qzprotocol::pelq::PelqConnectCallback)>;

    CConversationManager(int agentId, CSession* session);
    ~CConversationManager() override;

    void Initialize();
    void Clear();

    ConversationPtr OpenConversation(int contactHandle);
    ConversationPtr OpenConversation(const std::list<int>& contactHandles);
    // A personal group's conversation (re-invited when it exists); empty when
    // the group allows none.
    ConversationPtr OpenConversation(const std::shared_ptr<CPersonalGroup>& group);
    void CloseConversation(const ConversationPtr& conversation, bool force);
    const std::list<ConversationPtr>& GetConversations() const;
    ConversationPtr FindConversationByHandle(int handle) const;
    ConversationPtr FindConversationByCallID(int callId) const;
    ConversationPtr FindConversationByContact(int contactHandle) const;
    ConversationPtr FindConversationByUri(const std::wstring& uri) const;
    ConversationPtr FindConversationByXI(const std::wstring& xi) const;
    ConversationPtr FindConversationByDialog(int dialogHandle) const;
    DialogPtr FindDialogByHandle(int handle) const;
    void CheckDialog(const DialogPtr& dialog);

    // Per-dialog request builders and routing, for the file managers too.
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const DialogPtr& dialog,
                                                       const std::wstring& method);
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const DialogPtr& dialog,
                                                       const std::wstring& method, int callId,
                                                       int cseq);
    qzprotocol::pelq::PelqResponsePtr CreatePelqResponse(
        const DialogPtr& dialog, int statusCode, const std::wstring& reason,
        const qzprotocol::pelq::PelqRequestPtr& request);
    void SendPelqRequest(const DialogPtr& dialog, const qzprotocol::pelq::PelqRequestPtr& request,
                         PelqCallback callback);
    void SendPelqResponse(const DialogPtr& dialog,
                          const qzprotocol::pelq::PelqResponsePtr& response);
    bool AnalyseAuthorizationHeader(const qzprotocol::pelq::CPelqHeader* header, std::wstring& host,
                                    uint16_t& port, std::wstring& credential);

    // Sending. The message is returned whatever becomes of it; empty only
    // without a dialog.
    ImMessagePtr AsyncSendImMessage(const DialogPtr& dialog, const std::wstring& text,
                                    int contentType, bool autoReply);
    ImMessagePtr AsyncSendImMessage2(const DialogPtr& dialog, const std::wstring& text,
                                     int contentType, bool autoReply);
    void AsyncSendNudge(const DialogPtr& dialog);
    // The text as SMS to each contact of an open one-to-one or multi-party
    // dialog; the message lists them all. Each accepted send is saved in the
    // history; each refused one is reported on the SMS-send-failed signal.
    SmsMessagePtr AsyncSendSmsMessage(const DialogPtr& dialog, const std::wstring& text,
                                      bool longSms);
    void PushDirectImageToSendList(const DialogPtr& dialog, const ImMessagePtr& message,
                                   const TParticipantsInput& participants,
                                   const std::wstring& imagePath);

    // Multi-party.
    void AsyncInviteParticipants(const DialogPtr& dialog, const std::list<ContactPtr>& contacts);
    void AsyncInviteParticipants(const DialogPtr& dialog, const std::list<int>& contactHandles);

    // Strangers and reports.
    ConversationPtr OpenStrangerConversation(const std::wstring& uri);
    void AsyncGetStrangerAbilities(const DialogPtr& dialog, AsyncCallback callback);
    void AsyncValidateStrangerConversation(const DialogPtr& dialog, const std::wstring& pictureId,
                                           const std::wstring& answer, AsyncCallback callback);
    void AsyncInformContact(const TInformContactArgs& args, AsyncCallback callback);
    void AsyncInformUrl(const TInformUrlArgs& args, AsyncCallback callback);

    // Seams. The timers run on the session's adapter unless another is given
    // (tests give one with their own clock); the conversation-server
    // connections come from the session's Pelq stack unless a connector is
    // given. Until the own-user manager carries them, the own presence (100
    // away), the stranger permission (0: strangers may not write) and the
    // single-sign-in credential of the reports come from these sources.
    void SetTimerAdapter(CBizTimerAdapter* timers);
    void SetCsConnector(CsConnector connector);
    void SetOwnPresenceSource(std::function<int()> source);
    void SetStrangerPermissionSource(std::function<int()> source);
    void SetCredentialSource(std::function<std::wstring()> source);
    // What the file-transfer manager is told: an image of an accepted message
    // to offer, and a transfer count of a dialog (keep-alives of one-to-one
    // dialogs run only while it is above 0).
    void SetImageOfferSink(
        std::function<void(const DialogPtr&, const std::wstring&, const TParticipantsInput&)> sink);
    void SetUnfinishedTransferSource(std::function<bool(const DialogPtr&)> source);
    // INFOs with the event "TransferV4" and an XML body go to this sink with
    // their dialog and sender, and the sink answers them; without one they are
    // answered 200 here like any other INFO.
    using TransferInfoSink = std::function<void(
        const DialogPtr&, const qzprotocol::pelq::PelqRequestPtr&, const ContactPtr&)>;
    void SetTransferInfoSink(TransferInfoSink sink);

    DialogStatusChangedSignal& GetDialogStatusChangedSignal() { return m_dialogStatusChanged; }

    DialogStatusChangedSignal m_dialogStatusChanged;
    NeedValidateSignal m_needValidate;
    MessageReceivedSignal m_messageReceived;
    DirectSmsReceivedSignal m_directSmsReceived;
    AutoReplySignal m_autoReply;
    NudgeReceivedSignal m_nudgeReceived;
    MessageSendFailedSignal m_messageSendFailed;
    ParticipantSignal m_participantJoined;
    ParticipantSignal m_participantLeft;
    SmsCountSignal m_smsCount;
    SmsSendFailedSignal m_smsSendFailed;
};

}  // namespace qzbiz
