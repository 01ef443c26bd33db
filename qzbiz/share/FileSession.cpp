/*
 * Carries one shared file between this client and its peers, as a sender that reads it in blocks
 * or a receiver that writes them to a temporary file and renames it once it is complete. The base
 * class holds what both need: the share information, the block thread with its interruption, the
 * HTTP request set-up and the event queue. Open comes first, then the receiver's
 * AcceptFileShareContent, then the block transfer or direct reads and writes, and Cancel ends it.
 * State shared with the block thread is under m_lock, which is not recursive; the reader and file
 * locks are taken before it.
 */
#include "qzbiz/share/FileSession.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cwctype>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/share/FileShareFiles.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"

namespace qzbiz {

using qzsys::ClientLogger;

namespace {

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = wchar_t(std::towlower(c));
    return text;
}

// The scheme, host and port of an address, lower-cased; empty when it has none.
std::wstring Origin(const std::wstring& url) {
    // An address without a scheme gives an empty origin, and so does one that starts with the
    // separator.
    const std::size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos || scheme == 0) return std::wstring();
    const std::size_t hostFrom = scheme + 3;
    std::size_t hostTo = url.find_first_of(L"/?#", hostFrom);
    if (hostTo == std::wstring::npos) hostTo = url.size();
    std::wstring authority = url.substr(hostFrom, hostTo - hostFrom);
    // A user part would let "service.host@elsewhere" pass a prefix test.
    if (authority.empty() || authority.find(L'@') != std::wstring::npos) return std::wstring();
    std::wstring schemeText = Lower(url.substr(0, scheme));
    authority = Lower(authority);
    // The default port is written out so that an address naming it and one leaving it out compare
    // equal: https without a port gets 443, and any other scheme gets 80.
    if (authority.find(L':') == std::wstring::npos)
        authority += schemeText == L"https" ? L":443" : L":80";
    return schemeText + L"://" + authority;
}

// An error counts as no space, so AcceptFileShareContent refuses a folder it cannot measure
// whenever it needs at least one byte.
std::uint64_t AvailableSpace(const std::wstring& folder) {
    boost::system::error_code ec;
    const auto info = boost::filesystem::space(qzsys::file::to_native_path(folder), ec);
    return ec ? 0 : std::uint64_t(info.available);
}

// The error code keeps boost from throwing; a path that cannot be examined counts as absent.
bool FileExists(const std::wstring& path) {
    boost::system::error_code ec;
    return boost::filesystem::exists(qzsys::file::to_native_path(path), ec);
}

void RemoveFile(const std::wstring& path) {
    boost::system::error_code ec;
    boost::filesystem::remove(qzsys::file::to_native_path(path), ec);
}

// ok separates an empty file from one whose length could not be read, since both return 0.
std::uint64_t FileLength(const std::wstring& path, bool& ok) {
    boost::system::error_code ec;
    const auto n = boost::filesystem::file_size(qzsys::file::to_native_path(path), ec);
    ok = !ec;
    return ok ? std::uint64_t(n) : 0;
}

}  // namespace

// Decides whether a request may carry the credential cookie: scheme, host and port must equal
// those of one of the two configured upload addresses. The path plays no part.
bool IsShareContentServiceUrl(const std::wstring& url, const std::wstring& uploadUrl,
                              const std::wstring& relayUploadUrl) {
    const std::wstring origin = Origin(url);
    // Without this test an unusable address would match an unset configuration address, because
    // both give an empty origin.
    if (origin.empty()) return false;
    return origin == Origin(uploadUrl) || origin == Origin(relayUploadUrl);
}

// ---- CFileSession -----------------------------------------------------------------------------

CFileSession::CFileSession(CSession* session) : m_session(session) {
    // The credential is copied here and replaced by OnCredentialRefreshed, so the block thread
    // reads the copy under m_lock and never asks the login manager itself.
    if (m_session) m_credential = m_session->GetLoginManager().GetTalvexCredential();
    m_abort = std::make_shared<qzsys::http::CHttpAbortSignal>();
}

CFileSession::~CFileSession() {
    // The derived destructors cancel first; this only guards a thread left by a failed build.
    if (m_blockThread.joinable()) StopBlockThread();
}

void CFileSession::SetEventCallback(EventCallback callback) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = std::move(callback);
}

CFileShareInfo CFileSession::GetFileShareInfo() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo;
}

void CFileSession::SetFileShareInfo(const CFileShareInfo& info) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_shareInfo = info;
}

// Runs fn with m_lock held, so fn must not call a method of this class that takes the lock;
// std::mutex would block on itself. It suits changes of single fields, where a get followed by a
// set could overwrite what another thread wrote in between.
void CFileSession::UpdateFileShareInfo(const std::function<void(CFileShareInfo&)>& fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    fn(m_shareInfo);
}

std::wstring CFileSession::GetTalvexCredential() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_credential;
}

void CFileSession::SetTalvexCredential(const std::wstring& credential) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_credential = credential;
}

// Requests already made keep the old cookie; the next MakeBlockRequest sends the new one.
void CFileSession::OnCredentialRefreshed() {
    if (m_session) SetTalvexCredential(m_session->GetLoginManager().GetTalvexCredential());
}

