// The sound player of a chat window: the new-message and the nudge sound, and which of them
// is marked as playing. The sounds themselves are behind ISound (the platform's player), and
// updateInterface is the poll a 15 ms timer of the window makes; so the marking rules are
// driven without sound hardware. Main thread.
#pragma once

#include <chrono>
#include <memory>

class ISound {
public:
    virtual ~ISound() = default;
    virtual void play() = 0;  // from the start, also over itself
    virtual void stop() = 0;
    virtual std::chrono::milliseconds position() const = 0;
    virtual std::chrono::milliseconds duration() const = 0;
};

class ImAudioPlayer {
public:
    ImAudioPlayer(std::unique_ptr<ISound> message, std::unique_ptr<ISound> nudge);
    void playMsgMusic();
    void playLudgeMusic();
    // 1 and 2 are taken only while nothing is marked playing; 0 clears; others change
    // nothing. Always YES, so both play operations always start their sound.
    bool setMusicType(int type);
    int getMusicType() const { return m_musicType; }
    // Each poll: the marked sound that has reached its end is stopped and the mark cleared.
    void updateInterface();

private:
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
