// One share as one side sees it: the sender reads and uploads the local file, the receiver
// names, writes, resumes and finishes the downloaded one.
//
// Contract
// - Made by the share-content manager with std::make_shared, given its event callback at once
//   (before any transfer starts), and held as shared CFileSession references.
// - Threads: the main thread calls everything except ReadFileData and WriteFileData, which the
//   peer-to-peer transport's proactor thread and the session's own HTTP block thread call.
//   Events never run on those threads: each one is a copy of its record queued on the signed-in
//   session's dispatcher wrapper and run on the main thread (dropped once the session is torn
//   down). A record may arrive after the manager dropped the session; it is matched by
//   share-content id there.
// - The session lock guards the description, the state, the credential and the current HTTP
//   request. GetFileShareInfo returns a copy taken under it, so no thread reads a description
//   that another is replacing.
// - At most one HTTP block thread per session. Cancel (main thread) stops it: it wakes every
//   wait, aborts the request in progress and joins the thread, so a cancel never waits on the
//   network. A destroyed session cancels first.
// - The sign-in credential goes into a request only as the "ssic" cookie, only to the hosts of
//   the navigation's share-content addresses, and never into a log.
// - A received file is written to a temporary file inside its save folder under a plain name
//   (the peer's name is made safe first) and gets its final name only when complete; a
//   cancelled one-to-one download leaves a resume record that a later accept continues from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qzbiz/share/FileShareRecords.h"
#include "qzbiz/share/P2PTransport.h"
#include "qzprotocol/ProxySetting.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/QzFile.h"

namespace qzprotocol::pelq {
class CPelqMessage;
}

namespace qzbiz {

class CContact;
class CImDialog;
class CSession;
class CUser;

// What the HTTP block threads wait with and measure time by; tests replace both.
struct TBlockTransferClock {
    // Waits the duration unless the session is cancelled first. The default waits on the
    // session's condition variable; a test hook may return at once (after recording it).
    std::function<void(std::chrono::milliseconds)> m_sleep;
    // The clock of the download's no-progress deadline.
    std::function<std::chrono::steady_clock::time_point()> m_now;
    // Limits of each block request (connect, stall, whole request).
    qzsys::http::THttpLimits m_limits;
    // A download that writes nothing for this long fails (reason 3).
    std::chrono::seconds m_noProgressLimit{300};
};

class CFileSession : public IP2PShareSession {
public:
    using EventCallback = std::function<void(const CFileShareEventArgs&)>;
    using PelqMessagePtr = std::shared_ptr<qzprotocol::pelq::CPelqMessage>;

    // Takes the credential from the session's login manager.
    explicit CFileSession(CSession* session);
    ~CFileSession() override;
    CFileSession(const CFileSession&) = delete;
    CFileSession& operator=(const CFileSession&) = delete;

    void SetEventCallback(EventCallback callback);

    int GetFileSessionType() const override = 0;  // 0 sender, 1 receiver
    // A copy under the lock.
    CFileShareInfo GetFileShareInfo() const;
    void SetFileShareInfo(const CFileShareInfo& info);
    // Changes the description in place under the lock (fn must not call back into the session).
    void UpdateFileShareInfo(const std::function<void(CFileShareInfo&)>& fn);
    virtual void Cancel() = 0;

    std::wstring GetTalvexCredential() const;
    void SetTalvexCredential(const std::wstring& credential);
    void OnCredentialRefreshed();

    int GetTransState(bool lock) const override;
    void SetTransState(int state, bool lock);

    // "{" + share-content id + "}".
    std::wstring GetSessionId() const override;
    std::shared_ptr<CImDialog> GetDialog() const { return m_dialog; }
    // The type and text, a copy of the description, the dialog and the file size; the sender's
    // start size is its completed size, the receiver's the resumed length, with its sender and
    // resume information.
    virtual CFileShareEventArgs GetDefaultFileShareEventArgs(CFileShareEventArgs::EEventType type,
                                                             const std::wstring& reasonText) const;
    PelqMessagePtr GetPenddingPelqMessage(bool take);
    void SetPenddingPelqMessage(const PelqMessagePtr& message);

    static std::wstring GetTransferTypeString(std::int32_t transferType);
    bool IsFastTransferMode() const { return false; }
    virtual bool IsBlockMode() const = 0;

