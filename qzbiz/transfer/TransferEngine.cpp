/*
 * Holds the one transfer engine that callers reach through TransferEngine(), and implements an
 * engine that starts no transfers but records each call as a line of text. The recorded calls go
 * through Add, which appends to a list that Take and Calls read back. The latest credential and
 * start configuration are kept beside the lines, and SetUnfinished supplies the entries that
 * QueryUnFinishInfo can find. One mutex guards all of this state, and Add locks it itself, so no
 * method may call Add while holding it.
 */
#include "qzbiz/transfer/TransferEngine.h"

#include "qzbiz/transfer/TransferEngineAdapter.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace {

std::string U8(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

// Keeps the order of the texts and puts commas between them; an empty list gives an empty string.
std::string Joined(const std::vector<std::wstring>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : ",") + U8(t);
    return out;
}

// Writes each candidate as address:port/key, so two of them read "a:5000/k1,b:5001/k2".
std::string Candidates(const std::vector<TDirectConn>& candidates) {
    std::string out;
    for (const auto& c : candidates)
        out += (out.empty() ? "" : ",") + U8(c.address) + ":" + std::to_string(c.port) + "/" +
               U8(c.key);
    return out;
}

std::shared_ptr<ITransferEngine>& EngineSlot() {
    // Built on first use, so no engine exists until somebody asks for it or replaces it. The
    // language makes this first construction safe across threads, but later changes to the slot
    // take no lock.
    static std::shared_ptr<ITransferEngine> engine = std::make_shared<CFtV5TransferEngine>();
    return engine;
}

}  // namespace

// The reference doesn't share ownership. Fetch it again for each use, because one kept across
// SetTransferEngine may refer to an engine that is already destroyed.
ITransferEngine& TransferEngine() { return *EngineSlot(); }

void SetTransferEngine(std::shared_ptr<ITransferEngine> engine) {
    // A null argument installs a new default engine, so the slot is never empty and
    // TransferEngine() can dereference it without a check.
    EngineSlot() = engine ? std::move(engine) : std::make_shared<CFtV5TransferEngine>();
}

void CRecordingTransferEngine::Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(line));
}

void CRecordingTransferEngine::RegisterSignals() { Add("RegisterSignals"); }

void CRecordingTransferEngine::RegisterCredential(const std::wstring& credential) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_credential = credential;
    }
    // The credential itself is a secret: only whether there was one is kept in the line.
    Add(std::string("RegisterCredential ") + (credential.empty() ? "empty" : "set"));
}

void CRecordingTransferEngine::RegisterStartConfig(const TRelayStartConfiguration& config) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startConfig = config;
    }
    // The line shows only the proxy's host and port. The user and password are left out of it, but
    // they stay in the stored copy that LastStartConfig returns.
    Add("RegisterStartConfig tcp=" + Joined(config.lists.tcp) +
        " http=" + Joined(config.lists.http) + " proxy=" + U8(config.proxyHost) + ":" +
        std::to_string(config.proxyPort));
}

void CRecordingTransferEngine::RegisterLocalConfig(const std::wstring& ownSid,
                                                   const std::wstring& cachePath) {
    Add("RegisterLocalConfig " + U8(ownSid) + " " + U8(cachePath));
}

void CRecordingTransferEngine::SenderStartTransfer(const std::wstring& peer,
                                                   const std::wstring& transferId,
                                                   const std::wstring& localPath) {
    Add("SenderStartTransfer " + U8(peer) + " " + U8(transferId) + " " + U8(localPath));
}

void CRecordingTransferEngine::ReceiverStartTransfer(const std::wstring& peer,
                                                     const std::wstring& transferId,
                                                     const TTransferQueryInfo& info) {
    // A resumed receive reads like "ReceiverStartTransfer p t found=1 size=100 done=40 name=n
    // path=/d", so both the resume decision and its starting point can be checked from the line.
    Add("ReceiverStartTransfer " + U8(peer) + " " + U8(transferId) +
        " found=" + (info.found ? "1" : "0") + " size=" + std::to_string(info.size) + " done=" +
        std::to_string(info.transferred) + " name=" + U8(info.name) + " path=" + U8(info.path));
}

