/*
 * Sends direct SMS for the session and files the accepted ones in the history. A public call lands
 * in the implementation class, which builds the whole request into a shared context and passes it
 * to Gate. Gate either sends it or parks it in m_pending until the ability query is answered. The
 * answer handlers then end the send through Report, or put the same context back through Gate
 * after a 422. m_status decides what Gate does and m_ability whether a query is needed, so both
 * have to change together when the ability is lost.
 */
#include "qzbiz/message/DirectSmsManager.h"

#include <list>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Permission.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/message/SmsAnswer.h"
#include "qzbiz/message/SmsManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
using namespace sms_answer;

namespace {

// These texts go only to ClientLogger::BizError; the caller of a send learns the outcome from the
// numeric status and reason.
const wchar_t kAbilitySummary[] = L"DSmsAbility.Query";
const wchar_t kSendSummary[] = L"DirectSms.Send";
const wchar_t kChangePassword[] = L"\u8981\u6C42\u66F4\u6539\u5BC6\u7801";
const wchar_t kServerError[] = L"\u670D\u52A1\u5668\u9519\u8BEF";
const wchar_t kSendFailed[] = L"\u53D1\u9001\u5931\u8D25";
const wchar_t kSendTimeout[] = L"\u53D1\u9001\u8D85\u65F6";
const wchar_t kTooFrequent[] = L"\u5BA2\u6237\u7AEF\u8BF7\u6C42\u592A\u9891\u7E41";

// Maps the service's reason text to the error reason given to the callback. The match is exact,
// and an absent or unknown text gives DSMS_ERROR_NONE, so the status alone must then explain the
// refusal.
unsigned ErrorReason(const std::wstring& reason) {
    if (reason == L"sms-daily-limit") return DSMS_ERROR_DAILY_LIMIT;
    if (reason == L"sms-monthly-limit") return DSMS_ERROR_MONTHLY_LIMIT;
    if (reason == L"sms-minute-limit") return DSMS_ERROR_MINUTE_LIMIT;
    if (reason == L"sms-hour-limit") return DSMS_ERROR_HOUR_LIMIT;
    return DSMS_ERROR_NONE;
}

// Packs operation and detail into the one number that callbacks and the log share. The detail is
// the response code, or 1 for a failed send and 2 for a timeout, which cannot be mistaken for
// three-digit response codes.
unsigned Status(int operation, int detail) {
    return static_cast<unsigned>(
        CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, detail));
}

}  // namespace

// One prepared send: the request, built whole before it waits, and who hears
// of it. The numbers and the text are kept for the history and for judging a
// list answer per number.
struct TSendDSMSContext {
    // Kept after sending, because a 422 sends this same request again without rebuilding it.
    pelq::PelqRequestPtr m_request;
    CDirectSmsManager::SendCallback m_callback;
    std::vector<std::wstring> m_numbers;
    std::wstring m_text;
    bool m_group = false;
    // Counts the 422 answers this send has already followed into a new query; AskAgain compares it
    // with kMaxAbilityRetries.
    int m_retries = 0;

    // Does not remember that it has run, so each path through the handlers must reach it once and
    // then let go of the context. A send without a callback is allowed.
    void Report(unsigned status, unsigned reason) const {
        if (m_callback) m_callback(status, reason);
    }
};

