/*
 * Routes what the core reports (messages, nudges, transfers, logon states) to the chat window
 * concerned. The core turns a dialog into a conversation handle; if no window has that handle, the
 * contact or the dialog's sole participant decides. Some events make a missing window, while
 * received messages and offered transfers can wait here per contact until CreateConversationWnd
 * makes one and HandWaiting passes them on. m_windows owns the open windows, and m_closing those
 * the user closed, until their own handlers have returned. A change of own number or state 2
 * closes all windows and empties the waiting stores.
 */
#include "Classes/Controller/CConversationController.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "Classes/Utility/ApplicationUtility.h"

// Asks and records in one call. Only an allowed nudge moves m_lastNudge, so refused tries don't
// lengthen the wait: a span of 9 is refused, 10 passes. A stored 0 means no nudge yet.
bool ConversationSession::IsAllowSendSplash(std::time_t now) {
    // One nudge per 10 seconds of the calendar clock.
    if (m_lastNudge != 0 && GetTimeSpan(m_lastNudge, now) < 10) return false;
    m_lastNudge = now;
    return true;
}

// Made at the first call and never deleted, so no window is destroyed during static destruction at
// program exit.
CConversationController* CConversationController::GetInstance() {
    static CConversationController* controller = new CConversationController;
    return controller;
}

// Destroys the windows outright, without Close and without closing their conversations in the
// core. A release still pending from WindowClosedByUser then finds its window gone from m_closing
// and does nothing.
void CConversationController::Reset() {
    m_windows.clear();
    m_closing.clear();
    m_sessions.clear();
    m_ownServiceNumber.clear();
    ClearWaiting();
}

// Group windows are passed over even when their contact handle matches. CloseAllWnd clears
// m_Is2Conversation before closing, so a window it is closing can't be found here either.
ImChatWndController* CConversationController::FindByContact(int contact) const {
    for (const auto& w : m_windows)
        if (w->m_ContactHandle == contact && w->m_Is2Conversation) return w.get();
    return nullptr;
}

// Handle 0 must be ruled out by the caller, as the callers here do: it would match a window that
// has no conversation yet.
ImChatWndController* CConversationController::FindByConversation(int conversation) const {
    for (const auto& w : m_windows)
        if (w->m_ConversationHandle == conversation) return w.get();
    return nullptr;
}

ImChatWndController* CConversationController::FindWndByDialog(int agent, int dialog) const {
    const int conversation = m_core ? m_core->OwnerConversation(agent, dialog) : 0;
    return conversation ? FindByConversation(conversation) : nullptr;
}

// An existing window for the conversation is returned whatever its number of participants; the
// limit to one participant applies only to making a new one. A contact of 0 stands for "not
// known", and the sole participant is taken instead. Null means no core, no conversation, or a
// group without a window.
ImChatWndController* CConversationController::FindOrCreateConversationWnd(int agent, int contact,
                                                                          int dialog) {
    if (!m_core) return nullptr;
    const int conversation = m_core->OwnerConversation(agent, dialog);
    if (conversation == 0) return nullptr;
    if (ImChatWndController* w = FindByConversation(conversation)) return w;
    const auto participants = m_core->DialogParticipants(agent, dialog);
    if (!participants || participants->size() != 1) return nullptr;  // group windows are not ours
    return CreateConversationWnd(nullptr, contact != 0 ? contact : participants->front(), 0, 1);
}

// Reuses the contact's two-person window if there is one; block then has no effect, since it is
// only passed to InitConversation.
ImChatWndController* CConversationController::CreateConversationWnd(const bool* restore,
                                                                    int contact, int block,
                                                                    int messageType) {
    ImChatWndController* window = FindByContact(contact);
    if (!window) {
        auto made = m_factory ? m_factory() : std::make_unique<ImChatWndController>();
        // Must precede HandWaiting, which looks up the stored records by the window's
        // m_ContactHandle.
        made->InitConversation(contact, block);
        GetContactSession(contact);  // a new window clears the contact's nudge timer
        window = made.get();
        m_windows.push_back(std::move(made));
        // Done after the window joins m_windows, so that a lookup made while the records are
        // handed over finds this window instead of making a second one.
        HandWaiting(window);
    }
    // Follows HandWaiting, which may already have set the mode of the last waiting message; in the
    // other order that mode would come after the caller's.
    window->SetMessageType(messageType);
    if (restore) window->Restore();
    for (const auto& w : m_windows) w->UpdateFocus();
    return window;
}

