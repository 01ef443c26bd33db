// The account web operations against a loopback HTTPS stand-in that reads
// queries and forms with urllib.parse.
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/tests/PeripheryResponder.h"

namespace periphery_test {
namespace {

// Each test points the configured addresses at one responder path with Use, starts an operation
// through Run, and then checks two things: the result that the callback got and the request that
// the responder recorded in last_.
class AccountOpsTest : public CPeripheryTest {
protected:
    CAccountManager& accounts() { return session_.GetAccountManager(); }

    // Points every servers key of the operations at `path`.
    void UseAddress(const std::wstring& url) {
        // The operations read different keys, so giving all five the same URL lets one call serve
        // whichever operation comes next. The URL goes into the markup unescaped, so it must not
        // hold "&" or "<".
        LoadServers(L"<get-general-info>" + url + L"</get-general-info><get-pic-code>" + url +
                    L"</get-pic-code><apply-sub-service>" + url +
                    L"</apply-sub-service><sub-service>" + url + L"</sub-service><update-pwd>" +
                    url + L"</update-pwd>");
    }
    void Use(const std::string& path) { UseAddress(responder_->Https(path)); }

    // Starts the operation with a callback that records its result, waits for
    // it and checks that it ran once.
    template <class R, class Start>
    R Run(Start start, bool expectRequest = true) {
        int runs = 0;
        R got;
        start([&](const R& r) {
            ++runs;
            got = r;
        });
        // The first wait ends with the first callback. The drain after it runs what is still
        // queued, so that a second callback would be counted before runs is compared with 1.
        EXPECT_TRUE(Drain([&] { return runs > 0; }));
        main_.Drain();
        EXPECT_EQ(runs, 1);
        // With expectRequest false nothing is fetched, and last_ still holds the request of an
        // earlier run.
        if (expectRequest) last_ = responder_->Next();
        return got;
    }
    CAsyncResult SmsCode(const std::wstring& mobile, const std::wstring& id,
                         const std::wstring& code) {
        return Run<CAsyncResult>(
            [&](auto cb) { accounts().AsyncGetSmsCode(mobile, id, code, cb); });
    }
    // Mobile number and code are fixed, since the tests vary only the password. Tests that look at
    // the status alone use the default.
    CAsyncSubscribeResult Subscribe(const std::wstring& password = L"pw") {
        return Run<CAsyncSubscribeResult>(
            [&](auto cb) { accounts().AsyncSubscribe(L"13800000000", password, L"v1", cb); });
    }
    // The password holds a space and an ampersand, so the form test can check its encoding through
    // this helper too.
    CAsyncResult ChangePassword() {
        return Run<CAsyncResult>(
            [&](auto cb) { accounts().AsyncChangePassword(L"13800000000", L"n p&", L"s1", cb); });
    }

