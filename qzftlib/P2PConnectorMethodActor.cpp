/*
 * Runs the connecting half of a direct link: the addresses a peer announces become a client with
 * candidate sockets, and one connect thread polls them until a candidate gets its own key echoed.
 * BeStartAction adds the client and restarts that thread; ConnectLoop gathers the descriptors and
 * PassClient takes each candidate from sending its key to reading the confirm. A win lands on the
 * won list, where CheckingBySession finds it and turns it, the clients' ages and the present
 * status into the method's next state. The thread must be joined before the descriptors it polls
 * are closed, which Clear takes care of.
 */
#include "qzftlib/P2PConnectorMethodActor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "qzftlib/ConnProof.h"
#include "qzftlib/EngineClock.h"
#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/QzftTcpSocket.h"
#include "qzftlib/SysHelper.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

// Clear joins the connect thread here because destroying a std::thread that is still joinable ends
// the process.
CP2PConnectorMethodActor::~CP2PConnectorMethodActor() {
    MethodStatus(kMethodReady);
    Clear();
}

// The environment is rebuilt from the manager, so one set earlier through SetEnvironment is
// replaced.
void CP2PConnectorMethodActor::SetManager(CTransferConnectManager* manager) {
    TransferMethodEntry::SetManager(manager);
    m_env = TDirectEnvironment::ForManager(manager, this);
}

std::int64_t CP2PConnectorMethodActor::Now() const {
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// Opens no socket itself: it announces a fresh random key as a listen request. m_startedHere also
// keeps ConnectLoop from reporting connectionFail for this side. The request is passed by pointer
// to a local, so it is valid only while announce runs.
void CP2PConnectorMethodActor::StartAction() {
    CountTry();
    m_startedHere = true;
    TAskDirectConn ask;
    ask.key = qzsys::txtutil::convert_utf8_to_wcs_lenient(CSysHelper::GenerateUUID());
    TTransferConnectionExchangeArgs args;
    args.count = 1;
    args.listenRequest = &ask;
    if (m_env.announce) m_env.announce(args);
}

// The client is listed before the thread starts, since a thread that finds the list empty marks
// the method idle and ends. Clients from earlier calls stay listed and get the new thread's full
// time as well.
void CP2PConnectorMethodActor::BeStartAction(const TInnderConnectionArgs& args) {
    auto client = std::make_shared<CTcpP2PClient>();
    client->CreateClient(args, m_env.allowLoopbackPeers, Now());
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_clients.push_back(std::move(client));
    }
    // The flag goes back to false only after the join; otherwise the old thread could miss the
    // stop and the join would last until its time ran out.
    m_stop = true;
    if (m_connectThread.joinable()) m_connectThread.join();
    m_stop = false;
    m_threadRunning = true;
    m_connectThread = std::thread([this] { ConnectLoop(); });
}

// Handles one poll result for one client and returns true once a candidate has won. The client's
// mutex is held throughout, and a candidate that fails costs only its own descriptor.
bool CP2PConnectorMethodActor::PassClient(const std::shared_ptr<CTcpP2PClient>& client,
                                          const std::vector<pollfd>& fds) {
    std::lock_guard<std::mutex> lock(client->m_mutex);
    // Failed descriptors are collected and erased after the loop, because erasing the current map
    // entry would break the iteration.
    std::vector<int> dropped;
    for (auto& [fd, c] : client->m_candidates) {
        const auto it =
            std::find_if(fds.begin(), fds.end(), [fd = fd](const pollfd& p) { return p.fd == fd; });
        if (it == fds.end() || it->revents == 0) continue;
        const short ev = it->revents;
        if (ev & (POLLERR | POLLNVAL)) {
            dropped.push_back(fd);
            continue;
        }
        // While keyPending is set, bytes holds the key text to send; afterwards the same string is
        // emptied and collects the reply.
        if ((ev & POLLOUT) && c.keyPending) {
            auto check = std::make_unique<TPoolData>();
            CFileSessionHelper::MakeConfirm(*check,
                                            qzsys::txtutil::convert_utf8_to_wcs_lenient(c.bytes));
            const ssize_t n = ::send(fd, check->Bytes(), check->WireSize(), MSG_NOSIGNAL);
            // A partial send counts as a failure, as no record is kept of how much of the check
            // went out.
            if (n != static_cast<ssize_t>(check->WireSize())) {
                dropped.push_back(fd);
                continue;
            }
            c.keyPending = false;
            c.bytes.clear();
        }
        if (!(ev & (POLLIN | POLLHUP)) || c.keyPending) continue;
        // Exactly the confirm: its header, then the payload it announces.
        std::size_t want = kHeaderSize - std::min(c.bytes.size(), kHeaderSize);
        // The length field sits at offset 14 of the header. With 10 bytes held the read asks for
        // 6; with 16 held and an announced length of 20 it asks for 16 + 20 - 16 = 20.
        if (c.bytes.size() >= kHeaderSize) {
            std::uint16_t length = 0;
            std::memcpy(&length, c.bytes.data() + 14, sizeof length);
            want = kHeaderSize + length - c.bytes.size();
        }
        char buffer[kUnitBufferSize];
        const ssize_t n = ::recv(fd, buffer, std::min(want, sizeof buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            dropped.push_back(fd);
            continue;
        }
        c.bytes.append(buffer, static_cast<std::size_t>(n));
        if (c.bytes.size() < kHeaderSize) continue;
        auto unit = std::make_unique<TPoolData>();
        std::memcpy(static_cast<void*>(unit.get()), c.bytes.data(), kHeaderSize);
        // Checked as soon as the header is complete, so the length is known to fit the payload
        // array before anything is copied there.
        if (unit->kind != kKindConnControl || unit->command != kCmdConnConfirm ||
            unit->length > kMaxPayload) {
            dropped.push_back(fd);
            continue;
        }
        if (c.bytes.size() < kHeaderSize + unit->length) continue;
        std::memcpy(unit->payload, c.bytes.data() + kHeaderSize, unit->length);
        if (!ConnConfirmEchoesKey(*unit, c.key)) {
            dropped.push_back(fd);  // someone else answered on that address
            continue;
        }
        auto socket = std::make_shared<CQzftTcpSocket>(fd);
        socket->SetCompression(CFileSessionHelper::ParseConnConfirm(*unit));
        {
            std::lock_guard<std::mutex> wonLock(m_wonMutex);
            m_won.push_back(socket);
        }
        // The winner leaves the map first so that the loop below does not close it. Entries noted
        // in dropped are still in the map and are closed here too, which is why the early return
        // skips the cleanup at the end.
        client->m_candidates.erase(fd);
        for (const auto& [other, ignored] : client->m_candidates) ::close(other);
        client->m_candidates.clear();
        if (m_env.connected) m_env.connected(socket);
        if (m_env.generalLog) m_env.generalLog("P2P 链接成功。\r\n");
        {
            std::lock_guard<std::mutex> clientsLock(m_clientsMutex);
            m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client),
                            m_clients.end());
        }
        return true;
    }
    for (int fd : dropped) {
        ::close(fd);
        client->m_candidates.erase(fd);
    }
    return false;
}

