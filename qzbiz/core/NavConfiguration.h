// The navigation configuration: the service's description of itself for one
// client (server and proxy addresses, limits, hints, application addresses,
// client texts), in eight versioned sections.
//
// Contract:
// - A new section holds its built-in defaults. Parsing a reply lays each
//   section element over the current values: an item missing from the reply,
//   or present without text, keeps the value it had (a default, or the value
//   of an earlier load); unknown elements are ignored. Parsing never throws.
// - Plain values, copied freely; main thread (or any one thread that owns
//   the copy). Nothing here touches the network or the disk.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/ServiceAddresses.h"

namespace qzsys::xml {
// The sections use CXmlElement only by reference in their LoadFromXml declarations, so this
// declaration is enough and users of the header do not need the XML parser. A source file that
// looks inside an element has to include qzsys/XmlDocument.h itself.
class CXmlElement;
}

namespace qzbiz {

using qzsys::xml::CXmlElement;

// What the section tables below generate: each row names its member first,
// then the table's own columns (element, default, ...).
#define TALVEX_NAV_COPY_GETTER(name, ...) \
    std::wstring Get##name() const { return m_##name; }
// The reference points at the member inside the section, so it is good only while the section
// lives, and a later load shows through it. The copy getter above gives text that stays as it was
// when asked for. Code that must keep a value across a load has to copy it.
#define TALVEX_NAV_REF_GETTER(name, ...) \
    const std::wstring& Get##name() const { return m_##name; }
// Takes the member name and drops the other columns through the `...`, which lets the two-column
// servers table and the three-column client-config table share it. The text starts empty.
#define TALVEX_NAV_PLAIN_MEMBER(name, ...) std::wstring m_##name;
// Uses the third column as the initializer, so the default is in place before a reply is read:
// ITEM(Sms, "sms", L"161") becomes `std::wstring m_Sms = L"161";`. The element column is not used
// here; the loader reads it.
#define TALVEX_NAV_TEXT_MEMBER(name, item, value, ...) std::wstring m_##name = value;

// ---- servers ----------------------------------------------------------------

// Getter suffix and reply element of each server address (all empty by default).
#define TALVEX_NAV_SERVERS(ITEM)                       \
    ITEM(ServerCaps, "server-caps")                    \
    ITEM(ServerVersion, "server-version")              \
    ITEM(PelqProxy, "pelq-proxy")                      \
    ITEM(PelqProxy_Backup, "pelq-proxy-backup")        \
    ITEM(PelqSslProxy, "pelq-ssl-proxy")               \
    ITEM(PelqSslProxy_Backup, "pelq-ssl-proxy-backup") \
    ITEM(HttpTunnel, "http-tunnel")                    \
    ITEM(J2meAdapter, "j2me-adapter")                  \
    ITEM(SmartphoneAdapter, "smartphone-adapter")      \
    ITEM(Portal, "portal")                             \
    ITEM(GetUri, "get-uri")                            \
    ITEM(GetSystemStatus, "get-system-status")         \
    ITEM(GetPicCode, "get-pic-code")                   \
    ITEM(ApplySubService, "apply-sub-service")         \
    ITEM(SubService, "sub-service")                    \
    ITEM(GetGeneralInfo, "get-general-info")           \
    ITEM(SsiAppSignIn, "ssi-app-sign-in")              \
    ITEM(SsiAppSignInV2, "ssi-app-sign-in-v2")         \
    ITEM(SsiAppSignOut, "ssi-app-sign-out")            \
    ITEM(GetSvcOrderStatus, "get-svc-order-status")    \
    ITEM(MatchingPortal, "matching-portal")            \
    ITEM(CrbtPortal, "crbt-portal")                    \
    ITEM(UpdatePwd, "update-pwd")                      \
    ITEM(GroupCategory, "group-category")              \
    ITEM(GroupWebsite, "group-website")                \
    ITEM(StunUrls, "stun-urls")                        \
    ITEM(WapClientSignIn, "wap-client-sign-in")        \
    ITEM(EmailAdapter, "email-adapter")                \
    ITEM(MinipagePortal, "minipage-portal")            \
    /* the service spells the element so */            \
    ITEM(ReportContact, "report-contant")              \
    /* the relay list of the transfer engine */        \
    ITEM(MultipleStun, "multiple-transfer")

// A getter gives an empty string until a reply has carried its element, so callers have to expect
// that. The table is expanded three times: for the getters, for the members and, in LoadFromXml,
// for the tests on element names. A new row therefore adds all three at once, and no other line of
// the class has to change.
class CServersConfiguration : public CBizVersion {
public:
    // ITEM(PelqProxy_Backup, "pelq-proxy-backup") becomes GetPelqProxy_Backup(), which returns a
    // copy of m_PelqProxy_Backup. Renaming the first column renames the getter for its callers,
    // while the second column alone decides which reply element fills the value.
    TALVEX_NAV_SERVERS(TALVEX_NAV_COPY_GETTER)

