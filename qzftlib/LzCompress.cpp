#include "qzftlib/LzCompress.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Matches reach back less than this many bytes; a unit's payload is far shorter.
constexpr unsigned kMaxDistance = 100000;

unsigned char RarestByte(const unsigned char* in, unsigned size) {
    std::uint32_t counts[256] = {};
    for (unsigned i = 0; i < size; ++i) ++counts[in[i]];
    unsigned best = 0;
    for (unsigned v = 1; v < 256; ++v)
        if (counts[v] < counts[best]) best = v;
    return static_cast<unsigned char>(best);
}

// A copy pays only where its encoding is shorter than the bytes it replaces.
bool WorthACopy(unsigned length, unsigned distance) {
    if (length > 7) return true;
    switch (length) {
        case 4:
            return distance <= 127;
        case 5:
            return distance <= 16383;
        case 6:
            return distance <= 2097151;
        case 7:
            return distance <= 268435455;
        default:
            return false;
    }
}

unsigned WriteLiteral(unsigned char c, unsigned char marker, unsigned char* out) {
    out[0] = c;
    if (c != marker) return 1;
    out[1] = 0;
    return 2;
}

// The shared tail of both compressors: the marker, then `choose(p, left, &len, &dist)` decides
// each item while more than three bytes are left.
template <class Choose>
int Encode(const unsigned char* in, unsigned char* out, unsigned size, Choose choose) {
    if (size == 0) return 0;
    const unsigned char marker = RarestByte(in, size);
    unsigned o = 0;
    out[o++] = marker;
    unsigned p = 0;
    unsigned left = size;
    while (left > 3) {
        unsigned length = 3, distance = 0;
        choose(p, left, length, distance);
        if (distance != 0 && WorthACopy(length, distance)) {
            out[o++] = marker;
            o += _LZ_WriteVarSize(length, out + o);
            o += _LZ_WriteVarSize(distance, out + o);
            p += length;
            left -= length;
        } else {
            o += WriteLiteral(in[p], marker, out + o);
            ++p;
            --left;
        }
    }
    while (left > 0) {
        o += WriteLiteral(in[p], marker, out + o);
        ++p;
        --left;
    }
    return static_cast<int>(o);
}

// Equal bytes of a[] and b[] from index `n` on, up to `limit`. Eight at a time: a run of one
// value makes every earlier position a candidate that is counted out in full.
unsigned MatchLength(const unsigned char* a, const unsigned char* b, unsigned n, unsigned limit) {
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            const std::uint64_t diff = x ^ y;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return n + unsigned(__builtin_ctzll(diff)) / 8;
#else
            return n + unsigned(__builtin_clzll(diff)) / 8;
#endif
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Reads one number; false when the input ends inside it, it runs past five bytes, or it does
// not fit 32 bits.
bool ReadVarSize(const unsigned char* in, unsigned size, unsigned& i, std::uint32_t& value) {
    std::uint64_t v = 0;
    for (int n = 0; n < 5; ++n) {
        if (i >= size) return false;
        const unsigned char b = in[i++];
        v = (v << 7) | (b & 0x7Fu);
        if (!(b & 0x80u)) {
            if (v > 0xFFFFFFFFu) return false;
            value = static_cast<std::uint32_t>(v);
            return true;
        }
    }
    return false;
}

}  // namespace

int _LZ_WriteVarSize(std::uint32_t value, unsigned char* out) {
    int bytes = 1;
    if (value >= (1u << 28))
        bytes = 5;
    else if (value >= (1u << 21))
        bytes = 4;
    else if (value >= (1u << 14))
        bytes = 3;
    else if (value >= (1u << 7))
        bytes = 2;
    for (int i = bytes - 1; i >= 0; --i) {
        const unsigned char group = static_cast<unsigned char>((value >> (7 * i)) & 0x7Fu);
        *out++ = i > 0 ? (group | 0x80u) : group;
    }
    return bytes;
}

