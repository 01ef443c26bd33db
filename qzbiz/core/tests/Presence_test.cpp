/*
 * Checks the value rules of the presence and permission classes on objects built fresh inside each
 * test. Setters are called first, then getters and return values show how a value was reduced,
 * whether it counted as a change and what survives a reset or a copy. The order of calls within a
 * test matters, because the set counter, the SMS span and the capability bits carry over from one
 * call to the next.
 */
#include "qzbiz/core/Presence.h"

#include <gtest/gtest.h>

#include "qzbiz/core/Permission.h"

namespace qzbiz {
namespace {

using qzsys::CPcTimeDelta;

// The pairs sit on both sides of the steps: 149 falls to 100 while 150 stays, and 849 falls to 800
// while 850 stays. Values from 1 to 99 become 1, the negative ones tested pass through unchanged,
// and 850 is the highest result, even for 5000.
TEST(Presence, ReductionTable) {
    const std::pair<int, int> cases[] = {
        {-5, -5},   {-2, -2},   {-1, -1},   {0, 0},     {1, 1},     {50, 1},    {99, 1},
        {100, 100}, {149, 100}, {150, 150}, {299, 150}, {300, 300}, {420, 400}, {499, 400},
        {500, 500}, {650, 600}, {800, 800}, {849, 800}, {850, 850}, {999, 850}, {5000, 850}};
    for (const auto& [value, reduced] : cases) {
        EXPECT_EQ(CPresence::AdjustContactPresence(value), reduced) << value;
    }
}

// SetMainPresence returns whether the reduced value changed, while HasSet follows how often it was
// called. HasSet is true at the start and after the first set, then false from the second set on.
TEST(Presence, NewPresenceIsSmsOnlyAndSetReportsChanges) {
    CPresence presence;
    EXPECT_TRUE(presence.IsSmsOnline());
    EXPECT_FALSE(presence.IsOffline());
    EXPECT_TRUE(presence.HasSet());

    EXPECT_TRUE(presence.SetMainPresence(420));
    EXPECT_EQ(presence.GetMainPresence(), 400);
    EXPECT_TRUE(presence.IsOnline());
    EXPECT_TRUE(presence.HasSet());
    // A set that changes nothing still counts, which is why HasSet turns false right after it.
    EXPECT_FALSE(presence.SetMainPresence(450));  // reduces to 400 again
    EXPECT_FALSE(presence.HasSet());
    EXPECT_TRUE(presence.SetMainPresence(0));
    EXPECT_TRUE(presence.IsOffline());
    EXPECT_FALSE(presence.HasSet());  // the count stops at 2
    // Called without an argument, this puts the counter back to where HasSet is true.
    presence.SetCount();
    EXPECT_TRUE(presence.HasSet());
}

// Two answers are kept apart: the return value tells whether the span changed, and the out flag
// whether the presence moved. A positive span means offline, and zero or less means SMS only.
TEST(Presence, SmsSpanMovesBetweenOfflineAndSmsOnly) {
    CPresence presence;
    presence.SetMainPresence(0);
    int changed = 0;
    // The span changes, but the presence was already offline, so the call returns true and the
    // flag stays 0.
    EXPECT_TRUE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(30), &changed));
    EXPECT_TRUE(presence.IsOffline());
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(0), &changed));
    EXPECT_TRUE(presence.IsSmsOnline());
    EXPECT_EQ(changed, 1);

    changed = 0;
    EXPECT_TRUE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(30), &changed));
    EXPECT_TRUE(presence.IsOffline());
    EXPECT_EQ(changed, 1);
    // Cleared by hand before the call, so that a 0 afterwards shows the call did not set it.
    changed = 0;
    EXPECT_FALSE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(30), &changed));
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(-10)));  // no out flag given
    EXPECT_TRUE(presence.IsSmsOnline());

    presence.SetMainPresence(400);
    EXPECT_TRUE(presence.SetSmsStatus(CPcTimeDelta::FromSeconds(0)));
    EXPECT_EQ(presence.GetMainPresence(), 400);  // online ignores the span
}

