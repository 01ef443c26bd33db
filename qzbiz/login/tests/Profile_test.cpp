// The own-profile requests: bodies compared as canonical XML, answers over a
// signed-in session that keeps what is sent, and the HTTP(S) form against
// loopback stand-ins (single sign-in and personal info).
#include <filesystem>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/Permission.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/UserText.h"
#include "qzbiz/login/tests/PeripheryResponder.h"

namespace contact_test {
namespace {

std::string Canon(const std::string& xml) { return Canonical({xml}).at(0); }

class ProfileTest : public ContactTest {
protected:
    CUserManager& users() { return session_.GetUserManager(); }
    // The body of the last request, canonical.
    std::string Sent() { return Canon(Body()); }
};

TEST_F(ProfileTest, UpdatesSendOnlyWhatDiffers) {
    user_->SetNickName(L"old");
    user_->SetBirthDate(_QzSimpleDate{1980, 1, 1});
    user_->SetBirthDateValid(true);
    // The edit goes on a copy because the request is built from how it differs from the session's
    // user; writing to user_ itself would leave no difference to send.
    CUser copy(*user_);
    copy.SetNickName(L"new & <nick>");
    users().AsyncPelqUpdateUserInfo(copy, {});
    EXPECT_EQ(EventOf(), "SetUserInfoV4");
    EXPECT_EQ(Request().Method(), L"S");
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal nickname="new &amp; &lt;nick&gt;"/>)"
                            R"(</userinfo></args>)"));

    CUser date(*user_);
    date.SetBirthDate(_QzSimpleDate{1980, 1, 2});
    users().AsyncPelqUpdateUserInfo(date, {});
    // birthday-valid travels with a changed date although it did not change itself, and the date
    // is not zero-padded.
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal birth-date="1980-1-2" )"
                            R"(birthday-valid="1"/></userinfo></args>)"));
    CUser valid(*user_);
    valid.SetBirthDateValid(false);
    users().AsyncPelqUpdateUserInfo(valid, {});
    // The other way round, a changed validity is sent without the date.
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal birthday-valid="0"/></userinfo></args>)"));
    users().AsyncPelqUpdateUserInfo(*user_, {});
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal/></userinfo></args>)"))
        << "nothing differs: still sent, empty";

    _QzPersonalInfoInput input;
    // flags picks the fields that are sent: 4 lets smsOffHours through, and 2 hours become
    // "0.02:00:00", with the days before the dot.
    input.flags = 4;
    input.smsOffHours = 2;
    users().AsyncPelqUpdateUserInfo1(input, {});
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal sms-online-status="0.02:00:00"/>)"
                            R"(</userinfo></args>)"));
}

TEST_F(ProfileTest, GlobalPermissionTravelsOnlyWhenAnItemChanges) {
    user_->SetGlobalPermission(L"birthday=1;buddy=2;");
    const CGlobalPermission held = users().GetGlobalPermission();
    _QzPersonalInfoInput input;
    // flags 2 selects the permission items; both are first set to the held values so that neither
    // counts as a change.
    input.flags = 2;
    input.birthday = held.GetBirthdayPermission();
    input.buddy = held.GetBuddyPermission();
    users().AsyncPelqUpdateUserInfo1(input, {});
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal/></userinfo></args>)"))
        << "unchanged values never send an empty global-permission";
    // Only birthday moves, from 1 to 0, so the attribute is "birthday=0;" and buddy=2 is left out.
    input.birthday = 0;
    users().AsyncPelqUpdateUserInfo1(input, {});
    EXPECT_EQ(Sent(), Canon(R"(<args><userinfo><personal global-permission="birthday=0;"/>)"
                            R"(</userinfo></args>)"));

    const size_t sent = SentCount();
    Result r;
    // held still equals the user's permission, because the update sent above was never answered
    // and so changed nothing. The completion runs with 0 inside the call, as no Drain comes before
    // the check.
    users().AsyncUpdateGlobalPermission(held, Into(r));
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(SentCount(), sent) << "nothing to change: nothing sent";
    users().AsyncUpdateGlobalPermission(held, {});
    EXPECT_EQ(SentCount(), sent) << "also without a completion";
}

