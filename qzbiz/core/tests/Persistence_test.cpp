/*
 * Runs the persistence store against real files in a temporary folder and checks both what its
 * calls return and which bytes they leave on disk. The fixture points the store's global cache
 * path at that folder before a test and clears it afterwards. Python serves as a second reader and
 * writer of the format, so a mistake shared by the store's own encoder and decoder cannot cancel
 * itself out. The threaded tests keep a background save waiting on a promise to check the order of
 * calls on one file, and wait for pending saves before they look at the disk directly. The
 * start-up tests set the cache path themselves through init_persistence_env and end by passing
 * null paths.
 */
#include "qzbiz/core/Persistence.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/tests/LogCapture.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace ps = qzbiz::persistence;
using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys::txtutil::convert_wcs_to_utf8;
using qzsys_test::python;
using qzsys_test::read_file;
using qzsys_test::write_file;

// What follows this mark decides how a file is read: the byte 1 announces the base64 envelope, and
// other text is taken as a plain document. Without the mark a file counts as missing, even if its
// content is otherwise good.
const std::string kBom = "\xEF\xBB\xBF";

// The cache path belongs to the namespace and not to an object, so a test that left it set would
// hand its folder on to the next one.
class PersistenceTest : public ::testing::Test {
protected:
    // The trailing slash is part of the value. User paths are formed as the cache path followed
    // directly by "42/_Contacts.dat", with no separator added.
    void SetUp() override { ps::init_cache_path(convert_utf8_to_wcs(dir_.path().string()) + L"/"); }
    void TearDown() override { ps::init_cache_path(std::wstring()); }

    std::string Path(const std::string& relative) const { return dir_.file(relative); }
    // The ".xml" ending is added here because the store puts it on when it touches the disk, while
    // get_persistence_user_file_path returns the path without it. User "1234" with "_Setting.dat"
    // gives "1234/_Setting.dat.xml".
    std::string UserFile(const std::string& id, const std::string& name) const {
        return Path(id + "/" + name + ".xml");
    }

    qzsys_test::TempDir dir_;
};

// Decodes a data file the way an independent reader would: python's base64 and
// raw inflate, with the frame fields printed for checking.
const char kPythonDecode[] = R"(
import sys, base64, struct, zlib
data = open(sys.argv[1], 'rb').read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
assert data[:4] == b'\xef\xbb\xbf\x01', data[:4]
body = data[4:]
assert all(c in b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=' for c in body)
frame = base64.b64decode(body, validate=True)
assert frame[:4] == b'\x1f\x8b\x08\x00' and frame[8:10] == b'\x04\x00', frame[:10]
deflated = frame[10:-8]
text = zlib.decompressobj(-15).decompress(deflated)
crc, length = struct.unpack('<II', frame[-8:])
assert crc == 0 and length == len(text)
assert deflated == b'' or deflated.endswith(b'\x00\x00\xff\xff')
c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
same = (c.compress(text) + c.flush(zlib.Z_SYNC_FLUSH)) == deflated if text else deflated == b''
sys.stdout.buffer.write(b'same' if same else b'differs')
sys.stdout.buffer.write(b'\n' + text)
)";

using qzbiz_test::LoggedBy;

