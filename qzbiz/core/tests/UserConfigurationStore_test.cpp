/*
 * These tests check how user settings travel between memory, the settings files and the service. A
 * store works on a configuration owned by the fixture, while a real session supplies the own user,
 * the connection and the weather manager. Where a request has to go out, a local peer plays the
 * service, and a python script decodes what was sent, independently of the C++ code. Answers take
 * effect only while the main queue is drained, so tests that use the peer sign in the user,
 * connect, act and then wait. The last test goes through the session's own configuration manager
 * instead of the store.
 */
#include "qzbiz/core/UserConfigurationStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/UserConfigurationXml.h"
#include "qzbiz/core/tests/CustomConfigCounterpart.h"
#include "qzbiz/core/tests/LogCapture.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/service/ServicePeer.h"

namespace {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys::txtutil::convert_wcs_to_utf8;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;

// Builds the expected status from the operation, the kind and a detail, so Code(486) stands for
// this operation refused with status 486. Success is plain 0 and does not go through here.
constexpr int Code(int detail) {
    return CAsyncResult::ComposeStatusCode(kUserConfigOperation, ASYNC_KIND_PELQ, detail);
}

using qzbiz_test::ServiceCopy;

// The store reaches the configuration through a callback that returns configuration_, so the tests
// see its changes there and not in the configuration held by the session's manager.
class UserConfigurationStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is set before Initialize so that anything the session reads or writes from then
        // on stays in the temporary directory.
        persistence::init_cache_path(convert_utf8_to_wcs(dir_.path().string()) + L"/");
        TAccountData account;
        account.m_internalId = L"9001";
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a session that did not initialise.
        ASSERT_EQ(session_.Initialize(17, account), 0);
    }
    void TearDown() override {
        // The session is a member and outlives TearDown, so it is shut down by hand while the
        // cache path is still the temporary one.
        session_.UnInitialize();
        persistence::init_cache_path(std::wstring());
    }

    // Sets the own user only and opens no connection. The internal id is the one the settings file
    // is saved under, and the domain in the URI is what the upload test finds on the request line.
    void SignInUser() {
        auto user = std::make_shared<CUser>();
        user->SetUri(L"sip:7000@d.example;p=1");
        user->SetInternalId(L"9001");
        session_.GetUserManager().SetCurrentUser(user);
    }

    // Connects the session's stack to the peer and signs the connection in.
    void Connect(talvex::testing::CServicePeer& peer) {
        pelq::TPelqConnectionConfig config;
        config.type = pelq::ePelqConnectionTcp;
        config.server = L"127.0.0.1";
        config.port = peer.TcpPort();
        std::shared_ptr<pelq::CPelqUserAgent> agent;
        bool done = false;
        // The result arrives through a callback that writes to these locals, so the function waits
        // for it before going on.
        session_.GetPelqStack()->ConnectServer(config, [&](const pelq::TPelqConnectionResult& r) {
            agent = r.agent;
            done = true;
        });
        ASSERT_TRUE(RunUntil([&] { return done; }));
        ASSERT_TRUE(agent);
        // No sign-in exchange is run with the peer: the agent is handed over and the flag is set
        // directly, which is enough for requests to be sent.
        session_.GetSapManager().SetUserAgent(agent);
        session_.GetSapManager().SetSignedIn(true);
    }

    // The main thread's drain until the condition holds (ten seconds: a hang).
    bool RunUntil(const std::function<bool()>& done) {
        // The condition is checked first, so one that already holds returns true without draining.
        // The steady clock keeps the limit free of changes to the system time, and the short sleep
        // leaves room for the network threads.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            main_.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::wstring SavedSettings() {
        return persistence::load_persistence_user_data(persistence::persistence_user_setting,
                                                       L"9001");
    }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    CSession session_;
    CConfiguration configuration_;
    // Counts how often the store passes on a configs element. The content is not looked at, so the
    // tests show that it was delivered, not how it is read.
    int configsRead_ = 0;
    // Declared last because it takes the address of the session and captures the fixture: it is
    // built after the members it uses and destroyed before them.
    CUserConfigurationStore store_{&session_,
                                   [this]() -> CConfiguration& { return configuration_; },
                                   [this](const CXmlElement&) { ++configsRead_; }};
};

