// The own profile of a signed-in agent through the client interface.
#include "qzlib/QzProfile.h"

#include <gtest/gtest.h>

#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzlib/tests/FacadeFixture.h"

namespace {

using namespace qzlib_test;

// ---- own profile ----

using QzProfileTest = FacadeTest;

// Each query gives a fresh record copied from the user at that moment, so the test changes the
// user, asks again and frees each record before the next.
TEST_F(QzProfileTest, PersonalInfoIsFilledFromTheOwnUser) {
    const int agent = MakeAgent();
    auto user = SessionOf(agent)->GetUserManager().GetCurrentUser();
    user->SetInternalId(L"700001");
    user->SetNickName(L"Nick");
    user->SetMoodPhrase(L"mood");
    user->SetName(L"Real Name");
    user->SetMobileNo(L"13800001111");
    user->SetGender(1);
    user->SetBloodType(3);
    _QzSimpleDate birth;
    birth.year = 1990;
    birth.month = 5;
    birth.day = 17;
    user->SetBirthDate(birth);
    // A full date is stored but marked invalid. The record then keeps the year, 1990, and gives 0
    // for month and day.
    user->SetBirthDateValid(false);
    user->GetUserRegion().m_parts[0] = L"86";
    user->GetUserRegion().m_parts[1] = L"11";
    // An area part that is not a number comes out as 0 in the numeric array, while 86 and 11 are
    // converted.
    user->GetUserRegion().m_parts[2] = L"x";
    user->GetCarrierRegion().m_parts[0] = L"86";
    user->SetCarrier(L"TAMREL");
    // Only the low bits reach the client: 0x1203 is reported as 3.
    user->SetCarrierStatus(0x1203);
    // The three scores get different values so that a swap would show: levelScore 1 goes to
    // scoreFirst, level 2 to scoreSecond and value 3 to scoreThird.
    user->GetScoreInfo().m_levelScore = 1;
    user->GetScoreInfo().m_level = 2;
    user->GetScoreInfo().m_value = 3;
    user->SetPasswordQuestion(1);
    user->SetSaveStrangerMessages(1);
    user->SetCompany(L"Co");

    _QzUserInfo* info = QzQueryPersonalInfo(agent);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->uniqueId, L"700001");
    EXPECT_STREQ(info->nickname, L"Nick");
    EXPECT_STREQ(info->impresa, L"mood");
    EXPECT_STREQ(info->name, L"Real Name");
    EXPECT_STREQ(info->mobileNo, L"13800001111");
    EXPECT_STREQ(info->company, L"Co");
    EXPECT_EQ(info->gender, 1);
    EXPECT_EQ(info->bloodType, 3);
    EXPECT_EQ(info->birthYear, 1990);
    EXPECT_EQ(info->birthMonth, 0) << "an invalid birth date has month and day 0";
    EXPECT_EQ(info->birthDay, 0);
    EXPECT_EQ(info->birthdayValid, 0);
    EXPECT_EQ(info->userRegion[0], 86);
    EXPECT_EQ(info->userRegion[1], 11);
    EXPECT_EQ(info->userRegion[2], 0);
    EXPECT_EQ(info->carrierRegion[0], 86);
    // A text that was never set is an empty string here, not null.
    EXPECT_STREQ(info->nation, L"");
    EXPECT_EQ(info->carrierCode, 2);
    EXPECT_EQ(info->carrierStatus, 3);
    EXPECT_EQ(info->scoreThird, 3);
    EXPECT_EQ(info->scoreSecond, 2);
    EXPECT_EQ(info->scoreFirst, 1);
    EXPECT_EQ(info->pwdQuestion, 1);
    EXPECT_EQ(info->saveXenoMsg, 1);
    EXPECT_EQ(info->lunarAnimal, 0);
    EXPECT_EQ(info->horoscope, 0);
    QzFreePersonalInfo(info);

    // The service's letter codes: the area texts as written, where no number could hold them.
    user->GetUserRegion().Read(L"CN.SH.ARA");
    // The texts are set apart from the region, and nation, province and city are expected to match
    // them, while the numeric area falls back to 0 for CN.
    user->SetUserNationality(L"CN");
    user->SetProvince(L"SH");
    user->SetCity(L"ARA");
    info = QzQueryPersonalInfo(agent);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->userRegion[0], 0);
    EXPECT_STREQ(info->nation, L"CN");
    EXPECT_STREQ(info->province, L"SH");
    EXPECT_STREQ(info->city, L"ARA");
    QzFreePersonalInfo(info);

    // Only the flag changes; the stored date was kept all along, so month 5 and day 17 now appear.
    user->SetBirthDateValid(true);
    // The carrier's name is mapped to a number: this one gives 1, the earlier one gave 2.
    user->SetCarrier(L"CORVANE");
    info = QzQueryPersonalInfo(agent);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->birthMonth, 5);
    EXPECT_EQ(info->birthDay, 17);
    EXPECT_EQ(info->carrierCode, 1);
    QzFreePersonalInfo(info);
}

}  // namespace
