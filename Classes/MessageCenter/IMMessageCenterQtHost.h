// The message center's host in the running program: chat windows through the conversation
// controller, senders through the contact model, the count on a tray icon, the attention
// request as the window system's alert and the delayed call as a main-loop timer.
//
// Contract: main thread only; lives as long as the message center uses it.
#pragma once

#include <QSystemTrayIcon>
#include <memory>

#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

namespace msgcenter {

class IMMessageCenterQtHost : public IMessageCenterHost {
public:
    IMMessageCenterQtHost();
    ~IMMessageCenterQtHost() override;
    bool IsTwoPersonChat(int agent, int dialog) override;
    const void* ContactWindow(int contact) override;
    const void* GroupWindow(int) override { return nullptr; }  // no group windows yet
    const void* KeyWindow() override;
    std::optional<IMSenderDisplay> BuddyInfo(int contact) override;
    std::optional<IMSenderDisplay> GroupInfo(int) override { return std::nullopt; }
    int CurrentAgent() override;
    QString DeliverMessage(int agent, const _QzMessageReceivedArgs& message,
                           bool instantMessage) override;
    void OpenChatWindow(int contact, bool openFileList) override;
    void OpenGroupWindow(int) override {}
    void ShowMainWindow() override {}
    void SetTrayCount(const QString& text) override;
    bool IsApplicationActive() override;
    void RequestAttention() override;
    void CancelAttention() override {}
    void CallLater(int milliseconds, std::function<void()> fn) override;
    void SetPopupVisible(bool) override {}
    void NotifyStatusBar() override;
    QString trayText() const { return m_trayText; }

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_trayText;
};

// Makes the message center use the program's host.
void InstallMessageCenter();

}  // namespace msgcenter
