// The flat interface of the export and the import: argument checks first, then
// the agent, then the work queued on the agent's worker.
#include <map>
#include <mutex>

#include "qhlib/History.h"
#include "qhlib/HistoryExport.h"
#include "qhlib/HistoryManager.h"
#include "qhlib/HistoryResultCodes.h"

using qhistroy::CFramework;
using qhistroy::CHistoryManager;
using qhistroy::CHistoryTransfer;
using qhistroy::CSession;
using qhistroy::TransferOf;

namespace {

// What the client sees of a failed export instead of the library's code 14.
constexpr int32_t kInterfaceExportError = 999;

// Null fields inside the client's participant and group entries become empty texts here, whereas
// null paths, folders and peer entries are refused by the argument checks.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Looks the session up again, because the agent may have gone since TransferOf answered; in that
// case the work is dropped and its callback never runs. The queued task holds a shared pointer to
// the transfer, so the object lives until the work has run even if TransferOf drops its entry
// meanwhile.
void Queue(int32_t agent, const std::shared_ptr<CHistoryTransfer>& transfer,
           std::function<void(CHistoryTransfer&)> work) {
    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session)) return;
    session->GetHistoryManager()->PushTask(qhistroy::PRIORITY_EXPORT,
                                           [transfer, work = std::move(work)] { work(*transfer); });
}

// Takes arg by value, since the report runs long after the client's call has returned. Code 14
// reaches the client as 999 with the error's text; code 0 goes through InterfaceResult together
// with the incoming arg.result and carries an empty text. The text pointer is valid only during
// the callback, which may be null.
qhistroy::ExportCallback LocalExportCallback(_QhArg arg, QhExportCallback callback) {
    return [arg, callback](int code, const std::string& text) {
        _QhArg out = arg;
        const bool failed = code == qhistroy::EXPORT_ERROR;
        out.result = failed ? kInterfaceExportError : qhistroy::InterfaceResult(code, arg.result);
        if (callback) callback(out, failed ? text.c_str() : "");
    };
}

qhistroy::ImportCallback LocalImportCallback(_QhArg arg, QhCompletionCallback callback) {
    return [arg, callback](int code) {
        _QhArg out = arg;
        out.result = qhistroy::InterfaceResult(code, arg.result);
        if (callback) callback(out);
    };
}

// A count of zero passes even with a null array. With entries, the array and each pointer in it
// must be non-null, because Texts builds a string from every pointer unchecked.
bool TextsReadable(const wchar_t* const* texts, uint32_t count) {
    if (count == 0) return true;
    if (!texts) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!texts[i]) return false;
    return true;
}

// Call only after TextsReadable accepted the same array and count. The copies let the client free
// its arrays as soon as the interface call returns.
std::vector<std::wstring> Texts(const wchar_t* const* texts, uint32_t count) {
    std::vector<std::wstring> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(texts[i]);
    return out;
}

}  // namespace

// The transfer state of each agent, made with the agent's first transfer call.
// An entry belongs to one session: a session that is gone (weak pointer
// expired) or replaced never hands its state to another.
std::shared_ptr<CHistoryTransfer> qhistroy::TransferOf(int32_t agent) {
    // The weak pointer keeps this table from prolonging a session's life, and lets an entry be
    // recognised as belonging to an earlier session of the same agent number.
    struct Entry {
        std::weak_ptr<CSession> session;
        std::shared_ptr<CHistoryTransfer> transfer;
    };
    static std::mutex lock;
    static std::map<int32_t, Entry> all;

    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session) || !session->GetHistoryManager())
        return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // Every call sweeps out the entries of ended sessions, for all agents; erase returns the next
    // iterator, so the loop stays valid.
    for (auto it = all.begin(); it != all.end();)
        it = it->second.session.expired() ? all.erase(it) : std::next(it);
    Entry& entry = all[agent];
    // A first call finds the empty entry that all[agent] has just made; a new session under a
    // known number finds another session's entry. Both need a new transfer, because a transfer
    // holds a reference to one manager's store and a bare pointer to that manager, which must not
    // serve another session.
    if (!entry.transfer || entry.session.lock() != session) {
        CHistoryManager* manager = session->GetHistoryManager();
        entry.session = session;
        entry.transfer = std::make_shared<CHistoryTransfer>(
            manager->GetStore(), [manager](qhistroy::Priority priority, qhistroy::Task task) {
                manager->PushTask(priority, std::move(task));
            });
    }
    return entry.transfer;
}

