/*
 * Negotiates who takes part in a voice chat and asks the service to start it. An outgoing chat
 * runs from OpenIvr, through one invitation per contact, to AsyncSendInviteCallBack, and leaves
 * through StartIvr or CloseIvr. Incoming requests enter at OnReceivePackage, where an invitation
 * is refused, accepted or left ringing by permission, and a cancel removes it again. Both
 * directions keep their dialogs in m_chats under a conversation id, which callers pass back to
 * name the chat. Initialize has to run before incoming requests are seen.
 */
#include "qzbiz/message/IvrManager.h"

#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdio>
#include <map>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Permission.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/SmsAnswer.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using namespace sms_answer;

CIvrDialog::CIvrDialog(std::shared_ptr<CContact> contact, int id)
    : m_id(id), m_contact(std::move(contact)) {}

// State and logic behind CIvrManager, whose methods forward here. The lambdas given to the
// connection and to the timer adapter hold a plain this, so the object has to be alive whenever
// they run.
class CIvrManagerImpl : public biz_manager_impl_base<CIvrManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using DialogPtr = CIvrManager::DialogPtr;
    using ContactPtr = CIvrManager::ContactPtr;
    using Uplink = pelq::TUplinkPelqPackage;

    // Conversation id to its dialogs: one per invited contact for a chat from OpenIvr, a single
    // one for a received invitation.
    std::map<int, CIvrManager::DialogList> m_chats;
    // Last id handed out, shared by outgoing and received chats. Ids start at 1, which leaves 0
    // free to mean "no conversation".
    int m_lastId = 0;
    // 0 means that no ring timer is queued; RegisterTimer and UnRegisterTimer both decide by it.
    std::uint32_t m_timerId = 0;
    CIvrManager::DialogStatusChangedSignal m_statusChanged;
    CIvrManager::ReceivedInviteSignal m_received;
    CBizTimerAdapter* m_timers = nullptr;
    // Scoped, so the slot is disconnected when this object goes and no package reaches a destroyed
    // manager.
    boost::signals2::scoped_connection m_packageSlot;

    // A replacement adapter has to be set while no timer is queued, because UnRegisterTimer
    // removes the timer from whichever adapter is current at that moment.
    CBizTimerAdapter& Timers() const { return m_timers ? *m_timers : m_session->GetTimerAdapter(); }
    CSapManager& Sap() const { return m_session->GetSapManager(); }
    CContactCollection* Contacts() const { return m_session->GetContactManager().GetContactList(); }
    // Empty text when nobody is signed in or the user has no address yet; callers use the result
    // without a check.
    std::wstring OwnUri() const {
        const auto& user = m_session->GetUserManager().GetCurrentUser();
        return user && user->GetUri() ? user->GetUri()->GetRaw() : std::wstring();
    }

    void Initialize() {
        m_lastId = 0;
        m_timerId = 0;
        // Assigning to the scoped connection drops an earlier one first, so a second Initialize
        // does not deliver each package twice.
        m_packageSlot = Sap().GetPackageSignal().connect(
            [this](const pelq::TDownlinkPelqPackage& package) { OnReceivePackage(package); });
    }
    void Clear() {
        m_lastId = 0;
        UnRegisterTimer();
    }

    // Compares addresses rather than pointers, so two contact objects with one address count as
    // the same person. The contact passed in must not be null.
    static bool DialogsContain(const CIvrManager::DialogList& dialogs, const ContactPtr& contact) {
        for (const auto& d : dialogs)
            if (d->m_contact && d->m_contact->GetUri()->GetRaw() == contact->GetUri()->GetRaw())
                return true;
        return false;
    }

    // Writes the description that GetUrisBySDP reads at the other end. The "s=VoiceChat" line is
    // what OnReceivePackage recognises an invitation by, and each "a=user:" line needs its line
    // end because the reader drops an address without one.
    std::wstring GetInviteSDP(const CIvrManager::DialogList& invited) const {
        std::wstring sdp = L"v=0\r\no=-0 0 IN IP4 127.0.0.1:7554\r\ns=VoiceChat\r\nt=0 0\r\n";
        for (const auto& d : invited)
            sdp += L"a=user:" + d->m_contact->GetUri()->GetRaw() + L"\r\n";
        sdp += L"m=ivr 7554 sip " + OwnUri();
        return sdp;
    }

    // Returns the new conversation id at once; the contacts' answers arrive later through the
    // status signal. Contacts that are null, not enabled, blacklisted or repeated are passed over,
    // so the chat can hold fewer dialogs than contacts given, or none.
    int OpenIvr(const std::list<ContactPtr>& contacts) {
        const int id = ++m_lastId;
        CIvrManager::DialogList dialogs;
        CContactCollection* list = Contacts();
        for (const auto& contact : contacts) {
            if (!contact || !contact->EnableIvr()) continue;
            if (list && list->IsInBlackList(contact)) continue;
            if (DialogsContain(dialogs, contact)) continue;
            auto dialog = std::make_shared<CIvrDialog>(contact, id);
            dialog->m_inviteStatus = IVR_INVITE_PENDING;
            dialog->m_invited = true;
            // A Call-ID of its own for each dialog lets FindDialogByCallId and OnRecieveCancel
            // tell the invitations of one chat apart.
            dialog->m_callId = Sap().GetNextCallId();
            dialogs.push_back(dialog);
        }
        // Stored before anything is sent, so whoever reacts to an answer already finds the chat
        // under its id.
        m_chats[id] = dialogs;
        // Only those invited are named to each other.
        const std::wstring sdp = GetInviteSDP(dialogs);
        // Runs over the local list, so a change to m_chats during sending does not disturb the
        // loop. The description is built once, after the filtering, and is the same for all of
        // them.
        for (const auto& d : dialogs) AsyncSendInvite(d, sdp);
        return id;
    }

    void AsyncSendInvite(const DialogPtr& dialog, const std::wstring& sdp) {
        auto request = Sap().CreatePelqRequest(L"I", dialog->m_callId, 1);
        if (request) {
            request->AddHeader(Header(L"T", dialog->m_contact->GetUri()->GetRaw()));
            request->AddHeader(std::make_shared<pelq::CPelqCallIdHeader>(dialog->m_callId));
            request->SetBody(sdp);
        }
        dialog->m_request = request;
        // The answer handler holds the dialog weakly. Once the chat has been closed or started and
        // nobody else keeps the dialog, a late answer finds nothing and is dropped.
        std::weak_ptr<CIvrDialog> weak = dialog;
        Sap().SendPackage(request, [this, weak](const Uplink& package) {
            if (auto d = weak.lock()) AsyncSendInviteCallBack(package, d);
        });
        SetDialogStatusChanged(dialog, IVR_INVITE_PENDING);
    }

    // Provisional codes change nothing and the dialog stays pending. 200 is acknowledged before
    // the status signal goes out; every other outcome, including 1 and 2 from OutcomeCode for a
    // failure and a time-out, ends the invitation.
    void AsyncSendInviteCallBack(const Uplink& package, const DialogPtr& dialog) {
        const int code = OutcomeCode(package);
        if (code >= 100 && code < 200) return;
        if (code == 200) {
            AsyncSendAck(dialog);
            SetDialogStatusChanged(dialog, IVR_INVITE_ACCEPTED);
        } else {
            SetDialogStatusChanged(dialog, IVR_INVITE_ENDED);
        }
    }

    void SendWithoutWaiting(const pelq::PelqRequestPtr& request) {
        Sap().SendPackage(request, [](const Uplink&) {});
    }

    // Reuses the invitation's Call-ID, which ties the acknowledgement to it.
    void AsyncSendAck(const DialogPtr& dialog) {
        auto request = Sap().CreatePelqRequest(L"A", dialog->m_callId, 1);
        if (request) request->AddHeader(Header(L"T", dialog->m_contact->GetUri()->GetRaw()));
        SendWithoutWaiting(request);
    }

    // Builds the response from the stored request, so it does nothing for a dialog without one. It
    // is meant for received invitations, where m_request is the inviter's request; for an outgoing
    // dialog that field holds our own.
    void Answer(const DialogPtr& dialog, int code, const wchar_t* reason) {
        if (!dialog->m_request) return;
        if (auto response = Sap().CreatePelqResponse(code, reason, *dialog->m_request))
            Sap().SendPackage(response);
    }

    // Raises the signal on a real change alone. Code that writes m_inviteStatus directly, as
    // CloseIvr and AcceptInvite do, stays silent towards subscribers.
    void SetDialogStatusChanged(const DialogPtr& dialog, int status) {
        if (dialog->m_inviteStatus == status) return;
        dialog->m_inviteStatus = status;
        m_statusChanged(dialog);
    }

    // Withdraws our own invitation with a cancel request, or turns down a received one with a 504
    // answer. It touches neither the status nor m_chats; the caller looks after both.
    void SendCancel(const DialogPtr& dialog) {
        if (!dialog) return;
        if (dialog->m_invited) {
            auto request = Sap().CreatePelqRequest(L"C", dialog->m_callId, 1);
            if (request) request->AddHeader(Header(L"T", dialog->m_contact->GetUri()->GetRaw()));
            SendWithoutWaiting(request);
        } else {
            Answer(dialog, 504, L"Server Time-out");
        }
    }

    // Dialogs still pending are cancelled; those already accepted or ended get no message. An
    // unknown id is ignored, so closing twice is harmless.
    void CloseIvr(int id) {
        auto it = m_chats.find(id);
        if (it == m_chats.end()) return;
        for (const auto& d : it->second)
            if (d->m_inviteStatus == IVR_INVITE_PENDING) {
                SendCancel(d);
                d->m_inviteStatus = IVR_INVITE_ENDED;
            }
        m_chats.erase(id);
    }

    // Answers 200 for a received invitation and forgets the chat. With the entry gone,
    // TimeCallBack no longer meets it, so no further ringing is sent, and the timer removes itself
    // on a tick that finds nothing to ring.
    void AcceptInvite(int id) {
        auto it = m_chats.find(id);
        if (it == m_chats.end()) return;
        for (const auto& d : it->second) {
            d->m_inviteStatus = IVR_INVITE_ACCEPTED;
            Answer(d, 200, L"OK");
        }
        m_chats.erase(id);
    }

    // Names the users who accepted in a StartVoiceChat request and then forgets the chat, so one
    // id can be started once. The result is false for an unknown id and when no dialog was
    // accepted.
    bool StartIvr(int id) {
        auto it = m_chats.find(id);
        if (it == m_chats.end()) return false;
        const qzsys::_QzDateTime now = qzsys::CPcTime::Now().ToLocalDateTime();
        wchar_t date[64];
        // Local time without leading zeros, for example 2024-3-5 9:7:2.
        std::swprintf(date, 64, L"%d-%d-%d %d:%d:%d", now.year, now.month, now.day_of_month,
                      now.hour, now.minute, now.second);
        std::wstring body;
        bool anybody = false;
        {
            // The block ends the writer's life before body is handed to the request.
            qzsys::xml::CXmlTextWriter w(&body);
            w.WriteStartElement(L"args");
            w.WriteStartElement(L"voice-chat");
            w.WriteAttributeString(L"begin-date", std::wstring(date));
            w.WriteStartElement(L"users");
            for (const auto& d : it->second) {
                // Contacts that are pending, ended or refused at this moment are left out of the
                // chat.
                if (d->m_inviteStatus != IVR_INVITE_ACCEPTED) continue;
                anybody = true;
                w.WriteStartElement(L"user");
                w.WriteAttributeString(L"sid", d->m_contact->GetSid());
                w.WriteEndElement();
            }
            w.WriteEndElement();
            w.WriteEndElement();
            w.WriteEndElement();
        }
        auto request = Sap().CreatePelqRequest(L"S", Sap().GetNextCallId(), 1);
        if (request) {
            request->AddHeader(Header(L"N", L"StartVoiceChat"));
            request->SetBody(body);
        }
        SendWithoutWaiting(request);
        m_chats.erase(id);
        return anybody;
    }

    // Searches every chat, as a Call-ID does not say which conversation it belongs to. Null when
    // none matches, which is also the case once the chat was started, accepted or closed.
    DialogPtr FindDialogByCallId(int callId) const {
        for (const auto& [id, dialogs] : m_chats)
            for (const auto& d : dialogs)
                if (d->m_callId == callId) return d;
        return nullptr;
    }

    // Matches the very same dialog object, not an equal one. 0 means that it belongs to no current
    // chat.
    int QueryOwnerConversation(const DialogPtr& dialog) const {
        for (const auto& [id, dialogs] : m_chats)
            for (const auto& d : dialogs)
                if (d == dialog) return id;
        return 0;
    }

    // Other kinds of chat can use the same "I" method, so the body has to name a voice chat too. A
    // cancel carries no such mark and is matched later by Call-ID and sender.
    void OnReceivePackage(const pelq::TDownlinkPelqPackage& package) {
        if (!package.request) return;
        const auto& request = *package.request;
        if (request.Method() == L"I" &&
            request.GetBody().find(L"s=VoiceChat") != std::wstring::npos)
            OnRecieveIvrInvite(package);
        else if (request.Method() == L"C")
            OnRecieveCancel(package);
    }

    // Keeps the order of the description and leaves out the signed-in user, who is listed there as
    // one of the invited. Without a contact list the result is empty.
    std::list<ContactPtr> GetContactsBySDP(const std::wstring& sdp) {
        std::list<ContactPtr> contacts;
        CContactCollection* list = Contacts();
        if (!list) return contacts;
        const std::wstring own = OwnUri();
        for (const auto& uri : CIvrManager::GetUrisBySDP(sdp)) {
            if (uri == own) continue;
            if (auto c = list->FindOrCreateContact(uri)) contacts.push_back(c);
        }
        return contacts;
    }

    // -1 stands for "not set": the contact's own setting wins, otherwise the global one applies.
    // If that is -1 as well, the caller refuses.
    int Permission(const ContactPtr& inviter) {
        auto permission = m_session->GetContactManager().GetContactPermission(inviter);
        int value = permission ? permission->GetIvrPermission() : -1;
        if (value == -1)
            value = m_session->GetUserManager().GetGlobalPermission().GetIvrPermission();
        return value;
    }

    void OnRecieveIvrInvite(const pelq::TDownlinkPelqPackage& package) {
        const auto& request = *package.request;
        std::list<ContactPtr> participants = GetContactsBySDP(request.GetBody());
        CContactCollection* list = Contacts();
        auto from = request.From();
        ContactPtr inviter = from && list ? list->FindOrCreateContact(from->Value()) : nullptr;
        if (!inviter) {
            qzsys::ClientLogger::BizError(
                L"Biz.CIvrManagerImpl",
                L"\u5F97\u5230\u9080\u8BF7\u4EBA\u7684\u4FE1\u606F\u51FA\u9519", L"");
            return;
        }
        // The inviter may be named in the description too, so any such entry is removed first;
        // subscribers can then rely on the inviter being first and listed once.
        participants.remove(inviter);
        participants.push_front(inviter);
        // The id is only borrowed here. m_lastId moves on after the refusal check, so a refused
        // invitation uses up no id.
        auto dialog = std::make_shared<CIvrDialog>(inviter, m_lastId + 1);
        dialog->m_inviteStatus = IVR_INVITE_PENDING;
        dialog->m_invited = false;
        auto callId = request.CallId();
        dialog->m_callId = callId ? callId->CallId() : 0;
        dialog->m_request = package.request;

        // How the value decides: 1 accepts at once; 2 accepts a buddy and rings for others; 3
        // accepts a buddy and refuses others; 5 rings for a buddy and refuses others; 0 and -1
        // refuse. Other values ring. A blacklisted inviter, or one failing IsCorvane, is refused
        // whatever the value.
        const int permission = Permission(inviter);
        const bool buddy = inviter->GetContactType() == CONTACT_TYPE_BUDDY;
        if ((list && list->IsInBlackList(inviter)) || permission == -1 || permission == 0 ||
            ((permission == 3 || permission == 5) && !buddy) || !inviter->IsCorvane()) {
            dialog->m_inviteStatus = IVR_INVITE_REFUSED;
            SendCancel(dialog);
            return;
        }
        m_lastId = dialog->m_id;
        if (permission == 1 || ((permission == 2 || permission == 3) && buddy)) {
            dialog->m_inviteStatus = IVR_INVITE_ACCEPTED;
            Answer(dialog, 200, L"OK");
        } else {
            RegisterTimer();
        }
        // Stored before the signal, so a subscriber can call AcceptInvite or CloseIvr with the id
        // it receives. Subscribers also hear of invitations that were accepted automatically.
        m_chats[dialog->m_id] = {dialog};
        m_received(dialog->m_id, participants);
    }

    void OnRecieveCancel(const pelq::TDownlinkPelqPackage& package) {
        const auto& request = *package.request;
        auto callId = request.CallId();
        auto from = request.From();
        if (!callId || !from) return;
        // Call-ids are small numbers counted per connection: the cancel must
        // also come from the invitation's other party.
        for (auto it = m_chats.begin(); it != m_chats.end(); ++it) {
            for (const auto& d : it->second) {
                if (d->m_callId != callId->CallId() || !d->m_contact ||
                    d->m_contact->GetUri()->GetRaw() != from->Value())
                    continue;
                // A copy of the pointer, since erasing the entry destroys the list that d refers
                // into. The return right after it matters as well: both loops' iterators are
                // invalid by then.
                const DialogPtr dialog = d;
                dialog->m_inviteStatus = IVR_INVITE_ENDED;
                m_statusChanged(dialog);
                m_chats.erase(it);
                return;
            }
        }
    }

    // One timer serves all waiting invitations, so an invitation that arrives while it runs gets
    // its first ring in less than a full interval.
    void RegisterTimer() {
        if (m_timerId != 0) return;
        m_timerId = Timers().QueueTimerFunc([this] { TimeCallBack(); },
                                            std::chrono::seconds(CIvrManager::kRingSeconds), true);
    }

    void UnRegisterTimer() {
        if (m_timerId != 0) Timers().RemoveTimerFunc(m_timerId);
        m_timerId = 0;
    }

    // With kMaxRings at 6, ticks one to six each send 180 and raise m_rings from 0 to 6; the
    // seventh finds 6 and expires the invitation. With ten seconds between ticks that is about 70
    // seconds after the timer started.
    void TimeCallBack() {
        bool rang = false;
        std::vector<int> ended;
        // Expired dialogs are collected first and handled after the loop, because status
        // subscribers may change m_chats and erasing inside the loop would break the iteration.
        std::vector<DialogPtr> expired;
        for (auto& [id, dialogs] : m_chats)
            for (const auto& d : dialogs) {
                if (d->m_invited || d->m_inviteStatus != IVR_INVITE_PENDING) continue;
                if (d->m_rings >= CIvrManager::kMaxRings) {
                    expired.push_back(d);
                    ended.push_back(id);
                    continue;
                }
                ++d->m_rings;
                Answer(d, 180, L"Ringing");
                rang = true;
            }
        // Nobody decided in time: the inviter hears so and the invitation ends.
        for (const auto& d : expired) {
            Answer(d, 480, L"Temporarily Unavailable");
            SetDialogStatusChanged(d, IVR_INVITE_ENDED);
        }
        for (int id : ended) m_chats.erase(id);
        // Nothing rang, so nothing is waiting; the next undecided invitation queues the timer
        // again.
        if (!rang) UnRegisterTimer();
    }
};

