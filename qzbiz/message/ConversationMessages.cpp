// Sending and receiving chat messages and nudges, and the other requests the
// service sends about conversations (invitations, information, options, Bye).
#include <algorithm>
#include <cwctype>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/ServiceClock.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/message/ConversationManagerImpl.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"
#include "qztagparser/TagParser.h"

namespace qzbiz {

using namespace conversation_detail;
using qzsys::ClientLogger;

namespace {

// The tag parser pulls the text out of the markup. When no parser can be created the input comes
// back unchanged, so a message is not emptied because its markup could not be read.
std::wstring PlainText(const std::wstring& markup) {
    auto parser = qztagparser::CTagParser::CreateInstance(markup, true);
    return parser ? parser->GetText() : markup;
}

// An absent header and a header with an empty value look the same to callers. Code that must tell
// them apart has to look the header up itself.
std::wstring HeaderValue(const pelq::CPelqMessage& message, const wchar_t* name) {
    auto h = message[name];
    return h ? h->Value() : std::wstring();
}

// A request may carry several N headers, and Event() hands back a single one. This looks through
// them all with an exact, case-sensitive match, so a message marked with both CatMsg and XenoIM is
// still found as XenoIM.
bool HasEventValue(const pelq::CPelqMessage& message, const std::wstring& value) {
    for (const auto& h : message.GetHeaders(L"N"))
        if (h->Value() == value) return true;
    return false;
}

// Accepts plain decimal digits, with no sign or spaces. The limit of 18 digits keeps the sum below
// 10^18, which fits a long long, so the loop cannot overflow. For "300", v goes 3, 30, 300. On
// failure value is left as the caller set it.
bool ReadInt(const std::wstring& text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    long long v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    value = v;
    return true;
}

// Folds the ASCII letters A to Z and leaves other characters alone, so the result does not depend
// on the locale. That is enough for the protocol words it is compared with.
std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    return text;
}

}  // namespace

// ===========================================================================
// Sending

ImMessagePtr CConversationManagerImpl::SendFromFacade(const DialogPtr& dialog,
                                                      const std::wstring& text, int contentType,
                                                      bool autoReply) {
    // The message is built here, then sent, queued or failed depending on the dialog's status.
    // Null comes back for a null dialog alone; a message that fails at once is still returned,
    // with its status set to failed, so callers must not read non-null as sent.
    if (!dialog) return nullptr;
    CheckDialog(dialog);
    std::wstring body = text;
    // Read after CheckDialog and kept in a local, so the choice of body below and the switch
    // further down work from the same status.
    const int status = dialog->GetDialogStatus();
    // Markup is reduced to text when the peer is known to take plain text, or when the dialog is
    // idle. A starting dialog that was not invited keeps its markup here, because its content type
    // may still change; AsyncSendTemporaryMessages makes the same check again when the queue goes
    // out.
    if (contentType == 1 && (((status == DIALOG_STATUS_ESTABLISHED || dialog->IsBeInvited()) &&
                              dialog->GetMessageContentType() == 0) ||
                             status == DIALOG_STATUS_IDLE))
        body = PlainText(text);
    auto message = std::make_shared<CImMessage>(body, CurrentUser());
    message->m_contentType = contentType;
    // In a chat the receivers are the dialog's own participant objects, shared rather than copied.
    // They end up as the receivers of the history record, so they must be in place before anything
    // is sent.
    if (dialog->GetType() == DIALOG_TYPE_CHAT) {
        for (const auto& p : dialog->GetParticipants()) message->m_receivers.push_back(p);
    } else {
        // The group itself is the receiver; its members are the group manager's.
        auto group = std::make_shared<CParticipant>();
        group->GetUri()->Parse(dialog->GetReceiveUri());
        message->m_receivers.push_back(group);
    }
    message->m_type = MESSAGE_TYPE_IM;
    switch (status) {
        case DIALOG_STATUS_IDLE:
            // While this stranger dialog is listed in m_strangerAsking, the text waits in the
            // dialog's queue. An idle dialog that is not listed there falls through to an ordinary
            // send.
            if (dialog->IsXenoConversation() && m_strangerAsking.count(dialog->GetHandle())) {
                dialog->m_temporaryMessages.push_back(message);
                break;
            }
            AsyncSendImMessage(dialog, message, autoReply);
            break;
        case DIALOG_STATUS_ESTABLISHED:
            AsyncSendImMessage(dialog, message, autoReply);
            break;
        case DIALOG_STATUS_STARTING:
            // Nothing can go out until the dialog is up, so the message waits in
            // m_temporaryMessages until AsyncSendTemporaryMessages sends it or FailQueuedMessages
            // reports it. For a stranger, the validation event is raised for each message queued
            // this way.
            dialog->m_temporaryMessages.push_back(message);
            if (dialog->IsXenoConversation()) m_facade->m_needValidate(dialog);
            break;
        default:
            // A closed dialog carries nothing: say so rather than drop the text.
            FailMessage(dialog, message, SEND_FAILED_OTHER);
            break;
    }
    return message;
}

void CConversationManagerImpl::AsyncSendImMessage(const DialogPtr& dialog,
                                                  const ImMessagePtr& message, bool autoReply,
                                                  TSendState state) {
    ClientLogger::BizInfo(L"Conversation", L"Start to enter AsyncSendImMessage function ", L"");
    // An idle dialog does not count as being on the CS server, even when UseCSServer says yes.
    // Together with the established flag this decides whether the request needs a T header.
    const bool onCs = dialog->GetDialogStatus() != DIALOG_STATUS_IDLE && dialog->UseCSServer();
    auto request = CreatePelqRequest(dialog, L"M");
    const bool established = dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED;
    // A null request skips just the headers and the body. The count and the SendPelqRequest call
    // below still happen, so the callback remains the one place where the outcome is handled.
    if (request) {
        // The receiver is left out only when the dialog is both established and on the CS server.
        // A starting dialog on that server, as in the resend after a 202, still names its
        // receiver.
        if (!(onCs && established)) request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
        if (dialog->GetMessageContentType() == 1 || dialog->GetType() == DIALOG_TYPE_PGROUP)
            request->AddHeader(Header(L"C", L"text/html-fragment"));
        else
            request->AddHeader(Header(L"C", L"text/plain"));
        request->AddHeader(Header(L"K", L"SaveHistory"));
        if (autoReply) request->AddHeader(Header(L"N", L"auto-reply"));
        // Looks at the type the message was written with, not at what the body has become:
        // SendFromFacade may already have reduced the text while m_contentType stays 1.
        if (message->m_contentType == 1 && !established && !dialog->GetParticipants().empty() &&
            dialog->GetParticipants().front()->IsSmsOnline())
            request->AddHeader(Header(L"N", L"ForceOfflineMsg"));
        if (!established && m_session->GetConfigurationManager()
                                .GetConfiguration()
                                .GetUserConfiguration()
                                .GetLongSMSSetting())
            request->AddHeader(Header(L"N", L"CatMsg"));
        // A stranger has no contact entry to show us by, so the request itself carries the source
        // and our nickname. Either header is left out when its value is empty. Receivers recognise
        // the message by the XenoIM event.
        if (dialog->IsXenoConversation()) {
            request->AddHeader(Header(L"N", L"XenoIM"));
            if (!dialog->GetXenoSource().empty())
                request->AddHeader(Header(L"SO", dialog->GetXenoSource()));
            auto user = CurrentUser();
            if (user && !user->GetNickName().empty())
                request->AddHeader(Header(L"SN", user->GetNickName()));
        }
        request->SetBody(message->m_body);
    }
    // Counted before the send: an answer can come back at once (no connection).
    ++dialog->m_sendsInFlight;
    // The lambda holds shared pointers, so the dialog and message stay alive until the answer
    // comes. The state is captured by value: each send carries its own record of which retries
    // have been used up.
    SendPelqRequest(dialog, request, [this, dialog, message, state](const Uplink& p) {
        AsyncSendImMessageCallback(p, dialog, message, state);
    });
}

