// The personal-group operations of the client interface: each checks its arguments, finds the
// agent's session and the group, member or contacts its handles name, and starts the manager's
// operation; nothing is sent when a check fails. Search results are copied into records that
// live only while the caller's callback runs.
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"

namespace {

using qzbiz::CPersonalGroup;
using GroupPtr = std::shared_ptr<CPersonalGroup>;
using MemberPtr = std::shared_ptr<qzbiz::CPGroupMember>;

// The applicant's member handle names nothing held.
constexpr int kUnknownApplicant = -15;

// The same conversion as in QzPGroup.cpp, private to each file. Change both together, or a group's
// number from a search would differ from the one in its queried record.
uint32_t LeadingNumber(const std::wstring& text) {
    uint64_t n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        n = n * 10 + static_cast<uint64_t>(c - L'0');
        // Values beyond 32 bits stop at 4294967295, so an oversized id does not wrap round to some
        // other group's number.
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(n);
}

// Success is reported as 0 whatever status code the result carries; a failure passes its code on
// unchanged.
int ResultOf(const qzbiz::CAsyncResult& r) { return r.IsOK() ? 0 : r.GetStatusCode(); }

// A found group as the record points into it: the group must outlive the callback.
_QzPGroupInfo InfoOf(const CPersonalGroup& g) {
    // Starts from an all-zero record. The text pointers set below lead into the group's own
    // strings, so nothing needs freeing, but changing or destroying the group invalidates them.
    _QzPGroupInfo out{};
    out.groupID = LeadingNumber(g.GetId());
    out.name = g.GetDisplayName().c_str();
    out.category = g.Category().c_str();
    out.tags = g.Tags().c_str();
    out.activity = LeadingNumber(g.GroupActivity());
    out.approvedType = static_cast<char>(g.ApprovedType());
    out.totalMemberCount = static_cast<uint32_t>(g.GetCurMemCount());
    out.maxMemberCount = static_cast<uint32_t>(g.GetLimitMemCount());
    out.uri = g.GetUri()->GetRaw().c_str();
    out.introduce = g.Introduce().c_str();
    out.portraitAddress = g.GetGroupPortraitHds().c_str();
    return out;
}

// Treats null and empty alike. Where the two mean different things, as for the introduction in
// QzUpdatePGroupInfo, this test is not enough.
bool Present(const wchar_t* text) { return text && *text; }

// Runs `start` with the agent's personal-group manager; `noAgent` is the code for an agent
// that is not held.
template <class Start>
int WithGroups(const wchar_t* function, int agent, int noAgent, Start&& start) {
    // The local pointer keeps the session alive while start runs. That is enough for starting an
    // operation, but the lambda's references must not be captured by a completion that runs later.
    auto session = qzlib::find_session(agent);
    if (!session) return noAgent;
    auto& manager = session->GetPGroupManager();
    // The lambda's own code, such as QZ_BAD_ARGUMENT, is handed back through the guard, so checks
    // made inside start reach the client just like those made before it.
    return qzlib::guarded(function, [&] { return start(*session, manager); });
}

}  // namespace

