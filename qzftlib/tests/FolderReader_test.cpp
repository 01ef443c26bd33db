/*
 * Runs the folder walk against real directory trees in temporary folders and checks how chunks of
 * a file listing are put together. A reader is filled by GetFolderSize, which has to come first;
 * after that GetFileFullPath hands out the large files and sets the small ones aside for
 * TakeSmallFiles, while ForceGetFileFullPath hands out both kinds. RemoveFiles takes listed
 * entries out between the walk and the reading. CRemoveFileMaker gathers such a listing from
 * numbered chunks and reports when no number is absent.
 */
#include "qzftlib/FolderReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzftlib;
using qzsys_test::TempDir;

namespace {

// The tests create files by UTF-8 byte paths while the reader works on wide strings; W and U
// convert between the two.
std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs_lenient(s); }
std::string U(const std::wstring& s) { return qzsys::txtutil::convert_wcs_to_utf8(s); }

void MakeFile(const std::string& path, std::size_t size) {
    qzsys_test::write_file(path, std::string(size, 'x'));
}

// A tree with the things the walk must leave out: links, ".DS_Store", a FIFO.
struct Tree {
    // Has to stay declared before root: members are initialized in declaration order, and root is
    // built from dir.
    TempDir dir;
    std::string root;
    Tree() : root(dir.file("root")) {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0755);
        ::mkdir((root + "/sub/deeper").c_str(), 0755);
        ::mkdir((root + "/empty").c_str(), 0755);
        MakeFile(root + "/big.bin", 40000);
        MakeFile(root + "/sub/small.txt", 10);
        // 30,998 and 30,999 bytes lie on either side of the limit between small and large files,
        // so a limit that moved by one byte would fail a test.
        MakeFile(root + "/sub/deeper/edge.bin", 30998);
        MakeFile(root + "/sub/\xF0\x9F\x98\x80.txt", 30999);  // a name outside the BMP
        MakeFile(root + "/.DS_Store", 5);
        ::symlink((root + "/big.bin").c_str(), (root + "/link.bin").c_str());
        ::symlink("/etc", (root + "/etc-link").c_str());
        ::mkfifo((root + "/fifo").c_str(), 0600);
    }
};

TEST(FolderReader, WalkLeavesOutLinksSpecialFilesAndDsStore) {
    Tree t;
    CFolderReader reader;
    // The slash at the end of the path is dropped again in GetRootName. The sum is 102,007 bytes;
    // counting ".DS_Store" as well would give 102,012.
    EXPECT_EQ(reader.GetFolderSize(W(t.root) + L"/"), 40000u + 10 + 30998 + 30999);
    EXPECT_EQ(reader.GetRootName(), W(t.root));
    EXPECT_EQ(reader.GetFileCount(), 4u);
    std::set<std::wstring> seen;
    TFolderReadResult r;
    while (reader.ForceGetFileFullPath(r)) seen.insert(reader.GetRelativePath(r.path));
    const std::set<std::wstring> want = {L"/big.bin", L"/sub/small.txt", L"/sub/deeper/edge.bin",
                                         W("/sub/\xF0\x9F\x98\x80.txt")};
    // Compared as sets, because the order in which a directory yields its entries is up to the
    // file system.
    EXPECT_EQ(seen, want);
    // The non-BMP name is a surrogate pair in the core's text and maps back to the same bytes.
    EXPECT_EQ(U(W(t.root) + W("/sub/\xF0\x9F\x98\x80.txt")), t.root + "/sub/\xF0\x9F\x98\x80.txt");
}

TEST(FolderReader, LargeFilesFromTheEndSmallOnesSetAsideInWalkOrder) {
    Tree t;
    CFolderReader reader;
    reader.GetFolderSize(W(t.root));
    std::vector<std::int64_t> large;
    TFolderReadResult r;
    while (reader.GetFileFullPath(r)) large.push_back(r.size);
    std::sort(large.begin(), large.end());
    EXPECT_EQ(large, (std::vector<std::int64_t>{30999, 40000}));  // 30,999 is large
    // Call this only after GetFileFullPath has returned false: the small files are set aside while
    // that loop passes over them. Their paths are relative to the root.
    auto small = reader.TakeSmallFiles();
    ASSERT_EQ(small.size(), 2u);
    std::set<std::wstring> names{small[0].path, small[1].path};
    EXPECT_EQ(names, (std::set<std::wstring>{L"/sub/small.txt", L"/sub/deeper/edge.bin"}));
    // Taking the small files empties the reader's own list.
    EXPECT_FALSE(reader.HasSmallFiles());
}

TEST(FolderReader, MissingFolderIsEmpty) {
    CFolderReader reader;
    EXPECT_EQ(reader.GetFolderSize(L"/nonexistent/folder/for/sure"), 0u);
    TFolderReadResult r;
    EXPECT_FALSE(reader.GetFileFullPath(r));
}