    void LoadFromXml(const CXmlElement& section);

private:
    // There are no setters, so after construction these change only through LoadFromXml or by
    // assigning a whole section.
    TALVEX_NAV_SERVERS(TALVEX_NAV_PLAIN_MEMBER)
};

// ---- service numbers --------------------------------------------------------

#define TALVEX_NAV_SERVICE_NO(ITEM) \
    ITEM(Sms, "sms", L"161")        \
    ITEM(Mms, "mms", L"118")        \
    ITEM(Rbt, "rbt", L"96666")      \
    ITEM(Ivr, "ivr", L"911")        \
    ITEM(HelpDesk, "help-desk", L"999")

// The numbers are kept as text, so a leading zero would not be lost to a conversion. Unlike the
// server addresses they have defaults: GetHelpDesk() gives "999" on a new section. A reply that
// carries only `sms` with text replaces that one number and leaves the other four.
class CServiceNoConfiguration : public CBizVersion {
public:
    TALVEX_NAV_SERVICE_NO(TALVEX_NAV_COPY_GETTER)

    void LoadFromXml(const CXmlElement& section);

private:
    TALVEX_NAV_SERVICE_NO(TALVEX_NAV_TEXT_MEMBER)
};

// ---- parameters -------------------------------------------------------------

// NUMBER items are decimal in the reply, TEXT items taken as they stand.
#define TALVEX_NAV_PARAMETERS(NUMBER, TEXT)                                                \
    NUMBER(MaxBuddies, "max-buddies", 300)                                                 \
    NUMBER(MaxChatBuddies, "max-chat-buddies", 20)                                         \
    NUMBER(MaxBuddyList, "max-buddy-list", 20)                                             \
    NUMBER(MaxBlackList, "max-blacklist", 128)                                             \
    NUMBER(MaxMsgLength, "max-msg-length", 400)                                            \
    NUMBER(MaxSmsLength, "max-sms-length", 182)                                            \
    NUMBER(MaxMsgConvertSms, "max-msg-convert-sms", 3)                                     \
    NUMBER(SingleSmsMaxLength, "single-sms-max-length", 70)                                \
    NUMBER(MaxSmsUnicode, "max-sms-unicode", 70)                                           \
    NUMBER(MaxIvrParticipants, "max-ivr-participants", 8)                                  \
    NUMBER(IvrInviteTimeout, "ivr-invite-timeout", 60)                                     \
    TEXT(PortraitFileType, "portrait-file-type",                                           \
         L"image/pjpeg;image/jpeg;image/bmp;image/x-windows-bmp;image/png;image/gif")      \
    TEXT(ForbiddenShareContentType, "forbidden-share-content-type", L"exe;bat")            \
    NUMBER(MaxShareContentSize, "max-share-content-size", 10485760)                        \
    NUMBER(OfflineMaxShareContentSize, "offline-max-share-content-size", 2048000)          \
    NUMBER(TempGroupMaxShareContentSize, "temp-group-max-share-content-size", 2048000)     \
    NUMBER(BatchSmsMaxReceivers, "batch-sms-max-receivers", 0)                             \
    NUMBER(GroupcategoryVersion, "groupcategory-version", 16)                              \
    NUMBER(MaxSuperadminCount, "max-superadmin-count", 2)                                  \
    NUMBER(MaxJoingroupCount, "max-joingroup-count", 2)                                    \
    NUMBER(MaxGroupadminCount, "max-groupadmin-count", 10)                                 \
    NUMBER(MaxGroupuserCount, "max-groupuser-count", 3)                                    \
    NUMBER(MaxJoingroupInviteCount, "max-joingroup-invite-count", 150)                     \
    NUMBER(MaxDailySmsTime, "max-daily-sms-time", 300)                                     \
    NUMBER(MaxMonthSmsTime, "max-month-sms-time", 5000)                                    \
    NUMBER(SearchgroupPagesize, "searchgroup-pagesize", 20)                                \
    NUMBER(MaxVoiceClipSize, "max-voice-clip-size", 51200)                                 \
    TEXT(VoiceClipEncoding, "voice-clip-encoding", L"amr515:gsm610;gsm610:amr515")         \
    TEXT(MaxEmotionPicSize, "max-emotion-pic-size", L"50K")                                \
    TEXT(MaxEmotionPicRect, "max-emotion-pic-rect", L"200X200")                            \
    TEXT(PasswordStrength, "password-strength", L"L:8,16;T:ULDO,3;P:4;I:ULO:4;W:D1;H:15;") \
    NUMBER(MinipageAutoopenTime, "minipage-autoopen-time", 0)                              \
    NUMBER(MaxPictureCodeDayTimes, "max-picture-code-day-times", 0)                        \
    NUMBER(MaxPictureCodeMinuteTimes, "max-picture-code-minute-times", 0)

// Holds two kinds of values. Those of the table come from the `parameters` section and change with
// each load that carries them. The SMS counts and limits and the three values before them are not
// in the table, so a load leaves them alone. Copying the section copies both kinds, the running
// counts included.
class CParametersConfiguration : public CBizVersion {
public:
    using LevelScoreMap = std::map<int32_t, int32_t>;

// TALVEX_NUMBER gets a different body for each use of the table: accessors here, members further
// down, reading in LoadFromXml. The #undef after each use is needed, because a macro may not be
// redefined with another body. Numbers get a setter as well; text items have only a copy getter.
#define TALVEX_NUMBER(name, item, value)           \
    int32_t Get##name() const { return m_##name; } \
    void Set##name(int32_t v) { m_##name = v; }
    // NUMBER(MaxBuddies, "max-buddies", 300) gives GetMaxBuddies() and SetMaxBuddies(int32_t). The
    // setter stores what it is given, zero and negative values too, and a later reply that carries
    // the number overwrites it. The limits are only held here; the code that uses them has to do
    // the checking.
    TALVEX_NAV_PARAMETERS(TALVEX_NUMBER, TALVEX_NAV_COPY_GETTER)
#undef TALVEX_NUMBER

