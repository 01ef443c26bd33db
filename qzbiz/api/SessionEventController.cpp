/*
 * Bridges one session's manager signals to the two C callback tables that an agent registers.
 * Registering a table stores a copy of it and then connects the managers' signals; each connected
 * lambda turns what was raised into a plain C record and hands it to the table's slot through one
 * guarded call. The Deliver methods feed the same tables, some of them from the connected lambdas.
 * Group messages and portraits name their group by address, so these paths first need a look-up to
 * a handle, and a message whose group or sender has none is dropped. Texts in the records are
 * borrowed and end with the callback.
 */
#include "qzbiz/api/SessionEventController.h"

#include <boost/signals2/connection.hpp>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/VerifyController.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/IvrManager.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

namespace {

::_QzDateTime ToDateTime(const qzsys::_QzDateTime& in) {
    ::_QzDateTime out{};
    // The two date types are unrelated to the compiler although their members have the same names,
    // so the copy goes member by member and does not depend on either layout.
    out.year = in.year;
    out.month = in.month;
    out.day_of_week = in.day_of_week;
    out.day_of_month = in.day_of_month;
    out.hour = in.hour;
    out.minute = in.minute;
    out.second = in.second;
    out.millisecond = in.millisecond;
    return out;
}
// Identity overload for times that already have the table's type. It lets the ToC template for
// destroyed members call ToDateTime whichever of the two types the raised record holds; when no
// call picks it, the attribute keeps the compiler quiet. It returns its argument by reference, so
// the argument must outlive the use.
[[maybe_unused]] const ::_QzDateTime& ToDateTime(const ::_QzDateTime& in) { return in; }

::_QzDateTime LocalTime(const qzsys::CPcTime& time) { return ToDateTime(time.ToLocalDateTime()); }

::_QzPortrait ToPortrait(const PortraitEntry& entry) {
    ::_QzPortrait portrait{};
    // The record points into the entry's own image buffer and copies nothing, so the entry has to
    // stay alive and unchanged until the callback returns. The callers hold it through the raised
    // event arguments.
    portrait.crc = entry.m_checksum;
    portrait.image.count = static_cast<uint32_t>(entry.m_image.size());
    portrait.image.bytes = reinterpret_cast<const uint8_t*>(entry.m_image.data());
    return portrait;
}

// The cast yields null both for a null participant and for one that is not a contact, so both
// cases come out as handle 0, the value the records document for "no contact".
int ContactHandleOf(const std::shared_ptr<CParticipant>& participant) {
    auto contact = std::dynamic_pointer_cast<CContact>(participant);
    return contact ? contact->GetHandle() : 0;
}

// Returns a copy, and an empty text when the participant or its address is null. Callers pass that
// empty text on to the look-ups instead of testing for it here.
std::wstring UriOf(const std::shared_ptr<CParticipant>& participant) {
    return participant && participant->GetUri() ? participant->GetUri()->GetRaw() : std::wstring();
}

// The verification kinds by their type text; 0 for any other text.
uint8_t VerificationKind(const std::wstring& type) {
    // The position in this list is the number the callback sees, less one: "UserPic" stands at
    // index 2 and is reported as 3. Append new texts at the end, since reordering would renumber
    // the kinds for the client. The comparison is exact, including upper and lower case.
    static const wchar_t* const kTypes[] = {L"GeneralPic", L"GeneralSms", L"UserPic", L"Sms",
                                            L"PicSms"};
    // The bound has to match the length of the list above; a text added there is not found until
    // this number grows too.
    for (uint8_t i = 0; i < 5; ++i)
        if (type == kTypes[i]) return static_cast<uint8_t>(i + 1);
    // 0 tells OnVerification to drop the request.
    return 0;
}

// A decimal number at the start of the text, as the C library reads it; 0 when there is none.
long ParseLong(const std::wstring& text) {
    // Trailing text is ignored and text without leading digits gives 0: "12abc" yields 12, and
    // "abc" yields 0 because the end pointer stays at the start. A caller therefore cannot tell a
    // real 0 from text that is no number.
    if (text.empty()) return 0;
    wchar_t* end = nullptr;
    const long value = std::wcstol(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : value;
}

// Whether the group manager offers a signal accessor or look-up of its own: the group manager
// grows them while this bridge already uses them where they exist.
#define TALVEX_DETECT(name, expr)     \
    template <class T, class = void>  \
    struct name : std::false_type {}; \
    template <class T>                \
    struct name<T, std::void_t<decltype(expr)>> : std::true_type {};
// Each line below defines a trait that is true when its expression compiles for T. A false trait
// makes ConnectGroupManager leave that event out without a build error, so renaming an accessor in
// the group manager must be matched here or its event goes quiet. The signal traits test a
// non-const manager, the two look-up traits a const one; HasFindMember also demands a result with
// m_memberHandle.
TALVEX_DETECT(HasLoadStatus, std::declval<T&>().GetGroupLoadStatusChangedSignal())
TALVEX_DETECT(HasGroupModified, std::declval<T&>().GetPGroupModifiedSignal())
TALVEX_DETECT(HasMemberModified, std::declval<T&>().GetMemberModifiedSignal())
TALVEX_DETECT(HasGroupInfo, std::declval<T&>().GetGroupInfoChangedSignal())
TALVEX_DETECT(HasMembersInfo, std::declval<T&>().GetMembersInfoChangedSignal())
TALVEX_DETECT(HasTopic, std::declval<T&>().GetGroupTopicChangedSignal())
TALVEX_DETECT(HasReceive, std::declval<T&>().GetReceiveMessageSignal())
TALVEX_DETECT(HasInvite, std::declval<T&>().GetIviteJoinGroupSignal())
TALVEX_DETECT(HasReply, std::declval<T&>().GetReplyResultSignal())
TALVEX_DETECT(HasApply, std::declval<T&>().GetApplyJoinGroupSignal())
TALVEX_DETECT(HasDestroyed, std::declval<T&>().GetMemberDestroyedSignal())
TALVEX_DETECT(HasReLived, std::declval<T&>().GetSuperManagerReLivedSignal())
TALVEX_DETECT(HasApproveInvite, std::declval<T&>().GetApproveInviteJoinSignal())
TALVEX_DETECT(HasApproveResult, std::declval<T&>().GetApproveInviteJoinResultSignal())
TALVEX_DETECT(HasInviteResult, std::declval<T&>().GetInviteJoinResultSignal())
TALVEX_DETECT(HasSendFailed, std::declval<T&>().GetSendMessageFailedSignal())
TALVEX_DETECT(HasFindByUri, std::declval<const T&>().FindPGroup(std::wstring()))
TALVEX_DETECT(HasFindMember,
              std::declval<const T&>().FindPGroupMember(0, std::wstring())->m_memberHandle)
#undef TALVEX_DETECT

// The shapes the group manager raises carry the same fields under the same names as the
// table's records; copying field by field keeps the table's layout whatever theirs is.
template <class A>
::_QzPGroupLoadStatusArgs ToC(const A& a, ::_QzPGroupLoadStatusArgs) {
    // The unnamed second parameter is a tag: its type picks the overload and its value is never
    // read. The braces fill the record by position, so the order here must follow the member order
    // in the table's header.
    return {static_cast<int32_t>(a.handle), static_cast<uint32_t>(a.status)};
}
template <class A>
::_QzPGroupModifyArgs ToC(const A& a, ::_QzPGroupModifyArgs) {
    // The kind is passed through unchanged, so the group manager's numbers must already be the
    // ones the table documents.
    return {static_cast<int32_t>(a.handle), static_cast<int32_t>(a.kind)};
}
template <class A>
::_QzPGroupMemberModifyArgs ToC(const A& a, ::_QzPGroupMemberModifyArgs) {
    return {static_cast<int32_t>(a.groupHandle), static_cast<int32_t>(a.memberHandle),
            static_cast<int32_t>(a.kind)};
}
template <class A>
::_QzPGroupChangedArgs ToC(const A& a, ::_QzPGroupChangedArgs) {
    // Here the kind is a bit mask, hence unsigned, unlike the kind of a joined or deleted group.
    return {static_cast<int32_t>(a.handle), static_cast<uint32_t>(a.kind)};
}
template <class A>
::_QzIviteJoinPGroupArgs ToC(const A& a, ::_QzIviteJoinPGroupArgs) {
    return {static_cast<int32_t>(a.groupHandle), static_cast<int32_t>(a.inviterHandle)};
}
template <class A>
::_QzApproveResultArgs ToC(const A& a, ::_QzApproveResultArgs) {
    // Both texts are handed on as pointers, so they stay valid just as long as the raised record's
    // own texts.
    return {static_cast<int32_t>(a.handle), static_cast<int32_t>(a.result), a.nickname, a.note};
}
template <class A>
::_QzApplyJoinPGroupArgs ToC(const A& a, ::_QzApplyJoinPGroupArgs) {
    return {static_cast<int32_t>(a.groupHandle), static_cast<int32_t>(a.memberHandle), a.note};
}
template <class A>
::_QzMemberDestroyArgs ToC(const A& a, ::_QzMemberDestroyArgs) {
    ::_QzMemberDestroyArgs out{};
    // The member the header calls unused keeps the 0 from the value initialisation above, because
    // nothing is assigned to it here.
    out.groupHandle = a.groupHandle;
    out.memberHandle = a.memberHandle;
    out.beginTime = ToDateTime(a.beginTime);
    out.destroyTime = ToDateTime(a.destroyTime);
    // Narrowed to the one byte the table offers; a reason above 255 would lose its upper bits.
    out.reason = static_cast<uint8_t>(a.reason);
    return out;
}
template <class A>
::_QzPGroupMemberArgs ToC(const A& a, ::_QzPGroupMemberArgs) {
    return {static_cast<int32_t>(a.groupHandle), static_cast<int32_t>(a.memberHandle)};
}
template <class A>
::_QzApproveInviteJoinInput ToC(const A& a, ::_QzApproveInviteJoinInput) {
    // The invitees' handles are not copied: the callback reads the raised array in place. The cast
    // is valid only while its elements are 32-bit integers, so a change of the element type there
    // needs a converting copy here, as is done for the members' changes.
    return {static_cast<int32_t>(a.handle),
            static_cast<int32_t>(a.inviter),
            reinterpret_cast<const int32_t*>(a.users),
            static_cast<uint32_t>(a.count),
            static_cast<int32_t>(a.approveAdvice),
            a.note};
}
template <class A>
::_QzApproveInviteJoinResultArgs ToC(const A& a, ::_QzApproveInviteJoinResultArgs) {
    return {static_cast<int32_t>(a.handle), static_cast<int32_t>(a.result), a.note};
}
template <class A>
::_QzInviteJoinResultArgs ToC(const A& a, ::_QzInviteJoinResultArgs) {
    return {static_cast<int32_t>(a.handle), static_cast<int32_t>(a.memberHandle)};
}

}  // namespace

// Holds both tables, the live connections and the group look-ups behind the public controller. The
// connected lambdas capture this object as a plain pointer; since the connections are scoped
// members, destroying the object disconnects them and no later signal can reach a dead pointer.
class CSessionEventControllerImpl : public biz_manager_impl_base<CSessionEventController> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    ::_QzSignalSet m_sessionTable{};
    ::_QzPGroupSignalSet m_groupTable{};
    // Clearing the vector or destroying it disconnects each signal in it. The session and group
    // lists are separate so that registering one table again leaves the other's events connected.
    std::vector<boost::signals2::scoped_connection> m_sessionConnections;
    std::vector<boost::signals2::scoped_connection> m_groupConnections;
    // Two functions that turn an address into a handle, for a group and for a member of a group;
    // either may be empty, and 0 means not found. They come from SetGroupLookup or, where still
    // empty, from the group manager when the group table is connected.
    CSessionEventController::TGroupLookup m_lookup;