// Unlike CreateConversationWnd, leaves an existing window as it is: block and messageType count
// only when a window has to be made.
ImChatWndController* CConversationController::OpenConversationWnd(int contact, int block,
                                                                  int messageType) {
    if (ImChatWndController* w = FindByContact(contact)) return w;
    // The mode the last waiting message asked for, when the caller has no wish of its own.
    return CreateConversationWnd(nullptr, contact, block, messageType);
}

// Passes on, in this order, the count of dropped messages, the transfer records and the messages,
// oldest first. Transfers and messages leave their maps before the window is called, so a nested
// call for the same contact doesn't deliver them twice.
void CConversationController::HandWaiting(ImChatWndController* window) {
    const int contact = window->m_ContactHandle;
    if (auto d = m_waitingDropped.find(contact); d != m_waitingDropped.end()) {
        window->OnWaitingMessagesDropped(d->second);
        m_waitingDropped.erase(d);
    }
    if (auto t = m_waitingTransfers.find(contact); t != m_waitingTransfers.end()) {
        const std::vector<TTransferReport> reports = std::move(t->second);
        m_waitingTransfers.erase(t);
        for (const TTransferReport& r : reports) window->AppendNewFile(r);
        window->OnUpFileList();
    }
    auto it = m_waiting.find(contact);
    if (it == m_waiting.end()) return;
    // Only the iterators move; the records stay in m_waitingAll until each is delivered. Erasing
    // one list element leaves the iterators to the others valid.
    std::deque<std::list<TWaitingMessage>::iterator> mine = std::move(it->second);
    m_waiting.erase(it);
    // Stays -1 when no message waited, and the window's mode is then left alone.
    int mode = -1;
    for (auto at : mine) {
        const TWaitingMessage& m = *at;
        _QzMessageReceivedArgs args{};
        args.dialog = m.dialog;
        args.sender = m.sender;
        // Points into the stored record, so the text is valid only until the record is erased at
        // the end of this pass.
        args.body = m.body.c_str();
        args.contentType = m.contentType;
        window->OnWaitingMessageReceived(args, m.arrived);
        mode = m.messageType;
        // Must come before the erase, because m refers to the record being removed.
        m_waitingBytes -= m.body.size() * sizeof(wchar_t);
        m_waitingAll.erase(at);
    }
    if (mode >= 0) window->SetMessageType(mode);
}

size_t CConversationController::waitingCount(int contact) const {
    const auto it = m_waiting.find(contact);
    return it == m_waiting.end() ? 0 : it->second.size();
}

// The pointer leads into the map. It goes stale when the contact's entry is removed or
// OnUpFileList replaces the map, so it must not be kept.
const std::vector<TTransferReport>* CConversationController::waitingTransfers(int contact) const {
    const auto it = m_waitingTransfers.find(contact);
    return it == m_waitingTransfers.end() ? nullptr : &it->second;
}

// Removes the contact's oldest message from both stores and the byte total, and counts the loss.
// The count outlives the messages: it stays until a window for the contact is told or the stores
// are cleared.
void CConversationController::DropOldestWaiting(int contact) {
    auto it = m_waiting.find(contact);
    if (it == m_waiting.end() || it->second.empty()) return;
    const auto at = it->second.front();
    it->second.pop_front();
    m_waitingBytes -= at->body.size() * sizeof(wchar_t);
    m_waitingAll.erase(at);
    ++m_waitingDropped[contact];
    if (it->second.empty()) m_waiting.erase(it);
}

void CConversationController::Wait(TWaitingMessage message) {
    // Read before the message is moved away below.
    const int contact = message.sender;
    // Only the text counts towards the limit: 1000 characters add 2000 bytes where wchar_t has two
    // bytes, 4000 where it has four.
    m_waitingBytes += message.body.size() * sizeof(wchar_t);
    m_waitingAll.push_back(std::move(message));
    m_waiting[contact].push_back(std::prev(m_waitingAll.end()));
    // A sender's flood costs its own oldest messages; many senders together the oldest of all.
    if (m_waiting[contact].size() > kMaxWaitingPerSender) DropOldestWaiting(contact);
    // Both stores are in arrival order, so the front of m_waitingAll is also the front of its
    // sender's queue, and DropOldestWaiting removes exactly that record. Stopping at one record
    // keeps the newest message even if it alone exceeds the limit.
    while (m_waitingBytes > kMaxWaitingBytes && m_waitingAll.size() > 1)
        DropOldestWaiting(m_waitingAll.front().sender);
}