    // Values no reply item carries.
    int32_t GetXenoIMLifeTime() const { return m_xenoImLifeTime; }
    // Neither a setter nor a reply element reaches this value or the flag after it, so they stay
    // 32 and true, as their initializers set them.
    int32_t GetMaxMultiParticipations() const { return m_maxMultiParticipations; }
    bool GetMiniPageEnable() const { return m_miniPageEnable; }
    // SMS counters and limits, set from the quotas of the registration answer
    // and from the answers to sent SMS.
    int32_t GetSendCnt() const { return m_smsDayCount; }
    // Overwrites the count, it does not add to it: with 7 stored, SetSmsDayCount(1) leaves 1, not
    // 8. A caller that counts one more message has to pass the new total. GetSendCnt is the getter
    // that reads it back.
    void SetSmsDayCount(int32_t count) { m_smsDayCount = count; }
    int32_t GetDayLimitSmsCnt() const { return m_smsDayLimit; }
    // This limit, 600 at first, is a separate value from the table's MaxDailySmsTime, 300 at
    // first. Setting one does not move the other, and a `parameters` section can change only the
    // table's value.
    void SetDayLimitSmsCnt(int32_t limit) { m_smsDayLimit = limit; }
    int32_t GetMonthCnt() const { return m_smsMonthCount; }
    // The count is not compared with its limit here: 5001 against a limit of 5000 is stored like
    // any other number. Whoever sends has to compare the two getters.
    void SetSmsMonthCnt(int32_t count) { m_smsMonthCount = count; }
    int32_t GetMonthlimitCnt() const { return m_smsMonthLimit; }
    // The month limit and the table's MaxMonthSmsTime both start at 5000 but are separate members,
    // so a reply or a call here can make them differ.
    void SetMonthlimitCnt(int32_t limit) { m_smsMonthLimit = limit; }

