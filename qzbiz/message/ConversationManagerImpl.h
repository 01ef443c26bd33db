// The conversation manager's implementation: conversations and dialogs, the
// dialog start-up (main connection or conversation server), keep-alives,
// sending, receiving, multi-party and stranger conversations, reports.
//
// Main (business) thread only, like its facade (ConversationManager.h). Every
// answer handler holds the dialog (and message) it was sent for until it runs.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"

namespace qzprotocol {
// Named here only for the completion type of PostReport, which takes it by reference, so the
// declaration is enough and a source file that reads the result needs the full type.
struct THttpResponseResult;
}
namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CContactCollection;
class CUser;

// How often a message was already sent again after a 202 or a 481 answer.
struct TSendState {
    // Each flag remembers one resend for its own answer code. The struct travels by value with the
    // send, so two messages in flight, or two attempts of the same one, do not share their flags.
    bool after202 = false;
    bool after481 = false;
};

// Holds the state behind the facade: the open conversations, sends and images still waiting,
// timers and connections. The signals are members of the facade, so an event found here has to be
// raised through it. Many operations come in pairs, a method that sends and one named Callback
// that gets the answer package later. Such a callback must expect that the dialog it holds was
// closed in between, because holding it keeps the object alive but not the conversation open.
class CConversationManagerImpl : public biz_manager_impl_base<CConversationManager> {
public:
    using DialogPtr = CConversationManager::DialogPtr;
    using ConversationPtr = CConversationManager::ConversationPtr;
    using ImMessagePtr = CConversationManager::ImMessagePtr;
    using ContactPtr = CConversationManager::ContactPtr;
    using RequestPtr = qzprotocol::pelq::PelqRequestPtr;
    using ResponsePtr = qzprotocol::pelq::PelqResponsePtr;
    using Uplink = qzprotocol::pelq::TUplinkPelqPackage;
    using Downlink = qzprotocol::pelq::TDownlinkPelqPackage;

    static constexpr int kLoginStatusSignedIn = 4;
    // Fixed periods in seconds: 270 is four and a half minutes, and the group one below is ten.
    // The conversation-server keep-alive has no constant here because CsKeepAlivePeriod derives
    // its period from the Expires of the registration.
    static constexpr int kMainKeepAliveSeconds = 270;
    static constexpr int kGroupKeepAliveSeconds = 600;

    CConversationManagerImpl(int agentId, CSession* session, CConversationManager* facade);
    ~CConversationManagerImpl() override;

    void Initialize();
    void Clear();

    // ---- conversations and dialogs
    ConversationPtr OpenConversation(const ContactPtr& contact);
    // The facade also accepts contact handles; these overloads want contacts that are already
    // resolved.
    ConversationPtr OpenConversation(const std::list<ContactPtr>& contacts);
    // The caller chooses the call id. It matters beyond this call, since FindByCallID looks
    // conversations up by it, and a conversation started by a peer's request can only be found
    // again under the id that request carried.
    ConversationPtr CreateConversation(const ContactPtr& contact, int callId);
    ConversationPtr CreateConversation(const std::list<ContactPtr>& contacts, int callId);
    ConversationPtr OpenGroupConversation(const std::wstring& groupUri);
    void CloseConversation(const ConversationPtr& conversation, bool force);
    void RemoveConversation(const ConversationPtr& conversation);
    bool DisposeWhenClose(const DialogPtr& dialog);
    int GetNextCallID();
    // The increment comes first, so the first handle given out is 4097. Handles key m_csSlots and
    // m_strangerAsking, so the counter must not be set back while an old entry could still be
    // there, or a new dialog would inherit it.
    int NextDialogHandle() { return ++m_dialogCounter; }
    ContactPtr FindContactByUri(const std::wstring& uri) const;
    ContactPtr FindContactByHandle(int handle) const;
    // Unlike the two lookups above, which are const and can come back empty, this one may add a
    // contact, as needed for a stranger who is in no list yet.
    ContactPtr FindOrCreateContact(const std::wstring& uri);

    // The shared pointers here keep the conversations alive. Closing one while walking this list
    // can erase the element the iterator stands on, so a loop that closes conversations has to
    // walk a copy or advance first.
    std::list<ConversationPtr> m_conversations;
    ConversationPtr FindByHandle(int handle) const;
    ConversationPtr FindByCallID(int callId) const;
    ConversationPtr FindByUri(const std::wstring& uri) const;
    ConversationPtr FindByXI(const std::wstring& xi) const;
    DialogPtr FindDialog(int handle) const;

