#include "qzbiz/share/FileShareManager.h"

#include <algorithm>
#include <boost/signals2/connection.hpp>
#include <cstring>
#include <list>
#include <map>
#include <vector>

#include "qhlib/History.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/share/FileSession.h"
#include "qzbiz/share/FileShareFiles.h"
#include "qzbiz/share/P2PTransport.h"
#include "qzbiz/share/ShareContentMessages.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlElement;
namespace msg = sharemsg;

namespace {

using SessionPtr = std::shared_ptr<CFileSession>;
using SenderPtr = std::shared_ptr<CFileSenderSession>;
using ReceiverPtr = std::shared_ptr<CFileReceiverSession>;

pelq::CPelqMessage::HeaderPtr Header(const wchar_t* name, const std::wstring& value) {
    return std::make_shared<pelq::CPelqHeader>(name, value);
}

std::wstring Upper(std::wstring text) {
    qzsys::txtutil::wcs_make_upper(text);
    return text;
}

std::wstring UriId(const std::wstring& raw) {
    COrvUri uri;
    return uri.Parse(raw) ? uri.GetId() : std::wstring();
}

std::wstring ContactRaw(const std::shared_ptr<CContact>& contact) {
    return contact && contact->GetUri() ? contact->GetUri()->GetRaw() : std::wstring();
}

std::wstring ContactId(const std::shared_ptr<CContact>& contact) {
    return contact && contact->GetUri() ? contact->GetUri()->GetId() : std::wstring();
}

// The dialog's "To" for requests of a share: none on an established conversation server.
void AddDialogTo(pelq::CPelqRequest& request, const std::shared_ptr<CImDialog>& dialog) {
    const std::wstring to = dialog->GetReceiverUri();
    if (to.empty()) return;
    if (dialog->UseCSServer() && dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED) return;
    request.AddHeader(Header(L"T", to));
}

const wchar_t* const kSentText = L"\u60A8\u53D1\u9001\u4E86\u6587\u4EF6{0}";
const wchar_t* const kReceivedText = L"\u60A8\u63A5\u6536\u4E86\u6587\u4EF6{0}";
const wchar_t* const kSendFailedText = L"{0}\u53D1\u9001\u5931\u8D25";
const wchar_t* const kReceiveFailedText = L"{0}\u63A5\u6536\u5931\u8D25";

}  // namespace

