// A 2,000-member "PGGetGroupMembers" answer: our XML reader and the member-list parser
// building the group's members, beside python3's xml.etree reading the same document and
// building one record per member, in the same run. Members per second for both, and the ratio
// (reported by the python row).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/PGroupMembersAnswer.h"
#include "bench/PythonCounterpart.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace {

using namespace qzbiz;

constexpr int kMembers = 2000;
const wchar_t kGroupUri[] = L"sip:PG1001@talvex.example";

std::string Answer() { return talvex_bench::PGroupMembersAnswer(kMembers); }

struct TFixture {
    std::string utf8 = Answer();
    std::wstring text = qzsys::txtutil::convert_utf8_to_wcs(utf8);
    std::filesystem::path file;
    std::unique_ptr<CSession> session = std::make_unique<CSession>();
    std::shared_ptr<CPersonalGroup> group = std::make_shared<CPersonalGroup>();

    TFixture() {
        char pattern[] = "/tmp/talvex-pgroup-bench-XXXXXX";
        file = std::filesystem::path(mkdtemp(pattern)) / "members.xml";
        std::ofstream(file, std::ios::binary) << utf8;
        session->Initialize(41, TAccountData());
        group->SetUri(kGroupUri);
        Impl().m_groups.push_back(group);
        group->m_handle = Impl().NextHandle();
    }
    ~TFixture() {
        session->UnInitialize();
        std::error_code ignored;
        std::filesystem::remove_all(file.parent_path(), ignored);
    }
    CPGroupManagerImpl& Impl() { return *session->GetPGroupManager().GetImplementation(); }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

// The answer's text to the group's member list: XML reading and the parser.
void BM_ParseMemberListAnswer(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) {
        // A new version each time, so that the whole list is read again.
        f.group->m_memberListMajorVersion.clear();
        qzsys::xml::CXmlDocument document;
        document.LoadXml(f.text);
        const auto* group = document.RootElement()->FirstChild(L"groups")->FirstChild(L"group");
        auto parsed = f.Impl().ParseGetGroupMember(*group->ToElement(), false);
        if (!parsed || parsed->Members().size() != kMembers) state.SkipWithError("wrong list");
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
    state.counters["members_per_s"] = benchmark::Counter(
        static_cast<double>(kMembers), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseMemberListAnswer)->Unit(benchmark::kMillisecond);

// python3 on the same bytes: xml.etree.ElementTree.fromstring, then one dict per member
// with the attributes the parser reads. Best of 20 passes, its own clock, no start-up.
void BM_PythonEtreeSameAnswer(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::string script =
        "import sys,time,xml.etree.ElementTree as ET\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "best=None\n"
        "for _ in range(20):\n"
        "    t=time.perf_counter()\n"
        "    g=ET.fromstring(data).find('groups').find('group')\n"
        "    ms=[]\n"
        "    for m in g:\n"
        "        s=m.get('state'); v=m.get('t6svcid')\n"
        "        ms.append({'uri':m.get('uri'),'user':m.get('user-id'),'nick':m.get('nickname'),"
        "'orv':m.get('orvnickname'),'identity':int(m.get('identity')),"
        "'online':s is not None and int(s)>1,'svc':int(v)})\n"
        "    e=time.perf_counter()-t\n"
        "    best=e if best is None else min(best,e)\n"
        "print('%.6f %d' % (best, len(ms)))\n";
    const double seconds = talvex_bench::RunPythonCounterpart(
        state, script, f.file.string(), kMembers, "python3 did not read the answer");
    state.counters["python_members_per_s"] = seconds > 0 ? kMembers / seconds : 0;
    // Ours, best of 20 passes too, measured here so that the ratio compares one moment of
    // the machine.
    double ours = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f.group->m_memberListMajorVersion.clear();
        qzsys::xml::CXmlDocument document;
        document.LoadXml(f.text);
        const auto* group = document.RootElement()->FirstChild(L"groups")->FirstChild(L"group");
        f.Impl().ParseGetGroupMember(*group->ToElement(), false);
        const double e =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = (i == 0 || e < ours) ? e : ours;
    }
    state.counters["ours_members_per_s"] = kMembers / ours;
    state.counters["ratio_ours_to_python"] = seconds > 0 ? seconds / ours : 0;
}
BENCHMARK(BM_PythonEtreeSameAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
