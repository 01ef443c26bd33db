#include "Classes/Utility/IMPinyinHandler.h"

#include <QFile>
#include <cstring>

#include "Classes/Utility/IMPropertyList.h"

namespace {

// The dictionary as the build writes it: <plist><dict> then <key>…</key><string>…</string>
// pairs and nothing else, no entity in any text. Read straight from the bytes, which is an order
// of magnitude faster than the general property-list reader (the dictionary is loaded inside
// the sign-in). False for anything else, which the general reader then takes.
bool readPlainDictionary(const QByteArray& bytes, QHash<QString, QString>& out) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    auto skipSpace = [&] {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    };
    auto take = [&](const char* literal) {
        const std::size_t n = std::strlen(literal);
        if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, literal, n) != 0) return false;
        p += n;
        return true;
    };
    // The text up to the next '<', which must open `closing`.
    auto text = [&](const char* closing, QString& value) {
        const char* start = p;
        while (p != end && *p != '<') {
            if (*p == '&') return false;
            ++p;
        }
        if (p == start) return false;
        value = QString::fromUtf8(start, static_cast<qsizetype>(p - start));
        return take(closing);
    };
    const qsizetype at = bytes.indexOf("<plist");
    if (at < 0) return false;
    p += at;
    p = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
    if (!p) return false;
    ++p;
    skipSpace();
    if (!take("<dict>")) return false;
    QHash<QString, QString> read;
    read.reserve(bytes.size() / 40);
    QString key, value;
    for (;;) {
        skipSpace();
        if (take("</dict>")) break;
        if (!take("<key>") || !text("</key>", key)) return false;
        skipSpace();
        if (!take("<string>") || !text("</string>", value)) return false;
        read.insert(key, value);
    }
    skipSpace();
    if (!take("</plist>")) return false;
    skipSpace();
    if (p != end) return false;
    out = std::move(read);
    return true;
}

}  // namespace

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
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && readPlainDictionary(file.readAll(), m_dictionary)) return;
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
