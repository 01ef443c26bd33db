// The group tab against the loopback service under Xvfb: the test starts itself again on a
// virtual X display, where the child signs Alice in through the login window as the owner of
// one group and a member of another whose name is hostile (markup and 10,000 characters),
// switches to the group tab, searches, loads the first group's members through the core,
// leaves the other group and grabs the tab to PNG files in the build tree; the parent then
// checks the files.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QTextDocument>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MainWindow/IMMainWindowGroupTab.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"
#include "qzlib/QzAccount.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_GROUP_TAB_CHILD";

QString ShotDir() { return QString(TALVEX_BUILD_DIR) + "/group_tab_shots"; }

// Alice owns "Hikers" (Bob and Cleo are members, Cleo a manager) and is a member of a group
// whose name is markup followed by 10,000 characters.
std::string AccountsWithGroups() {
    QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromStdString(shelltest::SampleAccountsWithContacts(3)));
    QJsonObject root = doc.object();
    const auto member = [](const char* sid, int identity, const char* nickname) {
        return QJsonObject{{"sid", sid}, {"identity", identity}, {"nickname", nickname}};
    };
    QJsonObject hikers{
        {"id", "1001"},
        {"name", "Hikers"},
        {"attributes",
         QJsonObject{{"bulletin", "Saturday: the north ridge"}, {"introduce", "we walk"}}},
        {"members", QJsonArray{member("916000001", 1, "Al"), member("916000002", 3, ""),
                               member("916000003", 2, "")}}};
    QJsonObject hostile{
        {"id", "1002"},
        {"name", "<b>Bold</b><img src=x>" + QString(10000, 'w')},
        {"attributes", QJsonObject{{"bulletin", "<script>alert(1)</script>"}}},
        {"members", QJsonArray{member("916000002", 1, ""), member("916000001", 3, "")}}};
    root["pgroup"] = QJsonObject{{"groups", QJsonArray{hikers, hostile}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

TEST(GroupTabXvfbTest, SignedInMemberSeesAndSearchesTheGroupTab) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    QDir(ShotDir()).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(
        shelltest::RunChildUnderXvfb(kChild, "GroupTabXvfbChildTest.*", {}, "1024x768x24"));
    for (const char* name : {"group_tab.png", "group_tab_search.png"}) {
        QImage image(ShotDir() + "/" + name);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GE(image.height(), 400) << name;
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 20) << name;
    }
}

class GroupTabXvfbChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by GroupTabXvfbTest";
        startShell(AccountsWithGroups());
    }
    void TearDown() override {
        CServiceShellTest::TearDown();
        IMPGroupReader::pgroupReader()->clearGroupList();
    }
    static void Save(QWidget* w, const char* name) {
        QDir().mkpath(ShotDir());
        ASSERT_TRUE(w->grab().save(ShotDir() + "/" + name)) << name;
    }
};