    int Agent() const { return m_agentId; }

    // Calls the slot when it is set; the record is built only then. A callback or record
    // builder that throws is logged and stops there, never inside the raising manager.
    template <class Slot, class Body>
    void Call(Slot slot, const wchar_t* name, Body&& call) {
        // The slot was passed by value, so this call finishes with the pointer it started with
        // even if the table is replaced meanwhile.
        if (!slot) return;
        try {
            std::forward<Body>(call)(slot);
        } catch (const std::exception& e) {
            // Each byte of the narrow text becomes one wide character without any code-page
            // conversion, which is enough for plain ASCII messages.
            const char* what = e.what();
            qzsys::ClientLogger::BizError(L"QzAPI", std::wstring(name) + L" Exception",
                                          std::wstring(what, what + std::strlen(what)));
        } catch (...) {
            // An exception that is not derived from std::exception carries no text to read, so the
            // entry names just the slot. Without this branch it would travel on into the manager
            // that raised the signal.
            qzsys::ClientLogger::BizError(L"QzAPI", std::wstring(name) + L" Exception",
                                          std::wstring());
        }
    }

    template <class Signal, class Slot>
    void Connect(std::vector<boost::signals2::scoped_connection>& into, Signal& signal,
                 Slot&& slot) {
        // The result of connect must be kept as a scoped connection: a plain one that is discarded
        // leaves the slot connected after this object is gone.
        into.emplace_back(signal.connect(std::forward<Slot>(slot)));
    }

    void ConnectSession();
    void ConnectGroup();
    template <class M>
    void ConnectGroupManager(M& manager);

    int FindGroup(const std::wstring& uri) const;
    int FindMember(int group, const std::wstring& uri) const;

