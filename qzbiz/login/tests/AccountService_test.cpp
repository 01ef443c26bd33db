// The account periphery end to end against the loopback service, after a real sign-in: the
// other endpoints the service announces, temporary passwords, the own profile over Pelq and
// HTTPS, the account web operations, the weather and what reaches the logs. The service
// checks each request as the wire has it and records what arrived; the tests read those
// records with python (urllib.parse, xml.etree).
#include <filesystem>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/MultiClientManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/login/tests/ServiceSignIn.h"
#include "qzsys/ClientLogger.h"

namespace service_test {
namespace {

using namespace qzbiz;

// Adds short access to the managers of the signed-in session, and helpers that send a profile
// update and read it back from the service's records. The weather fixture further down builds on
// it.
class AccountServiceThreaded : public CServiceSignInTest {
protected:
    CUserManager& Users() { return session_.GetUserManager(); }
    CAccountManager& Accounts() { return session_.GetAccountManager(); }
    // The current user is looked up anew on each call. The tests copy it into a CUser before
    // editing, so that the original keeps the values to compare with.
    CUser& Me() { return *Users().GetCurrentUser(); }
    // The last own-profile update as the service got it, canonical.
    std::string LastUpdate() { return Canon(FromLast("set_user_info", "r['body']")); }
    // Sends an edited copy of the current user; the tests below expect only the differences in the
    // request.
    int Update(const CUser& edited) {
        return Once<CAsyncResult>(
                   [&](AsyncCallback cb) { Users().AsyncPelqUpdateUserInfo(edited, cb); })
            .GetStatusCode();
    }
    // Here the caller's flags choose which group of values is meant, 2 for the privacy items and 4
    // for the SMS hours in the tests below.
    int Update(const _QzPersonalInfoInput& input) {
        return Once<CAsyncResult>(
                   [&](AsyncCallback cb) { Users().AsyncPelqUpdateUserInfo1(input, cb); })
            .GetStatusCode();
    }
    // The text value `name` of a reply of the service.
    std::string Reply(const std::string& line, const std::string& name) {
        return CLoginService::Field(Ok(line), name);
    }
};

// Announcements are pushed by the service, so the test waits for their effect, while each
// temporary password is asked for and answered through a callback.
TEST_F(AccountServiceThreaded, EndpointAnnouncementsAndTemporaryPasswords) {
    SignIn();
    CMultiClientManager& multi = session_.GetMultiClientManager();
    // The name after the account is the session's own endpoint, followed by one JSON object per
    // device. Three devices are announced but ph-2 has no device-caps, so the list settles at two.
    Ok("endpoints " + kAlice +
       R"( pc-1 {"device-id":"pc-1","device-type":"PC","device-caps":"ff"})"
       R"( {"device-id":"ph-2","device-type":"PHONE"})"
       R"( {"device-id":"web-3","device-type":"WEB","device-caps":"1"})");
    // A fatal check, because the lines below index the first two entries.
    ASSERT_TRUE(RunUntil([&] { return multi.GetEndpoints().size() == 2; }));
    EXPECT_EQ(multi.GetSelfEndpoint(), L"pc-1");
    EXPECT_EQ(multi.GetEndpoints()[0].m_deviceId, L"pc-1");
    EXPECT_EQ(multi.GetEndpoints()[1].m_deviceCaps, L"1") << "the one without caps is skipped";
    // An announcement without devices replaces the list and doesn't add to it, so the two earlier
    // entries must go.
    Ok("endpoints " + kAlice + " pc-9");
    ASSERT_TRUE(RunUntil([&] { return multi.GetSelfEndpoint() == L"pc-9"; }));
    EXPECT_TRUE(multi.GetEndpoints().empty());

    struct Got {
        int code = -1;
        std::wstring password;
    };
    // Asks for one temporary password and waits for the callback. The extra settling gives a
    // repeated callback time to arrive before the count is checked.
    auto temp = [&] {
        Got got;
        int runs = 0;
        multi.GetTempPwd([&](const CAsyncResult& r, const std::wstring& p) {
            ++runs;
            got = {r.GetStatusCode(), p};
        });
        EXPECT_TRUE(RunUntil([&] { return runs > 0; }));
        Settle(5);
        EXPECT_EQ(runs, 1);
        return got;
    };
    const Got first = temp();
    EXPECT_EQ(first.code, 0);
    ASSERT_FALSE(first.password.empty());
    // The password handed to the callback is compared with the one the service recorded for this
    // request.
    EXPECT_EQ(FromLast("temp_pwd", "r['password']"), U8(first.password));
    EXPECT_NE(temp().password, first.password) << "each request gets a fresh one";

    // Bad bodies and refusals complete once with their codes.
    Ok("fault " + kAlice + R"( GetTempPwd {"status":200,"body":"not xml"} 486 )" +
       R"({"status":200,"body":"<results/>"})");
    EXPECT_EQ(temp().code, Code(2001, 2, 1));
    EXPECT_EQ(temp().code, Code(2001, 2, 486));
    const Got empty = temp();
    // Code 0 doesn't promise a password: a reply without one succeeds with an empty text, so
    // callers need to look at both.
    EXPECT_EQ(empty.code, 0);
    EXPECT_TRUE(empty.password.empty());
}

// Each step edits one thing, sends it, and compares the recorded body with the smallest document
// that expresses the change.
TEST_F(AccountServiceThreaded, OwnProfileOverPelqSendsOnlyWhatChanged) {
    SignIn();
    EXPECT_EQ(Me().GetNickName(), L"Alice");
    // A change made elsewhere arrives with the fetch (a newer version).
    Ok("profile " + kAlice + R"( {"nickname": "Ally", "company": "Corvane & Co"})");
    // The change was made at the service only, so the session can learn the new nickname and
    // company from nothing but this fetch.
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  Users().AsyncPelqGetUserInfo(cb);
              }).GetStatusCode(),
              0);
    EXPECT_EQ(FromLast("get_personal_info", "r['account']"), kAlice);
    EXPECT_EQ(Me().GetNickName(), L"Ally");
    EXPECT_EQ(Me().GetCompany(), L"Corvane & Co");

    // The edit goes into a copy. Changing Me() itself would leave no difference to the current
    // user, and so nothing to send.
    CUser nick(Me());
    // These characters have a meaning in markup, so the value has to be escaped in the request and
    // come back unchanged.
    nick.SetNickName(L"Al <&> \"x\"");
    EXPECT_EQ(Update(nick), 0);
    EXPECT_EQ(LastUpdate(),
              Canon(R"(<args><userinfo><personal nickname="Al &lt;&amp;&gt; &quot;x&quot;"/>)"
                    R"(</userinfo></args>)"));
    EXPECT_EQ(Me().GetNickName(), L"Al <&> \"x\"") << "the answer's newer version is loaded";
    // The service's own copy is read as well, which shows that the escaping was undone once and
    // not twice.
    EXPECT_EQ(FromJson(service_.Command("account_info " + kAlice), "r['nickname']"),
              "Al <&> \"x\"");

    CUser date(Me());
    // Month and day go out without leading zeros, so this date is written as 1990-1-2.
    date.SetBirthDate(_QzSimpleDate{1990, 1, 2});
    date.SetBirthDateValid(true);
    EXPECT_EQ(Update(date), 0);
    EXPECT_EQ(LastUpdate(), Canon(R"(<args><userinfo><personal birth-date="1990-1-2" )"
                                  R"(birthday-valid="1"/></userinfo></args>)"));
    // Only the validity changes here, so the date that was set before must not be sent again.
    CUser valid(Me());
    valid.SetBirthDateValid(false);
    EXPECT_EQ(Update(valid), 0);
    EXPECT_EQ(LastUpdate(),
              Canon(R"(<args><userinfo><personal birthday-valid="0"/></userinfo></args>)"));

    _QzPersonalInfoInput hours;
    // Flag 4 selects the SMS hours alone, so the members left at their defaults add nothing to the
    // request. The value 2 goes out as 0.02:00:00.
    hours.flags = 4;
    hours.smsOffHours = 2;
    EXPECT_EQ(Update(hours), 0);
    EXPECT_EQ(LastUpdate(), Canon(R"(<args><userinfo><personal sms-online-status="0.02:00:00"/>)"
                                  R"(</userinfo></args>)"));

    // Privacy: unchanged values send no global-permission at all; a changed one its item.
    const CGlobalPermission held = Users().GetGlobalPermission();
    // The seven items are all filled from the held permissions, because an item left at its
    // default could differ from what is held and would then count as a change.
    _QzPersonalInfoInput privacy;
    privacy.flags = 2;
    privacy.birthday = held.GetBirthdayPermission();
    privacy.phone = held.GetPhonePermission();
    privacy.email = held.GetEmailPermission();
    privacy.business = held.GetBusinessPermission();
    privacy.ivr = held.GetIvrPermission();
    privacy.contact = held.GetContactPermission();
    privacy.buddy = held.GetBuddyPermission();
    EXPECT_EQ(Update(privacy), 0);
    // The request is still sent, only with an empty personal element. AsyncUpdateGlobalPermission
    // differs: for unchanged values it sends no request and still reports success.
    EXPECT_EQ(LastUpdate(), Canon("<args><userinfo><personal/></userinfo></args>"));
    // Counted after the update above, which did send a request, so that only the following call
    // can raise the number.
    const std::size_t updates = Records("set_user_info").size();
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  Users().AsyncUpdateGlobalPermission(held, cb);
              }).GetStatusCode(),
              0);
    EXPECT_EQ(Records("set_user_info").size(), updates) << "nothing to change: nothing sent";
    // Picks a value that differs from the held one in any case: 0 becomes 1, and anything else
    // becomes 0.
    privacy.birthday = held.GetBirthdayPermission() == 0 ? 1 : 0;
    EXPECT_EQ(Update(privacy), 0);
    // The changed item is sent alone as name, equals sign, number and semicolon; the six unchanged
    // ones are left out.
    EXPECT_EQ(FromLast("set_user_info", "r['personal']"),
              "{'global-permission': 'birthday=" + std::to_string(privacy.birthday) + ";'}");

    // A refusal changes nothing, here or at the service.
    const std::string before =
        FromJson(service_.Command("account_info " + kAlice), "r['nickname']");
    Ok("fault " + kAlice + " SetUserInfoV4 486");
    CUser refused(Me());
    refused.SetNickName(L"Refused");
    // The second number of a code is 2 for requests over Pelq, as here, and 1 for those over
    // HTTPS.
    EXPECT_EQ(Update(refused), Code(2001, 2, 486));
    EXPECT_EQ(Me().GetNickName(), L"Al <&> \"x\"");
    EXPECT_EQ(FromJson(service_.Command("account_info " + kAlice), "r['nickname']"), before);
}

