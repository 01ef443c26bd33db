/*
 * Turns a widget or action off and leaves the awaited window's name on it as a dynamic property,
 * which the two queries later read back.
 */
#include "Classes/Utility/IMPendingWindow.h"

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace IMPendingWindow {

namespace {
const char* const kProperty = "talvexPendingWindow";
}

QString tipFor(const QString& window) { return window + QString::fromUtf8("尚未提供"); }

void markPending(QWidget* control, const QString& window) {
    control->setProperty(kProperty, window);
    control->setEnabled(false);
    control->setToolTip(tipFor(window));
}

// Put the item in its menus before the call: tips are switched on only in menus that already hold
// it.
void markPending(QAction* item, const QString& window) {
    item->setProperty(kProperty, window);
    item->setEnabled(false);
    item->setToolTip(tipFor(window));
    // Menus show an item's tip only when asked to.
    for (QObject* o : item->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(o)) menu->setToolTipsVisible(true);
}

QString pendingWindow(const QObject* control) {
    return control ? control->property(kProperty).toString() : QString();
}

// An empty window name counts as no mark.
bool isPending(const QObject* control) { return !pendingWindow(control).isEmpty(); }

}  // namespace IMPendingWindow
