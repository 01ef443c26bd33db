/*
 * Condenses a file session's event into the flat record raised to the client interface: the dialog
 * becomes a handle, the other party a user id, and the ten event types six status numbers. Missing
 * objects leave zeros in the record.
 */
#include "qzbiz/share/FileShareRecords.h"

#include "qzbiz/core/Contact.h"
#include "qzbiz/message/ImConversation.h"

namespace qzbiz {

_QzFileTransferArgs GetSignalParam(const CFileShareEventArgs& args) {
    _QzFileTransferArgs out;
    out.m_dialogHandle = args.m_dialog ? args.m_dialog->GetHandle() : 0;
    out.m_shareContentId = args.m_shareInfo.m_shareContentId.c_str();
    if (args.m_shareInfo.m_isSender) {
        // When the local user sends, the peer comes from the dialog; a multi-party dialog or an
        // empty participant list leaves the id at 0.
        const auto& dialog = args.m_dialog;
        if (dialog && !dialog->IsMulti() && !dialog->GetParticipants().empty() &&
            dialog->GetParticipants().front())
            out.m_peerUserId = dialog->GetParticipants().front()->GetHandle();
    } else if (args.m_sender) {
        out.m_peerUserId = args.m_sender->GetHandle();
    }
    out.m_reason = args.m_reasonCode;
    switch (args.m_eventType) {
        case CFileShareEventArgs::EventStarted:
            out.m_status = 1;
            break;
        case CFileShareEventArgs::EventSendProgress:
        case CFileShareEventArgs::EventReceiveProgress:
            out.m_status = 2;
            break;
        case CFileShareEventArgs::EventPeerCancelled:
            out.m_status = 3;
            break;
        case CFileShareEventArgs::EventSent:
        case CFileShareEventArgs::EventReceived:
            out.m_status = 4;
            break;
        case CFileShareEventArgs::EventOffered:
            out.m_status = 5;
            break;
        default:
            // EventFailed, EventNone and EventUploadReady come out as 6, as will a new event type
            // without a case above.
            out.m_status = 6;
            break;
    }
    return out;
}

}  // namespace qzbiz
