/*
 * Keeps one session's file, folder and picture transfers and drives them over its chat dialogs. An
 * outgoing transfer is recorded, offered once its dialog is established and started when the peer
 * accepts; an incoming offer becomes a record that waits for AcceptFile. Small pictures travel
 * inside dialog messages, and the rest goes through a transfer engine shared by the signed-in
 * accounts, whose reports are routed back to a session by peer. Signals can run code that changes
 * the record list, so ids are kept and records looked up again afterwards.
 */
#include "qzbiz/transfer/FileTransferManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/signals2/connection.hpp>
#include <cerrno>
#include <cwchar>
#include <list>
#include <map>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/ServiceClock.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/transfer/InlinePicture.h"
#include "qzbiz/transfer/TransferHistory.h"
#include "qzbiz/transfer/TransferReportRouter.h"
#include "qzftlib/SysHelper.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

namespace {

namespace pelq = qzprotocol::pelq;
namespace txt = qzsys::txtutil;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;

std::string U8(const std::wstring& text) { return txt::convert_wcs_to_utf8(text); }
std::wstring W(const std::string& text) { return txt::convert_utf8_to_wcs_lenient(text); }

// An absent attribute and an empty one read the same, so callers need just one test for both.
std::wstring Attr(const CXmlElement& e, const wchar_t* name) {
    const wchar_t* v = e.Attribute(name);
    return v ? std::wstring(v) : std::wstring();
}

// "/a/b.txt" gives "b.txt", a path without a slash comes back whole, and one that ends in a slash
// gives an empty name.
std::wstring AfterLastSlash(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A decimal number off the wire; 0 when it is none.
std::uint64_t ReadU64(const std::wstring& text) {
    const std::string narrow = U8(text);
    // strtoull sets errno on failure but does not clear it on success, so an ERANGE left from
    // earlier would make a good number look too large.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(narrow.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, hence the
    // search for one. Digits followed by other text still count: "12x" reads as 12.
    if (end == narrow.c_str() || errno == ERANGE || narrow.find('-') != std::string::npos) return 0;
    return v;
}

int ReadInt(const std::wstring& text) {
    const std::string narrow = U8(text);
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(narrow.c_str(), &end, 10);
    // Where long has 64 bits, 2147483648 passes strtol without an error, so the range is checked
    // before the value is narrowed to int.
    if (end == narrow.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

// The cast is made for 1 to 3 only. Other numbers, negative ones included, become FILE_TYPE_NONE
// instead of an enum value without a name.
EFileType KindOf(int contentType) {
    return contentType >= 1 && contentType <= 3 ? static_cast<EFileType>(contentType)
                                                : FILE_TYPE_NONE;
}

// The walk over an action's children: every element up to the first node that is not one.
template <typename Visit>
void ForEachChildElement(const CXmlElement& args, Visit visit) {
    // The visitor returns true to go on and false to end the walk, so an action can either skip a
    // bad child or drop everything after it.
    for (const auto* node = args.FirstChild(); node; node = node->NextSibling()) {
        const CXmlElement* e = node->ToElement();
        if (!e || !visit(*e)) break;
    }
}

std::string DefaultOverridePath() {
    // The application folder is the cache folder's parent.
    std::string cache = U8(persistence::GetCachePath());
    while (!cache.empty() && cache.back() == '/') cache.pop_back();
    // Trailing slashes had to go first: "/a/app/cache/" becomes "/a/app/cache", and its last slash
    // then yields "/a/app/TransferConfig.xml". Otherwise the file would be looked for inside the
    // cache folder.
    const std::size_t slash = cache.rfind('/');
    if (slash == std::string::npos) return std::string();
    return cache.substr(0, slash) + "/TransferConfig.xml";
}

}  // namespace

// Holds the state behind the manager and the steps its methods share. Pointers to records lead
// into a vector, so adding or erasing a record makes them invalid. Code that must survive either
// keeps the transfer id instead.
class CFileTransferManagerImpl : public biz_manager_impl_base<CFileTransferManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using Record = TFileTransferRecoder;
    using DialogPtr = CFileTransferManager::DialogPtr;
    using ContactPtr = CFileTransferManager::ContactPtr;

    CSession& Session() const { return *m_session; }
    CConversationManager& Conversations() const { return m_session->GetConversationManager(); }
    CFileTransferManager& Facade() const { return *m_facade; }

    // Makes this session the router's current one. It is called at start and when an offer is made
    // or received, and undone at sign-out and in the destructor if this session is still the
    // current one.
    void MakeCurrent() {
        CTransferReportRouter::Instance().SetCurrent(
            m_session, m_session->GetFuncDispatcher().shared_from_this());
    }

    Record* Find(const std::wstring& id) {
        // A linear search that relies on one record per id. The result is null for an unknown id,
        // which is also how callers learn that a slot removed the transfer meanwhile.
        for (auto& r : m_records)
            if (r.transferId == id) return &r;
        return nullptr;
    }
    // The record an action of the peer names: only the transfer's own peer, in
    // the transfer's dialog, may act on it.
    Record* FindFromPeer(const std::wstring& id, const DialogPtr& dialog,
                         const ContactPtr& contact) {
        Record* r = Find(id);
        if (!r || !dialog || !contact || !r->dialog) return nullptr;
        // Dialogs are matched by handle, so two pointers that carry the same handle count as the
        // same dialog.
        if (r->dialog->GetHandle() != dialog->GetHandle()) return nullptr;
        const std::wstring& raw = contact->GetUri()->GetRaw();
        // In a dialog with several people the stored peer need not be the one who sent this
        // action, so being a participant of the dialog is enough.
        if (r->peerUri != raw && !r->dialog->Contains(raw)) return nullptr;
        return r;
    }
    // Drops the record together with its picture receiver, and does nothing for an unknown id. The
    // id must not refer into the record itself: the vector erase would destroy or overwrite it
    // before m_pictures is searched.
    void Erase(const std::wstring& id) {
        auto it = std::find_if(m_records.begin(), m_records.end(),
                               [&](const Record& r) { return r.transferId == id; });
        if (it != m_records.end()) m_records.erase(it);
        m_pictures.erase(id);
    }
    void RaiseList() {
        // Slots get a copy because they may accept or cancel transfers, which changes m_records
        // while the signal is still running.
        const auto copy = m_records;
        Facade().UpFileListSignal(copy);
    }
    void RaiseProgress(const Record& r) {
        // Copied for the same reason as the list. The caller's record may be gone when the signal
        // returns, so it must be looked up again before further use.
        const Record copy = r;
        Facade().TransferProcessSignal(copy);
    }

    std::shared_ptr<CUser> User() const { return m_session->GetUserManager().GetCurrentUser(); }

    // ---- sending actions
    void SendAction(const DialogPtr& dialog, const std::wstring& body) {
        // A missing dialog or an empty body is dropped silently, so callers can pass the result of
        // DialogOfPeer without a check.
        if (!dialog || body.empty()) return;
        auto& cm = Conversations();
        // The request takes the dialog's own call id and its next sequence number, which ties the
        // action to that dialog.
        auto request =
            cm.CreatePelqRequest(dialog, L"IN", dialog->GetCallID(), dialog->GetNextCSeq());
        if (!request) return;
        const std::wstring to = dialog->GetReceiverUri();
        // The receiver header is left out while a dialog on a conversation server is still
        // starting, and also when the dialog names no single receiver.
        const bool starting =
            dialog->UseCSServer() && dialog->GetDialogStatus() == DIALOG_STATUS_STARTING;
        if (!starting && !to.empty())
            request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"T", to));
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"TransferV4"));
        request->SetBody(body);
        cm.SendPelqRequest(dialog, request, nullptr);
    }
    // The dialog of a connection action: the current one of the peer's conversation.
    DialogPtr DialogOfPeer(const std::wstring& peer) const {
        auto conversation = Conversations().FindConversationByUri(peer);
        return conversation ? conversation->GetCurrentDialog() : nullptr;
    }
    std::wstring RelayText() const {
        return m_session->GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .GetMultipleStun();
    }

    // The offer of one record; sets what the offer decides.
    std::wstring AskBodyFor(Record& r) {
        // Anything that is neither a folder nor a picture is offered as a file, a record whose
        // kind was not determined included.
        const wchar_t* element = r.fileContentType == FILE_TYPE_FOLDER    ? L"folder"
                                 : r.fileContentType == FILE_TYPE_PICTURE ? L"image"
                                                                          : L"file";
        // Decided here because the peer's accept later reads it to choose between inline data and
        // the engine. A picture of exactly the limit goes through the engine, which matches the
        // test made on received offers.
        r.isDirect = r.fileContentType == FILE_TYPE_PICTURE && r.fileSize < kDirectPictureLimit;
        return BuildAskBody(element, r.transferId, r.orgName, r.fileSize);
    }

    // ---- engine registrations
    void InitRelayServerAddr() {
        auto& engine = TransferEngine();
        const std::wstring& domain = CFramework::Instance()
                                         .GetGlobalConfigManager()
                                         .GetLocalConfiguration()
                                         .GetTransferRelayDomain();
        // Registered before the relay text is looked at, so the engine gets the credential even
        // when no relay is configured.
        engine.RegisterCredential(m_session->GetLoginManager().GetThirdPartyCredential(domain));
        const std::wstring text = RelayText();
        // Without relay servers there is nothing to build a start configuration from, so the
        // engine keeps what it was given before.
        if (text.empty()) return;
        auto proxy = m_session->GetWebRequestFactory().GetProxy();
        const TRelayStartConfiguration config = BuildStartConfiguration(text, proxy.get());
        m_relays = config.lists;
        engine.RegisterStartConfig(config);
    }
    void RegisterLocalConfig() {
        // The engine is shared between accounts and may still hold another one's values, so this
        // is repeated before a send or receive is started. With nobody signed in the id is empty.
        auto user = User();
        TransferEngine().RegisterLocalConfig(user ? user->GetSid() : std::wstring(),
                                             persistence::GetCachePath());
    }

    // ---- the history of a finished file or folder
    void SaveHistory(const Record& r, bool offering) {
        TTransferHistoryEntry entry;
        entry.offering = offering;
        entry.folder = r.fileContentType == FILE_TYPE_FOLDER;
        // For a received transfer the file itself is in savePath, since AcceptFile stores just the
        // chosen folder in filePath.
        entry.localPath = offering ? r.filePath : r.savePath;
        auto* contacts = m_session->GetContactManager().GetContactList();
        // The peer is the dialog's receiver; a dialog on a conversation server
        // with several people names none, and then the record's own peer stands in.
        std::wstring peerUri = r.dialog ? r.dialog->GetReceiverUri() : std::wstring();
        if (peerUri.empty()) peerUri = r.peerUri;
        std::shared_ptr<CParticipant> peer;
        if (contacts && !peerUri.empty()) peer = contacts->FindOrCreateContact(peerUri);
        std::vector<std::shared_ptr<CParticipant>> receivers;
        // With several people in the dialog its participants are the receivers. Otherwise the
        // receiver is the other end: the peer when we offered, the own user when we received.
        if (r.dialog && r.dialog->IsMulti()) {
            for (const auto& p : r.dialog->GetParticipants()) receivers.push_back(p);
        } else {
            receivers.push_back(offering ? peer : std::shared_ptr<CParticipant>(User()));
        }
        entry.sender = offering ? std::shared_ptr<CParticipant>(User()) : peer;
        // The user or the peer may be missing, and those null entries must go before the list is
        // tested for being empty.
        receivers.erase(std::remove(receivers.begin(), receivers.end(), nullptr), receivers.end());
        if (!entry.sender || receivers.empty()) return;  // nobody to name: no record
        entry.receivers = std::move(receivers);
        // The chat records beside it carry the service's times: so does this one.
        SaveTransferHistory(m_session->GetHistoryManager(), entry, service_clock::Now());
    }

    bool IsBlacklisted(const ContactPtr& contact) const {
        auto* contacts = m_session->GetContactManager().GetContactList();
        // Without a contact list or a contact the answer is no, so a missing list alone does not
        // hold back the automatic accept of pictures.
        return contacts && contact && contacts->IsInBlackList(contact);
    }

    // In order of arrival, one per transfer id. Transfers the engine finished stay here until they
    // are cleared or cancelled or the user signs out, so loops over running ones test IsFinished.
    std::vector<Record> m_records;
    TRelayLists m_relays;
    // Receivers of inline pictures by transfer id, added by AcceptFile and removed with the
    // record. An entry here also marks the offer as taken, because isStarted is set for engine
    // transfers alone.
    std::map<std::wstring, std::unique_ptr<CInlinePictureReceiver>> m_pictures;
    // Scoped connections cut themselves when this object is destroyed, so the slots that capture
    // the manager are not called afterwards.
    std::vector<boost::signals2::scoped_connection> m_slots;
    std::string m_overridePath;
    // Tells a path that was set, even an empty one, from none at all. Without it the path next to
    // the cache folder is used.
    bool m_overrideSet = false;
    // Sinks handed to the conversation manager hold this weakly: they do
    // nothing once the manager is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// ===========================================================================

