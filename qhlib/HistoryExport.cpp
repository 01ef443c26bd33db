/*
 * Exports the history, either as a page copy of the database or as a set of text files. A text
 * export runs through Inner_ExportHistoryToTxt, which selects rows per contact, group or category,
 * turns them into lines with GenerateExportMsg and writes each set through an ExportFile. Its
 * progress lives in the export argument, so a suspended run can be resumed where it stopped.
 * m_exportState steers the run: 0 goes on, 1 suspends, 2 cancels, looked at between files. m_lock
 * guards the callbacks and the kept argument and folder; callbacks are posted to the dispatcher
 * after the lock is released.
 */
#include "qhlib/HistoryExport.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "qhlib/QhDispatcher.h"
#include "qzsys/TxtUtil.h"

namespace qhistroy {

namespace fs = std::filesystem;
using qzsys::qzsqlite3::data_iterator;
using qzsys::qzsqlite3::qzdb_error;
using qzsys::qzsqlite3::qzDbBinder;
using qzsys::txtutil::convert_wcs_to_utf8;

namespace {

// A file name may hold at most 255 bytes; the base keeps room for "(n).txt".
constexpr std::size_t kMaxBaseBytes = 200;
// Written once at the start of every text file.
constexpr char kBom[] = "\xEF\xBB\xBF";

std::string Utf8(const std::wstring& text) { return convert_wcs_to_utf8(text); }

std::string SystemText(int error) { return std::generic_category().message(error); }

// "10:20:30.456" becomes "10:20:30"; without a dot, find returns npos and the text stays whole.
std::wstring CutTime(const std::wstring& time) { return time.substr(0, time.find(L'.')); }

void Post(std::function<void()> function) {
    async::CQzFuncDispatcher::Instance().QueueQzFunction(std::move(function));
}

// One text file being written: to a hidden temporary file in the target folder,
// linked under its free name only once complete, so that a reader never sees a
// half-written export under the real name and nothing existing is replaced.
class ExportFile {
public:
    // folder must end with a separator, since names are simply appended to it. mkstemp writes the
    // chosen name back into m_temp. The mark goes into the buffer first, so an export without rows
    // still gives a file.
    ExportFile(const std::string& folder, const std::string& base)
        : m_folder(folder), m_base(base) {
        m_temp = folder + ".talvex-export-XXXXXX";
        m_fd = mkstemp(m_temp.data());
        if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "create " + m_temp);
        m_buffer.reserve(kFlushBytes + 4096);
        m_buffer.append(kBom);
    }
    ~ExportFile() {
        if (m_fd >= 0) close(m_fd);
        // A name still held here means Commit did not finish, so an exception while rows are
        // written leaves no partial file behind.
        if (!m_temp.empty()) unlink(m_temp.c_str());
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    void Line(const std::wstring& line) {
        m_buffer += convert_wcs_to_utf8(line);
        m_buffer += "\r\n";
        if (m_buffer.size() >= kFlushBytes) Flush();
    }

    // The first of base.txt, base(1).txt, ... that is free.
    void Commit() {
        Flush();
        // No fsync: the name only has to appear after the bytes for readers;
        // an export cut by a crash is simply made again.
        if (close(m_fd) != 0) {
            // The descriptor must not be closed again by the destructor: after a failed close its
            // number may already belong to another file.
            m_fd = -1;
            throw Write_Error();
        }
        m_fd = -1;
        for (unsigned n = 0;; ++n) {
            std::string name =
                m_folder + m_base + (n ? "(" + std::to_string(n) + ")" : "") + ".txt";
            // link fails with EEXIST when the name is taken, so testing and claiming the name are
            // one step, and a parallel export just moves on to the next number.
            if (link(m_temp.c_str(), name.c_str()) == 0) break;
            if (errno == EEXIST) continue;
            // Folders that refuse hard links: a rename that still never replaces.
            if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
                std::error_code ec;
                if (fs::exists(name, ec)) continue;
                if (rename(m_temp.c_str(), name.c_str()) == 0) {
                    // The temporary name no longer exists after the rename; clearing it keeps the
                    // destructor from unlinking it.
                    m_temp.clear();
                    return;
                }
            }
            throw std::system_error(errno, std::generic_category(), "name " + name);
        }
        unlink(m_temp.c_str());
        m_temp.clear();
    }

private:
    static constexpr std::size_t kFlushBytes = 1 << 18;

