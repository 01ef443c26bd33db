// Contact operations of the client interface: buddies, buddy requests, buddy lists, the
// blacklist and invitations. Each checks its arguments, finds its objects and starts one
// operation of the contact manager.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/login/User.h"
#include "qzlib/QzContact.h"
#include "qzlib/QzContactInternal.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzUserBridge.h"

namespace {

using qzlib::find_contact;
using qzlib::find_session;
using qzlib::guarded;
using qzlib::make_completion;
using qzlib::text_or_empty;

// The longest buddy-list name, in UTF-16 units.
constexpr std::size_t kMaxGroupNameLength = 64;

// 0 for a name a buddy list may take, else the function's code for it.
int CheckGroupName(qzbiz::CContactGroupCollection* groups, const std::wstring& name) {
    // The first test that applies gives the code, so an empty name gives 2 and never reaches the
    // lookup. A name of 64 units passes and one of 65 gives 3; a character that needs a surrogate
    // pair counts as two units. Without a group collection the test for a name in use is skipped.
    if (name.empty()) return 2;
    if (name.size() > kMaxGroupNameLength) return 3;
    if (groups && groups->FindContactGroup(name)) return 1;
    return 0;
}

// Finds the session and contact, then runs `start(manager, contact)` behind the barrier.
// -2 without a session (`noSession` when the function's Part says otherwise), -5 for an
// unknown contact.
template <class Start>
int WithContact(const wchar_t* function, int32_t agent, int32_t handle, Start start,
                int noSession = QZ_NO_AGENT) {
    // The session is looked up before the barrier is entered, so a missing one is answered with
    // `noSession` and nothing else happens; the contact is looked up inside the barrier.
    auto session = find_session(agent);
    if (!session) return noSession;
    return guarded(function, [&]() {
        auto contact = find_contact(*session, handle);
        if (!contact) return QZ_BAD_ARGUMENT;
        // `start` receives a contact that is not null and only has to start the operation. QZ_OK
        // afterwards means started, not done: the outcome comes through the completion that
        // `start` hands to the manager.
        start(session->GetContactManager(), contact);
        return QZ_OK;
    });
}

// Compares mobile number, service id and internal id in turn; one match is enough. The user's
// value is tested for empty first, because two missing numbers would compare equal: a user and a
// contact that both have no mobile number would count as the same person, and QzBlockContact would
// refuse that contact.
bool IsTheUser(const qzbiz::CUser& user, const qzbiz::CContact& contact) {
    if (!user.GetMobileNo().empty() && user.GetMobileNo() == contact.GetMobileNo()) return true;
    if (!user.GetSid().empty() && user.GetSid() == contact.GetSid()) return true;
    return !user.GetInternalId().empty() && user.GetInternalId() == contact.GetInternalId();
}

}  // namespace

