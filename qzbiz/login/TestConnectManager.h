// The network test: whether the client reaches the service's navigation
// address over HTTP and its test address over HTTPS, optionally through a
// proxy, reported step by step.
//
// Contract:
// - Main thread only. The global configuration manager owns the one
//   CTestConnectManager, which holds the one flow for the life of the
//   process; the requests go through the global web request queue (or the
//   queue a test puts in its place), whose results arrive on the main thread.
// - A run reports, in order, (2, 0) and then (2, 1), (2, 2) or (2, 3); after
//   (2, 1) it reports (3, 0) and then (3, 1) and (4, 1), or (3, 2) and (4, 2).
//   Every run ends idle with its last report; nothing is retried or thrown.
// - Runs never mix: StopFlow ends the run at once, and an answer that arrives
//   for a stopped (or superseded) run is dropped without a report.
// - The proxy setting is honoured as given: with its use flag set the
//   requests go through it, spoken to as HTTP/1.1 (type 0) or HTTP/1.0
//   (type 1); without it they go direct. Its password is never logged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <string>

#include "qzbiz/api/QzAccountTypes.h"
#include "qzprotocol/ProxySetting.h"

namespace qzprotocol {
class CWebRequestFactory;
class IWebRequest;
struct THttpResponseResult;
}  // namespace qzprotocol


namespace qzbiz {

class CTestConnectFlow {
public:
    using ProgressSignal = boost::signals2::signal<void(_QzTestProxyInfo)>;

    // The steps and outcomes of the reports.
    static constexpr int kStepNavigation = 2;
    static constexpr int kStepHttps = 3;
    static constexpr int kStepDone = 4;
    static constexpr int kStarted = 0;
    static constexpr int kSucceeded = 1;
    static constexpr int kFailed = 2;
    static constexpr int kTimedOut = 3;
    // The state values.
    static constexpr int kRunning = 0;
    static constexpr int kIdle = 2;

    CTestConnectFlow() = default;
    CTestConnectFlow(const CTestConnectFlow&) = delete;
    CTestConnectFlow& operator=(const CTestConnectFlow&) = delete;

    void UseProxy(const qzprotocol::TProxySetting& proxy) { m_proxy = proxy; }
    // When idle: starts a run and returns true; when running: false, no change.
    bool StartFlow();
    void StopFlow();
    int GetState() const { return m_state; }
    void SetProxyToRequest(qzprotocol::IWebRequest& request) const;

    // The mobile number the navigation request names (a number of the
    // service; a setting).
    void SetTestMobileNo(const std::wstring& number) { m_mobileNo = number; }
    const std::wstring& GetTestMobileNo() const { return m_mobileNo; }
    // Tests: the queue the requests go to (null: the global one).
    void SetWebRequestFactory(qzprotocol::CWebRequestFactory* factory) { m_factory = factory; }

    ProgressSignal& GetProgressSignal() { return m_progressSignal; }

private:
    void Report(int step, int result);
    void Finish(int step, int result);
    qzprotocol::CWebRequestFactory& Factory();
    void TestNavCallback(std::uint64_t run, const qzprotocol::THttpResponseResult& result);
    void TestHttpsCallback(std::uint64_t run, const qzprotocol::THttpResponseResult& result);

    ProgressSignal m_progressSignal;
    int m_state = kIdle;
    qzprotocol::TProxySetting m_proxy;
    std::wstring m_mobileNo = L"13800138000";
    std::uint64_t m_run = 0;  // the generation of the current run
    qzprotocol::CWebRequestFactory* m_factory = nullptr;
};

class CTestConnectManager {
public:
    CTestConnectManager() = default;
    CTestConnectManager(const CTestConnectManager&) = delete;
    CTestConnectManager& operator=(const CTestConnectManager&) = delete;

    // What the client interface's proxy test asks: kind 2 the given HTTP
    // proxy ("host:port", with user and password), kind 1 the system's proxy
    // (none on this platform: the test goes direct). 0 when the test started,
    // 2 when one is running, 1 for a host or port that is not valid (port 1 to
    // 65535), -5 for another kind or kind 2 without a proxy text.
    int StartTest(int kind, const std::wstring& proxy, const std::wstring& user,
                  const std::wstring& password);

    CTestConnectFlow& CreateFlow() { return m_flow; }
    CTestConnectFlow& GetFlow() { return m_flow; }
    void DestroyFlow() { m_flow.StopFlow(); }

private:
    CTestConnectFlow m_flow;
};

}  // namespace qzbiz