    // Adapters with more to do than copy.
    void OnMessageReceived(const std::shared_ptr<CImDialog>& dialog,
                           const std::shared_ptr<CImMessage>& message);
    // Takes the base message type so that one adapter serves failed instant messages and failed
    // SMS alike.
    void OnSendFailed(const std::shared_ptr<CImDialog>& dialog,
                      const std::shared_ptr<CMessage>& message, int code);
    void OnContactsChanged(const TContactsInfoChangedEventArgs& args);
    // Shared by the password check and the verification controller, whose event records differ in
    // type but carry the same fields.
    void OnVerification(unsigned handle, const std::wstring& type, const std::wstring& algorithm,
                        const std::wstring& text, const std::wstring& tips, bool is420,
                        const std::wstring& referUrl);
    void OnWeather(const std::vector<CWeatherReport>& reports);
    void OnGroupPortrait(const GroupPortraitChangedEventArgs& args);
    void OnGroupMessage(const std::shared_ptr<CImMessage>& message);
    void OnGroupSendFailed(const std::shared_ptr<CMessage>& message, int code);
};

// Returns 0 when no look-up is installed as well as when the address is unknown; callers treat
// both as "not one of the user's groups".
int CSessionEventControllerImpl::FindGroup(const std::wstring& uri) const {
    return m_lookup.group ? m_lookup.group(uri) : 0;
}

// The group handle must come from FindGroup first, because the member look-up searches inside one
// group. 0 means no look-up or no such member.
int CSessionEventControllerImpl::FindMember(int group, const std::wstring& uri) const {
    return m_lookup.member ? m_lookup.member(group, uri) : 0;
}