// Pass lock as false only where m_lock is already held, because locking it twice on one thread
// would hang.
int CFileSession::GetTransState(bool lock) const {
    if (!lock) return m_state;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

void CFileSession::SetTransState(int state, bool lock) {
    if (!lock) {
        m_state = state;
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = state;
}

std::wstring CFileSession::GetSessionId() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessionIdText;
}

// Fills an event from a snapshot of the share information, so the sizes in it belong together. The
// lock is released before returning, which lets the receiver's version lock again to add its own
// fields.
CFileShareEventArgs CFileSession::GetDefaultFileShareEventArgs(
    CFileShareEventArgs::EEventType type, const std::wstring& reasonText) const {
    CFileShareEventArgs args;
    args.m_eventType = type;
    args.m_dialog = m_dialog;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        args.m_shareInfo = m_shareInfo;
    }
    args.m_fileSize = args.m_shareInfo.m_fileSize;
    args.m_startSize = args.m_shareInfo.m_completedSize;
    args.m_reasonText = reasonText;
    return args;
}

// With take set the message is moved out and the caller becomes its holder; otherwise it stays for
// a later call.
CFileSession::PelqMessagePtr CFileSession::GetPenddingPelqMessage(bool take) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!take) return m_pendingMessage;
    return std::move(m_pendingMessage);
}

void CFileSession::SetPenddingPelqMessage(const PelqMessagePtr& message) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pendingMessage = message;
}

std::wstring CFileSession::GetTransferTypeString(std::int32_t transferType) {
    switch (transferType) {
        case FileTransferTcpClient:
        case FileTransferTcpServer:
            return L"TCP直连方式";
        case FileTransferUdp:
            return L"UDP直连方式";
        case FileTransferTcpRelay:
            return L"TCP中转方式";
        case FileTransferHttpRelay:
            return L"HTTP中转方式";
        default:
            return std::wstring();
    }
}

IP2PShareSession::TShareState CFileSession::GetShareState() const {
    std::lock_guard<std::mutex> lock(m_lock);
    TShareState state;
    state.shareContentId = m_shareInfo.m_shareContentId;
    state.ownServiceId = m_shareInfo.m_ownSid;
    state.fileSize = m_shareInfo.m_fileSize;
    state.completedSize = m_shareInfo.m_completedSize;
    state.convertedToRelay = m_shareInfo.m_convertedToRelay;
    return state;
}

// Reports the failure once per session, however often the peer repeats it. The flag is tested and
// set under one lock, so two threads cannot both pass.
void CFileSession::OnPeerWriteFailed() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_writeFailedReported) return;
        m_writeFailedReported = true;
    }
    // The block above has to end first, as building the event takes m_lock again.
    auto args = GetDefaultFileShareEventArgs(CFileShareEventArgs::EventFailed, std::wstring());
    args.m_reasonCode = ShareReasonWriteFailed;
    QueueEvent(args);
}

void CFileSession::SetBlockTransferClock(const TBlockTransferClock& clock) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_clock = clock;
}

// Hands the event to the session's dispatcher instead of calling back on the block thread. The
// queued function holds copies of the callback and the arguments and not this object. With no
// callback or no session the event is dropped.
void CFileSession::QueueEvent(const CFileShareEventArgs& args) {
    EventCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        callback = m_callback;
    }
    if (!callback || !m_session) return;
    m_session->GetFuncDispatcher().QueueFunction([callback, args] { callback(args); });
}

// The block thread's way out: StopBlockThread sets the flag and the exception unwinds the transfer
// from wherever it next checks.
void CFileSession::ThrowIfInterrupted() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_interrupted) throw CInterrupted();
}

// Waits for the duration, or throws CInterrupted as soon as StopBlockThread sets the flag. With a
// replacement sleep from SetBlockTransferClock the flag is read only after that sleep returns.
void CFileSession::InterruptibleSleep(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        hook = m_clock.m_sleep;
    }
    if (hook) {
        hook(duration);
        ThrowIfInterrupted();
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    // ContinueHttpRelay notifies the same condition. The predicate looks at m_interrupted alone,
    // so such a wake-up goes back to waiting for the rest of the duration.
    m_cond.wait_for(lock, duration, [this] { return m_interrupted; });
    if (m_interrupted) throw CInterrupted();
}

// The clock function is copied out and called without the lock, so it may itself use the session.
std::chrono::steady_clock::time_point CFileSession::Now() const {
    std::function<std::chrono::steady_clock::time_point()> now;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        now = m_clock.m_now;
    }
    return now ? now() : std::chrono::steady_clock::now();
}

// Ends the block thread and leaves the session ready for another. The order matters: the flag is
// set first so that no new request starts, then the sleeper is woken and the running request
// aborted, and only then is the thread joined. m_lock must not be held by the caller, since the
// thread needs it to finish.
void CFileSession::StopBlockThread() {
    std::shared_ptr<qzsys::http::CHttpAbortSignal> abort;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_interrupted = true;
        abort = m_abort;
    }
    m_cond.notify_all();
    // A request in progress ends at once instead of holding the cancel for its time-out.
    abort->Abort();
    // A thread cannot join itself, so a call made on the block thread detaches it instead.
    if (m_blockThread.joinable() && m_blockThread.get_id() != std::this_thread::get_id())
        m_blockThread.join();
    else if (m_blockThread.joinable())
        m_blockThread.detach();
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockThread = std::thread();
    m_request.reset();
    // The flag and the abort signal are both spent by now. Left as they are, the next transfer
    // would throw at its first check and start with a signal already aborted.
    m_interrupted = false;
    m_abort = std::make_shared<qzsys::http::CHttpAbortSignal>();
}

void CFileSession::DropBlockRequest() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_request.reset();
}

