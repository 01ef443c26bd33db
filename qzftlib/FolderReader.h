// Walks a folder tree for a transfer and serves its files; gathers the
// receiver's listing of its target folder.
//
// Contract: both classes belong to one session thread and take no lock. The
// walk never follows a symbolic link and never leaves the root: links,
// devices, sockets and ".DS_Store" files are left out, unreadable entries and
// folders are skipped, and a name that does not survive the round trip to the
// core's text and back (bytes that are not UTF-8) is left out as well, since
// it could not be opened again by that text. Paths handed out are wide texts
// of UTF-16 units with "/" separators; relative paths begin with "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

// Files of at most this size travel whole, in one unit, as small files.
constexpr std::int64_t kSmallFileMax = 30998;

struct TFolderReadResult {
    std::wstring path;  // full path
    std::int64_t size = 0;
};

struct TFolderFileStruct {
    std::int32_t first = 0;
    std::int32_t last = 0;  // inclusive
};

class CFolderReader {
public:
    // Walks `root` (a trailing "/" is dropped) and returns the total size found.
    std::uint64_t GetFolderSize(const std::wstring& root);
    // The next large file from the end; small files met on the way are set aside.
    bool GetFileFullPath(TFolderReadResult& result);
    // The last file whatever its size.
    bool ForceGetFileFullPath(TFolderReadResult& result);
    std::wstring GetRelativePath(const std::wstring& path) const;
    const std::wstring& GetRootName() const { return m_root; }
    std::size_t GetFileCount() const { return m_count; }
    // Drops, for each listed file, the first walked file with the same
    // relative path and size; returns the bytes dropped.
    std::uint64_t RemoveFiles(const std::vector<TFolderFileInfo>& listed);
    // The small files set aside, as the unit builders take them (from the end,
    // relative paths).
    std::vector<TFolderFileInfo> TakeSmallFiles();
    bool HasSmallFiles() const { return !m_small.empty(); }

    // Makes every folder named by a prefix of `path` ending before a "/"
    // (after the first character); existing ones are kept. Returns the last
    // mkdir's result (0, or -1 with errno), 0 when every folder existed.
    static int CreateDirectory(const std::wstring& path);

private:
    std::uint64_t Walk(const std::string& folder);

    std::wstring m_root;
    std::vector<TFolderReadResult> m_files;
    std::vector<TFolderReadResult> m_small;
    std::size_t m_count = 0;
};

class CRemoveFileMaker {
public:
    // False for a chunk with total 0, a repeat or a chunk that does not fit
    // the first chunk's numbering; true when its files were taken.
    bool Insert(const TFolderInfo& chunk);
    bool IsFinish() const;
    const std::vector<TFolderFileInfo>& GetFolderInfos() const { return m_files; }
    void Reset();

private:
    std::int32_t m_expected = -1;  // no chunk yet
    std::vector<TFolderFileStruct> m_missing;
    std::vector<TFolderFileInfo> m_files;
};

}  // namespace qzftlib
