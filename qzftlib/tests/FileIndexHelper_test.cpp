/*
 * Checks the two kinds of XML file that let an interrupted receive be resumed: an ".index" file
 * beside the partial data, holding the ranges, and one shared list of unfinished receives. Each
 * test works in its own temporary directory and calls CFileIndexHelper, then has xmllint or a
 * python script read the result, so that a mistake shared by the helper's writer and reader would
 * still show. Queries are tested against the files on disk as well as the list, because an entry
 * counts only while its partial data exists. The last two tests put the list under concurrent
 * updates and a kill in mid-write.
 */
#include "qzftlib/FileIndexHelper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzftlib;
using qzsys_test::TempDir;

namespace {

std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs_lenient(s); }

// The arguments come in the order in which PythonList prints the attributes, so an expected line
// can be read straight off a call.
TInnerTransferQueryInfo Entry(const std::wstring& path, const std::wstring& name,
                              std::uint64_t size, const std::wstring& uri, std::uint64_t recv) {
    TInnerTransferQueryInfo e;
    e.path = path;
    e.orgName = name;
    e.size = size;
    e.uri = uri;
    e.currentRecv = recv;
    return e;
}

// The list as python's xml.etree reads it: one "path|orgName|size|uri|currentRecv" a line.
std::string PythonList(const std::string& file) {
    TempDir dir;
    // The script insists on the attribute order as well as the names, though XML itself gives that
    // order no meaning; a writer that reorders them fails here.
    qzsys_test::write_file(dir.file("r.py"), R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == 's'
for f in root:
    assert f.tag == 'f' and list(f.attrib) == ['path', 'orgName', 'size', 'uri', 'currentRecv'], f.attrib
    print('|'.join(f.attrib[k] for k in ['path', 'orgName', 'size', 'uri', 'currentRecv']))
)PY");
    auto r = qzsys_test::run({"python3", dir.file("r.py"), file});
    // A failure is returned as text that matches no expected list, so python's error shows up in
    // the failed comparison.
    return r.exit_code == 0 ? r.out : "python failed: " + r.err;
}

std::string ListPath(const CFileIndexHelper& h) {
    return qzsys::txtutil::convert_wcs_to_utf8(h.ListFile());
}

}  // namespace

