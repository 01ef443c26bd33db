/*
 * Sends the requests about finding, adding and answering people, and about refreshing a contact's
 * details, and turns their results into texts for the user. Each call carries the current agent
 * and a Request word, by which Completed picks what to do; additions have their own completion,
 * AddCompleted, because they bring a list of results. A search first puts a provisional record
 * into the contact reader, and its completion tells the reader to update it. Empty texts are not
 * posted.
 */
#include "Classes/Model/IMBuddyRequests.h"

#include <memory>
#include <string>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "qzlib/QzContact.h"

namespace {

// Context words of the completions: which request finished.
enum Request { kFind, kAdd, kAnswer, kBlock, kInfo };

// Result codes of a finished add-buddy request (operation × 10000 + kind × 1000 + answer).
constexpr int kNoSuchAccount = 22222404;
// By the formula above, 22222406 is operation 2222, kind 2, answer 406. kSensitiveStatus ends in
// the same answer 406 but belongs to operation 2256.
constexpr int kSensitiveWords = 22222406;
constexpr int kAddLimit = 22222486;
constexpr int kRefusedWithReason = 22222495;
constexpr int kAlreadyBuddy = 22222521;
constexpr int kSensitiveStatus = 22562406;
// A contact the service no longer has: not worth telling the user.
constexpr int kContactGone = 30032404;
// Which add-buddy kind the last request was sent with; its "does not exist" text depends on it.
int g_findBuddyIDType = 1;

QString Info(int type, unsigned code) {
    return ApplicationUtility::convertwcharString(CStringInfo(type, code).GetInformation());
}

// Skipping an empty text lets AddBuddyResultText return one for results that need no message.
void PostText(const QString& text) {
    if (!text.isEmpty())
        IMNotificationCenter::defaultCenter().postNotification("buddy error string", text);
}

bool Current(const _QzAsyncArgs& args) {
    return args.agent != 0 && args.agent == qzadapter::get_agent_handle();
}

_QzAsyncArgs Args(Request which) { return {qzadapter::get_agent_handle(), which, 0}; }

void Completed(_QzAsyncArgs args) {
    if (!Current(args)) return;
    switch (args.context) {
        // The result is not looked at: the reader is told to update after a failed search too, and
        // no text is posted.
        case kFind:
            IMContactReader::getContactReader()->updateFindStrangerInfo();
            break;
        case kAnswer:
            if (args.result != 0)
                PostText(QString::fromUtf8("添加好友请求信息提交失败，请稍后再试。"));
            break;
        case kBlock:
            if (args.result != 0)
                PostText(QString::fromUtf8("加入黑名单信息提交失败，请稍后再试。"));
            break;
        // The only request here with a tolerated failure code: a contact that is gone stays
        // silent, any other failure is told.
        case kInfo:
            if (args.result != 0 && args.result != kContactGone)
                PostText(QString::fromUtf8("更新联系人信息失败，请稍后重新获取。"));
            break;
        default:
            break;
    }
}

// Copies the codes out of the interface's array into pairs, so the choice of text needs no
// interface types. A null array gives no pairs, and the text then depends on the overall status
// alone.
void AddCompleted(_QzAsyncArgs args, _QzAddBuddiesResult results) {
    if (!Current(args)) return;
    std::vector<std::pair<int, int>> pairs;
    for (int32_t i = 0; results.results && i < results.count; ++i)
        pairs.emplace_back(results.results[i].status_code, results.results[i].reason);
    PostText(AddBuddyResultText(args.result, pairs, g_findBuddyIDType));
}

}  // namespace

// The remainder by 1000 leaves just the answer part, so 420 and 421 are caught for any operation
// and kind: 22222421 % 1000 = 421. They return before the results are looked at.
QString AddBuddyResultText(int status, const std::vector<std::pair<int, int>>& results, int kind) {
    // The service asks for a verification picture first: its window says so.
    if (status % 1000 == 420 || status % 1000 == 421) return {};
    QString text;
    if (!results.empty()) {
        // Only the first result counts, which is enough as addNewBuddy sends one person per
        // request. A code not listed leaves the text empty, so nothing is posted for it.
        const auto [code, reason] = results.front();
        if (code == kNoSuchAccount)
            text = Info(CStringInfo::INFORMATION, kind == 1 ? 19 : 20);
        else if (code == kSensitiveWords)
            text = QString::fromUtf8("您输入的信息存在敏感词汇，请重新输入。");
        else if (code == kAddLimit)
            text = QString::fromUtf8("您添加好友的次数已经达到上限。");
        else if (code == kRefusedWithReason)
            text = Info(CStringInfo::ADD_FRIENDS_ERROR, static_cast<unsigned>(reason));
        else if (code == kAlreadyBuddy)
            text = Info(CStringInfo::INFORMATION, 5);
    }
    // Comes last so that it replaces a text chosen from the results, and works without any
    // results.
    if (status == kSensitiveStatus)
        text = QString::fromUtf8("您输入的信息存在敏感词汇，请重新输入。");
    return text;
}

