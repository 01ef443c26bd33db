// The message center: first stop of every received chat and personal-group message. It counts,
// per sender, the messages that arrived while the sender's window was not the key window,
// shows the number of waiting senders on the tray icon, asks for attention once while the
// application is inactive, and opens waiting senders on request. It never brings a window
// forward for a received message: the receiving window is created hidden by whoever delivers.
//
// Contract: one instance, main thread only. Everything outside (the conversation controller,
// the models, the tray icon, the attention request, the main loop's delayed call) is reached
// through IMessageCenterHost so the counting can be driven without a display.
// Invariants: an entry exists only while its count is at least 1; allMessagesCount() is the
// sum of the entries' counts; contact and group handles share one key space.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Classes/Controller/CConversationController.h"
#include "qzlib/QzLib.h"

namespace msgcenter {

struct IMMessageSenderInfo {
    int agent = 0;
    int senderHandle = 0;
    int dialog = 0;
    int messageCount = 0;
    QDateTime messageArrivalDate;
    int messageType = 0;    // 0 message, 1 file offer (sticky)
    int messageSource = 0;  // 0 one-to-one sender, 1 personal group
    QString buddyShowName;
    QImage buddyPortraitImage;
    QString messageCountString;
    QString lastmessage;
};

struct IMSenderDisplay {
    QString name;
    QImage portrait;
    bool smsOnline = false;
};

class IMessageCenterHost {
public:
    virtual ~IMessageCenterHost() = default;
    virtual bool IsTwoPersonChat(int agent, int dialog) = 0;
    // The open window of a contact or group, nullptr for none; compared with key windows.
    virtual const void* ContactWindow(int contact) = 0;
    virtual const void* GroupWindow(int group) = 0;
    virtual const void* KeyWindow() = 0;
    virtual std::optional<IMSenderDisplay> BuddyInfo(int contact) = 0;
    virtual std::optional<IMSenderDisplay> GroupInfo(int group) = 0;
    virtual int CurrentAgent() = 0;
    // Shows the message in the sender's chat window (created hidden when missing), sets the
    // window's mode from the flag and answers the message's plain text.
    virtual QString DeliverMessage(int agent, const _QzMessageReceivedArgs& message,
                                   bool instantMessage) = 0;
    virtual void OpenChatWindow(int contact, bool openFileList) = 0;
    // The contact a transfer's peer address names (0 for none), and whether the agent has a
    // core session at all.
    virtual int ContactByUri(const std::wstring&) { return 0; }
    virtual bool HasSession() { return false; }
    // Hands an offer to the conversation controller (the sender's window is key).
    virtual void ReceiveFile(const TTransferReport&) {}
    virtual void OpenGroupWindow(int group) = 0;
    virtual void ShowMainWindow() = 0;
    // Empty text: the plain application icon.
    virtual void SetTrayCount(const QString& text) = 0;
    virtual bool IsApplicationActive() = 0;
    virtual void RequestAttention() = 0;
    virtual void CancelAttention() = 0;
    virtual void CallLater(int milliseconds, std::function<void()> fn) = 0;
    virtual void SetPopupVisible(bool visible) = 0;
    virtual void NotifyStatusBar() = 0;  // "message center statusbar need update"
};

class IMMessageCenterWindowController {
public:
    static IMMessageCenterWindowController* messageCenterWindowController();
    void setHost(IMessageCenterHost* host) { m_host = host; }
    bool hasHost() const { return m_host != nullptr; }
    IMessageCenterHost* host() const { return m_host; }

    void handleReceivedMessageWithAgent(int agent, const _QzMessageReceivedArgs& message);
    // deliver hands the message to the group chat window and answers its plain text.
    void handleReceivedGroupMessageWithAgent(int agent, int groupHandle,
                                             const std::function<QString()>& deliver);
    // A received file or folder offer: shown in its window when that is key, else counted.
    void handleReceivedFileWithFileTransferRecorder(const TTransferReport& report);
    bool showMessageCenterWindow();
    bool showChatWindowWithBuddyID(int key);
    void showAllMessagesWindowHandle();
    void ignorAllMessagesWindowHandle();
    void showMainWindow();
    void resetMessageCenter();
    // A window of the application became key or is closing.
    void windowDidBecomeKeyOrClose(const void* window);
    void windowDidResignKey();

    const std::vector<IMMessageSenderInfo*>& messageCollectionArray() const { return m_list; }
    const IMMessageSenderInfo* entry(int key) const;
    int allMessagesCount() const { return m_allMessagesCount; }
    bool popupVisible() const { return m_popupVisible; }
    bool isShaking() const { return m_isShaking; }
    // Rows of the pop-up's grid: three senders a row, at most three rows.
    static int gridRows(size_t senders);
    // "%d" below 100, "99+" from 100.
    static QString countText(int n);

private:
    void updateEntry(int agent, int key, int dialog, int type, int source);
    void deleteEntry(int key);
    void updateDockUI();
    void startShake();
    void stopShake();
    void setPopupVisible(bool visible);

    IMessageCenterHost* m_host = nullptr;
    std::map<int, std::unique_ptr<IMMessageSenderInfo>> m_map;
    std::vector<IMMessageSenderInfo*> m_list;  // creation order
    int m_allMessagesCount = 0;
    bool m_isShaking = false;
    bool m_popupVisible = false;
};

}  // namespace msgcenter
