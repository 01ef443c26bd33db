// The settings of one signed-in user: conversations, mood phrases, auto
// replies and custom presences, the main window, automatic presence changes,
// notices, history saving, window geometry, fonts, hot keys, weather and the
// few values the service sets.
//
// A plain value copied member by member: a changed copy is built, compared
// with the held record and assigned over it before an upload. Setters assign
// unconditionally and validate nothing. Loading, saving and uploading belong to
// the configuration manager; this record only holds the values. Main thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/Presence.h"

namespace qzbiz {

// Each entry: type, setting name, constant naming the default, default.
// SETTING has a getter and a setter, GETTER_ONLY a getter.
#define TALVEX_USER_SETTINGS(SETTING, GETTER_ONLY)                                            \
    /* conversation */                                                                        \
    SETTING(bool, ShowLatestMessages, DEFAULT_CS_SHOWLATESTMESSAGES, false)                   \
    GETTER_ONLY(bool, ShowTimestampEveryMsg, DEFAULT_CS_SHOWTIMESTAMPEVERYMSG, true)          \
    GETTER_ONLY(bool, EnterToSend, DEFAULT_CS_ENTERTOSEND, true)                              \
    SETTING(bool, AutoReplyEnabled, DEFAULT_CS_AUTOREPLYENABLED, false)                       \
    SETTING(bool, MessageToSMS, DEFAULT_CS_MESSAGETOSMS, false)                               \
    SETTING(int32_t, AutoReplyIndex, DEFAULT_CS_AUTOREPLYINDEX, 0)                            \
    SETTING(bool, LongSMSSetting, DEFAULT_LONGSMSSETTING, true)                               \
    GETTER_ONLY(int32_t, DOVRELSetting, DEFAULT_DOVRELSETTING, 2)                             \
    /* main window */                                                                         \
    SETTING(int32_t, GroupByMode, DEFAULT_MWS_GROUPBYMODE, 0)                                 \
    SETTING(int32_t, DisplayMode, DEFAULT_MWS_DISPLAYMODE, 0)                                 \
    GETTER_ONLY(bool, ShowOnlineContactOnly, DEFAULT_MWS_SHOWONLINECONTACTONLY, false)        \
    SETTING(bool, ShowMoreDetails, DEFAULT_MWS_SHOWMOREDETAILS, true)                         \
    SETTING(int32_t, GroupDisplayMode, DEFAULT_MWS_GROUPDISPLAYMODE, 0)                       \
    /* sensor */                                                                              \
    SETTING(bool, AwayOnIdle, DEFAULT_SS_AWAYONIDLE, true)                                    \
    SETTING(int32_t, AwayOnIdleMinutes, DEFAULT_SS_AWAYONIDLEMINUTES, 5)                      \
    SETTING(bool, AwayOnScreenSaver, DEFAULT_SS_AWAYONSCREENSAVER, true)                      \
    GETTER_ONLY(bool, OfflineOnIdle, DEFAULT_SS_OFFLINEONIDLE, false)                         \
    GETTER_ONLY(int32_t, OfflineOnIdleHours, DEFAULT_SS_OFFLINEONIDLEHOURS, 2)                \
    SETTING(bool, BusyOnFullScreen, DEFAULT_SS_BUSYONFULLSCREEN, true)                        \
    /* tip window: OnlineNotify 1 none, 2 only flagged contacts, else all but chat friends */ \
    SETTING(int32_t, OnlineNotify, DEFAULT_TWS_ONLINENOTIFY, 0)                               \
    GETTER_ONLY(bool, NoOnlineNotifyWhenBusy, DEFAULT_TWS_NOONLINENOTIFYWHENBUSY, true)       \
    SETTING(bool, NewMessageNotify, DEFAULT_TWS_NEWMESSAGENOTIFY, true)                       \
    GETTER_ONLY(bool, NoMessageNotifyWhenBusy, DEFAULT_TWS_NOMESSAGENOTIFYWHENBUSY, true)     \
    /* general and conversation window */                                                     \
    SETTING(bool, SaveMessage, DEFAULT_SAVEMESSAGE, true)                                     \
    SETTING(bool, MiniPageAutoShow, DEFAULT_MINIPAGEAUTOSHOW, true)                           \
    SETTING(bool, MutiChatProtriaitShow, DEFAULT_MUTICHATPROTRIAITSHOW, true)                 \
    SETTING(bool, TalvexEmotionShow, DEFAULT_TALVEXEMOTIONSHOW, true)                         \
    SETTING(bool, CustomEmotionShow, DEFAULT_CUSTOMEMOTIONSHOW, true)                         \
    SETTING(bool, AutoPop, DEFAULT_AUTOPOPUP, true)                                           \
    SETTING(bool, ScoreShow, DEFAULT_SCORESHOW, true)                                         \
    SETTING(bool, HideNotifyOnClose, DEFAULT_HIDENOTIFY_ONCLOSE, true)                        \
    SETTING(bool, CloseToSysTray, DEFAULT_CLOSETOSYSTRAY, true)                               \
    SETTING(bool, CloseToExit, DEFAULT_CLOSETOEXIT, false)                                    \
    SETTING(bool, AutoHide, DEFAULT_AUTOHIDE, true)                                           \
    SETTING(std::wstring, SavePath, DEFAULT_SAVE_PATH, L"")                                   \
    SETTING(bool, UseHotkeyMain, DEFAULT_USEHOTKEYMAIN, false)                                \
    SETTING(uint32_t, UseHotkeyMainVal, DEFAULT_USEHOTKEYMAINVAL, 0)                          \
    SETTING(bool, UseEnter, DEFAULT_USEENTER, true)                                           \
    SETTING(bool, UseHotkeyAll, DEFAULT_USEHOTKEYALL, false)                                  \
    SETTING(uint32_t, UseHotkeyAllVal, DEFAULT_USEHOTKEYALLVAL, 0)                            \
    SETTING(bool, HiddenTab, DEFAULT_HIDDENTAB, false)                                        \
    SETTING(bool, HiddenBanner, DEFAULT_HIDDENBANNER, false)                                  \
    SETTING(bool, HiddenMsgType, DEFAULT_HIDDENMSGTYPE, false)                                \
    SETTING(std::wstring, BackgroundImage, DEFAULT_BACKGROUND, L"")                           \
    SETTING(bool, ConversationTalvexShow, DEFAULT_CONVERSATIONTALVEXSHOW, false)              \
    /* weather and SMS */                                                                     \
    SETTING(bool, WeatherUseDefault, DEFAULT_WEATHERUSEDEFAULT, true)                         \
    SETTING(std::wstring, ProvinceID, DEFAULT_PROVINCEID, L"")                                \
    SETTING(int32_t, CityID, DEFAULT_CITYID, 0)                                               \
    SETTING(std::wstring, WeatherRegion, DEFAULT_WEATHERREGION, L"")                          \
    SETTING(int32_t, DirectSmsRecConfig, DEFAULT_DIRECTSMSRECCONFIG, 0)                       \
    /* conversation window geometry, pixels */                                                \
    SETTING(int32_t, WindowLastX, DEFAULT_WINDOW_X, 300)                                      \
    SETTING(int32_t, WindowLastY, DEFAULT_WINDOW_Y, 150)                                      \
    SETTING(int32_t, WindowLastWidth, DEFAULT_WINDOW_WIDTH, 505)                              \
    SETTING(int32_t, WindowLastHeight, DEFAULT_WINDOW_HEIGHT, 500)                            \
    SETTING(int32_t, WindowLastInputHeight, DEFAULT_WINDOW_INPUT_HEIGHT, 65)                  \
    SETTING(int32_t, WindowCopyScreentType, DEFAULT_WINDOW_COPYSCREEN_TYPE, 0)                \
    SETTING(bool, WindowHideLeftColumn, DEFAULT_WINDOW_HIDE_LEFTCOLUMN, false)                \
    SETTING(bool, WindowHideTopColumn, DEFAULT_WINDOW_HIDE_TOPCOLUMN, false)                  \
    /* personal-group window geometry, pixels */                                              \
    SETTING(int32_t, PGWindowLastX, DEFAULT_PGROUP_WINDOW_X, 300)                             \
    SETTING(int32_t, PGWindowLastY, DEFAULT_PGROUP_WINDOW_Y, 150)                             \
    SETTING(int32_t, PGWindowLastWidth, DEFAULT_PGROUP_WINDOW_WIDTH, 547)                     \
    SETTING(int32_t, PGWindowLastHeight, DEFAULT_PGROUP_WINDOW_HEIGHT, 516)                   \
    SETTING(int32_t, PGWindowLastInputHeight, DEFAULT_PGROUP_WINDOW_INPUT_HEIGHT, 359)        \
    SETTING(bool, PGWindowHideLeftColumn, DEFAULT_PGROUP_WINDOW_HIDE_LEFTCOLUMN, false)       \
    SETTING(bool, PGWindowHideTopColumn, DEFAULT_PGROUP_WINDOW_HIDE_TOPCOLUMN, false)         \
    /* fonts and the rest */                                                                  \
    SETTING(std::wstring, WindowFont, DEFAULT_WINDOW_FONT, L"\u5b8b\u4f53")                   \
    SETTING(std::wstring, WindowFontColor, DEFAULT_WINDOW_FONTCOLOR, L"0")                    \
    SETTING(float, WindowFontSize, DEFAULT_WINDOW_FONTSIZE, 10.0f)                            \
    SETTING(uint32_t, WindowFontStyle, DEFAULT_WINDOW_FONTSTYLE, 0)                           \
    SETTING(bool, WindowUnifiedFont, DEFAULT_WINDOW_FONTUNIFIED, false)                       \
    SETTING(std::wstring, ChannelItemSetting, DEFAULT_CHANNELITEM_SETTING, L"")               \
    SETTING(std::wstring, ContactTreeExpandStatus, DEFAULT_CONTACTGROUP_STATUS, L"")

class CUserConfiguration : public CBizVersion {
public:
// Static inline, so the header alone defines each constant, once for the whole program. The entry
// (int32_t, AwayOnIdleMinutes, DEFAULT_SS_AWAYONIDLEMINUTES, 5) becomes a constant
// DEFAULT_SS_AWAYONIDLEMINUTES of 5; the setting's name is not used in this pass.
#define TALVEX_DECLARE_DEFAULT(type, name, constant, value) \
    static inline const type constant = value;
    // The same macro serves both kinds of entry, because a getter-only setting needs a default as
    // well.
    TALVEX_USER_SETTINGS(TALVEX_DECLARE_DEFAULT, TALVEX_DECLARE_DEFAULT)
#undef TALVEX_DECLARE_DEFAULT