// Connects the session's managers to the session table. The lambdas read their slot from the table
// when an event arrives, not when they are connected, so a slot that is null now costs nothing but
// the connection. The session pointer is dereferenced without a test and must not be null.
void CSessionEventControllerImpl::ConnectSession() {
    // Dropping the earlier connections first: a second registration must not make every event
    // arrive twice.
    m_sessionConnections.clear();
    auto& c = m_sessionConnections;
    CSession& s = *m_session;

    CLoginManager& login = s.GetLoginManager();
    Connect(c, login.LogonStatusChanged(), [this](const ::_QzLogonStatusChangedArgs& a) {
        Call(m_sessionTable.OnLogonStatusChanged, L"OnLogonStatusChanged",
             [&](auto slot) { slot(Agent(), a); });
    });
    // Slot 27: the service asks the user to confirm the sign-in; the client answers with
    // QzConfirmed, and the sign-in waits for it.
    Connect(c, login.ConfirmNeeded(), [this] { m_facade->DeliverVersionUnsupported(); });
    // Slot 24: the history file cannot be written.
    Connect(c, s.GetHistoryManager().m_writeFailed, [this] {
        Call(m_sessionTable.OnHistoryWriteFailed, L"OnHistoryWriteFailed",
             [&](auto slot) { slot(Agent()); });
    });

    // Slots 28 to 31: the transfer manager's records, in the order of its four signals.
    CFileTransferManager& transfers = s.GetFileTransferManager();
    // The transfer events go through the public Deliver methods, which pass the address of the
    // raised record. The callback thus sees the manager's own object, without an agent number, and
    // must not keep the pointer.
    Connect(c, transfers.ReceiveFileSignal,
            [this](const TFileTransferRecoder& r) { m_facade->DeliverTransferOffered(r); });
    Connect(c, transfers.UpFileListSignal, [this](const std::vector<TFileTransferRecoder>& list) {
        m_facade->DeliverTransferList(list);
    });
    Connect(c, transfers.TransferProcessSignal,
            [this](const TFileTransferRecoder& r) { m_facade->DeliverTransferProgress(r); });
    // The record is taken by value here, unlike in the three transfer signals above, so the
    // pointer the callback receives refers to this lambda's copy and stays valid even if the
    // manager drops its own record meanwhile.
    Connect(c, transfers.CancelTransferSignal,
            [this](TFileTransferRecoder r, int reason, int fromPeer) {
                // Any non-zero value counts as cancelled by the peer and reaches the callback as
                // exactly 1.
                m_facade->DeliverTransferCancelled(r, reason, fromPeer != 0);
            });

    CSsiManager& ssi = s.GetSsiManager();
    // Success is reported as 0 whatever status code the result holds; a failure passes its status
    // code on.
    Connect(c, ssi.GetLogonResultSignal(), [this](const CAsyncResult& r) {
        Call(m_sessionTable.OnSsiSignedIn, L"OnSsiSignedIn",
             [&](auto slot) { slot(Agent(), r.IsOK() ? 0 : r.GetStatusCode()); });
    });

    CContactManager& contacts = s.GetContactManager();
    Connect(c, contacts.m_contactsInfoChangedSignal,
            [this](TContactsInfoChangedEventArgs& a) { OnContactsChanged(a); });
    // Added and removed contacts share one slot and differ in the kind alone: 1 here, 2 in the
    // next connection.
    Connect(c, contacts.m_contactAddedSignal, [this](TContactEventArgs& a) {
        Call(m_sessionTable.OnContactModified, L"OnContactModified", [&](auto slot) {
            slot(Agent(), ::_QzContactModifiedArgs{a.m_handle, 1});
        });
    });
    Connect(c, contacts.m_contactRemovedSignal, [this](TContactEventArgs& a) {
        Call(m_sessionTable.OnContactModified, L"OnContactModified", [&](auto slot) {
            slot(Agent(), ::_QzContactModifiedArgs{a.m_handle, 2});
        });
    });
    // The texts are borrowed from the raised arguments, which live until the signal call returns.
    Connect(c, contacts.m_addBuddyApplicationSignal, [this](TAddBuddyApplicationEventArgs& a) {
        Call(m_sessionTable.OnAddBuddyApplication, L"OnAddBuddyApplication", [&](auto slot) {
            slot(Agent(), ::_QzAddBuddyApplicationArgs{a.m_handle, a.m_applicantId.c_str(),
                                                       a.m_flag, a.m_desc.c_str(), a.m_phraseId});
        });
    });

    CConversationManager& conversations = s.GetConversationManager();
    Connect(c, conversations.m_messageReceived,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CImMessage>& m) {
                OnMessageReceived(d, m);
            });
    Connect(c, conversations.m_directSmsReceived,
            [this](const std::shared_ptr<CImMessage>& m, const std::wstring& sender) {
                // The record identifies the writer by this text alone, with no contact or dialog
                // handle, so a message without it could not be attributed and is dropped.
                if (!m || sender.empty()) return;
                Call(m_sessionTable.OnDirectSmsReceived, L"OnDirectSmsReceived", [&](auto slot) {
                    // The record is built inside the call expression on purpose: should GetBody
                    // return a text by value, that temporary lives until the slot returns.
                    // Building the record in a separate statement first could leave its pointer
                    // dangling. The same holds for the other records built from getters.
                    slot(Agent(), ::_QzDirectSmsReceivedArgs{sender.c_str(), m->GetBody().c_str(),
                                                             LocalTime(m->GetTime())});
                });
            });
    Connect(c, conversations.m_autoReply,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CMessage>& m) {
                // Both parts are needed: the dialog supplies the handle, the message the time and
                // the text.
                if (!d || !m) return;
                Call(m_sessionTable.OnAutoReply, L"OnAutoReply", [&](auto slot) {
                    slot(Agent(), ::_QzAutoReplyArgs{d->GetHandle(), LocalTime(m->GetTime()),
                                                     m->GetBody().c_str()});
                });
            });
    Connect(c, conversations.m_messageSendFailed,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CImMessage>& m,
                   int code) { OnSendFailed(d, m, code); });
    // An SMS typed in a dialog fails to the client the way a message does, with its reason.
    Connect(c, conversations.m_smsSendFailed,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CSmsMessage>& m,
                   int code) { OnSendFailed(d, m, code); });
    Connect(c, conversations.m_participantJoined,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CContact>& who) {
                // A join or leave without a contact is dropped instead of being sent with handle
                // 0, since the contact is what the event is about.
                if (!d || !who) return;
                Call(m_sessionTable.OnParticipantJoined, L"OnParticipantJoined", [&](auto slot) {
                    slot(Agent(), ::_QzParticipantChangedArgs{d->GetHandle(), who->GetHandle()});
                });
            });
    Connect(c, conversations.m_participantLeft,
            [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CContact>& who) {
                if (!d || !who) return;
                Call(m_sessionTable.OnParticipantLeft, L"OnParticipantLeft", [&](auto slot) {
                    slot(Agent(), ::_QzParticipantChangedArgs{d->GetHandle(), who->GetHandle()});
                });
            });

    CPortraitManager& portraits = s.GetPortraitManager();
    Connect(c, portraits.m_myPortraitSignal, [this](const CurrentUserPortraitChangedEventArgs& a) {
        // Without an entry there is no image to show, so no event goes out; this is why the flag
        // in the record below can be a constant 1.
        if (!a.m_entry) return;
        Call(m_sessionTable.OnUserPortraitReceived, L"OnUserPortraitReceived", [&](auto slot) {
            slot(Agent(), ::_QzUserPortraitReceivedArgs{1, ToPortrait(*a.m_entry)});
        });
    });
    Connect(c, portraits.m_contactPortraitSignal, [this](const ContactPortraitChangedEventArgs& a) {
        // Both are dereferenced below: the contact for its handle, the entry for its image.
        if (!a.m_contact || !a.m_entry) return;
        Call(m_sessionTable.OnContactPortraitReceived, L"OnContactPortraitReceived",
             [&](auto slot) {
                 slot(Agent(), ::_QzContactPortraitReceivedArgs{a.m_contact->GetHandle(),
                                                                ToPortrait(*a.m_entry)});
             });
    });

    // The mask is passed on as it is and may combine bits: 3 means that presence and nickname
    // changed together.
    Connect(c, s.GetUserManager().GetUserInfoChangedSignal(), [this](std::uint8_t mask) {
        Call(m_sessionTable.OnUserInfoChanged, L"OnUserInfoChanged",
             [&](auto slot) { slot(Agent(), ::_QzUserInfoChangedArgs{mask}); });
    });

    Connect(c, contacts.m_blacklistSignal, [this](TBlacklistEventArgs& a) {
        // The handle comes from the entry, so an event without one has nothing to name. An entry
        // without a contact is still reported, with contact 0.
        if (!a.m_entry) return;
        Call(m_sessionTable.OnBlacklistModified, L"OnBlacklistModified", [&](auto slot) {
            slot(Agent(),
                 ::_QzBlacklistModifiedArgs{
                     a.m_entry->m_handle,
                     a.m_entry->m_contact ? a.m_entry->m_contact->GetHandle() : 0, a.m_kind});
        });
    });
    // The three buddy-list signals have the same argument type and lead to the same slot, so one
    // loop connects them, each with its kind. The table holds pointers because a signal cannot be
    // copied.
    const std::pair<boost::signals2::signal<void(TContactGroupEventArgs&)>*, uint8_t> lists[] = {
        {&contacts.m_groupAddedSignal, 1},
        {&contacts.m_groupRemovedSignal, 2},
        {&contacts.m_groupChangedSignal, 3}};
    for (const auto& [signal, kind] : lists) {
        // The kind is captured under a fresh name because C++17 does not let a lambda capture a
        // structured binding directly. It has to be a copy, since the lambda outlives the loop and
        // its table.
        Connect(c, *signal, [this, kind = kind](TContactGroupEventArgs& a) {
            if (!a.m_group) return;
            Call(m_sessionTable.OnBuddyListModified, L"OnBuddyListModified", [&](auto slot) {
                slot(Agent(),
                     ::_QzModifiedArgs{a.m_group->GetId(), a.m_group->GetName().c_str(), kind});
            });
        });
    }

    // Password checks at sign-in and verification requests from the controller end in the same
    // slot; unpacking them here spares OnVerification from knowing either record type.
    Connect(c, ssi.GetVerifyPasswordSignal(), [this](const TLoginWeakPasswordEventArgs& a) {
        OnVerification(a.handle, a.type, a.algorithm, a.text, a.tips, a.is420, a.referUrl);
    });
    Connect(c, s.GetVerifyController().GetVerifySignal(), [this](const TVerifyEventArgs& a) {
        OnVerification(a.handle, a.type, a.algorithm, a.text, a.tips, a.is420, a.referUrl);
    });

    Connect(c, s.GetWeatherReportManager().GetWeatherReportSignal(),
            [this](const std::vector<CWeatherReport>& reports) { OnWeather(reports); });

    Connect(c, s.GetIvrManager().GetIvrDialogStatusChangedSignal(),
            [this](const CIvrManager::DialogPtr& d) {
                // The call id and the status come from the dialog, so a null one is dropped; a
                // dialog that has no contact is still reported, with contact 0.
                if (!d) return;
                m_facade->DeliverIvrStatus(d->CallId(),
                                           d->Contact() ? d->Contact()->GetHandle() : 0,
                                           d->GetInviteStatus());
            });
    Connect(c, s.GetIvrManager().GetIvrReceivedInviteSignal(),
            [this](int id, const std::list<CIvrManager::ContactPtr>& participants) {
                // Null participants are skipped, so the callback's count may be lower than the
                // number of participants raised: three with one null are reported as two.
                std::vector<int> contacts;
                for (const auto& contact : participants)
                    if (contact) contacts.push_back(contact->GetHandle());
                m_facade->DeliverIvrInvitation(id, contacts);
            });
    // Slots 21 and 22: the share-content manager's signal, its record taken by value.
    Connect(c, s.GetFileShareManager().GetFileShareSignal(), [this](const _QzFileTransferArgs& a) {
        // The argument is the share manager's record with m_ members, not the table's record of
        // the same name. A null id is replaced by an empty text, because a wide string must not be
        // built from a null pointer; DeliverShareContent then drops it.
        m_facade->DeliverShareContent(a.m_shareContentId ? a.m_shareContentId : L"",
                                      a.m_dialogHandle, a.m_peerUserId, a.m_status, a.m_reason);
    });
    Connect(c, s.GetSystemMessageManager().GetReceiveSystemMessageSignal(),
            [this](const CSystemMessageManager::SystemMessagePtr& m) {
                if (!m) return;
                // The type travels as text and is turned into a number in DeliverSystemMessage.
                m_facade->DeliverSystemMessage(m->GetId(), m->GetMsgType(), m->GetContent(),
                                               m->GetLink(), m->GetAutoMiniShow(), m->GetAutoPop(),
                                               m->GetShowHeight(), m->GetShowWidth());
            });

    Connect(
        c, conversations.m_nudgeReceived,
        [this](const std::shared_ptr<CImDialog>& d, const std::shared_ptr<CContact>& who) {
            // The dialog is required but the contact is not: a nudge without one is still
            // reported, with contact 0, unlike a join or leave.
            if (!d) return;
            Call(m_sessionTable.OnNudgeReceived, L"OnNudgeReceived", [&](auto slot) {
                slot(Agent(), ::_QzNudgeReceivedArgs{d->GetHandle(), who ? who->GetHandle() : 0});
            });
        });
    Connect(c, conversations.m_needValidate, [this](const std::shared_ptr<CImDialog>& d) {
        if (!d) return;
        Call(m_sessionTable.OnStrangerValidation, L"OnStrangerValidation",
             [&](auto slot) { slot(Agent(), d->GetHandle()); });
    });
    // Voice chat (19, 20), share-content (21, 22) and system messages (23) come through the
    // Deliver entry points.
    Connect(c, conversations.m_smsCount, [this](const ::_QzSmsChangeArgs& a) {
        // The signal already raises the table's own record, so it is passed on without conversion.
        Call(m_sessionTable.OnSmsChanged, L"OnSmsChanged", [&](auto slot) { slot(Agent(), a); });
    });
}

