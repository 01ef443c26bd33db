// The shell over the real client interface against the loopback service, with no window
// shown: start-up until the core's configuration has arrived, and the quit handshake with the
// real dispatcher thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Model/IMBuddyOperations.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/Utility/IMServiceUtility.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzContact.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzMessage.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"
namespace {

class ShellServiceThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLoginController::Uninitialize();
        ASSERT_TRUE(shelltest::WriteClientConfig(m_home.path(), m_service));
        if (getenv("TALVEX_SHELL_TEST_LOG")) {
            QDir().mkpath(m_home.path() + "/Cache");
            QFile log(m_home.path() + "/Cache/log_config.d");
            log.open(QIODevice::WriteOnly);
            log.write("state=file");
            m_home.keep();
        }
        qzsys::http::CHttpRequest::SetCaBundle(m_service.CaPath());
        m_dispatcher = IMNotificationDispatcher::createForTest();
        m_delegate = std::make_unique<TalvexAppDelegate>(&m_core, &m_loginCore, &m_clock,
                                                         m_dispatcher.get());
        m_delegate->setStartNetworkMonitor(false);
    }
    void TearDown() override {
        m_delegate.reset();
        m_dispatcher.reset();
        CLoginController::Uninitialize();
        qzsys::http::CHttpRequest::SetCaBundle("");
        QCoreApplication::processEvents();
    }
    talvex::testing::CLoginService m_service;
    shelltest::CTempHome m_home;
    CQzLibCoreEntry m_core;
    CQzLibLoginCore m_loginCore;
    CManualShellClock m_clock;
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::unique_ptr<TalvexAppDelegate> m_delegate;
};

TEST_F(ShellServiceThreadedTest, StartsInitialisesAndQuitsThroughTheHandshake) {
    std::vector<QString> notes;
    auto& center = IMNotificationCenter::defaultCenter();
    for (const char* name :
         {"Init Success", "Init Failure", "quit notification", "biz timer exit", "biz thread exit"})
        center.addObserver(&notes, name, [&](const IMNotification& n) { notes.push_back(n.name); });

    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000))
        << m_home.path().toStdString();
    EXPECT_EQ(notes.front(), "Init Success");
    EXPECT_TRUE(m_dispatcher->isInit());  // the core's posts started the dispatcher thread
    EXPECT_EQ(CLoginController::GetInstance()->GetCurrentState(), QzLoginStatus_disconnection);
    // The watch passing 15 s after success changes nothing.
    m_clock.advance(TalvexAppDelegate::kInitTimeout);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "Init Failure"), 0);

    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }));
    // The timer stops before the thread ends; quitting from the login window ends in 11.
    const auto pos = [&](const char* n) {
        return std::find(notes.begin(), notes.end(), n) - notes.begin();
    };
    EXPECT_LT(pos("biz timer exit"), pos("biz thread exit"));
    EXPECT_LT(pos("biz timer exit"), pos("quit notification"));
    EXPECT_EQ(CLoginController::GetInstance()->GetCurrentState(), QzLoginStatus_quit);
    m_delegate->applicationWillTerminate();
    center.removeObserver(&notes);
}