// The values sent and the values in the answer differ on purpose. That way the checks can tell the
// uploaded settings from the copy the service returns, and it is the returned copy that must end
// up in memory and on disk.
TEST_F(UserConfigurationStoreTest, UploadGoesOutAsTheServiceRequestAndItsAnswerApplies) {
    SignInUser();
    const std::string answerDoc =
        "<UserConfiguration><ShowLatestMessages>true</ShowLatestMessages>"
        "<weather-region>CN.bj</weather-region></UserConfiguration>";
    const std::string answer =
        "<results><userinfo><custom-config version=\"5\">" +
        convert_wcs_to_utf8(ServiceCopy(answerDoc)) +
        "</custom-config><configs><config name=\"weather-city\">-1</config></configs>"
        "</userinfo></results>";
    // The answer is pasted into a JSON string inside the peer's rules, so its quotes need a
    // backslash: version="5" becomes version=\"5\".
    std::string escaped;
    for (char c : answer) escaped += (c == '"') ? std::string("\\\"") : std::string(1, c);
    talvex::testing::CServicePeer peer(R"({"rules": [{"method": "S", "event": "SetUserInfoV4",
        "actions": [{"status": 200, "body": ")" +
                                       escaped + R"("}]}]})");
    Connect(peer);

    // A copy is changed, not the held record, so the check before the answer can show that the
    // held minutes are still 5 while 12 is on its way.
    CUserConfiguration changed = configuration_.GetUserConfiguration();
    changed.SetAwayOnIdleMinutes(12);
    // Text outside ASCII together with markup characters shows that both encoding and escaping
    // survive the whole way to the peer.
    changed.SetMoodPhrases({L"\u4f60\u597d <&>"});
    int result = -1;
    store_.AsyncUpdateUserConfig(
        changed, [&](const CAsyncResult& r) { result = r.GetStatusCode(); }, false);
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 5)
        << "nothing changes before the answer";
    ASSERT_TRUE(RunUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 0);

    // The wire as python reads it: the request line, the event, and a
    // custom-config that inflates back to the settings document.
    const auto requests = peer.Records("\"start\": \"S ");
    ASSERT_EQ(requests.size(), 1u);
    // The script undoes the packing step by step: strict base64, then a gzip frame whose 10 header
    // bytes and 8 trailer bytes are cut off, then raw deflate, which is what the window value -15
    // selects. If the packing changes, this script and the one for the old form have to change
    // with it.
    const char kReadUpload[] = R"(
import sys, json, base64, zlib, xml.etree.ElementTree as ET
r = json.loads(sys.stdin.read())
print(r['start'])
print([v for n, v in r['headers'] if n == 'N'])
args = ET.fromstring(r['body'])
print(args.find('userinfo/configs/config').attrib, repr(args.find('userinfo/configs/config').text))
custom = args.find('userinfo/custom-config')
print(custom.attrib)
frame = base64.b64decode(custom.text, validate=True)
doc = ET.fromstring(zlib.decompressobj(-15).decompress(frame[10:-8]))
print(doc.tag, doc.attrib, doc.find('AwayOnIdleMinutes').text, doc.find('MoodPhrases/string').text)
)";
    auto read = qzsys_test::python(kReadUpload, requests[0]);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // The region is named but has no text, hence None, and the uploaded document has no
    // attributes, so no version is sent inside it.
    EXPECT_EQ(read.out,
              "S d.example PELQ/4.0\n"
              "['SetUserInfoV4']\n"
              "{'name': 'weather-region'} None\n"
              "{'type': 'PC'}\n"
              "UserConfiguration {} 12 \xe4\xbd\xa0\xe5\xa5\xbd <&>\n");

    // The service's copy is what holds now, and it is kept on disk.
    const CUserConfiguration& held = configuration_.GetUserConfiguration();
    // The version comes from the attribute on custom-config, not from the inflated document, which
    // has none.
    EXPECT_TRUE(held.GetShowLatestMessages());
    EXPECT_EQ(held.GetVersion(), L"5");
    EXPECT_EQ(held.GetWeatherRegion(), L"CN.bj");
    EXPECT_EQ(configsRead_, 1);
    EXPECT_EQ(session_.GetWeatherReportManager().GetRequestCount(), 1)
        << "the weather region changed";
    EXPECT_NE(SavedSettings().find(L"<weather-region>CN.bj</weather-region>"), std::wstring::npos);
    EXPECT_NE(SavedSettings().find(L"version=\"5\""), std::wstring::npos);
}