// Returns a line reading "same" or "differs", followed by the document as UTF-8. "same" means that
// compressing the text again with zlib's default level, memory level 9 and a sync flush gives
// exactly the stored bytes, so a changed compressor setting shows even when the text still
// decodes.
std::string PythonDecode(const std::string& file) {
    // No file argument is passed, so sys.argv holds a single entry and the script reads the bytes
    // from standard input.
    auto result = qzsys_test::run({TALVEX_PYTHON, "-c", kPythonDecode}, read_file(file));
    // ASSERT_EQ cannot be used in a function that returns a value. After a failure the output
    // lacks the expected text, so the caller's comparison fails as well.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

// The long document has 20,001 wide characters but 20,002 bytes in UTF-8, because its last letter
// takes two. The length in the trailer must therefore count bytes, which the script asserts.
TEST_F(PersistenceTest, WrittenFilesDecodeWithPythonToTheSameDocument) {
    // CJK, a character outside the BMP (a surrogate pair in wide text), markup
    // that must survive untouched, and the empty document.
    const std::wstring documents[] = {
        L"<UserConfiguration version=\"7\"><CityID>\u5317\u4eac</CityID>"
        L"<M>\xD83D\xDE00 &amp; <![CDATA[a]]></M></UserConfiguration>",
        std::wstring(20000, L'x') + L"\u00e9",
        L"",
    };
    // Each pass saves over the file of the one before, so the last pass also shows that an empty
    // document fully replaces a long one.
    for (const auto& xml : documents) {
        ASSERT_TRUE(ps::save_persistence_user_data(ps::persistence_user_setting, xml, L"1234"));
        const std::string file = UserFile("1234", "_Setting.dat");
        const std::string decoded = PythonDecode(file);
        // For the empty document this is just the first line: the script expects no compressed
        // bytes at all between header and trailer.
        EXPECT_EQ(decoded, "same\n" + convert_wcs_to_utf8(xml));
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_setting, L"1234"), xml);
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir_.path() / "1234")->path().filename(),
              "_Setting.dat.xml")
        << "only the data file is left behind";
}

