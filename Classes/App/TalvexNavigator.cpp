/*
 * Turns each navigation call into a call on the object that owns the window or state concerned: a
 * controller singleton, the message center or the delegate. The targets are looked up anew on each
 * call, so nothing is cached here and the order of calls does not matter to this class. Calls that
 * close or refresh the own profile and the history first look for an existing window, so that
 * tidying up does not create one. Calls that need the delegate do nothing, or answer null or
 * false, when there is none. Messages and file offers are handed to the message center only if it
 * has a host.
 */
#include "Classes/App/TalvexNavigator.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/ApplicationUtility.h"

using msgcenter::IMMessageCenterWindowController;

namespace {

IMBuddyInfoController* Profiles() { return IMBuddyInfoController::getBuddyInfoController(); }
IMAddBuddyRequestWindowController* AddBuddy() {
    return IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController();
}
IMAddBuddyVerifyController* BuddyRequests() {
    return IMAddBuddyVerifyController::getAddBuddyVerifyController();
}
IMGroupChatController* GroupChats() { return IMGroupChatController::groupChatController(); }
IMMessageCenterWindowController* MessageCenter() {
    return IMMessageCenterWindowController::messageCenterWindowController();
}

// The own profile window when it was made; never makes one.
IMUserInfoWindowController* ExistingOwnProfile() {
    // topLevelWidgets() lists hidden windows as well, so a profile that was made and later hidden
    // is still found. A caller that cares whether the user can see it has to test isVisible()
    // itself.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* own = dynamic_cast<IMUserInfoWindowController*>(w)) return own;
    return nullptr;
}

}  // namespace

void TalvexNavigator::install() {
    // The local static is built on the first call and keeps its address until the process exits,
    // so a repeated install hands over the same pointer, and that pointer stays valid while the
    // event loop runs.
    static TalvexNavigator navigator;
    IMNavigation::install(&navigator);
}

void TalvexNavigator::showBuddyProfile(int buddyID, int buddyType, int entranceType) {
    Profiles()->showBuddyInfoWindowWithBuddyID(buddyID, buddyType, entranceType);
}

bool TalvexNavigator::showChatFromProfile(int buddyID) {
    return Profiles()->showChatWindowFromProfile(buddyID);
}

void TalvexNavigator::showOwnProfile(QWidget* from) {
    IMUserInfoWindowController::getUserInfoWindowController()->showWindowFrom(from);
}

void TalvexNavigator::showOwnProfileFromMainWindow() {
    IMUserInfoWindowController::getUserInfoWindowController()->showWindowFromMainWindow();
}

void TalvexNavigator::showAddBuddy(const QString& account, const IMBuddyInfo* found) {
    AddBuddy()->showWithAccount(account, found);
}

void TalvexNavigator::showHistory(int contact) {
    IMHistoryWndController::showHistoryForBuddy(contact);
}

bool TalvexNavigator::showWaitingChat(int buddyID) {
    return MessageCenter()->showChatWindowWithBuddyID(buddyID);
}

void TalvexNavigator::showGroupChat(int group) {
    GroupChats()->showGroupChatWindowWithGroupHandle(group);
}

QWidget* TalvexNavigator::mainWindow() {
    // Either step can come up empty: there may be no delegate, or a delegate without a main window
    // controller. Callers must therefore be ready for null.
    TalvexAppDelegate* app = TalvexAppDelegate::getInstance();
    IMMainWindowController* main = app ? app->mainWindowController() : nullptr;
    return main ? main->window() : nullptr;
}

void TalvexNavigator::setProfilesLogOff(bool offline) {
    // An own profile that was never made has no controls to bring up to date, so it is skipped.
    // The buddy profiles and the add-buddy window are told through their controllers in any case.
    if (IMUserInfoWindowController* own = ExistingOwnProfile())
        own->updateControlStatusWithIsLogOff(offline);
    Profiles()->updateControlStatusWithIsLogOff(offline);
    AddBuddy()->updateControlStatusWithIsLogOff(offline);
}

void TalvexNavigator::closeRequestWindows() {
    BuddyRequests()->closeAllWindow();
    IMGroupApproval::closeAllRequestWindows();
}

// Closes the profiles, the add-buddy dialog, the request windows and the history. No chat window
// is addressed here; group chats are closed separately through closeAllGroupChats().
void TalvexNavigator::closeOtherWindowsButConversation() {
    Profiles()->closeAllBuddyInfoWindows();
    // The window is hidden, not destroyed, so ExistingOwnProfile() goes on finding it and
    // setProfilesLogOff() still reaches it.
    if (IMUserInfoWindowController* own = ExistingOwnProfile(); own && own->isVisible())
        own->hide();
    // loadedWindow() may give null, hence the test before isVisible(). reject() ends the dialog as
    // a cancel, so whatever listens for its result hears a rejection, which a plain hide() would
    // not report.
    if (QDialog* add = AddBuddy()->loadedWindow(); add && add->isVisible()) add->reject();
    closeRequestWindows();
    if (IMHistoryWndController* history = IMHistoryWndController::existingInstance();
        history && history->isVisible())
        history->closeWindow();
}

void TalvexNavigator::historyFollowsLoginStatus(int to) {
    if (IMHistoryWndController* history = IMHistoryWndController::existingInstance()) {
        // The history window is closed on status 2 only when it is visible, but on status 4 its
        // contact info is reloaded even while it is hidden. Other values of to change nothing, and
        // without an existing history window neither do these two.
        if (to == 2 && history->isVisible()) history->closeWindow();
        if (to == 4) history->reloadContactInfo();
    }
}