// Calls the answer handler directly with hand-made packages, so neither a user nor a connection is
// needed and each code can be read right after the call.
TEST_F(UserConfigurationStoreTest, AnswersMapToTheirCodes) {
    auto response = [](int status, const std::wstring& body) {
        auto r = std::make_shared<pelq::CPelqResponse>(status, L"X");
        r->SetBody(body);
        return r;
    };
    // The response is null for the outcomes in which no answer came. The text only labels a
    // failing row.
    struct Case {
        const char* what;
        int type;
        pelq::PelqResponsePtr response;
        int code;
    };
    // A refusal keeps its own status, as 486 shows. A 200 counts as a failure when its body is
    // empty or cannot be parsed, but a readable answer without a custom-config, or with one that
    // lacks a version, is a success that changes nothing.
    const Case cases[] = {
        {"timed out", pelq::eUplinkTimeOut, nullptr, Code(2)},
        {"failed", pelq::eUplinkFailed, nullptr, Code(1)},
        {"busy", pelq::eUplinkReceive, response(486, L""), Code(486)},
        {"empty body", pelq::eUplinkReceive, response(200, L""), Code(1)},
        {"not XML", pelq::eUplinkReceive, response(200, L"<results><userinfo>"), Code(1)},
        {"no custom-config", pelq::eUplinkReceive, response(200, L"<results/>"), 0},
        {"no version", pelq::eUplinkReceive,
         response(200, L"<results><userinfo><custom-config/></userinfo></results>"), 0},
    };
    for (const auto& c : cases) {
        pelq::TUplinkPelqPackage package;
        package.type = c.type;
        package.response = c.response;
        int code = -1;
        store_.UpdateUserConfigCallback(package,
                                        [&](const CAsyncResult& r) { code = r.GetStatusCode(); });
        EXPECT_EQ(code, c.code) << c.what;
    }
    // Still the starting value: no row in the table may touch the held settings.
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 5);
}

TEST_F(UserConfigurationStoreTest, WithoutAConnectionNothingIsSent) {
    SignInUser();
    CUserConfiguration changed;
    changed.SetOnlineNotify(2);
    int code = -1;
    // The callback runs before the call returns, so the code is checked without draining the
    // queue.
    store_.AsyncUpdateUserConfig(
        changed, [&](const CAsyncResult& r) { code = r.GetStatusCode(); }, true);
    EXPECT_EQ(code, Code(1)) << "at once: no signed-in connection";
    // The requested value 2 must not reach the held record when the upload fails.
    EXPECT_EQ(configuration_.GetUserConfiguration().GetOnlineNotify(), 0);

    // Sign-out: the held record itself, not forced: saved locally, nothing sent.
    configuration_.GetUserConfiguration().SetSaveMessage(false);
    code = -1;
    store_.AsyncUpdateUserConfig(
        configuration_.GetUserConfiguration(),
        [&](const CAsyncResult& r) { code = r.GetStatusCode(); }, false);
    // Success despite the missing connection, because this path ends with the local save.
    EXPECT_EQ(code, 0);
    EXPECT_NE(SavedSettings().find(L"<SaveMessage>false</SaveMessage>"), std::wstring::npos);
}

TEST_F(UserConfigurationStoreTest, AnOldServiceCopyIsAppliedKeptAndSentBackInTheNewForm) {
    SignInUser();
    talvex::testing::CServicePeer peer(
        R"({"rules": [{"method": "S", "actions": [{"status": 200}]}]})");
    Connect(peer);
    // The old form nests its values in sections such as SensorSetting, whereas the new one has
    // them directly under UserConfiguration. The rest of the test follows the same two values
    // through that change.
    const std::string old =
        "<ConversationSetting><AutoReplyEnabled>true</AutoReplyEnabled></ConversationSetting>"
        "<SensorSetting><AwayOnIdleMinutes>30</AwayOnIdleMinutes></SensorSetting>";
    CXmlDocument document;
    document.LoadXml(L"<custom-config version=\"3\">" + ServiceCopy(old) + L"</custom-config>");
    // One call has three effects checked below: the values and version 3 are applied, the settings
    // file is written in the flat form, and an upload is started.
    ASSERT_TRUE(store_.LoadUserConfig(document.RootElement()));
    EXPECT_TRUE(configuration_.GetUserConfiguration().GetAutoReplyEnabled());
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 30);
    EXPECT_EQ(configuration_.GetUserConfiguration().GetVersion(), L"3");
    EXPECT_NE(SavedSettings().find(L"<AwayOnIdleMinutes>30</AwayOnIdleMinutes>"),
              std::wstring::npos);

    // The upload was not started by the test and offers it no callback, so the test waits for the
    // request to show up at the peer.
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.Records("\"start\": \"S ").empty(); }));
    const char kNewForm[] = R"(