    // ---- requests of a dialog
    RequestPtr CreatePelqRequest(const DialogPtr& dialog, const std::wstring& method);
    RequestPtr CreatePelqRequest(const DialogPtr& dialog, const std::wstring& method, int callId,
                                 int cseq);
    // The request comes by reference, so code that holds a request pointer, as callers of the
    // facade's version do, must know it is not null before dereferencing it.
    ResponsePtr CreatePelqResponse(const DialogPtr& dialog, int code, const std::wstring& reason,
                                   const qzprotocol::pelq::CPelqRequest& request);
    void SendPelqRequest(const DialogPtr& dialog, const RequestPtr& request,
                         qzprotocol::pelq::PelqCallback callback);
    void SendPelqResponse(const DialogPtr& dialog, const ResponsePtr& response);
    void SendPelqResponse(const DialogPtr& dialog, int code, const std::wstring& reason,
                          const qzprotocol::pelq::CPelqRequest& request);
    // On the signed-in connection, whatever the dialog.
    RequestPtr CreateMainRequest(const std::wstring& method, int callId, int cseq);
    void SendMainResponse(int code, const std::wstring& reason,
                          const qzprotocol::pelq::CPelqRequest& request);

    // ---- starting dialogs
    void CheckDialog(const DialogPtr& dialog);
    void SetDialogStatus(const DialogPtr& dialog, int status, int reason);
    void AsyncSendInvite(const DialogPtr& dialog);
    void AsyncSendInviteCallback(const Uplink& package, const DialogPtr& dialog);
    void AsyncSendAck(const DialogPtr& dialog);
    void AsyncStartChat(const DialogPtr& dialog);
    void AsyncStartChatCallback(const Uplink& package, const DialogPtr& dialog);
    void DoAfterStartChatFailed(const DialogPtr& dialog);
    // The three results count only when this returns true. They are just what AsyncConnectCSServer
    // takes next: the address to connect to, and the credential to register with afterwards.
    bool AnalyseAuthorizationHeader(const qzprotocol::pelq::CPelqHeader* header, std::wstring& host,
                                    uint16_t& port, std::wstring& credential);
    static bool TryToParseAddress(const std::wstring& text, std::wstring& host, uint16_t& port);
    void AsyncConnectCSServer(const DialogPtr& dialog, const std::wstring& host, uint16_t port,
                              const std::wstring& credential);
    // Takes no address because the connection must already be up: connecting comes first, then
    // registering. The credential is handed along from step to step and is not a member of this
    // class.
    void AsyncRegisterCSServer(const DialogPtr& dialog, const std::wstring& credential);
    void AsyncRegisterCSServerCallback(const Uplink& package, const DialogPtr& dialog);
    void AnalyseSupportHeader(const qzprotocol::pelq::CPelqMessage& message,
                              const DialogPtr& dialog);
    void AsyncAddContactsToCS(const DialogPtr& dialog);
    // The dialog is weak, unlike in the answer handlers. This listener stays connected rather than
    // running once, and a shared pointer in it would keep a closed dialog alive. Lock it first and
    // drop the package when it comes back empty.
    void OnCSPackageReceived(const Downlink& package, const std::weak_ptr<CImDialog>& dialog);
    void AsyncSendBye(const DialogPtr& dialog);
    bool UseV3Protocol() const;
    bool HasLogon() const;

    // ---- keep-alives and sign-in
    void AsyncSendKeepAliveV2();
    void AsyncSendKeepAliveV3();
    void AsyncSendKeepAliveGroup();
    // Both values are needed to tell a sign-in (new status 4, old one different) from the end of
    // one (old status 4, new one different). The second case matters for messages still queued,
    // which must then be reported as failed.
    void OnUserLoginStatusChanged(int oldStatus, int newStatus);
    void AsyncDoAfterLogin();
    // The period of the conversation-server keep-alive for a registration's Expires.
    static int CsKeepAlivePeriod(int expires);

