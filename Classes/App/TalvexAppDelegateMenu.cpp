/*
 * Builds one application menu shared by the windows it is attached to, and gives each of those
 * windows a quit shortcut. A right click on an attached window pops the menu up, and its items
 * call the current delegate, the message centre, the about panel, a web page or a second copy of
 * the program. The log item's tick is read from the delegate each time the menu opens.
 */
#include "Classes/App/TalvexAppDelegateMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QProcess>
#include <QShortcut>
#include <QWidget>

#include "Classes/App/TalvexAppController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

namespace TalvexAppMenu {

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Looks the delegate up at the time of the click, not when the menu is built, so a click with no
// delegate alive does nothing.
template <typename F>
void onDelegate(F f) {
    if (TalvexAppDelegate* d = TalvexAppDelegate::getInstance()) f(*d);
}

}  // namespace

QUrl helpPage() { return QUrl("https://support.talvex.example/help/"); }
QUrl weiboPage() { return QUrl("https://microblog.talvex.example/talvex/"); }
QUrl feedbackPage() { return QUrl("https://support.talvex.example/feedback/"); }

QMenu* menu() {
    static QMenu* m = [] {
        auto* m = new QMenu;
        m->setObjectName("applicationMenu");
        m->addAction(U("显示主窗口"), [] {
             onDelegate([](auto& d) { d.showMainWindow(); });
         })->setObjectName("showMainWindowItem");
        m->addAction(U("查看新消息"), [] {
             msgcenter::IMMessageCenterWindowController::messageCenterWindowController()
                 ->showMessageCenterWindow();
         })->setObjectName("messageCenterItem");
        m->addSeparator();
        QAction* log = m->addAction(U("记录日志"),
                                    [] { onDelegate([](auto& d) { d.logMenuItemPressed(); }); });
        log->setObjectName("logMenuItem");
        log->setCheckable(true);
        log->setToolTip(U("下次启动时生效"));
        // The new copy starts at its login window: signing in by itself with the account
        // this copy uses would have the service sign this one out.
        m->addAction(U("新建Talvex"), [] {
             // Detached, so the new copy keeps running after this one quits.
             QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--no-auto-login")});
         })->setObjectName("newTalvexMenuItem");
        m->addSeparator();
        m->addAction(U("Talvex帮助"), [] {
             QDesktopServices::openUrl(helpPage());
         })->setObjectName("helpMenuItem");
        m->addAction(U("Talvex微博"), [] {
             QDesktopServices::openUrl(weiboPage());
         })->setObjectName("weiboMenuItem");
        m->addAction(U("建议反馈"), [] {
             QDesktopServices::openUrl(feedbackPage());
         })->setObjectName("feedbackMenuItem");
        m->addAction(U("关于Talvex"), [] {
             AppController::sharedController()->showAboutPanel();
         })->setObjectName("aboutMenuItem");
        m->addSeparator();
        m->addAction(U("退出Talvex"), [] {
             onDelegate([](auto& d) { d.quitApplication(); });
         })->setObjectName("quitMenuItem");
        // A click makes Qt flip the tick by itself, whatever the delegate stored, so the tick is
        // set again from the delegate before each showing; with no delegate it is off.
        QObject::connect(m, &QMenu::aboutToShow, m, [log] {
            TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
            log->setChecked(d && d->logMenuItemChecked());
        });
        return m;
    }();
    return m;
}

// Call once per window: a second call would connect the menu twice and add a second Ctrl+Q, making
// the key ambiguous.
void attach(QWidget* window) {
    window->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(window, &QWidget::customContextMenuRequested, window,
                     [window](const QPoint& at) { menu()->popup(window->mapToGlobal(at)); });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    // Window scope keeps Ctrl+Q unambiguous while several attached windows exist, as only the
    // active one's shortcut answers.
    quit->setContext(Qt::WindowShortcut);
    QObject::connect(quit, &QShortcut::activated,
                     [] { onDelegate([](auto& d) { d.quitApplication(); }); });
}

}  // namespace TalvexAppMenu
