/*
 * Walks a folder tree into a list of regular files, serves that list from its end with small files
 * set aside, and in a second class gathers a numbered listing that arrives in chunks.
 * GetFolderSize comes first, since it sets the root and fills the list that the serving and
 * removing calls work on. RemoveFiles looks only at files still in that list, so it has to run
 * before they are handed out. The second class shares no state with the first and tracks the
 * numbers still missing.
 */
#include "qzftlib/FolderReader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <utility>

#include "qzftlib/SysHelper.h"

namespace qzftlib {

namespace {

std::string Utf8(const std::wstring& text) {
    std::string out;
    CSysHelper::UnicodeToUTF_8(text, out);
    return out;
}

std::wstring Wide(const std::string& text) {
    std::wstring out;
    CSysHelper::UTF_8ToUnicode(text, out);
    return out;
}

}  // namespace

// A lone "/" keeps its one character: a file there is walked as "//etc", and GetRelativePath still
// yields "/etc".
std::uint64_t CFolderReader::GetFolderSize(const std::wstring& root) {
    m_root = root;
    while (m_root.size() > 1 && m_root.back() == L'/') m_root.pop_back();
    m_files.clear();
    m_small.clear();
    m_count = 0;
    return Walk(Utf8(m_root));
}

std::uint64_t CFolderReader::Walk(const std::string& folder) {
    // Read the names first and close the folder, so a deep tree holds one
    // descriptor at a time.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::uint64_t total = 0;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat reports a link as itself, so neither type test below matches it; following a link
        // to a parent folder could send the walk round in circles.
        if (::lstat(path.c_str(), &st) != 0) continue;
        const std::wstring wide = Wide(path);
        if (Utf8(wide) != path) continue;  // not reachable again through the core's text
        if (S_ISREG(st.st_mode)) {
            if (name == ".DS_Store") continue;
            m_files.push_back({wide, static_cast<std::int64_t>(st.st_size)});
            ++m_count;
            total += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            total += Walk(path);
        }
    }
    return total;
}

// On false the list is empty and result is untouched. A file of 30998 bytes is set aside, one of
// 30999 is returned.
bool CFolderReader::GetFileFullPath(TFolderReadResult& result) {
    while (!m_files.empty()) {
        TFolderReadResult file = std::move(m_files.back());
        m_files.pop_back();
        if (file.size <= kSmallFileMax) {
            m_small.push_back(std::move(file));
            continue;
        }
        result = std::move(file);
        return true;
    }
    return false;
}

bool CFolderReader::ForceGetFileFullPath(TFolderReadResult& result) {
    if (m_files.empty()) return false;
    result = std::move(m_files.back());
    m_files.pop_back();
    return true;
}

// Compares lengths only, so callers pass paths below the root: with root "/data", "/data/a/b"
// becomes "/a/b".
std::wstring CFolderReader::GetRelativePath(const std::wstring& path) const {
    return path.size() >= m_root.size() ? path.substr(m_root.size()) : std::wstring();
}

std::uint64_t CFolderReader::RemoveFiles(const std::vector<TFolderFileInfo>& listed) {
    // Index the walked files by (relative path, size), first occurrence first,
    // so a listing of tens of thousands of files is not a quadratic search.
    std::multimap<std::pair<std::wstring, std::int64_t>, std::size_t> where;
    for (std::size_t i = 0; i < m_files.size(); ++i)
        where.emplace(std::make_pair(GetRelativePath(m_files[i].path), m_files[i].size), i);
    std::vector<bool> drop(m_files.size(), false);
    std::uint64_t removed = 0;
    for (const auto& f : listed) {
        auto it = where.find({f.path, f.size});
        if (it == where.end()) continue;
        // Marked here and removed later, because the index holds positions in m_files that must
        // not shift during the loop.
        drop[it->second] = true;
        removed += static_cast<std::uint64_t>(f.size);
        where.erase(it);
    }
    std::vector<TFolderReadResult> kept;
    kept.reserve(m_files.size());
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(m_files[i]));
    m_files.swap(kept);
    return removed;
}

std::vector<TFolderFileInfo> CFolderReader::TakeSmallFiles() {
    std::vector<TFolderFileInfo> out;
    out.reserve(m_small.size());
    for (const auto& f : m_small) out.push_back({GetRelativePath(f.path), f.size});
    m_small.clear();
    return out;
}

int CFolderReader::CreateDirectory(const std::wstring& path) {
    const std::string p = Utf8(path);
    // umask can be read only by setting it, so it is cleared and put straight back; a mask of 022
    // gives folders mode 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int result = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        const std::string folder = p.substr(0, i);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        result = ::mkdir(folder.c_str(), 0777 & ~mask);
    }
    return result;
}

bool CRemoveFileMaker::Insert(const TFolderInfo& chunk) {
    if (chunk.total <= 0) {
        // An empty or missing target folder: nothing to skip, the listing is complete.
        if (m_expected < 0) m_expected = 0;
        return false;
    }
    if (m_expected < 0) {
        if (chunk.begin < 0 || chunk.begin >= chunk.total) return false;
        m_expected = chunk.total;
        m_missing = {{chunk.begin, chunk.total - 1}};
    }
    if (chunk.total != m_expected || chunk.begin > chunk.end) return false;
    // The chunk's numbers come off the missing ranges as a block comes off an index.
    for (auto it = m_missing.begin(); it != m_missing.end(); ++it) {
        if (chunk.begin < it->first || chunk.begin > it->last) continue;
        // The chunk reaches past this gap, into numbers already taken or beyond the total, so none
        // of its files are kept.
        if (chunk.end > it->last) return false;
        if (chunk.begin == it->first && chunk.end == it->last) {
            m_missing.erase(it);
        } else if (chunk.begin == it->first) {
            it->first = chunk.end + 1;
        } else if (chunk.end == it->last) {
            it->last = chunk.begin - 1;
        } else {
            // A chunk inside a range splits it: with 4 to 9 missing, chunk 6 to 7 leaves 4 to 5
            // and 8 to 9. The tail is built first, while the old last is still there.
            const TFolderFileStruct tail{chunk.end + 1, it->last};
            it->last = chunk.begin - 1;
            m_missing.insert(it + 1, tail);
        }
        m_files.insert(m_files.end(), chunk.files.begin(), chunk.files.end());
        return true;
    }
    return false;
}

// m_missing is also empty before the first chunk, so m_expected has to tell the two cases apart.
bool CRemoveFileMaker::IsFinish() const { return m_expected >= 0 && m_missing.empty(); }

void CRemoveFileMaker::Reset() {
    m_expected = -1;
    m_missing.clear();
    m_files.clear();
}

}  // namespace qzftlib