// Works on a copy of the client list, so the list mutex is not held during poll or the callbacks.
void CP2PConnectorMethodActor::ConnectLoop() {
    const std::uint32_t started = TickCount();
    while (!m_stop) {
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
        if (TickCount() - started > kThreadTicks) m_stop = true;  // this pass still runs
        std::vector<std::shared_ptr<CTcpP2PClient>> copy;
        {
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            // A win also empties the list and leads here; CheckingBySession looks at the won list
            // before the idle status, so it still reports connected.
            if (m_clients.empty()) MethodStatus(kMethodIdle);
            copy = m_clients;
        }
        if (copy.empty()) {
            m_stop = true;
            break;
        }
        std::vector<pollfd> fds;
        for (const auto& client : copy) {
            std::unique_lock<std::mutex> lock(client->m_mutex);
            // No candidates left means every address failed. The key is read under the client's
            // mutex, which is then released so that the callback runs without it.
            if (client->m_candidates.empty()) {
                const std::wstring key = client->GetAuth();
                lock.unlock();
                if (!m_startedHere && m_env.connectionFail) m_env.connectionFail(key);
                RemoveConnectTunnel(client);
                continue;
            }
            for (const auto& [fd, c] : client->m_candidates)
                fds.push_back({fd, static_cast<short>(c.keyPending ? POLLOUT : POLLIN), 0});
        }
        if (fds.empty()) continue;
        // A timeout or a poll error just starts the next pass; the 100 ms limit bounds how long a
        // stop request goes unseen here.
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (const auto& client : copy) PassClient(client, fds);
    }
    m_threadRunning = false;
}

void CP2PConnectorMethodActor::RemoveConnectTunnel(const std::shared_ptr<CTcpP2PClient>& client) {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

// Must not run on the connect thread, which would then try to join itself. The list is swapped out
// under its mutex and the clients are closed after that mutex is released.
void CP2PConnectorMethodActor::Clear() {
    m_stop = true;
    if (m_connectThread.joinable()) m_connectThread.join();
    std::vector<std::shared_ptr<CTcpP2PClient>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        dropped.swap(m_clients);
    }
    for (auto& c : dropped) c->CloseAll();
}

void CP2PConnectorMethodActor::EndAction() {
    // Joined first: a connect thread that sees its last attempt end marks the method idle,
    // and must not do so after it has been made ready again.
    Clear();
    MethodStatus(kMethodReady);
}

// A restart status is left untouched, and a win outranks both running and idle.
void CP2PConnectorMethodActor::CheckingBySession() {
    if (MethodStatus() == kMethodRestart) return;
    if (WonCount() > 0) {
        MethodStatus(kMethodConnected);
        return;
    }
    if (MethodStatus() == kMethodRunning) {
        // This lock ends with the block because Clear below takes the same mutex. The limit is
        // exclusive: a client started at 1000 is still kept at 1360 and makes the method idle at
        // 1361.
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto& c : m_clients)
            if (Now() - c->GetStartTime() > kClientSeconds) MethodStatus(kMethodIdle);
    }
    if (MethodStatus() == kMethodIdle) Clear();
}

// Losing the last won socket asks for a restart; while others remain the status stays as it is.
void CP2PConnectorMethodActor::RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>& socket) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_wonMutex);
        m_won.erase(std::remove(m_won.begin(), m_won.end(), socket), m_won.end());
        empty = m_won.empty();
    }
    if (empty) MethodStatus(kMethodRestart);
}

std::size_t CP2PConnectorMethodActor::ClientCount() const {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clients.size();
}

std::size_t CP2PConnectorMethodActor::WonCount() const {
    std::lock_guard<std::mutex> lock(m_wonMutex);
    return m_won.size();
}

}  // namespace qzftlib