int LZ_CompressFast(const unsigned char* in, unsigned char* out, unsigned inSize,
                    std::uint32_t* work) {
    if (inSize == 0) return 0;
    std::uint32_t* heads = work;
    std::uint32_t* links = work + 65536;
    std::fill(heads, heads + 65536, kNone);
    for (unsigned i = 0; i + 1 < inSize; ++i) {
        const unsigned key = (unsigned(in[i]) << 8) | in[i + 1];
        links[i] = heads[key];
        heads[key] = i;
    }
    links[inSize - 1] = kNone;

    return Encode(in, out, inSize, [&](unsigned p, unsigned left, unsigned& best, unsigned& dist) {
        unsigned runStart = p;
        while (runStart > 0 && in[runStart - 1] == in[p]) --runStart;
        unsigned runLength = 0;  // found on first use
        for (std::uint32_t q = links[p]; q != kNone && p - q < kMaxDistance; q = links[q]) {
            // Nothing can beat a match reaching the end, and testing in[p + best] past it
            // would read beyond the input.
            if (best == left) break;
            if (in[q + best] != in[p + best]) continue;
            const unsigned limit = std::min(left, p - q);
            unsigned n;
            if (q >= runStart) {
                // in[q, p) is all one value, so the match is the run ahead of p, cut at the
                // distance; counting it out would make a long run quadratic.
                if (runLength == 0)
                    while (runLength < left && in[p + runLength] == in[p]) ++runLength;
                n = limit > 2 ? std::min(runLength, limit) : 2;
            } else {
                n = limit > 2 ? MatchLength(in + q, in + p, 2, limit) : 2;
            }
            if (n > best) {
                best = n;
                dist = p - q;
            }
        }
    });
}

int LZ_Compress(const unsigned char* in, unsigned char* out, unsigned inSize) {
    return Encode(in, out, inSize, [&](unsigned p, unsigned left, unsigned& best, unsigned& dist) {
        for (unsigned d = 3; d <= p && d < kMaxDistance; ++d) {
            if (best == left) break;
            if (in[p] != in[p - d] || in[p + best] != in[p - d + best]) continue;
            const unsigned limit = std::min(left, d);
            const unsigned n = MatchLength(in + p - d, in + p, 0, limit);
            if (n > best) {
                best = n;
                dist = d;
            }
        }
    });
}

int LZ_Uncompress(const unsigned char* in, unsigned char* out, unsigned inSize,
                  unsigned outCapacity) {
    if (inSize == 0) return 0;
    const unsigned char marker = in[0];
    unsigned i = 1;
    unsigned o = 0;
    while (i < inSize) {
        const unsigned char c = in[i++];
        if (c != marker) {
            if (o >= outCapacity) return -1;
            out[o++] = c;
            continue;
        }
        if (i >= inSize) return -1;
        if (in[i] == 0) {
            ++i;
            if (o >= outCapacity) return -1;
            out[o++] = marker;
            continue;
        }
        std::uint32_t length = 0, distance = 0;
        if (!ReadVarSize(in, inSize, i, length) || !ReadVarSize(in, inSize, i, distance)) return -1;
        if (length < 4 || distance == 0 || distance > o || length > outCapacity - o) return -1;
        // Byte by byte on purpose: a copy longer than its distance repeats the last bytes.
        for (std::uint32_t k = 0; k < length; ++k, ++o) out[o] = out[o - distance];
    }
    return static_cast<int>(o);
}

namespace qzftlib {

int Compression::Compress(const unsigned char*, unsigned, unsigned char*, unsigned) { return -1; }

int Compression::UnCompress(const unsigned char*, unsigned, unsigned char*, unsigned) { return -1; }

LZCompression::LZCompression() : m_work(new std::uint32_t[LZ_WorkSize(kLzMaxPayload)]) {}

int LZCompression::Compress(const unsigned char* in, unsigned inLen, unsigned char* out,
                            unsigned outSize) {
    if (inLen == 0) return 0;
    if (inLen > kLzMaxPayload || outSize < LZ_MaxOutputSize(inLen)) return -1;
    return LZ_CompressFast(in, out, inLen, m_work.get());
}

int LZCompression::UnCompress(const unsigned char* in, unsigned inLen, unsigned char* out,
                              unsigned outSize) {
    return LZ_Uncompress(in, out, inLen, std::min(outSize, kLzMaxPayload));
}

}  // namespace qzftlib
