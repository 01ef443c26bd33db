// The sound player of a chat window: the new-message and the nudge sound, and which of them
// is marked as playing. The sounds themselves are behind ISound (the platform's player), and
// updateInterface is the poll a 15 ms timer of the window makes; so the marking rules are
// driven without sound hardware. Main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

class IShellClock;
class QTimer;

class ISound {
public:
    virtual ~ISound() = default;
    virtual void play() = 0;  // from the start, also over itself
    virtual void stop() = 0;
    virtual std::chrono::milliseconds position() const = 0;
    virtual std::chrono::milliseconds duration() const = 0;
};

// A sound loaded from a PCM wave file. Its length comes from the file's header; where it is
// follows the shell clock from the last play(), so the poll ends it at the file's real length
// whether or not a sound device plays it (the mark rules do not depend on one).
class CWavSound : public ISound {
public:
    // Null when the bytes are no PCM wave file with at least one sample.
    static std::unique_ptr<CWavSound> fromBytes(const QByteArray& bytes, IShellClock& clock);
    static std::unique_ptr<CWavSound> fromFile(const QString& path, IShellClock& clock);
    // A sound among the resources, heard through Qt Multimedia where the build has it; null
    // when the resource is no wave file.
    static std::unique_ptr<ISound> applicationSound(const QString& resource, IShellClock& clock);
    // Waits, handling events, until no sound whose owner went is still loading, for at most
    // the limit. Called before the application object goes: Qt Multimedia's shutdown can wait
    // for ever on a load left in flight.
    static void finishAbandonedLoads(std::chrono::milliseconds limit);
    static size_t abandonedLoadCount();
    void play() override;
    void stop() override { m_playing = false; }
    std::chrono::milliseconds position() const override;
    std::chrono::milliseconds duration() const override { return m_duration; }
    bool isPlaying() const { return m_playing; }

private:
    CWavSound(IShellClock& clock, std::chrono::milliseconds duration)
        : m_clock(clock), m_duration(duration) {}
    IShellClock& m_clock;
    std::chrono::milliseconds m_duration;
    std::chrono::milliseconds m_started{0};
    bool m_playing = false;
};

class ImAudioPlayer {
public:
    // The application's two sounds, "newmessage" and "ludge" (wave files among the
    // resources), polled from the start; a sound that fails to load stays silent.
    static std::unique_ptr<ImAudioPlayer> createWithApplicationSounds(IShellClock& clock);
    ImAudioPlayer(std::unique_ptr<ISound> message, std::unique_ptr<ISound> nudge);
    void playMsgMusic();
    void playLudgeMusic();
    // 1 and 2 are taken only while nothing is marked playing; 0 clears; others change
    // nothing. Always YES, so both play operations always start their sound.
    bool setMusicType(int type);
    int getMusicType() const { return m_musicType; }
    // Each poll: the marked sound that has reached its end is stopped and the mark cleared.
    void updateInterface();
    // Polls every 15 ms on the calling thread's event loop; the timer goes with the player,
    // so a closed window leaves none behind.
    void startPolling();
    bool isPolling() const;
    ~ImAudioPlayer();

private:
    std::unique_ptr<QTimer> m_timer;
    int m_musicType = 0;
    std::unique_ptr<ISound> m_movie, m_ludgeMovie;
};

// Diagnostics hooks the windows call; they do nothing.
class IMLogHandler {
public:
    static IMLogHandler* getLogHandler();
    void initializeLogHandler() {}
    void writeLog(const char*) {}
    void myShowAlert(const char*, int, const char*, const char*) {}
};

// The root of the window-side implementations of core calls.
class CBizWindowImplBase {
public:
    CBizWindowImplBase() = default;
    CBizWindowImplBase(const CBizWindowImplBase&) = delete;
    CBizWindowImplBase& operator=(const CBizWindowImplBase&) = delete;
    virtual ~CBizWindowImplBase() = default;
};
