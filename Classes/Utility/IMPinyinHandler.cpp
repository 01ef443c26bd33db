#include "Classes/Utility/IMPinyinHandler.h"

#include "Classes/Utility/IMPropertyList.h"

IMPinyinHandler* IMPinyinHandler::getPinyinHandler() {
    static IMPinyinHandler* handler = [] {
        auto* h = new IMPinyinHandler;
        h->initializeHandler();
        return h;
    }();
    return handler;
}

void IMPinyinHandler::initializeHandler() {
    if (m_loaded) return;
    loadFromFile(QStringLiteral(":/PinyinDict.plist"));
}

void IMPinyinHandler::loadFromFile(const QString& path) {
    m_loaded = true;
    m_dictionary.clear();
    const QVariantMap map = IMPropertyList::Read(path).toMap();
    m_dictionary.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it)
        m_dictionary.insert(it.key(), it.value().toString());
}

void IMPinyinHandler::setDictionary(QHash<QString, QString> dictionary) {
    m_loaded = true;
    m_dictionary = std::move(dictionary);
}

QString IMPinyinHandler::getPinyinWithWord(const QString& word) const {
    auto it = m_dictionary.find(word);
    return it == m_dictionary.end() ? QString("") : it.value();
}

namespace qzutil {
std::wstring look_up_pinyin(wchar_t) { return std::wstring(); }
}  // namespace qzutil
