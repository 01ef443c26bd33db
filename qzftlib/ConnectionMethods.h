// The six real connection methods of every session, in race order: direct accept, direct
// connect, UPnP accept, UPnP connect (placeholders), TCP relay, HTTP relay.
//
// InstallConnectionMethods makes every session's manager built afterwards use them (the engine
// calls it once at start-up, before sessions exist; tests that script their own methods do not).
#pragma once

#include <memory>
#include <vector>

#include "qzftlib/TransferMethodEntry.h"

namespace qzftlib {

class CTransferConnectManager;

std::vector<std::unique_ptr<TransferMethodEntry>> MakeConnectionMethodList();
std::vector<std::unique_ptr<TransferMethodEntry>> MakeConnectionMethods(CTransferConnectManager&);
void InstallConnectionMethods();

}  // namespace qzftlib
