/*
 * Loads the system emoticons and the grouped custom ones from XML files in one folder and finds
 * them again by id, by shortcut or inside a message text. The constructor fills the lists and
 * maps, and the lookups and ParseString only read them. Custom emoticons live in one vector per
 * group, and the id and shortcut maps hold a group and an index into it; system emoticons are
 * shared records reached through two maps. ParseString cuts a text into pieces with the key lists
 * gathered while loading. Bad entries are reported through diagnose and skipped, and loading goes
 * on with the next one.
 */
#include "Classes/ChatWindow/ImFaceManager.h"

#include <QFile>
#include <QXmlStreamReader>

#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"

namespace {

// Changes only A to Z and keeps the length, so an index found in the lowered copy is valid in the
// unchanged text too. ParseString relies on this when it cuts pieces.
std::wstring asciiLower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    return s;
}

void diagnose(const char* text, int line, const char* function) {
    IMLogHandler::getLogHandler()->myShowAlert(__FILE__, line, function, text);
}

}  // namespace

// The id is encoded because it lands inside a quoted attribute, where a raw ampersand would make
// the XML ill-formed.
std::wstring ImCollectionModal::directImageToXML(const std::wstring& id) {
    return L"<OBJECT TYPE=\"IMG\" ID=\"" + CStringHelper::HtmlEncode(id) + L"\">[图片]</OBJECT>";
}

void ImCustomEmotion::InitCustomEmotion(const std::wstring& shortcut, const std::wstring& name,
                                        const std::wstring& id) {
    faceShortcut = shortcut;
    faceName = name;
    faceID = id;
}

std::wstring ImCustomEmotion::ToXml() const {
    // Shortcuts such as "<3" must not break the body the peer parses.
    return L"<OBJECT TYPE=\"CE\" NAME=\"" + CStringHelper::HtmlEncode(faceName) + L"\" ID=\"" +
           CStringHelper::HtmlEncode(faceID) + L"\">" + CStringHelper::HtmlEncode(faceShortcut) +
           L"</OBJECT>";
}

ImCustomEmotion ImCustomEmotion::copy() const {
    ImCustomEmotion c;
    c.faceName = faceName;
    c.faceDescription = faceDescription;
    c.faceImage = faceImage;
    c.imageName = imageName;
    c.faceShortcut = faceShortcut;
    c.faceID = faceID;
    c.m_expireTime = m_expireTime;
    c.m_groupID = m_groupID;
    return c;
}

// The manager is built on the first call, which therefore reads the emoticon files; later calls
// return the same object. The folder is a Qt resource path.
ImFaceManager& ImFaceManager::sharedInstance() {
    static ImFaceManager manager(QStringLiteral(":/emoticons"));
    return manager;
}

ImFaceManager::ImFaceManager(const QString& folder) : m_folder(folder) { initializeEmoticons(); }

void ImFaceManager::initializeEmoticons() {
    InitializeSystemEmoticons();
    // Groups have to be in place before the next step, which refuses an emoticon whose group id is
    // not in m_talvexEmoticonGroups.
    InitializeTalvexEmoticonGroups();
    InitializeTalvexEmoticons();
}

// Calls element once for each child start tag that follows the root's start tag, with the
// attributes as a map. False means that the file could not be opened.
bool ImFaceManager::LoadXMLFile(
    const QString& name, const QString& type, const char* root,
    const std::function<void(const std::map<QString, QString>&)>& element,
    const char* child) const {
    QFile file(m_folder + "/" + name + "." + type);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QXmlStreamReader xml(&file);
    bool started = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        // Tag names are lowered before they are compared, so root and child must be passed in
        // lower case. Attribute names keep their case, so the callbacks have to ask for them
        // exactly as the file writes them.
        const QString n = xml.name().toString().toLower();
        if (n == QLatin1String(root)) {
            started = true;
        } else if (started && n == QLatin1String(child)) {
            std::map<QString, QString> attributes;
            for (const auto& a : xml.attributes())
                attributes[a.name().toString()] = a.value().toString();
            element(attributes);
        }
    }
    // A file broken half-way keeps what was read before the fault.
    return true;
}

bool ImFaceManager::hasResource(const std::wstring& name, const char* type) const {
    return QFile::exists(m_folder + "/" + ApplicationUtility::fromWide(name) + "." + type);
}