// Builds one block's request from the settings TakeServiceSettings stored, so that has to run
// before the thread starts. The request is also kept in m_request until DropBlockRequest or
// StopBlockThread lets go of it.
std::shared_ptr<qzsys::http::CHttpRequest> CFileSession::MakeBlockRequest(
    const std::wstring& url, const std::string& rangeLine, const std::wstring& pragma,
    bool alwaysPragma) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Checked under the same lock in which StopBlockThread sets the flag and picks up the signal:
    // a request either is refused here or carries the very signal that is about to be aborted.
    if (m_interrupted) throw CInterrupted();
    auto request = std::make_shared<qzsys::http::CHttpRequest>();
    auto limits = m_clock.m_limits;
    // A block answer is at most 32768 bytes; a larger body is refused, not held.
    limits.m_maxResponseBytes = std::min<std::size_t>(limits.m_maxResponseBytes, 1u << 20);
    request->SetLimits(limits);
    request->SetAbortSignal(m_abort);
    request->AddRequestHeader(rangeLine);
    // The credential goes only to the configured services. A url with another host, scheme or port
    // is requested without the cookie.
    if (IsShareContentServiceUrl(url, m_cookieUploadUrl, m_cookieRelayUploadUrl))
        request->AddRequestHeader("Cookie: ssic=" +
                                  qzsys::txtutil::convert_wcs_to_utf8(m_credential));
    if (alwaysPragma || !pragma.empty())
        request->AddRequestHeader("Pragma: " + qzsys::txtutil::convert_wcs_to_utf8(pragma));
    // A proxy is set only when it is switched on, has a host and is of type 0 or 1; for other
    // types this request is given no proxy.
    if (m_proxy.m_useFlag && !m_proxy.m_host.empty() &&
        (m_proxy.m_proxyType == 0 || m_proxy.m_proxyType == 1))
        request->SetProxy(qzsys::comm::EProxytype(m_proxy.m_proxyType), m_proxy.m_host,
                          m_proxy.m_port, m_proxy.m_user, m_proxy.m_password);
    m_request = request;
    return request;
}

// Copies the upload addresses and the proxy for the coming transfer, so that its requests do not
// read the configuration from the block thread. Everything is gathered before m_lock is taken,
// which keeps the lock from being held during calls into the configuration.
void CFileSession::TakeServiceSettings() {
    std::wstring upload, relayUpload;
    qzprotocol::TProxySetting proxy;
    if (m_session) {
        auto& apps = m_session->GetConfigurationManager()
                         .GetConfiguration()
                         .GetNavConfiguration()
                         .GetHttpApplicationsConfiguration();
        upload = apps.GetUploadShareContent();
        relayUpload = apps.GetRelayUploadShareContent();
    }
    proxy = CFramework::Instance().GetGlobalConfigManager().GetProxySetting();
    std::lock_guard<std::mutex> lock(m_lock);
    m_cookieUploadUrl = upload;
    m_cookieRelayUploadUrl = relayUpload;
    m_proxy = proxy;
}

// Gives the largest file a block transfer may carry, with separate limits for several receivers
// and for one. The callers refuse a size above it, so a missing session or a negative setting,
// both giving 0, refuses every file that is not empty.
std::uint64_t CFileSession::BlockSizeLimit(bool multi) const {
    if (!m_session) return 0;
    auto& parameters = m_session->GetConfigurationManager()
                           .GetConfiguration()
                           .GetNavConfiguration()
                           .GetParametersConfiguration();
    const std::int64_t limit =
        multi ? parameters.GetMaxShareContentSize() : parameters.GetOfflineMaxShareContentSize();
    return limit < 0 ? 0 : std::uint64_t(limit);
}

std::shared_ptr<CUser> CFileSession::CurrentUser() const {
    if (!m_session) return nullptr;
    return m_session->GetUserManager().GetCurrentUser();
}

// ---- CFileSenderSession -----------------------------------------------------------------------

CFileSenderSession::CFileSenderSession(CSession* session) : CFileSession(session) {
    m_shareInfo.m_isSender = true;
}

// Cancel has to run here and not in the base destructor: the block thread works on members of this
// class, which are gone by the time the base is destroyed.
CFileSenderSession::~CFileSenderSession() { Cancel(); }

