// Both callback tables: every slot fed once by its event and checked field by field, the drop
// rules, repeated registration and null slots.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/api/SessionEventController.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/HistoryManager.h"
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
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzbiz/share/FileShareManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/tests/QzLibAbi.h"
#include "qzsys/PcTime.h"
#include "qzsys/QzFuncDispatcher.h"

namespace {

using namespace qzbiz;

// What the callbacks saw: per slot the number of calls and the fields as text.
struct TSeen {
    // A slot that never fired has no key here, so tests ask count() when a slot must stay silent.
    // Reading through operator[] would add the key with 0 and upset a later comparison of the
    // whole map.
    std::map<std::string, int> calls;
    // Holds the fields of the latest call only, because Record replaces the list. A slot that
    // fired twice looks normal here, which is why the call counts are checked separately.
    std::map<std::string, std::vector<std::wstring>> fields;
    // The agent handle of the latest call on any slot. Slots whose signature has no agent argument
    // record 0.
    int agent = 0;
};
// The callbacks capture nothing, so they have no object of their own to write to and reach their
// record through this one static. It outlives each test, which is why SetUp replaces it with an
// empty one.
TSeen& Seen() {
    static TSeen seen;
    return seen;
}

// Widens to long long before formatting, so handles, byte masks, enum-like kinds and booleans all
// come out as plain decimal text: true reads "1" and a checksum of -5 reads "-5".
std::wstring N(long long v) { return std::to_wstring(v); }
// Gives a null pointer its own text, so an expected value tells a null string field from an empty
// one.
std::wstring T(const wchar_t* t) { return t ? std::wstring(t) : L"<null>"; }
// The numbers are not zero-padded: 05:06:07 with 89 milliseconds reads "5:6:7.89". The weekday
// comes last, behind a "w".
std::wstring D(const _QzDateTime& d) {
    return N(d.year) + L"-" + N(d.month) + L"-" + N(d.day_of_month) + L" " + N(d.hour) + L":" +
           N(d.minute) + L":" + N(d.second) + L"." + N(d.millisecond) + L" w" + N(d.day_of_week);
}
// Writes the checksum, a slash, then each image byte widened to one character. The length comes
// from count and not from a terminator, so the bytes need none.
std::wstring P(const _QzPortrait& p) {
    return N(p.crc) + L"/" + std::wstring(p.image.bytes, p.image.bytes + p.image.count);
}
// The fields arrive as strings that own their text. Callback arguments carry raw pointers into the
// raiser's objects, and the tests compare the record after those calls have returned.
void Record(const char* slot, int agent, std::vector<std::wstring> fields) {
    ++Seen().calls[slot];
    Seen().agent = agent;
    Seen().fields[slot] = std::move(fields);
}

_QzSignalSet FullSessionTable() {
    // Value initialisation leaves each slot null until it is assigned below.
    _QzSignalSet s{};
    s.OnLogonStatusChanged = [](int32_t a, _QzLogonStatusChangedArgs r) {
        Record("0", a,
               {N(r.oldStatus), N(r.newStatus), N(r.reason), N(r.code), T(r.text), T(r.referUrl)});
    };
    s.OnSsiSignedIn = [](int32_t a, int32_t r) { Record("1", a, {N(r)}); };
    s.OnUserInfoChanged = [](int32_t a, _QzUserInfoChangedArgs r) {
        Record("2", a, {N(r.changes)});
    };
    s.OnUserPortraitReceived = [](int32_t a, _QzUserPortraitReceivedArgs r) {
        Record("3", a, {N(r.hasPortrait), P(r.portrait)});
    };
    // One slot serves both additions and removals. Keying by kind keeps the two apart, since under
    // one key the removal would overwrite the fields of the addition and the count would be 2.
    s.OnContactModified = [](int32_t a, _QzContactModifiedArgs r) {
        Record(r.kind == 1 ? "4+" : "4-", a, {N(r.contact), N(r.kind)});
    };
    // Records the count first and then a contact and mask pair for each change. With a count of 0
    // the array is never touched and the record is just "0".
    s.OnContactsInfoChanged = [](int32_t a, _QzContactsChangedArgs r) {
        std::vector<std::wstring> f{N(r.count)};
        for (int i = 0; i < r.count; ++i) {
            f.push_back(N(r.changes[i].contact));
            f.push_back(N(r.changes[i].mask));
        }
        Record("5", a, f);
    };
    s.OnBlacklistModified = [](int32_t a, _QzBlacklistModifiedArgs r) {
        Record("6", a, {N(r.entry), N(r.contact), N(r.kind)});
    };
    s.OnContactPortraitReceived = [](int32_t a, _QzContactPortraitReceivedArgs r) {
        Record("7", a, {N(r.contact), P(r.portrait)});
    };
    s.OnAddBuddyApplication = [](int32_t a, _QzAddBuddyApplicationArgs r) {
        Record("8", a,
               {N(r.contact), T(r.serviceId), N(r.typeFlag), T(r.description), N(r.phraseId)});
    };
    s.OnMessageReceived = [](int32_t a, _QzMessageReceivedArgs r) {
        Record("9", a, {N(r.dialog), D(r.sendTime), N(r.sender), T(r.body), N(r.contentType)});
    };
    s.OnMessageSendFailed = [](int32_t a, _QzMessageSendFailedArgs r) {
        Record(
            "10", a,
            {N(r.dialog), D(r.time), N(r.failureCode), N(r.receiver), T(r.body), N(r.contentType)});
    };
    s.OnParticipantJoined = [](int32_t a, _QzParticipantChangedArgs r) {
        Record("11", a, {N(r.dialog), N(r.contact)});
    };
    s.OnParticipantLeft = [](int32_t a, _QzParticipantChangedArgs r) {
        Record("12", a, {N(r.dialog), N(r.contact)});
    };
    // The kind becomes part of the key, giving "13.1", "13.2" and "13.3" for the three list
    // events. The temporary string behind c_str() lives until Record has returned, and the map key
    // is a copy.
    s.OnBuddyListModified = [](int32_t a, _QzModifiedArgs r) {
        Record(("13." + std::to_string(r.kind)).c_str(), a, {N(r.buddyList), T(r.name), N(r.kind)});
    };
    s.OnRequireCertificateCode = [](int32_t a, _QzRequireCertificateCodeArgs r) {
        Record("14", a,
               {N(r.handle), N(r.kind), T(r.algorithm), T(r.reason), T(r.tips), N(r.reasonFlag),
                T(r.referenceUrl)});
    };
    s.OnAutoReply = [](int32_t a, _QzAutoReplyArgs r) {
        Record("15", a, {N(r.dialog), D(r.time), T(r.text)});
    };
    // Region and count come first, then nine fields a day. The first day therefore starts at index
    // 2 and its two weather codes sit at 5 and 6, the indices TheDropRules reads.
    s.OnWeatherReport = [](int32_t a, _QzWeatherConfig r) {
        std::vector<std::wstring> f{N(r.region), N(r.count)};
        for (int i = 0; i < r.count; ++i) {
            const _QzWeatherItem& d = r.days[i];
            f.insert(f.end(), {N(d.date.year), N(d.date.month), N(d.date.day), N(d.firstCode),
                               N(d.secondCode), T(d.description), T(d.temperature),
                               T(d.windDirection), T(d.windPower)});
        }
        Record("16", a, f);
    };
    s.OnNudgeReceived = [](int32_t a, _QzNudgeReceivedArgs r) {
        Record("17", a, {N(r.dialog), N(r.contact)});
    };
    s.OnStrangerValidation = [](int32_t a, int32_t dialog) { Record("18", a, {N(dialog)}); };
    s.OnIvrStatusChanged = [](int32_t a, _QzIvrDialogInfo r) {
        Record("19", a, {N(r.callId), N(r.contact), N(r.status)});
    };
    // The third field is "1" when the contact array is null, so an empty invitation can be checked
    // for its pointer as well as its count.
    s.OnIvrInviteReceived = [](int32_t a, _QzIvrReceivedInviteArgs r) {
        std::vector<std::wstring> f{N(r.invitation), N(r.count), N(r.contacts == nullptr)};
        for (uint32_t i = 0; i < r.count; ++i) f.push_back(N(r.contacts[i]));
        Record("20", a, f);
    };
    s.OnShareContentInDialog = [](int32_t a, ::_QzFileTransferArgs r) {
        Record("21", a, {T(r.shareId), N(r.dialog), N(r.contact), N(r.status), N(r.reason)});
    };
    s.OnShareContentNotice = [](int32_t a, _QzShareContentNoticeArgs r) {
        Record("22", a, {T(r.shareId), N(r.kind), N(r.reason)});
    };
    s.OnSystemMessage = [](int32_t a, _QzSystemMessageArgs r) {
        Record("23", a,
               {T(r.id), N(r.type), T(r.content), T(r.link), N(r.showMinimised), N(r.popUp),
                N(r.height), N(r.width)});
    };
    s.OnHistoryWriteFailed = [](int32_t a) { Record("24", a, {}); };
    // Filled in so that a call would leave a trace: the field-by-field test proves that key "25"
    // never appears.
    s.Reserved25 = [] { Record("25", 0, {}); };
    s.OnDirectSmsReceived = [](int32_t a, _QzDirectSmsReceivedArgs r) {
        Record("26", a, {T(r.sender), T(r.body), D(r.time)});
    };
    s.OnVersionUnsupported = [](int32_t a) { Record("27", a, {}); };
    // The transfer callbacks get no agent handle, so 0 is recorded. Only the address of the record
    // is kept and nothing behind it is read, because the tests pass pointers that do not lead to
    // real transfer records.
    s.OnFileTransferOffered = [](const QzTransferRecord* r) {
        Record("28", 0, {N(reinterpret_cast<intptr_t>(r))});
    };
    s.OnTransferListChanged = [](const QzTransferRecordList* r) {
        Record("29", 0, {N(reinterpret_cast<intptr_t>(r))});
    };
    s.OnTransferProgress = [](const QzTransferRecord* r) {
        Record("30", 0, {N(reinterpret_cast<intptr_t>(r))});
    };
    s.OnTransferCancelled = [](const QzTransferRecord* r, int32_t reason, int32_t byPeer) {
        Record("31", 0, {N(reinterpret_cast<intptr_t>(r)), N(reason), N(byPeer)});
    };
    s.OnSmsChanged = [](int32_t a, _QzSmsChangeArgs r) {
        Record("32", a,
               {N(r.m_contactHandle), N(r.m_dayLimit), N(r.m_monthLimit), N(r.m_dayCount),
                N(r.m_monthCount)});
    };
    return s;
}

// The keys carry a "g" so that both tables can write to the same record. Session slot 9 and group
// slot 9 would otherwise share one key.
_QzPGroupSignalSet FullGroupTable() {
    _QzPGroupSignalSet g{};
    g.OnLoadStatusChanged = [](int32_t a, _QzPGroupLoadStatusArgs r) {
        Record("g0", a, {N(r.handle), N(r.status)});
    };
    g.OnGroupModified = [](int32_t a, _QzPGroupModifyArgs r) {
        Record("g1", a, {N(r.handle), N(r.kind)});
    };
    g.OnMemberModified = [](int32_t a, _QzPGroupMemberModifyArgs r) {
        Record("g2", a, {N(r.groupHandle), N(r.memberHandle), N(r.kind)});
    };
    g.OnGroupInfoChanged = [](int32_t a, _QzPGroupChangedArgs r) {
        Record("g3", a, {N(r.handle), N(r.kind)});
    };
    // Same layout as session slot 5: the count, then a handle and kind pair for each member.
    g.OnMembersInfoChanged = [](int32_t a, _QzPGroupMemberChangedArgs r) {
        std::vector<std::wstring> f{N(r.count)};
        for (uint32_t i = 0; i < r.count; ++i) {
            f.push_back(N(r.items[i].handle));
            f.push_back(N(r.items[i].kind));
        }
        Record("g4", a, f);
    };
    g.OnTopicChanged = [](int32_t a, int32_t group) { Record("g5", a, {N(group)}); };
    g.OnMessageReceived = [](int32_t a, _QzPGroupReceiveMessageArgs r) {
        Record("g6", a,
               {N(r.groupHandle), N(r.memberHandle), T(r.body), D(r.time), N(r.contentType),
                N(r.offline)});
    };
    g.OnInviteJoin = [](int32_t a, _QzIviteJoinPGroupArgs r) {
        Record("g7", a, {N(r.groupHandle), N(r.inviterHandle)});
    };
    g.OnApproveResult = [](int32_t a, _QzApproveResultArgs r) {
        Record("g8", a, {N(r.handle), N(r.result), T(r.nickname), T(r.note)});
    };
    g.OnApplyJoin = [](int32_t a, _QzApplyJoinPGroupArgs r) {
        Record("g9", a, {N(r.groupHandle), N(r.memberHandle), T(r.note)});
    };
    g.OnMemberDestroyed = [](int32_t a, _QzMemberDestroyArgs r) {
        Record(
            "g10", a,
            {N(r.groupHandle), N(r.memberHandle), D(r.beginTime), D(r.destroyTime), N(r.reason)});
    };
    g.OnSuperManagerReLived = [](int32_t a, _QzPGroupMemberArgs r) {
        Record("g11", a, {N(r.groupHandle), N(r.memberHandle)});
    };
    // The user handles go last, after the note, so the fixed fields keep their positions whatever
    // the count is.
    g.OnApproveInviteJoin = [](int32_t a, _QzApproveInviteJoinInput r) {
        std::vector<std::wstring> f{N(r.handle), N(r.inviter), N(r.count), N(r.approveAdvice),
                                    T(r.note)};
        for (uint32_t i = 0; i < r.count; ++i) f.push_back(N(r.users[i]));
        Record("g12", a, f);
    };
    g.OnApproveInviteJoinResult = [](int32_t a, _QzApproveInviteJoinResultArgs r) {
        Record("g13", a, {N(r.handle), N(r.result), T(r.note)});
    };
    g.OnInviteJoinResult = [](int32_t a, _QzInviteJoinResultArgs r) {
        Record("g14", a, {N(r.handle), N(r.memberHandle)});
    };
    g.OnMessageSendFailed = [](int32_t a, _QzPGroupMessageSendFailedArgs r) {
        Record("g15", a,
               {N(r.groupHandle), D(r.time), N(r.failureCode), T(r.body), N(r.contentType)});
    };
    g.OnGroupPortraitReceived = [](int32_t a, _QzGroupPortraitReceiveArgs r) {
        Record("g16", a, {T(r.address), P(r.portrait)});
    };
    return g;
}

// Gives each test its own agent and keeps a share of that agent's session, so that a test can
// raise the managers' signals directly and watch what comes out of the registered tables.
class EventBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The record is shared by the whole process, so calls seen by the previous test must be
        // dropped before this one raises anything.
        Seen() = TSeen{};
        m_agent = QzCreateAgent();
        // A fatal failure here or below keeps the test body from running, so the bodies can use
        // m_session without checking it.
        ASSERT_EQ(QZ_OK, QzAgentInit(m_agent, _QzLoginAccountData{}));
        m_session = qzlib::find_session(m_agent);
        ASSERT_TRUE(m_session);
    }
    void TearDown() override {
        // The fixture gives up its share before the agent is deleted, so it does not keep the
        // session alive past the deletion. The dispatcher is pumped last, to run what is still
        // queued before the next test starts.
        m_session.reset();
        QzDeleteAgent(m_agent);
        qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    }
    void RegisterBoth() {
        ASSERT_EQ(QZ_OK, QzRegisterEventHandlers(m_agent, FullSessionTable()));
        ASSERT_EQ(QZ_OK, QzRegisterPGroupEventHandlers(m_agent, FullGroupTable()));
    }
    // The controller belongs to the session, so the reference must not be used once m_session has
    // been reset.
    CSessionEventController& Bridge() { return m_session->GetEventController(); }

    // The records report contacts by handle. Group message tests pass handle 0, so that the member
    // handle has to come from the group lookup by URI.
    static std::shared_ptr<CContact> Contact(int handle, const std::wstring& uri) {
        auto contact = std::make_shared<CContact>();
        contact->SetHandle(handle);
        contact->SetUri(uri);
        return contact;
    }
    // The type matters to send failures: a DIALOG_TYPE_PGROUP dialog sends them to the group
    // table, while the default chat type uses session slot 10.
    static std::shared_ptr<CImDialog> Dialog(int handle, int type = DIALOG_TYPE_CHAT) {
        auto dialog = std::make_shared<CImDialog>(handle, nullptr);
        dialog->SetType(type);
        return dialog;
    }
    // 2026-03-04 05:06:07.089 local time.
    static qzsys::CPcTime Time() {
        // The weekday stays 0 here, so the "w3" that the tests expect has to be worked out from
        // the date. Input and expected text are both local time, so the comparison does not name a
        // time zone.
        qzsys::_QzDateTime local{};
        local.year = 2026;
        local.month = 3;
        local.day_of_month = 4;
        local.hour = 5;
        local.minute = 6;
        local.second = 7;
        local.millisecond = 89;
        return qzsys::CPcTime::FromLocalExploded(local);
    }
    // Must stay in step with Time() and with the unpadded format of D(): 89 milliseconds read
    // ".89", and weekdays count from Sunday as 0, which makes Wednesday 3.
    static std::wstring TimeText() {
        // 2026-03-04 is a Wednesday.
        return L"2026-3-4 5:6:7.89 w3";
    }
    // Raises one event of every kind the session table hears.
    void RaiseEverySessionEvent();

    int m_agent = 0;
    std::shared_ptr<CSession> m_session;
    // The texts serve the login status event, and their addresses also stand for a transfer record
    // and a transfer list. They are members because the test compares those addresses after the
    // raising method has returned.
    std::wstring m_reason = L"reason", m_url = L"https://help.example/";
};

