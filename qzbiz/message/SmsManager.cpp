/*
 * Sends SMS to one receiver, to a list one after another, or at a scheduled time, and reports each
 * outcome through a callback. Every request's answer passes CallBack first, which drops
 * provisional answers, reports the common failures itself and hands the rest to the operation's
 * own handler. Accepted direct sends are filed in the history and may update the quota counters.
 * Scheduled messages are mirrored in m_schedule: a refresh first fetches the list of ids, then the
 * details page by page. A non-zero return value means that nothing was sent.
 */
#include "qzbiz/message/SmsManager.h"

#include <cstdio>
#include <cwchar>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/message/SmsAnswer.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"
#include "qztagparser/TxtUtil.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
using namespace sms_answer;

namespace {

// Logged by ResultsOf when an answer to a direct send has a document without any element in it.
const wchar_t kEmptyBodyLog[] =
    L"\u53D1\u9001\u77ED\u4FE1AsyncSendSMS\u8FD4\u56DE\u6D88\u606F\u4F53\u4E3A\u7A7A\u3002";

// The format must take six integers in the order year, month, day, hour, minute, second.
std::wstring TwoDigits(const wchar_t* format, const qzsys::_QzDateTime& t) {
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, t.year, t.month, t.day_of_month, t.hour, t.minute, t.second);
    return buffer;
}

const wchar_t kScheduleTimeFormat[] = L"%04d-%02d-%02d %02d:%02d:%02d";

// The position in the table plus one is the reason code, so "sms-monthly-limit" at index 2 gives
// 3. Reordering the table changes the codes, and a new entry needs the loop bound raised too. An
// unknown or empty reason gives 0.
int ScheduleErrorReason(const std::wstring& reason) {
    static const wchar_t* const kReasons[] = {L"sms-send-time",      L"sms-daily-limit",
                                              L"sms-monthly-limit",  L"sms-non-send-limit",
                                              L"receiver-num-limit", L"sms-send-time-range-out"};
    for (int i = 0; i < 6; ++i)
        if (reason == kReasons[i]) return i + 1;
    return 0;
}

}  // namespace