// Covers files the store did not write itself: both accepted forms, harmless trailing text, and
// damage at different depths of the envelope. A damaged file has to give an empty document and
// never the part that could still be decoded.
TEST_F(PersistenceTest, FilesThatPythonWritesReadAsTheStoreSays) {
    // Each case: the file's bytes as python writes them, and what loading gives.
    const char kWriter[] = R"(
import sys, base64, struct, zlib
xml = '<a b="1">\u00fcber \U0001f600</a>'.encode()
def frame(text, length=None):
    c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
    d = c.compress(text) + c.flush(zlib.Z_SYNC_FLUSH)
    return b'\x1f\x8b\x08\x00\0\0\0\0\x04\x00' + d + struct.pack('<II', 0, len(text) if length is None else length)
env = lambda f: b'\xef\xbb\xbf\x01' + base64.b64encode(f)
good = env(frame(xml))
big = b'<r>' + b'z' * (4096 * 3 - 7) + b'</r>'
cases = {
  'envelope': good,
  'plain_with_bom': b'\xef\xbb\xbf' + xml,
  'plain_no_bom': xml,
  'envelope_no_bom': good[3:],
  'empty_with_bom': b'\xef\xbb\xbf',
  'empty_file': b'',
  'truncated_base64': good[:len(good) // 2],
  'line_break_in_base64': good[:40] + b'\n' + good[40:],
  'line_break_after_base64': good + b'\n',
  'crlf_and_text_after_base64': good + b'\r\nsaved by hand\n',
  'text_after_padding': good + b'=trailing words',
  'cut_group_of_one': good[:4 + 13] + b'\n',
  'wrong_trailer_length': env(frame(xml, len(xml) + 5)),
  'short_member': env(b'\x1f\x8b\x08\x00\0\0\0\0\x04'),
  'garbage_after_marker': b'\xef\xbb\xbf\x01' + b'!!not base64 at all',
  'garbage_frame': env(b'\x1f\x8b' + bytes(range(256)) * 4),
  'cut_to_a_short_frame': good[:4 + 12] + b'@' + good[4 + 12:],
  'exactly_three_pages': env(frame(big)),
  'invalid_utf8_plain': b'\xef\xbb\xbf<a>\xff\xfe</a>',
}
for name, data in cases.items():
    open(sys.argv[1] + '/' + name + '.xml', 'wb').write(data)
)";
    // The script only opens files for writing and does not create the folder.
    std::filesystem::create_directory(dir_.path() / "u");
    auto written = qzsys_test::run({TALVEX_PYTHON, "-c", kWriter, Path("u")});
    // Stops here on failure, because absent files also load as empty and many of the cases below
    // would then pass without testing anything.
    ASSERT_EQ(written.exit_code, 0) << written.err;

    // Wide text holds UTF-16 units, so the one character that Python writes as \U0001f600 is
    // expected as two wide characters.
    const std::wstring xml = L"<a b=\"1\">\u00fcber \xD83D\xDE00</a>";
    // Two cases differ only in how they end. A complete frame of 9 bytes, shorter than the 10-byte
    // header, is an empty document without complaint. The same 9 bytes, as 12 base64 characters
    // followed by "@", count as damaged, because the body was cut by a character that cannot end
    // it.
    struct Case {
        const char* name;
        std::wstring expected;
        bool damaged = false;
    };
    // damaged: the load fails and one Biz error names the file.
    const Case cases[] = {
        {"envelope", xml},
        {"plain_with_bom", xml},
        {"plain_no_bom", L""},     // no byte-order mark: missing
        {"envelope_no_bom", L""},  // likewise, whatever follows
        {"empty_with_bom", L""},
        {"empty_file", L""},
        {"truncated_base64", L"", true},      // never half a document
        {"line_break_in_base64", L"", true},  // reading stops there: a cut frame
        {"line_break_after_base64", xml},
        {"crlf_and_text_after_base64", xml},
        {"text_after_padding", xml},
        {"cut_group_of_one", L"", true},
        {"wrong_trailer_length", L"", true},
        {"short_member", L""},  // as older writers left an empty document
        {"garbage_after_marker", L"", true},
        {"garbage_frame", L"", true},
        {"cut_to_a_short_frame", L"", true},
        {"exactly_three_pages", L"<r>" + std::wstring(4096 * 3 - 7, L'z') + L"</r>"},
        {"invalid_utf8_plain", L"<a>\uFFFD\uFFFD</a>"},
    };
    // The three-page case tests a length that is an exact multiple of 4096: 3 bytes for the
    // opening tag, 12,281 letters and 4 bytes for the closing tag make 12,288. A loop that expects
    // a last, partly filled block would go wrong there.
    for (const auto& c : cases) {
        const std::wstring path = convert_utf8_to_wcs(Path(std::string("u/") + c.name + ".xml"));
        // Starts with text in it so that a load which gives up without clearing its output is
        // noticed.
        std::wstring loaded = L"stale";
        const std::vector<std::wstring> logged = LoggedBy([&] { ps::load_file(path, loaded); });
        EXPECT_EQ(loaded, c.expected) << c.name;
        if (c.damaged) {
            // Has to stop the test on failure, since the next checks index the first entry.
            ASSERT_EQ(logged.size(), 1u) << c.name;
            EXPECT_NE(logged[0].find(L"damaged data file, read as empty"), std::wstring::npos)
                << c.name;
            EXPECT_NE(logged[0].find(path), std::wstring::npos) << c.name;
        } else {
            EXPECT_TRUE(logged.empty()) << c.name;
        }
    }
}

