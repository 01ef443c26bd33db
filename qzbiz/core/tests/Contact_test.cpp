/*
 * Checks the contact model from single setters up to whole sort orders. The early tests cover
 * defaults, change-reporting setters and the mapping of raw presence numbers; the middle ones
 * compare each permission query with a restated rule over a grid of inputs. The later ones sort
 * shuffled contacts into a hand-written order, then prove on random sets that the three
 * comparisons are fit for sorting. Ranks, expected orders and table rows are literal values, so a
 * change to a rule in CContact has to be repeated here.
 */
#include "qzbiz/core/Contact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "qzbiz/core/tests/ContactTestSupport.h"

namespace qzbiz {
namespace {

using qzbiz::testing::ContactSpec;
using qzbiz::testing::MakeContact;
using qzsys::CPcTime;
using qzsys::CPcTimeDelta;

TEST(Contact, Defaults) {
    CContact contact;
    EXPECT_EQ(contact.GetContactType(), 0);
    EXPECT_EQ(contact.GetRelationStatus(), 0);
    EXPECT_EQ(contact.GetProvision(), 1);
    EXPECT_EQ(contact.GetHandle(), 0);
    EXPECT_EQ(contact.GetBlockedHandle(), 0);
    EXPECT_TRUE(contact.GetBelongToGroups().empty());
    EXPECT_EQ(contact.GetContactFrequency(), 0.0);
    EXPECT_TRUE(contact.GetLastChatTime().IsNull());
    EXPECT_EQ(contact.GetType(), PARTICIPANT_CONTACT);
    // A new contact counts as reachable by SMS because its main presence starts at -1, which is
    // neither offline (0) nor online (400).
    EXPECT_TRUE(contact.IsSmsOnline());
    EXPECT_FALSE(contact.IsRobot());
}

TEST(Contact, BelongToGroupsTextForms) {
    CContact contact;
    contact.SetBelongToGroups(std::wstring());
    // Empty text does not mean no groups: it yields group 0.
    EXPECT_EQ(contact.GetBelongToGroups(), (std::set<int32_t>{0}));
    contact.SetBelongToGroups(L"3;x;5");
    // The part that is not a number reads as 0, so "3;x;5" gives 0, 3 and 5 rather than an error.
    EXPECT_EQ(contact.GetBelongToGroups(), (std::set<int32_t>{0, 3, 5}));
    contact.SetBelongToGroups(L"2;1;");
    // A trailing separator adds no group 0, unlike the empty text above. The output is ascending
    // because the ids live in a std::set.
    EXPECT_EQ(contact.GetBelongToGroupsToString(), L"1;2");
    EXPECT_FALSE(contact.SetBelongToGroups(std::set<int32_t>{1, 2}));
    // The empty set, unlike empty text, really clears the membership, and it is written back as an
    // empty string.
    EXPECT_TRUE(contact.SetBelongToGroups(std::set<int32_t>{}));
    EXPECT_EQ(contact.GetBelongToGroupsToString(), L"");
}

// These setters return true only when the stored value changes. Each pair tries the current value
// and a new one, so the false cases also pin the defaults: type 0, relation 0, frequency 0.0, a
// null chat time and provision 1.
TEST(Contact, ChangeReportingSetters) {
    CContact contact;
    EXPECT_FALSE(contact.SetContactType(0));
    EXPECT_TRUE(contact.SetContactType(2));
    EXPECT_FALSE(contact.SetRelationStatus(0));
    EXPECT_TRUE(contact.SetRelationStatus(1));
    EXPECT_FALSE(contact.SetContactFrequency(0.0));
    EXPECT_TRUE(contact.SetContactFrequency(0.5));
    EXPECT_FALSE(contact.SetLastChatTime(CPcTime()));
    EXPECT_TRUE(contact.SetLastChatTime(CPcTime::FromInt64Value(5)));
    EXPECT_FALSE(contact.SetProvision(1));
    EXPECT_TRUE(contact.SetProvision(0));
    EXPECT_TRUE(contact.SetScoreLevel(3));
    EXPECT_FALSE(contact.SetScoreLevel(3));
    EXPECT_TRUE(contact.SetCsBackgroundImage(L"bg"));
    EXPECT_FALSE(contact.SetCsBackgroundImage(L"bg"));
}

TEST(Contact, UserSetNameWinsTheDisplayName) {
    CContact contact;
    contact.SetUri(L"sip:42@d");
    contact.SetName(L"Ann");
    EXPECT_EQ(contact.GetDisplayName(), L"Ann");
    const std::wstring longName(80, L'q');
    contact.SetDisplayName(longName);  // stored uncut
    EXPECT_EQ(contact.GetDisplayName(), longName);
    // Clearing the user-set name uncovers the contact's own name again, so an empty value means
    // "not set" and is not shown as a blank.
    contact.SetDisplayName(L"");
    EXPECT_EQ(contact.GetDisplayName(), L"Ann");
}

// One row of the presence table: the state before, the raw number handed to SetPresence, and the
// main presence and return value expected from it.
struct RawPresenceCase {
    const char* what;
    int type;
    int provision;
    // True leaves the carrier a new contact has; false replaces it with another. It matters only
    // where a buddy's raw presence 0 meets a finished SMS span.
    bool corvane;
    int64_t smsSpanSeconds;
    int before;
    int raw;
    int expected;
    bool changed;
};

class ContactRawPresence : public ::testing::TestWithParam<RawPresenceCase> {};

TEST_P(ContactRawPresence, MapsThroughKindAndProvision) {
    const RawPresenceCase& c = GetParam();
    CContact contact;
    contact.SetContactType(c.type);
    contact.SetProvision(c.provision);
    if (!c.corvane) contact.SetCarrier(L"OTHER");
    // The old presence and the SMS span must be in place before SetPresence, which depends on
    // both: the first decides whether the result is a change, the second how a raw 0 is mapped.
    contact.GetPresence().SetMainPresence(c.before);
    contact.GetPresence().SetSmsStatus(CPcTimeDelta::FromSeconds(c.smsSpanSeconds));
    // The return value follows the mapped presence, not the raw one. A buddy at 400 that receives
    // 450 maps to 400 again and reports no change.
    EXPECT_EQ(contact.SetPresence(c.raw), c.changed) << c.what;
    EXPECT_EQ(contact.GetPresence().GetMainPresence(), c.expected) << c.what;
    // The raw number is kept even when the mapping replaces it, so 450 stays readable here while
    // the main presence says 400.
    EXPECT_EQ(contact.GetPresence().GetRealValue(), c.raw) << c.what;
}

// A stranger (type 6) stays at -1 for raw 400 but goes online for 499. A chat friend (type 3) is
// online at 2 yet gets -1 at 1. For a buddy (type 2), raw 0 becomes -1 only if the SMS span is
// over and the carrier is the contact's default one; a running span or another carrier gives 0.
// Without provision a buddy gets -1 whatever arrives here.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactRawPresence,
    ::testing::Values(
        RawPresenceCase{"stranger online", 6, 1, true, 0, -1, 400, -1, false},
        RawPresenceCase{"stranger robot", 6, 1, true, 0, -1, 499, 400, true},
        RawPresenceCase{"chat friend up", 3, 1, true, 0, 0, 2, 400, true},
        RawPresenceCase{"chat friend at 1", 3, 1, true, 0, 400, 1, -1, true},
        RawPresenceCase{"buddy online", 2, 1, true, 0, -1, 420, 400, true},
        RawPresenceCase{"buddy same", 2, 1, true, 0, 400, 450, 400, false},
        RawPresenceCase{"unprovisioned buddy", 2, 0, true, 0, 0, 400, -1, true},
        RawPresenceCase{"buddy 0, span over, own carrier", 2, 1, true, 0, 400, 0, -1, true},
        RawPresenceCase{"buddy 0, span over, other carrier", 2, 1, false, 0, 400, 0, 0, true},
        RawPresenceCase{"buddy 0, span running", 2, 1, true, 30, 400, 0, 0, true},
        // The 365-day span alone moves a new (-1) presence to 0: still a change.
        RawPresenceCase{"robot kind unprovisioned", 5, 0, true, 0, -1, 300, 0, true}));

// For an unprovisioned contact of type 5 the raw 300 does not bring it online. SetPresence instead
// stores an SMS span of 365 days, and the contact then counts as offline.
TEST(Contact, UnprovisionedOtherKindGetsAYearOfSmsOff) {
    CContact contact;
    contact.SetContactType(5);
    contact.SetProvision(0);
    contact.SetPresence(300);
    EXPECT_EQ(contact.GetPresence().GetSmsStatus().InDays(), 365);
    EXPECT_TRUE(contact.IsOffline());
}

TEST(Contact, GoingOfflineFromOnlineCountsAsFirstArrival) {
    CContact contact;
    contact.SetContactType(2);
    contact.SetPresence(400);
    contact.SetPresence(400);
    // Two arrivals are needed before this check, because it relies on the contact being past its
    // first one.
    ASSERT_FALSE(contact.GetPresence().HasSet());
    // The running span makes the raw 0 below map to offline. With no time left, a buddy with the
    // default carrier would get -1 and IsOffline would fail.
    contact.GetPresence().SetSmsStatus(CPcTimeDelta::FromSeconds(60));
    contact.SetPresence(0);  // online -> offline: the next arrival counts as a first one
    EXPECT_TRUE(contact.IsOffline());
    EXPECT_FALSE(contact.GetPresence().HasSet());  // SetCount to 1, then this arrival makes 2
    contact.SetPresence(400);
    EXPECT_FALSE(contact.GetPresence().HasSet());
}

// A contact is a robot either through the t=robot part of its address or through a raw presence of
// 499; each is tried alone. A blog counts as opened once the presence carries a version, and as
// changed while that version differs from the one last read.
TEST(Contact, RobotAndBlogTests) {
    CContact robot;
    robot.SetUri(L"sip:5@d;t=robot");
    EXPECT_TRUE(robot.IsRobot());
    CContact byPresence;
    byPresence.SetPresence(499);
    EXPECT_TRUE(byPresence.IsRobot());

    CContact blog;
    EXPECT_FALSE(blog.IsBlogOpened());
    blog.GetPresence().SetMivraVersion(3);
    EXPECT_TRUE(blog.IsBlogOpened());
    EXPECT_TRUE(blog.IsBlogChanged());
    blog.SetBlogReadVersion(3);
    EXPECT_FALSE(blog.IsBlogChanged());
}

TEST(Contact, CapabilityTests) {
    CContact contact;
    // Capabilities are names in one semicolon-separated text. Just the two listed here may answer
    // true; having simple-im implies none of the session, temporary group or relay features.
    contact.GetPresence().SetClientCapability(L"simple-im;poc");
    EXPECT_TRUE(contact.SupportSimpleIm());
    EXPECT_FALSE(contact.SupportImSession());
    EXPECT_FALSE(contact.SupportTempGroup());
    EXPECT_TRUE(contact.SupportPoc());
    EXPECT_FALSE(contact.SupportPersonalGroup());
    EXPECT_FALSE(contact.SupportImRelay());
}

// The operation tests over the cross product of the values they read,
// against the rules written out once more in plain form.
TEST(Contact, OperationTestsFollowTheirRules) {
    // The grid has 6 * 3 * 2 * 3 * 3 = 324 combinations, so a failure is identified by the trace
    // text, which lists the five values in loop order.
    for (int type : {0, 2, 3, 4, 5, 6})
        for (int relation : {0, 1, 2})
            for (int provision : {0, 1})
                for (int presence : {-1, 0, 400})
                    for (int client : {0, 9, 10}) {
                        auto c = MakeContact(ContactSpec{L"sip:1@d", type, relation, provision,
                                                         presence, client, -1, L""});
                        const bool prov = provision != 0, rel1 = relation == 1;
                        const bool unprovBuddy = type == 2 && !prov;
                        // Presence -1 is neither of these. Rules written with !offline therefore
                        // accept it, while rules written with online refuse it.
                        const bool offline = presence == 0, online = presence == 400;
                        const bool imKind = type != 3 && type != 6;
                        // The common base of the messaging rules: provisioned, established, and
                        // neither type 3 nor type 6. Type 4 passes here, so the rules that refuse
                        // it must say so themselves.
                        const bool im = prov && rel1 && imKind;
                        SCOPED_TRACE(::testing::Message()
                                     << type << "/" << relation << "/" << provision << "/"
                                     << presence << "/" << client);
                        EXPECT_EQ(c->EnableAddBuddyResend(), !rel1);
                        EXPECT_EQ(c->EnableSetPermission(), type != 3);
                        EXPECT_EQ(c->EnableInviteImps(), !rel1 && !unprovBuddy);
                        EXPECT_EQ(c->EnableInviteJoinGroup(), type == 2 && prov && rel1);
                        EXPECT_EQ(c->EnableIM(), im);
                        // An established buddy without provision can get an SMS although im is
                        // false for it, and even at presence 0. Every other contact needs im and
                        // must not be offline.
                        EXPECT_EQ(c->EnableSMS(), (unprovBuddy && rel1) || (!offline && im));
                        // The strictest rule: presence -1 is not enough, and client types 9 and 10
                        // are refused even when online. EnableInvite below is the same without the
                        // client check.
                        EXPECT_EQ(c->EnableMultiIM(),
                                  online && client != 9 && client != 10 && type != 4 && im);
                        EXPECT_EQ(c->EnableSendFile(), !offline && type != 4 && im);
                        // Differs from EnableSendFile only for type 4, which is accepted here.
                        EXPECT_EQ(c->EnableIvr(), im && !offline);
                        EXPECT_EQ(c->EnableViewMivra(), type != 4 && !unprovBuddy);
                        EXPECT_EQ(c->EnableSavePortrait(), type == 2);
                        EXPECT_EQ(c->EnableInvite(), online && type != 4 && im);
                    }
}

TEST(Contact, CompareToRanksEstablishedContacts) {
    // Expected order, first to last.
    std::vector<std::shared_ptr<CContact>> ordered = {
        MakeContact({L"sip:1@d", 2, 1, 1, 400, CLIENT_TYPE_PC, 1, L"vip pc"}),
        MakeContact({L"sip:2@d", 2, 1, 1, 400, CLIENT_TYPE_PC, -1, L"pc"}),
        MakeContact({L"sip:3@d", 2, 1, 1, 400, CLIENT_TYPE_SMARTPHONE, 1, L"vip phone"}),
        MakeContact({L"sip:4@d", 2, 1, 1, 400, CLIENT_TYPE_SMARTPHONE, -1, L"phone"}),
        MakeContact({L"sip:5@d", 2, 1, 1, -1, CLIENT_TYPE_PC, 1, L"vip sms"}),
        MakeContact({L"sip:6@d", 2, 1, 1, -1, CLIENT_TYPE_PC, -1, L"sms"}),
        MakeContact({L"sip:7@d", 2, 1, 0, -1, CLIENT_TYPE_PC, -1, L"unprovisioned sms"}),
        MakeContact({L"sip:8@d", 2, 1, 1, 0, CLIENT_TYPE_PC, 1, L"vip offline"}),
        MakeContact({L"sip:9@d", 2, 1, 1, 0, CLIENT_TYPE_PC, -1, L"offline"}),
        MakeContact({L"sip:10@d", 2, 0, 1, 400, CLIENT_TYPE_PC, 1, L"pending vip"}),
        MakeContact({L"sip:11@d", 2, 0, 1, 400, CLIENT_TYPE_PC, -1, L"pending"}),
        MakeContact({L"sip:12@d", 2, 0, 0, 400, CLIENT_TYPE_PC, 1, L"pending unprovisioned"}),
        MakeContact({L"sip:13@d", 2, 2, 1, 400, CLIENT_TYPE_PC, 1, L"refused vip"}),
        MakeContact({L"sip:14@d", 2, 2, 1, 400, CLIENT_TYPE_PC, -1, L"refused"}),
        MakeContact({L"sip:15@d", 2, 2, 0, 400, CLIENT_TYPE_PC, -1, L"refused unprovisioned"}),
        MakeContact({L"sip:16@d", 2, 7, 1, 400, CLIENT_TYPE_PC, 1, L"odd"}),
    };
    // Ranks 5 and 6 are skipped because no contact above falls into them. Relation outweighs the
    // rest: a pending contact that is online and VIP has rank 12, behind an established one that
    // is offline without VIP at 11.
    const int ranks[] = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(ordered[i]->GetRank(), ranks[i]) << i;
    }
    auto shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end(), CContactLess());
    // Comparing the vectors compares pointers, so each very object must be back in its place. All
    // ranks differ, which leaves one valid order whatever the shuffle produced.
    EXPECT_EQ(shuffled, ordered);
    // A contact compares greater than null, so null would sort first.
    EXPECT_EQ(ordered[0]->CompareTo(nullptr), 1);

    // Equal rank and name: the address decides.
    auto a = MakeContact({L"sip:100@a", 2, 1, 1, 400, 0, -1, L"same"});
    // The two addresses differ only after the @, so the comparison has to look at the whole
    // address and not just the number.
    auto b = MakeContact({L"sip:100@b", 2, 1, 1, 400, 0, -1, L"same"});
    EXPECT_LT(a->CompareTo(b), 0);
    EXPECT_GT(b->CompareTo(a), 0);
    EXPECT_EQ(a->CompareTo(a), 0);
}

