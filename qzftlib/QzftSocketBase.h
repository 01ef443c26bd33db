// A byte channel of the transfer engine: one TCP connection or one HTTP relay session that the
// transfer connection moves whole units over.
//
// Contract: a socket is built and configured (including SetCompression) on the thread of the
// method that won it, then handed to the session's transfer connection; from then on Send,
// Recv, Compress and UnCompress run on the connection thread only, so the counters and the
// compressor need no lock. Other threads call only Invaild and the getters. Send and Recv never
// block the connection thread: the channel is non-blocking, and partial sends are normal.
// Every socket owns exactly one compressor: the pass-through one until a handshake chose LZ-77.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "qzftlib/FileSessionHelper.h"
#include "qzftlib/LzCompress.h"

namespace qzftlib {

class CQzftSocketBase {
public:
    CQzftSocketBase();
    virtual ~CQzftSocketBase();
    CQzftSocketBase(const CQzftSocketBase&) = delete;
    CQzftSocketBase& operator=(const CQzftSocketBase&) = delete;

    // Bytes moved, 0, or -1 with errno set (EAGAIN when the call would block).
    virtual int Send(const char* data, int length) = 0;
    virtual int Recv(char* buffer, int room) = 0;
    // The parts sent in order as one stream, as far as the channel takes them: bytes moved, 0,
    // or -1 with errno set when nothing was moved. This base sends part after part until one
    // goes out short; a channel that can gather them into one call does so.
    virtual int SendParts(const iovec* parts, int count);
    // The base records the end time.
    virtual int Close();
    // True when the channel cannot carry data.
    virtual bool Invaild() = 0;
    virtual int GetEvents() = 0;
    // A descriptor the connection thread may poll while it has nothing else to do, or -1 for a
    // channel that has none (it is then retried every few milliseconds).
    virtual int PollDescriptor() const { return -1; }
    // Bytes that Send accepted but the channel has not carried yet (kernel buffers).
    virtual std::int64_t QueuedUnsent() const { return 0; }

    std::int32_t GetStartTime() const { return m_startTime; }
    std::int32_t GetEndTime() const { return m_endTime.load(std::memory_order_relaxed); }
    std::int64_t GetSendLength() const { return m_sendBytes.load(std::memory_order_relaxed); }
    std::int64_t GetRecvLength() const { return m_recvBytes.load(std::memory_order_relaxed); }
    std::int32_t GetSendPackageCount() const { return m_sendUnits.load(std::memory_order_relaxed); }
    std::int32_t GetRecvPackageCount() const { return m_recvUnits.load(std::memory_order_relaxed); }

    // LZ-77 when the handshake agreed it, the pass-through compressor otherwise.
    void SetCompression(const TCompressType& type);
    bool HasLzCompression() const { return m_lz; }
    // The compressed length, or -1: the unit then goes out as it is. Young (< 3,000 ms) and
    // idle or fast (outside 1 to 3,071 KiB/s since the socket was made) sockets never compress.
    int Compress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned outSize);
    // Whether Compress would try now (the age and rate rule above), without trying.
    bool MayCompress() const;
    // The restored length, or -1 when the data cannot be restored (always, without LZ-77).
    int UnCompress(const unsigned char* in, unsigned inLen, unsigned char* out, unsigned outSize);

protected:
    // Counting helpers for derived Send/Recv: only positive results count.
    // Atomic only so that other threads may read them; one thread writes.
    void CountSent(int n) {
        if (n > 0) {
            m_sendBytes.fetch_add(n, std::memory_order_relaxed);
            m_sendUnits.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void CountReceived(int n) {
        if (n > 0) {
            m_recvBytes.fetch_add(n, std::memory_order_relaxed);
            m_recvUnits.fetch_add(1, std::memory_order_relaxed);
        }
    }

private:
    std::int32_t m_startTime;
    std::atomic<std::int32_t> m_endTime{0};
    std::atomic<std::int64_t> m_sendBytes{0};
    std::atomic<std::int64_t> m_recvBytes{0};
    std::atomic<std::int32_t> m_sendUnits{0};
    std::atomic<std::int32_t> m_recvUnits{0};
    std::unique_ptr<Compression> m_compressor;
    bool m_lz = false;
};

}  // namespace qzftlib