// Loading is what puts the unreadable bytes aside, under the first free name: ".damaged", then
// ".damaged.2" and so on. The later save can then replace the file without losing what was in it.
TEST_F(PersistenceTest, AFileThatReadsAsEmptyIsKeptBeforeTheNextSaveReplacesIt) {
    const std::string file = UserFile("7", "_Contacts.dat");
    std::filesystem::create_directory(dir_.path() / "7");
    const std::string damaged[] = {
        kBom + "\x01!!not base64",     // a damaged envelope
        "<results>no mark</results>",  // no byte-order mark: reads as missing
        kBom + "\x01QUJD@DEF",         // stops at a character that ends no body
    };
    // One file goes through all three kinds of damage. Each pass overwrites the good document
    // saved by the previous one, so copies of different content have to collect side by side.
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        write_file(file, damaged[i]);
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), L"");
        // Read again before the save: no second copy of the same bytes.
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), L"");
        ASSERT_TRUE(ps::save_persistence_user_data(ps::persistence_user_contacts, L"<new/>", L"7"));
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), L"<new/>");
        // The first copy has no number and the second is number 2, so index 1 gives ".damaged.2".
        const std::string copy = file + (i == 0 ? ".damaged" : ".damaged." + std::to_string(i + 1));
        EXPECT_EQ(read_file(copy), damaged[i]) << copy;
    }
    // Six loads of three different contents leave three copies. A fourth would mean that a
    // repeated read had been copied again.
    EXPECT_FALSE(std::filesystem::exists(file + ".damaged.4"));

    // Files that are simply empty or missing are nothing to keep.
    write_file(file, kBom);
    // User 8 has no folder at all, while user 7 below has a file holding nothing but the mark.
    EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"8"), L"");
    EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), L"");
    write_file(Path("Setting.dat.xml"), "");
    EXPECT_EQ(ps::load_persistence_data(ps::persistence_setting), L"");
    EXPECT_FALSE(std::filesystem::exists(file + ".damaged.4"));
    EXPECT_FALSE(std::filesystem::exists(Path("Setting.dat.xml.damaged")));

    // A machine-wide file too; with every place taken the last holds the newest.
    for (int i = 0; i < 7; ++i) {
        write_file(Path("Accounts.dat.xml"), kBom + "\x01#" + std::to_string(i));
        EXPECT_EQ(ps::load_persistence_data(ps::persistence_accounts), L"");
    }
    EXPECT_EQ(read_file(Path("Accounts.dat.xml.damaged")), kBom + "\x01#0");
    EXPECT_EQ(read_file(Path("Accounts.dat.xml.damaged.5")), kBom + "\x01#6");
    EXPECT_FALSE(std::filesystem::exists(Path("Accounts.dat.xml.damaged.6")));
}

// The id becomes a folder name in the path, so it is checked before any file is touched. A refused
// id gives an empty path, and save, load and delete then report failure or an empty document.
TEST_F(PersistenceTest, UserFilesLiveInTheUsersFolderUnderPlainIdsOnly) {
    EXPECT_EQ(ps::get_persistence_user_file_path(ps::persistence_user_contacts, L"42"),
              ps::GetCachePath() + L"42/_Contacts.dat");
    // A category number outside the known ones also gives an empty path, whatever the id.
    EXPECT_EQ(ps::get_persistence_user_file_path(12, L"42"), L"");
    EXPECT_EQ(ps::get_persistence_user_file_path(-1, L"42"), L"");

    // An id from outside never leads out of the cache folder nor into another user's.
    for (const std::wstring id : {L"", L"..", L".", L"../42", L"a/b", L"a\\b", L"/etc"}) {
        EXPECT_EQ(ps::get_persistence_user_file_path(ps::persistence_user_setting, id), L"");
        EXPECT_FALSE(ps::save_persistence_user_data(ps::persistence_user_setting, L"<x/>", id));
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_setting, id), L"");
        EXPECT_FALSE(ps::del_persistence_user_data(ps::persistence_user_setting, id));
    }
    // The refused saves must not even have created a folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

    // The folder is made on first save; deleting reports whether there was a file.
    ASSERT_TRUE(ps::save_persistence_user_data(ps::persistence_user_capability, L"<c/>", L"42"));
    EXPECT_TRUE(std::filesystem::exists(UserFile("42", "_Capability.dat")));
    EXPECT_TRUE(ps::del_persistence_user_data(ps::persistence_user_capability, L"42"));
    EXPECT_FALSE(ps::del_persistence_user_data(ps::persistence_user_capability, L"42"));
}