// Among online contacts this order refines the plain rank by the presence value, with 400 first,
// then 600, then 100. VIP also moves ahead of client type: a VIP on a phone (4) comes before a
// non-VIP on a PC (7), whereas the plain ranks put them at 3 and 2.
TEST(Contact, CompareToByPresenceOrdersOnlineContactsByPresenceKind) {
    auto vipPc400 = MakeContact({L"sip:1@d", 2, 1, 1, 400, 0, 1, L"a"});
    auto vipPc600 = MakeContact({L"sip:2@d", 2, 1, 1, 600, 0, 1, L"a"});
    auto vipPc100 = MakeContact({L"sip:3@d", 2, 1, 1, 100, 0, 1, L"a"});
    auto vipPhone400 = MakeContact({L"sip:4@d", 2, 1, 1, 400, 1, 1, L"a"});
    auto pc400 = MakeContact({L"sip:5@d", 2, 1, 1, 400, 0, -1, L"a"});
    auto phone100 = MakeContact({L"sip:6@d", 2, 1, 1, 100, 1, -1, L"a"});
    auto offline = MakeContact({L"sip:7@d", 2, 1, 1, 0, 0, 1, L"a"});
    const std::vector<std::shared_ptr<CContact>> ordered = {
        vipPc400, vipPc600, vipPc100, vipPhone400, pc400, phone100, offline};
    const int ranks[] = {1, 2, 3, 4, 7, 12};
    // The loop stops at 6 because the offline contact at the end has no entry in ranks; running
    // over all of ordered would read past the array.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ordered[i]->GetPresenceRank(), ranks[i]) << i;
    auto shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::sort(shuffled.begin(), shuffled.end(), CContactPresenceLess());
    EXPECT_EQ(shuffled, ordered);
    // Against an offline contact the plain rank order holds.
    EXPECT_LT(pc400->CompareToByPresence(offline), 0);
    EXPECT_GT(offline->CompareToByPresence(pc400), 0);
    auto pending = MakeContact({L"sip:8@d", 2, 0, 1, 400, 0, 1, L"a"});
    // Both are VIP, and the pending one is online, but plain rank 10 (offline) still beats 12
    // (pending).
    EXPECT_LT(offline->CompareToByPresence(pending), 0);
}

