// Tunnels back to back in one process: how fast the sending and receiving
// tunnels move a file through their pools (no socket), and what one rewrite of
// the unfinished list costs on its own (the receiver makes one a second).
// TALVEX_TUNNEL_BENCH_MIB sets the file size (default 256).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "qzftlib/FileIndexHelper.h"
#include "qzftlib/ReceiverPoolController.h"
#include "qzftlib/SenderFileTunnel.h"
#include "qzftlib/SenderPoolController.h"
#include "qzsys/TxtUtil.h"

using namespace qzftlib;

namespace {

std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs_lenient(s); }

std::string TempFolder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; the returned
    // std::string copies the name before the array goes away.
    char pattern[] = "/tmp/tunnel_bench.XXXXXX";
    return ::mkdtemp(pattern);
}

std::size_t BenchBytes() {
    const char* mib = std::getenv("TALVEX_TUNNEL_BENCH_MIB");
    // The shift turns MiB into bytes: the default 256 becomes 268,435,456. Text that does not
    // start with a number parses as 0.
    return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

// Drains `from` until it has no unit left, standing in for the socket. Only WireSize() bytes of
// each unit are copied. The slot is handed over after the copy is complete, and the source unit is
// released last because the copy still reads it.
void Move(CPoolDataVector& from, CPoolDataVector& to) {
    while (TPoolData* u = from.GetBufferData()) {
        TPoolData* slot = to.ForceGetBufferSlot();
        std::memcpy(static_cast<void*>(slot), u, u->WireSize());
        to.SetValueableBuffer(slot);
        from.SetReleaseBuffer(u);
    }
}

void BM_TunnelPairFile(benchmark::State& state) {
    const std::string dir = TempFolder();
    const std::size_t size = BenchBytes();
    {
        std::ofstream out(dir + "/src", std::ios::binary);
        std::string block(1 << 20, 'a');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 7);
        // BenchBytes() gives whole MiB, so writing 1 MiB blocks ends at exactly `size` bytes.
        for (std::size_t done = 0; done < size; done += block.size()) out << block;
    }
    int run = 0;
    for (auto _ : state) {
        CSenderPoolController sender(nullptr, L"sip:1@a");
        CReceiverPoolController receiver(nullptr, W(dir + "/"), L"sip:2@b");
        const std::string target = dir + "/dst" + std::to_string(run++);
        TInnerTransferQueryInfo info;
        info.orgName = L"src";
        info.size = size;
        info.path = W(target);
        // The receiver is given the target under the id "t", the same one the sender pushes,
        // before any unit moves.
        receiver.SaveUserOperate(L"t", info);
        sender.PushFileToSend(L"t", W(dir + "/src"), 1);
        // One thread plays both ends: each pass lets the sender work, carries its units across,
        // lets the receiver work, then carries the receiver's units back to the sender.
        while (sender.ThreadTunnelIsOK() != 2) {
            sender.ThreadDealTunnel();
            Move(*sender.GetSendPool(), *receiver.GetRecvPool());
            receiver.ThreadDealRecvData();
            Move(*receiver.GetSendPool(), *sender.GetRecvPool());
        }
        // Deleting the target is left out of the time; building and destroying both controllers is
        // counted.
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TunnelPairFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One rewrite of the list of unfinished receives, as each checkpoint makes.
void BM_UnfinishedListRewrite(benchmark::State& state) {
    const std::string dir = TempFolder();
    CFileIndexHelper helper(W(dir + "/"));
    TInnerTransferQueryInfo info;
    info.orgName = L"src";
    info.size = 1 << 30;
    info.uri = L"sip:2@b";
    info.path = W(dir + "/dst");
    for (auto _ : state) {
        // The count grows by 31,000 on each pass, so every rewrite carries a new value for the
        // same path.
        info.currentRecv += 31000;
        helper.AddIndexFromTransferTempFile(info);
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UnfinishedListRewrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
