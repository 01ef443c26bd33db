/*
 * Checks the record of which bytes of a file are still to be transferred, kept as a list of ranges
 * whose two ends both belong to the range. The receiving side starts with the whole file missing
 * and takes out each block as it arrives; the sending side is given such a list and cuts blocks
 * from its front until it is empty. Both derive progress as file size minus what is outstanding.
 * The remaining tests cover list validation, groups of small files and the resume file that stores
 * a list beside a partial download.
 */
#include "qzftlib/TransferIndex.h"

#include <gtest/gtest.h>

#include "qzftlib/FileIndexHelper.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzftlib;

namespace {

// One row of the table: the change is given as offset and length, while the lists hold first and
// last byte. Offset 20 with length 10 therefore means bytes 20 to 29 and removes the range {20,
// 29} exactly.
struct ChangeCase {
    const char* what;
    TIndexList before;
    std::uint64_t offset, length;
    TIndexList after;
};

TEST(TransferIndex, IndexChangeFollowsTheRangeArithmetic) {
    // A change takes effect only when it lies wholly inside one range; otherwise the list stays as
    // it was, even where two touching ranges together cover it. In the splitting row, offset 10
    // and length 5 cover bytes 10 to 14, leaving {0, 9} and {15, 99}.
    const ChangeCase cases[] = {
        {"front of a fresh file", {{0, 99999}}, 0, 31000, {{31000, 99999}}},
        {"whole range", {{0, 9}, {20, 29}}, 20, 10, {{0, 9}}},
        {"middle splits", {{0, 99}}, 10, 5, {{0, 9}, {15, 99}}},
        {"tail trims", {{0, 99}}, 90, 10, {{0, 89}}},
        {"second range only",
         {{0, 9}, {20, 29}, {40, 49}},
         22,
         2,
         {{0, 9}, {20, 21}, {24, 29}, {40, 49}}},
        {"straddling two ranges changes nothing", {{0, 9}, {10, 19}}, 5, 10, {{0, 9}, {10, 19}}},
        {"before every range", {{10, 19}}, 0, 5, {{10, 19}}},
        {"in a gap", {{0, 9}, {20, 29}}, 12, 3, {{0, 9}, {20, 29}}},
        {"past the end", {{0, 9}}, 5, 10, {{0, 9}}},
        {"zero length", {{0, 9}}, 0, 0, {{0, 9}}},
        {"wraps the offset space", {{0, UINT64_MAX}}, UINT64_MAX, 2, {{0, UINT64_MAX}}},
    };
    for (const auto& c : cases) {
        // The change edits the list in place, so each row works on a copy.
        TIndexList list = c.before;
        IndexListChange(list, c.offset, c.length);
        EXPECT_EQ(list, c.after) << c.what;
    }
}

TEST(TransferIndex, ReceiverProgressAndCompletion) {
    CReceiverIndex index;
    index.MakeNewIndex(0);
    EXPECT_TRUE(index.IsEmpty());  // an empty file needs no data unit
    EXPECT_EQ(index.GetProcessRange(), 0u);

    index.MakeNewIndex(100000);
    EXPECT_EQ(index.GetIndexList(), (TIndexList{{0, 99999}}));
    index.IndexChange(0, 31000);
    EXPECT_EQ(index.GetIndexList(), (TIndexList{{31000, 99999}}));
    // The range 31000 to 99999 still holds 69000 bytes, and 100000 - 69000 gives 31000.
    EXPECT_EQ(index.GetProcessRange(), 31000u);
    index.IndexChange(31000, 69000);
    EXPECT_TRUE(index.IsEmpty());
    EXPECT_EQ(index.GetProcessRange(), 100000u);
    index.Reset();
    EXPECT_EQ(index.GetFileSize(), 0u);
}

TEST(TransferIndex, OnlyBlocksInsideTheFileAndAMissingRangeCountAsMissing) {
    CReceiverIndex index;
    index.SetIndex({{0, 9}, {100, 199}}, 200);
    EXPECT_TRUE(index.IsMissing(0, 10));
    // The block's last byte is 150 + 50 - 1 = 199, which is both the end of the range and the last
    // byte of the file, so it just fits.
    EXPECT_TRUE(index.IsMissing(150, 50));
    EXPECT_FALSE(index.IsMissing(5, 10));          // runs into received bytes
    EXPECT_FALSE(index.IsMissing(20, 5));          // already received
    EXPECT_FALSE(index.IsMissing(190, 20));        // past the file's end
    EXPECT_FALSE(index.IsMissing(UINT64_MAX, 2));  // offset arithmetic wraps
    EXPECT_FALSE(index.IsMissing(0, 0));
}

TEST(TransferIndex, SenderCutsBlocksFromTheFrontInListOrder) {
    CSenderIndex index;
    TRecvIndexResult result;
    result.ranges = {{0, 99999}, {200000, 200009}};
    index.SetIndex(result, 300000);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    std::uint64_t off = 0, len = 0;
    while (index.GetBlock(off, len)) blocks.emplace_back(off, len);
    // A block holds at most 31000 bytes and does not run on into the next range: the first 100000
    // bytes give three full blocks and one of 7000.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
        {0, 31000}, {31000, 31000}, {62000, 31000}, {93000, 7000}, {200000, 10}};
    EXPECT_EQ(blocks, want);
    EXPECT_TRUE(index.IsEmpty());
    // The 7 is a marker showing that a failed call leaves the caller's offset untouched.
    off = 7;
    EXPECT_FALSE(index.GetBlock(off, len));
    EXPECT_EQ(off, 7u);
}

