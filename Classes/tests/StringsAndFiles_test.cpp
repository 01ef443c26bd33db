// Message texts, string helpers, the log switch file and property lists.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Classes/Utility/CStringInfo.h"
#include "Classes/Utility/IMLogConfig.h"
#include "Classes/Utility/IMPropertyList.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

// Checks small helpers one by one against tables of inputs and answers: message texts, replacing
// and HTML encoding, the log switch file, property lists and the two program sounds. Where a
// second opinion exists, Python computes the expected values. File tests work in temporary
// folders. The sound tests replace real time with a fake sound or a manual clock, so a position is
// set exactly and the player's mark is read after updateInterface, except where the player's own
// polling is under test.
TEST(StringInfoTest, TextsByTypeAndCode) {
    // The fallback for an unknown code within a type, such as 0/12345, and for an unknown type,
    // such as -1 or 7. An empty text is a different answer: code 8 gives none under type 1 but a
    // sentence under type 4.
    const std::wstring generic = L"Talvex发生内部错误。";
    struct {
        int type;
        unsigned code;
        std::wstring text;
    } cases[] = {
        {0, 10011401, L"您输入的帐号或密码不正确，请重新输入。"},
        {0, 10032404, L"您尚未开通Talvex服务。"},
        {0, 0, generic},
        {0, 12345, generic},
        {1, 8, L""},
        {1, 128, generic},
        {1, 4, L"您的Talvex服务已经关闭。"},
        {2, 1, L"验证码错误，请重新输入。"},
        {3, 6, L"Talvex"},
        {3, 20, L"您输入的手机号不存在。"},
        {3, 21, generic},
        {4, 30032404, L"该用户未开通Talvex，将添加为手机好友。"},
        {4, 8, L"不能添加非Corvane用户为好友。"},
        {4, 9, L""},
        {-1, 0, generic},
        {7, 0, generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStringInfo(c.type, c.code).GetInformation(), c.text) << c.type << "/" << c.code;
}

TEST(StringHelperTest, ReplaceNeverRescansInsertedText) {
    std::string s = "aaa";
    // The replacement contains the pattern, so a search resuming inside the inserted text would
    // never end. Going on behind it turns three letters into six.
    CStringHelper::string_replace(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    std::wstring w = L"x--y--";
    CStringHelper::string_replace(w, L"--", L"-");
    EXPECT_EQ(w, L"x-y-");
    std::string unchanged = "abc";
    // An empty pattern would match at every position, so it has to leave the text as it is.
    CStringHelper::string_replace(unchanged, "", "z");
    EXPECT_EQ(unchanged, "abc");
}

TEST(StringHelperTest, HtmlEncodeAgreesWithPythonEscapeButKeepsTheApostrophe) {
    const QStringList samples = {"a & b", "<b>\"q\"</b>", "it's",  "&amp;",
                                 "plain", "汉<字>",       "&<>\"'"};
    // The samples travel as JSON on standard input, which keeps quotes and Chinese characters
    // intact. Python's escape also encodes the apostrophe, so the script turns that one back
    // before comparing.
    const QByteArray out = shelltest::Python(
        "import sys, json, html\n"
        "print(json.dumps([html.escape(s, quote=True).replace('&#x27;', \"'\")"
        " for s in json.load(sys.stdin)]))",
        QJsonDocument(QJsonArray::fromStringList(samples)).toJson());
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // Guards the indexing below, and catches a failed Python run, whose output parses to an empty
    // array.
    ASSERT_EQ(expected.size(), samples.size());
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_EQ(QString::fromStdWString(CStringHelper::HtmlEncode(samples[i].toStdWString())),
                  expected[i].toString());
}

// Points the static log configuration at a temporary folder. The test framework builds a new
// fixture for each test, so each one starts without a switch file.
class LogConfigTest : public ::testing::Test {
protected:
    void SetUp() override { IMLogConfig::initLogConfig(m_dir.path()); }
    // Opening for writing empties the old file, and the file object closes on return, so the text
    // is on disk before the configuration reads it.
    void Write(const QByteArray& text) {
        QFile f(IMLogConfig::filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray Read() {
        QFile f(IMLogConfig::filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QTemporaryDir m_dir;
};

TEST_F(LogConfigTest, ReadsTheSwitchText) {
    // File counts 1 and api 2, so both in either order give 3. "none" and an empty file are valid
    // answers that leave the caller's type alone, while unknown words are refused and leave it
    // alone too.
    struct {
        QByteArray text;
        bool answer;
        int type;  // 99: left unchanged
    } cases[] = {
        {"state=none", true, 99},    {"state=file", true, 1},
        {"state=api", true, 2},      {"state=file|api\n", true, 3},
        {"state=api|file", true, 3}, {"state=file\n", true, 1},
        {"state=fish", false, 99},   {"state=apex", false, 99},
        {"state=other", false, 99},  {"", true, 99},
        {"junk", false, 99},
    };
    for (const auto& c : cases) {
        Write(c.text);
        // Reset for each case, since 99 is how an untouched output is recognised.
        int type = 99;
        EXPECT_EQ(IMLogConfig::get(&type), c.answer) << c.text.constData();
        EXPECT_EQ(type, c.type) << c.text.constData();
    }
    QFile::remove(IMLogConfig::filePath());
    int type = 99;
    // A missing file is refused, unlike an empty one.
    EXPECT_FALSE(IMLogConfig::get(&type));
}

TEST_F(LogConfigTest, SetWritesKnownTypesOnly) {
    EXPECT_TRUE(IMLogConfig::set(1));
    EXPECT_EQ(Read(), "state=file");
    EXPECT_TRUE(IMLogConfig::set(3));  // both: nothing written
    EXPECT_EQ(Read(), "state=file");
    EXPECT_TRUE(IMLogConfig::set(0));
    EXPECT_EQ(Read(), "state=none");
    EXPECT_FALSE(IMLogConfig::logEnable());
    EXPECT_TRUE(IMLogConfig::setLogEnable(true));
    EXPECT_TRUE(IMLogConfig::logEnable());
    QFile::remove(IMLogConfig::filePath());
    EXPECT_FALSE(IMLogConfig::logEnable());  // a missing switch is made "state=none"
    EXPECT_EQ(Read(), "state=none");
}

TEST(PropertyListTest, RoundTripAndMalformedFiles) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.plist";
    // Covers a boolean, text, a list of reals and a nested map, plus a non-ASCII key and a value
    // with markup characters that must be escaped in the XML.
    const QVariantMap value{
        {"ring", true},
        {"version", "1.2.3"},
        {"LOCAL_CHAT_COLOR", QVariantList{0.0, 0.5, 1.0, 1.0}},
        {"LOCAL_CHAT_FONT_ATTR", QVariantMap{{"name", "Helvetica"}, {"size", 14}}},
        {"名字", QString::fromUtf8("张三 <&> 😀")}};
    ASSERT_TRUE(IMPropertyList::Write(path, value));
    const QVariantMap back = IMPropertyList::Read(path).toMap();
    EXPECT_EQ(back.value("ring").toBool(), true);
    EXPECT_EQ(back.value("version").toString(), "1.2.3");
    EXPECT_EQ(back.value("LOCAL_CHAT_COLOR").toList().size(), 4);
    EXPECT_DOUBLE_EQ(back.value("LOCAL_CHAT_COLOR").toList()[1].toDouble(), 0.5);
    EXPECT_EQ(back.value("LOCAL_CHAT_FONT_ATTR").toMap().value("size").toInt(), 14);
    EXPECT_EQ(back.value("名字").toString(), QString::fromUtf8("张三 <&> 😀"));

    // In order: nothing at all, an unclosed root, a key without a value, a non-numeric integer, a
    // foreign root element and a value without a key. Each must give an invalid variant, not a
    // partly filled one.
    for (const char* bad : {"", "<plist>", "<plist><dict><key>a</key></dict></plist>",
                            "<plist><integer>x</integer></plist>", "<other/>",
                            "<plist><dict><string>no key</string></dict></plist>"})
        EXPECT_FALSE(IMPropertyList::ReadData(bad).isValid()) << bad;
    // A reader that recursed once per level without a limit could exhaust the stack here, so it
    // has to give up and return an invalid value.
    QByteArray deep = "<plist>";
    for (int i = 0; i < 10000; ++i) deep += "<array>";
    EXPECT_FALSE(IMPropertyList::ReadData(deep).isValid());
    EXPECT_FALSE(IMPropertyList::Read(dir.path() + "/missing.plist").isValid());
    // Write reports failure when the parent folder does not exist.
    EXPECT_FALSE(IMPropertyList::Write(dir.path() + "/no/such/folder/a.plist", value));
}

}  // namespace

#include "Classes/Controller/ImAudioPlayer.h"

namespace {

// A sound whose position moves only when a test sets it, apart from the rewind in play. The
// counters show what the player asked of it.
struct CFakeSound : ISound {
    void play() override {
        ++plays;
        at = std::chrono::milliseconds(0);
    }
    void stop() override { ++stops; }
    std::chrono::milliseconds position() const override { return at; }
    std::chrono::milliseconds duration() const override { return length; }
    int plays = 0, stops = 0;
    std::chrono::milliseconds at{0}, length{500};
};

TEST(AudioPlayerTest, AMessageDuringTheNudgePlaysTooButKeepsTheNudgeMark) {
    // The player owns both sounds; these plain pointers only watch them and are valid as long as
    // the player lives.
    auto* message = new CFakeSound;
    auto* nudge = new CFakeSound;
    ImAudioPlayer player{std::unique_ptr<ISound>(message), std::unique_ptr<ISound>(nudge)};
    player.playLudgeMusic();
    EXPECT_EQ(player.getMusicType(), 2);
    player.playMsgMusic();
    EXPECT_EQ(message->plays, 1);  // started over the nudge
    EXPECT_EQ(player.getMusicType(), 2);
    // One millisecond short of the 500 ms length the mark must stay at 2. It falls to 0 once
    // position reaches duration, and the player then stops the sound.
    nudge->at = std::chrono::milliseconds(499);
    player.updateInterface();
    EXPECT_EQ(player.getMusicType(), 2);
    nudge->at = nudge->length;
    player.updateInterface();
    EXPECT_EQ(player.getMusicType(), 0);
    EXPECT_EQ(nudge->stops, 1);
    // An unknown type is answered with true, yet the mark does not change.
    EXPECT_TRUE(player.setMusicType(7));
    EXPECT_EQ(player.getMusicType(), 0);
}

}  // namespace

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>

#include "Classes/Controller/IMShellClock.h"

namespace {

// A PCM wave file of `frames` 16-bit mono samples at 1000 Hz, with an extra chunk before the
// samples as some writers put one there.
QByteArray WaveBytes(uint32_t frames, uint16_t format = 1, bool listChunk = true) {
    // Fixes the byte order first, so the copied bytes are little-endian on any host, as RIFF
    // requires.
    auto le32 = [](uint32_t v) {
        v = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&v), 4);
    };
    auto le16 = [](uint16_t v) {
        v = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&v), 2);
    };
    // One channel of two-byte samples at 1000 Hz makes 2000 bytes a second, and one frame lasts
    // exactly 1 ms. That is why 300 frames mean 300 ms in the tests.
    QByteArray fmt = le16(format) + le16(1) + le32(1000) + le32(2000) + le16(2) + le16(16);
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt;
    // The chunk declares three bytes but takes four, because RIFF pads chunks to an even length. A
    // reader that forgets the pad byte would look for the data chunk one byte too early.
    if (listChunk) body += "LIST" + le32(3) + QByteArray("abc") + QByteArray(1, '\0');
    body += "data" + le32(frames * 2) + QByteArray(frames * 2, '\0');
    return "RIFF" + le32(body.size()) + body;
}

TEST(AudioPlayerTest, TheApplicationSoundsAreWaveFilesTheNudgeLongerThanTheMessage) {
    CManualShellClock clock;
    auto message = CWavSound::fromFile(":/newmessage.wav", clock);
    auto nudge = CWavSound::fromFile(":/ludge.wav", clock);
    ASSERT_TRUE(message);
    ASSERT_TRUE(nudge);
    EXPECT_GT(message->duration().count(), 100);
    EXPECT_GT(nudge->duration(), message->duration());
    // The lengths agree with python3's own wave reader on the generated files.
    QProcess python;
    // The script divides in whole numbers, so the program's durations must round down to
    // milliseconds in the same way to match.
    python.start(TALVEX_PYTHON,
                 {"-c",
                  "import sys,wave\nfor p in sys.argv[1:]:\n w=wave.open(p)\n "
                  "print(w.getnframes()*1000//w.getframerate())",
                  TALVEX_BUILD_DIR "/sounds/newmessage.wav", TALVEX_BUILD_DIR "/sounds/ludge.wav"});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList lengths =
        QString(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lengths.size(), 2);
    EXPECT_EQ(message->duration().count(), lengths[0].toLongLong());
    EXPECT_EQ(nudge->duration().count(), lengths[1].toLongLong());
}

TEST(AudioPlayerTest, AWaveSoundEndsTheMarkAtItsFileLengthOnTheShellClock) {
    CManualShellClock clock;
    auto sound = CWavSound::fromBytes(WaveBytes(300), clock);  // 300 ms, past a LIST chunk
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->duration().count(), 300);
    // Taken before the move below, after which the player owns the sound and the local pointer is
    // empty.
    CWavSound* raw = sound.get();
    ImAudioPlayer player{std::move(sound), nullptr};
    clock.advance(std::chrono::milliseconds(1000));  // a start later than 0 on the clock
    player.playMsgMusic();
    EXPECT_TRUE(raw->isPlaying());
    // The sound started at 1000 on the clock, so this is 1299 and still playing; the next
    // millisecond reaches its end at 1300.
    clock.advance(std::chrono::milliseconds(299));
    player.updateInterface();
    EXPECT_EQ(player.getMusicType(), 1);
    clock.advance(std::chrono::milliseconds(1));
    player.updateInterface();
    EXPECT_EQ(player.getMusicType(), 0);
    EXPECT_FALSE(raw->isPlaying());
    player.playLudgeMusic();  // no nudge sound loaded: the mark is set, nothing crashes
    EXPECT_EQ(player.getMusicType(), 2);
}