void TalvexNavigator::groupChatsFollowLoginStatus(int to, int from, int reason) {
    GroupChats()->groupChatStatusChangedWithCurrentLoginStatus(to, from, reason);
}

void TalvexNavigator::closeAllGroupChats() { GroupChats()->closeAllChatWindow(); }

void TalvexNavigator::closeAllModalWindows() {
    if (TalvexAppDelegate* d = TalvexAppDelegate::getInstance()) d->closeAllModalWindows();
}

bool TalvexNavigator::isInitSuccess() {
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    // Without a delegate both this and isOnInit() answer false, so two false answers do not by
    // themselves mean that an initialisation was tried and failed.
    return d && d->isInitSuccess();
}

bool TalvexNavigator::isOnInit() {
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    return d && d->isOnInit();
}

void TalvexNavigator::restartAppInit() {
    if (TalvexAppDelegate* d = TalvexAppDelegate::getInstance()) d->restartAppInit();
}

bool TalvexNavigator::isExiting() {
    TalvexAppDelegate* d = TalvexAppDelegate::getInstance();
    return d && d->isExiting();
}

void TalvexNavigator::buddiesChanged(const std::vector<int>& handles) {
    BuddyRequests()->updateBuddyInfoChanged(handles);
}

IMBuddyInfo* TalvexNavigator::buddyRequestAsker(int handle) {
    return BuddyRequests()->getInviteBuddyInfo(handle);
}

void TalvexNavigator::showBuddyRequest(const TBuddyApplication& request) {
    IMAddBuddyVerifyController* requests = BuddyRequests();
    // Initialisation is requested before each show, not just the first, so the controller sees it
    // again with every further request. Keep it ahead of the show call.
    requests->initializeAddBuddyVerifyController();
    requests->showAddBuddyVerifyWindow(request);
}

void TalvexNavigator::showGroupApply(const _QzApplyJoinPGroupArgs& args) {
    IMGroupVerifyController::groupVerifyController()->showGroupVerifyWindow(args);
}

void TalvexNavigator::showGroupInvite(int group, int inviter) {
    IMGroupInviteController::groupInviteController()->showGroupInviteWindow(group, inviter);
}

void TalvexNavigator::showGroupInviteApproval(const _QzApproveInviteJoinInput& args) {
    // The pointer passed on is the address of the caller's argument, so it is good only for as
    // long as the caller keeps that object.
    IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController()
        ->showVerifyWindowWithInviteJoinInput(&args);
}

bool TalvexNavigator::receiveMessage(int32_t agent, const _QzMessageReceivedArgs& args) {
    IMMessageCenterWindowController* center = MessageCenter();
    // False tells the caller that the message was not taken; args has not been used at that point,
    // so the caller is free to handle it in another way.
    if (!center->hasHost()) return false;
    center->handleReceivedMessageWithAgent(agent, args);
    return true;
}

// A group message goes to the message center first, which counts it and has the group chat
// controller show it; without a message center the controller shows it alone.
void TalvexNavigator::receiveGroupMessage(int32_t agent, const _QzPGroupReceiveMessageArgs& args) {
    IMGroupChatController* groups = GroupChats();
    // The lambda holds args by reference, so it may only run before receiveGroupMessage() returns;
    // storing it for later would leave it with a dangling reference. When the controller yields no
    // text, value_or() makes the result an empty string, so the receiver always gets a QString.
    const auto deliver = [groups, agent, &args] {
        return groups->handleGroupReceivedMessageWithAgent(agent, &args).value_or(QString());
    };
    IMMessageCenterWindowController* center = MessageCenter();
    // With a host, running deliver is left to the message center; calling it here as well would
    // hand the same message to the group chat controller twice.
    if (center->hasHost())
        center->handleReceivedGroupMessageWithAgent(agent, args.groupHandle, deliver);
    else
        deliver();
}

void TalvexNavigator::groupMessageSendFailed(int32_t agent,
                                             const _QzPGroupMessageSendFailedArgs& args) {
    GroupChats()->handleGroupSendMessageFailureWithAgent(agent, &args);
}

bool TalvexNavigator::receiveFileOffer(const TTransferReport& report) {
    IMMessageCenterWindowController* center = MessageCenter();
    if (!center->hasHost()) return false;
    center->handleReceivedFileWithFileTransferRecorder(report);
    return true;
}

void TalvexNavigator::showCertificateCheck(
    int32_t agent, const qzRequireCertificate::qzRequireCertificateCodeArgs& args) {
    // The fields are filled in first, then updateIdentifyCode() and showIdentifyWindow() run, so
    // the window comes up with the values of this request. A new field belongs above those two
    // calls.
    auto* window = IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    window->setIdentifyValue(ApplicationUtility::convertwcharString(args.algorithm));
    // Both texts go in through one arg() call, which leaves place markers inside them alone. With
    // reason "a%2" and tips "b" the result is "a%2", a blank line and "b"; two chained arg() calls
    // would turn the first part into "ab".
    window->setTipText(QStringLiteral("%1\n\n%2")
                           .arg(ApplicationUtility::convertwcharString(args.reason),
                                ApplicationUtility::convertwcharString(args.tips)));
    window->setReason(args.flag);
    window->setIdentifyHandle(static_cast<uint32_t>(args.handle));
    window->setAgent(agent);
    window->setIdentifyCodeType(args.kind);
    window->updateIdentifyCode();
    window->showIdentifyWindow();
}
