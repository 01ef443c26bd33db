// One HTTP relay session as an engine socket: the transfer connection reads and writes it like a
// TCP socket while its own thread turns that into a polling sequence of relay requests.
//
// Contract:
// - Threads: the channel thread runs the relay requests, the handshake and the hand-over
//   (Connected hook); the transfer connection's thread calls Send, Recv, Invaild and GetEvents;
//   any thread may call Close. The channel mutex guards the outgoing buffer, the receive queue
//   and the events word; a second mutex guards the relay list; the flags are atomic.
// - Close never waits for the network: it aborts the request in flight, puts the channel on the
//   process-wide recycle list and returns; the channel thread ends within one poll and hands
//   FinalizeChannel__ to the guard thread (Post hook), which joins it and takes the channel off
//   the list. The owner calls Close before dropping its last reference; the destructor also
//   joins a thread still running.
// - Nothing is lost on a retried poll: posted bytes leave the outgoing buffer only once an answer
//   accepted them; a relay answer whose body is not its Content-Length queues nothing.
// - Relayed bytes are only ever handed to the transfer connection after the handshake: on the
//   joining side a ConnConfirm that echoes the session key, on the creating side a ConnCheck
//   carrying it. Bytes that follow either in the same answer are kept for the connection.
// - The relay credential goes only into the CreateSession request; no request address and no
//   credential is ever written to a log.
// - Time: the 250 s give-up counts system ticks (60 a second) from the Tick hook, and the
//   one-second pause between idle polls is a setting, so tests run neither in real time. Bytes
//   the connection writes end a pause at once: the pause is for an idle channel only.
// - Bounded: at most kMaxOutgoing bytes wait to be posted; at kMaxIncoming relayed bytes not yet
//   read the channel polls no more until the connection reads (the stall does not count toward
//   the give-up), and an answer over kMaxAnswer ends the channel with a log line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/QzftSocketBase.h"

namespace qzsys::http {
class CHttpAbortSignal;
}

namespace qzftlib {

class CHttpChannel;
class CTransferConnectManager;
class TransferMethodEntry;

// The relayed bytes and status of one relay answer (body, the answer's Content-Length or -1
// when it had none). The head ends at the first CR or LF; the bytes follow "\r\n" or a lone "\n"
// (never a byte of theirs skipped), or directly the first ">" when the body holds neither. A
// non-empty "key" of the head replaces `key`. A body whose length is not the Content-Length gives
// 400 and no bytes; no "session" head leaves the status 0.
int ParseHttpBody(const std::string& body, long long contentLength, std::wstring& key,
                  std::string& bytes);

// What the channel needs of the engine and of its session; SetManager fills it from them and
// tests fill it themselves.
struct THttpChannelEnvironment {
    std::wstring ownSid;
    std::wstring credential;
    std::wstring proxyHost;  // empty: no proxy
    std::uint16_t proxyPort = 0;
    std::wstring proxyUser, proxyPassword;
    std::wstring peerUri;
    std::wstring peerSid;
    std::vector<std::wstring> relays;  // the creating side's list
    // The handshake is done: hand the channel to the connection.
    std::function<void(const std::shared_ptr<CHttpChannel>&)> connected;
    // The creating side has a session: tell the peer.
    std::function<void(const std::wstring& peer, const THttpRelay&)> offer;
    // Runs a function on the guard thread.
    std::function<void(std::function<void()>)> post;
    std::function<std::uint32_t()> tick;  // the system tick count
    std::function<void(const std::string&)> log;
    int idlePauseMs = 1000;
    long requestTimeoutMs = 0;  // whole-request bound; 0: the HTTP client's defaults
};

class CHttpChannel : public CQzftSocketBase, public std::enable_shared_from_this<CHttpChannel> {
public:
    static constexpr std::size_t kMaxOutgoing = 8192;
    // Relayed bytes the connection has not read yet: at this many the channel
    // stops polling until it reads, so a peer that sends faster than the
    // receiver takes them waits at the relay instead of filling our memory.
    static constexpr std::size_t kMaxIncoming = 256 * 1024;
    // One relay answer larger than this ends the channel.
    static constexpr std::size_t kMaxAnswer = 1024 * 1024;
    static constexpr std::uint32_t kGiveUpTicks = 15000;  // 250 s without a completed request
    static constexpr int kErrorBadSize = 90001;
    static constexpr int kSendGraceMs = 50;
    enum : int { kEventReceived = 1, kEventPosted = 2, kEventEnded = 32 };