// State and logic behind CSmsManager. Most answer handlers hold a plain this together with copies
// of their arguments, because an answer arrives long after the call has returned; the object must
// still be alive then.
class CSmsManagerImpl : public biz_manager_impl_base<CSmsManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using Uplink = pelq::TUplinkPelqPackage;
    using Handler = std::function<void(const Uplink&)>;

    // ---- the answer filter of every request of this manager
    static void CallBack(const Uplink& package, const Handler& handler, const SmsCallback& callback,
                         unsigned operation, unsigned kind) {
        if (kind == 0) kind = ASYNC_KIND_PELQ;
        const int code = OutcomeCode(package);
        // A provisional answer is not the outcome; the final one follows.
        if (code >= 100 && code < 200) return;
        // These outcomes mean the same for every operation, so they are reported here and the
        // handler does not run. The handler therefore sees neither a failed send (1) nor a
        // time-out (2), while codes such as 403 or 486 do reach it.
        if (code == 1 || code == 2 || code == 400 || code == 406 || code == 500) {
            CAsyncSmsResult result;
            result.SetStatusCode(operation, kind, code);
            if (callback) callback(result);
            return;
        }
        handler(package);
    }

    // ---- single and list sends
    int AsyncSendSms(const std::wstring& uri, const std::wstring& content, bool longSms,
                     const SmsCallback& callback) {
        // Callers are meant to check; a release build must still not send nothing as SMS.
        if (uri.empty() || content.empty()) return -5;
        // The address alone decides between group and person, and with it the receiver lookup, the
        // event name and the encoding of the text.
        const bool group = uri.find(L"PG") != std::wstring::npos;
        std::shared_ptr<CParticipant> receiver;
        if (group) {
            // Without a finder, or for a group it does not know, the call returns -5 before a
            // request exists, and the callback is not called.
            receiver = m_pgroupFinder ? m_pgroupFinder(uri) : nullptr;
            if (!receiver) return -5;
        } else {
            // The receiver is needed for the history record, not for sending. A contact is
            // preferred, then the signed-in user for the own number, then a bare person made from
            // the address, so a number outside the contact list can be sent to as well.
            CContactCollection* list = m_session->GetContactManager().GetContactList();
            if (list) receiver = list->FindContactByUri(uri);
            if (!receiver) {
                // Filed under the number it went to, not as an SMS to oneself.
                auto user = m_session->GetUserManager().GetCurrentUser();
                if (user && user->GetUri()->GetRaw() == uri) {
                    receiver = user;
                } else {
                    auto person = std::make_shared<CPerson>();
                    person->SetUri(uri);
                    receiver = person;
                }
            }
        }
        auto& sap = m_session->GetSapManager();
        auto request = sap.CreatePelqRequest(L"M");
        // Created before sending and kept alive by the answer handler, which completes it with
        // time, id and status once the service has accepted the SMS.
        auto message =
            std::make_shared<CSmsMessage>(content, m_session->GetUserManager().GetCurrentUser());
        message->AddReceiver(receiver);
        if (request) {
            request->AddHeader(Header(L"T", uri));
            request->AddHeader(Header(L"N", group ? (longSms ? L"PGSendCatSMS" : L"PGSendSMS")
                                                  : (longSms ? L"SendCatSMS" : L"SendSMS")));
            // Group text travels HTML-encoded, while the message object keeps the plain text; the
            // history therefore shows what the user typed.
            request->SetBody(group ? qztagparser::HtmlEncode(content) : content);
        }
        // The callback is passed twice but runs once: CallBack uses it for the common failures,
        // AsyncSendSmsCallBack for the remaining outcomes.
        sap.SendPackage(request, [this, callback, message](const Uplink& package) {
            CallBack(
                package,
                [this, callback, message](const Uplink& p) {
                    AsyncSendSmsCallBack(p, callback, message);
                },
                callback, MESSAGING_OP_SEND_SMS, ASYNC_KIND_PELQ);
        });
        return 0;
    }

    void AsyncSendSmsCallBack(const Uplink& package, const SmsCallback& callback,
                              const std::shared_ptr<CSmsMessage>& message) {
        CAsyncSmsResult result;
        if (package.type == pelq::eUplinkReceive && package.response) {
            const auto& response = *package.response;
            const int code = response.StatusCode();
            switch (code) {
                case 200:
                    result.SetOk();
                    DoSaveHistoryMessage(response, *message);
                    break;
                // Accepted like 200, with the current counters in the body as an addition.
                case 280:
                    result.SetOk();
                    DoSaveHistoryMessage(response, *message);
                    ReadQuota(response, *message);
                    break;
                case 403:
                case 488:
                    // Refusals: nothing was sent, so nothing is filed.
                    result.SetStatusCode(MESSAGING_OP_SEND_SMS, ASYNC_KIND_PELQ, code);
                    break;
                case 486: {
                    // No null checks are needed along this chain: a missing document or element
                    // reads as an empty reason, which matches neither limit and leaves the result
                    // as constructed.
                    const CXmlElement* results = ResultsOf(response, kEmptyBodyLog);
                    const std::wstring reason = Attribute(Child(results, L"error"), L"reason");
                    if (reason == L"sms-daily-limit")
                        result.SetErrorReason(SMS_ERROR_DAILY_LIMIT);
                    else if (reason == L"sms-monthly-limit")
                        result.SetErrorReason(SMS_ERROR_MONTHLY_LIMIT);
                    break;
                }
                default:
                    break;
            }
        }
        if (callback) callback(result);
    }

    // Takes the sent-SMS counters from the answer into the configuration and announces them.
    // Anything but a "send-sms" entry as the first frequency is ignored, with no announcement.
    void ReadQuota(const pelq::CPelqResponse& response, const CMessage& message) {
        const CXmlElement* results = ResultsOf(response, kEmptyBodyLog);
        const CXmlElement* frequency = Child(Child(results, L"quota-frequency"), L"frequency");
        if (!frequency || Attribute(frequency, L"name") != L"send-sms") return;
        auto& parameters = m_session->GetConfigurationManager()
                               .GetConfiguration()
                               .GetNavConfiguration()
                               .GetParametersConfiguration();
        // Each count is taken on its own, and only when it is present and not negative; a missing
        // one leaves the stored value alone.
        int day = -1, month = -1;
        if (frequency->GetAttributeInt(L"day-count", day) && day >= 0)
            parameters.SetSmsDayCount(day);
        if (frequency->GetAttributeInt(L"month-count", month) && month >= 0)
            parameters.SetSmsMonthCnt(month);
        // The figures are read back from the configuration, so the announcement is complete even
        // if the answer carried just one count. The contact handle stays at its default when the
        // receiver is not a contact.
        _QzSmsChangeArgs args;
        if (!message.m_receivers.empty())
            if (auto c = std::dynamic_pointer_cast<CContact>(message.m_receivers.front()))
                args.m_contactHandle = c->GetHandle();
        args.m_dayLimit = parameters.GetDayLimitSmsCnt();
        args.m_monthLimit = parameters.GetMonthlimitCnt();
        args.m_dayCount = parameters.GetSendCnt();
        args.m_monthCount = parameters.GetMonthCnt();
        m_session->GetConversationManager().m_smsCount(args);
    }

    void DoSaveHistoryMessage(const pelq::CPelqResponse& response, CSmsMessage& message) {
        // The time comes first because a locally made id is computed from it. An id from the
        // service is preferred.
        message.m_time = TimeOf(response);
        if (auto xi = response.MessageID())
            message.m_id = xi->Value();
        else
            message.m_id = GenerateLocalMessageId(message.m_body, message.m_time);
        message.m_status = MESSAGE_STATUS_DELIVERED;
        // The message was built as MESSAGE_TYPE_SMS_MESSAGE and is filed as MESSAGE_TYPE_SMS.
        // Status, kind, id and time must be final before SaveSentSms, which builds the record from
        // them.
        message.m_type = MESSAGE_TYPE_SMS;
        SaveSentSms(m_session->GetHistoryManager(), message);
    }

    // Sends to uris[index], which must exist; the rest of the list follows from the answer, so one
    // request is under way at a time. The list is copied into the link because the caller's vector
    // may be gone when the answer comes.
    void AsyncSendSmsList(const std::vector<std::wstring>& uris, size_t index,
                          const std::wstring& content, bool longSms, const SmsCallback& callback) {
        auto link = [this, uris, index, content, longSms, callback](const CAsyncSmsResult& result) {
            AsyncSendSmsIndexCallBack(uris, index, content, longSms, result, callback);
        };
        if (AsyncSendSms(uris[index], content, longSms, link) != 0) {
            // A receiver that cannot be sent to ends the list with a report,
            // not with silence.
            CAsyncSmsResult refused;
            refused.SetStatusCode(MESSAGING_OP_SEND_SMS, ASYNC_KIND_LOCAL, kSmsNoSuchGroup);
            // Goes through the same link as a real answer, so stopping and reporting stay in one
            // place.
            link(refused);
        }
    }

    // Moves on after a success and otherwise ends the list, calling the user's callback once for
    // the whole of it. With three receivers, a failure at index 1 reports INDEX "1" and the third
    // is not tried. When the last receiver ends the list, index + 1 equals the size and no INDEX
    // is added.
    void AsyncSendSmsIndexCallBack(const std::vector<std::wstring>& uris, size_t index,
                                   const std::wstring& content, bool longSms,
                                   const CAsyncSmsResult& result, const SmsCallback& callback) {
        if (result.IsOK() && index + 1 < uris.size()) {
            AsyncSendSmsList(uris, index + 1, content, longSms, callback);
            return;
        }
        CAsyncSmsResult copy = result;
        if (index + 1 != uris.size())
            copy.m_values[CAsyncSmsResult::INDEX] = std::to_wstring(index);
        if (callback) callback(copy);
    }

    // ---- scheduled SMS
    void SendSchedule(const wchar_t* event, const std::wstring& body, unsigned operation,
                      Handler handler, const SmsCallback& callback) {
        auto& sap = m_session->GetSapManager();
        auto request = sap.CreatePelqRequest(L"S");
        if (request) {
            request->AddHeader(Header(L"N", event));
            if (!body.empty()) request->SetBody(body);
        }
        sap.SendPackage(request, [handler, callback, operation](const Uplink& package) {
            CallBack(package, handler, callback, operation, ASYNC_KIND_PELQ);
        });
    }

    // A null id marks a new message, whose id the service assigns; an update passes the existing
    // one. The send time is converted from local to UTC here, so callers hand over local time.
    static void WriteScheduleSms(qzsys::xml::CXmlTextWriter& w, const std::wstring* id,
                                 const CScheduleSmsMessage& m) {
        w.WriteStartElement(L"schedule-sms");
        if (id) w.WriteAttributeString(L"id", *id);
        w.WriteAttributeString(L"send-time", CSmsManager::ScheduleTimeToUtcText(m.m_sendTime));
        // Compared as numbers, not as the characters '0' and '1'. Another value leaves the
        // attribute out.
        if (m.m_type == 0 || m.m_type == 1)
            w.WriteAttributeString(L"type", m.m_type == 0 ? L"0" : L"1");
        w.WriteElementString(L"message", m.m_text);
        w.WriteStartElement(L"receivers");
        for (const auto& r : m.m_receivers) {
            w.WriteStartElement(L"receiver");
            w.WriteAttributeString(L"uri", r);
            w.WriteEndElement();
        }
        w.WriteEndElement();
        w.WriteEndElement();
    }

    int AsyncSetScheduleSms(const qzsys::_QzDateTime& sendTime,
                            const std::vector<std::wstring>& receivers, const std::wstring& text,
                            char type, bool longSms, const SmsCallback& callback) {
        // The record travels with the handler and enters m_schedule once the answer supplies its
        // id; until then the map does not show the message.
        CScheduleSmsMessage record;
        record.m_text = text;
        record.m_receivers = receivers;
        record.m_sendTime = sendTime;
        record.m_type = type;
        // The body is written in a block of its own, so the writer is gone before the text is
        // sent.
        std::wstring body;
        {
            qzsys::xml::CXmlTextWriter w(&body);
            w.WriteStartElement(L"args");
            WriteScheduleSms(w, nullptr, record);
            w.WriteEndElement();
        }
        SendSchedule(
            longSms ? L"SSSetScheduleCatSms" : L"SSSetScheduleSms", body,
            MESSAGING_OP_SCHEDULE_SMS_CREATE,
            [this, record, callback](const Uplink& p) {
                AsyncSetScheduleSmsCallBack(p, record, callback, MESSAGING_OP_SCHEDULE_SMS_CREATE);
            },
            callback);
        return 0;
    }

    // Sends the complete message again under its id rather than just the changed fields.
    int AsyncUpdateScheduleSms(const std::wstring& id, const CScheduleSmsMessage& message,
                               const SmsCallback& callback) {
        std::wstring body;
        {
            qzsys::xml::CXmlTextWriter w(&body);
            w.WriteStartElement(L"args");
            WriteScheduleSms(w, &id, message);
            w.WriteEndElement();
        }
        SendSchedule(
            L"SSUpdateScheduleSms", body, MESSAGING_OP_SCHEDULE_SMS_UPDATE,
            [this, message, callback](const Uplink& p) {
                AsyncSetScheduleSmsCallBack(p, message, callback, MESSAGING_OP_SCHEDULE_SMS_UPDATE);
            },
            callback);
        return 0;
    }

    // Shared by creating and updating. The record is taken by value because id, type and version
    // from the answer are written into it before it is stored.
    void AsyncSetScheduleSmsCallBack(const Uplink& package, CScheduleSmsMessage record,
                                     const SmsCallback& callback, unsigned operation) {
        CAsyncSmsResult result;
        const int code = OutcomeCode(package);
        result.SetStatusCode(operation, ASYNC_KIND_PELQ, code);
        const auto* response = package.response.get();
        const auto& xml = response ? response->GetXmlBody() : nullptr;
        // Without an XML body there is nothing to read beyond the status code, which has already
        // been set.
        if (!xml) {
            if (callback) callback(result);
            return;
        }
        const CXmlElement* root = xml->RootElement();
        if (!root || !root->FirstChild()) {
            // A document without content replaces the received code with 1, so even a 200 is
            // reported as a failure here.
            result.SetStatusCode(operation, ASYNC_KIND_PELQ, 1);
            ClientLogger::BizError(L"ScheduleSmsList.Set.XML", L"XML element missing",
                                   response->GetBody());
            if (callback) callback(result);
            return;
        }
        // With another document element results is null, and the lookups below then read as
        // absent.
        const CXmlElement* results = root->Value() == L"results" ? root : nullptr;
        if (code == 486) {
            result.SetErrorReason(
                ScheduleErrorReason(Attribute(Child(results, L"error"), L"reason")));
        } else if (code == 200) {
            result.SetOk();
            const CXmlElement* list = Child(results, L"schedule-sms-list");
            const CXmlElement* sms = Child(list, L"schedule-sms");
            // The version comes from the surrounding list and the id from the message element. The
            // emplace below leaves an entry with the same id untouched, which is why an updated
            // message keeps its old content in the map for now.
            if (sms) {
                record.m_id = Attribute(sms, L"id");
                int type = 0;
                sms->GetAttributeInt(L"type", type);
                record.m_type = static_cast<char>(type);
                record.m_version = Attribute(list, L"version");
                result.m_values[CAsyncSmsResult::ID] = record.m_id;
                // An update shows in the map at the next refresh.
                if (!record.m_id.empty()) m_schedule.emplace(record.m_id, record);
            }
        }
        if (callback) callback(result);
    }

    int AsyncDeleteScheduleSms(const std::vector<std::wstring>& ids, const SmsCallback& callback) {
        SendSchedule(
            L"SSDeleteScheduleSms", IdListBody(ids, 0, ids.size()),
            MESSAGING_OP_SCHEDULE_SMS_DELETE,
            [this, callback](const Uplink& package) {
                CAsyncSmsResult result;
                const CXmlElement* list = nullptr;
                // The ids to erase are taken from the answer, not from the request, so messages
                // the service does not list as deleted stay in the map. A 200 without a list is
                // still reported as OK.
                if (ReadScheduleList(package, MESSAGING_OP_SCHEDULE_SMS_DELETE, result, list)) {
                    for (const CXmlElement* s = Child(list, L"schedule-sms"); s;
                         s = Next(s, L"schedule-sms"))
                        m_schedule.erase(Attribute(s, L"id"));
                }
                if (callback) callback(result);
            },
            callback);
        return 0;
    }

    // Takes a schedule answer's outcome into `result` (OK on a 200) and tells whether it was a
    // 200; `list` is then the answer's <schedule-sms-list>, null when the answer has none.
    static bool ReadScheduleList(const Uplink& package, int operation, CAsyncSmsResult& result,
                                 const CXmlElement*& list) {
        const int code = OutcomeCode(package);
        result.SetStatusCode(operation, ASYNC_KIND_PELQ, code);
        list = nullptr;
        if (code != 200) return false;
        result.SetOk();
        // Reading package.response needs no check: OutcomeCode gives 200 only for a received
        // answer that has a response.
        list = Child(ResultsOf(*package.response, nullptr), L"schedule-sms-list");
        return true;
    }

    // Covers the half-open range from "from" up to but not including "to", which must not exceed
    // ids.size(). Used for deleting all given ids and for asking for one page of details.
    static std::wstring IdListBody(const std::vector<std::wstring>& ids, size_t from, size_t to) {
        std::wstring body;
        qzsys::xml::CXmlTextWriter w(&body);
        w.WriteStartElement(L"args");
        w.WriteStartElement(L"schedule-sms-list");
        for (size_t i = from; i < to; ++i) {
            w.WriteStartElement(L"schedule-sms");
            w.WriteAttributeString(L"id", ids[i]);
            w.WriteEndElement();
        }
        w.WriteEndElement();
        w.WriteEndElement();
        return body;
    }

    // First step of a refresh. Sending the version we hold lets AsyncGetScheduleSmsIdCallBack
    // compare it with the one that comes back.
    int AsyncGetScheduleSms(const SmsCallback& callback) {
        std::wstring body;
        {
            qzsys::xml::CXmlTextWriter w(&body);
            w.WriteStartElement(L"args");
            w.WriteStartElement(L"schedule-sms-list");
            // "0" is sent as empty text, the same as before the first refresh, when no version is
            // known.
            w.WriteAttributeString(L"version", m_version == L"0" ? std::wstring() : m_version);
            w.WriteEndElement();
            w.WriteEndElement();
        }
        SendSchedule(
            L"SSGetScheduleSmsList", body, MESSAGING_OP_SCHEDULE_SMS_LIST,
            [this, callback](const Uplink& p) { AsyncGetScheduleSmsIdCallBack(p, callback); },
            callback);
        return 0;
    }

    void AsyncGetScheduleSmsIdCallBack(const Uplink& package, const SmsCallback& callback) {
        CAsyncSmsResult result;
        const CXmlElement* list = nullptr;
        if (ReadScheduleList(package, MESSAGING_OP_SCHEDULE_SMS_LIST, result, list)) {
            const std::wstring version = Attribute(list, L"version");
            // A new version replaces the map. The entries made here carry just id and type; text,
            // receivers and time follow with the detail pages. With an unchanged or missing
            // version the current entries stay.
            if (list && !version.empty() && version != m_version) {
                m_version = version;
                m_schedule.clear();
                int pageSize = 0;
                // Without the attribute the page size of an earlier answer stays in force.
                if (list->GetAttributeInt(L"page-size", pageSize)) m_pageSize = pageSize;
                for (const CXmlElement* s = Child(list, L"schedule-sms"); s;
                     s = Next(s, L"schedule-sms")) {
                    CScheduleSmsMessage record;
                    record.m_id = Attribute(s, L"id");
                    int type = 0;
                    if (s->GetAttributeInt(L"type", type)) record.m_type = static_cast<char>(type);
                    if (!record.m_id.empty()) m_schedule.emplace(record.m_id, record);
                }
            }
        }
        if (!result.IsOK()) {
            if (callback) callback(result);
            return;
        }
        // A fixed copy of the ids, shared by the page requests, so the paging keeps its place even
        // if the map changes between two answers. Details are requested for unchanged entries too.
        std::vector<std::wstring> ids;
        ids.reserve(m_schedule.size());
        for (const auto& [id, record] : m_schedule) ids.push_back(id);
        // Nothing is scheduled, so the refresh is finished, and the callback gets the OK result
        // without a further request.
        if (ids.empty()) {
            if (callback) callback(result);
            return;
        }
        AsyncGetScheduleSmsInfo(std::make_shared<std::vector<std::wstring>>(std::move(ids)), 0,
                                callback);
    }

    size_t PageSize() const {
        // A page size below 1 would ask for the same page for ever.
        return m_pageSize >= 1 ? static_cast<size_t>(m_pageSize)
                               : static_cast<size_t>(CSmsManager::kDefaultSchedulePageSize);
    }

    // Asks for one page starting at index. With 25 ids and a page size of 10 the requests cover 0
    // to 9, 10 to 19 and 20 to 24; the minimum shortens the last one.
    void AsyncGetScheduleSmsInfo(const std::shared_ptr<std::vector<std::wstring>>& ids,
                                 size_t index, const SmsCallback& callback) {
        const size_t end = std::min(ids->size(), index + PageSize());
        SendSchedule(
            L"SSGetScheduleSms", IdListBody(*ids, index, end), MESSAGING_OP_SCHEDULE_SMS_LIST,
            [this, ids, index, callback](const Uplink& p) {
                AsyncGetScheduleSmsInfoCallBack(p, ids, index, callback);
            },
            callback);
    }

    // Requests the next page after a good one, so the callback runs once, with the result of the
    // final page. A failed page, or a 200 without a list, ends the paging there; entries already
    // read stay in the map.
    void AsyncGetScheduleSmsInfoCallBack(const Uplink& package,
                                         const std::shared_ptr<std::vector<std::wstring>>& ids,
                                         size_t index, const SmsCallback& callback) {
        CAsyncSmsResult result;
        const CXmlElement* list = nullptr;
        if (ReadScheduleList(package, MESSAGING_OP_SCHEDULE_SMS_LIST, result, list) && list) {
            ParseScheduleSmsInfo(*list);
            const size_t next = index + PageSize();
            if (next < ids->size()) {
                AsyncGetScheduleSmsInfo(ids, next, callback);
                return;
            }
        }
        if (callback) callback(result);
    }

    void ParseScheduleSmsInfo(const CXmlElement& list) {
        for (const CXmlElement* s = Child(&list, L"schedule-sms"); s;
             s = Next(s, L"schedule-sms")) {
            const std::wstring version = Attribute(s, L"version");
            const std::wstring id = Attribute(s, L"id");
            if (id.empty()) continue;
            // Creates the entry if the map does not have it yet.
            auto& record = m_schedule[id];
            record.m_id = id;
            // The same version means the details are already held. An entry fresh from the id list
            // has no version, so its details are read, while an element without a version is
            // skipped.
            if (version.empty() || (!record.m_version.empty() && version == record.m_version))
                continue;
            record.m_version = version;
            qzsys::_QzDateTime local;
            // A send time that cannot be read leaves the earlier one in place.
            if (CSmsManager::ScheduleTimeFromUtcText(Attribute(s, L"send-time"), local))
                record.m_sendTime = local;
            int type = 0;
            if (s->GetAttributeInt(L"type", type)) record.m_type = static_cast<char>(type);
            record.m_text = Text(Child(s, L"message"));
            // The record may hold receivers from an older version; without clearing, the new ones
            // would be added to them.
            record.m_receivers.clear();
            for (const CXmlElement* r = Child(Child(s, L"receivers"), L"receiver"); r;
                 r = Next(r, L"receiver"))
                record.m_receivers.push_back(Attribute(r, L"uri"));
        }
    }

    // Asks whether one more scheduled SMS is allowed. Reaching the limit is a valid answer and not
    // an error: 200 gives EXCEEDSLIMIT "0", and 486 with "sms-non-send-limit" gives "1", both with
    // an OK result. A 486 for another reason is logged and keeps its status code.
    int AsyncQueryScheduleSmsExceedsLimit(const SmsCallback& callback) {
        SendSchedule(
            L"SSQueryScheduleSmsQuota", std::wstring(), MESSAGING_OP_SCHEDULE_SMS_QUOTA,
            [callback](const Uplink& package) {
                CAsyncSmsResult result;
                const int code = OutcomeCode(package);
                result.SetStatusCode(MESSAGING_OP_SCHEDULE_SMS_QUOTA, ASYNC_KIND_PELQ, code);
                if (code == 200) {
                    result.SetOk();
                    result.m_values[CAsyncSmsResult::EXCEEDSLIMIT] = L"0";
                } else if (code == 486) {
                    const std::wstring reason = Attribute(
                        Child(ResultsOf(*package.response, nullptr), L"error"), L"reason");
                    if (reason == L"sms-non-send-limit") {
                        result.SetOk();
                        result.m_values[CAsyncSmsResult::EXCEEDSLIMIT] = L"1";
                        ClientLogger::BizError(L"ScheduleSms.Quota.Query",
                                               L"\u8FBE\u5230\u4E0A\u9650", 1u);
                    } else {
                        ClientLogger::BizError(L"ScheduleSms.Quota.Query", L"SC_486_Error",
                                               static_cast<unsigned>(result.GetStatusCode()));
                    }
                }
                if (callback) callback(result);
            },
            callback);
        return 0;
    }

    // Known scheduled messages by id. An entry can be incomplete between the id list and its
    // detail page.
    CSmsManager::ScheduleSmsMap m_schedule;
    // Version of the list that m_schedule was last filled from; empty until the first refresh
    // succeeds.
    std::wstring m_version;
    // Page size from the service; 0 until one was received, for which PageSize uses the default.
    int m_pageSize = 0;
    CSmsManager::PGroupFinder m_pgroupFinder;
};

