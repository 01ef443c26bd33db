// The one-to-one chat windows of the signed-in user and the routing of the core's
// conversation events to them: at most one window per contact, a nudge timer per contact,
// events for a dialog without a window opening one when the dialog is a one-to-one chat.
//
// Contract: main thread only. The core is reached through IConversationCore (the client
// interface for the current agent in the program), windows are made through a factory, so
// the routing can be driven with fakes. The controller owns the windows it registered.
// A received message for a contact without a window makes no window: it waits as a record
// (bounded per sender and in all) until a window for the contact is made, which then shows
// the waiting messages first. A window the user closes is released at the end of the event
// that closed it, never inside its own call.
#pragma once

#include <QString>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzlib/QzLib.h"

class QWidget;

// A file-transfer report as the chat windows read it, copied out of the core's transfer record
// by the core bridge (the record itself lives only for the slot's call).
struct TTransferReport {
    std::wstring transferId;
    std::wstring peerUri;
    int kind = 0;           // 1 picture, 2 folder, 3 file, 0 not determined
    int dialog = 0;         // the dialog handle, 0 when the record has none
    QString filePath;       // offering: the local path; receiving: the folder saved into
    QString savePath;       // receiving: the full path of the received item once accepted
    std::wstring fileName;  // the item's name as offered (a picture's id)
    int endType = 0;        // 0 this end offers, 1 it receives
    bool started = false;   // a receive was accepted and handed to the engine
    int status = 0;         // 0 before the first report, then 1, 2 (finished) or 3
    uint64_t fileSize = 0, currentRecv = 0, deltaRecv = 0;
};

// The chat window's controller as the conversation controller drives it; the chat window's
// own work comes with its issue, this least form keeps the state the routing reads.
class ImChatWndController {
public:
    virtual ~ImChatWndController() = default;
    virtual void InitConversation(int contact, int block) {
        m_ContactHandle = contact;
        m_Is2Conversation = true;
        m_ConversationHandle = 0;
        m_blockHandle = block;
    }
    virtual void SetMessageType(int type) { m_messageType = type; }
    virtual void Restore() {}
    virtual void UpdateFocus() {}
    virtual void Show() { m_visible = true; }
    virtual void Close() { m_visible = false; }
    virtual bool isVisible() const { return m_visible; }
    // The top-level window the profile flips from and to (none for a window without widgets).
    virtual QWidget* window() { return nullptr; }
    virtual bool OnMessageReceived(const _QzMessageReceivedArgs&) { return true; }
    // A message that waited for this window, shown with the time it arrived.
    virtual bool OnWaitingMessageReceived(const _QzMessageReceivedArgs& args, std::time_t) {
        return OnMessageReceived(args);
    }
    // Older waiting messages of the contact were dropped to keep the waiting bounded.
    virtual void OnWaitingMessagesDropped(int /*count*/) {}
    // The plain text of the last message shown.
    virtual std::wstring lastReceivedPlainText() const { return {}; }
    // The core holds the first message to a stranger until the user passes a picture check.
    virtual void messageSendNeedValid() {}
    // A flip that hid this window (1, into the contact's profile) or showed it (2) ended.
    virtual void flipAnimationDidEnd(int /*direction*/) {}
    virtual void OnMessageSendFailed(const _QzMessageSendFailedArgs&) {}
    virtual void OnNudgeReceived(const _QzNudgeReceivedArgs&) {}
    virtual void OnAutoReply(const _QzAutoReplyArgs&) {}
    virtual void OnSendlimitedSms(const _QzSmsChangeArgs&) {}
    virtual void OnContactModified(const _QzContactModifiedArgs&) {}
    virtual void OnBlacklistModified(const _QzBlacklistModifiedArgs&) {}
    virtual bool OnContactsInfoChanged(const _QzContactsChangedArgs&) { return true; }
    virtual void OnLogonStatusChanged(int) {}
    virtual void OnReceiveFile(const TTransferReport&) {}
    virtual void OnTransferProcess(const TTransferReport&) {}
    // A received picture at `path` (its save path) for the picture id `id`.
    virtual void OnDirectImageFinish(const QString& /*path*/, const QString& /*id*/) {}
    virtual void AppendNewFile(const TTransferReport&) {}
    virtual void ClearTransferList() {}
    virtual void OnUpFileList() {}
    virtual void OnCancelTransfer(const TTransferReport&, int, bool) {}

