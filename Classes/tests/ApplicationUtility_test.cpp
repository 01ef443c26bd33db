/*
 * Checks the text, hash, file and picture helpers of ApplicationUtility and the profile lookups of
 * IMServiceUtility, mostly against fixed tables of input and expected output. The conversion,
 * length and hash tests all loop over the one sample table, and two of them get the expected
 * values from Python: the samples go out as a JSON array, a JSON array of answers comes back, and
 * the two are matched by index. The portrait test builds its pictures in memory, encodes them, in
 * some cases rewrites the header, and passes the bytes to the decoder. No test leaves state behind
 * for another, so they can run in any order.
 */
#include "Classes/Utility/ApplicationUtility.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include "Classes/Utility/IMServiceUtility.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Texts with ASCII, ideographs (2 bytes in GB 18030), characters outside GBK (4 bytes) and
// outside the BMP (a surrogate pair, 4 bytes).
const char* const kSamples[] = {"",        "ab汉",       "张三a1", "€",       "😀x",     "𠀀丂",
                                "Ünïcödé", "〇一二三四", "ー",     "ab\tc\n", "한국어", "🇨🇳 flag"};

TEST(ApplicationUtilityTest, WideTextSurvivesTheQtBoundaryWithSurrogatePairs) {
    for (const char* s : kSamples) {
        const QString text = U(s);
        // The buffer belongs to the caller and has to go back through freeConvertedString, which
        // happens below only after its last use.
        wchar_t* wide = ApplicationUtility::convertString(text);
        ASSERT_NE(wide, nullptr);
        // One 32-bit unit per UTF-16 unit: a character beyond the BMP is two units.
        EXPECT_EQ(std::wcslen(wide), static_cast<size_t>(text.size())) << s;
        // QString's == treats null and empty as equal, so this line cannot tell the two apart; the
        // isNull checks at the end of the test do that.
        EXPECT_EQ(ApplicationUtility::convertwcharString(wide), text.isEmpty() ? QString() : text);
        ApplicationUtility::freeConvertedString(wide);
        EXPECT_EQ(ApplicationUtility::toWide(text).size(), static_cast<size_t>(text.size()));
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten, 0x200, added to 0xDC00 give 0xDE00.
    const std::wstring face = ApplicationUtility::toWide(U("😀"));
    ASSERT_EQ(face.size(), 2u);
    EXPECT_EQ(face[0], 0xD83D);
    EXPECT_EQ(face[1], 0xDE00);
    // A null QString gives a null pointer, not an allocated buffer, so callers must be ready for
    // one.
    EXPECT_EQ(ApplicationUtility::convertString(QString()), nullptr);
    EXPECT_TRUE(
        ApplicationUtility::convertwcharString(static_cast<const wchar_t*>(nullptr)).isNull());
    EXPECT_TRUE(ApplicationUtility::convertwcharString(L"").isNull());
}

// What comes back from the core is UTF-16 units in 32-bit cells; read as UTF-32 (what Qt's own
// wide conversions do) a pair would turn into two replacement characters.
TEST(ApplicationUtilityTest, FromWideIsTheInverseOfToWideWithPairsAndNuls) {
    for (const char* s : kSamples) {
        const QString text = U(s);
        EXPECT_EQ(ApplicationUtility::fromWide(ApplicationUtility::toWide(text)), text) << s;
        // The pointer overload has no length and must stop at the terminator. That is enough here
        // because no sample contains a NUL.
        EXPECT_EQ(ApplicationUtility::fromWide(ApplicationUtility::toWide(text).c_str()), text);
    }
    // Four units: a letter, a NUL and a surrogate pair. Only the overload taking a std::wstring
    // can carry them all, as a plain pointer would end after the letter.
    const std::wstring withNul{L'a', L'\0', 0xD83D, 0xDE00};
    const QString back = ApplicationUtility::fromWide(withNul);
    EXPECT_EQ(back.size(), 4);
    EXPECT_EQ(back.mid(2), U("😀"));
    // An empty std::wstring comes back empty but not null, unlike the empty text given to
    // convertwcharString above; only a null pointer gives a null string.
    EXPECT_FALSE(ApplicationUtility::fromWide(std::wstring()).isNull());
    EXPECT_TRUE(ApplicationUtility::fromWide(static_cast<const wchar_t*>(nullptr)).isNull());
}

TEST(ApplicationUtilityTest, GB18030LengthsAgreeWithPython) {
    QJsonArray in;
    for (const char* s : kSamples) in.append(U(s));
    const QByteArray out = shelltest::Python(
        "import sys, json\n"
        "print(json.dumps([len(s.encode('gb18030')) for s in json.load(sys.stdin)]))",
        QJsonDocument(in).toJson());
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    // Has to stop the test, since the loop indexes both arrays. If Python yields no valid JSON,
    // the parsed array is empty and the run ends here.
    ASSERT_EQ(expected.size(), in.size());
    for (int i = 0; i < in.size(); ++i)
        EXPECT_EQ(ApplicationUtility::countStringLength(in[i].toString()), expected[i].toInt())
            << kSamples[i];
    // Worked by hand, without Python: one byte each for a and b and two for the ideograph make 4.
    EXPECT_EQ(ApplicationUtility::countStringLength(U("ab汉")), 4);
}

TEST(ApplicationUtilityTest, GB18030DecodingOfACutCharacterIsNoPrefix) {
    const QByteArray bytes = ApplicationUtility::toGB18030(U("汉字"));
    ASSERT_EQ(bytes.size(), 4);
    EXPECT_EQ(ApplicationUtility::fromGB18030(bytes), U("汉字"));
    // Three bytes hold the first character and half of the second. The stray byte must leave
    // something in the result: were it dropped silently, the result would be a true prefix of the
    // text, and a cut character could not be told from a clean cut.
    const QString cut = ApplicationUtility::fromGB18030(bytes.left(3));
    EXPECT_FALSE(U("汉字").startsWith(cut));
    EXPECT_TRUE(cut.startsWith(U("汉")));
}

// The digest covers the UTF-16 little-endian bytes, so hashing the UTF-8 form would give other
// values. hexdigest writes lower-case letters and the comparison is case-sensitive, so MD5String
// must return lower case too.
TEST(ApplicationUtilityTest, Md5OfUtf16LittleEndianUnitsAgreesWithHashlib) {
    QJsonArray in;
    for (const char* s : kSamples) in.append(U(s));
    const QByteArray out = shelltest::Python(
        "import sys, json, hashlib\n"
        "print(json.dumps([hashlib.md5(s.encode('utf-16-le', 'surrogatepass')).hexdigest()"
        " for s in json.load(sys.stdin)]))",
        QJsonDocument(in).toJson());
    const QJsonArray expected = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(expected.size(), in.size());
    for (int i = 0; i < in.size(); ++i)
        EXPECT_EQ(ApplicationUtility::MD5String(in[i].toString()), expected[i].toString());
}

TEST(ApplicationUtilityTest, ChineseCharacterIsOneUnitOfThreeUtf8Bytes) {
    // The rule is about size, not script: one UTF-16 unit that takes three bytes in UTF-8, which
    // means U+0800 and up. A letter at U+0800 therefore passes although it is no ideograph, while
    // the emoji fails with two units and four bytes.
    EXPECT_TRUE(ApplicationUtility::isChineseCharacterWithWord(U("汉")));
    EXPECT_TRUE(ApplicationUtility::isChineseCharacterWithWord(U("ࠀ")));    // U+0800
    EXPECT_FALSE(ApplicationUtility::isChineseCharacterWithWord(U("߿")));  // U+07FF: two bytes
    EXPECT_FALSE(ApplicationUtility::isChineseCharacterWithWord(U("a")));
    EXPECT_FALSE(ApplicationUtility::isChineseCharacterWithWord(U("汉字")));
    EXPECT_FALSE(ApplicationUtility::isChineseCharacterWithWord(U("😀")));
    EXPECT_FALSE(ApplicationUtility::isChineseCharacterWithWord(QString()));
}

TEST(ApplicationUtilityTest, CreateDirectoryAndFileAcceptWhatExists) {
    QTemporaryDir dir;
    const QString nested = dir.path() + "/a/b/c";
    // None of a, b and c exists yet, so the call has to create the missing parents as well.
    EXPECT_TRUE(ApplicationUtility::createDirectory(nested));
    EXPECT_TRUE(QDir(nested).exists());
    const QString file = nested + "/f.txt";
    EXPECT_TRUE(ApplicationUtility::createFile(file));
    EXPECT_EQ(QFile(file).size(), 0);
    // Four bytes are put in the file so that a second createFile which emptied it would show up as
    // a size of 0.
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write("keep");
    f.close();
    EXPECT_TRUE(ApplicationUtility::createFile(file));
    EXPECT_EQ(QFile(file).size(), 4);                        // never truncated
    EXPECT_TRUE(ApplicationUtility::createDirectory(file));  // something exists there
    // Unlike createDirectory, createFile does not make missing parents, so callers create the
    // folder first.
    EXPECT_FALSE(ApplicationUtility::createFile(dir.path() + "/missing/f.txt"));
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// The PNG's header chunk rewritten to declare another size (its CRC made right again), the
// picture data left as it was: what a hostile peer sends to make a decoder allocate.
QByteArray Declaring(QByteArray png, quint32 width, quint32 height) {
    // The CRC-32 that PNG uses, computed bit by bit: start with all ones, shift right, complement
    // at the end. The term 0u - (c & 1u) is all ones when the low bit is set and zero otherwise,
    // so the polynomial is applied only for a set bit.
    auto crc32 = [](const char* p, int n) {
        quint32 c = 0xFFFFFFFFu;
        for (int i = 0; i < n; ++i) {
            c ^= static_cast<quint8>(p[i]);
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC over type and data.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    // Must follow both size writes, since it sums them. The sum starts at offset 12 and covers 4
    // type and 13 data bytes, ending at 29, where the checksum itself is stored. With a stale
    // checksum a decoder could reject the header for that reason and never weigh the size.
    qToBigEndian(crc32(png.constData() + 12, 4 + 13), png.data() + 29);
    return png;
}

QImage Decoded(const QByteArray& bytes) {
    return ApplicationUtility::getImageFromBytes(bytes.constData(),
                                                 static_cast<uint32_t>(bytes.size()));
}

// Portraits come from peers: a huge one is decoded at the size shown, its picture kept; one
// that declares more pixels than any portrait has is refused before decoding; a small one is
// kept as it is.
TEST(ApplicationUtilityTest, PortraitsAreDecodedSmallAndBombsRefused) {
    // 4000 x 4000 is 16,000,000 pixels, just below the 4096 x 4096 = 16,777,216 used as the bound
    // further down, so this one must still be decoded.
    QImage huge(4000, 4000, QImage::Format_RGB32);
    huge.fill(QColor(200, 30, 30));
    for (int y = 1500; y < 2500; ++y)
        for (int x = 1500; x < 2500; ++x) huge.setPixel(x, y, qRgb(255, 255, 255));
    const int side = ApplicationUtility::kPortraitSide;
    for (const char* format : {"PNG", "JPEG"}) {
        const QImage small = Decoded(Encoded(huge, format));
        ASSERT_EQ(small.size(), QSize(side, side)) << format;
        // The thresholds leave room for scaling and JPEG loss: red is 255 in the white and 200
        // around it, green is 30 in the red area and 255 in the white.
        EXPECT_GT(qRed(small.pixel(side / 2, side / 2)), 240) << format;  // the white square
        EXPECT_LT(qGreen(small.pixel(4, 4)), 60) << format;               // the red around it
    }
    QImage wide(4000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    // The longer edge is brought to the portrait side and the shape is kept, so 4000 x 1000 ends
    // up a quarter as high as it is wide.
    EXPECT_EQ(Decoded(Encoded(wide, "PNG")).size(), QSize(side, side / 4));
    QImage usual(96, 96, QImage::Format_RGB32);
    usual.fill(Qt::green);
    const QImage same = Decoded(Encoded(usual, "PNG"));
    EXPECT_EQ(same.size(), QSize(96, 96));
    EXPECT_EQ(same.pixel(10, 10), QColor(Qt::green).rgb());

    const QByteArray seed = Encoded(usual, "PNG");
    // Each row strains the size check differently. 100000 x 100000 does not fit in 32 bits; 4097 x
    // 4096 is 4096 pixels over the bound; 65535 x 65535 = 4,294,836,225 would be negative as a
    // signed 32-bit number; the fourth is one pixel wide and extremely high; the last has no width
    // at all.
    struct Bomb {
        quint32 width, height;
    } bombs[] = {{100000, 100000}, {4097, 4096}, {65535, 65535}, {1, 0x7FFFFFFF}, {0, 10}};
    for (const Bomb& b : bombs) {
        const QByteArray bytes = Declaring(seed, b.width, b.height);
        ASSERT_EQ(bytes.size(), seed.size());
        EXPECT_TRUE(Decoded(bytes).isNull()) << b.width << "x" << b.height;
    }
    // Just inside the bound the header is believed, and the broken data then fails cleanly.
    EXPECT_TRUE(Decoded(Declaring(seed, 4096, 4096)).isNull());
    // Not a picture, a cut one, nothing.
    EXPECT_TRUE(Decoded("not a picture").isNull());
    EXPECT_TRUE(Decoded(seed.left(seed.size() / 2)).isNull());
    // The length claims ten bytes, so the pointer itself has to be checked before anything is
    // read.
    EXPECT_TRUE(ApplicationUtility::getImageFromBytes(nullptr, 10).isNull());
}

// A birth date's animal follows the lunar new year, not the first of January; its star sign
// the sign's own dates. Dates the calendar cannot place read as not given.
TEST(ServiceUtilityTest, ZodiacAndStarSignOfADate) {
    // The 2000 and 2024 rows come in pairs of neighbouring days on either side of the lunar new
    // year. In 2150 the animal is not given but the star sign still is; month 13 and year 70000
    // lose both. An animal that is not given still has the tiger picture, whereas the star sign
    // has a default of its own.
    const struct {
        int y, m, d;
        const char *zodiac, *zodiacImage, *sign, *signImage;
    } cases[] = {
        {2000, 2, 4, "兔", "profile_icon_shengxiao_04rabbit", "水瓶",
         "profile_icon_zodiac_11aquarius"},
        {2000, 2, 5, "龙", "profile_icon_shengxiao_05dragon", "水瓶",
         "profile_icon_zodiac_11aquarius"},
        {2024, 2, 9, "兔", "profile_icon_shengxiao_04rabbit", "水瓶",
         "profile_icon_zodiac_11aquarius"},
        {2024, 2, 10, "龙", "profile_icon_shengxiao_05dragon", "水瓶",
         "profile_icon_zodiac_11aquarius"},
        {1990, 3, 25, "马", "profile_icon_shengxiao_07horse", "白羊",
         "profile_icon_zodiac_01aries"},
        {1990, 1, 10, "蛇", "profile_icon_shengxiao_06snake", "摩羯",
         "profile_icon_zodiac_10capricorn"},
        {1990, 13, 1, "未公开", "profile_icon_shengxiao_03tiger", "未公开",
         "profile_icon_zodiac_00default"},
        {2150, 6, 1, "未公开", "profile_icon_shengxiao_03tiger", "双子",
         "profile_icon_zodiac_03gemini"},
        {70000, 6, 1, "未公开", "profile_icon_shengxiao_03tiger", "未公开",
         "profile_icon_zodiac_00default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IMServiceUtility::getZodiacStringWithYear(c.y, c.m, c.d), U(c.zodiac))
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(IMServiceUtility::getZodiacImageNameWithYear(c.y, c.m, c.d), c.zodiacImage)
            << c.y;
        EXPECT_EQ(IMServiceUtility::getConstellationStringWithYear(c.y, c.m, c.d), U(c.sign))
            << c.y << "-" << c.m;
        EXPECT_EQ(IMServiceUtility::getConstellationImageNameWithYear(c.y, c.m, c.d), c.signImage)
            << c.y;
    }
}

TEST(ServiceUtilityTest, ProfileTexts) {
    EXPECT_EQ(IMServiceUtility::getZodiacStringWithZodiac(0), U("未公开"));
    EXPECT_EQ(IMServiceUtility::getZodiacImageNameWithZodiac(0), "profile_icon_shengxiao_03tiger");
    EXPECT_EQ(IMServiceUtility::getZodiacStringWithZodiac(12), U("猪"));
    EXPECT_EQ(IMServiceUtility::getZodiacWithZodiacString(U("龙")), 5);
    EXPECT_EQ(IMServiceUtility::getZodiacWithZodiacString(QString()), 0);
    EXPECT_EQ(IMServiceUtility::getConstellationWithConstellationString(U("摩羯")), 1);
    // Star signs and their pictures are numbered from different starting points: sign 1 uses
    // picture 10 and sign 4 uses picture 01. A number past the twelfth falls back to the default
    // picture.
    EXPECT_EQ(IMServiceUtility::getConstellationImageNameWithConstellation(1),
              "profile_icon_zodiac_10capricorn");
    EXPECT_EQ(IMServiceUtility::getConstellationImageNameWithConstellation(4),
              "profile_icon_zodiac_01aries");
    EXPECT_EQ(IMServiceUtility::getConstellationImageNameWithConstellation(13),
              "profile_icon_zodiac_00default");
    EXPECT_EQ(IMServiceUtility::getGenderString(2), U("女"));
    EXPECT_EQ(IMServiceUtility::getGenderType(U("男")), 1);
    EXPECT_EQ(IMServiceUtility::getGenderImageName(7), "profile_icon_gender_unknown");
    EXPECT_EQ(IMServiceUtility::getBloodType(U("AB")), 3);
    EXPECT_EQ(IMServiceUtility::getBloodType(U("其他")), 5);
    // The lookup is case-sensitive: AB is 3, but ab is unknown and gives 0.
    EXPECT_EQ(IMServiceUtility::getBloodType(U("ab")), 0);
}

TEST(ServiceUtilityTest, AgeGoesUpOnTheBirthdayAndIsClamped) {
    // The current day is passed in, so the expected ages do not depend on the clock. For 2000-6-1
    // the years differ by 10, and one is taken off because June has not come by 5 May, leaving 9.
    const QDate today(2010, 5, 5);
    struct {
        int y, m, d, age;
    } cases[] = {
        {2000, 5, 5, 10},   // the birthday itself
        {2000, 5, 6, 9},    // tomorrow
        {2000, 5, 4, 10},   // yesterday
        {2000, 4, 30, 10},  // an earlier month
        {2000, 6, 1, 9},    // a later month
        {1880, 1, 1, 110},  // 130 shown as 110
        {2020, 1, 1, 0},    // a birth year in the future
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMServiceUtility::getAgeWithYear(c.y, c.m, c.d, today), c.age)
            << c.y << "-" << c.m << "-" << c.d;
}

TEST(ServiceUtilityTest, LevelIcons) {
    EXPECT_TRUE(IMServiceUtility::getLevelImageStringArrayWithLevel(0).isEmpty());
    EXPECT_TRUE(IMServiceUtility::getLevelImageStringArrayWithLevel(-3).isEmpty());
    // The icons count 27, 9, 3 and 1 for cup, gold, silver and bronze, largest first: 14 = 9 + 3 +
    // 1 + 1.
    EXPECT_EQ(IMServiceUtility::getLevelImageStringArrayWithLevel(14),
              QStringList({"level_icon_gold", "level_icon_silver", "level_icon_bronze",
                           "level_icon_bronze"}));
    EXPECT_EQ(IMServiceUtility::getLevelImageStringArrayWithLevel(27),
              QStringList({"level_icon_cup"}));
    // 40 = 27 + 9 + 3 + 1, one of each icon.
    EXPECT_EQ(IMServiceUtility::getLevelImageStringArrayWithLevel(40),
              QStringList(
                  {"level_icon_cup", "level_icon_gold", "level_icon_silver", "level_icon_bronze"}));
}

}  // namespace

namespace {

TEST(ServiceUtilityTest, CredentialPagesOpenOnlyOverHttpsToAHost) {
    // The first two rows differ in the scheme alone, so http by itself is enough for a refusal.
    // The fifth has the right scheme, but its three slashes leave the host empty.
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://portal.example/SSIPortal/Redirect.aspx?key=1010&c=abc", true},
        {"http://portal.example/SSIPortal/Redirect.aspx?key=1010&c=abc", false},
        {"file:///etc/passwd?key=1010&c=abc", false},
        {"javascript:alert(1)", false},
        {"https:///no-host?key=1010", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMServiceUtility::isCredentialAddress(QUrl(c.url)), c.opened) << c.url;
}

}  // namespace
