// Raw deflate and inflate streams, and the gzip-style frame around persisted data.
//
// Contract
// - One CZlibStream is used by one thread at a time. Deflate calls of all objects run one at a
//   time under one process-wide mutex; inflation takes no lock. No callback runs under it.
// - Compress and Decompress continue one stream per object (every call adds to it, each ends
//   with a sync flush and never with a final block). CompressGZip and DecompressGZip start a
//   fresh stream for each frame, so one object may handle many frames.
// - The frame: the 10-byte header of detail::GZipHeader, the raw deflate data (ending with the
//   sync-flush marker 00 00 FF FF, no final block), a checksum field that is always zero and the
//   input length as 4 bytes little-endian. Only this class writes and reads it; standard gzip
//   tools reject it for its missing final block and checksum.
// - The reader ignores the header and the checksum but checks the trailer's length against what
//   it inflated, so a truncated or damaged frame is reported instead of read as a shorter text.
// - Inflation stops with a failure once its output would pass the inflate limit (64 MiB unless
//   set otherwise), so a small hostile input cannot exhaust memory. The limit counts the whole
//   stream: everything Decompress calls on one object produced, or one frame of DecompressGZip.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qzsys {
namespace zip {

namespace detail {

// The 10-byte frame header, fields in file order.
struct GZipHeader {
    static constexpr std::size_t kSize = 10;
    static constexpr std::size_t kTrailerSize = 8;

    std::uint8_t id1 = 0x1F;
    std::uint8_t id2 = 0x8B;
    std::uint8_t method = 0x08;  // deflate
    std::uint8_t flags = 0x00;
    std::uint32_t mtime = 0;  // seconds since 1970, written little-endian
    std::uint8_t extra_flags = 0x04;
    std::uint8_t os = 0x00;

    void AppendTo(std::string& out) const;
};

}  // namespace detail

class CZlibStream {
public:
    static constexpr std::size_t kDefaultInflateLimit = 64u << 20;

    // Every caller uses level -1 (zlib's default), window bits -15 (raw deflate, 32 KiB
    // window), memory level 9, strategy 0 and method 8 (deflate).
    explicit CZlibStream(int level = Z_DEFAULT_COMPRESSION, int window_bits = -MAX_WBITS,
                         int mem_level = 9, int strategy = Z_DEFAULT_STRATEGY,
                         int method = Z_DEFLATED);
    virtual ~CZlibStream();
    CZlibStream(const CZlibStream&) = delete;
    CZlibStream& operator=(const CZlibStream&) = delete;

    // Appends the deflated input, ending with a sync flush. True without output for empty
    // input; false when zlib refuses the parameters or reports an error.
    bool Compress(const void* input, int length, std::string& output);
    bool Compress(const std::string& input, std::string& output);

    // Appends the inflated input. False for empty input, corrupt data, or output beyond the
    // inflate limit (what was inflated until then stays appended). True when the input was used
    // up or the deflate stream ended.
    bool Decompress(const void* input, int length, std::string& output);
    bool Decompress(const std::string& input, std::string& output);

    // Replaces `output` with the whole frame; on failure `output` is left empty.
    bool CompressGZip(const void* input, int length, std::string& output);
    bool CompressGZip(const std::string& input, std::string& output);

    // False, with `output` unchanged, for input shorter than header and trailer. Otherwise
    // replaces `output` with the inflated data and returns whether inflation succeeded and gave
    // the length that the trailer records.
    bool DecompressGZip(const void* input, int length, std::string& output);
    bool DecompressGZip(const std::string& input, std::string& output);

    void SetInflateLimit(std::size_t bytes) { m_inflateLimit = bytes; }

private:
    // Decompress, with the output's expected size when known (0 when not).
    bool Inflate(const void* input, int length, std::string& output, std::size_t expected);

    z_stream m_inflate{};
    z_stream m_deflate{};
    bool m_inflateReady = false;
    bool m_deflateReady = false;
    int m_level;
    int m_windowBits;
    int m_memLevel;
    int m_strategy;
    int m_method;
    std::size_t m_inflateLimit = kDefaultInflateLimit;
    std::size_t m_inflated = 0;  // output of the current inflate stream so far
};

}  // namespace zip
}  // namespace qzsys
