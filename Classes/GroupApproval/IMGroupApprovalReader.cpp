// The request windows' model in the program: the personal-group model's records and wrappers.
#include <QPixmap>

#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupReader/IMPGroupInfo.h"
#include "Classes/GroupReader/IMPGroupReader.h"

// Declared ahead of its definition, and defined outside the unnamed namespace, so that
// IMGroupApprovalModel.cpp can link to it through a declaration of its own.
IGroupApprovalModel* programGroupApprovalModel();

namespace {

// Asked for anew on each call, so the adapter below holds no pointer to the reader.
IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }

// Copies the fields one by one, so the windows can keep the result after the model's record has
// changed or gone. A missing portrait stays a null pixmap, which the windows test for before using
// their default picture.
TGroupApprovalMember Member(IMGroupMemberInfo& m) {
    TGroupApprovalMember out;
    out.groupHandle = m.groupHandle();
    out.buddyHandle = m.buddyHandle();
    out.displayName = m.displayName();
    const QImage portrait = m.portraitImage();
    if (!portrait.isNull()) out.portrait = QPixmap::fromImage(portrait);
    return out;
}

// Stateless adapter: answers pass straight through with the reader's own result, while look-ups
// turn a missing record into nullopt and a found one into a copy.
class CGroupReaderApprovalModel : public IGroupApprovalModel {
public:
    bool approveGroupJoin(int group, int member, int decision,
                          const QString& description) override {
        return Groups()->approveGroupJoinWithGroupHandle(group, member, decision, description);
    }
    bool shieldGroupMember(int member) override {
        return Groups()->shieldGroupMemberWithMemberHandle(member);
    }
    bool acceptGroupInvitation(int group, int inviter) override {
        return Groups()->acceptGroupInvitationWithGroupHanle(group, inviter);
    }
    bool approveInviteGroupJoin(const TApproveInviteJoinInput& input, int decision,
                                const QString& description) override {
        // The record only points into input, which outlives this call; it must not be kept beyond
        // it.
        const _QzApproveInviteJoinInput record = input.view();
        return Groups()->approveInviteGroupJoinWithInvitedJoinInput(&record, decision, description);
    }
    std::optional<TGroupApprovalMember> queryMember(int member) override {
        auto m = Groups()->querySingleGroupMemberInfoWithMemberHandle(member);
        if (!m) return std::nullopt;
        return Member(*m);
    }
    std::optional<TGroupApprovalMember> loadedMember(int member) override {
        // A pointer to the model's own record, so it is copied at once and not handed on.
        IMGroupMemberInfo* m = Groups()->getGroupMemberInfoWithMemberHandle(member);
        if (!m) return std::nullopt;
        return Member(*m);
    }
    std::optional<QString> loadedGroupName(int group) override {
        const IMPGroupInfo* g = Groups()->getGroupInfoWithGroupHandle(group);
        if (!g) return std::nullopt;
        return g->name();
    }
    std::optional<QString> queriedGroupName(int group) override {
        const auto g = Groups()->querySingleGroupInfoWithGroupHandle(group);
        if (!g) return std::nullopt;
        return g->name();
    }
};

}  // namespace

// The model is built on the first call and lives until the program ends; callers must not delete
// it.
IGroupApprovalModel* programGroupApprovalModel() {
    static CGroupReaderApprovalModel model;
    return &model;
}
