// Weather answers come from the network: any document must give a report
// list (perhaps empty) and one signal, never a crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and never deleted; later inputs reuse the same session.
    static qzbiz::CSession* session = [] {
        auto* s = new qzbiz::CSession();
        s->Initialize(1, qzbiz::TAccountData());
        return s;
    }();
    // The slot is connected only once, so the count runs on across inputs and is compared with its
    // value just before the call.
    static int signals = 0;
    static auto slot = session->GetWeatherReportManager().GetWeatherReportSignal().connect(
        [](const std::vector<qzbiz::CWeatherReport>&) { ++signals; });
    qzprotocol::THttpResponseResult result;
    result.m_result = qzprotocol::kWebResultSuccess;
    result.m_category = qzprotocol::WEB_RESPONSE_XML;
    result.m_text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    // When parsing fails, m_xml stays unset while m_result still reports success, so the callback
    // also meets a successful answer that has no document.
    try {
        document->LoadXml(result.m_text);
        result.m_xml = document;
    } catch (const qzsys::xml::CXmlException&) {
    }
    const int before = signals;
    session->GetWeatherReportManager().AsyncGetWeatherReportCallback(result);
    // The signal must arrive before the callback returns, and exactly once: with before at 4, both
    // 4 and 6 abort.
    if (signals != before + 1) std::abort();
    return 0;
}
