// Sign-in calls of the login core and the own presence, through the client interface.
#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Adapter/QzLibBridge.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzLib.h"

int CQzLibLoginCore::Logon(int agent, uint32_t options, int presence) {
    return QzLogon(agent, options, presence);
}
int CQzLibLoginCore::LoadUserCache(int agent) { return QzLoadUserCache(agent); }
int CQzLibLoginCore::Logout(int agent) { return QzLogout(agent); }
int CQzLibLoginCore::LogonCancel(int agent) { return QzLogonCancel(agent); }

std::optional<int> CQzLibUserInfoSource::presence() {
    _QzMyPresence* p = QzQueryPresence(qzadapter::get_agent_handle());
    if (!p) return std::nullopt;
    const int value = p->presence;
    QzFreePresence(p);
    return value;
}