    // Level to score. A level keeps the first score any load gave it: the map
    // is never cleared, so a later reply only adds levels.
    const LevelScoreMap& GetLevelScore() const { return m_levelScore; }

    // Elements are applied one by one as they are met, and nothing checks afterwards that the
    // limits fit together. A reply that changes one length limit leaves related limits at their
    // earlier values.
    void LoadFromXml(const CXmlElement& section);

private:
// Gives `int32_t m_MaxBuddies = 300;` for the first row. A default has to fit int32_t, as the
// largest in the table, 10485760, does. Text rows become strings instead, so MaxEmotionPicSize
// holds the text "50K" and a caller that needs a number has to parse it.
#define TALVEX_NUMBER(name, item, value) int32_t m_##name = value;
    TALVEX_NAV_PARAMETERS(TALVEX_NUMBER, TALVEX_NAV_TEXT_MEMBER)
#undef TALVEX_NUMBER

    int32_t m_xenoImLifeTime = 1800;  // seconds
    int32_t m_maxMultiParticipations = 32;
    bool m_miniPageEnable = true;
    // Both counts start at 0 in each new object. No method here starts them again when a day or a
    // month ends; only a setter call brings them back to 0.
    int32_t m_smsDayCount = 0;
    int32_t m_smsDayLimit = 600;
    int32_t m_smsMonthCount = 0;
    int32_t m_smsMonthLimit = 5000;
    // A std::map is ordered by key, so a walk over GetLevelScore() meets level 1 before level 2
    // whatever their order in the reply. A level without an entry has no score, so callers should
    // use find and test the result.
    LevelScoreMap m_levelScore;
};

// ---- hints ------------------------------------------------------------------

#define TALVEX_NAV_HINTS(ITEM)                                                                    \
    ITEM(UserBusy, "user-busy", L"{0}可能无法及时回复您的消息，因为{1}的状态为{2}")               \
    ITEM(UserSmsStatus, "user-sms-status", L"{0}不在线，您的消息可能会以短信发送到{1}的手机")     \
    ITEM(UserOffline, "user-offline", L"{0}已离线，不能立即回复您的消息。 您的消息将被存储")      \
    ITEM(ParticipantsNotOnline, "participants-not-online", L"一些参与者可能无法及时回复您的消息") \
    ITEM(UserInBlacklist, "user-in-blacklist", L"对方在您的黑名单中，您不能和他会话")             \
    ITEM(INotLogOn, "i-not-log-on", L"您没有登录，不能发送消息")                                  \
    ITEM(INotOnline, "i-not-online", L"您当前的状态设置为“{0}”")

// The hints are patterns kept with their placeholders; filling in {0}, {1} and {2} is left to the
// caller. By default UserBusy needs three values, UserOffline one and INotLogOn none. A reply can
// replace a pattern, so code that fills it should not count on the placeholders standing where the
// default has them.
class CHintsConfiguration : public CBizVersion {
public:
    TALVEX_NAV_HINTS(TALVEX_NAV_COPY_GETTER)

    std::list<std::wstring>& GetAddbuddyPhrases() { return m_addbuddyPhrases; }
    // The overload above hands out the list itself, so a caller can edit the phrases in place;
    // this one, picked for a const section, allows reading only. References and iterators into the
    // list do not survive a load that carries `addbuddy-phrases`, because the list is then emptied
    // and built again.
    const std::list<std::wstring>& GetAddbuddyPhrases() const { return m_addbuddyPhrases; }

