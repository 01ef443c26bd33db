// A client program that knows nothing but the interface's header drives the core against the
// loopback service: it initialises the core with its post-message callback, runs posted
// messages on its own main thread, creates agents, registers both tables, signs in, queries,
// opens a dialog, chats, signs out and deletes the agents. Every query record is freed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qzlib/QzLib.h"
#include "qzlib/tests/QzTestClient.h"
#include "testing/service/LoginService.h"

// The one setting the interface has no function for: the per-run test CA of the service.
#include "qzsys/HttpRequest.h"

namespace {

using qzlib_test::CMainThread;
using talvex::testing::CLoginService;

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// What the client's callbacks saw, per agent.
struct TClientEvents {
    std::vector<int> strangerChecks;  // dialogs the core asked a picture check for
    std::vector<int> statuses;
    std::vector<std::wstring> messages;
    std::vector<int> senders;
    int contactChanges = 0;
    bool onMainThread = true;
};
std::map<int, TClientEvents>& Events() {
    static std::map<int, TClientEvents> events;
    return events;
}
bool g_configLoaded = false;

void Note(int agent) {
    if (!CMainThread::Instance().OnMain()) Events()[agent].onMainThread = false;
}

_QzSignalSet ClientTable() {
    _QzSignalSet table{};
    table.OnLogonStatusChanged = [](int32_t agent, _QzLogonStatusChangedArgs args) {
        Note(agent);
        Events()[agent].statuses.push_back(args.newStatus);
    };
    table.OnMessageReceived = [](int32_t agent, _QzMessageReceivedArgs args) {
        Note(agent);
        Events()[agent].messages.push_back(args.body);
        Events()[agent].senders.push_back(args.sender);
    };
    table.OnStrangerValidation = [](int32_t agent, int32_t dialog) {
        Note(agent);
        Events()[agent].strangerChecks.push_back(dialog);
    };
    table.OnContactsInfoChanged = [](int32_t agent, _QzContactsChangedArgs) {
        Note(agent);
        ++Events()[agent].contactChanges;
    };
    return table;
}

class QzClientThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        Events().clear();
        std::string pattern = ::testing::TempDir() + "qzclientXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        m_dir = pattern;
        std::filesystem::create_directories(m_dir + "/cache");
        // The installation's configuration file points the client at the service.
        std::ofstream(m_dir + "/Client.config", std::ios::binary)
            << "\xEF\xBB\xBF<ImpsConfiguration><AppSettings><NavigatorUrl>"
            << m_service.NavigationUrl() << "</NavigatorUrl><ServicePublicKey>"
            << m_service.PublicKeyHex() << "</ServicePublicKey><CredentialIv>"
            << m_service.CredentialIv() << "</CredentialIv><ServiceDomain>"
            << m_service.ServiceDomain() << "</ServiceDomain><PwdDomain>" << m_service.PwdDomain()
            << "</PwdDomain></AppSettings></ImpsConfiguration>";
        qzsys::http::CHttpRequest::SetCaBundle(m_service.CaPath());
        CMainThread::Instance().Adopt();

        const std::wstring config = W(m_dir + "/Client.config");
        const std::wstring cache = W(m_dir + "/cache/");
        const std::wstring logs = W(m_dir + "/log");
        _QzInitEnviourment environment{config.c_str(), nullptr, cache.c_str(), nullptr};
        _QzLogConfig log{logs.c_str(), L"", 255, 2, 1, nullptr};
        ASSERT_EQ(QZ_OK, QzInit(
                             environment, log, 5, nullptr, 0x2010003,
                             [] { g_configLoaded = CMainThread::Instance().OnMain(); },
                             &CMainThread::Post));
    }
    void TearDown() override {
        QzClean();
        CMainThread::Instance().RunPending();
        qzsys::http::CHttpRequest::SetCaBundle("");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    bool Pump(const std::function<bool()>& done) { return CMainThread::Instance().PumpUntil(done); }

    int SignIn(const std::wstring& sid, const std::wstring& password) {
        wchar_t digest[64];
        EXPECT_EQ(0, QuEncryptPasswordV4Step1(password.c_str(), 64, digest));
        const int agent = QzCreateAgent();
        EXPECT_GE(agent, 17);
        _QzLoginAccountData account{sid.c_str(), nullptr, nullptr, nullptr, digest, 1, 400};
        EXPECT_EQ(QZ_OK, QzAgentInit(agent, account));
        EXPECT_EQ(QZ_OK, QzRegisterEventHandlers(agent, ClientTable()));
        EXPECT_EQ(QZ_OK, QzRegisterPGroupEventHandlers(agent, _QzPGroupSignalSet{}));
        EXPECT_EQ(QZ_OK, QzLogon(agent, 0, 0));
        auto& statuses = Events()[agent].statuses;
        EXPECT_TRUE(Pump(
            [&] { return !statuses.empty() && (statuses.back() == 4 || statuses.back() == 0); }));
        EXPECT_FALSE(statuses.empty());
        return !statuses.empty() && statuses.back() == 4 ? agent : 0;
    }

    static int32_t ContactHandle(int agent, const std::wstring& localName) {
        int32_t handle = 0;
        _QzContactList* list = QzQueryContactList(agent);
        if (!list) return 0;
        for (int32_t i = 0; i < list->count; ++i)
            if (list->contacts[i].localName && localName == list->contacts[i].localName)
                handle = list->contacts[i].handle;
        QzFreeContactList(list);
        return handle;
    }

    CLoginService m_service;
    std::string m_dir;
};

