// The group request windows against the loopback service under Xvfb: the test starts itself
// again on a virtual X display, where the child signs Alice in as the owner of a group. Other
// accounts apply to join it, invite her into another group and invite a friend of theirs
// through the service's control commands; each request reaches its window, and accepting,
// refusing for ever, ignoring and approving change the service's records as they should. The
// three windows are grabbed to PNG files in the build tree, which the parent checks are real
// pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QTextBrowser>

#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/tests/ServiceShellTest.h"
#include "Classes/tests/XvfbChild.h"

namespace {

const char* const kChild = "TALVEX_GROUP_APPROVAL_CHILD";
const char* const kShots[] = {"/join_application.png", "/invitation.png", "/invitee_approval.png"};

QString ShotDir() { return QString(TALVEX_BUILD_DIR) + "/group_approval_shots"; }
QString U(const char* s) { return QString::fromUtf8(s); }

// The sample accounts with two more people and two groups: Hikers (Alice owns it, Bob is a
// member, applications wait for a manager) and Runners (Bob owns it).
std::string GroupAccounts() {
    QFile f(QString::fromStdString(talvex::testing::CLoginService::SampleAccounts()));
    f.open(QIODevice::ReadOnly);
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    QJsonArray accounts = root["accounts"].toArray();
    accounts.append(QJsonObject{{"sid", "916000004"},
                                {"user_id", "100004"},
                                {"password", "dan-pass4"},
                                {"nickname", "<b>Dan</b>"}});
    accounts.append(QJsonObject{{"sid", "916000005"},
                                {"user_id", "100005"},
                                {"password", "eve-pass5"},
                                {"nickname", "Eve"}});
    accounts.append(QJsonObject{{"sid", "916000006"},
                                {"user_id", "100006"},
                                {"password", "fay-pass6"},
                                {"nickname", "<i>" + QString(10000, QChar(0x540D))}});
    root["accounts"] = accounts;
    const QJsonObject waits{
        {"join-approved-type", "2"}, {"enable-member-invited", "1"}, {"category", "5"}};
    root["pgroup"] = QJsonObject{
        {"groups",
         QJsonArray{
             QJsonObject{
                 {"id", "1001"},
                 {"name", "Hikers"},
                 {"attributes", waits},
                 {"members",
                  QJsonArray{QJsonObject{{"sid", "916000001"}, {"identity", 1}, {"nickname", "Al"}},
                             QJsonObject{{"sid", "916000002"}, {"identity", 3}}}}},
             QJsonObject{
                 {"id", "1002"},
                 {"name", "Runners"},
                 {"attributes", waits},
                 {"members", QJsonArray{QJsonObject{{"sid", "916000002"}, {"identity", 1}}}}}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

TEST(GroupApprovalXvfbTest, RequestsFromOthersReachTheirWindows) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    for (const char* name : kShots) QFile::remove(ShotDir() + name);
    shelltest::RunChildUnderXvfb(kChild, "GroupApprovalChildTest.*", {}, "1024x768x24", true);
    if (HasFatalFailure()) return;
    for (const char* name : kShots) shelltest::ExpectPicture(ShotDir() + name);
}

// The one visible window of that kind, or nullptr.
template <typename W>
W* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<W*>(w); window && window->isVisible()) return window;
    return nullptr;
}

class GroupApprovalChildTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override {
        if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
        startShell(GroupAccounts());
    }
    void TearDown() override {
        IMGroupApproval::closeAllRequestWindows();
        shelltest::CServiceShellTest::TearDown();
    }
    // The service's record of a group, as JSON.
    QJsonObject group(const char* id) {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(m_service->Command(std::string("pgroup ") + id)))
            .object();
    }
    bool command(const std::string& line) {
        return m_service->Command(line).find("\"ok\": true") != std::string::npos;
    }
    static void save(QWidget* w, const char* name) {
        QDir().mkpath(ShotDir());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(50);  // the first paint after the window manager framed it
        ASSERT_TRUE(w->grab().save(ShotDir() + name)) << name;
    }
    // Answers the join application now on screen; the buttons are the user's.
    void answer(IMGroupVerifyWindowController* w, int row, bool forever, bool ignore) {
        w->chooseRow(row)->click();
        if (forever) w->foreverRefuseCheckBox()->click();
        if (row == 1) QTest::keyClicks(w->refuseTextField(), "full");
        (ignore ? w->ignoreButton() : w->confirmButton())->click();
    }
};