    // The request of the latest run that expected one. Py evaluates a Python expression with the
    // record as r, where the tests use m for the method, q for the query, f for the form, h for
    // the headers and b for the body in hex.
    TSeen last_;
};

// No address is loaded here, so the operations have nowhere to send to and must report that
// through the callback.
TEST_F(AccountOpsTest, MissingAddressCallsBackOnceBeforeReturning) {
    int runs = 0;
    int code = -1;
    accounts().AsyncGetFeeInfo([&](const CAsyncGetFeeInfoResult& r) {
        ++runs;
        code = r.GetStatusCode();
    });
    // Nothing has pumped the main queue yet, so a count of 1 proves that the callback ran inside
    // the call itself.
    EXPECT_EQ(runs, 1);
    // The first number of a code names the operation: 2501 fee, 2502 agreement, 2503 picture code,
    // 2504 SMS code, 2505 subscription, 2507 password change. The last one is the detail, here 1
    // for the missing address.
    EXPECT_EQ(code, Code(2501, 1, 1));
    // The callback takes the base result type, so the same one fits the five remaining operations
    // although some of them have result types of their own.
    auto record = [&](const CAsyncResult& r) {
        ++runs;
        code = r.GetStatusCode();
    };
    accounts().AsyncGetAgreement(record);
    EXPECT_EQ(code, Code(2502, 1, 1));
    accounts().AsyncGetPicCode(L"a", record);
    EXPECT_EQ(code, Code(2503, 1, 1));
    accounts().AsyncGetSmsCode(L"1", L"2", L"3", record);
    EXPECT_EQ(code, Code(2504, 1, 1));
    accounts().AsyncSubscribe(L"1", L"2", L"3", record);
    EXPECT_EQ(code, Code(2505, 1, 1));
    accounts().AsyncChangePassword(L"1", L"2", L"3", record);
    EXPECT_EQ(code, Code(2507, 1, 1));
    // One run for the fee and five through record. The drain that follows shows that none of the
    // six also queued a second callback.
    EXPECT_EQ(runs, 6);
    main_.Drain();
    EXPECT_EQ(runs, 6);
}

TEST_F(AccountOpsTest, QueriesCarryTheirFieldsAndMapTheirAnswers) {
    Use("/acct/fee");
    auto fee = Run<CAsyncGetFeeInfoResult>([&](auto cb) { accounts().AsyncGetFeeInfo(cb); });
    // The comparison is on the printed Python dict, so it fixes the order of the query fields as
    // well as their values.
    EXPECT_EQ(last_.Py("r['m'], r['q']"),
              "('GET', {'T': ['FeeText'], 'p1': ['Imps'], 'p2': ['L']})");
    EXPECT_EQ(fee.GetStatusCode(), 0);
    EXPECT_EQ(fee.m_version, L"3");
    EXPECT_EQ(fee.m_text, L"fee text");
    EXPECT_EQ(fee.m_secondText, L"more");
    Use("/acct/fee-partial");
    fee = Run<CAsyncGetFeeInfoResult>([&](auto cb) { accounts().AsyncGetFeeInfo(cb); });
    // An answer that lacks some of the fields still counts as success, and what is missing stays
    // empty.
    EXPECT_EQ(fee.GetStatusCode(), 0);
    EXPECT_EQ(fee.m_text, L"only");
    EXPECT_EQ(fee.m_version, L"");

    Use("/acct/agreement");
    auto agreement =
        Run<CAsyncGetAgreementResult>([&](auto cb) { accounts().AsyncGetAgreement(cb); });
    EXPECT_EQ(last_.Py("r['q']['T']"), "['SvcAgreement']");
    EXPECT_EQ(agreement.GetStatusCode(), 0);
    EXPECT_EQ(agreement.m_version, L"2");
    EXPECT_EQ(agreement.m_agreement, L"agree & sign") << "the element's text, not an attribute";
    Use("/acct/agreement-empty");
    agreement = Run<CAsyncGetAgreementResult>([&](auto cb) { accounts().AsyncGetAgreement(cb); });
    EXPECT_EQ(agreement.GetStatusCode(), 0);
    EXPECT_EQ(agreement.m_agreement, L"");

    Use("/acct/pic");
    auto pic = Run<CAsyncGetPicCodeResult>(
        [&](auto cb) { accounts().AsyncGetPicCode(L"picc a&T=x", cb); });
    // Sent unencoded, this algorithm would split at the ampersand into algorithm "picc a" and a
    // second field T with the value "x".
    EXPECT_EQ(last_.Py("r['q']"), "{'algorithm': ['picc a&T=x']}") << "the algorithm adds no field";
    EXPECT_EQ(pic.GetStatusCode(), 0);
    EXPECT_EQ(pic.m_id, L"p1");
    EXPECT_EQ(pic.m_picc, L"QUJD");

    // Every failure keeps its operation number.
    struct Case {
        const char* path;
        int detail;
    };
    // Answers without usable data end in detail 1, and the HTTP status 404 is passed on as it is.
    // The path /acct/e401 gives 500 for these three operations, while the SMS code operation in
    // the reply table further down reports 401 for it.
    for (const Case& c : std::vector<Case>{{"/acct/pic-empty", 1},
                                           {"/acct/none", 1},
                                           {"/acct/other", 1},
                                           {"/acct/text", 1},
                                           {"/status/404", 404},
                                           {"/acct/e401", 500}}) {
        Use(c.path);
        pic = Run<CAsyncGetPicCodeResult>([&](auto cb) { accounts().AsyncGetPicCode(L"a", cb); });
        EXPECT_EQ(pic.GetStatusCode(), Code(2503, 1, c.detail)) << c.path;
        fee = Run<CAsyncGetFeeInfoResult>([&](auto cb) { accounts().AsyncGetFeeInfo(cb); });
        EXPECT_EQ(fee.GetStatusCode(), Code(2501, 1, c.detail)) << c.path;
        agreement =
            Run<CAsyncGetAgreementResult>([&](auto cb) { accounts().AsyncGetAgreement(cb); });
        // The agreement is requested for this path as well, but its status is not pinned; only the
        // picture code and the fee have to fail on it.
        if (std::string(c.path) != "/acct/pic-empty") {
            EXPECT_EQ(agreement.GetStatusCode(), Code(2502, 1, c.detail)) << c.path;
        }
    }
}

TEST_F(AccountOpsTest, FormsEncodeEveryValueSoTypedTextAddsNoField) {
    Use("/acct/ok");
    // The typed code would add a second MobileNo if its ampersand and equals sign went out raw.
    // The parsed form must show one MobileNo, with the number from the first argument.
    SmsCode(L"138 0&x", L"pid/1", L"12&MobileNo=999");
    EXPECT_EQ(last_.Py("r['m'], r['h']['content-type']"),
              "('POST', 'application/x-www-form-urlencoded; charset=utf-8')");
    EXPECT_EQ(last_.Py("r['f']"),
              "{'PicCertSessionId': ['pid/1'], 'PicCertCode': ['12&MobileNo=999'], "
              "'MobileNo': ['138 0&x']}");

    // Four fields of the expected form don't come from the arguments. OemTag is sent even though
    // its value is empty, and it has to appear in the form as an empty string.
    Subscribe(L"p w&d=1");
    EXPECT_EQ(last_.Py("r['f']"),
              "{'MobileNo': ['13800000000'], 'Password': ['p w&d=1'], 'ValidateCode': ['v1'], "
              "'RequestSource': ['Client.Pc.RichClient.'], 'ExternalOrderFlag': ['0'], "
              "'SendSuccessNotifySms': ['1'], 'OemTag': ['']}");
    // A space is "+" and "&" is "%26" on the wire.
    EXPECT_NE(last_.Py("bytes.fromhex(r['b']).decode()").find("Password=p+w%26d%3D1"),
              std::string::npos);

    ChangePassword();
    EXPECT_EQ(last_.Py("r['f']"),
              "{'MobileNo': ['13800000000'], 'Password': ['n p&'], 'SmsCode': ['s1']}");
}

// The three operations judge the same reply by different rules, which is why each row has three
// expected codes.
TEST_F(AccountOpsTest, EachReplyRowGivesItsCodeOnce) {
    struct Case {
        const char* path;
        int sms, subscribe, password;
    };
    // SMS code reports success for the ok, text and st rows and takes its detail from the error
    // rows, with 999 becoming 500. Subscription needs user data, so it ends in 1 where a reply has
    // none, and it keeps 104 but turns 401 into 500. Password change goes by the reply's own
    // status: 200 gives 0, 486 stays 486, and -1 or an unreadable one gives 1.
    for (const Case& c : std::vector<Case>{
             {"/acct/ok", 0, Code(2505, 1, 1), Code(2507, 1, 1)},
             {"/acct/text", 0, Code(2505, 1, 1), Code(2507, 1, 1)},
             {"/acct/e401", Code(2504, 1, 401), Code(2505, 1, 500), Code(2507, 1, 500)},
             {"/acct/e104", Code(2504, 1, 104), Code(2505, 1, 104), Code(2507, 1, 500)},
             {"/acct/e400", Code(2504, 1, 400), Code(2505, 1, 500), Code(2507, 1, 500)},
             {"/acct/e999", Code(2504, 1, 500), Code(2505, 1, 500), Code(2507, 1, 500)},
             {"/status/500", Code(2504, 1, 500), Code(2505, 1, 500), Code(2507, 1, 500)},
             {"/acct/st200", 0, Code(2505, 1, 1), 0},
             {"/acct/st-1", 0, Code(2505, 1, 1), Code(2507, 1, 1)},
             {"/acct/st486", 0, Code(2505, 1, 1), Code(2507, 1, 486)},
             {"/acct/stbad", 0, Code(2505, 1, 1), Code(2507, 1, 1)},
         }) {
        Use(c.path);
        EXPECT_EQ(SmsCode(L"1", L"2", L"3").GetStatusCode(), c.sms) << c.path;
        EXPECT_EQ(Subscribe().GetStatusCode(), c.subscribe) << c.path;
        EXPECT_EQ(ChangePassword().GetStatusCode(), c.password) << c.path;
    }
    Use("/acct/user");
    // This path carries the user data that the rows above lacked, so the subscription succeeds and
    // its fields are filled.
    CAsyncSubscribeResult user = Subscribe();
    EXPECT_EQ(user.GetStatusCode(), 0);
    EXPECT_EQ(user.m_sid, L"9100");
    EXPECT_EQ(user.m_uri, L"sip:9100@talvex.example");
    EXPECT_EQ(user.m_freeEndMonth, L"2027-01");
    EXPECT_TRUE(user.m_isFresh);
    EXPECT_FALSE(user.m_isFree);
    Use("/acct/user-bare");
    // Flags that can't be read come out as false and don't turn the subscription into a failure.
    user = Subscribe();
    EXPECT_EQ(user.GetStatusCode(), 0);
    EXPECT_FALSE(user.m_isFresh) << "not a number";
    EXPECT_FALSE(user.m_isFree) << "missing";

    // Nobody answers: the queue's no-answer status, still in operation form.
    UseAddress(L"http://127.0.0.1:1/x");
    // The request never reaches the responder, so Run is told not to fetch one. The callback must
    // still come once, with detail 888.
    EXPECT_EQ(Run<CAsyncResult>(
                  [&](auto cb) { accounts().AsyncChangePassword(L"1", L"2", L"3", cb); }, false)
                  .GetStatusCode(),
              Code(2507, 1, 888));
}

}  // namespace
}  // namespace periphery_test
