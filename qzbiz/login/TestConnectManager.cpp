/*
 * Checks the way to the service with two chained web requests and reports each step through the
 * progress signal. StartFlow posts to the navigation address, TestNavCallback judges the answer
 * and sends the GET to the HTTPS test address, and TestHttpsCallback ends the run. The state
 * allows one run at a time, and the run number captured with each request ties an answer to its
 * run. StartTest checks the proxy text and sets the proxy before it starts the flow.
 */
#include "qzbiz/login/TestConnectManager.h"

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzprotocol/WebRequestFactory.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace web = qzprotocol;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

using bizxml::first_child_element;

}  // namespace

web::CWebRequestFactory& CTestConnectFlow::Factory() {
    if (m_factory != nullptr) return *m_factory;
    return CFramework::Instance().GetGlobalConfigManager().GetWebRequestFactory();
}

// Slots run inside this call and may stop or restart the flow, so code that goes on after a report
// cannot assume that its run is still the current one.
void CTestConnectFlow::Report(int step, int result) {
    _QzTestProxyInfo info;
    info.step = step;
    info.result = result;
    m_progressSignal(info);
}

// Goes idle before the report, so that a slot hearing the last result can start the next run at
// once; in the other order StartFlow would still refuse.
void CTestConnectFlow::Finish(int step, int result) {
    m_state = kIdle;
    Report(step, result);
}

void CTestConnectFlow::SetProxyToRequest(web::IWebRequest& request) const {
    if (m_proxy.m_useFlag == 0 || m_proxy.m_host.empty()) return;
    const auto type =
        m_proxy.m_proxyType == 1 ? qzsys::comm::PROXY_TYPE_HTTP_1_0 : qzsys::comm::PROXY_TYPE_HTTP;
    // The cast keeps 16 bits; StartTest lets through ports 1 to 65535 only, so its ports pass
    // unchanged.
    request.SetProxy(type, m_proxy.m_host, static_cast<unsigned short>(m_proxy.m_port),
                     m_proxy.m_user, m_proxy.m_password);
}

// True means that a run began, not that a request went out: one that cannot be made or sent is
// reported as (2, 2), still with true.
bool CTestConnectFlow::StartFlow() {
    if (m_state != kIdle) return false;
    m_state = kRunning;
    const std::uint64_t run = ++m_run;
    Report(kStepNavigation, kStarted);
    std::wstring body;
    {
        qzsys::xml::CXmlTextWriter writer(&body);
        writer.WriteStartElement(L"config");
        writer.WriteStartElement(L"user");
        writer.WriteAttributeString(L"mobile-no", m_mobileNo);
        writer.WriteEndElement();
        writer.WriteStartElement(L"client");
        writer.WriteAttributeString(L"type", L"PC");
        writer.WriteAttributeString(L"version", L"4.0.0000");
        writer.WriteAttributeString(L"platform", L"W6.0");
        writer.WriteEndElement();
        writer.WriteStartElement(L"servers");
        writer.WriteAttributeString(L"version", L"0");
        writer.WriteEndElement();
        writer.WriteEndElement();
    }
    auto request = Factory().CreateWebRequest(
        [this, run](const web::THttpResponseResult& result) { TestNavCallback(run, result); },
        web::WEB_RESPONSE_TEXT);
    const std::wstring& address =
        CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration().GetNavigatorUrl();
    if (!request || !request->SetPostMessageBody(body, L"text/xml")) {
        Finish(kStepNavigation, kFailed);
        return true;
    }
    SetProxyToRequest(*request);
    if (!request->Request(address, qzsys::comm::REQUEST_METHOD_POST))
        Finish(kStepNavigation, kFailed);
    return true;
}

// For example, stopping run 5 makes m_run 6 and the next start takes 7, so a late answer of run 5
// matches neither.
void CTestConnectFlow::StopFlow() {
    m_state = kIdle;
    ++m_run;  // whatever the stopped run still gets is dropped
}