// Contacts are numbered upward from 4097 and dialogs from 11, so a handle that ends up in the
// wrong slot or field shows in the comparison. The method asserts nothing, because it also runs
// with no table registered and with a nearly empty one.
void EventBridgeTest::RaiseEverySessionEvent() {
    CSession& s = *m_session;
    // The two text fields are borrowed pointers into the fixture's strings, which stay alive
    // during the call.
    _QzLogonStatusChangedArgs status{};
    status.oldStatus = 2;
    status.newStatus = 4;
    status.reason = 32;
    status.code = 7;
    status.text = m_reason.c_str();
    status.referUrl = m_url.c_str();
    s.GetLoginManager().LogonStatusChanged()(status);

    CAsyncResult ssi;
    // Operation, kind and status reach slot 1 as one number: the test expects 10011401 for this
    // HTTP 401.
    ssi.SetStatusCode(kOperationSsi, ASYNC_KIND_HTTP, 401);
    s.GetSsiManager().GetLogonResultSignal()(ssi);

    s.GetUserManager().GetUserInfoChangedSignal()(std::uint8_t{6});

    auto entry = std::make_shared<PortraitEntry>();
    // A negative checksum shows that the sign survives the way to the callback. The same entry
    // serves the contact's portrait further down, so slots 3 and 7 both expect "-5/JPEG".
    entry->m_checksum = -5;
    entry->m_image = "JPEG";
    s.GetPortraitManager().m_myPortraitSignal(CurrentUserPortraitChangedEventArgs{entry});

    // The arguments hold only a handle. Which signal is raised decides the kind: 1 for added, 2
    // for removed.
    TContactEventArgs added{4097};
    s.GetContactManager().m_contactAddedSignal(added);
    TContactEventArgs removed{4098};
    s.GetContactManager().m_contactRemovedSignal(removed);

    // Two changes in one event must arrive as one call with count 2. The second mask, 0x402, is
    // 1026 in decimal, and cut down to a byte it would read 2, so it also checks the width of the
    // field.
    TContactsInfoChangedEventArgs changed;
    changed.m_changes.push_back(
        std::make_shared<CContactInfoChanged>(0x1, Contact(4099, L"sip:1@talvex.example")));
    changed.m_changes.push_back(
        std::make_shared<CContactInfoChanged>(0x402, Contact(4100, L"sip:2@talvex.example")));
    s.GetContactManager().m_contactsInfoChangedSignal(changed);

    TBlacklistEventArgs black;
    black.m_kind = BLACKLIST_REMOVED;
    black.m_entry = std::make_shared<CBlockContact>();
    // The block entry and the contact it blocks have separate handles, and slot 6 reports both:
    // 8193 for the entry, 4101 for the contact, with 2 for a removal.
    black.m_entry->m_handle = 8193;
    black.m_entry->m_contact = Contact(4101, L"sip:3@talvex.example");
    s.GetContactManager().m_blacklistSignal(black);

    s.GetPortraitManager().m_contactPortraitSignal(
        ContactPortraitChangedEventArgs{Contact(4102, L"sip:4@talvex.example"), entry});

    TAddBuddyApplicationEventArgs application;
    application.m_handle = 4103;
    application.m_applicantId = L"555";
    application.m_flag = true;
    application.m_desc = L"hello";
    application.m_phraseId = 3;
    s.GetContactManager().m_addBuddyApplicationSignal(application);

    CConversationManager& conversations = s.GetConversationManager();
    // One message feeds both directions. Slot 9 reports its sender, 4104, while slot 10 reports
    // its receiver, 4105, next to the failure code 3.
    auto message = std::make_shared<CImMessage>(L"body", Contact(4104, L"sip:5@talvex.example"));
    message->m_time = Time();
    message->m_contentType = 1;
    message->AddReceiver(Contact(4105, L"sip:6@talvex.example"));
    conversations.m_messageReceived(Dialog(11), message);
    conversations.m_messageSendFailed(Dialog(12), message, 3);
    conversations.m_participantJoined(Dialog(13), Contact(4106, L"sip:7@talvex.example"));
    conversations.m_participantLeft(Dialog(14), Contact(4107, L"sip:8@talvex.example"));

    // The number serves as list handle and as expected kind, so "13.2" expects handle 2 and kind
    // 2. The signals are held by pointer because they cannot be copied.
    const std::pair<boost::signals2::signal<void(TContactGroupEventArgs&)>*, int> lists[] = {
        {&s.GetContactManager().m_groupAddedSignal, 1},
        {&s.GetContactManager().m_groupRemovedSignal, 2},
        {&s.GetContactManager().m_groupChangedSignal, 3}};
    for (const auto& [signal, id] : lists) {
        // The signal takes its argument by non-const reference, so it needs a named object and not
        // a temporary.
        TContactGroupEventArgs list{std::make_shared<CContactGroup>(L"list", id)};
        (*signal)(list);
    }

    // The textual type has to become a number, and "PicSms" is expected as kind 5. The is420 flag
    // arrives as reasonFlag 1.
    TVerifyEventArgs verify;
    verify.handle = 9;
    verify.type = L"PicSms";
    verify.algorithm = L"alg";
    verify.text = L"why";
    verify.tips = L"tip";
    verify.is420 = true;
    verify.referUrl = L"u";
    s.GetVerifyController().GetVerifySignal()(verify);

    auto reply = std::make_shared<CMessage>();
    reply->m_body = L"away";
    reply->m_time = Time();
    conversations.m_autoReply(Dialog(15), reply);

    CWeatherReport day;
    // The date text is split into three numbers, 2026, 3 and 4, and the two code strings become
    // the first code 3 and the second code 12.
    day.m_date = L"2026-03-04";
    day.m_codes = {L"3", L"12"};
    day.m_description = L"sun";
    day.m_temperature = L"20";
    day.m_windDirection = L"N";
    day.m_windPower = L"2";
    s.GetWeatherReportManager().GetWeatherReportSignal()(std::vector<CWeatherReport>{day});

    conversations.m_nudgeReceived(Dialog(16), Contact(4108, L"sip:9@talvex.example"));
    // This event carries only its dialog, so slot 18 gets a bare handle and no record.
    conversations.m_needValidate(Dialog(17));

    Bridge().DeliverIvrStatus(40, 4109, 2);
    Bridge().DeliverIvrInvitation(41, {4110, 4111});
    // The share-content manager's own signal reaches slot 21, or 22 without a dialog.
    auto& shares = s.GetFileShareManager().GetFileShareSignal();
    // A non-zero dialog, here 18, takes the event to slot 21 with dialog, contact, status and
    // reason unchanged.
    shares(qzbiz::_QzFileTransferArgs{L"share-1", 18, 4112, 5, 6});
    // With dialog 0 the event becomes a notice in slot 22. Status 4 is expected there as kind 2,
    // and the reason 1 passes through.
    shares(qzbiz::_QzFileTransferArgs{L"share-2", 0, 0, 4, 1});
    // The type is given as text and must arrive as the number 12. The two flags become 1 and 0,
    // followed by the height 300 and the width 200.
    Bridge().DeliverSystemMessage(L"sys", L"12", L"content", L"link", true, false, 300, 200);

    // The message has no sender contact, so the number in slot 26 can only come from the second
    // argument of the signal.
    auto sms = std::make_shared<CImMessage>(L"text", nullptr);
    sms->m_time = Time();
    conversations.m_directSmsReceived(sms, L"13800138000");

    // The service's confirmation question of a sign-in.
    s.GetLoginManager().ConfirmNeeded()();
    // This event and the confirmation question above carry no data. Slots 24 and 27 record an
    // empty field list, and the presence of the key is what proves the call.
    s.GetHistoryManager().m_writeFailed();
    // Only the addresses matter: the bridge has to hand on the very pointer it was given, and the
    // callbacks do not look behind it. The casts must not be replaced by something that is read as
    // a record.
    const auto* record = reinterpret_cast<const QzTransferRecord*>(&m_reason);
    const auto* list = reinterpret_cast<const QzTransferRecordList*>(&m_url);
    Bridge().DeliverTransferOffered(*record);
    Bridge().DeliverTransferList(*list);
    Bridge().DeliverTransferProgress(*record);
    Bridge().DeliverTransferCancelled(*record, 501, true);

    _QzSmsChangeArgs quota{};
    quota.m_contactHandle = 4113;
    quota.m_dayLimit = 10;
    quota.m_monthLimit = 100;
    quota.m_dayCount = 1;
    quota.m_monthCount = 2;
    conversations.m_smsCount(quota);
}

