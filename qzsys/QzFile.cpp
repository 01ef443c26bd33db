#include "qzsys/QzFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "qzsys/TxtUtil.h"

namespace fs = boost::filesystem;

namespace qzsys::file {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;
constexpr std::size_t kReadChunk = 64 * 1024;

bool IsEmpty(const wchar_t* path) { return path == nullptr || *path == L'\0'; }

bool WriteAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable: a rename lives in the folder, and without a
// sync of the folder a power cut can bring back the old name's content (or no
// file) after the new content was reported written. Best effort: the new
// content is already what readers see, and some file systems refuse to sync a
// folder.
void SyncFolderOf(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A fresh temporary file beside the target, with the target's mode when it
// exists; -1 when none could be made.
int OpenTempBeside(const std::string& target, std::string& temp) {
    static std::atomic<unsigned> s_counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + "." + std::to_string(::getpid()) + "." +
               std::to_string(s_counter.fetch_add(1)) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    struct stat old_file;
    if (::stat(target.c_str(), &old_file) == 0) {
        ::fchmod(fd, old_file.st_mode & 07777);
    }
    return fd;
}

// Syncs and closes the temporary file and, when everything so far succeeded,
// renames it over the target and syncs the folder; otherwise removes it.
bool CommitTemp(int fd, const std::string& temp, const std::string& target, bool ok) {
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolderOf(target);
    return true;
}

// Writes the bytes to a fresh file beside the target and renames it over the
// target, so readers see either the old content or the new, never a mix, and a
// failed write (full disk, no permission) leaves the old file as it was.
bool ReplaceFileContent(const std::string& target, const std::string& bytes) {
    std::string temp;
    const int fd = OpenTempBeside(target, temp);
    if (fd < 0) return false;
    return CommitTemp(fd, temp, target, WriteAll(fd, bytes));
}

}  // namespace

fs::path to_native_path(const std::wstring& path) {
    return fs::path(txtutil::convert_wcs_to_utf8(path));
}

std::wstring from_native_path(const fs::path& path) {
    return txtutil::convert_utf8_to_wcs_lenient(path.string());
}

bool is_plain_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

bool join_plain_name(const std::wstring& folder, const std::wstring& name, std::wstring& path) {
    if (!is_plain_name(name)) return false;
    if (folder.empty() || folder.back() == L'/') {
        path = folder + name;
    } else {
        path = folder + L"/" + name;
    }
    return true;
}

int remove_stale_temps(const std::wstring& folder) {
    int removed = 0;
    boost::system::error_code error;
    fs::directory_iterator it(to_native_path(folder), error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // <name>.<pid>.<n>.tmp, as OpenTempBeside makes it.
        constexpr std::size_t kSuffix = 4;  // ".tmp"
        if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, kSuffix, ".tmp") != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - kSuffix);
        const std::size_t counterDot = stem.find_last_of('.');
        if (counterDot == std::string::npos || counterDot == 0) continue;
        const std::size_t pidDot = stem.find_last_of('.', counterDot - 1);
        if (pidDot == std::string::npos || pidDot == 0) continue;
        const std::string pidText = stem.substr(pidDot + 1, counterDot - pidDot - 1);
        const std::string counter = stem.substr(counterDot + 1);
        auto digits = [](const std::string& t) {
            return !t.empty() && t.size() <= 10 &&
                   std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(pidText) || !digits(counter)) continue;
        const long pid = std::stol(pidText);
        if (pid <= 0 || pid == ::getpid()) continue;
        // A process that still runs may be writing it right now.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        boost::system::error_code kind;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), kind)) || kind) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

// --- CQzFile ---------------------------------------------------------------

bool CQzFile::Open(const std::wstring& path, std::ios_base::openmode mode, int) {
    // Reopening the same file (the logger does so at every append) keeps the
    // stream. A different path is opened for real: keeping the old stream
    // would send the caller's writes into the wrong file.
    if (m_stream.is_open() && path == m_path && IsExists()) return true;

    const fs::path native = to_native_path(path);
    if (!fs::exists(native)) {
        std::ofstream create(native.string(), std::ios_base::out | std::ios_base::app);
    }
    if (m_stream.is_open()) m_stream.close();
    m_stream.clear();
    m_path = path;
    m_stream.open(native.string(), mode);
    return m_stream.is_open();
}

bool CQzFile::IsOpen() const { return m_stream.is_open(); }

void CQzFile::Close() {
    if (m_stream.is_open()) m_stream.close();
    m_stream.clear();
}

bool CQzFile::Read(std::string& out, std::size_t count) {
    if (!m_stream.is_open()) return false;
    std::size_t read = 0;
    while (read < count) {
        const std::size_t want = std::min(kReadChunk, count - read);
        const std::size_t start = out.size();
        out.resize(start + want);
        m_stream.read(&out[start], static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(m_stream.gcount());
        out.resize(start + got);
        read += got;
        if (got < want) break;
    }
    if (read < count) {
        // End of file: keep the stream usable for a later Seek or Write.
        m_stream.clear();
        return false;
    }
    return true;
}

bool CQzFile::Write(const std::string& bytes) {
    if (!m_stream.is_open()) return false;
    m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (m_stream.fail()) {
        m_stream.clear();
        return false;
    }
    return true;
}

void CQzFile::Flush() {
    if (m_stream.is_open()) m_stream.flush();
}

std::int64_t CQzFile::Tell() {
    if (!m_stream.is_open()) return -1;
    return static_cast<std::int64_t>(m_stream.rdbuf()->pubseekoff(0, std::ios_base::cur));
}

bool CQzFile::Seek(std::int64_t position) { return Seek(position, std::ios_base::beg); }

bool CQzFile::Seek(std::int64_t offset, std::ios_base::seekdir origin) {
    if (!m_stream.is_open()) return false;
    m_stream.clear();
    return m_stream.rdbuf()->pubseekoff(offset, origin) != std::streampos(-1);
}

std::int64_t CQzFile::GetLength() const {
    const fs::path native = to_native_path(m_path);
    if (m_path.empty() || !fs::exists(native)) return 0;
    return static_cast<std::int64_t>(fs::file_size(native));
}

bool CQzFile::IsExists() const { return !m_path.empty() && fs::exists(to_native_path(m_path)); }

// --- CQzDirectory ----------------------------------------------------------

bool CQzDirectory::Create(const wchar_t* path) {
    if (IsEmpty(path)) return false;
    const fs::path native = to_native_path(path);
    if (!fs::exists(native)) fs::create_directories(native);
    return true;
}

bool CQzDirectory::IsExist(const wchar_t* path) {
    return !IsEmpty(path) && fs::exists(to_native_path(path));
}

bool CQzDirectory::Delete(const wchar_t* path) {
    if (IsEmpty(path)) return false;
    fs::remove_all(to_native_path(path));
    return true;
}

bool CQzDirectory::Copy(const wchar_t* source, const wchar_t* target) {
    if (IsEmpty(source) || IsEmpty(target)) return false;
    const fs::path from = to_native_path(source);
    const fs::path to = to_native_path(target);
    boost::system::error_code ec;
    if (!fs::is_regular_file(from, ec)) return false;
    // Truncating the target first would wipe a source that is the same file.
    if (fs::equivalent(from, to, ec)) return true;

    // Copied into a temporary file and renamed over the target, like every
    // rewrite: a copy that fails half-way leaves the old target whole, and the
    // target's other names (hard links) and open readers keep the old content.
    const int source_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) return false;
    std::string temp;
    const int fd = OpenTempBeside(to.string(), temp);
    if (fd < 0) {
        ::close(source_fd);
        return false;
    }
    bool ok = true;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t got = ::read(source_fd, &chunk[0], chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!WriteAll(fd, chunk.substr(0, static_cast<std::size_t>(got)))) {
            ok = false;
            break;
        }
    }
    ::close(source_fd);
    return CommitTemp(fd, temp, to.string(), ok);
}

