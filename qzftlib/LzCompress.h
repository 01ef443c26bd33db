// The LZ77 coder of the transfer engine's data units, and the per-socket compressor objects over
// it.
//
// Stream format: the first byte is the marker (the input's rarest byte value, lowest on a tie);
// then items until the end: a byte other than the marker stands for itself; the marker and 0 is
// the marker's value; the marker, a length L >= 4 and a distance D copy L bytes from D bytes back.
// Numbers take 1 to 5 bytes of 7 bits, most significant group first, the top bit set on all but
// the last. An empty input is an empty stream.
//
// Contract: the functions are pure and reentrant (the work area is the caller's). The decoder
// treats its input as hostile: it never reads past `inSize`, never writes past `outCapacity`,
// and fails (-1) on anything the compressors cannot have written. A compressor object belongs
// to one socket and is used from that socket's one connection thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes a compressor may need beyond its input: one per marker occurrence (at most a 256th of
// the input, since the marker is the rarest value) plus the marker itself.
constexpr std::size_t LZ_MaxOutputSize(std::size_t inSize) {
    return inSize == 0 ? 0 : inSize + inSize / 256 + 1;
}

// Unsigned 32-bit values the fast compressor's work area holds for an input of `inSize` bytes.
constexpr std::size_t LZ_WorkSize(std::size_t inSize) { return inSize + 65536; }

// Writes `value` in the number format with the fewest bytes; returns the bytes written (1 to 5).
int _LZ_WriteVarSize(std::uint32_t value, unsigned char* out);

// Fast compressor (two-byte hash chains). `work` holds LZ_WorkSize(inSize) values; `out` holds
// LZ_MaxOutputSize(inSize) bytes. Returns the output size.
int LZ_CompressFast(const unsigned char* in, unsigned char* out, unsigned inSize,
                    std::uint32_t* work);

// The same format with an exhaustive search; slow, kept as a second writer of the format.
int LZ_Compress(const unsigned char* in, unsigned char* out, unsigned inSize);

// Decompresses a whole stream into at most `outCapacity` bytes. Returns the bytes written, or -1
// for a stream that is truncated, copies from before the output's start, uses a distance of 0, a
// length below 4 or a number of 2^32 or more, or would write past `outCapacity`.
int LZ_Uncompress(const unsigned char* in, unsigned char* out, unsigned inSize,
                  unsigned outCapacity);

namespace qzftlib {

// Largest payload of one wire unit; one compressor object serves inputs up to this size.
constexpr unsigned kLzMaxPayload = 31000;

// A socket's compressor. The base class compresses nothing and restores nothing: a socket whose
// handshake did not agree LZ-77 holds one, so a compressed unit arriving on it is discarded.
class Compression {
public:
    virtual ~Compression() = default;
    // Returns the compressed length written to `out`, or -1 when nothing was compressed.
    virtual int Compress(const unsigned char* in, unsigned inLen, unsigned char* out,
                         unsigned outSize);
    // Returns the restored length written to `out`, or -1 when the data cannot be restored.
    virtual int UnCompress(const unsigned char* in, unsigned inLen, unsigned char* out,
                           unsigned outSize);
};

// LZ-77 over the fast compressor. The work area is allocated once per object, not per unit.
class LZCompression : public Compression {
public:
    LZCompression();
    // Inputs longer than kLzMaxPayload, or an output below the worst case, are not compressed
    // (-1): the work area and the caller's buffer are sized for one unit's payload.
    int Compress(const unsigned char* in, unsigned inLen, unsigned char* out,
                 unsigned outSize) override;
    // Restores at most min(outSize, kLzMaxPayload) bytes; a stream that would expand further is
    // refused with -1 and nothing past that bound is written.
    int UnCompress(const unsigned char* in, unsigned inLen, unsigned char* out,
                   unsigned outSize) override;

private:
    std::unique_ptr<std::uint32_t[]> m_work;
};

}  // namespace qzftlib
