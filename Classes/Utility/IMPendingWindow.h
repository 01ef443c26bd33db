// Controls whose window is not part of the program yet: they stay disabled, and their tip
// names the window they will open, so no button or menu item of the program does nothing
// without saying why. Whoever builds such a window enables its controls and drops the mark.
//
// Contract: main thread; the mark is a property of the widget or action.
#pragma once

#include <QString>

class QAction;
class QObject;
class QWidget;

namespace IMPendingWindow {

// Disables the control and sets its tip to say the named window is not available yet.
void markPending(QWidget* control, const QString& window);
void markPending(QAction* item, const QString& window);
// The window a marked control waits for; empty for a control with no mark.
QString pendingWindow(const QObject* control);
bool isPending(const QObject* control);
QString tipFor(const QString& window);

}  // namespace IMPendingWindow
