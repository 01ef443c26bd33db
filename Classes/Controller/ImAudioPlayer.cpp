/*
 * Turns PCM wave headers into timed sounds and keeps the mark of which one a player counts as
 * playing. Timing runs on the shell clock; the audible output, where Qt Multimedia is built in, is
 * a separate effect that the timing never consults. Playing sets the mark if none is set, and a 15
 * ms poll clears it once the marked sound's position reaches its duration. Effects dropped while
 * still loading wait in a set shared by the whole process.
 */
#include "Classes/Controller/ImAudioPlayer.h"

#include <QFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "Classes/Controller/IMShellClock.h"

#ifdef TALVEX_HAVE_MULTIMEDIA
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSoundEffect>
#include <QUrl>
#include <set>
#endif

namespace {

uint32_t ReadLe32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

uint16_t ReadLe16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return qFromLittleEndian(v);
}

}  // namespace

// Walks the chunks up to the first data chunk, which must come after a fmt chunk. The length is
// data bytes over byte rate: 88200 bytes at 44100 bytes a second give 88200 * 1000 / 44100 = 2000
// ms.
std::unique_ptr<CWavSound> CWavSound::fromBytes(const QByteArray& bytes, IShellClock& clock) {
    const char* d = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return nullptr;
    uint32_t byteRate = 0, dataSize = 0;
    uint16_t format = 0, blockAlign = 0;
    bool haveFormat = false, haveData = false;
    // Chunks are walked with 64-bit offsets so a forged length cannot wrap around.
    for (qint64 at = 12; at + 8 <= size && !haveData;) {
        const uint32_t length = ReadLe32(d + at + 4);
        const qint64 body = at + 8;
        if (std::memcmp(d + at, "fmt ", 4) == 0) {
            // Both tests are needed: the declared length must cover the 16 bytes of a PCM format,
            // and the bytes must really be there before they are read.
            if (length < 16 || body + 16 > size) return nullptr;
            format = ReadLe16(d + body);
            byteRate = ReadLe32(d + body + 8);
            blockAlign = ReadLe16(d + body + 12);
            haveFormat = true;
        } else if (std::memcmp(d + at, "data", 4) == 0) {
            if (!haveFormat) return nullptr;
            // A truncated file plays what it holds.
            dataSize = static_cast<uint32_t>(std::min<qint64>(length, size - body));
            haveData = true;
        }
        // Chunks are padded to an even length: a 5-byte chunk whose body starts at 20 puts the
        // next header at 20 + 5 + 1 = 26.
        at = body + length + (length & 1);
    }
    // Format 1 is uncompressed PCM. A zero byte rate would divide by zero below, and less than one
    // block is not even a single sample.
    if (!haveData || format != 1 || byteRate == 0 || blockAlign == 0 || dataSize < blockAlign)
        return nullptr;
    const auto ms = std::chrono::milliseconds(static_cast<int64_t>(dataSize) * 1000 / byteRate);
    return std::unique_ptr<CWavSound>(new CWavSound(clock, ms));
}

std::unique_ptr<CWavSound> CWavSound::fromFile(const QString& path, IShellClock& clock) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return fromBytes(file.readAll(), clock);
}

void CWavSound::play() {
    m_started = m_clock.now();
    m_playing = true;
}

std::chrono::milliseconds CWavSound::position() const {
    if (!m_playing) return std::chrono::milliseconds(0);
    // Capped at the duration, so a late poll still sees position equal to duration and ends the
    // sound.
    return std::min(m_clock.now() - m_started, m_duration);
}

