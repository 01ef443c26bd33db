// The share-content channels: candidate TCP paths between two clients, raced by a transport.
//
// Contract
// - A channel is created with std::make_shared and opened once. Its streams are CTcp streams of
//   the owner's proactor; it registers itself with them by shared pointer, so a socket event
//   never reaches a channel that is gone.
// - Every socket event, every owner callback, SendData and the remote-ready step run on the
//   proactor thread, one at a time: the state, the flags and the buffers are that thread's
//   alone. Abort and Close may be called from any thread: they take effect at once (an aborted
//   channel refuses sends and ignores every event) and the streams are let go on the proactor
//   thread, so no callback can run on a channel being torn down.
// - Every failure is reported exactly through OnChannelErrorOccured (code 0) and leaves the
//   channel in state 5; the channel never closes itself, its owner decides. A failed proxy
//   CONNECT, a relay credential that is no pair of numbers and a client race in which nothing
//   connects are not reported: the owner's selection time-out covers them.
// - A server channel takes one peer only. Later connections to its port are closed by the
//   proactor as soon as they are accepted, so nobody can take over a running channel.
// - Sent bytes are buffered until negotiation starts and then go out in call order, one batch
//   per write; the owner hears OnChannelWriteReady when a batch has drained.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qzprotocol/ProxySetting.h"
#include "qzsys/Tcp.h"
#include "qzsys/TcpProactor.h"

namespace qzbiz {

// How the bytes of a share travel.
enum EFileTransferType : std::int32_t {
    FileTransferTcpClient = 1,
    FileTransferTcpServer = 2,
    FileTransferUdp = 3,
    FileTransferTcpRelay = 4,
    FileTransferHttpRelay = 5,
};

class CP2PChannel;

class CP2PChannelNotify {
public:
    virtual ~CP2PChannelNotify() {}
    virtual void OnChannelConnected(CP2PChannel* channel) = 0;
    virtual void OnChannelErrorOccured(CP2PChannel* channel, int errorType, std::uint32_t code) = 0;
    virtual void OnChannelWriteReady(CP2PChannel* channel, bool& more) = 0;
    // The owner removes what it consumes from the buffer and leaves the rest.
    virtual void OnChannelReceivedData(CP2PChannel* channel, std::string& buffer) = 0;
    virtual void OnChannelGetOuterAddress(const std::wstring& address, std::uint16_t port,
                                          std::uint32_t number) = 0;
    virtual void OnChannelGetShareContentCount(std::uint32_t& sending,
                                               std::uint32_t& receiving) = 0;
    virtual void OnTcpRelayConnectedOK(CP2PChannel* channel) = 0;
};

class CP2PChannel : public qzsys::CTcpNotity, public std::enable_shared_from_this<CP2PChannel> {
public:
    enum ErrorType {
        ChannelErrorSocket = 1,
        ChannelErrorNegotiation = 2,
        ChannelErrorSend = 3,
    };
    enum EState {
        StateIdle = 0,
        StateOpening = 1,
        StateConnecting = 2,
        StateNegotiating = 3,
        StateConnected = 4,
        StateFailed = 5,
    };

    virtual ~CP2PChannel();
    // −1 when aborted or without a stream; otherwise the bytes handed to the socket (0 while
    // they wait for the negotiation).
    virtual int SendData(const std::string& bytes);
    virtual void Abort();
    virtual void Close();
    virtual EFileTransferType GetTransferType() const = 0;
    virtual bool IsConnected() const;
    virtual void SetNotifyHandler(CP2PChannelNotify* owner) { m_owner = owner; }

    int GetState() const { return m_state.load(); }
    bool IsAborted() const { return m_aborted.load(); }

protected:
    CP2PChannel() = default;

    // Proactor thread only, below.
    int AsyncSendPackage(const std::string& bytes, bool askForMore);
    int TrySend(bool askForMore);
    void StartNegotiating();
    // Runs the hello exchange over the receive buffer; false when it was refused.
    bool ParseNegotiating();
    void Fail(int errorType);
    void Deliver();
    // The stream that carries the channel now (chosen, accepted or the relay's one).
    virtual qzsys::CTcp* ActiveStream() const = 0;
    // Unregisters from every stream and closes them; also run by each destructor, so a
    // dropped channel leaves no connection behind.
    virtual void ReleaseStreams(bool closing) = 0;
    virtual const wchar_t* Name() const = 0;
    void DoClose();
    std::shared_ptr<qzsys::CTcpNotity> SinkOf() { return shared_from_this(); }

