// The share files against the shell and python: the sample check text equals what head, tail,
// dd and md5sum give; the resume record decodes with python; names stay inside their folder.
#include "qzbiz/share/FileShareFiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>

#include "qzbiz/share/tests/P2PTestSupport.h"
#include "qzsys/QzFile.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {
namespace {

using namespace sharefiles;
using testing_share::TempFile;

// The command's output without its trailing newline, blanks and dashes (md5sum's "  -").
std::string Shell(const std::string& command) {
    // The trim eats trailing dashes of the output itself too, so this wrapper suits digests and
    // lines known to end otherwise.
    std::string out = testing_share::Shell(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '-'))
        out.pop_back();
    return out;
}

std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs(s); }

TEST(FileShareFiles, SampleMd5EqualsTheShellPipeline) {
    // 3072 is three samples of 1024 bytes. Sizes up to it take the padding branch below and 3073
    // is the first to be sampled, so both sides of the boundary are tried.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(3072), std::size_t(3073),
                          std::size_t(100000), std::size_t(1) << 22}) {
        const std::string f = TempFile::Random(n);
        std::string expected;
        if (n > 3072) {
            // The digest depends on the order head, tail, middle. The middle offset uses integer
            // division: for 3073 bytes it is 1536 - 512 = 1024, for 100000 it is 50000 - 16666 =
            // 33334.
            expected = Shell("{ head -c1024 " + f + "; tail -c1024 " + f + "; dd if=" + f +
                             " bs=1 skip=$((" + std::to_string(n) + "/2-" + std::to_string(n) +
                             "/6)) count=1024 2>/dev/null; } | md5sum");
        } else {
            // A short file is hashed whole and then filled up with zero bytes to 3072, so an empty
            // file gives the digest of 3072 zeros and a file of 3072 bytes gets no padding.
            expected = Shell("{ cat " + f + "; head -c $((3072-" + std::to_string(n) +
                             ")) /dev/zero; } | md5sum");
        }
        // Starts at a value that none of the sizes has, so the empty file also proves that the
        // size is written.
        std::uint64_t size = 99;
        std::wstring md5;
        ASSERT_TRUE(SampleMd5(W(f), size, md5)) << n;
        EXPECT_EQ(size, n);
        EXPECT_EQ(qzsys::txtutil::convert_wcs_to_utf8(md5), expected.substr(0, 32)) << n;
    }
    std::uint64_t size = 0;
    std::wstring md5 = L"kept";
    EXPECT_FALSE(SampleMd5(L"/nonexistent/file", size, md5));
    EXPECT_EQ(md5, L"kept");
}

TEST(FileShareFiles, ResumeRecordRoundTripAndPythonDecoding) {
    CFileShareInfo share;
    share.m_md5 = L"0123456789abcdef0123456789abcdef";
    share.m_peerId = L"900001";
    share.m_fileSize = 123456789;
    share.m_ownSid = L"700002";
    const std::wstring name = BreakResumeFileName(share, L"900001");
    // The key runs together, without separators, the digest, 900001, the size 123456789, a single
    // 0, 900001 again and 700002. Changing the order or the parts changes the record's file name,
    // and an earlier record would no longer be found.
    const std::string key = "0123456789abcdef0123456789abcdef9000011234567890900001700002";
    EXPECT_EQ(qzsys::txtutil::convert_wcs_to_utf8(name),
              Shell("printf '%s' '" + key + "' | md5sum").substr(0, 32) + ".fbr");

    TBreakResumeInfo info;
    info.m_saveFolder = L"/home/u/Files \u00e9t\u00e9";
    info.m_fileName = L"report.pdf";
    info.m_tempFileName = L"(1)report.pdf.tmp";
    info.m_md5 = share.m_md5;
    const std::string dir = boost::filesystem::path(TempFile::Empty()).parent_path().string();
    const std::wstring path = W(dir) + L"/" + name;
    ASSERT_TRUE(WriteBreakResumeRecord(path, BreakResumeText(info)));
    // Python checks the bytes independently of the reader below: a UTF-8 mark in front, no newline
    // at the end, and exactly four fields split by commas, in the order folder, final name,
    // temporary name, digest.
    const std::string py =
        Shell(std::string(TALVEX_PYTHON) +
              " -c \"import sys; b=open(sys.argv[1],'rb').read(); "
              "assert b[:3]==b'\\xef\\xbb\\xbf' and not b.endswith(b'\\n'); "
              "f=b[3:].decode('utf-8').split(','); assert len(f)==4; print('|'.join(f))\" '" +
              qzsys::txtutil::convert_wcs_to_utf8(path) + "'");
    EXPECT_EQ(py, "/home/u/Files \xc3\xa9t\xc3\xa9|report.pdf|(1)report.pdf.tmp|" +
                      qzsys::txtutil::convert_wcs_to_utf8(share.m_md5));
    TBreakResumeInfo back;
    ASSERT_TRUE(ReadBreakResumeRecord(path, back));
    EXPECT_EQ(back.m_saveFolder, info.m_saveFolder);
    EXPECT_EQ(back.m_tempFileName, info.m_tempFileName);

    // Malformed records are ignored and change nothing.
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The literals are split after the mark because a hex escape takes every hex digit that
    // follows, so an "a" written directly after \xbf would become part of it.
    for (const Case& c : {Case{"no mark", "a,b,c,d"},
                          Case{"three fields",
                               "\xef\xbb\xbf"
                               "a,b,c"},
                          Case{"five fields",
                               "\xef\xbb\xbf"
                               "a,b,c,d,e"},
                          Case{"empty field",
                               "\xef\xbb\xbf"
                               "a,,c,d"},
                          Case{"name with a path",
                               "\xef\xbb\xbf"
                               "/f,../../x,x.tmp,d"}}) {
        // The unnamed stream is closed at the end of this statement, so the bytes are on file
        // before the read, and opening it replaces the record of the previous case.
        std::ofstream(qzsys::txtutil::convert_wcs_to_utf8(path), std::ios::binary) << c.bytes;
        TBreakResumeInfo untouched;
        untouched.m_fileName = L"same";
        EXPECT_FALSE(ReadBreakResumeRecord(path, untouched)) << c.what;
        EXPECT_EQ(untouched.m_fileName, L"same") << c.what;
    }
}

