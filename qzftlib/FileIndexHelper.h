// Resume files of the transfer engine: the index of missing ranges kept beside
// each partial copy, and the one process-wide list of unfinished receives.
//
// Contract: CFileIndexHelper holds no state. Every read-modify-write of the
// unfinished list (record, remove, query) runs under one process-wide mutex,
// so receives on any threads lose no update; an index file belongs to one
// receiving tunnel and is touched only from its thread. Both files are
// replaced through a temporary file and a rename, so a crash in the middle of
// a write leaves the previous content. A missing, empty or malformed file
// reads as empty; write failures are not reported (the next update retries).
// Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

// What a receiving tunnel records about its receive.
struct TInnerTransferQueryInfo {
    bool resume = false;
    std::wstring orgName;
    std::uint64_t size = 0;
    std::wstring uri;
    std::uint64_t currentRecv = 0;
    std::wstring path;
    // The kind the user accepted (a QueryKind); kQueryNone: the peer's first message fixes it.
    int kind = 0;
};

// What a query returns.
struct TTransferQueryInfo {
    bool found = false;
    std::uint64_t size = 0;
    std::uint64_t currentRecv = 0;
    std::wstring orgName;
    std::wstring uri;
    std::wstring path;
    int kind =
        0;  // given to ReceiverStartTransfer: the kind accepted, as in TInnerTransferQueryInfo
};

// Kinds given to a query; any other value counts as kQueryNone.
enum QueryKind { kQueryNone = 0, kQueryPicture = 1, kQueryFolder = 2, kQueryFile = 3 };

constexpr const wchar_t* kUnfinishedListName = L"TalvexFtV5.xml";

class CFileIndexHelper {
public:
    // `tempFolder` is the engine's registered temporary folder; the list file
    // name is appended to it without a separator of its own.
    explicit CFileIndexHelper(std::wstring tempFolder)
        : m_listFile(tempFolder + kUnfinishedListName) {}

    static void SaveTempIndexFile(const std::wstring& partialPath,
                                  const std::vector<TIndexStruct>& ranges);
    static std::vector<TIndexStruct> LoadTempIndexFile(const std::wstring& partialPath);
    static void DeleteIndexFile(const std::wstring& partialPath);

    void AddIndexFromTransferTempFile(const TInnerTransferQueryInfo& info) const;
    void RemoveFromTransferTempFile(const std::wstring& path, const std::wstring& orgName,
                                    const std::wstring& uri, std::uint64_t size) const;
    void QueryIndexInfoFromTempFile(const std::wstring& path, const std::wstring& orgName,
                                    std::uint64_t size, const std::wstring& uri,
                                    TTransferQueryInfo& result, int kind) const;

    const std::wstring& ListFile() const { return m_listFile; }

private:
    std::wstring m_listFile;
};

}  // namespace qzftlib
