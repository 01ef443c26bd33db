// The application menu: showing the main window, the waiting messages, the log switch, a
// second instance of the program, the help, microblog and feedback pages, the about panel,
// and quitting. The desktop has
// no menu bar of the application's own, so the menu is the tray icon's context menu and the
// context menu of the login and main windows' background; Ctrl+Q quits from either window.
//
// Contract: main thread; the actions act on TalvexAppDelegate::getInstance() when they run,
// and do nothing when there is no delegate.
#pragma once

#include <QUrl>

class QMenu;
class QWidget;

namespace TalvexAppMenu {

// The one menu (created on first use, lives for the process); the log switch's check mark is
// brought up to date each time it opens.
QMenu* menu();
// Gives the window the menu as its background context menu and the quit shortcut.
void attach(QWidget* window);
// The pages the menu opens: fixed web addresses of the support site.
QUrl helpPage();
QUrl weiboPage();
QUrl feedbackPage();

}  // namespace TalvexAppMenu
