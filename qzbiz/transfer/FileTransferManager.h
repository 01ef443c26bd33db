// The business side of file, folder and picture transfers in conversations:
// one record per transfer in either direction, the TransferV4 INFO exchange
// with the peer, the transfer engine's start, close and connector calls, and
// the engine's reports applied to the records.
//
// A manager of the session (BizManagerBase.h), held through a shared pointer.
// Contract:
// - Main thread only: every operation, every received INFO, every slot of the
//   four signals. The signals are raised with copies, and a slot may call back
//   into the manager (cancel, clear) without invalidating what the manager is
//   doing.
// - Initialize registers the report functions with the engine and connects to
//   the login status, the conversation manager's dialog status, participant
//   left and TransferV4 INFOs (which this manager answers, once each), the
//   embedded-picture offers and the keep-alive question. Clear does nothing.
// - The report functions (SenderStatusChanged...) are called by the engine on
//   its own threads: they only copy their arguments and queue them to the
//   main thread of the session that made or received the latest offer
//   (TransferReportRouter.h); nothing else is touched there.
// - Peer input is checked before it acts: an action on a transfer is taken only
//   from the transfer's peer in the transfer's dialog; a peer-offered name
//   that could leave the chosen folder never names a target; inline picture
//   chunks must continue the file exactly; pictures are taken without asking
//   only from contacts not blacklisted, up to a cap; received files are 0600,
//   created folders 0700.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/transfer/TransferEngine.h"

namespace qzsys::xml {
class CXmlElement;
}
namespace qzprotocol::pelq {
class CPelqRequest;
}

namespace qzbiz {

class CFileTransferManagerImpl;
class CImDialog;
class CContact;
struct TParticipantsInput;
struct TDialogStatusChangedArgs;

// Reasons of ended transfers.
enum TransferCancelCode : int {
    TransferCancelCode_Unknown = 407,
    TransferCancelCode_UserCancel = 408,
    TransferCancelCode_OffLine = 409,
    TransferCancelCode_PeerOffLine = 500,
    TransferCancelCode_NotSupport = 501,
    TransferCancelCode_PeerCancel = 502,
    TransferCancelCode_DuplicatedSend = 503,
};

// The kind argument of an offer: 1 a picture; anything else lets the path decide.
enum ETransferContentType : int { TRANSFER_CONTENT_PICTURE = 1 };

// One transfer, as the manager and the windows see it.
struct TFileTransferRecoder {
    bool isDirect = false;    // a picture carried inline in "direct-data" actions
    bool isResume = false;    // the receive continues an earlier unfinished one
    bool isStarted = false;   // the receive was accepted and handed to the engine
    int transferEndType = 0;  // 0 offering end, 1 receiving end
    std::wstring peerUri;
    std::wstring transferId;
    int fileHandle = 0;       // an inline picture's descriptor while open; 0 none
    int fileContentType = 0;  // 1 picture, 2 folder, 3 file, 0 not determined
    std::shared_ptr<CImDialog> dialog;
    std::wstring orgName;
    std::uint64_t fileSize = 0;
    std::uint64_t lastRecv = 0;
    std::uint64_t currentRecv = 0;
    std::uint64_t deltaRecv = 0;
    std::wstring filePath;       // offering: the local path; receiving: the folder saved into
    std::wstring savePath;       // receiving: folder + "/" + name
    int transferStatusType = 0;  // 0 before the first report, then 1, 2 (finished) or 3
    bool isAsked = false;        // the offer went to the peer

    bool IsFinished() const { return transferStatusType == 2; }
};

class CFileTransferManager
    : public biz_manager_base<CFileTransferManager, CFileTransferManagerImpl> {
public:
    using Record = TFileTransferRecoder;
    using RecordList = std::vector<TFileTransferRecoder>;
    using DialogPtr = std::shared_ptr<CImDialog>;
    using ContactPtr = std::shared_ptr<CContact>;

    CFileTransferManager(int agentId, CSession* session);
    ~CFileTransferManager() override;

    bool Initialize();
    void Clear();

    // 0 offered (or waiting for the dialog), -1 the same transfer is pending,
    // -3 no session.
    int NotifyPeerEndRecvFile(const DialogPtr& dialog, const std::wstring& path,
                              const TParticipantsInput& participants, int contentType);
    void AcceptFile(const std::wstring& folder, const std::wstring& transferId, bool resume);
    void CancelTransfer(const std::vector<std::wstring>& transferIds, int reason);
    void CancelTransferByDialog(int dialogHandle, int reason);
    void ClearAllCompleteTask();
    bool HaveUnFinishedTransfer(const DialogPtr& dialog) const;

    // Conversation manager entries.
    void DoReceiveCSInfoPackage(const std::shared_ptr<qzprotocol::pelq::CPelqRequest>& request,
                                const DialogPtr& dialog, const ContactPtr& contact);
    void DoReceiveUserLeft(const DialogPtr& dialog, const ContactPtr& contact);
    void OnDialogStatusChanged(const DialogPtr& dialog, const TDialogStatusChangedArgs& args);

    // Connection material of the engine, as "connection" actions to the peer.
    void AskListenning(bool out, const std::wstring& peer, const TConnectionExchange& exchange);
    void CreateDirectConnection(bool out, const std::wstring& peer,
                                const TConnectionExchange& exchange);
    void CreateTcpRelay(const std::wstring& peer, const TConnectionExchange& exchange);
    void CreateHttpRelay(const std::wstring& peer, const TConnectionExchange& exchange);

    const RecordList& GetRecords() const;
    // Where the local override file of connection methods is read; by default
    // "TransferConfig.xml" in the application folder (the cache folder's parent).
    void SetOverrideFilePath(const std::string& path);

    // The engine's reports: any thread; queued to the current report session.
    static void SenderStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                    const TTransferStatus& status);
    static void SenderTransferConnectionExchange(const std::wstring& peer,
                                                 const TConnectionExchange& exchange);
    static void RecieverStatusChanged(const std::wstring& peer, const std::wstring& transferId,
                                      const TTransferStatus& status);
    static void ReceiverTransferConnectionExchange(const std::wstring& peer,
                                                   const TConnectionExchange& exchange);
    static void SenderStatusError(const std::wstring& peer, const std::wstring& transferId);
    static void ReceiverStatusError(const std::wstring& peer, const std::wstring& transferId);
    static void ReceiverConnectionFail(const std::wstring& peer, const std::wstring& transferId);
    static void SessionStatistics();

    // Main thread: what a queued report does.
    void ApplyStatus(bool offering, const std::wstring& transferId, const TTransferStatus& status);
    void ApplyConnectionExchange(bool offering, const std::wstring& peer,
                                 const TConnectionExchange& exchange);

    boost::signals2::signal<void(const Record&)> ReceiveFileSignal;
    boost::signals2::signal<void(const RecordList&)> UpFileListSignal;
    boost::signals2::signal<void(Record, int reason, int fromPeer)> CancelTransferSignal;
    boost::signals2::signal<void(const Record&)> TransferProcessSignal;
};

// Sizes as offers carry them: a folder sums its regular files (".DS_Store"
// left out, links not followed); a path that cannot be examined is all ones.
std::uint64_t GetFolderSize(const std::string& path);
std::uint64_t GetFileSize(const std::string& path);

}  // namespace qzbiz
