// The answers of the share-content store: a block download's status, Content-Range and body
// size, and the first upload answer's `results` document. Neither may crash, and a block is
// accepted only when it is exactly the asked range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/share/FileSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    // Bytes 0-1 the status, 2-4 the asked start, 5-7 the body size; the rest the header text.
    const long status = 200 + long(data[0] % 8) + (data[1] & 1 ? 0 : 6);
    const std::uint64_t first = (std::uint64_t(data[2]) << 16) | (data[3] << 8) | data[4];
    const std::size_t body = (std::size_t(data[5]) << 16) | (data[6] << 8) | data[7];
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::uint64_t fileSize = 70000;
    const std::uint64_t last = first + 32767;
    if (qzbiz::IsAskedShareBlock(status, text, body, first, last, fileSize)) {
        if (last >= fileSize || body != last - first + 1) std::abort();
    }
    std::wstring upload, download;
    qzbiz::CFileSession::ParseUploadAnswer(text, upload, download);
    return 0;
}