TEST_F(ShellServiceThreadedTest, SignsInBuildsTheModelsFollowsPresenceAndQuits) {
    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
    CLoginController* machine = CLoginController::GetInstance();
    const auto digest = [&](const char* password) {
        return qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf(m_service.PwdDomain() + ":" + password),
            qzsys::txtutil::hex_case_lower);
    };
    const std::wstring aliceSid = L"916000001", aliceDigest = digest("alice-pass1");
    _QzLoginAccountData alice{aliceSid.c_str(),    nullptr, nullptr, nullptr,
                              aliceDigest.c_str(), 1,       400};
    ASSERT_EQ(machine->ToLogin(alice, 0), 0);
    // The core's reports drive the machine: signing in, then connected with the main window.
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return machine->GetCurrentState() == 4; }, 30000))
        << "state " << machine->GetCurrentState();
    ASSERT_NE(m_delegate->mainWindowController(), nullptr);
    EXPECT_EQ(m_delegate->loginWindowController(), nullptr);
    EXPECT_FALSE(m_dispatcher->isTimerPaused());

    // The own profile from the service.
    CQzLibUserInfoSource userSource;
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    user->setSource(&userSource);
    user->setLoginStateProvider([machine] { return static_cast<int>(machine->GetCurrentState()); });
    user->getUserInfo();
    EXPECT_EQ(user->talvexID, "916000001");
    EXPECT_EQ(user->mobileNum, "13800000001");
    EXPECT_EQ(user->userNickname(), "Alice");
    EXPECT_EQ(user->userMoodPhrase(), "at work");
    // The home area the service names in letters reaches the own profile as the area
    // table's codes, so the profile window names it.
    user->getDetailUserInfo();
    EXPECT_EQ(user->nation, "CN");
    EXPECT_EQ(user->province, "SH");
    EXPECT_EQ(IMWorldAreaParser::getWorldAreaParser()->regionText(user->nation, user->province,
                                                                  user->city),
              QString::fromUtf8("中国    上海市"));
    // The own presence may still be on its way when the machine reaches 4.
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            user->updateUserLoginStatus();
            return user->loginStatus == 400;
        },
        30000))
        << user->loginStatus;
    // Busy from the presence menu: the completion reloads the status from the core.
    user->updateUserPresence(1);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return user->loginStatus == 600; }, 30000));
    EXPECT_EQ(qz_adapter_biz_callback::PendingCount(), 0u);
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    config->setPermissionReader(&QueryGlobalPermission);
    EXPECT_TRUE(config->getGlobalPermission());
    EXPECT_NE(config->addBuddyRequestType(), -1);
    config->setPermissionReader(nullptr);

    // The single-sign-on pages of the signed-in account: the core's redirect address with the
    // page kind and the credential; without a session nothing opens.
    QStringList opened;
    const auto capture = [&](const QUrl& url) { opened << url.toString(); };
    EXPECT_TRUE(IMServiceUtility::redirectToCreditsWebPage(capture));
    EXPECT_TRUE(IMServiceUtility::redirectToChangeMobileNumWebPage(capture));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].startsWith("https://")) << opened[0].toStdString();
    EXPECT_TRUE(opened[0].contains("key=1010&c=")) << opened[0].toStdString();
    EXPECT_FALSE(opened[0].endsWith("&c=")) << opened[0].toStdString();
    EXPECT_TRUE(opened[1].contains("key=1011&c=")) << opened[1].toStdString();
    EXPECT_FALSE(IMServiceUtility::redirectToSsiWebPage(-12345, 1010, capture));
    EXPECT_EQ(opened.size(), 2);

    // The contact tree: own groups around the service's lists (by pinyin: Family, Friends),
    // each buddy under its list, the chat friend among the strangers.
    CQzLibContactSource source;
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&source);
    reader->initializeContactReader();
    reader->setShouldSort(true);
    reader->updateContactData();
    std::vector<QString> groups;
    for (const auto& g : reader->contactTreeNode()->children)
        groups.push_back(reader->getGroupInfoWithGroupID(g->object.nodeID)->groupName);
    EXPECT_EQ(groups,
              (std::vector<QString>{QString::fromUtf8("未分组"), "Family", "Friends",
                                    QString::fromUtf8("陌生人"), QString::fromUtf8("黑名单")}));
    auto names = [&](int group) {
        std::vector<QString> out;
        for (const auto& n : reader->getGroupNodeWithGroupID(group)->children)
            out.push_back(reader->getBuddyInfoWithBuddyID(n->object.nodeID)->showName);
        return out;
    };
    EXPECT_EQ(names(1), std::vector<QString>{"Bob"});
    EXPECT_EQ(names(2), (std::vector<QString>{"Carol", "Grandma"}));
    EXPECT_EQ(names(-1), std::vector<QString>{"Dan"});
    const int bobHandle = reader->getGroupNodeWithGroupID(1)->children.front()->object.nodeID;
    EXPECT_FALSE(reader->getBuddyInfoWithBuddyID(bobHandle)->isOnline());

    // Bob signs in elsewhere: the service tells Alice, and the tree follows.
    std::vector<QString> notes;
    IMNotificationCenter::defaultCenter().addObserver(
        &notes, "update buddy info from server",
        [&](const IMNotification& n) { notes.push_back(n.name); });
    const std::wstring bobSid = L"916000002", bobDigest = digest("bob & = pass");
    const int bob = QzCreateAgent();
    ASSERT_EQ(
        QzAgentInit(bob, {bobSid.c_str(), nullptr, nullptr, nullptr, bobDigest.c_str(), 1, 400}),
        0);
    ASSERT_EQ(QzLogon(bob, 0, 0), 0);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return reader->getBuddyInfoWithBuddyID(bobHandle)->isOnline(); }, 30000));
    EXPECT_FALSE(notes.empty());
    // Sorted again: still the one buddy of its list, now online in the list's counts.
    EXPECT_EQ(reader->getGroupInfoWithGroupID(1)->getOnlineCount(), 1)
        << reader->getGroupInfoWithGroupID(1)->getOfflineCount();
    IMNotificationCenter::defaultCenter().removeObserver(&notes);

    // Bob writes to Alice: her core's event reaches the conversation controller through the
    // adapter, where it waits for the one-to-one window of Bob that the user opens.
    CQzLibConversationCore conversations;
    CConversationController* chats = CConversationController::GetInstance();
    chats->Reset();
    chats->setCore(&conversations);
    int32_t aliceAtBob = 0;
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            if (_QzContactList* list = QzQueryContactList(bob)) {
                for (int32_t i = 0; i < list->count; ++i)
                    if (list->contacts[i].sid && std::wstring(list->contacts[i].sid) == aliceSid)
                        aliceAtBob = list->contacts[i].handle;
                QzFreeContactList(list);
            }
            return aliceAtBob != 0;
        },
        30000));
    const int32_t conversation = QzOpenConversation(bob, 1, &aliceAtBob);
    const int32_t dialog = QzQueryCurrentDialog(bob, conversation);
    ASSERT_EQ(QzSendImMessage(bob, dialog, L"hello Alice", 0, {1, &aliceAtBob}, nullptr), 0);
    ASSERT_TRUE(
        shelltest::ProcessUntil([&] { return chats->waitingCount(bobHandle) == 1; }, 30000));
    EXPECT_EQ(chats->windowCount(), 0u) << "a waiting message makes no window";
    chats->OpenConversationWnd(bobHandle, 0, 1);
    EXPECT_EQ(chats->windowCount(), 1u);
    EXPECT_EQ(chats->waitingCount(bobHandle), 0u);
    chats->Reset();
    chats->setCore(nullptr);
    QzDeleteAgent(bob);

    // Quit while connected: the tick stops, the machine signs out, and only then may the
    // process end.
    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }, 30000))
        << "state " << machine->GetCurrentState();
    EXPECT_EQ(machine->GetCurrentState(), QzLoginStatus_quit);
    EXPECT_EQ(qzadapter::get_agent_handle(), 0);
    reader->stopLoadBuddyImage();
    reader->clearContactData();
    reader->setContactSource(nullptr);
    user->clearUserData();
    user->setSource(nullptr);
    user->setLoginStateProvider(nullptr);
    m_delegate->applicationWillTerminate();
}