TEST(FileIndexHelper, IndexFileRoundTripsAndStopsAtAnIncompleteRange) {
    TempDir dir;
    const std::wstring partial = W(dir.file("a.bin.tmp"));
    // The last range starts at 2^40 and ends at the largest 64-bit value, so a narrowing to 32
    // bits or a signed conversion would show.
    const std::vector<TIndexStruct> ranges = {{0, 99}, {500, 999}, {1ULL << 40, ~0ULL}};
    CFileIndexHelper::SaveTempIndexFile(partial, ranges);
    const std::string file = dir.file("a.bin.tmp.index");
    EXPECT_EQ(qzsys_test::run({"xmllint", "--noout", file}).exit_code, 0);
    EXPECT_EQ(CFileIndexHelper::LoadTempIndexFile(partial), ranges);

    CFileIndexHelper::SaveTempIndexFile(partial, {});
    // Saving no ranges writes a bare root element; the file is neither removed nor left with its
    // old ranges.
    EXPECT_EQ(qzsys_test::read_file(file), "<s />");
    EXPECT_TRUE(CFileIndexHelper::LoadTempIndexFile(partial).empty());

    struct Case {
        const char* text;
        std::vector<TIndexStruct> expected;
    };
    // In the first case reading stops at the range without "e", so 7 to 8 is lost although it is
    // complete. The second starts with a UTF-8 byte order mark, which is skipped. A cut-off
    // document gives nothing, not even the whole range it holds.
    const Case cases[] = {
        {"<s><i s=\"0\" e=\"99\"/><i s=\"500\"/><i s=\"7\" e=\"8\"/></s>", {{0, 99}}},
        {"\xEF\xBB\xBF<s><i s=\"1\" e=\"2\"/></s>", {{1, 2}}},
        {"<s><i s=\"1\" e=\"2\"/>", {}},  // cut off mid-write
        {"<x><i s=\"1\" e=\"2\"/></x>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        qzsys_test::write_file(file, c.text);
        EXPECT_EQ(CFileIndexHelper::LoadTempIndexFile(partial), c.expected) << c.text;
    }
    CFileIndexHelper::DeleteIndexFile(partial);
    CFileIndexHelper::DeleteIndexFile(partial);  // missing is fine
    EXPECT_TRUE(CFileIndexHelper::LoadTempIndexFile(partial).empty());
}

TEST(FileIndexHelper, UnfinishedListRecordsOneEntryPerReceive) {
    TempDir dir;
    CFileIndexHelper h(W(dir.file("")));
    EXPECT_EQ(ListPath(h), dir.file("TalvexFtV5.xml"));
    h.AddIndexFromTransferTempFile(Entry(L"/d/a.bin", L"a&<\"b\".bin", 100, L"sip:1@x", 0));
    // Differs from the first entry by size alone, 101 against 100, and so counts as a separate
    // receive. The markup characters in the name have to be escaped for the list to stay
    // well-formed.
    h.AddIndexFromTransferTempFile(Entry(L"/d/a.bin", L"a&<\"b\".bin", 101, L"sip:1@x", 5));
    h.AddIndexFromTransferTempFile(Entry(L"/d/\u00e9.bin", L"\u00e9", 7, L"sip:2@x", 1));
    // Recording the first again moves it to the end with the newer count.
    h.AddIndexFromTransferTempFile(Entry(L"/d/a.bin", L"a&<\"b\".bin", 100, L"sip:1@x", 60));
    EXPECT_EQ(qzsys_test::run({"xmllint", "--noout", ListPath(h)}).exit_code, 0);
    EXPECT_EQ(PythonList(ListPath(h)),
              "/d/a.bin|a&<\"b\".bin|101|sip:1@x|5\n"
              "/d/\xC3\xA9.bin|\xC3\xA9|7|sip:2@x|1\n"
              "/d/a.bin|a&<\"b\".bin|100|sip:1@x|60\n");
    struct stat st {};
    ASSERT_EQ(::stat(ListPath(h).c_str(), &st), 0);
    // The list is readable and writable by its owner alone; the mask drops the file type bits from
    // st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Path, name, sender and size must all match: size 101 goes and the entry with 100 stays. The
    // next call matches nothing and changes nothing.
    h.RemoveFromTransferTempFile(L"/d/a.bin", L"a&<\"b\".bin", L"sip:1@x", 101);
    h.RemoveFromTransferTempFile(L"/d/none", L"x", L"y", 1);
    EXPECT_EQ(PythonList(ListPath(h)),
              "/d/\xC3\xA9.bin|\xC3\xA9|7|sip:2@x|1\n/d/a.bin|a&<\"b\".bin|100|sip:1@x|60\n");
}

TEST(FileIndexHelper, QueryFindsOnlyEntriesWhosePartialDataExists) {
    TempDir dir;
    CFileIndexHelper h(W(dir.file("")));
    // The sizes used with a.bin are around 9,000,000,000, beyond 32 bits, so the size has to be
    // read and compared in full.
    const std::wstring file = W(dir.file("a.bin")), folder = W(dir.file("fold"));
    // A list python wrote finds its entries the same way.
    qzsys_test::write_file(
        ListPath(h),
        "<?xml version='1.0' encoding='utf-8'?>\n<s>\n"
        "<f path=\"" +
            dir.file("a.bin") +
            "\" orgName=\"a.bin\" size=\"9000000000\" uri=\"u\" currentRecv=\"42\"/>\n"
            "<f path=\"" +
            dir.file("fold") +
            "\" orgName=\"fold\" size=\"10\" uri=\"u\" currentRecv=\"3\"/>\n</s>\n");
    TTransferQueryInfo r;
    // a.bin.tmp is missing: not found, and the entry is dropped.
    h.QueryIndexInfoFromTempFile(file, L"a.bin", 9000000000ULL, L"u", r, kQueryFile);
    EXPECT_FALSE(r.found);
    // The entry for the folder survives although that folder is missing too, because a query drops
    // just the entry it matched.
    EXPECT_EQ(PythonList(ListPath(h)), dir.file("fold") + "|fold|10|u|3\n");

    h.AddIndexFromTransferTempFile(Entry(file, L"a.bin", 9000000000ULL, L"u", 42));
    qzsys_test::write_file(dir.file("a.bin.tmp"), "x");
    // An empty path matches any path; other sizes or senders do not match.
    h.QueryIndexInfoFromTempFile(L"", L"a.bin", 9000000000ULL, L"u", r, kQueryPicture);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.currentRecv, 42u);
    // The query passed an empty path, so this value can only have come from the stored entry.
    EXPECT_EQ(r.path, file);
    // One byte more is another file. The same r is used throughout, so each query has to reset
    // found from the one before.
    h.QueryIndexInfoFromTempFile(L"", L"a.bin", 9000000001ULL, L"u", r, kQueryFile);
    EXPECT_FALSE(r.found);
    h.QueryIndexInfoFromTempFile(file, L"a.bin", 9000000000ULL, L"v", r, kQueryFile);
    EXPECT_FALSE(r.found);

    // A folder needs the folder itself.
    h.QueryIndexInfoFromTempFile(folder, L"fold", 10, L"u", r, kQueryFolder);
    EXPECT_FALSE(r.found);
    // Recorded again, because a miss for lack of data drops the entry, as with a.bin above.
    h.AddIndexFromTransferTempFile(Entry(folder, L"fold", 10, L"u", 3));
    // For a folder the directory under its own name is what counts; no ".tmp" file is made for it.
    ASSERT_EQ(::mkdir(dir.file("fold").c_str(), 0700), 0);
    h.QueryIndexInfoFromTempFile(folder, L"fold", 10, L"u", r, kQueryFolder);
    EXPECT_TRUE(r.found);

    // A broken list reads as empty and the next record starts afresh.
    qzsys_test::write_file(ListPath(h), "<s><f path=");
    h.QueryIndexInfoFromTempFile(folder, L"fold", 10, L"u", r, kQueryFolder);
    EXPECT_FALSE(r.found);
    h.AddIndexFromTransferTempFile(Entry(L"p", L"n", 1, L"u", 0));
    // Just the new entry remains: what the broken list held is not recovered.
    EXPECT_EQ(PythonList(ListPath(h)), "p|n|1|u|0\n");
}