    // Single hints and phrases behave differently. Each hint is replaced on its own, while the
    // phrases are one unit: with five stored and a reply that lists two, two remain. Edits a
    // caller made to the list are lost in the same way.
    void LoadFromXml(const CXmlElement& section);

private:
    // The phrase list after these members has no built-in entries, so it is empty until a reply
    // brings phrases or a caller adds some.
    TALVEX_NAV_HINTS(TALVEX_NAV_TEXT_MEMBER)
    std::list<std::wstring> m_addbuddyPhrases;
};

// ---- HTTP applications --------------------------------------------------------

// Getter suffix, reply element (null: no element sets it) and default.
#define TALVEX_NAV_HTTP_APPLICATIONS(ITEM)                                                        \
    ITEM(GetGroupPortrait, "get-group-portrait", TALVEX_APP_HOST L"/getgroupportrait.aspx")       \
    ITEM(SetGroupPortrait, "set-group-portrait", TALVEX_APP_HOST L"/setgroupportrait.aspx")       \
    ITEM(GetPortrait, "get-portrait", TALVEX_APP_HOST L"/getportrait.aspx")                       \
    ITEM(SetPortrait, "set-portrait", TALVEX_APP_HOST L"/setportrait.aspx")                       \
    ITEM(DelPortrait, "del-portrait", L"")                                                        \
    ITEM(UploadShareContent, "upload-share-content",                                              \
         TALVEX_APP_HOST L"/hds/BlockUploadShareContent.aspx")                                    \
    ITEM(RelayUploadShareContent, "relay-upload-share-content",                                   \
         TALVEX_APP_HOST L"/hds/RamRelayUploadShareContent.aspx")                                 \
    ITEM(QueryMsgHistory, "query-msg-history", TALVEX_APP_HOST L"/hds/QueryMessageHistory.aspx")  \
    ITEM(DeleteMsgHistory, "delete-msg-history",                                                  \
         TALVEX_APP_HOST L"/hds/DeleteMessageHistory.aspx")                                       \
    ITEM(GetAd, "get-ad", TALVEX_APP_HOST L"/hds/GetAd.aspx")                                     \
    ITEM(RecordShareContentOp, "record-share-content-op",                                         \
         TALVEX_APP_HOST L"/hds/recordsharecontent.aspx")                                         \
    ITEM(SetPersonalInfo, "set-personal-info", TALVEX_APP_HOST L"/hds/setpersonalinfo.aspx")      \
    ITEM(GetPersonalInfo, "get-personal-info", TALVEX_APP_HOST L"/hds/getpersonalinfo.aspx")      \
    ITEM(DelPersonalInfo, nullptr, L"")                                                           \
    ITEM(GetPersonalExtInfo, "get-personal-ext-info",                                             \
         TALVEX_APP_HOST L"/hds/getpresenceinfo.aspx")                                            \
    ITEM(CrbtCommonAccess, "crbt-common-access", TALVEX_APP_HOST L"/hds/crbtcommonaccess.aspx")   \
    ITEM(SetToneInfo, "set-tone-info", TALVEX_APP_HOST L"/hds/settoneinfo.aspx")                  \
    ITEM(GetTabInfo, "get-tab-info", TALVEX_APP_HOST L"/hds/gettabinfo.aspx")                     \
    ITEM(SetAddressbookConfig, "get-addressbook-config",                                          \
         TALVEX_APP_HOST L"/hds/getaddressbookconfig.aspx")                                       \
    ITEM(SetAddressbookInfo, "set-addressbook-info", TALVEX_APP_HOST L"/hds/setaddressbook.aspx") \
    ITEM(GetAddressbookInfo, "get-addressbook-info", TALVEX_APP_HOST L"/hds/getaddressbook.aspx") \
    ITEM(PhoenixInfoUrl, "phoenix-info-url", TALVEX_APP_HOST L"/content/index.xml")               \
    ITEM(CheckEmotionPicUrl, "check-emotion-pic-url", TALVEX_FILE_HOST L"/checkemotionpic.aspx")  \
    ITEM(SetEmotionPicUrl, "set-emotion-pic-url", TALVEX_FILE_HOST L"/setemotionpic.aspx")        \
    ITEM(GetEmotionPicUrl, "get-emotion-pic-url", TALVEX_FILE_HOST L"/getemotionpic.aspx")        \
    ITEM(DovrelDataUrl, "upload-dovreldata-url",                                                  \
         TALVEX_STATISTICS_HOST L"/dovrel/dovrelcpostdata.aspx")                                  \
    ITEM(DovrelTacticUrl, "get-dovreltactic-url",                                                 \
         TALVEX_STATISTICS_HOST L"/dovrel/GetDovrelTactic.aspx")                                  \
    ITEM(WeatherInfoUrl, "weather-info-url", TALVEX_WEATHER_HOST L"/gws/")                        \
    ITEM(FriendBlogUrl, nullptr, TALVEX_TIPS_HOST L"/GetFriendMivraInfo.ashx")                    \
    ITEM(UserBlogUrl, nullptr, TALVEX_TIPS_HOST L"/GetUserMivraInfo.ashx")                        \
    ITEM(GetPersonalBlogInfo, "get-personal-blog-info", L"")                                      \
    ITEM(GetContactBlogInfo, "get-contact-blog-info", L"")                                        \
    ITEM(GroupSearchAd, "group-search-ad", L"")                                                   \
    ITEM(InformContactUrl, "inform-xenoim-url", L"")                                              \
    ITEM(ComplainInfoUrl, "complain-info-url", L"")

// A default address is a host macro followed by a path literal; adjacent string literals are
// joined when compiling, so nothing is put together at run time. Changing the host macro moves the
// defaults built on it, but not an address that a reply has already replaced. Rows with L"" start
// empty, and their callers have to expect that.
class CHttpApplicationsConfiguration : public CBizVersion {
public:
    // The prefix is pasted before names that may already start with a verb: the row GetPortrait
    // gives GetGetPortrait() and SetPortrait gives GetSetPortrait(). Both only return an address;
    // neither sends a request.
    TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_NAV_REF_GETTER)

