// A share in a chat of three through the loopback service's HTTP store: Alice's block upload
// (from the offer until her share reports the upload complete) and Bob's download (from his
// accept until his share reports the file complete), beside curl making the same 32 KiB ranged
// requests one by one to the same store in the same run. The store is python and reads the
// stored file for every ranged answer, so the figures bound the client from below; the size is
// what the navigation's default limit for a share to several allows (10 MiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>

#include "bench/SignedInClient.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using talvex::testing::CLoginService;
using talvex_bench::Pump;
using Clock = std::chrono::steady_clock;

// 256 blocks of 32 KiB, the block size that the curl script splits the file into.
constexpr std::size_t kFileSize = 8 * 1024 * 1024;

struct Client {
    bool SignIn(int agentId, const std::string& sid, const std::string& password) {
        if (!talvex_bench::SignIn(session, agentId, sid, password)) return false;
        // The slot captures this, so a Client must stay at one address while connected; the
        // benchmark holds each one through a unique_ptr. Status 4 is counted as a completion, and
        // status 5 with a content id is kept as the latest offer.
        slot = session.GetFileShareManager().GetFileShareSignal().connect(
            [this](const qzbiz::_QzFileTransferArgs& a) {
                if (a.m_status == 4) ++completed;
                if (a.m_status == 5 && a.m_shareContentId) offered = a.m_shareContentId;
            });
        return true;
    }
    ~Client() {
        // Disconnected first, so that no transfer report reaches this object while its session
        // shuts down.
        slot.disconnect();
        session.UnInitialize();
    }
    CSession session;
    boost::signals2::connection slot;
    int completed = 0;
    std::wstring offered;
};

// Decimal megabytes: 8388608 bytes in 0.5 seconds give about 16.8.
double MBps(std::size_t bytes, Clock::duration d) {
    return bytes / 1e6 / std::chrono::duration<double>(d).count();
}