TEST(Presence, DescriptionAndResetKeepTheGameList) {
    CPresence presence;
    EXPECT_TRUE(presence.SetDescription(L"at lunch"));
    EXPECT_FALSE(presence.SetDescription(L"at lunch"));
    presence.SetMainPresence(400);
    // The second call makes HasSet false, so finding it true after the reset proves that the
    // counter was reset as well.
    presence.SetMainPresence(400);
    presence.SetRealValue(420);
    presence.SetMivraVersion(3);
    presence.SetSmsStatus(CPcTimeDelta::FromSeconds(5));
    presence.GetPcgamePresenceList().push_back(PCgamePresence{7, L"chess", 1, 2, L"x", 1});
    presence.Reset();
    EXPECT_EQ(presence.GetMainPresence(), -1);
    EXPECT_TRUE(presence.GetDescription().empty());
    EXPECT_EQ(presence.GetRealValue(), 0);
    EXPECT_EQ(presence.GetMivraVersion(), 0);
    EXPECT_EQ(presence.GetSmsStatus().InMicroseconds(), 0);
    EXPECT_TRUE(presence.HasSet());
    ASSERT_EQ(presence.GetPcgamePresenceList().size(), 1u);
    EXPECT_EQ(presence.GetPcgamePresenceList()[0].m_name, L"chess");
}

// Matching ignores case but trims nothing: " PC" is not recognised. Unrecognised text gives 1, the
// same value as SMARTPHONE, while empty text gives 0 like PC.
TEST(ContactPresence, ClientTypeFromText) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"", 0},        {L"PC", 0},        {L"pc", 0},      {L"SMARTPHONE", 1}, {L"pocketpc", 2},
        {L"Symbian", 3}, {L"J2ME", 4},      {L"WAP", 5},     {L"web", 6},        {L"WV", 7},
        {L"POC", 8},     {L"SYMBIANR1", 9}, {L"j2mer1", 10}, {L"TOASTER", 1},    {L" PC", 1}};
    for (const auto& [text, value] : cases) {
        CContactPresence presence;
        presence.SetClientType(std::wstring(text));
        EXPECT_EQ(presence.GetClientType(), value) << text;
    }
}

// Each known name in the list adds its bit to those already set, and empty or unknown entries add
// nothing. The values go from 0x09 to 0x0B with one more name, then to 0x1F with two more, and an
// empty list clears nothing.
TEST(ContactPresence, CapabilitiesAccumulate) {
    CContactPresence presence;
    presence.SetClientCapability(L"SIMPLE-IM;;unknown;poc");
    EXPECT_EQ(presence.GetClientCapability(), 0x09);
    presence.SetClientCapability(L"im-session");
    EXPECT_EQ(presence.GetClientCapability(), 0x0B);
    presence.SetClientCapability(L"temp-group;Personal-Group");
    EXPECT_EQ(presence.GetClientCapability(), 0x1F);
    presence.SetClientCapability(L"");
    EXPECT_EQ(presence.GetClientCapability(), 0x1F);
}

TEST(ContactPresence, CopiesTheToneAndSharesTheMusicEntry) {
    CContactPresence presence;
    CCrbt tone;
    tone.m_toneName = L"spring";
    tone.m_price = 2.5;
    presence.SetCrbt(tone);
    presence.SetPcmusicPresence(std::make_shared<PCmusicPresence>());
    CContactPresence copy = presence;
    EXPECT_EQ(copy.GetCrbt().m_toneName, L"spring");
    // Compares the pointers, so both objects refer to one entry and a change made through either
    // is seen by both.
    EXPECT_EQ(copy.GetPcmusicPresence(), presence.GetPcmusicPresence());
}

// Unset is -1 because 0 is a value of its own, as setting the IVR permission to 0 at the end
// shows.
TEST(Permission, EveryValueStartsUnset) {
    CGlobalPermission global;
    CContactPermission contact;
    // The casts give both pointers the same base type, without which the braced list would have no
    // common element type to loop over.
    for (const CPermission* p :
         {static_cast<const CPermission*>(&global), static_cast<const CPermission*>(&contact)}) {
        EXPECT_EQ(p->GetBirthdayPermission(), -1);
        EXPECT_EQ(p->GetPhonePermission(), -1);
        EXPECT_EQ(p->GetEmailPermission(), -1);
        EXPECT_EQ(p->GetBusinessPermission(), -1);
        EXPECT_EQ(p->GetIvrPermission(), -1);
        EXPECT_EQ(p->GetContactPermission(), -1);
    }
    EXPECT_EQ(global.GetBuddyPermission(), -1);
    EXPECT_EQ(global.GetLocationPermission(), -1);
    EXPECT_EQ(contact.GetIdentityPermission(), -1);
    EXPECT_EQ(contact.GetPresencePermission(), -1);
    contact.SetPresencePermission(1);
    contact.SetIvrPermission(0);
    EXPECT_EQ(contact.GetPresencePermission(), 1);
    EXPECT_EQ(contact.GetIvrPermission(), 0);
}

}  // namespace
}  // namespace qzbiz
