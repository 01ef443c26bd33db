// The main window's answer to the network monitor: when the network goes away (or switches)
// while signed in, the core's connections are dropped at once; when it comes back while the
// user is offline, and the user had not chosen to be offline (-2), the client signs in again
// 3.0 seconds later with the presence it had. Main thread; the delay runs on the injected
// clock.
#pragma once

#include <chrono>
#include <functional>

#include "Classes/Controller/IMShellClock.h"

class IMNetworkReconnect {
public:
    static constexpr std::chrono::milliseconds kSignInAgainDelay{3000};

    struct THooks {
        std::function<bool()> isSignedIn;  // the client state is 4
        std::function<bool()> isOffline;   // the own user is offline
        std::function<int()> presenceBeforeOffline;
        std::function<void()> disconnectNetwork;  // QzDisconnectnetwork
        std::function<int(int)> signInAgain;      // CLoginController::ToLogin(presence)
    };

    IMNetworkReconnect(IShellClock* clock, THooks hooks);
    ~IMNetworkReconnect();
    // Observes "Network Reachability Change" and "Network Switch" on the notification centre.
    void observe(std::function<bool()> isReachable);

    void networkReachabilityChanged(bool reachable);
    void networkSwitched();

private:
    IShellClock* m_clock;
    THooks m_hooks;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
