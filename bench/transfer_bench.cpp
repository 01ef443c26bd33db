// The list of unfinished receives is read, rebuilt and written whole after
// every data unit a receive writes, so its update rate bounds how fast a
// receive may go: one update per 31,000-byte unit. Measured with 1 and 50
// entries in the list, beside python3's xml.etree doing the same read, change
// and rename on the same kind of file in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qzftlib/FileIndexHelper.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace qzftlib;

struct TempFolder {
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvex-ftb-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TInnerTransferQueryInfo Entry(int i, std::uint64_t recv) {
    TInnerTransferQueryInfo e;
    e.path = L"/home/me/Downloads/received file " + std::to_wstring(i) + L".bin";
    e.orgName = L"received file " + std::to_wstring(i) + L".bin";
    e.size = 1ULL << 30;
    e.uri = L"sip:" + std::to_wstring(100000 + i) + L"@d.example";
    e.currentRecv = recv;
    return e;
}

void BM_UnfinishedListUpdate(benchmark::State& state) {
    TempFolder dir;
    CFileIndexHelper helper(qzsys::txtutil::convert_utf8_to_wcs_lenient(dir.path));
    const int entries = static_cast<int>(state.range(0));
    for (int i = 0; i < entries; ++i) helper.AddIndexFromTransferTempFile(Entry(i, 0));
    std::uint64_t recv = 0;
    for (auto _ : state) {
        recv += 31000;
        helper.AddIndexFromTransferTempFile(Entry(entries - 1, recv));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The receive rate one update per unit allows.
    state.counters["recv_MB_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 31000 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnfinishedListUpdate)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

// python3 doing the same update (parse, drop and re-append the entry, write a
// temporary file, rename) on a list it made the same size; its own clock.
void BM_PythonUnfinishedListUpdate(benchmark::State& state) {
    TempFolder dir;
    const int entries = static_cast<int>(state.range(0));
    const std::string script =
        "import os,sys,time\n"
        "import xml.etree.ElementTree as ET\n"
        "d,n=sys.argv[1],int(sys.argv[2]); f=d+'TalvexFtV5.xml'\n"
        "r=ET.Element('s')\n"
        "for i in range(n):\n"
        "  ET.SubElement(r,'f',path='/home/me/Downloads/received file %d.bin'%i,orgName='received "
        "file %d.bin'%i,size=str(1<<30),uri='sip:%d@d.example'%(100000+i),currentRecv='0')\n"
        "ET.ElementTree(r).write(f)\n"
        "k=2000; t=time.perf_counter()\n"
        "for j in range(k):\n"
        "  r=ET.parse(f).getroot(); last=r[-1]; r.remove(last)\n"
        "  last.set('currentRecv',str((j+1)*31000)); r.append(last)\n"
        "  ET.ElementTree(r).write(f+'.t'); os.replace(f+'.t',f)\n"
        "print('%.1f' % (k/(time.perf_counter()-t)))\n";
    const std::string command =
        "python3 -c \"" + script + "\" " + dir.path + " " + std::to_string(entries);
    double rate = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &rate) != 1)
            state.SkipWithError("python3 did not run");
        if (pipe) pclose(pipe);
    }
    state.counters["updates_per_s"] = rate;
    state.counters["recv_MB_per_s"] = rate * 31000 / 1e6;
}
BENCHMARK(BM_PythonUnfinishedListUpdate)
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
