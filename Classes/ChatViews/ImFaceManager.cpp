/*
 * Loads the system and custom emoticons from three XML files in one folder and finds them again by
 * id, by shortcut or inside running text. The constructor does all the loading; the lookups after
 * it are const and hand out pointers into the manager's own records, which stay valid as long as
 * the manager does. System records are shared between their maps, while custom ones live in one
 * vector per group and are referred to by group id and index. Two shortcut indexes, built last,
 * serve the text scan on which ParseString rests. Entries that cannot be used are reported through
 * diagnose and skipped.
 */
#include "Classes/ChatViews/ImFaceManager.h"

#include <QFile>
#include <QXmlStreamReader>

#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"

namespace {

// The callers pass their own line and function, as __LINE__ and __func__ here would name this
// helper. Inside the loading lambdas __func__ is "operator()", so there the line tells the places
// apart.
void diagnose(const char* text, int line, const char* function) {
    IMLogHandler::getLogHandler()->myShowAlert(__FILE__, line, function, text);
}

}  // namespace

// Only the id comes from outside, so only it is escaped; the label is fixed text.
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

ImFaceManager& ImFaceManager::sharedInstance() {
    // Made at the first call, which therefore bears the whole loading; the ":/" prefix means the
    // files come from the Qt resources built into the program.
    static ImFaceManager manager(QStringLiteral(":/emoticons"));
    return manager;
}

ImFaceManager::ImFaceManager(const QString& folder) : m_folder(folder) { initializeEmoticons(); }

void ImFaceManager::initializeEmoticons() {
    // The order matters: a custom emoticon is accepted only if its group is already known, and the
    // indexes keep pointers into the vectors, which a later push_back could leave dangling.
    InitializeSystemEmoticons();
    InitializeTalvexEmoticonGroups();
    InitializeTalvexEmoticons();
    buildShortcutIndexes();
}

// keys and records run in parallel, and a bucket, chosen by the key's first character, holds
// positions in both. Empty keys are refused: they have no first character, and a match of length 0
// would keep ForEachPiece from advancing.
void ImFaceManager::ShortcutIndex::add(const std::wstring& key, const ImCustomEmotion* record) {
    if (key.empty() || !record) return;
    const QString k = ApplicationUtility::fromWide(key);
    const auto at = static_cast<uint32_t>(keys.size());
    keys.push_back(k);
    records.push_back(record);
    const char16_t first = k.at(0).unicode();
    if (first < 128)
        ascii[first].push_back(at);
    else
        other[first].push_back(at);
}

// Returns the position in keys of a shortcut that starts exactly at that place, or -1. The place
// must lie inside the text. Only ASCII capitals of the text are folded, and keys are compared as
// stored, so the text ":P" finds the key ":p".
int ImFaceManager::ShortcutIndex::match(QStringView text, qsizetype at) const {
    const auto lower = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
    const char16_t first = lower(text[at].unicode());
    const std::vector<uint32_t>* candidates = nullptr;
    if (first < 128) {
        candidates = &ascii[first];
    } else {
        const auto it = other.constFind(first);
        if (it == other.constEnd()) return -1;
        candidates = &*it;
    }
    int best = -1;
    for (const uint32_t i : *candidates) {
        const QString& k = keys[i];
        // Keeps the comparison below from reading past the end of the text.
        if (k.size() > text.size() - at) continue;
        // Starts at 1 because the choice of bucket has already matched the first character.
        qsizetype j = 1;
        while (j < k.size() && lower(text[at + j].unicode()) == k[j].unicode()) ++j;
        // The search goes on after a hit, so the last added of the fitting keys wins, whatever its
        // length: with ":)" added before ":))", the text ":))" gives the second.
        if (j == k.size()) best = static_cast<int>(i);
    }
    return best;
}

// Goes through the key lists, not the maps, to keep the order of loading, which decides between
// fitting keys. A shortcut used twice is in the list twice, but both entries get the record loaded
// last, since the map kept only that one.
void ImFaceManager::buildShortcutIndexes() {
    // The records are final here: the maps and arrays are never changed after loading.
    for (const auto& key : m_systemEmoticonsKeys) {
        const auto it = m_systemEmoticonsByShortCut.find(key);
        m_systemIndex.add(key,
                          it == m_systemEmoticonsByShortCut.end() ? nullptr : it->second.get());
    }
    for (const auto& key : m_customEmoticonsKeys) {
        const auto it = m_talvexEmoticonsByShortcut.find(key);
        m_customIndex.add(key, it == m_talvexEmoticonsByShortcut.end()
                                   ? nullptr
                                   : &m_talvexEmoticons.at(it->second.first)[it->second.second]);
    }
}

