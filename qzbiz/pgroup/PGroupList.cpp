// After every sign-in: the group list, each group's information and the
// user's own settings, the presence subscription with its renewal, the group
// presence and the group conversations; before sign-out their withdrawal.
#include <algorithm>
#include <functional>

#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using namespace pgroupxml;
using qzsys::ClientLogger;
using qzsys::xml::CXmlTextWriter;

namespace {

const wchar_t kTimeoutOrFailed[] = L"\u901A\u4FE1\u8D85\u65F6\u6216\u5931\u8D25";
const wchar_t kSystemError[] = L"\u7CFB\u7EDF\u9519\u8BEF";
const wchar_t kUnknownCommError[] = L"\u672A\u77E5\u901A\u4FE1\u9519\u8BEF";

// A package that failed is also not Received, so the handlers test for failure first. The other
// way round, a time-out would be logged as an unknown error.
bool Failed(const pelq::TUplinkPelqPackage& p) {
    return p.type == pelq::eUplinkTimeOut || p.type == pelq::eUplinkFailed;
}
bool Received(const pelq::TUplinkPelqPackage& p) {
    return p.type == pelq::eUplinkReceive && p.response;
}
// The details used here are 1 for an unreadable body or an unknown outcome, 2 for a time-out or
// failure, and otherwise the status of the response. Complete takes the last three digits of a
// code as the detail, so a detail has to stay below 1000.
int Code(int operation, int detail) {
    return CAsyncResult::ComposeStatusCode(operation, ASYNC_KIND_PELQ, detail);
}

// The answer of a request whose 200 carries a <results> body for `parse`: every failure is
// logged under `log`, and a body that does not read as XML turns `code` into detail 1 of
// `operation`. Returns the code to complete with.
int ReadResults(const pelq::TUplinkPelqPackage& p, int code, int operation, const wchar_t* log,
                const std::function<void(const CXmlElement&)>& parse) {
    // `code` comes in already composed by OutcomeCode. A received answer with a status other than
    // 200 matches no branch here: it is neither parsed nor logged, and its code goes back
    // unchanged.
    if (Failed(p)) {
        ClientLogger::BizError(log, kTimeoutOrFailed, L"");
    } else if (Received(p) && p.response->StatusCode() == 200) {
        bool malformed = false;
        auto document = XmlBodyOf(*p.response, &malformed);
        if (malformed) {
            code = Code(operation, 1);
            ClientLogger::BizError(log, kSystemError, L"");
        } else if (const CXmlElement* results = Child(document.get(), L"results")) {
            parse(*results);
        }
    } else if (!Received(p)) {
        ClientLogger::BizError(log, kUnknownCommError, L"");
    }
    return code;
}

// The <groups> list a subscription body names its groups by.
template <class Groups>
void WriteGroupUris(CXmlTextWriter& w, const Groups& groups) {
    w.WriteStartElement(L"groups");
    for (const auto& g : groups) {
        w.WriteStartElement(L"group");
        w.WriteAttributeString(L"uri", g->GetUri()->GetRaw());
        w.WriteEndElement();
    }
    w.WriteEndElement();
}

void ReadTime(const CXmlElement& e, const wchar_t* name, qzsys::CPcTime& time) {
    if (!HasAttr(e, name)) return;
    qzsys::CPcTime parsed;
    if (qzsys::CPcTime::FromString(Attr(e, name), parsed)) time = parsed;
}

}  // namespace

