// Log records and the text they are written as.
//
// Contract:
// - `CLoggingInfo` is a plain value. Callers on any thread build one and hand it to the logging
//   thread (ThreadLogger.h); it carries no time: the timestamp is read when the record is
//   rendered, on the logging thread.
// - The record XML (`GetXmlString`) is the only text form of a record: the file appenders write
//   it as UTF-8 and the callback logger hands it to the host. It is always well-formed XML
//   (several records wrapped in one root element parse): the sub-category and summary are
//   escaped, a "]]>" in the detail is split across two CDATA sections, and characters XML 1.0
//   cannot carry become U+FFFD.
// - Credentials never reach a log: rendering passes the sub-category, summary and detail through
//   `CLogRedactor` (LogRedactor.h), so every output of every record is masked and no caller can
//   forget it.
// - Layouts keep no state and may be shared between appenders and threads.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace qzsys::logimpl {

// Bit values, so that a set of levels is a mask. Any other value renders as "Error level".
enum ELogLevel : int {
    eLevelDebug = 1,
    eLevelInfo = 2,
    eLevelWarning = 4,
    eLevelError = 8,
    eLevelFatal = 16,
};

// Any other value renders as "Error log category!".
enum ELogCategory : int {
    eCategoryUI = 0,
    eCategoryBiz = 1,
    eCategoryComm = 2,
    eCategoryFatal = 3,
    eCategoryDovrel = 4,  // usage statistics
    eCategoryLogin = 5,
};

const wchar_t* GetLevelWord(ELogLevel level);
const wchar_t* GetCategoryWord(ELogCategory category);

// The wall clock of the logger, in microseconds since 1970-01-01 UTC: read for each record's
// timestamp and for the name of a new run folder. Tests install their own; nullptr restores the
// system clock. Safe to call from any thread.
using LogClockFunction = int64_t (*)();
void SetLogClock(LogClockFunction clock);
int64_t LogClockNow();

// Local time as "%Y-%m-%d %H:%M:%S", then "." and six digits of microseconds unless they are 0.
std::wstring FormatLogTimestamp(int64_t microsSince1970);
// Local time as "%Y-%m-%d %H.%M.%S", the name of a run folder.
std::wstring FormatRunFolderName(int64_t microsSince1970);

class CLoggingInfo {
public:
    CLoggingInfo() = default;
    CLoggingInfo(ELogCategory category, std::wstring subCategory, ELogLevel level,
                 std::wstring summary, std::wstring detail)
        : m_level(level),
          m_category(category),
          m_subCategory(std::move(subCategory)),
          m_summary(std::move(summary)),
          m_detail(std::move(detail)) {}

    ELogLevel GetLevel() const { return m_level; }
    ELogCategory GetCategory() const { return m_category; }
    const std::wstring& GetSubCategory() const { return m_subCategory; }
    const std::wstring& GetSummary() const { return m_summary; }
    const std::wstring& GetDetail() const { return m_detail; }

    // The record XML, stamped with the logger's clock now. Every line ends with CR LF.
    std::wstring GetXmlString() const;
    // The same, appended to `out`, stamped with the given time.
    void AppendXmlString(std::wstring& out, int64_t microsSince1970) const;

private:
    ELogLevel m_level = eLevelDebug;
    ELogCategory m_category = eCategoryUI;
    std::wstring m_subCategory;
    std::wstring m_summary;
    std::wstring m_detail;
};

class ILayout {
public:
    virtual ~ILayout() = default;
    // Appends the record's text to the stream.
    virtual void FormatAndAppend(std::wostream& out, const CLoggingInfo& info) const = 0;
};

class CLayoutSkeleton : public ILayout {};

// The record XML and nothing else; the default layout of every appender.
class CSimpleLayout : public CLayoutSkeleton {
public:
    void FormatAndAppend(std::wostream& out, const CLoggingInfo& info) const override;
};

using ILayoutPtr = std::shared_ptr<ILayout>;

}  // namespace qzsys::logimpl
