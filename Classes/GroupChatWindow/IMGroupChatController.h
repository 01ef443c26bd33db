// The process-wide map from group handle to the group's chat window. It opens windows when
// the user asks (once the group's member list has loaded), hands received group messages and
// send failures to the right window (creating it hidden when there is none), follows the
// client's login state and the group model's notifications, and closes a group's window when
// the group is gone from the model.
//
// Contract: one instance, main thread only. A group has at most one window; a handle waits for
// its member list at most once. The controller owns the windows; a closing window is dropped
// from the map at once and destroyed from the event loop, never inside its own close (nor
// while the application is being torn down).
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Classes/GroupChatWindow/IMGroupChatHost.h"
#include "qzlib/QzLib.h"

class IMGroupChatWindowController;

class IMGroupChatController {
public:
    static IMGroupChatController* groupChatController();
    IMGroupChatController(const IMGroupChatController&) = delete;
    IMGroupChatController& operator=(const IMGroupChatController&) = delete;

    // Tests give a host of their own; nullptr goes back to the program's. Closes every window.
    void setHost(IGroupChatHost* host);
    IGroupChatHost& host();

    void showGroupChatWindowWithGroupHandle(int group);
    void openGroupChatWindowWithGroupHandle(int group);
    IMGroupChatWindowController* queryGroupChatWindowControllerWithGroupHandle(int group) const;
    IMGroupChatWindowController* getGroupChatWindowControllerWithGroupHandle(int group);
    void closeAllChatWindow();
    void groupChatStatusChangedWithCurrentLoginStatus(int current, int old, int reason);
    void updateGroupChatWindowWithUserChangedStatus(bool changed);
    void handleGroupSendMessageFailureWithAgent(int agent,
                                                const _QzPGroupMessageSendFailedArgs* args);
    // The shown plain text of the message, or none.
    std::optional<QString> handleGroupReceivedMessageWithAgent(
        int agent, const _QzPGroupReceiveMessageArgs* args);

    const std::vector<int>& waitingGroups() const { return m_showGroupHandleArray; }
    size_t windowCount() const { return m_chatWindowDictionary.size(); }

private:
    IMGroupChatController();
    void registerObservers();
    void memberLoadSuccess(int group);
    void memberLoadFailure(int group);
    void groupListModify(int group);
    void dropWaiting(int group);
    // Drops the window from the map; it is destroyed from the event loop.
    void releaseWindow(int group);

    IGroupChatHost* m_host = nullptr;
    std::unique_ptr<IGroupChatHost> m_programHost;
    std::map<int, std::unique_ptr<IMGroupChatWindowController>> m_chatWindowDictionary;
    std::vector<int> m_showGroupHandleArray;
    std::vector<std::unique_ptr<IMGroupChatWindowController>> m_closedWindows;
};

// The program's host, made by the application (Classes/App): the group model, the own
// profile, the settings and the profile windows.
std::unique_ptr<IGroupChatHost> MakeProgramGroupChatHost();