// Several blocks at once are the blocks GetBlock would cut, in its order, but never from two
// ranges in one call, so that one read of the file fills them all.
TEST(TransferIndex, SenderCutsSeveralBlocksFromOneRangeAtATime) {
    CSenderIndex index;
    TRecvIndexResult result;
    // The last range holds 62001 bytes, two full blocks and a single byte, to exercise a one-byte
    // block at the end.
    result.ranges = {{0, 99999}, {200000, 200009}, {250000, 312000}};
    index.SetIndex(result, 400000);
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> calls;
    // The limits 2 and 1 stop a call in mid-range, and the next call resumes there; with 8 the end
    // of the range stops it first. The last call finds nothing left and returns 0.
    for (const std::size_t most : {2, 8, 8, 1, 8, 8}) {
        // The arrays must hold as many entries as the largest limit in the loop.
        std::uint64_t offsets[8], lengths[8];
        const std::size_t n = index.GetBlocks(most, offsets, lengths);
        ASSERT_LE(n, most);
        calls.emplace_back();
        for (std::size_t i = 0; i < n; ++i) calls.back().emplace_back(offsets[i], lengths[i]);
    }
    using Blocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const std::vector<Blocks> want = {{{0, 31000}, {31000, 31000}},
                                      {{62000, 31000}, {93000, 7000}},
                                      {{200000, 10}},
                                      {{250000, 31000}},
                                      {{281000, 31000}, {312000, 1}},
                                      {}};
    EXPECT_EQ(calls, want);
    EXPECT_TRUE(index.IsEmpty());
}

TEST(TransferIndex, SenderProgressSubtractsListedAndUnlistedRanges) {
    CSenderIndex index;
    TRecvIndexResult result;
    // The remainder counts missing bytes that no range lists, so it comes off in addition to the
    // 1000 listed ones: 10000 - 5000 - 1000 = 4000.
    result.remainder = 5000;
    result.ranges = {{0, 999}};
    index.SetIndex(result, 10000);
    EXPECT_EQ(index.GetProcessRange(), 4000u);
    std::uint64_t off, len;
    // The block takes the whole 1000-byte range, and progress rises as soon as it is cut.
    index.GetBlock(off, len);
    EXPECT_EQ(index.GetProcessRange(), 5000u);

    result.remainder = -3;  // a peer's negative remainder is no credit
    result.ranges = {};
    index.SetIndex(result, 10000);
    EXPECT_EQ(index.GetProcessRange(), 10000u);
    result.remainder = 50000;  // nor does one larger than the file wrap around
    index.SetIndex(result, 10000);
    EXPECT_EQ(index.GetProcessRange(), 0u);
}

// Each range must start no later than it ends, end before the file size, and begin after the
// previous range's last byte; {0, 5} and {5, 9} fail because they share byte 5.
TEST(TransferIndex, WellFormedListsOnly) {
    struct {
        const char* what;
        TIndexList list;
        std::uint64_t size;
        bool ok;
    } cases[] = {
        {"empty", {}, 10, true},
        {"whole file", {{0, 9}}, 10, true},
        {"two ranges", {{0, 1}, {5, 9}}, 10, true},
        {"end at size", {{0, 10}}, 10, false},
        {"reversed", {{5, 4}}, 10, false},
        {"overlap", {{0, 5}, {5, 9}}, 10, false},
        {"descending", {{6, 9}, {0, 2}}, 10, false},
        {"empty file with a range", {{0, 0}}, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsWellFormed(c.list, c.size), c.ok) << c.what;
}

TEST(TransferIndex, SmallFileGroupQueries) {
    CSmallFileGroup group = {{0, L"/a", 10, true}, {1, L"/b", 20, false}, {2, L"/c", 30, true}};
    ASSERT_NE(GetSmallFile(group), nullptr);
    // The first entry not marked done is the one returned; once entry 1 is done too, the result is
    // null.
    EXPECT_EQ(GetSmallFile(group)->n, 1);
    EXPECT_EQ(GetSmallFileByIndex(group, 2)->path, L"/c");
    EXPECT_EQ(GetSmallFileByIndex(group, 3), nullptr);
    // Only finished files count, each with its full size: 10 + 30 = 40.
    EXPECT_EQ(GetProcessRange(group), 40u);
    group[1].done = true;
    EXPECT_EQ(GetSmallFile(group), nullptr);
}

// The resume file as the Part's example reads back through our loader, and a
// hand-made one with a broken entry stops there.
TEST(TransferIndex, ResumeFileRoundTripAndBrokenEntries) {
    qzsys_test::TempDir dir;
    const std::string partial = dir.file("f.tmp");
    const std::wstring wpartial = qzsys::txtutil::convert_utf8_to_wcs_lenient(partial);
    const TIndexList ranges = {{31000, 99999}, {150000, 204799}};
    CFileIndexHelper::SaveTempIndexFile(wpartial, ranges);
    EXPECT_EQ(CFileIndexHelper::LoadTempIndexFile(wpartial), ranges);

    // The index lives at the partial file's path plus ".index", so writing there replaces the list
    // saved above.
    qzsys_test::write_file(partial + ".index", R"(<s><i s="5"/></s>)");
    EXPECT_TRUE(CFileIndexHelper::LoadTempIndexFile(wpartial).empty());
    // The empty end in the second entry stops the load: the range before it is kept, and the
    // well-formed one after it is not read.
    qzsys_test::write_file(partial + ".index",
                           R"(<s><i s="1" e="2"/><i s="9" e=""/><i s="20" e="30"/></s>)");
    EXPECT_EQ(CFileIndexHelper::LoadTempIndexFile(wpartial), (TIndexList{{1, 2}}));
}

}  // namespace
