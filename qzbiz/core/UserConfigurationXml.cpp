/*
 * Converts a CUserConfiguration to and from its settings XML and packs that XML for the service.
 * Two readers accept two layouts, one flat and one nested under server-config; both hand elements
 * to ReadChild, which decides whether a setting may be read and then fills a list or looks the
 * name up in a table of member pointers. Names absent from the input leave their members
 * unchanged, so several sources can be applied in turn, the last one winning. The writers name
 * their elements as the readers expect them.
 */
#include "qzbiz/core/UserConfigurationXml.h"

#include <cstdint>
#include <iterator>
#include <variant>

#include "qzbiz/core/BizXml.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"
#include "qzsys/ZlibStream.h"

namespace qzbiz {

namespace {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;
using R = CUserConfiguration;

using Member = std::variant<bool R::*, int32_t R::*, std::wstring R::*>;

enum EKeyScope {
    KEY_ANYONE = 0,  // read whoever is signed in
    KEY_PER_USER,    // read only for a current user with an id
    KEY_LOCAL_PATH,  // a path on this machine: never from the service
};

const wchar_t kMoodPhrases[] = L"MoodPhrases";
const wchar_t kAutoReplies[] = L"AutoReplies";
const wchar_t kCustomerPresences[] = L"CustomerPresences";
const wchar_t kCustomerPresence[] = L"CustomerPresence";
const wchar_t kString[] = L"string";
constexpr int kAutoReplyCount = 5;

}  // namespace

// One readable setting: its XML name, when it may be read, and the record member it fills. The
// member's type also picks how ReadValue parses the text, so a new bool, int32_t or string setting
// needs only a row in FindKey to become readable; writing it is a separate step in
// UpdateRemoteUserConfig.
struct CUserConfigurationXml::TKey {
    const wchar_t* name;
    EKeyScope scope;
    Member member;
};

// Compares the whole name, case included, and gives null when no row matches. The table is static,
// so the returned pointer stays valid after the call.
const CUserConfigurationXml::TKey* CUserConfigurationXml::FindKey(std::wstring_view name) {
    {
        // These strings are the names in stored documents and must keep their spelling, or
        // settings saved earlier are no longer found. They cannot be derived from the members:
        // MultiChatPortaitShow fills m_MutiChatProtriaitShow.
        static const TKey keys[] = {
            {L"ShowLatestMessages", KEY_PER_USER, &R::m_ShowLatestMessages},
            {L"ShowTimestampEveryMsg", KEY_PER_USER, &R::m_ShowTimestampEveryMsg},
            {L"EnterToSend", KEY_PER_USER, &R::m_EnterToSend},
            {L"AutoReplyEnabled", KEY_PER_USER, &R::m_AutoReplyEnabled},
            {L"MessageToSMS", KEY_PER_USER, &R::m_MessageToSMS},
            {L"AutoReplyIndex", KEY_PER_USER, &R::m_AutoReplyIndex},
            {L"LongSMSSetting", KEY_PER_USER, &R::m_LongSMSSetting},
            {L"DOVRELSetting", KEY_PER_USER, &R::m_DOVRELSetting},
            {L"GroupByMode", KEY_PER_USER, &R::m_GroupByMode},
            {L"DisplayMode", KEY_PER_USER, &R::m_DisplayMode},
            {L"ShowOnlineContactOnly", KEY_PER_USER, &R::m_ShowOnlineContactOnly},
            {L"ShowMoreDetails", KEY_PER_USER, &R::m_ShowMoreDetails},
            {L"GroupDisplayMode", KEY_PER_USER, &R::m_GroupDisplayMode},
            {L"AwayOnIdle", KEY_PER_USER, &R::m_AwayOnIdle},
            {L"AwayOnIdleMinutes", KEY_PER_USER, &R::m_AwayOnIdleMinutes},
            {L"AwayOnScreenSaver", KEY_PER_USER, &R::m_AwayOnScreenSaver},
            {L"OfflineOnIdle", KEY_PER_USER, &R::m_OfflineOnIdle},
            {L"OfflineOnIdleHours", KEY_PER_USER, &R::m_OfflineOnIdleHours},
            {L"BusyOnFullScreen", KEY_PER_USER, &R::m_BusyOnFullScreen},
            {L"OnlineNotify", KEY_PER_USER, &R::m_OnlineNotify},
            {L"NoOnlineNotifyWhenBusy", KEY_PER_USER, &R::m_NoOnlineNotifyWhenBusy},
            {L"NewMessageNotify", KEY_PER_USER, &R::m_NewMessageNotify},
            {L"NoMessageNotifyWhenBusy", KEY_PER_USER, &R::m_NoMessageNotifyWhenBusy},
            {L"SaveMessage", KEY_ANYONE, &R::m_SaveMessage},
            {L"MiniPageAutoShow", KEY_ANYONE, &R::m_MiniPageAutoShow},
            {L"MultiChatPortaitShow", KEY_ANYONE, &R::m_MutiChatProtriaitShow},
            {L"TalvexEmotionShow", KEY_ANYONE, &R::m_TalvexEmotionShow},
            {L"CustomEmotionShow", KEY_ANYONE, &R::m_CustomEmotionShow},
            {L"ScoreShow", KEY_ANYONE, &R::m_ScoreShow},
            {L"HideNotifyOnClose", KEY_ANYONE, &R::m_HideNotifyOnClose},
            {L"CloseToSysTray", KEY_ANYONE, &R::m_CloseToSysTray},
            {L"CloseToExit", KEY_ANYONE, &R::m_CloseToExit},
            {L"SavePath", KEY_LOCAL_PATH, &R::m_SavePath},
            {L"HiddenTab", KEY_ANYONE, &R::m_HiddenTab},
            {L"HiddenBanner", KEY_ANYONE, &R::m_HiddenBanner},
            {L"HiddenMsgType", KEY_ANYONE, &R::m_HiddenMsgType},
            {L"ConversationBackgroundImage", KEY_LOCAL_PATH, &R::m_BackgroundImage},
            {L"WeatherDefault", KEY_ANYONE, &R::m_WeatherUseDefault},
            {L"ProvinceID", KEY_ANYONE, &R::m_ProvinceID},
            {L"CityID", KEY_ANYONE, &R::m_CityID},
            {L"weather-region", KEY_ANYONE, &R::m_WeatherRegion},
            {L"WindowLastX", KEY_ANYONE, &R::m_WindowLastX},
            {L"WindowLastY", KEY_ANYONE, &R::m_WindowLastY},
            {L"WindowLastWidth", KEY_ANYONE, &R::m_WindowLastWidth},
            {L"WindowLastHeight", KEY_ANYONE, &R::m_WindowLastHeight},
            {L"WindowLastInputHeight", KEY_ANYONE, &R::m_WindowLastInputHeight},
            {L"WindowCopyScreenType", KEY_ANYONE, &R::m_WindowCopyScreentType},
            {L"WindowHideLeftColumn", KEY_ANYONE, &R::m_WindowHideLeftColumn},
            {L"WindowHideTopColumn", KEY_ANYONE, &R::m_WindowHideTopColumn},
            {L"PGWindowLastX", KEY_ANYONE, &R::m_PGWindowLastX},
            {L"PGWindowLastY", KEY_ANYONE, &R::m_PGWindowLastY},
            {L"PGWindowLastWidth", KEY_ANYONE, &R::m_PGWindowLastWidth},
            {L"PGWindowLastHeight", KEY_ANYONE, &R::m_PGWindowLastHeight},
            {L"PGWindowLastInputHeight", KEY_ANYONE, &R::m_PGWindowLastInputHeight},
            {L"PGWindowHideLeftColumn", KEY_ANYONE, &R::m_PGWindowHideLeftColumn},
            {L"PGWindowHideTopColumn", KEY_ANYONE, &R::m_PGWindowHideTopColumn},
            {L"ChanelItemSetting", KEY_ANYONE, &R::m_ChannelItemSetting},
            {L"ContactGroupStatus", KEY_ANYONE, &R::m_ContactTreeExpandStatus},
        };
        for (const TKey& key : keys) {
            if (name == key.name) return &key;
        }
        return nullptr;
    }
}

namespace {

// The visit instantiates the lambda once for each type in Member, and if constexpr keeps only the
// branch that fits it. A further type in Member would land in the last branch, the one for
// strings, and needs a branch of its own.
void ReadValue(R& record, const Member& member, const CXmlElement& element) {
    std::visit(
        [&](auto pointer) {
            using T = std::remove_reference_t<decltype(record.*pointer)>;
            if constexpr (std::is_same_v<T, bool>) {
                std::wstring text;
                // An element without text leaves the flag at its old value rather than turning it
                // off.
                if (element.GetElementText(text)) {
                    qzsys::txtutil::try_parse_wcs_to_bool(text, record.*pointer);
                }
            } else if constexpr (std::is_same_v<T, int32_t>) {
                bizxml::get_int32_from_xmlnode(&element, record.*pointer, 10);
            } else {
                bizxml::get_wstring_from_xmlnode(&element, record.*pointer);
            }
        },
        member);
}

std::wstring TextOf(const CXmlElement& element) {
    std::wstring text;
    element.GetElementText(text);
    return text;
}

// The main presence in a child's name: the number after "CustomerPresence", or
// (for any other name) its last three characters.
bool PresenceOfName(std::wstring_view name, int& presence) {
    // CustomerPresence850 gives 850 through the prefix, and Busy850 gives the same through its
    // last three characters.
    const std::wstring prefix = kCustomerPresence;
    std::wstring digits;
    if (name.compare(0, prefix.size(), prefix) == 0) {
        digits = name.substr(prefix.size());
    } else {
        // Short names are used whole: below three characters, size() - 3 would wrap around in
        // unsigned arithmetic and substr would throw.
        digits = name.size() > 3 ? name.substr(name.size() - 3) : name;
    }
    return qzsys::txtutil::try_parse_wcs_to_int(digits, presence);
}

// Replaces a list as a whole: the old entries go first, so an empty list element empties the list.
// The caller must have checked IsList, since a name other than the first two is read as
// CustomerPresences.
void ReadLists(R& record, const CXmlElement& element, bool oldForm) {
    const std::wstring_view name = element.Value();
    if (name == kMoodPhrases) {
        record.GetMoodPhrases().clear();
        for (auto* child = element.FirstChild(kString); child;
             child = child->NextSibling(kString)) {
            if (const CXmlElement* phrase = child->ToElement())
                record.GetMoodPhrases().push_back(TextOf(*phrase));
        }
    } else if (name == kAutoReplies) {
        auto& replies = record.GetAutoReplies();
        replies.clear();
        // Slots are looked up by number rather than in document order, so a gap keeps its place:
        // with only string0 and string3 present the list becomes text, empty, empty, text, empty.
        // A string5 would be ignored.
        for (int i = 0; i < kAutoReplyCount; ++i) {
            const CXmlNode* child = element.FirstChild(kString + qzsys::txtutil::int_to_wcs(i));
            replies.push_back(child && child->ToElement() ? TextOf(*child->ToElement())
                                                          : std::wstring());
        }
    } else {
        auto& presences = record.GetCustomerPresences();
        presences.clear();
        for (auto* child = element.FirstChild(); child; child = child->NextSibling()) {
            const CXmlElement* item = child->ToElement();
            if (!item) continue;
            // The old layout accepts only names with the CustomerPresence prefix; the flat one
            // also takes other names that end in a number.
            if (oldForm && item->Value().compare(0, std::size(kCustomerPresence) - 1,
                                                 kCustomerPresence) != 0) {
                continue;
            }
            int main = 0;
            if (!PresenceOfName(item->Value(), main)) continue;
            CPresence presence;
            presence.SetMainPresence(main);
            presence.SetDescription(TextOf(*item));
            presences.push_back(presence);
        }
    }
}

// These names hold child elements instead of a single value and are not in FindKey's table, so
// ReadChild has to test for them first.
bool IsList(std::wstring_view name) {
    return name == kMoodPhrases || name == kAutoReplies || name == kCustomerPresences;
}

// Reusing an element that is already there lets a document be written again without duplicate
// nodes. A new element is handed to the parent through LinkEndChild and not freed here.
CXmlElement* FindOrAppend(CXmlNode* parent, const wchar_t* name) {
    if (CXmlNode* found = parent->FirstChild(name)) {
        if (CXmlElement* element = found->ToElement()) return element;
    }
    return parent->LinkEndChild(new CXmlElement(name))->ToElement();
}

// Gives an empty version while the record has none from the service, whatever GetVersion would
// return.
std::wstring RawVersion(const CBizVersion& record) {
    return record.GetHasServerVersion() ? record.GetVersion() : std::wstring();
}

}  // namespace

// The gate for both layouts. Lists count as per-user settings and are dropped when forUser is
// false. A plain setting must pass its scope check before ReadValue touches the record: SavePath,
// for example, is taken from the local file but not from USER_CONFIG_SERVICE. Unknown names are
// passed over, so a document with extra settings still loads.
void CUserConfigurationXml::ReadChild(R& record, const CXmlElement& child, bool forUser,
                                      EUserConfigSource source, bool oldForm) {
    const std::wstring_view name = child.Value();
    if (IsList(name)) {
        if (forUser) ReadLists(record, child, oldForm);
        return;
    }
    const TKey* key = FindKey(name);
    if (key == nullptr) return;
    if (key->scope == KEY_PER_USER && !forUser) return;
    if (key->scope == KEY_LOCAL_PATH && source == USER_CONFIG_SERVICE) return;
    ReadValue(record, key->member, child);
}

// Reads the flat layout, where the settings are direct children of the element. True means only
// that there was an element, not that a setting was recognised.
bool CUserConfigurationXml::LoadNewUserConfigFromXml(R& record, const CXmlElement* element,
                                                     bool forUser, EUserConfigSource source) {
    if (element == nullptr) return false;
    for (auto* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (const CXmlElement* item = child->ToElement())
            ReadChild(record, *item, forUser, source, false);
    }
    std::wstring version;
    // An empty version does not replace the one the record already has.
    if (element->GetAttribute(L"version", version) && !version.empty()) record.SetVersion(version);
    return true;
}

// Reads the old layout. It is refused without a user id, even for settings whose scope is
// KEY_ANYONE, while a root without server-config is success with nothing read.
bool CUserConfigurationXml::LoadUserConfigFromXml(R& record, const CXmlNode* parent, bool forUser,
                                                  EUserConfigSource source) {
    const CXmlNode* root = parent ? parent->FirstChild(kRootName) : nullptr;
    if (root == nullptr || !root->ToElement() || !forUser) return false;
    const CXmlNode* found = root->FirstChild(L"server-config");
    const CXmlElement* config = found ? found->ToElement() : nullptr;
    if (config == nullptr) return true;
    std::wstring version;
    config->GetAttribute(L"version", version);
    record.SetVersion(version);
    // Elements with these names are containers, opened one level deep; others are settings
    // themselves. So EnterToSend inside ConversationSetting and SaveMessage directly under
    // server-config both reach ReadChild as the setting's own element.
    static const wchar_t* const kGroups[] = {L"ConversationSetting", L"MainWindowSetting",
                                             L"SensorSetting", L"TipWindowSetting"};
    for (auto* child = config->FirstChild(); child; child = child->NextSibling()) {
        const CXmlElement* item = child->ToElement();
        if (!item) continue;
        bool group = false;
        for (const wchar_t* name : kGroups) group = group || item->Value() == name;
        if (!group) {
            ReadChild(record, *item, forUser, source, true);
            continue;
        }
        for (auto* inner = item->FirstChild(); inner; inner = inner->NextSibling()) {
            if (const CXmlElement* setting = inner->ToElement())
                ReadChild(record, *setting, forUser, source, true);
        }
    }
    return true;
}

// Writes the local form, the settings plus the version attribute. UpdateRemoteUserConfig finds the
// root made here through FindOrAppend and fills it, so no second root appears.
void CUserConfigurationXml::UpdateUserConfig(const R& record, CXmlNode* document) {
    FindOrAppend(document, kRootName)->SetAttribute(L"version", RawVersion(record));
    UpdateRemoteUserConfig(record, document);
}

// Used alone for uploads and through UpdateUserConfig for the local file. The names must match
// those in FindKey and ReadLists, otherwise a written setting is not read back.
void CUserConfigurationXml::UpdateRemoteUserConfig(const R& record, CXmlNode* document) {
    using namespace bizxml;
    CXmlElement* root = FindOrAppend(document, kRootName);
    update_xmlnode_bool(root, L"ShowLatestMessages", record.GetShowLatestMessages());
    update_xmlnode_bool(root, L"AutoReplyEnabled", record.GetAutoReplyEnabled());
    update_xmlnode_bool(root, L"MessageToSMS", record.GetMessageToSMS());
    update_xmlnode_int(root, L"AutoReplyIndex", record.GetAutoReplyIndex());
    update_xmlnode_bool(root, L"LongSMSSetting", record.GetLongSMSSetting());
    update_xmlnode_bool(root, L"AwayOnIdle", record.GetAwayOnIdle());
    update_xmlnode_int(root, L"AwayOnIdleMinutes", record.GetAwayOnIdleMinutes());
    update_xmlnode_bool(root, L"AwayOnScreenSaver", record.GetAwayOnScreenSaver());
    update_xmlnode_bool(root, L"BusyOnFullScreen", record.GetBusyOnFullScreen());

    CXmlElement* phrases = FindOrAppend(root, kMoodPhrases);
    // In a document that already had the list, the old phrases would otherwise stay in front of
    // the new ones.
    phrases->Clear();
    for (const auto& phrase : record.GetMoodPhrases()) {
        phrases->LinkEndChild(new CXmlElement(kString))->ToElement()->SetElementText(phrase);
    }
    CXmlElement* replies = FindOrAppend(root, kAutoReplies);
    replies->Clear();
    int index = 0;
    for (const auto& reply : record.GetAutoReplies()) {
        // Numbering starts at 0 to match the lookups in ReadLists, which keeps each reply in its
        // slot on the way back.
        auto* item = new CXmlElement(kString + qzsys::txtutil::int_to_wcs(index++));
        replies->LinkEndChild(item);
        item->SetElementText(reply, true);
    }
    CXmlElement* presences = FindOrAppend(root, kCustomerPresences);
    presences->Clear();
    for (const auto& presence : record.GetCustomerPresences()) {
        // The main presence travels in the element name, 600 becoming CustomerPresence600, and
        // PresenceOfName takes it out again.
        auto* item = new CXmlElement(kCustomerPresence +
                                     qzsys::txtutil::int_to_wcs(presence.GetMainPresence()));
        presences->LinkEndChild(item);
        item->SetElementText(presence.GetDescription(), true);
    }

    update_xmlnode_bool(root, L"SaveMessage", record.GetSaveMessage());
    update_xmlnode_bool(root, L"WeatherDefault", record.GetWeatherUseDefault());
    update_xmlnode_int(root, L"CityID", record.GetCityID());
    update_xmlnode_wstring(root, L"weather-region", record.GetWeatherRegion());
}

// Decides whether a change has to go to the service; when this is false and the update is not
// forced, AsyncUpdateUserConfig applies it locally at once. A setting not compared here, such as
// WindowLastX, does not cause an upload by itself.
bool CUserConfigurationXml::NeedUpdateServer(const R& a, const R& b) {
    if (a.GetWeatherRegion() != b.GetWeatherRegion()) return true;
// Each use returns from NeedUpdateServer at the first difference. The argument is pasted after
// Get, so it must be the getter's name, which need not equal the XML name.
#define TALVEX_DIFFERS(name) \
    if (a.Get##name() != b.Get##name()) return true;
    TALVEX_DIFFERS(ShowLatestMessages)
    TALVEX_DIFFERS(ShowTimestampEveryMsg)
    TALVEX_DIFFERS(EnterToSend)
    TALVEX_DIFFERS(AutoReplyEnabled)
    TALVEX_DIFFERS(MessageToSMS)
    TALVEX_DIFFERS(AutoReplyIndex)
    TALVEX_DIFFERS(LongSMSSetting)
    TALVEX_DIFFERS(DOVRELSetting)
    TALVEX_DIFFERS(GroupDisplayMode)
    TALVEX_DIFFERS(GroupByMode)
    TALVEX_DIFFERS(DisplayMode)
    TALVEX_DIFFERS(ShowOnlineContactOnly)
    TALVEX_DIFFERS(ShowMoreDetails)
    TALVEX_DIFFERS(AwayOnIdle)
    TALVEX_DIFFERS(AwayOnIdleMinutes)
    TALVEX_DIFFERS(AwayOnScreenSaver)
    TALVEX_DIFFERS(OfflineOnIdle)
    TALVEX_DIFFERS(OfflineOnIdleHours)
    TALVEX_DIFFERS(BusyOnFullScreen)
    TALVEX_DIFFERS(OnlineNotify)
    TALVEX_DIFFERS(NoOnlineNotifyWhenBusy)
    TALVEX_DIFFERS(NewMessageNotify)
    TALVEX_DIFFERS(NoMessageNotifyWhenBusy)
#undef TALVEX_DIFFERS
    if (a.GetMoodPhrases().size() != b.GetMoodPhrases().size() ||
        a.GetDirectSmsRecConfig() != b.GetDirectSmsRecConfig() ||
        a.GetAutoReplies().size() != b.GetAutoReplies().size() ||
        a.GetCustomerPresences().size() != b.GetCustomerPresences().size()) {
        return true;
    }
    if (a.GetMoodPhrases() != b.GetMoodPhrases() || a.GetAutoReplies() != b.GetAutoReplies()) {
        return true;
    }
    // Advancing p beside the loop stays in bounds only because the sizes were found equal above.
    // Entries are compared in pairs, so the same presences in another order count as a change.
    auto p = b.GetCustomerPresences().begin();
    for (const auto& presence : a.GetCustomerPresences()) {
        if (presence.GetMainPresence() != p->GetMainPresence() ||
            presence.GetDescription() != p->GetDescription()) {
            return true;
        }
        ++p;
    }
    return false;
}

// Turns the text into UTF-8, compresses it with gzip and encodes that as base64, so the result can
// stand as element text. Gives an empty string if compression fails.
std::wstring CUserConfigurationXml::EncodeCustomConfig(const std::wstring& documentText) {
    std::string frame;
    qzsys::zip::CZlibStream zlib;
    if (!zlib.CompressGZip(qzsys::txtutil::convert_wcs_to_utf8(documentText), frame)) return {};
    return qzsys::txtutil::convert_to_base64_wcs(frame);
}

// Undoes EncodeCustomConfig as far as the UTF-8 bytes; LoadUserConfig converts those to wide text.
bool CUserConfigurationXml::DecodeCustomConfig(const std::wstring& text, std::string& utf8) {
    utf8.clear();
    const std::string frame = qzsys::txtutil::convert_from_base64_wcs(text);
    qzsys::zip::CZlibStream zlib;
    return zlib.DecompressGZip(frame, utf8);
}

// Puts three children under args/userinfo, in this order: configs with the weather region, an
// empty config, and custom-config. WriteEndElement closes the element opened last, so moving one
// call changes the nesting.
std::wstring CUserConfigurationXml::BuildUploadBody(const std::wstring& weatherRegion,
                                                    const std::wstring& customConfig) {
    std::wstring body;
    qzsys::xml::CXmlTextWriter writer(&body);
    writer.WriteStartElement(L"args");
    writer.WriteStartElement(L"userinfo");
    writer.WriteStartElement(L"configs");
    writer.WriteStartElement(L"config");
    writer.WriteAttributeString(L"name", L"weather-region");
    writer.WriteString(weatherRegion);
    writer.WriteEndElement();
    writer.WriteEndElement();  // configs
    writer.WriteStartElement(L"config");
    writer.WriteEndElement();
    writer.WriteStartElement(L"custom-config");
    writer.WriteAttributeString(L"type", L"PC");
    // Written raw, which fits base64 because its alphabet has no character that XML reserves;
    // other text would have to be escaped by the caller.
    writer.WriteRawText(customConfig.c_str());
    writer.WriteEndElement();
    writer.WriteEndElement();  // userinfo
    writer.WriteEndElement();  // args
    return body;
}

}  // namespace qzbiz
