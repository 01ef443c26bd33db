/*
 * Checks what CPerson stores, derives and reports, together with the text limits of
 * CContactPresence and the piecewise reading of TRegion. Setters return whether the stored value
 * changed, and the tests tie the display name and the key observers to such changes. Copies of a
 * person share the address object but not the observers. Each test builds its own objects, so the
 * tests do not depend on their order.
 */
#include "qzbiz/core/Participant.h"

#include <gtest/gtest.h>

#include "qzbiz/core/Presence.h"

namespace qzbiz {
namespace {

TEST(Person, DisplayNameFollowsNicknameNameAndAddress) {
    CPerson person;
    EXPECT_TRUE(person.GetDisplayName().empty());
    EXPECT_TRUE(person.SetUri(L"sip:123456@corvane.net"));
    EXPECT_EQ(person.GetDisplayName(), L"123456");
    EXPECT_TRUE(person.SetName(L"Ann"));
    EXPECT_EQ(person.GetDisplayName(), L"Ann");
    EXPECT_TRUE(person.SetNickName(L"Annie"));
    EXPECT_EQ(person.GetDisplayName(), L"Annie");
    // Clearing the nickname is a change too, and it brings the display name back to the name set
    // before it.
    EXPECT_TRUE(person.SetNickName(L""));
    EXPECT_EQ(person.GetDisplayName(), L"Ann");

    // An unchanged name neither reports nor recomputes.
    person.SetDisplayName(L"manual");
    EXPECT_FALSE(person.SetName(L"Ann"));
    EXPECT_EQ(person.GetDisplayName(), L"manual");
    EXPECT_FALSE(person.SetUri(L"sip:123456@corvane.net"));
}

TEST(Person, SettersReportWhetherTheyAssigned) {
    CPerson person;
    EXPECT_TRUE(person.SetMobileNo(L"13800138000"));
    EXPECT_FALSE(person.SetMobileNo(L"13800138000"));
    // The value -1 is what a new person already holds, so setting it reports no change. The same
    // goes for the empty internal id and the VIP level -1 below.
    EXPECT_FALSE(person.SetPortraitCrc(-1));
    EXPECT_TRUE(person.SetPortraitCrc(77));
    EXPECT_FALSE(person.SetInternalId(L""));
    EXPECT_TRUE(person.SetInternalId(L"u1"));
    EXPECT_FALSE(person.SetInternalId(L"u1"));
    EXPECT_TRUE(person.SetBirthDate(_QzSimpleDate{1990, 5, 17}));
    EXPECT_FALSE(person.SetBirthDate(_QzSimpleDate{1990, 5, 17}));
    EXPECT_FALSE(person.SetVipLevel(-1));
    EXPECT_FALSE(person.IsVip());
    // Level 0 already counts as VIP; -1 is the value that means no VIP.
    EXPECT_TRUE(person.SetVipLevel(0));
    EXPECT_TRUE(person.IsVip());
}

TEST(Person, UserSetNameIsCutAt64UnitsOutsideSurrogatePairs) {
    CPerson person;
    EXPECT_TRUE(person.SetUserSetName(std::wstring(70, L'x')));
    EXPECT_EQ(person.GetUserSetName(), std::wstring(64, L'x'));
    EXPECT_FALSE(person.SetUserSetName(std::wstring(64, L'x')));
    // 63 units, then a pair that would straddle the limit: the pair goes whole.
    std::wstring straddling(63, L'y');
    // The pair takes units 64 and 65, so a plain cut at 64 would leave half a character. Dropping
    // the whole pair leaves 63 units.
    straddling += L"\xD83D\xDE00z";
    EXPECT_TRUE(person.SetUserSetName(straddling));
    EXPECT_EQ(person.GetUserSetName(), std::wstring(63, L'y'));
    std::wstring fits(62, L'y');
    // Here the pair takes units 63 and 64 and ends exactly at the limit, so it stays and only the
    // z is cut off.
    fits += L"\xD83D\xDE00z";
    person.SetUserSetName(fits);
    EXPECT_EQ(person.GetUserSetName(), fits.substr(0, 64));
}

TEST(Person, OutsideTextsAreCutToTheirLimits) {
    // A text far over each limit, with a surrogate pair straddling it.
    const auto huge = [](std::size_t limit) {
        // One unit short of the limit, the pair begins on the last allowed unit and ends beyond
        // it. The expected length is therefore limit - 1, as the checks below show.
        std::wstring text(limit - 1, L'a');
        text += L"\xD83D\xDE00";
        text.append(1 << 20, L'b');
        return text;
    };
    CPerson person;
    EXPECT_TRUE(person.SetNickName(huge(kMaxNameLength)));
    EXPECT_EQ(person.GetNickName(), std::wstring(kMaxNameLength - 1, L'a'));
    EXPECT_EQ(person.GetDisplayName(), person.GetNickName());
    // The setter has to compare the shortened text with the stored one. Comparing the full text
    // would report a change each time the same overlong name arrives.
    EXPECT_FALSE(person.SetNickName(huge(kMaxNameLength))) << "the same text again: no change";
    EXPECT_TRUE(person.SetName(huge(kMaxNameLength)));
    EXPECT_EQ(person.GetName().size(), kMaxNameLength - 1);
    EXPECT_TRUE(person.SetCompany(huge(kMaxProfileTextLength)));
    EXPECT_EQ(person.GetCompany().size(), kMaxProfileTextLength - 1);
    EXPECT_TRUE(person.SetJobTitle(std::wstring(kMaxProfileTextLength, L'j')));
    EXPECT_EQ(person.GetJobTitle().size(), kMaxProfileTextLength)
        << "a text at the limit stays whole";

    CContactPresence presence;
    EXPECT_TRUE(presence.SetMoodPhrase(huge(kMaxMoodPhraseLength)));
    EXPECT_EQ(presence.GetMoodPhrase(), std::wstring(kMaxMoodPhraseLength - 1, L'a'));
    EXPECT_FALSE(presence.SetMoodPhrase(huge(kMaxMoodPhraseLength)));
    EXPECT_TRUE(presence.SetDescription(std::wstring(1 << 20, L'd')));
    // A description has the limit of profile texts, not that of mood phrases. There is no pair at
    // the cut, so the full limit is reached.
    EXPECT_EQ(presence.GetDescription().size(), kMaxProfileTextLength);
}

TEST(Region, EachPieceKeepsItsPlace) {
    struct Case {
        const wchar_t* text;
        TRegion expected;
    };
    // All three places are filled beforehand, so a piece that Read leaves alone can be told from
    // one it sets to empty. For example, a.b keeps the r, whereas two dots alone clear all three
    // places.
    const TRegion before{{L"p", L"q", L"r"}};
    const Case cases[] = {
        {L"..x", {{L"", L"", L"x"}}},
        {L"a..c", {{L"a", L"", L"c"}}},
        {L"a.b.c", {{L"a", L"b", L"c"}}},
        {L"a.b", {{L"a", L"b", L"r"}}},
        {L"a", {{L"a", L"q", L"r"}}},
        {L"a.b.c.d", {{L"a", L"b", L"r"}}},  // four pieces: only the first two
        {L"..", {{L"", L"", L""}}},
        {L"", before},
    };
    for (const Case& c : cases) {
        TRegion region = before;
        region.Read(c.text);
        EXPECT_EQ(region, c.expected) << c.text;
    }
    // What Text writes must restore the region over other contents. Empty places therefore need
    // their separators: an empty text for the default region would leave p, q and r standing.
    for (const TRegion& r : {TRegion{{L"", L"", L"x"}}, TRegion{{L"a", L"", L""}}, TRegion{}}) {
        TRegion back = before;
        back.Read(r.Text());
        EXPECT_EQ(back, r) << r.Text();
    }
}

TEST(Person, IdsComeFromTheInternalIdOrTheAddress) {
    CPerson person;
    person.SetUri(L"sip:555@d;p=1");
    // Without an internal id the unique id is the whole address text, options included, while
    // GetId returns just the number. Once an internal id is set, both return it.
    EXPECT_EQ(person.GetUniqueId(), L"sip:555@d;p=1");
    EXPECT_EQ(person.GetId(), L"555");
    EXPECT_EQ(person.GetSid(), L"555");
    person.SetInternalId(L"u9");
    EXPECT_EQ(person.GetUniqueId(), L"u9");
    EXPECT_EQ(person.GetId(), L"u9");

    CPerson phone;
    phone.SetUri(L"tel:13800138000");
    phone.SetMobileNo(L"13800138000");
    // The number of a tel address is not taken for a sid, so the result stays empty until one is
    // set explicitly.
    EXPECT_EQ(phone.GetSid(), L"");
    phone.SetSid(L"777");
    EXPECT_EQ(phone.GetSid(), L"777");
}

// Reset affects some fields and spares others. Type, carrier, portrait, VIP level, name and mobile
// number return to their defaults, while internal id, address, occupation, hobby, register mail
// and services stay.
TEST(Person, ResetRestoresProfileDefaultsAndKeepsIdentity) {
    CPerson person;
    person.SetUri(L"sip:1@d");
    person.SetInternalId(L"u1");
    person.SetDisplayName(L"shown");
    person.SetType(PARTICIPANT_USER);
    person.SetName(L"n");
    person.SetCarrier(L"OTHER");
    person.SetPortraitCrc(5);
    person.SetVipLevel(2);
    person.SetOccupation(L"pilot");
    person.SetHobby(L"chess");
    person.SetRegisterMail(L"a@b");
    person.SetMobileNo(L"138");
    person.GetServices().insert(3);
    person.Reset();
    EXPECT_EQ(person.GetType(), PARTICIPANT_CONTACT);
    EXPECT_TRUE(person.IsCorvane());
    EXPECT_EQ(person.GetPortraitCrc(), -1);
    EXPECT_EQ(person.GetVipLevel(), -1);
    EXPECT_TRUE(person.GetName().empty());
    EXPECT_TRUE(person.GetMobileNo().empty());
    EXPECT_EQ(person.GetInternalId(), L"u1");
    EXPECT_EQ(person.GetDisplayName(), L"n");  // Reset does not recompute it
    EXPECT_EQ(person.GetOccupation(), L"pilot");
    EXPECT_EQ(person.GetHobby(), L"chess");
    EXPECT_EQ(person.GetRegisterMail(), L"a@b");
    EXPECT_EQ(person.GetServices().count(3), 1u);
    EXPECT_EQ(person.GetUri()->GetRaw(), L"sip:1@d");
}

TEST(Person, CopiesShareTheAddressObject) {
    CPerson first;
    first.SetUri(L"sip:1@d");
    first.SetName(L"n");
    CPerson copy = first;
    EXPECT_EQ(copy.GetUri(), first.GetUri());
    EXPECT_EQ(copy.GetName(), L"n");
    // Setting an address from text parses into the existing object. Since the copy shares that
    // object, the first person's address changes with it.
    EXPECT_TRUE(copy.SetUri(L"sip:2@d"));
    EXPECT_EQ(first.GetUri()->GetId(), L"2");
    // Replacing the object, unlike parsing into it, leaves the other alone.
    copy.SetUri(std::make_shared<COrvUri>(L"sip:3@d"));
    EXPECT_EQ(first.GetUri()->GetId(), L"2");
    // A null pointer is accepted, but the person still has an address object afterwards, so GetUri
    // can be used without a null check here.
    copy.SetUri(std::shared_ptr<COrvUri>());
    ASSERT_NE(copy.GetUri(), nullptr);
}

// Counts the calls and ignores which participant they came from, so it should watch one person per
// test.
struct RecordingObserver : IPersonKeyObserver {
    int calls = 0;
    void OnPersonKeysChanged(const CParticipant&) override { ++calls; }
};

TEST(Person, KeyObserversHearKeyChangesButCopiesDoNotInheritThem) {
    auto observer = std::make_shared<RecordingObserver>();
    CPerson person;
    person.AddKeyObserver(observer);
    person.AddKeyObserver(observer);  // once is enough
    person.SetName(L"not a key");
    EXPECT_EQ(observer->calls, 0);
    person.SetMobileNo(L"1");
    person.SetMobileNo(L"1");
    person.SetInternalId(L"u");
    person.SetSid(L"5");
    person.SetUri(L"sip:5");
    // Four calls come from mobile number, internal id, sid and address. The repeated mobile
    // number, the name and the second registration of the observer add none.
    EXPECT_EQ(observer->calls, 4);
    CPerson copy = person;
    copy.SetMobileNo(L"2");
    EXPECT_EQ(observer->calls, 4);
    // Assignment keeps the observers of the person assigned to. The mobile number goes from 1 to
    // 2, and the person's own observer hears of it once, which takes the count from 4 to 5.
    person = copy;
    EXPECT_EQ(observer->calls, 5);
}

}  // namespace
}  // namespace qzbiz