TEST_F(AccountServiceThreaded, OwnProfileOverHttpsSignsInApartWhenNeeded) {
    // Not signed in, no navigation configuration: the fetch downloads it, signs in on its own
    // and posts with the credential that sign-in handed out.
    Ok("profile " + kAlice + R"( {"job-title": "Lead"})");
    // A copy of the account as the session holds it, for comparing after the fetch has done its
    // own sign-in.
    const TAccountData before = Login().GetLoginAccount();
    // The session isn't signed in, so the account has to be handed to the call.
    const CAsyncResult fetched =
        Once<CAsyncResult>([&](AsyncCallback cb) { Users().AsyncHttpGetUserInfo(Account(), cb); });
    EXPECT_EQ(fetched.GetStatusCode(), 0);
    // One navigation request and one sign-in request: the fetch did both steps itself, and neither
    // of them twice.
    EXPECT_EQ(Records("nav_request").size(), 1u);
    EXPECT_EQ(Records("sso_request").size(), 1u);
    EXPECT_EQ(FromLast("http_personal_get", "r['account']"), kAlice);
    // The fetched profile is loaded into the current user even though the session has not signed
    // in.
    EXPECT_EQ(Me().GetJobTitle(), L"Lead");
    // The sign-in made for the fetch must leave no trace in the session. Address, internal id,
    // credential and sign-in state are each checked, since any of them could make the session look
    // signed in.
    EXPECT_EQ(Login().GetLoginAccount().m_serviceAddress, before.m_serviceAddress);
    EXPECT_EQ(Login().GetLoginAccount().m_internalId, before.m_internalId);
    EXPECT_TRUE(Login().GetTalvexCredential().empty()) << "the session's sign-in is spared";
    EXPECT_FALSE(Login().HasLogon());

    // The session then signs in as ever, and its update posts with its own credential.
    SignIn();
    CUser edited(Me());
    edited.SetCompany(L"Srv & Co");
    // This call takes no account; the record below shows that the service matched the credential
    // to the right one.
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  Users().AsyncHttpUpdateUserInfo(edited, cb);
              }).GetStatusCode(),
              0);
    EXPECT_EQ(FromLast("http_personal_set", "r['account']"), kAlice);
    EXPECT_EQ(Canon(FromLast("http_personal_set", "r['body']")),
              Canon(R"(<args><userinfo><personal company="Srv &amp; Co"/></userinfo></args>)"));
    EXPECT_EQ(Me().GetCompany(), L"Srv & Co");
    EXPECT_EQ(FromJson(service_.Command("account_info " + kAlice), "r['profile']['company']"),
              "Srv & Co");

    // The company in edited is already in the current user by now, yet the request still goes out
    // and its 404 comes back. The same operation over Pelq would have 2 as the second number of
    // the code.
    Ok("account_fault personal_set 404");
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  Users().AsyncHttpUpdateUserInfo(edited, cb);
              }).GetStatusCode(),
              Code(2001, 1, 404));
}

