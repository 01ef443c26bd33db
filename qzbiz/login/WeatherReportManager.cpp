#include "qzbiz/login/WeatherReportManager.h"

namespace qzbiz {

class CWeatherReportManagerImpl : public biz_manager_impl_base<CWeatherReportManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    int m_requests = 0;
};

CWeatherReportManager::CWeatherReportManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CWeatherReportManager::~CWeatherReportManager() = default;

void CWeatherReportManager::AsyncGetWeatherReport() { ++GetImpl()->m_requests; }

int CWeatherReportManager::GetRequestCount() const { return GetImpl()->m_requests; }

}  // namespace qzbiz
