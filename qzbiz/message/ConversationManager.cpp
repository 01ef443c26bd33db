/*
 * Opens, runs and closes chat conversations on the signed-in session. The facade forwards to an
 * implementation that keeps the list of conversations and finds them through their current dialog.
 * A dialog moves from idle through starting to established, either by an invite on the main
 * connection or, over TCP, by a StartChat that leads to a conversation server; when that route
 * fails, the invite takes over. Going from starting to established sends the messages queued
 * meanwhile. Requests pick their connection by whether the dialog has a conversation server, so
 * the order in which that agent is attached and dropped matters throughout.
 */
#include "qzbiz/message/ConversationManager.h"

#include <cwctype>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/ClientConstantAbility.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManagerImpl.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using namespace conversation_detail;
using qzsys::ClientLogger;

namespace {

// A whole decimal number, nothing else.
bool ReadInt(const std::wstring& text, long long& value) {
    // With at most 18 characters the largest value is 999999999999999999, well below the limit of
    // long long, so the multiplication in the loop cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == L'-') {
        negative = true;
        i = 1;
        // A lone minus sign has no digits and is no number.
        if (text.size() == 1) return false;
    }
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        v = v * 10 + (text[i] - L'0');
    }
    // The result is stored only once the whole text has been accepted: for 12a the function
    // returns false and the caller's variable keeps its old value.
    value = negative ? -v : v;
    return true;
}

// Runs the callback on a writer bound to a local string and returns that string. The callback has
// to close each element it starts.
std::wstring XmlBody(const std::function<void(qzsys::xml::CXmlTextWriter&)>& write) {
    std::wstring out;
    qzsys::xml::CXmlTextWriter writer(&out);
    write(writer);
    return out;
}

// <root><participants><participant uri=".."/>...</participants></root> for the
// dialog's invitees.
std::wstring InviteesBody(const wchar_t* root, CImDialog& dialog) {
    return XmlBody([&](qzsys::xml::CXmlTextWriter& w) {
        w.WriteStartElement(root);
        w.WriteStartElement(L"participants");
        for (const auto& c : dialog.GetInvitees()) {
            w.WriteStartElement(L"participant");
            w.WriteAttributeString(L"uri", c->GetUri()->GetRaw());
            w.WriteEndElement();
        }
        w.WriteEndElement();
        w.WriteEndElement();
    });
}

}  // namespace

// ===========================================================================
// Facade

CConversationManager::CConversationManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CConversationManager::~CConversationManager() = default;

void CConversationManager::Initialize() { GetImpl()->Initialize(); }
void CConversationManager::Clear() { GetImpl()->Clear(); }

CConversationManager::ConversationPtr CConversationManager::OpenConversation(int contactHandle) {
    // A contact already in a conversation gets that one back, so opening twice makes no second
    // chat. An unknown handle gives null.
    if (auto found = FindConversationByContact(contactHandle)) return found;
    auto contact = GetImpl()->FindContactByHandle(contactHandle);
    return contact ? GetImpl()->OpenConversation(contact) : nullptr;
}

CConversationManager::ConversationPtr CConversationManager::OpenConversation(
    const std::list<int>& contactHandles) {
    if (contactHandles.empty()) return nullptr;
    std::list<ContactPtr> contacts;
    // Handles without a contact are dropped. With two handles of which one is unknown, a single
    // contact remains and the implementation opens an ordinary one-to-one chat.
    for (int handle : contactHandles)
        if (auto contact = GetImpl()->FindContactByHandle(handle)) contacts.push_back(contact);
    // No handle was known. The single-handle overload is asked with the first one and, finding no
    // contact either, returns null.
    if (contacts.empty()) return OpenConversation(contactHandles.front());
    return GetImpl()->OpenConversation(contacts);
}

void CConversationManager::CloseConversation(const ConversationPtr& conversation, bool force) {
    GetImpl()->CloseConversation(conversation, force);
}

const std::list<CConversationManager::ConversationPtr>& CConversationManager::GetConversations()
    const {
    // Hands out the live list, not a copy: closing a conversation while walking it removes the
    // element under the iterator. Copy the list first, as the keep-alive methods do.
    return GetImpl()->m_conversations;
}

CConversationManager::ConversationPtr CConversationManager::FindConversationByHandle(int h) const {
    return GetImpl()->FindByHandle(h);
}
CConversationManager::ConversationPtr CConversationManager::FindConversationByCallID(int c) const {
    return GetImpl()->FindByCallID(c);
}
CConversationManager::ConversationPtr CConversationManager::FindConversationByContact(
    int contactHandle) const {
    auto contact = GetImpl()->FindContactByHandle(contactHandle);
    // The match is made on the address of the contact against the receiver of the current dialog,
    // not on the contact handle.
    return contact ? GetImpl()->FindByUri(contact->GetUri()->GetRaw()) : nullptr;
}
CConversationManager::ConversationPtr CConversationManager::OpenConversation(
    const std::shared_ptr<CPersonalGroup>& group) {
    // A group that is already open is dealt with further down: OpenGroupConversation finds it by
    // address and invites again.
    if (!group || !group->EnableConversation()) return nullptr;
    return GetImpl()->OpenGroupConversation(group->GetUri()->GetRaw());
}

CConversationManager::ConversationPtr CConversationManager::FindConversationByUri(
    const std::wstring& uri) const {
    return GetImpl()->FindByUri(uri);
}
CConversationManager::ConversationPtr CConversationManager::FindConversationByXI(
    const std::wstring& xi) const {
    return GetImpl()->FindByXI(xi);
}
CConversationManager::ConversationPtr CConversationManager::FindConversationByDialog(
    int dialogHandle) const {
    auto dialog = GetImpl()->FindDialog(dialogHandle);
    return dialog ? dialog->GetOwner() : nullptr;
}
CConversationManager::DialogPtr CConversationManager::FindDialogByHandle(int handle) const {
    return GetImpl()->FindDialog(handle);
}
void CConversationManager::CheckDialog(const DialogPtr& dialog) { GetImpl()->CheckDialog(dialog); }

pelq::PelqRequestPtr CConversationManager::CreatePelqRequest(const DialogPtr& dialog,
                                                             const std::wstring& method) {
    return GetImpl()->CreatePelqRequest(dialog, method);
}
pelq::PelqRequestPtr CConversationManager::CreatePelqRequest(const DialogPtr& dialog,
                                                             const std::wstring& method, int callId,
                                                             int cseq) {
    return GetImpl()->CreatePelqRequest(dialog, method, callId, cseq);
}
pelq::PelqResponsePtr CConversationManager::CreatePelqResponse(
    const DialogPtr& dialog, int statusCode, const std::wstring& reason,
    const pelq::PelqRequestPtr& request) {
    // The implementation takes the request by reference, so a null one has to be stopped here.
    return request ? GetImpl()->CreatePelqResponse(dialog, statusCode, reason, *request) : nullptr;
}
void CConversationManager::SendPelqRequest(const DialogPtr& dialog,
                                           const pelq::PelqRequestPtr& request,
                                           PelqCallback callback) {
    GetImpl()->SendPelqRequest(dialog, request, std::move(callback));
}
void CConversationManager::SendPelqResponse(const DialogPtr& dialog,
                                            const pelq::PelqResponsePtr& response) {
    GetImpl()->SendPelqResponse(dialog, response);
}
bool CConversationManager::AnalyseAuthorizationHeader(const pelq::CPelqHeader* header,
                                                      std::wstring& host, uint16_t& port,
                                                      std::wstring& credential) {
    return GetImpl()->AnalyseAuthorizationHeader(header, host, port, credential);
}

CConversationManager::ImMessagePtr CConversationManager::AsyncSendImMessage(
    const DialogPtr& dialog, const std::wstring& text, int contentType, bool autoReply) {
    // AsyncSendImMessage and AsyncSendImMessage2 take the same path with the same arguments; a
    // change to SendFromFacade affects both.
    return GetImpl()->SendFromFacade(dialog, text, contentType, autoReply);
}
CConversationManager::ImMessagePtr CConversationManager::AsyncSendImMessage2(
    const DialogPtr& dialog, const std::wstring& text, int contentType, bool autoReply) {
    return GetImpl()->SendFromFacade(dialog, text, contentType, autoReply);
}
void CConversationManager::AsyncSendNudge(const DialogPtr& dialog) {
    GetImpl()->AsyncSendNudge(dialog);
}
void CConversationManager::PushDirectImageToSendList(const DialogPtr& dialog,
                                                     const ImMessagePtr& message,
                                                     const TParticipantsInput& participants,
                                                     const std::wstring& imagePath) {
    if (!dialog || !message) return;
    // Nothing is sent at this point. The entry waits in m_directImages, which Clear empties.
    GetImpl()->m_directImages.push_back({message, dialog, participants, imagePath});
}

