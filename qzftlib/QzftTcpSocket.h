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
    // Takes a connected descriptor already in non-blocking mode; sets 64 KiB kernel buffers.
    explicit CQzftTcpSocket(int fd);
    ~CQzftTcpSocket() override;

    int Send(const char* data, int length) override;
    int Recv(char* buffer, int room) override;
    int Close() override;
    bool Invaild() override { return m_fd == -1; }
    // Polls once without waiting and reports no event bits: only the HTTP relay channel has
    // events of its own.
    int GetEvents() override;
    int PollDescriptor() const override { return m_fd; }

    bool SetBlocking(bool blocking);
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace qzftlib