// These files lie directly in the cache folder and take no user id. They use the same envelope as
// user files, which the Python check confirms.
TEST_F(PersistenceTest, MachineWideFilesAndTheInertCategory) {
    ASSERT_TRUE(ps::save_persistence_data(ps::persistence_accounts, L"<Accounts/>"));
    EXPECT_EQ(ps::load_persistence_data(ps::persistence_accounts), L"<Accounts/>");
    EXPECT_EQ(PythonDecode(Path("Accounts.dat.xml")), "same\n<Accounts/>");

    // "Configuration.dat" is never read, written nor removed, even when a file exists.
    write_file(Path("Configuration.dat.xml"), kBom + "<config/>");
    EXPECT_EQ(ps::load_persistence_data(ps::persistence_configuration), L"");
    EXPECT_FALSE(ps::save_persistence_data(ps::persistence_configuration, L"<other/>"));
    // Deleting reports success here although the file stays, as it does for category 3 below. For
    // the accounts file the result tells whether there was one to remove, so a true result alone
    // does not prove that a file is gone.
    EXPECT_TRUE(ps::del_persistence_data(ps::persistence_configuration));
    EXPECT_EQ(read_file(Path("Configuration.dat.xml")), kBom + "<config/>");

    EXPECT_FALSE(ps::save_persistence_data(3, L"<x/>"));
    EXPECT_TRUE(ps::del_persistence_data(3));
    EXPECT_EQ(ps::load_persistence_data(-1), L"");

    EXPECT_TRUE(ps::del_persistence_data(ps::persistence_accounts));
    EXPECT_FALSE(ps::del_persistence_data(ps::persistence_accounts));
    EXPECT_EQ(ps::load_persistence_data(ps::persistence_accounts), L"");
}

// The old document must stay readable until the new one is completely written, so a rewrite may
// not truncate the existing file first.
TEST_F(PersistenceTest, AFailedRewriteKeepsTheOldFile) {
    ASSERT_TRUE(ps::save_persistence_user_data(ps::persistence_user_contacts, L"<old/>", L"7"));
    // A file-size limit makes the write fail half-way, for root as well.
    std::wstring big = L"<new>";
    // The changing digits keep the text from compressing well. A repeated letter of the same
    // length could shrink below the 4096-byte limit, and the save would then succeed. The largest
    // product, 19,999 times 7919, is about 158 million and fits an int.
    for (int i = 0; i < 20000; ++i) big += qzsys::txtutil::int_to_wcs(i * 7919);
    big += L"</new>";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process. When it is ignored, the write that passes the limit
    // returns an error, which is the path under test.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. A process without privileges could not raise a lowered hard
    // limit again.
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = ps::save_persistence_user_data(ps::persistence_user_contacts, big, L"7");
    // The limit is lifted before the signal handler is put back and before any check runs, so
    // later output, including a failure report, is not cut off and cannot end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), L"<old/>");
    // The same document is saved once more without the limit, which shows that its size was the
    // only obstacle and that the failed attempt left nothing in the way.
    ASSERT_TRUE(ps::save_persistence_user_data(ps::persistence_user_contacts, big, L"7"));
    EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_contacts, L"7"), big);
}