    // IP2PShareSession.
    TShareState GetShareState() const override;
    void OnPeerWriteFailed() override;

    // Tests: the block threads' waits and clock.
    void SetBlockTransferClock(const TBlockTransferClock& clock);

    // The first upload answer's addresses; false when it is not a `results` document.
    static bool ParseUploadAnswer(const std::string& body, std::wstring& upload,
                                  std::wstring& download);

protected:
    // Queues a copy of the record for the event callback on the main thread.
    void QueueEvent(const CFileShareEventArgs& args);
    // The wait of the block threads; throws CInterrupted once the session is cancelled.
    struct CInterrupted {};
    void InterruptibleSleep(std::chrono::milliseconds duration);
    void ThrowIfInterrupted() const;
    std::chrono::steady_clock::time_point Now() const;
    // Main thread: marks the thread interrupted, wakes every wait, aborts the request in
    // progress and joins the thread.
    void StopBlockThread();
    // Builds the session's current request under the lock: headers, proxy and limits.
    // The cookie is added only for the service's own share-content hosts.
    std::shared_ptr<qzsys::http::CHttpRequest> MakeBlockRequest(const std::wstring& url,
                                                                const std::string& rangeLine,
                                                                const std::wstring& pragma,
                                                                bool alwaysPragma);
    void DropBlockRequest();
    // Main thread, before a block thread starts: what the thread needs of the business objects
    // (the cookie's hosts and the proxy), so that it never reads them itself.
    void TakeServiceSettings();
    // Block mode's size limit: the offline maximum, or the maximum for several receivers.
    std::uint64_t BlockSizeLimit(bool multi) const;
    std::shared_ptr<CUser> CurrentUser() const;
    CSession* m_session;
    std::shared_ptr<CImDialog> m_dialog;
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    CFileShareInfo m_shareInfo;
    int m_state = 0;
    std::wstring m_credential;
    std::wstring m_sessionIdText;
    PelqMessagePtr m_pendingMessage;
    std::thread m_blockThread;
    bool m_interrupted = false;  // under m_lock
    std::shared_ptr<qzsys::http::CHttpRequest> m_request;
    std::shared_ptr<qzsys::http::CHttpAbortSignal> m_abort;  // replaced after each stop
    std::wstring m_cookieUploadUrl;
    std::wstring m_cookieRelayUploadUrl;
    qzprotocol::TProxySetting m_proxy;
    EventCallback m_callback;
    TBlockTransferClock m_clock;
    bool m_writeFailedReported = false;
    // Progress reports (under m_lock).
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_lastReportAt;
};

class CFileSenderSession : public CFileSession {
public:
    enum ETransState {
        StateNew = 0,
        StateOffered = 1,
        StateOfferAnswered = 2,
        StateAccepted = 3,
        StateSending = 7,
        StateCancelled = 8,
    };
    // EShareContentFileType.
    enum { FileTypeOrdinary = 0, FileTypeDirectSendImage = 1 };

    explicit CFileSenderSession(CSession* session);
    ~CFileSenderSession() override;

    int GetFileSessionType() const override { return 0; }
    bool Open(const std::shared_ptr<CImDialog>& dialog, const std::wstring& shareContentId,
              const std::wstring& filePath, const std::wstring& previewImage, int fileType,
              bool wapPush, bool sendToSelf);
    bool OpenFileReader(const std::wstring& path, std::uint64_t& fileSize, std::wstring& md5);
    bool ReadFileData(std::string& out, std::uint32_t length, EFileTransferType type) override;
    bool WriteFileData(const std::string&, EFileTransferType) override { return false; }
    // The peer's resume position; false (nothing changed) past the end of the file.
    bool UpdateFileSendStartPosition(std::uint64_t position);

    bool IsSendToMulti() const;
    bool IsSendToSelf() const;
    bool IsSendToMobile() const;
    bool IsP2PConverToHttpRelay() const;
    bool IsBlockMode() const override;

    // Starts the HTTP upload; false when block mode's size limit refuses the file.
    bool SendFileBlockMode();
    bool ConvertToHttpRelay() { return SendFileBlockMode(); }
    bool IsHttpRelayRunning() const;
    // The peer accepted: wakes the upload thread waiting after its first block.
    void ContinueHttpRelay();
    std::wstring GetReceiverQueryString() const;