CFileTransferManager::CFileTransferManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CFileTransferManager::~CFileTransferManager() {
    // Another account may have become current since, and its registration has to stay.
    CTransferReportRouter::Instance().ClearIfCurrent(m_session);
}

bool CFileTransferManager::Initialize() {
    auto* m = GetImpl();
    TransferEngine().RegisterSignals();
    m->MakeCurrent();
    // Ahead of the conversation manager, which closes the dialogs at sign-out:
    // transfers end as the sign-out (409), not as peers leaving closed dialogs.
    m->m_slots.emplace_back(m_session->GetLoginManager().LogonStatusChanged().connect(
        [this](const _QzLogonStatusChangedArgs& a) {
            // Only leaving the online state ends transfers. A change between two other states
            // finds nothing to do here.
            if (a.oldStatus != LOGIN_STATUS_ONLINE) return;
            if (a.newStatus != 0 && a.newStatus != 8 && a.newStatus != 16) return;
            // Only this session stops receiving reports: another signed-in
            // account keeps its own.
            CTransferReportRouter::Instance().ClearIfCurrent(m_session);
            std::vector<std::wstring> ids;
            for (const auto& r : GetImpl()->m_records) ids.push_back(r.transferId);
            CancelTransfer(ids, TransferCancelCode_OffLine);
        },
        boost::signals2::at_front));
    // Signal connections are kept in m_slots and end with it. The sinks set further down are no
    // such connections, so they carry the alive token and test it before using the manager.
    auto& cm = m_session->GetConversationManager();
    m->m_slots.emplace_back(cm.GetDialogStatusChangedSignal().connect(
        [this](const DialogPtr& d, const TDialogStatusChangedArgs& a) {
            OnDialogStatusChanged(d, a);
        }));
    m->m_slots.emplace_back(cm.m_participantLeft.connect(
        [this](const DialogPtr& d, const ContactPtr& c) { DoReceiveUserLeft(d, c); }));
    std::weak_ptr<int> alive = m->m_alive;
    cm.SetTransferInfoSink([this, alive](const DialogPtr& d,
                                         const std::shared_ptr<pelq::CPelqRequest>& request,
                                         const ContactPtr& c) {
        if (!alive.expired()) DoReceiveCSInfoPackage(request, d, c);
    });
    cm.SetImageOfferSink(
        [this, alive](const DialogPtr& d, const std::wstring& path, const TParticipantsInput& p) {
            // A picture offered from a conversation takes the same way as any other offer; only
            // the content type is fixed.
            if (!alive.expired()) NotifyPeerEndRecvFile(d, path, p, TRANSFER_CONTENT_PICTURE);
        });
    cm.SetUnfinishedTransferSource([this, alive](const DialogPtr& d) {
        // Answers no once the manager is gone, since there are no records left to ask about.
        return !alive.expired() && HaveUnFinishedTransfer(d);
    });
    return true;
}

