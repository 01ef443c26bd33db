// What business code logs, as the host's log callback receives it: a logger started for the
// calls of one test and stopped (so everything queued is written) before the records return.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qzsys/ClientLogger.h"

namespace qzbiz_test {

inline std::vector<std::wstring>& LoggedRecords() {
    static std::vector<std::wstring> records;
    return records;
}

inline void CaptureRecord(const wchar_t* xml) { LoggedRecords().push_back(xml); }

inline std::vector<std::wstring> LoggedBy(const std::function<void()>& calls) {
    LoggedRecords().clear();
    const bool started = qzsys::ClientLogger::InitClientLogger(
        {L"", L"", 255, 20, qzsys::qz_log_type_api, &CaptureRecord});
    calls();
    if (started) qzsys::ClientLogger::TermClientLogger();
    return std::move(LoggedRecords());
}

}  // namespace qzbiz_test
