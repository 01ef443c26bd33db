/*
 * Carries a share's bytes over one TCP stream, reached by racing connects to several candidates,
 * by listening for the peer, or through a relay server, possibly behind an HTTP proxy. Open starts
 * the connection; stream callbacks then move the state from connecting through negotiating to
 * connected, and the owner hears of success, failure, received bytes and room to write. The base
 * class holds the buffers, the closing and the peer handshake, which the relay replaces with its
 * own. Once m_aborted is set, callbacks and sends turn back at their first check.
 */
#include "qzbiz/share/P2PChannel.h"

#include <new>

#include "qzbiz/share/P2PChannelProtocolHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

using qzsys::ClientLogger;
using qzsys::CTcp;

namespace {

std::wstring Flag(bool value) { return value ? L"1" : L"0"; }

std::wstring Text(const wchar_t* prefix, const wchar_t* rest, bool flag) {
    return std::wstring(prefix) + rest + Flag(flag);
}

std::string Utf8(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

}  // namespace

// ---- base ----------------------------------------------------------------------------------

CP2PChannel::~CP2PChannel() {
    // No callback can be running: the streams hold this channel only for a callback's length.
    m_aborted = true;
}

// Returns the number of bytes handed to the stream, 0 when none have gone out yet, or -1 when the
// channel is aborted or the stream refuses them.
int CP2PChannel::SendData(const std::string& bytes) {
    if (m_aborted) return -1;
    return AsyncSendPackage(bytes, false);
}

void CP2PChannel::Abort() { m_aborted = true; }

void CP2PChannel::Close() {
    m_aborted = true;
    qzsys::proactor::tcp_proactor* proactor = m_proactor.load();
    if (!proactor) return;
    // Inside a proactor callback the release happens at once, so a callback that calls its owner
    // must expect the streams to be gone when the owner returns.
    if (proactor->running_in_this_thread()) {
        DoClose();
        return;
    }
    // The streams and buffers are the proactor thread's: let them go there. Until then the
    // aborted flag keeps every event and send away.
    std::shared_ptr<CP2PChannel> self = shared_from_this();
    // The captured pointer keeps the channel alive until the release has run, even if the owner
    // drops it right after Close.
    proactor->post([self]() { self->DoClose(); });
}

void CP2PChannel::DoClose() {
    // A null proactor means the channel was never opened or is already released, so a second Close
    // ends here.
    if (!m_proactor.load()) return;
    // The streams go before m_proactor is cleared, because the server channel still needs it to
    // stop its listener.
    ReleaseStreams(true);
    m_proactor = nullptr;
    m_state = StateIdle;
    m_receiveBuffer.clear();
    m_sendBuffer.clear();
}

bool CP2PChannel::IsConnected() const { return m_state == StateConnected; }

int CP2PChannel::AsyncSendPackage(const std::string& bytes, bool askForMore) {
    if (m_aborted) return -1;
    try {
        m_sendBuffer.append(bytes);
    } catch (const std::bad_alloc&) {
        // Running out of memory reaches the owner as a send error; the 0 returned here does not
        // show it.
        Fail(ChannelErrorSend);
        return 0;
    }
    if (m_state == StateNegotiating || m_state == StateConnected) return TrySend(askForMore);
    return 0;
}

// Hands the whole buffer to the stream in one call and empties it whatever the outcome, so refused
// bytes are not tried again. A buffer of 40 bytes returns 40 whether the stream started or queued
// them. askForMore counts only when the buffer is empty.
int CP2PChannel::TrySend(bool askForMore) {
    CTcp* stream = ActiveStream();
    if (m_aborted || !stream) {
        m_sendBuffer.clear();
        return -1;
    }
    if (!m_sendBuffer.empty()) {
        const int r = stream->send(m_sendBuffer);
        const int n = static_cast<int>(m_sendBuffer.size());
        m_sendBuffer.clear();
        return (r == CTcp::kSendStarted || r == CTcp::kSendQueued) ? n : -1;
    }
    if (askForMore && m_state == StateConnected && m_owner) {
        bool more = false;
        m_owner->OnChannelWriteReady(this, more);
    }
    return 0;
}

// A write event is the cue for the owner to supply its next piece. Events during the handshake are
// ignored, so no file data is asked for before both sides have agreed.
void CP2PChannel::on_write(CTcp* stream) {
    if (m_aborted || stream != ActiveStream() || m_state != StateConnected) return;
    bool more = false;
    if (m_owner) m_owner->OnChannelWriteReady(this, more);
}

// The share role, not who dialled, decides who speaks first: the sending side writes the negotiate
// packet, the receiving side waits for it.
void CP2PChannel::StartNegotiating() {
    m_state = StateNegotiating;
    if (_bStartAsSender) AsyncSendPackage(p2p::BuildNegotiate(m_sessionText), true);
}

// False means a packet that failed its check. Too few bytes return true with the state unchanged,
// and the caller simply waits for the next read.
bool CP2PChannel::ParseNegotiating() {
    const std::size_t need = _bStartAsSender ? p2p::NegotiateReplyLength : p2p::NegotiateLength;
    if (m_receiveBuffer.size() < need) return true;
    const std::string packet = m_receiveBuffer.substr(0, need);
    // Only the handshake packet is removed. If 10 bytes of data arrive right behind it, they stay
    // in the buffer for Deliver.
    m_receiveBuffer.erase(0, need);
    const bool ok = _bStartAsSender ? p2p::CheckNegotiateReply(packet, m_sessionText)
                                    : p2p::CheckNegotiate(packet, m_sessionText);
    if (!ok) {
        ClientLogger::BizDebug(Text(
            Name(), L"::ParseNegotiating_Worker failed! , _bStartAsSender = ", _bStartAsSender));
        return false;
    }
    // The reply must go out before the owner is told; otherwise the owner's first bytes could
    // overtake it and the sending side would check them as the reply.
    if (!_bStartAsSender) AsyncSendPackage(p2p::BuildNegotiateReply(m_sessionText), true);
    ClientLogger::BizDebug(
        Text(Name(), L"::ParseNegotiating_Worker ok! , _bStartAsSender = ", _bStartAsSender));
    m_state = StateConnected;
    if (m_owner) m_owner->OnChannelConnected(this);
    return true;
}

// The state changes before the callback, so the owner already finds IsConnected false. The streams
// are not released here; that is left to Close.
void CP2PChannel::Fail(int errorType) {
    m_state = StateFailed;
    if (m_owner) m_owner->OnChannelErrorOccured(this, errorType, 0);
}

// Passes the whole receive buffer up and does not clear it here: bytes still in it afterwards are
// offered again together with the next read.
void CP2PChannel::Deliver() {
    if (m_state == StateConnected && !m_receiveBuffer.empty() && m_owner && !m_aborted)
        m_owner->OnChannelReceivedData(this, m_receiveBuffer);
}

// ---- client --------------------------------------------------------------------------------

bool CP2PTcpClientChannel::Open(bool startAsSender, const std::string& sessionText,
                                qzsys::proactor::tcp_proactor* proactor,
                                const std::vector<Candidate>& candidates) {
    _bStartAsSender = startAsSender;
    m_sessionText = sessionText;
    m_state = StateOpening;
    if (!proactor) return false;
    m_proactor = proactor;
    m_state = StateConnecting;
    // Streams are made here and handed to the proactor thread, which alone touches the map.
    std::vector<std::pair<std::shared_ptr<CTcp>, Candidate>> streams;
    for (const Candidate& c : candidates) {
        auto stream = std::make_shared<CTcp>();
        stream->set_notify(SinkOf());
        streams.emplace_back(stream, c);
    }
    std::shared_ptr<CP2PChannel> self = shared_from_this();
    proactor->post([this, self, streams, proactor]() {
        // Close may come between Open and this task; then no connect is started.
        if (m_aborted || m_proactor.load() != proactor) return;
        for (const auto& s : streams) {
            // The entry is made before connect because on_connect and on_error look an attempt up
            // by its stream pointer.
            m_attempts[s.first.get()] = s;
            proactor->connect(Utf8(s.second.first), std::to_string(s.second.second), s.first);
        }
    });
    return true;
}

// The first stream to connect wins and moves from m_attempts to m_chosen. If the second of three
// candidates wins, the other two stay in the map until they fail or the channel is released, and a
// late connect of theirs is turned away here.
void CP2PTcpClientChannel::on_connect(CTcp* stream) {
    if (m_aborted || m_state != StateConnecting || m_chosen) return;
    auto it = m_attempts.find(stream);
    if (it == m_attempts.end()) return;
    m_chosen = it->second.first;
    m_attempts.erase(it);
    ClientLogger::BizDebug(
        Text(L"CP2PTcpClientChannel Connect OK! , _bStartAsSender = ", L"", _bStartAsSender));
    StartNegotiating();
}

void CP2PTcpClientChannel::on_read(CTcp* stream, const std::string& bytes) {
    if (m_aborted || !m_chosen || stream != m_chosen.get()) return;
    m_receiveBuffer.append(bytes);
    if (m_state == StateNegotiating && !ParseNegotiating()) {
        Fail(ChannelErrorNegotiation);
        return;
    }
    // Runs in the same call as a completed handshake, so data that arrived with it is not left
    // waiting for another read. While negotiation goes on, it does nothing.
    Deliver();
}

void CP2PTcpClientChannel::on_write(CTcp* stream) { CP2PChannel::on_write(stream); }

void CP2PTcpClientChannel::on_error(CTcp* stream, const boost::system::error_code&) {
    if (m_aborted) return;
    if (m_chosen && stream == m_chosen.get()) {
        m_chosen->set_notify(nullptr);
        m_chosen.reset();
    } else if (!m_chosen) {
        // During the race an attempt that fails simply leaves it; the selection time-out
        // ends a race in which nothing connects.
        return;
    } else {
        // A losing attempt that fails after the choice is only forgotten; m_chosen is still set,
        // so the check below reports nothing.
        auto it = m_attempts.find(stream);
        if (it != m_attempts.end()) {
            it->second.first->set_notify(nullptr);
            m_attempts.erase(it);
        }
    }
    if (!m_chosen && m_attempts.empty()) Fail(ChannelErrorSocket);
}

void CP2PTcpClientChannel::ReleaseStreams(bool) {
    auto release = [](const std::shared_ptr<CTcp>& s) {
        // Detaching comes first, so that an event raised by the close cannot come back into this
        // channel.
        s->set_notify(nullptr);
        s->close();
    };
    if (m_chosen) release(m_chosen);
    m_chosen.reset();
    for (auto& a : m_attempts) release(a.second.first);
    m_attempts.clear();
}

// ---- server --------------------------------------------------------------------------------

bool CP2PTcpServerChannel::Open(bool startAsSender, const std::string& sessionText,
                                qzsys::proactor::tcp_proactor* proactor,
                                const std::wstring& localAddress, std::uint16_t port,
                                std::uint16_t& boundPort) {
    _bStartAsSender = startAsSender;
    m_sessionText = sessionText;
    m_state = StateOpening;
    if (!proactor) return false;
    // Starts as the requested port; its value after start_listen is what the caller receives and
    // what stop_listen is later given.
    std::uint16_t bound = port;
    try {
        m_listen = proactor->start_listen<CTcp>(
            bound, localAddress.empty() ? std::string("0.0.0.0") : Utf8(localAddress));
    } catch (const std::exception&) {
        // A listen that fails is reported by the return value alone; the owner gets no error
        // callback.
        m_state = StateFailed;
        return false;
    }
    m_listen->set_notify(SinkOf());
    m_port = bound;
    boundPort = bound;
    m_proactor = proactor;
    m_state = StateConnecting;
    return true;
}

void CP2PTcpServerChannel::on_accept(std::shared_ptr<CTcp> stream) {
    if (m_aborted) return;
    // The proactor hands over its first peer only, on the listening owner itself.
    m_peer = std::move(stream);
    m_peer->set_notify(SinkOf());
    ClientLogger::BizDebug(
        Text(L"CP2PTcpServerChannel Accept OK! , _bStartAsSender = ", L"", _bStartAsSender));
    StartNegotiating();
}

void CP2PTcpServerChannel::on_read(CTcp* stream, const std::string& bytes) {
    if (m_aborted || !m_peer || stream != m_peer.get()) return;
    m_receiveBuffer.append(bytes);
    if (m_state == StateNegotiating && !ParseNegotiating()) {
        Fail(ChannelErrorNegotiation);
        return;
    }
    Deliver();
}

void CP2PTcpServerChannel::on_write(CTcp* stream) { CP2PChannel::on_write(stream); }

void CP2PTcpServerChannel::on_error(CTcp* stream, const boost::system::error_code&) {
    if (m_aborted) return;
    if (m_peer && stream == m_peer.get()) {
        m_peer->set_notify(nullptr);
        m_peer.reset();
        Fail(ChannelErrorSocket);
        return;
    }
    // Losing the listener alone changes no state and is not reported; an accepted peer carries on
    // without it.
    if (m_listen && stream == m_listen.get()) {
        m_listen->set_notify(nullptr);
        m_listen.reset();
    }
}

void CP2PTcpServerChannel::ReleaseStreams(bool closing) {
    for (auto* s : {&m_peer, &m_listen}) {
        if (*s) {
            (*s)->set_notify(nullptr);
            (*s)->close();
            s->reset();
        }
    }
    // Only from Close, on the proactor thread: a destructor may run while the proactor goes.
    if (qzsys::proactor::tcp_proactor* p = m_proactor.load(); p && closing) p->stop_listen(m_port);
}

// ---- relay ---------------------------------------------------------------------------------

bool CP2PTcpRelayChannel::Open(bool startAsSender, const std::string& sessionText,
                               std::uint32_t fileSizeLow, const std::wstring& ownServiceId,
                               qzsys::proactor::tcp_proactor* proactor,
                               const std::wstring& relayAddress, const std::wstring& credential,
                               const qzprotocol::TProxySetting& proxy) {
    _bStartAsSender = startAsSender;
    m_sessionText = sessionText;
    m_fileSizeLow = fileSizeLow;
    m_ownServiceId = Utf8(ownServiceId);
    m_credential = Utf8(credential);
    m_proxy = proxy;
    m_state = StateOpening;
    if (!proactor) return false;
    // Splits at the first colon: "host:80" gives the host "host" and the port "80". Without a
    // colon a proxy is required, and m_relayPort keeps the value it already had.
    const std::size_t colon = relayAddress.find(L':');
    if (colon == std::wstring::npos) {
        if (!proxy.m_useFlag) {
            ClientLogger::BizError(L"tcp relay server address error");
            return false;
        }
        m_relayHost = Utf8(relayAddress);
    } else {
        m_relayHost = Utf8(relayAddress.substr(0, colon));
        m_relayPort = Utf8(relayAddress.substr(colon + 1));
    }
    std::string host = m_relayHost;
    std::string port = m_relayPort;
    // With a proxy the socket goes to the proxy, while m_relayHost and m_relayPort are kept for
    // the CONNECT request.
    if (proxy.m_useFlag) {
        host = Utf8(proxy.m_host);
        port = std::to_string(static_cast<std::uint16_t>(proxy.m_port));
    }
    m_proactor = proactor;
    m_stream = std::make_shared<CTcp>();
    m_stream->set_notify(SinkOf());
    // Stream and state are set before connect, because on_connect turns away another stream or
    // another state.
    m_state = StateConnecting;
    proactor->connect(host, port, m_stream);
    ClientLogger::BizDebug(L"tcp relay start connect",
                           qzsys::txtutil::convert_utf8_to_wcs_lenient(host + ":" + port));
    return true;
}

bool CP2PTcpRelayChannel::IsConnected() const {
    return m_state == StateConnected && m_relayAnswered && m_remoteReady;
}

void CP2PTcpRelayChannel::on_connect(CTcp* stream) {
    if (m_aborted || m_state != StateConnecting || stream != m_stream.get()) return;
    ClientLogger::BizDebug(L"CP2PTcpRelayChannel Connect OK! , _bStartAsSender = ",
                           Flag(_bStartAsSender));
    if (!m_proxy.m_useFlag) {
        StartRelayNegotiating();
        return;
    }
    // Type 0 asks with HTTP/1.1 and type 1 with HTTP/1.0. For other types nothing is sent and the
    // state stays StateConnecting.
    if (m_proxy.m_proxyType != 0 && m_proxy.m_proxyType != 1) return;
    const std::string target = m_relayHost + ":" + m_relayPort;
    std::string request = "CONNECT " + target +
                          (m_proxy.m_proxyType == 0 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n") +
                          "Host: " + m_relayHost + "\r\n" + "Content-Length: 0\r\n" +
                          "Proxy-Connection: Keep-Alive\r\n" + "Pragma: no-cache\r\n";
    if (!m_proxy.m_user.empty()) {
        // Basic credentials are the base64 form of "user:password"; user "a" with password "b"
        // gives "YTpi".
        request += "Proxy-Authorization: Basic " +
                   qzsys::txtutil::convert_to_base64(Utf8(m_proxy.m_user) + ":" +
                                                     Utf8(m_proxy.m_password)) +
                   "\r\n";
    }
    request += "\r\n";
    // The state stays StateConnecting, which is how on_read knows that the next bytes are the
    // proxy's answer and not the relay's.
    m_stream->send(request);
}

// Unlike the handshake between peers, both roles send a hello here, since each side has to
// introduce itself to the relay.
void CP2PTcpRelayChannel::StartRelayNegotiating() {
    ClientLogger::BizDebug(
        L"CP2PTcpRelayChannel::StartNegotiating_Worker Call! , _bStartAsSender = ",
        Flag(_bStartAsSender));
    if (m_aborted) return;
    m_state = StateNegotiating;
    std::string hello;
    // A credential that is no pair of numbers sends nothing: the selection time-out covers it.
    if (p2p::BuildRelayHello(m_sessionText, m_fileSizeLow, m_ownServiceId, m_credential, hello))
        AsyncSendPackage(hello, true);
}

// Bytes that followed the relay's reply were held back while the peer was not ready, as Deliver
// demands StateConnected. They are handed over now, after the owner has learned of the connection.
void CP2PTcpRelayChannel::Connected() {
    m_state = StateConnected;
    if (m_owner) m_owner->OnChannelConnected(this);
    Deliver();
}

void CP2PTcpRelayChannel::on_read(CTcp* stream, const std::string& bytes) {
    if (m_aborted || stream != m_stream.get()) return;
    m_receiveBuffer.append(bytes);
    if (m_state == StateConnecting && m_proxy.m_useFlag) {
        // Twelve characters are just enough for the version and status code, as in "HTTP/1.1 200".
        if (m_receiveBuffer.size() < 12) return;
        const std::string status = m_receiveBuffer.substr(0, 12);
        const std::size_t end = m_receiveBuffer.find("\r\n\r\n");
        // Anything but a 200 (a 407 among them) changes nothing: the time-out ends the try.
        if ((status != "HTTP/1.0 200" && status != "HTTP/1.1 200") || end == std::string::npos)
            return;
        // Drops the proxy's header with its closing blank line; whatever follows stays in the
        // buffer for the relay's reply.
        m_receiveBuffer.erase(0, end + 4);
        StartRelayNegotiating();
    }
    if (m_state == StateNegotiating && !m_relayAnswered) {
        if (m_receiveBuffer.size() < p2p::RelayReplyLength) return;
        const std::string reply = m_receiveBuffer.substr(0, p2p::RelayReplyLength);
        m_receiveBuffer.erase(0, p2p::RelayReplyLength);
        if (!p2p::CheckRelayReply(reply)) {
            ClientLogger::BizDebug(
                L"CP2PTcpRelayChannel::::ParseNegotiating_Worker failed! , _bStartAsSender = ",
                Flag(_bStartAsSender));
            Fail(ChannelErrorNegotiation);
            return;
        }
        ClientLogger::BizDebug(
            L"CP2PTcpRelayChannel::ParseNegotiating_Worker ok! , _bStartAsSender = ",
            Flag(_bStartAsSender));
        m_relayAnswered = true;
        if (m_owner) m_owner->OnTcpRelayConnectedOK(this);
        // The owner may have closed the channel inside the callback, which also releases the
        // stream.
        if (m_aborted) return;
        // The relay's reply and the peer's readiness may come in either order, and the later one
        // completes the connection: here when readiness came first, in AsyncSetRemoteReadyOK when
        // the reply did.
        if (m_remoteReady) Connected();
        return;
    }
    Deliver();
}

void CP2PTcpRelayChannel::SetRemoteReadyOK() {
    ClientLogger::BizDebug(L"CP2PTcpRelayChannel::SetRemoteReadyOK() Call! _bStartAsSender = ",
                           Flag(_bStartAsSender));
    qzsys::proactor::tcp_proactor* proactor = m_proactor.load();
    if (!proactor) return;
    // A weak pointer, so that a queued notice does not keep a dropped channel alive. The post
    // brings the flag change onto the thread that runs on_read, so the two cannot interleave.
    std::weak_ptr<CP2PChannel> weak = shared_from_this();
    proactor->post([weak]() {
        if (auto self = weak.lock())
            static_cast<CP2PTcpRelayChannel*>(self.get())->AsyncSetRemoteReadyOK();
    });
}

void CP2PTcpRelayChannel::AsyncSetRemoteReadyOK() {
    ClientLogger::BizDebug(L"CP2PTcpRelayChannel::AsyncSetRemoteReadyOK() Call! _bStartAsSender = ",
                           Flag(_bStartAsSender));
    // A repeated ready notice stops here, so the owner is not told of the connection twice.
    if (m_aborted || m_remoteReady) return;
    m_remoteReady = true;
    if (m_relayAnswered && m_state == StateNegotiating) Connected();
}

// There is a single stream and no other attempt to fall back on, so its failure ends the channel
// in whatever state it is.
void CP2PTcpRelayChannel::on_error(CTcp* stream, const boost::system::error_code&) {
    if (m_aborted || stream != m_stream.get()) return;
    Fail(ChannelErrorSocket);
}

// The flag is ignored because a relay channel has no listener to stop.
void CP2PTcpRelayChannel::ReleaseStreams(bool) {
    if (m_stream) {
        m_stream->set_notify(nullptr);
        m_stream->close();
        m_stream.reset();
    }
}

}  // namespace qzbiz