    int m_ContactHandle = 0;
    int m_ConversationHandle = 0;
    bool m_Is2Conversation = false;
    int m_ContactType = 0;
    bool m_IsSetFocus = false;
    int m_blockHandle = 0;
    int m_messageType = 1;
    bool m_visible = false;
};

class IConversationCore {
public:
    virtual ~IConversationCore() = default;
    virtual int OwnerConversation(int agent, int dialog) = 0;  // 0 for none
    virtual std::optional<std::vector<int>> DialogParticipants(int agent, int dialog) = 0;
    virtual void CloseConversation(int agent, int conversation) = 0;
    virtual std::optional<QString> OwnServiceNumber(int agent) = 0;
    virtual int CurrentAgent() = 0;
    // Whether the agent has a core session (transfer reports need one).
    virtual bool HasSession(int agent) { return OwnServiceNumber(agent).has_value(); }
    // The contact-list entry with that address, 0 for none.
    virtual int ContactByUri(int, const std::wstring&) { return 0; }
    // The signed-in account's SMS limits and counts; false (nothing written) without a session.
    virtual bool UserSmsCounts(int, _QzSmsChangeArgs&) { return false; }
    // The session's conversations in the core's order; none without a session.
    virtual std::optional<std::vector<int>> Conversations(int) { return std::nullopt; }
};

// A received message kept for a contact whose window is not open.
struct TWaitingMessage {
    int agent = 0;
    int dialog = 0;
    int sender = 0;
    std::wstring body;
    int contentType = 0;
    int messageType = 1;  // the mode the window takes with it
    std::time_t arrived = 0;
};

// The nudge timer of one contact.
class ConversationSession {
public:
    // YES when 10 seconds have passed since the last allowed nudge (the time is then taken).
    bool IsAllowSendSplash(std::time_t now = std::time(nullptr));
    void ResetSplash() { m_lastNudge = 0; }
    static long GetTimeSpan(std::time_t a, std::time_t b) { return static_cast<long>(b - a); }
    std::time_t lastNudge() const { return m_lastNudge; }

private:
    std::time_t m_lastNudge = 0;
};

class CConversationController {
public:
    using WindowFactory = std::function<std::unique_ptr<ImChatWndController>()>;

    static CConversationController* GetInstance();
    void setCore(IConversationCore* core) { m_core = core; }
    void setWindowFactory(WindowFactory factory) { m_factory = std::move(factory); }
    // Forgets every window and session (tests).
    void Reset();

    ImChatWndController* FindByContact(int contact) const;
    ImChatWndController* FindByConversation(int conversation) const;
    ImChatWndController* FindWndByDialog(int agent, int dialog) const;
    ImChatWndController* FindOrCreateConversationWnd(int agent, int contact, int dialog);
    ImChatWndController* CreateConversationWnd(const bool* restore, int contact, int block,
                                               int messageType);
    void DestroyConversatinWnd(ImChatWndController* window);
    void CloseAllWnd();
    bool IsConversationWndOpened() const { return !m_windows.empty(); }
    void UpdateFocus(ImChatWndController* window);
    bool IsTwoPersonChat(int agent, int dialog) const;
    std::shared_ptr<ConversationSession> GetContactSession(int contact);
    size_t windowCount() const { return m_windows.size(); }
    ImChatWndController* windowAt(size_t i) const { return m_windows[i].get(); }

    // The window of a contact, made (and given the contact's waiting messages) when missing.
    ImChatWndController* OpenConversationWnd(int contact, int block, int messageType);
    std::vector<ImChatWndController*> GetAllConversationWindow() const;
    void GetUserSmsAvailable(_QzSmsChangeArgs& args) const;
    void ShowOneBuddyChatWindow(int agent, int contact, int dialog);
    void ReleaseOneBuddyChatWindow(int agent, int contact, int dialog);
    // The user closed the window: it leaves the list now and is destroyed once the event that
    // closed it is over (`later` runs that; tests may run it at once).
    void WindowClosedByUser(ImChatWndController* window);
    void setDeferredRelease(std::function<void(std::function<void()>)> later) {
        m_later = std::move(later);
    }
    // What a window the user opens finds when the profile stands in its place: the flip from
    // the contact's visible profile to the window, false when there is no visible profile.
    void setProfileFlip(std::function<bool(int contact)> flip) { m_profileFlip = std::move(flip); }
    bool FlipFromProfile(int contact) { return m_profileFlip && m_profileFlip(contact); }
    // The plain text of a received body as the chat window shows it; a waiting message's text
    // comes from here (without a reader: a plain-text body as it is, nothing for markup).
    void setPlainTextReader(std::function<std::wstring(const std::wstring&, int)> reader) {
        m_plainText = std::move(reader);
    }

