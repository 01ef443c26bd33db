// Two copies of the program under one virtual X display with a window manager, signed in as
// Alice and Bob: Alice offers a file by the file button and a folder by a drop on the input
// view, plus one file Bob refuses and one she withdraws herself; Bob's drawer shows the offers
// and he accepts into a folder of his own. Both wait until the rows finished and the notices
// of the refusal and the withdrawal are in their conversations, then grab their windows with
// the drawer open. Afterwards the received bytes are compared by SHA-256 and both history
// files are read with the sqlite3 command. A second pair of runs ends a transfer while its
// data moves: Alice cancels it, or Bob's link to the service is cut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/XvfbChild.h"
#include "testing/service/LoginService.h"

namespace {

const char* const kChild = "TALVEX_FILE_TRANSFER_CHILD";
const char* const kControl = "TALVEX_FILE_TRANSFER_CONTROL";
// How long a child waits for a condition before it gives up (generous: the machine is shared).
constexpr int kWaitMs = 60000;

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

// One of the two programs with its window driver, in its own home under `root`.
void StartPeer(QProcess& p, const QString& root, const char* who, QStringList args) {
    args << "--shots" << root + "/" + who + "/shots"
         << "--report" << root + "/" + who + ".json"
         << "--limit-ms" << QString::number(kWaitMs) << "--loopback-peers";
    shelltest::StartDemo(p, kChild, root + "/" + who, args);
}

// A program's output as it comes, all of it kept for the failure message.
struct Output {
    QProcess& process;
    QString text;
    void drain() { text += QString::fromUtf8(process.readAll()); }
    bool waitFor(const QString& line) {
        QElapsedTimer clock;
        clock.start();
        for (drain(); !text.contains(line); drain()) {
            if (clock.elapsed() > kWaitMs || process.state() == QProcess::NotRunning) {
                drain();
                return text.contains(line);
            }
            process.waitForReadyRead(50);
        }
        return true;
    }
};

// Whether a megabyte of `name` has reached the disk: the receive's file is made at its full
// size at once, so its blocks, not its size, show the data.
bool ReceiveBegun(const QString& folder, const QString& name) {
    for (const QFileInfo& f : QDir(folder).entryInfoList({name + "*"}, QDir::Files)) {
        struct stat st {};
        if (::stat(QFile::encodeName(f.filePath()).constData(), &st) == 0 &&
            st.st_blocks * 512 >= 1024 * 1024)
            return true;
    }
    return false;
}

// Holds the receiving program still with the transfer surely midway, whatever the machine's
// speed: from its accept on it runs only in slices of two milliseconds, looked at between
// them, and stays stopped once a megabyte of `name` is on its disk. The sender's socket then
// fills and its row shows the bytes sent so far.
bool HoldMidway(QProcess& receiver, const QString& folder, const QString& name) {
    const pid_t pid = static_cast<pid_t>(receiver.processId());
    QElapsedTimer clock;
    clock.start();
    ::kill(pid, SIGSTOP);
    while (!ReceiveBegun(folder, name)) {
        if (clock.elapsed() > kWaitMs || receiver.state() == QProcess::NotRunning) {
            ::kill(pid, SIGCONT);
            return false;
        }
        ::kill(pid, SIGCONT);
        QThread::usleep(2000);
        ::kill(pid, SIGSTOP);
    }
    return true;
}

QStringList Rows(const QJsonObject& report) {
    QStringList out;
    for (const QJsonValue& v : report["transfers"].toArray())
        out << v.toObject()["name"].toString();
    return out;
}

// A folder of its own: the other test empties its own at its start while this one may run.
QString Mid() { return QString(TALVEX_BUILD_DIR) + "/file_transfer_midway"; }

TEST(FileTransferXvfbTest, FilesAndFoldersCrossBetweenTwoChatWindows) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service;
    QDir(Root()).removeRecursively();
    for (const char* who : {"alice", "bob"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/" + who, service, true));
    const QString out = Root() + "/outgoing";
    WriteRandom(out + "/report.bin", 50 * 1024 * 1024 + 321, 1);
    for (int i = 0; i < 200; ++i)
        WriteRandom(out + QString("/album/p%1.dat").arg(i), 100 + i * 97, 10 + i);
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
    EXPECT_EQ(files, 200);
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
    QProcess alice, bob;
    StartPeer(bob, Root(), "bob",
              {"--account", "916000002", "--password", "bob & = pass", "--peer", "Alice",
               "--accept-into", Root() + "/bob/inbox", "--refuse", "refuse.bin", "--leave",
               "withdraw.bin", "--notice", "您取消了接收文件“refuse.bin”。", "--notice",
               "终止了发送文件“withdraw.bin”。", "--files", "2"});
    // Bob's refusal shows the offers reached him: an offer withdrawn before it left would
    // never have been his to see.
    StartPeer(alice, Root(), "alice", {"--account",        "916000001",
                                       "--password",       "alice-pass1",
                                       "--peer",           "Bob",
                                       "--send-file",      out + "/report.bin",
                                       "--send-file",      out + "/refuse.bin",
                                       "--drop-file",      out + "/album",
                                       "--drop-file",      out + "/withdraw.bin",
                                       "--withdraw",       "withdraw.bin",
                                       "--withdraw-after", "取消了接收文件“refuse.bin”。",
                                       "--notice",         "取消了接收文件“refuse.bin”。",
                                       "--notice",         "您终止了发送文件“withdraw.bin”。",
                                       "--files",          "2"});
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

// Alice cancels a transfer while its data moves; in a second pair of runs Bob's link to the
// service is cut while the data moves. Both end with the row gone on both sides and each side's
// notice in its conversation.
TEST(FileTransferXvfbTest, TransfersEndedMidwayEndOnBothSides) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the programs";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service;
    QDir(Mid()).removeRecursively();
    for (const char* run : {"/cancel/", "/cut/"})
        for (const char* who : {"alice", "bob"})
            ASSERT_TRUE(shelltest::WriteClientConfig(Mid() + run + who, service, true));
    WriteRandom(Mid() + "/outgoing/mid.bin", 50 * 1024 * 1024, 5);
    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(
        kChild, "FileTransferXvfbMidwayChildTest.*",
        {{kControl, QString::number(service.Port("control"))}}, "1280x800x24", true));
    for (const char* report :
         {"/cancel/alice.json", "/cancel/bob.json", "/cut/alice.json", "/cut/bob.json"}) {
        const QJsonObject r = ReadReport(Mid() + report);
        EXPECT_TRUE(r.contains("transfers")) << report;
        EXPECT_EQ(Rows(r), QStringList()) << report << QJsonDocument(r).toJson().toStdString();
    }
}

// Runs under Xvfb only, started by FileTransferXvfbTest.TransfersEndedMidwayEndOnBothSides.
TEST(FileTransferXvfbMidwayChildTest, TransfersEndWhileTheirDataMoves) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by FileTransferXvfbTest";
    const QString file = Mid() + "/outgoing/mid.bin";
    const int control = qEnvironmentVariableIntValue(kControl);
    struct Run {
        const char* name;
        QStringList alice, bob;
    };
    const Run runs[] = {
        {"cancel",
         {"--cancel", "mid.bin", "--cancel-when", Mid() + "/cancel/held", "--notice",
          "您终止了发送文件“mid.bin”。"},
         {"--notice", "终止了发送文件“mid.bin”。"}},
        {"cut",
         {"--notice", "您已经离线，所有传输中的文件均已终止。"},
         {"--notice", "您已经离线，所有传输中的文件均已终止。"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const QString root = Mid() + "/" + run.name;
        // Cut off, the programs poll through the HTTP tunnel, so they quit with a request
        // under way; the HTTP layer then leaves its connection pool to the process's end by
        // design, which a leak checker would report. Memory errors are still checked.
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        if (run.name == std::string("cut"))
            qputenv("ASAN_OPTIONS",
                    sanitizer + (sanitizer.isEmpty() ? "" : ":") + "detect_leaks=0");
        QProcess alice, bob;
        StartPeer(bob, root, "bob",
                  QStringList{"--account", "916000002", "--password", "bob & = pass", "--peer",
                              "Alice", "--accept-into", root + "/bob/inbox"} +
                      run.bob);
        StartPeer(alice, root, "alice",
                  QStringList{"--account", "916000001", "--password", "alice-pass1", "--peer",
                              "Bob", "--send-file", file} +
                      run.alice);
        Output a{alice, {}}, b{bob, {}};
        const auto log = [&] {
            a.drain();
            b.drain();
            return ("--- Alice\n" + a.text + "--- Bob\n" + b.text).toStdString();
        };
        if (sanitizer.isEmpty())
            qunsetenv("ASAN_OPTIONS");
        else
            qputenv("ASAN_OPTIONS", sanitizer);
        const pid_t bobPid = static_cast<pid_t>(bob.processId());
        bool held =
            b.waitFor("accepted mid.bin") && HoldMidway(bob, root + "/bob/inbox", "mid.bin");
        if (held && run.name == std::string("cancel")) {
            QFile flag(root + "/held");
            EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
            flag.close();
            EXPECT_TRUE(a.waitFor("cancelled mid.bin")) << log();
        } else if (held) {
            // The service loses both links, as when it goes away.
            for (const char* account : {"916000002", "916000001"})
                EXPECT_EQ(talvex::testing::CLoginService::CommandAt(control,
                                                                    std::string("drop ") + account),
                          "{\"ok\": true}");
        }
        if (held) ::kill(bobPid, SIGCONT);
        EXPECT_TRUE(held) << log();
        // Both drivers give up at the same limit: the second has little left to wait.
        EXPECT_TRUE(alice.waitForFinished(kWaitMs + 20000)) << log();
        EXPECT_TRUE(bob.waitForFinished(20000)) << log();
        EXPECT_EQ(alice.exitCode(), 0) << log();
        EXPECT_EQ(bob.exitCode(), 0) << log();
        // The next run would only wait out its limits too: the parent's own limit is near.
        if (HasFailure()) return;
    }
}

}  // namespace
