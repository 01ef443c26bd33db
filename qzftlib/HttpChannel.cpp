/*
 * Carries a byte stream between two peers through an HTTP relay, behind a socket-like interface.
 * One polling thread per channel sends one request at a time, a GET to collect bytes or a POST to
 * deliver them, while Send and Recv only touch the buffers in between. A channel without a key
 * creates a session and offers it to the peer; one given a key joins, and a handshake in the
 * stream connects the two. The environment must be set before the channel is started, because the
 * thread reads parts of it without a lock. After a close the thread ends and posts its own
 * finalizer.
 */
#include "qzftlib/HttpChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "qzftlib/ConnProof.h"
#include "qzftlib/EngineClock.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/FileTransferManager.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/SysHelper.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/TransferLog.h"
#include "qzftlib/XmlUtil.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {
namespace {

std::mutex s_recycleMutex__;
// Keeps a closed channel alive while its thread is still ending, even if the owner has let go of
// it. CloseChannel adds the entry and FinalizeChannel__ takes it off.
std::vector<std::shared_ptr<CHttpChannel>> s_recycleChannels__;

std::int64_t WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string Narrow(const std::wstring& text) { return qzsys::txtutil::convert_wcs_to_utf8(text); }

// The head's key and status; false when the text is not a well-formed "session" element.
bool ReadHead(const std::string& text, std::wstring& key, int& status) {
    CParsedXml xml(text);
    const auto* root = xml.Root(L"session");
    if (!root) return false;
    const std::wstring k = Attr(*root, L"key");
    if (!k.empty()) key = k;
    status = static_cast<int>(ToInt64(Attr(*root, L"status")));
    return true;
}

// The connection unit at the front of `held`, when it is whole.
FrameResult FrontUnit(const std::string& held, TPoolData& unit, std::size_t& used) {
    return FrameUnit(reinterpret_cast<const std::uint8_t*>(held.data()), held.size(), unit, used);
}

}  // namespace

// Splits a relay answer into its head element, whose status is returned, and the relayed bytes
// after it. The result is 0 when no head can be read, and 400 when a known content length differs
// from the body's size; the bytes stay empty in both cases. After a head ended by a lone LF, a
// body going on with LF and "A" yields both of those as bytes.
int ParseHttpBody(const std::string& body, long long contentLength, std::wstring& key,
                  std::string& bytes) {
    bytes.clear();
    int status = 0;
    std::string head;
    std::string rest;
    const std::size_t eol = body.find_first_of("\r\n");
    if (eol != std::string::npos) {
        head = body.substr(0, eol);
        // Skip exactly the line end: a lone LF must not take the first relayed byte with it.
        std::size_t from = eol + 1;
        if (body[eol] == '\r' && from < body.size() && body[from] == '\n') ++from;
        rest = body.substr(std::min(from, body.size()));
    } else {
        const std::size_t gt = body.find('>');
        if (gt != std::string::npos) {
            head = body.substr(0, gt + 1);
            rest = body.substr(gt + 1);
        }
    }
    std::wstring newKey = key;
    if (ReadHead(head, newKey, status)) {
        key = newKey;
        if (contentLength >= 0 && static_cast<unsigned long long>(contentLength) != body.size())
            return 400;
        bytes = std::move(rest);
        return status;
    }
    // A head that itself contains a line break was cut in the middle above, so the whole body is
    // tried as one element. This can give a key and status but no bytes.
    if (ReadHead(body, newKey, status)) key = newKey;
    return status;
}

CHttpChannel::CHttpChannel() : m_abort(std::make_shared<qzsys::http::CHttpAbortSignal>()) {}

CHttpChannel::~CHttpChannel() {
    // m_stop before m_closed: the polling thread reopens only while m_stop is unset, and
    // checks it again after it reopens.
    m_stop = true;
    m_closed = true;
    m_abort->Abort();
    m_pauseWake.notify_all();
    std::thread thread = TakeThread();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the last reference went with the thread's own end
        else
            thread.join();
    }
}