#ifdef TALVEX_HAVE_MULTIMEDIA
namespace {

// A wave file heard through the desktop's sound server. Its timing (and so the playing mark)
// still follows the file's length on the shell clock: a machine without a sound device keeps
// the same marks, it only hears nothing.
// Effects whose sound went while still loading. Destroying one then leaves Qt's load
// unfinished, and the sample cache's shutdown at exit can wait on it for ever; so each is kept
// until its load ends.
std::set<QSoundEffect*>& AbandonedEffects() {
    // Allocated once and never deleted, so the set is still valid for a callback that runs while
    // statics are being destroyed.
    static auto* effects = new std::set<QSoundEffect*>;
    return *effects;
}

class CEffectSound : public ISound {
public:
    CEffectSound(std::unique_ptr<CWavSound> timing, const QString& resource)
        : m_timing(std::move(timing)), m_effect(new QSoundEffect) {
        m_effect->setSource(QUrl("qrc" + resource));
    }
    // An effect still loading outlives its owner: it goes into the set and deletes itself at its
    // first status other than Loading. The lambda captures only the effect, because this is gone
    // by then.
    ~CEffectSound() override {
        QSoundEffect* effect = m_effect;
        if (effect->status() != QSoundEffect::Loading) {
            delete effect;
            return;
        }
        AbandonedEffects().insert(effect);
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Loading) return;
            AbandonedEffects().erase(effect);
            // deleteLater, because this runs inside a signal of the effect itself.
            effect->deleteLater();
        });
    }
    void play() override {
        m_timing->play();
        m_effect->stop();
        m_effect->play();
    }
    // Ends only the timing; an effect already sounding runs on to its own end.
    void stop() override { m_timing->stop(); }
    std::chrono::milliseconds position() const override { return m_timing->position(); }
    std::chrono::milliseconds duration() const override { return m_timing->duration(); }

private:
    std::unique_ptr<CWavSound> m_timing;
    QSoundEffect* m_effect;
};

}  // namespace
#endif

size_t CWavSound::abandonedLoadCount() {
#ifdef TALVEX_HAVE_MULTIMEDIA
    return AbandonedEffects().size();
#else
    return 0;
#endif
}

void CWavSound::finishAbandonedLoads(std::chrono::milliseconds limit) {
#ifdef TALVEX_HAVE_MULTIMEDIA
    QElapsedTimer waited;
    waited.start();
    while (!AbandonedEffects().empty() && waited.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents leaves deferred deletions queued, so the effects released during the loop are
    // destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#else
    (void)limit;
#endif
}

std::unique_ptr<ISound> CWavSound::applicationSound(const QString& resource, IShellClock& clock) {
    std::unique_ptr<CWavSound> timing = fromFile(resource, clock);
    if (!timing) return nullptr;
#ifdef TALVEX_HAVE_MULTIMEDIA
    return std::make_unique<CEffectSound>(std::move(timing), resource);
#else
    return timing;
#endif
}

std::unique_ptr<ImAudioPlayer> ImAudioPlayer::createWithApplicationSounds(IShellClock& clock) {
    auto player =
        std::make_unique<ImAudioPlayer>(CWavSound::applicationSound(":/newmessage.wav", clock),
                                        CWavSound::applicationSound(":/ludge.wav", clock));
    player->startPolling();
    return player;
}

ImAudioPlayer::ImAudioPlayer(std::unique_ptr<ISound> message, std::unique_ptr<ISound> nudge)
    : m_movie(std::move(message)), m_ludgeMovie(std::move(nudge)) {}

// Defined here because the header only forward-declares QTimer, and unique_ptr needs the full type
// to delete it.
ImAudioPlayer::~ImAudioPlayer() = default;

void ImAudioPlayer::startPolling() {
    // A second call keeps the running timer instead of restarting its interval.
    if (m_timer) return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(15);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { updateInterface(); });
    m_timer->start();
}

bool ImAudioPlayer::isPolling() const { return m_timer && m_timer->isActive(); }

// A mark is not replaced by another: with 1 set, asking for 2 leaves 1, so a nudge played over a
// message sound is heard while the poll goes on following the message sound.
bool ImAudioPlayer::setMusicType(int type) {
    if ((type == 1 || type == 2) && m_musicType == 0)
        m_musicType = type;
    else if (type == 0)
        m_musicType = 0;
    return true;
}

void ImAudioPlayer::playMsgMusic() {
    if (!setMusicType(1) || !m_movie) return;
    m_movie->play();
}

void ImAudioPlayer::playLudgeMusic() {
    if (!setMusicType(2) || !m_ludgeMovie) return;
    m_ludgeMovie->play();
}

void ImAudioPlayer::updateInterface() {
    ISound* sound = m_musicType == 1   ? m_movie.get()
                    : m_musicType == 2 ? m_ludgeMovie.get()
                                       : nullptr;
    if (!sound) return;
    if (sound->position() >= sound->duration()) {
        sound->stop();
        m_musicType = 0;
    }
}

IMLogHandler* IMLogHandler::getLogHandler() {
    static IMLogHandler handler;
    return &handler;
}