// The stores go together: m_waiting holds iterators into m_waitingAll, and a byte total left above
// zero would make Wait drop messages too early.
void CConversationController::ClearWaiting() {
    m_waitingAll.clear();
    m_waiting.clear();
    m_waitingDropped.clear();
    m_waitingTransfers.clear();
    m_waitingBytes = 0;
}

// Keeps the core's order and length, with null for a conversation that has no window, so callers
// must test each entry. Without a core or a list the result is empty.
std::vector<ImChatWndController*> CConversationController::GetAllConversationWindow() const {
    std::vector<ImChatWndController*> out;
    const auto conversations =
        m_core ? m_core->Conversations(m_core->CurrentAgent()) : std::nullopt;
    if (!conversations) return out;
    for (const int c : *conversations) out.push_back(c ? FindByConversation(c) : nullptr);
    return out;
}

void CConversationController::GetUserSmsAvailable(_QzSmsChangeArgs& args) const {
    if (m_core) m_core->UserSmsCounts(m_core->CurrentAgent(), args);
}

void CConversationController::ShowOneBuddyChatWindow(int agent, int contact, int dialog) {
    if (ImChatWndController* w = FindOrCreateConversationWnd(agent, contact, dialog)) w->Show();
}

void CConversationController::ReleaseOneBuddyChatWindow(int agent, int contact, int dialog) {
    ImChatWndController* w = FindOrCreateConversationWnd(agent, contact, dialog);
    if (!w) return;
    w->Close();
    // If Close has led to WindowClosedByUser, the window is already in m_closing;
    // DestroyConversatinWnd searches both lists by address and so copes with either case.
    DestroyConversatinWnd(w);
}

// Takes the window out of m_windows at once, so lookups stop finding it, but puts off its
// destruction. A window not in the list is ignored, which makes a second call harmless.
void CConversationController::WindowClosedByUser(ImChatWndController* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& w) { return w.get() == window; });
    if (it == m_windows.end()) return;
    std::unique_ptr<ImChatWndController> closing = std::move(*it);
    m_windows.erase(it);
    if ((!closing->m_Is2Conversation || closing->m_ContactType == 5) &&
        closing->m_ConversationHandle != 0 && m_core)
        m_core->CloseConversation(m_core->CurrentAgent(), closing->m_ConversationHandle);
    // The window's own close handler is still on the stack: it goes once that is over.
    m_closing.push_back(std::move(closing));
    // Captures the bare address and only compares it. If DestroyConversatinWnd or Reset has
    // destroyed the window in the meantime, nothing matches.
    auto release = [this, window] {
        auto at = std::find_if(m_closing.begin(), m_closing.end(),
                               [&](const auto& w) { return w.get() == window; });
        if (at != m_closing.end()) m_closing.erase(at);
    };
    // A given m_later decides when the release runs; otherwise a zero timer runs it from Qt's
    // event loop. Without an application object there is no loop to wait for, so it runs at once.
    if (m_later)
        m_later(release);
    else if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), release);
    else
        release();
}

// The window's fields are read only after its address is found in m_windows, so a pointer to a
// window already gone is merely compared.
void CConversationController::DestroyConversatinWnd(ImChatWndController* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& w) { return w.get() == window; });
    if (it == m_windows.end()) {
        // A window the user closed is off the list already; its conversation was seen to.
        auto at = std::find_if(m_closing.begin(), m_closing.end(),
                               [&](const auto& w) { return w.get() == window; });
        if (at != m_closing.end()) m_closing.erase(at);
        return;
    }
    // A one-to-one conversation with an ordinary contact stays open in the core.
    if ((!window->m_Is2Conversation || window->m_ContactType == 5) &&
        window->m_ConversationHandle != 0 && m_core)
        m_core->CloseConversation(m_core->CurrentAgent(), window->m_ConversationHandle);
    // Destroys the window, so its conversation handle has to be used before this.
    m_windows.erase(it);
}

