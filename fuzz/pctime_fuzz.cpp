// The free-form date parser reads dates sent by the service. Two checks:
// - any text parses or fails cleanly, and a parse lands near the calendar range;
// - a date written from fields the input picks, in one of the forms the service and mail-style
//   headers use, parses to exactly the instant those fields name, computed here independently
//   (days from the civil calendar, minus the zone's offset).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Thu", "Fri", "Sat", "Sun",
                                 "Mon", "Tue", "Wed"};  // from 1970-01-01
const struct {
    const char* word;
    int minutes;  // east of UTC
} kZones[] = {{"GMT", 0},    {"UT", 0},     {"PST", -480}, {"PDT", -420}, {"MST", -420},
              {"CST", -360}, {"CDT", -300}, {"EST", -300}, {"EDT", -240}, {"JST", 540},
              {"EET", 120},  {"BST", 60},   {"gmt", 0},    {"pst", -480}};

void WrittenDateParsesExactly(const std::uint8_t* data) {
    // Years within the 32-bit seconds range whatever the zone, days that every month has.
    const int year = 1971 + data[0] % 66;
    const unsigned month = 1 + data[1] % 12;
    const unsigned day = 1 + data[2] % 28;
    const int hour = data[3] % 24, minute = data[4] % 60, second = data[5] % 60;
    const unsigned form = data[6] % 4;
    int offset = 0;  // minutes east of UTC
    char zone[16];
    if (data[7] % 2) {
        const auto& z = kZones[data[8] % (sizeof kZones / sizeof kZones[0])];
        std::snprintf(zone, sizeof zone, "%s", z.word);
        offset = z.minutes;
    } else {
        const int hours = data[8] % 15, minutes = (data[9] % 4) * 15;
        const bool west = data[10] % 2;
        offset = (west ? -1 : 1) * (hours * 60 + minutes);
        std::snprintf(zone, sizeof zone, "%c%02d%02d", west ? '-' : '+', hours, minutes);
    }
    const std::int64_t days = DaysFromCivil(year, month, day);
    char text[96];
    switch (form) {
        case 0:  // "Mon, 17 May 2010 10:20:30 GMT"
            std::snprintf(text, sizeof text, "%s, %u %s %d %02d:%02d:%02d %s",
                          kWeekdays[((days % 7) + 7) % 7], day, kMonths[month - 1], year, hour,
                          minute, second, zone);
            break;
        case 1:  // "2010-05-17 10:20:30 +0800"
            std::snprintf(text, sizeof text, "%d-%02u-%02u %02d:%02d:%02d %s", year, month, day,
                          hour, minute, second, zone);
            break;
        case 2:  // "May 17 2010 10:20:30 PST"
            std::snprintf(text, sizeof text, "%s %u %d %02d:%02d:%02d %s", kMonths[month - 1], day,
                          year, hour, minute, second, zone);
            break;
        default:  // "17-May-2010 10:20:30 GMT"
            std::snprintf(text, sizeof text, "%u-%s-%d %02d:%02d:%02d %s", day, kMonths[month - 1],
                          year, hour, minute, second, zone);
            break;
    }
    const std::int64_t expected =
        (days * 86400 + hour * 3600 + minute * 60 + second - offset * 60LL) * 1000000;
    qzsys::CPcTime time(42);
    if (!qzsys::CPcTime::FromString(qzsys::txtutil::convert_ascii_to_wcs(text), time) ||
        time.ToInt64Value() != expected) {
        std::fprintf(stderr, "'%s' gave %lld, expected %lld\n", text,
                     static_cast<long long>(time.ToInt64Value()), static_cast<long long>(expected));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 11) WrittenDateParsesExactly(data);

    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    qzsys::CPcTime time(42);
    if (!qzsys::CPcTime::FromString(text, time)) {
        if (time.ToInt64Value() != 42) std::abort();
        return 0;
    }
    // Within the 32-bit seconds range, widened by the largest numeric zone offset (99:99).
    constexpr std::int64_t kSlack = (99 * 60 + 99) * 60LL;
    const std::int64_t seconds = time.ToInt64Value() / 1000000;
    if (seconds < INT32_MIN - kSlack || seconds > INT32_MAX + kSlack) std::abort();
    return 0;
}