// The file starts with the checksum as four little-endian bytes, so 5 is stored as 05 00 00 00,
// and the image follows without a length of its own.
TEST_F(PersistenceTest, PortraitFilesHoldTheChecksumThenTheImage) {
    ASSERT_TRUE(ps::save_user_portrait(L"42", L"p1", 5, "\xAA\xBB"));
    const std::string file = Path("42/Portrait/p1.dat");
    // The length is given explicitly because the literal contains zero bytes, at which a string
    // built from the pointer alone would end.
    EXPECT_EQ(read_file(file), std::string("\x05\x00\x00\x00\xAA\xBB", 6));

    EXPECT_TRUE(ps::exist_user_portrait(L"42", L"p1", 5));
    // A portrait exists for the caller only if the stored checksum matches. Asking with another
    // one must leave the file as it is, which the next line verifies.
    EXPECT_FALSE(ps::exist_user_portrait(L"42", L"p1", 6));
    EXPECT_EQ(read_file(file), std::string("\x05\x00\x00\x00\xAA\xBB", 6));

    std::int32_t checksum = 0;
    std::string image;
    ASSERT_TRUE(ps::load_user_portrait(L"42", L"p1", checksum, image));
    EXPECT_EQ(checksum, 5);
    EXPECT_EQ(image, "\xAA\xBB");

    // Replacing, a negative checksum, an empty image.
    ASSERT_TRUE(ps::save_user_portrait(L"42", L"p1", -2, ""));
    // Minus 2 in two's complement is FFFFFFFE, stored lowest byte first. Four bytes are the
    // shortest valid portrait: a checksum and an empty image.
    EXPECT_EQ(read_file(file), "\xFE\xFF\xFF\xFF");
    ASSERT_TRUE(ps::load_user_portrait(L"42", L"p1", checksum, image));
    EXPECT_EQ(checksum, -2);
    EXPECT_EQ(image, "");

    // Fewer than four bytes, or no file: not a portrait, and nothing is created.
    write_file(Path("42/Portrait/short.dat"), "\x01\x02");
    EXPECT_FALSE(ps::load_user_portrait(L"42", L"short", checksum, image));
    // 0x0201 is what the two bytes would give if the missing ones were taken as zero, so a short
    // read that is not rejected would match here. The 0 asked for below catches a missing file in
    // the same way.
    EXPECT_FALSE(ps::exist_user_portrait(L"42", L"short", 0x0201));
    EXPECT_FALSE(ps::load_user_portrait(L"42", L"none", checksum, image));
    EXPECT_FALSE(ps::exist_user_portrait(L"42", L"none", 0));
    EXPECT_FALSE(std::filesystem::exists(Path("42/Portrait/none.dat")));

    // Ids from outside stay inside their folders.
    EXPECT_FALSE(ps::save_user_portrait(L"42", L"../p2", 1, "x"));
    EXPECT_FALSE(ps::save_user_portrait(L"..", L"p2", 1, "x"));
    EXPECT_FALSE(std::filesystem::exists(Path("42/p2.dat")));
}

// Background saves run on the store's writer thread; these hold one there until the test lets
// it go, so a call that should wait for it and does not shows at once.
using PersistenceThreaded = PersistenceTest;

// A background save of the contacts file whose document is made only once released.
struct HeldSave {
    // The future is shared because a shared one can be copied, which keeps the lambda copyable.
    // The lambda owns its future and the text, so it does not depend on this object still being
    // alive when the writer thread runs it.
    explicit HeldSave(const std::wstring& id, std::wstring xml) {
        std::shared_future<void> go = release.get_future().share();
        ps::save_persistence_user_data_in_background(ps::persistence_user_contacts, id,
                                                     [go, xml = std::move(xml)] {
                                                         go.wait();
                                                         return xml;
                                                     });
    }
    // Releases on every way out of the scope, since a writer thread left waiting would block all
    // later background saves.
    ~HeldSave() { Release(); }
    void Release() {
        // Setting a promise twice throws, and a test that releases by hand is followed by the
        // destructor, hence the flag.
        if (!released) release.set_value();
        released = true;
    }
    std::promise<void> release;
    bool released = false;
};

