// The session's share-content manager: offers files to a dialog's peer, answers the peer's
// invitations, accepts, exchanges candidates, handles the peer's share-content requests and the
// relay signalling, and owns every file session and every dialog's peer-to-peer transport.
//
// Contract
// - A manager of the session (BizManagerBase.h): main thread only. The conversation manager
//   hands it the share-content traffic of its dialogs; transports and file sessions report to it
//   through main-thread events; nothing here locks.
// - Every share-content INFO and action INFO gets exactly one answer, from this manager (the
//   conversation manager adds none). The answer to a relay "ready" may be held until this side's
//   relay channel is selected, and is sent at the latest when the transport gives up.
// - A request acts only on a share of its own dialog and its own peer: an accept, complete,
//   cancel or reconnect that names another dialog's share, or comes from someone the share was
//   not offered to, touches nothing and is answered plainly.
// - A peer's file name never leaves the save folder (the file sessions make it safe).
// - A dialog that closes, and Clear, cancel every share of it and join their threads; requests
//   waiting for a dialog to come up are forgotten when it closes.
// - The signal is raised on the main thread with a record whose text points into a value that
//   lives for the call only; slots copy what they keep.
#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>
#include <string>

#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/share/FileShareRecords.h"

namespace qzsys::xml {
class CXmlElement;
}
namespace qzprotocol::pelq {
class CPelqResponse;
struct TDownlinkPelqPackage;
}  // namespace qzprotocol::pelq

namespace qzbiz {

class CContact;
class CImDialog;
class CP2PTransport;
class CFileShareManagerImpl;

// What the client interface reads of one share. Its texts stay valid while the share's session
// lives and until the next GetFileShareInfo of the same share.
struct _QzFileTransferInfo {
    std::int32_t direction = 0;  // 1 the local user sends, 2 receives
    const wchar_t* shareContentId = nullptr;
    std::int32_t dialog = 0;
    const wchar_t* localPath = nullptr;
    const wchar_t* fileName = nullptr;
    std::uint8_t wapPush = 0;
    std::int32_t previewLength = 0;
    std::uint8_t* preview = nullptr;  // the caller frees it with delete[]
    std::uint64_t fileSize = 0;
    std::uint64_t resumeSize = 0;
};

struct _QzFileTransferProgress {
    std::uint64_t completedSize = 0;
};

class CFileShareManager : public biz_manager_base<CFileShareManager, CFileShareManagerImpl> {
public:
    using FileShareSignal = boost::signals2::signal<void(const _QzFileTransferArgs&)>;
    using DialogPtr = std::shared_ptr<CImDialog>;
    using Downlink = qzprotocol::pelq::TDownlinkPelqPackage;

    CFileShareManager(int agentId, CSession* session);
    ~CFileShareManager() override;

    void Initialize();
    void Clear();
    bool IsConnectedToConversations() const;
    FileShareSignal& GetFileShareSignal();

    bool AsyncShareContent(const DialogPtr& dialog, const std::wstring& filePath,
                           const std::wstring& shareContentId, const std::wstring& previewImage,
                           int fileType, bool wapPush, bool sendToSelf);
    void OnReceiveShareContentOptions(const Downlink& package, const DialogPtr& dialog);
    void AsyncAcceptShareContent(const std::wstring& shareContentId, const std::wstring& savePath,
                                 bool restart);
    void ConversationReceiveShareContentInfo(const Downlink& package,
                                             const qzsys::xml::CXmlElement& element,
                                             const DialogPtr& dialog,
                                             const std::shared_ptr<CContact>& contact);
    void ConversationReceiveActionInfo(const Downlink& package,
                                       const qzsys::xml::CXmlElement& element,
                                       const DialogPtr& dialog,
                                       const std::shared_ptr<CContact>& contact);
    void OnTcpRelayAddressInfoReceived(const Downlink& package, const DialogPtr& dialog);
    void SendTcpRelayChannelRemoteReadyResponse(
        const DialogPtr& dialog, const std::shared_ptr<qzprotocol::pelq::CPelqResponse>& response);
    void CancelShareContent(const std::wstring& shareContentId);
    void CancelAllFileShareContent(const DialogPtr& dialog, bool sendCancel, bool closeTransport);
    bool GetFileShareInfo(const std::wstring& shareContentId, _QzFileTransferInfo& info);
    bool GetFileProgressInfo(const std::wstring& shareContentId, _QzFileTransferProgress& progress);
    bool IsFileSharing(const DialogPtr& dialog);

    // Tests: what the manager holds.
    std::size_t GetFileSessionCount() const;
    std::size_t GetWaitingCount() const;
    std::shared_ptr<CP2PTransport> GetP2PTransportPtr(std::int64_t callId) const;
};

}  // namespace qzbiz
