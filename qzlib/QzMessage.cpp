// Message and report functions of the client interface.
#include "qzlib/QzMessage.h"

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/Message.h"
#include "qzlib/QzContactInternal.h"
#include "qzlib/QzCoreInternal.h"

namespace {

using qzlib::ELogForm;
using qzlib::find_contact;
using qzlib::find_session;
using qzlib::guarded;
using qzlib::make_completion;
using qzlib::text_or_empty;
using DialogPtr = qzbiz::CConversationManager::DialogPtr;
using MessagePtr = qzbiz::CConversationManager::ImMessagePtr;

// Copies the client's handle array into a list of its own, so the result does not depend on the
// caller's memory. A null array or a count of zero or less gives an empty list, not an error; a
// count of 3 copies handles[0] to handles[2].
qzbiz::TParticipantsInput Receivers(const _QzParticipantsInput& input) {
    qzbiz::TParticipantsInput receivers;
    // Both tests are needed before the pointer arithmetic below: a negative count would put the
    // end of the range before its start.
    if (input.handles && input.count > 0) {
        receivers.m_handles.assign(input.handles, input.handles + input.count);
    }
    return receivers;
}

// An empty pointer means the handle names no dialog. Each caller tests for it and picks its own
// code: QZ_FAILED for text and SMS, QZ_NO_AGENT for a single picture, QZ_BAD_ARGUMENT for a nudge.
DialogPtr FindDialog(qzbiz::CSession& session, int32_t handle) {
    return session.GetConversationManager().FindDialogByHandle(handle);
}

// A person without a URI gives an empty text, so the reports below can be filled in without a null
// test.
std::wstring UriOf(const qzbiz::CParticipant& person) {
    return person.GetUri() ? person.GetUri()->GetRaw() : std::wstring();
}

// Queues the picture after the message; the caller has found the session and dialog.
void PushImage(qzbiz::CSession& session, const DialogPtr& dialog, const MessagePtr& message,
               const _QzParticipantsInput& participants, const std::wstring& path) {
    session.GetConversationManager().PushDirectImageToSendList(dialog, message,
                                                               Receivers(participants), path);
}

}  // namespace

extern "C" {

int QzSendImMessage(int32_t agent, int32_t dialog, const wchar_t* text, int32_t contentType,
                    _QzParticipantsInput participants, QzTextList pictures) {
    const std::wstring body = text_or_empty(text);
    // Tested before the session lookup, so an empty text sent for an unknown agent gives
    // QZ_BAD_ARGUMENT, not QZ_NO_AGENT.
    if (body.empty()) return QZ_BAD_ARGUMENT;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(
        L"QzSendImMessage",
        [&]() {
            DialogPtr found = FindDialog(*session, dialog);
            if (!found) return QZ_FAILED;
            // The message must exist before any picture is queued, because PushImage ties each
            // picture to it.
            MessagePtr message = session->GetConversationManager().AsyncSendImMessage2(
                found, body, contentType, false);
            if (!message) return QZ_NO_AGENT;
            if (pictures) {
                for (const std::wstring& path : *pictures) {
                    // An empty path is skipped without changing the result: of the three paths
                    // "a.png", "" and "b.png", two are queued, in that order, and the call still
                    // returns QZ_OK.
                    if (!path.empty()) PushImage(*session, found, message, participants, path);
                }
            }
            return QZ_OK;
        },
        ELogForm::kMessageSummary);
}

int QzSendDirectImage(int32_t agent, int32_t dialog, const void* message,
                      _QzParticipantsInput participants, const wchar_t* path) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    // The cast cannot check its input: the pointer must address a MessagePtr, not the message
    // object itself.
    const auto* sent = static_cast<const MessagePtr*>(message);
    const std::wstring picture = text_or_empty(path);
    return guarded(
        L"QzSendDirectImage",
        [&]() {
            // The dialog is looked up before the message and path are tested, so an unknown dialog
            // combined with a null message gives QZ_NO_AGENT.
            DialogPtr found = FindDialog(*session, dialog);
            if (!found) return QZ_NO_AGENT;
            // The order matters: the outer pointer is tested before it is dereferenced to see
            // whether the shared pointer holds a message.
            if (!sent || !*sent || picture.empty()) return QZ_BAD_ARGUMENT;
            PushImage(*session, found, *sent, participants, picture);
            return QZ_OK;
        },
        ELogForm::kSilent);
}