// Follows the whole chain in the order that it depends on: a picture code allows an SMS code, the
// SMS code allows a new account, and a further SMS code allows the password reset.
TEST_F(AccountServiceThreaded, AccountOperationsFromPictureToNewAccountAndPasswordReset) {
    SignIn();
    auto fee = Once<CAsyncGetFeeInfoResult>([&](auto cb) { Accounts().AsyncGetFeeInfo(cb); });
    EXPECT_EQ(fee.GetStatusCode(), 0);
    EXPECT_EQ(fee.m_text, L"Talvex costs nothing & more");
    EXPECT_EQ(fee.m_version, L"3");
    EXPECT_EQ(FromLast("general_info_request", "urllib.parse.parse_qs(r['query'])"),
              "{'T': ['FeeText'], 'p1': ['Imps'], 'p2': ['L']}");
    auto agreement =
        Once<CAsyncGetAgreementResult>([&](auto cb) { Accounts().AsyncGetAgreement(cb); });
    EXPECT_EQ(agreement.GetStatusCode(), 0);
    EXPECT_EQ(agreement.m_agreement, L"You agree <to> the terms.");

    // Returns the picture's id and the text it stands for. The text is asked from the service,
    // because the test can't read it from the picture data.
    auto picture = [&] {
        auto pic = Once<CAsyncGetPicCodeResult>(
            [&](auto cb) { Accounts().AsyncGetPicCode(L"picc-ChineseText", cb); });
        EXPECT_EQ(pic.GetStatusCode(), 0);
        EXPECT_FALSE(pic.m_picc.empty());
        return std::make_pair(pic.m_id, W(Reply("picture_code " + U8(pic.m_id), "code")));
    };
    auto smsCode = [&](const std::wstring& mobile, const std::wstring& id,
                       const std::wstring& code) {
        return Once<CAsyncResult>(
                   [&](auto cb) { Accounts().AsyncGetSmsCode(mobile, id, code, cb); })
            .GetStatusCode();
    };

    // A typed code holding a field separator arrives whole: it is just a wrong code.
    const std::wstring mobile = L"13900000007";
    auto [id, code] = picture();
    EXPECT_EQ(smsCode(mobile, id, code + L"&MobileNo=13900000008"), Code(2504, 1, 401));
    // The form is sorted before comparing, so only names and values count here. The other mobile
    // number must sit inside PicCertCode and not in a field of its own.
    EXPECT_EQ(FromLast("sms_code_request", "sorted(r['form'].items())"),
              "[('MobileNo', '13900000007'), ('PicCertCode', '" + U8(code) +
                  "&MobileNo=13900000008'), ('PicCertSessionId', '" + U8(id) + "')]");
    // The wrong try above didn't use up the picture: the same id works with the right text.
    EXPECT_EQ(smsCode(mobile, id, code), 0);
    const std::wstring sms = W(Reply("sms_code " + U8(mobile), "code"));
    // A fatal check, because the subscription below needs a real code.
    ASSERT_EQ(sms.size(), 6u);

    // Space, ampersand, equals sign and percent sign all need encoding in a form. The password
    // read back from the service below shows that they arrived intact.
    const std::wstring password = L"n p&w=1%";
    auto subscribed = Once<CAsyncSubscribeResult>(
        [&](auto cb) { Accounts().AsyncSubscribe(mobile, password, sms, cb); });
    EXPECT_EQ(subscribed.GetStatusCode(), 0);
    EXPECT_FALSE(subscribed.m_sid.empty());
    EXPECT_EQ(subscribed.m_uri, L"sip:" + subscribed.m_sid + L"@talvex.corvane.example");
    EXPECT_TRUE(subscribed.m_isFresh);
    EXPECT_TRUE(subscribed.m_isFree);
    EXPECT_EQ(subscribed.m_freeEndMonth, L"2027-06");
    // The new account is looked up by the sid that the subscription returned, which ties the
    // result to what the service stored.
    const std::string info = service_.Command("account_info " + U8(subscribed.m_sid));
    EXPECT_EQ(FromJson(info, "r['password'], r['mobile']"), "('n p&w=1%', '13900000007')");
    EXPECT_EQ(FromLast("subscribe_request", "r['form']['OemTag'], r['form']['RequestSource']"),
              "('', 'Client.Pc.RichClient.')");
    // The number has an account now.
    EXPECT_EQ(Once<CAsyncSubscribeResult>([&](auto cb) {
                  Accounts().AsyncSubscribe(mobile, password, sms, cb);
              }).GetStatusCode(),
              Code(2505, 1, 104));

    // The reset takes the SMS code of the number; a wrong one is a defined failure.
    auto reset = [&](const std::wstring& newPassword, const std::wstring& smsText) {
        return Once<CAsyncResult>([&](auto cb) {
                   Accounts().AsyncChangePassword(mobile, newPassword, smsText, cb);
               })
            .GetStatusCode();
    };
    // The code has seven characters while a real one has six, so it can't match by chance. The
    // service's status of -1 becomes detail 1.
    EXPECT_EQ(reset(L"other", L"000000x"), Code(2507, 1, 1)) << "status-code -1";
    // A new picture and a new SMS code are fetched for the reset. The picture's id is used again
    // below, where scripted replies decide the outcome.
    auto [id2, code2] = picture();
    EXPECT_EQ(smsCode(mobile, id2, code2), 0);
    EXPECT_EQ(reset(L"second & pw", W(Reply("sms_code " + U8(mobile), "code"))), 0);
    EXPECT_EQ(FromJson(service_.Command("account_info " + U8(mobile)), "r['password']"),
              "second & pw");

    // Scripted rows: every outcome once, with its code.
    Ok(R"(account_fault sms_code {"status":500,"error":"-104"} 503)");
    EXPECT_EQ(smsCode(mobile, id2, code2), Code(2504, 1, 104));
    EXPECT_EQ(smsCode(mobile, id2, code2), Code(2504, 1, 503));
    // Used up by the next three resets in this order, giving 486 from the body's status, 1 for a
    // body that is no XML, and the HTTP status 500.
    Ok(R"(account_fault update_pwd {"status_code":486} not_xml 500)");
    EXPECT_EQ(reset(L"x", L"1"), Code(2507, 1, 486));
    EXPECT_EQ(reset(L"x", L"1"), Code(2507, 1, 1));
    EXPECT_EQ(reset(L"x", L"1"), Code(2507, 1, 500));
    // Fee and agreement share this queue of faults, so the order of the two calls matters: the fee
    // gets the empty results and ends in 1, the agreement gets the 404.
    Ok(R"(account_fault general_info {"status":200,"body":"<results/>"} 404)");
    EXPECT_EQ(Once<CAsyncGetFeeInfoResult>([&](auto cb) {
                  Accounts().AsyncGetFeeInfo(cb);
              }).GetStatusCode(),
              Code(2501, 1, 1));
    EXPECT_EQ(Once<CAsyncGetAgreementResult>([&](auto cb) {
                  Accounts().AsyncGetAgreement(cb);
              }).GetStatusCode(),
              Code(2502, 1, 404));
}