extern "C" {

// QH_OK means only that the copy was queued; its outcome comes through the callback.
int32_t QhExportHistoryToQdb(_QhArg arg, const wchar_t* path, QhExportCallback callback) {
    if (!path) return QH_BAD_ARGUMENT;
    auto transfer = TransferOf(arg.agent);
    if (!transfer) return QH_NO_AGENT;
    Queue(arg.agent, transfer,
          [target = std::wstring(path),
           report = LocalExportCallback(arg, callback)](CHistoryTransfer& t) {
              std::string error;
              const int code = t.Background_ExportHistoryToQdb(target, error);
              // The copy returns its code instead of reporting it, unlike the text export and the
              // import, so the report is queued here rather than run on the worker.
              qhistroy::CHistoryManagerImpl::FireCallback(
                  [report, code, error] { report(code, error); });
          });
    return QH_OK;
}

// Only the start is queued at export priority: the checks and the first slice run in that task,
// and each later slice queues itself at save priority.
int32_t QhImportHistoryFromQdb(_QhArg arg, const wchar_t* path, QhCompletionCallback callback) {
    if (!path) return QH_BAD_ARGUMENT;
    auto transfer = TransferOf(arg.agent);
    if (!transfer) return QH_NO_AGENT;
    Queue(arg.agent, transfer,
          [source = std::wstring(path), report = LocalImportCallback(arg, callback)](
              CHistoryTransfer& t) { t.Background_ImportDB(source, report); });
    return QH_OK;
}

int32_t QhExportHistoryToTxt(_QhArg arg, uint8_t ownSms, const _QhParticipant* contacts,
                             uint32_t contactCount, const _QhGroupArg* groups, uint32_t groupCount,
                             uint32_t directSmsCount, const wchar_t* const* directSmsPeers,
                             uint32_t timedSmsCount, const wchar_t* const* timedSmsPeers,
                             uint32_t mmsCount, const wchar_t* const* mmsPeers,
                             uint32_t massSmsCount, const wchar_t* const* massSmsPeers,
                             uint32_t sections, const wchar_t* folder, int32_t value,
                             QhExportCallback callback) {
    // A null contact or group array is fine when its count is zero. A zero value is refused,
    // although it is otherwise just stored in the selection.
    if (value == 0 || !folder || (contactCount && !contacts) || (groupCount && !groups) ||
        !TextsReadable(directSmsPeers, directSmsCount) ||
        !TextsReadable(timedSmsPeers, timedSmsCount) || !TextsReadable(mmsPeers, mmsCount) ||
        !TextsReadable(massSmsPeers, massSmsCount))
        return QH_BAD_ARGUMENT;
    auto transfer = TransferOf(arg.agent);
    if (!transfer) return QH_NO_AGENT;

    auto selection = std::make_shared<qhistroy::_ExportArg>();
    // The flags are inverted: a clear bit marks the section as already done, so it is skipped.
    // Each section uses the lowest bit of its own byte, so sections 0x00010001 asks for system
    // records (bit 0) and file transfers (bit 16) only.
    selection->ownSmsDone = !(ownSms & 1);
    selection->systemDone = !(sections & 1);
    selection->addBuddyDone = !((sections >> 8) & 1);
    selection->fileTransferDone = !((sections >> 16) & 1);
    selection->groupEventDone = !((sections >> 24) & 1);
    selection->value = value;
    for (uint32_t i = 0; i < contactCount; ++i) {
        auto p = std::make_shared<qhistroy::_Participant>();
        p->id = Text(contacts[i].uri);
        p->name = Text(contacts[i].name);
        p->number = Text(contacts[i].number);
        p->type = contacts[i].type;
        selection->contacts.push_back(std::move(p));
    }
    for (uint32_t i = 0; i < groupCount; ++i) {
        auto p = std::make_shared<qhistroy::_Participant>();
        p->id = Text(groups[i].id);
        p->name = Text(groups[i].name);
        p->type = groups[i].flag & 1;
        selection->groups.push_back(std::move(p));
    }
    selection->directSmsPeers = Texts(directSmsPeers, directSmsCount);
    selection->timedSmsPeers = Texts(timedSmsPeers, timedSmsCount);
    selection->mmsPeers = Texts(mmsPeers, mmsCount);
    selection->massSmsPeers = Texts(massSmsPeers, massSmsCount);

    Queue(arg.agent, transfer,
          [selection, target = std::wstring(folder), report = LocalExportCallback(arg, callback)](
              CHistoryTransfer& t) { t.Background_ExportHistoryToTxt(selection, target, report); });
    return QH_OK;
}

// Zero is stored as 1, so a slice can always advance. Each slice reads the value when it starts,
// so a change during an import applies from the next slice.
int32_t QhSetImportNumsperTask(int32_t agent, uint32_t rowsPerStep) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    transfer->SetImportNumsperTask(rowsPerStep);
    return QH_OK;
}