class CFileShareManagerImpl : public biz_manager_impl_base<CFileShareManager>,
                              public IP2PTransportHost {
public:
    using DialogPtr = std::shared_ptr<CImDialog>;
    using ContactPtr = std::shared_ptr<CContact>;
    using Downlink = pelq::TDownlinkPelqPackage;

    using biz_manager_impl_base::biz_manager_impl_base;

    ~CFileShareManagerImpl() override {
        *m_alive = false;
        CancelEverything();
    }

    // ---- IP2PTransportHost -----------------------------------------------------------------

    void QueueMain(std::function<void()> fn) override {
        m_session->GetFuncDispatcher().QueueFunction(std::move(fn));
    }
    void QueueTimer(std::function<void()> fn, std::chrono::milliseconds after) override {
        m_session->GetTimerAdapter().QueueTimerFunc(std::move(fn), after, false);
    }
    std::uint32_t GetShareContentType() const override {
        return CFramework::Instance()
            .GetGlobalConfigManager()
            .GetLocalConfiguration()
            .GetShareContentType();
    }

    // ---- Lifecycle --------------------------------------------------------------------------

    void Initialize() {
        if (m_dialogSlot.connected()) return;
        m_dialogSlot = Conversations().GetDialogStatusChangedSignal().connect(
            [this](const DialogPtr& dialog, const TDialogStatusChangedArgs& args) {
                OnDialogStatusChanged(dialog, args);
            });
    }

    // Sign-out: nothing of a share may go on without the session that carries it.
    void Clear() {
        m_dialogSlot.disconnect();
        m_waiting.clear();
        CancelEverything();
    }

    void CancelEverything() {
        auto sessions = std::move(m_sessions);
        m_sessions.clear();
        for (auto& s : sessions) s->Cancel();
        auto transports = std::move(m_transports);
        m_transports.clear();
        for (auto& [id, t] : transports) t->Close();
    }

    void OnDialogStatusChanged(const DialogPtr& dialog, const TDialogStatusChangedArgs& args) {
        if (!dialog) return;
        if (!m_waiting.empty() && args.m_oldStatus == DIALOG_STATUS_STARTING &&
            args.m_newStatus == DIALOG_STATUS_ESTABLISHED) {
            for (auto it = m_waiting.size(); it-- > 0;) {
                if (it >= m_waiting.size() || m_waiting[it].first != dialog->GetHandle()) continue;
                auto fn = std::move(m_waiting[it].second);
                m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(it));
                fn();
            }
        }
        const bool startFailed = args.m_oldStatus == DIALOG_STATUS_STARTING &&
                                 args.m_newStatus != DIALOG_STATUS_ESTABLISHED;
        if (args.m_newStatus == DIALOG_STATUS_CLOSED || startFailed) {
            // What waited for this dialog to come up can never go now; a later start is a new
            // attempt that the user offers again.
            m_waiting.erase(
                std::remove_if(m_waiting.begin(), m_waiting.end(),
                               [&](const auto& e) { return e.first == dialog->GetHandle(); }),
                m_waiting.end());
            if (args.m_oldStatus == DIALOG_STATUS_ESTABLISHED)
                CancelAllFileShareContent(dialog, true, true);
        }
    }

    // ---- Sending in a dialog ----------------------------------------------------------------

    CConversationManager& Conversations() { return m_session->GetConversationManager(); }

    pelq::PelqRequestPtr NewRequest(const DialogPtr& dialog, const wchar_t* method,
                                    std::int64_t callId) {
        return Conversations().CreatePelqRequest(dialog, method, static_cast<int>(callId),
                                                 dialog->GetNextCSeq());
    }

    // A cancel of share `id` addressed to `to` (no addressee when empty). Built even where the
    // caller then does not send it: the dialog's sequence number moves on either way.
    pelq::PelqRequestPtr NewCancelRequest(const DialogPtr& dialog, std::int64_t callId,
                                          const std::wstring& to, const std::wstring& id,
                                          const std::wstring& downloadUrl,
                                          const std::wstring& reason) {
        auto request = NewRequest(dialog, L"IN", callId);
        if (!request) return request;
        if (!to.empty()) request->AddHeader(Header(L"T", to));
        request->SetBody(msg::BuildCancelBody(id, downloadUrl, reason));
        return request;
    }

    void SendPelqRequest(const DialogPtr& dialog, const pelq::PelqRequestPtr& request,
                         pelq::PelqCallback completion) {
        if (dialog && request && !dialog->IsConversationEmpty()) {
            Conversations().SendPelqRequest(dialog, request, std::move(completion));
            return;
        }
        if (completion) {
            pelq::TUplinkPelqPackage failed;
            failed.type = pelq::eUplinkFailed;
            failed.request = request;
            failed.response = std::make_shared<pelq::CPelqResponse>();
            completion(failed);
        }
    }

    pelq::PelqResponsePtr CreatePelqResponse(const DialogPtr& dialog, const Downlink& package) {
        return Conversations().CreatePelqResponse(dialog, 200, L"OK", package.request);
    }

    void SendPelqResponse(const DialogPtr& dialog, const pelq::PelqResponsePtr& response) {
        if (!dialog || dialog->IsConversationEmpty() || !response) return;
        Conversations().SendPelqResponse(dialog, response);
    }

    void Answer(const DialogPtr& dialog, const Downlink& package, const std::wstring& body = {}) {
        auto response = CreatePelqResponse(dialog, package);
        if (!response) return;
        if (!body.empty()) response->SetBody(body);
        SendPelqResponse(dialog, response);
    }

    // A completion bound to the manager's life: a late outcome after the manager went is dropped.
    template <typename Fn>
    pelq::PelqCallback Bind(Fn fn) {
        std::weak_ptr<bool> alive = m_alive;
        return [alive, fn = std::move(fn)](const pelq::TUplinkPelqPackage& outcome) mutable {
            if (auto a = alive.lock(); a && *a) fn(outcome);
        };
    }

    // ---- Lookups ------------------------------------------------------------------------------

    template <typename T>
    std::shared_ptr<T> Find(int type, const std::wstring& id, bool remove) {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if ((*it)->GetFileSessionType() != type) continue;
            if ((*it)->GetFileShareInfo().m_shareContentId != id) continue;
            auto found = std::static_pointer_cast<T>(*it);
            if (remove) m_sessions.erase(it);
            return found;
        }
        return nullptr;
    }
    SenderPtr GetFileSenderSession(const std::wstring& id, bool remove) {
        return Find<CFileSenderSession>(0, id, remove);
    }
    ReceiverPtr GetFileReceiverSession(const std::wstring& id, bool remove) {
        return Find<CFileReceiverSession>(1, id, remove);
    }
    SenderPtr GetFileSenderSessionByUrl(const std::wstring& url) {
        for (auto& s : m_sessions)
            if (s->GetFileSessionType() == 0 && s->GetFileShareInfo().m_downloadUrl == url)
                return std::static_pointer_cast<CFileSenderSession>(s);
        return nullptr;
    }
    void RemoveSession(const SessionPtr& session) { m_sessions.remove(session); }

    static bool SameDialog(const SessionPtr& s, const DialogPtr& dialog) {
        const auto d = s->GetDialog();
        if (!d || !dialog) return false;
        return d == dialog || (d->GetCallID() != 0 && d->GetCallID() == dialog->GetCallID());
    }

    // The peer's own sender share: matched by id, else by download address, and then only when
    // it belongs to the dialog the request came in and was offered to whoever sent it.
    SenderPtr FindPeerSender(const std::wstring& id, const std::wstring& url,
                             const DialogPtr& dialog, const ContactPtr& contact) {
        SenderPtr s = GetFileSenderSession(id, false);
        if (!s && !url.empty()) s = GetFileSenderSessionByUrl(url);
        if (!s || !SameDialog(s, dialog)) return nullptr;
        if (contact) {
            const auto info = s->GetFileShareInfo();
            const std::wstring who = ContactId(contact);
            if (who != info.m_peerId &&
                std::find(info.m_receiverIds.begin(), info.m_receiverIds.end(), who) ==
                    info.m_receiverIds.end())
                return nullptr;
        }
        return s;
    }

    ReceiverPtr FindPeerReceiver(const std::wstring& id, const DialogPtr& dialog,
                                 const ContactPtr& contact) {
        ReceiverPtr r = GetFileReceiverSession(id, false);
        if (!r || !SameDialog(r, dialog)) return nullptr;
        if (contact) {
            const auto info = r->GetFileShareInfo();
            const std::wstring who = ContactId(contact);
            if (who != info.m_peerId && who != ContactId(r->GetFileShareSender())) return nullptr;
        }
        return r;
    }

    std::shared_ptr<CP2PTransport> GetP2PTransportPtr(std::int64_t callId) const {
        auto it = m_transports.find(callId);
        return it == m_transports.end() ? nullptr : it->second;
    }

    std::shared_ptr<CP2PTransport> ObtainTransport(std::int64_t callId) {
        if (auto t = GetP2PTransportPtr(callId)) return t;
        auto t = std::make_shared<CP2PTransport>(this);
        std::weak_ptr<bool> alive = m_alive;
        auto guard = [alive] { return alive.lock() && *alive.lock(); };
        t->GetStartTryTcpRelayChannelEvent().connect(
            [this, guard](std::int64_t id, const std::wstring& text) {
                if (guard()) OnStartTryTcpRelayChannel(id, text);
            });
        t->GetConvertToHttpRelayChannelEvent().connect(
            [this, guard](std::int64_t id, const std::vector<std::wstring>& ids) {
                if (guard()) OnConvertToHttpRelayChannel(id, ids);
            });
        t->GetTransportClosedEvent().connect([this, guard](std::int64_t id) {
            if (guard()) OnP2PTransportClosed(id);
        });
        m_transports[callId] = t;
        return t;
    }

    // Removes a share from its dialog's transport and forgets a transport that closed with it.
    void RemoveFromTransport(std::int64_t callId, const std::wstring& id) {
        auto t = GetP2PTransportPtr(callId);
        if (!t) return;
        t->RemoveShareContent(id);
        if (t->GetState(true) == CP2PTransport::StateClosed) m_transports.erase(callId);
    }

    // A session's event record with the receiving side's sender filled in, which the signal's
    // peer and the history's sender are taken from.
    static CFileShareEventArgs Event(const SessionPtr& s, CFileShareEventArgs::EEventType type,
                                     const std::wstring& text = L"") {
        auto args = s->GetDefaultFileShareEventArgs(type, text);
        if (s->GetFileSessionType() == 1 && !args.m_sender)
            args.m_sender = std::static_pointer_cast<CFileReceiverSession>(s)->GetFileShareSender();
        return args;
    }

    // ---- The signal ---------------------------------------------------------------------------

    void Raise(const CFileShareEventArgs& args, int status = 0, int reason = -1,
               const ContactPtr& peer = nullptr) {
        auto record = GetSignalParam(args);
        if (status) record.m_status = status;
        if (reason >= 0) record.m_reason = reason;
        if (peer) record.m_peerUserId = peer->GetHandle();
        m_signal(record);
    }

    // ---- Session events (what a file session reports) ----------------------------------------

    void OnFileSessionEvent(const CFileShareEventArgs& args) {
        const std::wstring id = args.m_shareInfo.m_shareContentId;
        if (args.m_shareInfo.m_isSender) {
            auto s = GetFileSenderSession(id, false);
            if (!s) return;
            if (args.m_eventType == CFileShareEventArgs::EventUploadReady) {
                if ((s->IsSendToMobile() && args.m_shareInfo.m_wapPush) || s->IsSendToSelf()) {
                    Raise(args, 4);
                    AsyncSendWapPushMessage(args);
                } else {
                    AsyncSendHttpRelayInfoMessage(args);
                }
                return;
            }
            Raise(args);
            if (args.m_eventType == CFileShareEventArgs::EventSent) {
                s->Cancel();
                GetFileSenderSession(id, true);
                SaveFileTransMessage(args, true);
            } else if (args.m_eventType == CFileShareEventArgs::EventFailed) {
                CancelContentSending(id, false, L"");
            }
            return;
        }
        auto r = GetFileReceiverSession(id, false);
        if (!r || args.m_eventType == CFileShareEventArgs::EventStarted) return;
        CFileShareEventArgs filled = args;
        if (!filled.m_sender) filled.m_sender = r->GetFileShareSender();
        OnReceiverEvent(r, filled);
    }

    void OnReceiverEvent(const ReceiverPtr& r, const CFileShareEventArgs& args) {
        const std::wstring id = args.m_shareInfo.m_shareContentId;
        (void)r;
        Raise(args);
        if (args.m_eventType == CFileShareEventArgs::EventReceived) {
            AsyncSendCompleteMessage(args);
            SaveFileTransMessage(args, false);
        } else if (args.m_eventType == CFileShareEventArgs::EventFailed) {
            CancelContentReceiving(id, false, L"");
        }
    }

    void AsyncSendCompleteMessage(const CFileShareEventArgs& args) {
        const std::wstring id = args.m_shareInfo.m_shareContentId;
        auto r = GetFileReceiverSession(id, false);
        if (!r) return;
        const auto info = r->GetFileShareInfo();
        const auto dialog = args.m_dialog ? args.m_dialog : r->GetDialog();
        if (dialog) {
            auto request = NewRequest(dialog, L"IN", static_cast<std::int32_t>(info.m_callId));
            if (request) {
                if (!info.m_isSender) {
                    const auto sender = args.m_sender ? args.m_sender : r->GetFileShareSender();
                    if (!ContactRaw(sender).empty())
                        request->AddHeader(Header(L"T", ContactRaw(sender)));
                } else {
                    AddDialogTo(*request, dialog);
                }
                request->SetBody(msg::BuildCompleteBody(id, info.m_downloadUrl));
                SendPelqRequest(dialog, request, [](const pelq::TUplinkPelqPackage&) {});
            }
        }
        r->Cancel();
        RemoveFromTransport(info.m_callId, id);
        GetFileReceiverSession(id, true);
    }

    void AsyncSendHttpRelayInfoMessage(const CFileShareEventArgs& args) {
        const std::wstring id = args.m_shareInfo.m_shareContentId;
        auto s = GetFileSenderSession(id, false);
        if (!s) return;
        const auto dialog = args.m_dialog ? args.m_dialog : s->GetDialog();
        if (!dialog) return;
        const auto info = s->GetFileShareInfo();
        if (GetP2PTransportPtr(info.m_callId)) RemoveFromTransport(info.m_callId, id);
        if (auto request = NewRequest(dialog, L"IN", info.m_callId)) {
            const std::wstring to = dialog->GetReceiverUri();
            if (Upper(to).rfind(L"SIP:TG", 0) == 0) request->AddHeader(Header(L"T", to));
            msg::THttpRelayInfo how;
            how.blockMode = s->IsBlockMode();
            how.directSendImage =
                info.m_directSendImage == 1 && dialog->GetMessageContentType() == 1;
            request->SetBody(msg::BuildHttpRelayInfoBody(info, how));
            SendPelqRequest(dialog, request, [](const pelq::TUplinkPelqPackage&) {});
        }
        if (info.m_multiReceiver || s->IsBlockMode()) {
            s->Cancel();
            auto done = Event(s, CFileShareEventArgs::EventSent);
            Raise(done);
            SaveFileTransMessage(done, true);
            // The receivers fetch the file from the store; the share stays findable a while for
            // their completes.
            std::weak_ptr<bool> alive = m_alive;
            m_session->GetTimerAdapter().QueueTimerFunc(
                [this, alive, id] {
                    if (auto a = alive.lock(); a && *a) OnDelayRemoveFileSession(id);
                },
                std::chrono::seconds(600), false);
        }
    }

    void AsyncSendWapPushMessage(const CFileShareEventArgs& args) {
        const std::wstring id = args.m_shareInfo.m_shareContentId;
        auto s = GetFileSenderSession(id, false);
        if (!s) return;
        s->Cancel();
        const auto info = s->GetFileShareInfo();
        const auto dialog = args.m_dialog ? args.m_dialog : s->GetDialog();
        std::vector<std::wstring> to;
        if (s->IsSendToSelf()) {
            if (auto user = m_session->GetUserManager().GetCurrentUser())
                if (user->GetUri()) to.push_back(user->GetUri()->GetRaw());
        } else if (s->IsSendToMulti() && dialog) {
            for (const auto& p : dialog->GetParticipants()) to.push_back(ContactRaw(p));
        } else if (dialog) {
            to.push_back(dialog->GetReceiverUri());
        }
        auto& sap = m_session->GetSapManager();
        bool sent = false;
        for (const auto& address : to) {
            if (address.empty()) continue;
            auto request = sap.CreatePelqRequest(L"M");
            if (!request) continue;
            request->AddHeader(Header(L"T", address));
            request->AddHeader(Header(L"N", L"ShareContent"));
            request->SetBody(msg::BuildWapPushBody(info));
            sap.SendPackage(request, Bind([this, id](const pelq::TUplinkPelqPackage&) {
                                OnAsyncSendWapPushMessageCallback(id);
                            }));
            sent = true;
        }
        if (!sent) OnAsyncSendWapPushMessageCallback(id);
    }

    void OnAsyncSendWapPushMessageCallback(const std::wstring& id) {
        GetFileSenderSession(id, true);
    }

    void CancelContentSending(const std::wstring& id, bool, const std::wstring& reason) {
        auto s = GetFileSenderSession(id, true);
        if (!s) return;
        s->Cancel();
        auto ev = Event(s, CFileShareEventArgs::EventFailed, reason);
        const auto info = s->GetFileShareInfo();
        RemoveFromTransport(info.m_callId, id);
        const auto dialog = s->GetDialog();
        if (!s->IsBlockMode() && dialog) {
            if (auto request = NewCancelRequest(dialog, info.m_callId, dialog->GetReceiverUri(), id,
                                                info.m_downloadUrl, reason))
                SendPelqRequest(dialog, request, nullptr);
        }
        SaveFileTransMessage(ev, true);
    }

    void CancelContentReceiving(const std::wstring& id, bool, const std::wstring& reason) {
        auto r = GetFileReceiverSession(id, true);
        if (!r) return;
        r->Cancel();
        auto ev = Event(r, CFileShareEventArgs::EventFailed, reason);
        const auto info = r->GetFileShareInfo();
        RemoveFromTransport(info.m_callId, id);
        const auto dialog = r->GetDialog();
        if (dialog) {
            if (auto request =
                    NewCancelRequest(dialog, info.m_callId, ContactRaw(r->GetFileShareSender()), id,
                                     info.m_downloadUrl, reason))
                SendPelqRequest(dialog, request, nullptr);
        }
        SaveFileTransMessage(ev, false);
    }

    void CancelAllFileShareContent(const DialogPtr& dialog, bool sendCancel, bool closeTransport) {
        if (!dialog) return;
        const std::int64_t callId = dialog->GetCallID();
        if (auto t = GetP2PTransportPtr(callId); t && closeTransport) t->Close();
        // Keeping the transport open still ends the shares: a cancel that cancels nothing would
        // leave the user's files running unseen.
        std::vector<SessionPtr> mine;
        for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
            if (SameDialog(*it, dialog)) mine.push_back(*it);
        for (const auto& s : mine) {
            const auto info = s->GetFileShareInfo();
            if (sendCancel) {
                const bool sending = s->GetFileSessionType() == 0;
                const std::wstring to =
                    sending ? dialog->GetReceiverUri()
                            : ContactRaw(std::static_pointer_cast<CFileReceiverSession>(s)
                                             ->GetFileShareSender());
                if (auto request = NewCancelRequest(dialog, callId, to, info.m_shareContentId,
                                                    info.m_downloadUrl, L"cancel");
                    request && !(sending && info.m_multiReceiver))
                    SendPelqRequest(dialog, request, nullptr);
                if (!(sending && dialog->IsMulti() && info.m_completedSize == info.m_fileSize)) {
                    _QzFileTransferArgs record;
                    record.m_shareContentId = info.m_shareContentId.c_str();
                    record.m_dialogHandle = dialog->GetHandle();
                    const auto& ps = dialog->GetParticipants();
                    record.m_peerUserId =
                        ps.size() == 1 && ps.front() ? ps.front()->GetHandle() : 0;
                    record.m_status = 3;
                    m_signal(record);
                }
            }
            s->Cancel();
            RemoveSession(s);
        }
        if (!closeTransport)
            for (const auto& s : mine)
                RemoveFromTransport(callId, s->GetFileShareInfo().m_shareContentId);
    }

    void OnDelayRemoveFileSession(const std::wstring& id) {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if ((*it)->GetFileShareInfo().m_shareContentId == id) {
                m_sessions.erase(it);
                return;
            }
    }

    void SaveFileTransMessage(const CFileShareEventArgs& args, bool sending) {
        const auto type = args.m_eventType;
        const bool imageExist = args.m_reasonText == L"image-exist";
        int kind = 0;
        const wchar_t* text = nullptr;
        if (type == CFileShareEventArgs::EventSent ||
            (type == CFileShareEventArgs::EventPeerCancelled && imageExist)) {
            kind = 1, text = kSentText;
        } else if (type == CFileShareEventArgs::EventReceived ||
                   (type == CFileShareEventArgs::EventFailed && imageExist)) {
            kind = 3, text = kReceivedText;
        } else if (type == CFileShareEventArgs::EventFailed ||
                   type == CFileShareEventArgs::EventPeerCancelled) {
            kind = sending ? 2 : 4, text = sending ? kSendFailedText : kReceiveFailedText;
        } else {
            return;
        }
        const auto& dialog = args.m_dialog;
        if (!dialog) return;
        auto user = m_session->GetUserManager().GetCurrentUser();
        if (!user) return;
        std::shared_ptr<CParticipant> sender = kind == 1 || kind == 2
                                                   ? std::shared_ptr<CParticipant>(user)
                                                   : std::shared_ptr<CParticipant>(args.m_sender);
        if (!sender) sender = user;
        std::wstring extend = args.m_shareInfo.m_localPath;
        if (!sending) {
            if (!extend.empty() && extend.back() != L'/') extend += L"/";
            extend += args.m_shareInfo.m_fileName;
        }
        std::vector<std::shared_ptr<CParticipant>> receivers;
        if (dialog->IsMulti()) {
            for (const auto& p : dialog->GetParticipants()) receivers.push_back(p);
        } else if (sending) {
            CContactCollection* list = m_session->GetContactManager().GetContactList();
            if (auto c = list ? list->FindOrCreateContact(dialog->GetReceiverUri()) : nullptr)
                receivers.push_back(c);
        } else {
            receivers.push_back(user);
        }
        const auto now = qzsys::CPcTime::Now();
        // The time alone would give two shares ending in one second the same id, and the
        // store would keep only one of them.
        const std::wstring id = GenerateLocalMessageId(std::wstring(text) + extend, now);
        std::vector<_QhParticipant> qh;
        for (const auto& r : receivers) qh.push_back(CHistoryManager::ConvertToPartcipant(r));
        _QhTransferFilesHistoryMessage m{};
        m.messageId = id.c_str();
        m.time = CHistoryManager::ConvertToSimpleTime(now.ToLocalDateTime());
        m.peer = nullptr;
        m.sender = CHistoryManager::ConvertToPartcipant(sender);
        m.receivers = qh.data();
        m.receiverCount = static_cast<std::uint32_t>(qh.size());
        m.body = extend.c_str();
        m.status = static_cast<std::uint8_t>(kind);
        m.kind = 16;
        m_session->GetHistoryManager().SaveTransferFilesMessage(m);
    }

    // ---- Relay signalling ----------------------------------------------------------------------

    qzprotocol::TProxySetting RelayProxy() {
        if (m_session->GetSapManager().GetConnectionType() == 2)
            return CFramework::Instance().GetGlobalConfigManager().GetProxySetting();
        return {};
    }

    void OnStartTryTcpRelayChannel(std::int64_t callId, const std::wstring& sessionText) {
        ClientLogger::BizDebug(
            L"CFileShareManagerImpl::OnStartTryTcpRelayChannel:callid=" + std::to_wstring(callId),
            L"");
        auto t = GetP2PTransportPtr(callId);
        if (!t) return;
        std::wstring id;
        for (wchar_t c : sessionText)
            if (c != L'{' && c != L'}') id += c;
        auto conversation = Conversations().FindConversationByCallID(static_cast<int>(callId));
        auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
        if (!dialog || dialog->GetDialogStatus() != DIALOG_STATUS_ESTABLISHED) return;
        const bool asSender = t->IsStartAsSender();
        auto request = NewRequest(dialog, asSender ? L"S" : L"IN", dialog->GetCallID());
        if (!request) return;
        AddDialogTo(*request, dialog);
        if (asSender) request->AddHeader(Header(L"N", L"StartTransfer"));
        request->AddHeader(Header(L"XI", id));
        if (!asSender) request->SetBody(msg::BuildReadyBody(id));
        SendPelqRequest(dialog, request, Bind([this, callId](const pelq::TUplinkPelqPackage& o) {
                            OnStartTryTcpRelayChannelCallback(o, callId);
                        }));
    }

    void OnStartTryTcpRelayChannelCallback(const pelq::TUplinkPelqPackage& outcome,
                                           std::int64_t callId) {
        auto t = GetP2PTransportPtr(callId);
        if (!t) return;
        const bool ok = outcome.type == pelq::eUplinkReceive && outcome.response &&
                        outcome.response->StatusCode() == 200;
        if (!ok) return;
        if (t->IsStartAsSender()) {
            auto a = outcome.response->Authorization();
            if (!a) return;
            StartRelaysFrom(*t, a.get());
        } else {
            ClientLogger::BizDebug(
                L"CFileShareManagerImpl::OnStartTryTcpRelayChannelCallback ready's response!!",
                L"");
            t->SetRemoteTcpRelayReadyCallback();
        }
    }

    void StartRelaysFrom(CP2PTransport& t, const pelq::CPelqHeader* a) {
        std::wstring host, credential;
        std::uint16_t port = 0;
        if (!Conversations().AnalyseAuthorizationHeader(a, host, port, credential)) return;
        ClientLogger::BizDebug(
            L"CFileShareManagerImpl::OnStartTryTcpRelayChannelCallback:strResponse=" + host + L":" +
                std::to_wstring(port),
            L"");
        t.StartRelays(host, port, credential, RelayProxy());
    }

    void OnTcpRelayAddressInfoReceived(const Downlink& package, const DialogPtr& dialog) {
        ClientLogger::BizDebug(L"CFileShareManagerImpl::OnTcpRelayAddressInfoReceived!! ", L"");
        if (!dialog || !package.request) return;
        auto t = GetP2PTransportPtr(dialog->GetCallID());
        if (!t || t->IsStartAsSender()) return;
        auto a = package.request->Authorization();
        if (!a) return;
        StartRelaysFrom(*t, a.get());
    }

    void OnTcpRelayChannelRemoteReady(const DialogPtr& dialog, const Downlink& package) {
        ClientLogger::BizDebug(L"CFileShareManagerImpl::OnTcpRelayChannelRemoteReady Call!", L"");
        auto response = CreatePelqResponse(dialog, package);
        if (!response) return;
        auto t = GetP2PTransportPtr(dialog->GetCallID());
        if (!t) {
            // Nobody holds it: the one answer the request gets goes now.
            SendPelqResponse(dialog, response);
            return;
        }
        std::weak_ptr<bool> alive = m_alive;
        std::weak_ptr<CImDialog> weakDialog = dialog;
        t->SetRemoteTcpRelayReady([this, alive, weakDialog, response] {
            if (auto a = alive.lock(); a && *a)
                if (auto d = weakDialog.lock()) SendTcpRelayChannelRemoteReadyResponse(d, response);
        });
    }

    void SendTcpRelayChannelRemoteReadyResponse(const DialogPtr& dialog,
                                                const pelq::PelqResponsePtr& response) {
        ClientLogger::BizDebug(
            L"CFileShareManagerImpl::SendTcpRelayChannelRemoteReadyResponse Call!", L"");
        SendPelqResponse(dialog, response);
    }

    std::size_t OnConvertToHttpRelayChannel(std::int64_t callId,
                                            const std::vector<std::wstring>& ids) {
        ClientLogger::BizDebug(L"CFileShareManagerImpl::OnConvertToHttpRelayChannel Call! callid=" +
                                   std::to_wstring(callId),
                               L"");
        for (const auto& id : ids) {
            if (auto t = GetP2PTransportPtr(callId)) {
                t->RemoveShareContent(id);
                t->OnSelectingChannelTimeOut();
            }
            const auto sessions = std::vector<SessionPtr>(m_sessions.begin(), m_sessions.end());
            for (const auto& s : sessions) {
                auto info = s->GetFileShareInfo();
                if (info.m_shareContentId != id || info.m_convertedToRelay) continue;
                info.m_convertedToRelay = true;
                s->SetFileShareInfo(info);
                if (s->GetFileSessionType() == 1) {
                    if (s->GetTransState(true) == CFileReceiverSession::StateReceiving &&
                        !s->IsFastTransferMode() && info.m_downloadUrl.empty()) {
                        auto dialog = s->GetDialog();
                        if (!dialog) continue;
                        if (auto request = NewRequest(dialog, L"IN", info.m_callId)) {
                            AddDialogTo(*request, dialog);
                            request->SetBody(msg::BuildReconnectBody(id, info.m_completedSize));
                            SendPelqRequest(dialog, request, nullptr);
                        }
                    }
                } else if (s->GetTransState(true) == CFileSenderSession::StateSending &&
                           !s->IsFastTransferMode()) {
                    std::static_pointer_cast<CFileSenderSession>(s)->SendFileBlockMode();
                }
            }
        }
        return ids.size();
    }

    void OnP2PTransportClosed(std::int64_t callId) { m_transports.erase(callId); }

    // ---- Invitation ----------------------------------------------------------------------------

    bool AsyncShareContent(const DialogPtr& dialog, const std::wstring& filePath,
                           const std::wstring& id, const std::wstring& preview, int fileType,
                           bool wapPush, bool sendToSelf) {
        for (const auto& s : m_sessions)
            if (s->GetFileSessionType() == 0 && s->GetFileShareInfo().m_shareContentId == id &&
                s->GetDialog() == dialog)
                return false;
        ClientLogger::BizInfo(L"\u6587\u4EF6\u4F20\u8F93Session\u542F\u52A8");
        auto s = std::make_shared<CFileSenderSession>(m_session);
        s->SetEventCallback(EventCallback());
        if (!s->Open(dialog, id, filePath, preview, fileType, wapPush, sendToSelf)) return false;
        if (!s->IsBlockMode() && !CanCarryInvitation(dialog)) {
            // An idle or closed dialog never sends the invitation, so the share would sit
            // offered for ever while the caller was told it went.
            ClientLogger::BizInfo(L"Share", L"no dialog to carry the offer", L"");
            return false;
        }
        m_sessions.push_back(s);
        if (s->IsBlockMode()) {
            s->SetTransState(CFileSenderSession::StateSending, true);
            return s->SendFileBlockMode();
        }
        const auto info = s->GetFileShareInfo();
        auto t = ObtainTransport(info.m_callId);
        t->Open(info.m_callId, s);
        s->SetTransState(CFileSenderSession::StateOffered, true);
        AsyncSendOptionsRequest(info, msg::kDefaultModes);
        return true;
    }

    CFileSession::EventCallback EventCallback() {
        std::weak_ptr<bool> alive = m_alive;
        return [this, alive](const CFileShareEventArgs& args) {
            if (auto a = alive.lock(); a && *a) OnFileSessionEvent(args);
        };
    }

    static bool CanCarryInvitation(const DialogPtr& dialog) {
        if (!dialog) return false;
        const int status = dialog->GetDialogStatus();
        return status == DIALOG_STATUS_ESTABLISHED || status == DIALOG_STATUS_STARTING ||
               dialog->IsBeInvited();
    }

    void AsyncSendOptionsRequest(const CFileShareInfo& info, const std::wstring& modes) {
        auto conversation =
            Conversations().FindConversationByCallID(static_cast<int>(info.m_callId));
        auto dialog = conversation ? conversation->GetCurrentDialog() : nullptr;
        if (!dialog) return;
        auto request = NewRequest(dialog, L"O", dialog->GetCallID());
        if (!request) return;
        if (!dialog->GetReceiverUri().empty())
            request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
        request->AddHeader(Header(L"K", L"ShareContent"));
        request->SetBody(msg::BuildInvitationBody(info, modes, CP2PTransport::GetLocalIp()));
        auto completion = Bind([this, info](const pelq::TUplinkPelqPackage& outcome) {
            OnAsyncSendOptionsCallback(outcome, info);
        });
        const int status = dialog->GetDialogStatus();
        if (status == DIALOG_STATUS_ESTABLISHED || dialog->IsBeInvited()) {
            SendPelqRequest(dialog, request, completion);
        } else if (status == DIALOG_STATUS_STARTING) {
            std::weak_ptr<CImDialog> weak = dialog;
            m_waiting.emplace_back(dialog->GetHandle(), [this, weak, request, completion] {
                if (auto d = weak.lock()) SendPelqRequest(d, request, completion);
            });
        }
    }

    void OnAsyncSendOptionsCallback(const pelq::TUplinkPelqPackage& outcome,
                                    const CFileShareInfo& info) {
        const std::wstring id = info.m_shareContentId;
        const auto& response = outcome.response;
        const bool ok = outcome.type == pelq::eUplinkReceive && response &&
                        response->StatusCode() == 200 && response->GetXmlBody() &&
                        response->GetXmlBody()->RootElement();
        if (ok) {
            const CXmlElement* root = response->GetXmlBody()->RootElement();
            if (std::wstring(root->Value()) != L"share-content") return;
            const CXmlElement* caps = msg::Child(root, L"caps");
            if (!caps) return;
            const std::wstring modes = msg::Attr(caps, L"modes");
            const std::uint64_t maxSize = msg::ParseSize(msg::Attr(caps, L"max-size"));
            auto s = GetFileSenderSession(id, false);
            if (!s) return;
            auto ev = Event(s, CFileShareEventArgs::EventFailed);
            ev.m_shareInfo.m_modes = modes;
            s->SetFileShareInfo(ev.m_shareInfo);
            const std::uint64_t size = ev.m_shareInfo.m_fileSize;
            if (maxSize <= UINT64_MAX / 1024 && size <= maxSize * 1024) {
                if (s->GetTransState(true) == CFileSenderSession::StateOffered)
                    s->SetTransState(CFileSenderSession::StateOfferAnswered, true);
                if (!msg::HasMode(modes, L"scV2")) {
                    if (auto t = GetP2PTransportPtr(info.m_callId)) {
                        t->RemoveShareContent(id);
                        m_transports.erase(info.m_callId);
                        if (t->GetState(true) != CP2PTransport::StateClosed) t->AsyncClose();
                    }
                    if (!s->SendFileBlockMode()) CancelContentSending(id, false, L"");
                } else if (auto t = GetP2PTransportPtr(info.m_callId)) {
                    auto args = t->GetTransportArgs(true);
                    if (args.m_peerModes.empty()) {
                        args.m_peerModes = modes;
                        t->SetTransportArgs(args, true);
                    }
                }
            } else {
                Raise(ev, 0, ShareReasonTooLarge);
                CancelContentSending(id, false, L"");
            }
            return;
        }
        if (auto s = GetFileSenderSession(id, false)) {
            auto ev = Event(s, CFileShareEventArgs::EventFailed);
            const bool is420 =
                outcome.type == pelq::eUplinkReceive && response && response->StatusCode() == 420;
            Raise(ev, 0, is420 ? ShareReasonPeerAnswered420 : ShareReasonNone);
        }
        CancelContentSending(id, false, L"");
    }

    void OnReceiveShareContentOptions(const Downlink& package, const DialogPtr& dialog) {
        if (!package.request || !dialog) return;
        const auto& xml = package.request->GetXmlBody();
        const CXmlElement* root = xml ? xml->RootElement() : nullptr;
        if (!root) {
            Answer(dialog, package,
                   msg::BuildInvitationAnswerBody(msg::NewShareContentId(), msg::kPlainModes));
            return;
        }
        const auto inv = msg::ReadInvitation(*root);
        auto user = m_session->GetUserManager().GetCurrentUser();
        auto from = package.request->From();
        if (!user || !from) return;
        CFileShareInfo info;
        info.m_isSender = false;
        info.m_shareContentId = inv.id;
        info.m_sessionId = inv.sessionId;
        info.m_ownSid = user->GetSid();
        info.m_callId = dialog->GetCallID();
        info.m_peerUri = from->Value();
        info.m_modes = inv.modes;
        info.m_noFileInfo = !inv.hasFileInfo;
        info.m_peerId = UriId(info.m_peerUri);
        info.m_md5 = inv.md5;
        info.m_fileName = inv.name;
        info.m_fileSize = inv.size;
        info.m_directSendImage = inv.directSendImage ? 1 : 0;
        info.m_previewImage = inv.preview;
        const bool races = msg::HasMode(inv.modes, L"scV2");

        CContactCollection* list = m_session->GetContactManager().GetContactList();
        // The one who invited is the sender, also in a multi-party dialog.
        ContactPtr sender = list ? list->FindOrCreateContact(info.m_peerUri) : nullptr;
        if (!sender && list) sender = list->FindOrCreateContact(dialog->GetReceiverUri());
        auto r = std::make_shared<CFileReceiverSession>(m_session);
        r->SetEventCallback(EventCallback());
        r->SetFileShareSender(sender);
        const bool opened = r->Open(info, dialog);
        if (opened) {
            r->SetTransState(CFileReceiverSession::StateOpened, true);
            m_sessions.push_back(r);
            if (races) {
                auto t = ObtainTransport(info.m_callId);
                if (t->Open(info.m_callId, r)) {
                    auto args = t->GetTransportArgs(true);
                    args.m_peerModes = inv.modes;
                    t->SetTransportArgs(args, true);
                }
            }
        }
        r->SetTransState(CFileReceiverSession::StateOfferAnswered, true);
        Answer(
            dialog, package,
            msg::BuildInvitationAnswerBody(inv.id, races ? msg::kDefaultModes : msg::kPlainModes));
        if (opened && races) Raise(Event(r, CFileShareEventArgs::EventOffered));
        if (!opened) CancelContentReceiving(inv.id, false, L"");
    }

    // ---- Accept and candidates ----------------------------------------------------------------

    void ConversationReceiveShareContentInfo(const Downlink& package, const CXmlElement& element,
                                             const DialogPtr& dialog, const ContactPtr& contact) {
        const auto* first = element.FirstAttribute();
        const std::wstring action =
            first && first->Name() == L"action" ? std::wstring(first->Value()) : std::wstring();
        if (action == L"accept")
            OnAsyncRecvAcceptRequest(package, element, dialog, contact);
        else if (action == L"reconnect")
            OnAsyncRecvReconnectRequest(package, element, dialog, contact);
        else if (action == L"complete")
            OnAsyncRecvCompleteRequest(package, element, dialog, contact);
        else if (action == L"ready" || action == L"start")
            OnTcpRelayChannelRemoteReady(dialog, package);
        else if (action == L"cancel")
            OnAsyncRecvCancelRequest(package, element, dialog, contact);
        else
            Answer(dialog, package);  // every request gets its one answer
    }

    void AsyncAcceptShareContent(const std::wstring& id, const std::wstring& savePath,
                                 bool restart) {
        auto r = GetFileReceiverSession(id, false);
        if (!r) return;
        auto info = r->GetFileShareInfo();
        if (!Conversations().FindConversationByCallID(static_cast<int>(info.m_callId))) return;
        std::uint64_t completed = 0;
        if (!r->AcceptFileShareContent(savePath, restart, completed)) {
            CancelContentReceiving(id, false, L"");
            return;
        }
        info = r->GetFileShareInfo();
        r->SetTransState(CFileReceiverSession::StateReceiving, true);
        auto dialog = r->GetDialog();
        if (!dialog) return;
        auto request = NewRequest(dialog, L"IN", info.m_callId);
        if (!request) return;
        AddDialogTo(*request, dialog);
        const bool whole = completed == info.m_fileSize;
        CP2PTransportArgs args;
        bool offer = false;
        if (info.m_multiReceiver || info.m_modes == L"block") {
            if (!whole) {
                r->ReceiveFileBlockMode();
                return;
            }
        } else if (!info.m_convertedToRelay && msg::HasMode(info.m_modes, L"scV2")) {
            if (auto t = GetP2PTransportPtr(info.m_callId)) {
                args = t->GetTransportArgs(true);
                const bool asSender =
                    msg::StartAsSenderOnAccepting(info.m_ownSid, info.m_peerId, args.m_peerModes);
                if (t->StartServers(asSender, true, args, r)) {
                    args = t->GetTransportArgs(true);
                    offer = true;
                }
            }
        }
        request->SetBody(
            msg::BuildAcceptBody(id, info.m_downloadUrl, completed, offer ? &args : nullptr));
        if (whole) r->Cancel();
        SendPelqRequest(dialog, request, Bind([this, info](const pelq::TUplinkPelqPackage& o) {
                            OnAsyncAcceptShareContentCallback(o, info);
                        }));
        if (whole) FinishWholeFile(r, id, info);
    }

    // The file was already all here: say so without moving a byte.
    void FinishWholeFile(const ReceiverPtr& r, const std::wstring& id, const CFileShareInfo& info) {
        if (info.m_directSendImage == 1)
            CancelContentReceiving(id, false, L"image-exist");
        else
            AsyncSendCompleteMessage(Event(r, CFileShareEventArgs::EventReceived));
    }

    void OnAsyncAcceptShareContentCallback(const pelq::TUplinkPelqPackage& outcome,
                                           const CFileShareInfo& info) {
        const std::wstring id = info.m_shareContentId;
        auto r = GetFileReceiverSession(id, false);
        if (!r || outcome.type != pelq::eUplinkReceive || !outcome.response) return;
        const int status = outcome.response->StatusCode();
        if (status == 200) {
            const auto current = r->GetFileShareInfo();
            if (current.m_convertedToRelay) {
                r->ReceiveFileBlockMode();
                return;
            }
            const auto& xml = outcome.response->GetXmlBody();
            const CXmlElement* root = xml ? xml->RootElement() : nullptr;
            const CXmlElement* client = root && std::wstring(root->Value()) == L"share-content"
                                            ? msg::Child(root, L"client")
                                            : nullptr;
            if (msg::HasMode(current.m_modes, L"scV2") && client) {
                if (auto t = GetP2PTransportPtr(current.m_callId)) {
                    auto args = t->GetTransportArgs(true);
                    msg::ReadCandidates(client, args, true);
                    if (!t->StartClients(args)) OnConvertToHttpRelayChannel(current.m_callId, {id});
                }
            }
            return;
        }
        if (status >= 100 && status < 200) return;
        CancelContentReceiving(id, false, L"");
    }

    void ConvertLater(std::int64_t callId, const std::wstring& id) {
        std::weak_ptr<bool> alive = m_alive;
        m_session->GetTimerAdapter().QueueTimerFunc(
            [this, alive, callId, id] {
                if (auto a = alive.lock(); a && *a) OnConvertToHttpRelayChannel(callId, {id});
            },
            std::chrono::seconds(2), false);
    }

    void OnAsyncRecvAcceptRequest(const Downlink& package, const CXmlElement& element,
                                  const DialogPtr& dialog, const ContactPtr& contact) {
        const CXmlElement* file = msg::Child(&element, L"file");
        const std::wstring requestId = msg::Attr(file, L"id");
        const std::wstring url = msg::Attr(file, L"url");
        const std::wstring completeText = msg::Attr(file, L"completesize");
        auto s = FindPeerSender(requestId, url, dialog, contact);
        if (!s || s->IsBlockMode()) {
            Answer(dialog, package, msg::kPlainAcceptAnswer);
            return;
        }
        if (!completeText.empty() &&
            !s->UpdateFileSendStartPosition(msg::ParseSize(completeText))) {
            Answer(dialog, package, msg::kPlainAcceptAnswer);
            CancelContentSending(requestId, false, L"");
            return;
        }
        s->SetTransState(CFileSenderSession::StateAccepted, true);
        const auto info = s->GetFileShareInfo();
        const std::wstring id = info.m_shareContentId;
        if (info.m_convertedToRelay) {
            Answer(dialog, package, msg::BuildFixedAnswer());
            s->SetTransState(CFileSenderSession::StateSending, true);
            s->ContinueHttpRelay();
            return;
        }
        if (!msg::HasMode(info.m_modes, L"scV2")) {
            // No race to join: the plain answer is still this request's one answer.
            Answer(dialog, package, msg::kPlainAcceptAnswer);
            return;
        }
        auto t = GetP2PTransportPtr(info.m_callId);
        if (!t) {
            Answer(dialog, package, msg::BuildFixedAnswer());
            s->SetTransState(CFileSenderSession::StateSending, true);
            ConvertLater(info.m_callId, id);
            return;
        }
        auto args = t->GetTransportArgs(true);
        msg::ReadCandidates(msg::Child(&element, L"client"), args, false);
        s->SetTransState(CFileSenderSession::StateSending, true);
        const bool asSender =
            msg::StartAsSenderOnOffering(info.m_ownSid, info.m_peerId, args.m_peerModes);
        const bool servers = t->StartServers(asSender, false, args, s);
        args = t->GetTransportArgs(true);
        Answer(dialog, package, msg::BuildCandidateAnswer(args));
        if (!(servers && t->StartClients(args))) ConvertLater(info.m_callId, id);
    }

    // ---- The peer's other requests ----------------------------------------------------------

    void ConversationReceiveActionInfo(const Downlink& package, const CXmlElement& element,
                                       const DialogPtr& dialog, const ContactPtr& contact) {
        Answer(dialog, package);
        const auto req = msg::ReadActionRequest(element);
        if (!req.isRequest) return;
        auto r = FindPeerReceiver(req.id, dialog, contact);
        if (r) {
            auto info = r->GetFileShareInfo();
            info.m_downloadUrl = req.url;
            info.m_sessionId = req.sessionId;
            info.m_convertedToRelay = true;
            info.m_callId = dialog->GetCallID();
            if (info.m_noFileInfo) {
                info.m_fileName = req.name;
                info.m_fileSize = req.size;
                info.m_md5 = req.md5;
                info.m_directSendImage = req.fileType == L"direct-send-image" ? 1 : 0;
                info.m_previewImage = req.preview;
                if (r->Open(info, dialog))
                    Raise(Event(r, CFileShareEventArgs::EventOffered));
                else
                    CancelContentReceiving(req.id, false, L"");
                return;
            }
            r->SetFileShareInfo(info);
            if (!msg::HasMode(info.m_modes, L"scV2")) {
                Raise(Event(r, CFileShareEventArgs::EventOffered));
                return;
            }
            // Accepting without the user needs a folder the user chose before (an earlier
            // accept or a resume record); without one, asking is the only safe answer.
            if (info.m_localPath.empty()) {
                Raise(Event(r, CFileShareEventArgs::EventOffered));
                return;
            }
            std::wstring savePath = info.m_localPath;
            if (savePath.back() != L'/') savePath += L"/";
            savePath += sharefiles::SafeShareFileName(info.m_fileName);
            std::uint64_t completed = 0;
            if (!r->AcceptFileShareContent(savePath, false, completed)) {
                CancelContentReceiving(req.id, false, L"");
                return;
            }
            auto request = NewRequest(dialog, L"IN", dialog->GetCallID());
            if (!request) return;
            if (!dialog->GetReceiverUri().empty())
                request->AddHeader(Header(L"T", dialog->GetReceiverUri()));
            request->SetBody(msg::BuildAutoAcceptBody(req.url, req.id, completed));
            const auto updated = r->GetFileShareInfo();
            const bool whole = completed == updated.m_fileSize;
            if (whole) r->Cancel();
            if (auto t = GetP2PTransportPtr(info.m_callId)) {
                t->RemoveShareContent(req.id);
                t->OnSelectingChannelTimeOut();
            }
            SendPelqRequest(dialog, request,
                            Bind([this, updated](const pelq::TUplinkPelqPackage& o) {
                                OnAsyncAcceptShareContentCallback(o, updated);
                            }));
            if (whole) FinishWholeFile(r, req.id, updated);
            return;
        }
        if (GetFileReceiverSession(req.id, false) || req.transmitType != L"block") return;
        CFileShareInfo info;
        info.m_isSender = false;
        info.m_shareContentId = req.id.empty() ? msg::NewShareContentId() : req.id;
        info.m_downloadUrl = req.url;
        info.m_sessionId = req.sessionId;
        info.m_fileName = req.name;
        info.m_fileSize = req.size;
        info.m_md5 = req.md5;
        info.m_directSendImage = req.fileType == L"direct-send-image" ? 1 : 0;
        info.m_previewImage = req.preview;
        info.m_multiReceiver = dialog->IsMulti();
        info.m_callId = dialog->GetCallID();
        info.m_modes = L"block";
        if (contact) {
            info.m_peerUri = ContactRaw(contact);
            info.m_peerId = ContactId(contact);
        }
        if (auto user = m_session->GetUserManager().GetCurrentUser())
            info.m_ownSid = user->GetSid();
        auto r2 = std::make_shared<CFileReceiverSession>(m_session);
        r2->SetEventCallback(EventCallback());
        r2->SetFileShareSender(contact);
        const bool opened = r2->Open(info, dialog);
        m_sessions.push_back(r2);
        if (!opened) {
            CancelContentReceiving(info.m_shareContentId, false, L"");
            return;
        }
        Raise(Event(r2, CFileShareEventArgs::EventOffered));
    }

    void OnAsyncRecvReconnectRequest(const Downlink& package, const CXmlElement& element,
                                     const DialogPtr& dialog, const ContactPtr& contact) {
        Answer(dialog, package);
        const CXmlElement* file = msg::Child(&element, L"file");
        auto s = FindPeerSender(msg::Attr(file, L"id"), msg::Attr(file, L"url"), dialog, contact);
        if (!s) return;
        const auto info = s->GetFileShareInfo();
        if (info.m_convertedToRelay) return;
        if (auto t = GetP2PTransportPtr(dialog->GetCallID())) t->OnSelectingChannelTimeOut();
    }

    void OnAsyncRecvCompleteRequest(const Downlink& package, const CXmlElement& element,
                                    const DialogPtr& dialog, const ContactPtr& contact) {
        Answer(dialog, package);
        const CXmlElement* file = msg::Child(&element, L"file");
        auto s = FindPeerSender(msg::Attr(file, L"id"), msg::Attr(file, L"url"), dialog, contact);
        if (!s) return;
        auto info = s->GetFileShareInfo();
        const std::wstring id = info.m_shareContentId;
        RemoveFromTransport(dialog->GetCallID(), id);
        auto ev = Event(s, CFileShareEventArgs::EventSent);
        Raise(ev, 0, -1, contact);
        if (!info.m_multiReceiver) SaveFileTransMessage(ev, true);
        if (info.m_multiReceiver) {
            auto& ids = info.m_receiverIds;
            auto it = std::find(ids.begin(), ids.end(), ContactId(contact));
            if (it != ids.end()) ids.erase(it);
            s->SetFileShareInfo(info);
            if (!ids.empty()) return;
        }
        s->Cancel();
        RemoveSession(s);
    }

    void OnAsyncRecvCancelRequest(const Downlink& package, const CXmlElement& element,
                                  const DialogPtr& dialog, const ContactPtr& contact) {
        Answer(dialog, package);
        const auto& xml = package.request->GetXmlBody();
        if (!xml) return;
        const CXmlElement* root = &element;
        const CXmlElement* file = msg::Child(root, L"file");
        const std::wstring id = msg::Attr(file, L"id");
        const std::wstring url = msg::Attr(file, L"url");
        const std::wstring reason = msg::Attr(file, L"reason");
        if (auto s = FindPeerSender(id, url, dialog, contact)) {
            s->Cancel();
            auto ev = Event(s, CFileShareEventArgs::EventPeerCancelled);
            ev.m_sender = contact;
            RemoveFromTransport(ev.m_shareInfo.m_callId, id);
            Raise(ev, 0, -1, contact);
            if (!reason.empty()) ev.m_reasonText = reason;
            SaveFileTransMessage(ev, true);
            auto info = s->GetFileShareInfo();
            if (info.m_multiReceiver) {
                auto& ids = info.m_receiverIds;
                auto it = std::find(ids.begin(), ids.end(), ContactId(contact));
                if (it != ids.end()) ids.erase(it);
                s->SetFileShareInfo(info);
                if (!ids.empty()) return;
            }
            RemoveSession(s);
            return;
        }
        if (auto r = FindPeerReceiver(id, dialog, contact)) {
            r->Cancel();
            auto ev = Event(r, CFileShareEventArgs::EventPeerCancelled);
            ev.m_sender = contact ? contact : r->GetFileShareSender();
            RemoveFromTransport(ev.m_shareInfo.m_callId, id);
            Raise(ev);
            SaveFileTransMessage(ev, false);
            RemoveSession(r);
        }
    }

    // ---- Queries -------------------------------------------------------------------------------

    SessionPtr FindAny(const std::wstring& id) {
        if (auto s = GetFileSenderSession(id, false)) return s;
        return GetFileReceiverSession(id, false);
    }

    void CancelShareContent(const std::wstring& id) {
        auto s = FindAny(id);
        if (!s) return;
        if (s->GetFileSessionType() == 0)
            CancelContentSending(id, true, L"");
        else
            CancelContentReceiving(id, true, L"");
    }

    bool GetFileShareInfo(const std::wstring& id, _QzFileTransferInfo& out) {
        auto s = FindAny(id);
        if (!s) return false;
        // The texts handed out point into a copy kept here while its session lives: the
        // session's own description may be replaced by another thread's update meanwhile.
        for (auto it = m_infoCopies.begin(); it != m_infoCopies.end();)
            it = FindAny(it->first) ? std::next(it) : m_infoCopies.erase(it);
        const CFileShareInfo& info = m_infoCopies[id] = s->GetFileShareInfo();
        out.direction = s->GetFileSessionType() == 0 ? 1 : 2;
        out.shareContentId = info.m_shareContentId.c_str();
        if (auto d = s->GetDialog()) out.dialog = d->GetHandle();
        out.localPath = info.m_localPath.c_str();
        out.fileName = info.m_fileName.c_str();
        out.wapPush = info.m_wapPush ? 1 : 0;
        if (!info.m_previewImage.empty()) {
            const std::string bytes = qzsys::txtutil::convert_from_base64_wcs(info.m_previewImage);
            out.previewLength = static_cast<std::int32_t>(bytes.size());
            out.preview = new std::uint8_t[bytes.size() + 1]();
            std::memcpy(out.preview, bytes.data(), bytes.size());
        }
        out.fileSize = info.m_fileSize;
        out.resumeSize = info.m_resumedFromSize;
        return true;
    }

    bool GetFileProgressInfo(const std::wstring& id, _QzFileTransferProgress& out) {
        auto s = FindAny(id);
        if (!s) return false;
        out.completedSize = s->GetFileShareInfo().m_completedSize;
        return true;
    }

    bool IsFileSharing(const DialogPtr& dialog) {
        for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
            if (SameDialog(*it, dialog)) return true;
        return false;
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::list<SessionPtr> m_sessions;
    std::map<std::int64_t, std::shared_ptr<CP2PTransport>> m_transports;
    CFileShareManager::FileShareSignal m_signal;
    std::vector<std::pair<int, std::function<void()>>> m_waiting;
    boost::signals2::scoped_connection m_dialogSlot;
    std::map<std::wstring, CFileShareInfo> m_infoCopies;
};