void CConversationManagerImpl::FailMessage(const DialogPtr& dialog, const ImMessagePtr& message,
                                           int reason) {
    // The status is set before the event, so a listener that looks at the message already sees it
    // as failed. Image sets waiting for this message are dropped as well, since they are offered
    // only after a 200.
    message->m_status = MESSAGE_STATUS_SEND_FAILED;
    ForgetDirectImages(message);
    m_facade->m_messageSendFailed(dialog, message, reason);
}

void CConversationManagerImpl::ForgetDirectImages(const ImMessagePtr& message) {
    // Compares the message pointer, not its id or text, and removes every set that belongs to it,
    // whichever dialog the set was made for.
    m_directImages.remove_if([&](const DirectImageSet& s) { return s.m_message == message; });
}

void CConversationManagerImpl::AsyncSendImMessageCallback(const Uplink& package,
                                                          const DialogPtr& dialog,
                                                          const ImMessagePtr& message,
                                                          TSendState state) {
    ClientLogger::BizInfo(L"Conversation", L"Start to enter AsyncSendImMessageCallback function ",
                          L"");
    // A message queued on a new dialog after a 481 is later sent by AsyncSendTemporaryMessages
    // with a fresh state, so the set is what remembers that its retry was used. The mark is taken
    // out here and turned back into the state flag.
    const bool resent = m_resentAfter481.erase(message) > 0;
    if (resent) state.after481 = true;
    // Anything other than a received answer with a response in it counts as no answer. The code
    // still runs on to the in-flight count at the end, as for other final outcomes.
    if (package.type != pelq::eUplinkReceive || !package.response) {
        ClientLogger::BizInfo(L"Conversation",
                              L"for send message time out AsyncSendImMessageCallback", L"");
        FailMessage(dialog, message, SEND_FAILED_NO_ANSWER);
    } else {
        const int code = package.response->StatusCode();
        // A provisional answer is not the outcome: the final one follows.
        if (code >= 100 && code < 200) {
            // The flag was set on this call's copy of the state, while the pending lambda still
            // holds the old one. Without putting the mark back, the final answer would no longer
            // know that the message had been resent.
            if (resent) m_resentAfter481.insert(message);
            // Returns past the in-flight count at the bottom on purpose: the send is still open,
            // and counting it down here would let a pending close go ahead before the final
            // answer.
            return;
        }
        ClientLogger::BizInfo(L"AsyncSendImMessageCallback", std::to_wstring(code), L"");
        switch (code) {
            case 200: {
                // The matching sets are moved to a local list first and offered afterwards. The
                // offer callback may then add or drop entries in m_directImages without disturbing
                // this loop.
                std::list<DirectImageSet> offered;
                for (auto it = m_directImages.begin(); it != m_directImages.end();) {
                    if (it->m_message == message &&
                        it->m_dialog->GetHandle() == dialog->GetHandle()) {
                        offered.push_back(*it);
                        it = m_directImages.erase(it);
                    } else {
                        ++it;
                    }
                }
                for (const auto& s : offered)
                    if (m_imageOffer) m_imageOffer(dialog, s.m_path, s.m_participants);
                // The answer supplies the id and time that go into the history record, so this has
                // to come before any of the storing below.
                SetMessageInfoWithResponse(*package.response, *message);
                if (dialog->GetType() == DIALOG_TYPE_PGROUP) {
                    message->m_type = MESSAGE_TYPE_GROUP_MESSAGE;
                    // Stored once the service took it, not before.
                    m_session->GetPGroupManager().OnGroupMessageAccepted(dialog->GetReceiverUri(),
                                                                         *message);
                }
                DoSaveMessage(*message);
                break;
            }
            case 202:
                // The first 202 moves the dialog to starting and sends the message again; a second
                // 202 finds after202 set and fails it. The status must change before the resend,
                // because AsyncSendImMessage picks its headers by it. The resend raises the
                // in-flight count from 1 to 2 before this answer lowers it to 1, so a pending
                // close cannot run in between.
                if (!state.after202) {
                    SetDialogStatus(dialog, DIALOG_STATUS_STARTING, 0);
                    TSendState next = state;
                    next.after202 = true;
                    AsyncSendImMessage(dialog, message, false, next);
                } else {
                    // A server that keeps accepting without delivering must not loop us.
                    FailMessage(dialog, message, SEND_FAILED_OTHER);
                }
                break;
            // Counts as delivered, like 200, and the message is stored the same way. The body of
            // this answer may also hold the SMS counters, which are read after the save.
            case 280:
                SetMessageInfoWithResponse(*package.response, *message);
                DoSaveMessage(*message);
                ReadSmsQuota(*package.response, *message);
                break;
            case 433:
                FailMessage(dialog, message, SEND_FAILED_433);
                break;
            case 481: {
                // The service no longer knows the dialog: the message goes once more
                // through a new conversation with the contact, and is reported only
                // if that send fails too.
                if (!state.after481 && dialog->GetParticipants().size() == 1 &&
                    dialog->GetType() != DIALOG_TYPE_PGROUP) {
                    // The participant and the old conversation are held in locals, so both outlive
                    // RemoveConversation. The old conversation is needed again if no new dialog
                    // can be opened.
                    auto contact = dialog->GetParticipants().front();
                    auto old = dialog->GetOwner();
                    if (old) RemoveConversation(old);
                    auto fresh = OpenConversation(contact);
                    auto target = fresh ? fresh->GetCurrentDialog() : nullptr;
                    if (target) {
                        // Messages still waiting on the old dialog move over before it is closed;
                        // left behind, they would sit in the queue of a dialog that no longer
                        // carries anything.
                        for (auto& queued : dialog->m_temporaryMessages)
                            target->m_temporaryMessages.push_back(queued);
                        dialog->m_temporaryMessages.clear();
                        SetDialogStatus(dialog, DIALOG_STATUS_CLOSED, 0);
                        // The receivers are taken from the new dialog, so the history record names
                        // the participants the message is really sent to.
                        message->m_receivers.assign(target->GetParticipants().begin(),
                                                    target->GetParticipants().end());
                        // A starting dialog cannot send yet, so the message joins its queue and
                        // the retry is noted in m_resentAfter481. A dialog that can send gets it
                        // directly, with the retry noted in the state. Both ways lead to the same
                        // check when a second 481 arrives, and the message then fails.
                        if (target->GetDialogStatus() == DIALOG_STATUS_STARTING) {
                            target->m_temporaryMessages.push_back(message);
                            m_resentAfter481.insert(message);
                        } else {
                            TSendState next = state;
                            next.after481 = true;
                            AsyncSendImMessage(target, message, false, next);
                        }
                        // Leaves the switch, not the method: the in-flight count of the old dialog
                        // must still go down for this answer.
                        break;
                    }
                    // No new dialog came up, so the conversation removed above goes back into the
                    // list, at its end, and the message is reported as failed on it.
                    if (old) m_conversations.push_back(old);
                }
                FailMessage(dialog, message, SEND_FAILED_OTHER);
                break;
            }
            case 486: {
                std::wstring reason;
                // The reason is an attribute of the error element inside a results element. If any
                // part of that is absent the reason stays empty, and the message fails with the
                // general code.
                if (const auto& xml = package.response->GetXmlBody()) {
                    const auto* root = xml->RootElement();
                    if (root && root->Value() == L"results") {
                        const auto* error = root->FirstChild(L"error");
                        if (error && error->ToElement())
                            error->ToElement()->GetAttribute(L"reason", reason);
                    }
                }
                if (reason == L"sms-daily-limit")
                    FailMessage(dialog, message, SEND_FAILED_SMS_DAILY_LIMIT);
                else if (reason == L"sms-monthly-limit")
                    FailMessage(dialog, message, SEND_FAILED_SMS_MONTHLY_LIMIT);
                else
                    FailMessage(dialog, message, SEND_FAILED_OTHER);
                break;
            }
            case 500:
            case 520:
                FailMessage(dialog, message, SEND_FAILED_SERVER);
                break;
            default:
                FailMessage(dialog, message, SEND_FAILED_OTHER);
                break;
        }
    }
    // Each final outcome comes through here once. If a close is asked for with two sends open, the
    // first answer takes the count from 2 to 1 and nothing happens; the second takes it to 0 and
    // the conversation closes. The flag is cleared before the call so that the close is not
    // started twice.
    if (dialog->m_sendsInFlight > 0) --dialog->m_sendsInFlight;
    if (dialog->m_sendsInFlight == 0 && dialog->m_closePending) {
        dialog->m_closePending = false;
        CloseConversation(dialog->GetOwner(), false);
    }
}

