// Settings come from disk and from the service: any document (or custom-config
// text) must read without a crash, and whatever it set must be written back as
// a document that reads again to the same record, field by field: every
// setting, the mood phrases, the auto replies and the custom presences.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "qzbiz/core/UserConfigurationXml.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace {

template <typename T>
std::wstring Text(const T& value) {
    std::wostringstream out;
    out << value;
    return out.str();
}
std::wstring Text(const std::wstring& value) { return L"\"" + value + L"\""; }

// The fields the settings file carries, one line each.
std::wstring Dump(const qzbiz::CUserConfiguration& record) {
    std::wstring out;
#define TALVEX_PUT(type, name, constant, value) \
    out += L"" #name L"=" + Text(record.Get##name()) + L"\n";
    TALVEX_USER_SETTINGS(TALVEX_PUT, TALVEX_PUT)
#undef TALVEX_PUT
    for (const auto& phrase : record.GetMoodPhrases()) out += L"mood=" + Text(phrase) + L"\n";
    // The writer always writes the five auto replies, so none reads back as five empty ones.
    bool allEmpty = true;
    for (const auto& reply : record.GetAutoReplies()) allEmpty = allEmpty && reply.empty();
    if (!allEmpty) {
        for (const auto& reply : record.GetAutoReplies()) {
            out += L"auto-reply=" + Text(reply) + L"\n";
        }
    }
    for (const auto& presence : record.GetCustomerPresences()) {
        out += L"custom-presence=" + Text(presence.GetMainPresence()) + L"," +
               Text(presence.GetDescription()) + L"\n";
    }
    return out;
}

}  // namespace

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
    CUserConfigurationXml::LoadNewUserConfigFromXml(reread, again.RootElement(), true,
                                                    qzbiz::USER_CONFIG_LOCAL);
    const std::wstring before = Dump(record), after = Dump(reread);
    if (before != after) {
        std::fprintf(stderr, "read:\n%s\nread back:\n%s\n",
                     qzsys::txtutil::convert_wcs_to_utf8(before).c_str(),
                     qzsys::txtutil::convert_wcs_to_utf8(after).c_str());
        std::abort();
    }
    return 0;
}
