/*
 * Routes open requests, messages, send failures, login changes and model notifications to the chat
 * window of the group concerned. A request for a subscribed group opens its window at once;
 * otherwise the handle waits in m_showGroupHandleArray until memberLoadSuccess or
 * memberLoadFailure opens it. Windows are made in getGroupChatWindowControllerWithGroupHandle,
 * which hooks their closing to releaseWindow. That moves a closing window from the map to
 * m_closedWindows, which the event loop empties.
 */
#include "Classes/GroupChatWindow/IMGroupChatController.h"

#include <QTimer>
#include <algorithm>

#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Utility/IMNotificationCenter.h"

IMGroupChatController* IMGroupChatController::groupChatController() {
    // Observers are registered as part of the one-time initialisation, so they are added once. The
    // instance is not deleted, which keeps the pointer captured by their callbacks valid.
    static IMGroupChatController* instance = [] {
        auto* c = new IMGroupChatController;
        c->registerObservers();
        return c;
    }();
    return instance;
}

IMGroupChatController::IMGroupChatController() = default;

void IMGroupChatController::setHost(IGroupChatHost* host) {
    // Windows receive a reference to the host when they are made, so those using the old host are
    // closed before it is replaced.
    closeAllChatWindow();
    m_host = host;
}

IGroupChatHost& IMGroupChatController::host() {
    // A host given through setHost wins. The program's host is made on first need and then kept,
    // even while another one is set.
    if (m_host) return *m_host;
    if (!m_programHost) m_programHost = MakeProgramGroupChatHost();
    return *m_programHost;
}

namespace {
// The group handle a notification carries; 0 for none.
int groupOf(const IMNotification& n) { return n.object.isValid() ? n.object.toInt() : 0; }
}  // namespace

void IMGroupChatController::registerObservers() {
    IMNotificationCenter& center = IMNotificationCenter::defaultCenter();
    // Handle 0 means that the notification names no group. The check matters most for load
    // failures, because memberLoadFailure opens a window for whatever handle it gets.
    center.addObserver(this, pgroupnote::kMemberLoadSuccess, [this](const IMNotification& n) {
        if (const int g = groupOf(n)) memberLoadSuccess(g);
    });
    center.addObserver(this, pgroupnote::kMemberLoadFailure, [this](const IMNotification& n) {
        if (const int g = groupOf(n)) memberLoadFailure(g);
    });
    center.addObserver(this, pgroupnote::kListModify, [this](const IMNotification& n) {
        if (const int g = groupOf(n)) groupListModify(g);
    });
    // The notification callbacks from here on look windows up without creating them, so news about
    // a group with no window is dropped.
    center.addObserver(this, pgroupnote::kInfoUpdate, [this](const IMNotification& n) {
        if (auto* w = queryGroupChatWindowControllerWithGroupHandle(groupOf(n)))
            w->updateGroupInfoUI();
    });
    center.addObserver(this, pgroupnote::kMemberListModify, [this](const IMNotification& n) {
        auto* w = queryGroupChatWindowControllerWithGroupHandle(groupOf(n));
        if (w && w->isVisible()) w->updateMemberList();
    });
    center.addObserver(this, pgroupnote::kMemberInfoUpdate, [this](const IMNotification& n) {
        // This notification carries a list of group handles instead of a single one. A value that
        // is not a list gives an empty one, and nothing happens.
        for (const QVariant& g : n.object.toList()) {
            auto* w = queryGroupChatWindowControllerWithGroupHandle(g.toInt());
            if (w && w->isVisible()) w->updateMemberList();
        }
    });
}

void IMGroupChatController::showGroupChatWindowWithGroupHandle(int group) {
    IGroupChatHost& h = host();
    // A group without a record is treated like one not yet subscribed: both go on to
    // SubscribeGroup.
    const std::optional<TGroupChatInfo> info = h.GroupInfo(group);
    if (info && info->hasSubscribed) {
        openGroupChatWindowWithGroupHandle(group);
        return;
    }
    // A refused request leaves no handle waiting, so a later load of that group does not open a
    // window by surprise.
    if (!h.SubscribeGroup(group)) return;
    if (std::find(m_showGroupHandleArray.begin(), m_showGroupHandleArray.end(), group) ==
        m_showGroupHandleArray.end())
        m_showGroupHandleArray.push_back(group);
}

void IMGroupChatController::openGroupChatWindowWithGroupHandle(int group) {
    IMGroupChatWindowController* w = getGroupChatWindowControllerWithGroupHandle(group);
    // The contents are updated before the window is shown. The handle stops waiting as well;
    // otherwise a later reload of the members would reopen a window that the user had closed.
    w->updateChatWindowUI();
    dropWaiting(group);
    w->showWindow();
}

IMGroupChatWindowController* IMGroupChatController::queryGroupChatWindowControllerWithGroupHandle(
    int group) const {
    const auto it = m_chatWindowDictionary.find(group);
    return it == m_chatWindowDictionary.end() ? nullptr : it->second.get();
}

IMGroupChatWindowController* IMGroupChatController::getGroupChatWindowControllerWithGroupHandle(
    int group) {
    if (IMGroupChatWindowController* w = queryGroupChatWindowControllerWithGroupHandle(group))
        return w;
    auto w = std::make_unique<IMGroupChatWindowController>(host(), group);
    // The hook captures the group handle, not the window, and releaseWindow looks the window up
    // again. The new window is not shown here; callers decide that.
    w->onWillClose = [this, group] { releaseWindow(group); };
    IMGroupChatWindowController* raw = w.get();
    m_chatWindowDictionary.emplace(group, std::move(w));
    return raw;
}