// The held save is queued first and a second call on the same file is started from another thread.
// That call may finish only after the release, and its result must reflect the queued document.
TEST_F(PersistenceThreaded, CallsOnAFileWaitForItsBackgroundSavesAndOthersDoNot) {
    using Call = std::function<std::string()>;
    const auto load = [] {
        return convert_wcs_to_utf8(
            ps::load_persistence_user_data(ps::persistence_user_contacts, L"42"));
    };
    struct Case {
        const char* what;
        Call call;             // run while the save is held
        const char* returned;  // what the call gives
        const char* after;     // the file's document once both are done; "-" for no file
    } cases[] = {
        {"a read sees the held save", load, "<new/>", "<new/>"},
        {"a direct save lands after it",
         [] {
             // A bool turns into "1" or "0" here, so that all the calls can share one result type.
             return std::to_string(ps::save_persistence_user_data(ps::persistence_user_contacts,
                                                                  L"<direct/>", L"42"));
         },
         "1", "<direct/>"},
        {"a delete removes what it wrote",
         [] {
             return std::to_string(
                 ps::del_persistence_user_data(ps::persistence_user_contacts, L"42"));
         },
         "1", "-"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            ps::save_persistence_user_data(ps::persistence_user_contacts, L"<old/>", L"42"));
        HeldSave held(L"42", L"<new/>");
        // The launch policy forces a real thread. A deferred call would run only inside get(),
        // after the release, and would prove nothing about waiting.
        auto result = std::async(std::launch::async, c.call);
        // Another user's file and another category are not held up by it.
        EXPECT_TRUE(ps::save_persistence_user_data(ps::persistence_user_contacts, L"<b/>", L"43"));
        EXPECT_EQ(ps::load_persistence_user_data(ps::persistence_user_setting, L"42"), L"");
        held.Release();
        const std::string got = result.get();
        EXPECT_EQ(got, c.returned) << c.what;
        // The checks below partly go straight to the file system, which does not wait for the
        // writer thread as the store's own calls do.
        ps::wait_for_background_saves();
        if (std::string(c.after) == "-") {
            EXPECT_FALSE(std::filesystem::exists(UserFile("42", "_Contacts.dat"))) << c.what;
        } else {
            EXPECT_EQ(load(), c.after) << c.what;
            // And on disk as an outside reader finds it.
            EXPECT_EQ(PythonDecode(UserFile("42", "_Contacts.dat")),
                      std::string("same\n") + c.after)
                << c.what;
        }
    }
}

TEST_F(PersistenceThreaded, BackgroundPortraitsAndIdsFromOutside) {
    ps::save_user_portrait_in_background(L"42", L"p1", 5, "\xAA\xBB");
    std::int32_t checksum = 0;
    std::string image;
    // No explicit wait is needed here: the query itself has to wait for the portrait that is still
    // queued.
    EXPECT_TRUE(ps::exist_user_portrait(L"42", L"p1", 5));
    ASSERT_TRUE(ps::load_user_portrait(L"42", L"p1", checksum, image));
    EXPECT_EQ(checksum, 5);
    EXPECT_EQ(image, "\xAA\xBB");
    // A direct save after a background one of the same portrait wins.
    ps::save_user_portrait_in_background(L"42", L"p1", 6, "x");
    ASSERT_TRUE(ps::save_user_portrait(L"42", L"p1", 7, "y"));
    // The file is read directly next, so both saves must be finished. If the queued one ran late,
    // checksum 6 would replace 7.
    ps::wait_for_background_saves();
    EXPECT_EQ(read_file(Path("42/Portrait/p1.dat")), std::string("\x07\x00\x00\x00y", 5));

    // Ids from outside name nothing, in the background too; a document is not even made.
    bool made = false;
    for (const std::wstring id : {L"", L"..", L"a/b"}) {
        ps::save_persistence_user_data_in_background(ps::persistence_user_setting, id, [&made] {
            made = true;
            return std::wstring(L"<x/>");
        });
        ps::save_user_portrait_in_background(id, L"p", 1, "x");
        ps::save_user_portrait_in_background(L"42", id, 1, "x");
    }
    // The flag would be set on the writer thread, so it is read only once nothing is pending.
    ps::wait_for_background_saves();
    EXPECT_FALSE(made);
    // Compares the whole folder listing, so a stray portrait or a leftover temporary file would
    // fail it too.
    EXPECT_EQ(std::vector<std::filesystem::path>(
                  std::filesystem::directory_iterator(Path("42/Portrait")), {}),
              std::vector<std::filesystem::path>{Path("42/Portrait/p1.dat")});
}

