/*
 * Exercises the text, byte, stream and folder functions of qzsys::file on a real file system and
 * checks the results by other means: raw bytes, stat, Python, ls and strace. Most tests share a
 * fixture that supplies a temporary folder, build inputs there through narrow paths and call the
 * code with the same paths widened. Rewrites and copies are expected to put a finished file in
 * place by rename, so several tests check that old content survives a failure and count folder
 * entries to detect leftovers. The closing tests cover leftovers of killed writers, where the
 * process id in a file name decides whether it may go. Two tests depend on a second process: one
 * runs this same binary under strace, the other forks a writer and kills it.
 */
#include "qzsys/QzFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <sstream>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace fs = boost::filesystem;
using namespace qzsys::file;
using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys_test::python;
using qzsys_test::read_file;
using qzsys_test::run;
using qzsys_test::TempDir;
using qzsys_test::write_file;

std::wstring W(const std::string& utf8) { return convert_utf8_to_wcs(utf8); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder.
// The checks that count directory entries rely on that.
class QzFileTest : public ::testing::Test {
protected:
    // Gives a path only and creates nothing, so tests can also use it for files that must stay
    // absent.
    std::string Path(const std::string& name) const { return m_folder.file(name); }
    std::string Folder() const { return m_folder.path().string(); }
    std::wstring WPath(const std::string& name) const { return W(Path(name)); }

    TempDir m_folder;
};

// --- text files --------------------------------------------------------------

TEST_F(QzFileTest, EmptyTextIsExactlyTheByteOrderMarkAndReadsBackEmpty) {
    ASSERT_TRUE(write_wstring_to_file(L"", WPath("t.txt"), EFlagCode_Utf8WithBom));
    EXPECT_EQ(read_file(Path("t.txt")), "\xEF\xBB\xBF");
    // The non-empty start value shows that a successful read replaces the output instead of
    // leaving or extending it.
    std::wstring text = L"old";
    EXPECT_TRUE(read_file_to_wstring(WPath("t.txt"), text));
    EXPECT_EQ(text, L"");
}

// python's utf-8-sig codec reads what we write, surrogate pair included.
TEST_F(QzFileTest, TextFileIsUtf8WithMarkAsPythonReadsIt) {
    // The elements 0xD83D and 0xDE00 are a surrogate pair held as two wide characters, also where
    // wchar_t has 32 bits. The writer has to join them into the single code point 0x1F600: 0x10000
    // + (0x3D << 10) + 0x200. Encoding each half by itself would give invalid UTF-8, which
    // Python's strict decoder rejects.
    const std::wstring text = {L'a', 0x4E2D, 0xD83D, 0xDE00, L'\n', L'z'};
    ASSERT_TRUE(write_wstring_to_file(text, WPath("t.txt"), EFlagCode_Utf8WithBom));
    const auto reader = run({TALVEX_PYTHON, "-c",
                             "import sys; print(open(sys.argv[1], encoding='utf-8-sig')"
                             ".read().encode('utf-16-be').hex())",
                             Path("t.txt")});
    ASSERT_EQ(reader.exit_code, 0) << reader.err;
    const std::string& hex = reader.out;
    // Six UTF-16 units of four hex digits each, in the order of the input: 0061, 4e2d, d83d, de00,
    // 000a, 007a. The last newline comes from print.
    EXPECT_EQ(hex, "00614e2dd83dde00000a007a\n");
    std::wstring back;
    ASSERT_TRUE(read_file_to_wstring(WPath("t.txt"), back));
    EXPECT_EQ(back, text);
}

TEST_F(QzFileTest, InvalidUtf8AfterTheMarkCostsOneReplacementCharacter) {
    // 0xFF can't occur in UTF-8, and 0xC0 0x80 is an overlong form whose two bytes are each
    // replaced, which makes three replacements in total. The literals are split because a hex
    // escape takes in every hex digit that follows: "\xFFcd" would be read as one escape.
    write_file(Path("bad"),
               "\xEF\xBB\xBF"
               "ab\xFF"
               "cd\xC0\x80"
               "e");
    std::wstring text;
    ASSERT_TRUE(read_file_to_wstring(WPath("bad"), text));
    EXPECT_EQ(text,
              L"ab\xFFFD"
              L"cd\xFFFD\xFFFD"
              L"e");
}

TEST_F(QzFileTest, FilesWithoutTheMarkAreNotReadAndLeaveTheOutputAlone) {
    const struct {
        const char* name;
        // A std::string with an explicit length, because the two UTF-16 samples contain zero bytes
        // that would end a C string early.
        std::string bytes;
    } cases[] = {
        {"plain", "abc"},
        {"utf16be", std::string("\xFE\xFF\x00\x61", 4)},
        {"utf16le", std::string("\xFF\xFE\x61\x00", 4)},
        {"empty", ""},
        {"broken-mark", "\xEF\xBB\x41"},
        {"short-mark", "\xEF\xBB"},
    };
    for (const auto& c : cases) {
        write_file(Path(c.name), c.bytes);
        // Set again for each case, so that a change made by one case can't affect the check of the
        // next.
        std::wstring text = L"untouched";
        EXPECT_FALSE(read_file_to_wstring(WPath(c.name), text)) << c.name;
        EXPECT_EQ(text, L"untouched") << c.name;
    }
    std::wstring text = L"untouched";
    EXPECT_FALSE(read_file_to_wstring(WPath("missing"), text));
    EXPECT_FALSE(fs::exists(Path("missing"))) << "reading must not create the file";
    // The cast gives the null the type of a wide C string. A null path has to fail in the same way
    // as an empty one.
    EXPECT_FALSE(read_file_to_wstring(static_cast<const wchar_t*>(nullptr), text));
    EXPECT_FALSE(read_file_to_wstring(L"", text));
    EXPECT_EQ(text, L"untouched");
}

TEST_F(QzFileTest, SecondFlagWritesUtf8WithoutMarkAndOtherFlagsWriteNothing) {
    // Despite its name, this flag produces plain UTF-8: 0x4E2D becomes E4 B8 AD and x stays one
    // byte. With no mark at the front, read_file_to_wstring would refuse the resulting file.
    ASSERT_TRUE(write_wstring_to_file({0x4E2D, L'x'}, WPath("w.txt"), EFlagCode_WideStream));
    EXPECT_EQ(read_file(Path("w.txt")),
              "\xE4\xB8\xAD"
              "x");
    // Both calls use a fresh name, so the later existence check also proves that an unaccepted
    // flag is turned down before any file is created.
    EXPECT_FALSE(write_wstring_to_file(L"x", WPath("n.txt"), static_cast<EFlagCode>(3)));
    EXPECT_FALSE(write_wstring_to_file(L"x", WPath("n.txt"), static_cast<EFlagCode>(0)));
    EXPECT_FALSE(fs::exists(Path("n.txt")));
}

TEST_F(QzFileTest, RewriteReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
    // The first text is longer than the second, so a rewrite that failed to drop the old tail
    // would show in the byte comparison.
    ASSERT_TRUE(
        write_wstring_to_file(L"first version, longer", WPath("d.xml"), EFlagCode_Utf8WithBom));
    ::chmod(Path("d.xml").c_str(), 0600);
    ASSERT_TRUE(write_wstring_to_file(L"second", WPath("d.xml"), EFlagCode_Utf8WithBom));
    EXPECT_EQ(read_file(Path("d.xml")),
              "\xEF\xBB\xBF"
              "second");
    struct stat st;
    ASSERT_EQ(::stat(Path("d.xml").c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions. A file newly created for the
    // rewrite has to take over the 0600 of the one it replaces.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only d.xml may be in the folder; a forgotten temporary file would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

// A write that fails half-way (here: the file size limit) must keep the old file.
TEST_F(QzFileTest, FailedRewriteLeavesTheOldFileIntact) {
    ASSERT_TRUE(write_wstring_to_file(L"precious", WPath("d.xml"), EFlagCode_Utf8WithBom));
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error instead, and that is the path under test.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the limit applies to the whole test process.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The new content needs 3 + 1000 = 1003 bytes against a limit of 16, so the write breaks off.
    // The old file has 3 + 8 = 11 bytes and was written before the limit applied. The result is
    // kept in a variable so that limit and signal handler are restored before any check reports.
    const bool written =
        write_wstring_to_file(std::wstring(1000, L'x'), WPath("d.xml"), EFlagCode_Utf8WithBom);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(Path("d.xml")),
              "\xEF\xBB\xBF"
              "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(QzFileTest, BytesReplaceTheWholeFileAsTheyAre) {
    // The length of 8 is given because of the zero byte in the middle. The carriage return,
    // newline and 0xFF would reveal any text conversion on the way to the file.
    const std::string image("\x89PNG\0\r\n\xFF", 8);
    ASSERT_TRUE(
        write_wstring_to_file(L"an older, longer content", WPath("p.bin"), EFlagCode_Utf8WithBom));
    ASSERT_TRUE(write_bytes_to_file(image, WPath("p.bin")));
    EXPECT_EQ(read_file(Path("p.bin")), image);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
    EXPECT_FALSE(write_bytes_to_file(image, L""));
    // Like the text writer, this one does not create missing parent folders; CQzDirectory::Create
    // does that.
    EXPECT_FALSE(write_bytes_to_file(image, WPath("no/such/folder.bin")));
}

TEST_F(QzFileTest, WriteIntoMissingFolderFails) {
    EXPECT_FALSE(write_wstring_to_file(L"x", WPath("no/such/folder.txt"), EFlagCode_Utf8WithBom));
}

TEST_F(QzFileTest, NonAsciiPathsReachTheFileSystemAsUtf8) {
    // The name is given as UTF-8 bytes and looked up through the narrow path, so the check does
    // not depend on the code under test turning its wide path back correctly.
    const std::string name = "\xE6\x96\x87\xE4\xBB\xB6";  // two CJK characters
    ASSERT_TRUE(CQzDirectory::Create(WPath(name).c_str()));
    EXPECT_TRUE(fs::is_directory(Path(name)));
    ASSERT_TRUE(write_wstring_to_file(L"x", WPath(name + "/a.txt"), EFlagCode_Utf8WithBom));
    EXPECT_TRUE(fs::exists(Path(name + "/a.txt")));
}

// --- CQzFile -------------------------------------------------------------------

TEST_F(QzFileTest, OpenForReadingCreatesAMissingFile) {
    CQzFile file;
    // A standard file stream opened with in alone fails on a missing file, so Open has to create
    // it first. This differs from read_file_to_wstring, which must leave a missing file missing.
    EXPECT_TRUE(file.Open(WPath("new"), std::ios::in | std::ios::binary));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(fs::exists(Path("new")));
    EXPECT_EQ(file.GetLength(), 0);
}

TEST_F(QzFileTest, ReopeningTheSameFileKeepsTheStream) {
    write_file(Path("a"), "abcdef");
    CQzFile file;
    ASSERT_TRUE(file.Open(WPath("a"), std::ios::in | std::ios::binary));
    std::string bytes;
    ASSERT_TRUE(file.Read(bytes, 2));
    // A new mode is ignored: the open stream and its position stay.
    EXPECT_TRUE(file.Open(WPath("a"), std::ios::out | std::ios::trunc | std::ios::binary));
    // Position 2 comes from the earlier two-byte read; a reopened stream would be back at 0.
    EXPECT_EQ(file.Tell(), 2);
    ASSERT_TRUE(file.Read(bytes, 2));
    // Read appends to the string it is given, so the second pair of bytes follows the first.
    EXPECT_EQ(bytes, "abcd");
    // Had the trunc mode of the second Open been applied, the file would be empty.
    EXPECT_EQ(read_file(Path("a")), "abcdef");
}

TEST_F(QzFileTest, OpeningAnotherPathOpensThatFile) {
    CQzFile file;
    ASSERT_TRUE(file.Open(WPath("a"), std::ios::out | std::ios::binary));
    ASSERT_TRUE(file.Open(WPath("b"), std::ios::out | std::ios::binary));
    ASSERT_TRUE(file.Write("to b"));
    file.Close();
    EXPECT_EQ(read_file(Path("a")), "");
    EXPECT_EQ(read_file(Path("b")), "to b");
}

TEST_F(QzFileTest, ReopeningADeletedFileCreatesItAgain) {
    CQzFile file;
    ASSERT_TRUE(file.Open(WPath("log"), std::ios::in | std::ios::out | std::ios::app));
    ASSERT_TRUE(file.Write("one"));
    file.Flush();
    // The stream is still open and now refers to a file without a name. Open must therefore check
    // that the path still exists and not only that the path is unchanged; otherwise "two" would go
    // into the nameless file and be lost when it closes.
    fs::remove(Path("log"));
    EXPECT_FALSE(file.IsExists());
    ASSERT_TRUE(file.Open(WPath("log"), std::ios::in | std::ios::out | std::ios::app));
    ASSERT_TRUE(file.Write("two"));
    file.Close();
    EXPECT_EQ(read_file(Path("log")), "two");
}

TEST_F(QzFileTest, ShortReadAppendsWhatIsThereAndLeavesTheStreamUsable) {
    write_file(Path("four"), "1234");
    CQzFile file;
    ASSERT_TRUE(file.Open(WPath("four"), std::ios::in | std::ios::out | std::ios::binary));
    std::string bytes = ">";
    // Asking for 10 bytes where 4 exist runs into the end of the file. Read reports failure but
    // still hands over the 4 bytes, and the stream's error state must be cleared or the Seek below
    // would fail.
    EXPECT_FALSE(file.Read(bytes, 10));
    EXPECT_EQ(bytes, ">1234");
    EXPECT_TRUE(file.Read(bytes, 0));
    // Two before the end of "1234" is offset 2, so writing "xy!" there gives "12xy!". Reading 3
    // bytes from offset 1 then yields "2xy" and leaves the position at 4, with a length of 5.
    ASSERT_TRUE(file.Seek(-2, std::ios::end));
    ASSERT_TRUE(file.Write("xy!"));
    ASSERT_TRUE(file.Seek(1));
    bytes.clear();
    EXPECT_TRUE(file.Read(bytes, 3));
    EXPECT_EQ(bytes, "2xy");
    EXPECT_EQ(file.Tell(), 4);
    // Written bytes may still sit in the stream's buffer; flushing puts them in the file before
    // its length is asked for.
    file.Flush();
    EXPECT_EQ(file.GetLength(), 5);
}

TEST_F(QzFileTest, ReadAndWriteOnAClosedFileFail) {
    CQzFile file;
    std::string bytes;
    // A read of zero bytes succeeds on an open file but fails here, so the open state is checked
    // even when nothing is requested.
    EXPECT_FALSE(file.Read(bytes, 0));
    EXPECT_FALSE(file.Write("x"));
    EXPECT_FALSE(file.IsExists());
    EXPECT_EQ(file.GetLength(), 0);
}

// --- CQzDirectory ----------------------------------------------------------------

TEST_F(QzFileTest, CreateMakesParentsAndDeleteRemovesEverythingBelow) {
    const std::wstring deep = WPath("a/b/c");
    ASSERT_TRUE(CQzDirectory::Create(deep.c_str()));
    EXPECT_TRUE(CQzDirectory::IsExist(deep.c_str()));
    EXPECT_TRUE(CQzDirectory::Create(deep.c_str())) << "an existing folder is fine";
    write_file(Path("a/b/c/f"), "x");
    write_file(Path("a/g"), "y");
    EXPECT_TRUE(CQzDirectory::Delete(WPath("a").c_str()));
    EXPECT_FALSE(CQzDirectory::IsExist(WPath("a").c_str()));
    EXPECT_TRUE(CQzDirectory::Delete(WPath("a").c_str())) << "nothing to delete is fine";
    EXPECT_FALSE(CQzDirectory::IsExist(L""));
}

TEST_F(QzFileTest, CopyCopiesRegularFilesOnly) {
    write_file(Path("src"), std::string("a\0b", 3));
    write_file(Path("dst"), "longer old content");
    EXPECT_TRUE(CQzDirectory::Copy(WPath("src").c_str(), WPath("dst").c_str()));
    EXPECT_EQ(read_file(Path("dst")), std::string("a\0b", 3));

    write_file(Path("empty"), "");
    EXPECT_TRUE(CQzDirectory::Copy(WPath("empty").c_str(), WPath("dst").c_str()));
    EXPECT_EQ(read_file(Path("dst")), "");

    EXPECT_TRUE(CQzDirectory::Copy(WPath("src").c_str(), WPath("src").c_str()));
    EXPECT_EQ(read_file(Path("src")), std::string("a\0b", 3))
        << "copy onto itself must not wipe it";

    fs::create_directory(Path("folder"));
    EXPECT_FALSE(CQzDirectory::Copy(WPath("missing").c_str(), WPath("t1").c_str()));
    EXPECT_FALSE(CQzDirectory::Copy(WPath("folder").c_str(), WPath("t2").c_str()));
    EXPECT_FALSE(fs::exists(Path("t1")));
    EXPECT_FALSE(fs::exists(Path("t2")));
}

// A copy replaces the target by rename: the target's other name (a hard link)
// keeps the old content instead of being rewritten in place.
TEST_F(QzFileTest, CopyReplacesTheTargetWithoutWritingIntoIt) {
    write_file(Path("src"), "new content");
    write_file(Path("dst"), "old content, longer");
    // Both names now lead to the same file data. Writing into dst in place would change alias as
    // well, while a rename only moves the name dst to new data.
    ASSERT_EQ(::link(Path("dst").c_str(), Path("alias").c_str()), 0);
    ::chmod(Path("dst").c_str(), 0640);
    EXPECT_TRUE(CQzDirectory::Copy(WPath("src").c_str(), WPath("dst").c_str()));
    EXPECT_EQ(read_file(Path("dst")), "new content");
    EXPECT_EQ(read_file(Path("alias")), "old content, longer");
    struct stat st;
    ASSERT_EQ(::stat(Path("dst").c_str(), &st), 0);
    // The mode belongs to the replaced target, not to src: the copy has to carry 0640 over to the
    // new file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 3)
        << "no temporary file is left";
}

// Run only as the child of the strace test below: one rewrite and one copy into
// the folder that QZFILE_TRACE_DIR names.
TEST(QzFileTraced, DISABLED_RewriteAndCopyOnce) {
    const char* dir = std::getenv("QZFILE_TRACE_DIR");
    ASSERT_NE(dir, nullptr);
    const std::string folder = dir;
    // This file is also the source of the copy below, so it has to be written first.
    ASSERT_TRUE(write_bytes_to_file("v1", W(folder + "/written")));
    ASSERT_TRUE(CQzDirectory::Copy(W(folder + "/written").c_str(), W(folder + "/copied").c_str()));
}

// The rename of an atomic rewrite (and of a copy) is followed by an fsync of the
// folder that holds it; strace watches the real system calls of a child run.
TEST_F(QzFileTest, RenameIsFollowedBySyncOfTheFolder) {
    const std::string trace = Path("trace.txt");
    const std::string folder = Folder() + "/work";
    fs::create_directory(folder);
    ::setenv("QZFILE_TRACE_DIR", folder.c_str(), 1);
    // The leak checker cannot run under ptrace; the child only makes two files.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    // After that, asan only tells whether the variable was set at all, which decides between
    // restoring and removing it.
    const std::string savedAsan = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (savedAsan + (asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
    // The link /proc/self/exe is resolved here, in the test process; passed on unresolved, it
    // would name strace at the moment of execution. With -f the threads and children are traced
    // too, and the flag for disabled tests is needed because the child test is skipped otherwise.
    auto result = run({"strace", "-f", "-qq", "-e", "trace=openat,fsync,rename,close", "-o", trace,
                       fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=QzFileTraced.DISABLED_RewriteAndCopyOnce",
                       "--gtest_also_run_disabled_tests"});
    ::unsetenv("QZFILE_TRACE_DIR");
    if (asan) {
        ::setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    std::vector<std::string> lines;
    {
        std::istringstream in(read_file(trace));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    for (const std::string name : {"written", "copied"}) {
        // The closing quote and parenthesis make this match only the last argument of rename, its
        // destination. A temporary file whose name merely starts the same way does not match.
        const std::string target = "\"" + folder + "/" + name + "\")";
        size_t i = 0;
        while (i < lines.size() && !(lines[i].find("rename(") != std::string::npos &&
                                     lines[i].find(target) != std::string::npos)) {
            ++i;
        }
        ASSERT_LT(i, lines.size()) << "no rename onto " << name << " in\n" << read_file(trace);
        // After it: the folder opened as a directory, and that descriptor synced.
        std::string fd;
        bool synced = false;
        // Works in two stages and only on lines after the rename. First it finds the opening of
        // the folder itself, whose path stands in quotes with nothing after it, then an fsync of
        // the descriptor which that call returned. An fsync of the file's own data before the
        // rename therefore does not count.
        for (size_t j = i + 1; j < lines.size() && !synced; ++j) {
            const std::string& line = lines[j];
            if (fd.empty() && line.find("\"" + folder + "\"") != std::string::npos &&
                line.find("O_DIRECTORY") != std::string::npos) {
                // The result of a call follows the last "= " of its line: a line ending in ") = 5"
                // gives "5", and the search goes on for "fsync(5)".
                fd = line.substr(line.rfind("= ") + 2);
            } else if (!fd.empty() && line.find("fsync(" + fd + ")") != std::string::npos) {
                synced = true;
            }
        }
        EXPECT_TRUE(synced) << "folder not synced after the rename onto " << name << ":\n"
                            << read_file(trace);
    }
}

// Write times set by coreutils touch, listing checked against ls -tr.
TEST_F(QzFileTest, GetDirectoriesListsFoldersOldestFirstAndSkipsFiles) {
    auto touch = [](const std::string& path, const std::string& time) {
        return run({"touch", "-d", "2020-01-01 " + time, path}).exit_code;
    };
    // The expected order nine, ten, eleven differs from the order of creation and from the
    // alphabetical one, so only sorting by write time can produce it.
    const char* const folders[][2] = {{"ten", "10:00"}, {"nine", "09:00"}, {"eleven", "11:00"}};
    for (const auto& f : folders) {
        fs::create_directory(Path(f[0]));
        ASSERT_EQ(touch(Path(f[0]), f[1]), 0);
    }
    write_file(Path("file"), "x");
    // The file is older than every folder and would come first in the list if files were not
    // skipped.
    ASSERT_EQ(touch(Path("file"), "08:00"), 0);
    EXPECT_EQ(run({"ls", "-tr", Folder()}).out, "file\nnine\nten\neleven\n");

    // An entry held before the call stays (the list is not cleared) and the
    // new ones are placed around it by age.
    const TempDir elsewhere;
    const std::string other = elsewhere.path().string();
    // 10:30 lies between ten and eleven, so the entry held beforehand must end up third. Sorting
    // only the newly found folders would leave it at one end.
    ASSERT_EQ(touch(other, "10:30"), 0);
    std::vector<std::wstring> list = {W(other)};
    ASSERT_TRUE(CQzDirectory::GetDirectories(W(Folder()).c_str(), list));
    EXPECT_EQ(list,
              (std::vector<std::wstring>{WPath("nine"), WPath("ten"), W(other), WPath("eleven")}));

    std::vector<std::wstring> untouched = {L"x"};
    EXPECT_FALSE(CQzDirectory::GetDirectories(WPath("missing").c_str(), untouched));
    EXPECT_FALSE(CQzDirectory::GetDirectories(WPath("file").c_str(), untouched));
    EXPECT_EQ(untouched, std::vector<std::wstring>{L"x"});
}

// --- names from outside ------------------------------------------------------------

TEST(QzFileNames, OnlyPlainNamesJoinAFolder) {
    std::wstring path = L"unchanged";
    EXPECT_TRUE(join_plain_name(L"/data", L"alice@example", path));
    EXPECT_EQ(path, L"/data/alice@example");
    // A trailing slash on the folder is not doubled, and a name that merely begins with two dots
    // is allowed, since only the exact names "." and ".." have a special meaning.
    EXPECT_TRUE(join_plain_name(L"/data/", L"..x", path));
    EXPECT_EQ(path, L"/data/..x");
    path = L"unchanged";
    // The backslash is refused although it is an ordinary character in POSIX file names. The last
    // name is built with its length so that its zero character stays in; a C string interface
    // would cut it down to "a".
    for (const std::wstring& bad :
         {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"),
          std::wstring(L"../etc"), std::wstring(L"..\\x"), std::wstring(L"a\0b", 3)}) {
        EXPECT_FALSE(join_plain_name(L"/data", bad, path)) << bad.size();
    }
    EXPECT_EQ(path, L"unchanged");
}

// --- leftovers of rewrites cut short ------------------------------------------

// A process id that no process holds: a child that has come and gone.
pid_t DeadPid() {
    const pid_t child = fork();
    // _exit leaves at once, without running exit handlers or flushing output buffers copied from
    // the parent.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child still occupies its process id and would look like an
    // existing process.
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(QzFileTest, StaleTempsOfDeadWritersGoAndNothingElseDoes) {
    const std::string dead = std::to_string(DeadPid());
    const std::string own = std::to_string(getpid());
    // The parent stands for some other live process, one that this test did not start.
    const std::string running = std::to_string(getppid());
    // A removable name has the form base.pid.number.tmp with a non-empty base and the pid of a
    // process that is gone. Each row marked false breaks one of these conditions, or has no such
    // ending at all.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"_UserInfo.dat.xml." + dead + ".0.tmp", true},
        {"Client.config." + dead + ".17.tmp", true},
        {"_UserInfo.dat.xml." + own + ".0.tmp", false},      // this process may be writing it
        {"_UserInfo.dat.xml." + running + ".3.tmp", false},  // so may a process still running
        {"_UserInfo.dat.xml", false},
        {"notes.tmp", false},
        {"a." + dead + ".tmp", false},  // one number: not the rewrite's pattern
        {"a." + dead + ".x.tmp", false},
        {"a.x." + dead + ".tmp", false},
        {"." + dead + ".0.tmp", false},
        {"a." + dead + ".0.tmp.bak", false},
        {"a." + dead + ".0.TMP", false},
    };
    for (const auto& c : cases) write_file(Path(c.name), "x");
    fs::create_directory(Path("folder." + dead + ".0.tmp"));
    // The link's name fits the pattern and its target is a regular file. A check that followed
    // links would take it for a leftover, so the type of the entry itself has to be examined.
    fs::create_symlink(Path("_UserInfo.dat.xml"), Path("link." + dead + ".0.tmp"));

    EXPECT_EQ(remove_stale_temps(W(Folder())), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(Path(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(Path("folder." + dead + ".0.tmp")));
    EXPECT_TRUE(fs::is_symlink(Path("link." + dead + ".0.tmp")));
    EXPECT_EQ(remove_stale_temps(W(Folder() + "/absent")), 0);
}

TEST_F(QzFileTest, AWriterKilledMidRewriteLeavesATempThatTheNextStartRemoves) {
    const std::wstring target = WPath("_UserInfo.dat.xml");
    ASSERT_TRUE(write_wstring_to_file(L"<old/>", target, EFlagCode_Utf8WithBom));
    // The child opens its temporary file and dies before the rename.
    int ready[2];
    // The pipe lets the child report that its temporary file exists. Without it, the parent could
    // look for leftovers before there was one.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Evaluated in the child, so the name carries the pid of the writer. The parent builds the
        // same name further down from the value fork returned.
        const std::string temp = Path("_UserInfo.dat.xml." + std::to_string(getpid()) + ".0.tmp");
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        (void)!::write(fd, "<new", 4);
        (void)!::write(ready[1], "r", 1);
        // Keeps the writer alive, with its file unfinished, until the parent kills it; the loop
        // covers a pause that returns after a handled signal.
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0, and the test fails instead of hanging.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const std::string temp = Path("_UserInfo.dat.xml." + std::to_string(child) + ".0.tmp");
    EXPECT_EQ(remove_stale_temps(W(Folder())), 0) << "its writer still runs";
    kill(child, SIGKILL);
    // Reaping comes before the second cleanup because a killed but unreaped child still holds its
    // pid and could pass for a running writer.
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(fs::exists(temp));
    EXPECT_EQ(remove_stale_temps(W(Folder())), 1);
    EXPECT_FALSE(fs::exists(temp));
    std::wstring text;
    // The target still has its first content, because the child only touched the temporary file
    // and no rename took place.
    EXPECT_TRUE(read_file_to_wstring(target, text));
    EXPECT_EQ(text, L"<old/>");
}

}  // namespace
