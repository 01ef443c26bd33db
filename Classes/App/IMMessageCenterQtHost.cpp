/*
 * Connects the message center to the Qt program in both directions. InstallMessageCenter() makes
 * the one host and hands it over; from then on the message center calls the virtual methods here,
 * while tray clicks, the pop-up's buttons and the application-wide event filter call back into it
 * through Center(). The tray icon is null on a desktop without a tray, and the pop-up is null
 * until popup() first makes it, so the methods test these members before use. The list of waiting
 * senders is not kept here: it is read from the message center each time the pop-up or the icon is
 * redrawn.
 */
#include "Classes/App/IMMessageCenterQtHost.h"

#include <QtGui/qguiapplication_platform.h>

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/App/TalvexAppDelegateMenu.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageStatusItem.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMWindowGeometry.h"
#include "platform/WindowAttention.h"

namespace msgcenter {

namespace {

IMMessageCenterWindowController* Center() {
    return IMMessageCenterWindowController::messageCenterWindowController();
}

// Every window of the application that becomes active or closes: the message center drops the
// entry whose window it is.
class CWindowWatch : public QObject {
public:
    // Installed on the application object, so it sees the events of all objects and must stay
    // cheap: the event type is tested first, and isWidgetType() is what makes the static_cast
    // valid. It runs before the window handles the event itself, and passing on the base class's
    // result (false) lets delivery continue.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::Close) &&
            watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Qt passes WindowActivate on to child widgets too; without isWindow() one activation
            // would be reported once for each of them.
            if (w->isWindow()) Center()->windowDidBecomeKeyOrClose(w);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Null both when the contact has no conversation window and when the window found is of another
// type.
chatwnd::ImChatWindow* chatWindow(int contact) {
    return dynamic_cast<chatwnd::ImChatWindow*>(
        CConversationController::GetInstance()->FindByContact(contact));
}

}  // namespace

IMMessageCenterQtHost::IMMessageCenterQtHost() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(StatusItemIcon(QString()));
        m_tray->setToolTip("Talvex");
        m_tray->setContextMenu(TalvexAppMenu::menu());
        QObject::connect(
            m_tray.get(), &QSystemTrayIcon::activated,
            [](QSystemTrayIcon::ActivationReason reason) {
                // A right click (Context) is left to the context menu set above, and a middle
                // click does nothing.
                if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                    return;
                // With senders waiting the icon is the status item: its panel lists them.
                if (IMMessageStatusItemController::IsExist() &&
                    (!Center()->messageCollectionArray().empty() ||
                     IMMessageStatusItemController::statusItemController()->hasActiveIcon())) {
                    IMMessageStatusItemController::statusItemController()->toggleStatusBarPanel();
                    return;
                }
                TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
                if (!d) return;
                // The activation step runs only when the program is not in front yet, and before
                // the reopen step, which runs in either case.
                if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                    d->applicationWillBecomeActive();
                d->applicationShouldHandleReopen();
            });
        m_tray->show();
    }
    // Without an application object there is nothing to filter, and m_windowWatch stays null.
    if (qApp) {
        m_windowWatch = std::make_unique<CWindowWatch>();
        qApp->installEventFilter(m_windowWatch.get());
    }
}

IMMessageCenterQtHost::~IMMessageCenterQtHost() {
    // The host is a static object, so this can run after the application object is gone; qApp is
    // null then and there is no filter left to remove.
    if (qApp && m_windowWatch) qApp->removeEventFilter(m_windowWatch.get());
}