void CFileTransferManager::Clear() {}

const CFileTransferManager::RecordList& CFileTransferManager::GetRecords() const {
    return GetImpl()->m_records;
}

void CFileTransferManager::SetOverrideFilePath(const std::string& path) {
    GetImpl()->m_overridePath = path;
    GetImpl()->m_overrideSet = true;
}

// ---------------------------------------------------------------------------
// Offering

int CFileTransferManager::NotifyPeerEndRecvFile(const DialogPtr& dialog,
                                                const std::wstring& givenPath,
                                                const TParticipantsInput& participants,
                                                int contentType) {
    auto* m = GetImpl();
    // Returns -3 without a session, -1 without a dialog or for a duplicate, and 0 once the offer
    // is recorded. So 0 does not mean that the peer has been asked yet.
    if (!m_session) return -3;
    m->MakeCurrent();
    if (!dialog) return -1;
    // The path goes through UTF-8 and back, so what is compared with earlier offers has the same
    // form as what they stored.
    const std::wstring path = W(U8(givenPath));
    // The same file cannot be offered twice in one dialog at a time, nor can a file that is still
    // being received. Finished transfers do not count, so a file may be sent again later.
    for (const auto& r : m->m_records) {
        if (r.IsFinished()) continue;
        if (r.filePath == path && r.dialog == dialog) return -1;
        if (r.transferEndType == 1 && r.savePath == path) return -1;
    }
    Record r;
    r.peerUri = dialog->GetReceiverUri();
    // This id names the transfer in the later actions of both ends and in the engine's calls and
    // reports.
    r.transferId = qzsys::uuid::generate_uuid();
    r.dialog = dialog;
    r.filePath = path;
    r.transferEndType = 0;
    r.orgName = AfterLastSlash(path);
    const std::string narrow = U8(path);
    if (contentType == TRANSFER_CONTENT_PICTURE) {
        r.fileContentType = FILE_TYPE_PICTURE;
        r.fileSize = GetFileSize(narrow);
    } else {
        struct stat st {};
        // lstat does not follow links, so a link that points to a folder is not walked as a
        // folder.
        if (::lstat(narrow.c_str(), &st) == 0) {
            r.fileContentType = S_ISDIR(st.st_mode) ? FILE_TYPE_FOLDER : FILE_TYPE_FILE;
            r.fileSize = S_ISDIR(st.st_mode) ? GetFolderSize(narrow) : GetFileSize(narrow);
        } else {
            r.fileSize = GetFileSize(narrow);
        }
    }
    // Copied before the move, which leaves the local record without usable contents.
    const std::wstring id = r.transferId;
    m->m_records.push_back(std::move(r));
    m->RaiseList();

    Record* added = m->Find(id);
    if (!added) return 0;  // a slot cancelled it already
    if (dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED) {
        const std::wstring body = m->AskBodyFor(*added);
        // Set before sending, because OnDialogStatusChanged offers records that are not marked yet
        // and could otherwise send this one a second time.
        added->isAsked = true;
        m->SendAction(dialog, body);
        return 0;
    }
    auto& cm = m_session->GetConversationManager();
    // The dialog is not established yet, so the conversation is opened and the offer waits for
    // OnDialogStatusChanged. One handle opens a conversation with one person, several a common
    // one, and none leaves the record waiting.
    if (participants.m_handles.size() == 1) {
        cm.OpenConversation(participants.m_handles.front());
    } else if (!participants.m_handles.empty()) {
        cm.OpenConversation(
            std::list<int>(participants.m_handles.begin(), participants.m_handles.end()));
    }
    return 0;
}

