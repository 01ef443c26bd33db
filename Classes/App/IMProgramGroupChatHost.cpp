// The group chat windows' host in the running program: the personal-group model, the own
// profile, the settings, the alert service and the profile windows.
#include <QDesktopServices>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace {

IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }

// Takes a copy that no longer depends on the model's record. QueryMember() needs this, because its
// record is destroyed on return; the price is that later changes in the model do not reach a copy
// already handed out.
TGroupChatMember copyOf(IMGroupMemberInfo& m) {
    TGroupChatMember out;
    out.handle = m.memberHandle();
    out.displayName = m.displayName();
    out.sID = m.sID();
    out.buddyHandle = m.buddyHandle();
    out.portrait = m.portraitImage();
    const QPixmap level = m.levelImage();
    // A member without a level picture keeps the default levelImage, so the receiver can test for
    // it.
    if (!level.isNull()) out.levelImage = level.toImage();
    out.isOnline = m.isOnline();
    out.isVIP = m.isVIP();
    return out;
}

// Holds no data of its own: each call asks the readers and controllers again, so an answer
// reflects the model at the moment of the call and nothing here has to be refreshed.
class CProgramGroupChatHost : public IGroupChatHost {
public:
    int CurrentAgent() override { return qzadapter::get_agent_handle(); }
    std::optional<TGroupChatInfo> GroupInfo(int group) override {
        const IMPGroupInfo* g = Groups()->getGroupInfoWithGroupHandle(group);
        // A group the user has left (identity 4 or 5) is not one of theirs any more.
        if (!g || !g->isVisible()) return std::nullopt;
        // The values are matched to the struct by position, so their order must follow its fields.
        return TGroupChatInfo{g->name(), g->bulletin(), g->portraitImage(), g->hasSubscribed()};
    }
    bool SubscribeGroup(int group) override {
        return Groups()->subscribeGroupWithGroupHandle(group);
    }
    void LoadMemberList(int group) override { Groups()->getGroupMemberListWithGroupHandle(group); }
    // The handles are returned by value, so a caller can loop over them while the model's list is
    // reloaded or cleared.
    std::vector<int> MemberHandles(int group) override {
        return Groups()->getGroupMemberHandlesWithGroupHandle(group);
    }
    int OnlineMemberCount(int group) override {
        return Groups()->getGroupMemberOnlineCountWithGroupHandle(group);
    }
    std::optional<TGroupChatMember> Member(int member) override {
        // Looks the member up among the reader's records, which stay with the reader; null means
        // it has none for this handle.
        IMGroupMemberInfo* m = Groups()->getGroupMemberInfoWithMemberHandle(member);
        if (!m) return std::nullopt;
        return copyOf(*m);
    }
    std::optional<TGroupChatMember> QueryMember(int member) override {
        // Unlike Member(), this receives a record of its own, which lives only until the method
        // returns.
        std::unique_ptr<IMGroupMemberInfo> m =
            Groups()->querySingleGroupMemberInfoWithMemberHandle(member);
        if (!m) return std::nullopt;
        return copyOf(*m);
    }
    void ResortMembers(int group) override {
        Groups()->resortGroupMemberListWithGroupHandle(group);
    }
    void ClearMemberList(int group) override {
        Groups()->clearSingleGroupMemberListWithGroupHandle(group);
    }
    QUrl SpaceUrl(int group) override {
        // In strict mode a malformed address, for instance one with a space in it, gives an
        // invalid QUrl instead of being repaired, so the caller can test isValid().
        return QUrl(Groups()->getGroupSpaceURLWithGroupHandle(group), QUrl::StrictMode);
    }
    bool SendMessage(int group, const std::wstring& markup, int contentType) override {
        // The reader takes the text before the group, the reverse of this method's order, and its
        // result is passed on unchanged.
        return Groups()->sendGroupInstantMessageWithMessage(ApplicationUtility::fromWide(markup),
                                                            group, contentType);
    }
    bool UserOffline() override { return IMUserInfoReader::getUserInfoReader()->isOffline(); }
    QString OwnNickname() override { return IMUserInfoReader::getUserInfoReader()->userNickname(); }
    QString OwnTalvexID() override { return IMUserInfoReader::getUserInfoReader()->talvexID; }
    bool RingOnReceivingMessage() override {
        return IMConfigHandler::getConfigHandler()->ringOnReceivingMessage();
    }
    void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
    void ShowOwnProfile() override {
        // From the main window with the flip when it is up, else simply in front.
        IMMainWindowController* main =
            TalvexAppDelegate::getInstance()
                ? TalvexAppDelegate::getInstance()->mainWindowController()
                : nullptr;
        // Null when there is no delegate, no main window controller or only a hidden main window;
        // the profile then opens without a window to start from.
        QWidget* from = main && main->window()->isVisible() ? main->window() : nullptr;
        IMUserInfoWindowController::getUserInfoWindowController()->showWindowFrom(from);
    }
    void ShowMemberProfile(const TGroupChatMember& member) override {
        // A member without a buddy handle has no profile to look up, so nothing opens.
        if (member.buddyHandle == 0) return;
        // A buddy's own record when there is one; else the window shows what it can find.
        const bool buddy =
            IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(member.buddyHandle);
        // The second argument tells the two cases apart: a member with handle 42 is shown with
        // (42, 0, 0) when the contact model has a record for 42, and with (42, 1, 0) when it has
        // none.
        IMBuddyInfoController::getBuddyInfoController()->showBuddyInfoWindowWithBuddyID(
            member.buddyHandle, buddy ? 0 : 1, 0);
    }
    void Alert(const QString& text, void* parent) override {
        // The cast is unchecked: parent must have been a QWidget pointer when it was turned into
        // void*, since a pointer to another base of the same object would give a wrong address.
        IMAlertController::alertController()->showAlertWithAlertType(
            0, QStringLiteral("提示"), text, true, static_cast<QWidget*>(parent));
    }
};

}  // namespace

// The caller owns the result and sees only the interface, as the class is local to this file.
std::unique_ptr<IGroupChatHost> MakeProgramGroupChatHost() {
    return std::make_unique<CProgramGroupChatHost>();
}
