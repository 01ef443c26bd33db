// Three copies of the program under one virtual X display with a window manager, signed in as
// the members of one personal group: Alice (its owner) opens the group's window and writes;
// Bob's copy gets the message in a window the message center counted and made hidden, opens
// it and answers; Cleo's first message is refused by the service and her window says so, her
// second goes through; Cleo signs off and turns grey in Alice's member list; Alice dissolves the
// group and Bob's window closes by itself. The group's data is hostile where the service
// allows: markup in a member's nickname and in the bulletin, and a bulletin too long to show.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/XvfbChild.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_GROUP_CHAT_CHILD";

QString Root() { return QString(TALVEX_BUILD_DIR) + "/group_chat"; }
QString Demo() { return QString(TALVEX_BUILD_DIR) + "/talvex_demo"; }

QJsonObject ReadReport(const QString& who) {
    QFile f(Root() + "/" + who + ".json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject Member(const QJsonObject& report, const QString& name) {
    for (const QJsonValue& v : report["members"].toArray())
        if (v["name"].toString() == name) return v.toObject();
    return {};
}

// The sample accounts with one group of the three of them.
std::string Accounts() {
    QFile f(QString::fromStdString(talvex::testing::CLoginService::SampleAccounts()));
    f.open(QIODevice::ReadOnly);
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    QJsonArray accounts = root["accounts"].toArray();
    for (int i = 0; i < accounts.size(); ++i) {
        QJsonObject a = accounts[i].toObject();
        // Cleo's first group message is refused by the service. Alice and Bob are each
        // other's buddies; Cleo is nobody's, and nobody is hers: a member's messages reach
        // the windows whoever wrote them.
        if (a["sid"].toString() == "916000003")
            a["faults"] = QJsonObject{{"pgroup_message", QJsonArray{500}}};
        QJsonArray contacts = a["contacts"].toArray();
        const bool cleo = a["sid"].toString() == "916000003";
        for (const char* sid : {"916000001", "916000002"}) {
            bool known = cleo || a["sid"].toString() == sid;
            for (const QJsonValue& c : contacts) known = known || c["sid"].toString() == sid;
            if (!known) contacts.append(QJsonObject{{"sid", sid}, {"buddy_lists", QJsonArray{1}}});
        }
        a["contacts"] = contacts;
        accounts[i] = a;
    }
    root["accounts"] = accounts;
    const QJsonArray members = {
        QJsonObject{{"sid", "916000001"}, {"identity", 1}, {"nickname", "Al"}},
        QJsonObject{{"sid", "916000002"}, {"identity", 3}, {"nickname", "<i>Bob</i>"}},
        QJsonObject{{"sid", "916000003"}, {"identity", 3}, {"nickname", "Cleo"}}};
    // Markup, line breaks and 10,000 characters: shown as cut plain text, never lost.
    const QString bulletin = "<b>Meet</b> at nine\nbring water\r\n" + QString(10000, QChar(0x5c71));
    root["pgroup"] = QJsonObject{
        {"groups", QJsonArray{QJsonObject{{"id", "1001"},
                                          {"name", "Hikers"},
                                          {"attributes", QJsonObject{{"bulletin", bulletin}}},
                                          {"members", members}}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

TEST(GroupChatXvfbTest, ThreeMembersTalkAndTheWindowsFollowTheGroup) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service(Accounts());
    QDir(Root()).removeRecursively();
    for (const char* who : {"alice", "bob", "cleo"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/" + who, service, true));

    shelltest::RunChildUnderXvfb(kChild, "GroupChatXvfbChildTest.*", {}, "1280x800x24", true);
    if (HasFatalFailure()) {
        ADD_FAILURE() << "what the service saw: " << service.Command("pgroups 916000001") << "\n"
                      << service.Command("pgroups 916000002") << "\n"
                      << service.Command("pgroups 916000003");
        return;
    }

    const QJsonObject alice = ReadReport("alice"), bob = ReadReport("bob"),
                      cleo = ReadReport("cleo");
    const std::string all = QJsonDocument(QJsonArray{alice, bob, cleo}).toJson().toStdString();
    // Alice saw both answers, the markup of Bob's nickname as text, never Cleo's refused line.
    const QString seen = alice["plain"].toString();
    EXPECT_TRUE(seen.contains("<i>Bob</i>")) << all;
    EXPECT_TRUE(seen.contains("Bob here")) << all;
    EXPECT_TRUE(seen.contains("Cleo here")) << all;
    EXPECT_FALSE(seen.contains("Cleo first")) << all;
    // Cleo signed off: grey, and out of the online count; the owner wears the badge.
    EXPECT_TRUE(Member(alice, "Cleo")["grey"].toBool()) << all;
    EXPECT_FALSE(Member(alice, "<i>Bob</i>")["grey"].toBool()) << all;
    EXPECT_FALSE(Member(alice, "Al")["grey"].toBool()) << all;
    EXPECT_FALSE(Member(cleo, "Cleo")["grey"].toBool()) << all;
    EXPECT_TRUE(Member(alice, "Al")["badge"].toBool()) << all;
    EXPECT_FALSE(Member(alice, "Cleo")["badge"].toBool()) << all;
    EXPECT_EQ(alice["count"].toString(), "(2 / 3)") << all;
    // The bulletin shows on one line, cut.
    EXPECT_TRUE(alice["bulletin"].toString().startsWith("<b>Meet</b> at nine")) << all;
    EXPECT_LT(alice["bulletin"].toString().size(), 400) << all;
    EXPECT_TRUE(alice["closed_by_itself"].toBool()) << all;

    // Bob: the first message made his window hidden and the message center counted it; the
    // dissolution closed it.
    EXPECT_TRUE(bob["made_hidden"].toBool()) << all;
    EXPECT_TRUE(bob["counted"].toBool()) << all;
    EXPECT_TRUE(bob["plain"].toString().contains("Hello group from Alice")) << all;
    EXPECT_TRUE(bob["plain"].toString().contains("Al    ")) << all;
    EXPECT_TRUE(bob["closed_by_itself"].toBool()) << all;
    EXPECT_FALSE(bob["window"].toBool()) << all;

    // Cleo: the refusal in her window, by the message's text.
    EXPECT_TRUE(
        cleo["plain"].toString().contains("由于网络原因，消息 “Cleo first” 可能未成功到达。"))
        << all;
    EXPECT_TRUE(cleo["visible"].toBool()) << all;

    // The service's records: what reached Bob.
    const std::string delivered = service.Command("pgroups 916000002");
    EXPECT_NE(delivered.find("Cleo here"), std::string::npos) << delivered;
    EXPECT_EQ(delivered.find("Cleo first"), std::string::npos) << delivered;
    EXPECT_TRUE(service.Ok("pgroup 1001")) << "control command";
    EXPECT_NE(service.Command("pgroup 1001").find("\"exists\": false"), std::string::npos);

    const QImage shot(Root() + "/alice/shots/group_chat.png");
    EXPECT_GT(shot.width(), 600) << "the window with its member drawer";
}

// Runs under Xvfb only, started by GroupChatXvfbTest: the three programs on one display.
TEST(GroupChatXvfbChildTest, TheThreeProgramsRunTheirScripts) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by GroupChatXvfbTest";
    auto start = [&](QProcess& p, const char* who, QStringList args) {
        args << "--group"
             << "Hikers"
             << "--shots" << Root() + "/" + who + "/shots"
             << "--report" << Root() + "/" + who + ".json"
             << "--limit-ms"
             << "70000";
        shelltest::StartDemo(p, kChild, Root() + "/" + who, args);
    };
    QProcess alice, bob, cleo;
    start(bob, "bob",
          {"--account", "916000002", "--password", "bob & = pass", "--after",
           "Hello group from Alice", "--send", "Bob here", "--wait-closed"});
    start(cleo, "cleo",
          {"--account", "916000003", "--password", "cleo-pass3", "--open", "--after",
           "Hello group from Alice", "--send", "Cleo first", "--send", "Cleo here", "--expect",
           "可能未成功到达", "--expect", "Cleo here"});
    start(alice, "alice",
          {"--account", "916000001", "--password", "alice-pass1", "--open", "--online", "3",
           "--send", "Hello group from Alice", "--expect", "Bob here", "--expect", "Cleo here",
           "--offline", "Cleo", "--dissolve"});
    // The three run side by side: waited for together, within one limit.
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    while (!ended && clock.elapsed() < 100000) {
        ended = true;
        for (QProcess* p : {&alice, &bob, &cleo})
            ended = (p->state() == QProcess::NotRunning || p->waitForFinished(200)) && ended;
    }
    for (QProcess* p : {&alice, &bob, &cleo})
        if (p->state() != QProcess::NotRunning) {
            QProcess gdb;
            gdb.start("gdb", {"-p", QString::number(p->processId()), "-batch", "-ex",
                              "thread apply all bt 25"});
            gdb.waitForFinished(60000);
            std::printf("--- a program that did not end:\n%s\n", gdb.readAll().constData());
            p->kill();
            p->waitForFinished(5000);
        }
    const std::string log =
        ("--- Alice\n" + QString::fromUtf8(alice.readAll()) + "--- Bob\n" +
         QString::fromUtf8(bob.readAll()) + "--- Cleo\n" + QString::fromUtf8(cleo.readAll()))
            .toStdString();
    ASSERT_TRUE(ended) << log;
    EXPECT_EQ(alice.exitCode(), 0) << log;
    EXPECT_EQ(bob.exitCode(), 0) << log;
    EXPECT_EQ(cleo.exitCode(), 0) << log;
}

}  // namespace
