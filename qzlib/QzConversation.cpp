// Conversations and dialogs.
#include "qzlib/QzConversation.h"

#include <list>
#include <memory>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzlib/QzCoreInternal.h"

using qzbiz::CConversationManager;
using qzlib::find_session;

namespace {

// These functions log the caught message itself as the summary.
constexpr qzlib::ELogForm kForm = qzlib::ELogForm::kMessageSummary;

CConversationManager& Conversations(qzbiz::CSession& session) {
    return session.GetConversationManager();
}

// Shared path of the functions that answer with a handle. The local shared_ptr keeps the session
// alive until the body has returned. A missing session, a null result in the body and an exception
// all end as 0, so the caller can't tell them apart; an exception leaves its message in the log,
// but its code is dropped.
template <class Body>
int32_t Handle(int32_t agent, const wchar_t* name, Body&& body) {
    auto session = find_session(agent);
    if (!session) return 0;
    return qzlib::guarded_value<int32_t>(
        name, 0, [&] { return static_cast<int32_t>(body(Conversations(*session))); }, kForm);
}

}  // namespace

extern "C" {

int32_t QzOpenConversation(int32_t agent, uint32_t count, const int32_t* contacts) {
    // Checked before the agent look-up, and needed because the lambda reads contacts[0] without a
    // further test.
    if (count == 0 || !contacts) return 0;
    return Handle(agent, L"QzOpenConversation", [&](CConversationManager& m) {
        // The count picks the overload: 1 passes the bare handle, while 3 passes a list of
        // contacts[0] to contacts[2]. A one-element list would reach the multi-party overload
        // instead.
        auto conversation = count == 1
                                ? m.OpenConversation(contacts[0])
                                : m.OpenConversation(std::list<int>(contacts, contacts + count));
        return conversation ? conversation->GetHandle() : 0;
    });
}

// 0 also stands for a conversation that exists but has no current dialog.
int32_t QzQueryCurrentDialog(int32_t agent, int32_t conversation) {
    return Handle(agent, L"QzQueryCurrentDialog", [&](CConversationManager& m) {
        auto found = m.FindConversationByHandle(conversation);
        auto dialog = found ? found->GetCurrentDialog() : nullptr;
        return dialog ? dialog->GetHandle() : 0;
    });
}

// The caller owns the returned record and gives it back through QzFreeDialogInfo. Null means no
// session, an unknown dialog or an exception.
_QzDialogInfo* QzQueryDialogInfo(int32_t agent, int32_t dialog) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return qzlib::guarded_value<_QzDialogInfo*>(
        L"QzQueryDialogInfo", nullptr,
        [&]() -> _QzDialogInfo* {
            auto found = Conversations(*session).FindDialogByHandle(dialog);
            if (!found) return nullptr;
            // A copy: the array matches the list as it is now.
            const qzbiz::CImDialog::ContactList participants = found->GetParticipants();
            auto record = std::make_unique<_QzDialogInfo>();
            record->dialog = found->GetHandle();
            record->count = static_cast<uint32_t>(participants.size());
            record->participants =
                participants.empty() ? nullptr : new int32_t[participants.size()];
            size_t i = 0;
            // A null contact keeps its place as handle 0, so the index always stays within count:
            // three participants with an empty second one give count 3 and the handles a, 0, b.
            for (const auto& contact : participants)
                record->participants[i++] = contact ? contact->GetHandle() : 0;
            record->contentType = found->GetMessageContentType();
            // Until here the unique_ptr owns the record and deletes it if a call throws; from here
            // on the caller does.
            return record.release();
        },
        kForm);
}

// A session without conversations still gives a record, with count 0 and a null array; a null
// return means no session or an exception.
_QzConversationList* QzQueryConversationList(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return nullptr;
    return qzlib::guarded_value<_QzConversationList*>(
        L"QzQueryConversationList", nullptr,
        [&] {
            const auto& conversations = Conversations(*session).GetConversations();
            auto record = std::make_unique<_QzConversationList>();
            record->count = 0;
            record->conversations =
                conversations.empty() ? nullptr : new int32_t[conversations.size()];
            // Here count doubles as the write index and null entries are skipped, unlike in
            // QzQueryDialogInfo. With three entries, one of them null, the array has room for 3
            // but count ends at 2, so readers must go by count.
            for (const auto& c : conversations)
                if (c) record->conversations[record->count++] = c->GetHandle();
            return record.release();
        },
        kForm);
}

// The array goes first, since its pointer lives in the record. Both came from new in this library,
// so the client must return them here and not to its own allocator, and only once.
void QzFreeConversationList(_QzConversationList* list) {
    if (!list) return;
    delete[] list->conversations;
    delete list;
}

