// Settings come from disk and from the service: any document (or custom-config
// text) must read without a crash, and whatever it set must be written back as
// a document that reads again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzbiz/core/UserConfigurationXml.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qzbiz::CUserConfigurationXml;
    if (size == 0) return 0;
    std::string utf8(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Odd first byte: the rest is the service's custom-config text.
    if ((data[0] & 1) && !CUserConfigurationXml::DecodeCustomConfig(
                             qzsys::txtutil::convert_utf8_to_wcs_lenient(utf8), utf8)) {
        return 0;
    }
    const bool forUser = data[0] & 2;
    const auto source = (data[0] & 4) ? qzbiz::USER_CONFIG_SERVICE : qzbiz::USER_CONFIG_LOCAL;

    qzbiz::CUserConfiguration record;
    qzsys::xml::CXmlDocument document;
    try {
        document.LoadXml(qzsys::txtutil::convert_utf8_to_wcs_lenient(utf8));
    } catch (const qzsys::xml::CXmlException&) {
    }
    CUserConfigurationXml::LoadNewUserConfigFromXml(record, document.RootElement(), forUser,
                                                    source);
    CUserConfigurationXml::LoadUserConfigFromXml(record, &document, forUser, source);

    qzsys::xml::CXmlDocument written;
    CUserConfigurationXml::UpdateUserConfig(record, &written);
    qzsys::xml::CXmlDocument again;
    try {
        again.LoadXml(written.InnerXmlToString());
    } catch (const qzsys::xml::CXmlException&) {
        std::abort();
    }
    qzbiz::CUserConfiguration reread;
    CUserConfigurationXml::LoadNewUserConfigFromXml(reread, again.RootElement(), true, source);
    if (reread.GetAutoReplies().size() != 5 && !record.GetAutoReplies().empty()) std::abort();
    return 0;
}
