// Files and folders of the core.
//
// Contract:
// - Paths are wide texts (UTF-16 units); they reach the file system as UTF-8,
//   converted by txtutil, never through the process locale.
// - Text files are UTF-8 beginning with the byte-order mark EF BB BF; a file
//   without the mark is not read as text.
// - write_wstring_to_file never leaves a half-written file: it writes a
//   temporary file in the same folder, syncs it, renames it over the target
//   and syncs the folder, so a failed write keeps the old content and a
//   reported write survives a power cut. CQzDirectory::Copy replaces its
//   target the same way.
// - A text file with invalid UTF-8 after the mark reads with U+FFFD in place of
//   each bad sequence; the rest of the text survives and nothing throws.
// - Nothing here locks. A CQzFile is used by one thread at a time.
// - Folder operations and path checks throw boost::filesystem::filesystem_error
//   when the file system reports an error other than a missing path (for
//   example, no permission); callers that must go on catch it.
// - A name that comes from outside (a user id, a peer's file name) is turned
//   into a path only through join_plain_name, which refuses separators, "." and
//   "..", so the path stays inside its folder.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

namespace qzsys::file {

// How write_wstring_to_file writes the text.
enum EFlagCode {
    EFlagCode_Utf8WithBom = 1,
    // Formerly the wide stream's own conversion, which depends on the locale;
    // it writes UTF-8 without the byte-order mark.
    EFlagCode_WideStream = 2,
};

// A wide path as the file system's native (UTF-8) path, and back.
boost::filesystem::path to_native_path(const std::wstring& path);
std::wstring from_native_path(const boost::filesystem::path& path);

// Whether the name is one plain path component: not empty, not "." or "..",
// without "/", "\" or NUL.
bool is_plain_name(const std::wstring& name);
// folder + "/" + name when name is plain; otherwise false and path unchanged.
bool join_plain_name(const std::wstring& folder, const std::wstring& name, std::wstring& path);

// Removes, directly inside the folder, the temporary files that
// write_wstring_to_file leaves when its process dies mid-rewrite
// ("<name>.<pid>.<n>.tmp") and whose process is gone; nothing else, and never
// a file of this process or of one still running. Returns how many went.
int remove_stale_temps(const std::wstring& folder);

class CQzFile {
public:
    CQzFile() = default;
    CQzFile(const CQzFile&) = delete;
    CQzFile& operator=(const CQzFile&) = delete;
    ~CQzFile() = default;

    // Creates an empty file first when nothing exists at the path, also for a
    // read-only mode. A stream already open on this same path, whose file still
    // exists, is kept as it is. Otherwise the stream is (re)opened on the path.
    bool Open(const std::wstring& path, std::ios_base::openmode mode, int unused = 0);
    bool IsOpen() const;
    void Close();

    // Appends up to count bytes to out; true only when all count bytes were read.
    bool Read(std::string& out, std::size_t count);
    // Writes every byte at the current position; false when not open or on failure.
    bool Write(const std::string& bytes);
    void Flush();

    std::int64_t Tell();
    bool Seek(std::int64_t position);
    bool Seek(std::int64_t offset, std::ios_base::seekdir origin);

    // Size of the file at the remembered path; 0 when nothing is there.
    std::int64_t GetLength() const;
    bool IsExists() const;

private:
    std::wstring m_path;
    std::fstream m_stream;
};

class CQzDirectory {
public:
    // Creates the folder and every missing parent when nothing exists there.
    static bool Create(const wchar_t* path);
    static bool IsExist(const wchar_t* path);
    // Removes the file, or the folder with everything in it.
    static bool Delete(const wchar_t* path);
    // Copies a readable regular file over the target (through a temporary file
    // renamed over it: a failed copy leaves the old target); true when it did.
    static bool Copy(const wchar_t* source, const wchar_t* target);
    // Inserts the full path of each folder directly inside path, oldest first
    // (by last write time); the list is not cleared. False, list unchanged, when
    // path is not an existing folder.
    static bool GetDirectories(const wchar_t* path, std::vector<std::wstring>& folders);
};

// True when first's last write time is earlier than second's.
bool WritetimeCompare(const std::wstring& first, const std::wstring& second);

bool write_wstring_to_file(const std::wstring& text, const std::wstring& path, EFlagCode flag);
// The bytes as the whole new content of the file, replaced as write_wstring_to_file does: a
// reader sees the old file or the new one, never half of either.
bool write_bytes_to_file(const std::string& bytes, const std::wstring& path);
// True and text replaced when the file begins with the byte-order mark; false
// and text untouched for a missing, empty or unmarked file.
bool read_file_to_wstring(const wchar_t* path, std::wstring& text);
inline bool read_file_to_wstring(const std::wstring& path, std::wstring& text) {
    return read_file_to_wstring(path.c_str(), text);
}
// As above, and also false (text untouched) for anything but a regular file
// and for a file of more than maxBytes: nothing is read then.
bool read_file_to_wstring(const std::wstring& path, std::wstring& text, std::uint64_t maxBytes);

}  // namespace qzsys::file
