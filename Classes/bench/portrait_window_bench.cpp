// 5,000 buddies in the buddy list, each given a portrait of its own through the portrait
// controller as the core delivers them after a sign-in: the memory the list's records hold
// for them, and the time from the last portrait's arrival to its cell painted again (the
// burst's other repaints coalesce into that paint). Beside it, in the same run, the decoding
// of that portrait alone, the share no window can avoid. Offscreen; one line per figure.
// With "big" as its first argument (and optionally a count of buddies), every portrait is
// 4,000 x 4,000 pixels (a few kilobytes of PNG, as a hostile peer sends them), one run.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainOutlineViewCell.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/ContactTableSource.h"

namespace {

int kContacts = 5000;
constexpr int kGroups = 10;
int kRuns = 5;
int kSide = 96;

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A portrait of its own colour for each contact (96 pixels, as the service hands them out).
QByteArray Portrait(int i) {
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 90 + (i * 13) % 160));
    for (int y = kSide * 20 / 96; y < kSide * 76 / 96; ++y)
        for (int x = kSide * 30 / 96; x < kSide * 66 / 96; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    const bool big = argc > 1 && std::string(argv[1]) == "big";
    if (big) {
        kSide = 4000;
        kRuns = 1;
        if (argc > 2) kContacts = atoi(argv[2]);
    }

    shelltest::CTableSource table;
    for (int g = 1; g <= kGroups; ++g) table.groups.push_back({g, QString("Group %1").arg(g)});
    for (int i = 1; i <= kContacts; ++i)
        table.contacts[i] = shelltest::TableBuddy(
            i, QString("Buddy %1").arg(i).toUtf8().constData(), {1 + i % kGroups});
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&table);
    reader->updateContactData();
    reader->stopLoadBuddyImage();

    CPortraitController* portraits = CPortraitController::GetInstance();
    IMBuddyOutlineViewDataSource model;
    model.setOwnOfflineProvider([] { return false; });
    IMOutlineView view;
    IMMainOutlineViewCell cell;
    view.setItemDelegate(&cell);
    view.setModel(&model);
    model.reloadData();
    view.resize(300, 640);
    view.expandAll();
    view.show();
    const int last = kContacts;
    view.scrollTo(model.indexesForBuddy(last).front());
    int lastPainted = 0;
    view.setPaintCounter([&](const QModelIndex& i) {
        const IMNodeObject* node = model.nodeObject(i);
        if (node && node->nodeID == last) ++lastPainted;
    });
    if (!shellbench::Pump([&] { return lastPainted > 0; }))
        return fprintf(stderr, "no first paint\n"), 1;

    // Large pictures take long to encode: eight of them are shared out (each arrival still has a
    // checksum of its own, so each is decoded and kept afresh).
    std::vector<QByteArray> pngs;
    for (int i = 1; i <= kContacts; ++i)
        pngs.push_back(big && i > 8 ? pngs[static_cast<size_t>((i - 1) % 8)] : Portrait(i));
    const double before = ResidentMiB();

    std::vector<double> arrivalToPaint, decodeAlone;
    double burstMs = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Each run gives every buddy a new checksum, so each portrait is taken afresh.
        const int checksum = 1000 * (run + 1);
        QElapsedTimer burst;
        burst.start();
        for (int i = 1; i < last; ++i)
            portraits->OnContactPortraitReceivedSignal(
                i, {pngs[static_cast<size_t>(i - 1)], checksum + i});
        lastPainted = 0;
        QElapsedTimer t;
        t.start();
        portraits->OnContactPortraitReceivedSignal(last, {pngs.back(), checksum + last});
        if (!shellbench::Pump([&] { return lastPainted > 0; }))
            return fprintf(stderr, "no paint\n"), 1;
        arrivalToPaint.push_back(t.nsecsElapsed() / 1e6);
        burstMs = burst.nsecsElapsed() / 1e6;
        QElapsedTimer d;
        d.start();
        const QImage alone = QImage::fromData(pngs.back());
        decodeAlone.push_back(d.nsecsElapsed() / 1e6);
        if (alone.isNull()) return fprintf(stderr, "no picture\n"), 1;
    }
    const double after = ResidentMiB();
    std::sort(arrivalToPaint.begin(), arrivalToPaint.end());
    std::sort(decodeAlone.begin(), decodeAlone.end());
    printf(
        "%d portraits of %dx%d pixels (%lld bytes each): last arrival to its cell painted: median "
        "%.2f ms (%.2f-%.2f)\n",
        kContacts, kSide, kSide, static_cast<long long>(pngs.back().size()),
        arrivalToPaint[kRuns / 2], arrivalToPaint.front(), arrivalToPaint.back());
    printf("the same portrait's decoding alone: median %.3f ms\n", decodeAlone[kRuns / 2]);
    printf("whole burst of the arrivals and the paint: %.0f ms (last run)\n", burstMs);
    printf(
        "resident memory: %.1f MiB with default avatars, %.1f MiB with the portraits "
        "(+%.1f MiB); peak %.1f MiB\n",
        before, after, after - before, shellbench::PeakMiB());
    view.hide();
    reader->clearContactData();
    reader->setContactSource(nullptr);
    return 0;
}
