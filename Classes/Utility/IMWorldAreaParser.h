// The table of countries, provinces and cities behind the area codes of a profile, read from
// the resource "WorldContryInfo" (an XML document of `Country`, `Province` and `City`
// elements with `Code` and `Name` attributes, generated at build time from Debian's
// iso-codes). One instance for the process; filled once at start-up and only read after.
// Main thread.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class IMWorldAreaParser {
public:
    static IMWorldAreaParser* getWorldAreaParser();
    IMWorldAreaParser(const IMWorldAreaParser&) = delete;
    IMWorldAreaParser& operator=(const IMWorldAreaParser&) = delete;

    // Parses the file into the tables (a second file adds to them). A missing or malformed
    // file leaves what was read before it; answers whether the whole file was read.
    bool initializeParserWithFilePath(const QString& path);
    // Loads the compiled-in table unless something is loaded already.
    void initializeDefault();
    void clear();

    // Codes in document order; an entry without a code is a null text. The province and
    // city lists are empty when there are none, or when the only entry has no code (how the
    // table writes "this country has no provinces").
    QStringList getAllNationCodes() const { return m_nationCodes; }
    QStringList getProvinceCodesByNationCode(const QString& nation) const;
    // A null province code looks up the cities of the province written without a code.
    QStringList getCityCodesByNationCode(const QString& nation, const QString& province) const;

    // Names, or a null text when the table has none.
    QString getNationNameByNationCode(const QString& nation) const;
    QString getProvinceNameByNationCode(const QString& nation, const QString& province) const;
    QString getCityNameByNationCode(const QString& nation, const QString& province,
                                    const QString& city) const;

    // The names of the three codes joined by four spaces, each only when present and not
    // empty (the province only with a nation, the city only with a nation); empty when
    // nothing is known. Both profile windows show a region this way.
    QString regionText(const QString& nation, const QString& province, const QString& city) const;

private:
    struct DataNode {
        QStringList codeArray;  // keys, the missing code as the marker
        QHash<QString, QString> nameDict;
    };
    IMWorldAreaParser() = default;
    static QStringList visibleCodes(const DataNode* node);
    static QString visibleName(const DataNode* node, const QString& code);
    const DataNode* cities(const QString& nation, const QString& province) const;

    QStringList m_nationCodes;
    QHash<QString, QString> m_nations;
    QHash<QString, DataNode> m_provinces;
    QHash<QString, QHash<QString, DataNode>> m_cities;
};