TEST_F(ProfileTest, TheFetchAndTheAnswersOfBoth) {
    user_->SetVersion(L"4");
    Result r;
    users().AsyncPelqGetUserInfo(Into(r));
    EXPECT_EQ(EventOf(), "GetPersonalInfo");
    EXPECT_EQ(Sent(), Canon(R"(<args><personal version="4" attributes="all"/>)"
                            R"(<services attributes="all"/><config attributes="all"/>)"
                            R"(<mobile-device attributes="all"/></args>)"));
    Answer(200,
           R"(<results><userinfo><personal version="5" nickname="fetched"/></userinfo></results>)");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(user_->GetNickName(), L"fetched");
    EXPECT_TRUE(std::filesystem::exists(DataFilePath("_UserInfo.dat"))) << "a Pelq answer is saved";

    struct Case {
        int status;
        const char* body;
        int code;
    };
    // Statuses 0 and 1 become details 2 and 1, and a 200 whose body is empty or not XML also
    // becomes detail 1. 486 keeps its status even though its body is readable.
    for (const Case& c : std::vector<Case>{{0, "", Code(2001, 2, 2)},
                                           {1, "", Code(2001, 2, 1)},
                                           {200, "", Code(2001, 2, 1)},
                                           {200, "no xml", Code(2001, 2, 1)},
                                           {486, "<results/>", Code(2001, 2, 486)}}) {
        // Each round starts from the user as fetched, so the copy differs in the nickname alone
        // and a wrongly applied update would show up as "refused".
        CUser copy(*user_);
        copy.SetNickName(L"refused");
        Result u;
        users().AsyncPelqUpdateUserInfo(copy, Into(u));
        Answer(c.status, c.body);
        EXPECT_EQ(u.runs, 1);
        EXPECT_EQ(u.code, c.code) << c.status << c.body;
        EXPECT_EQ(user_->GetNickName(), L"fetched") << "a refusal changes nothing";
    }
    sap().SetSignedIn(false);
    sap().SetUserAgent(nullptr);
    Result offline;
    users().AsyncPelqGetUserInfo(Into(offline));
    main_.Drain();
    EXPECT_EQ(offline.runs, 1);
    EXPECT_EQ(offline.code, Code(2001, 2, 1));
}

}  // namespace
}  // namespace contact_test

namespace periphery_test {
namespace {

class ProfileHttpTest : public CPeripheryTest {
protected:
    void SetUp() override {
        CPeripheryTest::SetUp();
        if (HasFatalFailure()) return;
        // The sign-in service is a second process, so its output can be read apart from the posts
        // that responder_ records.
        ssi_ = std::make_unique<talvex::testing::CChildProcess>(
            "qzbiz/login/tests/ssi_responder.py", std::vector<std::string>{m_servers->Get("dir")});
        for (std::string line; ssi_->ReadLine(line);) {
            if (line == "ready") break;
            // rfind with position 0 tests the prefix only; "port=8443" gives 8443.
            if (line.rfind("port=", 0) == 0) ssiPort_ = std::stoi(line.substr(5));
        }
        LoadServers(
            L"<pelq-proxy>127.0.0.1:1</pelq-proxy><http-tunnel>http://127.0.0.1:1/ht"
            L"</http-tunnel><ssi-app-sign-in-v2>" +
            Ssi("/ok") + L"</ssi-app-sign-in-v2>");
        LoadApplications(L"<get-personal-info>" + responder_->Https("/profile/get") +
                         L"</get-personal-info><set-personal-info>" +
                         responder_->Https("/profile/set") + L"</set-personal-info>");
    }
    void TearDown() override {
        // The base closes the session first, so the sign-in process outlives whatever the session
        // still has open to it.
        CPeripheryTest::TearDown();
        ssi_.reset();
    }
    std::wstring Ssi(const std::string& path) {
        return W("https://127.0.0.1:" + std::to_string(ssiPort_) + path);
    }
    CUserManager& users() { return session_.GetUserManager(); }
    CAsyncResult Wait(const std::function<void(AsyncCallback)>& start) {
        int runs = 0;
        CAsyncResult got;
        start([&](const CAsyncResult& r) {
            ++runs;
            got = r;
        });
        // Waiting ends at the first completion. The Drain after it runs what is still queued, so
        // that a second completion would raise runs to 2 and fail the check.
        EXPECT_TRUE(Drain([&] { return runs > 0; }));
        main_.Drain();
        EXPECT_EQ(runs, 1);
        return got;
    }
    static std::string Canon(const std::string& xml) {
        return contact_test::Canonical({xml}).at(0);
    }

