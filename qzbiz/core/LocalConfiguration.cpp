/*
 * Parses the base text, lays the fixed document over it, then walks the children of the settings
 * section once and hands each element to the branch matching its name. Most branches expand from
 * the same macro table that declares the members, so a key added there is read here too. A member
 * whose element is absent keeps the value it had before the call.
 */
#include "qzbiz/core/LocalConfiguration.h"

#include "qzbiz/core/BizXml.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlException;
using qzsys::xml::CXmlNode;

void CLocalConfiguration::Load(const std::wstring& baseText, const std::wstring& fixedText) {
    ClientLogger::BizInfo(L"Config", L"开始加载本地Local配置", L"");

    // An empty base is an empty document: the fixed file still applies. A
    // document that fails to parse counts as not there at all.
    CXmlDocument document;
    bool baseRead = true;
    try {
        if (!baseText.empty()) document.LoadXml(baseText);
    } catch (const CXmlException&) {
        document.Clear();
        // Skips the merge as well: the root lookup then finds nothing and the fixed text has no
        // effect either.
        baseRead = false;
    }
    if (baseRead && !fixedText.empty()) {
        try {
            CXmlDocument fixed;
            fixed.LoadXml(fixedText);
            merge_xml(&document, &fixed);
        } catch (const CXmlException&) {
        }
    }

    const CXmlNode* root = bizxml::first_child_element(&document, L"ImpsConfiguration");
    if (root == nullptr) return;

    const CXmlNode* settings = bizxml::first_child_element(root, L"AppSettings");
    bool navigatorSeen = false;
    // Without a settings section the loop runs zero times and only the closing log line follows.
    for (const CXmlNode* node = settings != nullptr ? settings->FirstChild() : nullptr;
         node != nullptr; node = node->NextSibling()) {
        const qzsys::xml::CXmlElement* element = node->ToElement();
        if (element == nullptr) continue;
        const std::wstring_view key = element->Value();
        if (key == L"NavigatorUrl") {
            bizxml::get_wstring_from_xmlnode(element, m_NavigatorUrl);
            // Either order ends with no candidate: one read earlier is erased here, one met later
            // is skipped through navigatorSeen.
            m_NavigatorUriCandidateIP.clear();
            navigatorSeen = true;
            continue;
        }
        if (key == L"NavigatorUriCandidateIP") {
            if (!navigatorSeen)
                bizxml::get_wstring_from_xmlnode(element, m_NavigatorUriCandidateIP);
            continue;
        }
#define TALVEX_TEXT(name, value)                             \
    if (key == L"" #name) {                                  \
        bizxml::get_wstring_from_xmlnode(element, m_##name); \
        continue;                                            \
    }
#define TALVEX_FLAG(name, value)                          \
    if (key == L"" #name) {                               \
        bizxml::get_bool_from_xmlnode(element, m_##name); \
        continue;                                         \
    }
// The base comes from the table: "10" gives 16 for ShareContentType but 10 for
// HTKeepAliveInterval.
#define TALVEX_NUMBER(name, value, base)                         \
    if (key == L"" #name) {                                      \
        bizxml::get_int32_from_xmlnode(element, m_##name, base); \
        continue;                                                \
    }
        // The table also expands branches for the two navigation keys, but the continues above
        // keep them from being reached.
        TALVEX_LOCAL_SETTINGS(TALVEX_TEXT, TALVEX_FLAG, TALVEX_NUMBER)
#undef TALVEX_TEXT
#undef TALVEX_FLAG
#undef TALVEX_NUMBER
    }

    ClientLogger::BizInfo(L"Config", L"加载本地Local配置完成", L"");
}

}  // namespace qzbiz