void CConversationManagerImpl::SetMessageInfoWithResponse(const pelq::CPelqResponse& response,
                                                          CMessage& message) {
    // The time has to be settled before the id, because a locally made id is built from the body
    // and the time. With no readable Date the message keeps the time it already had.
    if (auto d = response.Date()) {
        qzsys::CPcTime time;
        if (qzsys::CPcTime::FromString(d->Value(), time)) {
            message.m_time = time;
            service_clock::Note(time);
        }
    }
    if (auto xi = response.MessageID()) {
        message.m_id = xi->Value();
        return;
    }
    message.m_id = GenerateLocalMessageId(message.m_body, message.m_time);
}

bool CConversationManagerImpl::DoSaveMessage(CMessage& message,
                                             std::function<void(bool committed)> committed) {
    // Changes the caller's message in place: markup is gone from its body afterwards. Anything
    // that needs the markup, such as showing the message, has to happen before the save.
    if (message.m_contentType == 1) message.m_body = PlainText(message.m_body);
    const int kind = message.m_type;
    // Kinds 0 to 15 and the nudge kind can be stored. For any other kind the method returns false
    // without calling committed, so the caller must act on the return value.
    if (!((kind >= 0 && kind <= 15) || kind == MESSAGE_TYPE_NUDGE)) return false;
    std::vector<_QhParticipant> receivers;
    receivers.reserve(message.m_receivers.size());
    for (const auto& r : message.m_receivers)
        receivers.push_back(CHistoryManager::ConvertToPartcipant(r));
    // The record borrows raw pointers to the message's id and body and to the receivers vector.
    // All of them must stay alive and unchanged until SaveContactMessage returns, which is why
    // data() is taken only after the vector has been filled.
    _QhContactHistoryMessage record{};
    record.messageId = message.m_id.c_str();
    record.time = CHistoryManager::ConvertToSimpleTime(message.m_time.ToLocalDateTime());
    record.peer = nullptr;
    record.kind = kind;
    record.sender = CHistoryManager::ConvertToPartcipant(message.m_sender);
    record.receivers = receivers.data();
    record.receiverCount = static_cast<uint32_t>(receivers.size());
    record.slotA.text = message.m_body.c_str();
    auto& history = m_session->GetHistoryManager();
    return committed ? history.SaveContactMessage(record, std::move(committed))
                     : history.SaveContactMessage(record);
}

void CConversationManagerImpl::ReadSmsQuota(const pelq::CPelqResponse& response,
                                            const CMessage& message) {
    // Walks from results to quota-frequency to its first frequency element, and goes on only if
    // that is named send-sms. A body of another shape leaves the stored counts alone and raises no
    // event.
    const auto& xml = response.GetXmlBody();
    if (!xml) return;
    const auto* root = xml->RootElement();
    if (!root) {
        ClientLogger::BizInfo(L"Conversation",
                              L"\u53D1\u9001\u77ED\u4FE1AsyncSendS\u8FD4\u56DE\u6D88\u606F\u4F53"
                              L"\u4E3A\u7A7A\u3002",
                              L"");
        return;
    }
    if (root->Value() != L"results") return;
    const auto* quota = root->FirstChild(L"quota-frequency");
    const auto* frequencyNode = quota ? quota->FirstChild(L"frequency") : nullptr;
    const auto* frequency = frequencyNode ? frequencyNode->ToElement() : nullptr;
    std::wstring name;
    if (!frequency || !frequency->GetAttribute(L"name", name) || name != L"send-sms") return;
    int day = 0, month = 0;
    frequency->GetAttributeInt(L"day-count", day);
    frequency->GetAttributeInt(L"month-count", month);
    auto& parameters = m_session->GetConfigurationManager()
                           .GetConfiguration()
                           .GetNavConfiguration()
                           .GetParametersConfiguration();
    // A negative count is not stored. With a day count of 3 and a month count of 40, both go into
    // the parameters first, so a listener of the event below that reads the configuration finds
    // the new numbers there.
    if (day >= 0) parameters.SetSmsDayCount(day);
    if (month >= 0) parameters.SetSmsMonthCnt(month);
    _QzSmsChangeArgs args;
    // The first receiver stands for the message. The handle is filled in only if that receiver is
    // a full contact; a bare participant leaves it at its default.
    if (!message.m_receivers.empty())
        if (auto c = std::dynamic_pointer_cast<CContact>(message.m_receivers.front()))
            args.m_contactHandle = c->GetHandle();
    args.m_dayLimit = parameters.GetDayLimitSmsCnt();
    args.m_monthLimit = parameters.GetMonthlimitCnt();
    args.m_dayCount = day;
    args.m_monthCount = month;
    m_facade->m_smsCount(args);
}

void CConversationManagerImpl::AsyncSendTemporaryMessages(const DialogPtr& dialog) {
    // The queue is taken off the dialog before anything is sent. A send can be answered at once,
    // and the 481 handling then walks and clears m_temporaryMessages, which must not be the list
    // being looped over here. The clear afterwards gives the moved-from member a definite empty
    // state.
    auto queue = std::move(dialog->m_temporaryMessages);
    dialog->m_temporaryMessages.clear();
    for (const auto& message : queue) {
        // The content type is known by now, so markup that SendFromFacade left in while the dialog
        // was starting is reduced here if the peer takes plain text.
        if (dialog->GetMessageContentType() == 0 && message->m_contentType == 1)
            message->m_body = PlainText(message->m_body);
        AsyncSendImMessage(dialog, message, false);
    }
}

