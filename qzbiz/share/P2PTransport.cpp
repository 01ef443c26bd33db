/*
 * Races several channels for the file shares of one call, moves the data over the winner, and
 * hands the shares to m_convertToHttpRelay when the race or the winner fails. StartServers opens
 * the race after Open; StartClients and StartRelays add channels while it lasts. The first
 * OnChannelConnected selects its channel and closes the others. From then on one worker packs
 * bytes of the sending sessions into batches and another gives arriving payloads to the receiving
 * sessions. The recursive m_mutex guards state, sessions and channels between the proactor thread
 * and other callers, and outside handlers are called after it is released.
 */
#include "qzbiz/share/P2PTransport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "qzbiz/share/P2PChannelProtocolHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

using qzsys::ClientLogger;
using namespace std::chrono_literals;

namespace {

// A function-local static is built on first use, so the registry does not depend on the order in
// which globals are constructed.
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

// Holds bare addresses and no ownership. IsTransportExist compares the pointer without following
// it, so it may be asked about a transport that is already gone.
std::set<const CP2PTransport*>& Registry() {
    static std::set<const CP2PTransport*> r;
    return r;
}

std::string Utf8(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

// Timers of the race.
constexpr auto kRelayStartAccepting = 10s;
// The starting sender asks for a relay this long after StartServers, or 10 s after it on the
// accepting side, which gives the direct channels a head start.
constexpr auto kRelayStartOffering = 8s;
// Limits of the whole race, counted from StartServers: 35 s on the side that starts as sender, 25
// s on the other.
constexpr auto kSelectAsSender = 35s;
constexpr auto kSelectAsAnswerer = 25s;
// Used when neither of the two low content-type bits is set; no server or client channel is opened
// then, so the wait is short.
constexpr auto kSelectNoChannel = 7s;
// The pause between the failure of the selected channel and the handover of its shares.
constexpr auto kGiveUpAfterFailure = 1s;
constexpr auto kCloseSoon = 100ms;
// How long a working transport without sessions stays open, so that another file of the call can
// use its connection.
constexpr auto kKeepForNextFile = 300s;
// The batch of one pump pass, and one package's buffer.
constexpr std::size_t kBatchReserve = 307200;  // nine full packages
// A package takes up to 40 + 32768 = 32808 bytes, the room a batch must still have before another
// one is begun.
constexpr std::size_t kPackageReserve = p2p::DataPackageHeaderLength + p2p::MaxDataPayload;

}  // namespace

CP2PTransport::CP2PTransport(IP2PTransportHost* host)
    : m_host(host), m_proactor(std::make_unique<qzsys::proactor::tcp_proactor>()) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(this);
}

CP2PTransport::~CP2PTransport() {
    {
        // Taken off the list first, so IsTransportExist answers false before any member is torn
        // down.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().erase(this);
    }
    // The proactor thread may still be in a callback: the channels are taken out under the
    // lock, aborted, and let go only after the proactor has stopped and joined its thread, the
    // only one that calls back into this transport.
    std::vector<std::shared_ptr<CP2PChannel>> channels;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        channels.swap(m_channels);
        if (_selectedChannel) channels.push_back(std::move(_selectedChannel));
        for (auto& c : channels) c->Abort();
    }
    // Runs without the lock: a callback may still be waiting for m_mutex, and joining its thread
    // while holding the mutex would deadlock.
    m_proactor.reset();
}

bool CP2PTransport::IsTransportExist(const CP2PTransport* transport) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return Registry().count(transport) != 0;
}

void CP2PTransport::OnMain(void (CP2PTransport::*fn)()) {
    // The queued call owns nothing, so it is skipped when the transport has gone by then. The
    // transport must be held by a shared_ptr; otherwise this weak pointer is empty and the call is
    // silently dropped.
    std::weak_ptr<CP2PTransport> weak = weak_from_this();
    m_host->QueueMain([weak, fn]() {
        // The strong pointer keeps the transport alive until the method returns, even if that
        // method gives up the last other reference.
        auto self = weak.lock();
        if (self && IsTransportExist(self.get())) ((*self).*fn)();
    });
}