    // Declared for the settings files; no setting of this record uses them.
    static inline const std::wstring DEFAULT_LANGUAGE = L"";
    static inline const bool DEFAULT_NS_USEIEPROXY = true;
    static inline const int32_t DEFAULT_PROXY_PORT = 80;
    static inline const int32_t DEFAULT_PROXY_TYPE = 0;

    CUserConfiguration() = default;
    CUserConfiguration(const CUserConfiguration&) = default;
    // Assignment copies the texts and lists in full, so changing a copy leaves the held record
    // alone. The exception is the PC-music entry of a CPresence in the custom list: copies share
    // it through a shared_ptr, and a change made through one shows in the other.
    CUserConfiguration& operator=(const CUserConfiguration&) = default;

// The getter returns a reference to the member, so it follows later changes: a reference taken
// before a new record is assigned over this one shows the new value afterwards. Copy the value to
// compare old with new.
#define TALVEX_DECLARE_GETTER(type, name, constant, value) \
    const type& Get##name() const { return m_##name; }
// Builds on the getter macro, which is looked up only when the table is expanded, so both have to
// stay defined until after that line.
#define TALVEX_DECLARE_ACCESSORS(type, name, constant, value) \
    TALVEX_DECLARE_GETTER(type, name, constant, value)        \
    void Set##name(const type& v) { m_##name = v; }
    // Entries marked GETTER_ONLY get no setter here. DOVRELSetting is one of them, and its setter,
    // written by hand below, takes a bool for an int32_t; made a SETTING, it would gain a second
    // overload that stores the raw number.
    TALVEX_USER_SETTINGS(TALVEX_DECLARE_ACCESSORS, TALVEX_DECLARE_GETTER)
#undef TALVEX_DECLARE_ACCESSORS
#undef TALVEX_DECLARE_GETTER

