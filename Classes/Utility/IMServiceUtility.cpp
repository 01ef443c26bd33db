/*
 * Maps profile codes to display texts and image names, mostly through tables indexed by code minus
 * one, and maps texts back to codes, with 0 for unknown. The functions that take a birth date have
 * the core work out the animal or star sign code and then use the same lookups, so a date out of
 * range ends in the unknown text or the fallback picture. The rest computes age and level icons,
 * opens sign-on pages after checking their address, and asks the core about mobile numbers.
 */
#include "Classes/Utility/IMServiceUtility.h"

#include <QDesktopServices>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "qzlib/QzLib.h"
#include "qzlib/QzUtility.h"

namespace {

const char* const kZodiac[] = {"鼠", "牛", "虎", "兔", "龙", "蛇",
                               "马", "羊", "猴", "鸡", "狗", "猪"};
// Same order as kZodiac, so one code picks a matching text and picture.
const char* const kZodiacImage[] = {
    "profile_icon_shengxiao_01rat",    "profile_icon_shengxiao_02ox",
    "profile_icon_shengxiao_03tiger",  "profile_icon_shengxiao_04rabbit",
    "profile_icon_shengxiao_05dragon", "profile_icon_shengxiao_06snake",
    "profile_icon_shengxiao_07horse",  "profile_icon_shengxiao_08sheep",
    "profile_icon_shengxiao_09monkey", "profile_icon_shengxiao_10roostser",
    "profile_icon_shengxiao_11dog",    "profile_icon_shengxiao_12pig"};
// Codes follow the calendar year from January (1 is Capricorn); image names start at Aries.
const char* const kStar[] = {"摩羯", "水瓶", "双鱼", "白羊", "金牛", "双子",
                             "巨蟹", "狮子", "处女", "天秤", "天蝎", "射手"};
// Ordered by code like kStar, not by the number in the name: code 1 gives 10capricorn and code 4
// gives 01aries.
const char* const kStarImage[] = {
    "profile_icon_zodiac_10capricorn", "profile_icon_zodiac_11aquarius",
    "profile_icon_zodiac_12pisces",    "profile_icon_zodiac_01aries",
    "profile_icon_zodiac_02taurus",    "profile_icon_zodiac_03gemini",
    "profile_icon_zodiac_04cancer",    "profile_icon_zodiac_05leo",
    "profile_icon_zodiac_06virgo",     "profile_icon_zodiac_07libra",
    "profile_icon_zodiac_08scorpio",   "profile_icon_zodiac_09sagittarius"};
const char* const kUnknown = "未公开";

// Needs a table of at least twelve entries. Answers the position plus one, so "虎" gives 3; an
// empty text, "未公开" or one not in the table gives 0, which the string getters turn into "未公开".
int IndexOf(const char* const* table, const QString& text) {
    if (text.isEmpty()) return 0;
    for (int i = 0; i < 12; ++i)
        if (text == QString::fromUtf8(table[i])) return i + 1;
    return 0;
}

}  // namespace

QString IMServiceUtility::getZodiacStringWithZodiac(int code) {
    return QString::fromUtf8(code >= 1 && code <= 12 ? kZodiac[code - 1] : kUnknown);
}
int IMServiceUtility::getZodiacWithZodiacString(const QString& text) {
    return IndexOf(kZodiac, text);
}
QString IMServiceUtility::getZodiacImageNameWithZodiac(int code) {
    // There is no default animal picture: an unknown code shows the tiger, as code 3 does.
    return QString::fromLatin1(code >= 1 && code <= 12 ? kZodiacImage[code - 1] : kZodiacImage[2]);
}
QString IMServiceUtility::getConstellationStringWithConstellation(int code) {
    return QString::fromUtf8(code >= 1 && code <= 12 ? kStar[code - 1] : kUnknown);
}
int IMServiceUtility::getConstellationWithConstellationString(const QString& text) {
    return IndexOf(kStar, text);
}
QString IMServiceUtility::getConstellationImageNameWithConstellation(int code) {
    return QString::fromLatin1(code >= 1 && code <= 12 ? kStarImage[code - 1]
                                                       : "profile_icon_zodiac_00default");
}

QString IMServiceUtility::getGenderString(int code) {
    return QString::fromUtf8(code == 1 ? "男" : code == 2 ? "女" : kUnknown);
}
int IMServiceUtility::getGenderType(const QString& text) {
    if (text == QString::fromUtf8("男")) return 1;
    if (text == QString::fromUtf8("女")) return 2;
    return 0;
}
QString IMServiceUtility::getGenderImageName(int code) {
    return QString::fromLatin1(code == 1   ? "profile_icon_gender_male"
                               : code == 2 ? "profile_icon_gender_female"
                                           : "profile_icon_gender_unknown");
}
int IMServiceUtility::getBloodType(const QString& text) {
    static const char* const types[] = {"A", "B", "AB", "O", "其他"};
    for (int i = 0; i < 5; ++i)
        if (text == QString::fromUtf8(types[i])) return i + 1;
    return 0;
}

QString IMServiceUtility::getBloodTypeString(int code) {
    static const char* const types[] = {"A", "B", "AB", "O", "其他"};
    return QString::fromUtf8(code >= 1 && code <= 5 ? types[code - 1] : "未知");
}