void CP2PTransport::After(std::chrono::milliseconds delay, void (CP2PTransport::*fn)()) {
    // No handle for cancelling is kept. A timer fires even when its purpose has passed, so the
    // methods started this way look at the state or the session list again before they act.
    std::weak_ptr<CP2PTransport> weak = weak_from_this();
    m_host->QueueTimer(
        [weak, fn]() {
            auto self = weak.lock();
            if (self && IsTransportExist(self.get())) ((*self).*fn)();
        },
        delay);
}

void CP2PTransport::AddSession(const std::shared_ptr<IP2PShareSession>& session) {
    // Open and StartServers may both bring the same session; listed twice, it would get two turns
    // in each sending round and every payload twice.
    if (std::find(m_sessions.begin(), m_sessions.end(), session) == m_sessions.end())
        m_sessions.push_back(session);
}

bool CP2PTransport::Open(std::int64_t callId, const std::shared_ptr<IP2PShareSession>& session) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The first call fixes the call id. A later one, for a further file, joins its session to the
    // transport that is already running.
    if (m_state == StateNew) {
        AddSession(session);
        m_callId = callId;
        m_state = StateOpened;
        return true;
    }
    AddSession(session);
    return m_state != StateGivenUp && m_state != StateClosed;
}

bool CP2PTransport::StartServers(bool startAsSender, bool acceptingSide, CP2PTransportArgs& args,
                                 const std::shared_ptr<IP2PShareSession>& session) {
    if (!session) return false;
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_state == StateGivenUp || m_state == StateClosed) return false;
    if (m_state != StateOpened) {
        // Already racing or selected for another file of the dialog.
        AddSession(session);
        // A sender that joins a selected but idle connection gets no write-ready event to start
        // it, so the worker is started here. It is posted because SendData belongs on the proactor
        // thread.
        if (session->GetFileSessionType() == 0)
            m_proactor->post([this]() { DoSendShareContentData_Worker(); });
        if (!_selectedChannel) {
            ClientLogger::BizError(
                L"_selectedChannel.get() == NULL,DoSendShareContentData_Worker in StartServers");
        }
        return true;
    }
    AddSession(session);
    const IP2PShareSession::TShareState share = session->GetShareState();
    // The relay hello has room for 32 bits of the size: a file of 4294967301 bytes is kept as 5.
    m_fileSizeLow = static_cast<std::uint32_t>(share.fileSize);
    m_ownServiceId = share.ownServiceId;
    m_acceptingSide = acceptingSide;
    _bStartAsSender = startAsSender;
    // The first share's id names the connection, and every channel of this race negotiates with
    // it. Files that join later are told apart by the session id in each data package.
    m_sessionText = L"{" + share.shareContentId + L"}";
    if (!acceptingSide) args.m_udpPunchId = static_cast<std::uint32_t>(std::clock());
    const std::uint32_t type = m_host->GetShareContentType();
    // Content-type bit 1 allows the direct channels, this server and the client in StartClients;
    // bit 2 allows the relay timer below.
    if (type & 1) {
        auto server = std::make_shared<CP2PTcpServerChannel>();
        server->SetNotifyHandler(this);
        std::uint16_t bound = 0;
        // A server that cannot open is left out and the race goes on without it. On success the
        // port really bound replaces the wished one in args, where the caller can read it.
        if (server->Open(_bStartAsSender, Utf8(m_sessionText), m_proactor.get(), L"",
                         args.m_ownTcpPort, bound)) {
            args.m_ownTcpPort = bound;
            m_listenPort = bound;
            m_channels.push_back(server);
        }
    }
    args.m_ownInnerAddresses = GetLocalIp();
    m_args = args;
    // Only the starting sender uses this timer. The other side makes its request from
    // OnTcpRelayConnectedOK, once its own relay connection stands.
    if (_bStartAsSender && (type & 2))
        After(acceptingSide ? kRelayStartAccepting : kRelayStartOffering,
              &CP2PTransport::OnStartSelectTcpRelayChannel);
    // Started whatever channels were opened, so the race has an end even if none of them reports
    // anything. It does nothing when a channel has been selected by then.
    After((type & 3) ? (_bStartAsSender ? kSelectAsSender : kSelectAsAnswerer) : kSelectNoChannel,
          &CP2PTransport::OnSelectingChannelTimeOut);
    // Still under the lock that was held while the server opened: an early connection waits in
    // OnChannelConnected and then finds the selecting state, without which it would not be chosen.
    m_state = StateSelecting;
    return true;
}

