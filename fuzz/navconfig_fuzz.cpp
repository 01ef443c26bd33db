// Navigation replies and local configuration files come from the network and
// from disk: any text must parse or be refused cleanly, the session's parser
// must never take the account web addresses that only the global
// configuration keeps, and a reply is a state, not a delta: the same reply
// loaded twice leaves every getter as one load does (what one load reads, a
// second load of the same text must not double, lose or reorder).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qzbiz/core/LocalConfiguration.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace {

void Put(std::wstring& out, const wchar_t* name, const std::wstring& value) {
    out.append(name).append(L"=").append(value).append(L"\n");
}
void Put(std::wstring& out, const wchar_t* name, std::int64_t value) {
    Put(out, name, std::to_wstring(value));
}

// A section's version, then one line for every getter its field list names; the caller
// expands that list with TALVEX_PUT inside `fields`, where the section's type is known.
template <class Section, class Fields>
void PutSection(std::wstring& out, const std::wstring& prefix, const Section& section,
                Fields fields) {
    Put(out, (prefix + L".version").c_str(), section.GetVersion());
    fields(section, [&](const wchar_t* name, const auto& value) {
        Put(out, (prefix + L"." + name).c_str(), value);
    });
}
#define TALVEX_PUT(name, ...) put(L"" #name, section.Get##name());

// Every getter of the configuration, one line each.
std::wstring Dump(const qzbiz::CNavConfiguration& nav) {
    std::wstring out;
    PutSection(out, L"servers", nav.GetServersConfiguration(),
               [](const auto& section, auto put) { TALVEX_NAV_SERVERS(TALVEX_PUT) });
    PutSection(out, L"service-no", nav.GetServiceNoConfiguration(),
               [](const auto& section, auto put) { TALVEX_NAV_SERVICE_NO(TALVEX_PUT) });
    const auto& parameters = nav.GetParametersConfiguration();
    PutSection(out, L"parameters", parameters,
               [](const auto& section, auto put) { TALVEX_NAV_PARAMETERS(TALVEX_PUT, TALVEX_PUT) });
    Put(out, L"parameters.XenoIMLifeTime", parameters.GetXenoIMLifeTime());
    Put(out, L"parameters.MaxMultiParticipations", parameters.GetMaxMultiParticipations());
    Put(out, L"parameters.MiniPageEnable", parameters.GetMiniPageEnable());
    for (const auto& [level, score] : parameters.GetLevelScore()) {
        Put(out, (L"parameters.level-score." + std::to_wstring(level)).c_str(), score);
    }
    const auto& hints = nav.GetHintsConfiguration();
    PutSection(out, L"hints", hints,
               [](const auto& section, auto put) { TALVEX_NAV_HINTS(TALVEX_PUT) });
    for (const auto& phrase : hints.GetAddbuddyPhrases()) Put(out, L"hints.addbuddy", phrase);
    PutSection(out, L"http-applications", nav.GetHttpApplicationsConfiguration(),
               [](const auto& section, auto put) { TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_PUT) });
    PutSection(out, L"client-config", nav.GetClientConfig(),
               [](const auto& section, auto put) { TALVEX_NAV_CLIENT_CONFIG(TALVEX_PUT) });
    const auto& client = nav.GetClientConfiguration();
    Put(out, L"client.version", client.GetVersion());
    Put(out, L"client.Compatible", client.GetCompatible());
    Put(out, L"client.Date", client.GetDate());
    Put(out, L"client.InstallUri", client.GetInstallUri());
    Put(out, L"client.InstallFileSize", client.GetInstallFileSize());
    Put(out, L"client.PcLiveUpdateUri", client.GetPcLiveUpdateUri());
    Put(out, L"client.FileIUri", client.GetFileIUri());
    Put(out, L"client.FileSize", client.GetFileSize());
    const auto& services = nav.GetExServiceConfiguration();
    Put(out, L"services.version", services.GetVersion());
    for (const auto& quota : services.GetVipQuotas()) Put(out, L"services.vip", quota->GetId());
    return out;
}
#undef TALVEX_PUT

}  // namespace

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
    qzbiz::CNavConfiguration once, twice;
    once.LoadFromXml(*root);
    twice.LoadFromXml(*root);
    twice.LoadFromXml(*root);
    const std::wstring first = Dump(once), second = Dump(twice);
    if (first != second) {
        std::fprintf(stderr, "one load:\n%s\ntwo loads:\n%s\n",
                     qzsys::txtutil::convert_wcs_to_utf8(first).c_str(),
                     qzsys::txtutil::convert_wcs_to_utf8(second).c_str());
        std::abort();
    }
    const qzbiz::CClientConfig& config = twice.GetClientConfig();
    if (!config.GetBindMobileUrl().empty() || !config.GetGetPwdUrl().empty() ||
        !config.GetLiteUserRegisterUrl().empty()) {
        std::abort();
    }
    qzbiz::CClientConfig global;
    global.LoadFromXml(*root, qzbiz::CClientConfig::GLOBAL_PARSER);
    return 0;
}
