// The settings of the logging thread: which loggers exist, where their files go, which records
// the category files take and how many run folders remain. A plain value, copied into the
// logging thread.
#pragma once

#include <string>

namespace qzsys {

// A bit set: 3 is both loggers.
enum EQzLogType : unsigned {
    qz_log_type_none = 0,
    qz_log_type_file = 1,
    qz_log_type_api = 2,
};

// The host's log callback: receives one record's XML, NUL-terminated; the text lives only during
// the call. Called on the logging thread.
using QzLogApiCallback = void (*)(const wchar_t* recordXml);

namespace logimpl {

class CLoggerArgs {
public:
    static constexpr int kDefaultKeepCount = 20;
    static constexpr int kDefaultLevelMask = 255;

    // -1 for the callback type (2) without a callback; otherwise stores every value (a "/" is
    // appended to a non-empty directory that lacks one) and returns 0.
    int SetLoggerArgs(const std::wstring& logDir, const std::wstring& config, int levelMask,
                      int keepCount, unsigned logType, QzLogApiCallback callback);

    // "Off" 0, "Debug" 1, "Info" 2, "Warning" 4, "Error" 8, "Fatal" 16, "All" 255, else 0.
    static int GetLogLevel(const std::wstring& word);
    // The first non-empty piece of the text split at "##", or empty text.
    static std::wstring GetProperty(const std::wstring& text);
    // The second piece of the text split at "=" when there are exactly two non-empty pieces.
    static std::wstring GetValue(const std::wstring& text);

    unsigned m_logType = qz_log_type_none;
    QzLogApiCallback m_callback = nullptr;
    std::wstring m_logDir;
    int m_keepCount = kDefaultKeepCount;
    int m_levelMask = kDefaultLevelMask;
    // The sub-category pattern of the category files; empty lets every record through.
    std::wstring m_pattern;
};

}  // namespace logimpl
}  // namespace qzsys