// Each face entry gives one shared record, entered under its name and under each of its
// space-separated patterns: ":) :-)" makes two shortcuts that lead to the same emoticon.
void ImFaceManager::InitializeSystemEmoticons() {
    const bool found = LoadXMLFile(
        "emoticons", "xml", "impsconfiguration",
        [this](const std::map<QString, QString>& a) {
            const auto name = a.find("name"), patterns = a.find("patterns");
            if (name == a.end() || patterns == a.end()) {
                diagnose("error!", __LINE__, __func__);
                return;
            }
            // The split returns at least one piece even for an empty string, so first() below is
            // valid. Two spaces in a row give an empty key, which BinaryBestMatch skips.
            const QStringList pieces = patterns->second.split(' ');  // empty pieces kept
            auto record = std::make_shared<ImCustomEmotion>();
            record->faceName = ApplicationUtility::toWide(name->second);
            // Type 0 makes picture() build the file name from faceName instead of faceID.
            record->emoticonType = 0;
            record->faceShortcut = ApplicationUtility::toWide(pieces.first());
            const auto desc = a.find("desc");
            if (desc != a.end()) record->faceDescription = ApplicationUtility::toWide(desc->second);
            record->faceID = record->faceName;
            m_systemEmoticonByID[record->faceName] = record;
            for (const QString& p : pieces) {
                m_systemEmoticonsByShortCut[ApplicationUtility::toWide(p)] = record;
                m_systemEmoticonsKeys.push_back(ApplicationUtility::toWide(p));
            }
        },
        "face");
    if (!found) diagnose("error", __LINE__, __func__);
}

// The order of the accepted entries is the group index that GetTalvexEmoticons takes. An entry
// without id, name or preset flag is reported and dropped.
void ImFaceManager::InitializeTalvexEmoticonGroups() {
    const bool found = LoadXMLFile(
        "_group", "dat", "groups",
        [this](const std::map<QString, QString>& a) {
            const auto id = a.find("id"), name = a.find("name"),
                       preset = a.find("EmoticonGroupPreSet");
            if (id == a.end()) return diagnose("emoticon group error1", __LINE__, __func__);
            if (name == a.end()) return diagnose("emoticon group error2", __LINE__, __func__);
            if (preset == a.end()) return diagnose("emoticon group error3", __LINE__, __func__);
            m_talvexEmoticonGroups.push_back({ApplicationUtility::toWide(id->second),
                                              ApplicationUtility::toWide(name->second),
                                              preset->second == QLatin1String("1"), 1});
        },
        "group");
    if (!found) diagnose("error", __LINE__, __func__);
}

// An entry is kept only if it has an id, its .gif and .thumb files both exist and its group is
// known. These checks come before the maps are touched, so a refused entry leaves no id or
// shortcut behind.
void ImFaceManager::InitializeTalvexEmoticons() {
    const bool found = LoadXMLFile(
        "_map", "dat", "customemotions",
        [this](const std::map<QString, QString>& a) {
            const auto get = [&a](const char* key) {
                const auto it = a.find(key);
                return it == a.end() ? std::wstring() : ApplicationUtility::toWide(it->second);
            };
            ImCustomEmotion e;
            e.InitCustomEmotion(get("shortcut"), get("name"), get("id"));
            if (e.faceID.empty()) return diagnose("Emoticon error!", __LINE__, __func__);
            e.m_groupID = get("groupid");
            if (!hasResource(e.faceID, "gif") || !hasResource(e.faceID, "thumb"))
                return diagnose("文件不存在，删除表情", __LINE__, __func__);
            bool grouped = false;
            for (const auto& g : m_talvexEmoticonGroups) grouped = grouped || g.m_id == e.m_groupID;
            if (!grouped) return diagnose("Emoticon error!", __LINE__, __func__);
            e.faceImage.load(m_folder + "/" + ApplicationUtility::fromWide(e.faceID) + ".thumb",
                             "PNG");
            e.imageName = e.faceID;
            auto& array = m_talvexEmoticons[e.m_groupID];
            // Group and index are stored instead of a pointer, since push_back may move the
            // vector's elements. The index is taken before the push, so the third emoticon of a
            // group gets 2. With a repeated id or shortcut the map leads to the later entry, while
            // both stay in their vectors.
            const std::pair<std::wstring, size_t> at{e.m_groupID, array.size()};
            m_talvexEmoticonsById[e.faceID] = at;
            m_talvexEmoticonsByShortcut[e.faceShortcut] = at;
            m_customEmoticonsKeys.push_back(e.faceShortcut);
            array.push_back(std::move(e));
        },
        "object");
    if (!found) diagnose("error", __LINE__, __func__);
}

// Tries the id in looser and looser forms: as given, up to its first dot, the last 32 characters
// of that, and finally as the name of a system emoticon. If none fits, it reports and returns
// null. The result points into the manager's own storage, so the caller must not delete it.
const ImCustomEmotion* ImFaceManager::GetTalvexEmoticonByID(const std::wstring& id) const {
    const auto custom = [this](const std::wstring& key) -> const ImCustomEmotion* {
        const auto it = m_talvexEmoticonsById.find(key);
        return it == m_talvexEmoticonsById.end()
                   ? nullptr
                   : &m_talvexEmoticons.at(it->second.first)[it->second.second];
    };
    if (const auto* e = custom(id)) return e;
    const std::wstring base = id.substr(0, id.find(L'.'));
    if (const auto* e = custom(base)) return e;
    // Allows for a prefix in front of a 32-character id: a base of 40 characters is tried again
    // without its first 8.
    if (base.size() > 32)
        if (const auto* e = custom(base.substr(base.size() - 32))) return e;
    // The name without its path extension: the part before the last dot of the last component.
    std::wstring plain = id;
    const auto dot = plain.rfind(L'.'), slash = plain.rfind(L'/');
    // Only a dot behind the last slash counts, and not one at the very start: "smile.gif" becomes
    // "smile", while "dir.x/smile" and ".gif" stay whole.
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) && dot > 0)
        plain.resize(dot);
    const auto it = m_systemEmoticonByID.find(plain);
    if (it != m_systemEmoticonByID.end()) return it->second.get();
    diagnose("error emoticon!", __LINE__, __func__);
    return nullptr;
}

