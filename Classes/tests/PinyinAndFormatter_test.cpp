// Pinyin of names, the input formatter's edit check, GB 18030 cuts and grey images.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMContactSource.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMPinyinHandler.h"
#include "Classes/Utility/IMPropertyList.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

// Decodes a literal as UTF-8, so Chinese characters and emoji reach the code under test as UTF-16
// text; an emoji becomes two QChars, a surrogate pair.
QString U(const char* s) { return QString::fromUtf8(s); }

// Restores the generated dictionary after a test that replaced it.
class PinyinTest : public ::testing::Test {
protected:
    // The handler is one shared object for the whole process, so a small dictionary set here would
    // leak into later tests. TearDown runs even when an ASSERT ends the test early.
    void TearDown() override {
        IMPinyinHandler::getPinyinHandler()->loadFromFile(":/PinyinDict.plist");
    }
};

TEST_F(PinyinTest, NamesWithASmallDictionary) {
    // Only two characters are known, which leaves 四 as the missing one in the table below.
    IMPinyinHandler::getPinyinHandler()->setDictionary({{U("张"), "zhang"}, {U("三"), "san"}});
    struct {
        const char* name;
        const char* full;
        const char* initials;
    } cases[] = {
        {"张三a1", "zhangsana1", "zsa1"},
        {"张四", "zhang", "z"},  // a character missing from the dictionary adds nothing
        {"Ann", "Ann", "Ann"},
        {"三😀", "san😀", "s😀"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // For 张三a1 the full form joins zhang, san, a and 1, while the initials take z, s, a and 1.
        // Characters that are not looked up, such as letters, digits and the emoji, go unchanged
        // into both strings.
        QString full, initials;
        ApplicationUtility::buildPinYinWithName(U(c.name), &full, &initials);
        EXPECT_EQ(full, U(c.full)) << c.name;
        EXPECT_EQ(initials, U(c.initials)) << c.name;
    }
    // Either output may be left out: a null pointer for the full form must still let the initials
    // be filled.
    QString only;
    ApplicationUtility::buildPinYinWithName(U("张三"), nullptr, &only);
    EXPECT_EQ(only, "zs");
    // This lookup is expected to give nothing even for 张, which the dictionary set above does
    // contain.
    EXPECT_TRUE(qzutil::look_up_pinyin(L'张').empty());
    EXPECT_TRUE(qzutil::look_up_pinyin(L'a').empty());
}

// A buddy's shown name carries the pinyin of whichever name is shown, on one record whose names
// change from one answer to the next.
TEST_F(PinyinTest, TheShownNameHasThePinyinOfTheNameShown) {
    IMPinyinHandler::getPinyinHandler()->setDictionary({{U("张"), "zhang"}, {U("三"), "san"}});
    struct {
        const char *local, *nickname, *sid, *mobile;
        const char *full, *initials;
    } cases[] = {
        {"张三", "三x", "916", "138", "zhangsan", "zs"},
        {"", "三x", "916", "138", "sanx", "sx"},
        {"", "", "916", "138", "916", "916"},
        {"", "", "", "张138", "zhang138", "z138"},
        {"", "", "", "", "", ""},
        {"Ann", "", "916", "", "Ann", "Ann"},
    };
    // The same object takes every row, so pinyin left over from the row before would show up as a
    // mismatch. The rows step through the order of choice: local name, nickname, sid, then mobile
    // number, and at last nothing at all.
    IMBuddyInfo b;
    for (const auto& c : cases) {
        TBuddyCatalog record;
        record.localName = U(c.local);
        record.nickname = U(c.nickname);
        record.sid = U(c.sid);
        record.mobileNum = U(c.mobile);
        b.setBuddyInfoData(&record);
        QString full, initials;
        // Building the pinyin again from showName ties the stored pinyin to the name actually
        // shown, apart from the fixed strings in the table.
        ApplicationUtility::buildPinYinWithName(b.showName, &full, &initials);
        EXPECT_EQ(b.showNamePinYin, U(c.full)) << c.full;
        EXPECT_EQ(b.showNameAbbreviationPinYin, U(c.initials)) << c.full;
        EXPECT_EQ(b.showNamePinYin, full);
        EXPECT_EQ(b.showNameAbbreviationPinYin, initials);
    }
}

TEST_F(PinyinTest, GeneratedDictionaryAgreesWithAPythonRendering) {
    IMPinyinHandler* handler = IMPinyinHandler::getPinyinHandler();
    // Stops the test unless the large dictionary is loaded; with a small one the comparisons below
    // would mean little.
    ASSERT_GT(handler->dictionarySize(), 20000);
    EXPECT_EQ(handler->getPinyinWithWord(U("张")), "zhang");
    // The sound ü is spelled with v in this dictionary.
    EXPECT_EQ(handler->getPinyinWithWord(U("绿")), "lv");
    // A letter has no entry and gives an empty string here; copying it through is left to
    // buildPinYinWithName.
    EXPECT_EQ(handler->getPinyinWithWord(U("a")), "");
    const QStringList names = {U("张三"), U("李小龙abc"), U("王 5号"), U("欧阳娜娜"),
                               U("😀侯"),  U("Bob"),       U("吕布")};
    // The same rules written again in Python over the generated file.
    const QByteArray out = shelltest::Python(
        "import sys, json, plistlib\n"
        "args = json.load(sys.stdin)\n"
        "d = plistlib.load(open(args['dict'], 'rb'))\n"
        "def build(n):\n"
        "    full = ini = ''\n"
        "    for ch in n:\n"
        "        if 0x800 <= ord(ch) <= 0xFFFF and not 0xD800 <= ord(ch) <= 0xDFFF:\n"
        "            r = d.get(ch, '')\n"
        "            if r: full += r; ini += r[0]\n"
        "        else: full += ch; ini += ch\n"
        "    return [full, ini]\n"
        "print(json.dumps([build(n) for n in args['names']]))",
        QJsonDocument(QJsonObject{{"dict", QString(TALVEX_BUILD_DIR "/PinyinDict.plist")},
                                  {"names", QJsonArray::fromStringList(names)}})
            .toJson());
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // Output that is not a JSON array parses to an empty one, so a failed script stops here,
    // before the indexing below.
    ASSERT_EQ(expected.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QString full, initials;
        ApplicationUtility::buildPinYinWithName(names[i], &full, &initials);
        EXPECT_EQ(full, expected[i].toArray()[0].toString());
        EXPECT_EQ(initials, expected[i].toArray()[1].toString());
    }
}

// The quick reader of the generated layout and the general property-list reader agree, on the
// shipped dictionary and on files laid out otherwise (which the quick reader leaves to the other).
TEST_F(PinyinTest, QuickAndGeneralReadersAgree) {
    // A root that is not a dictionary becomes an empty map, and a nested dictionary as a value
    // becomes an empty string under its key.
    auto general = [](const QString& path) {
        QHash<QString, QString> out;
        const QVariantMap map = IMPropertyList::Read(path).toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), it.value().toString());
        return out;
    };
    // The handler can be asked only word by word, so three sample lookups and the entry count
    // stand for its content. Loading replaces the shared dictionary, which TearDown puts back.
    auto loaded = [](const QString& path) {
        IMPinyinHandler* h = IMPinyinHandler::getPinyinHandler();
        h->loadFromFile(path);
        return QHash<QString, QString>{{U("张"), h->getPinyinWithWord(U("张"))},
                                       {U("&"), h->getPinyinWithWord(U("&"))},
                                       {U("三"), h->getPinyinWithWord(U("三"))},
                                       {U("size"), QString::number(h->dictionarySize())}};
    };
    // Reduces the general reader's result to the same four entries. A missing key gives a null
    // string, which compares equal to the handler's empty one.
    auto picked = [](const QHash<QString, QString>& d) {
        return QHash<QString, QString>{{U("张"), d.value(U("张"))},
                                       {U("&"), d.value(U("&"))},
                                       {U("三"), d.value(U("三"))},
                                       {U("size"), QString::number(d.size())}};
    };
    const QString shipped = ":/PinyinDict.plist";
    EXPECT_EQ(loaded(shipped), picked(general(shipped)));

    const char* head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // The layouts vary line breaks, use entities (zh&#97;ng reads as zhang), and include an empty
    // value, a nested dictionary, an array as root, a trailing comment and a file cut off before
    // its closing tags. No result is fixed for them; the two readers only have to agree.
    const std::vector<std::string> layouts = {
        "<dict>\n<key>张</key><string>zhang</string>\n</dict>\n</plist>\n",
        "<dict>\n  <key>张</key>\n  <string>zhang</string>\n  "
        "<key>三</key><string>san</string></dict></plist>",
        "<dict><key>&amp;</key><string>and</string><key>张</key><string>zh&#97;ng</string></dict></"
        "plist>",
        "<dict><key>张</key><string></string><key>三</key><string>san</string></dict></plist>",
        "<dict><key>张</key><dict><key>x</key><string>y</string></dict></dict></plist>",
        "<array><dict><key>张</key><string>zhang</string></dict></array></plist>",
        "<dict><key>张</key><string>zhang</string></dict></plist><!-- trailing -->",
        "<dict><key>张</key><string>zhang</string>",
    };
    QTemporaryDir dir;
    for (const auto& layout : layouts) {
        const QString path = dir.filePath("d.plist");
        QFile f(path);
        // Every round reuses one path, so truncating keeps the tail of a longer layout out of a
        // shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(head);
        f.write(layout.c_str());
        // Closing flushes the buffered text before both readers open the path.
        f.close();
        EXPECT_EQ(loaded(path), picked(general(path))) << layout;
    }
}

