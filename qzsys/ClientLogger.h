// The core's one way to log.
//
// Contract:
// - The named calls (`BizError`, `CommDebug`, `LoginFailed`, ...) and `Write` may be called from
//   any thread at any time. Each builds one record and queues it for the logging thread
//   (ThreadLogger.h): one record copy and one short lock, never a write, never an exception.
//   Before `InitClientLogger` and after `TermClientLogger` they do nothing.
// - `InitClientLogger` and `TermClientLogger` are called by the client interface at start-up and
//   at quit; `TermClientLogger` runs when no other thread logs any more, writes what is still
//   queued and closes the files. A second `InitClientLogger` keeps the running thread and queue
//   and re-creates its loggers from the new settings (a new run folder), so threads that log
//   meanwhile lose nothing.
// - Credentials never reach a log: every record is masked when it is rendered (LogRedactor.h).
//   Code that holds a secret value (password digest, session key, credential) also registers it
//   with `RegisterSecret`, so it is masked wherever it turns up.
// - No named call writes the category Dovrel (usage statistics); those records come through
//   `Write`. `CommInfo` writes nothing, in every form.
#pragma once

#include <string>
#include <string_view>

#include "qzsys/Layout.h"
#include "qzsys/LoggerArgs.h"

namespace qzsys {

// The host's logging settings.
struct _QzLogConfig {
    const wchar_t* log_dir;     // a "/" is appended when missing
    const wchar_t* log_filter;  // sub-category pattern of the category files; empty: none
    int log_level_mask;         // `ELogLevel` bits written to the category files (host: 255)
    int log_folder_count;       // run folders kept (host: 20)
    unsigned log_type;          // 0 none, 1 file, 2 callback, 3 both
    QzLogApiCallback log_api_callback;
};

// The named calls of one category and level: (summary), (sub-category, summary, detail) and
// (summary, detail).
#define TALVEX_CLIENT_LOG_CALLS(Name, category, level)                                         \
    static void Name(std::wstring summary) {                                                   \
        Write(category, std::wstring(), level, std::move(summary), std::wstring());            \
    }                                                                                          \
    static void Name(std::wstring subCategory, std::wstring summary, std::wstring detail) {    \
        Write(category, std::move(subCategory), level, std::move(summary), std::move(detail)); \
    }                                                                                          \
    static void Name(std::wstring summary, std::wstring detail) {                              \
        Write(category, std::wstring(), level, std::move(summary), std::move(detail));         \
    }

// The error level's fourth form: (sub-category, summary, error code), the detail being
// "Error Code:%d" with the code as a signed 32-bit number.
#define TALVEX_CLIENT_LOG_ERROR_CODE_CALL(Name, category)                                  \
    static void Name(std::wstring subCategory, std::wstring summary, unsigned errorCode) { \
        Write(category, std::move(subCategory), logimpl::eLevelError, std::move(summary),  \
              ErrorCodeDetail(errorCode));                                                 \
    }

class ClientLogger {
public:
    // false, and nothing started, for a type above 3 or the callback type without a callback.
    static bool InitClientLogger(_QzLogConfig config);
    static void TermClientLogger();
    // -5 for the callback type (2) without a callback; -1 when logging is not started; else 0.
    static int ChangeLoggerType(unsigned logType, QzLogApiCallback callback);
    static bool IsStarted();

    static void Write(logimpl::ELogCategory category, std::wstring subCategory,
                      logimpl::ELogLevel level, std::wstring summary, std::wstring detail);

    // Masks the value in every later log text (see LogRedactor.h).
    static void RegisterSecret(const std::wstring& secret);
    static void ForgetSecret(const std::wstring& secret);
    // A bounded, masked excerpt of outside or settings text for a record's detail; a whole
    // body or settings text is never logged (see CLogRedactor::Excerpt).
    static std::wstring Excerpt(std::wstring_view text);

    TALVEX_CLIENT_LOG_CALLS(BizDebug, logimpl::eCategoryBiz, logimpl::eLevelDebug)
    TALVEX_CLIENT_LOG_CALLS(BizInfo, logimpl::eCategoryBiz, logimpl::eLevelInfo)
    TALVEX_CLIENT_LOG_CALLS(BizWarning, logimpl::eCategoryBiz, logimpl::eLevelWarning)
    TALVEX_CLIENT_LOG_CALLS(BizError, logimpl::eCategoryBiz, logimpl::eLevelError)
    TALVEX_CLIENT_LOG_ERROR_CODE_CALL(BizError, logimpl::eCategoryBiz)
    TALVEX_CLIENT_LOG_CALLS(BizFatal, logimpl::eCategoryBiz, logimpl::eLevelFatal)

    TALVEX_CLIENT_LOG_CALLS(UIDebug, logimpl::eCategoryUI, logimpl::eLevelDebug)
    TALVEX_CLIENT_LOG_CALLS(UIInfo, logimpl::eCategoryUI, logimpl::eLevelInfo)
    TALVEX_CLIENT_LOG_CALLS(UIWarning, logimpl::eCategoryUI, logimpl::eLevelWarning)
    TALVEX_CLIENT_LOG_CALLS(UIError, logimpl::eCategoryUI, logimpl::eLevelError)
    TALVEX_CLIENT_LOG_ERROR_CODE_CALL(UIError, logimpl::eCategoryUI)
    TALVEX_CLIENT_LOG_CALLS(UIFatal, logimpl::eCategoryUI, logimpl::eLevelFatal)

    TALVEX_CLIENT_LOG_CALLS(CommDebug, logimpl::eCategoryComm, logimpl::eLevelDebug)
    TALVEX_CLIENT_LOG_CALLS(CommWarning, logimpl::eCategoryComm, logimpl::eLevelWarning)
    TALVEX_CLIENT_LOG_CALLS(CommError, logimpl::eCategoryComm, logimpl::eLevelError)
    TALVEX_CLIENT_LOG_ERROR_CODE_CALL(CommError, logimpl::eCategoryComm)
    TALVEX_CLIENT_LOG_CALLS(CommFatal, logimpl::eCategoryComm, logimpl::eLevelFatal)
    // Protocol chatter at the info level is never written.
    static void CommInfo(std::wstring) {}
    static void CommInfo(std::wstring, std::wstring, std::wstring) {}
    static void CommInfo(std::wstring, std::wstring) {}

    static void LoginFailed(std::wstring summary, std::wstring detail) {
        Write(logimpl::eCategoryLogin, L"Failed", logimpl::eLevelError, std::move(summary),
              std::move(detail));
    }
    static void LoginSuccess(std::wstring summary, std::wstring detail) {
        Write(logimpl::eCategoryLogin, L"Success", logimpl::eLevelInfo, std::move(summary),
              std::move(detail));
    }
    TALVEX_CLIENT_LOG_CALLS(Fatal, logimpl::eCategoryFatal, logimpl::eLevelFatal)

private:
    static std::wstring ErrorCodeDetail(unsigned errorCode);
};

#undef TALVEX_CLIENT_LOG_CALLS
#undef TALVEX_CLIENT_LOG_ERROR_CODE_CALL

}  // namespace qzsys
