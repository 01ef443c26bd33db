// Two copies of the program under one virtual X display, signed in as Alice and Cleo, who are
// not buddies: Alice asks for Cleo through the add-buddy window (by Talvex number, and in
// another run by mobile number), Cleo answers in the request window. Accepting puts each in
// the other's list, in the chosen lists with the chosen names, in both windows and in the
// service's records; refusing with a block puts Alice in Cleo's blacklist. Both windows are
// grabbed into the build tree.
#include <gtest/gtest.h>

#include <QDir>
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

const char* const kChild = "TALVEX_BUDDY_REQUEST_CHILD";

QString Root(const QString& run) { return QString(TALVEX_BUILD_DIR) + "/buddy_requests/" + run; }

QJsonObject ReadJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject Lists(const talvex::testing::CLoginService& service, const char* sid) {
    return QJsonDocument::fromJson(
               QByteArray::fromStdString(service.Command(std::string("lists ") + sid)))
        .object();
}

// The entry of the list (buddies, blacklist) for the user id, or an empty object.
QJsonObject Entry(const QJsonObject& lists, const char* list, const char* userId) {
    for (const QJsonValue& v : lists[list].toArray())
        if (v.toObject()["user_id"].toString() == userId) return v.toObject();
    return {};
}

struct TRun {
    const char* name;
    const char* account;  // what Alice types
    const char* answer;
    const char* alert = "";  // Alice's program alone, waiting for this alert
};

// Runs both programs for the run under Xvfb; the service stays up for the checks.
void RunPrograms(const talvex::testing::CLoginService& service, const TRun& run) {
    QDir(Root(run.name)).removeRecursively();
    for (const char* who : {"alice", "cleo"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root(run.name) + "/" + who, service, true));
    ASSERT_NO_FATAL_FAILURE(
        shelltest::RunChildUnderXvfb(kChild, "BuddyRequestsChildTest.*",
                                     {{"TALVEX_BUDDY_RUN", run.name},
                                      {"TALVEX_BUDDY_ACCOUNT", run.account},
                                      {"TALVEX_BUDDY_ANSWER", run.answer},
                                      {"TALVEX_BUDDY_ALERT", QString::fromUtf8(run.alert)}}));
}

bool NotBlank(const QString& path) {
    QImage image(path);
    return !image.isNull() && image.width() > 100 && image.height() > 100;
}

bool Ready() {
    return QFile::exists(QString(TALVEX_BUILD_DIR) + "/talvex_demo") &&
           !QStandardPaths::findExecutable("xvfb-run").isEmpty();
}

// Alice asks with the account, Cleo accepts; both sides end up holding the other.
void CheckAccepted(const TRun& run) {
    talvex::testing::CLoginService service;
    ASSERT_NO_FATAL_FAILURE(RunPrograms(service, run));
    // The request window showed who asks, with the phrase Alice chose.
    const QJsonObject cleo = ReadJson(Root(run.name) + "/cleo.json");
    EXPECT_EQ(cleo["title"].toString(), QString::fromUtf8("来自Alice的邀请函"));
    const QString words = cleo["description"].toString();
    EXPECT_TRUE(words.startsWith(QString::fromUtf8("您好，我是Alice"))) << words.toStdString();
    EXPECT_TRUE(words.endsWith(QString::fromUtf8("我在Talvex上，加我为好友，保持联系。")))
        << words.toStdString();
    EXPECT_EQ(cleo["warning"].toBool(), QString(run.name) == "by_mobile");
    EXPECT_EQ(ReadJson(Root(run.name) + "/alice.json")["found_name"].toString(), "Cleo");
    // The service's records: each holds the other, accepted, in the chosen list and name.
    const QJsonObject alice = Entry(Lists(service, "916000001"), "buddies", "100003");
    const QJsonObject her = Entry(Lists(service, "916000003"), "buddies", "100001");
    EXPECT_EQ(alice["local_name"].toString(), "Cleo C")
        << QJsonDocument(alice).toJson().toStdString();
    EXPECT_EQ(alice["buddy_lists"].toArray(), QJsonArray{2});
    EXPECT_EQ(alice["relation"].toInt(), 1);
    EXPECT_EQ(her["local_name"].toString(), "Ally") << QJsonDocument(her).toJson().toStdString();
    EXPECT_EQ(her["buddy_lists"].toArray(), QJsonArray{1});
    EXPECT_EQ(her["relation"].toInt(), 1);
    for (const char* shot : {"alice/shots/add_buddy.png", "cleo/shots/request.png",
                             "alice/shots/main.png", "cleo/shots/main.png"})
        EXPECT_TRUE(NotBlank(Root(run.name) + "/" + shot)) << shot;
}