class CDirectSmsManagerImpl : public biz_manager_impl_base<CDirectSmsManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using Uplink = pelq::TUplinkPelqPackage;
    using ContextPtr = std::shared_ptr<TSendDSMSContext>;

    ~CDirectSmsManagerImpl() override = default;

    CDirectSmsManager::AbilityChangedSignal m_abilityChanged;
    CDirectSmsManager::PasswordChangeRequiredSignal m_passwordChangeRequired;
    // Tested by AsyncQueryDSmsAbility, while Gate tests m_status. If this stayed true when the
    // status is reset, the query would return at once and the parked send would wait for an answer
    // that never comes.
    bool m_ability = false;
    EQueryDSmsAbilityStatus m_status = QUERY_DSMS_ABILITY_UNCONFIRMED;
    // Sends waiting for the query, oldest first. Whoever empties the list takes it over whole
    // before touching the entries.
    std::list<ContextPtr> m_pending;

    void SendSingle(const std::wstring& number, const std::wstring& text, bool longSms,
                    CDirectSmsManager::SendCallback callback) {
        auto context = std::make_shared<TSendDSMSContext>();
        context->m_callback = std::move(callback);
        context->m_numbers = {number};
        context->m_text = text;
        context->m_request = m_session->GetSapManager().CreatePelqRequest(L"M");
        if (context->m_request) {
            context->m_request->AddHeader(Header(L"T", L"tel:" + number));
            context->m_request->AddHeader(Header(L"SV", L"1"));
            context->m_request->AddHeader(
                Header(L"N", longSms ? L"SendDirectCatSMS" : L"SendDirectSMS"));
            // The single form carries the plain text as its body; SendGroup wraps it in XML
            // together with the receivers.
            context->m_request->SetBody(text);
        }
        Gate(context);
    }

    // Builds one request for the whole list, with a contact element per number. The context is
    // marked as a group so that a 200 is judged number by number instead of being taken as success
    // for all.
    void SendGroup(const std::vector<std::wstring>& numbers, const std::wstring& text, bool longSms,
                   CDirectSmsManager::SendCallback callback) {
        auto context = std::make_shared<TSendDSMSContext>();
        context->m_callback = std::move(callback);
        context->m_text = text;
        context->m_group = true;
        std::wstring body;
        {
            // The writer works on body through a pointer, so its scope is closed before body is
            // handed to the request.
            qzsys::xml::CXmlTextWriter w(&body);
            w.WriteStartElement(L"args");
            w.WriteStartElement(L"contacts");
            for (const auto& number : numbers) {
                // Empty entries are left out of both m_numbers and the XML, which keeps the two in
                // step. From {"", "A", "B"}, "A" is m_numbers[0] and also the first contact
                // element; JudgeGroupAnswer relies on this when an answer carries no usable uri.
                if (number.empty()) continue;
                context->m_numbers.push_back(number);
                // This may add a contact for an unknown number, even though the outcome of the
                // send is still open.
                auto contact = m_facade->FindOrCreateReceiverByMobileNo(number);
                auto permission = contact
                                      ? m_session->GetContactManager().GetContactPermission(contact)
                                      : nullptr;
                w.WriteStartElement(L"contact");
                // Only an identity permission of exactly 1 is written as "1"; a missing contact, a
                // missing permission or another value gives "0".
                w.WriteAttributeString(
                    L"permission",
                    permission && permission->GetIdentityPermission() == 1 ? L"1" : L"0");
                w.WriteAttributeString(L"uri", L"tel:" + number);
                w.WriteEndElement();
            }
            w.WriteEndElement();
            w.WriteElementString(L"content", text);
            w.WriteEndElement();
        }
        context->m_request = m_session->GetSapManager().CreatePelqRequest(L"S");
        if (context->m_request) {
            context->m_request->AddHeader(Header(L"SV", L"1"));
            context->m_request->AddHeader(
                Header(L"N", longSms ? L"SendDirectCatSMS" : L"SendDirectSMS"));
            context->m_request->SetBody(body);
        }
        Gate(context);
    }

    // The send gate: out at once when the ability is confirmed, otherwise
    // behind the query on its way (or a new one).
    void Gate(const ContextPtr& context) {
        switch (m_status) {
            case QUERY_DSMS_ABILITY_CONFIRMED:
                AsyncSendTempDirectSMS(context);
                break;
            case QUERY_DSMS_ABILITY_QUERYING:
                // A query is already out, so its answer will release this send too; starting
                // another would only repeat the question.
                m_pending.push_back(context);
                break;
            default:
                // Parked before the query starts, so the send is already in the list whenever the
                // answer is handled.
                m_pending.push_back(context);
                AsyncQueryDSmsAbility(nullptr);
                break;
        }
    }

    bool AsyncQueryDSmsAbility(AsyncCallback callback) {
        if (m_ability) return true;
        // Set before the request leaves, so that sends made from now on queue behind this query
        // instead of each starting their own.
        m_status = QUERY_DSMS_ABILITY_QUERYING;
        auto& sap = m_session->GetSapManager();
        auto request = sap.CreatePelqRequest(L"O");
        if (request) request->AddHeader(Header(L"N", L"DirectSMS"));
        // The callback is copied into the closure, which keeps it until the answer arrives.
        sap.SendPackage(request, [this, callback](const Uplink& package) {
            AsyncQueryDSmsAbilityCallback(package, callback);
        });
        return false;
    }

    void AsyncQueryDSmsAbilityCallback(const Uplink& package, const AsyncCallback& callback) {
        const int code = OutcomeCode(package);
        // A provisional answer is not the outcome; the waiting sends stay.
        if (code >= 100 && code < 200) return;
        // Every final answer first ends the querying state, and only a 200 raises it to confirmed.
        // Left at querying, Gate would park later sends behind a query that is already over.
        m_ability = false;
        m_status = QUERY_DSMS_ABILITY_UNCONFIRMED;
        CAsyncResult result;
        result.SetStatusCode(MESSAGING_OP_DIRECT_SMS_ABILITY, ASYNC_KIND_PELQ, code);
        if (code == 200) {
            result.SetOk();
            m_ability = true;
            m_status = QUERY_DSMS_ABILITY_CONFIRMED;
            // The list is taken over before the loop, so a send queued while these go out enters
            // m_pending and cannot disturb the iteration.
            auto pending = std::move(m_pending);
            // A moved-from list is valid but its content is unspecified; the clear makes it surely
            // empty.
            m_pending.clear();
            for (const auto& context : pending) AsyncSendTempDirectSMS(context);
        } else if (code == 415) {
            ClientLogger::BizError(kAbilitySummary, kChangePassword,
                                   static_cast<unsigned>(result.GetStatusCode()));
            // The waiting callers hear of the refusal before the listeners of the password signal
            // do.
            FailPending(static_cast<unsigned>(result.GetStatusCode()));
            m_passwordChangeRequired();
        } else {
            // The package type only picks the log text here: a received answer with an unexpected
            // code is a server error, the rest is a timeout or a failed send. The status comes
            // from the code in each case.
            const wchar_t* text = package.type == pelq::eUplinkReceive   ? kServerError
                                  : package.type == pelq::eUplinkTimeOut ? kSendTimeout
                                                                         : kSendFailed;
            ClientLogger::BizError(kAbilitySummary, text,
                                   static_cast<unsigned>(result.GetStatusCode()));
        }
        // Sends that could not go are told so, with the query's status.
        FailPending(static_cast<unsigned>(result.GetStatusCode()));
        // Listeners hear the new ability before the asker's own callback runs, and by then the
        // state fields are already settled.
        m_abilityChanged(m_ability);
        if (callback) callback(result);
    }

    // Ends every waiting send with one status and no error reason. The list is emptied first, so a
    // callback that sends again adds to a fresh list and is not failed by this same loop.
    void FailPending(unsigned status) {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (const auto& context : pending) context->Report(status, 0);
    }

    // The closure holds the context, which keeps the request, text and numbers alive until the
    // answer is judged, even when m_pending no longer refers to them.
    void AsyncSendTempDirectSMS(const ContextPtr& context) {
        m_session->GetSapManager().SendPackage(context->m_request,
                                               [this, context](const Uplink& package) {
                                                   AsyncSendDirectSmsCallback(package, context);
                                               });
    }

    // Handles a 415 on a send. The sends still waiting are failed with the same status, since they
    // would meet the same demand, and the refused send itself is reported last; it is not in
    // m_pending, so it needs its own Report.
    void RequirePasswordChange(const ContextPtr& context, unsigned status) {
        ClientLogger::BizError(kAbilitySummary, kChangePassword, status);
        FailPending(status);
        m_passwordChangeRequired();
        context->Report(status, 0);
    }

    // The service wants the ability asked again: the send waits for it, a
    // bounded number of times.
    void AskAgain(const ContextPtr& context) {
        // With a limit of 3, the first three 422 answers raise m_retries to 1, 2 and 3 and ask
        // again; the fourth finds 3 >= 3 and fails. One send therefore goes out at most four
        // times.
        if (context->m_retries >= CDirectSmsManager::kMaxAbilityRetries) {
            const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, 422);
            ClientLogger::BizError(kSendSummary, kSendFailed, status);
            context->Report(status, 0);
            return;
        }
        ++context->m_retries;
        m_ability = false;
        // When two sends both get a 422, the first starts the new query and the second finds it
        // running. Keeping the querying state makes the second wait for that answer instead of
        // asking again.
        if (m_status != QUERY_DSMS_ABILITY_QUERYING) m_status = QUERY_DSMS_ABILITY_UNCONFIRMED;
        Gate(context);
    }

    void AsyncSendDirectSmsCallback(const Uplink& package, const ContextPtr& context) {
        if (package.type == pelq::eUplinkTimeOut) {
            const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, 2);
            ClientLogger::BizError(kSendSummary, L"Send Timeout", status);
            context->Report(status, 0);
            return;
        }
        // This check also covers a received package without a response, which the code below
        // dereferences.
        if (package.type != pelq::eUplinkReceive || !package.response) {
            const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, 1);
            ClientLogger::BizError(kSendSummary, L"Send Failed", status);
            context->Report(status, 0);
            return;
        }
        const auto& response = *package.response;
        const int code = response.StatusCode();
        // Returns without a report, because the callback must be left for the final answer.
        if (code >= 100 && code < 200) return;
        const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, code);
        // For a list, a 200 says only that the list was processed; the fate of each number is
        // inside the body.
        if (context->m_group) {
            if (code == 200)
                JudgeGroupAnswer(response, context);
            else
                context->Report(status, 0);
            return;
        }
        switch (code) {
            case 200:
            case 280:
                // Filed before the report, so the history call has been made by the time the
                // callback runs. Status 0 stands for success.
                DoSaveDSMSHistoryMessage(response, context->m_text, context->m_numbers);
                context->Report(0, 0);
                break;
            case 415:
                RequirePasswordChange(context, status);
                break;
            case 422:
                AskAgain(context);
                break;
            case 486:
            case 503: {
                // A single refusal carries its reason on an error element under the results; in a
                // list answer it sits on each contact as error-reason.
                const unsigned reason = ErrorReason(
                    Attribute(Child(ResultsOf(response, nullptr), L"error"), L"reason"));
                ClientLogger::BizError(kSendSummary, kTooFrequent, status);
                context->Report(status, reason);
                break;
            }
            default:
                ClientLogger::BizError(kSendSummary, L"Send Failed", status);
                context->Report(status, 0);
                break;
        }
    }

    // A list answer names each number's outcome: the accepted ones are filed,
    // the call reports the first refusal.
    void JudgeGroupAnswer(const pelq::CPelqResponse& response, const ContextPtr& context) {
        // Walks the contacts once, gathering accepted numbers and the first refusal, and acts only
        // afterwards. For codes 200, 486, 503 the first number is filed and the call reports 486
        // with that number's reason; the 503 goes unreported.
        const CXmlElement* contacts = Child(ResultsOf(response, nullptr), L"contacts");
        std::vector<std::wstring> accepted;
        int firstRefusal = 0;
        unsigned refusalReason = 0;
        // all422 starts out true and would stay so for an empty answer, which is why any is tested
        // before it.
        bool all422 = true, any = false;
        size_t position = 0;
        for (const CXmlElement* c = Child(contacts, L"contact"); c;
             c = Next(c, L"contact"), ++position) {
            any = true;
            int inner = 0;
            c->GetAttributeInt(L"status-code", inner);
            std::wstring number;
            // The uri in the answer wins; the position in the request is used only when the uri
            // yields no id, and then assumes that the answer keeps the order of the request.
            const COrvUri uri(Attribute(c, L"uri"));
            if (!uri.GetId().empty())
                number = uri.GetId();
            else if (position < context->m_numbers.size())
                number = context->m_numbers[position];
            if (inner != 422) all422 = false;
            if (inner == 200 || inner == 280) {
                if (!number.empty()) accepted.push_back(number);
                continue;
            }
            if (firstRefusal == 0) {
                // A code of 0 or below is turned into 1, the detail for a failed send, because 0
                // in firstRefusal means that nothing was refused.
                firstRefusal = inner > 0 ? inner : 1;
                // Read only along with the first refusal, so the reported status and reason belong
                // to the same number.
                if (inner == 486 || inner == 503)
                    refusalReason = ErrorReason(Attribute(c, L"error-reason"));
            }
        }
        if (!any) {
            // An answer that names no number tells nothing was sent.
            const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, 1);
            ClientLogger::BizError(kSendSummary, L"Send Failed", status);
            context->Report(status, 0);
            return;
        }
        // The whole list is repeated only when every number got 422. In a mixed answer some
        // numbers may have been accepted, and a repeat would send them the text twice, so there a
        // 422 counts as an ordinary refusal.
        if (all422) {
            AskAgain(context);
            return;
        }
        // Accepted numbers are filed even if others were refused, so this has to come before the
        // refusal is reported.
        if (!accepted.empty()) DoSaveDSMSHistoryMessage(response, context->m_text, accepted);
        if (firstRefusal == 0) {
            context->Report(0, 0);
            return;
        }
        const unsigned status = Status(MESSAGING_OP_SEND_DIRECT_SMS, firstRefusal);
        if (firstRefusal == 415) {
            RequirePasswordChange(context, status);
            return;
        }
        ClientLogger::BizError(
            kSendSummary,
            firstRefusal == 486 || firstRefusal == 503 ? kTooFrequent : L"Send Failed", status);
        context->Report(status, refusalReason);
    }

    // Files one message for all the given numbers, each becoming a receiver of it. Time comes from
    // the response, and the id is made from text and time, so the time must be set first.
    void DoSaveDSMSHistoryMessage(const pelq::CPelqResponse& response, const std::wstring& text,
                                  const std::vector<std::wstring>& numbers) {
        CMessage message;
        message.m_body = text;
        message.m_status = MESSAGE_STATUS_DELIVERED;
        message.m_type = MESSAGE_TYPE_DIRECT_SMS;
        message.m_sender = m_session->GetUserManager().GetCurrentUser();
        message.m_time = TimeOf(response);
        message.m_id = GenerateLocalMessageId(text, message.m_time);
        for (const auto& number : numbers) {
            auto contact = m_facade->FindOrCreateReceiverByMobileNo(number);
            auto person = std::make_shared<CPerson>();
            person->SetType(PARTICIPANT_MOBILE);
            // The contact's own number is preferred, with the number sent to as the fallback; the
            // same value also serves as display name when the contact has none.
            const std::wstring mobile =
                contact && !contact->GetMobileNo().empty() ? contact->GetMobileNo() : number;
            person->SetUri(L"tel:" + mobile);
            person->SetInternalId(mobile);
            const std::wstring name = contact ? contact->GetDisplayName() : std::wstring();
            person->SetDisplayName(name.empty() ? mobile : name);
            message.m_receivers.push_back(person);
        }
        SaveDirectSms(m_session->GetHistoryManager(), message);
    }

    static void SaveDirectSms(CHistoryManager& history, const CMessage& message) {
        std::vector<_QhParticipant> receivers;
        for (const auto& r : message.m_receivers)
            receivers.push_back(CHistoryManager::ConvertToPartcipant(r));
        _QhDirectSmsHistoryMessage record{};
        // The record only points into message and receivers, so both must outlive the save call.
        // The receivers are complete by now, since a later push_back could move the array that
        // data() points to.
        record.messageId = message.m_id.c_str();
        record.time = CHistoryManager::ConvertToSimpleTime(message.m_time.ToLocalDateTime());
        record.sender = CHistoryManager::ConvertToPartcipant(message.m_sender);
        // An empty list is passed as a null pointer with count 0.
        record.receivers = receivers.empty() ? nullptr : receivers.data();
        record.receiverCount = static_cast<uint32_t>(receivers.size());
        record.body = message.m_body.c_str();
        record.kind = message.m_type;
        history.SaveDirectSmsMessage(record);
    }
};

