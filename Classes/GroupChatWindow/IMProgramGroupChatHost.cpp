/*
 * Supplies a group chat host that knows no groups and no members. Its queries answer with empty
 * values, subscribing and sending return false, and the remaining operations do nothing, so a
 * caller gets the no-record answer each time. The class is local to this source; callers reach it
 * through the factory at the end.
 */
#include "Classes/GroupChatWindow/IMGroupChatController.h"

// Placeholder until the group model lands.
namespace {
class CStubHost : public IGroupChatHost {
public:
    int CurrentAgent() override { return 0; }
    std::optional<TGroupChatInfo> GroupInfo(int) override { return std::nullopt; }
    bool SubscribeGroup(int) override { return false; }
    void LoadMemberList(int) override {}
    std::vector<int> MemberHandles(int) override { return {}; }
    int OnlineMemberCount(int) override { return 0; }
    std::optional<TGroupChatMember> Member(int) override { return std::nullopt; }
    std::optional<TGroupChatMember> QueryMember(int) override { return std::nullopt; }
    void ResortMembers(int) override {}
    void ClearMemberList(int) override {}
    QUrl SpaceUrl(int) override { return {}; }
    bool SendMessage(int, const std::wstring&, int) override { return false; }
    // True, unlike the other flags here: the user counts as offline.
    bool UserOffline() override { return true; }
    QString OwnNickname() override { return {}; }
    QString OwnTalvexID() override { return {}; }
    bool RingOnReceivingMessage() override { return false; }
    void OpenUrl(const QUrl&) override {}
    void ShowOwnProfile() override {}
    void ShowMemberProfile(const TGroupChatMember&) override {}
    void Alert(const QString&, void*) override {}
};
}  // namespace
// Each call makes a new host, owned by the caller.
std::unique_ptr<IGroupChatHost> MakeProgramGroupChatHost() { return std::make_unique<CStubHost>(); }
