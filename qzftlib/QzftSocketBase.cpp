#include "qzftlib/QzftSocketBase.h"

#include "qzftlib/EngineClock.h"

namespace qzftlib {

namespace {
// The rate window of compression, in KiB per second since the socket was made: an idle link
// gains nothing, and a fast one would be slowed down by the coder.
constexpr std::int64_t kMinRateKiB = 1;
constexpr std::int64_t kMaxRateKiB = 3071;
// Younger sockets have no meaningful rate yet.
constexpr std::int32_t kMinAgeMs = 3000;
}  // namespace

CQzftSocketBase::CQzftSocketBase()
    : m_startTime(GetMyTickCount()), m_compressor(std::make_unique<Compression>()) {}

CQzftSocketBase::~CQzftSocketBase() = default;

int CQzftSocketBase::SendParts(const iovec* parts, int count) {
    long long done = 0;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(parts[i].iov_len);
        const int n = Send(static_cast<const char*>(parts[i].iov_base), length);
        if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
        done += n;
        if (n < length) break;
    }
    return static_cast<int>(done);
}

int CQzftSocketBase::Close() {
    m_endTime = GetMyTickCount();
    return 0;
}

void CQzftSocketBase::SetCompression(const TCompressType& type) {
    m_lz = type.lz77 != 0;
    if (m_lz)
        m_compressor = std::make_unique<LZCompression>();
    else
        m_compressor = std::make_unique<Compression>();
}

bool CQzftSocketBase::MayCompress() const {
    const std::int64_t age = EngineElapsed(GetMyTickCount(), m_startTime);
    if (age < kMinAgeMs) return false;
    // What the link carried, not what the kernel took: auto-tuned send buffers hold megabytes,
    // which on a slow link would look fast for many seconds.
    std::int64_t carried = GetSendLength() - QueuedUnsent();
    if (carried < 0) carried = 0;
    const std::int64_t rate = (carried / 1024) * 1000 / age;
    return rate >= kMinRateKiB && rate <= kMaxRateKiB;
}

int CQzftSocketBase::Compress(const unsigned char* in, unsigned inLen, unsigned char* out,
                              unsigned outSize) {
    if (!MayCompress()) return -1;
    return m_compressor->Compress(in, inLen, out, outSize);
}

int CQzftSocketBase::UnCompress(const unsigned char* in, unsigned inLen, unsigned char* out,
                                unsigned outSize) {
    return m_compressor->UnCompress(in, inLen, out, outSize);
}

}  // namespace qzftlib
