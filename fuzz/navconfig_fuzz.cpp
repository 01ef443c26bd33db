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

// Every getter of the configuration, one line each.
std::wstring Dump(const qzbiz::CNavConfiguration& nav) {
    std::wstring out;
    const auto& servers = nav.GetServersConfiguration();
    Put(out, L"servers.version", servers.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"servers." #name, servers.Get##name());
    TALVEX_NAV_SERVERS(TALVEX_PUT)
#undef TALVEX_PUT
    const auto& numbers = nav.GetServiceNoConfiguration();
    Put(out, L"service-no.version", numbers.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"service-no." #name, numbers.Get##name());
    TALVEX_NAV_SERVICE_NO(TALVEX_PUT)
#undef TALVEX_PUT
    const auto& parameters = nav.GetParametersConfiguration();
    Put(out, L"parameters.version", parameters.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"parameters." #name, parameters.Get##name());
    TALVEX_NAV_PARAMETERS(TALVEX_PUT, TALVEX_PUT)
#undef TALVEX_PUT
    Put(out, L"parameters.XenoIMLifeTime", parameters.GetXenoIMLifeTime());
    Put(out, L"parameters.MaxMultiParticipations", parameters.GetMaxMultiParticipations());
    Put(out, L"parameters.MiniPageEnable", parameters.GetMiniPageEnable());
    for (const auto& [level, score] : parameters.GetLevelScore()) {
        Put(out, (L"parameters.level-score." + std::to_wstring(level)).c_str(), score);
    }
    const auto& hints = nav.GetHintsConfiguration();
    Put(out, L"hints.version", hints.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"hints." #name, hints.Get##name());
    TALVEX_NAV_HINTS(TALVEX_PUT)
#undef TALVEX_PUT
    for (const auto& phrase : hints.GetAddbuddyPhrases()) Put(out, L"hints.addbuddy", phrase);
    const auto& apps = nav.GetHttpApplicationsConfiguration();
    Put(out, L"http-applications.version", apps.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"http-applications." #name, apps.Get##name());
    TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_PUT)
#undef TALVEX_PUT
    const auto& config = nav.GetClientConfig();
    Put(out, L"client-config.version", config.GetVersion());
#define TALVEX_PUT(name, ...) Put(out, L"client-config." #name, config.Get##name());
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_PUT)
#undef TALVEX_PUT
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
