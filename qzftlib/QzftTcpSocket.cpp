/*
 * Carries the engine's bytes over one TCP descriptor, turning each transfer call into a single
 * system call and passing its result and errno straight through. Each transfer that moved bytes
 * feeds the base's counters, which together with QueuedUnsent decide whether compression is tried.
 * A descriptor of -1 marks the closed state: the transfer calls then fail with EBADF without
 * reaching the kernel.
 */
#include "qzftlib/QzftTcpSocket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qzftlib {

namespace {
// 0: the kernel sizes the buffers itself.
std::atomic<int> g_kernelBuffer{0};
}  // namespace

void CQzftTcpSocket::SetKernelBufferSize(int bytes) { g_kernelBuffer.store(bytes > 0 ? bytes : 0); }

int CQzftTcpSocket::KernelBufferSize() { return g_kernelBuffer.load(); }

CQzftTcpSocket::CQzftTcpSocket(int fd) : m_fd(fd) {
    if (m_fd < 0) {
        m_fd = -1;
        return;
    }
    // A fixed size turns the kernel's auto-tuning off for this socket.
    if (int size = g_kernelBuffer.load(); size > 0) {
        (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        (void)setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    int one = 1;
    (void)setsockopt(m_fd, SOL_SOCKET, SO_DEBUG, &one, sizeof one);
}

// The base subtracts this from the bytes accepted for sending to get what the link carried: with
// 5,000,000 accepted and 4,000,000 still queued, only 1,000,000 count towards the rate. When the
// kernel gives no answer, 0 makes all accepted bytes count.
std::int64_t CQzftTcpSocket::QueuedUnsent() const {
    int queued = 0;
    if (m_fd == -1 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
}

CQzftTcpSocket::~CQzftTcpSocket() {
    if (m_fd != -1) ::close(m_fd);
}

int CQzftTcpSocket::Send(const char* data, int length) {
    if (m_fd == -1) {
        errno = EBADF;
        return -1;
    }
    // MSG_NOSIGNAL: a reset peer must fail the send, not end the process.
    const ssize_t n = ::send(m_fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    CountSent(static_cast<int>(n));
    return static_cast<int>(n);
}

int CQzftTcpSocket::SendParts(const iovec* parts, int count) {
    if (m_fd == -1) {
        errno = EBADF;
        return -1;
    }
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
    // One gathered call counts as one package, however many parts it held; a result of -1 leaves
    // the counters alone.
    CountSent(static_cast<int>(n));
    return static_cast<int>(n);
}

int CQzftTcpSocket::Recv(char* buffer, int room) {
    if (m_fd == -1) {
        errno = EBADF;
        return -1;
    }
    const ssize_t n = ::recv(m_fd, buffer, static_cast<std::size_t>(room), 0);
    CountReceived(static_cast<int>(n));
    return static_cast<int>(n);
}

int CQzftTcpSocket::Close() {
    if (m_fd == -1) return -1;
    const int result = ::close(m_fd);
    // Forgotten even when close reports an error: Linux has released the number by then, and a
    // second close could hit a descriptor opened since.
    m_fd = -1;
    return result;
}

int CQzftTcpSocket::GetEvents() {
    if (m_fd != -1) {
        pollfd p{m_fd, POLLIN | POLLOUT | POLLERR, 0};
        (void)::poll(&p, 1, 0);
    }
    return 0;
}

bool CQzftTcpSocket::SetBlocking(bool blocking) {
    if (m_fd == -1) return false;
    if (blocking) return ::fcntl(m_fd, F_SETFL, 0) == 0;
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    return flags != -1 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace qzftlib