// The order matters: the subscription's call id, its sequence number and the renewal flag are set
// before the list is asked for, since the answer to the list request leads through
// AfterGetGroupList to AsyncSubscribe, which uses them.
void CPGroupManagerImpl::AsyncDoAfterLogin(AsyncCallback callback) {
    ClientLogger::BizInfo(L"PersonalGroup.AsyncDoAfterLogin\uFF0C\u7FA4\u7EC4\u521D\u59CB\u5316",
                          L"");
    m_subscribeCSeq = 1;
    m_subscribeCallId = m_session->GetSapManager().GetNextCallId();
    // Lets the first accepted subscription of this sign-in arm its own renewal timer. Left true
    // from an earlier sign-in, it would make AsyncSubscribeCallback return before it reads the new
    // expiry time.
    m_renewalArmed = false;
    if (m_groupLoadStatus != PGROUP_LIST_LOADED) {
        if (MainPresence() == 0) m_groupLoadStatus = PGROUP_LIST_LOADED;
        LoadRecommendTopicsFromLocal();
    }
    AsyncGetGroupList(std::move(callback));
    InitGroupCategorys();
    // One save per sign-in: a later sign-in's timer replaces this one.
    RemoveTimer(m_saveTimerId);
    m_saveTimerId = QueueTimer([this] { SavePGroupToLocal(); }, kSaveMembersSeconds, false);
}

void CPGroupManagerImpl::AsyncGetGroupList(AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"group-list");
    // Sent only when a version is known from before. An answer with the same version makes
    // ParseGetGroupList keep the present groups, with their handles and members.
    if (!m_groupListVersion.empty()) w.WriteAttributeString(L"version", m_groupListVersion);
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGGetGroupList"), body,
         [this, callback](const Uplink& p) { AsyncGetGroupListCallback(p, callback); });
}

void CPGroupManagerImpl::AsyncGetGroupListCallback(const Uplink& package,
                                                   const AsyncCallback& callback) {
    int code;
    if (Failed(package)) {
        code = Code(5001, 2);
        ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupList", kTimeoutOrFailed, L"");
        m_groupLoadStatus = PGROUP_LIST_FAILED;
    } else if (Received(package)) {
        const int status = package.response->StatusCode();
        code = Code(5001, status);
        if (status == 200) {
            bool malformed = false;
            auto document = XmlBodyOf(*package.response, &malformed);
            if (malformed) {
                code = Code(5001, 1);
                ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupList",
                                       L"\u7CFB\u7EDF\u5F02\u5E38", L"");
            } else {
                if (const CXmlElement* list =
                        Child(Child(document.get(), L"results"), L"group-list"))
                    ParseGetGroupList(*list);
                m_groupLoadStatus = PGROUP_LIST_LOADED;
                // Replaces Code(5001, 200), which Complete would report as an error, since it
                // takes 0 alone for success.
                code = 0;
            }
        }
    } else {
        code = Code(5001, 1);
        ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupList", kUnknownCommError, L"");
    }
    AfterGetGroupList();
    Complete(callback, code);
    // After a success the listeners get this event in addition to the one AfterGetGroupList
    // raised, one before the callback and one after it, so their handling has to bear the
    // repetition.
    if (code == 0) RaiseLoadStatus(0, PGROUP_LIST_LOADED);
}

// Returns false, with nothing touched, when the held list already has this version. Otherwise the
// old list is replaced as a whole: every group becomes a new object, so a GroupPtr kept from
// before no longer belongs to m_groups.
bool CPGroupManagerImpl::ParseGetGroupList(const CXmlElement& groupList) {
    const std::wstring version = Attr(groupList, L"version");
    // An empty version is no version: a list that names none is always taken,
    // else the first list of a session (stored version empty) would be lost.
    if (!version.empty() && version == m_groupListVersion) return false;
    m_groupListVersion = version;
    // ClearGroupList also empties the member lists of the old groups, the invited groups and the
    // members known from notices, so those go whenever a non-empty list is replaced.
    if (!m_groups.empty()) ClearGroupList();
    for (const CXmlElement* e : ListFrom(&groupList, L"group")) {
        auto group = std::make_shared<CPersonalGroup>();
        if (HasAttr(*e, L"uri")) group->SetUri(Attr(*e, L"uri"));
        int identity = 0;
        if (HasAttr(*e, L"identity") && TryInt(Attr(*e, L"identity"), identity))
            group->m_identity = static_cast<std::int8_t>(identity);
        group->m_handle = NextHandle();
        m_groups.push_back(group);
    }
    return true;
}

