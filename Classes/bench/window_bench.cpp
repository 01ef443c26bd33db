// From the sign-in click to a painted buddy list: the login window signs an account with
// 5,000 contacts in against the loopback service, and the clock stops when the main window
// has painted its first buddy rows after the window switch. In the same run, the shell's
// contact-tree build alone (the window-side model rebuilt and sorted from the signed-in
// core) is timed, so the windows' own share shows beside it. Peak memory is the process's
// high-water mark (VmHWM). Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; prints one line per figure.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/bench/PeakMemory.h"
#include "Classes/tests/ServiceSetup.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

using shellbench::PeakMiB;

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    const int contacts = getenv("TALVEX_WINDOW_BENCH_CONTACTS")
                             ? atoi(getenv("TALVEX_WINDOW_BENCH_CONTACTS"))
                             : 5000;
    talvex::testing::CLoginService service(shelltest::SampleAccountsWithContacts(contacts));
    QTemporaryDir dir;
    const QString home = dir.path() + "/Talvex";
    setenv("TALVEX_HOME", home.toUtf8().constData(), 1);
    shelltest::WriteClientConfig(home, service);
    qzsys::http::CHttpRequest::SetCaBundle(service.CaPath());

    CQzLibCoreEntry core;
    CQzLibLoginCore loginCore;
    CManualShellClock clock;
    CQzLibUserInfoSource userSource;
    CQzLibContactSource contactSource;
    auto dispatcher = IMNotificationDispatcher::createForTest();
    auto delegate =
        std::make_unique<TalvexAppDelegate>(&core, &loginCore, &clock, dispatcher.get());
    delegate->setStartNetworkMonitor(false);
    IMNetworkMonitor::networkMonitor()->setIsReachable(true);
    IMUserInfoReader::getUserInfoReader()->setSource(&userSource);
    IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([] {
        CLoginController* m = CLoginController::GetInstance();
        return m ? static_cast<int>(m->GetCurrentState()) : 0;
    });
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&contactSource);

    delegate->applicationDidFinishLaunching();
    if (!shellbench::Pump([&] { return delegate->isInitSuccess(); }))
        return fprintf(stderr, "no init\n"), 1;
    IMLoginWindowController* login = delegate->loginWindowController();
    QTest::keyClicks(login->accountTextField(), "916000001");
    QTest::keyClicks(login->passwordTextField(), "alice-pass1");
    const double peakBefore = PeakMiB();

    // The main thread's longest stop from the click to the painted list: a 10-ms timer's
    // largest gap between two of its ticks, less its interval.
    QElapsedTimer beat;
    qint64 lastBeat = 0, longestStop = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        longestStop = std::max(longestStop, now - lastBeat - 10);
        lastBeat = now;
    });
    beat.start();
    heartbeat.start(10);

    bool buddyPainted = false;
    QElapsedTimer clickToPaint;
    clickToPaint.start();
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    CLoginController* machine = CLoginController::GetInstance();
    if (!shellbench::Pump(
            [&] { return machine->GetCurrentState() == 4 && delegate->mainWindowController(); }))
        return fprintf(stderr, "no sign-in\n"), 1;
    const qint64 connectedMs = clickToPaint.elapsed();
    IMMainWindowController* main = delegate->mainWindowController();
    main->mainOutlineView()->setPaintCounter([&](const QModelIndex& i) {
        if (i.data(IMBuddyOutlineViewDataSource::kCellTypeRole).toInt() == 1) buddyPainted = true;
    });
    main->mainOutlineView()->expandAll();
    if (!shellbench::Pump([&] { return buddyPainted; })) return fprintf(stderr, "no paint\n"), 1;
    const qint64 paintedMs = clickToPaint.elapsed();
    heartbeat.stop();
    main->mainOutlineView()->setPaintCounter(nullptr);
    const double peakSignedIn = PeakMiB();
    const size_t buddies = reader->getAllBuddy().size();

    // The shell's contact tree alone, rebuilt from the same signed-in core, three times.
    std::vector<double> builds;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        reader->stopLoadBuddyImage();
        reader->setShouldSort(true);
        reader->updateContactData();
        builds.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(builds.begin(), builds.end());
    // And the list repainted from it, as the window does after a reload.
    QElapsedTimer repaint;
    repaint.start();
    main->reloadOutlineViewData();
    main->mainOutlineView()->expandAll();
    main->window()->grab();
    const double repaintMs = repaint.nsecsElapsed() / 1e6;

    printf("contacts in the list: %zu\n", buddies);
    printf("sign-in click to connected (state 4, main window made): %lld ms\n",
           static_cast<long long>(connectedMs));
    printf("sign-in click to buddy list painted: %lld ms\n", static_cast<long long>(paintedMs));
    printf("longest stop of the main thread from the click to the painted list: %lld ms\n",
           static_cast<long long>(longestStop));
    printf("contact-tree build alone (median of 3): %.1f ms\n", builds[1]);
    printf("list reload, expand and full paint of the main window: %.1f ms\n", repaintMs);
    printf("peak memory: %.1f MiB before the click, %.1f MiB signed in\n", peakBefore,
           peakSignedIn);

    bool terminated = false;
    delegate->setTerminateHandler([&] { terminated = true; });
    if (delegate->applicationShouldTerminate() == TalvexAppDelegate::TerminateLater)
        shellbench::Pump([&] { return terminated; });
    reader->stopLoadBuddyImage();
    delegate->applicationWillTerminate();
    delegate.reset();
    reader->clearContactData();
    reader->setContactSource(nullptr);
    IMUserInfoReader::getUserInfoReader()->setSource(nullptr);
    IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
    return 0;
}
