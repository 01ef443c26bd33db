// Show-once notices: each new one is looked up among the ids already shown and
// the whole id file is written again (the ids joined by CR LF, deflated in the
// gzip-style frame, Base64, renamed over the old file). The cost per notice is
// measured with 100, 1,000 and 10,000 ids already shown, and for 10,000
// notices in a row from an empty file. Beside them, python3 compresses and
// encodes the same ids (gzip + base64) in the same run: the counterpart of one
// rewrite of the file's content.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzprotocol/PelqRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;

constexpr int kCategory = 10;  // the shown-id file
constexpr int kMeasured = 100;

std::wstring Id(int i) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"SystemMessage:%013d", i);
    return buffer;
}

std::wstring Ids(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        if (i) text += L"\r\n";
        text += Id(i);
    }
    return text;
}

pelq::TDownlinkPelqPackage Notice(int i) {
    auto request = std::make_shared<pelq::CPelqRequest>(L"M", L"sip:1@d.example");
    request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"F", L"d.example"));
    request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"N", L"system-message"));
    const std::wstring body = L"<notice><msg id=\"" + Id(i) +
                              L"\" type=\"1\" show-once=\"1\"><content>news</content>"
                              L"<url style=\"mini:300,200\">http://news.d.example/</url></msg>"
                              L"</notice>";
    request->SetBody(body);
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    document->LoadXml(body);
    request->SetXmlBody(document);
    return pelq::TDownlinkPelqPackage{request};
}

struct TFixture {
    std::filesystem::path dir;
    TFixture() {
        char pattern[] = "/tmp/talvex-notice-bench-XXXXXX";
        dir = mkdtemp(pattern);
        persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(dir.string()) + L"/");
    }
    ~TFixture() {
        persistence::init_cache_path(std::wstring());
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

std::unique_ptr<CSession> NewSession() {
    auto session = std::make_unique<CSession>();
    TAccountData account;
    account.m_internalId = L"9001";
    session->Initialize(41, account);
    auto user = std::make_shared<CUser>();
    user->SetUri(L"sip:1@d.example");
    user->SetInternalId(L"9001");
    session->GetUserManager().SetCurrentUser(user);
    return session;
}

// kMeasured new notices with `ids` already shown (the file written before,
// read at the first notice, outside the timing).
void BM_ShowOnceNoticeAt(benchmark::State& state) {
    Fixture();
    const int ids = static_cast<int>(state.range(0));
    std::vector<pelq::TDownlinkPelqPackage> notices;
    for (int i = 0; i < kMeasured + 1; ++i) notices.push_back(Notice(ids + i));
    int shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        persistence::save_persistence_user_data(kCategory, Ids(ids), L"9001");
        auto session = NewSession();
        auto& manager = session->GetSystemMessageManager();
        auto slot = manager.GetReceiveSystemMessageSignal().connect(
            [&](const CSystemMessageManager::SystemMessagePtr&) { ++shown; });
        manager.DoReceiveSystemMsg(notices[0]);  // loads the file
        state.ResumeTiming();
        for (int i = 1; i <= kMeasured; ++i) manager.DoReceiveSystemMsg(notices[i]);
        state.PauseTiming();
        slot.disconnect();
        session->UnInitialize();
        session.reset();
        state.ResumeTiming();
    }
    if (shown != static_cast<int>(state.iterations()) * (kMeasured + 1))
        state.SkipWithError("a notice was not shown");
    state.SetItemsProcessed(state.iterations() * kMeasured);
    state.counters["us_per_notice"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kMeasured),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ShowOnceNoticeAt)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 10,000 notices in a row from an empty file.
void BM_TenThousandShowOnceNotices(benchmark::State& state) {
    Fixture();
    constexpr int kNotices = 10000;
    std::vector<pelq::TDownlinkPelqPackage> notices;
    for (int i = 0; i < kNotices; ++i) notices.push_back(Notice(i));
    for (auto _ : state) {
        state.PauseTiming();
        persistence::del_persistence_user_data(kCategory, L"9001");
        auto session = NewSession();
        auto& manager = session->GetSystemMessageManager();
        state.ResumeTiming();
        for (const auto& n : notices) manager.DoReceiveSystemMsg(n);
        state.PauseTiming();
        if (manager.GetSysMsgCount() != kNotices) state.SkipWithError("a notice was lost");
        session->UnInitialize();
        session.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNotices);
}
BENCHMARK(BM_TenThousandShowOnceNotices)->Unit(benchmark::kMillisecond)->Iterations(1);

// python3: gzip and base64 of the same ids, its own clock, without start-up.
void BM_PythonGzipBase64OfTheSameIds(benchmark::State& state) {
    const int ids = static_cast<int>(state.range(0));
    const std::string script =
        "import base64,gzip,sys,time\n"
        "n=int(sys.argv[1])\n"
        "text='\\r\\n'.join('SystemMessage:%013d' % i for i in range(n)).encode()\n"
        "t=time.perf_counter()\n"
        "for _ in range(100): b=base64.b64encode(gzip.compress(text))\n"
        "print('%.2f' % ((time.perf_counter()-t)*1e6/100))\n";
    const std::string command = "python3 -c \"" + script + "\" " + std::to_string(ids);
    double perEncode = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &perEncode) != 1)
            state.SkipWithError("python3 did not run");
        if (pipe) pclose(pipe);
    }
    state.counters["us_per_encode"] = perEncode;
}
BENCHMARK(BM_PythonGzipBase64OfTheSameIds)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
