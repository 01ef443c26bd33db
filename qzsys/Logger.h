// Loggers: what the logging thread gives each record to.
//
// Contract:
// - Loggers are created, used and released on the logging thread only (ThreadLogger.h).
// - The file logger (`CLoggerImpl`) makes a new run folder in the log directory at creation,
//   named by the local start time ("2010-05-17 09.05.03"), and writes one file per category into
//   it, "Talvex.log" with every record, and "Dovrel.log" beside the run folders, growing across
//   runs. Before making the new folder it deletes the oldest run folders so that, with the new
//   one, the configured number remains. Only folders whose name has the run-folder form count
//   and are ever deleted: nothing else in the log directory is touched.
// - The callback logger (`CLoggerAPIImpl`) hands each record's XML to the host's callback.
// - Nothing here reports an error: folders that cannot be listed, deleted or created and files
//   that cannot be written only lose records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzsys/APIAppender.h"
#include "qzsys/FileAppender.h"
#include "qzsys/LoggerArgs.h"

namespace qzsys {
namespace logimpl {

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(const CLoggingInfo& info) = 0;
    virtual void CreateLogger(const CLoggerArgs& args) = 0;
    virtual unsigned GetType() const = 0;
};

using ILoggerPtr = std::shared_ptr<ILogger>;

// Whether a folder name has the form of a run folder: "DDDD-DD-DD DD.DD.DD".
bool IsRunFolderName(const std::wstring& name);

class CLoggerImpl : public ILogger {
public:
    // Creates the log directory (with its parents) when it is missing, then `CreateLogger`.
    explicit CLoggerImpl(const CLoggerArgs& args);

    void Log(const CLoggingInfo& info) override;
    // Prunes old run folders, makes the new one and the appenders of the category files.
    void CreateLogger(const CLoggerArgs& args) override;
    unsigned GetType() const override { return qz_log_type_file; }

    const std::wstring& GetRunFolder() const { return m_runFolder; }  // "" without a directory
    const std::vector<std::shared_ptr<CFileAppender>>& GetAppenders() const { return m_appenders; }

private:
    std::wstring m_runFolder;
    std::vector<std::shared_ptr<CFileAppender>> m_appenders;
};

class CLoggerAPIImpl : public ILogger {
public:
    explicit CLoggerAPIImpl(QzLogApiCallback callback) : m_appender(callback) {}

    void Log(const CLoggingInfo& info) override { m_appender.Append(info); }
    void CreateLogger(const CLoggerArgs&) override {}
    unsigned GetType() const override { return qz_log_type_api; }

private:
    CAPIAppender m_appender;
};

}  // namespace logimpl

class CLoggerCreator {
public:
    // Empties the list, then adds the file logger (bit 1 of the type) and the callback logger
    // (bit 2), in that order.
    static void CreateLoggers(const logimpl::CLoggerArgs& args,
                              std::vector<logimpl::ILoggerPtr>& loggers);
};

}  // namespace qzsys