CSmsManager::CSmsManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSmsManager::~CSmsManager() = default;

int CSmsManager::AsyncSendSms(const std::wstring& uri, const std::wstring& content, bool longSms,
                              SmsCallback callback) {
    return GetImpl()->AsyncSendSms(uri, content, longSms, callback);
}

// Returns 0 once the list is started, even if the first receiver is refused. That refusal goes to
// the callback, which can then run before this call returns.
int CSmsManager::AsyncSendSms(const std::vector<std::wstring>& uris, const std::wstring& content,
                              bool longSms, SmsCallback callback) {
    if (uris.empty() || content.empty()) return -5;
    GetImpl()->AsyncSendSmsList(uris, 0, content, longSms, callback);
    return 0;
}

// A reference to the live map: later answers change it, and a refresh may clear it, so iterators
// should not be kept across requests.
const CSmsManager::ScheduleSmsMap& CSmsManager::GetScheduleSmsMap() const {
    return GetImpl()->m_schedule;
}

int CSmsManager::AsyncSetScheduleSms(const qzsys::_QzDateTime& sendTime,
                                     const std::vector<std::wstring>& receivers,
                                     const std::wstring& text, char type, bool longSms,
                                     SmsCallback callback) {
    return GetImpl()->AsyncSetScheduleSms(sendTime, receivers, text, type, longSms, callback);
}

