#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

#include <algorithm>

namespace msgcenter {

IMMessageCenterWindowController* IMMessageCenterWindowController::messageCenterWindowController() {
    static IMMessageCenterWindowController instance;
    return &instance;
}

int IMMessageCenterWindowController::gridRows(size_t senders) {
    return static_cast<int>(std::min<size_t>((senders + 2) / 3, 3));
}

QString IMMessageCenterWindowController::countText(int n) {
    return n >= 100 ? QStringLiteral("99+") : QString::number(n);
}

const IMMessageSenderInfo* IMMessageCenterWindowController::entry(int key) const {
    const auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second.get();
}

void IMMessageCenterWindowController::handleReceivedMessageWithAgent(
    int agent, const _QzMessageReceivedArgs& message) {
    if (!m_host || !m_host->IsTwoPersonChat(agent, message.dialog)) return;
    const void* window = m_host->ContactWindow(message.sender);
    if (!window || window != m_host->KeyWindow()) {
        ++m_allMessagesCount;
        updateEntry(agent, message.sender, message.dialog, 0, 0);
        updateDockUI();
        if (!m_popupVisible) startShake();
    }
    const auto buddy = m_host->BuddyInfo(message.sender);
    const bool instant = !(buddy && buddy->smsOnline);
    const QString text = m_host->DeliverMessage(agent, message, instant);
    const auto it = m_map.find(message.sender);
    if (it != m_map.end()) {
        it->second->lastmessage = text;
        m_host->NotifyStatusBar();
    }
}

void IMMessageCenterWindowController::handleReceivedGroupMessageWithAgent(
    int agent, int groupHandle, const std::function<QString()>& deliver) {
    if (!m_host || !deliver) return;
    const void* window = m_host->GroupWindow(groupHandle);
    if (!window || window != m_host->KeyWindow()) {
        ++m_allMessagesCount;
        updateEntry(m_host->CurrentAgent(), groupHandle, 0, 0, 1);
        updateDockUI();
        if (!m_popupVisible) startShake();
    }
    (void)agent;
    const QString text = deliver();
    const auto it = m_map.find(groupHandle);
    if (it != m_map.end()) {
        it->second->lastmessage = text;
        m_host->NotifyStatusBar();
    }
}

void IMMessageCenterWindowController::handleReceivedFileWithFileTransferRecorder(
    const TTransferReport& report) {
    if (!m_host || !m_host->HasSession()) return;
    const int contact = m_host->ContactByUri(report.peerUri);
    if (contact == 0) return;  // an offer from nobody in the contact list is dropped
    const void* window = m_host->ContactWindow(contact);
    if (window && window == m_host->KeyWindow()) {
        m_host->ReceiveFile(report);
        return;
    }
    ++m_allMessagesCount;
    updateEntry(m_host->CurrentAgent(), contact, report.dialog, 1, 0);
    updateDockUI();  // an open pop-up follows the count (no attention request for an offer)
}

void IMMessageCenterWindowController::updateEntry(int agent, int key, int dialog, int type,
                                                  int source) {
    auto& slot = m_map[key];
    if (!slot) {
        slot = std::make_unique<IMMessageSenderInfo>();
        m_list.push_back(slot.get());
    }
    IMMessageSenderInfo& e = *slot;
    e.agent = agent;
    e.senderHandle = key;
    if (source == 0) e.dialog = dialog;
    ++e.messageCount;
    e.messageArrivalDate = QDateTime::currentDateTime();
    if (e.messageType != 1) e.messageType = type;
    e.messageSource = source;
    const auto info = source == 0 ? m_host->BuddyInfo(key) : m_host->GroupInfo(key);
    // An unknown sender still counts; it just shows no name, portrait or count text.
    if (!info) return;
    e.buddyShowName = info->name;
    e.buddyPortraitImage = info->portrait;
    e.messageCountString = countText(e.messageCount);
}

void IMMessageCenterWindowController::deleteEntry(int key) {
    const auto it = m_map.find(key);
    if (it == m_map.end()) return;
    m_allMessagesCount -= it->second->messageCount;
    m_list.erase(std::find(m_list.begin(), m_list.end(), it->second.get()));
    m_map.erase(it);
    updateDockUI();
}

void IMMessageCenterWindowController::updateDockUI() {
    if (!m_host) return;
    m_host->SetTrayCount(m_allMessagesCount <= 0 ? QString()
                                                 : countText(static_cast<int>(m_map.size())));
}

void IMMessageCenterWindowController::startShake() {
    if (m_isShaking || m_host->IsApplicationActive()) return;
    m_isShaking = true;
    m_host->RequestAttention();
    m_host->CallLater(1000, [this] { stopShake(); });
}

void IMMessageCenterWindowController::stopShake() {
    if (!m_isShaking) return;
    m_host->CancelAttention();
    m_isShaking = false;
}

void IMMessageCenterWindowController::setPopupVisible(bool visible) {
    m_popupVisible = visible;
    if (m_host) m_host->SetPopupVisible(visible);
}

bool IMMessageCenterWindowController::showMessageCenterWindow() {
    if (m_map.size() == 1) {
        showChatWindowWithBuddyID(m_map.begin()->first);
        return true;
    }
    if (m_allMessagesCount <= 0) {
        setPopupVisible(false);
        return false;
    }
    if (m_popupVisible) {
        setPopupVisible(false);
        return true;
    }
    setPopupVisible(true);
    stopShake();
    return true;
}

bool IMMessageCenterWindowController::showChatWindowWithBuddyID(int key) {
    const auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    const int source = it->second->messageSource;
    const bool file = it->second->messageType == 1;
    deleteEntry(key);
    if (source == 1)
        m_host->OpenGroupWindow(key);
    else if (m_host->BuddyInfo(key))
        m_host->OpenChatWindow(key, file);
    m_host->NotifyStatusBar();
    return true;
}

void IMMessageCenterWindowController::showAllMessagesWindowHandle() {
    for (size_t n = m_list.size(); n > 0 && !m_list.empty(); --n)
        showChatWindowWithBuddyID(m_list.front()->senderHandle);
    resetMessageCenter();
}

void IMMessageCenterWindowController::ignorAllMessagesWindowHandle() {
    setPopupVisible(false);
    resetMessageCenter();
}

void IMMessageCenterWindowController::showMainWindow() {
    if (m_host) m_host->ShowMainWindow();
}

void IMMessageCenterWindowController::resetMessageCenter() {
    // Signing out leaves nobody waiting, so a running attention request ends with it.
    if (m_host) stopShake();
    m_list.clear();
    m_map.clear();
    m_allMessagesCount = 0;
    updateDockUI();
    if (m_host) m_host->NotifyStatusBar();
}

void IMMessageCenterWindowController::windowDidBecomeKeyOrClose(const void* window) {
    if (!window || m_list.empty()) return;
    for (IMMessageSenderInfo* e : m_list) {
        const void* w = e->messageSource == 1 ? m_host->GroupWindow(e->senderHandle)
                                              : m_host->ContactWindow(e->senderHandle);
        if (w == window) {
            deleteEntry(e->senderHandle);
            return;
        }
    }
}

void IMMessageCenterWindowController::windowDidResignKey() { setPopupVisible(false); }

}  // namespace msgcenter
