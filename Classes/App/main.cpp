// The desktop program: ignores broken pipes, then runs the shell's start-up on the Qt event
// loop. Everything else lives in the Classes library.
#include <signal.h>

#include <QApplication>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/App/TalvexAppController.h"
#include "Classes/App/TalvexApplication.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/Utility/IMMainThreadQueue.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    TalvexPaths::ensureRuntimeFolder();
    QApplication app(argc, argv);
    TalvexAppSetup::installLanguageAndIdentity();
    TalvexAppSetup::installKeyboardConventions();
    IMMainThreadQueue::initialize();
    QCoreApplication::setApplicationName("Talvex");
    QCoreApplication::setApplicationVersion(TALVEX_VERSION);
    chatwnd::InstallChatWindowFactory();
    msgcenter::InstallMessageCenter();
    return TalvexApplication::Run(app);
}
