// Group messages: sending through the group's conversation, receiving with
// the holding back of messages until the group's member list is known, the
// message record for the client and the group-message history records.
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/ClientLogger.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;

namespace {

// A contact met as the writer of a group message.
constexpr int kContactTypeGroupWriter = 7;

// The header may occur several times, and one exact, case-sensitive match among them is enough.
bool HasOfflineMark(const pelq::CPelqRequest& request) {
    for (const auto& h : request.GetHeaders(L"N"))
        if (h && h->Value() == L"OfflineMsg") return true;
    return false;
}

}  // namespace

// Sends only through a conversation that already exists and has a current dialog; it opens
// neither. Each missing precondition ends the call silently, so the caller gets no sign that
// nothing was sent.
void CPGroupManagerImpl::AsyncSendGroupMessage(const _QzPGroupMessageInput& input) {
    if (!input.message || !*input.message) return;
    auto group = FindGroupPtrByHandle(input.groupHandle);
    if (!group) return;
    auto& conversations = m_session->GetConversationManager();
    auto conversation = conversations.FindConversationByUri(group->GetUri()->GetRaw());
    if (!conversation) return;
    auto dialog = conversation->GetCurrentDialog();
    if (!dialog) return;
    dialog->SetMessageContentType(input.contentType);
    // The history record is written when the service accepts the message
    // (OnGroupMessageAccepted), so that a message that never left is not
    // kept as sent.
    conversations.AsyncSendImMessage(dialog, input.message, input.contentType, false);
}

// Queues a message under its group's address, making the queue on first use. Room is made before
// adding, so a queue never exceeds the limit: with 200 held, the next message pushes out the first
// and the size stays 200.
void CPGroupManagerImpl::HoldBack(const std::wstring& groupUri, const Downlink& package) {
    auto& held = m_heldMessages[groupUri];
    if (held.size() >= kMaxHeldMessagesPerGroup) {
        // A group whose member list never loads (or a writer who never joins
        // it) must not grow the client without end: the oldest goes.
        held.pop_front();
        ClientLogger::BizWarning(L"Biz.PersonalGroup.ReceiveMessage",
                                 L"held-back group message dropped", groupUri);
    }
    held.push_back(package);
}

// Takes a message from arrival to the client: answer it, find the group, make sure the member list
// is known, find the writer, then publish and record. A message that cannot be matched to a member
// yet goes to HoldBack and comes through here again with redelivered set; it may be held once more
// if the writer is still unknown.
void CPGroupManagerImpl::DoReceiveMessage(const Downlink& package, bool redelivered) {
    if (!package.request) return;
    const auto& request = *package.request;
    auto fromHeader = request.From();
    const std::wstring from = fromHeader ? fromHeader->Value() : std::wstring();
    if (from.empty()) return;
    auto source = request.Source();
    if (!source) return;
    // One answer per request: a held-back message was answered when it came.
    if (!redelivered) {
        // The answer goes out before the group is looked up, so messages for unknown groups and
        // those dropped by policy are acknowledged too.
        auto& sap = m_session->GetSapManager();
        if (auto response = sap.CreatePelqResponse(200, L"OK", request)) sap.SendPackage(response);
    }
    auto group = FindGroupPtrByUri(from);
    if (!group || group->m_messagePolicy == 3) return;
    const bool offline = HasOfflineMark(request);
    // This can load the list from the member file before it returns, which changes the load
    // status. The member lookup and the status test therefore have to come after it.
    if (group->m_membersLoadStatus == PGROUP_MEMBERS_NOT_LOADED) GetGroupMemberList(group, nullptr);
    const std::wstring senderUri =
        source->RawValue().empty() ? source->Value() : source->RawValue();
    auto member = group->FindGroupMemberPtrByUri(senderUri);
    CContactCollection* list = m_session->GetContactManager().GetContactList();
    std::shared_ptr<CContact> contact = list ? list->FindContactByUri(senderUri) : nullptr;
    // Two cases wait here: the list is not loaded, or it is loaded but does not contain the
    // writer, such as someone who joined after it was fetched.
    if (group->m_membersLoadStatus != PGROUP_MEMBERS_LOADED || !member) {
        HoldBack(from, package);
        return;
    }
    // A contact is created only once the writer is known to be a member, so an unknown address
    // never adds one. Without a contact list the message ends at the next line.
    if (!contact && list) contact = list->FindOrCreateContact(member->m_uri.GetRaw());
    if (!contact) return;
    const int type = contact->GetContactType();
    // Only strangers and contacts already marked as group writers take the group nickname and this
    // type; other contacts keep their own name and type.
    if (type == CONTACT_TYPE_STRANGER || type == kContactTypeGroupWriter) {
        if (!member->m_nickName.empty()) contact->SetDisplayName(member->m_nickName);
        contact->SetContactType(kContactTypeGroupWriter);
    }
    std::shared_ptr<CContact> sender = contact;
    // The message gets a separate contact with just the address, name and type, so later changes
    // to the listed contact do not reach it. A contact without a display name is passed on
    // directly.
    if (!contact->GetDisplayName().empty()) {
        sender = std::make_shared<CContact>();
        sender->SetUri(contact->GetUri()->GetRaw());
        sender->SetName(contact->GetDisplayName());
        sender->SetContactType(contact->GetContactType());
    }
    auto message = GetReceiveMessage(package, sender, group);
    // A blocked member's message is neither published nor recorded, although the writer's contact
    // has already been updated above.
    if (member->m_blocked) return;
    // The offline mark takes precedence over the policy, so at most one of these notices is
    // raised. With policy 2 it also depends on the user's setting for saving messages. In either
    // case the message itself is still published below.
    if (offline) {
        RaiseGroupChanged(group->m_handle, 33);
    } else if (group->m_messagePolicy == 2 && m_session->GetConfigurationManager()
                                                  .GetConfiguration()
                                                  .GetUserConfiguration()
                                                  .GetSaveMessage()) {
        RaiseGroupChanged(group->m_handle, 3);
    }
    // Has to be set before the signal, as listeners receive this same object.
    if (offline) message->SetOfflineMsg(true);
    m_facade->m_receiveMessage(message);
    ClientLogger::BizDebug(L"DoReceiveMessage",
                           message->m_body.empty() ? L"receive message is null" : message->m_body);
    SaveGroupHistory(*group, *message);
}

