// The SMS paths of the conversation manager: an SMS typed in a dialog, the
// copy of a chat message to the user's own phone while away, and a direct SMS
// that a mobile number sent to the user.
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ClientConstantAbility.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/message/ConversationManagerImpl.h"
#include "qzbiz/message/DirectSmsManager.h"
#include "qzbiz/message/SmsAnswer.h"
#include "qzsys/XmlTextWriter.h"
#include "qztagparser/TagParser.h"

namespace qzbiz {

using namespace conversation_detail;

namespace {

// DoCCToSms compares the user's own presence with this value for equality, so a presence of 99 or
// 101 copies nothing.
constexpr int kPresenceAway = 100;

}  // namespace

// Returns the message at once, before an answer has come in; the outcome arrives later through the
// callback. A null dialog, an empty text, a closed dialog or a PGROUP dialog gives back a message
// with no receivers and sends nothing. Otherwise there is one request per participant, all sharing
// this one message object: three participants mean three requests, and three answers handled
// separately.
CConversationManager::SmsMessagePtr CConversationManager::AsyncSendSmsMessage(
    const DialogPtr& dialog, const std::wstring& text, bool longSms) {
    auto* impl = GetImpl();
    auto message = std::make_shared<CSmsMessage>(text, impl->CurrentUser());
    if (!dialog || text.empty()) return message;
    if (dialog->GetDialogStatus() == DIALOG_STATUS_CLOSED ||
        dialog->GetType() == DIALOG_TYPE_PGROUP)
        return message;
    for (const auto& participant : dialog->GetParticipants()) {
        // The receiver is added before its request goes out, so the shared message already lists
        // this contact when the answer is handled.
        message->AddReceiver(participant);
        impl->AsyncSendSmsMessage(dialog, participant, message, longSms);
    }
    return message;
}

// Sends the SMS to a single contact. The T header carries that contact's raw URI, and the N header
// alone tells a long SMS from a normal one, as the body is the same in both cases.
void CConversationManagerImpl::AsyncSendSmsMessage(const DialogPtr& dialog,
                                                   const ContactPtr& contact,
                                                   const std::shared_ptr<CSmsMessage>& message,
                                                   bool longSms) {
    auto& sap = m_session->GetSapManager();
    auto request = sap.CreatePelqRequest(L"M", sap.GetNextCallId(), 1);
    if (request) {
        request->AddHeader(Header(L"T", contact->GetUri()->GetRaw()));
        request->AddHeader(Header(L"N", longSms ? L"SendCatSMS" : L"SendSMS"));
        request->SetBody(message->m_body);
    }
    // The lambda holds its own shared pointers to dialog, contact and message, which keeps them
    // alive until the answer arrives. The manager is captured as a plain pointer, so it has to
    // outlive the pending request.
    sap.SendPackage(request, [this, dialog, contact, message](const Uplink& package) {
        AsyncSendSmsMessageCallback(package, dialog, contact, message);
    });
}

// Handles the answer for one contact of the dialog. A final code other than 200 or 280 goes to
// m_smsSendFailed and files nothing; a success updates the shared message, files a copy in the
// history and reads the quota.
void CConversationManagerImpl::AsyncSendSmsMessageCallback(
    const Uplink& package, const DialogPtr& dialog, const ContactPtr& contact,
    const std::shared_ptr<CSmsMessage>& message) {
    const int code = sms_answer::OutcomeCode(package);
    // A code from 100 to 199 is provisional: 180 returns here and leaves the message untouched,
    // and a later 200 completes it.
    if (code >= 100 && code < 200) return;
    if (code != 200 && code != 280) {
        int reason =
            package.type == pelq::eUplinkReceive ? SEND_FAILED_OTHER : SEND_FAILED_NO_ANSWER;
        // Only 486 looks into the response body for a reason. A reason other than the two limits
        // keeps SEND_FAILED_OTHER when the package was a received one.
        if (code == 486) {
            const std::wstring why = sms_answer::Attribute(
                sms_answer::Child(sms_answer::ResultsOf(*package.response, nullptr), L"error"),
                L"reason");
            if (why == L"sms-daily-limit") reason = SEND_FAILED_SMS_DAILY_LIMIT;
            if (why == L"sms-monthly-limit") reason = SEND_FAILED_SMS_MONTHLY_LIMIT;
        }
        m_facade->m_smsSendFailed(dialog, message, reason);
        return;
    }
    SetMessageInfoWithResponse(*package.response, *message);
    // Status and type are set before the copy below is made, so the filed record carries them too.
    message->m_status = MESSAGE_STATUS_DELIVERED;
    message->m_type = MESSAGE_TYPE_SMS;
    // Each answer files the SMS for its own contact: the shared message lists
    // every contact of the dialog.
    CSmsMessage sent(*message);
    sent.m_receivers = {contact};
    sms_answer::SaveSentSms(m_session->GetHistoryManager(), sent);
    ReadSmsQuota(*package.response, sent);
}

// Copies a chat message to the user's own phone only if every check here passes; a failed check
// ends the method silently. The contact is the one named as sender in the copy, not the one who
// receives it.
void CConversationManagerImpl::DoCCToSms(const DialogPtr& dialog, const ImMessagePtr& message,
                                         const ContactPtr& contact) {
    if (!dialog || !message || !contact || !dialog->EnableCCToSms()) return;
    // Without a presence callback the presence counts as 0, which is not away, so nothing is
    // copied.
    if ((m_ownPresence ? m_ownPresence() : 0) != kPresenceAway) return;
    const int type = contact->GetContactType();
    if (type == CONTACT_TYPE_CHAT_FRIEND || type == CONTACT_TYPE_STRANGER) return;
    const auto& settings =
        m_session->GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    // Either the user's own setting or the global force flag is enough: with the setting off and
    // the flag on, the copy is still sent.
    if (!settings.GetMessageToSMS() && !CFramework::Instance()
                                            .GetGlobalConfigManager()
                                            .ClientConstantAbility()
                                            .ForceMessageToSmsOnAway())
        return;
    auto user = CurrentUser();
    if (!user || user->GetMobileNo().empty() || user->GetCarrierStatus() != 0) return;
    std::wstring text = message->m_body;
    // An SMS has no use for markup, so HTML is reduced to its text. If no parser can be created,
    // the raw body is sent instead.
    if (message->m_contentType == MESSAGE_CONTENT_HTML) {
        auto parser = qztagparser::CTagParser::CreateInstance(text, true);
        if (parser) text = parser->GetText();
    }
    AsyncCCToSms(contact, text, settings.GetLongSMSSetting());
}

void CConversationManagerImpl::AsyncCCToSms(const ContactPtr& contact, const std::wstring& text,
                                            bool longSms) {
    // The inner block ends the writer's life before body is read, since the writer works on body
    // through a pointer.
    std::wstring body;
    {
        // The writer escapes "<" and "&" of the text: the copy stays well-formed.
        qzsys::xml::CXmlTextWriter w(&body);
        w.WriteStartElement(L"arg");
        w.WriteStartElement(L"from");
        w.WriteAttributeString(L"sid", contact->GetSid());
        w.WriteAttributeString(L"nickname", contact->GetNickName());
        w.WriteEndElement();
        w.WriteStartElement(L"msg");
        w.WriteAttributeString(L"is-cat-sms", longSms ? L"1" : L"0");
        w.WriteString(text);
        w.WriteEndElement();
        w.WriteEndElement();
    }
    auto& sap = m_session->GetSapManager();
    auto request = sap.CreatePelqRequest(L"S");
    if (request) {
        request->AddHeader(Header(L"N", L"CCToSms"));
        request->SetBody(body);
    }
    // The answer is ignored, so a failed copy is neither reported nor retried here.
    sap.SendPackage(request, [](const Uplink&) {});
}

void CConversationManagerImpl::DoReceiveDirectSmsMessaage(const Downlink& package) {
    const auto& request = *package.request;
    if (!request.Event()) return;
    // The request is acknowledged before the checks below, so a message dropped for a missing user
    // or an unusable sender has still been answered with 200.
    SendMainResponse(200, L"OK", request);
    auto user = CurrentUser();
    auto from = request.From();
    if (!user || !from) return;
    // The sender is the number the service names; a Source header of the
    // request cannot put another number there.
    COrvUri uri;
    if (!uri.Parse(from->Value()) || uri.GetId().empty()) return;
    auto record = m_session->GetDirectSmsManger().FindOrCreateReceiverByMobileNo(uri.GetId());
    if (!record) return;
    auto message = std::make_shared<CImMessage>();
    message->m_body = request.GetBody();
    auto contentType = request.ContentType();
    message->m_contentType = contentType && contentType->Value() == L"text/html-fragment"
                                 ? MESSAGE_CONTENT_HTML
                                 : MESSAGE_CONTENT_PLAIN;
    message->m_time = sms_answer::TimeOf(request);
    // The fallback id is made from body and time, so both must be set before this point.
    if (auto xi = request.MessageID())
        message->m_id = xi->Value();
    else
        message->m_id = GenerateLocalMessageId(message->m_body, message->m_time);
    message->m_sender = record;
    message->m_type = MESSAGE_TYPE_DIRECT_SMS;
    // The number stored in the record wins; the one from the sender's URI is used only when the
    // record has none.
    const std::wstring mobile = record->GetMobileNo().empty() ? uri.GetId() : record->GetMobileNo();
    m_facade->m_directSmsReceived(message, mobile);
    DoSaveDSMSMessage(*message, mobile);
}

// Files a received direct SMS in the history, with a sender contact built afresh from the number
// and the current user as the only receiver. Without a user nothing is saved.
void CConversationManagerImpl::DoSaveDSMSMessage(const CMessage& message,
                                                 const std::wstring& mobileNo) {
    auto user = CurrentUser();
    if (!user) return;
    auto sender = std::make_shared<CContact>();
    sender->SetType(PARTICIPANT_MOBILE);
    sender->SetUri(COrvUri::CreateTelUri(mobileNo).GetRaw());
    sender->SetInternalId(mobileNo);
    if (sender->GetDisplayName().empty()) sender->SetDisplayName(mobileNo);
    // The history entry gets the local time of saving, not the m_time of the message.
    const qzsys::CPcTime now = qzsys::CPcTime::Now();
    const std::wstring body = message.m_contentType == MESSAGE_CONTENT_HTML
                                  ? [&] {
                                        auto p = qztagparser::CTagParser::CreateInstance(
                                            message.m_body, true);
                                        return p ? p->GetText() : message.m_body;
                                    }()
                                  : message.m_body;
    const _QhParticipant receiver = CHistoryManager::ConvertToPartcipant(user);
    // The record only borrows its data: messageId, body and receivers point into message and the
    // locals above, which must stay alive and unchanged until the save call returns. This is why
    // the body is kept in a named string.
    _QhDirectSmsHistoryMessage record{};
    record.messageId = message.m_id.c_str();
    record.time = CHistoryManager::ConvertToSimpleTime(now.ToLocalDateTime());
    record.sender = CHistoryManager::ConvertToPartcipant(sender);
    record.receivers = &receiver;
    record.receiverCount = 1;
    record.body = body.c_str();
    record.kind = MESSAGE_TYPE_DIRECT_SMS;
    m_session->GetHistoryManager().SaveDirectSmsMessage(record);
}

}  // namespace qzbiz