CDirectSmsManager::CDirectSmsManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CDirectSmsManager::~CDirectSmsManager() = default;

void CDirectSmsManager::AsyncSendDirectSms(const std::wstring& mobileNo, const std::wstring& text,
                                           bool longSms, SendCallback callback) {
    GetImpl()->SendSingle(mobileNo, text, longSms, std::move(callback));
}

void CDirectSmsManager::AsyncSendDirectSms(const std::vector<std::wstring>& mobileNos,
                                           const std::wstring& text, bool longSms,
                                           SendCallback callback) {
    // A list of one takes the single form, so its answer is judged by the response code and not by
    // a contacts list.
    if (mobileNos.size() == 1)
        GetImpl()->SendSingle(mobileNos.front(), text, longSms, std::move(callback));
    else
        GetImpl()->SendGroup(mobileNos, text, longSms, std::move(callback));
}

bool CDirectSmsManager::AsyncQueryDSmsAbility(AsyncCallback callback) {
    return GetImpl()->AsyncQueryDSmsAbility(std::move(callback));
}

std::shared_ptr<CContact> CDirectSmsManager::FindOrCreateReceiverByMobileNo(
    const std::wstring& mobileNo) {
    CContactCollection* list = GetSession()->GetContactManager().GetContactList();
    if (!list) return nullptr;
    // Looks by mobile number first and only then by tel URI. A contact obtained by URI was not
    // found under this number, so the number is set on it. The result is null when there is no
    // contact list.
    if (auto contact = list->FindContactByMobileNo(mobileNo)) return contact;
    auto contact = list->FindOrCreateContact(COrvUri::CreateTelUri(mobileNo).GetRaw());
    if (contact) contact->SetMobileNo(mobileNo);
    return contact;
}

