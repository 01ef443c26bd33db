// The peer-to-peer path of one dialog: races its channels and moves the shares' bytes.
//
// Contract
// - Created with std::make_shared by the share-content manager, one per dialog call-id, and
//   shared by every file session of that dialog. It owns a TCP proactor whose one thread runs
//   every channel callback, the data pump and the data sink; everything else (Open, Start*,
//   the relay-ready gate, Close, the timers) is the main thread's. Its mutex guards the state,
//   the channels, the sessions and the arguments; events are raised outside it, on the main
//   thread.
// - The first channel to complete its hello is selected; the others are closed at once. When
//   none wins within the selection time-out, or the selected one fails, the give-up step raises
//   convert-to-HTTP-relay once with every share id it held and the transport closes itself a
//   tenth of a second later.
// - Data packages are checked before they are waited for: a package that is not ours, or whose
//   payload length is 0 or above 32768, fails the selected channel instead of growing its buffer.
//   A file session whose write fails is told once (it reports the failure) and gets no more
//   packages.
// - Liveness: timers and main-thread work hold the transport weakly and also ask the registry;
//   proactor work holds it by address only, which is safe because the destructor stops and joins
//   the proactor before anything else goes. Close keeps the transport alive until it returns,
//   even when its transport-closed handler drops the last reference.
#pragma once

#include <boost/signals2/signal.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzbiz/share/P2PChannel.h"

namespace qzbiz {

// The candidate and capability record exchanged with the peer.
struct CP2PTransportArgs {
    std::vector<std::wstring> m_ownInnerAddresses;
    std::wstring m_ownOuterAddress = L"0.0.0.0";
    std::vector<std::wstring> m_peerInnerAddresses;
    std::wstring m_peerOuterAddress;
    std::uint16_t m_ownTcpPort = 0;
    std::uint16_t m_ownUdpInnerPort = 0;
    std::uint16_t m_ownUdpOuterPort = 0;
    std::uint16_t m_peerTcpPort = 0;
    std::uint16_t m_peerUdpInnerPort = 0;
    std::uint16_t m_peerUdpOuterPort = 0;
    std::uint32_t m_ownPreferTypes = 0x330000;
    std::uint32_t m_peerPreferTypes = 0x330000;
    std::uint32_t m_ownNetType = 7;
    std::uint32_t m_peerNetType = 7;
    std::wstring m_ownModes = L"block;relay;p2p;relayV2;scV2;p2pudpv4";
    std::wstring m_peerModes;
    std::uint32_t m_peerUdpPunchMethod = 0xFFFFFFFF;
    std::uint32_t m_udpPunchId = 0;
};

// What the transport needs of a file session, from its proactor thread.
class IP2PShareSession {
public:
    enum { SenderSendingState = 7, ReceiverReceivingState = 5 };
    struct TShareState {
        std::wstring shareContentId;
        std::wstring ownServiceId;
        std::uint64_t fileSize = 0;
        std::uint64_t completedSize = 0;
        bool convertedToRelay = false;
    };

    virtual ~IP2PShareSession() {}
    virtual int GetFileSessionType() const = 0;  // 0 sending, 1 receiving
    // A consistent copy, taken under the session's own lock.
    virtual TShareState GetShareState() const = 0;
    virtual int GetTransState(bool lock) const = 0;
    // The id compared with the session identifiers of data packages.
    virtual std::wstring GetSessionId() const = 0;
    // Appends up to length file bytes and advances the session; true on success.
    virtual bool ReadFileData(std::string& out, std::uint32_t length, EFileTransferType type) = 0;
    virtual bool WriteFileData(const std::string& bytes, EFileTransferType type) = 0;
    // A write failed: report it (event 1, reason 5) on the main thread. Called once.
    virtual void OnPeerWriteFailed() = 0;
};

// What the transport needs of its session: main-thread work, one-shot timers and a setting.
class IP2PTransportHost {
public:
    virtual ~IP2PTransportHost() {}
    // Any thread: runs fn on the main thread.
    virtual void QueueMain(std::function<void()> fn) = 0;
    // Main thread: runs fn once on the main thread after the duration.
    virtual void QueueTimer(std::function<void()> fn, std::chrono::milliseconds after) = 0;
    // The "ShareContentType" bits: 1 direct channels, 2 TCP relay.
    virtual std::uint32_t GetShareContentType() const = 0;
};

class CP2PTransport : public CP2PChannelNotify, public std::enable_shared_from_this<CP2PTransport> {
public:
    enum EState {
        StateNew = 0,
        StateOpened = 1,
        StateSelecting = 2,
        StateSelected = 3,
        StateGivenUp = 4,
        StateClosed = 6,
    };

