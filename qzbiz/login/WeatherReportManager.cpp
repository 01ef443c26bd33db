/*
 * Fetches the weather report for the user's region and hands the parsed days to listeners through
 * a signal. The public manager counts calls, checks the ability and raises the signal, while the
 * implementation class builds the address, starts the request and parses the XML. Answers return
 * through AsyncGetWeatherReportCallback, which ignores progress and repeats the first failure. The
 * mark for that repeat is shared by the whole process, not kept per session.
 */
#include "qzbiz/login/WeatherReportManager.h"

#include <memory>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace web = qzprotocol;
namespace txt = qzsys::txtutil;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

// Process-wide, main thread only: whether a failed request was repeated.
bool g_repeated = false;

using bizxml::first_child_element;

// A missing child and a child without text both give an empty string, so callers need no null
// checks.
std::wstring ChildText(const CXmlElement& parent, std::wstring_view name) {
    const CXmlElement* child = first_child_element(&parent, name);
    const wchar_t* text = child ? child->GetElementText() : nullptr;
    return text ? std::wstring(text) : std::wstring();
}

}  // namespace

// Holds the state and does the work behind CWeatherReportManager, which reads the counter and the
// city directly from here.
class CWeatherReportManagerImpl : public biz_manager_impl_base<CWeatherReportManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void AsyncGetWeatherReport() {
        CConfiguration& configuration = m_session->GetConfigurationManager().GetConfiguration();
        const CUserConfiguration& settings = configuration.GetUserConfiguration();
        std::wstring region = settings.GetWeatherRegion();
        // The region from the settings counts only when the user has not chosen the default and it
        // is not empty; otherwise the profile decides.
        if (settings.GetWeatherUseDefault() || region.empty()) region = GetDefaultRegion();
        const std::wstring url = configuration.GetNavConfiguration()
                                     .GetHttpApplicationsConfiguration()
                                     .GetWeatherInfoUrl() +
                                 L"GetWeatherInfo.aspx?Region=" + txt::url_encode(region) + L"&c=" +
                                 txt::url_encode(m_session->GetSsiManager().GetSsiCredential());
        // The callback may arrive after this object is gone. The weak pointer expires with it, and
        // the raw facade pointer is used only after that check.
        std::weak_ptr<int> alive = m_alive;
        CWeatherReportManager* facade = m_facade;
        auto request = m_session->GetWebRequestFactory().CreateWebRequest(
            [alive, facade](const web::THttpResponseResult& result) {
                if (!alive.expired()) facade->AsyncGetWeatherReportCallback(result);
            },
            web::WEB_RESPONSE_XML);
        // No callback will follow in this case, so listeners hear nothing from this call.
        if (!request) {
            ClientLogger::BizError(L"Weather", L"no web request");
            return;
        }
        if (!request->Request(url, qzsys::comm::REQUEST_METHOD_GET))
            ClientLogger::BizError(L"Weather", L"request not started");
    }

    std::wstring GetDefaultRegion() {
        const CUser& user = *m_session->GetUserManager().GetCurrentUser();
        const TRegion& region = user.IsCorvane() ? user.GetCarrierRegion() : user.GetUserRegion();
        // The three parts are joined with a dot after each, the last included: "1", "2" and "3"
        // give "1.2.3.". An empty part still leaves its dot, so the result is never empty.
        return region.m_parts[0] + L"." + region.m_parts[1] + L"." + region.m_parts[2] + L".";
    }

    std::vector<CWeatherReport> ParseAnswer(const web::THttpResponseResult& result) {
        std::vector<CWeatherReport> reports;
        const CXmlElement* root = result.m_xml ? result.m_xml->RootElement() : nullptr;
        // Anything but a "weather-info" document counts as unusable: the list stays empty and the
        // stored city is untouched.
        if (root == nullptr || root->Value() != L"weather-info") return reports;
        if (const CXmlElement* display = first_child_element(root, L"display")) {
            const std::wstring city = ChildText(*display, L"city");
            // An answer that names no city leaves the previous one in place.
            if (!city.empty()) m_city = city;
        }
        // Walks only the "weather" siblings, so the reports keep the order of the document.
        for (CXmlNode* node = root->FirstChild(L"weather"); node != nullptr;
             node = node->NextSibling(L"weather")) {
            if (const CXmlElement* weather = node->ToElement())
                reports.push_back(ParseWeatherNodes(*weather));
        }
        return reports;
    }

    static CWeatherReport ParseWeatherNodes(const CXmlElement& weather) {
        // Missing fields become empty strings; a day is never dropped for being incomplete.
        CWeatherReport report;
        report.m_date = ChildText(weather, L"date");
        report.m_description = ChildText(weather, L"description");
        report.m_temperature = ChildText(weather, L"temperature");
        report.m_windDirection = ChildText(weather, L"wind-direction");
        report.m_windPower = ChildText(weather, L"wind-power");
        txt::wcs_split(ChildText(weather, L"code"), L";", report.m_codes);
        return report;
    }

    int m_requests = 0;
    std::wstring m_city;
    // The value is never read; only the lifetime matters, as the callbacks watch it through weak
    // pointers.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

CWeatherReportManager::CWeatherReportManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

// Defined here, where CWeatherReportManagerImpl is a complete type; the header only declares it.
CWeatherReportManager::~CWeatherReportManager() = default;

void CWeatherReportManager::AsyncGetWeatherReport() {
    // Counted before the ability check, so calls that send nothing are included. The automatic
    // repeat calls the implementation directly and is not counted.
    ++GetImpl()->m_requests;
    if (!CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility().WeatherReport())
        return;
    GetImpl()->AsyncGetWeatherReport();
}

int CWeatherReportManager::GetRequestCount() const { return GetImpl()->m_requests; }

const std::wstring& CWeatherReportManager::GetReportCity() const { return GetImpl()->m_city; }

void CWeatherReportManager::AsyncGetWeatherReportCallback(const web::THttpResponseResult& result) {
    // A progress report is not the answer: that is still to come.
    if (result.m_result == web::kWebResultProgress) return;
    std::vector<CWeatherReport> reports;
    if (result.m_result == web::kWebResultSuccess) {
        reports = GetImpl()->ParseAnswer(result);
    } else if (!g_repeated) {
        // Set before the repeat starts, so a repeat that fails as well, even at once, cannot start
        // another. Success does not clear the mark.
        g_repeated = true;
        GetImpl()->AsyncGetWeatherReport();
    }
    // Raised even when a repeat was just started: the failed request reports an empty list, and
    // the repeat reports its own result separately. Listeners must therefore accept an empty list
    // followed by a full one.
    m_weatherReportSignal(reports);
}

void CWeatherReportManager::ResetRepeatMark() { g_repeated = false; }

}  // namespace qzbiz