TEST(Contact, CompareToByFrequencyPrefersRecentChatsThenFrequency) {
    const CPcTime now = CPcTime::FromInt64Value(1700000000LL * 1000000);
    const CPcTimeDelta hour = CPcTimeDelta::FromHours(1);
    auto recent = MakeContact({L"sip:1@d", 2, 1, 1, 400, 0, -1, L"recent"});
    recent->SetLastChatTime(now - hour);
    auto older = MakeContact({L"sip:2@d", 2, 1, 1, 400, 0, -1, L"older"});
    older->SetLastChatTime(now - hour * 48);
    // The high frequency is deliberate: it must not help against a chat from the last day, but it
    // has to win against oldRare further down.
    older->SetContactFrequency(9);
    EXPECT_LT(recent->CompareToByFrequency(older, now), 0);
    EXPECT_GT(older->CompareToByFrequency(recent, now), 0);
    // The result is the other time minus this one, here -47 hours or -169200000000 microseconds.
    // That does not fit in 32 bits, so a caller that narrows it could lose the sign.
    EXPECT_EQ(recent->CompareToByFrequency(older, now),
              (now - hour * 48).ToInt64Value() - (now - hour).ToInt64Value());

    // Both older than a day: the frequently used one first.
    auto oldRare = MakeContact({L"sip:3@d", 2, 1, 1, 400, 0, -1, L"old rare"});
    // This chat is newer than that of older (30 against 48 hours) but also past the day, so
    // frequency 9 against 0 decides instead of the time.
    oldRare->SetLastChatTime(now - hour * 30);
    EXPECT_LT(older->CompareToByFrequency(oldRare, now), 0);

    // Never chatted, frequency 0: relation, then type, then name.
    auto never = [&](int relation, int type, const wchar_t* name) {
        // All of these share one address, so it cannot break a tie, and two with the same
        // relation, type and name compare equal.
        return MakeContact({L"sip:9@d", type, relation, 1, 400, 0, -1, name});
    };
    // The names oppose the expected result, z before a, which shows that the relation decided. The
    // order of relations is 1, 0, 2 and not numeric.
    EXPECT_LT(never(1, 2, L"z")->CompareToByFrequency(never(0, 2, L"a"), now), 0);
    EXPECT_LT(never(0, 2, L"z")->CompareToByFrequency(never(2, 2, L"a"), now), 0);
    EXPECT_LT(never(0, 2, L"z")->CompareToByFrequency(never(0, 3, L"a"), now), 0);
    EXPECT_LT(never(0, 3, L"a")->CompareToByFrequency(never(0, 3, L"b"), now), 0);
    EXPECT_EQ(never(0, 3, L"a")->CompareToByFrequency(never(0, 3, L"a"), now), 0);
    // A chatted contact comes before one never chatted with.
    EXPECT_LT(oldRare->CompareToByFrequency(never(1, 2, L"a"), now), 0);
    EXPECT_EQ(oldRare->CompareToByFrequency(nullptr, now), 1);
}