// Each thread moves its own entry forward 1,000 times (a new size replaces the
// old entry), the way concurrent receives update the one list; a lost
// read-modify-write would leave a stale entry behind or drop a live one.
TEST(FileIndexHelperThreaded, ConcurrentUpdatesLoseNothing) {
    TempDir dir;
    CFileIndexHelper h(W(dir.file("")));
    constexpr int kThreads = 8, kUpdates = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&h, t] {
            const std::wstring name = L"file" + std::to_wstring(t);
            for (int i = 0; i < kUpdates; ++i) {
                // Adds before removing, so each thread keeps at least one live entry. At i = 1 it
                // adds size 2 and removes size 1, as the size argument i names the entry of the
                // round before. The last round leaves size 1000 with 999 received.
                h.AddIndexFromTransferTempFile(Entry(L"/p/" + name, name, i + 1, L"u", i));
                if (i > 0) h.RemoveFromTransferTempFile(L"/p/" + name, name, L"u", i);
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string list = PythonList(ListPath(h));
    for (int t = 0; t < kThreads; ++t) {
        const std::string line = "/p/file" + std::to_string(t) + "|file" + std::to_string(t) + "|" +
                                 std::to_string(kUpdates) + "|u|" + std::to_string(kUpdates - 1) +
                                 "\n";
        EXPECT_NE(list.find(line), std::string::npos) << line;
    }
    // The lines found above show that no live entry was lost; exactly eight lines show that no
    // stale one stayed behind.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), kThreads) << list;
}

// A process killed while it rewrites the list leaves a complete list behind.
TEST(FileIndexHelper, KillDuringWritesKeepsACompleteList) {
    TempDir dir;
    CFileIndexHelper h(W(dir.file("")));
    // These forty entries are not touched again, so each must still be there after the kill.
    for (int i = 0; i < 40; ++i)
        h.AddIndexFromTransferTempFile(Entry(L"/keep/" + std::to_wstring(i), L"n", 1, L"u", 0));
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipefd[0]);
        // The loop has no exit, so the child never returns into the test runner; the kill ends it.
        for (std::uint64_t i = 0;; ++i) {
            h.AddIndexFromTransferTempFile(Entry(L"/busy", L"n", 1, L"u", i));
            // By now 51 updates are done, so the "/busy" entry exists and the parent may kill at
            // any later moment.
            if (i == 50) (void)!::write(pipefd[1], "x", 1);
        }
    }
    ::close(pipefd[1]);
    char c;
    // The parent has closed its own write end, so if the child died early this read returns 0 and
    // fails instead of hanging.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);  // the child is in its write loop
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipefd[0]);
    const std::string list = PythonList(ListPath(h));
    // Each update replaces the one "/busy" entry, so a complete list has 40 + 1 lines whether the
    // kill fell before or after a rewrite.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 41) << list;
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(list.find("/keep/" + std::to_string(i) + "|"), std::string::npos);
}