TEST(FolderReader, RemoveFilesMatchesPathAndSizeOncePerListing) {
    TempDir dir;
    const std::string root = dir.file("r");
    ::mkdir(root.c_str(), 0755);
    MakeFile(root + "/a", 100);
    MakeFile(root + "/b", 200);
    MakeFile(root + "/c", 300);
    CFolderReader reader;
    reader.GetFolderSize(W(root));
    const std::uint64_t removed = reader.RemoveFiles({{L"/a", 100},
                                                      {L"/a", 100},  // listed twice, one file
                                                      {L"/b", 201},  // other size: kept
                                                      {L"/zzz", 5}});
    // The result counts bytes, not files: 100 for "/a" once, and nothing for the repeat, the wrong
    // size or the unknown path.
    EXPECT_EQ(removed, 100u);
    std::set<std::wstring> left;
    TFolderReadResult r;
    while (reader.ForceGetFileFullPath(r)) left.insert(reader.GetRelativePath(r.path));
    EXPECT_EQ(left, (std::set<std::wstring>{L"/b", L"/c"}));
}

// Forty folders of 1,000 one-byte files give 40,000 bytes, and listing the even numbers removes
// 20,000. Comparing every listed entry with every file would take up to 800 million steps, so a
// slow lookup shows in the running time.
TEST(FolderReader, FortyThousandFilesWalkAndSkipQuickly) {
    TempDir dir;
    const std::string root = dir.file("many");
    ::mkdir(root.c_str(), 0755);
    std::vector<TFolderFileInfo> listed;
    for (int d = 0; d < 40; ++d) {
        const std::string sub = root + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 1000; ++f) {
            const std::string name = "/f" + std::to_string(f);
            MakeFile(sub + name, 1);
            if (f % 2 == 0) listed.push_back({W("/d" + std::to_string(d) + name), 1});
        }
    }
    CFolderReader reader;
    EXPECT_EQ(reader.GetFolderSize(W(root)), 40000u);
    EXPECT_EQ(reader.RemoveFiles(listed), 20000u);
    TFolderReadResult r;
    // No file is large, so the first call already returns false, but it is needed: it sets the
    // remaining 20,000 files aside.
    EXPECT_FALSE(reader.GetFileFullPath(r));
    EXPECT_EQ(reader.TakeSmallFiles().size(), 20000u);
}

TEST(FolderReader, CreateDirectoryMakesEveryMissingParent) {
    TempDir dir;
    const std::string base = dir.file("x");
    // The base folder does not exist either, so four levels are made in one call.
    EXPECT_EQ(CFolderReader::CreateDirectory(W(base + "/a/b/c/")), 0);
    struct stat st {};
    EXPECT_EQ(::stat((base + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(CFolderReader::CreateDirectory(W(base + "/a/b/c/")), 0);  // all there already
    MakeFile(base + "/file", 1);
    // A regular file stands where a parent folder is needed, so the call has to report failure
    // with a nonzero result.
    EXPECT_NE(CFolderReader::CreateDirectory(W(base + "/file/sub/")), 0);
}

// Both begin and end are included: begin 3 and end 4 carry two files.
TFolderInfo Chunk(int total, int begin, int end, std::vector<TFolderFileInfo> files = {}) {
    TFolderInfo c;
    c.total = total;
    c.begin = begin;
    c.end = end;
    c.files = std::move(files);
    return c;
}

TEST(RemoveFileMaker, GathersChunksInAnyOrderAndIgnoresRepeats) {
    CRemoveFileMaker maker;
    EXPECT_FALSE(maker.IsFinish());
    EXPECT_TRUE(maker.Insert(Chunk(5, 0, 1, {{L"/a", 1}, {L"/b", 2}})));
    EXPECT_FALSE(maker.IsFinish());
    EXPECT_TRUE(maker.Insert(Chunk(5, 3, 4, {{L"/d", 4}, {L"/e", 5}})));
    EXPECT_FALSE(maker.Insert(Chunk(5, 0, 1, {{L"/a", 1}, {L"/b", 2}})));  // repeat
    EXPECT_FALSE(maker.Insert(Chunk(6, 2, 2, {{L"/x", 1}})));              // other listing
    EXPECT_FALSE(maker.Insert(Chunk(5, 2, 3, {{L"/x", 1}})));              // overlaps
    // Number 2 is still free here, which shows that the refused chunks above left nothing behind.
    // With 0 to 1 and 3 to 4 already present, it completes the five.
    EXPECT_TRUE(maker.Insert(Chunk(5, 2, 2, {{L"/c", 3}})));
    EXPECT_TRUE(maker.IsFinish());
    EXPECT_EQ(maker.GetFolderInfos().size(), 5u);
}

TEST(RemoveFileMaker, AnEmptyListingIsCompleteAtOnce) {
    CRemoveFileMaker maker;
    // Insert returns false because no file was added, yet the total of 0 is now known and the
    // listing is complete. Completeness is therefore read from IsFinish, not from this result.
    EXPECT_FALSE(maker.Insert(Chunk(0, 0, 0)));
    EXPECT_TRUE(maker.IsFinish());
    EXPECT_TRUE(maker.GetFolderInfos().empty());
}

}  // namespace