void CFileTransferManager::OnDialogStatusChanged(const DialogPtr& dialog,
                                                 const TDialogStatusChangedArgs& args) {
    if (!dialog) return;
    // A closed dialog carries no more actions: what is unfinished in it ends as
    // if the peer had left, which is what a one-to-one peer's BYE or leaving
    // means (the conversation closes instead of reporting a participant gone).
    if (args.m_newStatus == DIALOG_STATUS_CLOSED && args.m_oldStatus != DIALOG_STATUS_CLOSED) {
        // The contact is null because DoReceiveUserLeft goes by the dialog alone.
        DoReceiveUserLeft(dialog, nullptr);
        return;
    }
    // Waiting offers are released by the step from starting to established and by no other change
    // of status.
    if (args.m_oldStatus != DIALOG_STATUS_STARTING || args.m_newStatus != DIALOG_STATUS_ESTABLISHED)
        return;
    auto* m = GetImpl();
    // Ids are collected first because the loop below raises signals, and a slot that changes
    // m_records would break a walk over it.
    std::vector<std::wstring> waiting;
    for (const auto& r : m->m_records)
        if (r.transferEndType == 0 && !r.isAsked && r.dialog &&
            r.dialog->GetHandle() == dialog->GetHandle())
            waiting.push_back(r.transferId);
    for (const auto& id : waiting) {
        Record* r = m->Find(id);
        // Checked again for each id: while an earlier one was being offered, a slot may have
        // cancelled this one or the offer may already have gone out.
        if (!r || r->isAsked) continue;
        r->isAsked = true;
        const std::wstring body = m->AskBodyFor(*r);
        // The dialog is copied because RaiseList can run a slot that erases the record before the
        // action is sent.
        const DialogPtr target = r->dialog;
        m->RaiseList();
        m->SendAction(target, body);
    }
}

// ---------------------------------------------------------------------------
// Received INFOs