bool CP2PTransport::StartClients(const CP2PTransportArgs& args) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_state == StateGivenUp || m_state == StateClosed) {
        // Released first because the time-out path calls outside handlers. When given up, it hands
        // over sessions added since; when closed, it does nothing.
        lock.unlock();
        OnSelectingChannelTimeOut();
        return false;
    }
    // Before StartServers there is no race to join, and after a selection none is needed; neither
    // counts as a failure.
    if (m_state != StateSelecting) return true;
    m_args = args;
    if (m_host->GetShareContentType() & 1) {
        std::vector<CP2PTcpClientChannel::Candidate> candidates;
        // All inner addresses of the peer share its one TCP port, and a single client channel
        // tries them all.
        for (const auto& a : args.m_peerInnerAddresses)
            candidates.emplace_back(a, args.m_peerTcpPort);
        auto client = std::make_shared<CP2PTcpClientChannel>();
        client->SetNotifyHandler(this);
        // Opened and listed under one lock: a connection made at once has to wait in
        // OnChannelConnected until the channel is in m_channels, where its shared pointer is
        // looked up.
        if (client->Open(_bStartAsSender, Utf8(m_sessionText), m_proactor.get(), candidates))
            m_channels.push_back(client);
    }
    return true;
}

bool CP2PTransport::StartRelays(const std::wstring& relayAddress, std::uint16_t relayPort,
                                const std::wstring& credential,
                                const qzprotocol::TProxySetting& proxy) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_state == StateGivenUp || m_state == StateClosed) return false;
    // The race may have been decided while the relay address was being fetched; the relay is then
    // not opened and the call still succeeds.
    if (m_state != StateSelecting) return true;
    auto relay = std::make_shared<CP2PTcpRelayChannel>();
    relay->SetNotifyHandler(this);
    // File size, service id and session text come from the fields StartServers filled, which is
    // why the relay can join only after it.
    if (relay->Open(_bStartAsSender, Utf8(m_sessionText), m_fileSizeLow, m_ownServiceId,
                    m_proactor.get(), relayAddress + L":" + std::to_wstring(relayPort), credential,
                    proxy))
        m_channels.push_back(relay);
    return true;
}

bool CP2PTransport::SetRemoteTcpRelayReady(std::function<void()> sendAnswer) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // While the race runs the answer is held here, until OnChannelSelected_M sends it for a
    // winning relay or the time-out releases it. In other states it goes out at once, below.
    m_pendingReadyAnswer = std::move(sendAnswer);
    if (m_state == StateSelecting) {
        for (auto& c : m_channels) {
            if (c->GetTransferType() == FileTransferTcpRelay) {
                // Among the channel classes only CP2PTcpRelayChannel reports this transfer type,
                // so the cast needs no runtime check.
                static_cast<CP2PTcpRelayChannel*>(c.get())->SetRemoteReadyOK();
                break;
            }
        }
        return true;
    }
    // Copied because the answer runs without the lock and the state may have changed by the time
    // it returns.
    const int state = m_state;
    std::function<void()> answer = std::move(m_pendingReadyAnswer);
    // A moved-from std::function has no specified content, so it is emptied explicitly; otherwise
    // the same answer might be sent again.
    m_pendingReadyAnswer = nullptr;
    lock.unlock();
    if (answer) answer();
    return state != StateGivenUp && state != StateClosed;
}

