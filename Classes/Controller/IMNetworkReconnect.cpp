/*
 * Translates two notifications into calls on the injected hooks. Losing or switching the network
 * acts at once, while its return schedules a sign-in that checks the state again when it fires.
 */
#include "Classes/Controller/IMNetworkReconnect.h"

#include "Classes/Controller/IMNotificationCenter.h"

IMNetworkReconnect::IMNetworkReconnect(IShellClock* clock, THooks hooks)
    : m_clock(clock), m_hooks(std::move(hooks)) {}

IMNetworkReconnect::~IMNetworkReconnect() {
    *m_alive = false;
    // The observers capture this, so they must be gone before the object is.
    IMNotificationCenter::defaultCenter().removeObserver(this);
}

void IMNetworkReconnect::observe(std::function<bool()> isReachable) {
    auto& center = IMNotificationCenter::defaultCenter();
    center.addObserver(
        this, "Network Reachability Change",
        [this, isReachable](const IMNotification&) { networkReachabilityChanged(isReachable()); });
    center.addObserver(this, "Network Switch",
                       [this](const IMNotification&) { networkSwitched(); });
}

void IMNetworkReconnect::networkReachabilityChanged(bool reachable) {
    if (!reachable) {
        if (m_hooks.isSignedIn()) m_hooks.disconnectNetwork();
        return;
    }
    if (!m_hooks.isOffline() || m_hooks.presenceBeforeOffline() == -2) return;
    // The clock may fire after this object is destroyed. The weak pointer does not keep the flag
    // alive, so it has expired by then and the callback returns before touching m_hooks.
    std::weak_ptr<bool> alive = m_alive;
    m_clock->schedule(kSignInAgainDelay, [this, alive] {
        if (alive.expired()) return;
        // Still offline when the delay has passed: the user may have signed in meanwhile.
        if (m_hooks.isOffline()) m_hooks.signInAgain(m_hooks.presenceBeforeOffline());
    });
}

void IMNetworkReconnect::networkSwitched() {
    if (m_hooks.isSignedIn()) m_hooks.disconnectNetwork();
}
