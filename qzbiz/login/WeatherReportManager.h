// The weather report for the region and city of the user configuration.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only; the sign-in
// flow and the configuration manager drive it.
#pragma once

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CWeatherReportManagerImpl;

class CWeatherReportManager
    : public biz_manager_base<CWeatherReportManager, CWeatherReportManagerImpl> {
public:
    CWeatherReportManager(int agentId, CSession* session);
    ~CWeatherReportManager() override;

    // Starts a new weather request; no result.
    void AsyncGetWeatherReport();
    // How many requests were started.
    int GetRequestCount() const;
};

}  // namespace qzbiz