    void LoadFromXml(const CXmlElement& section);

private:
    // A row with a null element keeps its initializer for good, since no reply element can match
    // it: FriendBlogUrl and UserBlogUrl stay at their built-in addresses and DelPersonalInfo stays
    // empty. Giving such a row an element name is enough to let a reply set it.
    TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_NAV_TEXT_MEMBER)
};

// ---- client-config ------------------------------------------------------------

// Getter suffix, key, and whether the session's parser stores it (the global
// configuration manager's parser stores every key).
#define TALVEX_NAV_CLIENT_CONFIG(ITEM)                                       \
    ITEM(SmsModeMainDes, "sms-mode-main-desc", true)                         \
    ITEM(SmsModeInviteBuddy, "sms-mode-invite-buddy", true)                  \
    ITEM(SmsModeInviteIVR, "sms-mode-invite-ivr", true)                      \
    ITEM(SmsModeNoContactList, "sms-mode-no-contact-list", true)             \
    ITEM(OnlineNoBuddies, "online-no-buddies", true)                         \
    ITEM(OnlineGardenDes, "online-garden-desc", true)                        \
    ITEM(MobileNoDist, "mobile-no-dist", true)                               \
    ITEM(FreeChargeDescUrl, "fee-charge-desc-url", true)                     \
    ITEM(IvrChargeDesc, "ivr-charge-desc", true)                             \
    ITEM(InfoRedirectUrl, "info-redirect-url", true)                         \
    ITEM(SysmsgDailyDisplayCount, "sysmsg-daily-display-count", true)        \
    ITEM(J2mev2ResourceDownloadUrl, "j2mev2-resource-download-url", true)    \
    ITEM(GroupMeaningUrl, "group-meaning-url", true)                         \
    ITEM(CreateGroupUrl, "how-to-create-group-url", true)                    \
    ITEM(GroupHotIntroUrl, "group-hot-intro-url", true)                      \
    ITEM(FindGroupUrl, "how-to-find-group-url", true)                        \
    ITEM(NoResponsibilityDeclUrl, "no-responsibility-declaration-url", true) \
    ITEM(ScoreFaqUrl, "score-faq-url", true)                                 \
    ITEM(EnableSearchService, "enable-search-service", true)                 \
    ITEM(EnableAddressbook, "enable-addressbook", true)                      \
    ITEM(AMS_URL, "AMS_URL", true)                                           \
    ITEM(LiteUserRegisterUrl, "lite-user-register-url", false)               \
    ITEM(GetPwdUrl, "get-pwd-url", false)                                    \
    ITEM(UpdatePwdUrl, "update-pwd-url", false)                              \
    ITEM(QueryPwdQuestionUrl, "query-pwd-question-url", false)               \
    ITEM(SetPwdQuestionUrl, "set-pwd-question-url", false)                   \
    ITEM(BindMobileUrl, "bind-mobile-url", false)                            \
    ITEM(BindMobileOrEmailUrl, "bind-mobileoremail-url", false)              \
    ITEM(PCMacVersion, "pcmac-version", true)                                \
    ITEM(PCDownloadUrl, "pcmac-downloadurl", true)