// Sets the state directly from the client's thread; a queued request would wait behind the running
// export it is meant to stop.
int32_t QhExportSupsend(int32_t agent) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    transfer->SuspendExport();
    return QH_OK;
}

int32_t QhExportCancel(int32_t agent, uint8_t cancelElseResume) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    // Cancelling acts at once on this thread, while resuming carries on the export itself and so
    // must go to the worker.
    if (cancelElseResume & 1)
        transfer->CancelExport();
    else
        Queue(agent, transfer, [](CHistoryTransfer& t) { t.Background_ResumeExportTxt(); });
    return QH_OK;
}

// The import looks at this state only between slices: a slice under way still commits, then the
// next one reports the suspension and keeps its position and callback for a resume.
int32_t QhImportSupsend(int32_t agent) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    transfer->SuspendImport();
    return QH_OK;
}

int32_t QhImportCancel(int32_t agent, uint8_t cancelElseResume) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    // Cancelling lets go of the run under the lock, so a slice already queued finds it is no
    // longer current and ends silently. A resume without a kept run does nothing.
    if (cancelElseResume & 1)
        transfer->CancelImport();
    else
        Queue(agent, transfer, [](CHistoryTransfer& t) { t.Background_ResumeImportDB(); });
    return QH_OK;
}

// An unknown agent gives all zeros, the same as before any import. Skipped rows are not passed on
// separately but count in done: with 100 rows and 3 left out, done still reaches 100.
_QhImportProgress QhQueryImportProgress(int32_t agent) {
    _QhImportProgress out{0, 0, 0};
    auto transfer = TransferOf(agent);
    if (!transfer) return out;
    const qhistroy::ImportProgress p = transfer->QueryImportProgress();
    out.stage = p.stage;
    out.done = p.done;
    out.total = p.total;
    return out;
}

int32_t QhRegisterExportToTxtSignal(int32_t agent, QhExportToTxtSignal signal) {
    auto transfer = TransferOf(agent);
    if (!transfer) return QH_NO_AGENT;
    // A null signal leaves an earlier registration in place; it does not remove it.
    if (!signal) return QH_OK;
    transfer->RegisterExportToTxtSignal(
        [signal](const std::wstring& name) { signal(name.c_str()); });
    return QH_OK;
}

}  // extern "C"
