// The user configuration as XML: the settings document that the per-user
// settings file holds, the older form that earlier clients stored, the
// custom-config text that travels to and from the service, and the upload
// body. Pure functions over the record and XML trees; main thread.
//
// Contract:
// - The document's root is "UserConfiguration" (attribute "version"); each
//   setting is a child element named by its key. Readers apply the keys they
//   meet in document order, ignore other elements and keep a setting whose
//   element is missing or has no text.
// - The per-user families (conversation, lists, main window, sensor, tip
//   window) are read only for a current user with an id (forUser).
// - Settings that name a path on this machine ("SavePath",
//   "ConversationBackgroundImage") are never taken from the service's copy:
//   the service does not choose where files go. The local file still sets them.
// - A custom presence child "CustomerPresence<n>" is read with the whole
//   number n, so -1 and 0 come back as written.
#pragma once

#include <string>

#include "qzbiz/core/UserConfiguration.h"

namespace qzsys::xml {
class CXmlElement;
class CXmlNode;
}  // namespace qzsys::xml

namespace qzbiz {

// Where a settings document came from.
enum EUserConfigSource {
    USER_CONFIG_LOCAL = 0,    // the per-user settings file
    USER_CONFIG_SERVICE = 1,  // the service's copy
};

class CUserConfigurationXml {
public:
    using CXmlElement = qzsys::xml::CXmlElement;
    using CXmlNode = qzsys::xml::CXmlNode;

    static constexpr wchar_t kRootName[] = L"UserConfiguration";

    // The new form: reads the children of `element`. False for no element.
    static bool LoadNewUserConfigFromXml(CUserConfiguration& record, const CXmlElement* element,
                                         bool forUser, EUserConfigSource source);
    // The old form, given the parent of "UserConfiguration": false when that
    // element is missing or there is no current user id; true when it holds no
    // "server-config".
    static bool LoadUserConfigFromXml(CUserConfiguration& record, const CXmlNode* parent,
                                      bool forUser, EUserConfigSource source);

    // Finds or appends "UserConfiguration" under `document`, sets its version
    // and writes the record's keys.
    static void UpdateUserConfig(const CUserConfiguration& record, CXmlNode* document);
    // Finds or appends "UserConfiguration" and writes the sixteen keys the
    // core keeps, the three lists emptied and refilled.
    static void UpdateRemoteUserConfig(const CUserConfiguration& record, CXmlNode* document);

    // Whether `changed` differs from `held` in a setting the service keeps.
    static bool NeedUpdateServer(const CUserConfiguration& changed, const CUserConfiguration& held);

    // Document text -> UTF-8 -> gzip-style frame -> Base64; empty on failure.
    static std::wstring EncodeCustomConfig(const std::wstring& documentText);
    // The reverse, to UTF-8 bytes; false for text that does not decode whole.
    static bool DecodeCustomConfig(const std::wstring& text, std::string& utf8);

    // The body of the upload request: args / userinfo / configs (the weather
    // region), an empty config and the custom-config text.
    static std::wstring BuildUploadBody(const std::wstring& weatherRegion,
                                        const std::wstring& customConfig);

private:
    struct TKey;
    // The keyed settings by element name; null for other names.
    static const TKey* FindKey(std::wstring_view name);
    static void ReadChild(CUserConfiguration& record, const CXmlElement& child, bool forUser,
                          EUserConfigSource source, bool oldForm);
};

}  // namespace qzbiz
