#include "Classes/Controller/ImAudioPlayer.h"

ImAudioPlayer::ImAudioPlayer(std::unique_ptr<ISound> message, std::unique_ptr<ISound> nudge)
    : m_movie(std::move(message)), m_ludgeMovie(std::move(nudge)) {}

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
