// The program's wiring: the real core entry and login core over the client interface, the
// delegate, and the Qt event loop until the quit handshake lets the process end.
#pragma once

class QApplication;

namespace TalvexApplication {
int Run(QApplication& app);
}
