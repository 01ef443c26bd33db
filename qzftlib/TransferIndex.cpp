/*
 * Tracks which bytes of a file are still to move, as a sorted list of disjoint ranges whose ends
 * are inclusive. Both indexes start from a range list and shrink it through IndexListChange: the
 * receiver as blocks are reported to it, the sender as it hands blocks out. Progress is the file
 * size less what the list still holds. The sender's methods share one mutex, while the receiver's
 * take none, so its callers must not overlap. Groups of small files are tracked by a done flag per
 * file instead.
 */
#include "qzftlib/TransferIndex.h"

#include <algorithm>

namespace qzftlib {

// Cuts a block out of the one range that wholly holds it; otherwise the list stays as it was and
// the result is false. Taking offset 10, length 20 from {0,99} gives g = 29 and leaves {0,9} and
// {30,99}.
bool IndexListChange(TIndexList& list, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return false;
    const std::uint64_t a = offset;
    // Compared this way round so that the sum below cannot wrap.
    if (length - 1 > UINT64_MAX - a) return false;
    const std::uint64_t g = a + length - 1;
    // Blocks are cut from the front of the first range, so the range holding
    // the block is nearly always the first one looked at.
    auto it = std::upper_bound(list.begin(), list.end(), a,
                               [](std::uint64_t v, const TIndexStruct& r) { return v < r.start; });
    if (it == list.begin()) return false;
    --it;
    if (g > it->end) return false;
    if (a == it->start) {
        if (g == it->end)
            list.erase(it);
        else
            it->start = g + 1;
    } else if (g == it->end) {
        it->end = a - 1;
    } else {
        // Built before the end is overwritten, since the tail needs the old one.
        const TIndexStruct tail{g + 1, it->end};
        it->end = a - 1;
        list.insert(it + 1, tail);
    }
    return true;
}

std::uint64_t IndexListLength(const TIndexList& list) {
    std::uint64_t total = 0;
    for (const auto& r : list) total += r.end - r.start + 1;
    return total;
}

// The order checked here is what the binary searches rely on. Ranges that touch, such as {0,9} and
// {10,19}, pass; with size 0 only an empty list does.
bool IsWellFormed(const TIndexList& list, std::uint64_t size) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& r = list[i];
        if (r.start > r.end || r.end >= size) return false;
        if (i > 0 && r.start <= list[i - 1].end) return false;
    }
    return true;
}

void CReceiverIndex::MakeNewIndex(std::uint64_t size) {
    m_size = size;
    m_list.clear();
    if (size > 0) m_list.push_back({0, size - 1});
}

void CReceiverIndex::SetIndex(const TIndexList& ranges, std::uint64_t size) {
    m_size = size;
    m_list = ranges;
}

void CReceiverIndex::IndexChange(std::uint64_t offset, std::uint64_t length) {
    IndexListChange(m_list, offset, length);
}

bool CReceiverIndex::IsMissing(std::uint64_t offset, std::uint64_t length) const {
    // The offset is tested first, so the subtraction cannot go below zero.
    if (length == 0 || offset >= m_size || length > m_size - offset) return false;
    const std::uint64_t g = offset + length - 1;
    auto it = std::upper_bound(m_list.begin(), m_list.end(), offset,
                               [](std::uint64_t v, const TIndexStruct& r) { return v < r.start; });
    if (it == m_list.begin()) return false;
    --it;
    // A block that is only partly missing counts as not missing.
    return g <= it->end;
}

std::uint64_t CReceiverIndex::GetProcessRange() const {
    const std::uint64_t missing = IndexListLength(m_list);
    return missing < m_size ? m_size - missing : 0;
}

void CReceiverIndex::Reset() {
    m_size = 0;
    m_list.clear();
}

void CSenderIndex::SetIndex(const TRecvIndexResult& result, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_size = size;
    // Bytes missing beyond the listed ranges: they lower the progress but are never handed out as
    // blocks.
    m_remaining = result.remainder > 0 ? static_cast<std::uint64_t>(result.remainder) : 0;
    m_list = result.ranges;
}

bool CSenderIndex::GetBlock(std::uint64_t& offset, std::uint64_t& length) {
    // No lock here: GetBlocks takes the mutex, which is not recursive.
    return GetBlocks(1, &offset, &length) == 1;
}

std::size_t CSenderIndex::GetBlocks(std::size_t most, std::uint64_t* offsets,
                                    std::uint64_t* lengths) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    if (m_list.empty()) return 0;
    const std::uint64_t end = m_list.front().end;
    // Stopping when the front range's end changes keeps the blocks of one call contiguous. With a
    // 31,000-byte payload, {0,69999} yields 31,000, 31,000 and 8,000.
    while (count < most && !m_list.empty() && m_list.front().end == end) {
        const TIndexStruct& first = m_list.front();
        const std::uint64_t span = first.end - first.start;  // length - 1, cannot overflow
        offsets[count] = first.start;
        lengths[count] = span >= kMaxPayload ? kMaxPayload : span + 1;
        IndexListChange(m_list, offsets[count], lengths[count]);
        ++count;
    }
    return count;
}

bool CSenderIndex::IsEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list.empty();
}

std::uint64_t CSenderIndex::GetFileSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

// A block counts as processed once handed out, not once delivered.
std::uint64_t CSenderIndex::GetProcessRange() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t missing = IndexListLength(m_list) + m_remaining;
    return missing < m_size ? m_size - missing : 0;
}

void CSenderIndex::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_size = 0;
    m_remaining = 0;
    m_list.clear();
}

// Returns the same entry until its done flag is set.
TSmallFileInfo* GetSmallFile(CSmallFileGroup& group) {
    for (auto& e : group)
        if (!e.done) return &e;
    return nullptr;
}

TSmallFileInfo* GetSmallFileByIndex(CSmallFileGroup& group, std::int32_t n) {
    for (auto& e : group)
        if (e.n == n) return &e;
    return nullptr;
}

std::uint64_t GetProcessRange(const CSmallFileGroup& group) {
    std::uint64_t total = 0;
    for (const auto& e : group)
        if (e.done && e.size > 0) total += static_cast<std::uint64_t>(e.size);
    return total;
}

}  // namespace qzftlib