void CHttpChannel::SetManager(CTransferConnectManager* manager, TransferMethodEntry* actor) {
    auto& engine = CFileTransferManager::GetInstance();
    THttpChannelEnvironment env;
    env.ownSid = std::to_wstring(engine.LocalSid());
    env.credential = engine.GetCredential();
    if (!engine.GetProxyHost().empty() && engine.GetProxyPort() != 0) {
        env.proxyHost = engine.GetProxyHost();
        env.proxyPort = engine.GetProxyPort();
        env.proxyUser = engine.GetProxyUser();
        env.proxyPassword = engine.GetProxyPassword();
    }
    env.relays = engine.GetHttpRelayServers();
    if (manager) {
        env.peerUri = manager->GetPeerUri();
        env.peerSid = std::to_wstring(manager->GetPeerSid());
        // Captures manager and actor as bare pointers, so both must outlive the callback's use;
        // CloseChannel clears it. The offer below copies the sender flag and needs neither.
        env.connected = [manager, actor](const std::shared_ptr<CHttpChannel>& channel) {
            manager->PushSocketToConnection(channel, actor);
        };
        const bool sender = manager->IsSenderSide();
        env.offer = [sender](const std::wstring& peer, const THttpRelay& relay) {
            TTransferConnectionExchangeArgs args;
            args.httpRelay = &relay;
            if (sender) InvokeSenderTransferConnectionExchange(peer, args);
        };
    }
    env.post = [](std::function<void()> f) {
        CFileTransferManager::GetInstance().PostFunction(std::move(f));
    };
    env.log = [](const std::string& text) {
        CTransferLog::GetInstance().WriteGeneralLog("%s", text.c_str());
    };
    SetEnvironment(std::move(env));
}

void CHttpChannel::SetEnvironment(THttpChannelEnvironment env) {
    std::lock_guard<std::mutex> lock(m_relayMutex);
    m_env = std::move(env);
}

void CHttpChannel::CreateChannel() {
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        m_relays = m_env.relays;
    }
    m_lastData = WallSeconds();
    Start();
}

// The key has to be stored before Start, because the thread's first step is to look at it: a
// non-empty key makes it join that session, an empty one makes it create its own.
void CHttpChannel::PrepareChannel(const std::vector<std::wstring>& relays,
                                  const std::wstring& key) {
    m_lastData = WallSeconds();
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        m_relays = relays;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_key = key;
    }
    Start();
}

void CHttpChannel::Start() {
    if (m_started.exchange(true)) return;  // running: the settings are refreshed only
    m_closed = false;
    // Under the lock: the thread may end and have its finalize run before this assignment.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([this] { HttpSendRecvThread(); });
}

int CHttpChannel::Send(const char* data, int length) {
    const int n = SendData(data, length);
    CountSent(n);
    return n;
}

int CHttpChannel::Recv(char* buffer, int room) {
    const int n = RecvData(buffer, room);
    CountReceived(n);
    return n;
}

int CHttpChannel::Close() {
    CloseChannel();
    CQzftSocketBase::Close();
    return 0;
}

bool CHttpChannel::Invaild() { return m_closed || !m_connected; }

int CHttpChannel::GetEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Behaves like a non-blocking socket: a full buffer gives -1 with EAGAIN, a closed channel -1 with
// ECONNRESET. The second check catches a close that came while the bytes were being stored, so
// they are not reported as sent.
int CHttpChannel::SendData(const char* data, int length) {
    if (m_closed) {
        errno = ECONNRESET;
        return -1;
    }
    const int n = WriteToBuff(data, length);
    if (n == 0) {
        errno = EAGAIN;
        return -1;
    }
    if (m_closed) {
        errno = ECONNRESET;
        return -1;
    }
    return n;
}

// Takes what fits and returns that count, so the caller has to offer the rest again: with room for
// 10 bytes, an offer of 25 returns 10.
int CHttpChannel::WriteToBuff(const char* data, int length) {
    if (length <= 0 || data == nullptr) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_outgoing.size() >= kMaxOutgoing) return 0;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), kMaxOutgoing - m_outgoing.size());
    m_outgoing.append(data, n);
    m_hasOutgoing = true;
    m_pauseWake.notify_all();  // new bytes end an idle pause: the channel is no longer idle
    return static_cast<int>(n);
}

