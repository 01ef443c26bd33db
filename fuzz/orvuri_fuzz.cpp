// Service addresses come from every peer's messages: parsing must never crash,
// and an accepted address must be exactly its parts put back together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes as UTF-16 code units, little-endian, as the core holds text.
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    }
    qzbiz::COrvUri uri;
    if (uri.Parse(text)) {
        const size_t afterId =
            uri.GetScheme().size() + 1 + uri.GetGroupPrefix().size() + uri.GetId().size();
        const bool at = afterId < text.size() && text[afterId] == L'@';
        const std::wstring rebuilt = uri.GetScheme() + L":" + uri.GetGroupPrefix() + uri.GetId() +
                                     (at ? L"@" : L"") + uri.GetDomain() + uri.GetPrex();
        if (rebuilt != text || uri.GetId().empty() || uri.GetScheme().empty()) {
            std::abort();
        }
    }
    qzbiz::CContactCollection collection;
    auto first = collection.FindOrCreateContact(text);
    if (!first || collection.FindOrCreateContact(text) != first) {
        std::abort();
    }
    return 0;
}
