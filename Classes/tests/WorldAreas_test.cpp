// The area table: its reading rules on small documents, and the generated table from
// iso-codes checked against the iso-codes JSON files themselves.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Classes/Utility/IMWorldAreaParser.h"

namespace {

// Feeds small XML documents to the area parser through temporary files and compares its lookups
// with expected codes, names and joined region texts; a last test compares the built-in table with
// the system's JSON lists. The parser is a single object shared by the tests, so each test clears
// it before filling it, and the fixture puts the default table back afterwards. Lookups go by
// nation code, then province code, then city code.
QString U(const char* s) { return QString::fromUtf8(s); }

class WorldAreaTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Without this, areas from the test's own document would stay in the shared parser for
        // whatever runs next.
        parser()->clear();
        parser()->initializeDefault();
    }
    static IMWorldAreaParser* parser() { return IMWorldAreaParser::getWorldAreaParser(); }
    // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not
    // the calling test.
    void load(const char* xml) {
        parser()->clear();
        const QString path = dir.filePath("areas.xml");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
        // Closing flushes the buffered bytes, so the parser, which opens the file by its path,
        // finds the whole document.
        f.close();
        parser()->initializeParserWithFilePath(path);
    }
    QTemporaryDir dir;
};

TEST_F(WorldAreaTest, ReadingRulesOfTheDocument) {
    load(R"(<Location>
      <Country Code="X" Name="Ex"><Province><City Code="c1" Name="One"/><City Code="c2" Name="Two"/></Province></Country>
      <Country Code="Y" Name="Why"><Province Code="p2" Name="P2"/><Province Code="p1" Name="P1"/></Country>
      <Country Code="Z" Name="Zed"/>
      <City Code="late" Name="Late"/>
      <Country Code="W"><Province Code="only" Name=""/></Country>
    </Location>)");
    EXPECT_EQ(parser()->getAllNationCodes(), QStringList({"X", "Y", "Z", "W"}));
    // A country without provinces: one province element without code.
    EXPECT_TRUE(parser()->getProvinceCodesByNationCode("X").isEmpty());
    // An empty province code addresses the province element that has no code, so its cities stay
    // reachable.
    EXPECT_EQ(parser()->getCityCodesByNationCode("X", QString()), QStringList({"c1", "c2"}));
    EXPECT_EQ(parser()->getCityNameByNationCode("X", QString(), "c2"), "Two");
    EXPECT_TRUE(parser()->getProvinceNameByNationCode("X", QString()).isNull());
    // Document order, not sorted.
    EXPECT_EQ(parser()->getProvinceCodesByNationCode("Y"), QStringList({"p2", "p1"}));
    EXPECT_EQ(parser()->getProvinceNameByNationCode("Y", "p1"), "P1");
    // A city after a country that has no province goes to the previous country's last one.
    EXPECT_EQ(parser()->getCityCodesByNationCode("Y", "p1"), QStringList({"late"}));
    // The late city comes after Z in the document, yet Z neither receives it nor gains a province
    // for it.
    EXPECT_TRUE(parser()->getCityCodesByNationCode("Z", QString()).isEmpty());
    // A missing name is none; codes not in the table are none.
    EXPECT_TRUE(parser()->getNationNameByNationCode("W").isNull());
    EXPECT_TRUE(parser()->getNationNameByNationCode("Q").isNull());
    // The city exists, but under p1; a wrong province code does not fall back to searching the
    // country's other provinces.
    EXPECT_TRUE(parser()->getCityNameByNationCode("Y", "p9", "late").isNull());
}