void CConversationManagerImpl::FailQueuedMessages(const ConversationPtr& conversation) {
    for (auto& [handle, dialog] : conversation->GetDialogs()) {
        // Each queue is emptied before its messages are reported, so a listener that queues new
        // text from the event does not add to the list being walked.
        auto queue = std::move(dialog->m_temporaryMessages);
        dialog->m_temporaryMessages.clear();
        for (const auto& message : queue) {
            ForgetDirectImages(message);
            // The message will not be sent from this queue any more, so no answer will come to
            // take its mark out of the set.
            m_resentAfter481.erase(message);
            m_facade->m_messageSendFailed(dialog, message, SEND_FAILED_NO_ANSWER);
        }
    }
}

void CConversationManagerImpl::DoTempMessagesFailedIfNotLogon() {
    // Works on a copy of the list, since a listener told of a failed message may close
    // conversations and so change m_conversations during the loop.
    auto conversations = m_conversations;
    for (const auto& c : conversations) FailQueuedMessages(c);
}

void CConversationManagerImpl::AsyncSendNudge(const DialogPtr& dialog) {
    if (!dialog) return;
    CheckDialog(dialog);
    // Nothing is sent or recorded yet: the dialog's handle is remembered in m_nudgeWaiting. It is
    // a set, so several nudges asked for while waiting become one entry.
    if (dialog->GetDialogStatus() != DIALOG_STATUS_ESTABLISHED) {
        m_nudgeWaiting.insert(dialog->GetHandle());
        return;
    }
    // A nudge goes only to a peer whose dialog takes HTML fragments, and the record below needs a
    // first participant to name. Otherwise the call ends without a trace.
    if (dialog->GetMessageContentType() != 1 || dialog->GetParticipants().empty()) return;
    // Sent without a callback, so the history record below is written whether or not the nudge is
    // answered.
    AsyncSendUserState(dialog, L"nudge", L"");
    CMessage record;
    record.m_sender = CurrentUser();
    const auto& peer = dialog->GetParticipants().front();
    record.m_receivers.push_back(peer);
    record.m_body = L"\u60A8\u53D1\u9001\u4E2A\u95EA\u5C4F\u7ED9(" + peer->GetNickName() + L")";
    record.m_status = MESSAGE_STATUS_NUDGE_SENT;
    DoSaveNudgeMessage(record);
}

void CConversationManagerImpl::DoSaveNudgeMessage(CMessage& message) {
    // A nudge gets no id or time from the service, so both are made locally. The time must be set
    // first, because the id is built from it.
    message.m_time = qzsys::CPcTime::Now();
    message.m_type = MESSAGE_TYPE_NUDGE;
    message.m_id = GenerateLocalMessageId(message.m_body, message.m_time);
    DoSaveMessage(message);
}

std::wstring CConversationManagerImpl::GeneratePelqBody_InfoUserState(const std::wstring& state) {
    // Produces an is-composing element with a single state element inside. DoReceiveInfo_State
    // reads this same shape at the other end, so the two must be changed together.
    std::wstring out;
    qzsys::xml::CXmlTextWriter writer(&out);
    writer.WriteStartElement(L"is-composing");
    writer.WriteElementString(L"state", state);
    writer.WriteEndElement();
    return out;
}

void CConversationManagerImpl::AsyncSendUserState(const DialogPtr& dialog,
                                                  const std::wstring& state,
                                                  const std::wstring& receiver) {
    auto request = CreatePelqRequest(dialog, L"IN");
    if (!request) return;
    // An explicit receiver wins. Without one, a dialog on the CS server gets no T header at all,
    // and any other dialog is addressed by its receiver URI.
    if (!receiver.empty())
        request->AddHeader(Header(L"T", receiver));
    else if (!dialog->UseCSServer())
        request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
    request->SetBody(GeneratePelqBody_InfoUserState(state));
    SendPelqRequest(dialog, request, nullptr);
}

// ===========================================================================
// Receiving

void CConversationManagerImpl::OnPackageReceived(const Downlink& package) {
    if (!package.request) return;
    const auto& request = *package.request;
    const std::wstring& method = request.Method();
    if (method == L"I") {
        // An invitation that does not offer a message session, or does not say who sent it, is
        // dropped without an answer.
        if (request.GetBody().find(L"m=message") == std::wstring::npos || !request.From()) return;
        // The Authorization header tells the two kinds of invitation apart. With it, the peer
        // waits on a CS server whose address and credential the header holds; without it, the chat
        // runs over the main connection.
        if (request.Authorization())
            DoReceiveV3Invite(package);
        else
            DoReceiveV2Invite(package);
        return;
    }
    if (method == L"M") {
        DoReceiveMessage(package);
        return;
    }
    if (method == L"O") {
        DoReceiveOptions(package);
        return;
    }
    // The methods above can arrive without a conversation and look after themselves. These four
    // need an existing one: when none is found the request is dropped unanswered, and no
    // conversation is created for it.
    if (method != L"BN" && method != L"N" && method != L"B" && method != L"IN") return;
    auto conversation = FindConversationByPelqMessage(request);
    auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
    if (!dialog) return;
    if (method == L"B")
        DoReceiveBye(dialog, package);
    else if (method == L"IN")
        DoReceiveInfo(dialog, package);
    else
        DoReceiveBenotify(dialog, package);
}

ConversationPtr CConversationManagerImpl::FindConversationByPelqMessage(
    const pelq::CPelqMessage& message) const {
    const std::wstring from = HeaderValue(message, L"F");
    if (auto callId = message.CallId()) {
        // Call-ids are small numbers counted per connection: a request belongs
        // to a conversation only when it also comes from someone in it.
        for (const auto& c : m_conversations) {
            // The call-id narrows the search and the sender confirms it. If two peers both use
            // call-id 7, a request from the second passes over the first one's conversation and
            // goes on. A request with no From is matched on the call-id alone.
            if (c->GetCallID() != callId->CallId()) continue;
            auto d = c->GetCurrentDialog();
            if (!d) continue;
            if (from.empty() || d->GetReceiveUri() == from || d->GetReceiverUri() == from ||
                d->Contains(from))
                return c;
        }
    }
    // The call-id led nowhere, so the sender's URI decides. This finds the existing chat when a
    // peer writes under a new call-id.
    if (!from.empty()) return FindByUri(from);
    return nullptr;
}

