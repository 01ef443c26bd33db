// The records every part of the share-content path passes around: the share description, the
// resume information, a file session's event and the manager's signal record.
//
// Contract
// - Plain values, copied whole; no locks. Text is wide (UTF-16 units), the dialog and the
//   sender are shared model objects.
// - _QzFileTransferArgs::m_shareContentId points into the event record it was made from and is
//   valid only while that record lives (the manager's signal is raised with both at hand).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/share/P2PChannel.h"

namespace qzbiz {

class CContact;
class CImDialog;

struct CFileShareInfo {
    bool m_isSender = true;
    bool m_sendToSelf = false;
    bool m_wapPush = false;
    bool m_multiReceiver = false;
    std::int64_t m_callId = 0;  // the dialog's 32-bit call-id, sign-extended
    std::wstring m_ownSid;
    std::wstring m_peerUri;
    std::wstring m_peerId;
    std::vector<std::wstring> m_receiverIds;
    std::wstring m_shareContentId;
    std::wstring m_sessionId;
    std::wstring m_uploadUrl;
    std::wstring m_downloadUrl;
    std::wstring m_previewImage;
    std::wstring m_localPath;
    std::wstring m_fileName;
    std::wstring m_md5;
    std::wstring m_modes = L"block;relay;p2p;relayV2";
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_completedSize = 0;
    std::uint64_t m_resumedFromSize = 0;
    std::int32_t m_directSendImage = 0;
    bool m_convertedToRelay = false;
    bool m_noFileInfo = false;
};

struct TBreakResumeInfo {
    std::wstring m_saveFolder;
    std::wstring m_fileName;
    std::wstring m_tempFileName;
    std::wstring m_md5;
    std::uint64_t m_partialLength = 0;
};

// A value with a flag that says whether it applies.
template <class T>
struct usable_value {
    T m_value{};
    bool m_usable = false;

    usable_value() = default;
    usable_value(const usable_value&) = default;
    usable_value& operator=(const usable_value& other) {
        if (this != &other) {
            m_value = other.m_value;
            m_usable = other.m_usable;
        }
        return *this;
    }
};

class CFileShareEventArgs {
public:
    enum EEventType : std::int32_t {
        EventNone = 0,
        EventFailed = 1,
        EventOffered = 2,
        EventSendProgress = 3,
        EventReceiveProgress = 4,
        EventSent = 5,
        EventReceived = 6,
        EventPeerCancelled = 7,
        EventStarted = 8,
        EventUploadReady = 9,
    };

    EEventType m_eventType = EventNone;
    std::shared_ptr<CImDialog> m_dialog;
    CFileShareInfo m_shareInfo;
    usable_value<TBreakResumeInfo> m_resume;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_startSize = 0;
    std::uint64_t m_transferredSize = 0;
    std::int32_t m_transferType = 0;  // an EFileTransferType
    std::wstring m_reasonText;
    std::shared_ptr<CContact> m_sender;
    std::int32_t m_reasonCode = 0;
};

// Why a transfer failed.
enum EFileShareReason : std::int32_t {
    ShareReasonNone = 0,
    ShareReasonTooLarge = 1,
    ShareReasonFileTypeRefused = 2,  // HTTP 415
    ShareReasonRetriesUsedUp = 3,    // or no progress for 300 seconds
    ShareReasonReadFailed = 4,
    ShareReasonWriteFailed = 5,
    ShareReasonPeerAnswered420 = 7,
};

struct _QzFileTransferArgs {
    const wchar_t* m_shareContentId = nullptr;
    std::int32_t m_dialogHandle = 0;
    std::int32_t m_peerUserId = 0;
    std::int32_t m_status = 0;  // 1 started ... 6 failed or cancelled here
    std::int32_t m_reason = 0;
};

// The signal record of an event record; uses nothing but the record.
_QzFileTransferArgs GetSignalParam(const CFileShareEventArgs& args);

}  // namespace qzbiz