using Fields = std::vector<std::wstring>;

// The record is compared right after raising, without pumping the dispatcher, so the test also
// relies on the bridge calling the table before the signal returns.
TEST_F(EventBridgeTest, EverySessionSlotIsFedOnceFieldByField) {
    RegisterBoth();
    RaiseEverySessionEvent();
    const std::wstring agent = N(m_agent);
    const std::wstring time = TimeText();
    const intptr_t record = reinterpret_cast<intptr_t>(&m_reason);
    const intptr_t list = reinterpret_cast<intptr_t>(&m_url);
    // Maps are compared whole, so a missing slot, an extra slot and a wrong field all fail. A new
    // slot needs an event in RaiseEverySessionEvent and an entry here.
    const std::map<std::string, Fields> want = {
        {"0", {L"2", L"4", L"32", L"7", L"reason", L"https://help.example/"}},
        {"1", {L"10011401"}},
        {"2", {L"6"}},
        {"3", {L"1", L"-5/JPEG"}},
        {"4+", {L"4097", L"1"}},
        {"4-", {L"4098", L"2"}},
        {"5", {L"2", L"4099", L"1", L"4100", L"1026"}},
        {"6", {L"8193", L"4101", L"2"}},
        {"7", {L"4102", L"-5/JPEG"}},
        {"8", {L"4103", L"555", L"1", L"hello", L"3"}},
        {"9", {L"11", time, L"4104", L"body", L"1"}},
        {"10", {L"12", time, L"3", L"4105", L"body", L"1"}},
        {"11", {L"13", L"4106"}},
        {"12", {L"14", L"4107"}},
        {"13.1", {L"1", L"list", L"1"}},
        {"13.2", {L"2", L"list", L"2"}},
        {"13.3", {L"3", L"list", L"3"}},
        {"14", {L"9", L"5", L"alg", L"why", L"tip", L"1", L"u"}},
        {"15", {L"15", time, L"away"}},
        {"16", {L"0", L"1", L"2026", L"3", L"4", L"3", L"12", L"sun", L"20", L"N", L"2"}},
        {"17", {L"16", L"4108"}},
        {"18", {L"17"}},
        {"19", {L"40", L"4109", L"2"}},
        {"20", {L"41", L"2", L"0", L"4110", L"4111"}},
        {"21", {L"share-1", L"18", L"4112", L"5", L"6"}},
        {"22", {L"share-2", L"2", L"1"}},
        {"23", {L"sys", L"12", L"content", L"link", L"1", L"0", L"300", L"200"}},
        {"24", {}},
        {"26", {L"13800138000", L"text", time}},
        {"27", {}},
        {"28", {N(record)}},
        {"29", {N(list)}},
        {"30", {N(record)}},
        {"31", {N(record), L"501", L"1"}},
        {"32", {L"4113", L"10", L"100", L"1", L"2"}},
    };
    EXPECT_EQ(want, Seen().fields);
    // Needed beside the field comparison, because a second call with equal fields would leave the
    // same record.
    for (const auto& [slot, count] : Seen().calls) EXPECT_EQ(1, count) << "slot " << slot;
    // count() looks without inserting, where operator[] would create the key it is meant to find
    // absent.
    EXPECT_EQ(0u, Seen().calls.count("25"));
}