void IMGroupChatController::releaseWindow(int group) {
    const auto it = m_chatWindowDictionary.find(group);
    if (it == m_chatWindowDictionary.end()) return;
    // Once parked, the window must not call back: by then the map may hold a newer window for the
    // same group, which the call would release.
    it->second->onWillClose = nullptr;
    // Moved out before the entry is erased, since erasing it with the window inside would destroy
    // the window in the middle of its close. The first parked window starts the timer and later
    // ones join it: three closed in one go need one timer.
    m_closedWindows.push_back(std::move(it->second));
    m_chatWindowDictionary.erase(it);
    // The window may be inside its own close event: it goes once that has returned. The timer
    // holds no window, so a program ending first leaves it to the process's end and never
    // destroys a window while the application itself is being torn down.
    if (m_closedWindows.size() == 1) QTimer::singleShot(0, [this] { m_closedWindows.clear(); });
}

void IMGroupChatController::dropWaiting(int group) {
    m_showGroupHandleArray.erase(
        std::remove(m_showGroupHandleArray.begin(), m_showGroupHandleArray.end(), group),
        m_showGroupHandleArray.end());
}

void IMGroupChatController::closeAllChatWindow() {
    // Waiting handles go first, so that a member list arriving later does not open a window again.
    m_showGroupHandleArray.clear();
    // The handles are copied because closing a window can erase its map entry through
    // releaseWindow, which would break a loop running over the map itself.
    std::vector<int> groups;
    for (const auto& [g, w] : m_chatWindowDictionary) groups.push_back(g);
    for (int g : groups)
        if (IMGroupChatWindowController* w = queryGroupChatWindowControllerWithGroupHandle(g))
            w->closeWindow();
    // Removes whatever did not leave the map through the closing hook.
    m_chatWindowDictionary.clear();
}

void IMGroupChatController::memberLoadSuccess(int group) {
    // Member lists also load for groups nobody asked to open, and those are ignored. The handle is
    // taken off the waiting list by the open call.
    if (std::find(m_showGroupHandleArray.begin(), m_showGroupHandleArray.end(), group) !=
        m_showGroupHandleArray.end())
        openGroupChatWindowWithGroupHandle(group);
}

void IMGroupChatController::memberLoadFailure(int group) {
    // Opened in every case: the window then says that the member list is missing.
    dropWaiting(group);
    openGroupChatWindowWithGroupHandle(group);
}

void IMGroupChatController::groupListModify(int group) {
    IMGroupChatWindowController* w = queryGroupChatWindowControllerWithGroupHandle(group);
    // The list changes for many reasons; the window is closed just when the model has no record of
    // the group any more.
    if (!w || host().GroupInfo(group)) return;
    dropWaiting(group);
    w->closeWindow();
    // Does nothing when closing has already released the window, as erasing a missing key is
    // allowed.
    m_chatWindowDictionary.erase(group);
}

void IMGroupChatController::groupChatStatusChangedWithCurrentLoginStatus(int current, int old,
                                                                         int) {
    // The previous state matters for state 2: coming from 9 it refreshes the windows, from 4 or 5
    // it closes them, and from 7, for example, it does nothing.
    if (current == 4 || current == 7 || (current == 2 && old == 9))
        updateGroupChatWindowWithUserChangedStatus(true);
    else if (current == 2 && (old == 4 || old == 5))
        closeAllChatWindow();
}

void IMGroupChatController::updateGroupChatWindowWithUserChangedStatus(bool changed) {
    // Runs over the map itself, so a window must not close while handling this call: releaseWindow
    // would erase the entry that the loop stands on.
    for (const auto& [g, w] : m_chatWindowDictionary)
        w->updateGroupChatWindowWithUserChangedStatus(changed);
}

void IMGroupChatController::handleGroupSendMessageFailureWithAgent(
    int agent, const _QzPGroupMessageSendFailedArgs* args) {
    // Reports for an agent other than the current one are dropped, so they do not reach the
    // present user's windows.
    if (!args || agent != host().CurrentAgent()) return;
    if (!host().GroupInfo(args->groupHandle)) {
        qWarning("a send failure for unknown group %d is not shown", args->groupHandle);
        return;
    }
    // May just start a subscription and leave the window for later. The next call then makes it
    // hidden, so the failure is already in it when the member list arrives and it is shown.
    showGroupChatWindowWithGroupHandle(args->groupHandle);
    getGroupChatWindowControllerWithGroupHandle(args->groupHandle)
        ->handleSendMessageWithSendMessageFailureArgs(*args);
}

std::optional<QString> IMGroupChatController::handleGroupReceivedMessageWithAgent(
    int agent, const _QzPGroupReceiveMessageArgs* args) {
    if (!args || agent != host().CurrentAgent()) return std::nullopt;
    if (!host().GroupInfo(args->groupHandle)) {
        qWarning("a message for unknown group %d is not shown", args->groupHandle);
        return std::nullopt;
    }
    // Unlike a send failure, a message does not bring the window up: a new one stays hidden and
    // collects messages until it is opened.
    return getGroupChatWindowControllerWithGroupHandle(args->groupHandle)
        ->updateReceiveMessageWithReceiveMessageArgs(*args);
}