    // ---- sending
    ImMessagePtr SendFromFacade(const DialogPtr& dialog, const std::wstring& text, int contentType,
                                bool autoReply);
    // A first send leaves the state at its default, both flags false. A resend passes a copy with
    // the matching flag set: after a 202 the message goes out with after202 true, so a second 202
    // can be recognised and does not have to start an endless loop.
    void AsyncSendImMessage(const DialogPtr& dialog, const ImMessagePtr& message, bool autoReply,
                            TSendState state = {});
    // Each way through here must either send the message again or give it its single outcome,
    // saved or failed. Doing neither loses it silently, and doing both reports it twice.
    void AsyncSendImMessageCallback(const Uplink& package, const DialogPtr& dialog,
                                    const ImMessagePtr& message, TSendState state);
    // The reason is a value of ESendFailedReason and not the status code of the answer: a refusal
    // with 433 is passed as 4.
    void FailMessage(const DialogPtr& dialog, const ImMessagePtr& message, int reason);
    // Changes the message in place, so it has to run before DoSaveMessage for the saved record to
    // contain what the response supplied.
    void SetMessageInfoWithResponse(const qzprotocol::pelq::CPelqResponse& response,
                                    CMessage& message);
    // True when the record was queued; `committed`, when given, then hears on
    // the main thread whether it reached the file.
    bool DoSaveMessage(CMessage& message, std::function<void(bool committed)> committed = {});
    void ReadSmsQuota(const qzprotocol::pelq::CPelqResponse& response, const CMessage& message);
    // One of three ways out of a dialog's queue: this one when the dialog is established,
    // DoTempMessagesFailedIfNotLogon when the sign-in is over, and FailQueuedMessages when the
    // conversation closes. New code that discards a dialog has to go through one of them, or its
    // waiting messages never get an outcome.
    void AsyncSendTemporaryMessages(const DialogPtr& dialog);
    void DoTempMessagesFailedIfNotLogon();
    void FailQueuedMessages(const ConversationPtr& conversation);
    void AsyncSendNudge(const DialogPtr& dialog);
    void DoSaveNudgeMessage(CMessage& message);
    void AsyncSendUserState(const DialogPtr& dialog, const std::wstring& state,
                            const std::wstring& receiver);
    static std::wstring GeneratePelqBody_InfoUserState(const std::wstring& state);

    // An image tied to a message whose outcome is still open. It may be passed to m_imageOffer
    // only once that message is accepted, so it is parked here with all the offer needs: dialog,
    // receivers and path.
    struct DirectImageSet {
        ImMessagePtr m_message;
        DialogPtr m_dialog;
        TParticipantsInput m_participants;
        std::wstring m_path;
    };
    // A list and not a map by message, so a message with three images can have three entries, and
    // handling its outcome means going through them all.
    std::list<DirectImageSet> m_directImages;
    // Messages already sent once more after a 481, until their outcome.
    std::set<ImMessagePtr> m_resentAfter481;
    // Needed when the message fails as well as when it is accepted: an entry left behind holds
    // shared pointers and would keep both message and dialog alive.
    void ForgetDirectImages(const ImMessagePtr& message);

    // ---- receiving
    void OnPackageReceived(const Downlink& package);
    ConversationPtr FindConversationByPelqMessage(
        const qzprotocol::pelq::CPelqMessage& message) const;
    void DoReceiveMessage(const Downlink& package);
    // The retried flag marks a second pass over the same package, so that a message which still
    // cannot be handled is not tried without end.
    void DoReceiveMessage(const DialogPtr& dialog, const Downlink& package, bool retried = false);
    // The one answer to a received message: 200 when it was kept (or was not
    // ours to keep), kNotKeptStatus when its save failed or found the save
    // queue full.
    void AnswerReceived(const DialogPtr& dialog, const Downlink& package, bool xeno, bool kept);
    // Saving can fail at two points: DoSaveMessage returns false at once when the record was not
    // queued, or it returns true and `committed` later hears false. A 200 sent right after queuing
    // would miss the second case, so the answer has to wait for the callback.
    static constexpr int kNotKeptStatus = 500;
    // True means refuse, the opposite sense of CanRecevieContactMessage below, where true means
    // the message may come in. Take care when combining the two in one condition.
    bool NeedRefuseStrangerMessage(const DialogPtr& dialog,
                                   const qzprotocol::pelq::CPelqRequest& request);
    bool CanRecevieContactMessage(const DialogPtr& dialog,
                                  const qzprotocol::pelq::CPelqRequest& request);
    // The sender the service names: From, or a relayed participant's Source.
    std::wstring SenderUriOf(const DialogPtr& dialog, const qzprotocol::pelq::CPelqRequest& request,
                             bool honourXenoEvent) const;
    // The sender is passed in already resolved, because SenderUriOf decides whether From or Source
    // counts. Reading a name from the headers again here could get round that choice and the
    // blacklist applied to it.
    ImMessagePtr ParsePelqReceivedMessage(const DialogPtr& dialog,
                                          const qzprotocol::pelq::CPelqRequest& request,
                                          const ContactPtr& sender);
    void DoReceiveAutoReply(const DialogPtr& dialog, const qzprotocol::pelq::CPelqRequest& request);
    void ResponseXenoIM(const DialogPtr& dialog, const qzprotocol::pelq::CPelqRequest& request,
                        int code, const std::wstring& reason, bool expires);