// Serves at most one queued chunk per call: with chunks of 5 and 7 bytes and a buffer of 10, two
// calls return 5 and 7. The received event is cleared only by a call that finds the queue empty,
// so a reader goes on until EAGAIN.
int CHttpChannel::RecvData(char* buffer, int size) {
    if (size <= 0) {
        errno = kErrorBadSize;
        return -1;
    }
    if (m_closed) {
        errno = ECONNRESET;
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        m_events &= ~kEventReceived;
        errno = EAGAIN;
        return -1;
    }
    std::string& front = m_queue.front();
    const std::size_t n = std::min<std::size_t>(front.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) m_queue.pop_front();
    // fetch_sub returns the count before this read, so the wake-up is sent by the read that
    // crosses the limit and not by later ones. m_pauseMutex is taken inside m_mutex here; the
    // waiting predicates read atomics only and so never need m_mutex in the reverse order.
    if (m_queuedBytes.fetch_sub(n) >= kMaxIncoming && m_queuedBytes.load() < kMaxIncoming) {
        std::lock_guard<std::mutex> pause(m_pauseMutex);
        m_pauseWake.notify_all();  // a channel waiting for its reader polls again
    }
    return static_cast<int>(n);
}

void CHttpChannel::CloseChannel() {
    {
        // The thread sets m_threadEnded under this same mutex before it posts its finalizer. An
        // entry is therefore either in the list before that post, and gets removed by it, or is
        // not made at all. The search keeps a second close from adding a duplicate.
        std::lock_guard<std::mutex> lock(s_recycleMutex__);
        try {
            auto self = shared_from_this();
            // A thread that has already ended posted its finalize before this close: nothing
            // would take the channel off the list again.
            if (std::find(s_recycleChannels__.begin(), s_recycleChannels__.end(), self) ==
                    s_recycleChannels__.end() &&
                m_started && !m_threadEnded)
                s_recycleChannels__.push_back(self);
        } catch (const std::bad_weak_ptr&) {
            // Not owned by a shared pointer: its owner's destructor joins the thread.
        }
    }
    m_closed = true;
    m_stop = true;
    m_abort->Abort();
    m_pauseWake.notify_all();
    std::lock_guard<std::mutex> lock(m_relayMutex);
    // Only the callbacks towards the owner are dropped; log and post stay, because the ending
    // thread still uses them.
    m_env.connected = nullptr;
    m_env.offer = nullptr;
}

// Joins before taking the list mutex, which the polling thread itself needs on its way out. The
// caller's reference keeps the channel alive past the erase, so its destructor does not run under
// that mutex.
void CHttpChannel::FinalizeChannel__(const std::shared_ptr<CHttpChannel>& channel) {
    if (!channel) return;
    std::thread thread = channel->TakeThread();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    std::lock_guard<std::mutex> lock(s_recycleMutex__);
    s_recycleChannels__.erase(
        std::remove(s_recycleChannels__.begin(), s_recycleChannels__.end(), channel),
        s_recycleChannels__.end());
}

// Moves the handle out under the lock, so of the destructor and the finalizer only one gets a
// joinable thread and the other finds nothing to do.
std::thread CHttpChannel::TakeThread() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return std::move(m_thread);
}

std::size_t CHttpChannel::RecycleCount() {
    std::lock_guard<std::mutex> lock(s_recycleMutex__);
    return s_recycleChannels__.size();
}

std::wstring CHttpChannel::GetSessionKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
}

std::wstring CHttpChannel::GetRelayInUse() const {
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return m_relayInUse;
}

// The callback is copied and then called without m_relayMutex. HttpSendRecvThread logs once with
// m_mutex held, so m_mutex comes before m_relayMutex in the lock order, and the callback must not
// call a method that takes m_mutex.
void CHttpChannel::Log(const std::string& text) {
    std::function<void(const std::string&)> log;
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        log = m_env.log;
    }
    if (log) log(text);
}

std::uint32_t CHttpChannel::Tick() const { return m_env.tick ? m_env.tick() : TickCount(); }

// A negative ms selects the environment's idle pause. Waiting output cuts the pause short only
// once connected: a joining channel holds its check unit from the start, and would otherwise poll
// without any pause until the peer answers.
void CHttpChannel::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms < 0 ? m_env.idlePauseMs : ms), [this] {
        return m_stop.load() || m_closed.load() || (m_connected.load() && m_hasOutgoing.load());
    });
}