    // The plain text of the message as shown or kept; nullopt when it could not be placed (no
    // conversation, or not a one-to-one dialog).
    std::optional<std::wstring> UpdateReceivedMessageToController(
        int agent, const _QzMessageReceivedArgs& args, int messageType);
    void OnMessageReceived(int agent, const _QzMessageReceivedArgs& args);
    // The core asks the user to pass the picture check before a stranger gets the message.
    void OnStrangerValidation(int agent, int dialog);
    size_t waitingCount(int contact) const;
    size_t waitingTotal() const { return m_waitingAll.size(); }
    static constexpr size_t kMaxWaitingPerSender = 200;
    static constexpr size_t kMaxWaitingBytes = 32u << 20;
    void OnMessageSendFailed(int agent, const _QzMessageSendFailedArgs& args);
    void OnNudgeReceived(int agent, const _QzNudgeReceivedArgs& args);
    void OnAutoReply(int agent, const _QzAutoReplyArgs& args);
    void OnSendlimitedSms(int agent, const _QzSmsChangeArgs& args);
    void OnContactModified(int agent, const _QzContactModifiedArgs& args);
    void OnContactsInfoChanged(int agent, const _QzContactsChangedArgs& args);
    void OnBlacklistModified(int agent, const _QzBlacklistModifiedArgs& args);
    void OnLogonStatusChanged(int agent, int state);

    // File-transfer reports of the current agent, routed to the peer's chat window (made when
    // the dialog is one-to-one); nothing happens without a core session.
    void OnReceiveFile(const TTransferReport& report);
    void OnTransferProcess(const TTransferReport& report);
    void OnUpFileList(const std::vector<TTransferReport>& reports);
    void OnCancelTransfer(const TTransferReport& report, int reason, bool fromPeer);

    // The last transfer records of a contact without a window, handed to its window when made.
    const std::vector<TTransferReport>* waitingTransfers(int contact) const;

private:
    // The transfer's contact and its window (null when either is missing).
    ImChatWndController* TransferWindow(int agent, const TTransferReport& report, int* contact);
    ImChatWndController* ExistingTransferWindow(int agent, const TTransferReport& report,
                                                int* contact);
    // A received transfer of a contact without a window: its waiting record follows the report
    // (or goes, when the transfer ended); false for a sent one, whose window is made.
    bool KeepWaitingTransfer(int contact, const TTransferReport& report, bool ended);
    // The window of the dialog's conversation, else of the contact; none is made.
    ImChatWndController* FindConversationWnd(int agent, int contact, int dialog, int* sender);
    void Wait(TWaitingMessage message);
    void DropOldestWaiting(int contact);
    void ClearWaiting();
    void HandWaiting(ImChatWndController* window);

    IConversationCore* m_core = nullptr;
    WindowFactory m_factory;
    QString m_ownServiceNumber;
    std::vector<std::unique_ptr<ImChatWndController>> m_windows;
    std::map<int, std::shared_ptr<ConversationSession>> m_sessions;
    // Waiting messages in arrival order, and each sender's own in the same order.
    std::list<TWaitingMessage> m_waitingAll;
    std::unordered_map<int, std::deque<std::list<TWaitingMessage>::iterator>> m_waiting;
    std::unordered_map<int, int> m_waitingDropped;
    std::unordered_map<int, std::vector<TTransferReport>> m_waitingTransfers;
    size_t m_waitingBytes = 0;
    std::function<void(std::function<void()>)> m_later;
    std::function<bool(int)> m_profileFlip;
    std::function<std::wstring(const std::wstring&, int)> m_plainText;
    std::vector<std::unique_ptr<ImChatWndController>> m_closing;
};
