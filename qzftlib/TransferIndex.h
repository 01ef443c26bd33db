// Missing-range indexes of a transfer and the small-file groups of a folder.
//
// Contract: a range is inclusive at both ends; lists stay ascending and
// disjoint. CReceiverIndex and the small-file group functions belong to the
// receiver or sender session thread alone and take no lock. CSenderIndex locks
// its own mutex in every operation, because the session thread cuts blocks
// while the connection thread reads progress from it. Nothing here throws or
// reports: ranges that come from a peer or a resume file are checked by
// IsWellFormed before they are adopted, and a block outside every range
// changes nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qzftlib/FileSessionHelper.h"

namespace qzftlib {

using TIndexList = std::vector<TIndexStruct>;

// Removes offset .. offset+length-1 from the first range that holds all of
// it; a block no single range holds changes nothing. False when nothing changed.
bool IndexListChange(TIndexList& list, std::uint64_t offset, std::uint64_t length);
// Total length of the listed ranges.
std::uint64_t IndexListLength(const TIndexList& list);
// Every range has start <= end < size, and each starts after the previous one
// ends. An index from outside that fails this is not adopted: a list that
// cannot be trusted must never end up meaning "nothing missing".
bool IsWellFormed(const TIndexList& list, std::uint64_t size);

class CReceiverIndex {
public:
    void MakeNewIndex(std::uint64_t size);
    void SetIndex(const TIndexList& ranges, std::uint64_t size);
    void IndexChange(std::uint64_t offset, std::uint64_t length);
    // The block lies inside [0, size) and inside one missing range: only such
    // data is worth writing.
    bool IsMissing(std::uint64_t offset, std::uint64_t length) const;
    std::uint64_t GetProcessRange() const;
    const TIndexList& GetIndexList() const { return m_list; }
    std::uint64_t GetFileSize() const { return m_size; }
    bool IsEmpty() const { return m_list.empty(); }
    void Reset();

private:
    std::uint64_t m_size = 0;
    TIndexList m_list;
};

class CSenderIndex {
public:
    void SetIndex(const TRecvIndexResult& result, std::uint64_t size);
    // The next block: at most kMaxPayload bytes from the front of the first
    // range, removed from the list. False, outputs untouched, when empty.
    bool GetBlock(std::uint64_t& offset, std::uint64_t& length);
    // Up to `most` blocks at once, each as GetBlock would cut it, all from the first range, so
    // that they follow each other in the file: one read fills them all. Their count.
    std::size_t GetBlocks(std::size_t most, std::uint64_t* offsets, std::uint64_t* lengths);
    bool IsEmpty() const;
    std::uint64_t GetFileSize() const;
    std::uint64_t GetProcessRange() const;
    void Reset();

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_size = 0;
    std::uint64_t m_remaining = 0;
    TIndexList m_list;
};

// Small-file groups are the plain vector the unit builders fill; these are
// the group's queries.
TSmallFileInfo* GetSmallFile(CSmallFileGroup& group);
TSmallFileInfo* GetSmallFileByIndex(CSmallFileGroup& group, std::int32_t n);
std::uint64_t GetProcessRange(const CSmallFileGroup& group);

}  // namespace qzftlib