TEST_F(EventBridgeTest, EveryGroupSlotIsFedOnceFieldByField) {
    RegisterBoth();
    // The lookup turns URIs into handles, and 0 means unknown. Only PG1 is known, as group 21, and
    // only sip:7 within that group is known, as member 71.
    std::map<std::wstring, int> groups = {{L"sip:PG1@talvex.example", 21}};
    Bridge().SetGroupLookup(
        {[&](const std::wstring& uri) { return groups.count(uri) ? groups[uri] : 0; },
         [](int group, const std::wstring& uri) {
             return group == 21 && uri == L"sip:7@talvex.example" ? 71 : 0;
         }});
    CSessionEventController& b = Bridge();
    b.DeliverGroupLoadStatus({21, 2});
    b.DeliverGroupModified({21, 5});
    b.DeliverGroupMemberModified({21, 71, 1});
    // This call to slot g3 is later overwritten by the portrait event, so kind 17 does not appear
    // in the expected map and the slot counts two calls.
    b.DeliverGroupInfoChanged({21, 17});
    const _QzPGroupMemberChangedStruct items[] = {{71, 8}, {72, 2}};
    b.DeliverGroupMembersInfoChanged({items, 2});
    b.DeliverGroupTopicChanged(21);
    // The sender has handle 0, so the 71 expected in g6 can only come from the member lookup. The
    // receiver added below supplies the group URI that resolves to 21, and the offline flag is the
    // closing "1" of the record.
    auto message = std::make_shared<CImMessage>(L"hi all", Contact(0, L"sip:7@talvex.example"));
    message->m_time = Time();
    message->SetOfflineMsg(true);
    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(L"sip:PG1@talvex.example");
    message->AddReceiver(group);
    b.DeliverGroupMessage(message);
    b.DeliverGroupInvite({21, 4097});
    b.DeliverGroupApproveResult({21, 1, L"boss", L"welcome"});
    b.DeliverGroupApplyJoin({21, 73, L"let me in"});
    _QzMemberDestroyArgs destroyed{};
    destroyed.groupHandle = 21;
    destroyed.memberHandle = 74;
    // The leading values are the year, then month and weekday, both 3, then day 4. The text
    // expected in g10 is "2026-3-4 5:6:7.89 w3".
    destroyed.beginTime = {2026, 3, 3, 4, 5, 6, 7, 89};
    destroyed.destroyTime = {2026, 3, 3, 4, 5, 6, 8, 0};
    destroyed.reason = 2;
    b.DeliverGroupMemberDestroyed(destroyed);
    b.DeliverGroupSuperManagerReLived({21, 75});
    // The array is passed by pointer with the count 2, so it has to stay in scope during the call.
    const int32_t users[] = {4097, 4098};
    b.DeliverGroupApproveInviteJoin({21, 76, users, 2, 1, L"friends"});
    b.DeliverGroupApproveInviteJoinResult({21, 200, L"done"});
    b.DeliverGroupInviteJoinResult({21, 77});
    // Reuses the received message as a failed one. Slot g15 takes the group handle from the
    // message's receiver and has no field for the sender.
    b.DeliverGroupSendFailed(message, 4);
    // A portrait of one of the user's groups is an information change (mask 8) and not slot 16;
    // one of a group found by search is slot 16.
    auto entry = std::make_shared<PortraitEntry>();
    entry->m_checksum = 12;
    entry->m_image = "PNG";
    m_session->GetPortraitManager().m_groupPortraitSignal(
        GroupPortraitChangedEventArgs{group, entry});
    const std::map<std::string, Fields> afterOwn = {};
    // Read before the next event to show that the portrait replaced the earlier kind 17 with mask
    // 8 for the same group.
    EXPECT_EQ((Fields{L"21", L"8"}), Seen().fields["g3"]);
    // PG9 is not in the lookup and so has no handle. That is what selects slot g16, which names
    // the group by its address.
    auto stranger = std::make_shared<CPersonalGroup>();
    stranger->SetUri(L"sip:PG9@talvex.example");
    m_session->GetPortraitManager().m_groupPortraitSignal(
        GroupPortraitChangedEventArgs{stranger, entry});

    const std::wstring time = TimeText();
    const std::map<std::string, Fields> want = {
        {"g0", {L"21", L"2"}},
        {"g1", {L"21", L"5"}},
        {"g2", {L"21", L"71", L"1"}},
        {"g3", {L"21", L"8"}},
        {"g4", {L"2", L"71", L"8", L"72", L"2"}},
        {"g5", {L"21"}},
        {"g6", {L"21", L"71", L"hi all", time, L"0", L"1"}},
        {"g7", {L"21", L"4097"}},
        {"g8", {L"21", L"1", L"boss", L"welcome"}},
        {"g9", {L"21", L"73", L"let me in"}},
        {"g10", {L"21", L"74", L"2026-3-4 5:6:7.89 w3", L"2026-3-4 5:6:8.0 w3", L"2"}},
        {"g11", {L"21", L"75"}},
        {"g12", {L"21", L"76", L"2", L"1", L"friends", L"4097", L"4098"}},
        {"g13", {L"21", L"200", L"done"}},
        {"g14", {L"21", L"77"}},
        {"g15", {L"21", time, L"4", L"hi all", L"0"}},
        {"g16", {L"sip:PG9@talvex.example", L"12/PNG"}},
    };
    // The whole map is compared, so this also proves that none of the group events reached a
    // session slot. The failed group message, for one, must not show up under "10".
    EXPECT_EQ(want, Seen().fields);
    // Slot g3 is the exception with two calls: the direct information change and the portrait of
    // the user's own group.
    for (const auto& [slot, count] : Seen().calls)
        EXPECT_EQ(slot == "g3" ? 2 : 1, count) << "slot " << slot;
}