// Fills the share information, opens the file and measures it. A working copy is filled without
// the lock and stored in one step, so other threads see the old or the complete information. It is
// stored even when Open fails, which happens for an unreadable or an empty file.
bool CFileSenderSession::Open(const std::shared_ptr<CImDialog>& dialog,
                              const std::wstring& shareContentId, const std::wstring& filePath,
                              const std::wstring& previewImage, int fileType, bool wapPush,
                              bool sendToSelf) {
    m_dialog = dialog;
    CFileShareInfo info;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        info = m_shareInfo;
    }
    info.m_isSender = true;
    info.m_sendToSelf = sendToSelf;
    info.m_wapPush = wapPush;
    info.m_multiReceiver = dialog && dialog->IsMulti();
    info.m_shareContentId = shareContentId;
    info.m_directSendImage = fileType == FileTypeDirectSendImage ? 1 : 0;
    info.m_previewImage = previewImage;
    info.m_callId = dialog ? std::int64_t(dialog->GetCallID()) : 0;

    const auto user = CurrentUser();
    // The peer is the dialog's receiver; without a dialog it is the user's own address.
    if (dialog) {
        info.m_peerId = COrvUri(dialog->GetReceiverUri()).GetId();
    } else if (user && user->GetUri()) {
        info.m_peerId = user->GetUri()->GetId();
    }
    info.m_receiverIds.clear();
    // A group dialog lists each participant that has an address; any other case lists just the
    // peer. The own id goes last when the user also sends to himself, so participants b and c give
    // b, c, own.
    if (dialog && dialog->IsMulti()) {
        for (const auto& contact : dialog->GetParticipants())
            if (contact && contact->GetUri())
                info.m_receiverIds.push_back(contact->GetUri()->GetId());
    } else {
        info.m_receiverIds.push_back(info.m_peerId);
    }
    info.m_ownSid = user ? user->GetSid() : std::wstring();
    if (sendToSelf) info.m_receiverIds.push_back(info.m_ownSid);
    info.m_localPath = filePath;
    const std::size_t slash = filePath.rfind(L'/');
    info.m_fileName = slash == std::wstring::npos ? filePath : filePath.substr(slash + 1);

    // The hyphens are removed, so the session id is the client tag followed directly by the digits
    // of the uuid.
    std::wstring uuid = qzsys::uuid::generate_uuid();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), L'-'), uuid.end());
    info.m_sessionId = qzsys::txtutil::convert_utf8_to_wcs_lenient(qzsys::http::kClientTag) + uuid;
    // The relay address is the starting value; the end of Open replaces it for block mode.
    if (m_session)
        info.m_uploadUrl = m_session->GetConfigurationManager()
                               .GetConfiguration()
                               .GetNavConfiguration()
                               .GetHttpApplicationsConfiguration()
                               .GetRelayUploadShareContent();

    std::uint64_t size = 0;
    std::wstring md5;
    const bool opened = OpenFileReader(filePath, size, md5);
    info.m_fileSize = size;
    info.m_md5 = md5;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shareInfo = info;
        m_sessionIdText = L"{" + shareContentId + L"}";
    }
    if (!opened || size == 0) return false;
    // IsBlockMode reads the stored information, so this can only follow the assignment to
    // m_shareInfo above.
    if (IsBlockMode() && m_session) {
        const std::wstring upload = m_session->GetConfigurationManager()
                                        .GetConfiguration()
                                        .GetNavConfiguration()
                                        .GetHttpApplicationsConfiguration()
                                        .GetUploadShareContent();
        UpdateFileShareInfo([&](CFileShareInfo& i) { i.m_uploadUrl = upload; });
    }
    return true;
}

// Opens the reader for the session and returns the file's size and check text. Any file opened
// earlier is closed first, and clear drops the error state a former read may have left on the
// stream.
bool CFileSenderSession::OpenFileReader(const std::wstring& path, std::uint64_t& fileSize,
                                        std::wstring& md5) {
    std::lock_guard<std::mutex> lock(m_readerLock);
    if (m_reader.is_open()) m_reader.close();
    m_reader.clear();
    m_reader.open(qzsys::file::to_native_path(path).string(), std::ios::binary);
    if (!m_reader) return false;
    // The check text reads the file by its own stream; the reader stays at 0.
    if (!sharefiles::SampleMd5(path, fileSize, md5)) return false;
    return SeekFile(m_reader, 0, std::ios::beg);
}

// Appends exactly length bytes to out and moves the completed size on by as much, or changes
// neither and returns false. A length of 0 succeeds without reporting progress. From a completed
// size of 4000, a full read of 1000 makes it 5000; if the file yields only 300, out, the reader
// and the 4000 all stay.
bool CFileSenderSession::ReadFileData(std::string& out, std::uint32_t length,
                                      EFileTransferType type) {
    std::uint64_t completed = 0;
    {
        std::lock_guard<std::mutex> lock(m_readerLock);
        if (length == 0) return true;
        // Read straight behind what the caller holds: the block is copied once, from the file.
        const std::size_t before = out.size();
        const std::streamoff at = m_reader.is_open() ? std::streamoff(m_reader.tellg()) : 0;
        bool ok = false;
        try {
            ok = ReadFile(m_reader, out, length);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) {
            // A short read leaves the reader and the caller's bytes as they were, in step with
            // the completed size.
            out.resize(before);
            SeekFile(m_reader, at, std::ios::beg);
            return false;
        }
        // Taken while m_readerLock is held, so the file position and the completed size change
        // together. Other code that needs both must lock in this order.
        std::lock_guard<std::mutex> infoLock(m_lock);
        m_shareInfo.m_completedSize += length;
        completed = m_shareInfo.m_completedSize;
    }
    // Called after both locks are released, because it takes m_lock itself.
    UpdateTransProgressInfo(completed, type);
    return true;
}

// Sets where the next ReadFileData begins, for instance when the peer already holds part of the
// file. For a file of 1000 bytes, position 1000 is still accepted and leaves nothing to read,
// while 1001 is refused.
bool CFileSenderSession::UpdateFileSendStartPosition(std::uint64_t position) {
    std::lock_guard<std::mutex> readerLock(m_readerLock);
    {
        // A position past the end would make every later block length underflow.
        std::lock_guard<std::mutex> lock(m_lock);
        if (position > m_shareInfo.m_fileSize) return false;
    }
    SeekFile(m_reader, std::int64_t(position), std::ios::beg);
    std::lock_guard<std::mutex> lock(m_lock);
    m_shareInfo.m_completedSize = position;
    m_shareInfo.m_previewImage.clear();
    return true;
}

bool CFileSenderSession::IsSendToMulti() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo.m_multiReceiver;
}

bool CFileSenderSession::IsSendToSelf() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo.m_sendToSelf;
}

// Reads the mode text in any letter case; the wap push flag has the same effect by itself.
bool CFileSenderSession::IsSendToMobile() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return Lower(m_shareInfo.m_modes) == L"block" || m_shareInfo.m_wapPush;
}