// Turns a status other than loaded into failed, so listeners hear one of these two. After an
// answer such as 500, a list that was loaded before keeps its loaded status, and the requests
// below run for the groups held.
void CPGroupManagerImpl::AfterGetGroupList() {
    if (m_groupLoadStatus != PGROUP_LIST_LOADED) m_groupLoadStatus = PGROUP_LIST_FAILED;
    RaiseLoadStatus(0, static_cast<unsigned>(m_groupLoadStatus));
    if (m_groups.empty() || m_groupLoadStatus == PGROUP_LIST_FAILED) return;
    // A copy, because the calls below may lead to changes of m_groups while a loop over the groups
    // is running. The copied shared pointers also keep the groups alive for that time.
    const Groups groups = m_groups;
    AsyncGetGroupInfo(groups, nullptr);
    AsyncGetGroupPersonalInfo(groups, nullptr);
    AsyncSubscribe(groups, false);
    AsyncGetGroupTopic(m_topicListVersion, nullptr);
    AsyncGetCommendGroup(nullptr);
    AsyncStartGroupConversation(groups);
    // Main presence 1 is sent as 0, every other value as 400. That includes the 0 which
    // MainPresence returns when there is no current user.
    AsyncSetPresence(groups, MainPresence() == 1 ? L"0" : L"400", nullptr);
    // Sends the presence once more later on. The timer's id is not kept, so Clear cannot remove
    // it; the handler itself checks that the user is signed in and has groups.
    QueueTimer([this] { AsyncSetAllGroupPresenceHandler(); }, kPresenceResendSeconds, false);
}

void CPGroupManagerImpl::AsyncGetGroupInfo(const Groups& groups, AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"groups");
    w.WriteAttributeString(L"attributes", L"all");
    for (const auto& g : groups) {
        w.WriteStartElement(L"group");
        w.WriteAttributeString(L"uri", g->GetUri()->GetRaw());
        if (g->GetHasServerVersion())
            w.WriteAttributeString(L"attributes-version", g->GetVersion());
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGGetGroupInfo"), body, [this, callback](const Uplink& p) {
        int code = OutcomeCode(p, 5003);
        if (Failed(p)) {
            ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupInfo", kTimeoutOrFailed, L"");
        } else if (Received(p) && p.response->StatusCode() == 200) {
            bool malformed = false;
            auto document = XmlBodyOf(*p.response, &malformed);
            if (malformed) {
                code = Code(5003, 1);
                ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupInfo", kSystemError, L"");
            } else if (!document) {
                // A 200 answer without a body told nothing.
                code = Code(5003, 200);
            } else {
                if (const CXmlElement* g = Child(Child(document.get(), L"results"), L"groups"))
                    ParseGetGroupInfo(*g);
                code = 0;
            }
        } else if (!Received(p)) {
            ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupInfo", kUnknownCommError, L"");
        }
        Complete(callback, code);
    });
}

bool CPGroupManagerImpl::ParseGetGroupInfo(const CXmlElement& groups) {
    bool changed = false;
    for (const CXmlElement* e : ListFrom(&groups, L"group")) {
        // A group that is not joined (left meanwhile, or never ours) is passed
        // over; the groups after it still get their information.
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        const std::wstring version = Attr(*e, L"attributes-version");
        const std::wstring held = group->GetHasServerVersion() ? group->GetVersion() : L"";
        // Decides about the stored version only. The attributes are loaded further down in either
        // case, so values that came with an unchanged version are taken over too. With no version
        // on both sides, empty equals empty and SetVersion is not called.
        if (version != held) {
            group->SetVersion(version);
            changed = true;
        }
        LoadGroupInfoFromXmlNode(group, *e, true);
    }
    return changed;
}