// ParseString dereferences the result without a check. That holds because each key in
// m_customEmoticonsKeys is entered in the shortcut map at the same time.
const ImCustomEmotion* ImFaceManager::GetTalvexEmoticonByShortcut(
    const std::wstring& shortcut) const {
    const auto it = m_talvexEmoticonsByShortcut.find(shortcut);
    if (it == m_talvexEmoticonsByShortcut.end()) {
        diagnose("error", __LINE__, __func__);
        return nullptr;
    }
    return &m_talvexEmoticons.at(it->second.first)[it->second.second];
}

// Null stands for an index out of range and for a group without emoticons, so a caller gets either
// a vector with entries or null.
const std::vector<ImCustomEmotion>* ImFaceManager::GetTalvexEmoticons(int groupIndex) const {
    if (groupIndex < 0 || groupIndex >= static_cast<int>(m_talvexEmoticonGroups.size())) {
        diagnose("group error!", __LINE__, __func__);
        return nullptr;
    }
    const auto it = m_talvexEmoticons.find(m_talvexEmoticonGroups[groupIndex].m_id);
    if (it == m_talvexEmoticons.end() || it->second.empty()) {
        diagnose("group error!", __LINE__, __func__);
        return nullptr;
    }
    return &it->second;
}

// A linear scan in which a later match replaces an earlier one, so when two keys match at the same
// place the one loaded last is returned. The result points into keys.
const std::wstring* ImFaceManager::BinaryBestMatch(const std::vector<std::wstring>& keys,
                                                   const std::wstring& lower, size_t at) {
    const std::wstring* best = nullptr;
    for (const auto& k : keys)
        if (!k.empty() && lower.compare(at, k.size(), k) == 0 && at + k.size() <= lower.size())
            best = &k;
    return best;
}

// Walks the text once and tries the keys at each position, system before custom, so a key found in
// both sets gives the system emoticon. With kParseText the stretches between hits come out as text
// pieces, without it they are dropped. "hi :)" with the system key ":)" gives the text "hi " and
// one emoticon.
ParseResults ImFaceManager::ParseString(const std::wstring& text, int parseType) const {
    ParseResults out;
    if (text.empty()) return out;
    // Links are never recognised here: the views find addresses themselves.
    const std::wstring lower = asciiLower(text);
    const bool withText = parseType & kParseText;
    size_t from = 0;
    for (size_t at = 0; at < text.size();) {
        const std::wstring* hit = nullptr;
        EParseResultType kind = kParseSystem;
        if (parseType & kParseSystem) hit = BinaryBestMatch(m_systemEmoticonsKeys, lower, at);
        if (!hit && (parseType & kParseCustom)) {
            hit = BinaryBestMatch(m_customEmoticonsKeys, lower, at);
            kind = kParseCustom;
        }
        if (!hit) {
            ++at;
            continue;
        }
        // from marks the end of the last emoticon. For two emoticons side by side at equals from,
        // and no empty text piece is put between them.
        if (withText && at > from) {
            auto piece = std::make_shared<CParseResult>();
            piece->text = text.substr(from, at - from);
            out.push_back(piece);
        }
        auto piece = std::make_shared<CParseResult>();
        piece->type = kind;
        // The piece owns a copy, so a caller may change it without touching the manager's records.
        piece->emoticon = std::make_unique<ImCustomEmotion>(
            kind == kParseSystem ? *m_systemEmoticonsByShortCut.at(*hit)
                                 : *GetTalvexEmoticonByShortcut(*hit));
        out.push_back(piece);
        // Jumps past the whole key so that its inner characters are not matched again. A hit has
        // at least one character, so the loop moves forward.
        at += hit->size();
        from = at;
    }
    if (withText && from < text.size()) {
        auto piece = std::make_shared<CParseResult>();
        piece->text = text.substr(from);
        out.push_back(piece);
    }
    return out;
}

QImage ImFaceManager::picture(const ImCustomEmotion& e) const {
    const std::wstring& base = e.emoticonType == 0 ? e.faceName : e.faceID;
    QImage image;
    image.load(m_folder + "/" + ApplicationUtility::fromWide(base) + ".gif", "PNG");
    return image;
}
