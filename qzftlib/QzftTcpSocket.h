// The engine socket over one connected, non-blocking TCP descriptor, which it owns.
//
// Contract: as CQzftSocketBase. Sends never raise SIGPIPE: a write to a reset connection
// fails with EPIPE and the connection drops the socket. The descriptor is closed exactly once,
// by Close or by the destructor.
#pragma once

#include "qzftlib/QzftSocketBase.h"

namespace qzftlib {

class CQzftTcpSocket : public CQzftSocketBase {
public:
    // Takes a connected descriptor already in non-blocking mode. Its kernel buffers are left
    // to the kernel's auto-tuning, which moves loopback and fast links several times faster
    // than fixed 64 KiB buffers, unless a fixed size is set.
    explicit CQzftTcpSocket(int fd);

    // The kernel buffer size given to sockets made from now on, per direction; 0 (the
    // default) leaves it to the kernel. Any thread.
    static void SetKernelBufferSize(int bytes);
    static int KernelBufferSize();
    ~CQzftTcpSocket() override;

    int Send(const char* data, int length) override;
    // One sendmsg for all the parts.
    int SendParts(const iovec* parts, int count) override;
    int Recv(char* buffer, int room) override;
    int Close() override;
    bool Invaild() override { return m_fd == -1; }
    // Polls once without waiting and reports no event bits: only the HTTP relay channel has
    // events of its own.
    int GetEvents() override;
    int PollDescriptor() const override { return m_fd; }
    // The descriptor's send queue (sent but not yet acknowledged by the peer).
    std::int64_t QueuedUnsent() const override;

    bool SetBlocking(bool blocking);
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace qzftlib