bool CFileSenderSession::IsP2PConverToHttpRelay() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo.m_convertedToRelay;
}

bool CFileSenderSession::IsBlockMode() const {
    // IsSendToMobile locks m_lock, so it has to be called before the guard below.
    if (IsSendToMobile()) return true;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo.m_multiReceiver || m_shareInfo.m_sendToSelf;
}

// A thread stays joinable after its function has returned, so a transfer that has ended still
// counts as running until StopBlockThread clears the thread.
bool CFileSenderSession::IsHttpRelayRunning() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blockThread.joinable();
}

void CFileSenderSession::ContinueHttpRelay() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_continued = true;
    }
    m_cond.notify_all();
}

std::wstring CFileSenderSession::GetReceiverQueryString() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::wstring text;
    for (std::size_t i = 0; i < m_shareInfo.m_receiverIds.size(); ++i) {
        if (i) text += L";";
        text += m_shareInfo.m_receiverIds[i];
    }
    return text;
}

// The state is cleared first because seekg does nothing on a stream whose fail bit is set, and a
// read that hits the end of the file sets it.
bool CFileSenderSession::SeekFile(std::ifstream& reader, std::int64_t offset,
                                  std::ios_base::seekdir origin) {
    if (!reader.is_open()) return false;
    reader.clear();
    reader.seekg(std::streamoff(offset), origin);
    return bool(reader);
}

// Appends up to count bytes behind what out already holds. On a short read it returns false but
// leaves the bytes it got in out; ReadFileData is the one that cuts them off again.
bool CFileSenderSession::ReadFile(std::ifstream& reader, std::string& out, std::size_t count) {
    if (!reader.is_open()) return false;
    const std::size_t from = out.size();
    out.resize(from + count);
    reader.read(&out[from], std::streamsize(count));
    const std::size_t got = std::size_t(reader.gcount());
    out.resize(from + got);
    return got == count;
}

// Turns completed bytes into events, at most one per m_reportIntervalMs: the first one raised is
// EventStarted and the later ones are EventSendProgress. The early return comes before any event
// is built, so calling this for each block costs little.
void CFileSenderSession::UpdateTransProgressInfo(std::uint64_t completedSize,
                                                 std::int32_t transferType) {
    const auto now = Now();
    bool first = false;
    CFileShareEventArgs::EEventType type;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_reported && now - m_lastReportAt < std::chrono::milliseconds(m_reportIntervalMs))
            return;
        first = !m_reported;
        m_reported = true;
        m_lastReportAt = now;
        // An image sent directly raises no start or progress events; only the time of the report
        // is kept.
        if (m_shareInfo.m_directSendImage == 1) return;
        type =
            m_started ? CFileShareEventArgs::EventSendProgress : CFileShareEventArgs::EventStarted;
        m_started = true;
    }
    if (first)
        ClientLogger::BizInfo(L"fileshare.send " + GetFileShareInfo().m_localPath + L" " +
                              GetTransferTypeString(transferType));
    auto args = GetDefaultFileShareEventArgs(type, std::wstring());
    args.m_transferType = transferType;
    args.m_transferredSize = completedSize;
    if (completedSize >= args.m_shareInfo.m_fileSize) {
        // The peer's confirmation reports the completion; this one stops just short of it.
        args.m_transferredSize = args.m_shareInfo.m_fileSize ? args.m_shareInfo.m_fileSize - 1 : 0;
        std::lock_guard<std::mutex> lock(m_lock);
        // This is 20 hours in milliseconds, which in effect silences further progress once the
        // whole file has been read.
        m_reportIntervalMs = 72000000;
    }
    QueueEvent(args);
}

// May be called repeatedly; the destructor calls it again. The state is set before the thread is
// stopped, so the thread can already see the cancel while it ends.
void CFileSenderSession::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shareInfo.m_previewImage.clear();
        m_state = StateCancelled;
    }
    if (m_blockThread.joinable()) StopBlockThread();
}

// Starts the block thread, or returns true at once if there already is one. False means that the
// file is over the limit and nothing was started.
bool CFileSenderSession::SendFileBlockMode() {
    if (IsHttpRelayRunning()) return true;
    // The size limit and the block upload address apply to block mode only. A direct transfer that
    // falls back to the relay skips both and keeps the address it has.
    if (IsBlockMode()) {
        if (m_session) {
            const std::wstring upload = m_session->GetConfigurationManager()
                                            .GetConfiguration()
                                            .GetNavConfiguration()
                                            .GetHttpApplicationsConfiguration()
                                            .GetUploadShareContent();
            UpdateFileShareInfo([&](CFileShareInfo& i) { i.m_uploadUrl = upload; });
        }
        const auto info = GetFileShareInfo();
        if (info.m_fileSize > BlockSizeLimit(info.m_multiReceiver)) return false;
    }
    TakeServiceSettings();
    std::lock_guard<std::mutex> lock(m_lock);
    m_shareInfo.m_convertedToRelay = true;
    m_state = StateSending;
    m_continued = false;
    // Started with m_lock held: the new thread cannot pass its first lock until m_blockThread and
    // the state are set.
    m_blockThread = std::thread([this] { OnBlockSendFile_Thread(); });
    return true;
}

// ---- CFileReceiverSession ---------------------------------------------------------------------

CFileReceiverSession::CFileReceiverSession(CSession* session) : CFileSession(session) {
    m_shareInfo.m_isSender = false;
}

// As with the sender, the thread must be gone before the members of this class are.
CFileReceiverSession::~CFileReceiverSession() { Cancel(); }