    // ---- SMS from dialogs, copies to SMS, direct SMS received
    void AsyncSendSmsMessage(const DialogPtr& dialog, const ContactPtr& contact,
                             const std::shared_ptr<CSmsMessage>& message, bool longSms);
    // An SMS to several contacts is sent once for each, but the sends share one message object, so
    // only the contact tells the answers apart. With three contacts and one refusal, two sends are
    // saved in the history and one is reported as failed.
    void AsyncSendSmsMessageCallback(const Uplink& package, const DialogPtr& dialog,
                                     const ContactPtr& contact,
                                     const std::shared_ptr<CSmsMessage>& message);
    void DoCCToSms(const DialogPtr& dialog, const ImMessagePtr& message, const ContactPtr& contact);
    void AsyncCCToSms(const ContactPtr& contact, const std::wstring& text, bool longSms);
    void DoReceiveDirectSmsMessaage(const Downlink& package);
    // The number is a separate argument because a direct SMS has no dialog from which the other
    // side could be taken.
    void DoSaveDSMSMessage(const CMessage& message, const std::wstring& mobileNo);

    // ---- invitations, information and options
    void DoReceiveV3Invite(const Downlink& package);
    // The invitation handlers get no dialog, unlike those for INFO, BENOTIFY and BYE, since the
    // invitation may be what brings the dialog into being.
    void DoReceiveV2Invite(const Downlink& package);
    void AsyncSendInviteResponse(const qzprotocol::pelq::CPelqRequest& request,
                                 const DialogPtr& dialog);
    // An INFO that goes to m_transferInfo is answered by that sink, so this method must not answer
    // it too. With no sink set, the same INFO gets its 200 here.
    void DoReceiveInfo(const DialogPtr& dialog, const Downlink& package);
    bool DoReceiveInfo_State(const qzsys::xml::CXmlElement& element, const DialogPtr& dialog,
                             const ContactPtr& contact);
    void DoReceiveInfo_Refer(const qzsys::xml::CXmlElement& element, const DialogPtr& dialog);
    void DoReceiveBenotify(const DialogPtr& dialog, const Downlink& package);
    void DoReceiveBye(const DialogPtr& dialog, const Downlink& package);
    // Gets only the package, as not all of these requests belong to an open dialog: of the three
    // handlers below, just the content-type change is given one.
    void DoReceiveOptions(const Downlink& package);
    void DoReceiveOptions_ChangeContentType(const DialogPtr& dialog, const Downlink& package);
    void DoReceiveOptions_ValidateXenoConversation(const Downlink& package);
    void DoReceiveOptions_QueryXenoAbility(const Downlink& package);

    // ---- multi-party
    void AsyncInviteParticipants(const DialogPtr& dialog, const std::list<ContactPtr>& contacts);
    void AsyncCreateTemporaryGroup(const DialogPtr& dialog);
    void AsyncAddParticipantToTempGroup(const DialogPtr& dialog, const ContactPtr& contact);
    void AsyncReferUpgradeConversation(const DialogPtr& dialog);
    void UpdateConversation(const DialogPtr& dialog);
    static std::vector<std::wstring> ParsePelqInvitedParticipantList(const std::wstring& body);
    void DoReceiveBenotify_Conversation(const DialogPtr& dialog, const Downlink& package);

