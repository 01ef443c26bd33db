/*
 * Translates between the business records of the transfer manager and those of the engine, in both
 * directions. Going down, the methods of CFtV5TransferEngine build an engine record on the stack,
 * often with pointers into local vectors, and pass it to an entry function. Coming up, the plain
 * functions that RegisterSignals installs convert the engine's record with FromEngine and call the
 * static report functions of qzbiz's CFileTransferManager. The adapter object holds no data of its
 * own, so what has to survive a call must be copied by the engine or by the manager.
 */
#include "qzbiz/transfer/TransferEngineAdapter.h"

#include <mutex>

#include "qzbiz/transfer/FileTransferManager.h"
#include "qzftlib/ConnectionMethods.h"
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"

namespace qzbiz {

namespace {

namespace ft = TalvexFtV5;

// The result borrows from the strings in `texts`: the pointers hold only while that vector and its
// strings stay alive and unchanged. Callers therefore keep both until the engine call has
// returned.
std::vector<const wchar_t*> Pointers(const std::vector<std::wstring>& texts) {
    std::vector<const wchar_t*> out;
    for (const auto& t : texts) out.push_back(t.c_str());
    return out;
}

// The braces fill the engine's record by position, so address, port, key and flag must stay in the
// order in which it declares its members.
std::vector<ft::TDirectConn> ToEngine(const std::vector<TDirectConn>& candidates) {
    std::vector<ft::TDirectConn> out;
    for (const auto& c : candidates) out.push_back({c.address, c.port, c.key, c.flag});
    return out;
}

// The business copy of an exchange record, whose pointers live only for the report.
TConnectionExchange FromEngine(const ft::TTransferConnectionExchangeArgs& args) {
    TConnectionExchange out;
    // The count means something only together with the array, so a null array gives an empty
    // candidate list whatever the count says.
    if (args.ListenningItems)
        for (std::uint32_t i = 0; i < args.count; ++i) {
            const auto& c = args.ListenningItems[i];
            out.candidates.push_back({c.Ip, c.Port, c.Key, c.flag});
        }
    // Each optional is set only when the engine supplied that part. The manager can thus tell a
    // method that was not reported from one reported with an empty key.
    if (args.listenRequest)
        out.listenPlease = TListenPleaseRequest{args.listenRequest->key, args.listenRequest->flag};
    if (args.tcpRelay) out.tcpRelayKey = args.tcpRelay->sessionKey;
    if (args.httpRelay) out.httpRelayKey = args.httpRelay->session;
    return out;
}

// The status number passes unchanged into `type` and the value into `bytes`: a status of 1 with
// value 4096 becomes progress at 4096 bytes.
TTransferStatus FromEngine(const ft::TransferStatusChangedResult& r) {
    return TTransferStatus{r.status, r.value};
}

void OnSenderStatus(const std::wstring& peer, const std::wstring& id,
                    const ft::TransferStatusChangedResult& r) {
    CFileTransferManager::SenderStatusChanged(peer, id, FromEngine(r));
}
void OnSenderExchange(const std::wstring& peer, const ft::TTransferConnectionExchangeArgs& a) {
    CFileTransferManager::SenderTransferConnectionExchange(peer, FromEngine(a));
}
void OnReceiverStatus(const std::wstring& peer, const std::wstring& id,
                      const ft::TransferStatusChangedResult& r) {
    CFileTransferManager::RecieverStatusChanged(peer, id, FromEngine(r));
}
void OnReceiverExchange(const std::wstring& peer, const ft::TTransferConnectionExchangeArgs& a) {
    CFileTransferManager::ReceiverTransferConnectionExchange(peer, FromEngine(a));
}
// The error record is dropped here; the manager learns only which peer and transfer failed, not
// why. The receiving side below does the same.
void OnSenderError(const std::wstring& peer, const std::wstring& id,
                   const ft::TransferStatusErrorResult&) {
    CFileTransferManager::SenderStatusError(peer, id);
}
void OnReceiverError(const std::wstring& peer, const std::wstring& id,
                     const ft::TransferStatusErrorResult&) {
    CFileTransferManager::ReceiverStatusError(peer, id);
}
void OnReceiverConnectionFail(const std::wstring& peer, const std::wstring& key) {
    CFileTransferManager::ReceiverConnectionFail(peer, key);
}
// Only the fact that statistics arrived is passed on; the figures themselves stop here.
void OnStatistics(const ft::FileTransferStatistics&) { CFileTransferManager::SessionStatistics(); }

// The record points into `items` and copies nothing, so the caller must keep the vector alive
// until the engine call returns. An empty list becomes a null array with count 0, the same form
// that FromEngine accepts.
ft::TTransferConnectionExchangeArgs Candidates(const std::vector<ft::TDirectConn>& items) {
    ft::TTransferConnectionExchangeArgs args;
    args.count = static_cast<std::uint32_t>(items.size());
    args.ListenningItems = items.empty() ? nullptr : items.data();
    return args;
}

}  // namespace

void CFtV5TransferEngine::RegisterSignals() {
    // The engine races the real connection methods only once they are installed; the
    // registration at sign-in comes before any session, which is when they must be in place.
    static std::once_flag methods;
    // The flag is shared by the whole process, so registering again, even through another adapter
    // object, does not install the methods twice. A second thread arriving meanwhile waits here
    // until the installation is complete.
    std::call_once(methods, [] { qzftlib::InstallConnectionMethods(); });
    // Unlike the installation above, the signal set is built and registered on every call, so a
    // later registration puts these eight functions back in place.
    ft::TSignalSet set;
    set.senderStatusChanged = &OnSenderStatus;
    set.senderConnectionExchange = &OnSenderExchange;
    set.receiverStatusChanged = &OnReceiverStatus;
    set.receiverConnectionExchange = &OnReceiverExchange;
    set.senderStatusError = &OnSenderError;
    set.receiverStatusError = &OnReceiverError;
    set.receiverConnectionFail = &OnReceiverConnectionFail;
    set.sessionStatistics = &OnStatistics;
    ft::RegisterSignals(set);
}

void CFtV5TransferEngine::RegisterCredential(const std::wstring& credential) {
    ft::RegisterCredential(credential);
}

void CFtV5TransferEngine::RegisterStartConfig(const TRelayStartConfiguration& config) {
    // These two arrays must stay named locals: `c` holds bare pointers to them until
    // RegisterStartConfig returns, and they in turn point into the strings of `config`.
    const auto http = Pointers(config.lists.http);
    const auto tcp = Pointers(config.lists.tcp);
    ft::TStartConfiguration c;
    // For an empty list data() may be null, so the count of 0 is what tells the engine that there
    // are no relays.
    c.httpRelays = http.data();
    c.httpRelayCount = static_cast<std::uint32_t>(http.size());
    c.tcpRelays = tcp.data();
    c.tcpRelayCount = static_cast<std::uint32_t>(tcp.size());
    c.proxyHost = config.proxyHost;
    c.proxyPort = config.proxyPort;
    c.proxyUser = config.proxyUser;
    c.proxyPassword = config.proxyPassword;
    ft::RegisterStartConfig(&c);
}

void CFtV5TransferEngine::RegisterLocalConfig(const std::wstring& ownSid,
                                              const std::wstring& cachePath) {
    // The record ends with this function, so the engine has to copy both strings before it
    // returns.
    ft::TTransferLocalConfiguration c{ownSid, cachePath};
    ft::RegisterLocalConfig(&c);
}

void CFtV5TransferEngine::SenderStartTransfer(const std::wstring& peer,
                                              const std::wstring& transferId,
                                              const std::wstring& localPath) {
    ft::SenderStartTransfer(peer, transferId, localPath);
}

void CFtV5TransferEngine::ReceiverStartTransfer(const std::wstring& peer,
                                                const std::wstring& transferId,
                                                const TTransferQueryInfo& info) {
    // The two records name the same things differently: `transferred` travels as `currentRecv`,
    // `name` as `orgName` and `peer` as `uri`. QueryUnFinishInfo makes the same mapping backwards,
    // so a change to one belongs in the other too.
    qzftlib::TTransferQueryInfo q;
    q.found = info.found;
    q.size = info.size;
    q.currentRecv = info.transferred;
    q.orgName = info.name;
    q.uri = info.peer;
    q.path = info.path;
    q.kind = info.kind;
    ft::ReceiverStartTransfer(peer, transferId, q);
}

void CFtV5TransferEngine::SenderCloseTransfer(const std::wstring& peer,
                                              const std::wstring& transferId) {
    ft::SenderCloseTransfer(peer, transferId);
}

void CFtV5TransferEngine::ReceiverCloseTransfer(const std::wstring& peer,
                                                const std::wstring& transferId) {
    ft::ReceiverCloseTransfer(peer, transferId);
}

void CFtV5TransferEngine::SenderCreateConnector(const std::wstring& peer,
                                                const std::vector<TDirectConn>& candidates) {
    // `items` has to outlive the engine call, because the record made by Candidates only points
    // into it.
    const auto items = ToEngine(candidates);
    ft::SenderCreateConnector(peer, Candidates(items));
}

void CFtV5TransferEngine::ReceiverCreateConnector(const std::wstring& peer,
                                                  const std::vector<TDirectConn>& candidates) {
    const auto items = ToEngine(candidates);
    ft::ReceiverCreateConnector(peer, Candidates(items));
}

void CFtV5TransferEngine::ReceiverCreateListener(const std::wstring& peer,
                                                 const std::wstring& key) {
    ft::ReceiverCreateListener(peer, key);
}

void CFtV5TransferEngine::ReceiverTcpRelay(const std::wstring& peer, const std::wstring& key,
                                           const std::vector<std::wstring>& servers) {
    // The pointers lead into the caller's `servers`, which stays valid for the length of this
    // call; the engine must copy the texts before returning.
    const auto list = Pointers(servers);
    ft::ReceiverTcpRelay(peer, key, list.data(), static_cast<std::uint32_t>(list.size()));
}

void CFtV5TransferEngine::ReceiverCreateHttpTunnel(const std::wstring& peer,
                                                   const std::wstring& key,
                                                   const std::vector<std::wstring>& servers) {
    const auto list = Pointers(servers);
    ft::ReceiverCreateHttpTunnel(peer, key, list.data(), static_cast<std::uint32_t>(list.size()));
}

TTransferQueryInfo CFtV5TransferEngine::QueryUnFinishInfo(const std::wstring& path,
                                                          const std::wstring& name,
                                                          std::uint64_t size,
                                                          const std::wstring& peer,
                                                          EFileType kind) {
    qzftlib::TTransferQueryInfo q;
    // The two EFileType enums are unrelated types, so the value crosses as a plain int. This
    // relies on both giving the same number to the same kind: FILE_TYPE_FOLDER arrives as 2.
    ft::TransferV4QueryUnFinishInfo(path, name, size, peer, q,
                                    static_cast<ft::EFileType>(static_cast<int>(kind)));
    // `kind` is not copied back, so it stays 0 in the answer. A caller that passes this record on
    // to ReceiverStartTransfer has to set the accepted kind first.
    TTransferQueryInfo out;
    out.found = q.found;
    out.size = q.size;
    out.transferred = q.currentRecv;
    out.name = q.orgName;
    out.peer = q.uri;
    out.path = q.path;
    return out;
}

void CFtV5TransferEngine::ExitGuardThread() {
    // The qualifier matters: inside this namespace the bare name means the business manager, which
    // the report functions above call, while the guard thread belongs to the engine's class.
    qzftlib::CFileTransferManager::GetInstance().ExitGuardThread();
}

}  // namespace qzbiz