// Outcome of one edit: text is the proposal if it was accepted, otherwise whatever the formatter
// wrote. The caret counts QChars and has meaning only when replaced is true.
struct TEdit {
    QString text;
    int caret;
    bool valid;
    bool replaced;
};

// Plays typing or pasting at the end of the field, with the caret at the end both before and
// after.
TEdit Insert(IMFormatter& f, const QString& before, const QString& inserted) {
    const QString proposed = before + inserted;
    TEdit e{QString(), 0, false, false};
    e.valid = f.isPartialStringValid(proposed, proposed.size(), before, before.size(), &e.text,
                                     &e.caret, &e.replaced);
    if (e.valid) e.text = proposed;
    return e;
}

TEST(FormatterTest, LengthLimitInGB18030Bytes) {
    IMFormatter f;
    f.isHaveLengthLimit = true;
    f.maxLength = 10;
    // 汉 takes two bytes in GB 18030, so 8 + 2 just reaches the limit of 10.
    auto e = Insert(f, "12345678", U("汉"));
    EXPECT_TRUE(e.valid);
    // 8 + 6 = 14 bytes is too long, so the insertion is cut to its first character. The caret
    // lands at 9 because it counts characters, although the text fills 10 bytes.
    e = Insert(f, "12345678", U("汉字汉"));
    EXPECT_FALSE(e.valid);
    EXPECT_TRUE(e.replaced);
    EXPECT_EQ(e.text, U("12345678汉"));
    EXPECT_EQ(e.caret, 9);
    e = Insert(f, "123456789", U("汉"));  // no prefix fits: the edit stands as proposed
    EXPECT_TRUE(e.valid);
    e = Insert(f, "1234567890", "a");  // already full
    EXPECT_FALSE(e.valid);
    EXPECT_FALSE(e.replaced);
    QString t;
    int c;
    bool r;
    EXPECT_TRUE(f.isPartialStringValid("12", 2, "123", 3, &t, &c, &r));  // a deletion
}

