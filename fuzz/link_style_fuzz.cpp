// A notice's link style and link come from the network: any text must give a
// window of defined size, and a credential never goes into a link that is not
// https of the credential's own domain.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/message/SystemMessageManager.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    // First line: the style; the rest: the link.
    const size_t cut = text.find(L'\n');
    const std::wstring style = text.substr(0, cut);
    const std::wstring link = cut == std::wstring::npos ? std::wstring() : text.substr(cut + 1);
    qzbiz::CSystemMessage message(L"1", L"", link, qzsys::CPcTime());
    message.ApplyLinkStyle(style);
    const std::wstring signOn = message.GetMsgSso();
    const std::wstring result =
        qzbiz::CSystemMessageManager::SignOnLink(link, signOn, [](const std::wstring& t) {
            std::wstring out = t;
            qzsys::txtutil::wcs_replace(out, L"[c:d.example]", L"SECRET");
            return out;
        });
    if (result.find(L"SECRET") != std::wstring::npos &&
        link.find(L"SECRET") == std::wstring::npos &&
        signOn.find(L"SECRET") == std::wstring::npos) {
        std::wstring lower = link.substr(0, 8);
        for (auto& c : lower) c = qzsys::txtutil::wcs_to_lower(c);
        if (lower != L"https://") std::abort();
    }
    return 0;
}
