/*
 * Builds the list of connection methods and registers the function that supplies it to session
 * managers.
 */
#include "qzftlib/ConnectionMethods.h"

#include "qzftlib/HttpRelayMethodActor.h"
#include "qzftlib/P2PAcceptorMethodActor.h"
#include "qzftlib/P2PConnectorMethodActor.h"
#include "qzftlib/TcpRelayMethodActor.h"
#include "qzftlib/TransferConnectManager.h"

namespace qzftlib {

// Exists to fit the factory signature; the manager is not used, because the actors are built
// without arguments.
std::vector<std::unique_ptr<TransferMethodEntry>> MakeConnectionMethods(CTransferConnectManager&) {
    return MakeConnectionMethodList();
}

// Each call creates new actors owned by the caller, so no two lists share one. The push order is
// the race order.
std::vector<std::unique_ptr<TransferMethodEntry>> MakeConnectionMethodList() {
    std::vector<std::unique_ptr<TransferMethodEntry>> methods;
    methods.push_back(std::make_unique<CP2PAcceptorMethodActor>());
    methods.push_back(std::make_unique<CP2PConnectorMethodActor>());
    methods.push_back(std::make_unique<CUPNPAcceptorMethodActor>());
    methods.push_back(std::make_unique<CUPNPConnectorMethodActor>());
    methods.push_back(std::make_unique<CTcpRelayMethodActor>());
    methods.push_back(std::make_unique<CHttpRelayMethodActor>());
    return methods;
}

void InstallConnectionMethods() {
    CTransferConnectManager::SetMethodFactory(MakeConnectionMethods);
}

}  // namespace qzftlib