// Connects everything that feeds the group table. Group portraits are raised by the portrait
// manager, not by the group manager, but their connection belongs in this list so that it is
// dropped and renewed together with the group table.
void CSessionEventControllerImpl::ConnectGroup() {
    // Disconnects the earlier registration first, so that no group event is delivered twice.
    m_groupConnections.clear();
    ConnectGroupManager(m_session->GetPGroupManager());
    Connect(m_groupConnections, m_session->GetPortraitManager().m_groupPortraitSignal,
            [this](const GroupPortraitChangedEventArgs& a) { OnGroupPortrait(a); });
}

// This has to be a template: only then does "if constexpr" discard a branch that names an accessor
// M does not have. In an ordinary member function the discarded branches would still have to
// compile.
template <class M>
void CSessionEventControllerImpl::ConnectGroupManager(M& m) {
    auto& c = m_groupConnections;
    // Connects one signal whose record needs nothing but a ToC copy. The slot is given as a
    // pointer to a table member and is resolved when the event arrives, so it follows the current
    // table. The record argument serves only as a type that selects the ToC overload; its value is
    // not used.
    auto pass = [this, &c](auto& signal, auto slotMember, const wchar_t* name, auto record) {
        Connect(c, signal, [this, slotMember, name, record](const auto& raised) {
            Call(m_groupTable.*slotMember, name,
                 [&](auto slot) { slot(Agent(), ToC(raised, decltype(record){})); });
        });
    };
    if constexpr (HasLoadStatus<M>::value)
        pass(m.GetGroupLoadStatusChangedSignal(), &::_QzPGroupSignalSet::OnLoadStatusChanged,
             L"OnLoadStatusChanged", ::_QzPGroupLoadStatusArgs{});
    if constexpr (HasGroupModified<M>::value)
        pass(m.GetPGroupModifiedSignal(), &::_QzPGroupSignalSet::OnGroupModified,
             L"OnGroupModified", ::_QzPGroupModifyArgs{});
    if constexpr (HasMemberModified<M>::value)
        pass(m.GetMemberModifiedSignal(), &::_QzPGroupSignalSet::OnMemberModified,
             L"OnMemberModified", ::_QzPGroupMemberModifyArgs{});
    if constexpr (HasGroupInfo<M>::value)
        pass(m.GetGroupInfoChangedSignal(), &::_QzPGroupSignalSet::OnGroupInfoChanged,
             L"OnGroupInfoChanged", ::_QzPGroupChangedArgs{});
    // Not done through pass, because this record carries an array whose elements have to be
    // converted one by one.
    if constexpr (HasMembersInfo<M>::value)
        Connect(c, m.GetMembersInfoChangedSignal(), [this](const auto& a) {
            Call(m_groupTable.OnMembersInfoChanged, L"OnMembersInfoChanged", [&](auto slot) {
                // The vector lives in this body, so the pointer in the record ends with the
                // callback. With a count of 0 the loop does not run and the slot gets a null
                // pointer with count 0.
                std::vector<::_QzPGroupMemberChangedStruct> items(a.count);
                for (unsigned i = 0; i < a.count; ++i)
                    items[i] = {static_cast<int32_t>(a.items[i].handle),
                                static_cast<uint32_t>(a.items[i].kind)};
                slot(Agent(), ::_QzPGroupMemberChangedArgs{items.empty() ? nullptr : items.data(),
                                                           static_cast<uint32_t>(items.size())});
            });
        });
    // This signal raises a bare group handle, not a record, so there is nothing for ToC to
    // convert.
    if constexpr (HasTopic<M>::value)
        Connect(c, m.GetGroupTopicChangedSignal(), [this](int group) {
            Call(m_groupTable.OnTopicChanged, L"OnTopicChanged",
                 [&](auto slot) { slot(Agent(), group); });
        });
    if constexpr (HasReceive<M>::value)
        Connect(c, m.GetReceiveMessageSignal(),
                [this](const std::shared_ptr<CImMessage>& message) { OnGroupMessage(message); });
    if constexpr (HasInvite<M>::value)
        pass(m.GetIviteJoinGroupSignal(), &::_QzPGroupSignalSet::OnInviteJoin, L"OnInviteJoin",
             ::_QzIviteJoinPGroupArgs{});
    if constexpr (HasReply<M>::value)
        pass(m.GetReplyResultSignal(), &::_QzPGroupSignalSet::OnApproveResult, L"OnApproveResult",
             ::_QzApproveResultArgs{});
    if constexpr (HasApply<M>::value)
        pass(m.GetApplyJoinGroupSignal(), &::_QzPGroupSignalSet::OnApplyJoin, L"OnApplyJoin",
             ::_QzApplyJoinPGroupArgs{});
    if constexpr (HasDestroyed<M>::value)
        pass(m.GetMemberDestroyedSignal(), &::_QzPGroupSignalSet::OnMemberDestroyed,
             L"OnMemberDestroyed", ::_QzMemberDestroyArgs{});
    if constexpr (HasReLived<M>::value)
        pass(m.GetSuperManagerReLivedSignal(), &::_QzPGroupSignalSet::OnSuperManagerReLived,
             L"OnSuperManagerReLived", ::_QzPGroupMemberArgs{});
    if constexpr (HasApproveInvite<M>::value)
        pass(m.GetApproveInviteJoinSignal(), &::_QzPGroupSignalSet::OnApproveInviteJoin,
             L"OnApproveInviteJoin", ::_QzApproveInviteJoinInput{});
    if constexpr (HasApproveResult<M>::value)
        pass(m.GetApproveInviteJoinResultSignal(), &::_QzPGroupSignalSet::OnApproveInviteJoinResult,
             L"OnApproveInviteJoinResult", ::_QzApproveInviteJoinResultArgs{});
    if constexpr (HasInviteResult<M>::value)
        pass(m.GetInviteJoinResultSignal(), &::_QzPGroupSignalSet::OnInviteJoinResult,
             L"OnInviteJoinResult", ::_QzInviteJoinResultArgs{});
    // The dialog is ignored: OnGroupSendFailed finds the group from the message's first receiver.
    if constexpr (HasSendFailed<M>::value)
        Connect(
            c, m.GetSendMessageFailedSignal(),
            [this](const std::shared_ptr<CImDialog>&, const std::shared_ptr<CImMessage>& message,
                   int code) { OnGroupSendFailed(message, code); });
    // The group manager's own look-ups, where it has them.
    if constexpr (HasFindByUri<M>::value) {
        // A look-up that is already set wins, whether it came from SetGroupLookup or from an
        // earlier registration. The lambda keeps a reference to the manager, which must therefore
        // outlive its use here.
        if (!m_lookup.group)
            m_lookup.group = [&m](const std::wstring& uri) {
                auto group = m.FindPGroup(uri);
                return group ? static_cast<int>(group->GetHandle()) : 0;
            };
    }
    if constexpr (HasFindMember<M>::value) {
        // Checked apart from the group look-up, so a caller may supply one of the two and leave
        // the other to the manager.
        if (!m_lookup.member)
            m_lookup.member = [&m](int group, const std::wstring& uri) {
                // The full address is tried first; the search by service id below runs only when
                // that finds nobody.
                auto member = m.FindPGroupMember(group, uri);
                // The service id names a member: a writer who is nobody's buddy has as
                // contact a stranger made for that id alone, whose address is shorter than
                // the one in the member list.
                COrvUri address;
                // All of these must hold for the second attempt: no match so far, an address that
                // parses, and a non-empty id in it. The group is then fetched by its handle and
                // searched by that id alone.
                if (!member && address.Parse(uri) && !address.GetId().empty())
                    if (auto g = m.FindPGroup(group))
                        member = g->FindGroupMemberPtrBySid(address.GetId());
                return member ? static_cast<int>(member->m_memberHandle) : 0;
            };
    }
}