void CFileReceiverSession::SetFileShareSender(const std::shared_ptr<CContact>& sender) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sender = sender;
}

std::shared_ptr<CContact> CFileReceiverSession::GetFileShareSender() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sender;
}

// Takes over an offer and looks for an earlier partial download of it. The sender should be set by
// SetFileShareSender beforehand, because the resume lookup fixes the record's name from the
// sender's id.
bool CFileReceiverSession::Open(const CFileShareInfo& info,
                                const std::shared_ptr<CImDialog>& dialog) {
    const auto user = CurrentUser();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shareInfo = info;
        m_shareInfo.m_isSender = false;
        // The peer names the file; from here on it is one plain name in its folder.
        m_shareInfo.m_fileName = sharefiles::SafeShareFileName(info.m_fileName);
        m_dialog = dialog;
        if (user) m_shareInfo.m_ownSid = user->GetSid();
        m_sessionIdText = L"{" + m_shareInfo.m_shareContentId + L"}";
    }
    // Called after the block ends, since it locks m_lock again and compares against the file size
    // stored just above.
    if (!info.m_noFileInfo) GetBreakResumeInfo();
    return true;
}

// The path is worked out once and then kept. AcceptFileShareContent and FinishFile change the file
// name in m_shareInfo, and a path built afresh could then miss the record that was read or written
// before.
std::wstring CFileReceiverSession::GetBreakResumeInfoFileName() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_resumeRecordPath.empty()) return m_resumeRecordPath;
    std::wstring folder = persistence::GetCachePath() + L"temp";
    qzsys::file::CQzDirectory::Create(folder.c_str());
    const std::wstring senderId = m_sender ? m_sender->GetId() : std::wstring();
    m_resumeRecordPath = folder + L"/" + sharefiles::BreakResumeFileName(m_shareInfo, senderId);
    return m_resumeRecordPath;
}

usable_value<TBreakResumeInfo> CFileReceiverSession::GetBreakResumeInfoValue() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_resume;
}

// Reads the record Cancel left and measures the temporary file it names; that length, not a stored
// number, is where the download goes on. m_resume is marked unusable first, so any early return
// means there is nothing to resume.
bool CFileReceiverSession::GetBreakResumeInfo() {
    const std::wstring recordPath = GetBreakResumeInfoFileName();
    std::lock_guard<std::mutex> lock(m_lock);
    m_resume.m_usable = false;
    TBreakResumeInfo info;
    if (!sharefiles::ReadBreakResumeRecord(recordPath, info)) return false;
    std::wstring tempPath;
    if (!qzsys::file::join_plain_name(info.m_saveFolder, info.m_tempFileName, tempPath))
        return false;
    std::uint64_t partial = 0;
    // A missing temporary file does not void the record: the download then resumes from 0 under
    // the recorded names.
    if (FileExists(tempPath)) {
        bool ok = false;
        partial = FileLength(tempPath, ok);
        if (!ok) return false;
    }
    // With a size of 1000, a partial length of 400 is resumed, while 1000 or more is not a partial
    // download of this offer. A size of 0 never resumes.
    if (partial >= m_shareInfo.m_fileSize) return false;
    info.m_partialLength = partial;
    m_resume.m_value = info;
    m_resume.m_usable = true;
    m_shareInfo.m_completedSize = partial;
    m_shareInfo.m_resumedFromSize = partial;
    m_shareInfo.m_localPath = info.m_saveFolder;
    m_shareInfo.m_fileName = info.m_fileName;
    return true;
}

