// Navigation replies and local configuration files come from the network and
// from disk: any text must parse or be refused cleanly, and the session's
// parser must never take the account web addresses that only the global
// configuration keeps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/core/LocalConfiguration.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));

    qzbiz::CLocalConfiguration local;
    local.Load(text, text);

    qzsys::xml::CXmlDocument document;
    try {
        document.LoadXml(text);
    } catch (const qzsys::xml::CXmlException&) {
        return 0;
    }
    const qzsys::xml::CXmlElement* root = document.RootElement();
    if (root == nullptr) return 0;
    qzbiz::CNavConfiguration nav;
    nav.LoadFromXml(*root);
    nav.LoadFromXml(*root);
    const qzbiz::CClientConfig& config = nav.GetClientConfig();
    if (!config.GetBindMobileUrl().empty() || !config.GetGetPwdUrl().empty() ||
        !config.GetLiteUserRegisterUrl().empty()) {
        std::abort();
    }
    qzbiz::CClientConfig global;
    global.LoadFromXml(*root, qzbiz::CClientConfig::GLOBAL_PARSER);
    return 0;
}
