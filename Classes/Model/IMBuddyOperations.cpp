/*
 * Turns each menu operation into one or two client interface calls and reports their failures as
 * text. An operation on a buddy looks it up in the contact reader, then sends the call tagged with
 * the current agent and a Failure index. A refusal at once goes through Sent or SentGroupName, a
 * later one through the shared Completed, which finds the text by that index. Success posts
 * nothing.
 */
#include "Classes/Model/IMBuddyOperations.h"

#include <string>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "qzlib/QzContact.h"

namespace {

// The failure texts; an operation passes its index as the context word, so the completion
// needs no allocation that could outlive the agent.
enum Failure {
    kMove,
    kCopy,
    kRemove,
    kBlock,
    kUnblock,
    kDelete,
    kAddGroup,
    kRenameGroup,
    kDeleteGroup,
    kShowName,
    kFailureCount
};
// Indexed by Failure, so the texts must stay in the order of the enumerators. A new enumerator
// needs its text at the same position, before kFailureCount; without one the last entry would be
// null.
const char* const kFailureText[kFailureCount] = {
    "移动联系人信息提交失败，请稍后再试。",       "复制联系人信息提交失败，请稍后再试。",
    "从组中移除联系人信息提交失败，请稍后再试。", "加入黑名单信息提交失败，请稍后再试。",
    "移出黑名单信息提交失败，请稍后再试。",       "删除联系人信息提交失败，请稍后再试。",
    "添加分组信息提交失败，请稍后再试。",         "重命名分组信息提交失败，请稍后再试。",
    "删除分组信息提交失败，请稍后再试。",         "添加备注名称信息提交失败，请稍后再试。"};
// The service's answer when the user already has as many buddy lists as allowed.
constexpr int kGroupLimitReached = 22212520;

void PostText(const char* text) {
    IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                           QString::fromUtf8(text));
}

void PostFailure(int which) { PostText(kFailureText[which]); }

// An agent of 0 is dropped as well, even if the current handle is 0 too. The context is
// range-checked before it serves as an index into the texts.
void Completed(_QzAsyncArgs args) {
    if (args.agent == 0 || args.agent != qzadapter::get_agent_handle()) return;
    if (args.context == kAddGroup && args.result == kGroupLimitReached)
        PostText("您的分组数量已达上限。");
    else if (args.result != 0 && args.context >= 0 && args.context < kFailureCount)
        PostFailure(args.context);
}

// The interface's immediate refusals of a buddy-list name: 1 in use, 3 too long; anything
// else is the operation's own failure.
bool SentGroupName(int rc, Failure which) {
    if (rc == 1)
        PostText("该分组已经存在。");
    else if (rc == 3)
        PostText("分组名称长度超过上限。");
    else if (rc != 0)
        PostFailure(which);
    return rc == 0;
}

// The agent is read at the time of sending; Completed later compares it with the one then current.
_QzAsyncArgs Args(Failure which) { return {qzadapter::get_agent_handle(), which, 0}; }

// A refusal before anything was sent is the same failure to the user.
void Sent(int rc, Failure which) {
    if (rc != 0) PostFailure(which);
}

// Callers treat null as an unknown buddy. The pointer is borrowed from the reader and used only
// within the operation, never kept for the completion.
const IMBuddyInfo* Buddy(int id) {
    return IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(id);
}

// The name variable keeps the buffer alive until the call returns, since the interface gets a bare
// pointer.
void Block(const IMBuddyInfo& b) {
    const std::wstring name = ApplicationUtility::toWide(b.localName);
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
    // Decides by the blockedHandle the model holds now. Until a change event updates it, a second
    // call sends the same request again instead of the opposite one.
    if (b->blockedHandle != 0)
        Unblock(*b);
    else
        Block(*b);
}

void CQzBuddyOperations::deleteBuddy(int buddy, bool isDeleteMe) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!b) return;
    // At most one of the two runs before the deletion. With isDeleteMe and blockedHandle 0 it is
    // block, then delete; without isDeleteMe and with blockedHandle 7 it is unblock 7, then
    // delete; otherwise delete alone. The deletion is sent even if the first call was refused, so
    // two failure texts can be posted.
    if (isDeleteMe && b->blockedHandle == 0) Block(*b);
    if (!isDeleteMe && b->blockedHandle != 0) Unblock(*b);
    Sent(QzDelContact(Args(kDelete), b->handle, &Completed), kDelete);
}

// True means only that the interface took the request. A later failure, such as the group limit,
// still arrives through Completed.
bool CQzBuddyOperations::addNewGroup(const QString& name) {
    if (name.isEmpty()) return false;
    const std::wstring text = ApplicationUtility::toWide(name);
    return SentGroupName(QzAddContactGroup(Args(kAddGroup), text.c_str(), &Completed), kAddGroup);
}

bool CQzBuddyOperations::renameGroup(int group, const QString& name) {
    if (name.isEmpty()) return false;
    // The reader is told before the request goes out, and so whatever the interface answers.
    IMContactReader::getContactReader()->noteRenameGroup(group, name);
    const std::wstring text = ApplicationUtility::toWide(name);
    // The group is identified by its id alone; the new name travels as a separate argument.
    const _QzContactGroup g{group, nullptr};
    return SentGroupName(QzUpdateContactGroupName(Args(kRenameGroup), g, text.c_str(), &Completed),
                         kRenameGroup);
}

void CQzBuddyOperations::deleteGroup(int group) {
    const _QzContactGroup g{group, nullptr};
    const int rc = QzDelContactGroup(Args(kDeleteGroup), g, &Completed);
    // Caught before Sent, which would post the general failure text for any non-zero code.
    if (rc == 5)
        PostText("最后一个分组不能删除。");
    else
        Sent(rc, kDeleteGroup);
}

void CQzBuddyOperations::addShowName(const QString& name, int buddy) {
    const IMBuddyInfo* b = Buddy(buddy);
    if (!b) return;
    const std::wstring text = ApplicationUtility::toWide(name);
    _QzContactInfoInput input;
    // The structure is declared without an initialiser, so the fields this operation does not use
    // are cleared by hand before the call reads it.
    input.birthday = input.phone = input.email = input.business = input.ivr = input.contact =
        input.identity = input.presence = 0;
    // c_str() is never null, so clearing the name passes a pointer to an empty text. The text
    // variable must live until QzSetContactInfo returns.
    input.local_name = text.c_str();
    input.flags = 1;
    Sent(QzSetContactInfo(Args(kShowName), b->handle, &input, &Completed), kShowName);
}