void BM_BlockShareToTwoThroughTheStore(benchmark::State& state) {
    CGlobalConfigManager& global = CFramework::Instance().GetGlobalConfigManager();
    // Set on the one framework instance that the process shares, before any of the three clients
    // signs in.
    global.ClientConstantAbility().SetClientConstantAbility(0x2000000 | 0x1 | 0x2);
    CLoginService service;
    talvex_bench::UseService(service);
    const std::string dir = talvex_bench::UseScratchCache("/tmp/talvex-share-bench-XXXXXX");
    auto alice = std::make_unique<Client>();
    auto bob = std::make_unique<Client>();
    auto cleo = std::make_unique<Client>();
    // The directory is checked first, so no sign-in is tried without one. Each client has its own
    // agent id, since all three sessions live in this process.
    if (dir.empty() || !alice->SignIn(41, "916000001", "alice-pass1") ||
        !bob->SignIn(42, "916000002", "bob & = pass") ||
        !cleo->SignIn(43, "916000003", "cleo-pass3")) {
        state.SkipWithError("the clients did not sign in");
        return;
    }
    CContactCollection& list = *alice->session.GetContactManager().GetContactList();
    // Bob is only looked up, and a missing contact leaves dialog null, which ends the run with "no
    // chat". Cleo's contact is created when absent, because only her handle is needed for the
    // invitation.
    auto toBob = list.FindContactByUri(L"sip:916000002@talvex.corvane.example");
    auto toCleo = list.FindOrCreateContact(L"sip:916000003@talvex.corvane.example");
    auto& conversations = alice->session.GetConversationManager();
    auto dialog =
        toBob ? conversations.OpenConversation(toBob->GetHandle())->GetCurrentDialog() : nullptr;
    if (!dialog || !Pump([&] { return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED; })) {
        state.SkipWithError("no chat");
        return;
    }
    // The invitation waits for the established chat with Bob, and the share in turn waits until
    // the dialog reports that it is a multi-party one.
    conversations.AsyncInviteParticipants(dialog, std::list<int>{toCleo->GetHandle()});
    if (!Pump([&] { return dialog->IsMulti(); })) {
        state.SkipWithError("Cleo did not join");
        return;
    }
    const std::string file = dir + "/shared.bin";
    {
        // The inner scope closes the stream, so the whole file is written out before it is shared.
        // The fixed seed gives the same bytes in every run.
        std::ofstream out(file, std::ios::binary);
        std::mt19937 random(3);
        for (std::size_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>(random()));
    }
    double upload = 0, download = 0, curlUpload = 0, curlDownload = 0;
    for (auto _ : state) {
        std::wstring id;
        // Drops the braces around the generated UUID, so "{12ab-34cd}" would become "12ab-34cd".
        for (wchar_t c : qzsys::uuid::generate_uuid())
            if (c != L'{' && c != L'}') id += c;
        const auto start = Clock::now();
        alice->session.GetFileShareManager().AsyncShareContent(
            dialog, qzsys::txtutil::convert_utf8_to_wcs(file), id, L"", 0, false, false);
        if (!Pump([&] { return alice->completed == 1; })) {
            state.SkipWithError("the upload did not complete");
            return;
        }
        upload = MBps(kFileSize, Clock::now() - start);
        // Waiting for the offer falls between the two clocks, so it counts neither as upload nor
        // as download.
        if (!Pump([&] { return !bob->offered.empty(); })) {
            state.SkipWithError("Bob was not offered the file");
            return;
        }
        const auto accepted = Clock::now();
        bob->session.GetFileShareManager().AsyncAcceptShareContent(
            bob->offered, qzsys::txtutil::convert_utf8_to_wcs(dir + "/at-bob.bin"), false);
        if (!Pump([&] { return bob->completed == 1; })) {
            state.SkipWithError("Bob's download did not complete");
            return;
        }
        download = MBps(kFileSize, Clock::now() - accepted);

        // curl: the same blocks, one request each, to the same store.
        const std::string store = "http://127.0.0.1:" + std::to_string(service.Port("share_store"));
        // Block n covers bytes n*32768 up to that plus its length minus 1, so n = 2 asks for
        // 65536-98303. Five-digit suffixes keep the shell's name order equal to the block order.
        // The first upload goes to the fixed path with the file size, and sed takes from its
        // answer the upload address for the later blocks and the download address for the second
        // loop. t1 is written between the two loops, and "set -e" ends the script at a failing
        // command.
        const std::string script =
            "set -e; cd " + dir + "; rm -rf blocks; mkdir blocks; split -b 32768 -d -a 5 " + file +
            " blocks/b; n=0; first=1; for f in blocks/b*; do s=$((n*32768)); "
            "e=$((s+$(stat -c %s $f)-1)); if [ $first = 1 ]; then "
            "curl -s -o answer.xml -H \"Range: bytes=$s-$e\" -F \"UploadFile=@$f\" \"" +
            store + "/hds/BlockUploadShareContent.aspx?FileSize=" + std::to_string(kFileSize) +
            "\"; first=0; up=$(sed -n 's/.*upload=\"\\([^\"]*\\)\".*/\\1/p' answer.xml); "
            "down=$(sed -n 's/.*download=\"\\([^\"]*\\)\".*/\\1/p' answer.xml); "
            "else curl -s -o /dev/null -H \"Range: bytes=$s-$e\" -F \"UploadFile=@$f\" \"$up\"; "
            "fi; n=$((n+1)); done; echo \"$down\" > down.txt; date +%s%N > t1; n=0; "
            "for f in blocks/b*; do s=$((n*32768)); e=$((s+$(stat -c %s $f)-1)); "
            "curl -s -o /dev/null -H \"Range: bytes=$s-$e\" \"$down\"; n=$((n+1)); done; "
            "date +%s%N > t2";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before bash reads it.
        std::ofstream(dir + "/curl.sh") << script;
        // t0 is written before bash starts, so curl's upload time also holds the start of the
        // shell and the splitting of the file.
        if (std::system(("date +%s%N > " + dir + "/t0; bash " + dir + "/curl.sh").c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        // Reads one nanosecond timestamp written by date; a file that can't be read gives 0.
        auto ns = [&](const char* name) {
            std::ifstream in(dir + "/" + name);
            long long v = 0;
            in >> v;
            return v;
        };
        const long long t0 = ns("t0"), t1 = ns("t1"), t2 = ns("t2");
        curlUpload = kFileSize / 1e6 / ((t1 - t0) / 1e9);
        curlDownload = kFileSize / 1e6 / ((t2 - t1) / 1e9);
    }
    state.counters["upload_MBps"] = upload;
    state.counters["download_MBps"] = download;
    state.counters["curl_upload_MBps"] = curlUpload;
    state.counters["curl_download_MBps"] = curlDownload;
    // The clients go first, each shutting down its session while the service object still exists;
    // leaving the service comes last.
    cleo.reset();
    bob.reset();
    alice.reset();
    talvex_bench::LeaveService(dir);
}
// One iteration, because the waits test for a completed count of exactly 1 and neither the counts
// nor Bob's recorded offer is reset inside the loop.
BENCHMARK(BM_BlockShareToTwoThroughTheStore)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