// Chooses the folder and names, checks the space and opens the temporary file. On success
// completedSize is the offset of the first byte to request. An empty savePath means the place in
// the resume record, and restart gives up what was downloaded before.
bool CFileReceiverSession::AcceptFileShareContent(const std::wstring& savePath, bool restart,
                                                  std::uint64_t& completedSize) {
    // Read again here, as the temporary file may have changed since Open. Both calls lock m_lock
    // themselves and so must precede the locks below.
    GetBreakResumeInfo();
    const std::wstring recordPath = GetBreakResumeInfoFileName();
    // m_fileLock comes before m_lock, as in WriteFileData; the opposite order in either place
    // could leave two threads waiting for each other.
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    std::lock_guard<std::mutex> lock(m_lock);
    std::wstring path = savePath;
    if (path.empty()) {
        if (!m_resume.m_usable || m_resume.m_value.m_saveFolder.empty() ||
            m_resume.m_value.m_fileName.empty())
            return false;
        path = m_resume.m_value.m_saveFolder + L"/" + m_resume.m_value.m_fileName;
    }
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return false;
    const std::wstring folder = path.substr(0, slash);
    // The name may come from the peer (an accept with the offered name, or a record);
    // one too long for the file system is cut to fit, as an offered name is.
    if (!qzsys::file::is_plain_name(path.substr(slash + 1))) return false;
    const std::wstring name = sharefiles::SafeShareFileName(path.substr(slash + 1));

    // A second accept lets go of the file the first one opened, so the writer never stays on the
    // former temporary file.
    if (m_writer.IsOpen()) {
        m_writer.Close();
        std::wstring previous;
        if (!m_tempFileName.empty() &&
            qzsys::file::join_plain_name(folder, m_tempFileName, previous) && FileExists(previous))
            RemoveFile(previous);
    }
    completedSize = 0;
    m_shareInfo.m_localPath = folder;
    m_shareInfo.m_fileName = name;
    m_tempFileName = name + L".tmp";
    m_shareInfo.m_previewImage.clear();

    const std::uint64_t size = m_shareInfo.m_fileSize;
    // Only the bytes still to come need space: a file of 1000 with 400 already on disk needs 600.
    // The min keeps the subtraction from going below zero.
    std::uint64_t needed = size;
    if (!restart && m_resume.m_usable)
        needed = size - std::min(size, m_resume.m_value.m_partialLength);
    if (AvailableSpace(folder) < needed) {
        ClientLogger::BizError(folder + L" 磁盘空间不够");
        return false;
    }
    if (restart || !m_resume.m_usable) {
        // A file with that temporary name belongs to something else, so a free name is looked for
        // instead of writing into it.
        if (FileExists(path + L".tmp")) {
            const std::wstring free = sharefiles::FreeTemporaryName(folder, name);
            if (free.empty()) return false;
            m_tempFileName = free;
        }
        if (restart) {
            m_resume.m_value.m_partialLength = 0;
            m_resume.m_usable = false;
        }
    } else {
        // When resuming, the recorded folder and names replace those taken from savePath, because
        // the partial bytes lie there. The old record goes; Cancel writes a new one if this
        // attempt is broken off too.
        m_shareInfo.m_localPath = m_resume.m_value.m_saveFolder;
        m_shareInfo.m_fileName = m_resume.m_value.m_fileName;
        m_tempFileName = m_resume.m_value.m_tempFileName;
        if (FileExists(recordPath)) RemoveFile(recordPath);
    }
    m_resume.m_value.m_tempFileName = m_tempFileName;
    const std::wstring tempPath = m_shareInfo.m_localPath + L"/" + m_tempFileName;
    // Only a restart truncates. The other mode keeps the bytes on disk, which a resumed download
    // needs.
    const auto mode = restart ? std::ios::out | std::ios::binary | std::ios::trunc
                              : std::ios::in | std::ios::out | std::ios::binary;
    if (!m_writer.Open(tempPath, mode)) {
        ClientLogger::BizError(tempPath + L" 文件打开失败");
        return false;
    }
    // The end of the file is the starting offset: 0 after truncation, 400 for a partial file of
    // 400 bytes.
    m_writer.Seek(0, std::ios::end);
    std::uint64_t start = std::uint64_t(std::max<std::int64_t>(m_writer.Tell(), 0));
    // WriteFileData finishes the file only when a block arrives, so at least one byte must be left
    // to fetch. A temporary file of 1000 bytes for an offer of 1000 starts at 999.
    if (start != 0 && start >= size) {
        // Fetch the last byte again so that writing it completes the file.
        start = size - 1;
        m_writer.Seek(std::int64_t(start));
    }
    m_finished = false;
    m_shareInfo.m_completedSize = start;
    completedSize = start;
    // Prepared now and written to disk only by Cancel: folder, final name, temporary name and
    // check text, separated by commas.
    m_resumeRecordText = m_shareInfo.m_localPath + L"," + m_shareInfo.m_fileName + L"," +
                         m_tempFileName + L"," + m_shareInfo.m_md5;
    return true;
}

CFileShareEventArgs CFileReceiverSession::GetDefaultFileShareEventArgs(
    CFileShareEventArgs::EEventType type, const std::wstring& reasonText) const {
    CFileShareEventArgs args = CFileSession::GetDefaultFileShareEventArgs(type, reasonText);
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces the base's start size, which is the completed size, by the length found on disk
    // before this download, or 0 when it began afresh.
    args.m_startSize = m_resume.m_usable ? m_resume.m_value.m_partialLength : 0;
    args.m_sender = m_sender;
    args.m_resume = m_resume;
    return args;
}

bool CFileReceiverSession::IsFinished() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_finished;
}

// Appends a block at the writer's position and finishes the file when the offered size is reached.
// An empty block, or one that comes after the end, is dropped and still returns true.
bool CFileReceiverSession::WriteFileData(const std::string& bytes, EFileTransferType type) {
    std::uint64_t completed = 0;
    {
        std::lock_guard<std::mutex> fileLock(m_fileLock);
        std::wstring folder, tempName;
        std::uint64_t size = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_finished || bytes.empty()) return true;
            folder = m_shareInfo.m_localPath;
            tempName = m_tempFileName;
            size = m_shareInfo.m_fileSize;
        }
        bool ok = m_writer.Write(bytes);
        const std::int64_t position = ok ? m_writer.Tell() : -1;
        ok = ok && position >= 0;
        if (ok) {
            std::lock_guard<std::mutex> lock(m_lock);
            // The completed size is the writer's own position, not a sum of block lengths, so it
            // stays right after a resume: a start at 400 and a block of 100 give 500.
            m_shareInfo.m_completedSize = std::uint64_t(position);
            completed = m_shareInfo.m_completedSize;
        }
        // m_lock is free at this point, as FinishFile takes it several times; m_fileLock stays
        // held so no other block can be written meanwhile.
        if (ok && completed >= size) ok = FinishFile();
        if (!ok) {
            ClientLogger::BizError(folder + L"/" + tempName + L" 文件写入失败");
            std::lock_guard<std::mutex> lock(m_lock);
            // After a failure the session counts as finished: later blocks are not written, and
            // Cancel leaves no resume record for it.
            m_finished = true;
            return false;
        }
    }
    UpdateTransProgressInfo(completed, type);
    return true;
}