bool CP2PTransport::SetRemoteTcpRelayReadyCallback() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // After OnChannelConnected has made its choice the list is empty, so the loop finds nothing
    // and the call just reports success.
    if (m_state == StateSelecting || m_state == StateSelected) {
        for (auto& c : m_channels) {
            if (c->GetTransferType() == FileTransferTcpRelay) {
                static_cast<CP2PTcpRelayChannel*>(c.get())->SetRemoteReadyOK();
                break;
            }
        }
        return true;
    }
    return m_state != StateGivenUp && m_state != StateClosed;
}

CP2PTransportArgs CP2PTransport::GetTransportArgs(bool lock) {
    // Without the lock the caller must already hold m_mutex or be sure that nobody else writes,
    // because the copied arguments include an address list.
    if (!lock) return m_args;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_args;
}

void CP2PTransport::SetTransportArgs(const CP2PTransportArgs& args, bool lock) {
    if (!lock) {
        m_args = args;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_args = args;
}

int CP2PTransport::GetState(bool lock) {
    if (!lock) return m_state;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_state;
}

void CP2PTransport::SetState(int state, bool lock) {
    if (!lock) {
        m_state = state;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_state = state;
}

std::uint16_t CP2PTransport::ListeningPort() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_listenPort;
}

void CP2PTransport::RemoveShareContent(const std::wstring& shareContentId) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if ((*it)->GetShareState().shareContentId == shareContentId) {
            // Erasing makes the iterator invalid, so the loop must end right here.
            m_sessions.erase(it);
            break;
        }
    }
    if (!m_sessions.empty()) return;
    const bool over = m_state == StateGivenUp || m_state == StateClosed;
    lock.unlock();
    // A transport that is over closes after 100 ms, a working one after 300 s. AsyncClose looks at
    // the sessions again when the timer fires, so a file added meanwhile keeps the transport open.
    After(over ? std::chrono::milliseconds(kCloseSoon) : kKeepForNextFile,
          &CP2PTransport::AsyncClose);
}

void CP2PTransport::OnStartSelectTcpRelayChannel() {
    std::wstring text;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The timer also fires after the race has been decided, when a relay is no longer wanted.
        if (m_state != StateSelecting) return;
        text = m_sessionText;
    }
    // The text was copied under the lock so that the handler can run without it and call back into
    // this transport.
    m_startTryTcpRelay(m_callId, text);
}

void CP2PTransport::OnTcpRelayConnectedOK(CP2PChannel* channel) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The side that starts as sender stops here, because its relay request comes from the
        // timer set in StartServers.
        if (m_state != StateSelecting || channel->GetTransferType() != FileTransferTcpRelay ||
            _bStartAsSender)
            return;
    }
    // Tells the peer, through the manager, that this side's relay connection is ready.
    OnMain(&CP2PTransport::OnStartSelectTcpRelayChannel);
}

void CP2PTransport::TakePendingAnswer() {
    std::function<void()> answer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Taken and cleared under one lock, so two threads cannot both send the same answer.
        answer = std::move(m_pendingReadyAnswer);
        m_pendingReadyAnswer = nullptr;
    }
    if (answer) answer();
}

