// PLACEHOLDER until the global configuration manager lands: only the calls
// that the framework, the session and the persistence store make.
#pragma once

#include <string>

#include "qzprotocol/ProxySetting.h"

namespace qzbiz {

class CGlobalConfigManager {
public:
    void LoadLocalConfig(const std::wstring& base, const std::wstring& fixed) {
        m_base = base;
        m_fixed = fixed;
    }
    const qzprotocol::TProxySetting& GetProxySetting() const { return m_proxy; }
    void SetProxySetting(const qzprotocol::TProxySetting& proxy) { m_proxy = proxy; }

private:
    std::wstring m_base;
    std::wstring m_fixed;
    qzprotocol::TProxySetting m_proxy;
};

}  // namespace qzbiz