void CConversationController::CloseAllWnd() {
    // Works on a copy, because DestroyConversatinWnd erases from m_windows and would upset a loop
    // over it.
    std::vector<ImChatWndController*> windows;
    for (const auto& w : m_windows) windows.push_back(w.get());
    for (ImChatWndController* w : windows) {
        // Makes the closing code treat a one-to-one window like a group: with conversation handle
        // 42, the core is told to close 42, which it would not be for an ordinary contact
        // otherwise.
        w->m_Is2Conversation = false;
        w->Close();
        DestroyConversatinWnd(w);
    }
    m_windows.clear();
    // Whoever waited for a window of this session waits no more.
    ClearWaiting();
}

// Only clears the flag on the others; the window given is not marked here. Null clears it on all
// of them.
void CConversationController::UpdateFocus(ImChatWndController* window) {
    for (const auto& w : m_windows)
        if (w.get() != window) w->m_IsSetFocus = false;
}

bool CConversationController::IsTwoPersonChat(int agent, int dialog) const {
    const auto participants = m_core ? m_core->DialogParticipants(agent, dialog) : std::nullopt;
    return participants && participants->size() == 1;
}

// Not a plain getter: each call for a known contact also runs ResetSplash on its session. Sessions
// outlive their windows and go only with Reset.
std::shared_ptr<ConversationSession> CConversationController::GetContactSession(int contact) {
    auto& session = m_sessions[contact];
    if (!session)
        session = std::make_shared<ConversationSession>();
    else
        session->ResetSplash();
    return session;
}

// The lookup of FindOrCreateConversationWnd without the making. Null with a nonzero sender means a
// known contact without a window, whose message or transfer can wait; null with 0 means no
// conversation, or a group without a window.
ImChatWndController* CConversationController::FindConversationWnd(int agent, int contact,
                                                                  int dialog, int* sender) {
    *sender = 0;
    if (!m_core) return nullptr;
    const int conversation = m_core->OwnerConversation(agent, dialog);
    if (conversation == 0) return nullptr;
    if (ImChatWndController* w = FindByConversation(conversation)) return w;
    const auto participants = m_core->DialogParticipants(agent, dialog);
    if (!participants || participants->size() != 1) return nullptr;
    *sender = contact != 0 ? contact : participants->front();
    return FindByContact(*sender);
}

// Answers the message's plain text, or nothing when it could be neither shown nor stored. Unlike
// OnMessageReceived, it makes no window.
std::optional<std::wstring> CConversationController::UpdateReceivedMessageToController(
    int agent, const _QzMessageReceivedArgs& args, int messageType) {
    int sender = 0;
    ImChatWndController* w = FindConversationWnd(agent, args.sender, args.dialog, &sender);
    if (!w) {
        if (sender == 0) return std::nullopt;
        // No window: the message waits as a record until the user opens the contact.
        TWaitingMessage m;
        m.agent = agent;
        m.dialog = args.dialog;
        m.sender = sender;
        m.body = args.body ? args.body : L"";
        m.contentType = args.contentType;
        m.messageType = messageType;
        m.arrived = std::time(nullptr);
        // Taken before m is moved into Wait. Without a converter only content type 0 yields its
        // text; other types give an empty string, which still tells the caller that the message
        // was kept.
        std::wstring plain = m_plainText          ? m_plainText(m.body, m.contentType)
                             : m.contentType == 0 ? m.body
                                                  : std::wstring();
        Wait(std::move(m));
        return plain;
    }
    w->OnMessageReceived(args);
    w->SetMessageType(messageType);
    return w->lastReceivedPlainText();
}

void CConversationController::OnMessageReceived(int agent, const _QzMessageReceivedArgs& args) {
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.sender, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnMessageReceived(args);
}

