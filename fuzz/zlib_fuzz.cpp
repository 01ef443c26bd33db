// The gzip-style frame reader (data files come from disk and from the service). Random bytes
// almost never form a deflate stream, so most inputs are first made into a valid frame and then
// damaged:
// - first byte even: the rest of the input is the frame as it stands (any bytes);
// - first byte odd: a payload taken from the input (repeated, so that back-references occur) is
//   deflated by zlib itself with level, window strategy and final flush picked by the input, and
//   framed as the format says; the undamaged frame must read back to exactly the payload, and
//   then up to four bytes picked by the input are changed, or the frame is cut.
// Always: no crash, no output past the inflate limit, success only with the length the trailer
// records; and our own frame of the same bytes reads back exactly.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/ZlibStream.h"

using qzsys::zip::CZlibStream;

namespace {

constexpr std::size_t kLimit = 1 << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads the frame; checks the properties every read has. Returns whether it succeeded.
bool ReadFrame(const std::string& frame, std::string& out) {
    CZlibStream reader;
    reader.SetInflateLimit(kLimit);
    const bool ok = reader.DecompressGZip(frame, out);
    check(out.size() <= kLimit);
    if (ok) {
        check(frame.size() >= 4);
        const auto* t = reinterpret_cast<const unsigned char*>(frame.data()) + frame.size() - 4;
        const std::uint32_t recorded = t[0] | t[1] << 8 | t[2] << 16 | std::uint32_t(t[3]) << 24;
        check(out.size() == recorded);
    }
    return ok;
}

// The payload's frame, deflated by zlib directly (not through the class under test).
std::string MakeFrame(const std::string& payload, int level, int memLevel, int strategy) {
    z_stream z{};
    check(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy) == Z_OK);
    std::string deflated(deflateBound(&z, payload.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = static_cast<uInt>(deflated.size());
    check(deflate(&z, Z_SYNC_FLUSH) == Z_OK);
    deflated.resize(deflated.size() - z.avail_out);
    deflateEnd(&z);
    std::string frame("\x1f\x8b\x08\x00\0\0\0\0\x04\x00", 10);
    frame += deflated;
    frame.append(4, '\0');  // the checksum field, always zero
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<char>(payload.size() >> shift));
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string out;
    if ((data[0] & 1) == 0 || bytes.size() < 12) {
        ReadFrame(bytes, out);
    } else {
        const std::uint8_t* knobs = data + 1;
        std::string payload;
        const int repeats = 1 + knobs[0] % 8;
        for (int i = 0; i < repeats; ++i) payload.append(bytes, 11, std::string::npos);
        const int level = knobs[1] % 10;
        const int memLevel = 1 + knobs[2] % 9;
        const int strategy = knobs[3] % 5;  // default, filtered, huffman only, RLE, fixed
        std::string frame = MakeFrame(payload, level, memLevel, strategy);
        check(ReadFrame(frame, out) && out == payload);
        // Then damaged: up to four bytes changed, or the frame cut.
        const int changes = knobs[4] % 5;
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = (knobs[5 + i] | knobs[9] << 8) % frame.size();
            frame[at] = static_cast<char>(frame[at] ^ (1 + knobs[10] % 255));
        }
        if (changes == 0 && frame.size() > 1)
            frame.resize((knobs[5] | knobs[6] << 8) % frame.size());
        out.clear();
        ReadFrame(frame, out);
    }

    CZlibStream writer, again;
    std::string frame, back;
    check(writer.CompressGZip(bytes, frame));
    if (!bytes.empty()) check(again.DecompressGZip(frame, back) && back == bytes);
    return 0;
}