extern "C" {

int QzHandlePGroupInvite(_QzAsyncArgs args, int32_t group, int32_t inviter, bool accept,
                         QzAsyncCallback callback) {
    // The inviter only has to be non-zero: it is neither looked up nor sent, since the manager is
    // given just the group's address and the answer.
    if (group == 0 || inviter == 0) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzHandlePGroupInvite", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        // The completion is built only after the checks have passed, so a call that returns an
        // error here never hands the callback to the manager.
        m.AsyncHandleGroupInvite(g->GetUri()->GetRaw(), accept,
                                 qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzSearchPGroupById(_QzAsyncArgs args, uint32_t groupId, QzSearchPGroupByIdCallback callback) {
    if (groupId == 0) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzSearchPGroupById", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        // Chooses the manager's search by number; QzSearchPGroup uses the overload that takes the
        // whole input record.
        m.AsyncSearchGroup(
            static_cast<int>(groupId),
            [args, callback](const qzbiz::CAsyncResult& r, const qzbiz::TSearchGroupResult& found) {
                // Everything the completion needs is captured by value, because it can run after
                // this function has returned. Without a callback the result is dropped.
                if (!callback) return;
                _QzAsyncArgs back = args;
                back.result = ResultOf(r);
                // Both the reported count and the delivered groups must be exactly one. A
                // successful search that finds nothing calls back with result 0 and a null record,
                // so the client has to test both.
                if (r.IsOK() && found.m_groupCount == 1 && found.m_groups.size() == 1) {
                    // The record lives on this stack frame and points into the found group, so the
                    // client must copy whatever it wants to keep before its callback returns.
                    _QzPGroupInfo info = InfoOf(found.m_groups[0]);
                    callback(back, &info);
                } else {
                    callback(back, nullptr);
                }
            });
        return QZ_OK;
    });
}

int QzSearchPGroup(_QzAsyncArgs args, _QzSearchPGroupInput input, QzSearchPGroupCallback callback) {
    return WithGroups(L"QzSearchPGroup", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        // The search input is passed on unchecked; only an unknown agent is refused here.
        m.AsyncSearchGroup(input, [args, callback](const qzbiz::CAsyncResult& r,
                                                   const qzbiz::TSearchGroupResult& found) {
            if (!callback) return;
            _QzAsyncArgs back = args;
            back.result = ResultOf(r);
            // Stays all zero when the search fails or finds nothing, and the callback still runs,
            // so the result code is what separates the two cases.
            _QzPGroupSearchResult out{};
            std::vector<_QzPGroupInfo> infos;
            if (r.IsOK() && !found.m_groups.empty()) {
                // All records are added before the array's address is taken below, because a
                // growing vector may move its elements.
                for (const auto& g : found.m_groups) infos.push_back(InfoOf(g));
                out.groups = infos.data();
                out.count = static_cast<uint32_t>(infos.size());
                out.pageSize = found.m_pageSize;
                // Taken from the result as reported, so it can differ from count, which is the
                // number of records actually handed over.
                out.groupCount = found.m_groupCount;
            }
            callback(back, out);
        });
        return QZ_OK;
    });
}

int QzCreatePGroup(_QzAsyncArgs args, _QzCreatePGroupInput input, QzAsyncCallback callback) {
    // A name is required, and at least one of category and tags. A name with tags alone passes; a
    // name alone does not.
    if (!Present(input.name) || (!Present(input.category) && !Present(input.tags)))
        return QZ_BAD_ARGUMENT;
    // A length of 0 means no portrait, and the pointer is then not looked at.
    if (input.portraitLength != 0 && !input.portraitBytes) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzCreatePGroup", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        auto done = qzlib::make_completion(args, callback);
        // The manager also reports the new group, but the client's completion has no place for it,
        // so only the result is passed on.
        m.AsyncCreatePersonalGroup(
            input, [done](const qzbiz::CAsyncResult& r, const GroupPtr&) { done(r); });
        return QZ_OK;
    });
}

