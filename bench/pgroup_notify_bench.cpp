// A "PresenceChanged" notice for a 2,000-member group in which 500 members change: the notice
// router reading the body and applying it to the loaded member list, beside python3's
// xml.etree reading the same body and taking each member's address and state, in the same
// run. Notices per second for both, and the ratio (reported by the python row).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/PythonCounterpart.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqMessage.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace qzbiz;

constexpr int kMembers = 2000;
constexpr int kChanging = 500;
const wchar_t kGroupUri[] = L"sip:PG1001@talvex.example";

std::string MemberUri(int i) { return "sip:" + std::to_string(916000000 + i) + "@talvex.example"; }

// Every fourth member changes, to `state`.
std::string Notice(const char* state) {
    std::string xml =
        "<events><event type=\"PresenceChanged\"><group uri=\"sip:PG1001@talvex.example\" "
        "group-attributes-version=\"3\" name=\"Hikers\" current-member-count=\"2000\">";
    for (int i = 0; i < kChanging; ++i)
        xml += "<member uri=\"" + MemberUri(i * 4) + "\" state=\"" + state + "\"/>";
    return xml + "</group></event></events>";
}

struct TFixture {
    std::string online = Notice("400");
    std::wstring bodies[2] = {qzsys::txtutil::convert_utf8_to_wcs(online),
                              qzsys::txtutil::convert_utf8_to_wcs(Notice("0"))};
    std::filesystem::path file;
    std::unique_ptr<CSession> session = std::make_unique<CSession>();
    std::shared_ptr<CPersonalGroup> group = std::make_shared<CPersonalGroup>();

    TFixture() {
        char pattern[] = "/tmp/talvex-pgroup-notify-bench-XXXXXX";
        file = std::filesystem::path(mkdtemp(pattern)) / "notice.xml";
        std::ofstream(file, std::ios::binary) << online;
        session->Initialize(42, TAccountData());
        group->SetUri(kGroupUri);
        group->m_handle = Impl().NextHandle();
        for (int i = 0; i < kMembers; ++i) {
            auto m = std::make_shared<CPGroupMember>(group->m_handle);
            m->m_memberHandle = Impl().NextHandle();
            m->m_uri.Parse(qzsys::txtutil::convert_utf8_to_wcs(MemberUri(i)));
            group->m_members.push_back(m);
        }
        group->m_membersLoadStatus = PGROUP_MEMBERS_LOADED;
        Impl().m_groups.push_back(group);
    }
    ~TFixture() {
        session->UnInitialize();
        std::error_code ignored;
        std::filesystem::remove_all(file.parent_path(), ignored);
    }
    CPGroupManagerImpl& Impl() { return *session->GetPGroupManager().GetImplementation(); }

    // One notice as the connection hands it on; the two bodies alternate so every member
    // named changes each time.
    void Deliver(int n) {
        auto request =
            std::make_shared<qzprotocol::pelq::CPelqRequest>(L"BN", L"sip:900@talvex.example");
        request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqEventHeader>(L"PGpresence"));
        request->SetBody(bodies[n & 1]);
        Impl().OnReceivePackage(qzprotocol::pelq::TDownlinkPelqPackage{request});
    }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

void BM_PresenceChangedNotice(benchmark::State& state) {
    TFixture& f = Fixture();
    int n = 0;
    for (auto _ : state) f.Deliver(n++);
    if (f.group->GetOnlineMemebersCount() != ((n & 1) ? kChanging : 0))
        state.SkipWithError("the online count does not follow the notices");
    state.SetItemsProcessed(state.iterations());
    state.counters["notices_per_s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PresenceChangedNotice)->Unit(benchmark::kMillisecond);

// python3 on the same body: xml.etree.ElementTree.fromstring, then each member's address and
// whether it is online. Best of 20 passes, its own clock, no start-up.
void BM_PythonEtreeSameNotice(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::string script =
        "import sys,time,xml.etree.ElementTree as ET\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "best=None\n"
        "for _ in range(20):\n"
        "    t=time.perf_counter()\n"
        "    g=ET.fromstring(data).find('event').find('group')\n"
        "    ms={m.get('uri'): int(m.get('state'))>1 for m in g.iter('member')}\n"
        "    e=time.perf_counter()-t\n"
        "    best=e if best is None else min(best,e)\n"
        "print('%.6f %d' % (best, len(ms)))\n";
    const double seconds = talvex_bench::RunPythonCounterpart(
        state, script, f.file.string(), kChanging, "python3 did not read the notice");
    state.counters["python_notices_per_s"] = seconds > 0 ? 1 / seconds : 0;
    double ours = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f.Deliver(i);
        const double e =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = (i == 0 || e < ours) ? e : ours;
    }
    state.counters["ours_notices_per_s"] = 1 / ours;
    state.counters["ratio_ours_to_python"] = seconds > 0 ? seconds / ours : 0;
}
BENCHMARK(BM_PythonEtreeSameNotice)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