// Never makes a window, since the notice concerns a conversation already on screen or closed.
void CConversationController::OnStrangerValidation(int agent, int dialog) {
    ImChatWndController* w = FindWndByDialog(agent, dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->messageSendNeedValid();
}

void CConversationController::OnMessageSendFailed(int agent, const _QzMessageSendFailedArgs& args) {
    if (!m_core || m_core->CurrentAgent() == 0) return;
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.receiver, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnMessageSendFailed(args);
}

void CConversationController::OnNudgeReceived(int agent, const _QzNudgeReceivedArgs& args) {
    // Needed although group windows aren't made here: FindOrCreateConversationWnd would still
    // return one already open for this conversation.
    if (!IsTwoPersonChat(agent, args.dialog)) return;
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.contact, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnNudgeReceived(args);
}

void CConversationController::OnAutoReply(int agent, const _QzAutoReplyArgs& args) {
    // The report's contact is passed as 0, so a new window is made for the dialog's sole
    // participant.
    ImChatWndController* w = FindOrCreateConversationWnd(agent, 0, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnAutoReply(args);
}

void CConversationController::OnSendlimitedSms(int, const _QzSmsChangeArgs& args) {
    ImChatWndController* w = FindByContact(args.m_contactHandle);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnSendlimitedSms(args);
}

void CConversationController::OnContactModified(int, const _QzContactModifiedArgs& args) {
    // Runs over m_windows itself, so a window must not open or close any window while handling
    // this. The same holds for the two functions that follow.
    for (const auto& w : m_windows) w->OnContactModified(args);
}

void CConversationController::OnBlacklistModified(int, const _QzBlacklistModifiedArgs& args) {
    for (const auto& w : m_windows) w->OnBlacklistModified(args);
}

void CConversationController::OnContactsInfoChanged(int, const _QzContactsChangedArgs& args) {
    // Every window hears of the change: a list that names several contacts with open windows
    // updates each of them, not only those before the first window that took its own contact.
    for (const auto& w : m_windows) w->OnContactsInfoChanged(args);
}

// State 7 keeps the windows and only tells them. State 4 keeps them if the own number is
// unchanged, so they survive 7 followed by 4. State 2 tells them first and then closes them.
void CConversationController::OnLogonStatusChanged(int agent, int state) {
    switch (state) {
        case 7:
            for (const auto& w : m_windows) w->OnLogonStatusChanged(7);
            break;
        case 4: {
            const auto number = m_core ? m_core->OwnServiceNumber(agent) : std::nullopt;
            if (!number) return;
            // The stored number starts out empty, so the first state 4 also comes through here and
            // clears whatever was waiting. State 2 leaves the number stored.
            if (*number != m_ownServiceNumber) {
                CloseAllWnd();
                m_ownServiceNumber = *number;
            }
            for (const auto& w : m_windows) w->OnLogonStatusChanged(4);
            break;
        }
        case 2:
            for (const auto& w : m_windows) w->OnLogonStatusChanged(2);
            CloseAllWnd();
            break;
        default:
            break;
    }
}

// The caller must have tested m_core. The contact comes from the peer's address; 0 means the peer
// is unknown, and no window is made.
ImChatWndController* CConversationController::TransferWindow(int agent,
                                                             const TTransferReport& report,
                                                             int* contact) {
    *contact = m_core->ContactByUri(agent, report.peerUri);
    if (*contact == 0) return nullptr;
    return FindOrCreateConversationWnd(agent, *contact, report.dialog);
}

ImChatWndController* CConversationController::ExistingTransferWindow(int agent,
                                                                     const TTransferReport& report,
                                                                     int* contact) {
    *contact = m_core->ContactByUri(agent, report.peerUri);
    if (*contact == 0) return nullptr;
    int sender = 0;
    return FindConversationWnd(agent, *contact, report.dialog, &sender);
}

// True means the report is dealt with and no window is needed, even if no record matched. False,
// for endType 0, lets the caller make a window. With records 7 and 9 waiting, progress on 9
// replaces it, and its end removes it; when 7 ends too, the contact's entry goes. Records are
// never added here, only by OnUpFileList.
bool CConversationController::KeepWaitingTransfer(int contact, const TTransferReport& report,
                                                  bool ended) {
    if (report.endType == 0) return false;
    auto it = m_waitingTransfers.find(contact);
    if (it == m_waitingTransfers.end()) return true;
    auto& list = it->second;
    auto at = std::find_if(list.begin(), list.end(), [&](const TTransferReport& r) {
        return r.transferId == report.transferId;
    });
    if (at != list.end()) {
        if (ended)
            list.erase(at);
        else
            *at = report;
    }
    if (list.empty()) m_waitingTransfers.erase(it);
    return true;
}

void CConversationController::OnReceiveFile(const TTransferReport& report) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    int contact = 0;
    // An offer makes no window: the message center counts it for a contact without one.
    ImChatWndController* w = ExistingTransferWindow(agent, report, &contact);
    // Pictures arrive inside the conversation; only files and folders are offered.
    if (w && report.kind != 1) w->OnReceiveFile(report);
}

void CConversationController::OnTransferProcess(const TTransferReport& report) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    int contact = 0;
    ImChatWndController* w = ExistingTransferWindow(agent, report, &contact);
    // For a known contact without a window, pictures stop here, and so do files whose endType is
    // not 0. Only a file with endType 0 goes on to make a window.
    if (!w && contact != 0 && (report.kind == 1 || KeepWaitingTransfer(contact, report, false)))
        return;
    if (!w) w = TransferWindow(agent, report, &contact);
    if (!w) return;
    if (report.kind != 1)
        w->OnTransferProcess(report);
    else if (report.status == 2)
        // The picture lies at its save path (in the sender's own folder, under a free name);
        // the view knows it by the name it was offered under.
        w->OnDirectImageFinish(report.savePath.isEmpty() ? report.filePath : report.savePath,
                               ApplicationUtility::convertwcharString(report.fileName));
}