// Takes over just the attributes the element carries, so one that names two of them leaves the
// other fields of the group as they are. `withPersonal` adds the user's own settings; `notify`
// governs the portrait upload and the final change event.
void CPGroupManagerImpl::LoadGroupInfoFromXmlNode(const GroupPtr& group, const CXmlElement& e,
                                                  bool withPersonal, bool notify) {
    CPersonalGroup& g = *group;
    if (HasAttr(e, L"status-code")) g.m_statusCode = Attr(e, L"status-code");
    if (HasAttr(e, L"uri")) g.SetUri(Attr(e, L"uri"));
    if (HasAttr(e, L"name")) g.SetDisplayName(Attr(e, L"name"));
    if (HasAttr(e, L"category")) g.Category(Attr(e, L"category"));
    if (HasAttr(e, L"introduce")) g.m_introduce = Attr(e, L"introduce");
    if (HasAttr(e, L"bulletin")) g.m_bulletin = Attr(e, L"bulletin");
    // Kept from before the update to choose the event kind at the end. With 5 held, a portrait-crc
    // of 5 or none raises 17, while 7 raises 25, which is 17 with bit 8 added.
    const int oldCrc = g.m_portraitCrc;
    if (HasAttr(e, L"portrait-crc")) g.m_portraitCrc = ToInt(Attr(e, L"portrait-crc"));
    // The initial 0 matches neither test below, so without either attribute the flag keeps its
    // value. When both are present enable-searched wins: searchable 1 with enable-searched 2 ends
    // as false.
    std::wstring searchable = L"0";
    if (HasAttr(e, L"searchable")) searchable = Attr(e, L"searchable");
    if (HasAttr(e, L"enable-searched")) searchable = Attr(e, L"enable-searched");
    if (searchable == L"1") g.m_searchable = true;
    if (searchable == L"2") g.m_searchable = false;
    // Two names for one field, the first being preferred; the rank and activity pairs below work
    // the same way. Text that is not a number is stored as 0 here, because ToInt gives 0 for it.
    if (HasAttr(e, L"join-approved-type"))
        g.m_approvedType = static_cast<std::int8_t>(ToInt(Attr(e, L"join-approved-type")));
    else if (HasAttr(e, L"valid-type"))
        g.m_approvedType = static_cast<std::int8_t>(ToInt(Attr(e, L"valid-type")));
    if (HasAttr(e, L"current-member-count"))
        g.m_currentMemberCount = ToInt(Attr(e, L"current-member-count"));
    if (HasAttr(e, L"limit-member-count")) g.m_memberLimit = ToInt(Attr(e, L"limit-member-count"));
    ReadTime(e, L"create-time", g.m_createTime);
    if (HasAttr(e, L"set-group-portrait-hds"))
        g.m_setPortraitHds = Attr(e, L"set-group-portrait-hds");
    if (HasAttr(e, L"get-group-portrait-hds"))
        g.m_getPortraitHds = Attr(e, L"get-group-portrait-hds");
    if (HasAttr(e, L"max-rank")) g.m_maxRank = Attr(e, L"max-rank");
    if (HasAttr(e, L"group-rank"))
        g.GroupRank(Attr(e, L"group-rank"));
    else if (HasAttr(e, L"rank"))
        g.GroupRank(Attr(e, L"rank"));
    if (HasAttr(e, L"group-activity"))
        g.GroupActivity(Attr(e, L"group-activity"));
    else if (HasAttr(e, L"hot"))
        g.GroupActivity(Attr(e, L"hot"));
    if (HasAttr(e, L"group-type"))
        g.m_groupType = static_cast<std::int8_t>(ToInt(Attr(e, L"group-type")));
    if (HasAttr(e, L"enable-member-invited"))
        g.m_inviteType = static_cast<std::int8_t>(ToInt(Attr(e, L"enable-member-invited")));
    if (HasAttr(e, L"nonread-messagecount"))
        g.m_unreadCount = ToInt(Attr(e, L"nonread-messagecount"));
    ReadTime(e, L"destroy-time", g.m_destroyTime);
    // This raises a group event of kind 17 by itself, regardless of `notify`. With both flags set
    // the listeners therefore get two events for one element.
    if (withPersonal) LoadPersonalInfoFromXmlNode(group, e);
    if (!notify) return;
    if (!g.m_setPortraitHds.empty()) UpdatePGroupPortrait(g.m_handle);
    RaiseGroupChanged(g.m_handle, g.m_portraitCrc == oldCrc ? 17u : 25u);
}