TEST_F(AccountServiceThreaded, AnAddressTheNavigationLacksCallsBackOnceAtOnce) {
    // This must come before the sign-in, because the sign-in works with the navigation
    // configuration it gets from the service.
    Ok("nav primary omit:sub-service");
    SignIn();
    int runs = 0, code = -1;
    Accounts().AsyncSubscribe(L"13900000001", L"pw", L"1", [&](const CAsyncSubscribeResult& r) {
        ++runs;
        code = r.GetStatusCode();
    });
    EXPECT_EQ(runs, 1) << "before the call returns";
    EXPECT_EQ(code, Code(2505, 1, 1));
    // Gives a late second callback, or a request sent after all, the time to show up before the
    // last two checks.
    Settle(5);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Records("subscribe_request").empty());
}

// The ability bits and the repeat mark belong to the process and not to the session, so the
// fixture sets them up for each test and puts them back afterwards.
class WeatherServiceThreaded : public AccountServiceThreaded {
protected:
    void SetUp() override {
        AccountServiceThreaded::SetUp();
        // A failed assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before the session is used.
        if (HasFatalFailure()) return;
        ability_ = Ability().GetClientConstantAbility();
        // A failed request is repeated only once per process. Without the reset, an earlier test
        // could have used that up and the counts below would depend on the test order.
        CWeatherReportManager::ResetRepeatMark();
        // Stores one list per signal, so the size of signals_ is the number of signals received.
        slot_ = session_.GetWeatherReportManager().GetWeatherReportSignal().connect(
            [this](const std::vector<CWeatherReport>& r) { signals_.push_back(r); });
    }
    void TearDown() override {
        // The slot captures this fixture, so it is cut off before the base class takes the session
        // down.
        slot_.disconnect();
        Ability().SetClientConstantAbility(ability_);
        CWeatherReportManager::ResetRepeatMark();
        AccountServiceThreaded::TearDown();
    }
    static CClientConstantAbility& Ability() {
        return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    }

