// A core for the network settings window: the stored proxy and the system's are plain values,
// and every update is recorded; an update is refused as the client interface refuses it, by a
// test-chosen rule.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "Classes/LoginWindow/IMNetworkCfgWindowController.h"

namespace windowtest {

class CFakeNetworkCfgCore : public INetworkCfgCore {
public:
    struct TUpdate {
        int mode;
        QString address, user, password;
    };
    TStoredProxy queryHttpProxy() override { return stored; }
    int updateHttpProxy(int mode, const QString& address, const QString& user,
                        const QString& password) override {
        updates.push_back({mode, address, user, password});
        if (mode == 2 && refuse && refuse(address)) return 1;
        stored = {mode, mode == 2 ? address : QString(), user, password};
        return answer;
    }
    TSystemProxy systemHttpProxy() override { return system; }

    TStoredProxy stored;
    TSystemProxy system;
    std::function<bool(const QString&)> refuse;
    int answer = 0;
    std::vector<TUpdate> updates;
};

}  // namespace windowtest