    // Writes the whole buffer, going on after short writes and interrupted calls. A write of 0
    // bytes counts as a failure, otherwise the loop could spin forever.
    void Flush() {
        const char* data = m_buffer.data();
        std::size_t left = m_buffer.size();
        while (left > 0) {
            ssize_t n = write(m_fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Write_Error();
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        m_buffer.clear();
    }

    std::string m_folder;
    std::string m_base;
    std::string m_temp;
    int m_fd = -1;
    std::string m_buffer;
};

// Rows of Message or SmsMessage: sender identity in column 2, receivers in 3.
void WriteMessageRows(ExportFile& file, data_iterator it, const std::wstring& user) {
    std::vector<std::pair<std::wstring, std::wstring>> parties;
    std::wstring senderText, receiverText, body, extend, time;
    for (; it != data_iterator(); ++it) {
        it.getField(2, senderText);
        it.getField(3, receiverText);
        // Both ParseIdentify calls add to the same list, so it must be emptied for each row: entry
        // 0 is then the sender and entry 1 the first receiver. A row with an unreadable identity
        // is left out.
        parties.clear();
        if (!ParseIdentify(senderText, parties)) continue;
        // Records without receivers (system messages) keep their line.
        if (!receiverText.empty() && !ParseIdentify(receiverText, parties)) continue;
        int status = 0, kind = 0;
        it.getField(4, status);
        it.getField(5, body);
        it.getField(6, extend);
        it.getField(7, time);
        it.getField(8, kind);
        // The conditional yields a temporary string in either case; binding it to a const
        // reference keeps it alive until the end of this pass.
        const std::wstring& receiver = parties.size() > 1 ? parties[1].first : std::wstring();
        // The second part of an identity is compared with the current user to tell sent from
        // received; the first part is the name shown.
        file.Line(GenerateExportMsg(parties[0].second == user, parties[0].first, receiver, body,
                                    extend, status, kind, time));
    }
}

// Group rows have their own column layout. isSelf is passed as false, so kinds with two wordings
// get the received one, and the date column takes the place of the extend text.
void WriteGroupRows(ExportFile& file, data_iterator it) {
    std::wstring receiverUri, senderName, body, date, time;
    for (; it != data_iterator(); ++it) {
        int status = 0, kind = 0;
        it.getField(1, receiverUri);
        it.getField(3, status);
        it.getField(5, senderName);
        it.getField(6, body);
        it.getField(7, date);
        it.getField(8, kind);
        it.getField(9, time);
        file.Line(
            GenerateExportMsg(false, senderName, receiverUri, body, date, status, kind, time));
    }
}

// Gives lines of the form "(time)group:text"; events whose group identity cannot be read are left
// out.
void WriteGroupEventRows(ExportFile& file, data_iterator it) {
    std::vector<std::pair<std::wstring, std::wstring>> group;
    std::wstring groupText, body, time;
    for (; it != data_iterator(); ++it) {
        it.getField(1, groupText);
        group.clear();
        if (!ParseIdentify(groupText, group)) continue;
        it.getField(4, body);
        it.getField(6, time);
        file.Line(L"(" + CutTime(time) + L")" + group[0].first + L":" + body);
    }
}

const wchar_t kByPeer[] = L"select * from message where peer = ? order by time asc";
const wchar_t kSmsByPeerKind[] =
    L"select * from smsmessage where peer = ? and messagetype = ? order by time asc";

}  // namespace

// Builds one line, without its line end, from sender S, receiver R, body B and extra text E. kind
// picks the form and status the outcome. File kinds are recognised by a bit mask, the others by
// equality, and a kind that matches none is written as an ordinary message.
std::wstring GenerateExportMsg(bool isSelf, const std::wstring& S, const std::wstring& R,
                               const std::wstring& B, const std::wstring& E, int status, int kind,
                               const std::wstring& time) {
    const std::wstring T = CutTime(time);
    if (kind & 0xF0) {
        // Exactly 0x80 adds the word for offline and exactly 0x40 makes it a folder; other values
        // within 0xF0 read as a plain file.
        const std::wstring file =
            std::wstring(kind == 0x80 ? L"离线" : L"") + L"文件" + (kind == 0x40 ? L"夹" : L"");
        std::wstring phrase;
        // 1 and 3 are success, 2 and 4 failure; 5 is cancelled by the sender, 6 cancelled and 7
        // refused by the receiver; 8 is cancelled by the sender in favour of an offline transfer.
        // For 5 to 8, isSelf decides which side is addressed as "you".
        switch (status) {
            case 1:
            case 3:
                phrase = isSelf ? L"您成功向" + R + L"发送了" + file + B
                                : L"您成功从" + S + L"接收" + file + B;
                break;
            case 2:
            case 4:
                phrase = S + L"给" + R + L"发送" + file + L"“" + B + L"”失败";
                break;
            case 5:
                phrase = isSelf ? L"您取消了向" + R + L"发送" + file + B
                                : S + L"取消了向您发送" + file + B;
                break;
            case 6:
                phrase =
                    isSelf ? R + L"取消了接收" + file + B : L"您取消了从" + S + L"接收" + file + B;
                break;
            case 7:
                phrase =
                    isSelf ? R + L"拒绝了接收" + file + B : L"您拒绝了从" + S + L"接收" + file + B;
                break;
            case 8:
                phrase = isSelf ? L"您取消了向" + R + L"发送" + file + B + L"，改为离线传输"
                                : S + L"取消了向您发送" + file + B + L"，改为离线传输";
                break;
            default:
                // An outcome this build does not know: the file is still named.
                phrase = file + B;
                break;
        }
        return L"\t(" + T + L"):  " + phrase;
    }
    if (kind == 0x100) {
        return T + L"\t" +
               (isSelf ? L"请求添加“" + B + L"(" + E + L")" + L"”为好友,等待对方确认"
                       : L"“" + B + L"(" + E + L")" + L"”请求添加我为好友");
    }
    // Answer to a friend request. The status is read by direction: for one's own answer 3 is
    // refused, 2 pending and the rest agreed; for the peer's answer 4 is agreed and the rest
    // refused.
    if (kind == 0x200) {
        const std::wstring who = B + L"(" + E + L")";
        if (isSelf) {
            const wchar_t* head = status == 3   ? L"我拒绝了“"
                                  : status == 2 ? L"我等待同意了“"
                                                : L"我同意了“";
            return T + L"\t" + head + who + L"”添加好友的请求";
        }
        return T + L"\t" + L"“" + who +
               (status == 4 ? L"”同意了我的添加好友请求" : L"”拒绝了我的添加好友请求");
    }
    // Group invitation: E names the group in both directions, while B appears, in brackets, only
    // in one's own.
    if (kind == 0x8000) {
        return S + L"(" + T + L"):  " +
               (isSelf ? L"邀请" + R + L"加入群" + E + L"(" + B + L")" : L"邀请我加入" + E);
    }
    if (kind == 0x10000) return T + L"\t" + B;
    return S + L"\t(" + T + L")说:  " + B;
}

// Turns a display name into a file name without extension: drops control characters, separators
// and reserved characters, then limits the length. The result is never empty.
std::string SafeFileBase(const std::wstring& base) {
    std::wstring kept;
    kept.reserve(base.size());
    for (wchar_t c : base) {
        // This test must come first: wcschr also finds the terminating zero, so a zero character
        // would otherwise count as reserved.
        if (c < 0x20 || c == 0x7F) continue;
        if (std::wcschr(L":\\/*?\"<>|", c)) continue;
        kept.push_back(c);
    }
    // Names come from peers: one that starts with a dot (or is empty, which
    // would give ".txt") would make a hidden file, so its leading dots show
    // as "_".
    for (wchar_t& c : kept) {
        // Runs after the filter, because dropping a character can bring a dot to the front: "/.x"
        // becomes ".x" and then "_x".
        if (c != L'.') break;
        c = L'_';
    }
    if (kept.empty()) kept = L"_";
    std::string out = convert_wcs_to_utf8(kept);
    if (out.size() > kMaxBaseBytes) {
        // Steps back to the start of a character so that none is cut in half. 67 characters of 3
        // bytes make 201 bytes; byte 200 is a continuation byte, so the cut moves to 198 and 66
        // characters remain.
        std::size_t cut = kMaxBaseBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

CHistoryTransfer::CHistoryTransfer(CDBThreadCache& store, TransferPush push)
    : m_store(store), m_push(std::move(push)) {}

// ---- database copy ----

namespace {

std::string MainFilePath(const std::shared_ptr<qzsys::qzsqlite3::qzDb>& db) {
    for (data_iterator it = db->execQuery(L"pragma database_list"); it != data_iterator(); ++it)
        if (it.getField(1) == L"main") return Utf8(it.getField(2));
    return std::string();
}

// equivalent also sees through symbolic and hard links but needs files that exist. For a target
// not created yet the resolved paths are compared instead, and a path that cannot be resolved
// counts as different.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

}  // namespace

// Copies the history into target and returns TRANSFER_DONE, or EXPORT_ERROR with the reason in
// error. The store's own connection only supplies the path; the copy uses two separate
// connections. An existing target is replaced, but only by the final rename, so a failure before
// that leaves it as it was.
int CHistoryTransfer::Background_ExportHistoryToQdb(const std::wstring& target,
                                                    std::string& error) {
    auto db = m_store.GetMainDb();
    if (!db) {
        error = "the history file is not open";
        return EXPORT_ERROR;
    }
    std::string mainPath;
    try {
        mainPath = MainFilePath(db);
    } catch (const qzdb_error& e) {
        error = Utf8(e.get_msg());
        return EXPORT_ERROR;
    }
    const std::string targetPath = Utf8(target);
    if (targetPath.empty()) {
        error = SystemText(ENOENT);
        return EXPORT_ERROR;
    }
    if (SameFile(targetPath, mainPath) || SameFile(targetPath, mainPath + "cache")) {
        error = "the history file cannot be replaced by its own copy";
        return EXPORT_ERROR;
    }

    // A consistent page copy through SQLite's backup, taken on the worker (the
    // only writer of the file), into a temporary file renamed over the target.
    fs::path parent = fs::path(targetPath).parent_path();
    // The temporary file sits in the target's folder because rename works only within one file
    // system; a bare file name means the current folder.
    std::string temp = (parent.empty() ? fs::path(".") : parent).string() + "/.talvex-copy-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = SystemText(errno);
        return EXPORT_ERROR;
    }
    // Only the name is needed: SQLite opens the file itself and takes an empty file as an empty
    // database, so no create flag is required below.
    close(fd);
    // The text arrives as a string of its own, so an SQLite message is copied before its
    // connection is closed.
    auto fail = [&](std::string text) {
        unlink(temp.c_str());
        unlink((temp + "-journal").c_str());
        error = std::move(text);
        return EXPORT_ERROR;
    };

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(mainPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before rc is checked, because SQLite usually hands out a handle even when opening
    // fails, and that handle must be closed too.
    SqlitePtr source(raw);
    if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(source.get(), 5000);
    raw = nullptr;
    rc = sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqlitePtr copy(raw);
    if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (!backup) return fail(sqlite3_errmsg(copy.get()));
    // -1 copies all remaining pages in one step. The backup is finished whatever the result, and
    // only SQLITE_DONE means a complete copy.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
    // Both connections are closed before the rename, so that SQLite is done with the temporary
    // file when it gets its final name.
    copy.reset();
    source.reset();
    if (rename(temp.c_str(), targetPath.c_str()) != 0) return fail(SystemText(errno));
    return TRANSFER_DONE;
}

// ---- text export ----

std::wstring CHistoryTransfer::GetExportTxtFileName(const _Participant& participant) const {
    // The stored name wins over the one passed in, which is empty for the SMS peers. The number is
    // added only for participants that are not groups: "Ann" with number 123 gives "Ann(123)". The
    // text is also what the signal reports; for the file itself it still goes through
    // SafeFileBase.
    ParticipantPtr stored =
        CDBThreadCache::Background_GetPlayer(m_store.GetMainDb(), participant.id);
    std::wstring name = stored->name.empty() ? participant.name : stored->name;
    if (participant.type != HISTORY_PARTICIPANT_GROUP_FLAG &&
        participant.type != HISTORY_PARTICIPANT_GROUP && !stored->number.empty())
        name += L"(" + stored->number + L")";
    std::wstring out;
    for (wchar_t c : name)
        if (!std::wcschr(L":\\/*?\"<>|", c)) out.push_back(c);
    return out;
}

void CHistoryTransfer::RegisterExportToTxtSignal(ExportSignal signal) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_signal = std::move(signal);
}

// Announces a file before it is opened. The name reported is the wanted base, without a "(n)" that
// Commit may add.
void CHistoryTransfer::Signal(const std::wstring& name) {
    ExportSignal signal;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        signal = m_signal;
    }
    if (signal) Post([signal, name] { signal(name); });
}

void CHistoryTransfer::FinishExport(int code, const std::string& text) {
    ExportCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Callback and reset share one lock with CancelExport, so whichever comes first takes the
        // callback and the end is reported once.
        callback = m_exportCallback;
        // A suspended export keeps its callback for the resumed run; any other
        // outcome is the last word, so a later cancel has nothing to report.
        if (code != EXPORT_SUSPENDED) m_exportCallback = nullptr;
    }
    if (callback) Post([callback, code, text] { callback(code, text); });
}

void CHistoryTransfer::CancelExport() {
    // The state is set first so that the run stops at its next check; a file already begun is
    // still completed. The cancel is reported right away, possibly before the run has ended.
    // Dropping the kept argument also ends a suspended export, which can then no longer be
    // resumed.
    m_exportState.store(2);
    ExportCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        callback = std::move(m_exportCallback);
        m_exportCallback = nullptr;
        m_exportArg.reset();
        m_exportFolder.clear();
    }
    if (callback) Post([callback] { callback(EXPORT_CANCELLED, std::string()); });
}