void CRecordingTransferEngine::SenderCloseTransfer(const std::wstring& peer,
                                                   const std::wstring& transferId) {
    Add("SenderCloseTransfer " + U8(peer) + " " + U8(transferId));
}

void CRecordingTransferEngine::ReceiverCloseTransfer(const std::wstring& peer,
                                                     const std::wstring& transferId) {
    Add("ReceiverCloseTransfer " + U8(peer) + " " + U8(transferId));
}

void CRecordingTransferEngine::SenderCreateConnector(const std::wstring& peer,
                                                     const std::vector<TDirectConn>& candidates) {
    Add("SenderCreateConnector " + U8(peer) + " " + Candidates(candidates));
}

void CRecordingTransferEngine::ReceiverCreateConnector(const std::wstring& peer,
                                                       const std::vector<TDirectConn>& candidates) {
    Add("ReceiverCreateConnector " + U8(peer) + " " + Candidates(candidates));
}

void CRecordingTransferEngine::ReceiverCreateListener(const std::wstring& peer,
                                                      const std::wstring& key) {
    Add("ReceiverCreateListener " + U8(peer) + " " + U8(key));
}

void CRecordingTransferEngine::ReceiverTcpRelay(const std::wstring& peer, const std::wstring& key,
                                                const std::vector<std::wstring>& servers) {
    // The servers appear in the order they were passed, so the line also shows the result of any
    // sorting done before the call.
    Add("ReceiverTcpRelay " + U8(peer) + " " + U8(key) + " " + Joined(servers));
}

void CRecordingTransferEngine::ReceiverCreateHttpTunnel(const std::wstring& peer,
                                                        const std::wstring& key,
                                                        const std::vector<std::wstring>& servers) {
    Add("ReceiverCreateHttpTunnel " + U8(peer) + " " + U8(key) + " " + Joined(servers));
}

TTransferQueryInfo CRecordingTransferEngine::QueryUnFinishInfo(const std::wstring& path,
                                                               const std::wstring& name,
                                                               std::uint64_t size,
                                                               const std::wstring& peer,
                                                               EFileType kind) {
    // Bars separate the fields so that an empty path stays visible, as in "QueryUnFinishInfo
    // |n|10|p|3". The line is added before the lock below is taken, since Add needs the same
    // mutex.
    Add("QueryUnFinishInfo " + U8(path) + "|" + U8(name) + "|" + std::to_string(size) + "|" +
        U8(peer) + "|" + std::to_string(kind));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Name, size and peer must match exactly, while an empty path matches any folder. The kind
    // appears in the line but plays no part in the match. Of several matching entries the one set
    // first wins.
    for (const auto& e : m_unfinished)
        if (e.name == name && e.size == size && e.peer == peer && (path.empty() || e.path == path))
            return e;
    return {};
}

void CRecordingTransferEngine::ExitGuardThread() { Add("ExitGuardThread"); }

// Entries add up and are never replaced, so setting a second one with the same name, size, peer
// and path has no effect on queries.
void CRecordingTransferEngine::SetUnfinished(const TTransferQueryInfo& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unfinished.push_back(entry);
    // Forced on the stored copy, so the caller needn't set it for a query to report a match.
    m_unfinished.back().found = true;
}

// Returns the lines and empties the list in one locked step, so a line added by another thread
// lands either in this result or in the next one. The unfinished entries, credential and
// configuration stay.
std::vector<std::string> CRecordingTransferEngine::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_calls, {});
}

// Returns a copy and leaves the list as it is, so the same lines still come back from Take.
std::vector<std::string> CRecordingTransferEngine::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

TRelayStartConfiguration CRecordingTransferEngine::LastStartConfig() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startConfig;
}

// The recorded line says only "set" or "empty", so the text that was registered has to be read
// here.
std::wstring CRecordingTransferEngine::LastCredential() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_credential;
}

}  // namespace qzbiz