TEST_F(GroupApprovalChildTest, ApplicationsInvitationsAndInviteeApprovals) {
    ASSERT_NE(signIn("916000001", "alice-pass1"), nullptr);
    IMPGroupReader* groups = IMPGroupReader::pgroupReader();
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return groups->isLoadGroupSuccess() && groups->getGroupCount() == 1; }, 30000));
    const int hikers = groups->getGroupNodeObjectWithIndex(0)->handle();
    // The members load as when the group's window opens: the approvals name them.
    groups->subscribeGroupWithGroupHandle(hikers);
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] {
            return groups->getGroupMemberCountWithGroupHandle(hikers) > 0 ||
                   (groups->getGroupInfoWithGroupHandle(hikers) &&
                    groups->getGroupInfoWithGroupHandle(hikers)->hasSubscribed());
        },
        30000));
    groups->getGroupMemberListWithGroupHandle(hikers);

    // Dan applies with a hostile note and is refused for ever.
    const std::string note = "<b>hi</b> " + std::string(10000, 'x');
    ASSERT_TRUE(command("pgroup_apply 916000004 1001 " + note));
    IMGroupVerifyWindowController* w = nullptr;
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (w = Shown<IMGroupVerifyWindowController>()) != nullptr; }, 30000));
    EXPECT_EQ(w->titleTextField()->text(), U("<b>Dan</b> 申请加入 Hikers"));
    EXPECT_TRUE(w->noteTextField()->toPlainText().startsWith("<b>hi</b> xxx"));
    EXPECT_EQ(w->noteTextField()->toPlainText().size(), IMGroupApproval::kNoteLimit + 1);
    save(w, kShots[0]);
    answer(w, 1, true, false);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return group("1001")["applications"].toArray().isEmpty(); }, 30000));
    EXPECT_FALSE(group("1001")["members"].toObject().contains("916000004"));

    // Eve is accepted: the service's list and the model's follow.
    const int before = groups->getGroupMemberCountWithGroupHandle(hikers);
    ASSERT_TRUE(command("pgroup_apply 916000005 1001 hello"));
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (w = Shown<IMGroupVerifyWindowController>()) != nullptr; }, 30000));
    EXPECT_EQ(w->titleTextField()->text(), U("Eve 申请加入 Hikers"));
    // The box ticked while refusing does not block once the user accepts after all.
    w->chooseRow(1)->click();
    w->foreverRefuseCheckBox()->click();
    answer(w, 0, false, false);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return group("1001")["members"].toObject().value("916000005").toInt() == 3; }, 30000))
        << m_service->Command("pgroup 1001");
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return groups->getGroupMemberCountWithGroupHandle(hikers) == before + 1; }, 30000));

    // Cleo's application is ignored: it leaves the service's waiting list, she stays outside.
    ASSERT_TRUE(command("pgroup_apply 916000003 1001 me too"));
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (w = Shown<IMGroupVerifyWindowController>()) != nullptr; }, 30000));
    answer(w, 0, false, true);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return group("1001")["applications"].toArray().isEmpty(); }, 30000));
    EXPECT_FALSE(group("1001")["members"].toObject().contains("916000003"));

    // A name of 10,000 characters from the service shows cut, as typed.
    ASSERT_TRUE(command("pgroup_apply 916000006 1001 hi"));
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (w = Shown<IMGroupVerifyWindowController>()) != nullptr; }, 30000));
    EXPECT_EQ(
        w->titleTextField()->text(),
        IMGroupApproval::cut("<i>" + QString(10000, QChar(0x540D)), IMGroupApproval::kNameLimit) +
            U(" 申请加入 Hikers"));
    EXPECT_LE(w->frameGeometry().width(), 1024);
    answer(w, 0, false, true);

    // Bob invites Alice into Runners; she accepts and the group joins her list.
    ASSERT_TRUE(command("pgroup_invite 916000002 1002 916000001"));
    IMGroupInviteWindowController* invite = nullptr;
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (invite = Shown<IMGroupInviteWindowController>()) != nullptr; }, 30000));
    EXPECT_EQ(invite->textView()->document()->toPlainText(), U("Bob邀请您加入群\"Runners\""));
    save(invite, kShots[1]);
    invite->confirmButton()->click();
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return group("1002")["members"].toObject().value("916000001").toInt() == 3; }, 30000))
        << m_service->Command("pgroup 1002");
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return groups->getGroupCount() == 2; }, 30000));

    // Bob, an ordinary member of Hikers, invites Cleo: Alice approves and Cleo is invited.
    ASSERT_TRUE(command("pgroup_invite 916000002 1001 916000003"));
    IMGroupBuddyInviteVerifyWindowController* approval = nullptr;
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (approval = Shown<IMGroupBuddyInviteVerifyWindowController>()) != nullptr; },
        30000));
    const QString text = approval->inviteTextView()->document()->toPlainText();
    EXPECT_TRUE(text.endsWith(U(" 邀请 1 位好友加入群“Hikers”"))) << text.toStdString();
    EXPECT_EQ(approval->descriptionTextField()->toPlainText(), "join us");
    save(approval, kShots[2]);
    approval->confirmButton()->click();
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] {
            const QJsonObject g = group("1001");
            return g["invited"].toArray().contains("916000003") &&
                   g["member_invites"].toArray().isEmpty();
        },
        30000))
        << m_service->Command("pgroup 1001");

    // Signing out takes a request still waiting off the screen, unanswered.
    ASSERT_TRUE(command("pgroup_apply 916000003 1001 once more"));
    ASSERT_TRUE(shelltest::ProcessUntil(
        [&] { return (w = Shown<IMGroupVerifyWindowController>()) != nullptr; }, 30000));
    QPointer<QWidget> waiting = w;
    m_delegate->mainWindowController()->selectedMenuItemID(IMStatusMenuController::kLogOff);
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return CLoginController::GetInstance()->GetCurrentState() == 2; }, 30000));
    EXPECT_EQ(IMGroupVerifyController::groupVerifyController()->windowCount(), 0u);
    EXPECT_TRUE(!waiting || !waiting->isVisible());
    EXPECT_EQ(group("1001")["applications"].toArray(), QJsonArray{"916000003"});
    quit();
}

}  // namespace
