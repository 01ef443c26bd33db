// Sign-in calls of the login core and the own presence, through the client interface.
#include <map>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzAccountStore.h"
#include "qzlib/QzConfig.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzLib.h"

// These sign-in calls use the agent the caller passes, not the adapter's current one, and return
// the core's code unchanged.
int CQzLibLoginCore::Logon(int agent, uint32_t options, int presence) {
    return QzLogon(agent, options, presence);
}
int CQzLibLoginCore::LoadUserCache(int agent) { return QzLoadUserCache(agent); }
int CQzLibLoginCore::Logout(int agent) { return QzLogout(agent); }
int CQzLibLoginCore::LogonCancel(int agent) { return QzLogonCancel(agent); }
int CQzLibLoginCore::Confirm(int agent, bool confirmed) { return QzConfirmed(agent, confirmed); }

std::optional<int> CQzLibUserInfoSource::presence() {
    _QzMyPresence* p = QzQueryPresence(qzadapter::get_agent_handle());
    if (!p) return std::nullopt;
    const int value = p->presence;
    QzFreePresence(p);
    return value;
}

namespace qz_adapter_biz_callback {
namespace {
// The completions waiting for a reply, by context id. The map is built on first use and has no
// lock, so Hold, Complete and PendingCount belong on the main thread.
std::map<int32_t, std::function<void(int)>>& Pending() {
    static std::map<int32_t, std::function<void(int)>> pending;
    return pending;
}
int32_t g_next = 0;
}  // namespace

// The core's callback carries an integer but no std::function, so the function is parked here and
// its id travels as the context word. The first call returns 1, the next 2; 0 is not given out.
int32_t Hold(std::function<void(int result)> done) {
    if (++g_next <= 0) g_next = 1;
    Pending()[g_next] = std::move(done);
    return g_next;
}

// The entry is moved out and erased before it runs, so the completion may itself call Hold, and a
// second reply with the same context finds nothing. Agent 0 never matches, so callers pass it to
// discard an entry without running it.
void Complete(_QzAsyncArgs args) {
    auto it = Pending().find(args.context);
    if (it == Pending().end()) return;
    auto done = std::move(it->second);
    Pending().erase(it);
    // A reply for an agent that was deleted meanwhile reaches nobody.
    if (args.agent != 0 && args.agent == qzadapter::get_agent_handle() && done) done(args.result);
}

size_t PendingCount() { return Pending().size(); }
}  // namespace qz_adapter_biz_callback

// True only says that the core took the request; its outcome arrives later through done. After
// false, done will not run.
bool CQzLibUserInfoSource::changePresence(int value, std::function<void(int)> done) {
    const int32_t agent = qzadapter::get_agent_handle();
    // Held before the call, because the id has to be in args when the core gets them.
    const int32_t context = qz_adapter_biz_callback::Hold(std::move(done));
    static const wchar_t kEmpty[] = L"";
    _QzMyPresence mine{value, kEmpty};
    // Points at the local mine, so it is good only until this function returns.
    _QzUserPresence presence{&mine, nullptr, nullptr};
    _QzAsyncArgs args{agent, context, 0};
    if (QzChangePresence(args, presence, &qz_adapter_biz_callback::Complete) != QZ_OK) {
        // No reply will come: the held completion goes now.
        qz_adapter_biz_callback::Complete({0, context, 0});
        return false;
    }
    return true;
}

namespace {

// Sends a profile input through the signed-in connection with a held completion.
int SendPersonalInfo(const _QzPersonalInfoInput& input, std::function<void(int)> done) {
    const int32_t context = qz_adapter_biz_callback::Hold(std::move(done));
    _QzAsyncArgs args{qzadapter::get_agent_handle(), context, 0};
    const int rc = QzSetPersonalInfo(args, input, &qz_adapter_biz_callback::Complete);
    if (rc != QZ_OK) {
        // No reply will come: the held completion is dropped unrun; the caller reports it.
        qz_adapter_biz_callback::Complete({0, context, 0});
        // Failures come out positive whatever their sign in the core: -3 and 3 both return 3. Zero
        // is left to mean that the request was accepted.
        return rc < 0 ? -rc : rc;
    }
    return 0;
}

}  // namespace

// Starts from the current profile and replaces only what change names, so the other fields go out
// with their present values. When the profile cannot be read it returns -1, with nothing sent and
// done not held.
int CQzLibUserInfoSource::setPersonalInfo(const TProfileChange& change,
                                          std::function<void(int)> done) {
    _QzUserInfo* info = QzQueryPersonalInfo(qzadapter::get_agent_handle());
    if (!info) return -1;
    _QzPersonalInfoInput input;
    input.birthday = input.phone = input.email = input.business = input.ivr = input.contact =
        input.buddy = 0;  // the privacy part is not sent
    // Copies the text pointers, not the texts: they still point into info, which is why info is
    // freed only after the sending.
    input.userInfo = *info;
    // Both wide strings live at function level because input keeps their c_str() pointers;
    // declared inside the ifs below, they would be gone before the sending.
    const std::wstring nickname =
        change.nickname ? ApplicationUtility::toWide(*change.nickname) : L"";
    const std::wstring mood =
        change.moodPhrase ? ApplicationUtility::toWide(*change.moodPhrase) : L"";
    if (change.nickname) input.userInfo.nickname = nickname.c_str();
    if (change.moodPhrase) input.userInfo.impresa = mood.c_str();
    if (change.gender) input.userInfo.gender = *change.gender;
    if (change.bloodType) input.userInfo.bloodType = *change.bloodType;
    // The date is replaced as a whole and marked valid; the parts are narrowed to the core's
    // 16-bit fields.
    if (change.birthday) {
        input.userInfo.birthdayValid = 1;
        input.userInfo.birthYear = static_cast<int16_t>(change.year);
        input.userInfo.birthMonth = static_cast<int16_t>(change.month);
        input.userInfo.birthDay = static_cast<int16_t>(change.day);
    }
    if (change.lunar) {
        input.userInfo.lunarAnimal = change.zodiac;
        input.userInfo.horoscope = change.constellation;
    }
    // Goes with a filled userInfo; setPermissions uses 2 with the privacy fields instead.
    input.flags = 1;
    const int rc = SendPersonalInfo(input, std::move(done));
    QzFreePersonalInfo(info);
    return rc;
}