void CP2PTransport::OnChannelConnected(CP2PChannel* channel) {
    bool selected = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_state == StateClosed) return;
        // The test and the change of state share one lock, so one channel wins. A channel that
        // connects later finds StateSelected and cannot replace it.
        if (m_state == StateSelecting) {
            m_state = StateSelected;
            // The callback brings a raw pointer; the matching list entry supplies the shared
            // pointer that keeps the winner alive once the list is cleared.
            for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
                if (it->get() == channel) {
                    _selectedChannel = *it;
                    break;
                }
            }
            for (auto& c : m_channels)
                if (c != _selectedChannel) c->Close();
            m_channels.clear();
            if (_selectedChannel) {
                const EFileTransferType type = _selectedChannel->GetTransferType();
                std::weak_ptr<CP2PTransport> weak = weak_from_this();
                // OnMain takes methods without arguments, so this call is queued by hand. The type
                // is copied because the selected channel may be gone when the main queue runs.
                m_host->QueueMain([weak, type]() {
                    auto self = weak.lock();
                    if (self && IsTransportExist(self.get())) self->OnChannelSelected_M(type);
                });
            }
        }
        selected = _selectedChannel != nullptr;
    }
    if (selected) {
        // Sessions that were ready during the race have been waiting for this: the first batch
        // starts here, later ones follow from OnChannelWriteReady.
        DoSendShareContentData_Worker();
    } else {
        ClientLogger::BizError(L"_selectedChannel.get == NULL OnChannelConnected");
    }
}

void CP2PTransport::OnChannelSelected_M(EFileTransferType type) {
    std::function<void()> answer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The state is tested again because the channel may have failed between the selection and
        // this queued call.
        if (m_state == StateSelected && type == FileTransferTcpRelay && _bStartAsSender &&
            m_pendingReadyAnswer) {
            answer = std::move(m_pendingReadyAnswer);
            m_pendingReadyAnswer = nullptr;
        }
    }
    if (answer) answer();
}

void CP2PTransport::SelectedChannelFailed() {
    // Callers hold m_mutex. The new state stops both data workers and lets
    // OnSelectingChannelTimeOut through, which turns back in StateSelected.
    m_state = StateGivenUp;
    std::weak_ptr<CP2PTransport> weak = weak_from_this();
    // The timer is the main thread's: start it there.
    m_host->QueueMain([weak]() {
        auto self = weak.lock();
        if (self && IsTransportExist(self.get()))
            self->After(kGiveUpAfterFailure, &CP2PTransport::OnSelectingChannelTimeOut);
    });
}

void CP2PTransport::OnChannelErrorOccured(CP2PChannel* channel, int, std::uint32_t) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Candidates that fail during the race are ignored; only the selected one matters.
    if (m_state != StateSelected || channel != _selectedChannel.get()) return;
    SelectedChannelFailed();
}

// The more flag is left as it came: the worker sends the next batch itself through SendData.
void CP2PTransport::OnChannelWriteReady(CP2PChannel*, bool&) { DoSendShareContentData_Worker(); }

void CP2PTransport::OnChannelReceivedData(CP2PChannel* channel, std::string& buffer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Bytes from a channel that was not selected are left in its buffer unread.
    if (buffer.empty() || channel != _selectedChannel.get()) return;
    DoReceivedShareContentData_Worker(buffer);
}

void CP2PTransport::OnChannelGetShareContentCount(std::uint32_t& sending,
                                                  std::uint32_t& receiving) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sending = receiving = 0;
    // Session type 0 sends and type 1 receives; a share counts only while it is in its transfer
    // state, so waiting and finished ones are left out.
    for (auto& s : m_sessions) {
        if (s->GetFileSessionType() == 0 &&
            s->GetTransState(true) == IP2PShareSession::SenderSendingState)
            ++sending;
        if (s->GetFileSessionType() == 1 &&
            s->GetTransState(true) == IP2PShareSession::ReceiverReceivingState)
            ++receiving;
    }
}

