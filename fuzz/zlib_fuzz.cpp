// The gzip-style frame reader over arbitrary bytes (data files come from disk and from the
// service): it must never crash or pass its inflate limit, must only succeed with the length the
// trailer records, and our own frame of the same bytes must read back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/ZlibStream.h"

using qzsys::zip::CZlibStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kLimit = 1 << 20;

    CZlibStream reader;
    reader.SetInflateLimit(kLimit);
    std::string out;
    const bool ok = reader.DecompressGZip(bytes, out);
    if (out.size() > kLimit) std::abort();
    if (ok) {
        const auto* t = reinterpret_cast<const unsigned char*>(bytes.data()) + size - 4;
        const std::uint32_t recorded = t[0] | t[1] << 8 | t[2] << 16 | std::uint32_t(t[3]) << 24;
        if (out.size() != recorded) std::abort();
    }

    CZlibStream writer, again;
    std::string frame, back;
    if (!writer.CompressGZip(bytes, frame)) std::abort();
    if (!bytes.empty() && (!again.DecompressGZip(frame, back) || back != bytes)) std::abort();
    return 0;
}
