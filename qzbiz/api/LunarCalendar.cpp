/*
 * Converts Gregorian dates to lunar ones by counting days from the lunar new year and walking
 * through the month lengths packed in a table word. A date before its year's new year is counted
 * from the previous lunar year's start instead. The animal is derived from the resulting lunar
 * year, while the western sign needs only month and day. The text functions spell out a lunar
 * date, and those given unusable input return an empty text.
 */
#include "qzbiz/api/LunarCalendar.h"

#include <cstring>
#include <string>

namespace qzbiz {
namespace lunar {
namespace {

// The lunar years 1901 to 2099 in the layout of YearWord.
constexpr uint32_t kYearWords[kLastYear - kFirstYear + 1] = {
    0x0003A953, 0x000752C8, 0x005B253D, 0x000325D0, 0x00054DC4, 0x004AAB39, 0x0002B54D, 0x0005ACC2,
    0x002BA936, 0x0003A94A, 0x006D92BE, 0x000592D2, 0x000525C6, 0x005A55BA, 0x000156CE, 0x0002B5C3,
    0x0025B4B7, 0x0006D4CB, 0x007EC941, 0x00074954, 0x000692C8, 0x005D26BC, 0x00052B50, 0x00015B45,
    0x004ADAB8, 0x00036A4D, 0x000754C2, 0x002F4937, 0x0007494A, 0x0066933E, 0x000295D1, 0x00052BC6,
    0x00596B3A, 0x0005AD4E, 0x00036A44, 0x003764B8, 0x0003A4CB, 0x007B49BF, 0x000549D3, 0x000295C8,
    0x00652DBB, 0x000556CF, 0x0002B545, 0x004DAAB9, 0x0005D24D, 0x0005A4C2, 0x002D49B6, 0x00054ACA,
    0x007A96BD, 0x00029B51, 0x000556C6, 0x005AD53B, 0x0002D94E, 0x0005D2C3, 0x003EA538, 0x0005A54C,
    0x00854ABF, 0x00054BD2, 0x0002AB48, 0x00655ABC, 0x00056ACF, 0x00036945, 0x004752B9, 0x000752CD,
    0x00032542, 0x00364BB5, 0x00054DC9, 0x007AAD3E, 0x0002B551, 0x0005B4C6, 0x005BA93B, 0x0005A94F,
    0x000592C3, 0x004B25B7, 0x000525CB, 0x008A55BF, 0x000156D2, 0x0002D6C7, 0x0065B4BC, 0x0006D4D0,
    0x0006C945, 0x004E92B9, 0x000692CD, 0x00AD26C2, 0x00052B54, 0x00015B49, 0x0062DABD, 0x00036AD1,
    0x000754C6, 0x005F493B, 0x0007494F, 0x00069344, 0x00352B37, 0x00052BCA, 0x008A6B3F, 0x0001AD53,
    0x00036AC7, 0x005B64BC, 0x0003A4D0, 0x000349C5, 0x004A95B8, 0x000295CC, 0x00052DC1, 0x002AAD36,
    0x0002B549, 0x007DAABD, 0x0005D252, 0x0005A4C7, 0x005D49BA, 0x00054ACE, 0x000296C3, 0x004556B7,
    0x00055ACA, 0x009AD53F, 0x0002E953, 0x0006D2C8, 0x006EA53C, 0x0006A550, 0x00064AC5, 0x004A9739,
    0x0002AB4C, 0x00055AC1, 0x002AD936, 0x0003694A, 0x006752BD, 0x000392D1, 0x000325C6, 0x00564BBA,
    0x000655CD, 0x0002AD43, 0x00356B37, 0x0005B4CB, 0x00BBA93F, 0x0005A953, 0x000592C8, 0x006D25BC,
    0x000525CF, 0x000255C4, 0x0052ADB8, 0x0002D6CC, 0x0005B541, 0x002DA936, 0x0006C94A, 0x007E92BE,
    0x000692D1, 0x00052AC6, 0x005A56BA, 0x00025B4E, 0x0002DAC2, 0x0036D537, 0x000764CB, 0x008F4941,
    0x00074953, 0x00069348, 0x00652B3C, 0x00052BCF, 0x0002AB44, 0x00436AB8, 0x0003AACC, 0x0003A4C2,
    0x003749B5, 0x000349C9, 0x007A95BD, 0x000295D1, 0x00052DC5, 0x005AAD3A, 0x0002B54E, 0x0005B2C3,
    0x004BA537, 0x0005A54B, 0x008D4ABF, 0x00054AD3, 0x000296C7, 0x006556BB, 0x00055ACF, 0x0002D545,
    0x0045D2B8, 0x0006D2CC, 0x0006A542, 0x003E4AB6, 0x00064B49, 0x007CA73D, 0x0002AB51, 0x00055AC6,
    0x005AD93A, 0x0003694E, 0x000752C3, 0x00472538, 0x000345CA, 0x00864BBE, 0x000255D2, 0x0002ADC7,
    0x00656B3B, 0x0005B54F, 0x0003A945, 0x004B92B9, 0x0005A2CC, 0x000545C1, 0x002A4DB5};

// The 1-based day of the year on which each month starts; the second row is for leap years.
constexpr int kMonthStart[2][12] = {
    {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    {1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336},
};

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must already be 1 to 12, as it indexes the table. 7 February 2008 gives 32 + 7 - 1 =
// 38.
int DayOfYear(int32_t year, int32_t month, int32_t day) {
    return kMonthStart[IsLeapYear(year) ? 1 : 0][month - 1] + day - 1;
}

// The 1-based day of the Gregorian year on which the lunar year begins.
int NewYearDay(int lunarYear) {
    // Call this only for years in the table: the 0 that YearWord returns for others would decode
    // to month 0 and index before the row.
    const uint32_t word = YearWord(lunarYear);
    return DayOfYear(lunarYear, static_cast<int32_t>(word >> 5 & 3),
                     static_cast<int32_t>(word & 0x1f));
}

}  // namespace

uint32_t YearWord(int lunarYear) {
    if (lunarYear < kFirstYear || lunarYear > kLastYear) return 0;
    return kYearWords[lunarYear - kFirstYear];
}

T_Date LuanrDate(int32_t year, int32_t month, int32_t day) {
    T_Date result;
    result.year = year;
    // 1901 cannot be taken: its first weeks belong to the lunar year 1900, which
    // the table does not hold.
    if (year < kFirstYear + 1 || year > kLastYear) return result;
    // Must come before DayOfYear, which uses the month as an index.
    if (month < 1 || month > 12 || day < 1 || day > 31) return result;
    const int dayOfYear = DayOfYear(year, month, day);
    int lunarYear = year;
    // Days since the new year, 0 on the day itself; negative means the date still belongs to the
    // previous lunar year.
    int d = dayOfYear - NewYearDay(year);
    if (d < 0) {
        lunarYear = year - 1;
        // 25 January 2009 lies one day before the new year on day 26, so it becomes 25 + 366 - 38
        // = 353 days into lunar 2008: month 12, day 30.
        d = dayOfYear + (IsLeapYear(lunarYear) ? 366 : 365) - NewYearDay(lunarYear);
    }
    const uint32_t word = YearWord(lunarYear);
    // From here d is a 1-based day, reduced by each full month until it fits into month i.
    d += 1;
    int i = 0;
    // Twelve months are tested at most. In a leap year i may end at 12, which leaves d as the day
    // in the thirteenth month.
    for (; i < 12; ++i) {
        const int length = (word >> (7 + i) & 1) ? 30 : 29;
        if (length >= d) break;
        d -= length;
    }
    const int position = i + 1;
    const int leapAfter = static_cast<int>(word >> 20 & 0xf);
    result.year = lunarYear;
    result.day = d;
    // Places after the leap month are one ahead of the month number. 23 June 2009 is day 149 of
    // its lunar year; five months take 148, so i = 5 and position = 6. With leapAfter 5 that is
    // month 5, leap, day 1. The next place, 7, becomes the ordinary month 6.
    if (leapAfter != 0 && leapAfter < position) {
        result.month = position - 1;
        result.leap = i == leapAfter;
    } else {
        result.month = position;
    }
    return result;
}

uint32_t ComputeAnimal(int32_t year, int32_t month, int32_t day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    int lunarYear = 0;
    // LuanrDate refuses 1901, so that year is settled here by comparing with its new year.
    if (year == kFirstYear) {
        // Before its new year 1901 is still the lunar year 1900, which began in
        // the Gregorian year 1900 and so lies wholly before this date.
        lunarYear = DayOfYear(year, month, day) < NewYearDay(year) ? 1900 : 1901;
    } else {
        lunarYear = LuanrDate(year, month, day).year;
    }
    // LuanrDate returns a year it cannot place unchanged, so the range is checked afterwards.
    // Gregorian 1900 would pass the lunar bound and is stopped by the test on year.
    if (lunarYear < 1900 || lunarYear > kLastYear || year < kFirstYear || year > kLastYear) {
        return 0;
    }
    // 1900 is a rat year: 2008 gives 108 % 12 + 1 = 1, and 2007 gives 12, the pig.
    return static_cast<uint32_t>((lunarYear - 1900) % 12 + 1);
}

uint32_t ComputeHoroscope(int32_t month, int32_t day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    // The first day of the sign that begins within each month: the sign of
    // month m from that day on is m + 1 (Capricorn, 1, from 22 December).
    static constexpr int kSignStart[12] = {20, 19, 21, 20, 21, 22, 23, 23, 23, 23, 22, 22};
    // 19 January stays 1 and 20 January becomes 2; 22 December gives 13, which wraps to 1.
    const int sign = day >= kSignStart[month - 1] ? month + 1 : month;
    return static_cast<uint32_t>(sign > 12 ? 1 : sign);
}

char* to_ch_str_r(const T_Date& date, char* buffer) {
    static const char* const kDigits[10] = {"零", "一", "二", "三", "四",
                                            "五", "六", "七", "八", "九"};
    static const char* const kMonths[12] = {"正", "二", "三", "四", "五",   "六",
                                            "七", "八", "九", "十", "十一", "腊"};
    static const char* const kTens[4] = {"初", "十", "廿", "三"};
    // Emptied first, so each early return leaves a valid empty text.
    buffer[0] = '\0';
    if (date.year < 1000 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > 30) {
        return buffer;
    }
    std::string text;
    const int year = date.year;
    // Takes the digits from the thousands down: 2008 gives 2, 0, 0, 8. The loop ends when 1 / 10
    // becomes 0.
    for (int divisor = 1000; divisor > 0; divisor /= 10) text += kDigits[year / divisor % 10];
    text += "年";
    if (date.leap) text += "闰";
    text += kMonths[date.month - 1];
    text += "月";
    const int day = date.day;
    // Whole tens have their own spelling; the general branch would add a zero digit after the ten.
    // Day 21 takes that branch and becomes 廿一.
    if (day == 10) {
        text += "初十";
    } else if (day == 20) {
        text += "二十";
    } else if (day == 30) {
        text += "三十";
    } else {
        text += kTens[day / 10];
        text += kDigits[day % 10];
    }
    // Never past the buffer's end: the longest date takes 34 bytes.
    if (text.size() >= kChineseTextCapacity) return buffer;
    // The extra byte copies the terminating zero, for which the >= above leaves room.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

const char* to_ch_str(const T_Date& date) {
    // Shared by all callers: a later call overwrites the text an earlier one returned, so keep a
    // copy or use to_ch_str_r with a separate buffer.
    static char buffer[kChineseTextCapacity];
    return to_ch_str_r(date, buffer);
}

}  // namespace lunar
}  // namespace qzbiz
