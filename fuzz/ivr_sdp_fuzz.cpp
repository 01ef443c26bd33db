// A voice-chat invitation's description comes from the network: any text must
// give addresses that are neither empty nor padded and hold no line break.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/message/IvrManager.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& uri : qzbiz::CIvrManager::GetUrisBySDP(text)) {
        if (uri.empty() || uri.find(L"\r\n") != std::wstring::npos) std::abort();
        const wchar_t first = uri.front(), last = uri.back();
        if (first == L' ' || first == L'\t' || last == L' ' || last == L'\t') std::abort();
    }
    return 0;
}