TEST(AudioPlayerTest, TheApplicationPlayerPollsAndEndsTheNudgeByItself) {
    CManualShellClock clock;
    auto player = ImAudioPlayer::createWithApplicationSounds(clock);
    ASSERT_TRUE(player->isPolling());
    player->playLudgeMusic();
    // Moves only the manual clock. The player's polling needs the event loop to run, which is why
    // the next line processes events instead of calling updateInterface.
    clock.advance(std::chrono::seconds(5));  // well past the nudge sound's end
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return player->getMusicType() == 0; }, 5000));
    player.reset();  // the timer goes with the player: nothing fires into freed memory
    QCoreApplication::processEvents();
}

// Sounds dropped at once, as by a window closed within milliseconds, are kept until their load
// ends, so none is left in flight when the program ends.
TEST(AudioPlayerTest, SoundsDroppedWhileLoadingAreFinishedBeforeTheEnd) {
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(CWavSound::applicationSound(":/newmessage.wav", IShellClock::qtClock()), nullptr);
    // Waits at most 20 seconds for the loads whose sounds were dropped above; after that none may
    // be left over.
    CWavSound::finishAbandonedLoads(std::chrono::seconds(20));
    EXPECT_EQ(CWavSound::abandonedLoadCount(), 0u);
}

TEST(AudioPlayerTest, BadWaveBytesLoadNoSound) {
    CManualShellClock clock;
    QByteArray truncated = WaveBytes(300);
    // Of 600 sample bytes 200 remain, which is 100 frames or 100 ms. The data chunk still declares
    // 600, so the length has to come from the bytes present.
    truncated.truncate(truncated.size() - 400);  // keeps what it holds: 100 ms
    auto kept = CWavSound::fromBytes(truncated, clock);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->duration().count(), 100);
    QByteArray forged = WaveBytes(10, 1, false);
    // The fmt length sits at offset 16: twelve bytes of RIFF header, then the four-letter chunk
    // name. With all bits set, adding it to an offset in 32 bits would wrap around, so the reader
    // must compare it with the bytes left.
    forged.replace(12 + 4, 4, QByteArray("\xff\xff\xff\xff", 4));  // fmt length past the end
    // Each entry spoils one thing: the RIFF mark, the PCM format number or the sample count, for
    // example. The header-only bytes stop right after the fmt length, before any of the format
    // fields.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"not riff", QByteArray("RIFX") + WaveBytes(10).mid(4)},
        {"not pcm", WaveBytes(10, 3)},
        {"no samples", WaveBytes(0)},
        {"header only", WaveBytes(10).left(20)},
        {"forged chunk length", forged},
    };
    for (const auto& c : cases) EXPECT_FALSE(CWavSound::fromBytes(c.bytes, clock)) << c.name;
    EXPECT_FALSE(CWavSound::fromFile("/no/such/file.wav", clock));
}

}  // namespace