// Builds the client's record from the request. The caller must have checked that the package holds
// a request, since it is dereferenced at once.
std::shared_ptr<CImMessage> CPGroupManagerImpl::GetReceiveMessage(
    const Downlink& package, const std::shared_ptr<CContact>& sender, const GroupPtr& group) {
    const auto& request = *package.request;
    auto message = std::make_shared<CImMessage>();
    message->m_body = request.GetBody();
    qzsys::CPcTime time = qzsys::CPcTime::Now();
    if (auto d = request.Date()) {
        qzsys::CPcTime parsed;
        // Parsed into a separate variable so that an unreadable date leaves the local time of
        // receipt in place.
        if (qzsys::CPcTime::FromString(d->Value(), parsed)) time = parsed;
    }
    message->m_time = time;
    if (group) message->m_receivers.push_back(group);
    message->m_type = MESSAGE_TYPE_GROUP_MESSAGE;
    message->m_sender = sender;
    // The substitute id is made from the body and the time, so both must be filled in before this
    // point.
    if (auto xi = request.MessageID())
        message->m_id = xi->Value();
    else
        message->m_id = GenerateLocalMessageId(message->m_body, message->m_time);
    message->m_status = MESSAGE_STATUS_DELIVERED;
    return message;
}

// Writes the history record for a received message; one without a sender is skipped. The record
// points into the message's own id and body instead of holding copies, so the message must stay
// unchanged until SaveGroupMessage returns.
void CPGroupManagerImpl::SaveGroupHistory(const CPersonalGroup& group, const CMessage& message) {
    if (!message.m_sender) return;
    _QhGroupArg arg{};
    arg.id = group.GetUri()->GetId().c_str();
    arg.name = group.GetDisplayName().c_str();
    arg.flag = 0;
    _QhGroupHistoryMessage record{};
    record.messageId = message.m_id.c_str();
    record.time = CHistoryManager::ConvertToSimpleTime(message.m_time.ToLocalDateTime());
    record.peer = nullptr;
    record.body = message.m_body.c_str();
    record.extend = L"";
    record.sender = CHistoryManager::ConvertToPartcipant(message.m_sender);
    record.word = 0;
    m_session->GetHistoryManager().SaveGroupMessage(arg, record);
}

}  // namespace qzbiz