// The program itself: it starts, initialises against the service, quits through the
// handshake and exits 0, leaving its folders and machine code behind.
TEST_F(ShellServiceThreadedTest, TheProgramStartsAndQuitsCleanly) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TALVEX_HOME", m_home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(TALVEX_BUILD_DIR "/talvex", {"--quit-after-init"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QFile key(m_home.path() + "/Config/key.dat");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll().size(), 36);
    EXPECT_TRUE(QFile::exists(m_home.path() + "/Config/GlobalConfig.plist"));
    EXPECT_FALSE(m_service.Records("nav_client_config").empty());
}

// The buddy-list operations and the privacy choices over a signed-in session: the service
// keeps what they send, and the core's immediate refusals come back as the user's texts.
TEST_F(ShellServiceThreadedTest, BuddyListsAndPrivacyReachTheServiceAndRefusalsAreTexts) {
    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
    CLoginController* machine = CLoginController::GetInstance();
    const std::wstring sid = L"916000001",
                       pass = qzsys::txtutil::convert_to_hex_wcs(
                           qzsys::crypto::simple_sha1_buf(m_service.PwdDomain() + ":alice-pass1"),
                           qzsys::txtutil::hex_case_lower);
    ASSERT_EQ(machine->ToLogin({sid.c_str(), nullptr, nullptr, nullptr, pass.c_str(), 1, 400}, 0),
              0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return machine->GetCurrentState() == 4; }, 30000));
    const int agent = qzadapter::get_agent_handle();
    // The main window shows each refusal in a modal alert.
    windowtest::CAlertAnswerer answer;
    QStringList errors;
    IMNotificationCenter::defaultCenter().addObserver(
        &errors, "buddy error string",
        [&](const IMNotification& n) { errors << n.object.toString(); });
    // The id of the buddy list with this name, or 0.
    const auto listId = [&](const QString& name) {
        int id = 0;
        if (_QzContactGroupList* list = QzQueryContactGroupList(agent)) {
            for (int32_t i = 0; i < list->count; ++i)
                if (list->groups[i].name && QString::fromWCharArray(list->groups[i].name) == name)
                    id = list->groups[i].id;
            QzFreeContactGroupList(list);
        }
        return id;
    };

    IBuddyOperations* ops = CQzBuddyOperations::shared();
    const struct {
        QString name;
        const char* text;
    } refused[] = {{"Family", "该分组已经存在。"}, {QString(65, 'x'), "分组名称长度超过上限。"}};
    for (const auto& r : refused) {
        errors.clear();
        EXPECT_FALSE(ops->addNewGroup(r.name));
        EXPECT_EQ(errors, QStringList{QString::fromUtf8(r.text)});
    }
    errors.clear();
    ASSERT_TRUE(ops->addNewGroup(QString::fromUtf8("工作")));
    ASSERT_TRUE(
        shelltest::ProcessUntil([&] { return listId(QString::fromUtf8("工作")) != 0; }, 30000));
    const int work = listId(QString::fromUtf8("工作"));
    EXPECT_FALSE(ops->renameGroup(work, "Friends"));
    ASSERT_TRUE(ops->renameGroup(work, "Office"));
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return listId("Office") == work; }, 30000));
    ops->deleteGroup(work);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return listId("Office") == 0; }, 30000));
    EXPECT_EQ(errors, QStringList{QString::fromUtf8("该分组已经存在。")});

    // Privacy: what the settings window sends is what the service answers with afterwards.
    CQzLibUserInfoSource userSource;
    IMUserInfoReader::getUserInfoReader()->setSource(&userSource);
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    config->setPermissionReader(&QueryGlobalPermission);
    config->setPermissionWriter(&SaveGlobalPermission);
    for (const auto& [buddy, refuse] : {std::pair{1, false}, std::pair{0, true}}) {
        config->setAddBuddyRequestType(buddy);
        config->setRefuseStrangerContact(refuse);
        config->saveGlobalPermission();
        ASSERT_TRUE(shelltest::ProcessUntil(
            [&] {
                int b = -1;
                bool r = !refuse;
                return QueryGlobalPermission(&b, &r) && b == buddy && r == refuse;
            },
            30000))
            << buddy << errors.join("|").toStdString();
    }
    IMUserInfoReader::getUserInfoReader()->setSource(nullptr);
    EXPECT_EQ(errors.size(), 1) << errors.join("|").toStdString();
    EXPECT_EQ(answer.contents().size(), 3);
    config->setPermissionReader(nullptr);
    config->setPermissionWriter(nullptr);
    IMNotificationCenter::defaultCenter().removeObserver(&errors);

    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }, 30000));
    m_delegate->applicationWillTerminate();
}

}  // namespace