void CFileTransferManager::DoReceiveCSInfoPackage(
    const std::shared_ptr<pelq::CPelqRequest>& request, const DialogPtr& dialog,
    const ContactPtr& contact) {
    if (!request) return;
    auto& cm = m_session->GetConversationManager();
    // Answered before the body is looked at, whatever it holds.
    if (auto response = cm.CreatePelqResponse(dialog, 200, L"OK", request))
        cm.SendPelqResponse(dialog, response);
    const auto& xml = request->GetXmlBody();
    if (!xml) return;
    // Takes the first args node that is an element. Without one, or without an action attribute,
    // the request has been answered and nothing more happens.
    const qzsys::xml::CXmlNode* node = xml->FirstChild(L"args");
    while (node && !node->ToElement()) node = node->NextSibling(L"args");
    if (!node) return;
    const CXmlElement& args = *node->ToElement();
    const wchar_t* action = args.Attribute(L"action");
    if (!action) return;
    const std::wstring_view a(action);
    auto* m = GetImpl();
    if (a == L"ask") {
        // Ignored entirely while the own presence is offline.
        auto user = m->User();
        if (user && user->GetPresence().GetMainPresence() == 0) return;
        m->MakeCurrent();
        if (!dialog || !contact) return;
        // The work is done in two passes. The walk only adds records and notes their ids;
        // accepting and signalling come afterwards, since both can change the list while offers
        // are still being read.
        std::vector<std::wstring> offered;
        ForEachChildElement(args, [&](const CXmlElement& e) {
            const std::wstring id = Attr(e, L"transfer-id");
            // An offer without an id is skipped and the walk goes on, whereas the accept action
            // below stops at such a child.
            if (id.empty()) return true;
            // Just the last part of the name counts: "a/b.txt" is checked and stored as "b.txt",
            // so the sender does not choose the folder.
            const std::wstring name = AfterLastSlash(Attr(e, L"name"));
            if (!IsSafePeerName(name)) {
                ClientLogger::BizError(L"Transfer", L"offer refused: unusable name", L"");
                return true;
            }
            if (m->Find(id)) return true;  // the same offer again: one record per transfer
            Record r;
            r.peerUri = contact->GetUri()->GetRaw();
            r.transferId = id;
            r.dialog = dialog;
            r.orgName = name;
            r.fileSize = ReadU64(Attr(e, L"size"));
            r.currentRecv = 0;
            r.fileHandle = -1;
            r.transferEndType = 1;
            r.isDirect = Attr(e, L"method") == L"direct";
            // The kind comes from the name of the element itself. An unknown name still gives a
            // record, of kind none.
            const std::wstring_view kind = e.Value();
            r.fileContentType = kind == L"image"    ? FILE_TYPE_PICTURE
                                : kind == L"file"   ? FILE_TYPE_FILE
                                : kind == L"folder" ? FILE_TYPE_FOLDER
                                                    : FILE_TYPE_NONE;
            // Only pictures small enough to travel inline may do so.
            if (r.fileContentType != FILE_TYPE_PICTURE || r.fileSize >= kDirectPictureLimit)
                r.isDirect = false;
            m->RegisterLocalConfig();
            // Asks whether an earlier receive with the same name, size, peer and kind was left
            // unfinished. The target is empty because no folder has been chosen yet; AcceptFile
            // asks again with one if needed.
            const TTransferQueryInfo earlier = TransferEngine().QueryUnFinishInfo(
                L"", r.orgName, r.fileSize, r.peerUri, KindOf(r.fileContentType));
            // The earlier receive's path, size and progress replace the offered ones, so
            // AcceptFile can go on with the same file. Its stored name has to pass the same check
            // as a peer's.
            if (earlier.found) {
                r.currentRecv = earlier.transferred;
                r.filePath = earlier.path;
                r.fileSize = earlier.size;
                if (IsSafePeerName(earlier.name)) r.orgName = earlier.name;
            }
            r.isResume = earlier.found;
            m->m_records.push_back(std::move(r));
            offered.push_back(id);
            return true;
        });
        for (const auto& id : offered) {
            Record* r = m->Find(id);
            if (!r) continue;
            auto user = m->User();
            // A user is required because the folder is built from the user's internal id. Pictures
            // that do not qualify, like files and folders, are left for somebody to accept.
            if (r->fileContentType == FILE_TYPE_PICTURE && user &&
                ShouldAutoAcceptPicture(r->fileSize, m->IsBlacklisted(contact))) {
                // Kept per sender: one contact's picture never takes another's place.
                AcceptFile(persistence::GetCachePath() + user->GetInternalId() + L"/tmp/" +
                               PictureSenderFolder(r->peerUri),
                           id, true);
            } else {
                // Slots get a copy, and the pointer is not used after the signal: a slot may call
                // AcceptFile or cancel the offer at once.
                const Record copy = *r;
                ReceiveFileSignal(copy);
                m->RaiseList();
            }
        }
    } else if (a == L"accept") {
        // Starting the send.
        ForEachChildElement(args, [&](const CXmlElement& e) {
            // A child without an id ends the walk here. An id that is unknown, or that names a
            // transfer we receive, is passed over.
            const std::wstring id = Attr(e, L"transfer-id");
            if (id.empty()) return false;
            Record* r = m->FindFromPeer(id, dialog, contact);
            if (!r || r->transferEndType != 0) return true;
            // Relay servers and credential are registered anew before a send starts, so the engine
            // works with the values that hold now.
            m->InitRelayServerAddr();
            if (!r->isDirect) {
                m->RegisterLocalConfig();
                TransferEngine().SenderStartTransfer(contact->GetUri()->GetRaw(), id, r->filePath);
                return true;
            }
            // Read as it is: a missing picture is not created.
            const int fd = ::open(U8(r->filePath).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            r->fileHandle = fd;
            // Dialog and size are copied because the loop sends messages, and the record should
            // not be relied on while that happens.
            const DialogPtr target = r->dialog;
            const std::uint64_t size = r->fileSize;
            std::string chunk(kDirectChunkSize, '\0');
            std::uint64_t sent = 0;
            while (sent < size) {
                // The last read is cut to what remains: with a chunk of 1000 and a size of 2500
                // the reads ask for 1000, 1000 and 500 bytes.
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kDirectChunkSize, size - sent));
                const ssize_t n = ::read(fd, chunk.data(), want);
                // A read interrupted by a signal has moved nothing and is repeated. Any other
                // error, or a file that ends early, stops the loop.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // The offset sent along is the number of bytes before this chunk, which is why
                // sent is raised only afterwards. The chunk is cut to what was read, since a read
                // may return less than asked for.
                m->SendAction(target, BuildDirectDataBody(
                                          id, sent, chunk.substr(0, static_cast<std::size_t>(n))));
                sent += static_cast<std::uint64_t>(n);
            }
            ::close(fd);
            // Looked up again after the sending. The 0 marks the descriptor as closed, because the
            // number may soon belong to another file.
            if (Record* again = m->Find(id)) {
                again->fileHandle = 0;
                m->RaiseProgress(*again);
            }
            return true;
        });
    } else if (a == L"connection") {
        // The override file is read for each connection action, so a change to it takes effect
        // without a restart.
        const TTransferOverride methods =
            ReadTransferOverride(m->m_overrideSet ? m->m_overridePath : DefaultOverridePath());
        if (!methods.valid || !dialog || !contact) return;
        const std::wstring peer = contact->GetUri()->GetRaw();
        auto& engine = TransferEngine();
        // What the peer sent is first turned into a list of engine calls, and the switch just
        // passes them on. Connectors take candidates, a listener takes a key, and relays and
        // tunnels take a key with servers.
        for (const auto& call : ReadConnectionAction(args, methods, m->RelayText())) {
            switch (call.kind) {
                case TEngineConnectionCall::kReceiverCreateConnector:
                    engine.ReceiverCreateConnector(peer, call.candidates);
                    break;
                case TEngineConnectionCall::kSenderCreateConnector:
                    engine.SenderCreateConnector(peer, call.candidates);
                    break;
                case TEngineConnectionCall::kReceiverCreateListener:
                    engine.ReceiverCreateListener(peer, call.key);
                    break;
                case TEngineConnectionCall::kReceiverTcpRelay:
                    engine.ReceiverTcpRelay(peer, call.key, call.servers);
                    break;
                case TEngineConnectionCall::kReceiverCreateHttpTunnel:
                    engine.ReceiverCreateHttpTunnel(peer, call.key, call.servers);
                    break;
            }
        }
    } else if (a == L"direct-data") {
        const qzsys::xml::CXmlNode* first = args.FirstChild(L"data");
        while (first && !first->ToElement()) first = first->NextSibling(L"data");
        for (const auto* node = first; node; node = node->NextSibling()) {
            const CXmlElement* e = node->ToElement();
            if (!e) break;
            const std::wstring id = Attr(*e, L"transfer-id");
            Record* r = m->FindFromPeer(id, dialog, contact);
            // Inline data is taken only for a picture we receive and agreed to receive this way.
            // Other elements are skipped, and later ones in the same message still count.
            if (!r || r->transferEndType != 1 || !r->isDirect) continue;
            const auto* child = e->FirstChild();
            std::wstring text;
            // The data must be plain, non-empty text. An element as the first child means this is
            // no picture data.
            if ((child && child->ToElement()) || !e->GetElementText(text) || text.empty()) continue;
            const std::string bytes = txt::convert_from_base64_wcs(text);
            auto picture = m->m_pictures.find(id);
            // There is no open receiver before AcceptFile has made one, or when its file could not
            // be opened. The rest of the message is then ignored.
            if (picture == m->m_pictures.end() || !picture->second->IsOpen()) break;
            const auto result = picture->second->Write(ReadU64(Attr(*e, L"start")),
                                                       ReadU64(Attr(*e, L"end")), bytes);
            // After a refused or failed write the following pieces are not tried, since they would
            // continue data that is not there.
            if (result == CInlinePictureReceiver::kRefused ||
                result == CInlinePictureReceiver::kWriteFailed)
                break;
            if (result != CInlinePictureReceiver::kComplete) continue;
            // The record is completed, copied and erased before the signal. Slots therefore see
            // the finished state while the list and the picture receiver are already gone, and the
            // sender is told last.
            r->fileHandle = 0;
            r->transferStatusType = 2;
            r->currentRecv = r->fileSize;
            const Record done = *r;
            m->Erase(id);
            TransferProcessSignal(done);
            m->SendAction(done.dialog, BuildCompleteBody(id));
        }
    } else if (a == L"cancel") {
        if (!dialog || !contact) return;
        ForEachChildElement(args, [&](const CXmlElement& e) {
            const std::wstring id = Attr(e, L"transfer-id");
            if (id.empty()) return true;
            // A missing or unreadable reason reads as 0, and the cancel is carried out all the
            // same.
            const int reason = ReadInt(Attr(e, L"reason"));
            Record* r = m->FindFromPeer(id, dialog, contact);
            if (!r) return false;
            const std::wstring peer = contact->GetUri()->GetRaw();
            // The engine keeps sending and receiving apart, so the end to close depends on which
            // side of the transfer we are.
            if (r->transferEndType == 1)
                TransferEngine().ReceiverCloseTransfer(peer, id);
            else
                TransferEngine().SenderCloseTransfer(peer, id);
            // Copied and erased before the signal, so a slot that looks at the records no longer
            // finds the transfer. The final 1 says the peer ended it; our own cancels pass 0.
            const Record copy = *r;
            m->Erase(id);
            CancelTransferSignal(copy, reason, 1);
            m->RaiseList();
            return true;
        });
    }
}