    // ---- strangers and reports
    ConversationPtr OpenStrangerConversation(const ContactPtr& contact);
    void AsyncGetStrangerAbilities(const DialogPtr& dialog, AsyncCallback callback);
    void AsyncValidateStrangerConversation(const DialogPtr& dialog, const std::wstring& pictureId,
                                           const std::wstring& answer, AsyncCallback callback);
    // Serves more than one query: the operation tells which one was answered, and accepts202
    // whether a 202 counts as success for it. After an ability query the dialog must leave
    // m_strangerAsking on failure too, or what the user typed meanwhile would wait for good.
    void StrangerQueryCallback(const Uplink& package, const DialogPtr& dialog,
                               const AsyncCallback& callback, int operation, bool accepts202);
    // Adds to the request in place, so it belongs between creating the request and sending it.
    void AddStrangerHeaders(const DialogPtr& dialog, qzprotocol::pelq::CPelqRequest& request);
    // The report kinds come as bits in m_types: a value of 5 has bits 0 and 2 set and stands for
    // kinds "1" and "3".
    void AsyncInformContact(const TInformContactArgs& args, AsyncCallback callback);
    void AsyncInformUrl(const TInformUrlArgs& args, AsyncCallback callback);
    // Reports go out over HTTP and not over a dialog's connection. The result reaches the
    // completion by reference, so anything needed afterwards should be copied there.
    void PostReport(const std::wstring& url, const std::wstring& body,
                    const std::wstring& contentType,
                    std::function<void(const qzprotocol::THttpResponseResult&)> completion);

    // ---- neighbours
    CContactCollection* Contacts() const;
    std::shared_ptr<CUser> CurrentUser() const;
    // Gives m_timers when one was set and the session's adapter otherwise. Timer ids are stored
    // below without their adapter, so switching adapters while a timer runs would leave no way to
    // stop it.
    CBizTimerAdapter& Timers() const;

    // Not owned; null means the session's adapter is used. Whoever sets another one must keep it
    // alive as long as this object may use it.
    CBizTimerAdapter* m_timers = nullptr;
    // Empty unless set, like the other function members below. Calling an empty std::function
    // throws, so each needs a test and a fallback before use; here the fallback is the session's
    // Pelq stack.
    CConversationManager::CsConnector m_csConnector;
    std::function<int()> m_ownPresence;
    std::function<int()> m_strangerPermission;
    std::function<std::wstring()> m_credential;
    std::function<void(const DialogPtr&, const std::wstring&, const TParticipantsInput&)>
        m_imageOffer;
    std::function<bool(const DialogPtr&)> m_unfinishedTransfer;
    CConversationManager::TransferInfoSink m_transferInfo;

    // Dialog and conversation numbers start apart, but the 4097th dialog gets 8193, so the value
    // alone does not tell which kind a handle is.
    int m_dialogCounter = 4096;
    int m_conversationCounter = 8192;
    int m_callIdFallback = 0;
    std::uint32_t m_mainKeepAliveTimer = 0;
    std::uint32_t m_csKeepAliveTimer = 0;
    std::uint32_t m_groupKeepAliveTimer = 0;
    bool m_csKeepAliveRunning = false;
    std::set<int> m_nudgeWaiting;
    // Stranger dialogs whose ability query is not answered yet: what the user sends meanwhile
    // waits, since the answer decides whether it may go or needs the picture check first.
    std::set<int> m_strangerAsking;

    // Scoped connections disconnect when destroyed or assigned anew. They are declared after the
    // data their slots work on, and members are destroyed in reverse order, so the listeners are
    // gone before that data is.
    boost::signals2::scoped_connection m_statusSlot;
    boost::signals2::scoped_connection m_packageSlot;
    // The conversation-server connections' listeners, by dialog handle.
    std::map<int, std::vector<boost::signals2::scoped_connection>> m_csSlots;
};

// The names the manager's own source files share.
namespace conversation_detail {

namespace pelq = qzprotocol::pelq;
using DialogPtr = CConversationManagerImpl::DialogPtr;
using ConversationPtr = CConversationManagerImpl::ConversationPtr;
using ImMessagePtr = CConversationManagerImpl::ImMessagePtr;
using ContactPtr = CConversationManagerImpl::ContactPtr;
using RequestPtr = CConversationManagerImpl::RequestPtr;
using ResponsePtr = CConversationManagerImpl::ResponsePtr;
using Uplink = CConversationManagerImpl::Uplink;
using Downlink = CConversationManagerImpl::Downlink;

// Makes a new header on each call, so messages do not share one. It is inline because several
// source files include this definition.
inline pelq::CPelqMessage::HeaderPtr Header(const wchar_t* name, const std::wstring& value) {
    return std::make_shared<pelq::CPelqHeader>(name, value);
}

}  // namespace conversation_detail

}  // namespace qzbiz