import sys, json, base64, zlib, xml.etree.ElementTree as ET
r = json.loads(sys.stdin.read())
frame = base64.b64decode(ET.fromstring(r['body']).find('userinfo/custom-config').text)
doc = ET.fromstring(zlib.decompressobj(-15).decompress(frame[10:-8]))
print(doc.tag, doc.find('AutoReplyEnabled').text, doc.find('AwayOnIdleMinutes').text)
)";
    auto read = qzsys_test::python(kNewForm, peer.Records("\"start\": \"S ")[0]);
    EXPECT_EQ(read.out, "UserConfiguration true 30\n") << read.err;
    RunUntil([] { return true; });
}

TEST_F(UserConfigurationStoreTest, TheSettingsFileLoadsWithTheMachineWideFileLaidOver) {
    SignInUser();
    // The two files disagree on SaveMessage alone. The machine-wide one must win there, while the
    // version 8 and the 9 minutes it does not mention stay as the user's file has them.
    persistence::save_persistence_user_data(
        persistence::persistence_user_setting,
        L"<UserConfiguration version=\"8\"><AwayOnIdleMinutes>9</AwayOnIdleMinutes>"
        L"<SaveMessage>false</SaveMessage></UserConfiguration>",
        L"9001");
    persistence::save_persistence_data(
        persistence::persistence_setting,
        L"<UserConfiguration><SaveMessage>true</SaveMessage></UserConfiguration>");
    ASSERT_TRUE(store_.LoadUserConfig());
    EXPECT_EQ(configuration_.GetUserConfiguration().GetVersion(), L"8");
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 9);
    EXPECT_TRUE(configuration_.GetUserConfiguration().GetSaveMessage());

    // A damaged file is logged and what it held before the damage is not lost
    // from the record: it simply keeps its values.
    // The record carries a bounded excerpt of the text, never the whole settings.
    const std::wstring damaged = L"<UserConfiguration version=\"9\"><AutoReply>" +
                                 std::wstring(5000, L'x') + L"private tail<AwayOn";
    // The text breaks off in the middle of a tag, so it cannot be parsed. It also claims version 9
    // and is over 5000 characters long, with a marker near its end to look for in the log.
    persistence::save_persistence_user_data(persistence::persistence_user_setting, damaged,
                                            L"9001");
    // Removes the overlay, so that the damaged file is the only settings file left to load.
    persistence::del_persistence_data(persistence::persistence_setting);
    const std::vector<std::wstring> logged = qzbiz_test::LoggedBy([&] { store_.LoadUserConfig(); });
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 9);
    std::vector<std::wstring> errors;
    // Records of other levels are allowed. Exactly one error is expected for the one damaged file.
    for (const auto& xml : logged) {
        if (xml.find(L"level=\"Error\"") != std::wstring::npos) errors.push_back(xml);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find(L"private tail"), std::wstring::npos);
    EXPECT_NE(errors[0].find(L"<UserConfiguration version=\"9\"><AutoReply>xxx"),
              std::wstring::npos);
    // The excerpt is followed by the full length, here 42 + 5000 + 12 + 7 = 5061 characters, so
    // the log tells how much was left out.
    EXPECT_NE(errors[0].find(L"... (" + std::to_wstring(damaged.size()) + L" characters)"),
              std::wstring::npos);
    // The limit covers the whole log record and not just the excerpt, so the surrounding fields
    // count too.
    EXPECT_LT(errors[0].size(), 1000u);

    // Without a version attribute the file is in the old form.
    persistence::save_persistence_user_data(
        persistence::persistence_user_setting,
        L"<UserConfiguration><server-config version=\"2\"><SensorSetting>"
        L"<AwayOnIdleMinutes>44</AwayOnIdleMinutes></SensorSetting></server-config>"
        L"</UserConfiguration>",
        L"9001");
    // The version is now read from the inner server-config element, giving 2, since the root has
    // none. The 44 minutes come out of the nested section.
    ASSERT_TRUE(store_.LoadUserConfig());
    EXPECT_EQ(configuration_.GetUserConfiguration().GetAwayOnIdleMinutes(), 44);
    EXPECT_EQ(configuration_.GetUserConfiguration().GetVersion(), L"2");
}