CQzBuddyRequests* CQzBuddyRequests::shared() {
    static CQzBuddyRequests requests;
    return &requests;
}

void CQzBuddyRequests::findBuddyInfoByUserID(const QString& account, int kind) {
    IMContactReader* reader = IMContactReader::getContactReader();
    // The earlier search result is released first, so a search that ends below without a handle
    // does not leave the previous person in place.
    reader->releaseFindBuddyInfo();
    const std::wstring number = ApplicationUtility::toWide(account);
    const int32_t handle =
        QzFindOrCreateContact(qzadapter::get_agent_handle(), kind, number.c_str());
    if (handle == 0) return;
    auto info = std::make_unique<IMBuddyInfo>();
    // Set by hand because the source or its catalog may be missing; the record can then still be
    // matched with the contact.
    info->handle = handle;
    if (IContactSource* source = reader->contactSource())
        if (const auto catalog = source->catalog(handle)) info->setBuddyInfoData(&*catalog);
    reader->updatePortraitImage(info.get());
    // Ownership passes to the reader, so the portrait must be filled in before: info is null
    // afterwards. The record has to be in place before the request below, whose completion makes
    // the reader update it.
    reader->setFindBuddyInfo(std::move(info));
    QzGetContactInfo(Args(kFind), handle, &Completed);
}

// Returns the text of an immediate refusal. An empty return also covers an empty account or
// description, for which nothing is sent. Later failures are posted by AddCompleted.
QString CQzBuddyRequests::addNewBuddy(int kind, const QString& account, const QString& localName,
                                      const QString& description, int groupID, int phraseID) {
    g_findBuddyIDType = kind;
    if (account.isEmpty() || description.isEmpty()) return {};
    const std::wstring number = ApplicationUtility::toWide(account);
    const std::wstring local = ApplicationUtility::toWide(localName);
    const std::wstring words = ApplicationUtility::toWide(description);
    // The input holds bare pointers, so the three wide strings must outlive the QzAddBuddy call. A
    // missing local name is passed as null, not as an empty text.
    const _QzAddBuddyInput input{
        kind,          number.c_str(), localName.isEmpty() ? nullptr : local.c_str(),
        words.c_str(), groupID,        phraseID};
    const int rc = QzAddBuddy(Args(kAdd), &input, 1, &AddCompleted);
    if (rc == 0) return {};
    return rc == 1 ? Info(CStringInfo::INFORMATION, 4) : Info(CStringInfo::INFO_NONE, 0);
}

// Answers the request and, if asked, blocks the sender with a second, independent call, which goes
// out even when the answer was refused at once.
void CQzBuddyRequests::handleInviteBuddy(int handle, bool byMobileNumber, bool accept,
                                         const QString& localName, int groupID, bool block) {
    if (handle == 0) return;
    const std::wstring local = ApplicationUtility::toWide(localName);
    // Bit 0: refuse and block; bit 8: the request came by mobile number.
    const uint32_t options = (!accept && block ? 0x1u : 0u) | (byMobileNumber ? 0x100u : 0u);
    // Refusing and blocking a request made by mobile number gives options 0x1 | 0x100 = 0x101. On
    // acceptance bit 0 stays clear even with block set, and only then is the group id passed on.
    if (QzHandleContactRequest(Args(kAnswer), accept ? 1 : 0, handle, local.c_str(),
                               accept ? groupID : 0, options, &Completed) != 0)
        PostText(QString::fromUtf8("添加好友请求信息提交失败，请稍后再试。"));
    if (block && QzBlockContact(Args(kBlock), handle, local.c_str(), &Completed) != 0)
        PostText(QString::fromUtf8("加入黑名单信息提交失败，请稍后再试。"));
}

// Finishes as kFind, so it updates the search result and reports no failure, unlike
// requestBuddyInfo below.
void CQzBuddyRequests::requestFindBuddyInfo(int handle) {
    if (handle != 0) QzGetContactInfo(Args(kFind), handle, &Completed);
}

void CQzBuddyRequests::requestBuddyInfo(int handle) {
    if (handle == 0) return;
    // A refusal at once is always told; the exception for a contact that is gone applies only to
    // the result that comes back later.
    if (QzGetContactInfo(Args(kInfo), handle, &Completed) != 0)
        PostText(QString::fromUtf8("更新联系人信息失败，请稍后重新获取。"));
}
