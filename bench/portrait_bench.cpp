// Portrait gets over 5,000 contacts whose images lie in the disk cache: the
// first get of each contact reads its file, later ones come from memory.
// Beside them, python3 reads the same files (open, read, struct.unpack of the
// checksum) in the same run, as the counterpart of a disk hit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace qzbiz;

constexpr int kContacts = 5000;
// Twice kContacts, so that `i % kContacts` walks the contacts exactly two times: gets 0 to 4,999
// meet each contact first, gets 5,000 to 9,999 meet it again. Changing one constant alone shifts
// the split between disk and memory hits.
constexpr int kGets = 10000;
constexpr size_t kImageBytes = 6 * 1024;  // a typical small JPEG portrait

struct TFixture {
    std::filesystem::path dir;
    std::vector<std::shared_ptr<CContact>> contacts;

    TFixture() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/talvex-portrait-bench-XXXXXX";
        dir = mkdtemp(pattern);
        // Set before the first save, so that the portraits land in the scratch folder.
        persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(dir.string()) + L"/");
        std::string image(kImageBytes, '\0');
        // The cast keeps the low eight bits: bytes 0, 1 and 2 are 7, 138 and 13 (269 - 256). As
        // 131 is odd, every run of 256 bytes holds each value once.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < kContacts; ++i) {
            auto c = std::make_shared<CContact>();
            const std::wstring id = std::to_wstring(100000 + i);
            c->SetUri(L"sip:" + id + L"@talvex.example");
            c->SetInternalId(id);
            // The contact and its saved file get the same checksum, 1000 for contact 0 and 5999
            // for the last one. Keep the two in step, as well as the owner id 9001, which
            // NewSession and the python row's folder also use.
            c->SetPortraitCrc(1000 + i);
            persistence::save_user_portrait(L"9001", id, 1000 + i, image);
            contacts.push_back(std::move(c));
        }
    }
    // The cache path is cleared before the folder goes, so the persistence layer no longer points
    // at a removed place. With the error_code overload a failed removal is not thrown out of the
    // destructor.
    ~TFixture() {
        persistence::init_cache_path(std::wstring());
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Built on the first call, and each benchmark makes that call ahead of its timed loop, so writing
// 5,000 files is not measured. Later benchmarks share the same files and contacts.
TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

// The account and the current user both take id 9001, the owner the fixture saved the portraits
// under. Callers run UnInitialize before they let the session go.
std::unique_ptr<CSession> NewSession() {
    auto session = std::make_unique<CSession>();
    TAccountData account;
    account.m_internalId = L"9001";
    session->Initialize(31, account);
    session->GetUserManager().GetCurrentUser()->SetInternalId(L"9001");
    return session;
}

// 10,000 gets over 5,000 contacts in a fresh session: 5,000 disk hits, then
// 5,000 memory hits.
void BM_Portrait10000Gets(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) {
        // Starting a session is kept off the clock. It has to be a new one on each pass: a session
        // that has already served the contacts would answer the first 5,000 gets from memory too.
        state.PauseTiming();
        auto session = NewSession();
        CPortraitManager& portraits = session->GetPortraitManager();
        state.ResumeTiming();
        int hits = 0;
        for (int i = 0; i < kGets; ++i) {
            // Declared inside the loop, so that each get starts with an empty entry and lets go of
            // the previous one.
            PortraitEntryPtr entry;
            hits += portraits.GetContactPortrait(f.contacts[i % kContacts], entry) ? 1 : 0;
        }
        if (hits != kGets) state.SkipWithError("a get missed");
        state.PauseTiming();
        session->UnInitialize();
        session.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kGets);
}
BENCHMARK(BM_Portrait10000Gets)->Unit(benchmark::kMillisecond)->Iterations(5);

// Disk hits alone: the first get of each contact in a fresh session.
void BM_PortraitDiskHit(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto session = NewSession();
        CPortraitManager& portraits = session->GetPortraitManager();
        state.ResumeTiming();
        for (const auto& c : f.contacts) {
            PortraitEntryPtr entry;
            benchmark::DoNotOptimize(portraits.GetContactPortrait(c, entry));
        }
        state.PauseTiming();
        session->UnInitialize();
        session.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_PortraitDiskHit)->Unit(benchmark::kMillisecond)->Iterations(5);

// Memory hits alone, once every contact has been read.
void BM_PortraitMemoryHit(benchmark::State& state) {
    TFixture& f = Fixture();
    auto session = NewSession();
    CPortraitManager& portraits = session->GetPortraitManager();
    // This untimed pass brings every portrait into memory. The one session is then kept for all
    // iterations, unlike in the two benchmarks above.
    for (const auto& c : f.contacts) {
        PortraitEntryPtr entry;
        portraits.GetContactPortrait(c, entry);
    }
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            PortraitEntryPtr entry;
            benchmark::DoNotOptimize(
                portraits.GetContactPortrait(f.contacts[i % kContacts], entry));
        }
    }
    state.SetItemsProcessed(state.iterations() * kGets);
    session->UnInitialize();
}
BENCHMARK(BM_PortraitMemoryHit)->Unit(benchmark::kMillisecond);

// python3 reading the same 5,000 files; its own clock, without start-up.
void BM_PythonReadsTheSameFiles(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::string script =
        "import os,struct,sys,time\n"
        "d=sys.argv[1]\nnames=sorted(os.listdir(d))\n"
        "t=time.perf_counter()\n"
        "for n in names:\n"
        "    with open(os.path.join(d,n),'rb') as fh:\n"
        "        b=fh.read()\n"
        "    crc=struct.unpack('<i',b[:4])[0]; img=b[4:]\n"
        "print('%.1f %d' % ((time.perf_counter()-t)*1e6/len(names), len(names)))\n";
    // The script stands between double quotes in the shell command, so it must hold no double
    // quote, dollar sign or backtick. Its own strings use single quotes for that reason.
    const std::string command =
        "python3 -c \"" + script + "\" " + (f.dir / "9001" / "Portrait").string();
    double perFile = 0;
    // The row's time includes python's start-up, while the counter holds the script's own figure
    // from the last pass: 0.05 s over 5,000 files would print 10.0.
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        int count = 0;
        // The null test comes first, so fscanf never gets a missing pipe. Requiring exactly
        // kContacts names also catches a folder with too few or too many files.
        if (pipe == nullptr || std::fscanf(pipe, "%lf %d", &perFile, &count) != 2 ||
            count != kContacts) {
            state.SkipWithError("python3 did not read the files");
        }
        if (pipe) pclose(pipe);
    }
    state.counters["us_per_file"] = perFile;
}
BENCHMARK(BM_PythonReadsTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