void CConversationManager::AsyncInviteParticipants(const DialogPtr& dialog,
                                                   const std::list<ContactPtr>& contacts) {
    GetImpl()->AsyncInviteParticipants(dialog, contacts);
}
void CConversationManager::AsyncInviteParticipants(const DialogPtr& dialog,
                                                   const std::list<int>& contactHandles) {
    std::list<ContactPtr> contacts;
    for (int handle : contactHandles)
        if (auto contact = GetImpl()->FindContactByHandle(handle)) contacts.push_back(contact);
    // If no handle is known the call is dropped, because the implementation would otherwise
    // replace the dialog's invitees with an empty list.
    if (!contacts.empty()) GetImpl()->AsyncInviteParticipants(dialog, contacts);
}

CConversationManager::ConversationPtr CConversationManager::OpenStrangerConversation(
    const std::wstring& uri) {
    // An open conversation with this address is returned as it stands, without a new ability
    // query. For an empty address no contact is made and the result is null.
    if (auto found = GetImpl()->FindByUri(uri)) return found;
    auto contact = GetImpl()->FindOrCreateContact(uri);
    return contact ? GetImpl()->OpenStrangerConversation(contact) : nullptr;
}
void CConversationManager::AsyncGetStrangerAbilities(const DialogPtr& dialog,
                                                     AsyncCallback callback) {
    GetImpl()->AsyncGetStrangerAbilities(dialog, std::move(callback));
}
void CConversationManager::AsyncValidateStrangerConversation(const DialogPtr& dialog,
                                                             const std::wstring& pictureId,
                                                             const std::wstring& answer,
                                                             AsyncCallback callback) {
    GetImpl()->AsyncValidateStrangerConversation(dialog, pictureId, answer, std::move(callback));
}
void CConversationManager::AsyncInformContact(const TInformContactArgs& args,
                                              AsyncCallback callback) {
    GetImpl()->AsyncInformContact(args, std::move(callback));
}
void CConversationManager::AsyncInformUrl(const TInformUrlArgs& args, AsyncCallback callback) {
    GetImpl()->AsyncInformUrl(args, std::move(callback));
}

void CConversationManager::SetTimerAdapter(CBizTimerAdapter* timers) {
    // The pointer is borrowed. It must stay valid until Clear has removed the timers, and it
    // should be set before the first timer is queued, because Clear removes timers from whichever
    // adapter is current then. Null goes back to the session's own adapter.
    GetImpl()->m_timers = timers;
}
void CConversationManager::SetCsConnector(CsConnector connector) {
    // Takes the place of the session's stack in AsyncConnectCSServer; an empty function restores
    // the stack.
    GetImpl()->m_csConnector = std::move(connector);
}
void CConversationManager::SetOwnPresenceSource(std::function<int()> source) {
    GetImpl()->m_ownPresence = std::move(source);
}
void CConversationManager::SetStrangerPermissionSource(std::function<int()> source) {
    GetImpl()->m_strangerPermission = std::move(source);
}
void CConversationManager::SetCredentialSource(std::function<std::wstring()> source) {
    // PostReport asks this source instead of the login manager for the credential in its cookie.
    GetImpl()->m_credential = std::move(source);
}
void CConversationManager::SetImageOfferSink(
    std::function<void(const DialogPtr&, const std::wstring&, const TParticipantsInput&)> sink) {
    GetImpl()->m_imageOffer = std::move(sink);
}
void CConversationManager::SetTransferInfoSink(TransferInfoSink sink) {
    GetImpl()->m_transferInfo = std::move(sink);
}
void CConversationManager::SetUnfinishedTransferSource(
    std::function<bool(const DialogPtr&)> source) {
    // With no source set, the keep-alives of chat dialogs go to multi-party dialogs only.
    GetImpl()->m_unfinishedTransfer = std::move(source);
}

// ===========================================================================
// Implementation: lifecycle and neighbours

CConversationManagerImpl::CConversationManagerImpl(int agentId, CSession* session,
                                                   CConversationManager* facade)
    : biz_manager_impl_base(agentId, session, facade) {}

CConversationManagerImpl::~CConversationManagerImpl() = default;

// Package handling is connected at the back, behind slots connected before it. Status handling is
// connected at the front, so queued messages are failed and timers replaced before the slots
// behind it learn of the change.
void CConversationManagerImpl::Initialize() {
    m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
        [this](const Downlink& package) { OnPackageReceived(package); }, boost::signals2::at_back);
    m_statusSlot = m_session->GetLoginManager().LogonStatusChanged().connect(
        [this](const _QzLogonStatusChangedArgs& args) {
            OnUserLoginStatusChanged(args.oldStatus, args.newStatus);
        },
        boost::signals2::at_front);
}

void CConversationManagerImpl::Clear() {
    // Timers go first, so that no keep-alive fires into a conversation that is being closed.
    CBizTimerAdapter& timers = Timers();
    if (m_mainKeepAliveTimer) timers.RemoveTimerFunc(m_mainKeepAliveTimer);
    if (m_groupKeepAliveTimer) timers.RemoveTimerFunc(m_groupKeepAliveTimer);
    // The conversation-server timer is tracked by its own flag, while the other two use 0 for not
    // running.
    if (m_csKeepAliveRunning) timers.RemoveTimerFunc(m_csKeepAliveTimer);
    m_mainKeepAliveTimer = m_groupKeepAliveTimer = m_csKeepAliveTimer = 0;
    m_csKeepAliveRunning = false;
    while (!m_conversations.empty()) {
        // A copy, not a reference: CloseConversation removes the entry from the list, and the
        // comparison below still needs the pointer.
        auto first = m_conversations.front();
        CloseConversation(first, true);
        // A conversation whose close did not take it out of the list must not stall Clear.
        if (!m_conversations.empty() && m_conversations.front() == first)
            m_conversations.pop_front();
    }
    m_directImages.clear();
    m_nudgeWaiting.clear();
    m_csSlots.clear();
}

CContactCollection* CConversationManagerImpl::Contacts() const {
    return m_session->GetContactManager().GetContactList();
}

std::shared_ptr<CUser> CConversationManagerImpl::CurrentUser() const {
    return m_session->GetUserManager().GetCurrentUser();
}

CBizTimerAdapter& CConversationManagerImpl::Timers() const {
    // Every timer is queued and removed through this choice, so both must see the same adapter.
    return m_timers ? *m_timers : m_session->GetTimerAdapter();
}

ContactPtr CConversationManagerImpl::FindContactByUri(const std::wstring& uri) const {
    // Without a contact list the lookups answer null, as they do for an unknown contact.
    CContactCollection* list = Contacts();
    return list ? list->FindContactByUri(uri) : nullptr;
}
ContactPtr CConversationManagerImpl::FindContactByHandle(int handle) const {
    CContactCollection* list = Contacts();
    return list ? list->FindContactByHandle(handle) : nullptr;
}
ContactPtr CConversationManagerImpl::FindOrCreateContact(const std::wstring& uri) {
    CContactCollection* list = Contacts();
    // An empty address is refused here, since the list would be asked to create a contact for it.
    return list && !uri.empty() ? list->FindOrCreateContact(uri) : nullptr;
}

bool CConversationManagerImpl::HasLogon() const { return m_session->GetSapManager().IsSignedIn(); }

// Decides between the two ways of starting a chat: StartChat and a conversation server on a
// signed-in TCP or secure TCP connection, an invite on the main connection in all other cases.
bool CConversationManagerImpl::UseV3Protocol() const {
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    if (!agent || !HasLogon()) return false;
    const auto type = agent->GetConnectionType();
    return type == pelq::ePelqConnectionTcp || type == pelq::ePelqConnectionTcpSecure;
}

int CConversationManagerImpl::GetNextCallID() {
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    // The connection hands out the numbers while there is one, so calls made here share its
    // sequence.
    if (agent) return agent->GetNextCallId();
    // Without a connection nothing goes out; the number only has to be unique here.
    return 0x40000000 + ++m_callIdFallback;
}

// ===========================================================================
// Conversations

ConversationPtr CConversationManagerImpl::CreateConversation(const ContactPtr& contact,
                                                             int callId) {
    if (!contact) return nullptr;
    return CreateConversation(std::list<ContactPtr>{contact}, callId);
}

ConversationPtr CConversationManagerImpl::CreateConversation(const std::list<ContactPtr>& contacts,
                                                             int callId) {
    // The first contact gives the dialog its receiver address, so a list without one cannot make a
    // conversation.
    if (contacts.empty() || !contacts.front()) return nullptr;
    auto conversation = std::make_shared<CImConversation>(++m_conversationCounter, callId);
    auto dialog = std::make_shared<CImDialog>(NextDialogHandle(), conversation);
    // The first contact alone is a participant at the start, while the whole list is kept as
    // invitees for the request bodies. The others become participants when a user-entered event
    // names them.
    dialog->m_participants.push_back(contacts.front());
    dialog->m_invitees = contacts;
    // This address is the key by which FindByUri later recognises the conversation.
    dialog->m_receiveUri = contacts.front()->GetUri()->GetRaw();
    conversation->AddDialog(dialog);
    // Entered in the list before any request goes out, so a package that arrives early can already
    // be matched to it.
    m_conversations.push_back(conversation);
    return conversation;
}