TEST(FileShareFiles, PeerNamesStayInsideTheSaveFolder) {
    struct Case {
        std::wstring in, out;
    };
    // Separators and control characters each become one underscore, while dots stay unless the
    // whole name is "." or "..". The case with a NUL needs its explicit length, since the literal
    // would otherwise end after "a".
    for (const Case& c :
         {Case{L"report.pdf", L"report.pdf"}, Case{L"../../.bashrc", L".._.._.bashrc"},
          Case{L"..", L"_"}, Case{L".", L"_"}, Case{L"", L"_"},
          Case{L"/etc/passwd", L"_etc_passwd"}, Case{L"a\\b", L"a_b"},
          Case{std::wstring(L"a\0b", 3), L"a_b"}, Case{L"bell\x07\n.txt", L"bell__.txt"},
          Case{L"\u6587\u4ef6.doc", L"\u6587\u4ef6.doc"}}) {
        const std::wstring safe = SafeShareFileName(c.in);
        EXPECT_EQ(safe, c.out);
        EXPECT_TRUE(qzsys::file::is_plain_name(safe));
    }
    // 505 characters are cut to 200 from the middle: the extension's 5 survive, which leaves 195
    // in front of it.
    const std::wstring longName = std::wstring(500, L'x') + L".jpeg";
    const std::wstring cut = SafeShareFileName(longName);
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut.substr(cut.size() - 5), L".jpeg");
    // Names are cut to fit in bytes too, on a character boundary (a pair stays whole).
    for (const std::wstring& wide :
         {std::wstring(90, L'\x6587') + L".pdf", std::wstring(150, L'\x00e9') + L".txt", [] {
              // Each pair is two wide characters but four bytes in UTF-8, so 70 pairs are 140
              // characters and 280 bytes.
              std::wstring pairs;
              for (int i = 0; i < 70; ++i) pairs += L"\xD83D\xDE00";
              return pairs + L".png";
          }()}) {
        const std::wstring safe = SafeShareFileName(wide);
        const std::string bytes = qzsys::txtutil::convert_wcs_to_utf8(safe);
        // The three names have 94, 154 and 144 wide characters, below the 200 limit, so only the
        // byte limit can cut them. Linux file systems commonly allow 255 bytes in a name; the 11
        // held back leave room for a prefix such as "(2)" and for ".tmp".
        EXPECT_LE(bytes.size(), 255u - 7 - 4);
        EXPECT_GT(bytes.size(), 200u);
        EXPECT_EQ(safe.substr(safe.size() - 4), wide.substr(wide.size() - 4));
        // A character cut in half would not survive the way to UTF-8 and back.
        EXPECT_EQ(qzsys::txtutil::convert_utf8_to_wcs(bytes), safe);
    }
}

TEST(FileShareFiles, NumberedNamesSkipWhatExists) {
    const std::wstring dir = W(TempFile::Empty()) + L"-names";  // a new folder each run
    boost::filesystem::create_directories(qzsys::file::to_native_path(dir));
    auto touch = [&](const std::wstring& n) {
        std::ofstream(qzsys::txtutil::convert_wcs_to_utf8(dir + L"/" + n));
    };
    EXPECT_EQ(FreeTemporaryName(dir, L"a.txt"), L"a.txt.tmp");
    EXPECT_EQ(FreeFinalName(dir, L"a.txt"), L"a.txt");
    touch(L"a.txt.tmp");
    touch(L"a.txt");
    touch(L"(1)a.txt");
    touch(L"(2)a.txt.tmp");
    // A temporary name needs its final name free as well: plain a.txt is taken, (1) is blocked by
    // the finished (1)a.txt and (2) by its .tmp, which leaves (3). A final name looks at finished
    // files only, so (2)a.txt is free despite (2)a.txt.tmp.
    EXPECT_EQ(FreeTemporaryName(dir, L"a.txt"), L"(3)a.txt.tmp");
    EXPECT_EQ(FreeFinalName(dir, L"a.txt"), L"(2)a.txt");
}

}  // namespace
}  // namespace qzbiz
