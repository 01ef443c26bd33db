/*
 * Checks how inline pictures are received and which peer names and picture sizes are accepted,
 * without a session or dialogs. Test pictures are cut into chunks, built into action bodies,
 * parsed and decoded again, and written through CInlinePictureReceiver; the result is compared
 * with the source file. A receiver needs a successful Open with the full size first. Write then
 * takes inclusive offsets that must continue where the last accepted chunk ended, and reports
 * written, refused or complete.
 */
#include "qzbiz/transfer/InlinePicture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "qzbiz/transfer/TransferSignalling.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

using namespace qzbiz;

namespace {

// The fixed seed gives the same bytes in every run. They can take any value, including zero and
// those above 127, so a step that treats the data as text would show up.
std::string Bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The sender's chunks, carried through the action body and back, as the
// receiving end decodes them.
void Deliver(CInlinePictureReceiver& receiver, const std::string& picture,
             CInlinePictureReceiver::Result& last) {
    // substr shortens the last chunk by itself: 40961 bytes go as 40960 from offset 0 and 1 from
    // offset 40960.
    for (std::size_t start = 0; start < picture.size(); start += kDirectChunkSize) {
        const std::string chunk = picture.substr(start, kDirectChunkSize);
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(BuildDirectDataBody(L"id", start, chunk));
        const auto* data = doc.RootElement()->FirstChild(L"data")->ToElement();
        const std::string decoded = qzsys::txtutil::convert_from_base64(
            qzsys::txtutil::convert_wcs_to_utf8(data->GetElementText()));
        last = receiver.Write(std::stoull(data->Attribute(L"start")),
                              std::stoull(data->Attribute(L"end")), decoded);
        // A failed ASSERT leaves just this function. The caller notices through last, which is
        // then kRefused and not kComplete.
        ASSERT_NE(last, CInlinePictureReceiver::kRefused) << start;
    }
}

}  // namespace

TEST(InlinePicture, PicturesOfEverySizeArriveByteForByte) {
    qzsys_test::TempDir dir;
    for (std::size_t size : {1u, 40960u, 40961u, 204799u}) {
        const std::string picture = Bytes(size, static_cast<unsigned>(size));
        const std::string sent = dir.file("sent-" + std::to_string(size));
        qzsys_test::write_file(sent, picture);
        // The folders in/new do not exist at first, so Open has to create them; the mode check
        // below expects them to be closed to other users.
        const std::string target = dir.file("in/new/p" + std::to_string(size) + ".png");
        CInlinePictureReceiver receiver;
        ASSERT_TRUE(receiver.Open(target, size));
        auto last = CInlinePictureReceiver::kWritten;
        Deliver(receiver, picture, last);
        EXPECT_EQ(last, CInlinePictureReceiver::kComplete) << size;
        EXPECT_EQ(qzsys_test::run({"cmp", sent, target}).exit_code, 0) << size;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(dir.file("in/new").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST(InlinePicture, ChunksOffTheRunningOffsetOrOfWrongLengthAreRefused) {
    qzsys_test::TempDir dir;
    const std::string old = dir.file("old.png");
    qzsys_test::write_file(old, std::string(100000, 'o'));
    CInlinePictureReceiver r;
    EXPECT_FALSE(r.Open(old, 100));  // an existing file is never opened, let alone cut
    EXPECT_EQ(qzsys_test::read_file(old), std::string(100000, 'o'));
    const std::string target = dir.file("p.png");
    // The refused Open above leaves the receiver usable for another path.
    ASSERT_TRUE(r.Open(target, 100));
    using R = CInlinePictureReceiver;
    struct Case {
        std::uint64_t start, end;
        std::size_t length;
        R::Result expected;
    };
    // The cases run in order on one receiver, so each depends on those before it. The first four
    // leave the offset at 0, the chunk 0 to 49 moves it to 50, its repeat no longer fits, and 50
    // to 99 reaches the size of 100 and completes the file.
    const Case cases[] = {
        {10, 19, 10, R::kRefused},   // not where the last chunk ended
        {0, 9, 9, R::kRefused},      // decoded length differs
        {0, 100, 101, R::kRefused},  // past the size
        {5, 4, 0, R::kRefused},     {0, 49, 50, R::kWritten},
        {0, 49, 50, R::kRefused},                                // repeated
        {50, 99, 50, R::kComplete}, {100, 100, 1, R::kRefused},  // after completion
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.Write(c.start, c.end, std::string(c.length, 'x')), c.expected) << c.start;
    EXPECT_EQ(qzsys_test::read_file(target), std::string(100, 'x'));
}

TEST(InlinePicture, PeerNamesNeverLeaveTheTargetFolder) {
    struct Case {
        const wchar_t* name;
        bool ok;
    };
    // "..x" is fine because only the whole names "." and ".." have a special meaning to the file
    // system.
    const Case names[] = {
        {L"photo.png", true}, {L"\u5f20.txt", true}, {L"..x", true},      {L"", false},
        {L".", false},        {L"..", false},        {L"a/b", false},     {L"a\\b", false},
        {L"a\nb", false},     {L"a\x7f", false},     {L"\x1b[0m", false},
    };
    for (const auto& c : names) EXPECT_EQ(IsSafePeerName(c.name), c.ok) << c.ok;
    EXPECT_FALSE(IsSafePeerName(std::wstring(256, L'a')));
    EXPECT_TRUE(IsSafeRelativePath(L"a/b/c.txt"));
    // An empty part is refused like "..", which rules out a leading, a doubled and a trailing
    // slash.
    for (const wchar_t* bad : {L"/etc/passwd", L"../x", L"a/../../x", L"a//b", L"a/", L""})
        EXPECT_FALSE(IsSafeRelativePath(bad));

    EXPECT_TRUE(ShouldAutoAcceptPicture(204800, false));
    EXPECT_FALSE(ShouldAutoAcceptPicture(204800, true));
    EXPECT_FALSE(ShouldAutoAcceptPicture(kAutoAcceptPictureCap + 1, false));
}
