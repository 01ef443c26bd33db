// Moving history out of and into an agent: the database copy, the text export
// and the import of another history file.
//
// Contract:
// - One CHistoryTransfer per agent. Its Background_* operations run on the
//   agent's worker thread only (queued at the export priority, import slices at
//   the save priority); Suspend*, Cancel*, QueryImportProgress and
//   RegisterExportToTxtSignal run on the client's thread and touch only this
//   object's own state, under its lock or through atomics.
// - Every report (callbacks and the per-file signal) is queued on the result
//   queue, so it runs inside QhProcessNotify, in the order it was made. An
//   export or import reports its outcome once; a cancel reports once and the
//   cancelled run reports nothing more.
// - Nothing here raises: database, file-system and text errors end the
//   operation with its error code.
// - Files are never named from outside text as it is: names lose separators and
//   other characters a file name cannot hold, are cut to a safe length, and a
//   file appears under its name only when it is complete. The history file and
//   its cache are never a copy's target.
// - An import reads the other file read-only, with its schema untrusted, and
//   never runs what the file's views or triggers hold; it writes the own file
//   in whole slices, each one transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "qhlib/DBThreadCache.h"

namespace qhistroy {

// The selection and progress of one text export. A done flag that is true
// means that section is finished or was not asked for; a position is the index
// of the first list entry not yet written. Only the running export changes it.
struct _ExportArg {
    bool ownSmsDone = false;
    std::vector<ParticipantPtr> contacts;
    uint32_t contactsPosition = 0;
    std::vector<ParticipantPtr> groups;
    uint32_t groupsPosition = 0;
    std::vector<std::wstring> directSmsPeers;
    uint32_t directSmsPosition = 0;
    std::vector<std::wstring> timedSmsPeers;
    uint32_t timedSmsPosition = 0;
    std::vector<std::wstring> mmsPeers;  // SMS rows of kind 8
    uint32_t mmsPosition = 0;
    std::vector<std::wstring> massSmsPeers;  // SMS rows of kind 4
    uint32_t massSmsPosition = 0;
    bool systemDone = false;
    bool addBuddyDone = false;
    bool fileTransferDone = false;
    bool groupEventDone = false;
    int32_t value = 0;  // the caller's, never read
};
using ExportArgPtr = std::shared_ptr<_ExportArg>;

// Raised inside the text export when a line cannot be written.
class Write_Error : public std::runtime_error {
public:
    Write_Error() : std::runtime_error(u8"导出文件失败") {}
};

// Library codes of the transfers (the interface maps them).
enum ETransferCode : int {
    TRANSFER_DONE = 0,
    TRANSFER_FAILED = 1,       // the own file refused a write during an import
    IMPORT_NOT_OPEN = 2,       // the own history file is not open
    IMPORT_NOT_HISTORY = 4,    // unreadable, not a history file, or the own file
    IMPORT_TOO_NEW = 5,        // schema version 13 or above
    EXPORT_FOLDER_FAILED = 9,  // the export folder cannot be created
    IMPORT_SUSPENDED = 10,
    EXPORT_SUSPENDED = 11,
    IMPORT_CANCELLED = 12,
    EXPORT_CANCELLED = 13,
    EXPORT_ERROR = 14,  // with the error's text
};

using ExportCallback = std::function<void(int code, const std::string& text)>;
using ImportCallback = std::function<void(int code)>;
using ExportSignal = std::function<void(const std::wstring& name)>;
// Queues a task on the agent's worker (the manager's PushTask).
using TransferPush = std::function<void(Priority, Task)>;

struct ImportProgress {
    int32_t stage = 0;
    int32_t done = 0;  // rows handled, the skipped ones included
    int32_t total = 0;
    // Rows of the other file left out: a text that is not valid text, a
    // value too long, a number out of range, an identity text that does not
    // parse.
    int32_t skipped = 0;
};

// One line of a text file, without the line end, from the row's fields; the
// time text loses its milliseconds.
std::wstring GenerateExportMsg(bool isSelf, const std::wstring& sender,
                               const std::wstring& receiver, const std::wstring& body,
                               const std::wstring& extend, int status, int kind,
                               const std::wstring& time);
// A base name (wide) made safe for one file in the export folder, as UTF-8
// bytes: no separators or characters a name cannot hold, at most a length that
// leaves room for the "(n).txt" ending, cut on a character boundary.
std::string SafeFileBase(const std::wstring& base);

class CHistoryTransfer : public std::enable_shared_from_this<CHistoryTransfer> {
public:
    CHistoryTransfer(CDBThreadCache& store, TransferPush push);
    CHistoryTransfer(const CHistoryTransfer&) = delete;
    CHistoryTransfer& operator=(const CHistoryTransfer&) = delete;

    // ---- database copy (worker) ----
    // 0, or 14 with the error's text (UTF-8).
    int Background_ExportHistoryToQdb(const std::wstring& target, std::string& error);

    // ---- text export ----
    void Background_ExportHistoryToTxt(const ExportArgPtr& arg, const std::wstring& folder,
                                       ExportCallback callback);
    void Background_ResumeExportTxt();
    void SuspendExport() { m_exportState.store(1); }
    void CancelExport();
    void RegisterExportToTxtSignal(ExportSignal signal);

    // ---- import ----
    void Background_ImportDB(const std::wstring& source, ImportCallback callback);
    void Background_ResumeImportDB();
    void SuspendImport() { m_importState.store(1); }
    void CancelImport();
    ImportProgress QueryImportProgress() const;
    void SetImportNumsperTask(unsigned rows) { m_importRowsPerTask.store(rows ? rows : 1); }

    // Test seam: called on the worker after each text file is complete.
    void SetFileDone(std::function<void()> done) { m_fileDone = std::move(done); }

    // The name a participant's file gets (before making it safe).
    std::wstring GetExportTxtFileName(const _Participant& participant) const;

private:
    struct ImportRun;

    void Inner_ExportHistoryToTxt(const std::wstring& folder, const ExportArgPtr& arg);
    void FinishExport(int code, const std::string& text);
    void Signal(const std::wstring& name);
    // Runs one slice of the kept import; queues the next or reports.
    void ImportSlice(const std::shared_ptr<ImportRun>& run);
    void FinishImport(int code);
    void SetProgress(int stage, int done, int total, int skipped);

    CDBThreadCache& m_store;
    TransferPush m_push;

    std::atomic<int> m_exportState{0};
    mutable std::mutex m_lock;  // guards everything below that is not atomic
    ExportCallback m_exportCallback;
    ExportArgPtr m_exportArg;
    std::wstring m_exportFolder;
    ExportSignal m_signal;
    std::function<void()> m_fileDone;

    std::atomic<int> m_importState{0};
    std::atomic<unsigned> m_importRowsPerTask{2000};
    ImportCallback m_importCallback;
    std::shared_ptr<ImportRun> m_importRun;  // the import cursor
    ImportProgress m_progress;
};

// The transfer object of an agent, made on first use; null for an unknown
// agent. Client's thread.
std::shared_ptr<CHistoryTransfer> TransferOf(int32_t agent);

// Called once after every import slice that committed rows into the own
// file, on the worker: the place where companions of the history file that
// index its rows learn that rows came in behind their back.
void OnHistoryRowsImported(CDBThreadCache& store);

}  // namespace qhistroy