ConversationPtr CConversationManagerImpl::OpenGroupConversation(const std::wstring& groupUri) {
    // For a group already open a fresh invite is sent, which takes its dialog back to starting,
    // and the same conversation is returned.
    if (auto existing = FindByUri(groupUri)) {
        AsyncSendInvite(existing->GetCurrentDialog());
        return existing;
    }
    auto conversation = std::make_shared<CImConversation>(++m_conversationCounter, GetNextCallID());
    auto dialog = std::make_shared<CImDialog>(NextDialogHandle(), conversation);
    // A group dialog begins without participants or invitees; only the type and the receiver
    // address are set. The type also decides which keep-alive it gets and that closing it disposes
    // of it.
    dialog->SetType(DIALOG_TYPE_PGROUP);
    dialog->m_receiveUri = groupUri;
    conversation->AddDialog(dialog);
    m_conversations.push_back(conversation);
    AsyncSendInvite(dialog);
    return conversation;
}

ConversationPtr CConversationManagerImpl::OpenConversation(const ContactPtr& contact) {
    auto conversation = CreateConversation(contact, GetNextCallID());
    if (!conversation) return nullptr;
    // A contact that cannot be invited still gets its conversation; the dialog just stays idle and
    // nothing is sent.
    if (contact->EnableInvite()) {
        auto dialog = conversation->GetCurrentDialog();
        if (UseV3Protocol())
            AsyncStartChat(dialog);
        else
            AsyncSendInvite(dialog);
    }
    return conversation;
}

ConversationPtr CConversationManagerImpl::OpenConversation(const std::list<ContactPtr>& contacts) {
    if (contacts.empty()) return nullptr;
    if (contacts.size() == 1) return OpenConversation(contacts.front());
    // A multi-party chat needs at least two contacts capable of it. With three contacts of which
    // one is capable, the count is 1 and a one-to-one chat with the first contact is opened
    // instead.
    int capable = 0;
    for (const auto& c : contacts)
        if (c && c->EnableMultiIM()) ++capable;
    if (capable < 2) return OpenConversation(contacts.front());
    auto conversation = CreateConversation(contacts, GetNextCallID());
    if (!conversation) return nullptr;
    auto dialog = conversation->GetCurrentDialog();
    // Needed for the temporary group, whose request does not set the status itself, so that a
    // later user-entered event finds a starting dialog to establish. On the StartChat route the
    // second setting changes nothing, as SetDialogStatus ignores an equal status.
    SetDialogStatus(dialog, DIALOG_STATUS_STARTING, 0);
    if (UseV3Protocol())
        AsyncStartChat(dialog);
    else
        AsyncCreateTemporaryGroup(dialog);
    return conversation;
}

ConversationPtr CConversationManagerImpl::FindByHandle(int handle) const {
    for (const auto& c : m_conversations)
        if (c->GetHandle() == handle) return c;
    return nullptr;
}
ConversationPtr CConversationManagerImpl::FindByCallID(int callId) const {
    for (const auto& c : m_conversations)
        if (c->GetCallID() == callId) return c;
    return nullptr;
}
ConversationPtr CConversationManagerImpl::FindByUri(const std::wstring& uri) const {
    for (const auto& c : m_conversations) {
        // Only the current dialog is compared, and a conversation may have none. The same holds
        // for the searches by XI and by dialog handle.
        auto d = c->GetCurrentDialog();
        if (d && d->GetReceiverUri() == uri) return c;
    }
    return nullptr;
}
ConversationPtr CConversationManagerImpl::FindByXI(const std::wstring& xi) const {
    for (const auto& c : m_conversations) {
        auto d = c->GetCurrentDialog();
        if (d && d->GetXI() == xi) return c;
    }
    return nullptr;
}
DialogPtr CConversationManagerImpl::FindDialog(int handle) const {
    for (const auto& c : m_conversations) {
        auto d = c->GetCurrentDialog();
        // The handle of a dialog that is no longer its conversation's current one is not found.
        if (d && d->GetHandle() == handle) return d;
    }
    return nullptr;
}

void CConversationManagerImpl::RemoveConversation(const ConversationPtr& conversation) {
    if (!conversation) return;
    for (auto it = m_conversations.begin(); it != m_conversations.end(); ++it) {
        // Compared by handle rather than by pointer. The erase invalidates the iterator, which is
        // why the method returns straight after it.
        if ((*it)->GetHandle() == conversation->GetHandle()) {
            m_conversations.erase(it);
            return;
        }
    }
}

// Tells whether an unforced close really ends the conversation. Two kinds are kept while
// established: a one-to-one chat on a conversation server, and a stranger chat. Groups,
// multi-party chats, robots and dialogs without participants are always disposed of.
bool CConversationManagerImpl::DisposeWhenClose(const DialogPtr& dialog) {
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) return true;
    if (dialog->IsMulti()) return true;
    if (dialog->m_participants.empty()) return true;
    if (dialog->m_participants.front()->IsRobot()) return true;
    if (dialog->IsXenoConversation()) {
        if (dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED) {
            // The kept stranger chat loses its recorded source even though the conversation itself
            // lives on.
            dialog->m_strangerSource.clear();
            return false;
        }
        return true;
    }
    // An established chat on the main connection gives true and is closed; the same chat on a
    // conversation server gives false and stays.
    return !(dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED && dialog->UseCSServer());
}

void CConversationManagerImpl::CloseConversation(const ConversationPtr& conversation, bool force) {
    if (!conversation) return;
    // Only this conversation's waiting messages go with it; other chats that
    // are still starting keep theirs.
    FailQueuedMessages(conversation);
    auto current = conversation->GetCurrentDialog();
    // Without a current dialog there is no one to say goodbye to, so taking the entry out of the
    // list is all that is done.
    if (!current) {
        RemoveConversation(conversation);
        return;
    }
    if (!force) {
        // An unforced close waits while messages are under way: it only leaves the mark and keeps
        // the conversation. A forced close skips this check and the next one.
        if (current->m_sendsInFlight > 0) {
            current->m_closePending = true;
            return;
        }
        // The conversation stays in the list, but its queued messages have already been failed
        // above.
        if (!DisposeWhenClose(current)) return;
    }
    // The order matters for each dialog. The bye goes out while the status is still established
    // and the agent attached, since both are looked at to decide whether and where to send it;
    // only then is the dialog marked closed and the agent disconnected and let go.
    for (auto& [handle, dialog] : conversation->GetDialogs()) {
        if (dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED) AsyncSendBye(dialog);
        SetDialogStatus(dialog, DIALOG_STATUS_CLOSED, 0);
        m_csSlots.erase(dialog->GetHandle());
        if (auto agent = dialog->GetCsAgent()) agent->Disconnect();
        // Answer handlers held by the connection hold the dialog: let go of it.
        dialog->SetCsAgent(nullptr);
        m_nudgeWaiting.erase(dialog->GetHandle());
    }
    // Emptied only after the loop, which walks this very map.
    conversation->GetDialogs().clear();
    RemoveConversation(conversation);
}

// ===========================================================================
// Requests of a dialog

RequestPtr CConversationManagerImpl::CreateMainRequest(const std::wstring& method, int callId,
                                                       int cseq) {
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    auto user = CurrentUser();
    // Without a connection or a user there is no request. Callers pass the null on to
    // SendPelqRequest, which reports it as a failed package, or give up themselves.
    if (!agent || !user) return nullptr;
    return agent->CreatePelqRequest(method, user->GetUri()->GetDomain(), user->GetSid(), callId,
                                    cseq);
}

RequestPtr CConversationManagerImpl::CreatePelqRequest(const DialogPtr& dialog,
                                                       const std::wstring& method) {
    if (!dialog) return nullptr;
    const int callId = dialog->GetCallID();
    // Uses the dialog's own call id and takes its next sequence number. The other overload is for
    // callers that must keep given numbers.
    return CreatePelqRequest(dialog, method, callId, dialog->GetNextCSeq());
}

RequestPtr CConversationManagerImpl::CreatePelqRequest(const DialogPtr& dialog,
                                                       const std::wstring& method, int callId,
                                                       int cseq) {
    // No dialog, or one without a conversation server, means the main connection. SendPelqRequest
    // makes the same choice, so the agent must not change between creating a request and sending
    // it.
    if (!dialog || !dialog->UseCSServer()) return CreateMainRequest(method, callId, cseq);
    auto user = CurrentUser();
    if (!user) return nullptr;
    return dialog->GetCsAgent()->CreatePelqRequest(method, user->GetUri()->GetDomain(),
                                                   user->GetSid(), callId, cseq);
}