int QzSendSmsMessage(int32_t agent, int32_t dialog, const wchar_t* text) {
    if (text_or_empty(text).empty()) return QZ_BAD_ARGUMENT;
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(
        L"QzSendSmsMessage",
        [&]() {
            DialogPtr found = FindDialog(*session, dialog);
            if (!found) return QZ_FAILED;
            // Read from the user's configuration on each send, so a changed setting applies from
            // the next message on.
            const bool longSms = session->GetConfigurationManager()
                                     .GetConfiguration()
                                     .GetUserConfiguration()
                                     .GetLongSMSSetting();
            auto message = session->GetConversationManager().AsyncSendSmsMessage(
                found, text_or_empty(text), longSms);
            // A closed or group dialog makes a message that goes to nobody.
            return message && !message->GetReceivers().empty() ? QZ_OK : QZ_NO_AGENT;
        },
        ELogForm::kMessageSummary);
}

// QZ_OK says only that the dialog was found and the nudge handed on; no outcome of the send is
// returned here.
int QzSendNudge(int32_t agent, int32_t dialog) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzSendNudge", [&]() {
        DialogPtr found = FindDialog(*session, dialog);
        if (!found) return QZ_BAD_ARGUMENT;
        session->GetConversationManager().AsyncSendNudge(found);
        return QZ_OK;
    });
}

int QzInformContact(_QzAsyncArgs args, int32_t handle, const wchar_t* description, int32_t kinds,
                    QzAsyncCallback callback) {
    if (handle == 0) return QZ_BAD_ARGUMENT;
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzInformContact", [&]() {
        // An unknown contact returns before the completion is made, so the callback does not run
        // for a refused report.
        auto contact = find_contact(*session, handle);
        if (!contact) return QZ_BAD_ARGUMENT;
        qzbiz::TInformContactArgs report;
        report.m_sourceUri = UriOf(*contact);
        report.m_desc = text_or_empty(description);
        report.m_ss = UriOf(*session->GetUserManager().GetCurrentUser());
        // Only the low eight bits survive: kinds 7 (1 + 2 + 4) stays 7, while 256 becomes 0.
        report.m_types = static_cast<uint8_t>(kinds);
        session->GetConversationManager().AsyncInformContact(report,
                                                             make_completion(args, callback));
        return QZ_OK;
    });
}

int QzInformUrl(_QzAsyncArgs args, int32_t handle, const wchar_t* url, const wchar_t* message,
                QzAsyncCallback callback) {
    if (handle == 0 || text_or_empty(url).empty()) return QZ_BAD_ARGUMENT;
    auto session = find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzInformUrl", [&]() {
        auto contact = find_contact(*session, handle);
        if (!contact) return QZ_BAD_ARGUMENT;
        qzbiz::TInformUrlArgs report;
        report.m_toUri = UriOf(*contact);
        // Assigned without text_or_empty because the test at the top has already turned away a
        // null or empty URL.
        report.m_url = url;
        report.m_msg = text_or_empty(message);
        // The order of the tests decides the type. A buddy that is not provisioned gets "1" even
        // if IsCorvane also holds; a provisioned buddy falls through to the second test and gets
        // "0" or "2" like any other contact.
        if (contact->GetContactType() == qzbiz::CONTACT_TYPE_BUDDY && !contact->IsProvisioned()) {
            report.m_toUserType = L"1";
        } else if (contact->IsCorvane()) {
            report.m_toUserType = L"0";
        } else {
            report.m_toUserType = L"2";
        }
        session->GetConversationManager().AsyncInformUrl(report, make_completion(args, callback));
        return QZ_OK;
    });
}

}  // extern "C"