TEST(FormatterTest, DigitsOnlyAndPasting) {
    IMFormatter f;
    f.isOnlyNumber = true;
    f.isHaveLengthLimit = true;
    f.maxLength = 11;
    // The mixed text is refused as it stands, but its digits are offered as a replacement.
    auto e = Insert(f, "", "138abc");
    EXPECT_FALSE(e.valid);
    EXPECT_TRUE(e.replaced);
    EXPECT_EQ(e.text, "138");
    // With no digit to keep there is nothing to offer, so the edit is refused outright.
    e = Insert(f, "", "abc");
    EXPECT_FALSE(e.valid);
    EXPECT_FALSE(e.replaced);
    EXPECT_TRUE(Insert(f, "138", "0013").valid);
    // 10 + 2 = 12 digits pass the limit of 11, so just the first new digit is kept.
    e = Insert(f, "1380013800", "12");
    EXPECT_TRUE(e.replaced);
    EXPECT_EQ(e.text, "13800138001");

    IMFormatter p;
    p.isPasteAble = false;
    p.isPasteOperation = true;
    EXPECT_FALSE(Insert(p, "", "pasted").valid);
    // The check uses up the paste mark, which is why the next edit passes as typing although
    // pasting is still off.
    EXPECT_FALSE(p.isPasteOperation);
    EXPECT_TRUE(Insert(p, "", "x").valid);
}