void CP2PTransport::DoSendShareContentData_Worker() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (;;) {
        if (m_state != StateSelected) return;
        std::string batch;
        batch.reserve(kBatchReserve);
        // Round by round, one package per sending session each, until the batch is full: one
        // socket write per batch, so small batches would leave the connection idle between
        // writes.
        for (bool added = true; added && batch.size() + kPackageReserve <= kBatchReserve;) {
            added = false;
            for (auto& s : m_sessions) {
                // Tested again for each session, because one round can add several packages.
                if (batch.size() + kPackageReserve > kBatchReserve) break;
                if (s->GetFileSessionType() != 0 ||
                    s->GetTransState(true) != IP2PShareSession::SenderSendingState)
                    continue;
                const IP2PShareSession::TShareState share = s->GetShareState();
                if (share.convertedToRelay) continue;
                if (!_selectedChannel) {
                    ClientLogger::BizError(
                        L"_selectedChannel.get == NULL DoSendShareContentData_Worker");
                    continue;
                }
                // A completed size beyond the file (a peer's resume offset) would wrap around.
                if (share.completedSize >= share.fileSize) continue;
                const std::uint64_t left = share.fileSize - share.completedSize;
                // With 70000 bytes left the packages carry 32768, 32768 and 4464 bytes. The
                // completed size is fetched anew each round, so progress depends on ReadFileData
                // moving it forward.
                const std::uint32_t n =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(left, p2p::MaxDataPayload));
                const std::size_t at = batch.size();
                // Holds the place of the header, whose length field is known only after the read;
                // the offset in at marks where this package begins.
                batch.append(p2p::DataPackageHeaderLength, '\0');
                if (!s->ReadFileData(batch, n, _selectedChannel->GetTransferType()) ||
                    batch.size() <= at + p2p::DataPackageHeaderLength) {
                    // A failed or empty read is cut back to the package's start, so no header goes
                    // out without a payload. It does not set added, so a round of such reads ends
                    // the filling.
                    batch.resize(at);
                    continue;
                }
                // The length comes from the bytes really read, which may be fewer than asked for,
                // and the id is this session's own, not the one the channel negotiated with.
                batch.replace(at, p2p::DataPackageHeaderLength,
                              p2p::BuildDataHeader(
                                  Utf8(s->GetSessionId()),
                                  std::uint32_t(batch.size() - at - p2p::DataPackageHeaderLength)));
                added = true;
            }
        }
        if (batch.empty() || !_selectedChannel) return;
        // After −1 the channel takes nothing more; after a positive count a write is under way,
        // and OnChannelWriteReady comes back here when it has drained.
        if (_selectedChannel->SendData(batch) != 0) return;
    }
}

void CP2PTransport::DoReceivedShareContentData_Worker(std::string& buffer) {
    if (m_state != StateSelected) return;
    // Counts the bytes of the packages handled so far, so the buffer is shifted once at the end
    // and not after each package.
    std::size_t used = 0;
    for (;;) {
        std::uint32_t length = 0;
        std::string text;
        const p2p::EDataParse r =
            p2p::ParseDataPackage(std::string_view(buffer).substr(used), length, text);
        // The incomplete package stays at the front of the buffer and is looked at again when more
        // bytes arrive.
        if (r == p2p::EDataParse::NeedMore) break;
        if (r == p2p::EDataParse::Invalid) {
            // Not a package of ours: stop reading this channel instead of waiting on a length
            // nobody will fill.
            ClientLogger::BizError(L"DoReceivedShareContentData_Worker invalid package");
            buffer.clear();
            used = 0;
            // Abort makes the channel ignore further events at once; the call after it starts the
            // way to the HTTP handover, one second later.
            _selectedChannel->Abort();
            SelectedChannelFailed();
            return;
        }
        const std::string payload = buffer.substr(used + p2p::DataPackageHeaderLength, length);
        // Carries nothing but the identifier, in the form SessionMatches takes, so that ids are
        // compared as GUID bytes and letter case does not matter.
        CP2PChannelProtocolHeader header(p2p::DataPackageHeaderLength);
        header.setSessionID(text);
        for (auto& s : m_sessions) {
            if (s->GetFileSessionType() != 1 ||
                s->GetTransState(true) != IP2PShareSession::ReceiverReceivingState)
                continue;
            if (s->GetShareState().convertedToRelay) continue;
            if (!p2p::SessionMatches(header, Utf8(s->GetSessionId()))) continue;
            // After one failed write a session gets no further payloads, as the file would have a
            // gap, and OnPeerWriteFailed is not repeated for each package.
            if (std::find(m_failedWriters.begin(), m_failedWriters.end(), s.get()) !=
                m_failedWriters.end())
                continue;
            if (!s->WriteFileData(payload, _selectedChannel->GetTransferType())) {
                ClientLogger::BizError(L"WriteFileData ERROR DoReceivedShareContentData_Worker");
                m_failedWriters.push_back(s.get());
                s->OnPeerWriteFailed();
            }
        }
        // A payload of 1000 bytes moves the position by 1040. This also happens when no session
        // took the payload, which is then dropped.
        used += p2p::DataPackageHeaderLength + length;
    }
    buffer.erase(0, used);
}