// Here the reply carries each value as an `item` element with `key` and `value` attributes, so the
// table's second column is a key, not an element name. LoadFromXml passes each pair to SetItem, so
// a direct call and a reply go through the same filter. The values stay text:
// "sysmsg-daily-display-count" is not turned into a number, and reading it as one is left to the
// caller.
class CClientConfig : public CBizVersion {
public:
    // Which parser reads the section: the session's stores the keys shared
    // with every client, the global manager's also the account web addresses.
    enum EParser { SESSION_PARSER, GLOBAL_PARSER };

    // The table has no default column, so the one value with a built-in default is set here and
    // the others start empty. The member is generated by the table further down; a constructor
    // body may use it because it sees the whole class.
    CClientConfig() { m_InfoRedirectUrl = service_addresses::kInfoRedirectUrl; }

    // The getters ignore the parser flag. GetGetPwdUrl() can be called on an object that only the
    // session's parser has filled, and gives an empty string there.
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_NAV_REF_GETTER)

    // The section's version (when the element carries one), then the values
    // of its `item` elements that the parser stores.
    void LoadFromXml(const CXmlElement& section, EParser parser);
    // False (nothing stored) for a key outside the section or one the parser
    // does not store.
    bool SetItem(const std::wstring& key, const std::wstring& value, EParser parser);

private:
    // The flag is dropped here too: one object has room for the keys of both parsers and does not
    // record which parser filled it.
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_NAV_PLAIN_MEMBER)
};

// ---- client -------------------------------------------------------------------

class CClientConfiguration : public CBizVersion {
public:
    // The getters of this section return copies and plain numbers, so a result stays usable after
    // a later load or after the section is gone.
    std::wstring GetCompatible() const { return m_compatible; }
    std::wstring GetDate() const { return m_date; }
    std::wstring GetInstallUri() const { return m_installUri; }
    // Taken from the `size` attribute of `install-uri`; no file is measured. It is 0 before a
    // reply gives a size, and also when the attribute has no leading digits, so treat 0 as
    // unknown.
    int32_t GetInstallFileSize() const { return m_installFileSize; }
    std::wstring GetPcLiveUpdateUri() const { return m_pcLiveUpdateUri; }
    // Reads the text of `file-uri`; GetFileSize gives the `size` attribute of the same element.
    std::wstring GetFileIUri() const { return m_fileUri; }
    int32_t GetFileSize() const { return m_fileSize; }

    void LoadFromXml(const CXmlElement& section);

private:
    // Version and date are plain text and are not compared here. Comparing the strings would
    // mislead: "2005-12-6" sorts after "2005-12-10", because '6' is greater than '1'. Split them
    // into numbers before comparing.
    std::wstring m_compatible = L"1.1.4";
    std::wstring m_date = L"2005-12-6";
    std::wstring m_installUri = service_addresses::kInstallUri;
    // The install address has a built-in value but its size does not, so before the first reply
    // the two do not yet form a complete pair.
    int32_t m_installFileSize = 0;
    std::wstring m_pcLiveUpdateUri;
    std::wstring m_fileUri;
    int32_t m_fileSize = 0;
};

// ---- services -------------------------------------------------------------------

class CVipQuota {
public:
    // `explicit` keeps a plain number from turning into a quota by accident. The id is given once,
    // here, and has no setter.
    explicit CVipQuota(int32_t id) : m_id(id) {}
    int32_t GetId() const { return m_id; }

private:
    int32_t m_id;
};

// The records are held by shared_ptr, so copying this section copies pointers, and both copies
// then refer to the same CVipQuota objects. The other sections hold their own members by value.
// Loading does not touch the list, it only takes the version.
class CExServiceConfiguration : public CBizVersion {
public:
    using VipQuotaList = std::vector<std::shared_ptr<CVipQuota>>;