    std::unique_ptr<talvex::testing::CChildProcess> ssi_;
    int ssiPort_ = 0;
};

TEST_F(ProfileHttpTest, AFetchSignsInApartThenPostsWithTheServiceCredential) {
    TAccountData account;
    account.m_accountId = L"9001";
    account.m_passwordDigest = L"0123456789abcdef0123456789abcdef01234567";
    account.m_idType = ACCOUNT_ID_TALVEX_NO;
    // The fetch signs in with account 9001 while the session was opened for 900; this snapshot
    // later shows that the session's login account was not overwritten.
    const TAccountData before = session_.GetLoginManager().GetLoginAccount();
    CAsyncResult r = Wait([&](AsyncCallback cb) { users().AsyncHttpGetUserInfo(account, cb); });
    EXPECT_EQ(r.GetStatusCode(), 0);
    std::string ssiLine;
    ASSERT_TRUE(ssi_->ReadLine(ssiLine));
    EXPECT_EQ(ssiLine.rfind("form /ok ", 0), 0u) << ssiLine;
    TSeen post = responder_->Next();
    // The test itself never sets the credential c1 in the cookie, so the post got it from the
    // sign-in that ran before it.
    EXPECT_EQ(post.Py("r['m'], r['p'], r['h']['content-type'], r['h']['cookie']"),
              "('POST', '/profile/get', 'text/xml', 'ssic=c1')");
    // The body is recorded as hex. Canonical form evens out quoting and attribute order but not
    // the text of a value, so the names inside attributes have to come in exactly this order.
    EXPECT_EQ(Canon(post.Py("bytes.fromhex(r['b']).decode()")),
              Canon("<args><personal attributes=\"nickname;gender;impresa;portrait-crc;name;"
                    "birth-date;birthday-valid;nation;province;city;profile;lunar-animal;horoscope;"
                    "blood-type;occupation;job-title;home-phone;work-phone;other-phone;"
                    "personal-email;work-email;other-email;primary-email;company;company-website\""
                    " /></args>"));
    EXPECT_EQ(user_->GetNickName(), L"from http");
    // The sign-in's answer went to a session of its own.
    EXPECT_EQ(user_->GetUri()->GetRaw(), L"sip:900@talvex.example");
    EXPECT_EQ(user_->GetInternalId(), L"9001");
    EXPECT_EQ(session_.GetLoginManager().GetLoginAccount().m_accountId, before.m_accountId);
    // The credential won by the fetch is not left in the session, and the next fetch signs in
    // again.
    EXPECT_TRUE(session_.GetLoginManager().GetTalvexCredential().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "9001" / "_UserInfo.dat.xml"))
        << "an HTTP answer is not saved";

    // A failed sign-in completes with its own result; nothing is posted.
    LoadServers(L"<ssi-app-sign-in-v2>" + Ssi("/status") + L"</ssi-app-sign-in-v2>");
    r = Wait([&](AsyncCallback cb) { users().AsyncHttpGetUserInfo(account, cb); });
    // Operation 1001 marks the sign-in and 2001 the post: 10011500 here against 20011404 below, so
    // the two failures cannot be confused.
    EXPECT_EQ(r.GetStatusCode(), Code(1001, 1, 500));
    ASSERT_TRUE(ssi_->ReadLine(ssiLine));