    CP2PChannelNotify* m_owner = nullptr;
    std::atomic<qzsys::proactor::tcp_proactor*> m_proactor{nullptr};
    std::atomic<int> m_state{StateIdle};
    std::atomic<bool> m_aborted{false};
    std::string m_receiveBuffer;
    std::string m_sendBuffer;
    std::string m_sessionText;
    bool _bStartAsSender = false;

public:
    // Socket events (proactor thread).
    void on_accept(std::shared_ptr<qzsys::CTcp> stream) override { (void)stream; }
    void on_write(qzsys::CTcp* stream) override;
    void on_timer(qzsys::CTcp*) override {}
};

class CP2PTcpClientChannel : public CP2PChannel {
public:
    ~CP2PTcpClientChannel() override { ReleaseStreams(false); }
    using Candidate = std::pair<std::wstring, std::uint16_t>;

    bool Open(bool startAsSender, const std::string& sessionText,
              qzsys::proactor::tcp_proactor* proactor, const std::vector<Candidate>& candidates);
    EFileTransferType GetTransferType() const override { return FileTransferTcpClient; }

public:
    void on_connect(qzsys::CTcp* stream) override;
    void on_read(qzsys::CTcp* stream, const std::string& bytes) override;
    void on_write(qzsys::CTcp* stream) override;
    void on_error(qzsys::CTcp* stream, const boost::system::error_code& error) override;

protected:
    qzsys::CTcp* ActiveStream() const override { return m_chosen.get(); }
    void ReleaseStreams(bool closing) override;
    const wchar_t* Name() const override { return L"CP2PTcpClientChannel"; }

private:
    std::shared_ptr<qzsys::CTcp> m_chosen;
    std::map<qzsys::CTcp*, std::pair<std::shared_ptr<qzsys::CTcp>, Candidate>> m_attempts;
};

class CP2PTcpServerChannel : public CP2PChannel {
public:
    ~CP2PTcpServerChannel() override { ReleaseStreams(false); }
    // An empty local address listens on every IPv4 address.
    bool Open(bool startAsSender, const std::string& sessionText,
              qzsys::proactor::tcp_proactor* proactor, const std::wstring& localAddress,
              std::uint16_t port, std::uint16_t& boundPort);
    EFileTransferType GetTransferType() const override { return FileTransferTcpServer; }

public:
    void on_accept(std::shared_ptr<qzsys::CTcp> stream) override;
    void on_connect(qzsys::CTcp*) override {}
    void on_read(qzsys::CTcp* stream, const std::string& bytes) override;
    void on_write(qzsys::CTcp* stream) override;
    void on_error(qzsys::CTcp* stream, const boost::system::error_code& error) override;

protected:
    qzsys::CTcp* ActiveStream() const override { return m_peer.get(); }
    void ReleaseStreams(bool closing) override;
    const wchar_t* Name() const override { return L"CP2PTcpServerChannel"; }

private:
    std::shared_ptr<qzsys::CTcp> m_listen;
    std::shared_ptr<qzsys::CTcp> m_peer;
    std::uint16_t m_port = 0;
};

class CP2PTcpRelayChannel : public CP2PChannel {
public:
    ~CP2PTcpRelayChannel() override { ReleaseStreams(false); }
    // relayAddress is host ":" port.
    bool Open(bool startAsSender, const std::string& sessionText, std::uint32_t fileSizeLow,
              const std::wstring& ownServiceId, qzsys::proactor::tcp_proactor* proactor,
              const std::wstring& relayAddress, const std::wstring& credential,
              const qzprotocol::TProxySetting& proxy);
    EFileTransferType GetTransferType() const override { return FileTransferTcpRelay; }
    bool IsConnected() const override;
    // Any thread: the peer said its relay connection is ready. The step runs on the proactor.
    void SetRemoteReadyOK();

public:
    void on_connect(qzsys::CTcp* stream) override;
    void on_read(qzsys::CTcp* stream, const std::string& bytes) override;
    void on_error(qzsys::CTcp* stream, const boost::system::error_code& error) override;

protected:
    qzsys::CTcp* ActiveStream() const override { return m_stream.get(); }
    void ReleaseStreams(bool closing) override;
    const wchar_t* Name() const override { return L"CP2PTcpRelayChannel"; }

private:
    void StartRelayNegotiating();
    void AsyncSetRemoteReadyOK();
    void Connected();

    std::shared_ptr<qzsys::CTcp> m_stream;
    qzprotocol::TProxySetting m_proxy;
    std::string m_relayHost;
    std::string m_relayPort;
    std::uint32_t m_fileSizeLow = 0;
    std::string m_ownServiceId;
    std::string m_credential;
    std::atomic<bool> m_relayAnswered{false};
    std::atomic<bool> m_remoteReady{false};
};

}  // namespace qzbiz