    static bool SeekFile(std::ifstream& reader, std::int64_t offset, std::ios_base::seekdir origin);
    static bool ReadFile(std::ifstream& reader, std::string& out, std::size_t count);

    void Cancel() override;

    // One block upload; false only when the request could not run. Nothing is sent (true,
    // status unchanged) when rangeStart equals the file size.
    bool SendData(bool firstBlock, std::uint64_t rangeStart, const std::string& block, long& status,
                  std::string* answer = nullptr);

private:
    void UpdateTransProgressInfo(std::uint64_t completedSize, std::int32_t transferType);
    void OnBlockSendFile_Thread();
    void RunUpload();

    std::mutex m_readerLock;  // the reader; taken before m_lock
    std::ifstream m_reader;
    std::int64_t m_reportIntervalMs = 1000;
    bool m_started = false;
    bool m_continued = false;  // under m_lock: ContinueHttpRelay came
};

class CFileReceiverSession : public CFileSession {
public:
    enum ETransState {
        StateNew = 0,
        StateOpened = 1,
        StateOfferAnswered = 2,
        StateReceiving = 5,
        StateCancelled = 6,
    };

    explicit CFileReceiverSession(CSession* session);
    ~CFileReceiverSession() override;

    int GetFileSessionType() const override { return 1; }
    void SetFileShareSender(const std::shared_ptr<CContact>& sender);
    std::shared_ptr<CContact> GetFileShareSender() const;
    bool Open(const CFileShareInfo& info, const std::shared_ptr<CImDialog>& dialog);
    bool GetBreakResumeInfo();
    std::wstring GetBreakResumeInfoFileName();
    usable_value<TBreakResumeInfo> GetBreakResumeInfoValue() const;
    // savePath is folder + "/" + name (the name made safe); empty: the resume record's.
    bool AcceptFileShareContent(const std::wstring& savePath, bool restart,
                                std::uint64_t& completedSize);
    bool ReadFileData(std::string&, std::uint32_t, EFileTransferType) override { return false; }
    bool WriteFileData(const std::string& bytes, EFileTransferType type) override;
    bool IsFinished() const;
    bool IsBlockMode() const override;
    CFileShareEventArgs GetDefaultFileShareEventArgs(CFileShareEventArgs::EEventType type,
                                                     const std::wstring& reasonText) const override;

    // Starts the HTTP download; false when block mode's size limit refuses the file.
    bool ReceiveFileBlockMode();
    void Cancel() override;

    // One block download; false only when the request could not run. Nothing is requested
    // (true, block and status unchanged) when rangeStart is not below the file size. A body
    // that is not exactly the asked range (206 with that Content-Range, or 200 of a request
    // for the whole file) is dropped and its status given as 0.
    bool ReceiveData(std::uint64_t rangeStart, std::string& block, long& status);

private:
    void UpdateTransProgressInfo(std::uint64_t completedSize, std::int32_t transferType);
    void OnBlockReceiveFile_Thread();
    void RunDownload();
    bool FinishFile();

    std::mutex m_fileLock;  // the writer; taken before m_lock
    qzsys::file::CQzFile m_writer;
    bool m_finished = false;  // under m_lock
    std::shared_ptr<CContact> m_sender;
    std::wstring m_resumeRecordPath;
    std::wstring m_tempFileName;
    std::wstring m_resumeRecordText;
    usable_value<TBreakResumeInfo> m_resume;
};

// Whether an answer to "Range: bytes=first-last" of a file of fileSize bytes is exactly that
// block: a 206 whose Content-Range names it (and the file size, or "*") with as many bytes, or a
// 200 with the whole file when the whole file was asked for.
bool IsAskedShareBlock(long status, const std::string& contentRange, std::size_t bodySize,
                       std::uint64_t first, std::uint64_t last, std::uint64_t fileSize);

// Whether the sign-in cookie may go with a request to url: its scheme, host and port are
// those of one of the service's own share-content addresses.
bool IsShareContentServiceUrl(const std::wstring& url, const std::wstring& uploadUrl,
                              const std::wstring& relayUploadUrl);

}  // namespace qzbiz
