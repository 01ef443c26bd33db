/*
 * Checks the group model in memory, without a sign-in or a service: defaults, rights, lookups,
 * orderings and names. Each test builds its own objects, so nothing is shared and the order of the
 * tests does not matter. The two Make helpers fill just the fields the comparisons read, and the
 * comparators pass through a check of every triple before std::sort uses them, because sorting
 * with an inconsistent comparator is undefined behaviour. Shuffles use fixed seeds, so a failure
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "qzbiz/pgroup/PersonalGroup.h"

using namespace qzbiz;

namespace {

// Sets the three keys of the group order: identity, name and address. The identity is stored in
// eight bits, hence the cast.
std::shared_ptr<CPersonalGroup> MakeGroup(int identity, const std::wstring& name,
                                          const std::wstring& uri) {
    auto g = std::make_shared<CPersonalGroup>();
    g->SetIdentity(static_cast<std::int8_t>(identity));
    g->SetDisplayName(name);
    g->SetUri(uri);
    return g;
}

// Every member made here belongs to group handle 1. The display name is written directly and not
// worked out by UpdateDisplayName, so a test controls the name used for sorting. The member's own
// handle is left for the test to set.
std::shared_ptr<CPGroupMember> MakeMember(int identity, bool online, bool service,
                                          const std::wstring& name, const std::wstring& uri) {
    auto m = std::make_shared<CPGroupMember>(1);
    m->m_identity = static_cast<std::int8_t>(identity);
    m->m_online = online;
    m->m_hasService = service;
    m->m_displayName = name;
    m->m_uri = COrvUri(uri);
    return m;
}

// Irreflexive, asymmetric and transitive over every triple, with
// incomparability transitive too: what std::sort needs.
template <typename T, typename Less>
void ExpectStrictWeakOrdering(const std::vector<T>& items, Less less) {
    // The loops also take the same item as a, b and c, which covers comparing an element with
    // itself. The cost grows with the cube of the size: 33 items make 35937 triples.
    for (const auto& a : items) {
        EXPECT_FALSE(less(a, a));
        for (const auto& b : items) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a));
            }
            for (const auto& c : items) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                // Two items that neither precede nor follow each other count as equal. If a equals
                // b and b equals c, a must equal c as well, or the sorted order would depend on
                // the input order.
                const bool ab = !less(a, b) && !less(b, a);
                const bool bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a));
                }
            }
        }
    }
}

}  // namespace

TEST(PGroupModel, NewGroupDefaults) {
    CPersonalGroup g;
    EXPECT_EQ(g.GetType(), PARTICIPANT_PERSONAL_GROUP);
    EXPECT_EQ(g.GetIdentity(), 1);
    EXPECT_EQ(g.ApprovedType(), 3);
    EXPECT_EQ(g.InviteType(), 1);
    EXPECT_EQ(g.GetPGroupType(), 1);
    EXPECT_EQ(g.MessagePloicy(), 1);
    EXPECT_TRUE(g.Searchable());
    EXPECT_TRUE(g.SmsPolicy());
    EXPECT_TRUE(g.GetXenoConversationEnable());
    EXPECT_TRUE(g.GetTopicNotifyEnable());
    EXPECT_EQ(g.GroupActivity(), L"0");
    EXPECT_EQ(g.GroupRank(), L"0");
    EXPECT_EQ(g.PortraitCrc(), 0);
    EXPECT_EQ(g.MembersLoadStatus(), 0);
    // An empty search text does not match a group without data; it is not taken as "matches
    // everything".
    EXPECT_FALSE(g.MatchSearch(L""));
    EXPECT_FALSE(g.MatchSearch(L"anything"));
    // Category 270 is stored as 271. The second value shows that the whole text is compared: 2700
    // starts with the same digits and stays as it is.
    g.Category(L"270");
    EXPECT_EQ(g.Category(), L"271");
    g.Category(L"2700");
    EXPECT_EQ(g.Category(), L"2700");
}

TEST(PGroupModel, IdentityDecidesMembershipAndInvitations) {
    // The invite type matters for identity 3 alone: type 1 lets a member invite and type 2 does
    // not, while identities 1 and 2 may invite with type 2 as well. Identity 9 shows that an
    // unknown value counts as a member but gets no further rights.
    struct Case {
        int identity;
        int inviteType;
        bool member, manager, owner, invite;
    } cases[] = {
        {0, 1, false, false, false, false}, {1, 2, true, true, true, true},
        {2, 2, true, true, false, true},    {3, 1, true, false, false, true},
        {3, 2, true, false, false, false},  {4, 1, false, false, false, false},
        {5, 1, false, false, false, false}, {9, 1, true, false, false, false},
    };
    for (const auto& c : cases) {
        CPersonalGroup g;
        g.SetIdentity(static_cast<std::int8_t>(c.identity));
        g.InviteType(static_cast<std::int8_t>(c.inviteType));
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(g.IsGroupMember(), c.member);
        // Being allowed to talk in the group follows membership exactly, so both are checked
        // against the same column.
        EXPECT_EQ(g.EnableConversation(), c.member);
        EXPECT_EQ(g.IsGroupManager(), c.manager);
        EXPECT_EQ(g.IsSuperManager(), c.owner);
        EXPECT_EQ(g.EnableInviteFriends(), c.invite);
    }
}

TEST(PGroupModel, MemberFindsAreExactAndFirstInListOrder) {
    CPersonalGroup g;
    // b and c share address and identity, so a lookup that matches both has to return b. The user
    // ids u1 and U1 differ in case only, which shows that ids are compared exactly.
    auto a = MakeMember(3, false, false, L"a", L"sip:501@d.example");
    auto b = MakeMember(1, false, false, L"b", L"sip:502@d.example");
    auto c = MakeMember(1, false, false, L"c", L"sip:502@d.example");
    a->m_userId = L"u1";
    b->m_userId = L"U1";
    a->m_memberHandle = 5;
    b->m_memberHandle = 6;
    g.Members() = {a, b, c};
    EXPECT_EQ(g.FindGroupMemberPtrByUri(L"sip:502@d.example"), b);
    EXPECT_EQ(g.FindGroupMemberPtrByUri(L"SIP:502@d.example"), nullptr);
    EXPECT_EQ(g.FindGroupMemberPtrById(L"U1"), b);
    // No member was given a number of its own: 501 is taken from the address.
    EXPECT_EQ(g.FindGroupMemberPtrBySid(L"501"), a);
    EXPECT_EQ(g.FindMemberPtrByHandle(6), b);
    EXPECT_EQ(g.FindMemberPtrByHandle(7), nullptr);
    EXPECT_EQ(g.GetSuperManager(), b);
    EXPECT_EQ(g.FindGroupMemberByGroupHandle(1), a);

    // A member of another group (an equal copy, not this pointer) stays out.
    auto copy = std::make_shared<CPGroupMember>(*a);
    g.RemoveMember(copy);
    g.RemoveMember(nullptr);
    EXPECT_EQ(g.Members().size(), 3u);
    // c has the same address as b and stays, again because the pointer decides.
    g.RemoveMember(b);
    EXPECT_EQ(g.Members(), (std::vector<CPersonalGroup::MemberPtr>{a, c}));
}

TEST(PGroupModel, GroupOrderIsAStrictWeakOrderingByIdentityNameAddress) {
    std::vector<std::shared_ptr<CPersonalGroup>> groups;
    // Repeated identities and names force the comparison down to the address, which cycles through
    // five values. Some groups agree in all three keys: numbers 15 and 25 both have identity 3,
    // name "a" and PG0, so real ties are covered too.
    const int identities[] = {0, 1, 2, 3, 4, 5, 3, 1};
    const wchar_t* names[] = {L"b", L"a", L"", L"a"};
    int n = 0;
    for (int id : identities)
        for (const wchar_t* name : names)
            groups.push_back(MakeGroup(id, name, L"sip:PG" + std::to_wstring(n++ % 5) + L"@d"));
    // The comparator has to accept a missing group, on either side and against itself.
    groups.push_back(nullptr);
    ExpectStrictWeakOrdering(groups, PGroupLess());

    auto sorted = groups;
    std::shuffle(sorted.begin(), sorted.end(), std::mt19937(7));
    std::sort(sorted.begin(), sorted.end(), PGroupLess());
    ASSERT_FALSE(sorted.front() == nullptr);
    EXPECT_EQ(sorted.front()->GetIdentity(), 1) << "owners first";
    EXPECT_EQ(sorted.back(), nullptr) << "a missing group last";
    // Members (3) before applicants (4), and invitations and refusals last.
    auto rankAt = [&](size_t i) { return PGroupIdentityRank(sorted[i]->GetIdentity()); };
    // The loop stops one short of the end because the last element is the null group, which rankAt
    // would dereference.
    for (size_t i = 1; i + 1 < sorted.size(); ++i) EXPECT_LE(rankAt(i - 1), rankAt(i));

    auto first = MakeGroup(3, L"a", L"sip:PG1@d");
    auto second = MakeGroup(3, L"b", L"sip:PG0@d");
    // For groups CompareTo answers 1 when this one comes first and 0 otherwise, so it cannot be
    // read as a three-way result. The name decides here although the address PG1 sorts after PG0.
    EXPECT_EQ(first->CompareTo(second), 1);
    EXPECT_EQ(second->CompareTo(first), 0);
    EXPECT_EQ(first->CompareTo(nullptr), 0);
}

TEST(PGroupModel, MemberOrderRanksPresenceIdentityAndService) {
    // From first to last, one of each rank.
    std::vector<std::shared_ptr<CPGroupMember>> ranked = {
        MakeMember(1, true, false, L"z", L"sip:1@d"),
        MakeMember(2, true, true, L"z", L"sip:2@d"),
        MakeMember(2, true, false, L"z", L"sip:3@d"),
        MakeMember(3, true, true, L"z", L"sip:4@d"),
        MakeMember(0, true, false, L"z", L"sip:5@d"),
        MakeMember(1, false, true, L"z", L"sip:6@d"),
        MakeMember(2, false, true, L"z", L"sip:7@d"),
        MakeMember(2, false, false, L"z", L"sip:8@d"),
        MakeMember(3, false, true, L"z", L"sip:9@d"),
        MakeMember(3, false, false, L"a", L"sip:9@d"),
        MakeMember(3, false, false, L"b", L"sip:0@d"),
        MakeMember(3, false, false, L"b", L"sip:1@d"),
    };
    auto shuffled = ranked;
    ExpectStrictWeakOrdering(shuffled, PGroupMemberLess());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::sort(shuffled.begin(), shuffled.end(), PGroupMemberLess());
    // This compares pointers position by position, so it holds only if the order leaves no ties
    // among the twelve.
    EXPECT_EQ(shuffled, ranked);
    // For members a negative result means "comes first", unlike the 1 and 0 of groups.
    EXPECT_LT(ranked[0]->CompareTo(ranked[1]), 0);
    EXPECT_EQ(ranked[0]->CompareTo(nullptr), 0);
}

TEST(PGroupModel, MemberDisplayNamePrefersTheUsersOwnName) {
    CPGroupMember m(1);
    m.m_uri = COrvUri(L"sip:501@d.example");
    EXPECT_TRUE(m.UpdateDisplayName());
    EXPECT_EQ(m.m_displayName, L"501");
    // Both names are set before the update, so the result shows their rank: the nickname in the
    // group beats the other one.
    m.m_orvNickName = L"service";
    m.m_nickName = L"in group";
    EXPECT_TRUE(m.UpdateDisplayName());
    EXPECT_EQ(m.m_displayName, L"in group");
    m.m_contactNickName = L"contact";
    m.m_localName = L"mine";
    EXPECT_TRUE(m.UpdateDisplayName());
    EXPECT_EQ(m.m_displayName, L"mine");
    // Nothing was set since the last call, so it reports no change. Callers can use this to avoid
    // a needless notification.
    EXPECT_FALSE(m.UpdateDisplayName());
}

TEST(PGroupModel, TopicOrderByCreationDate) {
    auto older = std::make_shared<CPGroupTopic>();
    auto newer = std::make_shared<CPGroupTopic>();
    older->SetCreateDate(L"2011-05-01 08:09:00");
    newer->SetCreateDate(L"2012-05-01 08:09:00");
    // Topics use the same 1 and 0 as groups. The creation date is set as text, with the largest
    // unit first.
    EXPECT_EQ(older->CompareTo(newer), 1);
    EXPECT_EQ(newer->CompareTo(older), 0);
    EXPECT_EQ(older->CompareTo(nullptr), 0);
    newer->SetUri(L"sip:T1@d.example");
    EXPECT_EQ(newer->GetUri().GetRaw(), L"sip:T1@d.example");
}

TEST(PGroupModel, CategoryChildrenKnowTheirParent) {
    // The parent is passed as a weak pointer, empty for a top category. The parent's list holds
    // the child by a shared pointer, so a shared pointer back would keep both alive for good.
    auto top = std::make_shared<CPGroupCategory>(L"1", L"Top", std::weak_ptr<CPGroupCategory>());
    auto child = std::make_shared<CPGroupCategory>(L"11", L"Child", top);
    top->ChildList().push_back(child);
    // Parent() gives a pointer that can be compared directly and is null when there is no parent.
    // The child does not keep its parent alive; here the local variable top does that.
    EXPECT_EQ(child->Parent(), top);
    EXPECT_EQ(top->Parent(), nullptr);
}