// The first half raises events that must vanish and checks them together. The second half holds
// near neighbours of those cases that must still be delivered, so the rules are tested from both
// sides.
TEST_F(EventBridgeTest, TheDropRules) {
    RegisterBoth();
    CSession& s = *m_session;
    CConversationManager& conversations = s.GetConversationManager();
    // Events whose business objects are missing.
    conversations.m_messageReceived(nullptr, std::make_shared<CImMessage>());
    conversations.m_messageReceived(Dialog(1), nullptr);
    s.GetPortraitManager().m_myPortraitSignal(CurrentUserPortraitChangedEventArgs{});
    TBlacklistEventArgs noEntry;
    s.GetContactManager().m_blacklistSignal(noEntry);
    // A verification of an unknown kind, a weather report without days, share-content without
    // an id or with a status that is not reported, a direct SMS without its sender.
    TVerifyEventArgs pic;
    // Differs from the accepted "PicSms" only by its ending, so a match on the beginning of the
    // type would let it through.
    pic.type = L"Pic";
    s.GetVerifyController().GetVerifySignal()(pic);
    s.GetWeatherReportManager().GetWeatherReportSignal()(std::vector<CWeatherReport>{});
    // The dialog is 3 in this event and the next, so the id, null here and empty there, is what
    // drops them and not a missing dialog.
    s.GetFileShareManager().GetFileShareSignal()(qzbiz::_QzFileTransferArgs{nullptr, 3, 0, 1, 0});
    s.GetFileShareManager().GetFileShareSignal()(qzbiz::_QzFileTransferArgs{L"", 3, 0, 1, 0});
    // Status 5 is delivered when there is a dialog, as slot 21 shows, but without one it has no
    // notice kind and is dropped. Status 4 without a dialog does reach slot 22.
    Bridge().DeliverShareContent(L"s", 0, 0, 5, 0);
    conversations.m_directSmsReceived(std::make_shared<CImMessage>(L"x", nullptr), L"");
    // A group message from a group or a sender nobody knows.
    auto message = std::make_shared<CImMessage>(L"hi", Contact(0, L"sip:7@talvex.example"));
    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(L"sip:PG1@talvex.example");
    message->AddReceiver(group);
    // No lookup has been set for this agent yet, so the group itself cannot be resolved.
    Bridge().DeliverGroupMessage(message);
    // Now the group resolves to 21 and the member to 0. The second delivery must be dropped as
    // well, so one known half is not enough for a received message.
    Bridge().SetGroupLookup(
        {[](const std::wstring&) { return 21; }, [](int, const std::wstring&) { return 0; }});
    Bridge().DeliverGroupMessage(message);
    // Has to come before the lines below, which raise real calls and also add keys to the record
    // by reading it with operator[].
    EXPECT_TRUE(Seen().calls.empty());

    // The empty contact list still calls with count 0; a group dialog's send failure goes to
    // the group table only; a weather day with one code has second code 0; an unparsable
    // system message type is 0.
    TContactsInfoChangedEventArgs none;
    s.GetContactManager().m_contactsInfoChangedSignal(none);
    EXPECT_EQ((Fields{L"0"}), Seen().fields["5"]);
    // The member lookup still answers 0, yet the failure is delivered: slot g15 has no sender
    // field, so the group alone has to be known.
    conversations.m_messageSendFailed(Dialog(30, DIALOG_TYPE_PGROUP), message, 2);
    EXPECT_EQ(0u, Seen().calls.count("10"));
    EXPECT_EQ(1, Seen().calls["g15"]);
    CWeatherReport day;
    day.m_codes = {L"3"};
    s.GetWeatherReportManager().GetWeatherReportSignal()(std::vector<CWeatherReport>{day});
    // Five fields come before the codes: region, count, year, month and day. Index 5 is therefore
    // the first code and index 6 the second.
    EXPECT_EQ(L"3", Seen().fields["16"][5]);
    EXPECT_EQ(L"0", Seen().fields["16"][6]);
    Bridge().DeliverSystemMessage(L"i", L"", L"", L"", false, false, 0, 0);
    EXPECT_EQ(L"0", Seen().fields["23"][1]);
    Bridge().DeliverIvrInvitation(1, {});
    // The record reads call 1, count 0 and a null contact array, so a client must go by the count
    // before it touches the pointer.
    EXPECT_EQ((Fields{L"1", L"0", L"1"}), Seen().fields["20"]);
}

