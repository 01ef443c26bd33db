/*
 * Keeps one process-wide set of callback slots and passes engine events to them. Register fills
 * the slots one at a time; after that each Invoke function names its own slot and goes through
 * Fire, which loads the pointer and calls it on the calling thread. Status and error events are
 * first packed into a record by StatusChanged or StatusError, while the other events hand their
 * arguments on as they came. No lock is taken on these paths, so a callback may itself call an
 * Invoke function or Register.
 */
#include "qzftlib/SingalManager.h"

#include <atomic>

namespace qzftlib {

namespace {

// Each slot on its own atomic word: a registration while engine threads report (which the
// business layer does not do, but a shutdown or a test may) never tears a pointer.
struct TAtomicSignals {
    // The slot types are taken from the TSignalSet fields with decltype, so a changed callback
    // signature shows up as a compile error in the matching Invoke function. A null slot means
    // nobody listens.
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
// Starts with null slots, so an event reported before Register makes its Invoke function return
// false.
TAtomicSignals g_signals;

// Calls the slot if one is registered; false when none is.
template <class Slot, class... Args>
bool Fire(const std::atomic<Slot>& slot, const Args&... args) {
    // Loaded once into a local: the test and the call then use the same pointer even if Register
    // stores null in between.
    auto fn = slot.load();
    if (!fn) return false;
    fn(args...);
    // True says that the callback ran, not that it succeeded; whatever it returns is dropped.
    return true;
}

TransferStatusChangedResult StatusChanged(std::int32_t status, const std::wstring& text,
                                          std::uint64_t value) {
    TransferStatusChangedResult result;
    result.status = status;
    result.value = value;
    result.text = text;
    return result;
}

// kind and systemError are both 32-bit integers on either side of text, so swapping them at a call
// would still compile.
TransferStatusErrorResult StatusError(std::int32_t kind, const std::wstring& text,
                                      std::int32_t systemError) {
    TransferStatusErrorResult result;
    result.kind = kind;
    result.systemError = systemError;
    result.text = text;
    return result;
}

}  // namespace

// A null field empties its slot. Each line is a separate atomic store, so a field added to
// TSignalSet needs its own line here and its own member in TAtomicSignals.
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
    return Fire(g_signals.senderStatusChanged, peer, transferId,
                StatusChanged(status, text, value));
}

bool InvokeReceiverTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                         std::int32_t status, const std::wstring& text,
                                         std::uint64_t value) {
    return Fire(g_signals.receiverStatusChanged, peer, transferId,
                StatusChanged(status, text, value));
}

// args is passed by reference and can point on to the caller's local data, as tcpRelay does in the
// offer made by CTcpRelay; a callback that needs it later must copy what is pointed to.
bool InvokeSenderTransferConnectionExchange(const std::wstring& peer,
                                            const TTransferConnectionExchangeArgs& args) {
    return Fire(g_signals.senderConnectionExchange, peer, args);
}

bool InvokeReceiverTransferConnectionExchange(const std::wstring& peer,
                                              const TTransferConnectionExchangeArgs& args) {
    return Fire(g_signals.receiverConnectionExchange, peer, args);
}

bool InvokeSenderStatusError(const std::wstring& peer, const std::wstring& transferId,
                             std::int32_t kind, const std::wstring& text,
                             std::int32_t systemError) {
    return Fire(g_signals.senderStatusError, peer, transferId,
                StatusError(kind, text, systemError));
}

bool InvokeReceiverStatusError(const std::wstring& peer, const std::wstring& transferId,
                               std::int32_t kind, const std::wstring& text,
                               std::int32_t systemError) {
    return Fire(g_signals.receiverStatusError, peer, transferId,
                StatusError(kind, text, systemError));
}

bool InvokeReceiverConnectionFail(const std::wstring& peer, const std::wstring& key) {
    return Fire(g_signals.receiverConnectionFail, peer, key);
}

// Feeds the sessionStatistics slot; there is no separate slot for an abort.
bool InvokeSessionAborted(const FileTransferStatistics& statistics) {
    return Fire(g_signals.sessionStatistics, statistics);
}

}  // namespace qzftlib