// Under m_fileLock: the last byte is written.
bool CFileReceiverSession::FinishFile() {
    const std::wstring recordPath = GetBreakResumeInfoFileName();
    std::wstring folder, tempName, name, md5;
    std::uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        folder = m_shareInfo.m_localPath;
        tempName = m_tempFileName;
        name = m_shareInfo.m_fileName;
        md5 = m_shareInfo.m_md5;
        size = m_shareInfo.m_fileSize;
    }
    if (FileExists(recordPath)) RemoveFile(recordPath);
    // Must come before the check, which opens the file by its path and would miss bytes still held
    // in the writer.
    m_writer.Flush();
    m_writer.Close();
    const std::wstring tempPath = folder + L"/" + tempName;
    // The check text and size the sender offered: a resumed download that joined other bytes,
    // or a store that served the wrong file, must not be kept as this one.
    // An offer whose check text is not the 32 hex digits this client makes is judged by its
    // size alone.
    const bool comparable = md5.size() == 32 && std::all_of(md5.begin(), md5.end(), [](wchar_t c) {
                                return std::iswxdigit(c) != 0;
                            });
    std::uint64_t gotSize = 0;
    std::wstring gotMd5;
    if (!sharefiles::SampleMd5(tempPath, gotSize, gotMd5) || gotSize != size ||
        (comparable && Lower(md5) != gotMd5)) {
        ClientLogger::BizError(L"received file does not match its offer " + tempPath);
        return false;
    }
    const std::wstring finalName = sharefiles::FreeFinalName(folder, name);
    if (finalName.empty()) return false;
    boost::system::error_code ec;
    boost::filesystem::rename(qzsys::file::to_native_path(tempPath),
                              qzsys::file::to_native_path(folder + L"/" + finalName), ec);
    if (ec) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    // The name may differ from the offered one if that was taken, and the EventReceived that
    // follows has to name the file that really exists.
    m_shareInfo.m_fileName = finalName;
    return true;
}

// Reports at most once a second, except that completion is always let through. The first report is
// EventStarted, later ones are EventReceiveProgress, and reaching the size gives EventReceived,
// even when a single block brings the whole file.
void CFileReceiverSession::UpdateTransProgressInfo(std::uint64_t completedSize,
                                                   std::int32_t transferType) {
    const auto now = Now();
    bool first = false;
    std::uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size = m_shareInfo.m_fileSize;
        if (m_reported && now - m_lastReportAt < std::chrono::milliseconds(1000) &&
            completedSize < size)
            return;
        first = !m_reported;
        m_reported = true;
        m_lastReportAt = now;
    }
    if (first) {
        const auto info = GetFileShareInfo();
        ClientLogger::BizInfo(L"fileshare.recv " + info.m_localPath + L"/" + info.m_fileName +
                              L" " + GetTransferTypeString(transferType));
    }
    auto type =
        first ? CFileShareEventArgs::EventStarted : CFileShareEventArgs::EventReceiveProgress;
    if (completedSize >= size) type = CFileShareEventArgs::EventReceived;
    auto args = GetDefaultFileShareEventArgs(type, std::wstring());
    args.m_transferType = transferType;
    args.m_transferredSize = completedSize;
    // An image sent directly is announced only once it has arrived whole.
    if (args.m_shareInfo.m_directSendImage == 1 && type != CFileShareEventArgs::EventReceived)
        return;
    if (type == CFileShareEventArgs::EventReceived) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
    }
    QueueEvent(args);
}

bool CFileReceiverSession::IsBlockMode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shareInfo.m_wapPush || m_shareInfo.m_multiReceiver || m_shareInfo.m_sendToSelf ||
           m_shareInfo.m_modes == L"block";
}

// Starts the block thread, or returns true if there already is one; false means a block-mode file
// over the limit. The lock is released before TakeServiceSettings, which takes it itself.
bool CFileReceiverSession::ReceiveFileBlockMode() {
    if (IsBlockMode()) {
        const auto info = GetFileShareInfo();
        if (info.m_fileSize > BlockSizeLimit(info.m_multiReceiver)) return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_blockThread.joinable()) return true;
    }
    TakeServiceSettings();
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockThread = std::thread([this] { OnBlockReceiveFile_Thread(); });
    return true;
}

// Stops the transfer and decides what becomes of the partial file: a download from a single sender
// gets a resume record, while one for several receivers is deleted.
void CFileReceiverSession::Cancel() {
    int previous = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The old state has to be read before it is overwritten, as only a session that was
        // receiving leaves a record. On a second call, such as the destructor's, it is already
        // StateCancelled and no record is written.
        previous = m_state;
        m_state = StateCancelled;
    }
    if (m_blockThread.joinable()) StopBlockThread();
    std::wstring recordText, folder, tempName;
    bool finished = false, multi = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        recordText = m_resumeRecordText;
        folder = m_shareInfo.m_localPath;
        tempName = m_tempFileName;
        finished = m_finished;
        multi = m_shareInfo.m_multiReceiver;
    }
    // Written after the thread has been stopped, so it adds no more bytes. A finished or failed
    // file has m_finished set and is skipped, and the text is empty when nothing was accepted.
    if (previous == StateReceiving && !finished && !multi && !recordText.empty())
        sharefiles::WriteBreakResumeRecord(GetBreakResumeInfoFileName(), recordText);
    if (multi && !folder.empty() && !tempName.empty()) {
        std::lock_guard<std::mutex> fileLock(m_fileLock);
        std::wstring tempPath;
        // A finished group download has already been renamed away from its temporary name, so this
        // finds nothing and the received file stays.
        if (qzsys::file::join_plain_name(folder, tempName, tempPath) && FileExists(tempPath)) {
            m_writer.Close();
            RemoveFile(tempPath);
        }
    }
}

}  // namespace qzbiz
