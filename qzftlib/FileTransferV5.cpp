/*
 * Turns calls from the business layer into work for the engine's manager. Settings go straight to
 * the manager or the signal registry, and the query for an unfinished receive is answered on the
 * calling thread from the temp folder. Transfer and connection requests become closures that own
 * copies of their arguments; these are queued, and the guard thread later runs them against the
 * peer's session. The local configuration has to be registered before the query, which derives its
 * folder from it.
 */
#include "qzftlib/FileTransferV5.h"

#include <memory>

#include "qzftlib/FileIndexHelper.h"
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/SingalManager.h"

namespace qzftlib {

namespace {

CFileTransferManager& Manager() { return CFileTransferManager::GetInstance(); }

void Post(CFileTransferManager::TOperation operation) {
    Manager().PostFunction(std::move(operation));
}

// Copies the strings themselves, so the caller's arrays may go as soon as the entry function
// returns. A null array gives an empty list whatever the count, and null entries are left out:
// three entries with the second null give a list of two. The result itself is not null.
TRelayServerList CopyServers(const wchar_t* const* servers, std::uint32_t count) {
    auto list = std::make_shared<std::vector<std::wstring>>();
    for (std::uint32_t i = 0; servers && i < count; ++i)
        if (servers[i]) list->emplace_back(servers[i]);
    return list;
}

// The temp folder the list path was made from, for the resume-file helper.
std::wstring TempFolder() {
    std::wstring list = Manager().GetTempPath();
    const std::wstring name = kUnfinishedListName;
    // The length is tested first because the subtraction below is unsigned and would wrap round
    // for a shorter path. A path that was not set yet is returned unchanged.
    if (list.size() >= name.size() &&
        list.compare(list.size() - name.size(), name.size(), name) == 0)
        list.erase(list.size() - name.size());
    return list;
}

}  // namespace

TInnderConnectionArgs CopyListenningItems(const TTransferConnectionExchangeArgs& args) {
    TInnderConnectionArgs inner;
    // A record that carries only a listen request has count 1 and no array.
    if (!args.ListenningItems) return inner;
    inner.items.reserve(args.count);
    for (std::uint32_t i = 0; i < args.count; ++i) {
        const TDirectConn& item = args.ListenningItems[i];
        // Only address, port and key are carried over, in the member order of TInnerListenning;
        // the record's flag is dropped.
        inner.items.push_back({item.Ip, item.Port, item.Key});
    }
    return inner;
}

void RegisterSignals(const TSignalSet& signals) { CSignalManager::Register(signals); }

void RegisterCredential(const std::wstring& credential) { Manager().SetCredential(credential); }

void RegisterStartConfig(const TStartConfiguration* config) {
    if (config) Manager().SetConfiguration(*config);
}

// Each setter takes the configuration lock for itself, so a reader on another thread may see the
// new temp path together with the previous sid.
void RegisterLocalConfig(const TTransferLocalConfiguration* config) {
    if (!config) return;
    Manager().SetTempPath(config->tempDir);
    Manager().SetLocalSid(config->sid);
}

void TransferV4QueryUnFinishInfo(const std::wstring& path, const std::wstring& orgName,
                                 std::uint64_t size, const std::wstring& peer,
                                 TTransferQueryInfo& out, EFileType type) {
    // The helper is made anew for each query, so it works with the temp folder set at that moment.
    // Nothing goes through the guard queue.
    CFileIndexHelper(TempFolder())
        .QueryIndexInfoFromTempFile(path, orgName, size, peer, out, static_cast<int>(type));
}

void SenderStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                         const std::wstring& path) {
    // Capturing by value copies the strings that the reference parameters refer to, not the
    // references, so the closure stays valid after the caller has returned.
    Post([=] { Manager().SenderStartTransferInGuard(peer, transferId, path); });
}

void SenderCloseTransfer(const std::wstring& peer, const std::wstring& transferId) {
    Post([=] { Manager().SenderCloseTransfer(peer, transferId); });
}

void SenderCreateConnector(const std::wstring& peer, const TTransferConnectionExchangeArgs& args) {
    // The addresses are copied while the closure is being built, still on the caller's thread.
    // Capturing the record itself would keep pointers that are valid only during this call.
    Post([peer, inner = CopyListenningItems(args)] {
        Manager().SenderCreateDirectClient(peer, inner);
    });
}

void SenderBanConnection(const std::wstring& peer, const std::wstring& key) {
    Post([=] { Manager().SenderBanConnection(peer, key); });
}

void SenderCreateUPnpConnector(const std::wstring& peer,
                               const TTransferConnectionExchangeArgs& args) {
    Post([peer, inner = CopyListenningItems(args)] {
        Manager().SenderCreateUPnpConnector(peer, inner);
    });
}

// Takes the same record type that TransferV4QueryUnFinishInfo fills, so a query's answer can be
// passed on directly; its found flag becomes the resume flag.
void ReceiverStartTransfer(const std::wstring& peer, const std::wstring& transferId,
                           const TTransferQueryInfo& info) {
    TInnerTransferQueryInfo inner;
    inner.resume = info.found;
    inner.orgName = info.orgName;
    inner.size = info.size;
    inner.uri = info.uri;
    inner.currentRecv = info.currentRecv;
    inner.path = info.path;
    inner.kind = info.kind;
    Post([=] { Manager().ReceiverStartTransfer(peer, transferId, inner); });
}

void ReceiverCloseTransfer(const std::wstring& peer, const std::wstring& transferId) {
    Post([=] { Manager().ReceiverCloseTransfer(peer, transferId); });
}

void ReceiverCompleteTransfer(const std::wstring& peer, const std::wstring& transferId) {
    Post([=] { Manager().ReceiverCompleteTransfer(peer, transferId); });
}

void ReceiverCreateConnector(const std::wstring& peer,
                             const TTransferConnectionExchangeArgs& args) {
    Post([peer, inner = CopyListenningItems(args)] {
        Manager().ReceiverCreateDirectClient(peer, inner);
    });
}

void ReceiverCreateListener(const std::wstring& peer, const std::wstring& key) {
    Post([=] { Manager().ReceiverCreateListener(peer, key); });
}

void ReceiverTcpRelay(const std::wstring& peer, const std::wstring& relayKey,
                      const wchar_t* const* servers, std::uint32_t count) {
    // Copies of the closure share one server list. The manager's method takes the list before the
    // key, the reverse of the order here.
    Post([peer, relayKey, list = CopyServers(servers, count)] {
        Manager().ReceiverTransfer(peer, list, relayKey);
    });
}

void ReceiverCreateHttpTunnel(const std::wstring& peer, const std::wstring& relayKey,
                              const wchar_t* const* servers, std::uint32_t count) {
    Post([peer, relayKey, list = CopyServers(servers, count)] {
        Manager().ReceiverCreateHttpTunnel(peer, list, relayKey);
    });
}

void ReceiverCreateUpnpListener(const std::wstring& peer, const std::wstring& key) {
    Post([=] { Manager().ReceiverCreateUPnpListener(peer, key); });
}

void ReceiverCreateUPnpConnector(const std::wstring& peer,
                                 const TTransferConnectionExchangeArgs& args) {
    Post([peer, inner = CopyListenningItems(args)] {
        Manager().ReceiverCreateUPnpConnector(peer, inner);
    });
}

void Clear() {
    Post([] {});
}

}  // namespace qzftlib
