/*
 * Holds the checked settings that the loggers are built from, and picks level numbers and values
 * out of settings text.
 */
#include "qzsys/LoggerArgs.h"

#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzsys::logimpl {
namespace {

std::vector<std::wstring> SplitNonEmpty(const std::wstring& text, const wchar_t* sep) {
    std::vector<std::wstring> pieces;
    txtutil::wcs_split(text, sep, pieces);
    return pieces;
}

}  // namespace

int CLoggerArgs::SetLoggerArgs(const std::wstring& logDir, const std::wstring& config,
                               int levelMask, int keepCount, unsigned logType,
                               QzLogApiCallback callback) {
    // Tested before anything is stored, so a refused call leaves the earlier settings as they
    // were.
    if (logType == qz_log_type_api && callback == nullptr) return -1;
    m_logDir = logDir;
    // Folder and file names are appended directly to this text. An empty directory stays empty,
    // which makes the file logger create no files.
    if (!m_logDir.empty() && m_logDir.back() != L'/') m_logDir += L'/';
    m_pattern = config;
    m_levelMask = levelMask;
    m_keepCount = keepCount;
    m_logType = logType;
    m_callback = callback;
    return 0;
}

int CLoggerArgs::GetLogLevel(const std::wstring& word) {
    static const struct {
        const wchar_t* word;
        int level;
    } kLevels[] = {{L"Off", 0},   {L"Debug", 1},  {L"Info", 2}, {L"Warning", 4},
                   {L"Error", 8}, {L"Fatal", 16}, {L"All", 255}};
    for (const auto& l : kLevels) {
        // The comparison is exact, case included: "debug" gives 0, the same as "Off".
        if (word == l.word) return l.level;
    }
    return 0;
}

std::wstring CLoggerArgs::GetProperty(const std::wstring& text) {
    std::vector<std::wstring> pieces = SplitNonEmpty(text, L"##");
    return pieces.empty() ? std::wstring() : pieces.front();
}

std::wstring CLoggerArgs::GetValue(const std::wstring& text) {
    std::vector<std::wstring> pieces = SplitNonEmpty(text, L"=");
    // A value cannot itself contain "=": "a=b=c" has three pieces and gives empty text.
    return pieces.size() == 2 ? pieces[1] : std::wstring();
}

}  // namespace qzsys::logimpl
