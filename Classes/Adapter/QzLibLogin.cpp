// Sign-in calls of the login core. The client interface's sign-in group (QzLogon, QzLogout,
// QzLogonCancel, QzLoadUserCache, QzQueryPresence) is not part of this tree yet: until it is,
// each call answers QZ_FAILED, which the state machine treats as a failed command.
#include "Classes/Adapter/QzLibBridge.h"
#include "qzlib/QzLib.h"

int CQzLibLoginCore::Logon(int, uint32_t, int) { return QZ_FAILED; }
int CQzLibLoginCore::LoadUserCache(int) { return QZ_FAILED; }
int CQzLibLoginCore::Logout(int) { return QZ_FAILED; }
int CQzLibLoginCore::LogonCancel(int) { return QZ_FAILED; }
std::optional<int> CQzLibUserInfoSource::presence() { return std::nullopt; }
