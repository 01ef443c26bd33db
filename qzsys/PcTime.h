// Time values of the core.
//
// Contract:
// - CPcTime counts microseconds since 1970-01-01 00:00:00 UTC; 0 is the null
//   time. It is for times that are shown or stored; deadlines and time-outs use
//   CPcTimeTicks, which follows the steady clock and never jumps with the
//   wall clock.
// - Calendar conversions work within the signed 32-bit seconds range
//   (1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC) and saturate outside it.
// - Calendar fields are not validated: out-of-range fields roll over the way
//   the C library normalises them (day 0 is the last day of the previous month).
// - Everything is a plain value and may be used on any thread. Nothing here
//   touches the process locale or throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qzsys {

// Broken-down calendar time.
struct _QzDateTime {
    std::int32_t year = 0;          // four digits, e.g. 2010
    std::int32_t month = 0;         // 1 to 12
    std::int32_t day_of_week = 0;   // 0 Sunday to 6 Saturday
    std::int32_t day_of_month = 0;  // 1 to 31
    std::int32_t hour = 0;          // 0 to 23
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t millisecond = 0;  // 0 to 999
};

enum EDateFormat {
    EDateFormat_YearMonthDay = 0,  // "2010-5-7"
    EDateFormat_MonthDay = 1,      // "5-7"
    EDateFormat_HourMinute = 2,    // "9:5"
    EDateFormat_DateTime = 3,      // "2010-5-7 9:5:3"
};

constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;
constexpr std::int64_t kMicrosecondsPerSecond = 1000 * kMicrosecondsPerMillisecond;
constexpr std::int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
constexpr std::int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
constexpr std::int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;

// The six comparisons of a value type that is one 64-bit count.
template <typename T>
struct TCountOrdering {
    friend constexpr bool operator==(T a, T b) {
        return a.ToInternalValue() == b.ToInternalValue();
    }
    friend constexpr bool operator!=(T a, T b) {
        return a.ToInternalValue() != b.ToInternalValue();
    }
    friend constexpr bool operator<(T a, T b) { return a.ToInternalValue() < b.ToInternalValue(); }
    friend constexpr bool operator<=(T a, T b) {
        return a.ToInternalValue() <= b.ToInternalValue();
    }
    friend constexpr bool operator>(T a, T b) { return a.ToInternalValue() > b.ToInternalValue(); }
    friend constexpr bool operator>=(T a, T b) {
        return a.ToInternalValue() >= b.ToInternalValue();
    }
};

class CPcTimeDelta : public TCountOrdering<CPcTimeDelta> {
public:
    constexpr CPcTimeDelta() = default;
    constexpr explicit CPcTimeDelta(std::int64_t microseconds) : m_delta(microseconds) {}

    static constexpr CPcTimeDelta FromDays(std::int64_t n) {
        return CPcTimeDelta(n * kMicrosecondsPerDay);
    }
    static constexpr CPcTimeDelta FromHours(std::int64_t n) {
        return CPcTimeDelta(n * kMicrosecondsPerHour);
    }
    static constexpr CPcTimeDelta FromMinutes(std::int64_t n) {
        return CPcTimeDelta(n * kMicrosecondsPerMinute);
    }
    static constexpr CPcTimeDelta FromSeconds(std::int64_t n) {
        return CPcTimeDelta(n * kMicrosecondsPerSecond);
    }
    static constexpr CPcTimeDelta FromMilliseconds(std::int64_t n) {
        return CPcTimeDelta(n * kMicrosecondsPerMillisecond);
    }
    static constexpr CPcTimeDelta FromMicroseconds(std::int64_t n) { return CPcTimeDelta(n); }

    constexpr std::int64_t InDays() const { return m_delta / kMicrosecondsPerDay; }
    constexpr std::int64_t InHours() const { return m_delta / kMicrosecondsPerHour; }
    constexpr std::int64_t InMinutes() const { return m_delta / kMicrosecondsPerMinute; }
    constexpr std::int64_t InSeconds() const { return m_delta / kMicrosecondsPerSecond; }
    constexpr std::int64_t InMilliseconds() const { return m_delta / kMicrosecondsPerMillisecond; }
    constexpr double InSecondsF() const { return double(m_delta) / kMicrosecondsPerSecond; }
    constexpr double InMillisecondsF() const {
        return double(m_delta) / kMicrosecondsPerMillisecond;
    }
    constexpr std::int64_t InMicroseconds() const { return m_delta; }
    constexpr std::int64_t ToInternalValue() const { return m_delta; }