TEST_F(QzClientThreaded, SignInQueryChatSignOutThroughTheInterfaceOnly) {
    const int alice = SignIn(L"916000001", L"alice-pass1");
    const int bob = SignIn(L"916000002", L"bob & = pass");
    ASSERT_NE(0, alice);
    ASSERT_NE(0, bob);
    // Signing in reports each step as status 2, then online.
    EXPECT_EQ(2, Events()[alice].statuses.front());
    EXPECT_EQ(4, Events()[alice].statuses.back());

    // Queries.
    const int32_t bobHandle = ContactHandle(alice, L"Bob");
    const int32_t aliceHandle = ContactHandle(bob, L"Alice");
    ASSERT_GE(bobHandle, 4097);
    ASSERT_GE(aliceHandle, 4097);
    _QzMyPresence* presence = QzQueryPresence(alice);
    ASSERT_NE(nullptr, presence);
    EXPECT_EQ(400, presence->presence);
    QzFreePresence(presence);
    wchar_t credential[2048];
    EXPECT_EQ(QZ_OK, QzQuerySsiCredential(alice, _QzMutableString{2048, credential}));
    EXPECT_NE(L'\0', credential[0]);
    _QzCustomPresenceConfig* custom = QzQueryCustomPresenceConfig(alice);
    ASSERT_NE(nullptr, custom);
    QzFreeCustomPresenceConfig(custom);
    _QzAwayStatusConfig* away = QzQueryAwaystautsConfig(alice);
    ASSERT_NE(nullptr, away);
    QzFreeAwaystautsConfig(away);
    _QzWeatherRegionConfig* weather = QzQueryWeatherRegionConfig(alice);
    ASSERT_NE(nullptr, weather);
    QzFreeWeatherRegionConfig(weather);
    _QzScoreConfig* score = QzQueryScoreConfig(alice);
    ASSERT_NE(nullptr, score);
    QzFreeScoreConfig(score);
    int32_t history = -1;
    EXPECT_EQ(QZ_OK, QzQueryHistoryAgent(alice, &history));

    // A dialog with Bob, described as it is.
    const int32_t conversation = QzOpenConversation(alice, 1, &bobHandle);
    ASSERT_NE(0, conversation);
    EXPECT_EQ(conversation, QzFindConversationByContact(alice, bobHandle));
    const int32_t dialog = QzQueryCurrentDialog(alice, conversation);
    ASSERT_NE(0, dialog);
    EXPECT_EQ(conversation, QzQueryOwnerConversation(alice, dialog));
    const auto listed = [&] {
        std::vector<int32_t> out;
        _QzConversationList* list = QzQueryConversationList(alice);
        for (uint32_t i = 0; list && i < list->count; ++i) out.push_back(list->conversations[i]);
        QzFreeConversationList(list);
        return out;
    };
    EXPECT_EQ(std::vector<int32_t>{conversation}, listed());
    _QzDialogInfo* info = QzQueryDialogInfo(alice, dialog);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(1u, info->count);
    EXPECT_EQ(bobHandle, info->participants[0]);
    QzFreeDialogInfo(info);

    // Alice writes, Bob receives it from Alice; Bob answers in the dialog it arrived in.
    EXPECT_EQ(QZ_OK,
              QzSendImMessage(alice, dialog, L"hello Bob", 0, _QzParticipantsInput{}, nullptr));
    ASSERT_TRUE(Pump([&] { return !Events()[bob].messages.empty(); }));
    EXPECT_EQ(L"hello Bob", Events()[bob].messages[0]);
    EXPECT_EQ(aliceHandle, Events()[bob].senders[0]);
    const int32_t back = QzQueryCurrentDialog(bob, QzFindConversationByContact(bob, aliceHandle));
    ASSERT_NE(0, back);
    EXPECT_EQ(QZ_OK, QzSendImMessage(bob, back, L"hi Alice", 0, _QzParticipantsInput{}, nullptr));
    ASSERT_TRUE(Pump([&] { return !Events()[alice].messages.empty(); }));
    EXPECT_EQ(L"hi Alice", Events()[alice].messages[0]);
    EXPECT_EQ(bobHandle, Events()[alice].senders[0]);

    EXPECT_EQ(QZ_OK, QzCloseConversation(alice, conversation));

    // Sign-out, then the agents go.
    for (int agent : {alice, bob}) {
        EXPECT_EQ(QZ_OK, QzLogout(agent));
        auto& statuses = Events()[agent].statuses;
        EXPECT_TRUE(Pump([&] { return statuses.back() == 0; })) << agent;
    }
    EXPECT_EQ(QZ_OK, QzDeleteAgent(alice));
    EXPECT_EQ(QZ_OK, QzDeleteAgent(bob));
    EXPECT_EQ(QZ_NO_AGENT, QzLogon(alice, 0, 0));
    CMainThread::Instance().RunPending();

    // Every callback ran on the client's main thread, and posts came from the core's threads.
    for (auto& [agent, events] : Events()) EXPECT_TRUE(events.onMainThread) << agent;
    EXPECT_GT(CMainThread::Instance().PostedElsewhere(), 0);
    // The service knows only the signed-in navigation request, not the start-up download of
    // the client-config section alone, which it records as a failed step; nothing else failed.
    const std::string failures = m_service.Failures();
    EXPECT_TRUE(failures == "[]" ||
                (failures.find("\"navigation\"") != std::string::npos &&
                 failures.find("'client', 'client-config'") != std::string::npos &&
                 failures.find("}, {") == std::string::npos))
        << failures;
}