// Takes the reports as the complete list. Windows that appear in it get their rows, the others are
// cleared, and the waiting records are replaced, so an empty list clears everything. Pictures are
// left out.
void CConversationController::OnUpFileList(const std::vector<TTransferReport>& reports) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    std::vector<ImChatWndController*> noted;
    std::unordered_map<int, std::vector<TTransferReport>> waiting;
    for (const TTransferReport& report : reports) {
        if (report.kind == 1) continue;
        int contact = m_core->ContactByUri(agent, report.peerUri);
        if (contact == 0) continue;
        ImChatWndController* w = FindByContact(contact);
        if (!w) {
            int sender = 0;
            w = FindConversationWnd(agent, contact, report.dialog, &sender);
        }
        // An offer received for a contact without a window makes none: the records wait for
        // the window the user opens (from the message center, which counts the offer).
        if (!w && report.endType != 0) {
            waiting[contact].push_back(report);
            continue;
        }
        if (!w) w = TransferWindow(agent, report, &contact);
        if (!w) continue;
        // The first report for a window runs FlipFromProfile and notes the window; later ones only
        // add rows. OnUpFileList can then be called once per window, after all its rows are in.
        if (std::find(noted.begin(), noted.end(), w) == noted.end()) {
            FlipFromProfile(contact);
            noted.push_back(w);
        }
        w->AppendNewFile(report);
    }
    m_waitingTransfers = std::move(waiting);
    // Copies: a window may go away while it is told.
    std::vector<ImChatWndController*> all;
    for (const auto& w : m_windows) all.push_back(w.get());
    for (ImChatWndController* w : all)
        if (std::find(noted.begin(), noted.end(), w) == noted.end()) w->ClearTransferList();
    // Each window is looked up again by address before it is called, because an earlier call may
    // have destroyed it.
    for (ImChatWndController* w : noted)
        if (std::any_of(m_windows.begin(), m_windows.end(),
                        [&](const auto& own) { return own.get() == w; }))
            w->OnUpFileList();
}

void CConversationController::OnCancelTransfer(const TTransferReport& report, int reason,
                                               bool fromPeer) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    if (reason == 409) {
        // Going offline cancels every transfer: every open window hears it and writes the
        // notice when its list has unfinished rows. A window that only received offers may
        // have no conversation handle of its own, yet its transfers ended all the same, so
        // this is every registered window, not only those of the core's live conversations.
        std::vector<ImChatWndController*> all;
        for (const auto& w : m_windows) all.push_back(w.get());
        for (ImChatWndController* w : all) w->OnCancelTransfer(report, reason, fromPeer);
        return;
    }
    int contact = 0;
    ImChatWndController* w = ExistingTransferWindow(agent, report, &contact);
    // A waiting transfer that ends is simply taken off the list; no window is opened just to
    // report the cancellation.
    if (!w && contact != 0 && KeepWaitingTransfer(contact, report, true)) return;
    if (!w && contact != 0) w = TransferWindow(agent, report, &contact);
    // An unknown peer has no contact to look up, so only a window already open for the dialog can
    // be told.
    if (contact == 0) w = FindWndByDialog(agent, report.dialog);
    if (w) w->OnCancelTransfer(report, reason, fromPeer);
}
