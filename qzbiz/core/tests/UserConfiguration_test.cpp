/*
 * Pins down CUserConfiguration as a plain value: what a fresh record reports, what one setter
 * stores, and that changing a copy leaves its source alone. The defaults are held in tables by
 * type, so one loop per table can name the setting that differs. They matter beyond this class,
 * since a setting that the XML reader does not find keeps the value listed here.
 */
#include "qzbiz/core/UserConfiguration.h"

#include <gtest/gtest.h>

namespace qzbiz {
namespace {

// Changing a default is a visible change for users without a stored value, so it should fail here
// first and be altered in both places on purpose.
TEST(UserConfiguration, FreshRecordReportsEveryDefault) {
    const CUserConfiguration c;
    EXPECT_FALSE(c.GetHasServerVersion());
    EXPECT_TRUE(c.GetMoodPhrases().empty());
    // Empty here, not five blanks: the list gets its five entries when an AutoReplies element is
    // read from XML.
    EXPECT_TRUE(c.GetAutoReplies().empty());
    EXPECT_TRUE(c.GetCustomerPresences().empty());
    EXPECT_TRUE(c.GetPrivatePresences().empty());
    EXPECT_EQ(c.GetMultiClientConfig(), 0);

    // The comparison is made while the table is built, so the loop sees just a bool; the name in
    // the row is what makes a failure readable. The right-hand side of each comparison is the
    // expected default.
    const std::pair<const char*, bool> flags[] = {
        {"ShowLatestMessages", c.GetShowLatestMessages() == false},
        {"ShowTimestampEveryMsg", c.GetShowTimestampEveryMsg() == true},
        {"EnterToSend", c.GetEnterToSend() == true},
        {"AutoReplyEnabled", c.GetAutoReplyEnabled() == false},
        {"MessageToSMS", c.GetMessageToSMS() == false},
        {"LongSMSSetting", c.GetLongSMSSetting() == true},
        {"ShowOnlineContactOnly", c.GetShowOnlineContactOnly() == false},
        {"ShowMoreDetails", c.GetShowMoreDetails() == true},
        {"AwayOnIdle", c.GetAwayOnIdle() == true},
        {"AwayOnScreenSaver", c.GetAwayOnScreenSaver() == true},
        {"OfflineOnIdle", c.GetOfflineOnIdle() == false},
        {"BusyOnFullScreen", c.GetBusyOnFullScreen() == true},
        {"NoOnlineNotifyWhenBusy", c.GetNoOnlineNotifyWhenBusy() == true},
        {"NewMessageNotify", c.GetNewMessageNotify() == true},
        {"NoMessageNotifyWhenBusy", c.GetNoMessageNotifyWhenBusy() == true},
        {"SaveMessage", c.GetSaveMessage() == true},
        {"MiniPageAutoShow", c.GetMiniPageAutoShow() == true},
        {"MutiChatProtriaitShow", c.GetMutiChatProtriaitShow() == true},
        {"TalvexEmotionShow", c.GetTalvexEmotionShow() == true},
        {"CustomEmotionShow", c.GetCustomEmotionShow() == true},
        {"AutoPop", c.GetAutoPop() == true},
        {"ScoreShow", c.GetScoreShow() == true},
        {"HideNotifyOnClose", c.GetHideNotifyOnClose() == true},
        {"CloseToSysTray", c.GetCloseToSysTray() == true},
        {"CloseToExit", c.GetCloseToExit() == false},
        {"AutoHide", c.GetAutoHide() == true},
        {"UseHotkeyMain", c.GetUseHotkeyMain() == false},
        {"UseEnter", c.GetUseEnter() == true},
        {"UseHotkeyAll", c.GetUseHotkeyAll() == false},
        {"HiddenTab", c.GetHiddenTab() == false},
        {"HiddenBanner", c.GetHiddenBanner() == false},
        {"HiddenMsgType", c.GetHiddenMsgType() == false},
        {"ConversationTalvexShow", c.GetConversationTalvexShow() == false},
        {"WeatherUseDefault", c.GetWeatherUseDefault() == true},
        {"WindowHideLeftColumn", c.GetWindowHideLeftColumn() == false},
        {"WindowHideTopColumn", c.GetWindowHideTopColumn() == false},
        {"PGWindowHideLeftColumn", c.GetPGWindowHideLeftColumn() == false},
        {"PGWindowHideTopColumn", c.GetPGWindowHideTopColumn() == false},
        {"WindowUnifiedFont", c.GetWindowUnifiedFont() == false},
    };
    for (const auto& [name, ok] : flags) EXPECT_TRUE(ok) << name;

    // Each row pairs the actual value with the expected one. Both are widened to long long, so
    // that members of different integer types fit in one table. The static GetDefault values are
    // listed next to the values of a fresh record because the two must agree: WindowLastWidth and
    // DefaultWindowWidth are both 505, and the PG pair is 547.
    const std::pair<const char*, std::pair<long long, long long>> numbers[] = {
        {"AutoReplyIndex", {c.GetAutoReplyIndex(), 0}},
        {"DOVRELSetting", {c.GetDOVRELSetting(), 2}},
        {"GroupByMode", {c.GetGroupByMode(), 0}},
        {"DisplayMode", {c.GetDisplayMode(), 0}},
        {"GroupDisplayMode", {c.GetGroupDisplayMode(), 0}},
        {"AwayOnIdleMinutes", {c.GetAwayOnIdleMinutes(), 5}},
        {"OfflineOnIdleHours", {c.GetOfflineOnIdleHours(), 2}},
        {"OnlineNotify", {c.GetOnlineNotify(), 0}},
        {"UseHotkeyMainVal", {c.GetUseHotkeyMainVal(), 0}},
        {"UseHotkeyAllVal", {c.GetUseHotkeyAllVal(), 0}},
        {"CityID", {c.GetCityID(), 0}},
        {"DirectSmsRecConfig", {c.GetDirectSmsRecConfig(), 0}},
        {"WindowLastX", {c.GetWindowLastX(), 300}},
        {"WindowLastY", {c.GetWindowLastY(), 150}},
        {"WindowLastWidth", {c.GetWindowLastWidth(), 505}},
        {"WindowLastHeight", {c.GetWindowLastHeight(), 500}},
        {"WindowLastInputHeight", {c.GetWindowLastInputHeight(), 65}},
        {"WindowCopyScreentType", {c.GetWindowCopyScreentType(), 0}},
        {"PGWindowLastX", {c.GetPGWindowLastX(), 300}},
        {"PGWindowLastY", {c.GetPGWindowLastY(), 150}},
        {"PGWindowLastWidth", {c.GetPGWindowLastWidth(), 547}},
        {"PGWindowLastHeight", {c.GetPGWindowLastHeight(), 516}},
        {"PGWindowLastInputHeight", {c.GetPGWindowLastInputHeight(), 359}},
        {"WindowFontStyle", {c.GetWindowFontStyle(), 0}},
        {"DefaultWindowX", {CUserConfiguration::GetDefaultWindowX(), 300}},
        {"DefaultWindowY", {CUserConfiguration::GetDefaultWindowY(), 150}},
        {"DefaultWindowWidth", {CUserConfiguration::GetDefaultWindowWidth(), 505}},
        {"DefaultWindowHeight", {CUserConfiguration::GetDefaultWindowHeight(), 500}},
        {"DefaultWindowInputHeight", {CUserConfiguration::GetDefaultWindowInputHeight(), 65}},
        {"DefaultPGWindowX", {CUserConfiguration::GetDefaultPGWindowX(), 300}},
        {"DefaultPGWindowY", {CUserConfiguration::GetDefaultPGWindowY(), 150}},
        {"DefaultPGWindowWidth", {CUserConfiguration::GetDefaultPGWindowWidth(), 547}},
        {"DefaultPGWindowHeight", {CUserConfiguration::GetDefaultPGWindowHeight(), 516}},
        {"DefaultPGWindowInputHeight", {CUserConfiguration::GetDefaultPGWindowInputHeight(), 359}},
        {"DEFAULT_PROXY_PORT", {CUserConfiguration::DEFAULT_PROXY_PORT, 80}},
        {"DEFAULT_PROXY_TYPE", {CUserConfiguration::DEFAULT_PROXY_TYPE, 0}},
    };
    // EXPECT and not ASSERT, so one run reports all the differing rows and not just the first.
    for (const auto& [name, values] : numbers) EXPECT_EQ(values.first, values.second) << name;

    // WindowFontColor is kept as text, so its default is the string "0" and not a number. The font
    // name is given as escapes, which keeps the test independent of the encoding of the source
    // file.
    const std::pair<const char*, std::pair<std::wstring, std::wstring>> texts[] = {
        {"SavePath", {c.GetSavePath(), L""}},
        {"BackgroundImage", {c.GetBackgroundImage(), L""}},
        {"ProvinceID", {c.GetProvinceID(), L""}},
        {"WeatherRegion", {c.GetWeatherRegion(), L""}},
        {"WindowFont", {c.GetWindowFont(), L"\u5b8b\u4f53"}},
        {"WindowFontColor", {c.GetWindowFontColor(), L"0"}},
        {"ChannelItemSetting", {c.GetChannelItemSetting(), L""}},
        {"ContactTreeExpandStatus", {c.GetContactTreeExpandStatus(), L""}},
        {"DEFAULT_LANGUAGE", {CUserConfiguration::DEFAULT_LANGUAGE, L""}},
    };
    for (const auto& [name, values] : texts) EXPECT_EQ(values.first, values.second) << name;

    // The font size is the one floating-point default, so it fits neither table; EXPECT_FLOAT_EQ
    // allows for rounding in the last places.
    EXPECT_FLOAT_EQ(c.GetWindowFontSize(), 10.0f);
    EXPECT_TRUE(CUserConfiguration::DEFAULT_NS_USEIEPROXY);
}

// The setter takes a flag but the getter returns a number. A fresh record holds 2, which neither
// call produces, so an untouched setting can be told from one that was switched on or off.
TEST(UserConfiguration, DovrelSettingStoresOneOrZero) {
    CUserConfiguration c;
    c.SetDOVRELSetting(true);
    EXPECT_EQ(c.GetDOVRELSetting(), 1);
    c.SetDOVRELSetting(false);
    EXPECT_EQ(c.GetDOVRELSetting(), 0);
}

// Fills scalars, strings and lists, including a list of CPresence objects, so that a member left
// out of copying or shared between the records would be noticed.
TEST(UserConfiguration, CopiesAreIndependent) {
    CUserConfiguration held;
    held.SetVersion(L"3");
    held.SetAutoReplyIndex(2);
    // The getter hands out a reference to the record's own list, so pushing to it changes the
    // record without a setter call.
    held.GetMoodPhrases().push_back(L"busy");
    held.GetAutoReplies().assign(5, L"away");
    CPresence custom;
    custom.SetMainPresence(600);
    custom.SetDescription(L"meeting");
    held.GetCustomerPresences().push_back(custom);
    held.GetPrivatePresences().push_back(L"400");
    held.SetMultiClientConfig(1);

    // The checks that follow run before either record is changed, so they show what the copy
    // received and not what was set later.
    CUserConfiguration copy = held;
    EXPECT_EQ(copy.GetVersion(), L"3");
    EXPECT_EQ(copy.GetAutoReplyIndex(), 2);
    EXPECT_EQ(copy.GetMoodPhrases(), held.GetMoodPhrases());
    EXPECT_EQ(copy.GetAutoReplies().size(), 5u);
    EXPECT_EQ(copy.GetCustomerPresences().front().GetDescription(), L"meeting");
    EXPECT_EQ(copy.GetPrivatePresences(), held.GetPrivatePresences());
    EXPECT_EQ(copy.GetMultiClientConfig(), 1);

    // From here on just the copy is changed; the held record has to keep the default position 300
    // and the empty path.
    copy.SetWindowLastX(10);
    copy.SetSavePath(L"/tmp/x");
    copy.GetMoodPhrases().push_back(L"free");
    // Setting replaces the whole list: the copy goes from busy, free to the single entry only.
    copy.SetMoodPhrases({L"only"});
    EXPECT_EQ(held.GetWindowLastX(), 300);
    EXPECT_EQ(held.GetSavePath(), L"");
    // Still the one phrase pushed at the start. Had the records shared their list, free or only
    // would show up here.
    EXPECT_EQ(held.GetMoodPhrases(), std::list<std::wstring>{L"busy"});
    EXPECT_EQ(copy.GetMoodPhrases(), std::list<std::wstring>{L"only"});
}

}  // namespace
}  // namespace qzbiz