// ---------------------------------------------------------------------------
// Accepting

void CFileTransferManager::AcceptFile(const std::wstring& folder, const std::wstring& transferId,
                                      bool resume) {
    auto* m = GetImpl();
    Record* r = m->Find(transferId);
    // Only an offer that arrived and was not yet taken: accepting twice would
    // start a second receive of the same transfer.
    if (!r || r->transferEndType != 1 || r->isStarted || m->m_pictures.count(transferId)) return;
    // The name was checked when the offer arrived, so it can be joined to the chosen folder
    // directly.
    std::wstring target = folder + L"/" + r->orgName;
    if (!r->isDirect) {
        m->InitRelayServerAddr();
        r = m->Find(transferId);
        if (!r) return;
        // A resumed receive goes on under the name it started with.
        const bool earlierHere = r->isResume && r->filePath.rfind(folder + L"/", 0) == 0 &&
                                 r->filePath.find(L'/', folder.size() + 1) == std::wstring::npos;
        // The earlier file counts only if it lies directly in the chosen folder. With "/d",
        // "/d/a.txt" qualifies; "/dx/a.txt" fails the prefix test, and "/d/sub/a.txt" has another
        // slash after position 3.
        if (earlierHere) {
            target = r->filePath;
            // The caller may still refuse to resume. With false the receive starts from the
            // beginning under a free name, like a new one.
            r->isResume = resume;
        } else {
            // The earlier file is elsewhere or there is none, so the engine is asked about this
            // very target. If it knows nothing, progress goes back to 0.
            const TTransferQueryInfo earlier = TransferEngine().QueryUnFinishInfo(
                target, r->orgName, r->fileSize, r->peerUri, KindOf(r->fileContentType));
            r->currentRecv = earlier.found ? earlier.transferred : 0;
            r->isResume = earlier.found;
        }
    }
    if (r->isDirect || !r->isResume) {
        // A new receive takes a name that is free now (its temporary files too),
        // so nothing the user has there is opened, cut or replaced.
        const std::string free = qzftlib::CSysHelper::FreeReceiveName(U8(target));
        // The accept is given up without a message to the peer. The record is not marked as
        // started, so the offer can be accepted again into another folder.
        if (free.empty()) {
            ClientLogger::BizError(L"Transfer", L"accept refused: no free name", target);
            return;
        }
        target = W(free);
        // A new file starts empty, so progress taken over from an earlier receive must not be
        // counted.
        r->currentRecv = 0;
    }
    if (r->isDirect) {
        // The receiver has to be in m_pictures before the accept goes out at the end, because the
        // peer may send data at once and data without an open receiver is dropped.
        auto picture = std::make_unique<CInlinePictureReceiver>();
        const bool opened = picture->Open(U8(target), r->fileSize);
        r->filePath = folder;
        r->savePath = target;
        r->fileHandle = opened ? picture->Descriptor() : 0;
        m->m_pictures[transferId] = std::move(picture);
    } else {
        TTransferQueryInfo info;
        // These values tell the engine where to go on. If 300 of 1000 bytes are already there,
        // found is true, transferred is 300 and size is 1000.
        info.found = r->isResume;
        info.size = r->fileSize;
        info.transferred = r->currentRecv;
        info.name = W(U8(r->orgName));
        info.path = W(U8(target));
        info.peer = r->peerUri;
        info.kind = KindOf(r->fileContentType);
        r->savePath = target;
        r->filePath = folder;
        // Set before the list is raised, so a slot that calls AcceptFile again for this transfer
        // is turned away.
        r->isStarted = true;
        // Copied because a slot of RaiseList may erase the record before the engine is called.
        const std::wstring peer = r->peerUri;
        m->RaiseList();
        m->RegisterLocalConfig();
        // The engine is set to receive before the peer hears of the accept, so it is ready when
        // the sender starts.
        TransferEngine().ReceiverStartTransfer(peer, transferId, info);
        r = m->Find(transferId);
        if (!r) return;  // a slot cancelled it meanwhile
    }
    // Both ways end here: this message makes the peer begin to send, inline or through its engine.
    m->SendAction(r->dialog, BuildAcceptBody(transferId));
}