// Calls element with the attributes of each child element that comes after the root's start, at
// whatever depth. Element names are lowered before comparing, so root and child must be given in
// lower case; attribute names keep their case. False means only that the file could not be opened.
bool ImFaceManager::LoadXMLFile(
    const QString& name, const QString& type, const char* root,
    const std::function<void(const std::map<QString, QString>&)>& element,
    const char* child) const {
    QFile file(m_folder + "/" + name + "." + type);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QXmlStreamReader xml(&file);
    bool started = false;
    // atEnd is also true after a parse error, so a malformed file ends the loop.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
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

void ImFaceManager::InitializeSystemEmoticons() {
    const bool found = LoadXMLFile(
        "emoticons", "xml", "impsconfiguration",
        [this](const std::map<QString, QString>& a) {
            const auto name = a.find("name"), patterns = a.find("patterns");
            if (name == a.end() || patterns == a.end()) {
                diagnose("error!", __LINE__, __func__);
                return;
            }
            // The list has at least one piece even for an empty string, so first() below is valid.
            // Patterns ":) :-)" give ":)" as the record's shortcut and both as keys; an empty
            // piece from a double space is dropped later by the index.
            const QStringList pieces = patterns->second.split(' ');  // empty pieces kept
            auto record = std::make_shared<ImCustomEmotion>();
            record->faceName = ApplicationUtility::toWide(name->second);
            // Type 0 marks a system emoticon: ParseString takes the piece's type from it, and
            // picture() then goes by faceName instead of faceID.
            record->emoticonType = 0;
            record->faceShortcut = ApplicationUtility::toWide(pieces.first());
            const auto desc = a.find("desc");
            if (desc != a.end()) record->faceDescription = ApplicationUtility::toWide(desc->second);
            record->faceID = record->faceName;
            m_systemEmoticonByID[record->faceName] = record;
            for (const QString& p : pieces) {
                // All patterns of a face share one record; a pattern that an earlier face had
                // already now leads to this one.
                m_systemEmoticonsByShortCut[ApplicationUtility::toWide(p)] = record;
                m_systemEmoticonsKeys.push_back(ApplicationUtility::toWide(p));
            }
        },
        "face");
    if (!found) diagnose("error", __LINE__, __func__);
}

void ImFaceManager::InitializeTalvexEmoticonGroups() {
    const bool found = LoadXMLFile(
        "_group", "dat", "groups",
        [this](const std::map<QString, QString>& a) {
            const auto id = a.find("id"), name = a.find("name"),
                       preset = a.find("EmoticonGroupPreSet");
            if (id == a.end()) return diagnose("emoticon group error1", __LINE__, __func__);
            if (name == a.end()) return diagnose("emoticon group error2", __LINE__, __func__);
            if (preset == a.end()) return diagnose("emoticon group error3", __LINE__, __func__);
            // The order in the file becomes the group index that GetTalvexEmoticons takes, so the
            // first usable group is the one the picker shows.
            m_talvexEmoticonGroups.push_back({ApplicationUtility::toWide(id->second),
                                              ApplicationUtility::toWide(name->second),
                                              preset->second == QLatin1String("1"), 1});
        },
        "group");
    if (!found) diagnose("error", __LINE__, __func__);
}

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
            // Both files are required: the thumbnail is loaded just below, the "gif" one only when
            // picture() is asked for it.
            if (!hasResource(e.faceID, "gif") || !hasResource(e.faceID, "thumb"))
                return diagnose("文件不存在，删除表情", __LINE__, __func__);
            bool grouped = false;
            for (const auto& g : m_talvexEmoticonGroups) grouped = grouped || g.m_id == e.m_groupID;
            if (!grouped) return diagnose("Emoticon error!", __LINE__, __func__);
            // The format is named because the extension ".thumb" tells nothing about it. A failed
            // load leaves a null image and the record is still kept.
            e.faceImage.load(m_folder + "/" + ApplicationUtility::fromWide(e.faceID) + ".thumb",
                             "PNG");
            e.imageName = e.faceID;
            auto& array = m_talvexEmoticons[e.m_groupID];
            // The size before the push is the index the record will get. An index is stored, not a
            // pointer, because the vector may move its elements as it grows.
            const std::pair<std::wstring, size_t> at{e.m_groupID, array.size()};
            // A repeated id or shortcut now leads to this record; the earlier one stays in its
            // group's array.
            m_talvexEmoticonsById[e.faceID] = at;
            m_talvexEmoticonsByShortcut[e.faceShortcut] = at;
            m_customEmoticonsKeys.push_back(e.faceShortcut);
            // Has to come last, since the move empties the strings used above.
            array.push_back(std::move(e));
        },
        "object");
    if (!found) diagnose("error", __LINE__, __func__);
}

