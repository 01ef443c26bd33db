// Two copies of the program under one virtual X display, signed in as Alice and Bob through
// their own TALVEX_HOME folders: Alice double-clicks Bob and sends bold, coloured text with
// an emoticon shortcut; Bob's copy finds it in the chat window the message center held and
// answers; Alice sees the answer. Each copy reports what its received-message view shows and
// grabs its windows into the build tree; afterwards both history files are read with the
// sqlite3 command.
#include <gtest/gtest.h>

#include <QCoreApplication>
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

const char* const kChild = "TALVEX_TWO_INSTANCES_CHILD";

QString Root() { return QString(TALVEX_BUILD_DIR) + "/two_instances"; }
QString Demo() { return QString(TALVEX_BUILD_DIR) + "/talvex_demo"; }

QJsonObject ReadReport(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The run of the received view holding `text`, or an empty object.
QJsonObject RunWith(const QJsonObject& report, const QString& text) {
    for (const QJsonValue& v : report["runs"].toArray())
        if (v.toObject()["text"].toString().contains(text)) return v.toObject();
    return {};
}

// The names of the images the received view shows, in order.
QStringList Images(const QJsonObject& report) {
    QStringList out;
    for (const QJsonValue& v : report["runs"].toArray())
        if (!v.toObject()["image"].toString().isEmpty()) out << v.toObject()["image"].toString();
    return out;
}

bool NotBlank(const QString& path) {
    QImage image(path);
    if (image.isNull() || image.width() < 100 || image.height() < 100) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 5)
        for (int x = 0; x < image.width(); x += 5)
            if (image.pixel(x, y) != first) return true;
    return false;
}

TEST(TwoInstancesTest, RichTextCrossesBetweenTwoProgramsAndStaysInTheirHistories) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service;
    QDir(Root()).removeRecursively();
    for (const char* who : {"alice", "bob"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/" + who, service, true));

    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(kChild, "TwoInstancesChildTest.*"));

    // Bob's view: the text rendered in bold (Ctrl+B), Alice's colour and size (the toolbar's
    // font panel: 18 points travel as Size 14, shown at 18 pixels).
    const QJsonObject bob = ReadReport(Root() + "/bob.json");
    const QJsonObject run = RunWith(bob, "Hello Bob");
    ASSERT_FALSE(run.isEmpty()) << QJsonDocument(bob).toJson().toStdString();
    EXPECT_TRUE(run["bold"].toBool());
    EXPECT_FALSE(run["italic"].toBool());
    EXPECT_EQ(run["color"].toString(), "#c00000");
    EXPECT_EQ(run["pixels"].toInt(), 18);
    // The typed shortcut arrives as text and shows as its picture, in his view and in her echo.
    EXPECT_FALSE(run["text"].toString().contains(":)"));
    EXPECT_EQ(Images(bob), QStringList{"talvex-emoticon:smile"});
    EXPECT_TRUE(bob["visible"].toBool());
    EXPECT_FALSE(RunWith(bob, "got it").isEmpty());  // his own answer, echoed
    // Alice's view: her echo and Bob's plain answer.
    const QJsonObject alice = ReadReport(Root() + "/alice.json");
    EXPECT_EQ(Images(alice), QStringList{"talvex-emoticon:smile"});
    EXPECT_EQ(alice["last_received"].toString(), "got it, Alice");
    // Bob answered in italics (Ctrl+I) in a colour from his font panel.
    const QJsonObject answer = RunWith(alice, "got it, Alice");
    EXPECT_TRUE(answer["italic"].toBool()) << QJsonDocument(alice).toJson().toStdString();
    EXPECT_FALSE(answer["bold"].toBool());
    EXPECT_EQ(answer["color"].toString(), "#0070c0");
    for (const char* shot : {"alice/shots/chat.png", "alice/shots/main.png", "bob/shots/chat.png",
                             "bob/shots/main.png", "bob/shots/messagecenter.png"})
        EXPECT_TRUE(NotBlank(Root() + "/" + shot)) << shot;
    EXPECT_FALSE(QImage(Root() + "/alice/shots/font_panel.png").isNull());

    // The histories: Alice's has what she sent and Bob's answer, Bob's what he received.
    const QString rows =
        "select SenderID || '>' || ReceiverIDS || ' ' || Body from Message order by MessageID";
    const QString a = shelltest::Sqlite(Root() + "/alice/Cache/100001/_History.dat", rows);
    const QString b = shelltest::Sqlite(Root() + "/bob/Cache/100002/_History.dat", rows);
    EXPECT_TRUE(a.contains("Hello Bob")) << a.toStdString();
    EXPECT_TRUE(a.contains("got it, Alice")) << a.toStdString();
    EXPECT_TRUE(b.contains("Hello Bob")) << b.toStdString();
}

// Runs under Xvfb only, started by TwoInstancesTest: both programs on one display.
TEST(TwoInstancesChildTest, BothProgramsRunTheirScripts) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by TwoInstancesTest";
    auto start = [&](QProcess& p, const char* who, QStringList args) {
        // The service's authority comes from each program's own settings file.
        args << "--shots" << Root() + "/" + who + "/shots"
             << "--report" << Root() + "/" + who + ".json"
             << "--limit-ms"
             << "90000";
        shelltest::StartDemo(p, kChild, Root() + "/" + who, args);
    };
    QProcess alice, bob;
    start(bob, "bob",
          {"--account", "916000002", "--password", "bob & = pass", "--peer", "Alice", "--expect",
           "Hello Bob", "--reply", "got it, Alice", "--italic", "--color", "#0070c0"});
    start(alice, "alice",
          {"--account", "916000001", "--password", "alice-pass1", "--peer", "Bob", "--send",
           "Hello Bob :)", "--bold", "--color", "#c00000", "--size", "18", "--expect", "got it"});
    ASSERT_TRUE(alice.waitForFinished(120000));
    ASSERT_TRUE(bob.waitForFinished(120000));
    const QString aliceLog = QString::fromUtf8(alice.readAll());
    const QString bobLog = QString::fromUtf8(bob.readAll());
    const std::string log = ("--- Alice\n" + aliceLog + "--- Bob\n" + bobLog).toStdString();
    EXPECT_EQ(alice.exitCode(), 0) << log;
    EXPECT_EQ(bob.exitCode(), 0) << log;
    // Alice's message reached Bob with no window open: the message center held it in a hidden
    // window until he opened it from his buddy list.
    EXPECT_TRUE(bobLog.contains("message waiting from Alice")) << log;
}

}  // namespace
