// 1,000 strangers each send one buddy request, as the core's request events arrive one after
// another: the resident memory the request windows add, the windows on screen, and the time
// from the first request to the last one handled and the screen painted. Then the user answers
// every request in turn, and each asker's window must come up for it. Offscreen; one line per
// figure.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/ContactTableSource.h"

namespace {

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Answers go nowhere; the askers answered are counted.
class CAnswers : public IBuddyRequests {
public:
    void findBuddyInfoByUserID(const QString&, int) override {}
    QString addNewBuddy(int, const QString&, const QString&, const QString&, int, int) override {
        return {};
    }
    void handleInviteBuddy(int handle, bool, bool, const QString&, int, bool) override {
        answered.insert(handle);
    }
    void requestBuddyInfo(int) override {}
    std::set<int> answered;
};

int VisibleRequestWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w)) ++n;
    return n;
}

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    const int requests = argc > 1 ? atoi(argv[1]) : 1000;

    shelltest::CTableSource table;
    table.groups = {{1, "Friends"}};
    for (int i = 1; i <= requests; ++i) {
        const int handle = 1000 + i;
        TBuddyCatalog c =
            shelltest::TableBuddy(handle, QString("Stranger %1").arg(i).toUtf8().constData(), {-1});
        c.sid = QString::number(916000000 + i);
        table.contacts[handle] = c;
    }
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&table);
    reader->updateContactData();
    reader->stopLoadBuddyImage();

    CAnswers answers;
    IMAddBuddyVerifyController* verify = IMAddBuddyVerifyController::getAddBuddyVerifyController();
    verify->setRequests(&answers);
    verify->initializeAddBuddyVerifyController();
    Settle();
    const double before = ResidentMiB();

    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= requests; ++i) {
        verify->initializeAddBuddyVerifyController();
        verify->showAddBuddyVerifyWindow({1000 + i, QString::number(916000000 + i), false,
                                          QString("Hello, I am stranger %1").arg(i), i % 5});
    }
    Settle();
    const double floodMs = t.nsecsElapsed() / 1e6;
    const double after = ResidentMiB();
    const int onScreen = VisibleRequestWindows();
    printf("%d buddy requests: %d request windows on screen, %.0f ms to handle them all\n",
           requests, onScreen, floodMs);
    printf("resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB); peak %.1f MiB\n", before,
           after, after - before, shellbench::PeakMiB());

    // The user answers whatever request window is up until none is left.
    t.restart();
    int rounds = 0;
    while (verify->windowCount() > 0 && rounds < 10 * requests) {
        ++rounds;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            if (auto* confirm = dialog->findChild<QPushButton*>("confirmButton")) {
                confirm->click();
                break;
            }
        }
        Settle();
    }
    printf("answered one by one: %zu of %d askers reached, %.0f ms\n", answers.answered.size(),
           requests, t.nsecsElapsed() / 1e6);
    verify->closeAllWindow();
    Settle();
    reader->clearContactData();
    reader->setContactSource(nullptr);
    return answers.answered.size() == static_cast<size_t>(requests) ? 0 : 1;
}
