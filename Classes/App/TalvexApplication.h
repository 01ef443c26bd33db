// The program's wiring: the real core entry and login core over the client interface, the
// delegate, and the Qt event loop until the quit handshake lets the process end.
#pragma once

#include <functional>

class QApplication;
class TalvexAppDelegate;

namespace TalvexApplication {
// started: called once the delegate exists, before launching, with the delegate and the quit
// path (the handshake, then the end of the event loop); a driver of the windows uses it.
using StartedHook = std::function<void(TalvexAppDelegate&, std::function<void()> quit)>;
int Run(QApplication& app, const StartedHook& started = {});

// The quit of a desktop without a tray: closing the program's last window quits, but a window
// that is only handing over to another one (a flip or a morph under way, another window of the
// program still shown once the close has settled) never does. keepsRunning: a tray holds the
// program without windows.
void InstallLastWindowRule(QApplication& app, std::function<bool()> keepsRunning,
                           std::function<void()> quit);
}  // namespace TalvexApplication