extern "C" {

int QzGetContactInfo(_QzAsyncArgs args, int32_t handle, QzAsyncCallback callback) {
    // The lambda borrows `args` and `callback` by reference, which holds because WithContact runs
    // it before returning. The other operations built on WithContact rely on the same.
    return WithContact(L"QzGetContactInfo", args.agent, handle,
                       [&](qzbiz::CContactManager& manager, const auto& contact) {
                           manager.AsyncGetContactInfo(contact, make_completion(args, callback),
                                                       L"all");
                       });
}

int QzAddBuddy(_QzAsyncArgs args, const _QzAddBuddyInput* entries, int32_t count,
               QzAddBuddyCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    // The code below reads entries[0] without a further test, so at least one entry must be
    // certain here. The session is tested first: a call with neither session nor entries gets
    // QZ_NO_AGENT.
    if (!entries || count <= 0) return QZ_BAD_ARGUMENT;
    return guarded(L"QzAddBuddy", [&]() {
        // Only a single entry is compared with the user; in a batch the user's own number goes on
        // to the manager like the others. The comparison is of exact text, and an empty number is
        // not taken for a match with an empty one of the user.
        if (count == 1) {
            const auto& user = *qzlib::current_user(*session);
            const std::wstring number = text_or_empty(entries[0].number);
            if ((entries[0].kind == 2 && !number.empty() && number == user.GetMobileNo()) ||
                (entries[0].kind == 1 && !number.empty() && number == user.GetSid())) {
                return 1;
            }
        }
        // Two parallel lists: uris[i] and names[i] belong to the same entry, so each turn of the
        // loop must push exactly one element onto both. Two entries named "Ann" and null give the
        // names "Ann" and "".
        std::vector<std::wstring> uris, names;
        for (int32_t i = 0; i < count; ++i) {
            const std::wstring number = text_or_empty(entries[i].number);
            // Kind 1 makes a service-id address; every other value takes the telephone branch, not
            // just 2.
            uris.push_back(entries[i].kind == 1 ? qzbiz::COrvUri::CreateSidUri(number).GetRaw()
                                                : qzbiz::COrvUri::CreateTelUri(number).GetRaw());
            // One name per address, empty for none: a name must never slide onto the
            // address of another entry.
            names.push_back(text_or_empty(entries[i].localName));
        }
        // The manager takes one description, phrase and group for the whole batch, which is why
        // these are read from entries[0] and only addresses and names are collected per entry.
        session->GetContactManager().AsyncBatchAddBuddy(
            uris, names, text_or_empty(entries[0].description), entries[0].phraseId,
            entries[0].groupId,
            [args, callback](const std::map<int, _QzReasonResult>& results,
                             const qzbiz::CAsyncResult& result) {
                // This runs after QzAddBuddy has returned, so `args` and `callback` are captured
                // by value, unlike in the lambdas given to WithContact.
                if (!callback) return;
                _QzAsyncArgs back = args;
                // This is the outcome of the batch as a whole, 0 for success and the status code
                // otherwise; the outcomes of the entries travel separately in the array.
                back.result = result.IsOK() ? 0 : result.GetStatusCode();
                std::vector<_QzReasonResult> array;
                array.reserve(results.size());
                // The map is walked in ascending key order and the keys are dropped. Keys 0, 1 and
                // 2 land at the same indexes, but with only keys 0 and 2 present, index 1 holds
                // the outcome of key 2.
                for (const auto& [key, reason] : results) array.push_back(reason);
                // The array is a local vector, so a callback that needs the outcomes later must
                // copy them. No outcomes give a null pointer with count 0.
                callback(back, _QzAddBuddiesResult{array.empty() ? nullptr : array.data(),
                                                   static_cast<int32_t>(array.size())});
            });
        return QZ_OK;
    });
}

int QzHandleContactRequest(_QzAsyncArgs args, int32_t answer, int32_t handle,
                           const wchar_t* localName, int32_t groupId, uint32_t options,
                           QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzHandleContactRequest", [&]() {
        auto contact = find_contact(*session, handle);
        if (!contact) return QZ_BAD_ARGUMENT;
        qzbiz::CContactManager& manager = session->GetContactManager();
        qzbiz::CContactGroupCollection* groups = manager.GetGroupList();
        // The request is named by the contact's internal id. A group id that matches no buddy list
        // is passed on as a null group, not refused. The mask 0x100 is bit 8, so options 0x101
        // turns both flags on and 0x1 only the blocking one.
        manager.AsyncHandleContactRequest(
            contact->GetInternalId(), answer, text_or_empty(localName),
            groups ? groups->FindContactGroup(groupId) : nullptr, (options & 0x1) != 0,
            (options & 0x100) != 0, make_completion(args, callback));
        return QZ_OK;
    });
}

int QzDelContact(_QzAsyncArgs args, int32_t handle, QzAsyncCallback callback) {
    // The only use of WithContact that replaces the default `noSession` code; an unknown contact
    // still gives QZ_BAD_ARGUMENT.
    return WithContact(
        L"QzDelContact", args.agent, handle,
        [&](qzbiz::CContactManager& manager, const auto& contact) {
            manager.AsyncDeleteContact(contact, make_completion(args, callback));
        },
        QZ_FAILED);
}

int QzSetContactInfo(_QzAsyncArgs args, int32_t handle, const _QzContactInfoInput* input,
                     QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    // WithContact finds the session again, but it is tested above as well so that a missing
    // session is reported ahead of a null `input`. The null test must come before the dereference
    // in the next line.
    if (!input) return QZ_BAD_ARGUMENT;
    const _QzContactInfoInput copy = *input;
    return WithContact(L"QzSetContactInfo", args.agent, handle,
                       [&](qzbiz::CContactManager& manager, const auto& contact) {
                           manager.AsyncSetContactInfo(contact, copy,
                                                       make_completion(args, callback));
                       });
}

int QzAddContactGroup(_QzAsyncArgs args, const wchar_t* name, QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzAddContactGroup", [&]() {
        qzbiz::CContactManager& manager = session->GetContactManager();
        const std::wstring text = text_or_empty(name);
        if (const int code = CheckGroupName(manager.GetGroupList(), text)) return code;
        manager.AsyncAddContactGroup(text, make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUpdateContactGroupName(_QzAsyncArgs args, _QzContactGroup group, const wchar_t* name,
                             QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzUpdateContactGroupName", [&]() {
        qzbiz::CContactManager& manager = session->GetContactManager();
        qzbiz::CContactGroupCollection* groups = manager.GetGroupList();
        const std::wstring text = text_or_empty(name);
        // The name is judged before the group id, so a bad name for an unknown group returns the
        // name's code and not 4.
        if (const int code = CheckGroupName(groups, text)) return code;
        // Without a group collection no id can be confirmed, so that gives 4 as well. Only the id
        // of `group` is read; its name plays no part.
        if (!groups || !groups->FindContactGroup(group.id)) return 4;
        manager.AsyncUpdateContactGroupInfoById(group.id, text, make_completion(args, callback));
        return QZ_OK;
    });
}