TEST_F(GroupTabXvfbChildTest, SignsInOpensTheGroupTabAndLoadsMembers) {
    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
    IMLoginWindowController* login = m_delegate->loginWindowController();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login->window()));
    QTest::keyClicks(login->accountTextField(), "916000001");
    QTest::keyClicks(login->passwordTextField(), "alice-pass1");
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    CLoginController* machine = CLoginController::GetInstance();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return machine->GetCurrentState() == 4; }, 30000))
        << "state " << machine->GetCurrentState();
    IMMainWindowController* main = m_delegate->mainWindowController();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));

    IMPGroupReader* groups = IMPGroupReader::pgroupReader();
    QTest::mouseClick(main->segmentedControl()->button(1), Qt::LeftButton);
    ASSERT_NE(main->groupTab(), nullptr);
    IMGroupOutlineViewDataSource* ds = main->groupTab()->dataSource();
    // The list arrives after sign-in; the tab fills when it does.
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return ds->rowCount() == 2; }, 30000))
        << ds->rowCount();
    const IMGroupNodeObject* first = groups->getGroupNodeObjectWithIndex(0);
    ASSERT_NE(first, nullptr);
    // Each group's details come after the list: wait for the names.
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            for (int r = 0; r < 2; ++r)
                if (ds->index(r).data().toString().isEmpty()) return false;
            return true;
        },
        30000));
    QStringList names;
    for (int r = 0; r < 2; ++r) names << ds->index(r).data().toString();
    const int hostileRow = names[0].startsWith("<b>") ? 0 : 1;
    // Kept as text, cut to a length a row can hold.
    EXPECT_EQ(names[hostileRow].size(), pgrouptext::kMaxNameLength);
    EXPECT_EQ(names[1 - hostileRow], "Hikers");
    const int hikers = ds->groupHandle(ds->index(1 - hostileRow));
    EXPECT_EQ(groups->getGroupInfoWithGroupHandle(hikers)->indentity(), 1);
    EXPECT_EQ(groups->getGroupInfoWithGroupHandle(hikers)->totalMemberCount(), 3u);
    // The tip is rich text that shows the row's texts verbatim.
    QTextDocument tip;
    tip.setHtml(ds->index(1 - hostileRow).data(Qt::ToolTipRole).toString());
    EXPECT_TRUE(tip.toPlainText().endsWith(windowtest::U("成员 3 人")))
        << tip.toPlainText().toStdString();
    main->window()->resize(300, 600);
    Save(main->window(), "group_tab.png");

    // Opening the group: the core asks the service for the members; the model loads them in
    // level order once they are there.
    ASSERT_TRUE(groups->subscribeGroupWithGroupHandle(hikers));
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return groups->getGroupInfoWithGroupHandle(hikers)->hasSubscribed(); }, 30000));
    groups->getGroupMemberListWithGroupHandle(hikers);
    ASSERT_EQ(groups->getGroupMemberCountWithGroupHandle(hikers), 3);
    const auto members = groups->getGroupMemberHandlesWithGroupHandle(hikers);
    EXPECT_EQ(groups->getGroupMemberInfoWithMemberHandle(members[0])->displayName(), "Al");
    EXPECT_TRUE(groups->getGroupMemberInfoWithMemberHandle(members[0])->isGroupOwner());
    EXPECT_FALSE(m_service->Records("PGGetGroupMembers").empty());

    // Bob (a plain member, offline so far) signs in elsewhere: the service tells the group,
    // the core reports his record changed and the model moves him above the offline manager.
    const auto member = [&](const char* sid) -> IMGroupMemberInfo* {
        for (int h : groups->getGroupMemberHandlesWithGroupHandle(hikers))
            if (groups->getGroupMemberInfoWithMemberHandle(h)->sID() == sid)
                return groups->getGroupMemberInfoWithMemberHandle(h);
        return nullptr;
    };
    ASSERT_NE(member("916000002"), nullptr);
    EXPECT_FALSE(member("916000002")->isOnline());
    EXPECT_EQ(groups
                  ->getGroupMemberInfoWithMemberHandle(
                      groups->getGroupMemberHandlesWithGroupHandle(hikers)[1])
                  ->sID(),
              "916000003");
    const std::wstring bobSid = L"916000002";
    const std::wstring bobDigest = qzsys::txtutil::convert_to_hex_wcs(
        qzsys::crypto::simple_sha1_buf(m_service->PwdDomain() + ":" + "bob & = pass"),
        qzsys::txtutil::hex_case_lower);
    const int bob = QzCreateAgent();
    ASSERT_EQ(
        QzAgentInit(bob, {bobSid.c_str(), nullptr, nullptr, nullptr, bobDigest.c_str(), 1, 400}),
        0);
    ASSERT_EQ(QzLogon(bob, 0, 0), 0);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return member("916000002") && member("916000002")->isOnline(); }, 30000));
    EXPECT_EQ(groups
                  ->getGroupMemberInfoWithMemberHandle(
                      groups->getGroupMemberHandlesWithGroupHandle(hikers)[1])
                  ->sID(),
              "916000002");
    QzDeleteAgent(bob);

    QTest::keyClicks(main->searchField(), "hik");
    EXPECT_EQ(ds->rowCount(), 1);
    EXPECT_EQ(ds->index(0).data().toString(), "Hikers");
    Save(main->window(), "group_tab_search.png");

    // Leaving the other group: the core reports it gone and the tab drops its row.
    main->searchField()->clear();
    ASSERT_EQ(ds->rowCount(), 2);
    const int hostile = ds->groupHandle(ds->index(hostileRow));
    ASSERT_TRUE(groups->retireGroupWithGroupHandle(hostile));
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return ds->rowCount() == 1; }, 30000));
    EXPECT_EQ(groups->getGroupInfoWithGroupHandle(hostile), nullptr);
    EXPECT_EQ(ds->index(0).data().toString(), "Hikers");
    EXPECT_EQ(m_service->Command("pgroup 1002").find("916000001"), std::string::npos)
        << m_service->Command("pgroup 1002");

    // Quitting signs out first and ends the agent, so nothing of the core outlives the test.
    bool terminated = false;
    m_delegate->setTerminateHandler([&] { terminated = true; });
    ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return terminated; }, 30000));
    m_delegate->applicationWillTerminate();
}

}  // namespace