void CP2PTransport::OnSelectingChannelTimeOut() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Closed too: the race's own time-out outlives a Close and must not hand shares over
        // that have already ended.
        if (m_state == StateSelected || m_state == StateClosed) return;
    }
    // Sent before giving up, because OnChannelSelected_M releases a held answer only in
    // StateSelected.
    TakePendingAnswer();
    DoConvertToHttpRelay();
}

void CP2PTransport::DoConvertToHttpRelay() {
    std::vector<std::wstring> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_state == StateClosed) return;
        m_state = StateGivenUp;
        // Ids are collected and the list emptied under one lock. The race timer and the failure
        // timer can both arrive here, and the second finds no ids and does not hand the shares
        // over again.
        for (auto& s : m_sessions) ids.push_back(s->GetShareState().shareContentId);
        m_sessions.clear();
    }
    if (!ids.empty()) m_convertToHttpRelay(m_callId, ids);
    After(kCloseSoon, &CP2PTransport::AsyncClose);
}

void CP2PTransport::AsyncClose() {
    {
        // The lock ends with this block because Close calls the closed handler, which must not run
        // while m_mutex is held.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_sessions.empty()) return;
    }
    Close();
}

void CP2PTransport::Close() {
    // The closed handler may drop the last reference to this transport.
    std::shared_ptr<CP2PTransport> self = shared_from_this();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A repeated Close stops here, so the closed handler is not called again.
        if (m_state == StateClosed) return;
        m_state = StateClosed;
        for (auto& c : m_channels) c->Close();
        m_channels.clear();
        ClientLogger::BizInfo(L"_selectedChannel Closed");
        if (_selectedChannel) _selectedChannel->Close();
        _selectedChannel.reset();
    }
    // Comes last and outside the lock: no member is used after the handler returns, and self keeps
    // the mutex and the rest alive until then.
    m_transportClosed(m_callId);
}

std::vector<std::wstring> CP2PTransport::GetLocalIp() {
    // The interfaces themselves: resolving the host name gives 127.0.1.1 on many systems,
    // which no peer can reach.
    std::vector<std::wstring> out;
    // Loopback addresses are set aside and returned only when no other IPv4 address is up; two
    // clients on the same machine can still meet through them.
    std::vector<std::wstring> loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read. Other families and interfaces that are down are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        // A dotted address is plain ASCII, so widening it character by character is enough.
        std::wstring w(text, text + std::char_traits<char>::length(text));
        ((i->ifa_flags & IFF_LOOPBACK) ? loopback : out).push_back(w);
    }
    // The list belongs to this function after getifaddrs succeeds; the addresses were copied as
    // text, so nothing refers to it any more.
    freeifaddrs(list);
    if (out.empty()) out = loopback;
    return out;
}

}  // namespace qzbiz
