// The one way a window opens, closes or asks after another window, and the way the core bridge
// hands up what must be shown (a buddy request, a group approval, a message for the message
// center or a group chat). Windows and the bridge include this header and never another
// window's; the application's composition root (Classes/App) implements it once, knowing
// every window, and installs it before the first window is made.
//
// Contract: called on the main thread only, and its implementation acts at once (a window is
// shown, raised or closed before the call returns, exactly as calling that window would).
// Nothing is owned across the interface: pointers handed in are read during the call, an
// IMBuddyInfo* handed out belongs to the window that holds it. When no implementation is
// installed (a test of one window or of the bridge alone), shared() is null and callers do
// what they would do without the other window: nothing, or their own fallback.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "qzlib/QzLib.h"

class IMBuddyInfo;
class QDialog;
class QWidget;
struct TBuddyApplication;
struct TTransferReport;
namespace qzRequireCertificate {
struct qzRequireCertificateCodeArgs;
}

class IMNavigation {
public:
    virtual ~IMNavigation() = default;

    // The installed implementation, or null; install(nullptr) removes it. Not owned.
    static IMNavigation* shared();
    static void install(IMNavigation* navigation);

    // Profiles. buddyType: 0 a buddy, 1 somebody looked up, 2 the asker of a buddy request;
    // entranceType: 0 from a list or window, 1 from the chat window (the profile flips in).
    virtual void showBuddyProfile(int buddyID, int buddyType, int entranceType) = 0;
    // From a buddy's profile back to its chat with the flip; false when no profile of the buddy
    // is up (the caller then opens the chat itself).
    virtual bool showChatFromProfile(int buddyID) = 0;
    // The own profile, taking the place of `from` with the flip when it is up (null: in front).
    virtual void showOwnProfile(QWidget* from) = 0;
    // The own profile from the main window (brought forward when already shown).
    virtual void showOwnProfileFromMainWindow() = 0;
    // The add-buddy window for the account (empty: the search page), with the record found.
    virtual void showAddBuddy(const QString& account, const IMBuddyInfo* found) = 0;
    // The history window at the contact (-999: the first one of the list).
    virtual void showHistory(int contact) = 0;
    // The waiting messages of the buddy, read from the message center; false when none wait.
    virtual bool showWaitingChat(int buddyID) = 0;
    virtual void showGroupChat(int group) = 0;

    // The main window's widget, null before it is made or after it went.
    virtual QWidget* mainWindow() = 0;

    // What the main window asks of the others when the client's state changes.
    // The own and buddy profiles and the add-buddy window follow the sign-in state.
    virtual void setProfilesLogOff(bool offline) = 0;
    // The windows that answer buddy and group requests close (the service asks again).
    virtual void closeRequestWindows() = 0;
    // Profiles, the add-buddy window, the request windows and the history window close; chats
    // stay.
    virtual void closeOtherWindowsButConversation() = 0;
    // The history window closes with the connection (to 2) and reloads when it is back (to 4).
    virtual void historyFollowsLoginStatus(int to) = 0;
    virtual void groupChatsFollowLoginStatus(int to, int from, int reason) = 0;
    virtual void closeAllGroupChats() = 0;
    virtual void closeAllModalWindows() = 0;

    // The application's state, as the login window and the profile windows need it.
    virtual bool isInitSuccess() = 0;
    virtual bool isOnInit() = 0;
    virtual void restartAppInit() = 0;
    virtual bool isExiting() = 0;

    // From the core bridge. A buddy's record changed (open request windows refresh theirs).
    virtual void buddiesChanged(const std::vector<int>& handles) = 0;
    // The record an open request window holds of its asker, or null.
    virtual IMBuddyInfo* buddyRequestAsker(int handle) = 0;
    virtual void showBuddyRequest(const TBuddyApplication& request) = 0;
    virtual void showGroupApply(const _QzApplyJoinPGroupArgs& args) = 0;
    virtual void showGroupInvite(int group, int inviter) = 0;
    virtual void showGroupInviteApproval(const _QzApproveInviteJoinInput& args) = 0;
    // A message, a group message or a file offer for the message center to count and hand on;
    // false when there is no message center (the bridge then hands it to the conversation
    // controller itself). The arguments are read during the call only.
    virtual bool receiveMessage(int32_t agent, const _QzMessageReceivedArgs& args) = 0;
    virtual void receiveGroupMessage(int32_t agent, const _QzPGroupReceiveMessageArgs& args) = 0;
    virtual void groupMessageSendFailed(int32_t agent,
                                        const _QzPGroupMessageSendFailedArgs& args) = 0;
    virtual bool receiveFileOffer(const TTransferReport& report) = 0;
    // The verification picture the service asks for while signing in.
    virtual void showCertificateCheck(
        int32_t agent, const qzRequireCertificate::qzRequireCertificateCodeArgs&) = 0;
};
