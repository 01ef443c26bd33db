// The emoticon manager: the process-wide store of the emoticons the chat windows show and
// send. System emoticons are typed shortcuts standing for a small picture ("emoticons.xml");
// custom emoticons are the picker's pictures, in groups ("_group.dat", "_map.dat"), each with a
// message picture "<id>.gif" and a thumbnail "<id>.thumb" among the resources. It cuts texts
// into plain text and emoticons for the message views and the history page.
//
// Contract: main thread only. The three definition files are read once, when the manager is
// made, from a resource folder (the application's ":/emoticons" for the shared instance); a
// missing file leaves its family empty. Records handed out belong to the manager; parse
// pieces own copies. Nothing here ever loads a picture from outside the resource folder.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringView>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ImCollectionModal {
    std::wstring faceName, faceDescription;
    QImage faceImage;  // a custom emoticon's thumbnail; its "name" is the id (imageName)
    std::wstring imageName;
    std::wstring faceShortcut, faceID, faceLastClickTime;
    int faceClicks = 0;
    int emoticonType = 1;  // 0 system, 1 custom
    const std::wstring& GetShortcut() const { return faceShortcut; }
    static std::wstring directImageToXML(const std::wstring& id);
};

struct ImCustomEmotion : ImCollectionModal {
    std::wstring m_expireTime, m_groupID;
    void InitCustomEmotion(const std::wstring& shortcut, const std::wstring& name,
                           const std::wstring& id);
    // The custom-emoticon object of the message markup, its values escaped for XML.
    std::wstring ToXml() const;
    const std::wstring& GetFileName() const { return faceID; }
    // A copy with every field but the kind, which takes the default.
    ImCustomEmotion copy() const;
};

struct ImEmoticonGroup {
    std::wstring m_id, m_name;
    bool m_isPreset = false;
    int m_curPage = 1;
};

enum EParseResultType { kParseText = 1, kParseSystem = 2, kParseCustom = 4, kParseLink = 8 };

struct CParseResult {
    EParseResultType type = kParseText;
    std::wstring text;                          // kinds 1 and 8
    std::unique_ptr<ImCustomEmotion> emoticon;  // kinds 2 and 4: an own copy
};
using ParseResults = std::vector<std::shared_ptr<CParseResult>>;

class ImFaceManager {
public:
    // The one manager of the process, over the application's resources.
    static ImFaceManager& sharedInstance();
    // A manager over another folder holding the definition files and pictures (tests).
    explicit ImFaceManager(const QString& folder);

    // By id, by "<id>.<ext>", by the last 32 characters of a longer base name, or a system
    // emoticon by its name without extension; nullptr when unknown.
    const ImCustomEmotion* GetTalvexEmoticonByID(const std::wstring& id) const;
    const ImCustomEmotion* GetTalvexEmoticonByShortcut(const std::wstring& shortcut) const;
    // The custom emoticons of the group at that index; nullptr outside the list or when empty.
    const std::vector<ImCustomEmotion>* GetTalvexEmoticons(int groupIndex) const;
    ParseResults ParseString(const std::wstring& text, int parseType) const;
    // The same cut without copies, in one pass over the text: `piece` gets each run of text
    // (emoticon null; only when parseType has kParseText) and each emoticon found (text: the
    // shortcut as typed), in order. The records belong to the manager.
    using PieceFn = std::function<void(QStringView text, const ImCustomEmotion* emoticon)>;
    void ForEachPiece(QStringView text, int parseType, const PieceFn& piece) const;

    // The emoticon's message picture ("<id>.gif", or "<name>.gif" for a system emoticon); a
    // null image when the resource is missing.
    QImage picture(const ImCustomEmotion& e) const;
    const std::vector<ImEmoticonGroup>& groups() const { return m_talvexEmoticonGroups; }
    const std::vector<std::wstring>& systemShortcuts() const { return m_systemEmoticonsKeys; }

private:
    void initializeEmoticons();
    void InitializeSystemEmoticons();
    void InitializeTalvexEmoticonGroups();
    void InitializeTalvexEmoticons();
    // Calls `element` with each element's lower-cased name and attributes once `root` started.
    bool LoadXMLFile(const QString& name, const QString& type, const char* root,
                     const std::function<void(const std::map<QString, QString>&)>& element,
                     const char* child) const;
    bool hasResource(const std::wstring& name, const char* type) const;
    // One family's shortcuts by their first UTF-16 unit, each with its record, in the order
    // of the definitions: at a position the last shortcut of that order that matches wins.
    struct ShortcutIndex {
        std::vector<QString> keys;
        std::vector<const ImCustomEmotion*> records;
        std::array<std::vector<uint32_t>, 128> ascii;
        QHash<char16_t, std::vector<uint32_t>> other;
        void add(const std::wstring& key, const ImCustomEmotion* record);
        // The index of the matching shortcut at `at` of the text (ASCII letters compared in
        // lower case), or -1.
        int match(QStringView text, qsizetype at) const;
    };
    void buildShortcutIndexes();

    QString m_folder;
    std::vector<std::wstring> m_customEmoticonsKeys, m_systemEmoticonsKeys;
    std::vector<ImEmoticonGroup> m_talvexEmoticonGroups;
    std::map<std::wstring, std::vector<ImCustomEmotion>> m_talvexEmoticons;  // group id ->
    std::map<std::wstring, std::pair<std::wstring, size_t>> m_talvexEmoticonsById,
        m_talvexEmoticonsByShortcut;  // -> (group id, index in its array)
    std::map<std::wstring, std::shared_ptr<ImCustomEmotion>> m_systemEmoticonByID,
        m_systemEmoticonsByShortCut;
    ShortcutIndex m_systemIndex, m_customIndex;
};
