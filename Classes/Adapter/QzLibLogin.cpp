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

int CQzLibLoginCore::Logon(int agent, uint32_t options, int presence) {
    return QzLogon(agent, options, presence);
}
int CQzLibLoginCore::LoadUserCache(int agent) { return QzLoadUserCache(agent); }
int CQzLibLoginCore::Logout(int agent) { return QzLogout(agent); }
int CQzLibLoginCore::LogonCancel(int agent) { return QzLogonCancel(agent); }

std::optional<int> CQzLibUserInfoSource::presence() {
    _QzMyPresence* p = QzQueryPresence(qzadapter::get_agent_handle());
    if (!p) return std::nullopt;
    const int value = p->presence;
    QzFreePresence(p);
    return value;
}

namespace qz_adapter_biz_callback {
namespace {
std::map<int32_t, std::function<void(int)>>& Pending() {
    static std::map<int32_t, std::function<void(int)>> pending;
    return pending;
}
int32_t g_next = 0;
}  // namespace

int32_t Hold(std::function<void(int result)> done) {
    if (++g_next <= 0) g_next = 1;
    Pending()[g_next] = std::move(done);
    return g_next;
}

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

bool CQzLibUserInfoSource::changePresence(int value, std::function<void(int)> done) {
    const int32_t agent = qzadapter::get_agent_handle();
    const int32_t context = qz_adapter_biz_callback::Hold(std::move(done));
    static const wchar_t kEmpty[] = L"";
    _QzMyPresence mine{value, kEmpty};
    _QzUserPresence presence{&mine, nullptr, nullptr};
    _QzAsyncArgs args{agent, context, 0};
    if (QzChangePresence(args, presence, &qz_adapter_biz_callback::Complete) != QZ_OK) {
        // No reply will come: the held completion goes now.
        qz_adapter_biz_callback::Complete({0, context, 0});
        return false;
    }
    return true;
}

bool QueryGlobalPermission(int* buddyPermission, bool* refuseStranger) {
    _QzGlobalPermissions p{};
    if (QzQueryGlobalPermission(qzadapter::get_agent_handle(), &p) != QZ_OK) return false;
    *buddyPermission = p.buddy;
    *refuseStranger = p.base.contact == 0;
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
    return sid.isNull() ? QString("") : sid;
}

int CQzLibConversationCore::CurrentAgent() { return qzadapter::get_agent_handle(); }