void CHttpChannel::WaitForReader() {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(m_env.idlePauseMs), [this] {
        return m_stop.load() || m_closed.load() || m_queuedBytes.load() < kMaxIncoming;
    });
}

CHttpChannel::TAnswer CHttpChannel::Request(const std::wstring& url, const std::string* postBody,
                                            bool abortable) {
    TAnswer answer;
    qzsys::http::CHttpRequest request;
    if (abortable) {
        request.SetAbortSignal(m_abort);
    } else {
        // Not stopped by Close, so bounded by time instead.
        qzsys::http::THttpLimits limits;
        limits.m_connectTimeout = std::chrono::milliseconds(5000);
        limits.m_totalTimeout = std::chrono::milliseconds(5000);
        request.SetLimits(limits);
    }
    if (abortable) {
        qzsys::http::THttpLimits limits;
        if (m_env.requestTimeoutMs > 0) {
            limits.m_connectTimeout = std::chrono::milliseconds(m_env.requestTimeoutMs);
            limits.m_totalTimeout = std::chrono::milliseconds(m_env.requestTimeoutMs);
        }
        limits.m_maxResponseBytes = kMaxAnswer;
        request.SetLimits(limits);
    }
    if (!m_env.proxyHost.empty())
        request.SetProxy(qzsys::comm::PROXY_TYPE_HTTP, m_env.proxyHost, m_env.proxyPort,
                         m_env.proxyUser, m_env.proxyPassword);
    bool ok = false;
    if (postBody) {
        request.SetPostBinaryBody(*postBody, L"text/plain");
        ok = request.Request(url, qzsys::comm::REQUEST_METHOD_POST);
    } else {
        ok = request.Request(url, qzsys::comm::REQUEST_METHOD_GET);
    }
    answer.completed = ok;
    // Read before the early return, since an oversized answer has to be told apart from a plain
    // failure: the polling loop closes on the first and retries after the second.
    answer.tooLarge = request.GetHttpError() == qzsys::http::kHttpResponseTooLarge;
    if (!ok) return answer;
    if (const auto* response = request.GetResponse()) {
        answer.httpStatus = response->GetStatusCode();
        answer.hasHeaders = !response->GetHeader().empty();
        const std::string length = response->GetHeaderValue("Content-Length");
        if (!length.empty()) {
            char* end = nullptr;
            const long long v = std::strtoll(length.c_str(), &end, 10);
            if (end && *end == '\0' && v >= 0) answer.contentLength = v;
        }
        answer.body = response->GetContent();
    }
    return answer;
}

// Tries the relays in order and settles on the first that hands out a key, whatever status came
// with it. The list is then cut to that relay, or emptied if none did, so the polling loop has one
// candidate or none. A stop returns with the list as it was, but that loop checks m_stop before
// using it.
bool CHttpChannel::CreateSession(std::vector<std::wstring>& relays) {
    for (const auto& relay : relays) {
        if (m_stop) return false;
        const std::wstring url = L"http://" + relay + L"/?act=CreateSession&tc=" +
                                 CSysHelper::URLEncodeEx(m_env.credential) + L"&s=" + m_env.ownSid +
                                 L"&pi=" + m_env.peerSid;
        const TAnswer answer = Request(url, nullptr);
        if (!answer.completed || !answer.hasHeaders || answer.httpStatus != 200) continue;
        m_lastData = WallSeconds();
        std::wstring key;
        std::string bytes;
        ParseHttpBody(answer.body, answer.contentLength, key, bytes);
        if (key.empty()) continue;
        Log("HttpRelay 获取 SessionKey 成功。\r\n");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_key = key;
        }
        std::function<void(const std::wstring&, const THttpRelay&)> offer;
        {
            std::lock_guard<std::mutex> lock(m_relayMutex);
            m_relayInUse = relay;
            offer = m_env.offer;
        }
        THttpRelay record;
        record.server = relay;
        record.session = key;
        if (offer) offer(m_env.peerUri, record);
        relays.assign(1, relay);
        return true;
    }
    relays.clear();
    return false;
}

// Empty input is dropped because a zero-length chunk would make RecvData return 0, which socket
// callers take as the end of the stream.
void CHttpChannel::Queue(std::string bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queuedBytes += bytes.size();
    m_queue.push_back(std::move(bytes));
    m_events |= kEventReceived;
}