// A chat with a stranger the service admits only after a picture check: the core holds the
// first message and asks; once the code read off the fetched picture passes, it sends it.
TEST_F(QzClientThreaded, AStrangersFirstMessageWaitsForThePictureCheck) {
    ASSERT_TRUE(m_service.Ok("set 916000001 stranger_check {\"times\": 1}"));
    const int alice = SignIn(L"916000001", L"alice-pass1");
    ASSERT_NE(0, alice);
    const int32_t dan = ContactHandle(alice, L"Dan");  // a chat friend, not a buddy
    ASSERT_NE(0, dan);
    const int32_t conversation = QzOpenStrangerConversation(alice, dan);
    ASSERT_GT(conversation, 0);
    const int32_t dialog = QzQueryCurrentDialog(alice, conversation);
    ASSERT_NE(0, dialog);
    // The chat waits for the check once the core has the service's answer: asked again with a
    // callback, which runs after the dialog took the answer's state.
    static int answered;
    answered = 0;
    ASSERT_EQ(QZ_OK, QzGetStrangerCovnAbility(_QzAsyncArgs{alice, 3, 0}, dialog,
                                              [](_QzAsyncArgs) { ++answered; }));
    ASSERT_TRUE(Pump([&] { return answered > 0; }));
    EXPECT_EQ(QZ_OK, QzSendImMessage(alice, dialog, L"hello stranger", 0, _QzParticipantsInput{},
                                     nullptr));
    ASSERT_TRUE(Pump([&] { return !Events()[alice].strangerChecks.empty(); }));
    EXPECT_EQ(dialog, Events()[alice].strangerChecks.front());
    EXPECT_TRUE(m_service.Records("hello stranger").empty()) << "held until the check passes";

    // The picture as the verification window fetches it, and the code drawn on it.
    static std::wstring pictureId;
    pictureId.clear();
    ASSERT_EQ(QZ_OK,
              QzNavGetPicCode(_QzAsyncArgs{alice, 1, 0}, L"",
                              [](_QzAsyncArgs, _QzPicCode p) { pictureId = p.id ? p.id : L"-"; }));
    ASSERT_TRUE(Pump([&] { return !pictureId.empty(); }));
    const std::string id(pictureId.begin(), pictureId.end());
    const std::string reply = m_service.Command("picture_code " + id);
    const size_t at = reply.find("\"code\": \"");
    ASSERT_NE(std::string::npos, at) << reply;
    const std::wstring code = W(reply.substr(at + 9, 4));
    ASSERT_EQ(QZ_OK, QzValidateStrangerConversation(_QzAsyncArgs{alice, 2, 0}, dialog,
                                                    pictureId.c_str(), code.c_str(), nullptr));
    ASSERT_TRUE(Pump([&] { return !m_service.Records("hello stranger").empty(); }));
    EXPECT_EQ(1u, m_service.Records("\"step\": \"validation\", ").size());
    QzDeleteAgent(alice);
}

}  // namespace
