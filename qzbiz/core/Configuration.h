// A session's configuration: the navigation configuration the service sent
// (over its built-in defaults), then the signed-in user's own settings.
//
// Owned by the session's configuration manager, which replaces it as a whole
// when it initialises; other managers read and change it through
// `GetConfiguration`. Main thread only.
#pragma once

#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/UserConfiguration.h"

namespace qzbiz {

class CConfiguration {
public:
    CNavConfiguration& GetNavConfiguration() { return m_navConfiguration; }
    const CNavConfiguration& GetNavConfiguration() const { return m_navConfiguration; }
    CUserConfiguration& GetUserConfiguration() { return m_userConfiguration; }
    const CUserConfiguration& GetUserConfiguration() const { return m_userConfiguration; }
    void SetUserConfiguration(const CUserConfiguration& configuration) {
        m_userConfiguration = configuration;
    }

private:
    CNavConfiguration m_navConfiguration;
    CUserConfiguration m_userConfiguration;
};

}  // namespace qzbiz