    CHttpChannel();
    ~CHttpChannel() override;

    int Send(const char* data, int length) override;
    int Recv(char* buffer, int room) override;
    int Close() override;
    bool Invaild() override;
    int GetEvents() override;

    // Engine wiring: the engine's configuration and the manager's session.
    void SetManager(CTransferConnectManager* manager, TransferMethodEntry* actor);
    void SetEnvironment(THttpChannelEnvironment env);

    void CreateChannel();
    void PrepareChannel(const std::vector<std::wstring>& relays, const std::wstring& key);

    int SendData(const char* data, int length);
    int WriteToBuff(const char* data, int length);
    int RecvData(char* buffer, int size);
    void CloseChannel();
    static void FinalizeChannel__(const std::shared_ptr<CHttpChannel>& channel);
    static std::size_t RecycleCount();

    std::int64_t GetChannelStartTime() const { return m_lastData.load(); }
    std::wstring GetSessionKey() const;
    std::wstring GetRelayInUse() const;
    std::uint64_t GetSequence() const { return m_sequence.load(); }
    bool IsConnected() const { return m_connected.load(); }
    bool IsClosed() const { return m_closed.load(); }
    // Relayed bytes waiting for the connection to read them.
    std::size_t QueuedBytes() const { return m_queuedBytes.load(); }

private:
    struct TAnswer {
        bool completed = false;  // the HTTP exchange itself succeeded
        long httpStatus = 0;
        bool hasHeaders = false;
        long long contentLength = -1;
        std::string body;
        bool tooLarge = false;  // the answer passed kMaxAnswer
    };

    void Start();
    std::thread TakeThread();
    void HttpSendRecvThread();
    TAnswer Request(const std::wstring& url, const std::string* postBody, bool abortable = true);
    void HttpCloseChannel(const std::wstring& relay);
    bool CreateSession(std::vector<std::wstring>& relays);
    // Returns true when the poll moved bytes for the connection (no pause before the next one).
    bool Handshake(const std::string& bytes, bool& pollAtOnce);
    void Queue(std::string bytes);
    void Log(const std::string& text);
    std::uint32_t Tick() const;
    void Pause(int ms = -1);
    // Waits while the connection has kMaxIncoming bytes or more to read (at most one idle pause).
    void WaitForReader();

    THttpChannelEnvironment m_env;
    mutable std::mutex m_mutex;  // outgoing, queue, events, handshake bytes, key
    std::string m_outgoing;
    std::deque<std::string> m_queue;
    std::atomic<std::size_t> m_queuedBytes{0};  // bytes in m_queue
    int m_events = 0;
    std::string m_handshake;  // relayed bytes before the handshake completed
    std::wstring m_key;
    mutable std::mutex m_relayMutex;
    std::vector<std::wstring> m_relays;
    std::wstring m_relayInUse;
    std::wstring m_prefix;
    std::atomic<std::uint64_t> m_sequence{1};
    std::atomic<bool> m_closed{true};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_joining{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_hasOutgoing{false};  // written under m_mutex
    std::atomic<bool> m_threadEnded{false};  // written under the recycle mutex
    std::atomic<std::int64_t> m_lastData{0};
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_abort;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
    std::mutex m_threadMutex;  // the thread handle: set by Start, taken by finalize or destructor
    std::thread m_thread;
};

}  // namespace qzftlib
