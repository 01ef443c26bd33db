// The engine's system helpers: URL encoding, free names on a real folder, file queries, text.
#include "qzftlib/SysHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

using qzftlib::CSysHelper;

namespace {

// Checks the system helpers against fixed text tables and against real files. Tests that need a
// disk use this fixture, which makes a fresh folder before each test and removes it with its
// contents afterwards, so no test sees another's names. They first create the files that should be
// in the way and then ask the helper, since its answers depend on what the folder holds at that
// moment.
class SysHelperFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "syshelper_XXXXXX";
        // mkdtemp writes the chosen name over the X characters in this buffer, so the folder's
        // path can be taken only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string Touch(const std::string& name, const std::string& content = "x") {
        const std::string p = m_dir + "/" + name;
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the path is returned.
        std::ofstream(p) << content;
        return p;
    }
    std::string m_dir;
};

TEST(SysHelper, UrlEncodeKeepsTheSafeSetAndEscapesTheRest) {
    struct Case {
        std::wstring in;
        const char* out;
    } cases[] = {
        {L"a b/\u00e9", "a+b%2F%C3%A9"},
        {L"(*)!'-._~", "(*)!'-._%7E"},
        {L"\t\n\v\f\r ", "++++++"},
        {L"AZaz09", "AZaz09"},
        {L"%+&=?#", "%25%2B%26%3D%3F%23"},
        {std::wstring{0xD83D, 0xDE00}, "%F0%9F%98%80"},  // a surrogate pair is one character
        {L"", ""},
    };
    // In the first row U+00E9 becomes the UTF-8 bytes C3 A9, and each byte is escaped separately
    // as %C3%A9.
    for (const auto& c : cases) EXPECT_EQ(CSysHelper::URLEncode(c.in), c.out);
    EXPECT_EQ(CSysHelper::URLEncodeEx(L"a b/"), L"a+b%2F");
    const std::string safe =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_!'()*-.";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(CSysHelper::isSafe(static_cast<unsigned char>(b)),
                  safe.find(static_cast<char>(b)) != std::string::npos)
            << b;
}

TEST_F(SysHelperFiles, MakeNewNameTakesTheFirstFreeVariant) {
    const std::string free = m_dir + "/new.txt";
    EXPECT_EQ(CSysHelper::MakeNewName(free), free);
    Touch("a.txt");
    Touch("a(0).txt");
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/a.txt"), m_dir + "/a(1).txt");
    Touch("readme");
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/readme"), m_dir + "/readme(0)");
    // Only the last extension is split off, so the number lands before ".gz" and not before
    // ".tar".
    Touch("arc.tar.gz");
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/arc.tar.gz"), m_dir + "/arc.tar(0).gz");
    // A dangling link takes its name as well.
    ASSERT_EQ(symlink("nowhere", (m_dir + "/b(0)").c_str()), 0);
    Touch("b");
    // A check that follows links would find b(0) missing and offer it; the expected (1) shows that
    // the link itself counts.
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/b"), m_dir + "/b(1)");
}

TEST_F(SysHelperFiles, MakeNewNameStaysInTheFilesFolder) {
    // The folder has a dot and the file has none. Splitting at the last dot of the whole path
    // would give "v1(0).2/notes", a name in another folder.
    ASSERT_EQ(mkdir((m_dir + "/v1.2").c_str(), 0700), 0);
    Touch("v1.2/notes");
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/v1.2/notes"), m_dir + "/v1.2/notes(0)");
}

TEST_F(SysHelperFiles, MakeNewNameGivesUpInsteadOfOverwriting) {
    Touch("f");
    // Takes the 79 names from '0' (48) to '~' (126), not just the digits, so that no candidate in
    // that range is free and the empty result can be seen.
    for (char c = '0'; c <= '~'; ++c) Touch(std::string("f(") + c + ")");
    EXPECT_EQ(CSysHelper::MakeNewName(m_dir + "/f"), "");
}