int QzApplyJoinPGroup(_QzAsyncArgs args, const wchar_t* groupUri, const wchar_t* description,
                      const wchar_t* groupName, QzAsyncCallback callback) {
    return WithGroups(L"QzApplyJoinPGroup", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        // Tested after the agent, so an unknown agent with a null address gives QZ_NO_AGENT.
        // QzCancleApplyJoinPGroup tests in the opposite order and gives QZ_BAD_ARGUMENT.
        if (!Present(groupUri)) return QZ_BAD_ARGUMENT;
        // The manager takes the group's name before the description, the reverse of this
        // function's parameters. Both are plain texts, so a swap would compile unnoticed.
        m.AsyncApplyJoinGroup(groupUri, qzlib::text_or_empty(groupName),
                              qzlib::text_or_empty(description),
                              qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzCancleApplyJoinPGroup(_QzAsyncArgs args, const wchar_t* groupUri, QzAsyncCallback callback) {
    if (!Present(groupUri)) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzCancleApplyJoinPGroup", args.agent, QZ_NO_AGENT, [&](auto&, auto& m) {
        // Withdrawing needs a group the manager holds under this address, whereas applying works
        // with any non-empty address.
        auto g = m.FindPGroup(std::wstring(groupUri));
        if (!g) return QZ_BAD_ARGUMENT;
        m.AsyncUndoApply(g, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzQuitPGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback) {
    if (group == 0) return QZ_BAD_ARGUMENT;
    // An unknown agent gives QZ_BAD_ARGUMENT here and in several operations below, not
    // QZ_NO_AGENT, so a client cannot tell it from an unknown group.
    return WithGroups(L"QzQuitPGroup", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        m.AsyncExitGroup(g, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUpdatePGPortrait(_QzAsyncArgs args, int32_t group, uint32_t length, const uint8_t* bytes,
                       QzAsyncCallback callback) {
    // The guard is given a name that differs from the exported function's, so look for this one
    // where the guard's name appears.
    return WithGroups(L"QzUpdateGroupPortrait", args.agent, QZ_NO_AGENT, [&](auto& s, auto& m) {
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g || (length != 0 && !bytes)) return QZ_BAD_ARGUMENT;
        // Copied with an explicit length, so zero bytes inside the image survive. A length of 0
        // gives an empty image, which is still passed to the upload.
        const std::string image =
            length ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
        s.GetPortraitManager().AsyncUploadGroupPortrait(image, g,
                                                        qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUpdatePGroupPersonalInfo(_QzAsyncArgs args, int32_t group, int32_t /*member*/,
                               const wchar_t* nickname, uint32_t smsPolicy, uint32_t messagePolicy,
                               QzAsyncCallback callback) {
    return WithGroups(L"QzUpdatePGroupPersonalInfo", args.agent, QZ_BAD_ARGUMENT,
                      [&](auto&, auto& m) {
                          if (group == 0) return QZ_BAD_ARGUMENT;
                          auto g = m.FindPGroup(static_cast<int>(group));
                          if (!g) return QZ_BAD_ARGUMENT;
                          // The changes go into a copy, so the held group keeps its present values
                          // while the request is under way or if it fails.
                          CPersonalGroup wanted(*g);
                          // A null nickname becomes an empty text, so leaving it out clears the
                          // name in the group instead of keeping it.
                          wanted.GroupNickName(qzlib::text_or_empty(nickname));
                          // The client's 2 (do not receive) travels as the flag.
                          wanted.SmsPolicy(smsPolicy == 2);
                          // Only the low byte counts: 0x102 is sent as 2, and 255 becomes -1.
                          wanted.MessagePloicy(static_cast<std::int8_t>(messagePolicy & 0xFF));
                          m.AsyncUpdatePersonalInfo(wanted, qzlib::make_completion(args, callback));
                          return QZ_OK;
                      });
}

int QzInviteFriends(_QzAsyncArgs args, const int32_t* contacts, uint32_t count, int32_t group,
                    const wchar_t* remark, QzAsyncCallback callback) {
    return WithGroups(L"QzInviteFriends", args.agent, QZ_BAD_ARGUMENT, [&](auto& s, auto& m) {
        if (group == 0 || count == 0 || !contacts) return QZ_BAD_ARGUMENT;
        auto g = m.FindPGroup(static_cast<int>(group));
        qzbiz::CContactCollection* list = s.GetContactManager().GetContactList();
        if (!g || !list) return QZ_BAD_ARGUMENT;
        std::vector<std::shared_ptr<qzbiz::CContact>> invited;
        // All or nothing: every handle is resolved before anything is sent, so one unknown contact
        // refuses the whole invitation. A repeated handle is passed on as often as it was given.
        for (uint32_t i = 0; i < count; ++i) {
            auto c = list->FindContactByHandle(contacts[i]);
            if (!c) return QZ_BAD_ARGUMENT;
            invited.push_back(c);
        }
        m.AsyncInviteFriends(invited, g, qzlib::text_or_empty(remark),
                             qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUpdatePGroupInfo(_QzAsyncArgs args, int32_t group, const wchar_t* name,
                       const wchar_t* category, const wchar_t* tags, const wchar_t* introduce,
                       const wchar_t* bulletin, uint32_t options, QzAsyncCallback callback) {
    return WithGroups(L"QzUpdatePGroupInfo", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        if (group == 0) return QZ_BAD_ARGUMENT;
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        // Starting from a copy of the held group means that fields left unset below are sent with
        // their current values.
        CPersonalGroup wanted(*g);
        // For name, category and tags both null and empty mean unchanged, so none of them can be
        // cleared through this call.
        if (Present(name)) wanted.SetDisplayName(name);
        if (Present(category)) wanted.Category(category);
        if (Present(tags)) wanted.Tags(tags);
        // Here null and empty differ: null clears the introduction, an empty text leaves it as it
        // is, and any other text replaces it. The bulletin below follows the same rule.
        if (!introduce)
            wanted.Introduce(L"");
        else if (*introduce)
            wanted.Introduce(introduce);
        if (!bulletin)
            wanted.Bulletin(L"");
        else if (*bulletin)
            wanted.Bulletin(bulletin);
        // Three settings are packed into options: the approval type in bits 0 to 7, the invite
        // type in bits 8 to 15, and searchable in bit 16. So 0x10203 means approval 3, invite 2,
        // searchable on.
        wanted.ApprovedType(static_cast<std::int8_t>(options & 0xFF));
        wanted.InviteType(static_cast<std::int8_t>((options >> 8) & 0xFF));
        // Bits above 16 are ignored. The three settings are written on every call, so a client
        // changing only a text must pass the current ones or they are reset.
        wanted.Searchable((options >> 16) & 1);
        m.AsyncUpdateGroupInfo(wanted, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzSetMemberPermission(_QzAsyncArgs args, int32_t member, signed char permission,
                          QzAsyncCallback callback) {
    return WithGroups(L"QzSetMemberPermission", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        if (member == 0) return QZ_BAD_ARGUMENT;
        auto who = m.FindPGroupMember(static_cast<int>(member));
        if (!who) return QZ_BAD_ARGUMENT;
        // The cast to int makes it plain that the number is written out: 2 becomes the text "2",
        // not the character with that code.
        m.AsyncSetMemberPermission(who, std::to_wstring(static_cast<int>(permission)),
                                   qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzHandlePGroupJoin(_QzAsyncArgs args, int32_t group, int32_t applicant, signed char decision,
                       int32_t /*unused*/, QzAsyncCallback callback) {
    return WithGroups(L"QzHandlePGroupJoin", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        if (group == 0 || applicant == 0) return QZ_BAD_ARGUMENT;
        auto who = m.FindPGroupMember(static_cast<int>(applicant));
        // The applicant is looked up before the group, so when both are unknown the client gets
        // this code and not QZ_BAD_ARGUMENT.
        if (!who) return kUnknownApplicant;
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        // Both handles are exchanged for addresses here, and the decision travels as decimal text,
        // so the request does not depend on the local objects afterwards.
        m.AsyncHandleGroupJoin(g->GetUri()->GetRaw(), who->m_uri.GetRaw(),
                               std::to_wstring(static_cast<int>(decision)),
                               qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzDeletePGroupMember(_QzAsyncArgs args, int32_t member, QzAsyncCallback callback) {
    if (member == 0) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzDeletePGroupMember", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        auto who = m.FindPGroupMember(static_cast<int>(member));
        if (!who) return QZ_BAD_ARGUMENT;
        // The member alone is enough; no group handle is asked for, so the manager has to take the
        // group from the member.
        m.AsyncDeleteGroupMember(who, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzDeletePGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback) {
    if (group == 0) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzDeletePGroup", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        // Only the handle is checked. Whether the user may delete the group is not tested here, so
        // a refusal can come only from the manager or through the completion.
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        m.AsyncDeletePersonalGroup(g, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzApproveInviteJoin(_QzAsyncArgs args, _QzApproveInviteJoinInput input,
                        QzAsyncCallback callback) {
    return WithGroups(L"QzApproveInviteJoin", args.agent, QZ_BAD_ARGUMENT, [&](auto& s, auto& m) {
        if (input.count == 0 || !input.users || input.handle == 0 || input.inviter == 0)
            return QZ_BAD_ARGUMENT;
        // The list is fetched before the tests so that a missing one is refused together with an
        // unknown group or inviter.
        qzbiz::CContactCollection* list = s.GetContactManager().GetContactList();
        if (!m.FindPGroup(static_cast<int>(input.handle)) ||
            !m.FindPGroupMember(static_cast<int>(input.inviter)) || !list)
            return QZ_BAD_ARGUMENT;
        // These lookups only validate. The manager is given the input with its handles, not the
        // contacts found here, and a single unknown user refuses the whole request.
        for (uint32_t i = 0; i < input.count; ++i)
            if (!list->FindContactByHandle(input.users[i])) return QZ_BAD_ARGUMENT;
        m.AsyncApproveInviteJoin(input, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

int QzUpgradePGroup(_QzAsyncArgs args, int32_t group, QzAsyncCallback callback) {
    if (group == 0) return QZ_BAD_ARGUMENT;
    return WithGroups(L"QzUpgradePGroup", args.agent, QZ_BAD_ARGUMENT, [&](auto&, auto& m) {
        auto g = m.FindPGroup(static_cast<int>(group));
        if (!g) return QZ_BAD_ARGUMENT;
        // As in the other operations, QZ_OK means the request was started; the outcome arrives
        // through the completion.
        m.AsyncUpgradeGroup(g, qzlib::make_completion(args, callback));
        return QZ_OK;
    });
}

}  // extern "C"
