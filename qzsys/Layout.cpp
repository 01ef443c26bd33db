/*
 * Renders a log record as XML text. CSimpleLayout asks the record for its string, which takes the
 * time from the replaceable clock and appends timestamp, level, category and texts in a fixed
 * order. The three free texts go through Cleaned before they are escaped or put in CDATA. The
 * shared state is the atomic clock pointer and a per-thread cache of the last rendered second, so
 * rendering takes no lock here.
 */
#include "qzsys/Layout.h"

#include <atomic>
#include <string_view>

#include "qzsys/LogRedactor.h"
#include "qzsys/PcTime.h"
#include "qzsys/XmlTextWriter.h"
#include "qzsys/XmlUtil.h"

namespace qzsys::logimpl {
namespace {

using namespace std::string_view_literals;

using xml::xmlutil::encode_string;

// Null means the system clock, which is also the state before SetLogClock is first called.
std::atomic<LogClockFunction> g_clock{nullptr};

// XML 1.0 cannot carry these, not even as character references, and one of them would make
// the whole log file unreadable to an XML parser.
bool IsXmlIllegal(wchar_t c) {
    // The `c >= 0` test matters where wchar_t is signed: a negative value is not a control
    // character.
    return (c >= 0 && c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE ||
           c == 0xFFFF;
}

bool HasXmlIllegal(const std::wstring& s) {
    for (wchar_t c : s) {
        if (IsXmlIllegal(c)) return true;
    }
    return false;
}

// The text with its credentials masked and the characters XML cannot carry replaced; `scratch`
// holds the result only when it differs from the input.
const std::wstring& Cleaned(const std::wstring& text, std::wstring& scratch) {
    // `s` follows the current version of the text. Masking comes first, while the text is still as
    // the caller gave it, so a registered secret containing an illegal character is still found.
    // The result may refer to `scratch`, so it must be used before `scratch` is passed in again.
    const std::wstring* s = &text;
    if (CLogRedactor::MayHoldSecret(text)) {
        scratch = text;
        CLogRedactor::Redact(scratch);
        s = &scratch;
    }
    if (HasXmlIllegal(*s)) {
        // Copies the input only if masking has not already filled `scratch`; copying then would
        // bring the masked credentials back.
        if (s != &scratch) scratch = text;
        for (wchar_t& c : scratch) {
            if (IsXmlIllegal(c)) c = 0xFFFD;
        }
        s = &scratch;
    }
    return *s;
}

void AppendTwoDigits(std::wstring& out, int v) {
    out += static_cast<wchar_t>(L'0' + v / 10 % 10);
    out += static_cast<wchar_t>(L'0' + v % 10);
}

// "%Y-%m-%d" then `dateTimeSep`, then hour, minute and second joined by `timeSep`.
void AppendLocalTime(std::wstring& out, int64_t micros, wchar_t timeSep) {
    // Breaking a second down into local time is the costly part; the logging thread renders
    // many records per second, so it keeps the last one.
    struct Cache {
        // A start value no timestamp can reach, since seconds are microseconds divided by a
        // million, so the first call fills the cache.
        int64_t second = INT64_MIN;
        wchar_t timeSep = 0;
        std::wstring text;
    };
    thread_local Cache cache;
    // Rounds down, where plain division rounds towards zero: -1 microsecond belongs to second -1,
    // not 0. AppendTimestamp adjusts the fraction to match, giving .999999.
    int64_t second = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    // The separator is part of the key because log timestamps and folder names can ask for the
    // same second in different forms.
    if (cache.second != second || cache.timeSep != timeSep) {
        _QzDateTime t;
        CPcTime::FromInt64Value(second * 1000000).LocalExplode(t);
        std::wstring& s = cache.text;
        s.clear();
        int y = t.year;
        // The year is written as two halves: 2024 gives "20" and "24".
        AppendTwoDigits(s, y / 100);
        AppendTwoDigits(s, y % 100);
        s += L'-';
        AppendTwoDigits(s, t.month);
        s += L'-';
        AppendTwoDigits(s, t.day_of_month);
        s += L' ';
        AppendTwoDigits(s, t.hour);
        s += timeSep;
        AppendTwoDigits(s, t.minute);
        s += timeSep;
        AppendTwoDigits(s, t.second);
        cache.second = second;
        cache.timeSep = timeSep;
    }
    out += cache.text;
}

void AppendTimestamp(std::wstring& out, int64_t micros) {
    AppendLocalTime(out, micros, L':');
    int64_t fraction = micros % 1000000;
    if (fraction < 0) fraction += 1000000;
    if (fraction != 0) {
        // Filled from the right so that leading zeros stay: 1500 microseconds become ".001500".
        // The eighth element is the terminator and is not appended.
        wchar_t digits[8] = L".000000";
        for (int i = 6; i >= 1; --i, fraction /= 10)
            digits[i] = static_cast<wchar_t>(L'0' + fraction % 10);
        out.append(digits, 7);
    }
}

}  // namespace

const wchar_t* GetLevelWord(ELogLevel level) {
    switch (level) {
        case eLevelDebug:
            return L"Debug";
        case eLevelInfo:
            return L"Info";
        case eLevelWarning:
            return L"Warning";
        case eLevelError:
            return L"Error";
        case eLevelFatal:
            return L"Fatal";
    }
    // Reached by a value that is no single level, such as the mask 6 for Info and Warning
    // together.
    return L"Error level";
}

const wchar_t* GetCategoryWord(ELogCategory category) {
    switch (category) {
        case eCategoryUI:
            return L"UI";
        case eCategoryBiz:
            return L"Biz";
        case eCategoryComm:
            return L"Comm";
        case eCategoryFatal:
            return L"Fatal";
        case eCategoryDovrel:
            return L"Dovrel";
        case eCategoryLogin:
            return L"Login";
    }
    return L"Error log category!";
}

void SetLogClock(LogClockFunction clock) { g_clock.store(clock, std::memory_order_release); }

int64_t LogClockNow() {
    // Loaded once into a local, so a concurrent SetLogClock(nullptr) cannot turn the pointer null
    // between the test and the call.
    LogClockFunction clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : CPcTime::Now().ToInt64Value();
}

std::wstring FormatLogTimestamp(int64_t microsSince1970) {
    std::wstring out;
    AppendTimestamp(out, microsSince1970);
    return out;
}

std::wstring FormatRunFolderName(int64_t microsSince1970) {
    std::wstring out;
    // Dots separate the time parts because Windows does not allow ':' in a folder name.
    AppendLocalTime(out, microsSince1970, L'.');
    return out;
}

std::wstring CLoggingInfo::GetXmlString() const {
    std::wstring out;
    AppendXmlString(out, LogClockNow());
    return out;
}

void CLoggingInfo::AppendXmlString(std::wstring& out, int64_t microsSince1970) const {
    std::wstring scratch;
    // The 120 is an allowance for markup; escaping can need more, and the string then simply
    // grows.
    out.reserve(out.size() + 120 + m_subCategory.size() + m_summary.size() + m_detail.size());
    out += L"<Record pid=\"0\" timestamp=\""sv;
    AppendTimestamp(out, microsSince1970);
    out += L"\" level=\""sv;
    out += GetLevelWord(m_level);
    out += L"\" category=\""sv;
    out += GetCategoryWord(m_category);
    if (!m_subCategory.empty()) {
        out += L'.';
        // Cleaning has to precede escaping: the redactor looks for raw quotes and '<', which
        // encode_string turns into entities. One `scratch` serves all three texts because each
        // result is written out before the next call.
        encode_string(Cleaned(m_subCategory, scratch), out);
    }
    out += L"\">\r\n    "sv;
    if (m_summary.empty()) {
        out += L"<Summary/>"sv;
    } else {
        out += L"<Summary>"sv;
        encode_string(Cleaned(m_summary, scratch), out);
        out += L"</Summary>"sv;
    }
    out += L"\r\n    "sv;
    if (m_detail.empty()) {
        out += L"<Detail/>"sv;
    } else {
        out += L"<Detail>"sv;
        // The writer splits a "]]>" across two sections; a reader joins them back.
        xml::CXmlTextWriter(&out).WriteCData(Cleaned(m_detail, scratch));
        out += L"</Detail>"sv;
    }
    out += L"\r\n</Record>\r\n"sv;
}

void CSimpleLayout::FormatAndAppend(std::wostream& out, const CLoggingInfo& info) const {
    // The record is rendered in full before the stream is touched, then written in one unformatted
    // call that ignores the stream's width and fill.
    const std::wstring text = info.GetXmlString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace qzsys::logimpl
