#include "qzftlib/FileTransferV5.h"

#include "qzftlib/SingalManager.h"

namespace qzftlib {

TInnderConnectionArgs CopyListenningItems(const TTransferConnectionExchangeArgs& args) {
    TInnderConnectionArgs inner;
    // A record that carries only a listen request has count 1 and no array.
    if (!args.ListenningItems) return inner;
    inner.items.reserve(args.count);
    for (std::uint32_t i = 0; i < args.count; ++i) {
        const TDirectConn& item = args.ListenningItems[i];
        inner.items.push_back({item.Ip, item.Port, item.Key});
    }
    return inner;
}

void RegisterSignals(const TSignalSet& signals) { CSignalManager::Register(signals); }
void RegisterCredential(const std::wstring&) {}
void RegisterStartConfig(const TStartConfiguration*) {}
void RegisterLocalConfig(const TTransferLocalConfiguration*) {}
void TransferV4QueryUnFinishInfo(const std::wstring&, const std::wstring&, std::uint64_t,
                                 const std::wstring&, TTransferQueryInfo&, EFileType) {}
void SenderStartTransfer(const std::wstring&, const std::wstring&, const std::wstring&) {}
void SenderCloseTransfer(const std::wstring&, const std::wstring&) {}
void SenderCreateConnector(const std::wstring&, const TTransferConnectionExchangeArgs&) {}
void SenderBanConnection(const std::wstring&, const std::wstring&) {}
void SenderCreateUPnpConnector(const std::wstring&, const TTransferConnectionExchangeArgs&) {}
void ReceiverStartTransfer(const std::wstring&, const std::wstring&, const TTransferQueryInfo&) {}
void ReceiverCloseTransfer(const std::wstring&, const std::wstring&) {}
void ReceiverCompleteTransfer(const std::wstring&, const std::wstring&) {}
void ReceiverCreateConnector(const std::wstring&, const TTransferConnectionExchangeArgs&) {}
void ReceiverCreateListener(const std::wstring&, const std::wstring&) {}
void ReceiverTcpRelay(const std::wstring&, const std::wstring&, const wchar_t* const*,
                      std::uint32_t) {}
void ReceiverCreateHttpTunnel(const std::wstring&, const std::wstring&, const wchar_t* const*,
                              std::uint32_t) {}
void ReceiverCreateUpnpListener(const std::wstring&, const std::wstring&) {}
void ReceiverCreateUPnpConnector(const std::wstring&, const TTransferConnectionExchangeArgs&) {}
void Clear() {}

}  // namespace qzftlib