void CConversationManagerImpl::SendPelqRequest(const DialogPtr& dialog, const RequestPtr& request,
                                               pelq::PelqCallback callback) {
    if (!dialog || dialog->IsConversationEmpty() || !request) {
        // The callback is run at once, before this method returns, so a caller's failure path also
        // works when nothing could be sent: an invite without a connection falls from starting
        // back to idle this way.
        if (callback) {
            Uplink failed;
            failed.type = pelq::eUplinkFailed;
            failed.request = request;
            callback(failed);
        }
        return;
    }
    // On the main route an empty callback is replaced by one that does nothing, so callers may
    // pass null when they do not care about the answer.
    if (dialog->UseCSServer())
        dialog->GetCsAgent()->SendPackage(request, std::move(callback));
    else
        m_session->GetSapManager().SendPackage(
            request, callback ? std::move(callback) : pelq::PelqCallback([](const Uplink&) {}));
}

ResponsePtr CConversationManagerImpl::CreatePelqResponse(const DialogPtr& dialog, int code,
                                                         const std::wstring& reason,
                                                         const pelq::CPelqRequest& request) {
    // The answer must be built by the connection that will carry it, hence the same choice as for
    // requests.
    if (dialog && dialog->UseCSServer())
        return dialog->GetCsAgent()->CreatePelqResponse(code, reason, request);
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    return agent ? agent->CreatePelqResponse(code, reason, request) : nullptr;
}

void CConversationManagerImpl::SendPelqResponse(const DialogPtr& dialog,
                                                const ResponsePtr& response) {
    if (!dialog || dialog->IsConversationEmpty() || !response) return;
    if (dialog->UseCSServer()) {
        dialog->GetCsAgent()->SendPackage(response);
        return;
    }
    if (const auto& agent = m_session->GetSapManager().GetUserAgent()) agent->SendPackage(response);
}

void CConversationManagerImpl::SendPelqResponse(const DialogPtr& dialog, int code,
                                                const std::wstring& reason,
                                                const pelq::CPelqRequest& request) {
    if (!dialog || dialog->IsConversationEmpty()) return;
    SendPelqResponse(dialog, CreatePelqResponse(dialog, code, reason, request));
}

void CConversationManagerImpl::SendMainResponse(int code, const std::wstring& reason,
                                                const pelq::CPelqRequest& request) {
    // Answers on the main connection whatever dialog may exist, and does nothing when there is no
    // connection.
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    if (!agent) return;
    agent->SendPackage(agent->CreatePelqResponse(code, reason, request));
}

// ===========================================================================
// Starting dialogs

void CConversationManagerImpl::CheckDialog(const DialogPtr& dialog) {
    if (!dialog || dialog->m_participants.empty()) return;
    // Only an idle one-to-one dialog is started, so a further call during a start, or once the
    // dialog is established, has no effect.
    if (dialog->GetDialogStatus() != DIALOG_STATUS_IDLE || dialog->IsMulti()) return;
    const auto& first = dialog->m_participants.front();
    if (!first->EnableInvite()) return;
    // A blocked contact is not invited. With no contact list the check is skipped and the start
    // goes ahead.
    if (CContactCollection* list = Contacts(); list && list->IsInBlackList(first)) return;
    if (UseV3Protocol())
        AsyncStartChat(dialog);
    else
        AsyncSendInvite(dialog);
}

void CConversationManagerImpl::SetDialogStatus(const DialogPtr& dialog, int status, int reason) {
    // Setting the same status again neither raises the signal nor sends the queue a second time.
    if (!dialog || dialog->m_status == status) return;
    TDialogStatusChangedArgs args;
    args.m_oldStatus = dialog->m_status;
    args.m_newStatus = status;
    args.m_reason = reason;
    // Stored before the queue is sent and the signal raised, so whatever runs from here on already
    // sees the new status.
    dialog->m_status = status;
    // Only the step from starting to established releases the queue. A stranger dialog that goes
    // straight from idle to established has to send its messages in StrangerQueryCallback.
    if (args.m_oldStatus == DIALOG_STATUS_STARTING && status == DIALOG_STATUS_ESTABLISHED &&
        HasLogon()) {
        AsyncSendTemporaryMessages(dialog);
        // The erase returns how many entries it removed, so the nudge goes out once and only if
        // one was waiting. It follows the queued messages.
        if (m_nudgeWaiting.erase(dialog->GetHandle())) AsyncSendNudge(dialog);
    }
    m_facade->m_dialogStatusChanged(dialog, args);
}

void CConversationManagerImpl::AsyncSendInvite(const DialogPtr& dialog) {
    if (!dialog) return;
    // Set before sending, because a request that cannot go out runs the callback inside this call,
    // and that callback must be able to put the dialog back to idle.
    SetDialogStatus(dialog, DIALOG_STATUS_STARTING, 0);
    auto request = CreatePelqRequest(dialog, L"I");
    if (request) {
        // The K headers state what this side can take: HTML fragments and more than two parties.
        // AnalyseSupportHeader reads the same header from the answer.
        request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
        request->AddHeader(Header(L"K", L"text/html-fragment"));
        request->AddHeader(Header(L"K", L"multiparty"));
        request->SetBody(L" s=session m=message ");
    }
    // The lambda holds the dialog itself, so it stays alive until the answer or the failure comes.
    SendPelqRequest(dialog, request,
                    [this, dialog](const Uplink& p) { AsyncSendInviteCallback(p, dialog); });
}

void CConversationManagerImpl::AsyncSendInviteCallback(const Uplink& package,
                                                       const DialogPtr& dialog) {
    if (package.type == pelq::eUplinkReceive && package.response) {
        const int code = package.response->StatusCode();
        // A provisional answer is followed by the final one: acting on it would
        // leave the dialog idle and strand the messages waiting for the start.
        if (code >= 100 && code < 200) return;
        if (code == 200) {
            // The abilities are read first and the acknowledgement sent before the status changes,
            // because becoming established sends the queued messages at once, and these must come
            // after the acknowledgement.
            AnalyseSupportHeader(*package.response, dialog);
            AsyncSendAck(dialog);
            SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
            return;
        }
    }
    // Refusals, timeouts and failed sends all end here. From idle, CheckDialog can start the
    // dialog again.
    SetDialogStatus(dialog, DIALOG_STATUS_IDLE, 0);
}

void CConversationManagerImpl::AsyncSendAck(const DialogPtr& dialog) {
    auto request = CreatePelqRequest(dialog, L"A");
    if (!request) return;
    request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
    SendPelqRequest(dialog, request, nullptr);
}

void CConversationManagerImpl::AsyncStartChat(const DialogPtr& dialog) {
    if (!dialog) return;
    // The dialog stays starting through StartChat, connecting and registering, so messages typed
    // meanwhile keep waiting in its queue.
    SetDialogStatus(dialog, DIALOG_STATUS_STARTING, 0);
    // The dialog has no conversation server yet: this goes on the main connection.
    auto request = CreateMainRequest(L"S", dialog->GetCallID(), dialog->GetNextCSeq());
    if (request) request->AddHeader(Header(L"N", L"StartChat"));
    // A request that could not be made reaches the callback as a failed package and so ends in the
    // invite route.
    SendPelqRequest(dialog, request,
                    [this, dialog](const Uplink& p) { AsyncStartChatCallback(p, dialog); });
}

void CConversationManagerImpl::AsyncStartChatCallback(const Uplink& package,
                                                      const DialogPtr& dialog) {
    // The chat may have been closed while the answer was on its way; going on would revive it.
    if (dialog->IsConversationEmpty() || dialog->GetDialogStatus() == DIALOG_STATUS_CLOSED) return;
    if (package.type == pelq::eUplinkReceive && package.response) {
        const int code = package.response->StatusCode();
        if (code >= 100 && code < 200) return;
        if (code == 200) {
            std::wstring host, credential;
            uint16_t port = 0;
            auto header = package.response->Authorization();
            // Even a 200 is of no use without an address that fits the connection type and a
            // credential, so it is treated like a refusal.
            if (!AnalyseAuthorizationHeader(header.get(), host, port, credential)) {
                DoAfterStartChatFailed(dialog);
                return;
            }
            AsyncConnectCSServer(dialog, host, port, credential);
            ClientLogger::BizInfo(L"Conversation", L"enter to AsyncStartChatCallback ", L"");
            return;
        }
    }
    // A refused, lost or timed-out start would otherwise leave the dialog
    // starting for good, holding its queue: start the main-connection way.
    DoAfterStartChatFailed(dialog);
}

void CConversationManagerImpl::DoAfterStartChatFailed(const DialogPtr& dialog) {
    // The agent must be dropped before the invite: with it still attached, AsyncSendInvite would
    // send through the conversation server that has just failed.
    m_csSlots.erase(dialog->GetHandle());
    if (auto agent = dialog->GetCsAgent()) agent->Disconnect();
    dialog->SetCsAgent(nullptr);
    AsyncSendInvite(dialog);
}

