// The own profile through the client interface.
#include "qzlib/QzProfile.h"

#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/AccountData.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzsys/TxtUtil.h"

namespace {

using qzlib::find_session;
using qzlib::guarded;
using qzlib::text_or_empty;
namespace txt = qzsys::txtutil;

// Success reads as 0 whatever code the result carries.
int32_t StatusOf(const qzbiz::CAsyncResult& result) {
    return result.IsOK() ? 0 : result.GetStatusCode();
}

// ---- the own profile as a record ----

int32_t RegionPart(const std::wstring& part) {
    int32_t value = 0;
    // Text that does not parse as a number counts as 0, even if the parser touched the value
    // before it failed.
    return txt::try_parse_wcs_to_val(part, value) ? value : 0;
}

// The match is exact, including case; any other carrier text gives 0.
uint8_t CarrierCode(const std::wstring& carrier) {
    if (carrier == L"CORVANE") return 1;
    if (carrier == L"TAMREL") return 2;
    return 0;
}

// The text fields point into the user's own strings and nothing is copied, so the record is usable
// only while that user lives and those strings stay unchanged. Both public readers share this
// function and differ in the carrier flag.
void FillUserInfo(const qzbiz::CUser& user, _QzUserInfo& info, bool withCarrier) {
    // Resetting first gives the fields skipped below, such as month, day and the carrier data, a
    // defined value instead of what the record held before.
    info = _QzUserInfo();
    info.uniqueId = user.GetUniqueId().c_str();
    info.sid = user.GetSid().c_str();
    // A user may have no address object yet; the text is then empty, not null.
    info.uri = user.GetUri() ? user.GetUri()->GetRaw().c_str() : L"";
    info.mobileNo = user.GetMobileNo().c_str();
    info.nickname = user.GetNickName().c_str();
    info.impresa = user.GetMoodPhrase().c_str();
    info.vipLevel = user.GetVipLevel();
    info.name = user.GetName().c_str();
    info.gender = user.GetGender();
    info.bloodType = user.GetBloodType();
    info.birthdayValid = user.IsBirthDateValid() ? 1 : 0;
    info.birthYear = user.GetBirthDate().year;
    // The year is copied even for a birth date that is not valid, while month and day are filled
    // only for a valid one. Readers must look at birthdayValid before using the date.
    if (info.birthdayValid) {
        info.birthMonth = user.GetBirthDate().month;
        info.birthDay = user.GetBirthDate().day;
    }
    for (int i = 0; i < 3; ++i) {
        info.userRegion[i] = RegionPart(user.GetUserRegion().m_parts[i]);
        info.carrierRegion[i] = RegionPart(user.GetCarrierRegion().m_parts[i]);
    }
    info.nation = user.GetUserNationality().c_str();
    info.province = user.GetProvince().c_str();
    info.city = user.GetCity().c_str();
    info.company = user.GetCompany().c_str();
    info.companyWebsite = user.GetCompanyHomePage().c_str();
    info.jobTitle = user.GetJobTitle().c_str();
    info.workEmail = user.GetWorkEmail().c_str();
    info.workPhone = user.GetWorkPhone().c_str();
    info.scoreThird = user.GetScoreInfo().m_value;
    info.scoreSecond = user.GetScoreInfo().m_level;
    info.scoreFirst = user.GetScoreInfo().m_levelScore;
    // Only question type 1 is passed on as 1; every other value becomes 0.
    info.pwdQuestion = user.GetPasswordQuestion() == 1 ? 1 : 0;
    if (withCarrier) {
        info.carrierCode = CarrierCode(user.GetCarrier());
        // Keeps the low byte only, so a status of 0x102 arrives as 2.
        info.carrierStatus = static_cast<uint8_t>(user.GetCarrierStatus() & 0xff);
        info.saveXenoMsg = user.GetSaveStrangerMessages();
    }
}

// Points every text at one static empty literal, so a callback can read the texts of a failed
// request without null checks and nothing has to be freed.
_QzUserInfo EmptyUserInfo() {
    _QzUserInfo info;
    const wchar_t* empty = L"";
    info.uniqueId = info.sid = info.uri = info.mobileNo = info.nickname = info.impresa = empty;
    info.name = info.company = info.companyWebsite = info.jobTitle = info.workEmail = empty;
    info.workPhone = empty;
    info.nation = info.province = info.city = empty;
    return info;
}

}  // namespace

extern "C" {

// The account is filled from the arguments, not from the session, because no sign-in has to have
// happened. The answer arrives later through the callback.
int QzNavGetPersonalInfo(_QzAsyncArgs args, const wchar_t* mobileNo, const wchar_t* passwordDigest,
                         QzUserInfoCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return -2;
    qzbiz::TAccountData account;
    account.m_mobileNo = text_or_empty(mobileNo);
    account.m_passwordDigest = text_or_empty(passwordDigest);
    account.m_idType = qzbiz::ACCOUNT_ID_MOBILE_NO;
    account.m_presence = 0;
    // The completion holds the session weakly, so a pending request does not keep a closed agent
    // alive.
    std::weak_ptr<qzbiz::CSession> weak = session;
    return guarded(L"QzNavGetPersonalInfo", [&]() {
        session->GetUserManager().AsyncHttpGetUserInfo(
            account, [weak, args, callback](const qzbiz::CAsyncResult& result) {
                if (!callback) return;
                // The captured arguments are const inside this lambda, so the result goes into a
                // copy.
                _QzAsyncArgs out = args;
                out.result = StatusOf(result);
                _QzUserInfo info = EmptyUserInfo();
                // The lock is held until the callback returns. That keeps the session alive while
                // the callback reads texts that point into its user.
                auto alive = weak.lock();
                if (result.IsOK() && alive && alive->IsInitialized()) {
                    FillUserInfo(*alive->GetUserManager().GetCurrentUser(), info, false);
                }
                callback(out, info);
            });
        // 0 says only that the request was handed over without an exception; its outcome comes in
        // the callback's result.
        return 0;
    });
}

// ---- own profile ----

_QzUserInfo* QzQueryPersonalInfo(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    _QzUserInfo* info = nullptr;
    guarded(L"QzQueryPersonalInfo", [&]() {
        // The record stays in a unique_ptr until it is filled. If filling throws, it is freed,
        // info stays null and guarded swallows the exception, so null is the one sign of failure.
        auto record = std::make_unique<_QzUserInfo>();
        FillUserInfo(*session->GetUserManager().GetCurrentUser(), *record, true);
        info = record.release();
        return 0;
    });
    return info;
}

// Frees the record alone, as its texts belong to the user. Null is allowed, since delete ignores
// it.
void QzFreePersonalInfo(_QzUserInfo* info) { delete info; }

}  // extern "C"