// The connections are made in the same block that creates the window, so calling this again never
// connects a button twice.
IMMessageCenterWindow* IMMessageCenterQtHost::popup() {
    if (!m_popup) {
        m_popup = std::make_unique<IMMessageCenterWindow>();
        QListWidget* grid = m_popup->messageCollectionView();
        // The contact's number travels in the item's UserRole data, not in its text or row.
        QObject::connect(grid, &QListWidget::itemClicked, [](QListWidgetItem* item) {
            Center()->showChatWindowWithBuddyID(item->data(Qt::UserRole).toInt());
        });
        QObject::connect(m_popup->showAllMessagesWindowButton(), &QPushButton::clicked,
                         [] { Center()->showAllMessagesWindowHandle(); });
        QObject::connect(m_popup->ignorAllMessagesWindowButton(), &QPushButton::clicked,
                         [] { Center()->ignorAllMessagesWindowHandle(); });
        QObject::connect(m_popup->mainWindowButton(), &QPushButton::clicked,
                         [] { Center()->showMainWindow(); });
        // A pop-up closes when the user clicks elsewhere: the message center's resign-key.
        m_popup->setHiddenCallback([] {
            // Runs when the pop-up is hidden; a hide that finds popupVisible() already false is
            // not reported back as a lost focus.
            if (Center()->popupVisible()) Center()->windowDidResignKey();
        });
    }
    return m_popup.get();
}

// Creates the pop-up if need be, replaces its entries with the current ones and hides it when the
// last sender is gone.
void IMMessageCenterQtHost::refreshPopup() {
    IMMessageCenterWindow* w = popup();
    w->setEntries(Center()->messageCollectionArray());
    if (Center()->messageCollectionArray().empty() && w->isVisible()) w->hide();
}

// Uses m_popup without a test, so popup() must have run before. The entries should be set by then
// too, since sizeHint() is read here.
void IMMessageCenterQtHost::placePopup() {
    // Beside the tray icon when the desktop tells where it is, else at the pointer; whole on
    // the screen either way.
    const QSize size = m_popup->sizeHint();
    QRect at;
    if (m_tray && m_tray->geometry().isValid()) {
        const QRect icon = m_tray->geometry();
        // Centred under the icon. QRect::bottom() is the last row inside the rectangle, so the 1
        // puts the pop-up on the next row: an icon at (1000, 0) of 24 by 24 has centre x 1011 and
        // bottom 23, and a pop-up 300 wide starts at (861, 24).
        at = QRect(QPoint(icon.center().x() - size.width() / 2, icon.bottom() + 1), size);
    } else {
        const QPoint mouse = QCursor::pos();
        // Centred above the pointer: with the pointer at (500, 700) and a size of 300 by 200 the
        // corner is (350, 500), so the last row is 699.
        at = QRect(QPoint(mouse.x() - size.width() / 2, mouse.y() - size.height()), size);
    }
    m_popup->setGeometry(
        IMWindowGeometry::keepInside(at, QMargins(), IMWindowGeometry::availableArea(at.center())));
}

void IMMessageCenterQtHost::SetPopupVisible(bool visible) {
    if (!visible) {
        // A request to hide never creates the pop-up.
        if (m_popup && m_popup->isVisible()) m_popup->hide();
        return;
    }
    // The order matters: refreshPopup() creates and fills the window, placePopup() measures and
    // moves it, and only then is it shown, so it does not appear at an old place.
    refreshPopup();
    placePopup();
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}

void IMMessageCenterQtHost::ShowMainWindow() {
    if (m_popup && m_popup->isVisible()) m_popup->hide();
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    // Does nothing as long as the delegate has no main window controller.
    if (d && d->mainWindowController()) d->showMainWindow();
}

bool IMMessageCenterQtHost::IsTwoPersonChat(int agent, int dialog) {
    return CConversationController::GetInstance()->IsTwoPersonChat(agent, dialog);
}

const void* IMMessageCenterQtHost::ContactWindow(int contact) {
    chatwnd::ImChatWindow* w = chatWindow(contact);
    return w ? w->window() : nullptr;
}

// Null while none of the program's own windows is active.
const void* IMMessageCenterQtHost::KeyWindow() { return QApplication::activeWindow(); }

std::optional<IMSenderDisplay> IMMessageCenterQtHost::BuddyInfo(int contact) {
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    // An unknown contact gives no value at all, which a caller can tell from a contact with an
    // empty name.
    if (!b) return std::nullopt;
    return IMSenderDisplay{b->showName, b->portraitImage, b->isSMSOnline()};
}

