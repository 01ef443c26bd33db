// The transfer engine of this process (qzftlib's entry functions) behind the
// manager's engine interface, and its eight reports turned into the manager's
// report functions.
//
// Contract: the calls pass straight to the engine, which copies what it keeps
// and returns at once (registrations and the query act before they return).
// Reports arrive on engine threads; the trampolines copy each record into the
// business form before the manager queues it, since the engine's pointers live
// only for the call.
#pragma once

#include "qzbiz/transfer/TransferEngine.h"

namespace qzbiz {

class CFtV5TransferEngine : public ITransferEngine {
public:
    void RegisterSignals() override;
    void RegisterCredential(const std::wstring& credential) override;
    void RegisterStartConfig(const TRelayStartConfiguration& config) override;
    void RegisterLocalConfig(const std::wstring& ownSid, const std::wstring& cachePath) override;
    void SenderStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                             const std::wstring& localPath) override;
    void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                               const TTransferQueryInfo& info) override;
    void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId) override;
    void ReceiverCloseTransfer(const std::wstring& peer, const std::wstring& transferId) override;
    void SenderCreateConnector(const std::wstring& peer,
                               const std::vector<TDirectConn>& candidates) override;
    void ReceiverCreateConnector(const std::wstring& peer,
                                 const std::vector<TDirectConn>& candidates) override;
    void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key) override;
    void ReceiverTcpRelay(const std::wstring& peer, const std::wstring& key,
                          const std::vector<std::wstring>& servers) override;
    void ReceiverCreateHttpTunnel(const std::wstring& peer, const std::wstring& key,
                                  const std::vector<std::wstring>& servers) override;
    TTransferQueryInfo QueryUnFinishInfo(const std::wstring& path, const std::wstring& name,
                                         std::uint64_t size, const std::wstring& peer,
                                         EFileType kind) override;
    void ExitGuardThread() override;
};

}  // namespace qzbiz
