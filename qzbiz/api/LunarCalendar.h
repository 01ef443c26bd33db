// The Chinese lunar calendar for the lunar years 1901 to 2099, the zodiac
// animal of a lunar year and the western zodiac sign of a date.
//
// Contract:
// - Plain functions over a constant table; they keep no state and may run on
//   any thread, except `to_ch_str`, which writes one static buffer.
// - Nothing here throws; dates the table cannot place come back with month 0
//   (and 0 from the zodiac functions), never as a guess.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzbiz {
namespace lunar {

// A lunar date. Month 1 to 12 and day 1 to 30; both 0 when not computed.
// `leap`: the month is the leap month that follows the month of the same number.
struct T_Date {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool leap = false;
};

// First and last lunar year of the table.
inline constexpr int kFirstYear = 1901;
inline constexpr int kLastYear = 2099;

// One word per lunar year from kFirstYear: bits 0-4 the Gregorian day and
// bits 5-6 the Gregorian month on which the year begins, bit 7 + i set when
// month i (from 0, leap month in its place) has 30 days, bits 20-23 the month
// the leap month follows (0 for none).
uint32_t YearWord(int lunarYear);

// The lunar date of a Gregorian date of the years 1902 to 2099; any other
// year comes back unchanged with month 0, day 0.
T_Date LuanrDate(int32_t year, int32_t month, int32_t day);

// The zodiac animal 1 (rat) to 12 (pig) of the date's lunar year; 0 for
// dates outside the lunar years 1900 to 2099 or months/days out of range.
uint32_t ComputeAnimal(int32_t year, int32_t month, int32_t day);

// The western zodiac sign 1 (Capricorn) to 12 (Sagittarius); 0 when the month
// is not 1 to 12 or the day not 1 to 31 (a day past the month's end is taken).
uint32_t ComputeHoroscope(int32_t month, int32_t day);

// Room `to_ch_str_r` needs, terminating zero included.
inline constexpr std::size_t kChineseTextCapacity = 40;

// Writes the date as Chinese UTF-8 text ("二零零八年闰五月初一") into a buffer of
// at least kChineseTextCapacity bytes and returns it. A year outside 1000 to
// 9999, a month outside 1 to 12 or a day outside 1 to 30 gives the empty text.
char* to_ch_str_r(const T_Date& date, char* buffer);
// The same into one static buffer.
const char* to_ch_str(const T_Date& date);

}  // namespace lunar
}  // namespace qzbiz