// The two files are merged key by key: the navigator address comes from the fixed file, while the
// test address, which that file lacks, is kept from the client file.
TEST_F(PersistenceTest, StartUpReadsBothLocalConfigurationFilesAndNamesTheCacheFolder) {
    // The client file as plain XML, the fixed file in the envelope; the fixed
    // file's keys win.
    write_file(Path("Client.config"),
               kBom +
                   "<ImpsConfiguration><AppSettings><NavigatorUrl>http://127.0.0.1:1/nav"
                   "</NavigatorUrl><TestConnectionUrl>http://127.0.0.1:1/t</TestConnectionUrl>"
                   "</AppSettings></ImpsConfiguration>");
    // save_file writes the envelope form, so one start-up reads both forms.
    ps::save_file(convert_utf8_to_wcs(Path("ClientFixed.config")),
                  L"<ImpsConfiguration><AppSettings><NavigatorUrl>http://127.0.0.1:2/nav"
                  L"</NavigatorUrl></AppSettings></ImpsConfiguration>");
    const std::wstring client = convert_utf8_to_wcs(Path("Client.config"));
    const std::wstring fixed = convert_utf8_to_wcs(Path("ClientFixed.config"));
    const std::wstring cache = convert_utf8_to_wcs(Path("cache")) + L"/";
    ps::init_persistence_env({client.c_str(), fixed.c_str(), cache.c_str(), nullptr});
    const auto& local =
        qzbiz::CFramework::Instance().GetGlobalConfigManager().GetLocalConfiguration();
    EXPECT_EQ(local.GetNavigatorUrl(), L"http://127.0.0.1:2/nav");
    EXPECT_EQ(local.GetTestConnectionUrl(), L"http://127.0.0.1:1/t");
    EXPECT_EQ(ps::GetCachePath(), cache);

    // Missing paths count as empty: nothing is read, nothing breaks.
    ps::init_persistence_env({nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(ps::GetCachePath(), L"");
}

// Whether the client file was usable is decided anew at each start-up. The valid file comes first,
// so an answer that was merely remembered would show up as true in the next case.
TEST_F(PersistenceTest, AClientConfigurationFileThatHoldsNoConfigurationIsReportedAsTheFilesFault) {
    const std::string valid = kBom +
                              "<ImpsConfiguration><AppSettings><NavigatorUrl>http://127.0.0.1:1/nav"
                              "</NavigatorUrl></AppSettings></ImpsConfiguration>";
    write_file(Path("valid.config"), valid);
    write_file(Path("empty.config"), "");
    write_file(Path("damaged.config"), kBom + "<ImpsConfiguration><AppSett");
    write_file(Path("unmarked.config"), valid.substr(kBom.size()));
    // Valid at its start, then far larger than any configuration: not read at all.
    write_file(Path("huge.config"), valid);
    // Growing the file fills it with zero bytes up to 104,857,600, so its beginning still looks
    // like a good configuration.
    std::filesystem::resize_file(Path("huge.config"), 100u * 1024 * 1024);
    std::filesystem::create_directory(Path("folder.config"));
    // "/dev/zero" never reaches an end, so reading until end of file would not return. The folder
    // is a path that exists but holds no file content.
    const struct {
        std::string path;
        bool usable;
    } cases[] = {
        {Path("valid.config"), true},    {Path("empty.config"), false},
        {Path("damaged.config"), false}, {Path("unmarked.config"), false},
        {Path("huge.config"), false},    {"/dev/zero", false},
        {Path("folder.config"), false},  {Path("missing.config"), false},
    };
    for (const auto& c : cases) {
        const std::wstring client = convert_utf8_to_wcs(c.path);
        // The fixed file is absent in every case, so the answer depends on the client file alone.
        const std::wstring fixed = convert_utf8_to_wcs(Path("no-fixed.config"));
        ps::init_persistence_env({client.c_str(), fixed.c_str(), nullptr, nullptr});
        EXPECT_EQ(ps::client_config_usable(), c.usable) << c.path;
    }
    ps::init_persistence_env({nullptr, nullptr, nullptr, nullptr});
}

}  // namespace