TEST(BuddyRequestsTest, AcceptedByTalvexNumberBothSidesHoldTheOther) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!Ready()) GTEST_SKIP() << "no window driver program or no xvfb-run";
    CheckAccepted({"by_number", "916000003", "accept"});
}

TEST(BuddyRequestsTest, AcceptedByMobileNumberBothSidesHoldTheOther) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!Ready()) GTEST_SKIP() << "no window driver program or no xvfb-run";
    CheckAccepted({"by_mobile", "13800000003", "accept"});
}

TEST(BuddyRequestsTest, RefusedWithABlockPutsTheAskerInTheBlacklist) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!Ready()) GTEST_SKIP() << "no window driver program or no xvfb-run";
    talvex::testing::CLoginService service;
    const TRun run{"refused", "916000003", "refuse-block"};
    ASSERT_NO_FATAL_FAILURE(RunPrograms(service, run));
    const QJsonObject cleo = Lists(service, "916000003");
    EXPECT_FALSE(Entry(cleo, "blacklist", "100001").isEmpty())
        << QJsonDocument(cleo).toJson().toStdString();
    EXPECT_TRUE(Entry(cleo, "buddies", "100001").isEmpty());
    EXPECT_EQ(Entry(Lists(service, "916000001"), "buddies", "100003")["relation"].toInt(), 2);
}

// The service refuses the request later, for an account it does not have: the main window
// says so.
TEST(BuddyRequestsTest, AnAccountThatDoesNotExistIsRefusedByTheServiceLater) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!Ready()) GTEST_SKIP() << "no window driver program or no xvfb-run";
    talvex::testing::CLoginService service;
    ASSERT_NO_FATAL_FAILURE(
        RunPrograms(service, {"no_such_account", "916000077", "", "您输入的Talvex号不存在。"}));
    EXPECT_EQ(ReadJson(Root("no_such_account") + "/alice.json")["alert"].toString(),
              QString::fromUtf8("您输入的Talvex号不存在。"));
    EXPECT_TRUE(Entry(Lists(service, "916000001"), "buddies", "100077").isEmpty());
}

// Runs under Xvfb only, started by BuddyRequestsTest: both programs on one display.
TEST(BuddyRequestsChildTest, BothProgramsRunTheirScripts) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by BuddyRequestsTest";
    const QString run = qgetenv("TALVEX_BUDDY_RUN");
    const QString answer = qgetenv("TALVEX_BUDDY_ANSWER");
    auto start = [&](QProcess& p, const char* who, QStringList args) {
        args << "--shots" << Root(run) + "/" + who + "/shots"
             << "--report" << Root(run) + "/" + who + ".json"
             << "--limit-ms"
             << "90000";
        shelltest::StartDemo(p, kChild, Root(run) + "/" + who, args);
    };
    QProcess alice, cleo;
    const QString alert = qgetenv("TALVEX_BUDDY_ALERT");
    if (alert.isEmpty())
        start(cleo, "cleo",
              {"--account", "916000003", "--password", "cleo-pass3", "--peer", "Ally", "--answer",
               answer, "--list", "Friends"});
    QStringList adder = {"--account", "916000001", "--password",  "alice-pass1",
                         "--peer",    "Cleo C",    "--add-buddy", qgetenv("TALVEX_BUDDY_ACCOUNT"),
                         "--list",    "Family"};
    if (!alert.isEmpty())
        adder << "--expect-alert" << alert;
    else if (answer != "accept")
        adder << "--expect-refused";
    start(alice, "alice", adder);
    ASSERT_TRUE(alice.waitForFinished(120000));
    ASSERT_TRUE(alert.isEmpty() == cleo.waitForFinished(120000));
    const std::string log = ("--- Alice\n" + QString::fromUtf8(alice.readAll()) + "--- Cleo\n" +
                             QString::fromUtf8(cleo.readAll()))
                                .toStdString();
    EXPECT_EQ(alice.exitCode(), 0) << log;
    if (alert.isEmpty()) {
        EXPECT_EQ(cleo.exitCode(), 0) << log;
    }
    std::printf("%s", log.c_str());
}

}  // namespace
