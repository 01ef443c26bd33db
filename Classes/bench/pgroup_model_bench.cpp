// A personal group of 2,000 members (and, for the loads, one of 20,000) on the window side. In
// the same run:
// - the core's member-list load alone: the service's "PGGetGroupMembers" answer read and
//   parsed into the group's members;
// - the group model's load of the same members from client-interface records (texts
//   converted, display names and their pinyin, tree nodes, one portrait per contact through
//   the portrait controller, the level sort), with the heap the model keeps for them;
// - a presence change of 500 members in one event: the model's work (records re-read, the
//   group re-sorted, notifications posted) and how many rows of the main window's group tab
//   repaint (the tab shows groups, not members, so none should).
// Runs on the offscreen platform.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include "Classes/MainWindow/IMGroupOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainOutlineViewCell.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/PGroupFakeFacade.h"
#include "bench/PGroupMembersAnswer.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace {

// The group of the presence run; the loads also run with a group of 20,000.
constexpr int kMembers = 2000;
constexpr int kChanged = 500;
constexpr int kGroup = 1001;

std::string Answer(int members) { return talvex_bench::PGroupMembersAnswer(members); }

// The same members as client-interface records, in the answer's shape.
pgrouptest::TFakeGroups& Table(int members = kMembers) {
    static std::map<int, pgrouptest::TFakeGroups> tables;
    auto [it, made] = tables.try_emplace(members);
    if (!made) return it->second;
    it->second = [members] {
        pgrouptest::TFakeGroups t;
        t.groups = {pgrouptest::Group(kGroup, L"Hikers")};
        for (int i = 0; i < members; ++i)
            t.members.push_back(pgrouptest::Member(
                kGroup, 10000 + i, 20000 + i, std::to_wstring(916000000 + i),
                i % 3 ? L"member " + std::to_wstring(i) : std::wstring(L"\u6210\u5458"), L"orv",
                L"", i % 4 == 0, i == 0 ? 1 : (i < 5 ? 2 : 3), i % 7 == 0));
        return t;
    }();
    return it->second;
}

// The portraits as the controller hands them out when the core has none: the default
// avatar's bytes, one small picture shared by all.
class CNoPortraits : public IPortraitCore {
public:
    std::optional<Portrait_Info> userPortrait() override { return std::nullopt; }
    std::optional<Portrait_Info> contactPortrait(int) override { return std::nullopt; }
};

struct TModel {
    CNoPortraits portraits;
    std::unique_ptr<pgrouptest::TInstalledGroups> installed;
    explicit TModel(int members = kMembers) {
        CPortraitController::GetInstance()->setCore(&portraits);
        installed = std::make_unique<pgrouptest::TInstalledGroups>(Table(members));
    }
    ~TModel() {
        installed.reset();
        CPortraitController::GetInstance()->Reset();
        CPortraitController::GetInstance()->setCore(nullptr);
    }
    void load() {
        installed->loadList();
        installed->loadMembers(kGroup);
    }
};

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_CoreMemberListLoad(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs(Answer(members));
    qzbiz::CSession session;
    session.Initialize(41, qzbiz::TAccountData());
    auto& impl = *session.GetPGroupManager().GetImplementation();
    auto group = std::make_shared<qzbiz::CPersonalGroup>();
    group->SetUri(L"sip:PG1001@talvex.example");
    impl.m_groups.push_back(group);
    group->m_handle = impl.NextHandle();
    for (auto _ : state) {
        group->m_memberListMajorVersion.clear();  // the whole list is read again
        qzsys::xml::CXmlDocument document;
        document.LoadXml(text);
        const auto* g = document.RootElement()->FirstChild(L"groups")->FirstChild(L"group");
        auto parsed = impl.ParseGetGroupMember(*g->ToElement(), false);
        if (!parsed || parsed->Members().size() != static_cast<std::size_t>(members))
            state.SkipWithError("wrong list");
    }
    session.UnInitialize();
    state.counters["members"] = members;
}
BENCHMARK(BM_CoreMemberListLoad)->Arg(kMembers)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ModelMemberListLoad(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    TModel model(members);
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        IMPGroupReader::pgroupReader()->clearGroupList();
        CPortraitController::GetInstance()->Reset();
        const size_t before = HeapInUse();
        state.ResumeTiming();
        model.load();
        state.PauseTiming();
        kept = HeapInUse() - before;
        if (IMPGroupReader::pgroupReader()->getGroupMemberCountWithGroupHandle(kGroup) != members)
            state.SkipWithError("members missing");
        state.ResumeTiming();
    }
    state.counters["members"] = members;
    state.counters["model_heap_KiB"] = static_cast<double>(kept) / 1024.0;
    state.counters["heap_bytes_per_member"] = static_cast<double>(kept) / members;
    state.counters["peak_MiB"] = shellbench::PeakMiB();
}
BENCHMARK(BM_ModelMemberListLoad)->Arg(kMembers)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PresenceChangeOf500Members(benchmark::State& state) {
    TModel model;
    model.load();
    IMPGroupReader* reader = IMPGroupReader::pgroupReader();
    // The main window's group tab, shown, with a counter of the rows it paints.
    IMGroupOutlineViewDataSource tabModel;
    tabModel.setOwnOfflineProvider([] { return false; });
    IMOutlineView view;
    view.setModel(&tabModel);
    view.setItemDelegate(new IMMainOutlineViewCell(&view));
    view.resize(280, 400);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) state.SkipWithError("the tab was not shown");
    int painted = 0;
    view.setPaintCounter([&](const QModelIndex&) { ++painted; });
    QCoreApplication::processEvents();
    painted = 0;
    int notes = 0;
    IMNotificationCenter::defaultCenter().addObserver(&notes, QString(),
                                                      [&](const IMNotification&) { ++notes; });

    std::vector<_QzPGroupMemberChangedStruct> items;
    for (int i = 0; i < kChanged; ++i) items.push_back({10000 + 4 * i + 1, 1});
    _QzPGroupMemberChangedArgs args;
    args.items = items.data();
    args.count = kChanged;
    bool online = false;
    int queries = 0, iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        online = !online;
        for (int i = 0; i < kChanged; ++i) Table().member(10000 + 4 * i + 1)->online = online;
        const int asked = Table().queries;
        state.ResumeTiming();
        reader->updateGroupMembersWithAgent(pgrouptest::TInstalledGroups::kAgent, &args);
        state.PauseTiming();
        queries += Table().queries - asked;
        ++iterations;
        state.ResumeTiming();
    }
    QCoreApplication::processEvents();  // the repaints the changes asked for
    IMNotificationCenter::defaultCenter().removeObserver(&notes);
    state.counters["changed_members"] = kChanged;
    state.counters["record_reads_per_change"] = iterations ? double(queries) / iterations : 0;
    state.counters["notifications_per_change"] = iterations ? double(notes) / iterations : 0;
    state.counters["group_tab_rows_repainted"] = painted;
}
BENCHMARK(BM_PresenceChangeOf500Members)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