void CSessionEventControllerImpl::OnMessageReceived(const std::shared_ptr<CImDialog>& dialog,
                                                    const std::shared_ptr<CImMessage>& message) {
    // The dialog is needed for its handle and the message for the rest, so an event without either
    // is dropped.
    if (!dialog || !message) return;
    Call(m_sessionTable.OnMessageReceived, L"OnMessageReceived", [&](auto slot) {
        // A sender who is null or no contact is reported as 0; the message itself still goes out.
        slot(Agent(),
             ::_QzMessageReceivedArgs{dialog->GetHandle(), LocalTime(message->GetTime()),
                                      ContactHandleOf(message->GetSender()),
                                      message->GetBody().c_str(), message->GetContentType()});
    });
}

// Receives the failures of instant messages and of SMS from the conversation manager and sorts
// them between the two tables by the type of the dialog.
void CSessionEventControllerImpl::OnSendFailed(const std::shared_ptr<CImDialog>& dialog,
                                               const std::shared_ptr<CMessage>& message, int code) {
    if (!dialog || !message) return;
    // Failures in a group dialog belong to the group table, which names the group by its handle
    // and not by the dialog. The return below keeps such a failure out of the session table, even
    // when the group slot is null or the group is unknown.
    if (dialog->GetType() == DIALOG_TYPE_PGROUP) {
        OnGroupSendFailed(message, code);
        return;
    }
    Call(m_sessionTable.OnMessageSendFailed, L"OnMessageSendFailed", [&](auto slot) {
        // Held in a local so that the first receiver stays valid while its handle is read. Further
        // receivers are not reported.
        const auto receivers = message->GetReceivers();
        const int receiver = receivers.empty() ? 0 : ContactHandleOf(receivers.front());
        slot(Agent(), ::_QzMessageSendFailedArgs{dialog->GetHandle(), LocalTime(message->GetTime()),
                                                 code, receiver, message->GetBody().c_str(),
                                                 message->GetContentType()});
    });
}

void CSessionEventControllerImpl::OnContactsChanged(const TContactsInfoChangedEventArgs& args) {
    Call(m_sessionTable.OnContactsInfoChanged, L"OnContactsInfoChanged", [&](auto slot) {
        // Declared inside the body so that it is built only for a set slot and still exists while
        // the callback reads it.
        std::vector<::_QzContactChangedArgs> changes;
        changes.reserve(args.m_changes.size());
        for (const auto& change : args.m_changes) {
            // Null changes are left out, while a change without a contact is kept with handle 0.
            // For example, one null change and one without a contact give a count of 1.
            if (!change) continue;
            changes.push_back(
                {change->m_contact ? change->m_contact->GetHandle() : 0, change->m_mask});
        }
        // The slot is called even when nothing remained, then with count 0 and a null pointer; a
        // callback has to look at the count first.
        slot(Agent(), ::_QzContactsChangedArgs{static_cast<int32_t>(changes.size()),
                                               changes.empty() ? nullptr : changes.data()});
    });
}

void CSessionEventControllerImpl::OnVerification(unsigned handle, const std::wstring& type,
                                                 const std::wstring& algorithm,
                                                 const std::wstring& text, const std::wstring& tips,
                                                 bool is420, const std::wstring& referUrl) {
    // A type text that is not in the list yields 0, and the request is then dropped without a
    // callback or a log entry.
    const uint8_t kind = VerificationKind(type);
    if (kind == 0) return;
    Call(m_sessionTable.OnRequireCertificateCode, L"OnRequireCertificateCode", [&](auto slot) {
        // The event's text becomes the record's reason, and the 420 flag is turned into the
        // one-byte value 0 or 1 that C code reads.
        slot(Agent(), ::_QzRequireCertificateCodeArgs{
                          static_cast<int32_t>(handle), kind, algorithm.c_str(), text.c_str(),
                          tips.c_str(), static_cast<uint8_t>(is420 ? 1 : 0), referUrl.c_str()});
    });
}