    uint32_t ability_ = 0;
    boost::signals2::scoped_connection slot_;
    // One entry for each signal in order of arrival; an entry with no reports comes from a request
    // that gave none.
    std::vector<std::vector<CWeatherReport>> signals_;
};

TEST_F(WeatherServiceThreaded, TheSignInAsksForTheWeatherOnlyWithAbilityBit24) {
    // The value has bits 0, 1, 16 and 25 set. Bit 24 would be 0x1000000, which it lacks.
    Ability().SetClientConstantAbility(0x2010003);  // the desktop client's bits
    SignIn();
    // Absence can only be checked after giving the sign-in time to send a request.
    Settle();
    EXPECT_TRUE(Records("weather_request").empty()) << "nothing sent without bit 24";
    EXPECT_TRUE(signals_.empty());
}

TEST_F(WeatherServiceThreaded, TheSignInsReportWithTheDefaultRegionAndOneSignalPerBadBody) {
    // Bit 24 alone, which is enough for the sign-in to ask for the weather.
    Ability().SetClientConstantAbility(0x1000000);
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return !signals_.empty(); }));
    EXPECT_EQ(FromLast("weather_asked", "r['account'], r['region']"),
              "('" + kAlice + "', 'CN.bj.10.')");
    EXPECT_EQ(FromLast("weather_request", "sorted(urllib.parse.parse_qs(r['query']))"),
              "['Region', 'c']");
    ASSERT_EQ(signals_.size(), 1u);
    // Fatal checks on both sizes, since the lines below index the lists.
    ASSERT_EQ(signals_[0].size(), 3u);
    EXPECT_EQ(signals_[0][0].m_codes, (std::vector<std::wstring>{L"0", L"1"}));
    EXPECT_EQ(signals_[0][1].m_temperature, L"-2~4");
    EXPECT_EQ(signals_[0][2].m_description, L"snow");
    CWeatherReportManager& weather = session_.GetWeatherReportManager();
    EXPECT_EQ(weather.GetReportCity(), L"City of CN.bj.10.");

    // A body that is no report: one empty list, the city kept, no repetition.
    Ok("account_fault weather not_xml");
    weather.AsyncGetWeatherReport();
    ASSERT_TRUE(RunUntil([&] { return signals_.size() == 2; }));
    // Waiting for the second signal alone would miss a repetition, so the session gets more time
    // before the count is checked again.
    Settle();
    EXPECT_EQ(signals_.size(), 2u);
    EXPECT_TRUE(signals_[1].empty());
    EXPECT_EQ(weather.GetReportCity(), L"City of CN.bj.10.");
    // A failed request repeats once, in the life of the process.
    Ok("account_fault weather 503 503 503");
    weather.AsyncGetWeatherReport();
    ASSERT_TRUE(RunUntil([&] { return signals_.size() == 4; }));
    weather.AsyncGetWeatherReport();
    ASSERT_TRUE(RunUntil([&] { return signals_.size() == 5; }));
    Settle();
    EXPECT_EQ(signals_.size(), 5u);
    // One request from the sign-in, one with the bad body, two from the failed call and its
    // repetition, and one from the last call.
    EXPECT_EQ(Records("weather_request").size(), 5u);
}