    // Stored as 1 or 0; the default 2 only comes from a document or stays.
    void SetDOVRELSetting(bool enabled) { m_DOVRELSetting = enabled ? 1 : 0; }

    // Changes through this reference take effect in the record at once, with no compare and no
    // signal, so edit the list of a copy if the held record is to be compared with it afterwards.
    std::list<std::wstring>& GetMoodPhrases() { return m_moodPhrases; }
    const std::list<std::wstring>& GetMoodPhrases() const { return m_moodPhrases; }
    // Replaces the whole list and cuts nothing, unlike CContactPresence::SetMoodPhrase, which
    // limits a phrase to kMaxMoodPhraseLength.
    void SetMoodPhrases(const std::list<std::wstring>& phrases) { m_moodPhrases = phrases; }
    // Five texts once loaded from a document that has them; indexed by AutoReplyIndex.
    std::list<std::wstring>& GetAutoReplies() { return m_autoReplies; }
    // A fresh record has an AutoReplyIndex of 0 but no texts, and std::list has no direct
    // indexing, so compare the index with size() before stepping to the entry.
    const std::list<std::wstring>& GetAutoReplies() const { return m_autoReplies; }
    // Main presence and description of each custom presence.
    std::list<CPresence>& GetCustomerPresences() { return m_customerPresences; }
    const std::list<CPresence>& GetCustomerPresences() const { return m_customerPresences; }

