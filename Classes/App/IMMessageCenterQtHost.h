// The message center's host in the running program: chat windows through the conversation
// controller, senders through the contact model, the count on a tray icon, the attention
// request as the window system's alert and the delayed call as a main-loop timer. It also tells
// the message center when one of the application's windows becomes active or closes, and
// shows the pop-up of waiting senders. On X11 the attention request is the window's
// demands-attention state and urgency, which the message center withdraws when it asks; on other
// window systems it is Qt's alert, which ends by itself after the message center's second.
//
// Contract: main thread only; lives as long as the message center uses it.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "Classes/MessageCenter/IMMessageCenterWindow.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

namespace msgcenter {

class IMMessageCenterQtHost : public IMessageCenterHost {
public:
    IMMessageCenterQtHost();
    ~IMMessageCenterQtHost() override;
    bool IsTwoPersonChat(int agent, int dialog) override;
    const void* ContactWindow(int contact) override;
    const void* GroupWindow(int group) override;
    const void* KeyWindow() override;
    std::optional<IMSenderDisplay> BuddyInfo(int contact) override;
    std::optional<IMSenderDisplay> GroupInfo(int group) override;
    int CurrentAgent() override;
    QString DeliverMessage(int agent, const _QzMessageReceivedArgs& message,
                           bool instantMessage) override;
    void OpenChatWindow(int contact, bool openFileList) override;
    int ContactByUri(const std::wstring& uri) override;
    bool HasSession() override;
    void ReceiveFile(const TTransferReport& report) override;
    void OpenGroupWindow(int group) override;
    void ShowMainWindow() override;
    void SetTrayCount(const QString& text) override;
    bool IsApplicationActive() override;
    void RequestAttention() override;
    void CancelAttention() override;
    void CallLater(int milliseconds, std::function<void()> fn) override;
    void SetPopupVisible(bool visible) override;
    void NotifyStatusBar() override;
    QString trayText() const { return m_trayText; }
    // The window the running attention request was made on (null when none runs).
    QWidget* attentionWindow() const { return m_attention; }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    // The pop-up, created on first use.
    IMMessageCenterWindow* popup();

private:
    void refreshPopup();
    void placePopup();
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<IMMessageCenterWindow> m_popup;
    std::unique_ptr<QObject> m_windowWatch;
    QPointer<QWidget> m_attention;
    QString m_trayText;
};

// Makes the message center use the program's host; with a tray icon, a click on it is the
// application delegate's Dock click and its context menu the application menu.
void InstallMessageCenter();
// Whether the program's host shows a tray icon (the program then lives on without windows).
bool HasTrayIcon();

}  // namespace msgcenter
