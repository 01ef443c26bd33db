// One message from each of 5,000 senders through the message center, as the event handler hands
// them over: each sender is counted and its message waits as a record until the user opens it.
// Reports the cost per message of the first and the last 500 (wall and processor time) and
// the process's peak memory after the burst. The counterpart in the same run: 500 senders
// each given the hidden chat window a waiting message used to cost. Offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <string>
#include <vector>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/bench/BenchSupport.h"
#include "Classes/tests/QuietChatHost.h"

namespace {

constexpr int kSenders = 5000;
constexpr int kSlice = 500;
constexpr int kFirstSender = 100000;

// Every dialog is a one-to-one chat with its own sender.
struct SenderCore : IConversationCore {
    int OwnerConversation(int, int dialog) override { return dialog; }
    std::optional<std::vector<int>> DialogParticipants(int, int dialog) override {
        return std::vector<int>{dialog};
    }
    void CloseConversation(int, int) override {}
    std::optional<QString> OwnServiceNumber(int) override { return QString("916000001"); }
    int CurrentAgent() override { return 1; }
};

struct Slice {
    double wall = 0, cpu = 0;
};

void setUp(SenderCore& core, msgcenter::IMMessageCenterQtHost& host) {
    auto* cc = CConversationController::GetInstance();
    cc->Reset();
    cc->setCore(&core);
    cc->setWindowFactory([] {
        return std::make_unique<chatwnd::ImChatWindow>(
            std::make_unique<shelltest::QuietChatHost>());
    });
    cc->setPlainTextReader(&chatwnd::ReceivedPlainText);
    auto* mc = msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
    mc->setHost(&host);
    mc->resetMessageCenter();
}

void tearDown() {
    auto* mc = msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
    mc->resetMessageCenter();
    mc->setHost(nullptr);
    CConversationController::GetInstance()->Reset();
}

const std::wstring kBody =
    L"<Font Face='Helvetica' Color='16777216' weight = '5' Size='10'>你好，我是新朋友</Font>";

// One message from sender i; with `window`, the sender's hidden window is made first, as every
// waiting message cost before.
void deliver(int i, bool window) {
    const int sender = kFirstSender + i;
    if (window)
        CConversationController::GetInstance()->CreateConversationWnd(nullptr, sender, 0, 1);
    _QzMessageReceivedArgs m{};
    m.dialog = sender;
    m.sender = sender;
    m.body = kBody.c_str();
    m.contentType = 1;
    msgcenter::IMMessageCenterWindowController::messageCenterWindowController()
        ->handleReceivedMessageWithAgent(1, m);
}

void run(benchmark::State& state, int senders, bool windows) {
    for (auto _ : state) {
        SenderCore core;
        msgcenter::IMMessageCenterQtHost host;
        setUp(core, host);
        std::vector<Slice> slices;
        for (int i = 0; i < senders; ++i) {
            if (i % kSlice == 0) slices.emplace_back();
            const auto w0 = std::chrono::steady_clock::now();
            const double c0 = shellbench::ProcessCpuSeconds();
            deliver(i, windows);
            slices.back().wall +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            slices.back().cpu += shellbench::ProcessCpuSeconds() - c0;
        }
        const auto* mc =
            msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
        state.counters["senders_counted"] =
            static_cast<double>(mc->messageCollectionArray().size());
        state.counters["windows"] =
            static_cast<double>(CConversationController::GetInstance()->windowCount());
        state.counters["first500_us_per_msg_wall"] = slices.front().wall / kSlice * 1e6;
        state.counters["last500_us_per_msg_wall"] = slices.back().wall / kSlice * 1e6;
        state.counters["first500_us_per_msg_cpu"] = slices.front().cpu / kSlice * 1e6;
        state.counters["last500_us_per_msg_cpu"] = slices.back().cpu / kSlice * 1e6;
        state.counters["peak_MiB"] = shellbench::PeakMiB();
        tearDown();
    }
    state.SetItemsProcessed(state.iterations() * senders);
}

void BM_WaitingMessagesFrom5000Senders(benchmark::State& state) { run(state, kSenders, false); }
BENCHMARK(BM_WaitingMessagesFrom5000Senders)->Unit(benchmark::kMillisecond)->Iterations(1);

// The counterpart: a hidden window per sender, for a tenth of the senders.
void BM_HiddenWindowPerSender500(benchmark::State& state) { run(state, kSlice * 2, true); }
BENCHMARK(BM_HiddenWindowPerSender500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

TALVEX_OFFSCREEN_BENCHMARK_MAIN()