    using StartTryTcpRelayEvent = boost::signals2::signal<void(std::int64_t, const std::wstring&)>;
    using ConvertToHttpRelayEvent =
        boost::signals2::signal<void(std::int64_t, const std::vector<std::wstring>&)>;
    using TransportClosedEvent = boost::signals2::signal<void(std::int64_t)>;

    explicit CP2PTransport(IP2PTransportHost* host);
    ~CP2PTransport() override;

    StartTryTcpRelayEvent& GetStartTryTcpRelayChannelEvent() { return m_startTryTcpRelay; }
    ConvertToHttpRelayEvent& GetConvertToHttpRelayChannelEvent() { return m_convertToHttpRelay; }
    TransportClosedEvent& GetTransportClosedEvent() { return m_transportClosed; }

    bool Open(std::int64_t callId, const std::shared_ptr<IP2PShareSession>& session);
    bool StartServers(bool startAsSender, bool acceptingSide, CP2PTransportArgs& args,
                      const std::shared_ptr<IP2PShareSession>& session);
    bool StartClients(const CP2PTransportArgs& args);
    bool StartRelays(const std::wstring& relayAddress, std::uint16_t relayPort,
                     const std::wstring& credential, const qzprotocol::TProxySetting& proxy);
    // The peer's relay-ready request arrived; sendAnswer sends the prepared 200.
    bool SetRemoteTcpRelayReady(std::function<void()> sendAnswer);
    bool SetRemoteTcpRelayReadyCallback();

    CP2PTransportArgs GetTransportArgs(bool lock);
    void SetTransportArgs(const CP2PTransportArgs& args, bool lock);
    bool IsStartAsSender() const { return _bStartAsSender; }
    int GetState(bool lock);
    void SetState(int state, bool lock);
    std::int64_t GetCallId() const { return m_callId; }

    void RemoveShareContent(const std::wstring& shareContentId);
    void OnSelectingChannelTimeOut();
    void Close();
    void AsyncClose();

    // This machine's IPv4 addresses, loopback last (only when there is nothing else).
    static std::vector<std::wstring> GetLocalIp();
    static bool IsTransportExist(const CP2PTransport* transport);

    // Tests: the selected channel's port on this side, 0 without a listener.
    std::uint16_t ListeningPort();

    // CP2PChannelNotify, proactor thread.
    void OnChannelConnected(CP2PChannel* channel) override;
    void OnChannelErrorOccured(CP2PChannel* channel, int errorType, std::uint32_t code) override;
    void OnChannelWriteReady(CP2PChannel* channel, bool& more) override;
    void OnChannelReceivedData(CP2PChannel* channel, std::string& buffer) override;
    void OnChannelGetOuterAddress(const std::wstring&, std::uint16_t, std::uint32_t) override {}
    void OnChannelGetShareContentCount(std::uint32_t& sending, std::uint32_t& receiving) override;
    void OnTcpRelayConnectedOK(CP2PChannel* channel) override;

private:
    void OnStartSelectTcpRelayChannel();
    void OnChannelSelected_M(EFileTransferType type);
    void DoConvertToHttpRelay();
    void DoSendShareContentData_Worker();
    void DoReceivedShareContentData_Worker(std::string& buffer);
    void SelectedChannelFailed();
    void AddSession(const std::shared_ptr<IP2PShareSession>& session);
    // Queues fn for the main thread, run only while this transport lives.
    void OnMain(void (CP2PTransport::*fn)());
    void After(std::chrono::milliseconds delay, void (CP2PTransport::*fn)());
    void TakePendingAnswer();

    IP2PTransportHost* m_host;
    std::unique_ptr<qzsys::proactor::tcp_proactor> m_proactor;
    std::recursive_mutex m_mutex;
    std::vector<std::shared_ptr<CP2PChannel>> m_channels;
    std::shared_ptr<CP2PChannel> _selectedChannel;
    std::vector<std::shared_ptr<IP2PShareSession>> m_sessions;
    std::vector<IP2PShareSession*> m_failedWriters;
    int m_state = StateNew;
    std::int64_t m_callId = 0;
    CP2PTransportArgs m_args;
    bool _bStartAsSender = false;
    bool m_acceptingSide = false;
    std::wstring m_sessionText;
    std::uint32_t m_fileSizeLow = 0;
    std::wstring m_ownServiceId;
    std::uint16_t m_listenPort = 0;
    std::function<void()> m_pendingReadyAnswer;  // main thread only

    StartTryTcpRelayEvent m_startTryTcpRelay;
    ConvertToHttpRelayEvent m_convertToHttpRelay;
    TransportClosedEvent m_transportClosed;
};

}  // namespace qzbiz