TEST_F(WorldAreaTest, RegionTextJoinsTheNamesThatExist) {
    load(R"(<Location><Country Code="CN" Name="中国"><Province Code="BJ" Name="北京市"/></Country>
      <Country Code="FR" Name="法国"><Province Code="ARA" Name="ARA"><City Code="01" Name="Ain"/></Province></Country>
      <Country Code="NP" Name="无省"><Province><City Code="k" Name="K"/></Province></Country></Location>)");
    // Names are joined by four spaces, and a level without a name adds no separator. For NP the
    // codeless province is matched but nameless, so K follows the country directly. An unknown
    // nation gives an empty text even when the other codes exist elsewhere.
    struct {
        const char *nation, *province, *city, *expected;
    } cases[] = {
        {"CN", "BJ", "", "中国    北京市"},
        {"CN", "bj", "10", "中国    北京市"},  // the wire's lower-case codes; no city level
        {"CN", "", "", "中国"},
        {"CN", "XX", "YY", "中国"},
        {"FR", "ARA", "01", "法国    ARA    Ain"},
        {"NP", "", "k", "无省    K"},  // a city without a province code
        {"", "BJ", "01", ""},
        {"QQ", "", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parser()->regionText(c.nation, c.province, c.city), U(c.expected))
            << c.nation << "/" << c.province << "/" << c.city;
}

TEST_F(WorldAreaTest, MissingOrBrokenFilesKeepWhatWasRead) {
    load(R"(<Location><Country Code="CN" Name="中国"/></Location>)");
    EXPECT_FALSE(parser()->initializeParserWithFilePath(dir.filePath("absent.xml")));
    QFile f(dir.filePath("broken.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text breaks off inside a province tag, after a complete country tag, so parsing fails
    // midway rather than at the start.
    f.write("<Location><Country Code=\"FR\" Name=\"x\"><Prov");
    f.close();
    EXPECT_FALSE(parser()->initializeParserWithFilePath(dir.filePath("broken.xml")));
    EXPECT_EQ(parser()->getNationNameByNationCode("CN"), U("中国"));
}

// Every country and first-level subdivision of iso-codes is in the compiled-in table.
TEST_F(WorldAreaTest, GeneratedTableHoldsIsoCodes) {
    parser()->clear();
    parser()->initializeDefault();
    QFile countries("/usr/share/iso-codes/json/iso_3166-1.json");
    QFile subdivisions("/usr/share/iso-codes/json/iso_3166-2.json");
    // The test needs the iso-codes JSON files installed at these paths and stops here without
    // them.
    ASSERT_TRUE(countries.open(QIODevice::ReadOnly) && subdivisions.open(QIODevice::ReadOnly));
    const QJsonArray c = QJsonDocument::fromJson(countries.readAll())["3166-1"].toArray();
    const QJsonArray s = QJsonDocument::fromJson(subdivisions.readAll())["3166-2"].toArray();
    // Equal counts rule out surplus countries; the loop below then looks for each listed one by
    // name.
    EXPECT_EQ(parser()->getAllNationCodes().size(), c.size());
    for (const auto& v : c)
        EXPECT_FALSE(
            parser()->getNationNameByNationCode(v.toObject()["alpha_2"].toString()).isEmpty());
    int firstLevel = 0;
    for (const auto& v : s) {
        // Entries with a parent are lower-level subdivisions, which are not looked up as
        // provinces.
        if (v.toObject().contains("parent")) continue;
        ++firstLevel;
        // A code such as CN-BJ splits into nation CN and province BJ, the two lookup keys.
        const QStringList code = v.toObject()["code"].toString().split('-');
        EXPECT_FALSE(parser()->getProvinceNameByNationCode(code[0], code[1]).isEmpty())
            << code.join('-').toStdString();
    }
    // Guards against an empty or misread list, with which the loop would pass without checking
    // anything.
    EXPECT_GT(firstLevel, 3000);
    EXPECT_EQ(parser()->regionText("CN", "BJ", ""), U("中国    北京市"));
    EXPECT_EQ(parser()->getProvinceCodesByNationCode("CN").size(), 34);
    // The city level is filled for some provinces only, so callers must accept an empty list.
    EXPECT_TRUE(parser()->getCityCodesByNationCode("CN", "GD").isEmpty());
    EXPECT_FALSE(parser()->getCityCodesByNationCode("FR", "ARA").isEmpty());
}

}  // namespace