// Each comparer must be a strict weak ordering over any contacts, or sorting
// is undefined: checked on every pair and triple of a random set.
void ExpectStrictWeakOrdering(
    const std::vector<std::shared_ptr<CContact>>& contacts,
    const std::function<int64_t(const std::shared_ptr<CContact>&,
                                const std::shared_ptr<CContact>&)>& compare) {
    const size_t n = contacts.size();
    std::vector<std::vector<int>> sign(n, std::vector<int>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const int64_t r = compare(contacts[i], contacts[j]);
            // Only the sign is kept, since comparisons may return differences of any size and the
            // checks below need just less, equal or greater.
            sign[i][j] = (r > 0) - (r < 0);
        }
    for (size_t i = 0; i < n; ++i) {
        // A failed ASSERT leaves this helper but not the test that called it, so the remaining
        // comparisons and seeds are still checked.
        ASSERT_EQ(sign[i][i], 0) << "irreflexive " << i;
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(sign[i][j], -sign[j][i]) << "antisymmetric " << i << "," << j;
            for (size_t k = 0; k < n; ++k) {
                if (sign[i][j] < 0 && sign[j][k] < 0) {
                    ASSERT_LT(sign[i][k], 0) << "transitive " << i << "," << j << "," << k;
                }
                // Ties must carry over as well: if a equals b and b equals c, then a must equal c.
                // A comparison that switches criteria between pairs can pass the check above and
                // still break this one.
                if (sign[i][j] == 0 && sign[j][k] == 0) {
                    ASSERT_EQ(sign[i][k], 0) << "equivalence " << i << "," << j << "," << k;
                }
            }
        }
    }
}

