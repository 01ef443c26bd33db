#include "Classes/Model/IMBuddyOperations.h"

#include <string>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Controller/IMNotificationCenter.h"
#include "Classes/Model/IMContactReader.h"
#include "qzlib/QzContact.h"

namespace {

// The failure texts; an operation passes its index as the context word, so the completion
// needs no allocation that could outlive the agent.
enum Failure { kMove, kCopy, kRemove, kBlock, kUnblock, kDelete, kFailureCount };
const char* const kFailureText[kFailureCount] = {
    "移动联系人信息提交失败，请稍后再试。",       "复制联系人信息提交失败，请稍后再试。",
    "从组中移除联系人信息提交失败，请稍后再试。", "加入黑名单信息提交失败，请稍后再试。",
    "移出黑名单信息提交失败，请稍后再试。",       "删除联系人信息提交失败，请稍后再试。"};

void PostFailure(int which) {
    IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                           QString::fromUtf8(kFailureText[which]));
}

void Completed(_QzAsyncArgs args) {
    if (args.agent == 0 || args.agent != qzadapter::get_agent_handle()) return;
    if (args.result != 0 && args.context >= 0 && args.context < kFailureCount)
        PostFailure(args.context);
}

_QzAsyncArgs Args(Failure which) { return {qzadapter::get_agent_handle(), which, 0}; }

// A refusal before anything was sent is the same failure to the user.
void Sent(int rc, Failure which) {
    if (rc != 0) PostFailure(which);
}

const IMBuddyInfo* Buddy(int id) {
    return IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(id);
}

void Block(const IMBuddyInfo& b) {
    const std::wstring name = b.localName.toStdWString();
    Sent(QzBlockContact(Args(kBlock), b.handle, name.c_str(), &Completed), kBlock);
}

void Unblock(const IMBuddyInfo& b) {
    Sent(QzUnblockContact(Args(kUnblock), b.blockedHandle, &Completed), kUnblock);
}

}  // namespace

CQzBuddyOperations* CQzBuddyOperations::shared() {
    static CQzBuddyOperations operations;
    return &operations;
}

void CQzBuddyOperations::moveBuddyFromGroup(std::optional<int> from, std::optional<int> to,
                                            int buddy) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!from || !to || !b) return;
    Sent(QzMoveContactToGroup(Args(kMove), b->handle, *from, *to, &Completed), kMove);
}

void CQzBuddyOperations::copyBuddyToGroup(std::optional<int> group, int buddy) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!group || !b) return;
    Sent(QzCopyContactToGroup(Args(kCopy), b->handle, *group, &Completed), kCopy);
}

void CQzBuddyOperations::deleteBuddyFromGroup(std::optional<int> group, int buddy) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!group || !b) return;
    Sent(QzDeleteContactFromGroup(Args(kRemove), b->handle, *group, &Completed), kRemove);
}

void CQzBuddyOperations::setBuddyBlackList(int buddy) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!b) return;
    if (b->blockedHandle != 0)
        Unblock(*b);
    else
        Block(*b);
}

void CQzBuddyOperations::deleteBuddy(int buddy, bool isDeleteMe) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!b) return;
    if (isDeleteMe && b->blockedHandle == 0) Block(*b);
    if (!isDeleteMe && b->blockedHandle != 0) Unblock(*b);
    Sent(QzDelContact(Args(kDelete), b->handle, &Completed), kDelete);
}