TEST_F(UserConfigurationStoreTest, TheRegistrationAnswerSetsQuotas) {
    auto& parameters = configuration_.GetNavConfiguration().GetParametersConfiguration();
    // The value is remembered rather than written out, because the check is that limits of -1 and
    // 0 leave it alone, whatever it was before.
    const int buddies = parameters.GetMaxBuddies();
    CXmlDocument document;
    document.LoadXml(
        L"<results><user-info><configs/>"
        L"<quotas><quota-limit><limit name=\"max-buddies\" value=\"-1\"/>"
        L"<limit name=\"max-buddies\" value=\"0\"/>"
        L"<limit name=\"max-groupadmin-count\" value=\"12\"/>"
        L"<limit name=\"max-joingroup-count\" value=\"4\"/></quota-limit>"
        L"<quota-frequency><frequency name=\"send-sms\" day-limit=\"50\" day-count=\"3\" "
        L"month-limit=\"-5\"/></quota-frequency></quotas></user-info></results>");
    // The frequency entry fills four numbers under two rules: a missing count, here the one for
    // the month, becomes 0, while a negative limit is skipped and the old value stays.
    store_.LoadUserConfigFromReg(document.RootElement());
    EXPECT_EQ(parameters.GetMaxBuddies(), buddies);
    EXPECT_EQ(parameters.GetMaxGroupadminCount(), 12);
    EXPECT_EQ(parameters.GetMaxJoingroupCount(), 4);
    EXPECT_EQ(parameters.GetDayLimitSmsCnt(), 50);
    EXPECT_EQ(parameters.GetSendCnt(), 3);
    EXPECT_EQ(parameters.GetMonthCnt(), 0) << "a missing count reads as 0";
    EXPECT_NE(parameters.GetMonthlimitCnt(), -5) << "a negative value is not applied";
    // The configs element is empty but still handed on once.
    EXPECT_EQ(configsRead_, 1);

    CXmlDocument other;
    other.LoadXml(
        L"<results><user-info><quotas><quota-frequency><frequency name=\"other\" "
        L"day-count=\"9\"/></quota-frequency></quotas></user-info></results>");
    store_.LoadUserConfigFromReg(other.RootElement());
    // An entry under another name is ignored, so its count of 9 does not replace the 3 read
    // before.
    EXPECT_EQ(parameters.GetSendCnt(), 3);
}

TEST_F(UserConfigurationStoreTest, TheSessionsConfigurationManagerCarriesTheOperations) {
    persistence::save_persistence_user_data(
        persistence::persistence_user_setting,
        L"<UserConfiguration version=\"4\"><WindowLastX>77</WindowLastX></UserConfiguration>",
        L"9001");
    CConfigurationManager& manager = session_.GetConfigurationManager();
    // SetUp has already initialised the session, but the file was written after that, so the
    // manager is initialised again to read it. No own user is set yet at this point, and the file
    // is still found.
    ASSERT_TRUE(manager.Initialize());
    EXPECT_EQ(manager.GetConfiguration().GetUserConfiguration().GetWindowLastX(), 77);

    // Saving needs an own user with an internal id, so the user is set before the operations
    // below.
    SignInUser();
    CUserConfiguration changed = manager.GetConfiguration().GetUserConfiguration();
    changed.SetAwayOnIdle(false);
    int code = -1;
    manager.AsyncUpdateUserConfig(
        changed, [&](const CAsyncResult& r) { code = r.GetStatusCode(); }, false);
    // The manager reports the same code as the store does when there is no signed-in connection.
    EXPECT_EQ(code, Code(1));
    manager.SaveUserConfig();
    EXPECT_NE(SavedSettings().find(L"version=\"4\""), std::wstring::npos);
}

}  // namespace
