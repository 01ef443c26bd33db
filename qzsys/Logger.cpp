/*
 * Builds the list of loggers from the settings and lays out the file logger's folders and files.
 * The type bits choose the loggers. The file logger deletes surplus run folders, makes a new one,
 * and then attaches a filtered appender for each row of a table, plus one without filters. A
 * record is offered to each appender in turn, and the filters alone decide which files take it.
 * Directory errors are swallowed, so construction goes on without the folder.
 */
#include "qzsys/Logger.h"

#include <exception>

namespace qzsys {
namespace logimpl {
namespace {

using file::CQzDirectory;

struct TCategoryFile {
    const wchar_t* fileName;
    ELogCategory category;
};

// In creation order; "Dovrel.log" and "Talvex.log" have their own rules.
const TCategoryFile kCategoryFiles[] = {
    {L"Biz.log", eCategoryBiz},     {L"Comm.log", eCategoryComm},
    {L"Fatal.log", eCategoryFatal}, {L"Dovrel.log", eCategoryDovrel},
    {L"Login.log", eCategoryLogin}, {L"UI.log", eCategoryUI}};

// Trailing slashes are passed over first: "/logs/a/" gives "a". Empty text, or slashes alone,
// gives empty text.
std::wstring BaseName(const std::wstring& path) {
    size_t end = path.find_last_not_of(L'/');
    if (end == std::wstring::npos) return std::wstring();
    size_t start = path.find_last_of(L'/', end);
    start = start == std::wstring::npos ? 0 : start + 1;
    return path.substr(start, end + 1 - start);
}

// The run folders of the log directory, oldest first.
std::vector<std::wstring> ListRunFolders(const std::wstring& logDir) {
    std::vector<std::wstring> all;
    try {
        CQzDirectory::GetDirectories(logDir.c_str(), all);
    } catch (const std::exception&) {
        return {};
    }
    // Filtering keeps the order of the listing; pruning relies on it, because it deletes from the
    // front.
    std::vector<std::wstring> runs;
    for (std::wstring& path : all) {
        if (IsRunFolderName(BaseName(path))) runs.push_back(std::move(path));
    }
    return runs;
}

void PruneRunFolders(const std::wstring& logDir, int keepCount) {
    std::vector<std::wstring> runs = ListRunFolders(logDir);
    // Room for the new run folder: keep - 1 old ones remain.
    size_t next = 0;
    // With five folders and a keepCount of 3, the loop deletes at 5, 4 and 3 left and stops at 2.
    // A count of 1 or less removes every run folder. The signed cast keeps a negative count from
    // turning into a huge unsigned one.
    while (next < runs.size() && static_cast<long long>(runs.size() - next) >= keepCount) {
        try {
            CQzDirectory::Delete(runs[next].c_str());
        } catch (const std::exception&) {
            // A folder that cannot be deleted is left; the others still go.
        }
        // Advances after a failed deletion too, so the loop ends.
        ++next;
    }
}

}  // namespace

bool IsRunFolderName(const std::wstring& name) {
    static const wchar_t kForm[] = L"0000-00-00 00.00.00";
    if (name.size() != sizeof(kForm) / sizeof(kForm[0]) - 1) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= L'0' && name[i] <= L'9';
        // A "0" in the form stands for any digit, and other characters must match exactly. Ranges
        // are not checked: "9999-99-99 99.99.99" passes.
        if (kForm[i] == L'0' ? !digit : name[i] != kForm[i]) return false;
    }
    return true;
}

CLoggerImpl::CLoggerImpl(const CLoggerArgs& args) {
    if (!args.m_logDir.empty()) {
        try {
            CQzDirectory::Create(args.m_logDir.c_str());
        } catch (const std::exception&) {
            // The files below cannot be opened then, and their records are dropped.
        }
    }
    CreateLogger(args);
}

void CLoggerImpl::Log(const CLoggingInfo& info) {
    for (const auto& appender : m_appenders) appender->Append(info);
}

void CLoggerImpl::CreateLogger(const CLoggerArgs& args) {
    // A repeated call starts afresh. With an empty directory no appenders remain, and Log does
    // nothing.
    m_appenders.clear();
    m_runFolder.clear();
    if (args.m_logDir.empty()) return;

    PruneRunFolders(args.m_logDir, args.m_keepCount);
    // Relies on the "/" that SetLoggerArgs puts at the end of the directory.
    m_runFolder = args.m_logDir + FormatRunFolderName(LogClockNow()) + L"/";
    try {
        CQzDirectory::Create(m_runFolder.c_str());
    } catch (const std::exception&) {
        // As above: the run folder's files then drop their records.
    }

    for (const TCategoryFile& file : kCategoryFiles) {
        const bool dovrel = file.category == eCategoryDovrel;
        auto appender =
            std::make_shared<CFileAppender>((dovrel ? args.m_logDir : m_runFolder) + file.fileName);
        appender->AppendFilter(std::make_shared<CCategoryMatchFilter>(file.category));
        // The level mask and the pattern do not apply to "Dovrel.log"; only its category filter
        // does.
        if (!dovrel) {
            appender->AppendFilter(std::make_shared<CLevelMatchFilter>(args.m_levelMask));
            appender->AppendFilter(std::make_shared<CSubCategoryMatchFilter>(args.m_pattern));
        }
        m_appenders.push_back(std::move(appender));
    }
    m_appenders.push_back(std::make_shared<CFileAppender>(m_runFolder + L"Talvex.log"));
}

}  // namespace logimpl

void CLoggerCreator::CreateLoggers(const logimpl::CLoggerArgs& args,
                                   std::vector<logimpl::ILoggerPtr>& loggers) {
    loggers.clear();
    if (args.m_logType & qz_log_type_file) {
        loggers.push_back(std::make_shared<logimpl::CLoggerImpl>(args));
    }
    if (args.m_logType & qz_log_type_api) {
        loggers.push_back(std::make_shared<logimpl::CLoggerAPIImpl>(args.m_callback));
    }
}

}  // namespace qzsys