void CPGroupManagerImpl::AsyncGetGroupPersonalInfo(const Groups& groups, AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"personal-properties");
    w.WriteAttributeString(L"attributes", L"all");
    for (const auto& g : groups) {
        if (!g) continue;
        w.WriteStartElement(L"personal-property");
        w.WriteAttributeString(L"group-uri", g->GetUri()->GetRaw());
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGGetPersonalInfo"), body, [this, callback](const Uplink& p) {
        Complete(callback,
                 ReadResults(
                     p, OutcomeCode(p, 5014), 5014, L"Biz.PersonalGroup.GetPersonalInfo",
                     [this](const CXmlElement& results) { ParseGetGroupPersonalInfo(results); }));
    });
}

void CPGroupManagerImpl::ParseGetGroupPersonalInfo(const CXmlElement& results) {
    const CXmlElement* list = Child(&results, L"personal-properties");
    for (const CXmlElement* e : ListFrom(list, L"personal-property")) {
        if (auto group = FindGroupPtrByUri(Attr(*e, L"group-uri")))
            LoadPersonalInfoFromXmlNode(group, *e);
    }
}

void CPGroupManagerImpl::LoadPersonalInfoFromXmlNode(const GroupPtr& group, const CXmlElement& e) {
    if (HasAttr(e, L"group-nickname")) group->m_groupNickName = Attr(e, L"group-nickname");
    if (HasAttr(e, L"sms-recv-policy")) group->m_smsPolicy = Attr(e, L"sms-recv-policy") == L"1";
    if (HasAttr(e, L"msg-recv-policy"))
        group->m_messagePolicy = static_cast<std::int8_t>(ToInt(Attr(e, L"msg-recv-policy")));
    RaiseGroupChanged(group->m_handle, 17);
}

void CPGroupManagerImpl::AsyncSubscribe(const Groups& groups, bool membersLoaded) {
    auto request =
        m_session->GetSapManager().CreatePelqRequest(L"SUB", m_subscribeCallId, m_subscribeCSeq++);
    if (request) request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"PGPresence"));
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"subscription");
    WriteGroupUris(w, groups);
    w.WriteStartElement(L"presence");
    w.WriteStartElement(L"basic");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    w.WriteStartElement(L"member");
    // Until the member list is loaded, only the identity is asked for the members.
    // KeepSubscribe_Tick switches to all for a group once it has members, which is why the flag is
    // given per call.
    w.WriteAttributeString(L"attributes", membersLoaded ? L"all" : L"identity");
    w.WriteEndElement();
    w.WriteStartElement(L"management");
    w.WriteAttributeString(L"attributes", L"all");
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(request, body, [this](const Uplink& p) { AsyncSubscribeCallback(p); });
}

int CPGroupManagerImpl::RenewalSeconds(int expires) {
    // An expiry of exactly margin plus floor gives the floor; a shorter one goes to the rule
    // below. For 0, which also results from unreadable header text, half is 0 and the floor
    // applies, so the repeating timer does not get an interval of 0.
    const int interval = expires - kRenewalMarginSeconds;
    if (interval >= kMinRenewalSeconds) return interval;
    // A short grant: renew half-way through it, never more often than the floor.
    return std::max(expires / 2, kMinRenewalSeconds);
}

// Needs a package with a response; both callers test for that first. False means a body that does
// not read as XML. An empty body or one without groups returns true and changes no status code.
bool CPGroupManagerImpl::ReadSubscriptionStatus(const Uplink& package) {
    bool malformed = false;
    auto document = XmlBodyOf(*package.response, &malformed);
    if (malformed) return false;
    const CXmlElement* groups =
        Child(Child(Child(document.get(), L"results"), L"subscription"), L"groups");
    for (const CXmlElement* e : ListFrom(groups, L"group")) {
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        if (HasAttr(*e, L"status-code")) group->m_statusCode = Attr(*e, L"status-code");
    }
    return true;
}