bool CConversationManagerImpl::TryToParseAddress(const std::wstring& text, std::wstring& host,
                                                 uint16_t& port) {
    // The last colon is taken, so a host that itself contains colons stays whole. The text
    // cs1:8080 gives host cs1 and port 8080.
    const auto colon = text.rfind(L':');
    if (colon == std::wstring::npos) return false;
    long long value = 0;
    // The address comes from the server: a port outside 1..65535 is refused
    // rather than wrapped into some other port.
    if (!ReadInt(text.substr(colon + 1), value) || value < 1 || value > 65535) return false;
    // A text such as :443 has a port but no host. The two outputs are written only after this last
    // check, so a refused address leaves them alone.
    if (colon == 0) return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(value);
    return true;
}

// Reads the credential and a usable server address from the header. The address value is a list
// separated by semicolons, and the type of the main connection decides which entry counts. On
// false the outputs may already be partly filled, so callers must not use them.
bool CConversationManagerImpl::AnalyseAuthorizationHeader(const pelq::CPelqHeader* header,
                                                          std::wstring& host, uint16_t& port,
                                                          std::wstring& credential) {
    if (!header) return false;
    // Off the wire the header is already read in the challenge form; one
    // made here as plain text is read now.
    std::optional<pelq::CPelqAuthorizationHeader> own;
    const auto* parsed = dynamic_cast<const pelq::CPelqAuthorizationHeader*>(header);
    // The freshly read header lives in the optional, which lasts until the end of the method, so
    // the pointer stays valid.
    if (!parsed) parsed = &own.emplace(header->RawValue());
    auto address = parsed->GetParameter(L"address");
    auto cred = parsed->GetParameter(L"credential");
    if (!address || !cred) return false;
    credential = cred->Value();
    std::vector<std::wstring> entries;
    const std::wstring value = address->Value();
    size_t start = 0;
    while (true) {
        const auto semi = value.find(L';', start);
        // For the last piece no semicolon is found and the length becomes a huge number, which
        // substr cuts to the end of the text. An empty value still yields one empty entry, so
        // taking the front element is valid.
        entries.push_back(value.substr(start, semi - start));
        if (semi == std::wstring::npos) break;
        start = semi + 1;
    }
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    const int type = agent ? agent->GetConnectionType() : 0;
    // Given h1:8080;h2:8443;h3:443, a plain TCP connection takes h1:8080 from the first entry.
    if (type == pelq::ePelqConnectionTcp) return TryToParseAddress(entries.front(), host, port);
    if (type == pelq::ePelqConnectionTcpSecure) {
        // The secure connection passes over the first entry and takes the first later one on port
        // 443, which is h3:443 in the same list.
        for (size_t i = 1; i < entries.size(); ++i)
            if (TryToParseAddress(entries[i], host, port) && port == 443) return true;
        return false;
    }
    // Other connection types have no conversation server to go to.
    return false;
}

void CConversationManagerImpl::AsyncConnectCSServer(const DialogPtr& dialog,
                                                    const std::wstring& host, uint16_t port,
                                                    const std::wstring& credential) {
    pelq::TPelqConnectionConfig config;
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    if (agent) {
        // The new connection uses the same type and proxy as the main one, since both have to
        // leave the machine the same way.
        config.type = agent->GetConnectionType();
        config.proxy = agent->GetProxySetting();
    }
    config.server = host;
    config.port = port;
    // Held weakly, so an attempt that takes long does not keep a closed dialog alive.
    std::weak_ptr<CImDialog> weak = dialog;
    auto done = [this, weak, credential](const pelq::TPelqConnectionResult& result) {
        auto dialog = weak.lock();
        if (!dialog || dialog->IsConversationEmpty() ||
            dialog->GetDialogStatus() == DIALOG_STATUS_CLOSED) {
            // The dialog is gone or closed, so nobody would take over the new agent; it is
            // disconnected here.
            if (result.agent) result.agent->Disconnect();
            return;
        }
        if (result.code != pelq::ePelqConnectionSuccess || !result.agent) {
            DoAfterStartChatFailed(dialog);
            return;
        }
        // Attached before registering: the registration request is created and sent through the
        // dialog's agent, and without it would go to the main connection.
        dialog->SetCsAgent(result.agent);
        AsyncRegisterCSServer(dialog, credential);
    };
    // An injected connector comes before the session's stack. With neither, the handler runs at
    // once with an empty result and the invite takes over.
    if (m_csConnector)
        m_csConnector(config, done);
    else if (const auto& stack = m_session->GetPelqStack())
        stack->ConnectServer(config, done);
    else
        done(pelq::TPelqConnectionResult{});
}

void CConversationManagerImpl::AsyncRegisterCSServer(const DialogPtr& dialog,
                                                     const std::wstring& credential) {
    auto request = CreatePelqRequest(dialog, L"R");
    if (request) {
        // The credential came with the StartChat answer and shows the server that this client
        // belongs to the chat.
        request->AddHeader(Header(L"A", L"TICKS auth=\"" + credential + L"\""));
        const CClientConstantAbility& ability =
            CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
        request->AddHeader(
            Header(L"K", ability.ConversationHtml() ? L"text/html-fragment" : L"text/plain"));
        // Nudges and shared backgrounds are announced only if the client's own abilities allow
        // them, while multi-party and file transfer are announced always.
        if (ability.ConversationNudge()) request->AddHeader(Header(L"K", L"nudge"));
        if (ability.ConversationShareBackground())
            request->AddHeader(Header(L"K", L"share-background"));
        request->AddHeader(Header(L"K", L"multiparty"));
        request->AddHeader(Header(L"K", L"FileTransferV4"));
    }
    SendPelqRequest(dialog, request,
                    [this, dialog](const Uplink& p) { AsyncRegisterCSServerCallback(p, dialog); });
}

int CConversationManagerImpl::CsKeepAlivePeriod(int expires) {
    // Keep-alives come well inside the registration's lifetime: 0.7 of it,
    // at least 210 s apart when the lifetime allows it.
    const int period = expires * 7 / 10;
    // A lifetime of 600 s gives 420 s.
    if (period > 300) return period;
    // A lifetime of 360 s gives 252 and is brought down to 210; 200 s gives 140. For 1 s the
    // product rounds to 0, and the lower bound of 1 prevents a timer without a pause.
    return std::max(1, std::min(210, period));
}

void CConversationManagerImpl::AsyncRegisterCSServerCallback(const Uplink& package,
                                                             const DialogPtr& dialog) {
    // Checked first, since the fallback below would send an invite for a chat that the user has
    // closed.
    if (dialog->IsConversationEmpty() || dialog->GetDialogStatus() == DIALOG_STATUS_CLOSED) return;
    if (package.type != pelq::eUplinkReceive || !package.response) {
        DoAfterStartChatFailed(dialog);
        return;
    }
    const int code = package.response->StatusCode();
    if (code >= 100 && code < 200) return;
    if (code != 200) {
        DoAfterStartChatFailed(dialog);
        return;
    }
    // Success does not make the dialog established. It stays starting until the server reports
    // that a user has entered, which DoReceiveBenotify_Conversation handles.
    AnalyseSupportHeader(*package.response, dialog);
    auto agent = dialog->GetCsAgent();
    std::weak_ptr<CImDialog> weak = dialog;
    auto& slots = m_csSlots[dialog->GetHandle()];
    // Registering again for the same dialog drops the slots of the earlier agent, so packages are
    // not handled twice.
    slots.clear();
    // The slot gets the dialog weakly: the dialog owns the agent, and a strong reference back
    // would keep both alive.
    slots.emplace_back(agent->Downlink().connect(
        [this, weak](const Downlink& p) { OnCSPackageReceived(p, weak); }));
    slots.emplace_back(agent->Disconnected().connect([](pelq::EPelqConnectionError) {}));
    // The side that opened the chat brings in the contacts; a dialog this user was invited to has
    // them already.
    if (!dialog->IsBeInvited()) AsyncAddContactsToCS(dialog);
    if (auto x = package.response->Expires()) {
        long long seconds = 0;
        // The upper bound makes the conversion to int exact; zero, negative and unreadable
        // lifetimes start no keep-alive.
        if (ReadInt(x->Value(), seconds) && seconds > 0 && seconds < 0x7fffffff) {
            dialog->SetExpires(static_cast<int>(seconds));
            // One timer serves all dialogs on conversation servers. The first registration that
            // names a lifetime starts it and sets its period; later ones only store their own
            // lifetime in the dialog.
            if (!m_csKeepAliveRunning) {
                m_csKeepAliveTimer = Timers().QueueTimerFunc(
                    [this] { AsyncSendKeepAliveV3(); },
                    std::chrono::seconds(CsKeepAlivePeriod(static_cast<int>(seconds))), true);
                m_csKeepAliveRunning = true;
            }
        }
    }
}

