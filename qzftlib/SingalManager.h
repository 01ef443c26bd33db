// The engine's report invokers: the one place where engine threads call the business layer's
// eight registered callbacks.
//
// Contract: each invoker returns false and does nothing when its slot is null; otherwise it
// builds the record on the caller's stack, calls the slot on the calling thread and returns
// true. The records live only for the duration of the call. The callback set is written by
// RegisterSignals before any transfer runs and read without a lock afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "qzftlib/FileTransferV5.h"

namespace qzftlib {

class CSignalManager {
public:
    static void Register(const TSignalSet& signals);
    static const TSignalSet& Signals();
};

bool InvokeSenderTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                       std::int32_t status, const std::wstring& text,
                                       std::uint64_t value);
bool InvokeReceiverTransferStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                         std::int32_t status, const std::wstring& text,
                                         std::uint64_t value);
bool InvokeSenderTransferConnectionExchange(const std::wstring& peer,
                                            const TTransferConnectionExchangeArgs& args);
bool InvokeReceiverTransferConnectionExchange(const std::wstring& peer,
                                              const TTransferConnectionExchangeArgs& args);
bool InvokeSenderStatusError(const std::wstring& peer, const std::wstring& transferId,
                             std::int32_t kind, const std::wstring& text, std::int32_t systemError);
bool InvokeReceiverStatusError(const std::wstring& peer, const std::wstring& transferId,
                               std::int32_t kind, const std::wstring& text,
                               std::int32_t systemError);
bool InvokeReceiverConnectionFail(const std::wstring& peer, const std::wstring& key);
bool InvokeSessionAborted(const FileTransferStatistics& statistics);

}  // namespace qzftlib