CFileShareManager::CFileShareManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CFileShareManager::~CFileShareManager() = default;

void CFileShareManager::Initialize() { GetImpl()->Initialize(); }
void CFileShareManager::Clear() { GetImpl()->Clear(); }
bool CFileShareManager::IsConnectedToConversations() const {
    return GetImpl()->m_dialogSlot.connected();
}
CFileShareManager::FileShareSignal& CFileShareManager::GetFileShareSignal() {
    return GetImpl()->m_signal;
}
bool CFileShareManager::AsyncShareContent(const DialogPtr& dialog, const std::wstring& filePath,
                                          const std::wstring& shareContentId,
                                          const std::wstring& previewImage, int fileType,
                                          bool wapPush, bool sendToSelf) {
    return GetImpl()->AsyncShareContent(dialog, filePath, shareContentId, previewImage, fileType,
                                        wapPush, sendToSelf);
}
void CFileShareManager::OnReceiveShareContentOptions(const Downlink& package,
                                                     const DialogPtr& dialog) {
    GetImpl()->OnReceiveShareContentOptions(package, dialog);
}
void CFileShareManager::AsyncAcceptShareContent(const std::wstring& shareContentId,
                                                const std::wstring& savePath, bool restart) {
    GetImpl()->AsyncAcceptShareContent(shareContentId, savePath, restart);
}
void CFileShareManager::ConversationReceiveShareContentInfo(
    const Downlink& package, const CXmlElement& element, const DialogPtr& dialog,
    const std::shared_ptr<CContact>& contact) {
    GetImpl()->ConversationReceiveShareContentInfo(package, element, dialog, contact);
}
void CFileShareManager::ConversationReceiveActionInfo(const Downlink& package,
                                                      const CXmlElement& element,
                                                      const DialogPtr& dialog,
                                                      const std::shared_ptr<CContact>& contact) {
    GetImpl()->ConversationReceiveActionInfo(package, element, dialog, contact);
}
void CFileShareManager::OnTcpRelayAddressInfoReceived(const Downlink& package,
                                                      const DialogPtr& dialog) {
    GetImpl()->OnTcpRelayAddressInfoReceived(package, dialog);
}
void CFileShareManager::SendTcpRelayChannelRemoteReadyResponse(
    const DialogPtr& dialog, const std::shared_ptr<pelq::CPelqResponse>& response) {
    GetImpl()->SendTcpRelayChannelRemoteReadyResponse(dialog, response);
}
void CFileShareManager::CancelShareContent(const std::wstring& shareContentId) {
    GetImpl()->CancelShareContent(shareContentId);
}
void CFileShareManager::CancelAllFileShareContent(const DialogPtr& dialog, bool sendCancel,
                                                  bool closeTransport) {
    GetImpl()->CancelAllFileShareContent(dialog, sendCancel, closeTransport);
}
bool CFileShareManager::GetFileShareInfo(const std::wstring& shareContentId,
                                         _QzFileTransferInfo& info) {
    return GetImpl()->GetFileShareInfo(shareContentId, info);
}
bool CFileShareManager::GetFileProgressInfo(const std::wstring& shareContentId,
                                            _QzFileTransferProgress& progress) {
    return GetImpl()->GetFileProgressInfo(shareContentId, progress);
}
bool CFileShareManager::IsFileSharing(const DialogPtr& dialog) {
    return GetImpl()->IsFileSharing(dialog);
}
std::size_t CFileShareManager::GetFileSessionCount() const { return GetImpl()->m_sessions.size(); }
std::size_t CFileShareManager::GetWaitingCount() const { return GetImpl()->m_waiting.size(); }
std::shared_ptr<CP2PTransport> CFileShareManager::GetP2PTransportPtr(std::int64_t callId) const {
    return GetImpl()->GetP2PTransportPtr(callId);
}

}  // namespace qzbiz