int CSmsManager::AsyncUpdateScheduleSms(const std::wstring& id, const CScheduleSmsMessage& message,
                                        SmsCallback callback) {
    return GetImpl()->AsyncUpdateScheduleSms(id, message, callback);
}

int CSmsManager::AsyncDeleteScheduleSms(const std::vector<std::wstring>& ids,
                                        SmsCallback callback) {
    return GetImpl()->AsyncDeleteScheduleSms(ids, callback);
}

int CSmsManager::AsyncGetScheduleSms(SmsCallback callback, const std::wstring&) {
    return GetImpl()->AsyncGetScheduleSms(callback);
}

int CSmsManager::AsyncQueryScheduleSmsExceedsLimit(SmsCallback callback) {
    return GetImpl()->AsyncQueryScheduleSmsExceedsLimit(callback);
}

// Milliseconds are cleared because the text has none. At UTC+8, 2024-03-05 09:07:02 local becomes
// "2024-03-05 01:07:02".
std::wstring CSmsManager::ScheduleTimeToUtcText(const qzsys::_QzDateTime& local) {
    qzsys::_QzDateTime fields = local;
    fields.millisecond = 0;
    const qzsys::CPcTime time = qzsys::CPcTime::FromLocalExploded(fields);
    return TwoDigits(kScheduleTimeFormat, time.ToUTCDateTime());
}