// ---------------------------------------------------------------------------
// Cancelling

void CFileTransferManager::CancelTransfer(const std::vector<std::wstring>& transferIds,
                                          int reason) {
    auto* m = GetImpl();
    auto& engine = TransferEngine();
    // Going offline ends every record, and the ids passed in are not read. Peers get no message in
    // this case.
    if (reason == TransferCancelCode_OffLine) {
        int closed = 0;
        for (const auto& r : m->m_records) {
            if (r.IsFinished()) continue;
            // Both ends are closed without looking at which one this record is, here as in the
            // branch below.
            engine.SenderCloseTransfer(r.peerUri, r.transferId);
            engine.ReceiverCloseTransfer(r.peerUri, r.transferId);
            ++closed;
        }
        m->m_records.clear();
        m->m_pictures.clear();
        // Slots get a single signal with an empty record for the whole sign-out, and none if
        // nothing was still running. The lists are already empty by then.
        if (closed > 0) CancelTransferSignal(Record(), TransferCancelCode_OffLine, 0);
    } else {
        for (const auto& id : transferIds) {
            Record* r = m->Find(id);
            if (!r) continue;
            engine.SenderCloseTransfer(r->peerUri, id);
            engine.ReceiverCloseTransfer(r->peerUri, id);
            // The copy outlives the erase and supplies the dialog and the data for the signal.
            const Record copy = *r;
            m->Erase(id);
            // Cancelling a finished transfer merely takes it off the list: the peer is not told
            // and no cancel signal is raised.
            if (copy.IsFinished()) continue;
            // A peer that has left cannot read a message, so none is sent. The 1 marks the end as
            // coming from the other side.
            if (reason == TransferCancelCode_PeerOffLine) {
                CancelTransferSignal(copy, reason, 1);
            } else {
                // Always told, whichever session receives the engine's reports:
                // otherwise the peer waits for a transfer that will never come.
                m->SendAction(copy.dialog, BuildCancelBody(id, reason));
                CancelTransferSignal(copy, reason, 0);
            }
        }
    }
    m->RaiseList();
}

void CFileTransferManager::CancelTransferByDialog(int dialogHandle, int reason) {
    // The ids are copied because CancelTransfer erases from the vector this loop walks.
    std::vector<std::wstring> ids;
    for (const auto& r : GetImpl()->m_records)
        if (r.dialog && r.dialog->GetHandle() == dialogHandle) ids.push_back(r.transferId);
    CancelTransfer(ids, reason);
}

void CFileTransferManager::DoReceiveUserLeft(const DialogPtr& dialog, const ContactPtr&) {
    if (!dialog) return;
    std::vector<std::wstring> ids;
    for (const auto& r : GetImpl()->m_records)
        if (!r.IsFinished() && r.dialog && r.dialog->GetHandle() == dialog->GetHandle())
            ids.push_back(r.transferId);
    // Not called with an empty list, as it would still raise the list signal. Finished transfers
    // in the dialog were left out above and stay on the list.
    if (!ids.empty()) CancelTransfer(ids, TransferCancelCode_PeerOffLine);
}

void CFileTransferManager::ClearAllCompleteTask() {
    auto* m = GetImpl();
    std::vector<std::wstring> finished;
    for (const auto& r : m->m_records)
        if (r.IsFinished()) finished.push_back(r.transferId);
    // Erased in a second loop, since erasing inside the walk over m_records would make its
    // iterators invalid.
    for (const auto& id : finished) m->Erase(id);
    m->RaiseList();
}