void CConversationManagerImpl::DoReceiveMessage(const Downlink& package) {
    const auto& request = *package.request;
    auto fromHeader = request.From();
    if (!fromHeader) return;  // nobody to answer or to show as the sender
    const std::wstring from = fromHeader->Value();
    COrvUri fromUri(from);
    // Group messages leave here before any of the contact and stranger rules, and the group
    // manager takes over the whole request, including its answer.
    if (fromUri.GetType() == URI_TYPE_PERSONAL_GROUP) {
        m_session->GetPGroupManager().DoReceiveMessage(package);
        return;
    }
    if (auto event = request.Event()) {
        const std::wstring value = event->Value();
        // System notices and direct SMS have handlers of their own; a message
        // marked as relayed from SMS is not shown as a chat.
        if (value == L"system-message") {
            m_session->GetSystemMessageManager().DoReceiveSystemMsg(package);
            return;
        }
        if (value == L"DirectSMS") {
            DoReceiveDirectSmsMessaage(package);
            return;
        }
        if (value == L"SMS2Talvex") return;
    }
    auto conversation = FindConversationByPelqMessage(request);
    if (!conversation) {
        const int type = fromUri.GetType();
        auto user = CurrentUser();
        // These senders do not open a new chat: groups, addresses of unknown type, and the user's
        // own URI, which would otherwise give a conversation with oneself.
        if (type == URI_TYPE_TEMP_GROUP || type == URI_TYPE_UNKNOWN ||
            type == URI_TYPE_PERSONAL_GROUP || (user && user->GetUri()->GetRaw() == from))
            return;
        auto contact = FindOrCreateContact(from);
        if (!contact) return;
        const int ctype = contact->GetContactType();
        // A buddy counts as listed by type alone. Chat friends and strangers do not, even when
        // their relation is established; any other type does once its relation is established.
        const bool listed = ctype == CONTACT_TYPE_BUDDY ||
                            (ctype != CONTACT_TYPE_CHAT_FRIEND && ctype != CONTACT_TYPE_STRANGER &&
                             contact->GetRelationStatus() == RELATION_ESTABLISHED);
        // The stranger event may follow others (a long message's "CatMsg").
        // Someone outside the list who wrote without it still wrote to the
        // user: the message gets a conversation of its own rather than an
        // answer and nothing, and the stranger rules below decide its fate.
        if (!listed && HasEventValue(request, L"XenoIM")) {
            conversation = OpenStrangerConversation(contact);
        } else {
            auto callId = request.CallId();
            // The new conversation takes over the request's call-id, so the peer's next request
            // under the same id finds it. A fresh id is used only when the request has none.
            conversation = CreateConversation(contact, callId ? callId->CallId() : GetNextCallID());
        }
    }
    if (auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr)
        DoReceiveMessage(dialog, package);
}

void CConversationManagerImpl::DoReceiveMessage(const DialogPtr& dialog, const Downlink& package,
                                                bool retried) {
    const auto& request = *package.request;
    // Each arrival is answered exactly once: at once when the message is
    // dropped or is not ours to keep, otherwise only when its save has been
    // committed, so that a message the peer was told we have is in the file.
    // A stranger's first pass leaves the answer to the pass after the
    // add-chat-friend request.
    if (NeedRefuseStrangerMessage(dialog, request)) {
        ResponseXenoIM(dialog, request, 200, L"OK", false);
        return;
    }
    if (!HasLogon()) return;
    // Read once and carried into the save callback, so the answer has the form the message arrived
    // in, even if the dialog has changed by the time the save is committed.
    const bool xeno = dialog->IsXenoConversation();
    if (xeno) SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
    if (!CanRecevieContactMessage(dialog, request)) {
        // The last argument picks the answer, not the storage: true sends 200 even though the
        // message is dropped, so a blocked sender sees the same answer as for a kept message.
        AnswerReceived(dialog, package, xeno, true);
        return;
    }
    const std::wstring senderUri = SenderUriOf(dialog, request, true);
    auto contact = FindOrCreateContact(senderUri);
    if (!contact) {
        AnswerReceived(dialog, package, xeno, true);
        return;
    }
    auto message = ParsePelqReceivedMessage(dialog, request, contact);
    if (HasEventValue(request, L"OfflineMsg")) message->SetOfflineMsg(true);
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) {
        // A group's messages are the group manager's to keep: its history is
        // not a member's chat history.
        AnswerReceived(dialog, package, xeno, true);
        return;
    }
    // The message is handled again from the top once the add request finishes, whatever its
    // result, which is not looked at. The retried flag lets the second pass through even if the
    // contact is still a stranger; without it the two would repeat without end. Nothing has been
    // shown yet, so the user sees the message once.
    if (contact->GetContactType() == CONTACT_TYPE_STRANGER && !retried) {
        std::weak_ptr<CImDialog> weak = dialog;
        m_session->GetContactManager().AsyncAddChatFriend(
            contact->GetUri()->GetRaw(), [this, weak, package](const CAsyncResult&) {
                if (auto d = weak.lock()) DoReceiveMessage(d, package, true);
            });
        return;
    }
    // Listeners get the message while its markup is still in place, since DoSaveMessage further
    // down reduces the body to text. The type must likewise be set before the save, which refuses
    // kinds it does not know.
    m_facade->m_messageReceived(dialog, message);
    DoCCToSms(dialog, message, contact);
    DoReceiveAutoReply(dialog, request);
    message->m_type = MESSAGE_TYPE_IM;
    std::weak_ptr<CImDialog> weak = dialog;
    // The lambda keeps a copy of the package, because the answer needs the request after this
    // method has returned. The dialog is held weakly: if it is gone by then, no answer is sent.
    const bool queued = DoSaveMessage(*message, [this, weak, package, xeno](bool committed) {
        // Refused when it could not be kept, so the sender learns it did not arrive.
        if (auto d = weak.lock()) AnswerReceived(d, package, xeno, committed);
    });
    // History off: nothing to wait for. With history on, the store's save
    // queue is full: the sender is pushed back rather than the main thread.
    if (!queued)
        AnswerReceived(dialog, package, xeno,
                       m_session->GetHistoryManager().GetHistoryAgent() == 0);
}

void CConversationManagerImpl::AnswerReceived(const DialogPtr& dialog, const Downlink& package,
                                              bool xeno, bool kept) {
    const int code = kept ? 200 : kNotKeptStatus;
    const std::wstring reason = kept ? L"OK" : L"Server Internal Error";
    if (xeno)
        ResponseXenoIM(dialog, *package.request, code, reason, false);
    else
        SendPelqResponse(dialog, code, reason, *package.request);
}

std::wstring CConversationManagerImpl::SenderUriOf(const DialogPtr& dialog,
                                                   const pelq::CPelqRequest& request,
                                                   bool honourXenoEvent) const {
    // Returns the From value unless Source may speak for it. In a multi-party chat that Source
    // says comes from B, the result is B if B takes part; if not, it stays the From value. In a
    // one-to-one chat Source is ignored.
    const std::wstring from = HeaderValue(request, L"F");
    auto source = request.Source();
    if (!source) return from;
    if (honourXenoEvent) {
        auto event = request.Event();
        // For a stranger message Source tells where the contact was made, not who wrote, so From
        // stands. The comparison ignores case and looks at the single header Event() returns.
        if (event && wcsicmp(event->Value(), L"XenoIM") == 0) return from;
    }
    const std::wstring so = source->Value();
    // Only where the service relays for several people does Source name the
    // one who wrote, and then only someone who takes part.
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) return so;
    if ((dialog->IsMulti() || dialog->IsTempGroup()) && dialog->Contains(so)) return so;
    return from;
}

bool CConversationManagerImpl::NeedRefuseStrangerMessage(const DialogPtr& dialog,
                                                         const pelq::CPelqRequest& request) {
    // The stranger rule applies to one-to-one chats. Groups and dialogs with more than one
    // participant are let through whatever the setting.
    if (dialog->GetType() == DIALOG_TYPE_PGROUP || dialog->GetParticipants().size() > 1)
        return false;
    auto from = request.From();
    if (!from) return false;
    auto contact = FindOrCreateContact(from->Value());
    if (!contact) return false;
    const int type = contact->GetContactType();
    // A contact with an established relation passes, unless its type says chat friend or stranger.
    // Everyone else is subject to the permission below.
    if (type != CONTACT_TYPE_CHAT_FRIEND && type != CONTACT_TYPE_STRANGER &&
        contact->GetRelationStatus() == RELATION_ESTABLISHED)
        return false;
    // Without a permission hook the value is 1 and strangers are accepted. Zero is the one value
    // that refuses.
    const int permission = m_strangerPermission ? m_strangerPermission() : 1;
    return permission == 0;
}

