/*
 * Lays the sections of a navigation reply over a configuration object and writes the XML bodies
 * that ask for them. A reply enters at CNavConfiguration::LoadFromXml, which hands each known
 * child element to its section; the section takes its version first, then matches its own child
 * elements. Most sections expand a table from the header, so one row supplies the getter, the
 * member and the parsing test together. Values are stored as the elements are met, so document
 * order and the order of loads decide what stands. The request builders share two small writers
 * and do not touch a loaded configuration.
 */
#include "qzbiz/core/NavConfiguration.h"

#include <cwchar>

#include "qzbiz/core/BizXml.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using qzsys::xml::CXmlNode;

namespace {

// Element names of the tables are ASCII; a null item matches nothing.
bool Is(std::wstring_view name, const char* item) {
    // Table rows without an element name, such as DelPersonalInfo, reach this test; the loop below
    // would read through the null pointer.
    if (item == nullptr) return false;
    std::size_t i = 0;
    for (; item[i] != '\0'; ++i) {
        // The length is tested before the character is read, because a view shorter than the item
        // has nothing at index i.
        if (i >= name.size() || name[i] != static_cast<wchar_t>(item[i])) return false;
    }
    // A prefix is not a match: for `client-config` against "client" the loop passes all six
    // characters, but 6 is not 13. This keeps those two sections apart.
    return i == name.size();
}

// Only direct children are visited, and text and comments between them are skipped. A `return`
// inside the visitor ends the visit of that one element; the walk goes on with the next.
template <class Visit>
void ForEachChildElement(const CXmlElement& parent, Visit visit) {
    for (const CXmlNode* node = parent.FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (const CXmlElement* element = node->ToElement()) visit(*element);
    }
}

// Decides what version="" does: the first rule stores the empty text, the second keeps the version
// the section had. Without the attribute both keep it.
enum EVersionRule { VERSION_WHEN_PRESENT, VERSION_WHEN_NOT_EMPTY };

void ReadVersion(CBizVersion& section, const CXmlElement& element, EVersionRule rule) {
    std::wstring version;
    if (!element.GetAttribute(L"version", version)) return;
    if (rule == VERSION_WHEN_NOT_EMPTY && version.empty()) return;
    section.SetVersion(version);
}

// Leading blanks skipped, the leading decimal digits read; none give 0.
int32_t AttributeNumber(const std::wstring& text) {
    // "2048 KB" gives 2048, "-5" gives -5 and "KB" gives 0, so a 0 does not tell a real zero from
    // unreadable text.
    return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

}  // namespace

// Inside the visit of one item element `item` named `name`: stores its text in
// the member the table names and ends the visit. Serves every text table.
#define TALVEX_READ_TEXT(member, element, ...)               \
    if (Is(name, element)) {                                 \
        bizxml::get_wstring_from_xmlnode(&item, m_##member); \
        return;                                              \
    }

void CServersConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_NOT_EMPTY);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        // Expands to one `if` for each table row, each with its own `return`, so the first
        // matching row ends the visit and an unknown element falls through with no effect.
        TALVEX_NAV_SERVERS(TALVEX_READ_TEXT)
    });
}

void CServiceNoConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_NOT_EMPTY);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        TALVEX_NAV_SERVICE_NO(TALVEX_READ_TEXT)
    });
}

void CParametersConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_NOT_EMPTY);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        // Tested before the table because its values sit in nested elements, which a table row
        // cannot describe.
        if (Is(name, "score-config")) {
            // Walk from the first `level` over the sibling elements after it.
            for (const CXmlNode* node = bizxml::first_child_element(&item, L"level");
                 node != nullptr; node = node->NextSibling()) {
                const CXmlElement* level = node->ToElement();
                int value = 0;
                int score = 0;
                // Both attributes must be readable, or the element is passed over. The element
                // name is not tested again after the first `level`, and a comment between levels
                // does not end the walk.
                if (level != nullptr && level->GetAttributeInt(L"value", value) &&
                    level->GetAttributeInt(L"score", score)) {
                    // emplace does not overwrite: with level 3 stored at 100, a later level 3 with
                    // score 120 is dropped.
                    m_levelScore.emplace(value, score);
                }
            }
            return;
        }
#define TALVEX_NUMBER(member, element, value)              \
    if (Is(name, element)) {                               \
        bizxml::get_int32_from_xmlnode(&item, m_##member); \
        return;                                            \
    }
        TALVEX_NAV_PARAMETERS(TALVEX_NUMBER, TALVEX_READ_TEXT)
#undef TALVEX_NUMBER
    });
}

void CHintsConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_PRESENT);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        if (Is(name, "addbuddy-phrases")) {
            // The phrases are replaced as a whole, not added to. An `addbuddy-phrases` element
            // without children therefore leaves the list empty, while a reply without the element
            // keeps the old phrases.
            m_addbuddyPhrases.clear();
            ForEachChildElement(item, [this](const CXmlElement& phrase) {
                std::wstring text;
                if (bizxml::get_wstring_from_xmlnode(&phrase, text)) {
                    m_addbuddyPhrases.push_back(std::move(text));
                }
            });
            return;
        }
        TALVEX_NAV_HINTS(TALVEX_READ_TEXT)
    });
}

void CHttpApplicationsConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_PRESENT);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_READ_TEXT)
    });
}

#undef TALVEX_READ_TEXT

// Tests the key against each table row in turn. With SESSION_PARSER the key "get-pwd-url" is found
// but refused, with GLOBAL_PARSER it is stored. An empty value is stored like any other and clears
// the old text.
bool CClientConfig::SetItem(const std::wstring& key, const std::wstring& value, EParser parser) {
#define TALVEX_SET(member, element, session)                     \
    if (Is(key, element)) {                                      \
        if (!(session) && parser != GLOBAL_PARSER) return false; \
        m_##member = value;                                      \
        return true;                                             \
    }
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_SET)
#undef TALVEX_SET
    return false;
}