// Inverse of ScheduleTimeToUtcText. On false the output is left unchanged, which
// ParseScheduleSmsInfo relies on.
bool CSmsManager::ScheduleTimeFromUtcText(const std::wstring& text, qzsys::_QzDateTime& local) {
    qzsys::_QzDateTime utc;
    wchar_t tail = 0;
    // The final %lc catches text after the seconds: "2024-03-05 01:07:02" converts six fields,
    // while a "Z" at the end makes it seven and the text is rejected.
    if (std::swscanf(text.c_str(), L"%4d-%2d-%2d %2d:%2d:%2d%lc", &utc.year, &utc.month,
                     &utc.day_of_month, &utc.hour, &utc.minute, &utc.second, &tail) != 6)
        return false;
    // The scan checks digits, not ranges, so month 13 or hour 24 has to be caught here. Second 60
    // is let through for leap seconds.
    if (utc.month < 1 || utc.month > 12 || utc.day_of_month < 1 || utc.day_of_month > 31 ||
        utc.hour < 0 || utc.hour > 23 || utc.minute < 0 || utc.minute > 59 || utc.second < 0 ||
        utc.second > 60)
        return false;
    local = qzsys::CPcTime::FromUTCExploded(utc).ToLocalDateTime();
    return true;
}

// Needed before group messages can be sent; until a finder is set, AsyncSendSms returns -5 for
// group addresses.
void CSmsManager::SetPGroupFinder(PGroupFinder finder) {
    GetImpl()->m_pgroupFinder = std::move(finder);
}

}  // namespace qzbiz
