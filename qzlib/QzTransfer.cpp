// The transfer functions of the client interface: each finds the agent's session and hands
// the call to its transfer manager, whose four signals reach slots 28 to 31 through the
// session's event bridge.
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzbiz/transfer/TransferEngine.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"

namespace {

using qzlib::find_session;
using qzlib::guarded;
using qzlib::text_or_empty;

// Copies the handles out of the caller's array. A null array or a count of zero gives an empty
// list instead of a read through a bad pointer.
qzbiz::TParticipantsInput Receivers(const _QzParticipantsInput& input) {
    qzbiz::TParticipantsInput receivers;
    if (input.handles && input.count > 0)
        receivers.m_handles.assign(input.handles, input.handles + input.count);
    return receivers;
}

}  // namespace

extern "C" {

// The dialog handle is looked up in this agent's own session, so a handle from another agent does
// not count. The manager's result is returned unchanged, unlike the functions below, which report
// QZ_OK once their call returns.
int QzNotifyPeerEndRecvFile(int32_t agent, int32_t dialog, const wchar_t* path,
                            _QzParticipantsInput participants, int32_t contentType) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzNotifyPeerEndRecvFile", [&]() {
        auto found = session->GetConversationManager().FindDialogByHandle(dialog);
        // Nothing was offered: saying 0 here would tell the window an offer is on its way.
        if (!found) return QZ_FAILED;
        return session->GetFileTransferManager().NotifyPeerEndRecvFile(
            found, text_or_empty(path), Receivers(participants), contentType);
    });
}

int QzAcceptFile(int32_t agent, const wchar_t* folder, const wchar_t* transferId, bool flag) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzAcceptFile", [&]() {
        session->GetFileTransferManager().AcceptFile(text_or_empty(folder),
                                                     text_or_empty(transferId), flag);
        // QZ_OK means that the manager took the call without throwing, not that the file has
        // arrived.
        return QZ_OK;
    });
}

// The manager takes the ids before the reason, the reverse of this function's order.
int QzCancelTransfer(int32_t agent, int32_t reason, QzTextList transferIds) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzCancelTransfer", [&]() {
        // Works on a copy of the caller's list, and a null list becomes an empty one, so the
        // manager gets a real vector in either case.
        const std::vector<std::wstring> ids =
            transferIds ? *transferIds : std::vector<std::wstring>();
        session->GetFileTransferManager().CancelTransfer(ids, reason);
        return QZ_OK;
    });
}

// The handle goes to the manager without a dialog lookup, so a handle that matches no dialog is
// not reported as QZ_FAILED here, as it is in QzNotifyPeerEndRecvFile.
int QzClearTransferByDialog(int32_t agent, int32_t dialog, int32_t reason) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzClearTransferByDialog", [&]() {
        session->GetFileTransferManager().CancelTransferByDialog(dialog, reason);
        return QZ_OK;
    });
}

// Takes no agent and looks up no session, because it addresses the engine itself. With no return
// value, an exception is caught by guarded and its code is dropped.
void QzExitTransferEngine(void) {
    guarded(L"QzExitTransferEngine", [] {
        qzbiz::TransferEngine().ExitGuardThread();
        return QZ_OK;
    });
}

// Only the session lookup or an exception can make this return anything but QZ_OK.
int QzClearAllCompleteTask(int32_t agent) {
    auto session = find_session(agent);
    if (!session) return QZ_NO_AGENT;
    return guarded(L"QzClearAllCompleteTask", [&]() {
        session->GetFileTransferManager().ClearAllCompleteTask();
        return QZ_OK;
    });
}

}  // extern "C"
