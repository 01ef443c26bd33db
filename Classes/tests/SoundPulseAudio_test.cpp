// The chat sounds are heard: a private PulseAudio server with a null sink stands in for the
// desktop's sound server, parec records the sink's monitor, and a child copy of this test
// program receives a message in a chat window with the ring setting off and then on. Only
// the second run may leave sound on the sink. A child is needed because Qt Multimedia picks
// its sound server once per process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>

#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

const char* const kChild = "TALVEX_SOUND_CHILD";

class CPulseServer {
public:
    bool start() {
        m_socket = m_dir.path() + "/native";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("HOME", m_dir.path());
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--load=module-null-sink sink_name=talvex_null",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket});
        if (!m_server.waitForStarted()) return false;
        // Ready once it answers on its socket.
        return shelltest::ProcessUntil(
            [&] {
                return pactl({"set-default-sink", "talvex_null"});
            },
            20000);
    }
    bool pactl(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start("pactl", args);
        return p.waitForFinished(5000) && p.exitCode() == 0;
    }
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("PULSE_SERVER", "unix:" + m_socket);
        e.insert("XDG_RUNTIME_DIR", m_dir.path());
        return e;
    }
    ~CPulseServer() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
};

// The root mean square of 16-bit mono samples.
double Rms(const QByteArray& pcm) {
    const qsizetype n = pcm.size() / 2;
    if (n == 0) return 0;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// What the sink played while a child received one message with the ring setting as given.
QByteArray Recorded(CPulseServer& pulse, bool ring) {
    QProcess rec;
    rec.setProcessEnvironment(pulse.env());
    rec.start("parec", {"-d", "talvex_null.monitor", "--raw", "--format=s16le", "--channels=1",
                        "--rate=22050", "--latency-msec=20"});
    if (!rec.waitForStarted()) return {};
    // A started recorder may not have its stream yet: on a loaded machine the child's sound
    // was over before parec heard anything. The monitor hands over silence once it is live.
    QByteArray before;
    shelltest::ProcessUntil(
        [&] {
            rec.waitForReadyRead(50);
            before += rec.readAllStandardOutput();
            return !before.isEmpty();
        },
        10000);
    QProcess child;
    QProcessEnvironment env = pulse.env();
    env.insert(kChild, ring ? "ring" : "quiet");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SoundChildTest.*"});
    const bool ran = child.waitForFinished(60000);
    const QByteArray out = child.readAll();
    EXPECT_TRUE(ran && child.exitCode() == 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    // The monitor hands over what is still buffered before parec ends.
    QByteArray pcm;
    shelltest::ProcessUntil(
        [&] {
            rec.waitForReadyRead(50);
            pcm += rec.readAllStandardOutput();
            return pcm.size() > 22050 * 2 * 3;  // three seconds: more than both sounds
        },
        3000);
    rec.terminate();
    rec.waitForFinished(5000);
    return pcm + rec.readAllStandardOutput();
}

TEST(SoundTest, AReceivedMessageIsHeardOnlyWithTheRingSettingOn) {
    if (getenv(kChild)) GTEST_SKIP() << "the child plays";
    for (const char* tool : {"pulseaudio", "pactl", "parec"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "no " << tool;
    CPulseServer pulse;
    ASSERT_TRUE(pulse.start());
    const QByteArray quiet = Recorded(pulse, false);
    const QByteArray ring = Recorded(pulse, true);
    // Something was recorded at all: a twentieth of a second. An idle sink may hand over little
    // more than the sound itself, and a loaded machine cuts the tail of the recording.
    ASSERT_GT(ring.size(), 2205);
    EXPECT_LT(Rms(quiet), 10.0) << "bytes " << quiet.size();
    EXPECT_GT(Rms(ring), 300.0) << "bytes " << ring.size();
}

// Runs in the child only: one chat window receives one message.
TEST(SoundChildTest, ReceivesOneMessage) {
    const char* mode = getenv(kChild);
    if (!mode) GTEST_SKIP() << "runs as the child of SoundTest";
    IMConfigHandler::getConfigHandler()->setRingOnReceivingMessage(std::string(mode) == "ring");
    chatwnd::ImChatWindow w(std::make_unique<shelltest::QuietChatHost>());
    w.InitConversation(5, 0);
    _QzMessageReceivedArgs m{};
    m.dialog = 9;
    m.sender = 5;
    m.body = L"ding";
    m.contentType = 0;
    w.OnMessageReceived(m);
    ImAudioPlayer* player = w.audioPlayer();
    ASSERT_NE(player, nullptr);
    // The player's mark clears once the sound has run its length.
    shelltest::ProcessUntil([&] { return player->getMusicType() == 0; }, 10000);
    QElapsedTimer drain;
    drain.start();
    shelltest::ProcessUntil([&] { return drain.elapsed() > 300; }, 1000);  // the last buffer
    EXPECT_EQ(player->getMusicType(), 0);
}

}  // namespace
