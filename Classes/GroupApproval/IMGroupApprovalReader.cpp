#include "Classes/GroupApproval/IMGroupApprovalModel.h"
namespace {
class CNone : public IGroupApprovalModel {
public:
    bool approveGroupJoin(int, int, int, const QString&) override { return false; }
    bool shieldGroupMember(int) override { return false; }
    bool acceptGroupInvitation(int, int) override { return false; }
    bool approveInviteGroupJoin(const TApproveInviteJoinInput&, int, const QString&) override {
        return false;
    }
    std::optional<TGroupApprovalMember> queryMember(int) override { return std::nullopt; }
    std::optional<TGroupApprovalMember> loadedMember(int) override { return std::nullopt; }
    std::optional<QString> loadedGroupName(int) override { return std::nullopt; }
    std::optional<QString> queriedGroupName(int) override { return std::nullopt; }
};
}  // namespace
IGroupApprovalModel* programGroupApprovalModel() {
    static CNone m;
    return &m;
}