// An SMS typed in a dialog that the service refused fails to the client as a message does:
// slot 10 with its reason, or the group table's slot 15 in a group's dialog.
TEST_F(EventBridgeTest, AnSmsSendFailureReachesTheSendFailedSlots) {
    RegisterBoth();
    CConversationManager& conversations = m_session->GetConversationManager();
    // The SMS carries the same sender and receiver as the instant message in
    // RaiseEverySessionEvent, and slot 10 again reports the receiver, 4105. Its content type was
    // never set and is expected as 0.
    auto sms = std::make_shared<CSmsMessage>(L"sms body", Contact(4104, L"sip:5@talvex.example"));
    sms->m_time = Time();
    sms->AddReceiver(Contact(4105, L"sip:6@talvex.example"));
    conversations.m_smsSendFailed(Dialog(12), sms, 4);
    EXPECT_EQ((Fields{L"12", TimeText(), L"4", L"4105", L"sms body", L"0"}), Seen().fields["10"]);
    EXPECT_EQ(1, Seen().calls["10"]);

    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(L"sip:PG1@talvex.example");
    auto groupSms =
        std::make_shared<CSmsMessage>(L"to all", Contact(4104, L"sip:5@talvex.example"));
    groupSms->AddReceiver(group);
    Bridge().SetGroupLookup(
        {[](const std::wstring&) { return 21; }, [](int, const std::wstring&) { return 0; }});
    conversations.m_smsSendFailed(Dialog(30, DIALOG_TYPE_PGROUP), groupSms, 2);
    // Still 1 from the first SMS, which shows that the group's failure went to g15 alone and not
    // to both tables.
    EXPECT_EQ(1, Seen().calls["10"]);
    EXPECT_EQ(1, Seen().calls["g15"]);
}