bool CConversationManagerImpl::CanRecevieContactMessage(const DialogPtr& dialog,
                                                        const pelq::CPelqRequest& request) {
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) {
        // An unknown group is refused, while a request with no From, or one that names no member,
        // is let through. Only a member found with the blocked mark stops the message.
        const std::wstring from = HeaderValue(request, L"F");
        if (from.empty()) return true;
        auto group = m_session->GetPGroupManager().FindPGroup(from);
        if (!group) return false;
        // Only a member the group itself has blocked is silenced; someone the
        // member list does not (yet) hold still speaks in the group.
        const std::wstring so = HeaderValue(request, L"SO");
        if (so.empty()) return true;
        auto member = group->FindGroupMemberPtrBySid(COrvUri(so).GetId());
        return !(member && member->m_blocked);
    }
    if (!request.From() && !request.Source()) return false;
    const std::wstring sender = SenderUriOf(dialog, request, false);
    if (sender.empty()) return false;
    auto contact = FindOrCreateContact(sender);
    // The black list counts in one-to-one chats. In a dialog with more participants a listed
    // person is still heard. Both the URI and the contact are looked up, as either may be what the
    // list holds.
    if (dialog->GetParticipants().size() <= 1) {
        CContactCollection* list = Contacts();
        if (list && (list->IsInBlackList(sender) || (contact && list->IsInBlackList(contact))))
            return false;
    }
    return true;
}

ImMessagePtr CConversationManagerImpl::ParsePelqReceivedMessage(const DialogPtr& dialog,
                                                                const pelq::CPelqRequest& request,
                                                                const ContactPtr& sender) {
    auto message = std::make_shared<CImMessage>();
    message->m_body = request.GetBody();
    message->m_contentType = HeaderValue(request, L"C") == L"text/html-fragment" ? 1 : 0;
    // The local clock is the fallback. A readable Date replaces it and also feeds the service
    // clock, so a malformed header affects neither.
    qzsys::CPcTime time = qzsys::CPcTime::Now();
    if (auto d = request.Date()) {
        qzsys::CPcTime parsed;
        if (qzsys::CPcTime::FromString(d->Value(), parsed)) {
            time = parsed;
            service_clock::Note(parsed);
        }
    }
    message->m_time = time;
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) {
        message->m_type = MESSAGE_TYPE_GROUP_MESSAGE;
    } else {
        // The receivers are everyone but the writer, plus the user. If A writes in a chat with A
        // and B, the list is B and then the user.
        for (const auto& p : dialog->GetParticipants())
            if (p->GetHandle() != sender->GetHandle()) message->m_receivers.push_back(p);
        if (auto user = CurrentUser()) message->m_receivers.push_back(user);
    }
    message->m_sender = sender;
    if (auto xi = request.MessageID())
        message->m_id = xi->Value();
    else
        message->m_id = GenerateLocalMessageId(message->m_body, message->m_time);
    // Done after the id is made, so a locally made id comes from the body as it was received. The
    // type drops to 0 together with the markup, which keeps DoSaveMessage from parsing the plain
    // text a second time.
    if (dialog->GetMessageContentType() == 0 && message->m_contentType == 1) {
        message->m_contentType = 0;
        message->m_body = PlainText(message->m_body);
    }
    return message;
}

void CConversationManagerImpl::DoReceiveAutoReply(const DialogPtr& dialog,
                                                  const pelq::CPelqRequest& request) {
    const int presence = m_ownPresence ? m_ownPresence() : 0;
    const auto& settings =
        m_session->GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    if (presence != 100 || !settings.GetAutoReplyEnabled()) return;
    // A message that is itself an automatic reply gets none back; otherwise two clients with the
    // setting on would answer each other without end. Our own reply carries the same mark, through
    // the autoReply argument below.
    if (HasEventValue(request, L"auto-reply")) return;
    if (!dialog->EnableAutoReply() || dialog->IsMulti() || dialog->GetParticipants().empty())
        return;
    if (dialog->GetParticipants().size() == 1 &&
        dialog->GetParticipants().front()->GetUri()->GetType() == URI_TYPE_ROBOT)
        return;
    const auto& texts = settings.GetAutoReplies();
    const int index = settings.GetAutoReplyIndex();
    // The index comes from the settings and may no longer fit the list. With three texts, 0 to 2
    // are usable, and 3 or a negative value sends nothing.
    if (index < 0 || static_cast<size_t>(index) >= texts.size()) return;
    auto text = std::next(texts.begin(), index);
    auto sent = SendFromFacade(dialog, *text, 0, true);
    if (!sent) return;
    sent->m_time = qzsys::CPcTime::Now();
    m_facade->m_autoReply(dialog, sent);
}

void CConversationManagerImpl::ResponseXenoIM(const DialogPtr& dialog,
                                              const pelq::CPelqRequest& request, int code,
                                              const std::wstring& reason, bool expires) {
    auto response = CreatePelqResponse(dialog, code, reason, request);
    if (!response) return;
    response->AddHeader(Header(L"N", L"XenoIM"));
    if (expires)
        response->AddHeader(Header(L"X", std::to_wstring(m_session->GetConfigurationManager()
                                                             .GetConfiguration()
                                                             .GetNavConfiguration()
                                                             .GetParametersConfiguration()
                                                             .GetXenoIMLifeTime())));
    // The answer goes back over the connection the dialog uses: its CS agent if it has one, else
    // the main agent. With no main agent it is dropped.
    if (dialog && dialog->UseCSServer())
        dialog->GetCsAgent()->SendPackage(response);
    else if (const auto& agent = m_session->GetSapManager().GetUserAgent())
        agent->SendPackage(response);
}

// ===========================================================================
// Invitations, information, options, Bye

void CConversationManagerImpl::DoReceiveV3Invite(const Downlink& package) {
    const auto& request = *package.request;
    const std::wstring xi = HeaderValue(request, L"XI");
    // The same invitation can arrive again. Its XI was stored on the dialog the first time, so a
    // repeat is found here and ignored instead of opening a second conversation.
    if (!xi.empty() && FindByXI(xi)) return;
    const std::wstring from = HeaderValue(request, L"F");
    if (auto existing = FindByUri(from)) {
        auto d = existing->GetCurrentDialog();
        // An idle or stranger chat with this peer gives way to the invitation. A chat in another
        // state, such as an established one, is left open next to the new one.
        if (d && (d->GetDialogStatus() == DIALOG_STATUS_IDLE || d->IsXenoConversation()))
            CloseConversation(existing, false);
    }
    std::wstring host, credential;
    uint16_t port = 0;
    auto a = request.Authorization();
    // Without a host, port and credential there is nothing to connect to, so the invitation ends
    // here unanswered and no conversation is created.
    if (!AnalyseAuthorizationHeader(a.get(), host, port, credential)) return;
    auto contact = FindOrCreateContact(from);
    if (!contact) return;
    auto callId = request.CallId();
    auto conversation = CreateConversation(contact, callId ? callId->CallId() : GetNextCallID());
    auto dialog = conversation->GetCurrentDialog();
    if (request.MessageID()) dialog->SetXI(xi);
    dialog->SetBeInvited(true);
    dialog->m_invitedUris = ParsePelqInvitedParticipantList(request.GetBody());
    // Set before the answer and the connect, so text the user sends meanwhile is queued by
    // SendFromFacade. The answer uses the main connection, as the one to the CS server is not up
    // yet.
    SetDialogStatus(dialog, DIALOG_STATUS_STARTING, 0);
    SendMainResponse(200, L"OK", request);
    AsyncConnectCSServer(dialog, host, port, credential);
    ClientLogger::BizInfo(L"Conversation", L"enter to DoReceiveV3Invite ", L"");
}

