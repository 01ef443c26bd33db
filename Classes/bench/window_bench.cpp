// From the sign-in click to a painted buddy list: the login window signs an account with
// 5,000 contacts in against the loopback service, and the clock stops when the main window
// has painted its first buddy rows after the window switch. In the same run, the shell's
// contact-tree build alone (the window-side model rebuilt and sorted from the signed-in
// core) is timed, so the windows' own share shows beside it. Peak memory is the process's
// high-water mark (VmHWM). The main thread's longest stop is given twice: up to the painted
// list, and up to connected alone (the sign-in's own, without the bench's expanding of every
// group). TALVEX_WINDOW_BENCH_CONTACTS sets the list's size. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise; prints one line per figure, each saying which clock it is.
//
// Wall time from the click includes every wait for the service (another process) and for the
// processors the machine's other work holds, so on a busy machine it says more about the load
// than about the program. The figure that holds under load is processor time: what this
// program's threads (the windows, the core, its connections) spent from the click to the
// paint. The service's own processor time in the same span is printed beside it.
#include <unistd.h>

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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/ServiceSetup.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

using shellbench::PeakMiB;

// Processor time (user and system) of this process's child processes, the loopback service,
// read from /proc while they run: the children of every thread, in clock ticks.
double ChildrenCpuSeconds() {
    double ticks = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The fields after the command's closing parenthesis: state is field 3, utime 14.
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            std::string field;
            double utime = 0, stime = 0;
            for (int i = 3; i <= 13 && rest >> field; ++i) {
            }
            if (rest >> utime >> stime) ticks += utime + stime;
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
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
    qint64 lastBeat = 0, longestStop = 0, beats = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        longestStop = std::max(longestStop, now - lastBeat - 10);
        lastBeat = now;
        ++beats;
    });
    beat.start();
    heartbeat.start(10);

    bool buddyPainted = false;
    const std::string loadAtClick = LoadAverage();
    const double cpuAtClick = shellbench::ProcessCpuSeconds();
    const double mainCpuAtClick = shellbench::ThreadCpuSeconds();
    const double serviceCpuAtClick = ChildrenCpuSeconds();
    QElapsedTimer clickToPaint;
    clickToPaint.start();
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    CLoginController* machine = CLoginController::GetInstance();
    if (!shellbench::Pump(
            [&] { return machine->GetCurrentState() == 4 && delegate->mainWindowController(); }))
        return fprintf(stderr, "no sign-in\n"), 1;
    const qint64 connectedMs = clickToPaint.elapsed();
    // The sign-in's own share: two more ticks close the gap of the turn that got online, before
    // the bench's own expandAll of every group (a stop of its own) starts.
    const qint64 beatsConnected = beats;
    shellbench::Pump([&] { return beats >= beatsConnected + 2; });
    const qint64 longestStopSigningIn = longestStop;
    IMMainWindowController* main = delegate->mainWindowController();
    main->mainOutlineView()->setPaintCounter([&](const QModelIndex& i) {
        if (i.data(IMBuddyOutlineViewDataSource::kCellTypeRole).toInt() == 1) buddyPainted = true;
    });
    main->mainOutlineView()->expandAll();
    if (!shellbench::Pump([&] { return buddyPainted; })) return fprintf(stderr, "no paint\n"), 1;
    const qint64 paintedMs = clickToPaint.elapsed();
    const double cpuMs = (shellbench::ProcessCpuSeconds() - cpuAtClick) * 1e3;
    const double mainCpuMs = (shellbench::ThreadCpuSeconds() - mainCpuAtClick) * 1e3;
    const double serviceCpuMs = (ChildrenCpuSeconds() - serviceCpuAtClick) * 1e3;
    heartbeat.stop();
    main->mainOutlineView()->setPaintCounter(nullptr);
    const double peakSignedIn = PeakMiB();
    // What the signed-in program spends in a second of waiting for nothing (timers, threads that
    // look in slices): the part of the processor time above that grows with the wall time. The
    // first seconds after the paint are not idle (the contacts' presence and portraits still
    // arrive, about 1.4 s of processor time in the first second with 5,000 contacts), so the
    // measure starts after them.
    {
        QElapsedTimer settle;
        settle.start();
        shellbench::Pump([&] { return settle.elapsed() >= 3000; });
    }
    QElapsedTimer idle;
    idle.start();
    const double cpuBeforeIdle = shellbench::ProcessCpuSeconds();
    const double mainCpuBeforeIdle = shellbench::ThreadCpuSeconds();
    shellbench::Pump([&] { return idle.elapsed() >= 2000; });
    const double idleSeconds = idle.nsecsElapsed() / 1e9;
    const double idleCpuMsPerS =
        (shellbench::ProcessCpuSeconds() - cpuBeforeIdle) * 1e3 / idleSeconds;
    const double idleMainCpuMsPerS =
        (shellbench::ThreadCpuSeconds() - mainCpuBeforeIdle) * 1e3 / idleSeconds;
    const size_t buddies = reader->getAllBuddy().size();

    // The shell's contact tree alone, rebuilt from the same signed-in core, three times.
    std::vector<double> builds, buildsCpu;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const double cpu = shellbench::ThreadCpuSeconds();
        reader->stopLoadBuddyImage();
        reader->setShouldSort(true);
        reader->updateContactData();
        buildsCpu.push_back((shellbench::ThreadCpuSeconds() - cpu) * 1e3);
        builds.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(builds.begin(), builds.end());
    std::sort(buildsCpu.begin(), buildsCpu.end());
    // And the list repainted from it, as the window does after a reload.
    QElapsedTimer repaint;
    repaint.start();
    main->reloadOutlineViewData();
    main->mainOutlineView()->expandAll();
    main->window()->grab();
    const double repaintMs = repaint.nsecsElapsed() / 1e6;

    printf("load average at the click: %s; %ld processors\n", loadAtClick.c_str(),
           sysconf(_SC_NPROCESSORS_ONLN));
    printf("contacts in the list: %zu\n", buddies);
    printf(
        "sign-in click to buddy list painted, processor time of this program: %.1f ms "
        "(main thread %.1f ms)\n",
        cpuMs, mainCpuMs);
    printf(
        "sign-in click to buddy list painted, wall time: %lld ms (the service's processor "
        "time in it: %.0f ms)\n",
        static_cast<long long>(paintedMs), serviceCpuMs);
    printf(
        "signed in and idle, processor time of this program: %.1f ms a second of wall time "
        "(main thread %.1f ms)\n",
        idleCpuMsPerS, idleMainCpuMsPerS);
    printf("sign-in click to connected (state 4, main window made), wall time: %lld ms\n",
           static_cast<long long>(connectedMs));
    printf(
        "longest stop of the main thread from the click to the painted list, wall time: "
        "%lld ms\n",
        static_cast<long long>(longestStop));
    printf(
        "longest stop of the main thread from the click to connected (the sign-in's), wall "
        "time: %lld ms\n",
        static_cast<long long>(longestStopSigningIn));
    printf("contact-tree build alone (median of 3): processor time %.1f ms, wall time %.1f ms\n",
           buildsCpu[1], builds[1]);
    printf("list reload, expand and full paint of the main window, wall time: %.1f ms\n",
           repaintMs);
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