void CSessionEventControllerImpl::OnWeather(const std::vector<CWeatherReport>& reports) {
    // An empty report raises nothing, so the callback can count on at least one day.
    if (reports.empty()) return;
    Call(m_sessionTable.OnWeatherReport, L"OnWeatherReport", [&](auto slot) {
        // The elements start zeroed: a date that cannot be parsed and codes that are absent stay
        // 0. The vector must live until the slot returns, because the record points to it.
        std::vector<::_QzWeatherItem> days(reports.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            const CWeatherReport& r = reports[i];
            ::_QzWeatherItem& day = days[i];
            qzsys::CPcTime date;
            if (qzsys::CPcTime::FromString(r.m_date, date)) {
                // The parsed date takes the same conversion to local time as the message times,
                // and the day is read from the result.
                const ::_QzDateTime local = LocalTime(date);
                day.date = {static_cast<int16_t>(local.year), static_cast<int16_t>(local.month),
                            static_cast<int16_t>(local.day_of_month)};
            }
            // Only the first two codes are used: codes "3" and "7" give 3 and 7, while a single
            // "3" leaves the second at 0.
            if (!r.m_codes.empty()) day.firstCode = static_cast<int32_t>(ParseLong(r.m_codes[0]));
            if (r.m_codes.size() >= 2)
                day.secondCode = static_cast<int32_t>(ParseLong(r.m_codes[1]));
            // These four pointers refer to the raised reports, not to the vector of days, so the
            // reports must stay unchanged during the callback.
            day.description = r.m_description.c_str();
            day.temperature = r.m_temperature.c_str();
            day.windDirection = r.m_windDirection.c_str();
            day.windPower = r.m_windPower.c_str();
        }
        // The city is held as text and read as a decimal number; one that does not start with a
        // number is reported as region 0.
        const int region =
            static_cast<int>(ParseLong(m_session->GetWeatherReportManager().GetReportCity()));
        slot(Agent(), ::_QzWeatherConfig{region, static_cast<int32_t>(days.size()), days.data()});
    });
}

// Splits group portraits by whether the group has a handle. A known group is reported as changed,
// without the image; an unknown one by its address together with the image. With no group look-up
// installed, each portrait takes the second path.
void CSessionEventControllerImpl::OnGroupPortrait(const GroupPortraitChangedEventArgs& args) {
    if (!args.m_group || !args.m_entry) return;
    // Kept in a local because the record below points into it until the callback returns.
    const std::wstring uri = UriOf(args.m_group);
    const int group = FindGroup(uri);
    if (group != 0) {
        Call(m_groupTable.OnGroupInfoChanged, L"OnGroupInfoChanged", [&](auto slot) {
            // 8 is the portrait bit of the change mask.
            slot(Agent(), ::_QzPGroupChangedArgs{group, 8});
        });
        return;
    }
    Call(m_groupTable.OnGroupPortraitReceived, L"OnGroupPortraitReceived", [&](auto slot) {
        slot(Agent(), ::_QzGroupPortraitReceiveArgs{uri.c_str(), ToPortrait(*args.m_entry)});
    });
}

void CSessionEventControllerImpl::OnGroupMessage(const std::shared_ptr<CImMessage>& message) {
    // Call tests the slot again, but testing it here already spares the two address look-ups when
    // nobody listens.
    if (!message || !m_groupTable.OnMessageReceived) return;
    const auto receivers = message->GetReceivers();
    if (receivers.empty()) return;
    // A group message is addressed to the group, so the first receiver's address identifies it.
    const int group = FindGroup(UriOf(receivers.front()));
    if (group == 0) return;
    const int sender = FindMember(group, UriOf(message->GetSender()));
    // A sender who cannot be found among the group's members drops the whole message, unlike in a
    // dialog, where an unknown sender is reported as 0. The member list therefore has to be
    // available before messages are delivered.
    if (sender == 0) return;
    // The name is used for the log alone and differs from the slot's, so that an exception here
    // can be told apart from one in the session table's OnMessageReceived.
    Call(m_groupTable.OnMessageReceived, L"OnPGroupMessageReceived", [&](auto slot) {
        slot(Agent(), ::_QzPGroupReceiveMessageArgs{
                          group, sender, message->GetBody().c_str(), LocalTime(message->GetTime()),
                          message->GetContentType(), message->IsOfflineMsg()});
    });
}

// Reached from the group manager's own signal, from failures in group dialogs and from
// DeliverGroupSendFailed. It drops the failure when the message has no receivers or the first one
// is not a known group.
void CSessionEventControllerImpl::OnGroupSendFailed(const std::shared_ptr<CMessage>& message,
                                                    int code) {
    if (!message || !m_groupTable.OnMessageSendFailed) return;
    const auto receivers = message->GetReceivers();
    if (receivers.empty()) return;
    const int group = FindGroup(UriOf(receivers.front()));
    if (group == 0) return;
    Call(m_groupTable.OnMessageSendFailed, L"OnPGroupMessageSendFailed", [&](auto slot) {
        slot(Agent(), ::_QzPGroupMessageSendFailedArgs{group, LocalTime(message->GetTime()), code,
                                                       message->GetBody().c_str(),
                                                       message->GetContentType()});
    });
}

// Connects nothing: events begin to flow when a table is set.
CSessionEventController::CSessionEventController(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSessionEventController::~CSessionEventController() = default;

// The table is copied, so the caller's own may go away afterwards. It is stored before the
// connections are made, so that an event raised from then on finds the new slots. Calling this
// again replaces table and connections.
void CSessionEventController::SetSessionSignals(::_QzSignalSet signals) {
    GetImpl()->m_sessionTable = signals;
    GetImpl()->ConnectSession();
}

// Works like SetSessionSignals for the group table, and also installs the group manager's look-ups
// where none are set yet.
void CSessionEventController::SetGroupSignals(::_QzPGroupSignalSet signals) {
    GetImpl()->m_groupTable = signals;
    GetImpl()->ConnectGroup();
}

// Replaces both functions at once. Before SetGroupSignals, an empty one may still be filled from
// the group manager; afterwards an empty one stays empty until the group table is set again, and
// messages that need it are dropped.
void CSessionEventController::SetGroupLookup(TGroupLookup lookup) {
    GetImpl()->m_lookup = std::move(lookup);
}

void CSessionEventController::DeliverVersionUnsupported() {
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnVersionUnsupported, L"OnVersionUnsupported",
               [&](auto slot) { slot(impl->Agent()); });
}

void CSessionEventController::DeliverIvrStatus(int callId, int contactHandle, int status) {
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnIvrStatusChanged, L"OnIvrStatusChanged", [&](auto slot) {
        slot(impl->Agent(), ::_QzIvrDialogInfo{callId, contactHandle, status});
    });
}

void CSessionEventController::DeliverIvrInvitation(int invitationId,
                                                   const std::vector<int>& contactHandles) {
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnIvrInviteReceived, L"OnIvrInviteReceived", [&](auto slot) {
        // Copied because the record needs an array of int32_t; the copy lives until the slot
        // returns.
        std::vector<int32_t> contacts(contactHandles.begin(), contactHandles.end());
        slot(impl->Agent(),
             ::_QzIvrReceivedInviteArgs{invitationId, contacts.empty() ? nullptr : contacts.data(),
                                        static_cast<uint32_t>(contacts.size())});
    });
}