// Runs the operations that handle secrets with the logger on, ends the session and searches the
// log folder for each secret.
TEST_F(AccountServiceThreaded, NoPasswordCredentialCookieOrCredentialAddressIsLogged) {
    qzsys_test::TempDir logs;
    const std::wstring folder = W(logs.path().string());
    // The logger has to be on before the sign-in, so that what the sign-in writes is searched too.
    ASSERT_TRUE(qzsys::ClientLogger::InitClientLogger({folder.c_str(), L"", 255, 20, 1, nullptr}));
    // This test doesn't use the weather fixture, so it keeps and restores the process-wide ability
    // bits itself.
    const uint32_t ability = CFramework::Instance()
                                 .GetGlobalConfigManager()
                                 .ClientConstantAbility()
                                 .GetClientConstantAbility();
    // Bit 24 makes the sign-in ask for the weather, which brings that request and its address into
    // the run.
    CFramework::Instance()
        .GetGlobalConfigManager()
        .ClientConstantAbility()
        .SetClientConstantAbility(0x1000000);
    CWeatherReportManager::ResetRepeatMark();
    SignIn();
    std::wstring temp;
    // The password is kept because it is generated by the service and has to be among the texts
    // searched for.
    session_.GetMultiClientManager().GetTempPwd(
        [&](const CAsyncResult&, const std::wstring& p) { temp = p; });
    ASSERT_TRUE(RunUntil([&] { return !temp.empty(); }));
    CUser edited(Me());
    edited.SetCompany(L"Logged Co");
    Once<CAsyncResult>([&](AsyncCallback cb) { Users().AsyncHttpUpdateUserInfo(edited, cb); });
    // A failing subscription is wanted here, so that what the error path logs is covered as well.
    Ok("account_fault subscribe 500");
    // Both typed passwords begin with "Secr3t", so one search text finds either of them.
    Once<CAsyncSubscribeResult>(
        [&](auto cb) { Accounts().AsyncSubscribe(L"13900000005", L"Secr3t-pw", L"1", cb); });
    Once<CAsyncResult>(
        [&](auto cb) { Accounts().AsyncChangePassword(L"13800000001", L"Secr3t-pw2", L"1", cb); });
    ASSERT_TRUE(RunUntil([&] { return !Records("weather_asked").empty(); }));
    Settle();
    // State and credential are read while the session still exists; it is ended a few lines below.
    const std::string state = service_.State(kAlice);
    const std::string talvexCredential = U8(Login().GetTalvexCredential());
    CFramework::Instance()
        .GetGlobalConfigManager()
        .ClientConstantAbility()
        .SetClientConstantAbility(ability);
    // The session goes first, then the queued work, then the logger, so that lines written while
    // closing down are searched too.
    session_.UnInitialize();
    main_.Drain();
    qzsys::ClientLogger::TermClientLogger();

    // Without this check an empty log folder would pass the searches below. The exit code 0 of
    // grep means that something was found.
    EXPECT_EQ(qzsys_test::run({"grep", "-rlq", "Record", logs.path().string()}).exit_code, 0)
        << "the run was logged";
    // Fixed texts and values of this run. The entry "c=" matches wherever these two characters
    // occur, so even a longer parameter name ending in c would fail the test.
    std::vector<std::string> secrets{"Secr3t",
                                     "alice-pass1",
                                     "ssic=",
                                     "c=",
                                     U8(temp),
                                     talvexCredential,
                                     U8(Account().m_passwordDigest)};
    // The state lists a credential per service; those that are present join the search.
    for (const char* key : {"kernel", "talvex.corvane.example", "pim.corvane.example"}) {
        const std::string credential = CLoginService::Field(state, key);
        if (!credential.empty()) secrets.push_back(credential);
    }
    for (const std::string& secret : secrets) {
        // An empty pattern matches every line in grep, so an empty value would be reported as a
        // leak.
        if (secret.empty()) continue;
        auto grep = qzsys_test::run({"grep", "-rlF", secret, logs.path().string()});
        // The exit code 1 means no match. A failure of grep itself gives 2, so it can't pass as a
        // clean result.
        EXPECT_EQ(grep.exit_code, 1) << secret << " in " << grep.out;
    }
}

}  // namespace
}  // namespace service_test
