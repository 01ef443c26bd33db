// The weather report for the user's region, from the operator's weather
// service over HTTP.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; the
//   sign-in completion and the user-configuration upload ask for reports, and
//   answers come back on the main thread through the session's web request
//   queue (dropped once the session is uninitialised).
// - Nothing is sent unless the client's constant abilities include the
//   weather report (bit 24).
// - Every request that was started raises the report signal exactly once,
//   with an empty list when the answer was unusable. The first failed request
//   of the process is repeated once at once; later failures are not.
// - Every value of the address is URL-encoded. The address carries the single
//   sign-in credential, so it is never logged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <string>
#include <vector>

#include "qzbiz/core/BizManagerBase.h"

namespace qzprotocol {
struct THttpResponseResult;
}

namespace qzbiz {

class CWeatherReportManagerImpl;

// One day of the forecast.
struct CWeatherReport {
    std::wstring m_date;
    std::wstring m_description;
    std::wstring m_temperature;
    std::wstring m_windDirection;
    std::wstring m_windPower;
    std::vector<std::wstring> m_codes;  // the `code` text split at ";"
};

class CWeatherReportManager
    : public biz_manager_base<CWeatherReportManager, CWeatherReportManagerImpl> {
public:
    using WeatherReportSignal = boost::signals2::signal<void(const std::vector<CWeatherReport>&)>;

    CWeatherReportManager(int agentId, CSession* session);
    ~CWeatherReportManager() override;

    // Starts a request when the weather ability is set; otherwise nothing.
    void AsyncGetWeatherReport();
    // How often a report was asked for (with or without the ability).
    int GetRequestCount() const;
    // The city of the last answer that named one.
    const std::wstring& GetReportCity() const;

    // The answer's handling, for fuzzing and tests: raises the signal once.
    void AsyncGetWeatherReportCallback(const qzprotocol::THttpResponseResult& result);
    // Tests: forget that the process already repeated a failed request.
    static void ResetRepeatMark();

    WeatherReportSignal& GetWeatherReportSignal() { return m_weatherReportSignal; }

private:
    WeatherReportSignal m_weatherReportSignal;
};

}  // namespace qzbiz