// The meaning of each value lies in its position alone. SaveGlobalPermission builds its array in
// this same order, so the two have to change together.
int CQzLibUserInfoSource::setPermissions(const int (&values)[7], std::function<void(int)> done) {
    _QzPersonalInfoInput input;
    input.birthday = values[0];
    input.phone = values[1];
    input.email = values[2];
    input.business = values[3];
    input.ivr = values[4];
    input.contact = values[5];
    input.buddy = values[6];
    input.flags = 2;
    return SendPersonalInfo(input, std::move(done));
}

QString CQzLibUserInfoSource::ssiRedirectUrl(int kind) {
    _QzWebUrl* url = QzQuerySsiRedirectUrl(qzadapter::get_agent_handle(), kind);
    // Converted before the record is freed; a missing record or a missing address gives a null
    // QString.
    const QString out = url && url->url ? ApplicationUtility::fromWide(url->url) : QString();
    QzFreeSsiRedirectUrl(url);
    return out;
}

// Both outputs are written only on success, so after false they keep what the caller put in. A
// contact permission of 0 reads as refusing strangers, any other value as letting them write.
bool QueryGlobalPermission(int* buddyPermission, bool* refuseStranger) {
    _QzGlobalPermissions p{};
    if (QzQueryGlobalPermission(qzadapter::get_agent_handle(), &p) != QZ_OK) return false;
    *buddyPermission = p.buddy;
    *refuseStranger = p.base.contact == 0;
    return true;
}

// The permissions are sent as one set of seven, so the current ones are read first and five go
// back unchanged. True means the new set was handed on, not that the service accepted it.
bool SaveGlobalPermission(int buddyPermission, bool refuseStranger) {
    _QzGlobalPermissions p{};
    if (QzQueryGlobalPermission(qzadapter::get_agent_handle(), &p) != QZ_OK) return false;
    // With refuseStranger true and buddyPermission 2, the last two values are 0 and 2. The core's
    // voice permission fills the place that setPermissions sends as ivr.
    const int values[7] = {p.base.birthday, p.base.phone,           p.base.email,   p.base.business,
                           p.base.voice,    refuseStranger ? 0 : 1, buddyPermission};
    IMUserInfoReader::getUserInfoReader()->modifyGlobalPermission(&values);
    return true;
}

bool IsCorvaneMobileNumber(const QString& text) {
    wchar_t* number = ApplicationUtility::convertString(text);
    bool isCorvane = false;
    const int rc = QzIsCorvaneMobileNo(number, &isCorvane);
    ApplicationUtility::freeConvertedString(number);
    return rc == QZ_OK && isCorvane;
}

int CQzLibConversationCore::OwnerConversation(int agent, int dialog) {
    return QzQueryOwnerConversation(agent, dialog);
}

// No value means the dialog could not be read; an empty vector means it has no participants
// listed.
std::optional<std::vector<int>> CQzLibConversationCore::DialogParticipants(int agent, int dialog) {
    _QzDialogInfo* info = QzQueryDialogInfo(agent, dialog);
    if (!info) return std::nullopt;
    std::vector<int> out;
    for (uint32_t i = 0; info->participants && i < info->count; ++i)
        out.push_back(info->participants[i]);
    QzFreeDialogInfo(info);
    return out;
}

void CQzLibConversationCore::CloseConversation(int agent, int conversation) {
    QzCloseConversation(agent, conversation);
}

std::optional<QString> CQzLibConversationCore::OwnServiceNumber(int agent) {
    _QzUserInfo* info = QzQueryPersonalInfo(agent);
    if (!info) return std::nullopt;
    QString sid = ApplicationUtility::convertwcharString(info->sid);
    QzFreePersonalInfo(info);
    // A profile without a number gives an empty but non-null string, so only a missing profile
    // yields no value.
    return sid.isNull() ? QString("") : sid;
}

int CQzLibConversationCore::CurrentAgent() { return qzadapter::get_agent_handle(); }

// Looks through a freshly queried contact list for an exact, case-sensitive match and returns 0
// when there is none.
int CQzLibConversationCore::ContactByUri(int agent, const std::wstring& uri) {
    if (uri.empty()) return 0;
    _QzContactList* list = QzQueryContactList(agent);
    int handle = 0;
    // Stops at the first match through handle, and does not run at all when the list is null.
    for (int32_t i = 0; list && i < list->count && handle == 0; ++i)
        if (list->contacts[i].uri && uri == list->contacts[i].uri)
            handle = list->contacts[i].handle;
    QzFreeContactList(list);
    return handle;
}

// The core fills args in place, so the caller should use the counts only after true.
bool CQzLibConversationCore::UserSmsCounts(int agent, _QzSmsChangeArgs& args) {
    return QzQueryUserSmsCounts(agent, &args) == QZ_OK;
}

std::optional<std::vector<int>> CQzLibConversationCore::Conversations(int agent) {
    _QzConversationList* list = QzQueryConversationList(agent);
    if (!list) return std::nullopt;
    // Copies the handles out in one go, which has to happen before the list is freed.
    std::vector<int> out(list->conversations, list->conversations + list->count);
    QzFreeConversationList(list);
    return out;
}
