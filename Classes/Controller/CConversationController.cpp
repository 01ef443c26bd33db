#include "Classes/Controller/CConversationController.h"

#include <algorithm>

#include "Classes/Utility/ApplicationUtility.h"

bool ConversationSession::IsAllowSendSplash(std::time_t now) {
    // One nudge per 10 seconds of the calendar clock.
    if (m_lastNudge != 0 && GetTimeSpan(m_lastNudge, now) < 10) return false;
    m_lastNudge = now;
    return true;
}

CConversationController* CConversationController::GetInstance() {
    static CConversationController* controller = new CConversationController;
    return controller;
}

void CConversationController::Reset() {
    m_windows.clear();
    m_sessions.clear();
    m_ownServiceNumber.clear();
}

ImChatWndController* CConversationController::FindByContact(int contact) const {
    for (const auto& w : m_windows)
        if (w->m_ContactHandle == contact && w->m_Is2Conversation) return w.get();
    return nullptr;
}

ImChatWndController* CConversationController::FindByConversation(int conversation) const {
    for (const auto& w : m_windows)
        if (w->m_ConversationHandle == conversation) return w.get();
    return nullptr;
}

ImChatWndController* CConversationController::FindWndByDialog(int agent, int dialog) const {
    const int conversation = m_core ? m_core->OwnerConversation(agent, dialog) : 0;
    return conversation ? FindByConversation(conversation) : nullptr;
}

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

ImChatWndController* CConversationController::CreateConversationWnd(const bool* restore,
                                                                    int contact, int block,
                                                                    int messageType) {
    ImChatWndController* window = FindByContact(contact);
    if (!window) {
        auto made = m_factory ? m_factory() : std::make_unique<ImChatWndController>();
        made->InitConversation(contact, block);
        GetContactSession(contact);  // a new window clears the contact's nudge timer
        window = made.get();
        m_windows.push_back(std::move(made));
    }
    window->SetMessageType(messageType);
    if (restore) window->Restore();
    for (const auto& w : m_windows) w->UpdateFocus();
    return window;
}

void CConversationController::DestroyConversatinWnd(ImChatWndController* window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& w) { return w.get() == window; });
    if (it == m_windows.end()) return;
    // A one-to-one conversation with an ordinary contact stays open in the core.
    if ((!window->m_Is2Conversation || window->m_ContactType == 5) &&
        window->m_ConversationHandle != 0 && m_core)
        m_core->CloseConversation(m_core->CurrentAgent(), window->m_ConversationHandle);
    m_windows.erase(it);
}

void CConversationController::CloseAllWnd() {
    std::vector<ImChatWndController*> windows;
    for (const auto& w : m_windows) windows.push_back(w.get());
    for (ImChatWndController* w : windows) {
        w->m_Is2Conversation = false;
        w->Close();
        DestroyConversatinWnd(w);
    }
    m_windows.clear();
}

void CConversationController::UpdateFocus(ImChatWndController* window) {
    for (const auto& w : m_windows)
        if (w.get() != window) w->m_IsSetFocus = false;
}

bool CConversationController::IsTwoPersonChat(int agent, int dialog) const {
    const auto participants = m_core ? m_core->DialogParticipants(agent, dialog) : std::nullopt;
    return participants && participants->size() == 1;
}

std::shared_ptr<ConversationSession> CConversationController::GetContactSession(int contact) {
    auto& session = m_sessions[contact];
    if (!session)
        session = std::make_shared<ConversationSession>();
    else
        session->ResetSplash();
    return session;
}

ImChatWndController* CConversationController::UpdateReceivedMessageToController(
    int agent, const _QzMessageReceivedArgs& args, int messageType) {
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.sender, args.dialog);
    if (!w) return nullptr;
    const bool shown = w->OnMessageReceived(args);
    w->SetMessageType(messageType);
    return shown ? w : nullptr;
}

void CConversationController::OnMessageSendFailed(int agent, const _QzMessageSendFailedArgs& args) {
    if (!m_core || m_core->CurrentAgent() == 0) return;
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.receiver, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnMessageSendFailed(args);
}

void CConversationController::OnNudgeReceived(int agent, const _QzNudgeReceivedArgs& args) {
    if (!IsTwoPersonChat(agent, args.dialog)) return;
    ImChatWndController* w = FindOrCreateConversationWnd(agent, args.contact, args.dialog);
    if (!w) return;
    if (!w->isVisible()) w->Show();
    w->OnNudgeReceived(args);
}

void CConversationController::OnAutoReply(int agent, const _QzAutoReplyArgs& args) {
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

void CConversationController::OnLogonStatusChanged(int agent, int state) {
    switch (state) {
        case 7:
            for (const auto& w : m_windows) w->OnLogonStatusChanged(7);
            break;
        case 4: {
            const auto number = m_core ? m_core->OwnServiceNumber(agent) : std::nullopt;
            if (!number) return;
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

ImChatWndController* CConversationController::TransferWindow(int agent,
                                                             const TTransferReport& report,
                                                             int* contact) {
    *contact = m_core->ContactByUri(agent, report.peerUri);
    if (*contact == 0) return nullptr;
    return FindOrCreateConversationWnd(agent, *contact, report.dialog);
}

void CConversationController::OnReceiveFile(const TTransferReport& report) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    int contact = 0;
    ImChatWndController* w = TransferWindow(agent, report, &contact);
    // Pictures arrive inside the conversation; only files and folders are offered.
    if (w && report.kind != 1) w->OnReceiveFile(report);
}

void CConversationController::OnTransferProcess(const TTransferReport& report) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    int contact = 0;
    ImChatWndController* w = TransferWindow(agent, report, &contact);
    if (!w) return;
    if (report.kind != 1)
        w->OnTransferProcess(report);
    else if (report.status == 2)
        // The picture lies at its save path (in the sender's own folder, under a free name);
        // the view knows it by the name it was offered under.
        w->OnDirectImageFinish(report.savePath.isEmpty() ? report.filePath : report.savePath,
                               ApplicationUtility::convertwcharString(report.fileName));
}

void CConversationController::OnUpFileList(const std::vector<TTransferReport>& reports) {
    if (!m_core) return;
    const int agent = m_core->CurrentAgent();
    if (!m_core->HasSession(agent)) return;
    std::vector<ImChatWndController*> noted;
    for (const TTransferReport& report : reports) {
        int contact = 0;
        ImChatWndController* w = TransferWindow(agent, report, &contact);
        if (contact == 0) continue;
        if (!w) w = FindByContact(contact);
        if (!w || report.kind == 1) continue;
        w->AppendNewFile(report);
        if (std::find(noted.begin(), noted.end(), w) == noted.end()) noted.push_back(w);
    }
    // Copies: a window may go away while it is told.
    std::vector<ImChatWndController*> all;
    for (const auto& w : m_windows) all.push_back(w.get());
    for (ImChatWndController* w : all)
        if (std::find(noted.begin(), noted.end(), w) == noted.end()) w->ClearTransferList();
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
        // have no conversation handle of its own, yet its transfers ended all the same.
        std::vector<ImChatWndController*> all;
        for (const auto& w : m_windows) all.push_back(w.get());
        for (ImChatWndController* w : all) w->OnCancelTransfer(report, reason, fromPeer);
        return;
    }
    int contact = 0;
    ImChatWndController* w = TransferWindow(agent, report, &contact);
    if (contact != 0 && !w) w = FindByContact(contact);
    if (contact == 0) w = FindWndByDialog(agent, report.dialog);
    if (w) w->OnCancelTransfer(report, reason, fromPeer);
}