// Tries ever looser readings of the id: as given, up to its first dot, the last 32 characters of
// that, and at last as a system name without its extension. Custom emoticons therefore win over
// system ones. "smile.gif" is looked up as "smile.gif", then as "smile" among the custom ones,
// then as "smile" among the system ones. Null, with a diagnosis, when all fail.
const ImCustomEmotion* ImFaceManager::GetTalvexEmoticonByID(const std::wstring& id) const {
    const auto custom = [this](const std::wstring& key) -> const ImCustomEmotion* {
        const auto it = m_talvexEmoticonsById.find(key);
        return it == m_talvexEmoticonsById.end()
                   ? nullptr
                   : &m_talvexEmoticons.at(it->second.first)[it->second.second];
    };
    if (const auto* e = custom(id)) return e;
    // Without a dot, find gives npos and the whole id is taken.
    const std::wstring base = id.substr(0, id.find(L'.'));
    if (const auto* e = custom(base)) return e;
    if (base.size() > 32)
        if (const auto* e = custom(base.substr(base.size() - 32))) return e;
    // The name without its path extension: the part before the last dot of the last component.
    std::wstring plain = id;
    const auto dot = plain.rfind(L'.'), slash = plain.rfind(L'/');
    // A dot in a folder name is no extension, and a leading dot is kept so that ".gif" does not
    // become empty. Unlike base this cuts at the last dot: "a.b.gif" gives "a.b" here but "a"
    // there.
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) && dot > 0)
        plain.resize(dot);
    const auto it = m_systemEmoticonByID.find(plain);
    if (it != m_systemEmoticonByID.end()) return it->second.get();
    diagnose("error emoticon!", __LINE__, __func__);
    return nullptr;
}

const ImCustomEmotion* ImFaceManager::GetTalvexEmoticonByShortcut(
    const std::wstring& shortcut) const {
    // An exact lookup among the custom emoticons only, with no folding of capitals as in the text
    // scan.
    const auto it = m_talvexEmoticonsByShortcut.find(shortcut);
    if (it == m_talvexEmoticonsByShortcut.end()) {
        diagnose("error", __LINE__, __func__);
        return nullptr;
    }
    return &m_talvexEmoticons.at(it->second.first)[it->second.second];
}

const std::vector<ImCustomEmotion>* ImFaceManager::GetTalvexEmoticons(int groupIndex) const {
    if (groupIndex < 0 || groupIndex >= static_cast<int>(m_talvexEmoticonGroups.size())) {
        diagnose("group error!", __LINE__, __func__);
        return nullptr;
    }
    const auto it = m_talvexEmoticons.find(m_talvexEmoticonGroups[groupIndex].m_id);
    // A group that no emoticon was loaded for has no array at all, so it gives null just like an
    // index out of range.
    if (it == m_talvexEmoticons.end() || it->second.empty()) {
        diagnose("group error!", __LINE__, __func__);
        return nullptr;
    }
    return &it->second;
}

// Calls piece from left to right, with the record for a shortcut and with null for the text
// between. For "a:)b" with text and system wanted and ":)" known, the calls are "a", ":)" and "b".
// Without kParseText only the shortcuts are reported. The views point into the caller's text, so a
// callback that keeps them must copy.
void ImFaceManager::ForEachPiece(QStringView text, int parseType, const PieceFn& piece) const {
    // Links are never recognised here: the views find addresses themselves.
    const bool withText = parseType & kParseText;
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size();) {
        const ShortcutIndex* family = &m_systemIndex;
        int hit = (parseType & kParseSystem) ? m_systemIndex.match(text, at) : -1;
        // Custom shortcuts are tried only where no system one fits, so a system shortcut hides a
        // custom one that starts at the same place, even a longer one.
        if (hit < 0 && (parseType & kParseCustom)) {
            family = &m_customIndex;
            hit = m_customIndex.match(text, at);
        }
        if (hit < 0) {
            ++at;
            continue;
        }
        if (withText && at > from) piece(text.mid(from, at - from), nullptr);
        const qsizetype length = family->keys[hit].size();
        piece(text.mid(at, length), family->records[hit]);
        at += length;
        // from marks the start of the text not yet reported; moving it past the shortcut keeps
        // that out of the next run.
        from = at;
    }
    if (withText && from < text.size()) piece(text.mid(from), nullptr);
}

ParseResults ImFaceManager::ParseString(const std::wstring& text, int parseType) const {
    ParseResults out;
    if (text.empty()) return out;
    // Has to outlive the scan, whose pieces are views into it.
    const QString t = ApplicationUtility::fromWide(text);
    ForEachPiece(t, parseType, [&](QStringView run, const ImCustomEmotion* e) {
        auto piece = std::make_shared<CParseResult>();
        if (e) {
            piece->type = e->emoticonType == 0 ? kParseSystem : kParseCustom;
            // Each piece owns a copy of the record, so the results do not depend on the manager's
            // storage.
            piece->emoticon = std::make_unique<ImCustomEmotion>(*e);
        } else {
            piece->text = ApplicationUtility::toWide(run.toString());
        }
        out.push_back(std::move(piece));
    });
    return out;
}

// Reads the file at every call and keeps nothing; a file that cannot be loaded gives a null image.
QImage ImFaceManager::picture(const ImCustomEmotion& e) const {
    const std::wstring& base = e.emoticonType == 0 ? e.faceName : e.faceID;
    QImage image;
    image.load(m_folder + "/" + ApplicationUtility::fromWide(base) + ".gif", "PNG");
    return image;
}