// Collects bytes until one whole unit is there, since it may arrive spread over several answers,
// and returns true once connected. The joining side waits for a confirm that echoes the key, the
// creating side for a check that carries it. A unit that does not match is thrown away and the
// wait goes on; on the creating side pollAtOnce also skips the pause.
bool CHttpChannel::Handshake(const std::string& bytes, bool& pollAtOnce) {
    std::string held;
    std::wstring key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handshake += bytes;
        held = m_handshake;
        key = m_key;
    }
    auto unit = std::make_unique<TPoolData>();
    std::size_t used = 0;
    const FrameResult framed = FrontUnit(held, *unit, used);
    if (framed == FrameResult::kNeedMore) return false;
    auto forget = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handshake.clear();
    };
    if (framed == FrameResult::kBadLength) {
        forget();
        return false;
    }
    const std::string relay = Narrow(GetRelayInUse());
    if (m_joining) {
        if (!ConnConfirmEchoesKey(*unit, key)) {
            forget();  // not our peer's answer: wait for the next
            return false;
        }
        Log("Receiver HttpRelay 链接 " + relay + " 成功。\r\n");
        SetCompression(CFileSessionHelper::ParseConnConfirm(*unit));
    } else {
        std::wstring auth;
        bool withBody = false;
        const TCompressType type = CFileSessionHelper::ParseConfirm(*unit, auth, withBody);
        if (unit->kind != kKindConnControl || unit->command != kCmdConnCheck || auth != key) {
            forget();
            pollAtOnce = true;
            return false;
        }
        Log("Sender HttpRelay 链接 " + relay + " 成功。\r\n");
        SetCompression(type);
        auto confirm = std::make_unique<TPoolData>();
        MakeKeyedConnConfirm(*confirm, type, withBody, key);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The confirm goes before anything the connection may write once it has the channel.
        m_outgoing.insert(0, reinterpret_cast<const char*>(confirm->Bytes()), confirm->WireSize());
        m_hasOutgoing = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handshake.clear();
    }
    // Bytes behind the unit already belong to the stream: of 100 held with 60 used, 40 are queued.
    // They go in before the connected callback, so its reader finds them first in line.
    Queue(held.substr(used));
    m_connected = true;
    std::function<void(const std::shared_ptr<CHttpChannel>&)> connected;
    {
        // Copied under the lock because CloseChannel may clear it at any moment, and called
        // without the lock so that the owner can use the channel from inside the callback.
        std::lock_guard<std::mutex> lock(m_relayMutex);
        connected = m_env.connected;
    }
    if (connected) {
        try {
            connected(shared_from_this());
        } catch (const std::bad_weak_ptr&) {
        }
    }
    return true;
}

