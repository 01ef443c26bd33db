#include "qzftlib/SingalManager.h"

namespace qzftlib {

namespace {
TSignalSet g_signals;
}

void CSignalManager::Register(const TSignalSet& signals) { g_signals = signals; }
const TSignalSet& CSignalManager::Signals() { return g_signals; }

bool InvokeSenderTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                       std::int32_t status, const std::wstring& text,
                                       std::uint64_t value) {
    auto slot = g_signals.senderStatusChanged;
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
    auto slot = g_signals.receiverStatusChanged;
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
    auto slot = g_signals.senderConnectionExchange;
    if (!slot) return false;
    slot(peer, args);
    return true;
}

bool InvokeReceiverTransferConnectionExchange(const std::wstring& peer,
                                              const TTransferConnectionExchangeArgs& args) {
    auto slot = g_signals.receiverConnectionExchange;
    if (!slot) return false;
    slot(peer, args);
    return true;
}

bool InvokeSenderStatusError(const std::wstring& peer, const std::wstring& transferId,
                             std::int32_t kind, const std::wstring& text,
                             std::int32_t systemError) {
    auto slot = g_signals.senderStatusError;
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
    auto slot = g_signals.receiverStatusError;
    if (!slot) return false;
    TransferStatusErrorResult result;
    result.kind = kind;
    result.systemError = systemError;
    result.text = text;
    slot(peer, transferId, result);
    return true;
}

bool InvokeReceiverConnectionFail(const std::wstring& peer, const std::wstring& key) {
    auto slot = g_signals.receiverConnectionFail;
    if (!slot) return false;
    slot(peer, key);
    return true;
}

bool InvokeSessionAborted(const FileTransferStatistics& statistics) {
    auto slot = g_signals.sessionStatistics;
    if (!slot) return false;
    slot(statistics);
    return true;
}

}  // namespace qzftlib
