#include "Classes/MessageCenter/IMMessageCenterQtHost.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMNotificationCenter.h"
#include "Classes/Model/IMContactReader.h"

namespace msgcenter {

namespace {

QIcon countIcon(const QString& text) {
    QPixmap pix(64, 64);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 97, 152));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(pix.rect(), 12, 12);
    if (!text.isEmpty()) {
        p.setBrush(QColor(220, 30, 30));
        p.drawEllipse(QRect(24, 0, 40, 40));
        QFont f;
        f.setBold(true);
        f.setPixelSize(text.size() == 3 ? 15 : 22);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(24, 0, 40, 40), Qt::AlignCenter, text);
    }
    return QIcon(pix);
}

chatwnd::ImChatWindow* chatWindow(int contact) {
    return dynamic_cast<chatwnd::ImChatWindow*>(
        CConversationController::GetInstance()->FindByContact(contact));
}

}  // namespace

IMMessageCenterQtHost::IMMessageCenterQtHost() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(countIcon(QString()));
        m_tray->show();
    }
}

IMMessageCenterQtHost::~IMMessageCenterQtHost() = default;

bool IMMessageCenterQtHost::IsTwoPersonChat(int agent, int dialog) {
    return CConversationController::GetInstance()->IsTwoPersonChat(agent, dialog);
}

const void* IMMessageCenterQtHost::ContactWindow(int contact) {
    chatwnd::ImChatWindow* w = chatWindow(contact);
    return w ? w->window() : nullptr;
}

const void* IMMessageCenterQtHost::KeyWindow() { return QApplication::activeWindow(); }

std::optional<IMSenderDisplay> IMMessageCenterQtHost::BuddyInfo(int contact) {
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    if (!b) return std::nullopt;
    return IMSenderDisplay{b->showName, QImage(), b->isSMSOnline()};
}

int IMMessageCenterQtHost::CurrentAgent() { return qzadapter::get_agent_handle(); }

QString IMMessageCenterQtHost::DeliverMessage(int agent, const _QzMessageReceivedArgs& message,
                                              bool instantMessage) {
    ImChatWndController* w =
        CConversationController::GetInstance()->UpdateReceivedMessageToController(
            agent, message, instantMessage ? 1 : 0);
    auto* chat = dynamic_cast<chatwnd::ImChatWindow*>(w);
    return chat ? QString::fromStdWString(chat->lastReceivedPlainText()) : QString();
}

void IMMessageCenterQtHost::OpenChatWindow(int contact, bool) {
    if (ImChatWndController* w = CConversationController::GetInstance()->FindByContact(contact))
        w->Show();
}

void IMMessageCenterQtHost::SetTrayCount(const QString& text) {
    m_trayText = text;
    if (m_tray) m_tray->setIcon(countIcon(text));
}

bool IMMessageCenterQtHost::IsApplicationActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void IMMessageCenterQtHost::RequestAttention() {
    // The alert of the window system lasts as long as the message center asks: one second.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            QApplication::alert(w, 1000);
            break;
        }
}

void IMMessageCenterQtHost::CallLater(int milliseconds, std::function<void()> fn) {
    QTimer::singleShot(milliseconds, qApp, std::move(fn));
}

void IMMessageCenterQtHost::NotifyStatusBar() {
    IMNotificationCenter::defaultCenter().postNotification(
        QStringLiteral("message center statusbar need update"));
}

void InstallMessageCenter() {
    static IMMessageCenterQtHost host;
    IMMessageCenterWindowController::messageCenterWindowController()->setHost(&host);
}

}  // namespace msgcenter