void CConversationManagerImpl::DoReceiveV2Invite(const Downlink& package) {
    const auto& request = *package.request;
    const std::wstring from = HeaderValue(request, L"F");
    COrvUri uri;
    if (!uri.Parse(from)) return;
    auto callIdHeader = request.CallId();
    const int callId = callIdHeader ? callIdHeader->CallId() : 0;
    ConversationPtr conversation;
    for (const auto& c : m_conversations)
        if (c->GetCallID() == callId) {
            conversation = c;
            break;
        }
    if (uri.GetType() == URI_TYPE_TEMP_GROUP) {
        if (conversation) {
            auto current = conversation->GetCurrentDialog();
            // A temporary group keeps its conversation. If its current dialog already belongs to
            // another URI, a new dialog is added beside it; a dialog with no receiver URI yet, or
            // with this same one, is used again.
            if (current && !current->GetReceiverUri().empty() && current->GetReceiverUri() != from)
                conversation->AddDialog(
                    std::make_shared<CImDialog>(NextDialogHandle(), conversation));
        } else {
            conversation = CreateConversation(FindOrCreateContact(from), callId);
        }
    } else {
        // Replace the conversation of this call-id only when it is the same
        // peer's; a stranger's number clash must not take someone else's chat.
        auto current = conversation ? conversation->GetCurrentDialog() : nullptr;
        if (conversation && current &&
            (current->GetReceiveUri() == from || current->Contains(from)))
            RemoveConversation(conversation);
        conversation = CreateConversation(FindOrCreateContact(from), callId);
    }
    auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
    if (!dialog) return;
    dialog->SetReceiveUri(from);
    dialog->SetBeInvited(true);
    // Must come before the response, which states the content type and multiparty support that
    // this call reads from the request.
    AnalyseSupportHeader(request, dialog);
    AsyncSendInviteResponse(request, dialog);
}

void CConversationManagerImpl::AsyncSendInviteResponse(const pelq::CPelqRequest& request,
                                                       const DialogPtr& dialog) {
    const auto& agent = m_session->GetSapManager().GetUserAgent();
    if (agent) {
        // The K header answers with the content type settled for the dialog, so both sides agree
        // on whether markup may be sent.
        auto response = agent->CreatePelqResponse(200, L"OK", request);
        response->AddHeader(Header(
            L"K", dialog->GetMessageContentType() == 1 ? L"text/html-fragment" : L"text/plain"));
        if (dialog->GetOtherSupportMultiparty()) response->AddHeader(Header(L"K", L"multiparty"));
        response->SetBody(L" s=session m=message ");
        agent->SendPackage(response);
    }
    // Reached without a main agent too: the dialog becomes established whether or not a response
    // could be sent.
    SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
}

void CConversationManagerImpl::DoReceiveInfo(const DialogPtr& dialog, const Downlink& package) {
    const auto& request = *package.request;
    const auto& xml = request.GetXmlBody();
    if (!dialog || !xml || !xml->RootElement()) return;
    const std::wstring sender = SenderUriOf(dialog, request, false);
    if (sender.empty()) return;
    auto contact = FindOrCreateContact(sender);
    if (!contact) return;
    if (m_transferInfo && HasEventValue(request, L"TransferV4")) {
        m_transferInfo(dialog, package.request, contact);  // the transfer manager answers it
        return;
    }
    const auto* root = xml->RootElement();
    const std::wstring name(root->Value());
    auto conversation = dialog->GetOwner();
    if (name == L"share-content" || name == L"action") {
        // Content sharing takes these and gives each its one answer (a relay "ready" is
        // answered only once this side's relay is up); without a conversation nobody does.
        auto current = conversation ? conversation->GetCurrentDialog() : nullptr;
        if (!current) return;
        auto& shares = m_session->GetFileShareManager();
        if (name == L"share-content")
            shares.ConversationReceiveShareContentInfo(package, *root, current, contact);
        else
            shares.ConversationReceiveActionInfo(package, *root, current, contact);
        return;
    } else if (name == L"is-composing") {
        // A blocked sender's nudge is neither shown nor recorded, but the request still gets its
        // 200 below. The check comes first because DoReceiveInfo_State raises the nudge event
        // itself.
        if (CanRecevieContactMessage(dialog, request) &&
            DoReceiveInfo_State(*root, dialog, contact)) {
            CMessage record;
            if (auto user = CurrentUser()) record.m_receivers.push_back(user);
            // The sender recorded is the contact behind From, with the one found through Source as
            // the fallback. The body text names the contact found through Source.
            record.m_sender = FindOrCreateContact(HeaderValue(request, L"F"));
            if (!record.m_sender) record.m_sender = contact;
            record.m_body =
                L"(" + contact->GetNickName() + L")\u7ED9\u60A8\u53D1\u9001\u4E2A\u95EA\u5C4F";
            record.m_status = MESSAGE_STATUS_NUDGE_RECEIVED;
            DoSaveNudgeMessage(record);
        }
    } else if (name == L"upgrde-session") {
        // The name is compared exactly as it is spelled here. It is part of the protocol, so
        // altering the spelling would stop these requests from being recognised.
        DoReceiveInfo_Refer(*root, dialog);
    }
    // Reached by the names handled here and by unknown ones alike, so a request of an unfamiliar
    // kind is still answered. Those handed to the transfer or share manager have returned earlier
    // and must not get a second answer.
    SendPelqResponse(dialog, 200, L"OK", request);
}

bool CConversationManagerImpl::DoReceiveInfo_State(const qzsys::xml::CXmlElement& element,
                                                   const DialogPtr& dialog,
                                                   const ContactPtr& contact) {
    const auto* state = element.FirstChild(L"state");
    const auto* e = state ? state->ToElement() : nullptr;
    std::wstring text;
    // Nudge is the one state acted on. Any other state, or an element without text, returns false,
    // and the caller then writes no history record.
    if (!e || !e->GetElementText(text) || text != L"nudge") return false;
    m_facade->m_nudgeReceived(dialog, contact);
    return true;
}

void CConversationManagerImpl::DoReceiveInfo_Refer(const qzsys::xml::CXmlElement& element,
                                                   const DialogPtr& dialog) {
    if (dialog->IsTempGroup()) return;
    const auto* participants = element.FirstChild(L"participants");
    if (!participants) return;
    std::list<ContactPtr> contacts;
    // Entries without a uri attribute, or whose contact cannot be made, are skipped and the rest
    // are still invited.
    for (auto* n = participants->FirstChild(L"participant"); n;
         n = n->NextSibling(L"participant")) {
        std::wstring uri;
        const auto* e = n->ToElement();
        if (e && e->GetAttribute(L"uri", uri))
            if (auto c = FindOrCreateContact(uri)) contacts.push_back(c);
    }
    AsyncInviteParticipants(dialog, contacts);
}