void CTestConnectFlow::TestNavCallback(std::uint64_t run, const web::THttpResponseResult& result) {
    if (run != m_run || m_state != kRunning || result.m_result == web::kWebResultProgress) return;
    if (result.m_result == web::kWebResultTimedOut) {
        Finish(kStepNavigation, kTimedOut);
        return;
    }
    if (result.m_result != web::kWebResultSuccess || result.m_statusCode != 200) {
        Finish(kStepNavigation, kFailed);
        return;
    }
    CXmlDocument document;
    try {
        document.LoadXml(result.m_text);
    } catch (const qzsys::xml::CXmlException&) {
        Finish(kStepNavigation, kFailed);
        return;
    }
    // Status 200 alone is not enough: some other page sent on the way, such as a proxy's own,
    // lacks config/servers and fails the step.
    if (first_child_element(first_child_element(&document, L"config"), L"servers") == nullptr) {
        Finish(kStepNavigation, kFailed);
        return;
    }
    Report(kStepNavigation, kSucceeded);
    Report(kStepHttps, kStarted);
    // A slot may have stopped the run or started another one.
    if (run != m_run) return;
    auto request = Factory().CreateWebRequest(
        [this, run](const web::THttpResponseResult& r) { TestHttpsCallback(run, r); },
        web::WEB_RESPONSE_TEXT);
    const std::wstring& address = CFramework::Instance()
                                      .GetGlobalConfigManager()
                                      .GetLocalConfiguration()
                                      .GetTestConnectionUrl();
    if (!request || !request->AddRequestHeader(L"Proxy-Connection", L"Keep-Alive") ||
        !request->AddRequestHeader(L"Pragma", L"no-cache")) {
        // A request that cannot be prepared takes the path of a failed answer, so both give (3, 2)
        // and (4, 2). This relies on a default result reading as neither progress nor success.
        web::THttpResponseResult failed;
        TestHttpsCallback(run, failed);
        return;
    }
    SetProxyToRequest(*request);
    if (!request->Request(address, qzsys::comm::REQUEST_METHOD_GET)) {
        web::THttpResponseResult failed;
        TestHttpsCallback(run, failed);
    }
}

void CTestConnectFlow::TestHttpsCallback(std::uint64_t run,
                                         const web::THttpResponseResult& result) {
    if (run != m_run || m_state != kRunning || result.m_result == web::kWebResultProgress) return;
    const bool ok = result.m_result == web::kWebResultSuccess && result.m_statusCode == 200;
    m_state = kIdle;
    Report(kStepHttps, ok ? kSucceeded : kFailed);
    Report(kStepDone, ok ? kSucceeded : kFailed);
}

int CTestConnectManager::StartTest(int kind, const std::wstring& proxy, const std::wstring& user,
                                   const std::wstring& password) {
    qzprotocol::TProxySetting setting;
    if (kind == 2) {
        if (proxy.empty()) return -5;
        // The last colon splits the text: "proxyhost:8080" gives host "proxyhost" and port 8080,
        // while ":80" and "proxyhost:" return 1.
        const auto colon = proxy.rfind(L':');
        if (colon == std::wstring::npos || colon == 0 || colon + 1 == proxy.size()) return 1;
        long port = 0;
        for (size_t i = colon + 1; i < proxy.size(); ++i) {
            if (proxy[i] < L'0' || proxy[i] > L'9') return 1;
            port = port * 10 + (proxy[i] - L'0');
            // Checked after each digit, so port never passes 655359 and a long row of digits
            // cannot overflow it.
            if (port > 65535) return 1;
        }
        if (port == 0) return 1;
        setting.m_useFlag = 2;
        setting.m_proxyType = 0;
        setting.m_host = proxy.substr(0, colon);
        setting.m_port = static_cast<int>(port);
        setting.m_user = user;
        setting.m_password = password;
    } else if (kind != 1) {
        return -5;
    }
    // Has to come before UseProxy: the HTTPS request reads m_proxy again after the navigation
    // answer, so a change in mid-run would send the two steps by different ways.
    if (m_flow.GetState() != CTestConnectFlow::kIdle) return 2;
    m_flow.UseProxy(setting);
    return m_flow.StartFlow() ? 0 : 2;
}

}  // namespace qzbiz
