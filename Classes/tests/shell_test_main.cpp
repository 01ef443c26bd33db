// One QApplication for every shell test, on the offscreen platform: no window is ever shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "Classes/App/TalvexNavigator.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/Utility/IMMainThreadQueue.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt keeps fontconfig's pattern caches for the life of the process and never hands them back
// (no FcFini at exit); the first text that needs a fallback font, such as Chinese in a line
// edit, makes them. They are not the shell's leaks.
// Qt Multimedia leaves a sound's load unfreed when its effect goes while the load still runs
// (a window made and dropped within milliseconds); the load is Qt's, made through its network
// access manager.
// OpenSSL keeps a thread's error queue and random generators until that thread ends; a web
// request thread of a sign-in that the test's quit cut short (the service already stopped) is
// still running when the leak check runs. The core's own uses of OpenSSL are checked by its
// own tests, which end every thread.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6Multimedia.so\nleak:QSampleCache\n"
           "leak:QNetworkAccessManager::createRequest\nleak:libQt6Network.so\n"
           "leak:libcrypto.so\n";
}
#endif

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A window made and dropped within milliseconds can leave its sounds loading.
    CWavSound::finishAbandonedLoads(std::chrono::seconds(10));
    return result;
}