TEST(Contact, ComparersAreStrictWeakOrderings) {
    // One time serves all comparisons. Reading the clock per call would let a chat near the
    // 24-hour limit change sides between two pairs and make the order contradict itself.
    const CPcTime now = CPcTime::Now();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        // 70 contacts mean 4900 comparisons and 343000 triples per seed and comparer, so the cost
        // grows with the cube of this number.
        const auto contacts = qzbiz::testing::RandomContacts(rng, 70, now.ToInt64Value());
        ExpectStrictWeakOrdering(
            contacts, [](const auto& a, const auto& b) { return int64_t(a->CompareTo(b)); });
        ExpectStrictWeakOrdering(contacts, [](const auto& a, const auto& b) {
            return int64_t(a->CompareToByPresence(b));
        });
        ExpectStrictWeakOrdering(contacts, [now](const auto& a, const auto& b) {
            return a->CompareToByFrequency(b, now);
        });
    }
}

// Times this far apart have a difference that does not fit in 64 bits, for example INT64_MAX minus
// INT64_MIN, so a plain subtraction could flip the sign. The 16 contacts differ only in time and
// frequency, which leaves nothing else to decide the order.
TEST(Contact, FrequencyOrderCopesWithExtremeTimes) {
    const CPcTime now = CPcTime::FromInt64Value(1700000000LL * 1000000);
    std::vector<std::shared_ptr<CContact>> contacts;
    for (int64_t t : {INT64_MIN, INT64_MIN + 1, int64_t(-1), int64_t(0), int64_t(1),
                      now.ToInt64Value(), INT64_MAX - 1, INT64_MAX}) {
        for (double frequency : {0.0, 2.0}) {
            auto contact = MakeContact({L"sip:1@d", 2, 1, 1, 400, 0, -1, L"a"});
            contact->SetLastChatTime(CPcTime::FromInt64Value(t));
            contact->SetContactFrequency(frequency);
            contacts.push_back(contact);
        }
    }
    ExpectStrictWeakOrdering(
        contacts, [now](const auto& a, const auto& b) { return a->CompareToByFrequency(b, now); });
}

TEST(ContactGroup, ReadOnlyAndOrderless) {
    CContactGroup normal(L"friends", 5);
    EXPECT_EQ(normal.GetType(), 1);
    EXPECT_FALSE(normal.IsReadOnly());
    CContactGroup chatFriends(L"", -1);
    // The id -1 makes a group read-only; ids 5 and 0 do not.
    EXPECT_TRUE(chatFriends.IsReadOnly());
    CContactGroup fresh;
    EXPECT_EQ(fresh.GetId(), 0);
    EXPECT_TRUE(fresh.GetName().empty());
    EXPECT_FALSE(fresh.IsReadOnly());
    // Groups with different names and ids still compare equal, so sorting cannot order them and ==
    // does not mean the same group.
    EXPECT_EQ(normal.CompareTo(chatFriends), 0);
    EXPECT_FALSE(normal < chatFriends);
    EXPECT_FALSE(normal > chatFriends);
    EXPECT_TRUE(normal == chatFriends);
}

}  // namespace
}  // namespace qzbiz