void CPGroupManagerImpl::AsyncSubscribeCallback(const Uplink& package) {
    if (Failed(package)) {
        ClientLogger::BizError(L"Biz.PersonalGroup.Subscribe", kTimeoutOrFailed, L"");
        return;
    }
    if (!Received(package)) {
        ClientLogger::BizError(L"Biz.PersonalGroup.Subscribe", L"\u5931\u8D25\uFF1A",
                               L"Unkown Error");
        return;
    }
    if (package.response->StatusCode() != 200) return;
    if (!ReadSubscriptionStatus(package)) {
        ClientLogger::BizError(L"Biz.PersonalGroup.Subscribe", kSystemError, L"");
        return;
    }
    // KeepSubscribe_Tick sends one request per group, so a round can bring many answers, and
    // without this test each accepted one would restart the timer. The interval thus comes from
    // the first accepted answer and holds for the whole sign-in.
    if (m_renewalArmed) return;
    int expires = kDefaultExpiresSeconds;
    if (auto header = package.response->Expires()) {
        if (auto typed = std::dynamic_pointer_cast<pelq::CPelqExpiresHeader>(header))
            expires = typed->Seconds();
        else
            expires = ToInt(header->Value());
    }
    // The timer of an earlier sign-in may still repeat. Its id is about to be overwritten, and
    // after that nothing here could stop it, so two timers would renew side by side.
    RemoveTimer(m_renewalTimerId);
    m_renewalTimerId = QueueTimer([this] { KeepSubscribe_Tick(); }, RenewalSeconds(expires), true);
    m_renewalArmed = true;
}

void CPGroupManagerImpl::KeepSubscribe_Tick() {
    ClientLogger::BizError(L"Biz.PersonalGroup.Subscribe",
                           L"KeepSubscribe_Tick\u8BA2\u9605\u4FDD\u6D3B", L"");
    const Groups groups = m_groups;
    for (const auto& g : groups) AsyncSubscribe(Groups{g}, !g->m_members.empty());
}

// The Expires header of 0 makes this SUB a withdrawal. Call id and sequence go on from the
// subscription, so that it refers to the same one. The renewal timer is not touched here; Clear
// removes it.
void CPGroupManagerImpl::AsyncUnsubscribe(const Groups& groups) {
    auto request =
        m_session->GetSapManager().CreatePelqRequest(L"SUB", m_subscribeCallId, m_subscribeCSeq++);
    if (request) {
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"PGPresence"));
        request->AddHeader(std::make_shared<pelq::CPelqExpiresHeader>(0));
    }
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"subscription");
    WriteGroupUris(w, groups);
    w.WriteEndElement();
    w.WriteEndElement();
    Send(request, body, [this](const Uplink& p) {
        if (Failed(p)) {
            ClientLogger::BizError(L"Biz.PersonalGroup.UnSubscribe", kTimeoutOrFailed, L"");
        } else if (!Received(p)) {
            ClientLogger::BizError(L"Biz.PersonalGroup.UnSubscribe", L"\u672A\u77E5\u9519\u8BEF",
                                   L"");
        } else if (p.response->StatusCode() == 200 && !ReadSubscriptionStatus(p)) {
            ClientLogger::BizError(L"Biz.PersonalGroup.UnSubscribe", kSystemError, L"");
        }
    });
}

void CPGroupManagerImpl::AsyncSetPresence(const Groups& groups, const std::wstring& presence,
                                          AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"groups");
    for (const auto& g : groups) {
        w.WriteStartElement(L"group");
        w.WriteAttributeString(L"uri", g->GetUri()->GetRaw());
        w.WriteStartElement(L"presence");
        w.WriteStartElement(L"basic");
        w.WriteAttributeString(L"value", presence);
        w.WriteAttributeString(L"client-type", L"PC");
        w.WriteEndElement();
        w.WriteEndElement();
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGSetPresence"), body, [this, callback](const Uplink& p) {
        Complete(callback,
                 ReadResults(p, OutcomeCode(p, 5017), 5017, L"Biz.PersonalGroup.SetPresence",
                             [this](const CXmlElement& results) { ParseSetPresence(results); }));
    });
}

