// Data files come from disk, where anything may have damaged them: any text
// after the byte-order mark must decode or be refused cleanly, and what decodes
// must encode back to an envelope that decodes to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/core/Persistence.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ps = qzbiz::persistence;
    if (size == 0) return 0;
    // The first byte chooses: odd puts the envelope's marker in front, so the
    // inflate path is reached without the fuzzer having to find U+0001.
    std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] & 1) text.insert(text.begin(), L'\x0001');
    std::wstring xml;
    if (!ps::decode_data_file(text, xml)) {
        if (!xml.empty()) std::abort();
        return 0;
    }
    std::wstring again;
    if (!ps::decode_data_file(ps::encode_data_file(xml), again)) std::abort();
    // The round trip goes through UTF-8, which replaces lone surrogates.
    const std::wstring expected =
        qzsys::txtutil::convert_utf8_to_wcs_lenient(qzsys::txtutil::convert_wcs_to_utf8(xml));
    if (again != expected) std::abort();
    return 0;
}
