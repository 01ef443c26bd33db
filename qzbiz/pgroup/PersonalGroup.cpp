/*
 * Ranks and compares groups and members, and looks members up within a group. Both orders go by a
 * rank built on identity first, then the display name, then the raw address, so two entries tie
 * only when all three agree. The pointer comparators settle missing entries before they compare
 * values, because the CompareTo methods answer 0 for a missing argument. The look-ups share one
 * linear scan that skips empty slots and gives back null when nothing matches.
 */
#include "qzbiz/pgroup/PersonalGroup.h"

#include <algorithm>
#include <tuple>

namespace qzbiz {

namespace {

// Lower sorts first. Online members get 1 to 5 and offline ones 6 to 10, so being online outweighs
// identity: an online plain member without a service (5) comes before an offline owner (6).
int MemberRank(const CPGroupMember& m) {
    const bool owner = m.m_identity == PGROUP_IDENTITY_OWNER;
    const bool manager = m.m_identity == PGROUP_IDENTITY_MANAGER;
    int rank;
    if (owner)
        rank = 1;
    else if (manager)
        rank = m.m_hasService ? 2 : 3;
    else
        rank = m.m_hasService ? 4 : 5;
    return m.m_online ? rank : rank + 5;
}

int ThreeWay(const std::wstring& a, const std::wstring& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int PGroupIdentityRank(int identity) {
    switch (identity) {
        case PGROUP_IDENTITY_OWNER:
            return 2;
        case PGROUP_IDENTITY_MANAGER:
            return 4;
        case PGROUP_IDENTITY_MEMBER:
            return 6;
        case PGROUP_IDENTITY_APPLYING:
            return 7;
        default:
            return 8;
    }
}

bool PGroupLess::operator()(const CPersonalGroup& a, const CPersonalGroup& b) const {
    const int ra = PGroupIdentityRank(a.GetIdentity());
    const int rb = PGroupIdentityRank(b.GetIdentity());
    if (ra != rb) return ra < rb;
    const int names = a.GetDisplayName().compare(b.GetDisplayName());
    if (names != 0) return names < 0;
    // Groups that tie on rank and name must have an address by now, since it is dereferenced here.
    return a.GetUri()->GetRaw() < b.GetUri()->GetRaw();
}

bool PGroupLess::operator()(const std::shared_ptr<CPersonalGroup>& a,
                            const std::shared_ptr<CPersonalGroup>& b) const {
    // Missing groups sort last and equal among themselves.
    if (!a || !b) return a && !b;
    return (*this)(*a, *b);
}

bool PGroupMemberLess::operator()(const std::shared_ptr<CPGroupMember>& a,
                                  const std::shared_ptr<CPGroupMember>& b) const {
    // Missing members must be settled here: CompareTo would answer 0 for one and make it equal to
    // every member, which breaks the ordering std::sort relies on.
    if (!a || !b) return a && !b;
    return a->CompareTo(b) < 0;
}

int CPGroupMember::CompareTo(const std::shared_ptr<CPGroupMember>& other) const {
    if (!other) return 0;
    const int ra = MemberRank(*this);
    const int rb = MemberRank(*other);
    if (ra != rb) return ra - rb;
    if (m_displayName != other->m_displayName) return ThreeWay(m_displayName, other->m_displayName);
    return ThreeWay(m_uri.GetRaw(), other->m_uri.GetRaw());
}

bool CPGroupMember::UpdateDisplayName() {
    const std::wstring* name = &m_uri.GetId();
    for (const std::wstring* candidate :
         {&m_localName, &m_contactNickName, &m_nickName, &m_orvNickName}) {
        if (!candidate->empty()) {
            name = candidate;
            break;
        }
    }
    // The shown text decides, not its source: if a new nickname equals the name already shown,
    // nothing changed and the result is false.
    if (*name == m_displayName) return false;
    m_displayName = *name;
    return true;
}

void CPGroupTopic::SetCreateDate(const std::wstring& text) {
    // Parsed into a local first, so a text that cannot be read keeps the date held before.
    qzsys::CPcTime time;
    if (qzsys::CPcTime::FromString(text, time)) m_createDate = time;
}

int CPGroupTopic::CompareTo(const std::shared_ptr<CPGroupTopic>& other) const {
    if (!other) return 0;
    return m_createDate < other->m_createDate ? 1 : 0;
}

void CPersonalGroup::RemoveMember(const MemberPtr& member) {
    if (!member) return;
    // Matches the pointer, not the address or id, so another object for the same member stays in.
    // The group's member counts are left alone.
    auto it = std::find(m_members.begin(), m_members.end(), member);
    if (it != m_members.end()) m_members.erase(it);
}

namespace {
template <typename Pred>
CPersonalGroup::MemberPtr FirstMember(const std::vector<CPersonalGroup::MemberPtr>& members,
                                      Pred pred) {
    for (const auto& m : members)
        if (m && pred(*m)) return m;
    return nullptr;
}
}  // namespace

CPersonalGroup::MemberPtr CPersonalGroup::GetSuperManager() const {
    return FirstMember(
        m_members, [](const CPGroupMember& m) { return m.m_identity == PGROUP_IDENTITY_OWNER; });
}
CPersonalGroup::MemberPtr CPersonalGroup::FindGroupMemberPtrByUri(const std::wstring& uri) const {
    return FirstMember(m_members, [&](const CPGroupMember& m) { return m.m_uri.GetRaw() == uri; });
}
CPersonalGroup::MemberPtr CPersonalGroup::FindGroupMemberPtrById(const std::wstring& id) const {
    return FirstMember(m_members, [&](const CPGroupMember& m) { return m.m_userId == id; });
}
// The sid is the id part of the member's address; FindGroupMemberPtrById compares the separate
// m_userId.
CPersonalGroup::MemberPtr CPersonalGroup::FindGroupMemberPtrBySid(const std::wstring& sid) const {
    return FirstMember(m_members, [&](const CPGroupMember& m) { return m.m_uri.GetId() == sid; });
}
CPersonalGroup::MemberPtr CPersonalGroup::FindMemberPtrByHandle(int handle) const {
    return FirstMember(m_members,
                       [&](const CPGroupMember& m) { return m.m_memberHandle == handle; });
}
CPersonalGroup::MemberPtr CPersonalGroup::FindGroupMemberByGroupHandle(int handle) const {
    return FirstMember(m_members,
                       [&](const CPGroupMember& m) { return m.m_groupHandle == handle; });
}

std::int64_t CPersonalGroup::GetGroupAge() const {
    return (qzsys::CPcTime::Now() - m_createTime).InDays();
}

// A 0 covers equal, later and missing alike, so a caller that must tell equal from later has to
// compare the other way round too.
int CPersonalGroup::CompareTo(const std::shared_ptr<CPersonalGroup>& other) const {
    if (!other) return 0;
    return PGroupLess()(*this, *other) ? 1 : 0;
}

}  // namespace qzbiz