void CConversationManagerImpl::AnalyseSupportHeader(const pelq::CPelqMessage& message,
                                                    const DialogPtr& dialog) {
    // Flags are only switched on here, never off, and values not listed are passed over. If both
    // text types are announced, the one that comes last sets the content type.
    for (const auto& k : message.GetHeaders(L"K")) {
        const std::wstring value = k->Value();
        if (value == L"text/html-fragment")
            dialog->m_contentType = 1;
        else if (value == L"text/plain")
            dialog->m_contentType = 0;
        else if (value == L"multiparty")
            dialog->m_supportMultiparty = true;
        else if (value == L"nudge")
            dialog->m_supportNudge = true;
        else if (value == L"share-background")
            dialog->m_supportShareBackground = true;
    }
}

void CConversationManagerImpl::AsyncAddContactsToCS(const DialogPtr& dialog) {
    auto request = CreatePelqRequest(dialog, L"S");
    if (request) {
        request->AddHeader(Header(L"N", L"InviteBuddy"));
        // Lists the current invitees, so callers must fill m_invitees before calling. At the first
        // start it holds the contacts the conversation was created with.
        request->SetBody(XmlBody([&](qzsys::xml::CXmlTextWriter& w) {
            w.WriteStartElement(L"args");
            w.WriteStartElement(L"contacts");
            for (const auto& c : dialog->m_invitees) {
                w.WriteStartElement(L"contact");
                w.WriteAttributeString(L"uri", c->GetUri()->GetRaw());
                w.WriteEndElement();
            }
            w.WriteEndElement();
            w.WriteEndElement();
        }));
    }
    SendPelqRequest(dialog, request, [this, dialog](const Uplink& p) {
        // A late answer for a closed chat must not trigger the fallback.
        if (dialog->IsConversationEmpty() || dialog->GetDialogStatus() == DIALOG_STATUS_CLOSED)
            return;
        if (p.type == pelq::eUplinkReceive && p.response) {
            const int code = p.response->StatusCode();
            // Being accepted is not yet being joined: nothing changes until the user-entered event
            // arrives.
            if (code == 200 || (code >= 100 && code < 200)) return;
        }
        DoAfterStartChatFailed(dialog);
    });
}

void CConversationManagerImpl::OnCSPackageReceived(const Downlink& package,
                                                   const std::weak_ptr<CImDialog>& weak) {
    // The strong pointer is held for the whole call, so a bye that closes the conversation does
    // not destroy the dialog while it is being handled. Methods not named below are ignored.
    auto dialog = weak.lock();
    if (!dialog || !package.request) return;
    const std::wstring& method = package.request->Method();
    if (method == L"M")
        DoReceiveMessage(dialog, package);
    else if (method == L"N" || method == L"BN")
        DoReceiveBenotify(dialog, package);
    else if (method == L"B")
        DoReceiveBye(dialog, package);
    else if (method == L"IN")
        DoReceiveInfo(dialog, package);
    else if (method == L"O")
        DoReceiveOptions_ChangeContentType(dialog, package);
}

void CConversationManagerImpl::AsyncSendBye(const DialogPtr& dialog) {
    auto request = CreatePelqRequest(dialog, L"B");
    // Without a connection no bye can be sent, and closing goes on without it.
    if (!request) return;
    // On the main connection the bye has to name its receiver; through the conversation server it
    // goes without one.
    if (!dialog->UseCSServer()) request->AddHeader(Header(L"T", dialog->m_receiveUri));
    SendPelqRequest(dialog, request, nullptr);
}

// ===========================================================================
// Keep-alives and sign-in

void CConversationManagerImpl::AsyncSendKeepAliveV2() {
    // A copy of the list, because a send that fails at once may run code that closes
    // conversations.
    auto conversations = m_conversations;
    for (const auto& c : conversations)
        for (auto [handle, d] : c->GetDialogs()) {
            // Dialogs on a conversation server are left to AsyncSendKeepAliveV3, so the two
            // methods never serve the same dialog in one round.
            if (d->GetType() != DIALOG_TYPE_CHAT || d->UseCSServer()) continue;
            // A one-to-one chat is kept alive only while a file transfer is unfinished; a
            // multi-party chat always is.
            if (d->IsMulti() || (m_unfinishedTransfer && m_unfinishedTransfer(d)))
                AsyncSendUserState(d, L"keep-alive", L"");
        }
}

void CConversationManagerImpl::AsyncSendKeepAliveV3() {
    auto conversations = m_conversations;
    for (const auto& c : conversations)
        for (auto [handle, d] : c->GetDialogs()) {
            // The mirror image of the test in AsyncSendKeepAliveV2: here only dialogs with a
            // conversation server pass.
            if (d->GetType() != DIALOG_TYPE_CHAT || !d->UseCSServer()) continue;
            if (d->IsMulti() || (m_unfinishedTransfer && m_unfinishedTransfer(d)))
                AsyncSendUserState(d, L"keep-alive", L"");
        }
}

// Group dialogs need no further condition, unlike chat dialogs, and their timer runs with its own
// period.
void CConversationManagerImpl::AsyncSendKeepAliveGroup() {
    auto conversations = m_conversations;
    for (const auto& c : conversations)
        for (auto [handle, d] : c->GetDialogs())
            if (d->GetType() == DIALOG_TYPE_PGROUP) AsyncSendUserState(d, L"keep-alive", L"");
}

void CConversationManagerImpl::OnUserLoginStatusChanged(int old, int status) {
    // Arriving at signed-in starts the timers; leaving it fails the waiting messages. Steps
    // between two other states, such as during a sign-in, do nothing.
    if (status == kLoginStatusSignedIn)
        AsyncDoAfterLogin();
    else if (old == kLoginStatusSignedIn)
        DoTempMessagesFailedIfNotLogon();
}

void CConversationManagerImpl::AsyncDoAfterLogin() {
    // Only the main and group timers belong to the sign-in. The one for conversation servers is
    // started by the first registration.
    CBizTimerAdapter& timers = Timers();
    // A second sign-in in the same session replaces the timers of the first.
    if (m_mainKeepAliveTimer) timers.RemoveTimerFunc(m_mainKeepAliveTimer);
    if (m_groupKeepAliveTimer) timers.RemoveTimerFunc(m_groupKeepAliveTimer);
    // The timer functions hold a bare pointer to this object, so Clear has to remove them before
    // it is destroyed.
    m_mainKeepAliveTimer = timers.QueueTimerFunc([this] { AsyncSendKeepAliveV2(); },
                                                 std::chrono::seconds(kMainKeepAliveSeconds), true);
    m_groupKeepAliveTimer = timers.QueueTimerFunc(
        [this] { AsyncSendKeepAliveGroup(); }, std::chrono::seconds(kGroupKeepAliveSeconds), true);
}

// ===========================================================================
// Multi-party

void CConversationManagerImpl::AsyncInviteParticipants(const DialogPtr& dialog,
                                                       const std::list<ContactPtr>& contacts) {
    if (!dialog) return;
    if (dialog->IsTempGroup()) {
        // An existing temporary group takes new members one request at a time, and the dialog's
        // invitees are left as they are.
        for (const auto& c : contacts) AsyncAddParticipantToTempGroup(dialog, c);
        return;
    }
    // The list is replaced, not extended, because the request bodies built below name whatever it
    // holds: just the people invited now.
    dialog->m_invitees = contacts;
    if (dialog->UseCSServer())
        AsyncAddContactsToCS(dialog);
    else
        UpdateConversation(dialog);
}

void CConversationManagerImpl::UpdateConversation(const DialogPtr& dialog) {
    if (dialog->m_invitees.empty()) return;
    // A dialog this user was invited to asks the other side to upgrade the session; one opened
    // here creates the group itself.
    if (dialog->IsBeInvited())
        AsyncReferUpgradeConversation(dialog);
    else
        AsyncCreateTemporaryGroup(dialog);
}

void CConversationManagerImpl::AsyncCreateTemporaryGroup(const DialogPtr& dialog) {
    auto request = CreatePelqRequest(dialog, L"S");
    if (!request) return;
    request->AddHeader(Header(L"N", L"CreateTemporaryGroup"));
    request->AddHeader(Header(L"K", L"text/html-fragment"));
    // The body names the invitees under an args root; AsyncReferUpgradeConversation uses the same
    // helper with upgrade-session instead.
    request->SetBody(InviteesBody(L"args", *dialog));
    SendPelqRequest(dialog, request, [](const Uplink&) {});
}

void CConversationManagerImpl::AsyncAddParticipantToTempGroup(const DialogPtr& dialog,
                                                              const ContactPtr& contact) {
    // A contact that cannot take part in multi-party chats is passed over without any notice.
    if (!contact || !contact->EnableMultiIM()) return;
    auto request = CreatePelqRequest(dialog, L"IN");
    if (!request) return;
    request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
    request->AddHeader(Header(L"N", L"AddParticipant"));
    // The group address appears twice in the request, as the T header and as an attribute in the
    // body, with the new member nested inside the group element.
    request->SetBody(XmlBody([&](qzsys::xml::CXmlTextWriter& w) {
        w.WriteStartElement(L"args");
        w.WriteStartElement(L"temporary-group");
        w.WriteAttributeString(L"uri", dialog->GetReceiverUri());
        w.WriteStartElement(L"participant");
        w.WriteAttributeString(L"uri", contact->GetUri()->GetRaw());
        w.WriteEndElement();
        w.WriteEndElement();
        w.WriteEndElement();
    }));
    SendPelqRequest(dialog, request, [](const Uplink&) {});
}

