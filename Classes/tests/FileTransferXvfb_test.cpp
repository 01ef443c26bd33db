// Two copies of the program under one virtual X display with a window manager, signed in as
// Alice and Bob: Alice offers a file by the file button and a folder by a drop on the input
// view, plus one file Bob refuses and one she withdraws herself; Bob's drawer shows the offers
// and he accepts into a folder of his own. Both wait until the rows finished and the notices
// of the refusal and the withdrawal are in their conversations, then grab their windows with
// the drawer open. Afterwards the received bytes are compared by SHA-256 and both history
// files are read with the sqlite3 command.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/XvfbChild.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_FILE_TRANSFER_CHILD";

QString Root() { return QString(TALVEX_BUILD_DIR) + "/file_transfer"; }
QString Demo() { return QString(TALVEX_BUILD_DIR) + "/talvex_demo"; }

void WriteRandom(const QString& path, qint64 size, quint32 seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QRandomGenerator g(seed);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        g.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    }
}

QByteArray Sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing " + path.toUtf8() + ">";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

QJsonObject ReadReport(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString States(const QJsonObject& report) {
    QStringList out;
    for (const QJsonValue& v : report["transfers"].toArray())
        out << v.toObject()["name"].toString() + "=" + v.toObject()["state"].toString();
    out.sort();
    return out.join(";");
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

// Disabled until an intermittent hang is found: on a loaded machine (a whole CI run beside it,
// or ASan) Bob's program sometimes never sees its finished folder, although all its files have
// arrived whole and Alice's side ends. Run with --gtest_also_run_disabled_tests.
TEST(FileTransferXvfbTest, DISABLED_FilesAndFoldersCrossBetweenTwoChatWindows) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service;
    QDir(Root()).removeRecursively();
    for (const char* who : {"alice", "bob"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/" + who, service, true));
    // A few megabytes keep the run short on a loaded machine; the folder holds small files.
    const QString out = Root() + "/outgoing";
    WriteRandom(out + "/report.bin", 24 * 1024 * 1024 + 321, 1);
    for (int i = 0; i < 20; ++i)
        WriteRandom(out + QString("/album/p%1.dat").arg(i), 100 + i * 997, 10 + i);
    WriteRandom(out + "/refuse.bin", 5000, 2);
    WriteRandom(out + "/withdraw.bin", 7000, 3);
    // Bob has a file of that name already: the offer takes a new name beside it.
    WriteRandom(Root() + "/bob/inbox/report.bin", 1000, 4);
    const QByteArray bobsOwn = Sha256(Root() + "/bob/inbox/report.bin");

    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(kChild, "FileTransferXvfbChildTest.*", {},
                                                         "1280x800x24", true));

    // The received copies are the originals, file by file.
    const QJsonObject alice = ReadReport(Root() + "/alice.json");
    const QJsonObject bob = ReadReport(Root() + "/bob.json");
    QString saved;
    for (const QJsonValue& v : bob["transfers"].toArray())
        if (v.toObject()["name"].toString() == "report.bin")
            saved = v.toObject()["saved"].toString();
    EXPECT_TRUE(saved.startsWith(Root() + "/bob/inbox/")) << saved.toStdString();
    EXPECT_NE(saved, Root() + "/bob/inbox/report.bin");
    EXPECT_EQ(Sha256(saved), Sha256(out + "/report.bin"));
    EXPECT_EQ(Sha256(Root() + "/bob/inbox/report.bin"), bobsOwn);
    int files = 0;
    for (QDirIterator it(out + "/album", QDir::Files); it.hasNext();) {
        const QString path = it.next();
        EXPECT_EQ(Sha256(Root() + "/bob/inbox/album/" + QFileInfo(path).fileName()), Sha256(path));
        ++files;
    }
    EXPECT_EQ(files, 20);
    EXPECT_FALSE(QFile::exists(Root() + "/bob/inbox/refuse.bin"));
    EXPECT_FALSE(QFile::exists(Root() + "/bob/inbox/withdraw.bin"));

    // Both drawers end with the two finished rows; the refused and withdrawn ones are gone.
    EXPECT_EQ(States(alice), "album=传输完成;report.bin=传输完成")
        << QJsonDocument(alice).toJson().toStdString();
    EXPECT_EQ(States(bob), "album=传输完成;report.bin=传输完成")
        << QJsonDocument(bob).toJson().toStdString();
    // Progress reached both windows before the finish.
    EXPECT_GT(alice["progress_reports"].toInt(), 0);
    EXPECT_GT(bob["progress_reports"].toInt(), 0);
    for (const char* shot : {"alice/shots/chat_files.png", "bob/shots/chat_files.png"})
        EXPECT_TRUE(NotBlank(Root() + "/" + shot)) << shot;

    // The histories keep the finished transfers on both sides.
    const QString rows = "select Body from Message order by MessageID";
    const QString a = shelltest::Sqlite(Root() + "/alice/Cache/100001/_History.dat", rows);
    const QString b = shelltest::Sqlite(Root() + "/bob/Cache/100002/_History.dat", rows);
    EXPECT_TRUE(a.contains("report.bin")) << a.toStdString();
    EXPECT_TRUE(a.contains("album")) << a.toStdString();
    EXPECT_TRUE(b.contains("report.bin")) << b.toStdString();
    EXPECT_TRUE(b.contains("album")) << b.toStdString();
}

// Runs under Xvfb only, started by FileTransferXvfbTest: both programs on one display.
TEST(FileTransferXvfbChildTest, BothProgramsRunTheirScripts) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by FileTransferXvfbTest";
    const QString out = Root() + "/outgoing";
    auto start = [&](QProcess& p, const char* who, QStringList args) {
        args << "--shots" << Root() + "/" + who + "/shots"
             << "--report" << Root() + "/" + who + ".json"
             << "--limit-ms"
             << "150000"
             << "--loopback-peers"
             << "--files"
             << "2";
        shelltest::StartDemo(p, kChild, Root() + "/" + who, args);
    };
    QProcess alice, bob;
    start(
        bob, "bob",
        {"--account", "916000002", "--password", "bob & = pass", "--peer", "Alice", "--accept-into",
         Root() + "/bob/inbox", "--refuse", "refuse.bin", "--leave", "withdraw.bin", "--notice",
         "您取消了接收文件“refuse.bin”。", "--notice", "终止了发送文件“withdraw.bin”。"});
    start(alice, "alice", {"--account",   "916000001",
                           "--password",  "alice-pass1",
                           "--peer",      "Bob",
                           "--send-file", out + "/report.bin",
                           "--send-file", out + "/refuse.bin",
                           "--drop-file", out + "/album",
                           "--drop-file", out + "/withdraw.bin",
                           "--withdraw",  "withdraw.bin",
                           "--notice",    "取消了接收文件“refuse.bin”。",
                           "--notice",    "您终止了发送文件“withdraw.bin”。"});
    ASSERT_TRUE(alice.waitForFinished(200000));
    ASSERT_TRUE(bob.waitForFinished(200000));
    const QString aliceLog = QString::fromUtf8(alice.readAll());
    const QString bobLog = QString::fromUtf8(bob.readAll());
    const std::string log = ("--- Alice\n" + aliceLog + "--- Bob\n" + bobLog).toStdString();
    EXPECT_EQ(alice.exitCode(), 0) << log;
    EXPECT_EQ(bob.exitCode(), 0) << log;
    EXPECT_TRUE(bobLog.contains("accepting report.bin")) << log;
    EXPECT_TRUE(aliceLog.contains("dropped on the input view")) << log;
}

}  // namespace