TEST_F(EventBridgeTest, NothingIsCalledBeforeRegistrationAndNullSlotsAreSkipped) {
    // With no table registered the events have to pass without a call. The final comparison also
    // shows that they are not kept and delivered once a table is there.
    RaiseEverySessionEvent();
    EXPECT_TRUE(Seen().calls.empty());
    // Only the login-status slot set: every other event is dropped.
    _QzSignalSet one{};
    // Takes a single callback out of a temporary full table, so the other slots of this one stay
    // null.
    one.OnLogonStatusChanged = FullSessionTable().OnLogonStatusChanged;
    ASSERT_EQ(QZ_OK, QzRegisterEventHandlers(m_agent, one));
    // An empty group table differs from having none: the topic event below finds a registered
    // table whose slot is null.
    ASSERT_EQ(QZ_OK, QzRegisterPGroupEventHandlers(m_agent, _QzPGroupSignalSet{}));
    RaiseEverySessionEvent();
    Bridge().DeliverGroupTopicChanged(1);
    EXPECT_EQ((std::map<std::string, int>{{"0", 1}}), Seen().calls);
}

// If a registration added to the earlier ones, each slot would be called three times. The count of
// 1 proves that the last table stands alone.
TEST_F(EventBridgeTest, RegisteringAgainReplacesTheTable) {
    RegisterBoth();
    RegisterBoth();
    RegisterBoth();
    RaiseEverySessionEvent();
    Bridge().DeliverGroupTopicChanged(1);
    // Without this check the loop below would pass on an empty map, where it has nothing to
    // compare.
    ASSERT_FALSE(Seen().calls.empty());
    for (const auto& [slot, count] : Seen().calls) EXPECT_EQ(1, count) << "slot " << slot;

    // The replacing table is the one called.
    Seen() = TSeen{};
    _QzSignalSet other{};
    other.OnNudgeReceived = [](int32_t a, _QzNudgeReceivedArgs r) {
        Record("other", a, {N(r.dialog)});
    };
    ASSERT_EQ(QZ_OK, QzRegisterEventHandlers(m_agent, other));
    // The nudge has no contact and is still delivered, so a missing contact does not drop it. Only
    // the dialog is recorded, which keeps the expectation free of the contact field.
    m_session->GetConversationManager().m_nudgeReceived(Dialog(5), nullptr);
    // Key "17" from the earlier full table is absent, so the old callback for the same event is no
    // longer reached.
    EXPECT_EQ((std::map<std::string, int>{{"other", 1}}), Seen().calls);
    EXPECT_EQ(m_agent, Seen().agent);
}