    // With a credential known, the post goes at once; a 404 keeps its status.
    session_.GetLoginManager().SetSsiCredential(L"known");
    LoadApplications(L"<get-personal-info>" + responder_->Https("/status/404") +
                     L"</get-personal-info>");
    r = Wait([&](AsyncCallback cb) { users().AsyncHttpGetUserInfo(account, cb); });
    EXPECT_EQ(r.GetStatusCode(), Code(2001, 1, 404));
    // Taking the record also checks that the post did reach the responder.
    responder_->Next();
}

TEST_F(ProfileHttpTest, ARunningSignInIsNotReplacedByTheFetch) {
    LoadServers(L"<ssi-app-sign-in-v2>" + Ssi("/pic") + L"</ssi-app-sign-in-v2>");
    TAccountData account;
    account.m_accountId = L"9001";
    account.m_passwordDigest = L"0123456789abcdef0123456789abcdef01234567";
    account.m_idType = ACCOUNT_ID_TALVEX_NO;
    CSsiManager& ssi = session_.GetSsiManager();
    int events = 0, signIns = 0;
    CAsyncResult signIn;
    // The connection is scoped because the slot writes to the local events; declared after that
    // variable, it disconnects before the variable goes away.
    boost::signals2::scoped_connection slot = ssi.GetVerifyPasswordSignal().connect(
        [&](const TLoginWeakPasswordEventArgs&) { ++events; });
    ssi.AsyncDoSsi(account, [&](const CAsyncResult& r) {
        ++signIns;
        signIn = r;
    });
    // The session's sign-in must have reached its picture demand before the fetch starts,
    // otherwise the two would not be known to overlap.
    ASSERT_TRUE(Drain([&] { return events == 1; }));
    std::string line;
    ASSERT_TRUE(ssi_->ReadLine(line));

    // The fetch's own sign-in meets the same picture demand: it gives up with
    // that result, and the session's sign-in keeps waiting for its code.
    CAsyncResult r = Wait([&](AsyncCallback cb) { users().AsyncHttpGetUserInfo(account, cb); });
    EXPECT_EQ(r.GetStatusCode(), Code(1001, 1, 421));
    ASSERT_TRUE(ssi_->ReadLine(line));
    EXPECT_EQ(signIns, 0);
    EXPECT_EQ(events, 1) << "the fetch's verification is not the session's";
    // No completion is passed here: the one given to AsyncDoSsi above is still held and runs now,
    // taking signIns from 0 to 1.
    ssi.AsyncDoSsiWithPicCode(account, L"p1", L"1234", L"picc-ChineseText");
    ASSERT_TRUE(Drain([&] { return signIns == 1; }));
    ASSERT_TRUE(ssi_->ReadLine(line));
    EXPECT_TRUE(signIn.IsOK()) << signIn.GetStatusCode();
    main_.Drain();
    EXPECT_EQ(signIns, 1);
}

TEST_F(ProfileHttpTest, AnUpdatePostsTheChangedAttributesAndLoadsTheAnswer) {
    qzsys::xml::CXmlDocument credentials;
    credentials.LoadXml(
        L"<credentials><credential domain=\"talvex.example\" c=\"tc\"/></credentials>");
    // With a credential for talvex.example loaded, the update needs no account and no sign-in;
    // c="tc" reappears in the cookie as ssic=tc.
    session_.GetLoginManager().LoadCredentials(credentials.RootElement(), false);
    user_->SetVersion(L"7");
    CUser copy(*user_);
    copy.SetCompany(L"Co & Co");
    CAsyncResult r = Wait([&](AsyncCallback cb) { users().AsyncHttpUpdateUserInfo(copy, cb); });
    EXPECT_EQ(r.GetStatusCode(), 0);
    TSeen post = responder_->Next();
    EXPECT_EQ(post.Py("r['p'], r['h']['cookie']"), "('/profile/set', 'ssic=tc')");
    EXPECT_EQ(Canon(post.Py("bytes.fromhex(r['b']).decode()")),
              Canon(R"(<args><userinfo><personal company="Co &amp; Co"/></userinfo></args>)"));
    // The copy carried a changed company and version 7 but neither of these values, so both come
    // from the answer.
    EXPECT_EQ(user_->GetNickName(), L"set over http");
    EXPECT_EQ(user_->GetVersion(), L"8");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "9001" / "_UserInfo.dat.xml"));

    LoadApplications(L"<set-personal-info>" + responder_->Https("/profile/empty") +
                     L"</set-personal-info>");
    r = Wait([&](AsyncCallback cb) { users().AsyncHttpUpdateUserInfo(copy, cb); });
    // The reply from /profile/empty is not taken as success: it gives 20011001, detail 1 under
    // kind 1, where the Pelq form reports an empty body as detail 1 under kind 2.
    EXPECT_EQ(r.GetStatusCode(), Code(2001, 1, 1));
    responder_->Next();
}

}  // namespace
}  // namespace periphery_test
