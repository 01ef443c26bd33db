/*
 * Reads an XML list of countries, provinces and cities into hash tables and answers lookups of
 * codes and names from them. Provinces are kept per country, and cities per country and province.
 * Inside the tables a missing code or name is a marker text, while callers pass and receive a null
 * text; the small helpers at the top and the two visible functions translate between them. A table
 * must be loaded before the lookups find anything; until then they answer empty.
 */
#include "Classes/Utility/IMWorldAreaParser.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {
// Stands for a missing `Code` or `Name`: a noncharacter, which no XML document can hold, so
// it never meets a real code (an empty attribute stays an empty text).
const QString kNullMarker = QString(QChar(0xFFFF));

QString attribute(const QXmlStreamAttributes& attributes, const char* name) {
    const QString key = QString::fromLatin1(name);
    return attributes.hasAttribute(key) ? attributes.value(key).toString() : kNullMarker;
}

QString key(const QString& code) { return code.isNull() ? kNullMarker : code; }

// Codes on the wire may come in lower case ("CN.bj.10"); the table's are ISO 3166's, upper.
template <typename Map>
auto find(const Map& map, const QString& code) {
    // The code is tried as given and then in upper case, so "cn" misses and then finds "CN". A
    // null code is looked up once, as the marker. The caller compares the result with the end of
    // the same map.
    auto it = map.constFind(key(code));
    if (it == map.cend() && !code.isNull()) it = map.constFind(code.toUpper());
    return it;
}
QString shown(const QString& text) { return text == kNullMarker ? QString() : text; }
}  // namespace

IMWorldAreaParser* IMWorldAreaParser::getWorldAreaParser() {
    static IMWorldAreaParser parser;
    return &parser;
}

void IMWorldAreaParser::clear() {
    m_nationCodes.clear();
    m_nations.clear();
    m_provinces.clear();
    m_cities.clear();
}

// The list of nation codes tells whether anything is loaded: after clear(), or a load that met no
// country, the next call reads the resource again.
void IMWorldAreaParser::initializeDefault() {
    if (m_nationCodes.isEmpty())
        initializeParserWithFilePath(QStringLiteral(":/WorldContryInfo.xml"));
}

// A `Country` CN, `Province` BJ and `City` 10 in turn leave BJ in the provinces of CN and 10 in
// the cities of CN and BJ. A file that cannot be opened leaves the tables untouched.
bool IMWorldAreaParser::initializeParserWithFilePath(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QXmlStreamReader xml(&file);
    // A `Province` belongs to the last `Country` before it and a `City` to the last
    // `Province`, nested or not, even one of an earlier country.
    QString country, provinceCountry, province;
    bool hasCountry = false, hasProvince = false;
    // atEnd() also turns true on a parse error, so malformed input ends the loop with the earlier
    // entries kept; hasError() then decides the answer.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QString code = attribute(xml.attributes(), "Code");
        const QString name = attribute(xml.attributes(), "Name");
        const auto element = xml.name();
        if (element == QLatin1String("Country")) {
            country = code;
            hasCountry = true;
            // The hashes have no order of their own, so lists beside them keep the document's.
            m_nationCodes.append(code);
            m_nations.insert(code, name);
            m_provinces[code] = DataNode{};
        } else if (element == QLatin1String("Province") && hasCountry) {
            DataNode& provinces = m_provinces[country];
            provinces.codeArray.append(code);
            provinces.nameDict.insert(code, name);
            m_cities[country][code] = DataNode{};
            // The province's country is remembered apart from the latest one: for country A,
            // province P, country B, city C, the city is stored under A and P.
            provinceCountry = country;
            province = code;
            hasProvince = true;
        } else if (element == QLatin1String("City") && hasProvince) {
            DataNode& cities = m_cities[provinceCountry][province];
            cities.codeArray.append(code);
            cities.nameDict.insert(code, name);
        }
    }
    return !xml.hasError();
}

// A lone marker counts as no entries, but among others it is kept as a null text: marker and BJ
// give a null text and BJ. A null node gives an empty list.
QStringList IMWorldAreaParser::visibleCodes(const DataNode* node) {
    if (!node || node->codeArray.isEmpty()) return {};
    if (node->codeArray.size() == 1 && node->codeArray.first() == kNullMarker) return {};
    QStringList codes;
    for (const QString& code : node->codeArray)
        codes.append(code == kNullMarker ? QString() : code);
    return codes;
}

QString IMWorldAreaParser::visibleName(const DataNode* node, const QString& code) {
    // Where the list of codes is shown as empty no name is given either, so a single entry without
    // a code stays hidden even if it has a name.
    if (visibleCodes(node).isEmpty()) return {};
    const auto it = find(node->nameDict, code);
    return it == node->nameDict.cend() ? QString() : shown(*it);
}

// The pointer leads into the table itself and holds only until the tables are next changed by a
// load or clear(). Null means that the nation or the province is unknown.
const IMWorldAreaParser::DataNode* IMWorldAreaParser::cities(const QString& nation,
                                                             const QString& province) const {
    const auto country = find(m_cities, nation);
    if (country == m_cities.cend()) return nullptr;
    const auto node = find(*country, province);
    return node == country->cend() ? nullptr : &*node;
}

QStringList IMWorldAreaParser::getProvinceCodesByNationCode(const QString& nation) const {
    const auto node = find(m_provinces, nation);
    return visibleCodes(node == m_provinces.cend() ? nullptr : &*node);
}

QStringList IMWorldAreaParser::getCityCodesByNationCode(const QString& nation,
                                                        const QString& province) const {
    return visibleCodes(cities(nation, province));
}

QString IMWorldAreaParser::getNationNameByNationCode(const QString& nation) const {
    const auto it = find(m_nations, nation);
    return it == m_nations.cend() ? QString() : shown(*it);
}

QString IMWorldAreaParser::getProvinceNameByNationCode(const QString& nation,
                                                       const QString& province) const {
    const auto node = find(m_provinces, nation);
    return visibleName(node == m_provinces.cend() ? nullptr : &*node, province);
}

QString IMWorldAreaParser::getCityNameByNationCode(const QString& nation, const QString& province,
                                                   const QString& city) const {
    return visibleName(cities(nation, province), city);
}

// Names North, Hill and Town give the three joined by four spaces. A name not found is skipped
// with its gap, so the text never starts with spaces or holds a double gap.
QString IMWorldAreaParser::regionText(const QString& nation, const QString& province,
                                      const QString& city) const {
    QString text;
    auto append = [&text](const QString& name) {
        if (name.isEmpty()) return;
        if (!text.isEmpty()) text += QStringLiteral("    ");
        text += name;
    };
    // An empty nation ends here, so a null one is never looked up as the marker.
    if (nation.isEmpty()) return text;
    append(getNationNameByNationCode(nation));
    if (!province.isEmpty()) append(getProvinceNameByNationCode(nation, province));
    // An empty but not null province would be searched as an empty key. It is passed as null
    // instead, which finds the cities of the province without a code, as for a country that has
    // cities but no provinces.
    if (!city.isEmpty())
        append(getCityNameByNationCode(nation, province.isEmpty() ? QString() : province, city));
    return text;
}