const void* IMMessageCenterQtHost::GroupWindow(int group) {
    const IMGroupChatWindowController* w =
        IMGroupChatController::groupChatController()->queryGroupChatWindowControllerWithGroupHandle(
            group);
    return w ? w->window() : nullptr;
}

std::optional<IMSenderDisplay> IMMessageCenterQtHost::GroupInfo(int group) {
    const auto info = IMGroupChatController::groupChatController()->host().GroupInfo(group);
    if (!info) return std::nullopt;
    // The name is cut to its first 256 UTF-16 units. The last field is the SMS state that
    // BuddyInfo() fills in for a contact; a group has none.
    return IMSenderDisplay{info->name.left(256), info->portrait, false};
}

void IMMessageCenterQtHost::OpenGroupWindow(int group) {
    IMGroupChatController::groupChatController()->showGroupChatWindowWithGroupHandle(group);
}

int IMMessageCenterQtHost::CurrentAgent() { return qzadapter::get_agent_handle(); }

QString IMMessageCenterQtHost::DeliverMessage(int agent, const _QzMessageReceivedArgs& message,
                                              bool instantMessage) {
    const std::optional<std::wstring> text =
        CConversationController::GetInstance()->UpdateReceivedMessageToController(
            agent, message, instantMessage ? 1 : 0);
    // No text from the controller becomes an empty string, so the caller cannot tell it from a
    // message whose text is empty.
    return text ? ApplicationUtility::fromWide(*text) : QString();
}

void IMMessageCenterQtHost::OpenChatWindow(int contact, bool openFileList) {
    // The window is made now, with what waited for it, unless it is open already.
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    CConversationController* c = CConversationController::GetInstance();
    // A contact without a record is opened with blocked handle 0. The last argument is 0 only for
    // a known contact who is online by SMS, and 1 for everyone else, unknown ones included.
    ImChatWndController* w =
        c->OpenConversationWnd(contact, b ? b->blockedHandle : 0, b && b->isSMSOnline() ? 0 : 1);
    if (!w) return;
    // A visible profile of the sender turns into the chat window; else it comes forward.
    if (!IMBuddyInfoController::getBuddyInfoController()->showChatWindowFromProfile(contact))
        w->Show();
    // Comes after the window is shown and passes a default-constructed report; a real one goes
    // through ReceiveFile().
    if (openFileList) w->OnReceiveFile(TTransferReport{});
}

int IMMessageCenterQtHost::ContactByUri(const std::wstring& uri) {
    CQzLibConversationCore core;
    // The agent handle is read at each call, so the lookup is made for the account in use at that
    // moment.
    return core.ContactByUri(qzadapter::get_agent_handle(), uri);
}

bool IMMessageCenterQtHost::HasSession() {
    CQzLibConversationCore core;
    return core.HasSession(qzadapter::get_agent_handle());
}

void IMMessageCenterQtHost::ReceiveFile(const TTransferReport& report) {
    CConversationController::GetInstance()->OnReceiveFile(report);
}

void IMMessageCenterQtHost::SetTrayCount(const QString& text) {
    // Kept even without a tray, so trayText() gives the last text on any desktop.
    m_trayText = text;
    if (m_tray) {
        // While the icon is the status item it draws that item's number, min(n, 99).
        const bool item = IMMessageStatusItemController::IsExist();
        const int senders =
            static_cast<int>(IMMessageCenterWindowController::messageCenterWindowController()
                                 ->messageCollectionArray()
                                 .size());
        // The status item's number comes from the list of senders, not from the text: with 120
        // senders the icon shows 99, while the tooltip and the window title show the text as it
        // was passed. An empty text gives an icon without a number.
        m_tray->setIcon(StatusItemIcon(
            item && !text.isEmpty() ? QString::number(IMMessageStatusItemView::shownNumber(senders))
                                    : text,
            item && IMMessageStatusItemController::statusItemController()->hasActiveIcon()));
        m_tray->setToolTip(text.isEmpty()
                               ? QStringLiteral("Talvex")
                               : QString::fromUtf8("Talvex：%1 位联系人发来新消息").arg(text));
    }
    // The main window's title carries the number too: a desktop without a tray still shows it
    // on the window's task-bar entry.
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    if (d && d->mainWindowController())
        d->mainWindowController()->window()->setWindowTitle(
            text.isEmpty() ? QStringLiteral("Talvex") : QStringLiteral("Talvex (%1)").arg(text));
    // The count changes with every entry: an open pop-up follows it.
    if (m_popup && m_popup->isVisible()) refreshPopup();
}