// An empty dialog has a null participants array, which delete[] accepts.
void QzFreeDialogInfo(_QzDialogInfo* info) {
    if (!info) return;
    delete[] info->participants;
    delete info;
}

// The arguments are tested before the agent, so count 0 with an unknown agent gives
// QZ_BAD_ARGUMENT. There is no callback: QZ_OK says that the request was handed to the manager,
// not that anyone joined.
int QzInviteParticipants(int32_t agent, int32_t dialog, uint32_t count, const int32_t* contacts) {
    if (count == 0 || !contacts) return QZ_BAD_ARGUMENT;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzInviteParticipants",
        [&] {
            CConversationManager& m = Conversations(*session);
            auto found = m.FindDialogByHandle(dialog);
            if (!found) return QZ_FAILED;
            m.AsyncInviteParticipants(found, std::list<int>(contacts, contacts + count));
            return QZ_OK;
        },
        kForm);
}

// Doesn't go through Handle, because a status must keep a missing session, an unknown conversation
// and a core exception's code apart.
int QzCloseConversation(int32_t agent, int32_t conversation) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzCloseConversation",
        [&] {
            CConversationManager& m = Conversations(*session);
            auto found = m.FindConversationByHandle(conversation);
            if (!found) return QZ_FAILED;
            m.CloseConversation(found, false);
            return QZ_OK;
        },
        kForm);
}

// Passes the dialog handle straight to the manager, with no FindDialogByHandle first.
int32_t QzQueryOwnerConversation(int32_t agent, int32_t dialog) {
    return Handle(agent, L"QzQueryOwnerConversation", [&](CConversationManager& m) {
        auto found = m.FindConversationByDialog(dialog);
        return found ? found->GetHandle() : 0;
    });
}

// Only looks up: when the manager finds nothing the answer is 0, and no conversation is opened
// here.
int32_t QzFindConversationByContact(int32_t agent, int32_t contact) {
    return Handle(agent, L"QzFindConversationByContact", [&](CConversationManager& m) {
        auto found = m.FindConversationByContact(contact);
        return found ? found->GetHandle() : 0;
    });
}

// The session comes from args.agent, and args travels on to the callback with its result filled
// in. The completion is built only once the dialog is found, so after QZ_NO_AGENT or QZ_FAILED the
// callback is not called.
int QzValidateStrangerConversation(_QzAsyncArgs args, int32_t dialog, const wchar_t* challengeId,
                                   const wchar_t* response, QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzValidateStrangerConversation",
        [&] {
            CConversationManager& m = Conversations(*session);
            auto found = m.FindDialogByHandle(dialog);
            if (!found) return QZ_FAILED;
            m.AsyncValidateStrangerConversation(found, qzlib::text_or_empty(challengeId),
                                                qzlib::text_or_empty(response),
                                                qzlib::make_completion(args, callback));
            return QZ_OK;
        },
        kForm);
}

int QzGetStrangerCovnAbility(_QzAsyncArgs args, int32_t dialog, QzAsyncCallback callback) {
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    // Tested after the session, so an unknown agent still gives QZ_NO_AGENT. The callback is not
    // called on this path, so a caller must not wait for it after passing dialog 0.
    if (dialog == 0) return QZ_OK;
    return qzlib::guarded(
        L"QzGetStrangerCovnAbility",
        [&] {
            CConversationManager& m = Conversations(*session);
            auto found = m.FindDialogByHandle(dialog);
            if (!found) return QZ_FAILED;
            m.AsyncGetStrangerAbilities(found, qzlib::make_completion(args, callback));
            return QZ_OK;
        },
        kForm);
}

// Handles and status codes share the return value here, unlike in the functions built on Handle.
// Contact 0 is answered before the agent is looked at.
int32_t QzOpenStrangerConversation(int32_t agent, int32_t contact) {
    if (contact == 0) return 0;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return qzlib::guarded(
        L"QzOpenStrangerConversation",
        [&]() -> int {
            qzbiz::CContactCollection* list = session->GetContactManager().GetContactList();
            auto found = list ? list->FindContactByHandle(contact) : nullptr;
            // The conversation is opened by the contact's raw address, not its handle, so a
            // contact without a URI is refused like an unknown one. A missing contact list ends
            // here too.
            if (!found || !found->GetUri()) return QZ_BAD_ARGUMENT;
            auto conversation =
                Conversations(*session).OpenStrangerConversation(found->GetUri()->GetRaw());
            return conversation ? conversation->GetHandle() : QZ_FAILED;
        },
        kForm);
}

}  // extern "C"
