// The pinyin dictionary of the window side: Chinese characters (single UTF-16 units) to their
// reading, loaded once from the compiled-in resource "PinyinDict" (generated at build time
// from Debian's Unihan readings) and only read afterwards. Main thread.
#pragma once

#include <QHash>
#include <QString>
#include <string>

class IMPinyinHandler {
public:
    // The shared handler; the first call loads the dictionary.
    static IMPinyinHandler* getPinyinHandler();
    IMPinyinHandler(const IMPinyinHandler&) = delete;
    IMPinyinHandler& operator=(const IMPinyinHandler&) = delete;

    // Loads the resource when no dictionary is loaded yet; a missing resource leaves it empty.
    void initializeHandler();
    // The reading of the text, or the empty text when the dictionary has none.
    QString getPinyinWithWord(const QString& word) const;
    int dictionarySize() const { return static_cast<int>(m_dictionary.size()); }
    // Replaces the dictionary (tests, and a caller that ships its own list).
    void setDictionary(QHash<QString, QString> dictionary);
    void loadFromFile(const QString& path);

private:
    IMPinyinHandler() = default;
    QHash<QString, QString> m_dictionary;
    bool m_loaded = false;
};

namespace qzutil {
// No table stands behind the per-character lookup: it answers the empty text for every
// character (names get their pinyin through the dictionary above).
std::wstring look_up_pinyin(wchar_t character);
}  // namespace qzutil
