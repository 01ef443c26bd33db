// The network test: which ways to the service get through. Held as a member by
// the global configuration manager and destroyed with it. Main thread.
#pragma once

namespace qzbiz {

class CTestConnectManager {
public:
    CTestConnectManager() = default;
    CTestConnectManager(const CTestConnectManager&) = delete;
    CTestConnectManager& operator=(const CTestConnectManager&) = delete;
};

}  // namespace qzbiz