void CHistoryTransfer::Background_ExportHistoryToTxt(const ExportArgPtr& arg,
                                                     const std::wstring& folder,
                                                     ExportCallback callback) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_exportCallback = std::move(callback);
        // A new export discards the progress kept from a suspended one.
        m_exportArg.reset();
        m_exportFolder.clear();
    }
    m_exportState.store(0);
    Inner_ExportHistoryToTxt(folder, arg);
}

void CHistoryTransfer::Background_ResumeExportTxt() {
    ExportArgPtr arg;
    std::wstring folder;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nothing was suspended, or it was cancelled since. Otherwise the callback of the first
        // run is still in place and gets the result of this one.
        if (!m_exportArg) return;
        arg = m_exportArg;
        folder = m_exportFolder;
    }
    m_exportState.store(0);
    Inner_ExportHistoryToTxt(folder, arg);
}

// Does the work of both a fresh and a resumed run. Each step is skipped if arg marks it as done,
// and it is marked only after its file is complete, so a resumed run neither repeats nor loses a
// file. All failures drop the kept progress and are reported through FinishExport.
void CHistoryTransfer::Inner_ExportHistoryToTxt(const std::wstring& folder,
                                                const ExportArgPtr& arg) {
    auto db = m_store.GetMainDb();
    auto clearKept = [this] {
        std::lock_guard<std::mutex> lock(m_lock);
        m_exportArg.reset();
        m_exportFolder.clear();
    };
    if (!db || !arg) {
        clearKept();
        FinishExport(EXPORT_ERROR, "the history file is not open");
        return;
    }
    std::string dir = Utf8(folder);
    {
        std::error_code ec;
        if (!dir.empty()) fs::create_directories(dir, ec);
        // The result of create_directories is not used: what counts is whether the folder exists
        // afterwards.
        if (dir.empty() || !fs::is_directory(dir, ec)) {
            clearKept();
            FinishExport(EXPORT_FOLDER_FAILED, std::string());
            return;
        }
    }
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    const std::wstring user = m_store.GetCurrentUser();
    auto running = [this] { return m_exportState.load() == 0; };

    try {
        // One transaction spans the run, so its files show the same state of the history; a
        // resumed run begins a new one.
        auto trans = db->beginTrans();
        auto messages = [&](const std::string& where, const std::wstring& base,
                            const std::wstring& sql, const qzDbBinder& binder) {
            Signal(base);
            ExportFile file(where, SafeFileBase(base));
            WriteMessageRows(file, db->execQuery(sql, binder), user);
            file.Commit();
            if (m_fileDone) m_fileDone();
        };
        // A sub-folder that cannot be made skips its file; the position moves on.
        auto subfolder = [&](const wchar_t* name, std::string& out) {
            out = dir + Utf8(name) + "/";
            std::error_code ec;
            fs::create_directories(out, ec);
            return fs::is_directory(out, ec);
        };
        // Writes one file per peer into a sub-folder. position refers to the field in arg, which
        // is how the progress outlives the run. binderOf must supply its values in the order of
        // the question marks in sql.
        auto peers = [&](std::vector<std::wstring>& list, uint32_t& position,
                         const wchar_t* folderName, int type, const std::wstring& sql,
                         auto binderOf) {
            while (position < list.size() && running()) {
                std::string where;
                if (subfolder(folderName, where)) {
                    _Participant peer;
                    peer.id = list[position];
                    peer.type = type;
                    messages(where, GetExportTxtFileName(peer), sql, binderOf(list[position]));
                }
                // Also reached when the folder failed; without it the loop would try the same peer
                // forever.
                ++position;
            }
        };

        if (!arg->ownSmsDone) {
            messages(dir, L"给自己发短信记录", kByPeer, qzDbBinder(user));
            arg->ownSmsDone = true;
        }
        while (arg->contactsPosition < arg->contacts.size() && running()) {
            const _Participant& contact = *arg->contacts[arg->contactsPosition];
            messages(dir, GetExportTxtFileName(contact), kByPeer, qzDbBinder(contact.id));
            ++arg->contactsPosition;
        }
        while (arg->groupsPosition < arg->groups.size() && running()) {
            const _Participant& group = *arg->groups[arg->groupsPosition];
            const std::wstring base = GetExportTxtFileName(group);
            Signal(base);
            ExportFile file(dir, SafeFileBase(base));
            WriteGroupRows(file, db->execQuery(L"select * from groupmessage where receiveruri = ? "
                                               L"order by time asc",
                                               qzDbBinder(group.id)));
            file.Commit();
            if (m_fileDone) m_fileDone();
            ++arg->groupsPosition;
        }
        if (!arg->systemDone && running()) {
            messages(dir, L"系统消息", kByPeer, qzDbBinder(L"0"));
            arg->systemDone = true;
        }
        if (!arg->addBuddyDone && running()) {
            // These kinds are the request and answer forms of GenerateExportMsg. Grouping by
            // messageid writes a message once even if several rows carry its id.
            messages(dir, L"添加好友记录",
                     L"select * from message where (messagetype = ? or messagetype = ?) group by "
                     L"messageid order by time asc",
                     qzDbBinder(0x100, 0x200));
            arg->addBuddyDone = true;
        }
        peers(arg->directSmsPeers, arg->directSmsPosition, L"直接短信", HISTORY_PARTICIPANT_MOBILE,
              L"select * from smsmessage where peer = ? and (messagetype = ? or messagetype = ?) "
              L"order by time asc",
              [](const std::wstring& p) { return qzDbBinder(p, 0x1000000, 0x2000000); });
        peers(arg->timedSmsPeers, arg->timedSmsPosition, L"定时短信", HISTORY_PARTICIPANT_CONTACT,
              kSmsByPeerKind, [](const std::wstring& p) { return qzDbBinder(p, 0x4000000); });
        peers(arg->mmsPeers, arg->mmsPosition, L"彩信", HISTORY_PARTICIPANT_CONTACT, kSmsByPeerKind,
              [](const std::wstring& p) { return qzDbBinder(p, 8); });
        peers(arg->massSmsPeers, arg->massSmsPosition, L"群发短信", HISTORY_PARTICIPANT_CONTACT,
              kSmsByPeerKind, [](const std::wstring& p) { return qzDbBinder(p, 4); });
        if (!arg->fileTransferDone && running()) {
            // The mask is the one GenerateExportMsg tests, so each selected row gets the file
            // wording.
            messages(dir, L"发送文件记录",
                     L"select * from message where (messagetype & ?) group by messageid order by "
                     L"time asc",
                     qzDbBinder(0xF0));
            arg->fileTransferDone = true;
        }
        if (!arg->groupEventDone && running()) {
            Signal(L"群事件");
            ExportFile file(dir, SafeFileBase(L"群事件"));
            WriteGroupEventRows(file, db->execQuery(L"select * from groupevent order by time asc"));
            file.Commit();
            if (m_fileDone) m_fileDone();
            arg->groupEventDone = true;
        }
        trans->End();
    } catch (const Write_Error& e) {
        clearKept();
        FinishExport(EXPORT_ERROR, e.what());
        return;
    } catch (const std::system_error& e) {
        clearKept();
        FinishExport(EXPORT_ERROR, SystemText(e.code().value()));
        return;
    } catch (const qzdb_error& e) {
        clearKept();
        FinishExport(EXPORT_ERROR, Utf8(e.get_msg()));
        return;
    } catch (const std::exception& e) {
        clearKept();
        FinishExport(EXPORT_ERROR, e.what());
        return;
    }

    // A suspend that arrives during the last file still counts as suspended; the resumed run then
    // finds nothing left and reports TRANSFER_DONE.
    const int state = m_exportState.load();
    if (state == 1) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A cancel that came meanwhile took the callback: nothing to keep.
            if (m_exportCallback) {
                m_exportArg = arg;
                m_exportFolder = folder;
            }
        }
        // Reported only after the argument is stored, so that the callback can resume at once.
        FinishExport(EXPORT_SUSPENDED, std::string());
        return;
    }
    clearKept();
    // State 2 reports nothing here, because CancelExport has already done so.
    if (state == 0) FinishExport(TRANSFER_DONE, std::string());
}

}  // namespace qhistroy
