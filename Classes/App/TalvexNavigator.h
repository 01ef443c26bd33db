// The application's navigation: the one implementation of IMNavigation, which alone includes
// every window and reaches each through its own controller (its singleton, or the delegate's
// login and main windows). Windows and the core bridge call it; they never include each other.
//
// Contract: main thread only; stateless, so one instance serves the whole process. install()
// makes it IMNavigation::shared() (the program and the shell tests call it once at start-up).
#pragma once

#include "Classes/Controller/IMNavigation.h"

class TalvexNavigator : public IMNavigation {
public:
    // Installs the process's one navigator (idempotent).
    static void install();

    void showBuddyProfile(int buddyID, int buddyType, int entranceType) override;
    bool showChatFromProfile(int buddyID) override;
    void showOwnProfile(QWidget* from) override;
    void showOwnProfileFromMainWindow() override;
    void showAddBuddy(const QString& account, const IMBuddyInfo* found) override;
    void showHistory(int contact) override;
    bool showWaitingChat(int buddyID) override;
    void showGroupChat(int group) override;
    QWidget* mainWindow() override;

    void setProfilesLogOff(bool offline) override;
    void closeRequestWindows() override;
    void closeOtherWindowsButConversation() override;
    void historyFollowsLoginStatus(int to) override;
    void groupChatsFollowLoginStatus(int to, int from, int reason) override;
    void closeAllGroupChats() override;
    void closeAllModalWindows() override;

    bool isInitSuccess() override;
    bool isOnInit() override;
    void restartAppInit() override;
    bool isExiting() override;

    void buddiesChanged(const std::vector<int>& handles) override;
    IMBuddyInfo* buddyRequestAsker(int handle) override;
    void showBuddyRequest(const TBuddyApplication& request) override;
    void showGroupApply(const _QzApplyJoinPGroupArgs& args) override;
    void showGroupInvite(int group, int inviter) override;
    void showGroupInviteApproval(const _QzApproveInviteJoinInput& args) override;
    bool receiveMessage(int32_t agent, const _QzMessageReceivedArgs& args) override;
    void receiveGroupMessage(int32_t agent, const _QzPGroupReceiveMessageArgs& args) override;
    void groupMessageSendFailed(int32_t agent, const _QzPGroupMessageSendFailedArgs& args) override;
    bool receiveFileOffer(const TTransferReport& report) override;
    void showCertificateCheck(
        int32_t agent, const qzRequireCertificate::qzRequireCertificateCodeArgs& args) override;
};