void CClientConfig::LoadFromXml(const CXmlElement& section, EParser parser) {
    ReadVersion(*this, section, VERSION_WHEN_PRESENT);
    // The items run from the first `item` over its sibling elements; the walk
    // ends at the first node that is not an element (a comment, say).
    for (const CXmlNode* node = bizxml::first_child_element(&section, L"item"); node != nullptr;
         node = node->NextSibling()) {
        const CXmlElement* item = node->ToElement();
        if (item == nullptr) break;
        const wchar_t* key = item->Attribute(L"key");
        const wchar_t* value = item->Attribute(L"value");
        // Both pointers are tested because a std::wstring must not be built from null. The result
        // of SetItem is dropped on purpose of the walk: a refused or unknown key does not stop the
        // items after it, and of two items with one key the later wins.
        if (key != nullptr && value != nullptr) SetItem(key, value, parser);
    }
}

void CClientConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_PRESENT);
    ForEachChildElement(section, [this](const CXmlElement& item) {
        const std::wstring_view name = item.Value();
        std::wstring size;
        if (Is(name, "compatible")) {
            bizxml::get_wstring_from_xmlnode(&item, m_compatible);
        } else if (Is(name, "date")) {
            bizxml::get_wstring_from_xmlnode(&item, m_date);
        } else if (Is(name, "install-uri")) {
            // Size and address are read independently, so an element without `size` can bring a
            // new address and leave the old size in place.
            if (item.GetAttribute(L"size", size)) m_installFileSize = AttributeNumber(size);
            bizxml::get_wstring_from_xmlnode(&item, m_installUri);
        } else if (Is(name, "pc-live-update")) {
            // The address is in an attribute here, not in the element's text as for the other two
            // addresses.
            item.GetAttribute(L"value", m_pcLiveUpdateUri);
        } else if (Is(name, "file-uri")) {
            if (item.GetAttribute(L"size", size)) m_fileSize = AttributeNumber(size);
            bizxml::get_wstring_from_xmlnode(&item, m_fileUri);
        }
    });
}

std::shared_ptr<CVipQuota> CExServiceConfiguration::GetVipQuotaById(int32_t id) const {
    for (const auto& quota : m_vipQuotas) {
        // Null entries are skipped before the id is read. The returned pointer shares ownership,
        // so the record lives on even if the list lets go of it.
        if (quota && quota->GetId() == id) return quota;
    }
    return nullptr;
}

void CExServiceConfiguration::LoadFromXml(const CXmlElement& section) {
    ReadVersion(*this, section, VERSION_WHEN_PRESENT);
}

void CNavConfiguration::LoadFromXml(const CXmlElement& config) {
    ForEachChildElement(config, [this](const CXmlElement& section) {
        const std::wstring_view name = section.Value();
        if (Is(name, "servers")) {
            m_servers.LoadFromXml(section);
        } else if (Is(name, "service-no")) {
            m_serviceNo.LoadFromXml(section);
        } else if (Is(name, "parameters")) {
            m_parameters.LoadFromXml(section);
        } else if (Is(name, "hints")) {
            m_hints.LoadFromXml(section);
        } else if (Is(name, "http-applications")) {
            m_httpApplications.LoadFromXml(section);
        } else if (Is(name, "client-config")) {
            // Navigation replies are read with the session's parser, so the keys marked false in
            // the table, such as "bind-mobile-url", are not taken from them.
            m_clientConfig.LoadFromXml(section, CClientConfig::SESSION_PARSER);
        } else if (Is(name, "client")) {
            m_client.LoadFromXml(section);
        } else if (Is(name, "services")) {
            m_services.LoadFromXml(section);
        }
    });
}

namespace {

// What the service is told about this client in every navigation request.
void WriteClientElement(qzsys::xml::CXmlTextWriter& writer) {
    writer.WriteStartElement(L"client");
    writer.WriteAttributeString(L"type", L"PC");
    writer.WriteAttributeString(L"version", L"4.0.0");
    writer.WriteAttributeString(L"platform", L"W6.0");
    writer.WriteEndElement();
}

// Version "0" asks for the whole section.
void WriteSectionRequest(qzsys::xml::CXmlTextWriter& writer, const wchar_t* section) {
    writer.WriteStartElement(section);
    writer.WriteAttributeString(L"version", L"0");
    writer.WriteEndElement();
}

}  // namespace

std::wstring BuildNavRequestBody(const TNavRequestUser& user) {
    std::wstring body;
    // The writer gets the address of `body`, which is declared first and so outlives it.
    qzsys::xml::CXmlTextWriter writer(&body);
    writer.WriteStartElement(L"config");
    writer.WriteStartElement(L"user");
    writer.WriteAttributeString(user.m_attribute, user.m_value);
    writer.WriteEndElement();
    WriteClientElement(writer);
    // `client` is not in this list: WriteClientElement has already written an element of that
    // name, with this client's own version instead of "0".
    for (const wchar_t* section : {L"servers", L"service-no", L"parameters", L"hints",
                                   L"http-applications", L"client-config", L"services"}) {
        WriteSectionRequest(writer, section);
    }
    // Closes `config`, the one element still open; `user`, `client` and each section were closed
    // where they were written.
    writer.WriteEndElement();
    return body;
}

std::wstring BuildNavClientConfigRequestBody() {
    std::wstring body;
    qzsys::xml::CXmlTextWriter writer(&body);
    writer.WriteStartElement(L"config");
    WriteClientElement(writer);
    WriteSectionRequest(writer, L"client-config");
    writer.WriteEndElement();
    return body;
}

}  // namespace qzbiz