void CConversationManagerImpl::AsyncReferUpgradeConversation(const DialogPtr& dialog) {
    auto request = CreatePelqRequest(dialog, L"IN");
    if (!request) return;
    request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
    request->SetBody(InviteesBody(L"upgrade-session", *dialog));
    SendPelqRequest(dialog, request, [](const Uplink&) {});
}

std::vector<std::wstring> CConversationManagerImpl::ParsePelqInvitedParticipantList(
    const std::wstring& body) {
    static const std::wstring kMarker = L"a=user:";
    std::vector<std::wstring> out;
    // Collects what follows each marker up to the end of its line. Two marker lines with the
    // values x and y give the list x, y, in the order of the body; without a marker the list is
    // empty.
    size_t at = body.find(kMarker);
    while (at != std::wstring::npos) {
        const size_t start = at + kMarker.size();
        // The last line may end without a line break, in which case the rest of the body is taken.
        const size_t end = body.find(L"\r\n", start);
        out.push_back(
            body.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        at = body.find(kMarker, start);
    }
    return out;
}

void CConversationManagerImpl::DoReceiveBenotify_Conversation(const DialogPtr& dialog,
                                                              const Downlink& package) {
    const auto& xml = package.request->GetXmlBody();
    if (!xml || !xml->RootElement()) return;
    qzsys::xml::CXmlElement* events = xml->RootElement();
    // Bodies with another root are no roster events and are ignored.
    if (events->Value() != L"events") return;
    for (auto* node = events->FirstChild(L"event"); node; node = node->NextSibling()) {
        const auto* event = node->ToElement();
        // Nodes between the events that are not elements, such as text, are skipped.
        if (!event) continue;
        std::wstring type;
        if (!event->GetAttribute(L"type", type)) continue;
        // Upper-cased before comparing, so the letter case used by the sender does not matter.
        for (auto& ch : type) ch = static_cast<wchar_t>(std::towupper(ch));
        if (type == L"BYE") {
            CloseConversation(dialog->GetOwner(), false);
            // The conversation has been asked to close, so the remaining events of the body no
            // longer apply.
            return;
        }
        const bool entered = type == L"USERENTERED";
        if (!entered && type != L"USERLEFT") continue;
        for (auto* m = event->FirstChild(L"member"); m; m = m->NextSibling()) {
            const auto* member = m->ToElement();
            std::wstring uri;
            if (!member || !member->GetAttribute(L"uri", uri) || uri.empty()) continue;
            auto contact = FindOrCreateContact(uri);
            if (!contact) continue;
            if (entered) {
                // The contact the chat was opened with is a participant from the start, so its
                // entry raises no joined signal. It still counts for the status change that
                // follows.
                if (!dialog->Contains(contact)) {
                    dialog->m_participants.push_back(contact);
                    m_facade->m_participantJoined(dialog, contact);
                }
                // The first person to enter turns a starting dialog into an established one, which
                // sends its queued messages. In any other status an entry changes only the
                // participants.
                if (dialog->GetDialogStatus() == DIALOG_STATUS_STARTING)
                    SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
            } else {
                auto& list = dialog->m_participants;
                // Matched by address, since the contact object found now need not be the one
                // stored earlier.
                auto it = std::find_if(list.begin(), list.end(), [&](const ContactPtr& p) {
                    return p->GetUri()->GetRaw() == contact->GetUri()->GetRaw();
                });
                if (it == list.end()) continue;
                list.erase(it);
                // When the last one leaves, the conversation is closed and no left signal is
                // raised. The close is unforced, but DisposeWhenClose agrees to it for a dialog
                // without participants.
                if (list.empty()) {
                    CloseConversation(dialog->GetOwner(), false);
                    return;
                }
                m_facade->m_participantLeft(dialog, contact);
            }
        }
    }
}

// ===========================================================================
// Strangers

ConversationPtr CConversationManagerImpl::OpenStrangerConversation(const ContactPtr& contact) {
    auto conversation = CreateConversation(contact, GetNextCallID());
    if (!conversation) return nullptr;
    auto dialog = conversation->GetCurrentDialog();
    // Marked before the query, since DisposeWhenClose treats stranger chats in a way of their own.
    // No callback is given; the outcome shows as the dialog's status.
    dialog->SetXenoConversation(true);
    AsyncGetStrangerAbilities(dialog, nullptr);
    return conversation;
}

void CConversationManagerImpl::AddStrangerHeaders(const DialogPtr& dialog,
                                                  pelq::CPelqRequest& request) {
    request.AddHeader(Header(L"T", dialog->m_receiveUri));
    request.AddHeader(Header(L"N", L"XenoIM"));
    auto user = CurrentUser();
    // The sender's address and nickname are left out when empty rather than sent as empty headers.
    if (user && !user->GetUri()->GetRaw().empty())
        request.AddHeader(Header(L"SO", user->GetUri()->GetRaw()));
    if (user && !user->GetNickName().empty()) request.AddHeader(Header(L"SN", user->GetNickName()));
}

void CConversationManagerImpl::AsyncGetStrangerAbilities(const DialogPtr& dialog,
                                                         AsyncCallback callback) {
    if (!dialog) return;
    // Marks the query as running before it is sent, so that even an immediate answer finds the
    // mark. The final answer removes it and then decides about the messages queued meanwhile.
    m_strangerAsking.insert(dialog->GetHandle());
    auto request = CreateMainRequest(L"O", dialog->GetCallID(), dialog->GetNextCSeq());
    if (request) AddStrangerHeaders(dialog, *request);
    // The last argument lets a 202 count as a request for the picture check instead of a failure.
    auto handler = [this, dialog, callback](const Uplink& p) {
        StrangerQueryCallback(p, dialog, callback, 3017, true);
    };
    if (!request) {
        // An empty package carries no response, so the dialog is closed and the callback still
        // hears of the failure.
        handler(Uplink{});
        return;
    }
    m_session->GetSapManager().SendPackage(request, handler);
}

void CConversationManagerImpl::AsyncValidateStrangerConversation(const DialogPtr& dialog,
                                                                 const std::wstring& pictureId,
                                                                 const std::wstring& answer,
                                                                 AsyncCallback callback) {
    if (!dialog) return;
    auto request = CreateMainRequest(L"O", dialog->GetCallID(), dialog->GetNextCSeq());
    if (request) {
        // The user's answer goes out with the id of the picture it belongs to.
        request->AddHeader(Header(L"A", L"XenoIM algorithm=\"picc\",chid=\"" + pictureId +
                                            L"\",response=\"" + answer + L"\""));
        AddStrangerHeaders(dialog, *request);
    }
    // With false as the last argument, a 202 is no further invitation to try: it closes the dialog
    // like other codes than 200. After an earlier 202 the dialog is starting, so a 200 here sends
    // the queue through SetDialogStatus.
    auto handler = [this, dialog, callback](const Uplink& p) {
        StrangerQueryCallback(p, dialog, callback, 3016, false);
    };
    if (!request) {
        handler(Uplink{});
        return;
    }
    m_session->GetSapManager().SendPackage(request, handler);
}

void CConversationManagerImpl::StrangerQueryCallback(const Uplink& package, const DialogPtr& dialog,
                                                     const AsyncCallback& callback, int operation,
                                                     bool accepts202) {
    CAsyncResult result;
    // Closed unless an answer says otherwise, so timeouts, lost packages and refusals need not set
    // it.
    int status = DIALOG_STATUS_CLOSED;
    if (package.type == pelq::eUplinkTimeOut) {
        // A timeout is reported as 2 and a package without an answer as 1; a refusal carries the
        // status code of the server.
        result.SetStatusCode(operation, ASYNC_KIND_PELQ, 2);
    } else if (package.type != pelq::eUplinkReceive || !package.response) {
        result.SetStatusCode(operation, ASYNC_KIND_PELQ, 1);
    } else {
        const int code = package.response->StatusCode();
        // The final answer follows a provisional one; only it decides.
        if (code >= 100 && code < 200) return;
        if (code == 200) {
            result.SetOk();
            status = DIALOG_STATUS_ESTABLISHED;
            if (auto x = package.response->Expires()) {
                long long seconds = 0;
                // Zero is accepted here, unlike at the registration, because no timer is derived
                // from the value.
                if (ReadInt(x->Value(), seconds) && seconds >= 0 && seconds < 0x7fffffff)
                    dialog->SetExpires(static_cast<int>(seconds));
            }
        } else {
            result.SetStatusCode(operation, ASYNC_KIND_PELQ, code);
            // Only the ability query treats 202 as half open: the dialog waits as starting until
            // the picture has been answered.
            if (code == 202 && accepts202) status = DIALOG_STATUS_STARTING;
        }
    }
    SetDialogStatus(dialog, status, result.GetStatusCode());
    // The messages sent while the ability was asked: they go now, wait for the picture check
    // (which the user is asked for), or fail with the query.
    if (accepts202 && m_strangerAsking.erase(dialog->GetHandle()) &&
        !dialog->m_temporaryMessages.empty()) {
        // Needed because the dialog usually comes from idle, and SetDialogStatus sends the queue
        // only on the way from starting.
        if (status == DIALOG_STATUS_ESTABLISHED && HasLogon()) {
            AsyncSendTemporaryMessages(dialog);
        } else if (status == DIALOG_STATUS_STARTING) {
            m_facade->m_needValidate(dialog);
        } else if (status == DIALOG_STATUS_CLOSED) {
            // The queue is moved out before the messages are failed, so that code run by a failure
            // cannot change the list being walked. The clear leaves the member definitely empty
            // after the move.
            auto queue = std::move(dialog->m_temporaryMessages);
            dialog->m_temporaryMessages.clear();
            for (const auto& message : queue) FailMessage(dialog, message, SEND_FAILED_OTHER);
        }
    }
    // Comes last, so the caller finds the status and the queue already settled.
    if (callback) callback(result);
}

// ===========================================================================
// Reports

void CConversationManagerImpl::PostReport(
    const std::wstring& url, const std::wstring& body, const std::wstring& contentType,
    std::function<void(const qzprotocol::THttpResponseResult&)> completion) {
    auto request = m_session->GetWebRequestFactory().CreateWebRequest(
        std::move(completion), qzprotocol::WEB_RESPONSE_XML, false, false);
    // Without a request nothing is posted, and this method does not run the completion itself.
    if (!request) return;
    // The single-sign-in credential travels only to an encrypted address.
    if (url.rfind(L"https://", 0) == 0)
        request->AddRequestHeader(
            L"Cookie",
            L"ssic=" + (m_credential ? m_credential()
                                     : m_session->GetLoginManager().GetTalvexCredential()));
    request->SetPostMessageBody(body, contentType);
    request->Request(url, qzsys::comm::REQUEST_METHOD_POST);
}

void CConversationManagerImpl::AsyncInformContact(const TInformContactArgs& args,
                                                  AsyncCallback callback) {
    const std::wstring url = m_session->GetConfigurationManager()
                                 .GetConfiguration()
                                 .GetNavConfiguration()
                                 .GetHttpApplicationsConfiguration()
                                 .GetInformContactUrl();
    // With no address configured the report is dropped and the callback is not run.
    if (url.empty()) return;
    std::wstring types;
    // Bits 0 to 2 become the numbers 1 to 3: a value of 5 gives 1,3. Higher bits are ignored, and
    // zero leaves the type empty.
    for (int bit = 0; bit < 3; ++bit) {
        if (!(args.m_types & (1 << bit))) continue;
        if (!types.empty()) types += L",";
        types += std::to_wstring(bit + 1);
    }
    using qzsys::txtutil::url_encode;
    // Each value is encoded separately, so an ampersand or equals sign in the user's text cannot
    // begin another field.
    const std::wstring form = L"SourceUri=" + url_encode(args.m_sourceUri) + L"&Content=" +
                              url_encode(args.m_content) + L"&Type=" + url_encode(types) + L"&SS=" +
                              url_encode(args.m_ss) + L"&Desc=" + url_encode(args.m_desc);
    PostReport(url, form, L"application/x-www-form-urlencoded; charset=utf-8",
               [callback](const qzprotocol::THttpResponseResult& r) {
                   CAsyncResult result;
                   // The root may be missing even after a successful transfer, so it is fetched
                   // with a check and the cases below are ordered from no document to a good one.
                   const auto* root = r.m_xml ? r.m_xml->RootElement() : nullptr;
                   const bool isResults = root && root->Value() == L"results";
                   if (r.m_result == qzprotocol::kWebResultSuccess) {
                       int status = 0;
                       if (!r.m_xml) {
                           result.SetStatusCode(3019, ASYNC_KIND_HTTP, 1);
                           ClientLogger::BizError(L"Conversation.HttpReportContact.XML",
                                                  L"unreadable answer", r.m_text);
                       } else if (!isResults) {
                           result.SetStatusCode(3019, ASYNC_KIND_HTTP, 1);
                           ClientLogger::BizError(L"Conversation.HttpReportContact", L"Failed",
                                                  L"HttpReportContact Response From Server "
                                                  L"Without Result Node");
                       } else if (root->GetAttributeInt(L"status-code", status) && status == 200) {
                           result.SetOk();
                       } else {
                           // Carries the status the server named, or 0 if the attribute was
                           // absent.
                           result.SetStatusCode(3019, ASYNC_KIND_HTTP, status);
                       }
                   } else if (r.m_result == qzprotocol::kWebResultTimedOut) {
                       result.SetStatusCode(3019, ASYNC_KIND_HTTP, 2);
                       ClientLogger::BizError(L"Conversation.HttpReportContact", L"Failed",
                                              L"HttpReportContact Response From Server Timeout");
                   } else if (r.m_result == qzprotocol::kWebResultBadStatus) {
                       // Normally the HTTP status itself. A 500 whose document holds an error
                       // element with code -506 is reported as 506, so the caller can tell this
                       // case from other server errors.
                       int detail = r.m_statusCode;
                       if (r.m_statusCode == 500 && isResults) {
                           std::wstring code;
                           const auto* error = root->FirstChild(L"error");
                           if (error && error->ToElement() &&
                               error->ToElement()->GetAttribute(L"code", code) && code == L"-506")
                               detail = 506;
                       }
                       result.SetStatusCode(3019, ASYNC_KIND_HTTP, detail);
                       ClientLogger::BizError(L"Conversation.HttpReportContact", L"Failed",
                                              L"HttpReportContact Response From Server Failed");
                   }
                   // Every kind of outcome arrives here, so the caller is called once for each
                   // completed request.
                   if (callback) callback(result);
               });
}

void CConversationManagerImpl::AsyncInformUrl(const TInformUrlArgs& args, AsyncCallback callback) {
    const std::wstring base = m_session->GetConfigurationManager()
                                  .GetConfiguration()
                                  .GetNavConfiguration()
                                  .GetHttpApplicationsConfiguration()
                                  .GetComplainInfoUrl();
    if (base.empty()) {
        // Without an address nothing is sent, but the callback still runs, with an untouched
        // result.
        if (callback) callback(CAsyncResult());
        return;
    }
    // The user's text is escaped: raw text would make the body malformed, or
    // let a message add elements of its own.
    const std::wstring body = XmlBody([&](qzsys::xml::CXmlTextWriter& w) {
        w.WriteStartElement(L"args");
        w.WriteElementString(L"touri", args.m_toUri);
        w.WriteElementString(L"tousertype", args.m_toUserType);
        w.WriteElementString(L"msg", args.m_msg);
        w.WriteElementString(L"url", args.m_url);
        w.WriteEndElement();
    });
    // The page name is appended directly, so the configured address has to end with a slash.
    PostReport(
        base + L"SendUrlComplainInfo.aspx", body, L"text/xml; charset=utf-8",
        [callback](const qzprotocol::THttpResponseResult& r) {
            CAsyncResult result;
            const wchar_t* kCategory = L"Biz.\u4E3E\u62A5\u975E\u6CD5URL";
            const auto* root = r.m_xml ? r.m_xml->RootElement() : nullptr;
            if (r.m_result == qzprotocol::kWebResultSuccess) {
                std::wstring status;
                // The status is compared as text, so it must read exactly 200. In all other cases
                // the result is left as created and the reason goes only to the log.
                if (root && root->Value() == L"results" &&
                    root->GetAttribute(L"status-code", status) && status == L"200")
                    result.SetOk();
                else
                    ClientLogger::BizError(
                        kCategory,
                        L"\u4E3E\u62A5\u975E\u6CD5URL\u5931\u8D25\uFF1A\u65E0\u6548\u7684"
                        L"\u8FD4\u56DE\u4FE1\u606F\uFF01",
                        L"");
            } else if (r.m_result == qzprotocol::kWebResultBadStatus) {
                ClientLogger::BizError(kCategory, L"\u4E3E\u62A5\u975E\u6CD5URL\u5931\u8D25", L"");
            } else if (r.m_result == qzprotocol::kWebResultTimedOut) {
                ClientLogger::BizError(
                    kCategory,
                    L"\u4E3E\u62A5\u975E\u6CD5URL\u5931\u8D25\uFF1A\u53D1\u9001\u8D85\u65F6", L"");
            }
            if (callback) callback(result);
        });
}

}  // namespace qzbiz
