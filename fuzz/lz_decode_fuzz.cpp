// The LZ77 decoder of the transfer engine's units, fed what a peer could send.
// - first byte even: the rest of the input is a compressed stream as it stands; the decoder
//   must refuse it or restore at most one payload (31,000 bytes), writing nothing past that;
// - first byte odd: the rest (up to a payload) is compressed by the fast compressor and by the
//   socket's compressor object; both must write the same bytes within the worst case, and
//   those must restore exactly the payload.
// The stream is copied into a buffer of its exact size so that a read past it is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qzftlib/LzCompress.h"

namespace {

constexpr unsigned kCap = qzftlib::kLzMaxPayload;
constexpr unsigned kGuard = 4096;

void check(bool ok) {
    if (!ok) std::abort();
}

int DecodeGuarded(const unsigned char* stream, std::size_t size, std::vector<unsigned char>& out) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(exact.get(), stream, size);
    out.assign(kCap + kGuard, 0x5A);
    const int n = LZ_Uncompress(exact.get(), out.data(), unsigned(size), kCap);
    check(n >= -1 && n <= int(kCap));
    for (std::size_t i = kCap; i < out.size(); ++i) check(out[i] == 0x5A);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char* rest = data + 1;
    const std::size_t restSize = size - 1;
    std::vector<unsigned char> out;
    if ((data[0] & 1) == 0) {
        DecodeGuarded(rest, restSize, out);
        return 0;
    }

    const unsigned n = unsigned(std::min<std::size_t>(restSize, kCap));
    std::unique_ptr<unsigned char[]> payload(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(payload.get(), rest, n);
    std::vector<unsigned char> packed(LZ_MaxOutputSize(n) + 1);
    std::vector<std::uint32_t> work(LZ_WorkSize(n));
    const int m = LZ_CompressFast(payload.get(), packed.data(), n, work.data());
    check(m >= 0 && std::size_t(m) <= LZ_MaxOutputSize(n));

    static qzftlib::LZCompression socketCompressor;  // reused, as a socket reuses it
    std::vector<unsigned char> viaObject(62000);
    const int k = socketCompressor.Compress(payload.get(), n, viaObject.data(), 62000);
    check(k == m && std::memcmp(viaObject.data(), packed.data(), std::size_t(m)) == 0);

    check(DecodeGuarded(packed.data(), std::size_t(m), out) == int(n));
    check(std::memcmp(out.data(), payload.get(), n) == 0);
    return 0;
}