void CPGroupManagerImpl::ParseSetPresence(const CXmlElement& results) {
    auto user = GetCurrentUser();
    if (!user) return;
    const std::wstring& own = user->GetUri()->GetRaw();
    for (const CXmlElement* e : ListFrom(Child(&results, L"groups"), L"group")) {
        auto group = FindGroupPtrByUri(Attr(*e, L"uri"));
        if (!group) continue;
        auto member = group->FindGroupMemberPtrByUri(own);
        if (!member) continue;
        const CXmlElement* basic = Child(Child(e, L"presence"), L"basic");
        if (!basic) continue;
        const bool online = ToInt(Attr(*basic, L"value")) > 1;
        // The count moves only when the state does. With 3 online and the user offline, a value of
        // 400 makes it 4; a second 400 leaves it at 4, and 0 brings it back to 3.
        if (member->m_online && !online) --group->m_onlineMemberCount;
        if (!member->m_online && online) ++group->m_onlineMemberCount;
        member->m_online = online;
        RaiseMembersChanged({{member->m_memberHandle, 8}});
    }
}

void CPGroupManagerImpl::AsyncSetAllGroupPresenceHandler() {
    if (!HasLogon() || m_groups.empty()) return;
    AsyncSetPresence(m_groups, MainPresence() == 1 ? L"0" : L"400", nullptr);
}

// The result reads as the change in the number of members not online: 400 to 0 gives 1, 0 to 400
// gives -1, and 400 to 600 gives 0. The values -1, 0 and 1 count as not online.
int CPGroupManagerImpl::MemberPresenceChange(int oldPresence, int newPresence) {
    auto online = [](int p) { return p != -1 && p != 0 && p != 1; };
    if (online(oldPresence) && !online(newPresence)) return 1;
    if (!online(oldPresence) && online(newPresence)) return -1;
    return 0;
}

void CPGroupManagerImpl::AsyncStartGroupConversation(const Groups& groups) {
    auto& conversations = m_session->GetConversationManager();
    for (const auto& g : groups) {
        // Asked again before each group, so a sign-out during the loop leaves the remaining
        // conversations unopened.
        if (!HasLogon()) break;
        conversations.OpenConversation(g);
    }
}

void CPGroupManagerImpl::CloseGroupConversation(const GroupPtr& group) {
    auto& conversations = m_session->GetConversationManager();
    if (auto c = conversations.FindConversationByUri(group->GetUri()->GetRaw()))
        conversations.CloseConversation(c, false);
}

// One attempt per waiting portrait: the entry is erased after the upload has been handed over, and
// also when the group is no longer joined. The upload reads the entry, so the erasing has to come
// last.
void CPGroupManagerImpl::UpdatePGroupPortrait(int groupHandle) {
    auto it = m_pendingPortraits.find(groupHandle);
    if (it == m_pendingPortraits.end()) return;
    if (auto group = FindGroupPtrByHandle(groupHandle))
        m_session->GetPortraitManager().AsyncUploadGroupPortrait(it->second, group, nullptr);
    m_pendingPortraits.erase(it);
}

// The checksum is stored before the event, so listeners read the new one. Group information that
// later brings the same portrait-crc then counts as unchanged and raises 17 instead of 25.
void CPGroupManagerImpl::OnChangeGroupPortrait(const GroupPtr& group, unsigned kind, int checksum) {
    group->m_portraitCrc = checksum;
    RaiseGroupChanged(group->m_handle, kind);
}

// Sends both requests without waiting for answers and leaves m_groups as it is; emptying it is the
// work of Clear. The presence goes first, ahead of the withdrawal of the subscription.
void CPGroupManagerImpl::AsyncDoBeforeLogout() {
    if (m_groups.empty()) return;
    AsyncSetPresence(m_groups, L"0", nullptr);
    AsyncUnsubscribe(m_groups);
}

}  // namespace qzbiz