bool CQzDirectory::GetDirectories(const wchar_t* path, std::vector<std::wstring>& folders) {
    if (IsEmpty(path)) return false;
    const fs::path native = to_native_path(path);
    if (!fs::is_directory(native)) return false;
    for (fs::directory_iterator it(native), end; it != end; ++it) {
        if (!fs::is_directory(it->status())) continue;
        std::wstring full = from_native_path(it->path());
        auto position = std::lower_bound(folders.begin(), folders.end(), full, WritetimeCompare);
        folders.insert(position, std::move(full));
    }
    return true;
}

bool WritetimeCompare(const std::wstring& first, const std::wstring& second) {
    // Full stat precision: folders made within one second still order by age.
    auto write_time = [](const std::wstring& path) {
        const std::string native = to_native_path(path).string();
        struct stat st;
        if (::stat(native.c_str(), &st) != 0) {
            throw fs::filesystem_error(
                "last write time", fs::path(native),
                boost::system::error_code(errno, boost::system::system_category()));
        }
        return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    return write_time(first) < write_time(second);
}

// --- text files ------------------------------------------------------------

bool write_wstring_to_file(const std::wstring& text, const std::wstring& path, EFlagCode flag) {
    std::string bytes;
    switch (flag) {
        case EFlagCode_Utf8WithBom:
            bytes.assign(kByteOrderMark, kByteOrderMarkSize);
            break;
        case EFlagCode_WideStream:
            break;
        default:
            return false;
    }
    bytes += txtutil::convert_wcs_to_utf8(text);
    return write_bytes_to_file(bytes, path);
}

bool write_bytes_to_file(const std::string& bytes, const std::wstring& path) {
    if (path.empty()) return false;
    return ReplaceFileContent(to_native_path(path).string(), bytes);
}

bool read_file_to_wstring(const std::wstring& path, std::wstring& text, std::uint64_t maxBytes) {
    struct stat info;
    const std::string native = txtutil::convert_wcs_to_utf8(path);
    if (path.empty() || ::stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return false;
    return read_file_to_wstring(path.c_str(), text);
}

bool read_file_to_wstring(const wchar_t* path, std::wstring& text) {
    if (IsEmpty(path)) return false;
    const std::wstring wide_path(path);
    if (!fs::exists(to_native_path(wide_path))) return false;

    CQzFile file;
    if (!file.Open(wide_path, std::ios_base::in | std::ios_base::binary)) return false;
    std::string bytes;
    file.Read(bytes, static_cast<std::size_t>(file.GetLength()));
    if (bytes.size() < kByteOrderMarkSize ||
        bytes.compare(0, kByteOrderMarkSize, kByteOrderMark) != 0) {
        return false;
    }
    // A damaged byte costs one U+FFFD, never the rest of the file.
    text = txtutil::convert_utf8_to_wcs_lenient(std::string_view(bytes).substr(kByteOrderMarkSize));
    return true;
}

}  // namespace qzsys::file