int CDirectSmsManager::SplitedCount(const std::wstring& text, bool longSms) {
    if (text.empty()) return 0;
    bool singleByte = true;
    for (wchar_t c : text)
        if (static_cast<unsigned>(c) >= 0x100) {
            // One character from 0x100 up puts the whole text under the smaller limits.
            singleByte = false;
            break;
        }
    const size_t n = text.size();
    // Rounds up. With longSms, 307 single-byte characters give (307 + 152) / 153 = 3 segments;
    // without it, (307 + 153) / 154 = 2. For wide text of 131 units the results are 2 (by 67) and
    // 3 (by 65).
    auto ceilDiv = [n](size_t d) { return static_cast<int>((n + d - 1) / d); };
    if (singleByte) return n <= 160 ? 1 : ceilDiv(longSms ? 153 : 154);
    return n <= 70 ? 1 : ceilDiv(longSms ? 67 : 65);
}

bool CDirectSmsManager::GetDirectSmsAbility() const { return GetImpl()->m_ability; }

EQueryDSmsAbilityStatus CDirectSmsManager::GetDirectSmsAbilityStatus() const {
    return GetImpl()->m_status;
}

// Changes only what Gate reads for the next send; it emits no signal and releases no waiting send.
void CDirectSmsManager::SetDirectSmsAbilityStatus(EQueryDSmsAbilityStatus status) {
    GetImpl()->m_status = status;
}

// Hands out the live signal itself, so the reference is valid only as long as the manager.
CDirectSmsManager::AbilityChangedSignal& CDirectSmsManager::GetAbilityChangedSignal() {
    return GetImpl()->m_abilityChanged;
}

CDirectSmsManager::PasswordChangeRequiredSignal&
CDirectSmsManager::GetPasswordChangeRequiredSignal() {
    return GetImpl()->m_passwordChangeRequired;
}

}  // namespace qzbiz