bool CFileTransferManager::HaveUnFinishedTransfer(const DialogPtr& dialog) const {
    if (!dialog) return false;
    for (const auto& r : GetImpl()->m_records)
        if (!r.IsFinished() && r.dialog && r.dialog->GetHandle() == dialog->GetHandle())
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Connection material

void CFileTransferManager::AskListenning(bool out, const std::wstring& peer,
                                         const TConnectionExchange& exchange) {
    // An exchange may hold any mix of listen request, candidates and relay keys. This method and
    // the three after it each send their own part and do nothing when it is absent.
    if (!exchange.listenPlease) return;
    auto* m = GetImpl();
    m->SendAction(m->DialogOfPeer(peer), BuildListenPleaseBody(exchange.listenPlease->upnp,
                                                               exchange.listenPlease->key, out));
}

void CFileTransferManager::CreateDirectConnection(bool out, const std::wstring& peer,
                                                  const TConnectionExchange& exchange) {
    if (exchange.candidates.empty()) return;
    auto* m = GetImpl();
    // The flag tells the peer which role these candidates belong to: true when we offer the file,
    // false when we receive it.
    m->SendAction(m->DialogOfPeer(peer), BuildListenBody(exchange.candidates, out));
}

void CFileTransferManager::CreateTcpRelay(const std::wstring& peer,
                                          const TConnectionExchange& exchange) {
    if (!exchange.tcpRelayKey) return;
    auto* m = GetImpl();
    // Our own relay servers travel with the key, so the peer learns where to connect as well as
    // what to present.
    m->SendAction(m->DialogOfPeer(peer), BuildTsBody(m->RelayText(), *exchange.tcpRelayKey));
}

void CFileTransferManager::CreateHttpRelay(const std::wstring& peer,
                                           const TConnectionExchange& exchange) {
    if (!exchange.httpRelayKey) return;
    auto* m = GetImpl();
    m->SendAction(m->DialogOfPeer(peer), BuildTsHttpBody(m->RelayText(), *exchange.httpRelayKey));
}

// ---------------------------------------------------------------------------
// Engine reports

namespace {

// To the session that has a transfer with the peer: the engine is the process's,
// shared by every signed-in account.
void Queue(const std::wstring& peer, std::function<void(CFileTransferManager&)> apply) {
    // The first function does the work on the session it is handed; the second says whether a
    // session has a record with this peer. Both hold copies, so they do not depend on the
    // reporting call's arguments.
    CTransferReportRouter::Instance().Post(
        [apply = std::move(apply)](CSession* session) { apply(session->GetFileTransferManager()); },
        [peer](CSession* session) {
            for (const auto& r : session->GetFileTransferManager().GetRecords())
                if (r.peerUri == peer) return true;
            return false;
        });
}

}  // namespace

void CFileTransferManager::SenderStatusChanged(const std::wstring& peer,
                                               const std::wstring& transferId,
                                               const TTransferStatus& status) {
    Queue(peer, [transferId, status](CFileTransferManager& m) {
        // The flag says which end reported. ApplyStatus uses it to ignore a report that does not
        // fit the direction of the record.
        m.ApplyStatus(true, transferId, status);
    });
}

void CFileTransferManager::RecieverStatusChanged(const std::wstring& peer,
                                                 const std::wstring& transferId,
                                                 const TTransferStatus& status) {
    Queue(peer, [transferId, status](CFileTransferManager& m) {
        m.ApplyStatus(false, transferId, status);
    });
}

void CFileTransferManager::SenderTransferConnectionExchange(const std::wstring& peer,
                                                            const TConnectionExchange& exchange) {
    // Here the peer is passed on as well, because connection material is sent to the peer's
    // current dialog and not to one transfer's.
    Queue(peer, [peer, exchange](CFileTransferManager& m) {
        m.ApplyConnectionExchange(true, peer, exchange);
    });
}

void CFileTransferManager::ReceiverTransferConnectionExchange(const std::wstring& peer,
                                                              const TConnectionExchange& exchange) {
    Queue(peer, [peer, exchange](CFileTransferManager& m) {
        m.ApplyConnectionExchange(false, peer, exchange);
    });
}

void CFileTransferManager::SenderStatusError(const std::wstring& peer,
                                             const std::wstring& transferId) {
    Queue(peer, [transferId](CFileTransferManager& m) {
        // An engine error ends the transfer like a cancel of our own, so the peer is told as well
        // and does not go on waiting.
        m.CancelTransfer({transferId}, TransferCancelCode_Unknown);
    });
}

void CFileTransferManager::ReceiverStatusError(const std::wstring& peer,
                                               const std::wstring& transferId) {
    Queue(peer, [transferId](CFileTransferManager& m) {
        m.CancelTransfer({transferId}, TransferCancelCode_Unknown);
    });
}

// A failed connection attempt ends nothing by itself; a transfer is given up through
// ReceiverStatusError.
void CFileTransferManager::ReceiverConnectionFail(const std::wstring&, const std::wstring&) {}

void CFileTransferManager::SessionStatistics() {}

void CFileTransferManager::ApplyStatus(bool offering, const std::wstring& transferId,
                                       const TTransferStatus& status) {
    auto* m = GetImpl();
    Record* r = m->Find(transferId);
    // A sender's report is about our offer, a receiver's about an offer we took.
    if (!r || r->transferEndType != (offering ? 0 : 1)) return;
    if (offering) {
        // The engine reports totals, and the difference is stored beside them. The sender's total
        // may fall: 500 to 800 gives 300, while 800 to 200 gives 0, because an unsigned
        // subtraction would wrap.
        r->deltaRecv = status.bytes > r->currentRecv ? status.bytes - r->currentRecv : 0;
        r->currentRecv = status.bytes;
    } else {
        // The receiver's total does not go back: a report of 200 after 800 leaves 800 with a
        // difference of 0, and the 200 is kept in lastRecv alone.
        if (status.bytes > r->currentRecv) {
            r->deltaRecv = status.bytes - r->currentRecv;
            r->currentRecv = status.bytes;
        } else {
            r->deltaRecv = 0;
        }
        r->lastRecv = status.bytes;
    }
    // Must be worked out before the new status is stored below. A repeated report of the end then
    // finds the record finished and writes no second history entry.
    const bool finishing = status.type == 2 && !r->IsFinished();
    const bool picture = r->fileContentType == FILE_TYPE_PICTURE;
    if (finishing && !picture) m->SaveHistory(*r, offering);
    // Pictures report their end but no progress on the way, and their status stays unchanged until
    // then. Files and folders signal each report.
    if (!picture || finishing) {
        r->transferStatusType = status.type;
        m->RaiseProgress(*r);
    }
}

void CFileTransferManager::ApplyConnectionExchange(bool offering, const std::wstring& peer,
                                                   const TConnectionExchange& exchange) {
    // The receiving end answers with its candidates alone. The offering end goes through the four
    // parts in turn, from the listen request and direct candidates to the TCP and HTTP relays.
    if (!offering) {
        CreateDirectConnection(false, peer, exchange);
        return;
    }
    AskListenning(true, peer, exchange);
    CreateDirectConnection(true, peer, exchange);
    CreateTcpRelay(peer, exchange);
    CreateHttpRelay(peer, exchange);
}

// ---------------------------------------------------------------------------
// Sizes

std::uint64_t GetFileSize(const std::string& path) {
    struct stat st {};
    // Failure gives the largest 64-bit value, so it differs from an empty file's 0. A picture
    // whose size cannot be read is thereby not below the inline limit either.
    if (::lstat(path.c_str(), &st) != 0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

std::uint64_t SearchFolder(const std::string& folder, int depth) {
    // A folder that cannot be opened counts as 0 and does not stop the sum of the others.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::uint64_t sum = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = folder + "/" + name;
        struct stat st {};
        // An entry may vanish between listing and this call, and is then left out. Links are not
        // followed, so one that points back to a parent cannot cause an endless walk.
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            // The folder view file that macOS writes is not counted as content.
            if (name != ".DS_Store") sum += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && depth < 256) {
            // Each level keeps its directory open while it goes down, so the depth is limited. The
            // walk starts at 0 and does not enter folders below level 256.
            sum += SearchFolder(full, depth + 1);
        }
    }
    ::closedir(dir);
    return sum;
}

}  // namespace

// Sums regular files through all levels the walk reaches. Unlike GetFileSize, it gives 0 for a
// path it cannot open.
std::uint64_t GetFolderSize(const std::string& path) { return SearchFolder(path, 0); }

}  // namespace qzbiz