void CConversationManagerImpl::DoReceiveBenotify(const DialogPtr& dialog, const Downlink& package) {
    if (!dialog) return;
    auto event = package.request->Event();
    if (!event) return;
    const std::wstring value = Lower(event->Value());
    if (value == L"starttransfer") {
        m_session->GetFileShareManager().OnTcpRelayAddressInfoReceived(package, dialog);
        return;
    }
    if (value == L"group" || value == L"conversation") {
        // A group or conversation notice with an Authorization header also concerns the relay, so
        // the share manager sees it first. The notice is then handled as usual; one does not
        // replace the other.
        if (package.request->Authorization())
            m_session->GetFileShareManager().OnTcpRelayAddressInfoReceived(package, dialog);
        DoReceiveBenotify_Conversation(dialog, package);
    }
}

void CConversationManagerImpl::DoReceiveBye(const DialogPtr& dialog, const Downlink& package) {
    // The answer goes out first because it travels over the dialog's connection, which the close
    // below brings to an end.
    SendPelqResponse(dialog, 200, L"OK", *package.request);
    CloseConversation(dialog->GetOwner(), true);
}

void CConversationManagerImpl::DoReceiveOptions(const Downlink& package) {
    const auto& request = *package.request;
    auto event = request.Event();
    // Found as a part of the value and without regard to case, which is looser than the exact
    // match used for messages. With an Authorization header the request is a validation, without
    // one a query.
    if (event && Lower(event->Value()).find(L"xenoim") != std::wstring::npos) {
        if (request.Authorization())
            DoReceiveOptions_ValidateXenoConversation(package);
        else
            DoReceiveOptions_QueryXenoAbility(package);
        return;
    }
    auto conversation = FindConversationByPelqMessage(request);
    if (auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr)
        DoReceiveOptions_ChangeContentType(dialog, package);
}

void CConversationManagerImpl::DoReceiveOptions_ChangeContentType(const DialogPtr& dialog,
                                                                  const Downlink& package) {
    const auto& request = *package.request;
    bool html = false, plain = false, multiparty = false;
    // The flags are gathered before anything is changed, so a ShareContent entry can end the
    // method at any point with the dialog's content type untouched and no answer from here.
    for (const auto& k : request.GetHeaders(L"K")) {
        const std::wstring value = k->Value();
        if (value == L"ShareContent") {  // content sharing answers it itself
            if (CanRecevieContactMessage(dialog, request))
                m_session->GetFileShareManager().OnReceiveShareContentOptions(package, dialog);
            return;
        }
        if (value == L"text/html-fragment") html = true;
        if (value == L"text/plain") plain = true;
        if (value == L"multiparty") multiparty = true;
    }
    auto response = CreatePelqResponse(dialog, 200, L"OK", request);
    // HTML wins when both kinds are offered: the dialog is set to 1, and the response still
    // repeats both headers. This value later decides in SendFromFacade whether markup is kept. It
    // is stored even if no response could be created.
    dialog->SetMessageContentType(html ? 1 : 0);
    if (!response) return;
    if (html) response->AddHeader(Header(L"K", L"text/html-fragment"));
    if (plain) response->AddHeader(Header(L"K", L"text/plain"));
    if (multiparty) response->AddHeader(Header(L"K", L"multiparty"));
    SendPelqResponse(dialog, response);
}

void CConversationManagerImpl::DoReceiveOptions_ValidateXenoConversation(const Downlink& package) {
    const auto& request = *package.request;
    // The service marks its own validation with the parameter auth="server";
    // it is read as a parameter, not found anywhere in the text.
    auto header = request.Authorization();
    std::optional<pelq::CPelqAuthorizationHeader> own;
    const auto* a = dynamic_cast<const pelq::CPelqAuthorizationHeader*>(header.get());
    // If the header object is not already of the parsed kind, its raw text is parsed into the
    // local optional. The pointer then refers to that local, which must therefore live as long as
    // the pointer is used.
    if (!a) a = &own.emplace(header->RawValue());
    auto auth = a->GetParameter(L"auth");
    std::wstring authValue = auth ? auth->Value() : std::wstring();
    // Takes off one pair of surrounding quotes, so a quoted server of 8 characters becomes the 6
    // of the bare word. The size check keeps a single quote mark, which is both front and back,
    // from being cut.
    if (authValue.size() >= 2 && authValue.front() == L'"' && authValue.back() == L'"')
        authValue = authValue.substr(1, authValue.size() - 2);
    // Without the service's mark the request is acknowledged with 202 and nothing else happens: no
    // conversation is opened and no dialog changes status.
    if (Lower(authValue) != L"server") {
        SendMainResponse(202, L"Accepted", request);
        return;
    }
    auto conversation = FindConversationByPelqMessage(request);
    if (!conversation) {
        auto contact = FindOrCreateContact(HeaderValue(request, L"F"));
        if (!contact) return;
        const int type = contact->GetContactType();
        // The relation decides which kind of chat is opened. An established contact gets an
        // ordinary conversation; strangers and chat friends get a stranger one, to which the
        // source and expiry below apply.
        if (type != CONTACT_TYPE_STRANGER && type != CONTACT_TYPE_CHAT_FRIEND &&
            contact->GetRelationStatus() == RELATION_ESTABLISHED)
            conversation = OpenConversation(contact);
        else
            conversation = OpenStrangerConversation(contact);
    }
    auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
    if (!dialog) return;
    if (dialog->IsXenoConversation()) {
        if (request.Source()) dialog->SetXenoSource(request.Source()->Value());
        long long seconds = 0;
        // ReadInt accepts up to 18 digits, so the second test keeps the cast to int in range. A
        // value of 300 is stored as it is; 4294967296 is read but not stored, and the dialog keeps
        // the expiry it had.
        if (auto x = request.Expires(); x && ReadInt(x->Value(), seconds) && seconds < 0x7fffffff)
            dialog->SetExpires(static_cast<int>(seconds));
    }
    SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
    SendPelqResponse(dialog, 200, L"OK", request);
}

void CConversationManagerImpl::DoReceiveOptions_QueryXenoAbility(const Downlink& package) {
    const auto& request = *package.request;
    auto conversation = FindConversationByPelqMessage(request);
    auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
    // Only a stranger chat is opened by the peer's query; any other chat is
    // not changed by it.
    if (!dialog || !dialog->IsXenoConversation()) {
        // A query does not open a conversation, unlike a validation by the service. The 202 goes
        // over the main connection, as there may be no dialog to send it through.
        SendMainResponse(202, L"Accepted", request);
        return;
    }
    if (request.Source()) dialog->SetXenoSource(request.Source()->Value());
    long long seconds = 0;
    if (auto x = request.Expires(); x && ReadInt(x->Value(), seconds) && seconds < 0x7fffffff)
        dialog->SetExpires(static_cast<int>(seconds));
    // From here on the stranger chat counts as open, so SendFromFacade sends directly instead of
    // queueing and asking for validation.
    SetDialogStatus(dialog, DIALOG_STATUS_ESTABLISHED, 0);
    SendPelqResponse(dialog, 200, L"OK", request);
}

}  // namespace qzbiz