TEST(FormatterTest, SubStringByGB18030Bytes) {
    EXPECT_EQ(EmptyString::subStringWithCStringLength(U("汉字"), 2), U("汉"));
    EXPECT_EQ(EmptyString::subStringWithCStringLength(U("汉字"), 4), U("汉字"));
    EXPECT_EQ(EmptyString::subStringWithCStringLength(U("汉字"), 40), U("汉字"));
    // A limit of zero gives a null string, not merely an empty one.
    EXPECT_TRUE(EmptyString::subStringWithCStringLength(U("汉字"), 0).isNull());
    EXPECT_TRUE(EmptyString::subStringWithCStringLength(QString(), 3).isNull());
    // Three bytes end in the middle of 字, and the result is then no prefix of the source. An empty
    // result would count as a prefix, so this also shows that something comes back.
    EXPECT_FALSE(U("汉字").startsWith(EmptyString::subStringWithCStringLength(U("汉字"), 3)));
    EXPECT_TRUE(EmptyString::isEmptyString(QString()));
    EXPECT_TRUE(EmptyString::isEmptyString(""));
    EXPECT_FALSE(EmptyString::isEmptyString(" "));
}

TEST(FormatterTest, GreyImage) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 255, 255, 255));
    // The weights 0.30, 0.59 and 0.11 add up to 1, so a pixel that is already grey keeps its
    // value.
    image.setPixel(1, 0, qRgba(128, 128, 128, 255));
    image.setPixel(2, 0, qRgba(200, 10, 50, 255));
    const QImage grey = GrayScale::convertToGrayScale(image);
    ASSERT_EQ(grey.size(), image.size());
    EXPECT_EQ(qRed(grey.pixel(0, 0)), 255);
    EXPECT_EQ(qRed(grey.pixel(1, 0)), 128);
    // 60 + 5.9 + 5.5 = 71.4, which the cast cuts to 71.
    const int g = static_cast<int>((0.30f * 200 + 0.59f * 10) + 0.11f * 50);
    EXPECT_EQ(qRed(grey.pixel(2, 0)), g);
    EXPECT_EQ(qGreen(grey.pixel(2, 0)), g);
    EXPECT_EQ(qAlpha(grey.pixel(2, 0)), 255);
    EXPECT_TRUE(GrayScale::convertToGrayScale(QImage()).isNull());
}

}  // namespace