TEST_F(SysHelperFiles, FileQueries) {
    const std::string f = Touch("five", "12345");
    std::int64_t size = -1;
    EXPECT_TRUE(CSysHelper::IsFileExist(f));
    EXPECT_TRUE(CSysHelper::GetFileSize(f, size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(CSysHelper::IsFileExist(m_dir));  // a folder is not a file
    // The size query accepts a folder although the existence query above refuses it.
    EXPECT_TRUE(CSysHelper::GetFileSize(m_dir, size));
    EXPECT_FALSE(CSysHelper::IsFileExist(m_dir + "/missing"));
    // A marker value: a failed query must leave the caller's variable untouched.
    size = 77;
    EXPECT_FALSE(CSysHelper::GetFileSize(m_dir + "/missing", size));
    EXPECT_EQ(size, 77);

    // Zero counts as no descriptor, even while standard input is open under that number.
    EXPECT_FALSE(CSysHelper::IsValid(0));
    const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CSysHelper::IsValid(fd));
    close(fd);
    EXPECT_FALSE(CSysHelper::IsValid(fd));
}

// Several parts in one call each way; a read that meets the end of the file is short, not an
// error; a descriptor that cannot be used is.
TEST_F(SysHelperFiles, TransferAtMovesEveryPartInOrder) {
    const std::string path = m_dir + "/parts.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string a = "first-", b(70000, 'b'), c = "-last";
    iovec out[] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
    const std::size_t size = a.size() + b.size() + c.size();
    // The parts make 6 + 70000 + 5 = 70011 bytes. Writing them at offset 10 leaves a gap of ten
    // bytes at the start, which reads back as zeros.
    EXPECT_EQ(CSysHelper::TransferAt(true, fd, out, 3, size, 10), static_cast<ssize_t>(size));
    std::string x(40000, '?'), y(40000, '?');
    iovec in[] = {{x.data(), x.size()}, {y.data(), y.size()}};
    // Asks for 80000 bytes where the file has 70021, so the first buffer fills and the second gets
    // 30021.
    EXPECT_EQ(CSysHelper::TransferAt(false, fd, in, 2, 80000, 0), static_cast<ssize_t>(10 + size));
    const std::string back = (x + y).substr(0, 10 + size);
    EXPECT_EQ(back, std::string(10, '\0') + a + b + c);
    ::close(fd);
    iovec one[] = {{a.data(), a.size()}};
    EXPECT_EQ(CSysHelper::TransferAt(true, fd, one, 1, a.size(), 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SysHelper, TextConversionsKeepEveryPart) {
    std::wstring w;
    CSysHelper::UTF_8ToUnicode("", w);
    EXPECT_TRUE(w.empty());
    CSysHelper::UTF_8ToUnicode("dir/\xF0\x9F\x98\x80.txt", w);
    // Wide text holds UTF-16 units whatever the width of wchar_t, so U+1F600 takes two elements,
    // D83D and DE00.
    EXPECT_EQ(w, (std::wstring{L'd', L'i', L'r', L'/', 0xD83D, 0xDE00, L'.', L't', L'x', L't'}));
    std::string s;
    CSysHelper::UnicodeToUTF_8(w, s);
    EXPECT_EQ(s, "dir/\xF0\x9F\x98\x80.txt");
    // A bad byte does not cut the path short to a different, existing one.
    CSysHelper::UTF_8ToUnicode("a/\xFF/b", w);
    EXPECT_EQ(w, L"a/\uFFFD/b");
}

TEST(SysHelper, ReplaceNeverRescansInsertedText) {
    struct Case {
        std::string text, from, to, out;
    } cases[] = {{"aaa", "a", "aa", "aaaaaa"},
                 {"a.b.c", ".", "/", "a/b/c"},
                 {"abab", "ab", "", ""},
                 {"xyz", "", "q", "xyz"},
                 {"xxxx", "xx", "x", "xx"}};
    // In "aaa" each original letter is doubled once, giving six; rescanning the inserted text
    // would never finish. "xxxx" has two matches that do not overlap, and the "xx" they leave is
    // not replaced again. An empty search text changes nothing.
    for (const auto& c : cases) {
        std::string t = c.text;
        CSysHelper::string_replace(t, c.from, c.to);
        EXPECT_EQ(t, c.out) << c.text;
        std::wstring w(c.text.begin(), c.text.end());
        CSysHelper::wstring_replace(w, std::wstring(c.from.begin(), c.from.end()),
                                    std::wstring(c.to.begin(), c.to.end()));
        EXPECT_EQ(w, std::wstring(c.out.begin(), c.out.end())) << c.text;
    }
    const std::string a = CSysHelper::GenerateUUID(), b = CSysHelper::GenerateUUID();
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
}

}  // namespace