// Settles the role by the key, obtains or takes over a session, polls until closed, and then runs
// the closing steps in order. Only the side that created the session tells the relay that it is
// over.
void CHttpChannel::HttpSendRecvThread() {
    const bool joining = !GetSessionKey().empty();
    m_joining = joining;
    bool created = false;
    std::vector<std::wstring> relays;
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        relays = m_relays;
        if (!joining) m_relays.clear();
    }
    if (joining) {
        auto check = std::make_unique<TPoolData>();
        CFileSessionHelper::MakeConfirm(*check, GetSessionKey());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outgoing.assign(reinterpret_cast<const char*>(check->Bytes()), check->WireSize());
        m_hasOutgoing = true;
        Log("HttpRelay 获取 SessionKey 成功。\r\n");
    } else {
        created = CreateSession(relays);
        std::lock_guard<std::mutex> lock(m_relayMutex);
        m_relays = relays;
        if (!created) m_closed = true;
    }

    bool anyCompleted = false;
    for (const auto& relay : relays) {
        // The next relay is tried only while no request has completed. One completed answer, even
        // with an error status, ties the channel to its relay.
        if (m_stop || anyCompleted) break;
        {
            std::lock_guard<std::mutex> lock(m_relayMutex);
            m_relayInUse = relay;
        }
        const std::wstring key = GetSessionKey();
        m_prefix = L"http://" + relay + L"/?act=Package&k=" + key + L"&s=" + m_env.ownSid +
                   L"&pi=" + m_env.peerSid + L"&i=";
        if (!m_stop) {
            m_closed = false;
            // A close between the check and the store set m_stop first: it still wins.
            if (m_stop) m_closed = true;
        }
        // Any start value but 200 makes the first request a bare poll, since output is posted only
        // right after a 200.
        int previous = 180;
        // Unsigned ticks keep the later difference right across a wrap: from 4294967290 to 10 is
        // 16.
        std::uint32_t lastCompleted = Tick();
        while (!m_closed && !m_stop) {
            // A connected side that may post waits a moment for the connection's next bytes
            // rather than send a bare poll, which the relay may hold while bytes pile up here.
            if (previous == 200 && m_connected && !m_hasOutgoing) Pause(kSendGraceMs);
            if (m_queuedBytes.load() >= kMaxIncoming) {
                // The connection has not read what came: ask the relay for no more.
                WaitForReader();
                // Time spent waiting for the reader is not silence from the relay, so it must not
                // count towards giving up.
                lastCompleted = Tick();
                continue;
            }
            // The number moves on only after an answer with status 180 or 200, so a failed request
            // is repeated under the same number.
            const std::wstring url = m_prefix + std::to_wstring(m_sequence.load());
            std::string posted;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (previous == 200 && !m_outgoing.empty()) posted = m_outgoing;
            }
            const TAnswer answer = Request(url, posted.empty() ? nullptr : &posted);
            if (answer.tooLarge) {
                Log("HttpRelay answer over the size limit, channel closed.\r\n");
                m_closed = true;
                break;
            }
            bool moved = false;
            bool pollAtOnce = false;
            if (answer.completed) {
                anyCompleted = true;
                lastCompleted = Tick();
                int status = 0;
                std::string bytes;
                if (answer.hasHeaders && answer.httpStatus == 200) {
                    std::wstring k = key;
                    status = ParseHttpBody(answer.body, answer.contentLength, k, bytes);
                }
                if (status == 180 || status == 200) {
                    ++m_sequence;
                    if (!bytes.empty()) {
                        m_lastData = WallSeconds();
                        if (m_connected) {
                            Queue(std::move(bytes));
                            moved = true;
                        } else {
                            moved = Handshake(bytes, pollAtOnce);
                        }
                    }
                    if (!posted.empty()) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        // Output leaves the buffer only after the relay took it. Bytes appended
                        // while the request ran stay: with 100 posted and 30 added since, 30
                        // remain.
                        m_outgoing.erase(0, std::min(posted.size(), m_outgoing.size()));
                        m_hasOutgoing = !m_outgoing.empty();
                        m_events |= kEventPosted;
                        moved = true;
                    }
                } else if (status == 404) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_events = kEventEnded;
                    m_closed = true;
                    break;
                }
                // Any other status leaves number and output as they are. If a post of 100 bytes
                // gets 400, the next request is a bare poll with the same number, and the 100
                // bytes are posted again after the next 200.
                previous = status;
            } else if (Tick() - lastCompleted > kGiveUpTicks) {
                m_closed = true;
                break;
            }
            // When something moved, more is likely to follow, so the next request goes out at
            // once; otherwise the pause keeps an idle channel from flooding the relay.
            if (!moved && !pollAtOnce) Pause();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events = kEventEnded;
    }
    m_closed = true;
    if (created) HttpCloseChannel(GetRelayInUse());
    std::function<void(std::function<void()>)> post;
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        post = m_env.post;
    }
    std::shared_ptr<CHttpChannel> self;
    {
        std::lock_guard<std::mutex> lock(s_recycleMutex__);
        m_threadEnded = true;
    }
    try {
        // Throws when no shared pointer owns the channel, also when its destructor is already
        // running. That destructor then deals with the thread, so no finalizer is posted.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    // The thread cannot join itself, so the join is handed to the environment's queue; the
    // captured reference keeps the channel alive until it has run.
    if (post) post([self] { FinalizeChannel__(self); });
}

void CHttpChannel::HttpCloseChannel(const std::wstring& relay) {
    if (relay.empty()) return;
    // The owner's Close aborted our requests: this last one is not abortable, so the relay still
    // hears that the session is over.
    Request(L"http://" + relay + L"/?act=CloseSession&k=" + GetSessionKey() + L"&s=" +
                m_env.ownSid + L"&pi=" + m_env.peerSid,
            nullptr, false);
}

}  // namespace qzftlib