CIvrManager::CIvrManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CIvrManager::~CIvrManager() = default;

void CIvrManager::Initialize() { GetImpl()->Initialize(); }

void CIvrManager::Clear() { GetImpl()->Clear(); }

int CIvrManager::OpenIvr(const std::list<ContactPtr>& contacts) {
    return GetImpl()->OpenIvr(contacts);
}

void CIvrManager::CloseIvr(int id) { GetImpl()->CloseIvr(id); }

bool CIvrManager::StartIvr(int id) { return GetImpl()->StartIvr(id); }

void CIvrManager::AcceptInvite(int id) { GetImpl()->AcceptInvite(id); }

void CIvrManager::SendCancel(const DialogPtr& dialog) { GetImpl()->SendCancel(dialog); }

CIvrManager::DialogList CIvrManager::QueryDialogInfoList(int id) { return GetImpl()->m_chats[id]; }

CIvrManager::DialogPtr CIvrManager::QueryDialogInfo(int callId) const {
    return GetImpl()->FindDialogByCallId(callId);
}

int CIvrManager::QueryOwnerConversation(const DialogPtr& dialog) const {
    return GetImpl()->QueryOwnerConversation(dialog);
}

CIvrManager::DialogStatusChangedSignal& CIvrManager::GetIvrDialogStatusChangedSignal() {
    return GetImpl()->m_statusChanged;
}

CIvrManager::ReceivedInviteSignal& CIvrManager::GetIvrReceivedInviteSignal() {
    return GetImpl()->m_received;
}

// Returns the addresses trimmed and in order, with duplicates kept. For "a=user:x\r\na=user: \r\n"
// the result is just "x", as a blank address is dropped.
std::vector<std::wstring> CIvrManager::GetUrisBySDP(const std::wstring& sdp) {
    std::vector<std::wstring> uris;
    static const std::wstring kKey = L"a=user:";
    size_t at = sdp.find(kKey);
    while (at != std::wstring::npos) {
        const size_t start = at + kKey.size();
        // An address counts only when its line is complete; text cut off in the middle of one ends
        // the search.
        const size_t end = sdp.find(L"\r\n", start);
        if (end == std::wstring::npos) break;
        std::wstring uri = sdp.substr(start, end - start);
        qzsys::txtutil::wcs_trim(uri, L" \t");
        if (!uri.empty()) uris.push_back(uri);
        at = sdp.find(kKey, end);
    }
    return uris;
}

void CIvrManager::SetTimerAdapter(CBizTimerAdapter* timers) { GetImpl()->m_timers = timers; }

}  // namespace qzbiz