bool IMMessageCenterQtHost::IsApplicationActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

namespace {

// Null when the program runs on another window system, such as Wayland, or has no application
// object; the attention methods choose their way by this.
xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void IMMessageCenterQtHost::RequestAttention() {
    // The main window when it is shown, else another shown window; never one the user is
    // looking at.
    QWidget* window = nullptr;
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    if (d && d->mainWindowController() && d->mainWindowController()->window()->isVisible() &&
        !d->mainWindowController()->window()->isActiveWindow())
        window = d->mainWindowController()->window();
    // The window test inside the loop keeps the first match, so a main window chosen above is not
    // replaced.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!window && w->isVisible() && !w->isActiveWindow()) window = w;
    if (!window) return;
    // Qt's alert cannot be withdrawn, and while it runs a second one is ignored: on X11 the
    // request is made as the message center withdraws it, by the window's own properties.
    if (xcb_connection_t* c = X11Connection()) {
        // Only one window is remembered, so a request running on another one is withdrawn first;
        // otherwise nothing could withdraw it later.
        if (m_attention && m_attention != window) CancelAttention();
        // The window is remembered only when the request was really made.
        if (platform::SetWindowAttention(c, static_cast<uint32_t>(window->winId()), true))
            m_attention = window;
        return;
    }
    // Elsewhere the window system's alert lasts the message center's second by itself.
    QApplication::alert(window, 1000);
}

void IMMessageCenterQtHost::CancelAttention() {
    // m_attention is a QPointer and turns null when its window is deleted, so a late cancel, or
    // one without a request, does nothing.
    QWidget* window = m_attention;
    m_attention = nullptr;
    xcb_connection_t* c = X11Connection();
    // winId() would create a native window for a widget that has none, hence the test for
    // WA_WState_Created.
    if (window && c && window->testAttribute(Qt::WA_WState_Created))
        platform::SetWindowAttention(c, static_cast<uint32_t>(window->winId()), false);
}

void IMMessageCenterQtHost::CallLater(int milliseconds, std::function<void()> fn) {
    // With qApp as context the function runs in the main thread's event loop and is dropped if the
    // application object goes first. The host itself is not tied to it.
    QTimer::singleShot(milliseconds, qApp, std::move(fn));
}

void IMMessageCenterQtHost::NotifyStatusBar() {
    // The string is the notification's name, so an observer has to register with exactly the same
    // spelling.
    IMNotificationCenter::defaultCenter().postNotification(
        QStringLiteral("message center statusbar need update"));
}

void InstallMessageCenter() {
    // Built on the first call, which must come after the application object exists: the
    // constructor looks for the tray and installs the event filter at that moment. Later calls
    // reuse the same host.
    static IMMessageCenterQtHost host;
    IMMessageCenterWindowController::messageCenterWindowController()->setHost(&host);
    // The status item lives on the tray icon, so it is on wherever a tray is.
    if (QSystemTrayIcon* tray = host.trayIcon()) {
        // The functions keep the bare tray pointer, which the static host owns until the program
        // ends.
        IMMessageStatusItemController::setPlatform(
            [tray] { return tray->geometry(); },
            [tray](const QIcon& icon) { tray->setIcon(icon); });
        // Called for its effect alone, once the platform functions are in place.
        IMMessageStatusItemController::statusItemController();
    }
}

bool HasTrayIcon() {
    // The cast gives null when no host is set or a different kind of host is in use, and the
    // answer is then false.
    auto* host = dynamic_cast<IMMessageCenterQtHost*>(
        IMMessageCenterWindowController::messageCenterWindowController()->host());
    return host && host->trayIcon();
}

}  // namespace msgcenter
