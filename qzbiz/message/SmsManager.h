// SMS to contacts, to the own phone and to personal groups, one receiver or a
// list of them, and the scheduled SMS that the service keeps and sends later.
//
// A manager of the session (BizManagerBase.h), built and destroyed by the
// session, which gives it no initialisation step. Contract:
// - Main (business) thread only: every operation and every answer handler;
//   no lock. It only sends on the signed-in connection and hears its answers.
// - Every operation that returns 0 calls its callback exactly once with the
//   final outcome: provisional answers are never reported. A list send calls
//   back once, at its end or at the first receiver that failed ("Index").
// - An operation that returns -5 (empty receiver or text, a group no personal
//   group has) sends nothing and never calls back.
// - Every SMS the service accepts (200, 280) is saved in the history once;
//   refused ones (403, 486, 488, ...) are failures and are not saved.
// - Answer bodies come from outside: a missing, malformed or element-less
//   document is a failure or changes nothing; nothing throws out of a handler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"
#include "qzprotocol/PelqConnection.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

class CParticipant;
class CSmsManagerImpl;

// The operations of this manager's status codes.
enum EMessagingOperation {
    MESSAGING_OP_SCHEDULE_SMS_LIST = 3201,
    MESSAGING_OP_SCHEDULE_SMS_UPDATE = 3203,
    MESSAGING_OP_SCHEDULE_SMS_DELETE = 3204,
    MESSAGING_OP_SEND_SMS = 3205,
    MESSAGING_OP_SCHEDULE_SMS_CREATE = 3206,
    MESSAGING_OP_SCHEDULE_SMS_QUOTA = 3207,
    MESSAGING_OP_SEND_DIRECT_SMS = 3209,
    MESSAGING_OP_DIRECT_SMS_ABILITY = 3212,
};

class CAsyncResultEx : public CAsyncResult {
public:
    int GetErrorReason() const { return m_errorReason; }
    void SetErrorReason(int reason) { m_errorReason = reason; }

private:
    int m_errorReason = 0;
};

class CAsyncSmsResult : public CAsyncResultEx {
public:
    static constexpr const wchar_t* INDEX = L"Index";
    static constexpr const wchar_t* ID = L"Id";
    static constexpr const wchar_t* EXCEEDSLIMIT = L"ExceedsLimit";

    std::map<std::wstring, std::wstring> m_values;
};

using SmsCallback = std::function<void(const CAsyncSmsResult&)>;

// Why a send was refused (the error reason of a 486).
enum ESmsErrorReason { SMS_ERROR_NONE = 0, SMS_ERROR_DAILY_LIMIT = 1, SMS_ERROR_MONTHLY_LIMIT = 2 };

// Why a scheduled SMS was refused.
enum EScheduleSmsErrorReason {
    SCHEDULE_SMS_ERROR_SEND_TIME = 1,
    SCHEDULE_SMS_ERROR_DAILY_LIMIT = 2,
    SCHEDULE_SMS_ERROR_MONTHLY_LIMIT = 3,
    SCHEDULE_SMS_ERROR_NON_SEND_LIMIT = 4,
    SCHEDULE_SMS_ERROR_RECEIVER_LIMIT = 5,
    SCHEDULE_SMS_ERROR_TIME_RANGE = 6,
};

// A list send that stopped at a receiver that cannot be sent to (a group URI
// of no personal group) reports this detail of kind 3.
constexpr int kSmsNoSuchGroup = 5;

// One scheduled SMS as the service keeps it.
class CScheduleSmsMessage {
public:
    CScheduleSmsMessage() = default;
    CScheduleSmsMessage(const CScheduleSmsMessage&) = default;
    CScheduleSmsMessage& operator=(const CScheduleSmsMessage&) = default;
    virtual ~CScheduleSmsMessage() = default;

    std::wstring m_text;
    std::vector<std::wstring> m_receivers;
    qzsys::_QzDateTime m_sendTime{};  // local calendar fields
    std::wstring m_id;
    std::wstring m_version;
    char m_type = 0;  // 0 and 1 go to the service; other values stay local
};

class CSmsManager : public biz_manager_base<CSmsManager, CSmsManagerImpl> {
public:
    using ScheduleSmsMap = std::map<std::wstring, CScheduleSmsMessage>;
    // The personal group of a URI, or empty (the personal-group manager's lookup).
    using PGroupFinder = std::function<std::shared_ptr<CParticipant>(const std::wstring&)>;

    // Until the service gives one, and in place of one below 1.
    static constexpr int kDefaultSchedulePageSize = 20;

    CSmsManager(int agentId, CSession* session);
    ~CSmsManager() override;

    int AsyncSendSms(const std::wstring& uri, const std::wstring& content, bool longSms,
                     SmsCallback callback);
    int AsyncSendSms(const std::vector<std::wstring>& uris, const std::wstring& content,
                     bool longSms, SmsCallback callback);

    // Scheduled SMS.
    const ScheduleSmsMap& GetScheduleSmsMap() const;
    int AsyncSetScheduleSms(const qzsys::_QzDateTime& sendTime,
                            const std::vector<std::wstring>& receivers, const std::wstring& text,
                            char type, bool longSms, SmsCallback callback);
    int AsyncUpdateScheduleSms(const std::wstring& id, const CScheduleSmsMessage& message,
                               SmsCallback callback);
    int AsyncDeleteScheduleSms(const std::vector<std::wstring>& ids, SmsCallback callback);
    int AsyncGetScheduleSms(SmsCallback callback, const std::wstring& unused = {});
    int AsyncQueryScheduleSmsExceedsLimit(SmsCallback callback);
    // No local store exists: both do nothing.
    int LoadScheduleSmsFromLocal() { return 0; }
    int SaveScheduleSmsToLocal() { return 0; }

    // The "send-time" text of a local time: the same instant in UTC.
    static std::wstring ScheduleTimeToUtcText(const qzsys::_QzDateTime& local);
    // The local time of a "send-time" text; false when it is no such text.
    static bool ScheduleTimeFromUtcText(const std::wstring& text, qzsys::_QzDateTime& local);

    // Seam until the personal-group manager offers its lookup: without a
    // finder no personal group is known.
    void SetPGroupFinder(PGroupFinder finder);
};

}  // namespace qzbiz