// Chooses between two slots: with a dialog handle the event goes to that dialog with its status
// unchanged, without one it becomes a notice of a reduced kind. An empty share id is dropped in
// both cases.
void CSessionEventController::DeliverShareContent(const std::wstring& shareId, int dialogHandle,
                                                  int contactHandle, int status, int reason) {
    if (shareId.empty()) return;
    auto* impl = GetImpl();
    if (dialogHandle != 0) {
        impl->Call(impl->m_sessionTable.OnShareContentInDialog, L"OnShareContentInDialog",
                   [&](auto slot) {
                       slot(impl->Agent(), ::_QzFileTransferArgs{shareId.c_str(), dialogHandle,
                                                                 contactHandle, status, reason});
                   });
        return;
    }
    // Maps the status to the notice's kind: 2 becomes 1, 4 becomes 2 and 6 becomes 3. Any other
    // status, such as 3, is not reported when there is no dialog.
    const int kind = status == 2 ? 1 : status == 4 ? 2 : status == 6 ? 3 : 0;
    if (kind == 0) return;
    impl->Call(impl->m_sessionTable.OnShareContentNotice, L"OnShareContentNotice", [&](auto slot) {
        slot(impl->Agent(), ::_QzShareContentNoticeArgs{shareId.c_str(), kind, reason});
    });
}

void CSessionEventController::DeliverSystemMessage(const std::wstring& id,
                                                   const std::wstring& typeText,
                                                   const std::wstring& content,
                                                   const std::wstring& link, bool showMinimised,
                                                   bool popUp, int height, int width) {
    auto* impl = GetImpl();
    // The type text is parsed as a decimal number and narrowed to 16 bits: "12" gives 12, text
    // that is no number gives 0, and a number beyond that range does not keep its value.
    impl->Call(impl->m_sessionTable.OnSystemMessage, L"OnSystemMessage", [&](auto slot) {
        slot(impl->Agent(),
             ::_QzSystemMessageArgs{id.c_str(), static_cast<int16_t>(ParseLong(typeText)),
                                    content.c_str(), link.c_str(),
                                    static_cast<uint8_t>(showMinimised ? 1 : 0),
                                    static_cast<uint8_t>(popUp ? 1 : 0), height, width});
    });
}

void CSessionEventController::DeliverTransferOffered(const QzTransferRecord& record) {
    // The callback gets the address of the caller's record, so the caller must keep it alive until
    // this returns.
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnFileTransferOffered, L"OnFileTransferOffered",
               [&](auto slot) { slot(&record); });
}

void CSessionEventController::DeliverTransferList(const QzTransferRecordList& records) {
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnTransferListChanged, L"OnTransferListChanged",
               [&](auto slot) { slot(&records); });
}

void CSessionEventController::DeliverTransferProgress(const QzTransferRecord& record) {
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnTransferProgress, L"OnTransferProgress",
               [&](auto slot) { slot(&record); });
}

void CSessionEventController::DeliverTransferCancelled(const QzTransferRecord& copy, int reason,
                                                       bool byPeer) {
    // The callback is handed the address of the argument. Callers should pass a record of their
    // own, as the connected lambda does, so that a change to the transfer list during the callback
    // cannot touch it.
    auto* impl = GetImpl();
    impl->Call(impl->m_sessionTable.OnTransferCancelled, L"OnTransferCancelled",
               [&](auto slot) { slot(&copy, reason, byPeer ? 1 : 0); });
}

// Generates a Deliver method for a group event whose record already has the table's type, so that
// no ToC step is needed. The slot's name serves both as the table member and, turned into a wide
// text, as the name in the log.
#define TALVEX_GROUP_DELIVER(Method, Record, Slot)                 \
    void CSessionEventController::Method(const Record& args) {     \
        auto* impl = GetImpl();                                    \
        impl->Call(impl->m_groupTable.Slot, L## #Slot,             \
                   [&](auto slot) { slot(impl->Agent(), args); }); \
    }
// Each line ties a method to a record and a slot; a record type that does not fit the slot's
// parameter fails to compile. Arrays and texts inside the records remain the caller's and must
// last until the method returns.
TALVEX_GROUP_DELIVER(DeliverGroupLoadStatus, ::_QzPGroupLoadStatusArgs, OnLoadStatusChanged)
TALVEX_GROUP_DELIVER(DeliverGroupModified, ::_QzPGroupModifyArgs, OnGroupModified)
TALVEX_GROUP_DELIVER(DeliverGroupMemberModified, ::_QzPGroupMemberModifyArgs, OnMemberModified)
TALVEX_GROUP_DELIVER(DeliverGroupInfoChanged, ::_QzPGroupChangedArgs, OnGroupInfoChanged)
TALVEX_GROUP_DELIVER(DeliverGroupMembersInfoChanged, ::_QzPGroupMemberChangedArgs,
                     OnMembersInfoChanged)
TALVEX_GROUP_DELIVER(DeliverGroupInvite, ::_QzIviteJoinPGroupArgs, OnInviteJoin)
TALVEX_GROUP_DELIVER(DeliverGroupApproveResult, ::_QzApproveResultArgs, OnApproveResult)
TALVEX_GROUP_DELIVER(DeliverGroupApplyJoin, ::_QzApplyJoinPGroupArgs, OnApplyJoin)
TALVEX_GROUP_DELIVER(DeliverGroupMemberDestroyed, ::_QzMemberDestroyArgs, OnMemberDestroyed)
TALVEX_GROUP_DELIVER(DeliverGroupSuperManagerReLived, ::_QzPGroupMemberArgs, OnSuperManagerReLived)
TALVEX_GROUP_DELIVER(DeliverGroupApproveInviteJoin, ::_QzApproveInviteJoinInput,
                     OnApproveInviteJoin)
TALVEX_GROUP_DELIVER(DeliverGroupApproveInviteJoinResult, ::_QzApproveInviteJoinResultArgs,
                     OnApproveInviteJoinResult)
TALVEX_GROUP_DELIVER(DeliverGroupInviteJoinResult, ::_QzInviteJoinResultArgs, OnInviteJoinResult)
#undef TALVEX_GROUP_DELIVER

void CSessionEventController::DeliverGroupTopicChanged(int groupHandle) {
    // Written out by hand because this slot takes a bare handle where the macro passes a record.
    auto* impl = GetImpl();
    impl->Call(impl->m_groupTable.OnTopicChanged, L"OnTopicChanged",
               [&](auto slot) { slot(impl->Agent(), groupHandle); });
}

void CSessionEventController::DeliverGroupMessage(const std::shared_ptr<CImMessage>& message) {
    // Takes the same path as a message raised by the group manager, so it too is dropped when the
    // group or the sender cannot be found.
    GetImpl()->OnGroupMessage(message);
}

void CSessionEventController::DeliverGroupSendFailed(const std::shared_ptr<CImMessage>& message,
                                                     int code) {
    // The group is found from the message's first receiver, so the caller passes no group handle.
    GetImpl()->OnGroupSendFailed(message, code);
}

}  // namespace qzbiz