    // The first record with the id, or null.
    std::shared_ptr<CVipQuota> GetVipQuotaById(int32_t id) const;
    std::size_t GetVipQuotaCount() const { return m_vipQuotas.size(); }
    // Gives the list for reading, without a way to add or remove entries. A shared_ptr copied out
    // of it keeps its record alive on its own. GetVipQuotaById allows for null entries, so a
    // caller that walks the list should test each pointer too.
    const VipQuotaList& GetVipQuotas() const { return m_vipQuotas; }

    // Takes the version only: the service records are not kept.
    void LoadFromXml(const CXmlElement& section);

private:
    VipQuotaList m_vipQuotas;
};

// ---- the whole configuration ------------------------------------------------------

class CNavConfiguration {
public:
    // The non-const getters hand out the sections themselves, so
    // GetParametersConfiguration().SetMaxBuddies(500) changes this configuration. Storing the
    // result with plain `auto` makes a copy, and changes to the copy do not come back; use
    // `auto&`.
    CClientConfig& GetClientConfig() { return m_clientConfig; }
    // Two sections with similar names: this one is filled from `client`, with the install and
    // update files, while GetClientConfig gives `client-config`, with the keyed texts and web
    // addresses.
    CClientConfiguration& GetClientConfiguration() { return m_client; }
    CHintsConfiguration& GetHintsConfiguration() { return m_hints; }
    CHttpApplicationsConfiguration& GetHttpApplicationsConfiguration() {
        return m_httpApplications;
    }
    CServiceNoConfiguration& GetServiceNoConfiguration() { return m_serviceNo; }
    CParametersConfiguration& GetParametersConfiguration() { return m_parameters; }
    CServersConfiguration& GetServersConfiguration() { return m_servers; }
    CExServiceConfiguration& GetExServiceConfiguration() { return m_services; }

    // These overloads are picked for a const configuration. Through them the number setters,
    // SetItem and LoadFromXml cannot be called, and the hint phrases are read-only, so a function
    // that takes a const reference can read the sections but not change them.
    const CClientConfig& GetClientConfig() const { return m_clientConfig; }
    const CClientConfiguration& GetClientConfiguration() const { return m_client; }
    const CHintsConfiguration& GetHintsConfiguration() const { return m_hints; }
    const CHttpApplicationsConfiguration& GetHttpApplicationsConfiguration() const {
        return m_httpApplications;
    }
    const CServiceNoConfiguration& GetServiceNoConfiguration() const { return m_serviceNo; }
    const CParametersConfiguration& GetParametersConfiguration() const { return m_parameters; }
    const CServersConfiguration& GetServersConfiguration() const { return m_servers; }
    const CExServiceConfiguration& GetExServiceConfiguration() const { return m_services; }

    // Hands each known child of a reply's `config` element, in document
    // order, to its section.
    void LoadFromXml(const CXmlElement& config);

private:
    // The eight sections are stored by value, so a new configuration has its defaults at once, and
    // references from the getters end with this object. The sections do not refer to one another,
    // so their order here is free and need not follow the order in the request.
    CClientConfig m_clientConfig;
    CClientConfiguration m_client;
    CHintsConfiguration m_hints;
    CHttpApplicationsConfiguration m_httpApplications;
    CServiceNoConfiguration m_serviceNo;
    CParametersConfiguration m_parameters;
    CServersConfiguration m_servers;
    CExServiceConfiguration m_services;
};

// ---- the navigation request -------------------------------------------------------

// Who the configuration is asked for: `user` carries exactly one attribute.
struct TNavRequestUser {
    // Written as the attribute name exactly as given, so it has to be a valid XML name; nothing
    // here checks it. With "mobile-no" and "123" the request holds a `user` element whose
    // attribute mobile-no is "123".
    std::wstring m_attribute;  // "sid" or "mobile-no"
    std::wstring m_value;
};

// The body posted (as "text/xml") to the navigation address: `config` with
// `user`, `client` and every section at version "0", so the reply carries
// each section in full.
std::wstring BuildNavRequestBody(const TNavRequestUser& user);
// The start-up request of the global configuration: `client` and only the
// client-config section, before anybody signs in.
std::wstring BuildNavClientConfigRequestBody();

}  // namespace qzbiz