int QzDelContactGroup(_QzAsyncArgs args, _QzContactGroup group, QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzDelContactGroup", [&]() {
        qzbiz::CContactManager& manager = session->GetContactManager();
        qzbiz::CContactGroupCollection* groups = manager.GetGroupList();
        if (groups) {
            // The list of contacts in no buddy list (id -1) does not count as a buddy list.
            const bool hasNoGroupList = groups->FindContactGroup(-1) != nullptr;
            const std::size_t lists = groups->GetCount();
            // The count includes the list with id -1. With it, lists -1, 1 and 2 count 3 and a
            // deletion goes ahead; lists -1 and 1 count 2 and give 5. Without it, a count of 1 is
            // already the last buddy list. The test is skipped when there is no collection.
            if ((hasNoGroupList && lists == 2) || (!hasNoGroupList && lists == 1)) return 5;
        }
        manager.AsyncDeleteContactGroupById(group.id, make_completion(args, callback));
        return QZ_OK;
    });
}

int QzCopyContactToGroup(_QzAsyncArgs args, int32_t handle, int32_t groupId,
                         QzAsyncCallback callback) {
    // Only the contact is checked here. The group ids of the copy, move and remove operations go
    // to the manager as given.
    return WithContact(L"QzCopyContactToGroup", args.agent, handle,
                       [&](qzbiz::CContactManager& manager, const auto& contact) {
                           manager.AsyncCopyContactToGroup(contact, groupId,
                                                           make_completion(args, callback));
                       });
}

int QzMoveContactToGroup(_QzAsyncArgs args, int32_t handle, int32_t fromGroupId, int32_t toGroupId,
                         QzAsyncCallback callback) {
    return WithContact(L"QzMoveContactToGroup", args.agent, handle,
                       [&](qzbiz::CContactManager& manager, const auto& contact) {
                           manager.AsyncMoveContactToGroup(contact, fromGroupId, toGroupId,
                                                           make_completion(args, callback));
                       });
}

int QzDeleteContactFromGroup(_QzAsyncArgs args, int32_t handle, int32_t groupId,
                             QzAsyncCallback callback) {
    return WithContact(L"QzDeleteContactFromGroup", args.agent, handle,
                       [&](qzbiz::CContactManager& manager, const auto& contact) {
                           manager.AsyncDeleteContactFromGroup(contact, groupId,
                                                               make_completion(args, callback));
                       });
}

int QzBlockContact(_QzAsyncArgs args, int32_t handle, const wchar_t* localName,
                   QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzBlockContact", [&]() {
        auto contact = find_contact(*session, handle);
        // The blacklist is addressed by the contact's raw address, so a contact without one cannot
        // be named there and shares code 1 with an unknown contact. The contact must be known to
        // exist before IsTheUser reads it below.
        if (!contact || !contact->GetUri() || contact->GetUri()->GetRaw().empty()) return 1;
        if (IsTheUser(*qzlib::current_user(*session), *contact)) return 1;
        session->GetContactManager().AsyncAddToBlackList(
            contact->GetUri()->GetRaw(), text_or_empty(localName), make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUnblockContact(_QzAsyncArgs args, int32_t blockedHandle, QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzUnblockContact", [&]() {
        qzbiz::CContactManager& manager = session->GetContactManager();
        qzbiz::CContactCollection* list = manager.GetContactList();
        // The handle is that of a blacklist entry, not of a contact; contact records carry it as
        // blockedHandle. It serves only to find the entry, whose user id is what the removal
        // takes.
        auto entry = list ? list->FindBlockedByHandle(blockedHandle) : nullptr;
        if (!entry) return QZ_BAD_ARGUMENT;
        manager.AsyncRemoveFromBlackList(entry->m_userId, make_completion(args, callback));
        return QZ_OK;
    });
}

int QzInviteUser(_QzAsyncArgs args, _QzInviteUserInput input, QzReasonCallback callback) {
    // Negative kinds are refused along with those above 1, which leaves 0 and 1.
    if (input.kind < 0 || input.kind > 1 || text_or_empty(input.invitee).empty()) {
        return QZ_BAD_ARGUMENT;
    }
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzInviteUser", [&]() {
        session->GetContactManager().AsyncInviteUser(
            input, input.kind, [args, callback](const _QzReasonResult& reason) {
                if (!callback) return;
                _QzAsyncArgs back = args;
                // The status code is repeated in the arguments so that a callback reading only
                // args.result sees the outcome; the full reason is passed beside it.
                back.result = reason.status_code;
                callback(back, reason);
            });
        return QZ_OK;
    });
}

}  // extern "C"