    // Values the service sets in its configs list ("multi-client",
    // "private-presence"); written by the configuration reader only.
    int32_t GetMultiClientConfig() const { return m_multiClient; }
    // Kept out of the table, so there is no DEFAULT_ constant for it; 0 stands until a value is
    // set.
    void SetMultiClientConfig(int32_t value) { m_multiClient = value; }
    // The list has no setter, so it is filled through this reference; whoever refills it has to
    // clear the old entries first or the new ones are appended.
    std::list<std::wstring>& GetPrivatePresences() { return m_privatePresences; }
    const std::list<std::wstring>& GetPrivatePresences() const { return m_privatePresences; }

    // Static, so the default geometry can be had without a record and whatever a user has stored.
    // The defaults place the conversation window from 300 to 805 across (300 + 505) and from 150
    // to 650 down (150 + 500). The table does not generate these getters; a new geometry setting
    // needs its own.
    static int32_t GetDefaultWindowX() { return DEFAULT_WINDOW_X; }
    static int32_t GetDefaultWindowY() { return DEFAULT_WINDOW_Y; }
    static int32_t GetDefaultWindowWidth() { return DEFAULT_WINDOW_WIDTH; }
    static int32_t GetDefaultWindowHeight() { return DEFAULT_WINDOW_HEIGHT; }
    static int32_t GetDefaultWindowInputHeight() { return DEFAULT_WINDOW_INPUT_HEIGHT; }
    // For personal groups the same corner gives 300 to 847 across (300 + 547) and 150 to 666 down
    // (150 + 516).
    static int32_t GetDefaultPGWindowX() { return DEFAULT_PGROUP_WINDOW_X; }
    static int32_t GetDefaultPGWindowY() { return DEFAULT_PGROUP_WINDOW_Y; }
    static int32_t GetDefaultPGWindowWidth() { return DEFAULT_PGROUP_WINDOW_WIDTH; }
    static int32_t GetDefaultPGWindowHeight() { return DEFAULT_PGROUP_WINDOW_HEIGHT; }
    static int32_t GetDefaultPGWindowInputHeight() { return DEFAULT_PGROUP_WINDOW_INPUT_HEIGHT; }

private:
    // The settings reader also fills the settings that have no setter.
    friend class CUserConfigurationXml;

// Initialised from the constant rather than the literal, so a new record cannot differ from its
// DEFAULT_ constants: m_AwayOnIdleMinutes starts at 5. The accessors above use these names before
// they are declared, which works because member function bodies are compiled with the whole class
// known.
#define TALVEX_DECLARE_MEMBER(type, name, constant, value) type m_##name = constant;
    // Getter-only settings get a member too, writable only by this class and its friend, the
    // settings reader. The order of the entries fixes the member order but no value, since each
    // initialiser reads only its own constant.
    TALVEX_USER_SETTINGS(TALVEX_DECLARE_MEMBER, TALVEX_DECLARE_MEMBER)
#undef TALVEX_DECLARE_MEMBER

    std::list<std::wstring> m_moodPhrases;
    std::list<std::wstring> m_autoReplies;
    // A default-made CPresence starts at PRESENCE_SMS_ONLINE, so a new entry needs its main
    // presence set. SetMainPresence reduces the value to the presence table, so the number read
    // back can be lower than the one given.
    std::list<CPresence> m_customerPresences;
    int32_t m_multiClient = 0;
    std::list<std::wstring> m_privatePresences;
};

}  // namespace qzbiz
