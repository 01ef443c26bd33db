// SMS to any mobile number, once the service has confirmed that the account
// may send them.
//
// A manager of the session (BizManagerBase.h), built and destroyed by the
// session, which gives it no initialisation step. Contract:
// - Main (business) thread only: every operation and every answer; no lock.
// - A send made before the ability is confirmed waits, with the others, for
//   the one "O" "DirectSMS" query on its way; they then go out in the order
//   they were made. Every send calls its callback exactly once with the final
//   outcome (status, error reason), also when its query is refused (the
//   query's status) or it is dropped because the password must change; only
//   the destruction of the manager drops waiting sends without a call.
// - A 422 makes the service ask for a new ability query; a send is sent
//   again after one at most kMaxAbilityRetries times, then it fails with 422.
// - A list send is judged per number: the numbers the service accepted are
//   saved, the call reports the first number it refused.
// - Provisional answers are never outcomes.
#pragma once

#include <boost/signals2/signal.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CContact;
class CDirectSmsManagerImpl;

enum EQueryDSmsAbilityStatus {
    QUERY_DSMS_ABILITY_UNCONFIRMED = 0,
    QUERY_DSMS_ABILITY_CONFIRMED = 1,
    QUERY_DSMS_ABILITY_QUERYING = 2,
};

// The error reason of a refused direct SMS.
enum EDirectSmsErrorReason {
    DSMS_ERROR_NONE = 0,
    DSMS_ERROR_DAILY_LIMIT = 1,
    DSMS_ERROR_MONTHLY_LIMIT = 2,
    DSMS_ERROR_MINUTE_LIMIT = 3,
    DSMS_ERROR_HOUR_LIMIT = 4,
};

class CDirectSmsManager : public biz_manager_base<CDirectSmsManager, CDirectSmsManagerImpl> {
public:
    using SendCallback = std::function<void(unsigned status, unsigned errorReason)>;
    using AbilityChangedSignal = boost::signals2::signal<void(bool)>;
    using PasswordChangeRequiredSignal = boost::signals2::signal<void()>;

    // How often one send follows the service's 422 into a new ability query.
    static constexpr int kMaxAbilityRetries = 3;

    CDirectSmsManager(int agentId, CSession* session);
    ~CDirectSmsManager() override;

    void AsyncSendDirectSms(const std::wstring& mobileNo, const std::wstring& text, bool longSms,
                            SendCallback callback);
    void AsyncSendDirectSms(const std::vector<std::wstring>& mobileNos, const std::wstring& text,
                            bool longSms, SendCallback callback);
    // True at once (nothing asked, no call) when the ability is confirmed.
    bool AsyncQueryDSmsAbility(AsyncCallback callback);

    std::shared_ptr<CContact> FindOrCreateReceiverByMobileNo(const std::wstring& mobileNo);
    // The SMS segments a text needs (UTF-16 units, as the service counts).
    static int SplitedCount(const std::wstring& text, bool longSms);

    bool GetDirectSmsAbility() const;
    EQueryDSmsAbilityStatus GetDirectSmsAbilityStatus() const;
    void SetDirectSmsAbilityStatus(EQueryDSmsAbilityStatus status);

    AbilityChangedSignal& GetAbilityChangedSignal();
    PasswordChangeRequiredSignal& GetPasswordChangeRequiredSignal();
};

}  // namespace qzbiz
