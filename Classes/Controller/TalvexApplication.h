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
}  // namespace TalvexApplication
