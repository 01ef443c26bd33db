// The other clients signed in with the same account, and temporary passwords.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only. Initialize
//   connects it to the signed-in connection manager's signals; it takes only
//   the server's BN "UpdateEndpoint" requests and answers none of them.
// - An announcement replaces the whole endpoint list; one that is not an
//   "EndpointChanged" event with a `self` value changes nothing.
// - GetTempPwd completes exactly once on the main thread, also when nothing
//   could be sent (then on a later turn, never inside the call).
// - The temporary password is a secret: it is handed to the completion and
//   never logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzprotocol::pelq {
struct TDownlinkPelqPackage;
}

namespace qzbiz {

class CMultiClientManagerImpl;

// Operation number of the temporary password (shared with the own profile).
inline constexpr int kOperationTempPassword = 2001;

// One signed-in endpoint of the account, as the service announced it.
struct TEndpointInfo {
    std::wstring m_deviceId;
    std::wstring m_deviceType;
    std::wstring m_deviceCaps;
};

class CMultiClientManager : public biz_manager_base<CMultiClientManager, CMultiClientManagerImpl> {
public:
    using TempPwdCallback = std::function<void(const CAsyncResult&, const std::wstring& password)>;

    CMultiClientManager(int agentId, CSession* session);
    ~CMultiClientManager() override;

    void Initialize();
    // The package signal's slot (public for fuzzing and tests).
    void OnDownlinkPackageReceived(const qzprotocol::pelq::TDownlinkPelqPackage& package);
    // Asks the service for a temporary password: 2001 / Pelq kind / detail.
    void GetTempPwd(TempPwdCallback callback);

    const std::wstring& GetSelfEndpoint() const;
    const std::vector<TEndpointInfo>& GetEndpoints() const;
};

}  // namespace qzbiz
