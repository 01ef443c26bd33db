#include "qzsys/ZlibStream.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>

namespace qzsys {
namespace zip {

namespace {

std::mutex& deflate_mutex() {
    static std::mutex mutex;
    return mutex;
}

void append_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t read_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

void detail::GZipHeader::AppendTo(std::string& out) const {
    out.push_back(static_cast<char>(id1));
    out.push_back(static_cast<char>(id2));
    out.push_back(static_cast<char>(method));
    out.push_back(static_cast<char>(flags));
    append_le32(out, mtime);
    out.push_back(static_cast<char>(extra_flags));
    out.push_back(static_cast<char>(os));
}

CZlibStream::CZlibStream(int level, int window_bits, int mem_level, int strategy, int method)
    : m_level(level),
      m_windowBits(window_bits),
      m_memLevel(mem_level),
      m_strategy(strategy),
      m_method(method) {}

CZlibStream::~CZlibStream() {
    if (m_inflateReady) inflateEnd(&m_inflate);
    if (m_deflateReady) deflateEnd(&m_deflate);
}

bool CZlibStream::Compress(const void* input, int length, std::string& output) {
    if (length <= 0) return true;
    if (!m_deflateReady) {
        if (deflateInit2(&m_deflate, m_level, m_method, m_windowBits, m_memLevel, m_strategy) !=
            Z_OK)
            return false;
        m_deflateReady = true;
    }
    // Sized so that one deflate call normally suffices: the bound of one-shot compression plus
    // room for the sync-flush marker and an empty stored block.
    const std::size_t bound = deflateBound(&m_deflate, static_cast<uLong>(length)) + 16;
    const std::size_t start = output.size();
    std::lock_guard<std::mutex> lock(deflate_mutex());
    m_deflate.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
    m_deflate.avail_in = static_cast<uInt>(length);
    std::size_t used = start;
    output.resize(start + bound);
    for (;;) {
        if (output.size() - used < 64)
            output.resize(output.size() + std::max<std::size_t>(bound, 4096));
        const std::size_t room = std::min<std::size_t>(output.size() - used, UINT_MAX);
        m_deflate.next_out = reinterpret_cast<Bytef*>(&output[used]);
        m_deflate.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&m_deflate, Z_SYNC_FLUSH);
        used += room - m_deflate.avail_out;
        // Z_BUF_ERROR only says that a repeated flush had nothing left to write.
        const bool done = m_deflate.avail_in == 0 && m_deflate.avail_out != 0;
        if (rc == Z_BUF_ERROR && m_deflate.avail_in == 0) break;
        if (rc != Z_OK) {
            output.resize(start);
            return false;
        }
        if (done) break;
    }
    output.resize(used);
    return true;
}

bool CZlibStream::Compress(const std::string& input, std::string& output) {
    if (input.size() > INT_MAX) return false;
    return Compress(input.data(), static_cast<int>(input.size()), output);
}

bool CZlibStream::Decompress(const void* input, int length, std::string& output) {
    return Inflate(input, length, output, 0);
}

bool CZlibStream::Inflate(const void* input, int length, std::string& output,
                          std::size_t expected) {
    if (length <= 0) return false;
    if (!m_inflateReady) {
        if (inflateInit2(&m_inflate, m_windowBits) != Z_OK) return false;
        m_inflateReady = true;
        m_inflated = 0;
    }
    m_inflate.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
    m_inflate.avail_in = static_cast<uInt>(length);
    const std::size_t start = output.size();
    std::size_t used = start;
    // The limit holds for the whole stream, not per call: a document fed in
    // many pieces is bounded like one fed at once.
    const std::size_t before = m_inflated;
    const auto finish = [&](bool ok) {
        output.resize(used);
        m_inflated = before + (used - start);
        return ok;
    };
    // A caller that knows the size gets it in one step; otherwise deflated text usually grows a
    // few times, and the steps double from there.
    std::size_t step = expected != 0 ? expected
                                     : std::clamp<std::size_t>(static_cast<std::size_t>(length) * 4,
                                                               4096, 1u << 20);
    for (;;) {
        const std::size_t produced = before + (used - start);
        if (produced >= m_inflateLimit) {
            // Full to the limit: one more byte of output means the limit is passed.
            unsigned char probe;
            m_inflate.next_out = &probe;
            m_inflate.avail_out = 1;
            const int rc = inflate(&m_inflate, Z_SYNC_FLUSH);
            if (m_inflate.avail_out == 0) return finish(false);
            return finish(rc == Z_STREAM_END ||
                          ((rc == Z_OK || rc == Z_BUF_ERROR) && m_inflate.avail_in == 0));
        }
        const std::size_t room = std::min({step, m_inflateLimit - produced, std::size_t(UINT_MAX)});
        output.resize(used + room);
        m_inflate.next_out = reinterpret_cast<Bytef*>(&output[used]);
        m_inflate.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&m_inflate, Z_SYNC_FLUSH);
        used += room - m_inflate.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // Without input left and with room to spare, inflate has done all it can; when the
            // output ended exactly at a step, zlib says so with Z_BUF_ERROR on the next call.
            if (m_inflate.avail_in == 0 && m_inflate.avail_out != 0) break;
            if (rc == Z_BUF_ERROR && m_inflate.avail_out != 0) return finish(false);
            step = std::min<std::size_t>(step * 2, 64u << 20);
            continue;
        }
        return finish(false);
    }
    return finish(true);
}

bool CZlibStream::Decompress(const std::string& input, std::string& output) {
    if (input.size() > INT_MAX) return false;
    return Decompress(input.data(), static_cast<int>(input.size()), output);
}

bool CZlibStream::CompressGZip(const void* input, int length, std::string& output) {
    output.clear();
    if (m_deflateReady && deflateReset(&m_deflate) != Z_OK) return false;
    detail::GZipHeader header;
    header.mtime = static_cast<std::uint32_t>(std::time(nullptr));
    header.AppendTo(output);
    if (!Compress(input, length, output)) {
        output.clear();
        return false;
    }
    append_le32(output, 0);  // where gzip keeps its CRC-32
    append_le32(output, static_cast<std::uint32_t>(std::max(length, 0)));
    return true;
}

bool CZlibStream::CompressGZip(const std::string& input, std::string& output) {
    if (input.size() > INT_MAX) return false;
    return CompressGZip(input.data(), static_cast<int>(input.size()), output);
}

bool CZlibStream::DecompressGZip(const void* input, int length, std::string& output) {
    constexpr int kFrame = detail::GZipHeader::kSize + detail::GZipHeader::kTrailerSize;
    if (length < kFrame) return false;
    output.clear();
    if (m_inflateReady && inflateReset(&m_inflate) != Z_OK) return false;
    m_inflated = 0;  // a frame is a document of its own
    const auto* bytes = static_cast<const unsigned char*>(input);
    const std::uint32_t recorded = read_le32(bytes + length - 4);
    // The recorded length sizes the output at once. A damaged trailer only costs a bigger guess,
    // never past the inflate limit nor past what deflate can expand to (1032 to 1 at most).
    const std::size_t hint =
        std::min({std::size_t(recorded), m_inflateLimit, std::size_t(length - kFrame) * 1032});
    if (!Inflate(bytes + detail::GZipHeader::kSize, length - kFrame, output, hint)) return false;
    return static_cast<std::uint32_t>(output.size()) == recorded;
}

bool CZlibStream::DecompressGZip(const std::string& input, std::string& output) {
    if (input.size() > INT_MAX) return false;
    return DecompressGZip(input.data(), static_cast<int>(input.size()), output);
}

}  // namespace zip
}  // namespace qzsys
