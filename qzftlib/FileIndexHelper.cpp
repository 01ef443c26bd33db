/*
 * Keeps the records that let an interrupted transfer resume. Next to each partial file an index
 * file stores the byte ranges, and one shared list file stores an entry per transfer with its
 * path, name, size, peer and received count. Both are small XML documents that are read whole and
 * rewritten whole. Changes to the list are a load, an edit and a write under one process-wide
 * mutex; the index files are handled outside that lock.
 */
#include "qzftlib/FileIndexHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "qzftlib/XmlUtil.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

// One mutex for all helper objects, since several of them may name the same list file.
std::mutex& ListMutex() {
    static std::mutex m;
    return m;
}

std::string Narrow(const std::wstring& path) { return qzsys::txtutil::convert_wcs_to_utf8(path); }

// The file as text, UTF-8 with or without a byte-order mark; false when it
// cannot be read.
bool ReadText(const std::wstring& file, std::wstring& text) {
    std::ifstream in(Narrow(file), std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text = qzsys::txtutil::convert_utf8_to_wcs_lenient(bytes);
    return true;
}

// Replaces the file with the text through a temporary file in the same folder
// and a rename, so readers and a crash see either the old or the new content.
bool WriteText(const std::wstring& file, const std::wstring& text) {
    const std::string target = Narrow(file);
    std::string temp = target + ".XXXXXX";
    // mkstemp replaces the X characters in the buffer itself, so temp holds the real name for the
    // rename and the clean-up.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const std::string bytes = qzsys::txtutil::convert_wcs_to_utf8(text);
    std::size_t done = 0;
    // write may accept only part of the data, so the loop continues from done; an interrupted call
    // is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == bytes.size();
    // A late write error may show up only at close, so it counts as a failure and the old file
    // stays in place.
    if (::close(fd) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The suffix is appended to the full name: "a.tmp" gets "a.tmp.index".
std::wstring IndexFileOf(const std::wstring& partialPath) { return partialPath + L".index"; }

// The list's root "s", or a fresh one when the file is missing or malformed.
std::unique_ptr<CXmlElement> LoadList(const std::wstring& file, bool& hadRoot) {
    std::wstring text;
    hadRoot = false;
    if (ReadText(file, text)) {
        CParsedXml doc(text);
        if (CXmlElement* root = doc.Root(L"s")) {
            hadRoot = true;
            // The parsed document owns its tree and ends with this block, so the caller receives a
            // copy.
            return std::unique_ptr<CXmlElement>(static_cast<CXmlElement*>(root->Clone()));
        }
    }
    return std::make_unique<CXmlElement>(L"s");
}

// An entry is identified by path, name, size and uri together; currentRecv is left out because it
// changes as data arrives.
bool SameEntry(const CXmlElement& f, const std::wstring& path, const std::wstring& orgName,
               std::uint64_t size, const std::wstring& uri) {
    return Attr(f, L"path") == path && Attr(f, L"orgName") == orgName &&
           ToUInt64(Attr(f, L"size")) == size && Attr(f, L"uri") == uri;
}

// Removes at most one entry and returns at once, because the loop cannot step on from a removed
// element.
bool RemoveFirst(CXmlElement& root, const std::wstring& path, const std::wstring& orgName,
                 std::uint64_t size, const std::wstring& uri) {
    for (auto* f = FirstElement(root, L"f"); f; f = NextElement(*f, L"f")) {
        if (SameEntry(*f, path, orgName, size, uri)) {
            root.RemoveChild(const_cast<CXmlElement*>(f));
            return true;
        }
    }
    return false;
}

void WriteList(const std::wstring& file, const CXmlElement& root) {
    WriteText(file, root.ToString());
}

}  // namespace

void CFileIndexHelper::SaveTempIndexFile(const std::wstring& partialPath,
                                         const std::vector<TIndexStruct>& ranges) {
    CXmlElement root(L"s");
    for (const auto& r : ranges) {
        auto* i = new CXmlElement(L"i");
        i->SetAttribute(L"s", std::to_wstring(r.start));
        i->SetAttribute(L"e", std::to_wstring(r.end));
        root.LinkEndChild(i);
    }
    WriteText(IndexFileOf(partialPath), root.ToString());
}

// A missing file, malformed XML and a different root all give an empty list, just as an index
// without ranges does.
std::vector<TIndexStruct> CFileIndexHelper::LoadTempIndexFile(const std::wstring& partialPath) {
    std::wstring text;
    if (!ReadText(IndexFileOf(partialPath), text)) return {};
    CParsedXml doc(text);
    const CXmlElement* root = doc.Root(L"s");
    return root ? ReadRanges(*root) : std::vector<TIndexStruct>();
}

void CFileIndexHelper::DeleteIndexFile(const std::wstring& partialPath) {
    ::unlink(Narrow(IndexFileOf(partialPath)).c_str());
}

// Replaces any entry with the same identity, so the new received count is the one that remains.
// hadRoot is not consulted: a missing or malformed list is started afresh.
void CFileIndexHelper::AddIndexFromTransferTempFile(const TInnerTransferQueryInfo& info) const {
    std::lock_guard<std::mutex> lock(ListMutex());
    bool hadRoot = false;
    auto root = LoadList(m_listFile, hadRoot);
    // Loops until nothing matches, which also clears duplicates already in the file.
    while (RemoveFirst(*root, info.path, info.orgName, info.size, info.uri)) {
    }
    auto* f = new CXmlElement(L"f");
    f->SetAttribute(L"path", info.path);
    f->SetAttribute(L"orgName", info.orgName);
    f->SetAttribute(L"size", std::to_wstring(info.size));
    f->SetAttribute(L"uri", info.uri);
    f->SetAttribute(L"currentRecv", std::to_wstring(info.currentRecv));
    root->LinkEndChild(f);
    WriteList(m_listFile, *root);
}

void CFileIndexHelper::RemoveFromTransferTempFile(const std::wstring& path,
                                                  const std::wstring& orgName,
                                                  const std::wstring& uri,
                                                  std::uint64_t size) const {
    std::lock_guard<std::mutex> lock(ListMutex());
    bool hadRoot = false;
    auto root = LoadList(m_listFile, hadRoot);
    // Nothing can be removed from a list that was not readable, and returning here avoids creating
    // an empty file.
    if (!hadRoot) return;
    if (RemoveFirst(*root, path, orgName, size, uri)) WriteList(m_listFile, *root);
}

// Looks up a resumable transfer; an empty path matches an entry with any path. Only the first
// match is considered, even when its data turns out to be missing. When nothing is found,
// result.found is false and the other fields keep their earlier values.
void CFileIndexHelper::QueryIndexInfoFromTempFile(const std::wstring& path,
                                                  const std::wstring& orgName, std::uint64_t size,
                                                  const std::wstring& uri,
                                                  TTransferQueryInfo& result, int kind) const {
    result.found = false;
    std::lock_guard<std::mutex> lock(ListMutex());
    bool hadRoot = false;
    auto root = LoadList(m_listFile, hadRoot);
    if (!hadRoot) return;
    for (auto* f = FirstElement(*root, L"f"); f; f = NextElement(*f, L"f")) {
        // A copy, because the removal below needs the path after the element has gone.
        const std::wstring entryPath = Attr(*f, L"path");
        if (Attr(*f, L"orgName") != orgName || ToUInt64(Attr(*f, L"size")) != size ||
            Attr(*f, L"uri") != uri || (!path.empty() && entryPath != path))
            continue;
        // For these two kinds the data lies beside the final name: an entry for "a.txt" counts
        // only if "a.txt.tmp" exists. Other kinds check the entry's path itself.
        const bool partialCopy = kind == kQueryPicture || kind == kQueryFile;
        const std::wstring data = partialCopy ? entryPath + L".tmp" : entryPath;
        std::error_code ec;
        if (!entryPath.empty() && std::filesystem::exists(Narrow(data), ec)) {
            result.found = true;
            result.size = size;
            result.currentRecv = ToUInt64(Attr(*f, L"currentRecv"));
            result.uri = uri;
            result.orgName = orgName;
            // The path goes out as listed, without the ".tmp" that was used for the check.
            result.path = entryPath;
        } else if (RemoveFirst(*root, entryPath, orgName, size, uri)) {
            // Its partial data is gone: nothing can resume from it.
            WriteList(m_listFile, *root);
        }
        return;
    }
}

}  // namespace qzftlib