    constexpr CPcTimeDelta operator+(CPcTimeDelta o) const {
        return CPcTimeDelta(m_delta + o.m_delta);
    }
    constexpr CPcTimeDelta operator-(CPcTimeDelta o) const {
        return CPcTimeDelta(m_delta - o.m_delta);
    }
    constexpr CPcTimeDelta operator-() const { return CPcTimeDelta(-m_delta); }
    constexpr CPcTimeDelta operator*(std::int64_t n) const { return CPcTimeDelta(m_delta * n); }
    constexpr CPcTimeDelta operator/(std::int64_t n) const { return CPcTimeDelta(m_delta / n); }
    constexpr std::int64_t operator/(CPcTimeDelta o) const { return m_delta / o.m_delta; }
    CPcTimeDelta& operator+=(CPcTimeDelta o) {
        m_delta += o.m_delta;
        return *this;
    }
    CPcTimeDelta& operator-=(CPcTimeDelta o) {
        m_delta -= o.m_delta;
        return *this;
    }
    CPcTimeDelta& operator*=(std::int64_t n) {
        m_delta *= n;
        return *this;
    }
    CPcTimeDelta& operator/=(std::int64_t n) {
        m_delta /= n;
        return *this;
    }

private:
    std::int64_t m_delta = 0;
};

// A point on the steady clock, in microseconds; only differences mean anything.
class CPcTimeTicks : public TCountOrdering<CPcTimeTicks> {
public:
    constexpr CPcTimeTicks() = default;
    constexpr explicit CPcTimeTicks(std::int64_t microseconds) : m_ticks(microseconds) {}

    static CPcTimeTicks Now();

    constexpr bool is_null() const { return m_ticks == 0; }
    constexpr std::int64_t ToInternalValue() const { return m_ticks; }

    constexpr CPcTimeDelta operator-(CPcTimeTicks o) const {
        return CPcTimeDelta(m_ticks - o.m_ticks);
    }
    constexpr CPcTimeTicks operator+(CPcTimeDelta d) const {
        return CPcTimeTicks(m_ticks + d.InMicroseconds());
    }
    constexpr CPcTimeTicks operator-(CPcTimeDelta d) const {
        return CPcTimeTicks(m_ticks - d.InMicroseconds());
    }
    CPcTimeTicks& operator+=(CPcTimeDelta d) {
        m_ticks += d.InMicroseconds();
        return *this;
    }
    CPcTimeTicks& operator-=(CPcTimeDelta d) {
        m_ticks -= d.InMicroseconds();
        return *this;
    }

private:
    std::int64_t m_ticks = 0;
};

class CPcTime : public TCountOrdering<CPcTime> {
public:
    constexpr CPcTime() = default;
    constexpr explicit CPcTime(std::int64_t microseconds) : m_time(microseconds) {}

    static constexpr CPcTime FromInt64Value(std::int64_t microseconds) {
        return CPcTime(microseconds);
    }
    constexpr std::int64_t ToInt64Value() const { return m_time; }
    constexpr std::int64_t ToInternalValue() const { return m_time; }
    constexpr bool IsNull() const { return m_time == 0; }

    // The system wall clock.
    static CPcTime Now();

    static CPcTime FromTimeT(std::time_t seconds);  // 0 gives the null time
    std::time_t ToTimeT() const;                    // the null time gives 0

    static CPcTime FromUTCExploded(const _QzDateTime& exploded);
    static CPcTime FromLocalExploded(const _QzDateTime& exploded);
    void UTCExplode(_QzDateTime& exploded) const;
    void LocalExplode(_QzDateTime& exploded) const;
    _QzDateTime ToUTCDateTime() const;
    _QzDateTime ToLocalDateTime() const;
    CPcTime LocalMidnight() const;

    // Reads a free-form date and time ("Mon, 17 May 2010 10:20:30 GMT",
    // "2010-05-17 10:20", "17-May-2010", "5/6/2010 10:05pm +0800"...). Without a
    // zone the text is local time. On failure, false and time unchanged.
    static bool FromString(const std::wstring& text, CPcTime& time);

    constexpr CPcTimeDelta operator-(CPcTime o) const { return CPcTimeDelta(m_time - o.m_time); }
    constexpr CPcTime operator+(CPcTimeDelta d) const {
        return CPcTime(m_time + d.InMicroseconds());
    }
    constexpr CPcTime operator-(CPcTimeDelta d) const {
        return CPcTime(m_time - d.InMicroseconds());
    }
    CPcTime& operator+=(CPcTimeDelta d) {
        m_time += d.InMicroseconds();
        return *this;
    }
    CPcTime& operator-=(CPcTimeDelta d) {
        m_time -= d.InMicroseconds();
        return *this;
    }

private:
    std::int64_t m_time = 0;
};

std::wstring qz_date_time_to_string(const _QzDateTime& date_time, EDateFormat format);

}  // namespace qzsys
