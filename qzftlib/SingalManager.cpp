#include "qzftlib/SingalManager.h"

#include <atomic>

namespace qzftlib {

namespace {

// Each slot on its own atomic word: a registration while engine threads report (which the
// business layer does not do, but a shutdown or a test may) never tears a pointer.
struct TAtomicSignals {
    std::atomic<decltype(TSignalSet::senderStatusChanged)> senderStatusChanged{nullptr};
    std::atomic<decltype(TSignalSet::senderConnectionExchange)> senderConnectionExchange{nullptr};
    std::atomic<decltype(TSignalSet::receiverStatusChanged)> receiverStatusChanged{nullptr};
    std::atomic<decltype(TSignalSet::receiverConnectionExchange)> receiverConnectionExchange{
        nullptr};
    std::atomic<decltype(TSignalSet::senderStatusError)> senderStatusError{nullptr};
    std::atomic<decltype(TSignalSet::receiverStatusError)> receiverStatusError{nullptr};
    std::atomic<decltype(TSignalSet::receiverConnectionFail)> receiverConnectionFail{nullptr};
    std::atomic<decltype(TSignalSet::sessionStatistics)> sessionStatistics{nullptr};
};
TAtomicSignals g_signals;

}  // namespace

void CSignalManager::Register(const TSignalSet& signals) {
    g_signals.senderStatusChanged = signals.senderStatusChanged;
    g_signals.senderConnectionExchange = signals.senderConnectionExchange;
    g_signals.receiverStatusChanged = signals.receiverStatusChanged;
    g_signals.receiverConnectionExchange = signals.receiverConnectionExchange;
    g_signals.senderStatusError = signals.senderStatusError;
    g_signals.receiverStatusError = signals.receiverStatusError;
    g_signals.receiverConnectionFail = signals.receiverConnectionFail;
    g_signals.sessionStatistics = signals.sessionStatistics;
}

TSignalSet CSignalManager::Signals() {
    TSignalSet s;
    s.senderStatusChanged = g_signals.senderStatusChanged;
    s.senderConnectionExchange = g_signals.senderConnectionExchange;
    s.receiverStatusChanged = g_signals.receiverStatusChanged;
    s.receiverConnectionExchange = g_signals.receiverConnectionExchange;
    s.senderStatusError = g_signals.senderStatusError;
    s.receiverStatusError = g_signals.receiverStatusError;
    s.receiverConnectionFail = g_signals.receiverConnectionFail;
    s.sessionStatistics = g_signals.sessionStatistics;
    return s;
}

bool InvokeSenderTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                       std::int32_t status, const std::wstring& text,
                                       std::uint64_t value) {
    auto slot = g_signals.senderStatusChanged.load();
    if (!slot) return false;
    TransferStatusChangedResult result;
    result.status = status;
    result.value = value;
    result.text = text;
    slot(peer, transferId, result);
    return true;
}

bool InvokeReceiverTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                         std::int32_t status, const std::wstring& text,
                                         std::uint64_t value) {
    auto slot = g_signals.receiverStatusChanged.load();
    if (!slot) return false;
    TransferStatusChangedResult result;
    result.status = status;
    result.value = value;
    result.text = text;
    slot(peer, transferId, result);
    return true;
}

bool InvokeSenderTransferConnectionExchange(const std::wstring& peer,
                                            const TTransferConnectionExchangeArgs& args) {
    auto slot = g_signals.senderConnectionExchange.load();
    if (!slot) return false;
    slot(peer, args);
    return true;
}

bool InvokeReceiverTransferConnectionExchange(const std::wstring& peer,
                                              const TTransferConnectionExchangeArgs& args) {
    auto slot = g_signals.receiverConnectionExchange.load();
    if (!slot) return false;
    slot(peer, args);
    return true;
}

bool InvokeSenderStatusError(const std::wstring& peer, const std::wstring& transferId,
                             std::int32_t kind, const std::wstring& text,
                             std::int32_t systemError) {
    auto slot = g_signals.senderStatusError.load();
    if (!slot) return false;
    TransferStatusErrorResult result;
    result.kind = kind;
    result.systemError = systemError;
    result.text = text;
    slot(peer, transferId, result);
    return true;
}

bool InvokeReceiverStatusError(const std::wstring& peer, const std::wstring& transferId,
                               std::int32_t kind, const std::wstring& text,
                               std::int32_t systemError) {
    auto slot = g_signals.receiverStatusError.load();
    if (!slot) return false;
    TransferStatusErrorResult result;
    result.kind = kind;
    result.systemError = systemError;
    result.text = text;
    slot(peer, transferId, result);
    return true;
}

bool InvokeReceiverConnectionFail(const std::wstring& peer, const std::wstring& key) {
    auto slot = g_signals.receiverConnectionFail.load();
    if (!slot) return false;
    slot(peer, key);
    return true;
}

bool InvokeSessionAborted(const FileTransferStatistics& statistics) {
    auto slot = g_signals.sessionStatistics.load();
    if (!slot) return false;
    slot(statistics);
    return true;
}

}  // namespace qzftlib