TEST_F(EventBridgeTest, ACallbackThatThrowsNeverReachesTheManager) {
    _QzSignalSet table{};
    table.OnNudgeReceived = [](int32_t, _QzNudgeReceivedArgs) { throw std::runtime_error("x"); };
    ASSERT_EQ(QZ_OK, QzRegisterEventHandlers(m_agent, table));
    // The signal runs its slots inside this call and passes their exceptions on to the caller. The
    // bridge therefore has to catch what the callback throws, or it would surface here in the code
    // that raised the event.
    EXPECT_NO_THROW(m_session->GetConversationManager().m_nudgeReceived(Dialog(5), nullptr));
}

// Stands outside the fixture because the agent and its table are made by the C helpers. The result
// is read back through them too, and Seen() plays no part.
TEST(EventBridgeFromC, ATableBuiltInCIsCalledWithItsRecord) {
    const int agent = qzlib_c_create_and_init(L"916000001", L"digest");
    ASSERT_GE(agent, 17);
    ASSERT_EQ(QZ_OK, qzlib_c_register(agent));
    auto session = qzlib::find_session(agent);
    ASSERT_TRUE(session);
    auto dialog = std::make_shared<CImDialog>(77, nullptr);
    session->GetConversationManager().m_nudgeReceived(dialog, nullptr);
    int32_t seenAgent = 0, seenDialog = 0;
    // Returns the number of nudges the C callback counted and fills in the agent and dialog it was
    // given, which shows that the record passed by value arrives intact in C code.
    EXPECT_EQ(1, qzlib_c_nudges(&seenAgent, &seenDialog));
    EXPECT_EQ(agent, seenAgent);
    EXPECT_EQ(77, seenDialog);
    // Same order as in TearDown: the local share of the session goes first, then the agent, then
    // the queued work is run.
    session.reset();
    EXPECT_EQ(QZ_OK, QzDeleteAgent(agent));
    qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
}

}  // namespace

namespace {

// The voice-chat and system-message managers raise their events as signals of their own; the
// bridge takes them from there, not only through its entry points.
TEST_F(EventBridgeTest, VoiceChatAndNoticeSignalsReachTheirSlots) {
    RegisterBoth();
    CSession& s = *m_session;
    auto dialog = std::make_shared<CIvrDialog>(Contact(4109, L"sip:9@talvex.example"), 3);
    dialog->m_callId = 40;
    // The accepted state has to arrive as status 2, the value that RaiseEverySessionEvent passes
    // to the entry point directly.
    dialog->SetInviteStatus(IVR_INVITE_ACCEPTED);
    s.GetIvrManager().GetIvrDialogStatusChangedSignal()(dialog);
    EXPECT_EQ((Fields{L"40", L"4109", L"2"}), Seen().fields["19"]);

    // The null contact in the middle must be left out and the rest closed up, so the callback sees
    // count 2 with 4110 and 4111 side by side.
    s.GetIvrManager().GetIvrReceivedInviteSignal()(
        41, {Contact(4110, L"sip:10@talvex.example"), nullptr,
             Contact(4111, L"sip:11@talvex.example")});
    EXPECT_EQ((Fields{L"41", L"2", L"0", L"4110", L"4111"}), Seen().fields["20"]);

    auto notice = std::make_shared<CSystemMessage>(L"n1", L"content", L"https://talvex.example/n",
                                                   qzsys::CPcTime());
    s.GetSystemMessageManager().GetReceiveSystemMessageSignal()(notice);
    // Fatal on purpose: without a call the field list would be empty, and the indexed reads below
    // would go past its end.
    ASSERT_EQ(1, Seen().calls["23"]);
    // Compared with what the notice itself reports and not with a literal, so the check follows
    // the object's own id.
    EXPECT_EQ(notice->GetId(), Seen().fields["23"][0]);
    EXPECT_EQ(L"content", Seen().fields["23"][2]);
    EXPECT_EQ(L"https://talvex.example/n", Seen().fields["23"][3]);

    // A null object on either signal must be ignored. Both counts stay at 1 from the real events
    // above.
    s.GetIvrManager().GetIvrDialogStatusChangedSignal()(nullptr);
    s.GetSystemMessageManager().GetReceiveSystemMessageSignal()(nullptr);
    EXPECT_EQ(1, Seen().calls["19"]);
    EXPECT_EQ(1, Seen().calls["23"]);
}

}  // namespace