int IMServiceUtility::getAgeWithYear(int year, int month, int day, QDate today) {
    if (!today.isValid()) today = QDate::currentDate();
    const int Y = today.year(), M = today.month(), D = today.day();
    // Takes a year off while this year's birthday is still ahead. Born 2000-06-15, the age is 23
    // on 2024-06-14 and 24 a day later. A birthday on 29 February counts from 1 March in common
    // years.
    int age = (month < M || (month == M && day <= D)) ? Y - year : Y - year - 1;
    // A birth date in the future gives 0, and a year left at 0 gives 110.
    if (age < 0) age = 0;
    if (age > 110) age = 110;
    return age;
}

QStringList IMServiceUtility::getLevelImageStringArrayWithLevel(int level) {
    QStringList icons;
    if (level <= 0) return icons;
    // Must stay sorted from high to low and end with a worth of 1, or the loop below would pick
    // wrong icons or leave a rest.
    static const struct {
        const char* name;
        int worth;
    } kIcons[] = {{"level_icon_cup", 27},
                  {"level_icon_gold", 9},
                  {"level_icon_silver", 3},
                  {"level_icon_bronze", 1}};
    // Takes the largest icon that fits until nothing is left: level 50 gives one cup (23 left),
    // two gold (5 left), one silver (2 left) and two bronze. Each worth is three times the next,
    // so gold, silver and bronze appear at most twice; cups have no such limit.
    for (const auto& icon : kIcons) {
        while (level >= icon.worth) {
            icons << QString::fromLatin1(icon.name);
            level -= icon.worth;
        }
    }
    return icons;
}

namespace {

// Narrows to 16 bits without a check, so callers test Fits first; a year of 40000 would wrap to
// -25536.
_QzSimpleDate SimpleDate(int year, int month, int day) {
    _QzSimpleDate d;
    d.year = static_cast<int16_t>(year);
    d.month = static_cast<int16_t>(month);
    d.day = static_cast<int16_t>(day);
    return d;
}

// Out of the 16-bit fields' range nothing can be placed.
bool Fits(int year, int month, int day) {
    return year >= 0 && year <= 32767 && month >= 0 && month <= 32767 && day >= 0 && day <= 32767;
}

// The 0 for a date that does not fit lies outside 1..12, so the lookups treat it like any unknown
// code.
int LunarCode(int year, int month, int day) {
    return Fits(year, month, day) ? static_cast<int>(QuComputeLunar(SimpleDate(year, month, day)))
                                  : 0;
}

int HoroscopeCode(int year, int month, int day) {
    return Fits(year, month, day)
               ? static_cast<int>(QuComputeHoroscope(SimpleDate(year, month, day)))
               : 0;
}

}  // namespace

QString IMServiceUtility::getZodiacStringWithYear(int year, int month, int day) {
    return getZodiacStringWithZodiac(LunarCode(year, month, day));
}

QString IMServiceUtility::getZodiacImageNameWithYear(int year, int month, int day) {
    return getZodiacImageNameWithZodiac(LunarCode(year, month, day));
}

QString IMServiceUtility::getConstellationStringWithYear(int year, int month, int day) {
    return getConstellationStringWithConstellation(HoroscopeCode(year, month, day));
}

QString IMServiceUtility::getConstellationImageNameWithYear(int year, int month, int day) {
    return getConstellationImageNameWithConstellation(HoroscopeCode(year, month, day));
}

// QUrl lowercases the scheme, so an address written with HTTPS passes as well.
bool IMServiceUtility::isCredentialAddress(const QUrl& url) {
    // The address carries the user's credential: never over plain http or to no host.
    return url.isValid() && url.scheme() == "https" && !url.host().isEmpty();
}

bool IMServiceUtility::redirectToSsiWebPage(int agent, int kind, const UrlOpener& open) {
    _QzWebUrl* record = QzQuerySsiRedirectUrl(agent, kind);
    QUrl url;
    // Read out of the record before the record is freed below. With no record or no text, url
    // stays empty, which isCredentialAddress refuses.
    if (record && record->url) url = QUrl(ApplicationUtility::convertwcharString(record->url));
    QzFreeSsiRedirectUrl(record);
    if (!isCredentialAddress(url)) return false;
    if (open)
        open(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

bool IMServiceUtility::redirectToCreditsWebPage(const UrlOpener& open) {
    return redirectToSsiWebPage(qzadapter::get_agent_handle(), 1010, open);
}

bool IMServiceUtility::redirectToChangeMobileNumWebPage(const UrlOpener& open) {
    return redirectToSsiWebPage(qzadapter::get_agent_handle(), 1011, open);
}

bool IMServiceUtility::isMobileNum(const QString& text) {
    wchar_t* wide = ApplicationUtility::convertString(text);
    if (!wide) return false;
    bool isOperator = false;
    const int result = QzIsCorvaneMobileNo(wide, &isOperator);
    ApplicationUtility::freeConvertedString(wide);
    // Both must hold: the call answered 0 and set the flag, which starts as false.
    return result == 0 && isOperator;
}
