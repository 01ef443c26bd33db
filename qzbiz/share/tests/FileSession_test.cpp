// File sessions on real files: the sender's description and progress, the receiver's names,
// completion, resume record, cancel, a full disk and hostile names from the peer.
#include "qzbiz/share/FileSession.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>

#include "qzbiz/core/Contact.h"
#include "qzbiz/core/tests/LogCapture.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/share/FileShareFiles.h"
#include "qzbiz/share/tests/FileSessionTestSupport.h"
#include "qzbiz/share/tests/P2PTestSupport.h"

namespace qzbiz {
namespace {

using namespace testing_share;
using qzsys_test::read_file;
using qzsys_test::write_file;

// Drives sender and receiver sessions directly, without a transport, by calling their read and
// write methods as a peer connection would. The fixtures build an offer from a real file, open a
// session on it and record its events, which appear in events_ only after Drain. A receiver has to
// be opened, accepted and moved to receiving before it is written to, and its writes carry no
// offset, so pieces must come in file order. Time comes from a fake clock, so the one-second
// progress limit is tested by advancing it by hand.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Looks for the text anywhere inside a record, so a test can name just the part of the message it
// cares about.
bool Logged(const std::vector<std::wstring>& records, const std::wstring& text) {
    for (const auto& r : records)
        if (r.find(text) != std::wstring::npos) return true;
    return false;
}

class FileSessionSender : public FileSessionTest {
protected:
    // The two upload addresses differ so that a test can tell from the description which one the
    // session chose. They must be in place before Open, after which the tests read the chosen
    // address.
    void SetUp() override {
        FileSessionTest::SetUp();
        Navigation("http-applications",
                   "<upload-share-content>http://store.test/block</upload-share-content>"
                   "<relay-upload-share-content>http://store.test/relay"
                   "</relay-upload-share-content>");
    }
    // The result of Open is kept in opened_ instead of being asserted, because some tests expect a
    // refusal. Each call overwrites it, so it describes the latest sender only.
    std::shared_ptr<CFileSenderSession> Sender(const std::string& path, bool toSelf = false,
                                               int fileType = 0) {
        auto s = std::make_shared<CFileSenderSession>(&session_);
        s->SetEventCallback(Recorder());
        // The clock is replaced before Open, so nothing the session times can depend on real time.
        s->SetBlockTransferClock(clock_.Make());
        opened_ = s->Open(nullptr, L"9f1c2d3e-aaaa-bbbb-cccc-0123456789ab", W(path), L"prev.png",
                          fileType, false, toSelf);
        return s;
    }
    CFakeClock clock_;
    bool opened_ = false;
};

TEST_F(FileSessionSender, OpenDescribesTheShareAndItsCheckText) {
    const std::string path = TempFile::Random(3073);
    auto s = Sender(path, true);
    ASSERT_TRUE(opened_);
    const CFileShareInfo info = s->GetFileShareInfo();
    // 3073 bytes: the first and last 1024 and the 1024 from 3073/2 - 3073/6 = 1024.
    const std::string expected =
        Shell("{ head -c1024 " + path + "; tail -c1024 " + path + "; dd if=" + path +
              " bs=1 skip=1024 count=1024 2>/dev/null; } | md5sum");
    // md5sum prints the digest followed by a file name column, so only the first 32 characters are
    // compared.
    EXPECT_EQ(U(info.m_md5), expected.substr(0, 32));
    EXPECT_EQ(info.m_fileSize, 3073u);
    EXPECT_EQ(info.m_localPath, W(path));
    EXPECT_EQ(U(info.m_fileName), std::filesystem::path(path).filename().string());
    EXPECT_EQ(info.m_peerId, L"700002") << "without a dialog the peer is the user";
    EXPECT_EQ(info.m_receiverIds, (std::vector<std::wstring>{L"700002", L"700002"}));
    EXPECT_EQ(s->GetReceiverQueryString(), L"700002;700002");
    // The id is a 7-character prefix plus 32 characters, the length of a 36-character UUID once
    // its four hyphens are gone. GetSessionId is a different value: the share id as passed to
    // Open, with its hyphens, inside braces.
    ASSERT_EQ(info.m_sessionId.size(), 7u + 32u);
    EXPECT_EQ(info.m_sessionId.substr(0, 7), L"TlvxPC4");
    EXPECT_EQ(info.m_sessionId.find(L'-'), std::wstring::npos);
    EXPECT_EQ(s->GetSessionId(), L"{9f1c2d3e-aaaa-bbbb-cccc-0123456789ab}");
    EXPECT_TRUE(s->IsBlockMode());
    EXPECT_EQ(info.m_uploadUrl, L"http://store.test/block") << "block mode uploads directly";

    // The same file sent to someone else is not in block mode, so the relay address is chosen
    // instead of the direct one.
    auto p2p = Sender(path);
    EXPECT_FALSE(p2p->IsBlockMode());
    EXPECT_EQ(p2p->GetFileShareInfo().m_uploadUrl, L"http://store.test/relay");
}

// An empty file exists and can be opened but is refused just like a missing one, so an opened
// sender has at least one byte to send.
TEST_F(FileSessionSender, OpenRefusesAnEmptyOrMissingFile) {
    Sender(TempFile::Empty());
    EXPECT_FALSE(opened_);
    Sender("/nonexistent/file.bin");
    EXPECT_FALSE(opened_);
}

// Two participants are enough to turn on block mode, even though the share is not to the user. The
// query string keeps the order of the participants and takes only the user part of each address,
// so sip:900001@example becomes 900001.
TEST_F(FileSessionSender, SeveralReceiversOfADialogAreAllNamed) {
    auto conversation = std::make_shared<CImConversation>(3, 77);
    auto dialog = std::make_shared<CImDialog>(5, conversation);
    for (const wchar_t* uri : {L"sip:900001@example", L"sip:900002@example"}) {
        auto c = std::make_shared<CContact>();
        c->SetUri(uri);
        dialog->GetParticipants().push_back(c);
    }
    auto s = std::make_shared<CFileSenderSession>(&session_);
    ASSERT_TRUE(s->Open(dialog, L"id", W(TempFile::Random(10)), L"", 0, false, false));
    EXPECT_TRUE(s->IsSendToMulti());
    EXPECT_TRUE(s->IsBlockMode());
    EXPECT_EQ(s->GetReceiverQueryString(), L"900001;900002");
    EXPECT_EQ(s->GetFileShareInfo().m_callId, dialog->GetCallID());
}

// Three reads of 32768 bytes bring the position to 98304 of 100000, which leaves 1696. The first
// read raises the start event, the second falls within the same second and raises none, and the
// third, one second later, reports 98304. ReadFileData appends to the string it is given, which is
// why got ends up equal to the whole file.
TEST_F(FileSessionSender, ProgressIsOncePerSecondAndStopsShortOfTheEnd) {
    const std::string path = TempFile::Random(100000);
    auto s = Sender(path);
    ASSERT_TRUE(opened_);
    std::string got;
    ASSERT_TRUE(s->ReadFileData(got, 32768, FileTransferTcpClient));
    ASSERT_TRUE(s->ReadFileData(got, 32768, FileTransferTcpClient));  // within the second
    clock_.Advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(s->ReadFileData(got, 32768, FileTransferTcpClient));
    clock_.Advance(std::chrono::milliseconds(1000));
    std::string tooMuch;
    // A read is all or nothing: asking for 32768 bytes with 1696 left fails without moving the
    // position, so the exact read that follows still succeeds.
    EXPECT_FALSE(s->ReadFileData(tooMuch, 32768, FileTransferTcpClient)) << "only 1696 left";
    EXPECT_EQ(s->GetFileShareInfo().m_completedSize, 98304u) << "a failed read changes nothing";
    ASSERT_TRUE(s->ReadFileData(got, 1696, FileTransferTcpClient));
    clock_.Advance(std::chrono::hours(5));
    // A read of zero bytes at the end is valid. Together with the read before it, it adds just one
    // event, however much time has passed.
    ASSERT_TRUE(s->ReadFileData(got, 0, FileTransferTcpClient));
    Drain();
    EXPECT_EQ(got, read_file(path));
    ASSERT_EQ(EventTypes(), (std::vector<int>{8, 3, 3}));
    EXPECT_EQ(events_[0].m_transferredSize, 32768u);
    EXPECT_EQ(events_[1].m_transferredSize, 98304u);
    // The last report is capped at size minus one, 99999 of 100000, even though every byte has
    // been read.
    EXPECT_EQ(events_[2].m_transferredSize, 99999u) << "the peer confirms the last byte";
    EXPECT_EQ(events_[2].m_transferType, FileTransferTcpClient);
}

// The whole file is read in one call, and even the start event is left out for this file type.
TEST_F(FileSessionSender, ADirectSendImageRaisesNoProgress) {
    auto s = Sender(TempFile::Random(5000), false, CFileSenderSession::FileTypeDirectSendImage);
    std::string got;
    ASSERT_TRUE(s->ReadFileData(got, 5000, FileTransferTcpServer));
    Drain();
    EXPECT_TRUE(events_.empty());
}

// Positions from 0 up to and including the file size are valid, so 50000 is accepted and 50001
// refused. A refusal leaves both the position and the preview image as they were, while an
// accepted position clears the preview. After 40000 is accepted, the next read returns the
// remaining 10000 bytes.
TEST_F(FileSessionSender, TheResumePositionMustLieInsideTheFile) {
    const std::string path = TempFile::Random(50000);
    auto s = Sender(path);
    EXPECT_FALSE(s->UpdateFileSendStartPosition(50001));
    EXPECT_EQ(s->GetFileShareInfo().m_completedSize, 0u);
    EXPECT_EQ(s->GetFileShareInfo().m_previewImage, L"prev.png");
    EXPECT_TRUE(s->UpdateFileSendStartPosition(40000));
    EXPECT_EQ(s->GetFileShareInfo().m_previewImage, L"");
    std::string got;
    ASSERT_TRUE(s->ReadFileData(got, 10000, FileTransferTcpClient));
    EXPECT_EQ(got, read_file(path).substr(40000));
    EXPECT_TRUE(s->UpdateFileSendStartPosition(50000)) << "the end itself is a position";
}

// Types 1 and 2 share one text, and the values just outside the range, 0 and 6, give an empty
// string.
TEST(FileSessionTypes, TransferTypeTexts) {
    EXPECT_EQ(CFileSession::GetTransferTypeString(1), L"TCP直连方式");
    EXPECT_EQ(CFileSession::GetTransferTypeString(2), L"TCP直连方式");
    EXPECT_EQ(CFileSession::GetTransferTypeString(3), L"UDP直连方式");
    EXPECT_EQ(CFileSession::GetTransferTypeString(4), L"TCP中转方式");
    EXPECT_EQ(CFileSession::GetTransferTypeString(5), L"HTTP中转方式");
    EXPECT_EQ(CFileSession::GetTransferTypeString(0), L"");
    EXPECT_EQ(CFileSession::GetTransferTypeString(6), L"");
}

// ---- receiver ---------------------------------------------------------------------------------

class FileSessionReceiver : public FileSessionTest {
protected:
    // The description a sender of `path` would offer.
    CFileShareInfo Offer(const std::string& path, const std::wstring& name = L"a.txt") {
        CFileShareInfo info;
        info.m_isSender = false;
        info.m_shareContentId = L"5b0e7c1a-1111-2222-3333-444455556666";
        info.m_peerId = L"900001";
        info.m_fileName = name;
        std::uint64_t size = 0;
        // The check text is computed from the real file, so a receiver that gets the right bytes
        // passes the comparison at the end. EXPECT is used because ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(sharefiles::SampleMd5(W(path), size, info.m_md5));
        info.m_fileSize = size;
        return info;
    }
    std::shared_ptr<CFileReceiverSession> Receiver(const CFileShareInfo& info) {
        auto r = std::make_shared<CFileReceiverSession>(&session_);
        r->SetEventCallback(Recorder());
        r->SetBlockTransferClock(clock_.Make());
        EXPECT_TRUE(r->Open(info, nullptr));
        return r;
    }
    // Accepts into folder/name and moves the session to receiving.
    void Accept(CFileReceiverSession& r, const std::string& folder, const std::string& name,
                std::uint64_t expectStart = 0, bool restart = false) {
        // The start value of 99 is one no test expects, so a call that left it untouched would
        // fail the comparison below, even where the right answer is 0.
        std::uint64_t start = 99;
        ASSERT_TRUE(r.AcceptFileShareContent(W(folder + "/" + name), restart, start));
        EXPECT_EQ(start, expectStart);
        r.SetTransState(CFileReceiverSession::StateReceiving, true);
    }
    // Writes in pieces of 32768 bytes with a shorter last one: 0 to 70000 becomes 32768, 32768 and
    // 4464. The from argument only selects the bytes; it must equal the length the session already
    // holds, because the session is not told the position.
    static void WriteRange(CFileReceiverSession& r, const std::string& bytes, std::size_t from,
                           std::size_t to) {
        for (std::size_t at = from; at < to; at += 32768)
            ASSERT_TRUE(r.WriteFileData(bytes.substr(at, std::min<std::size_t>(32768, to - at)),
                                        FileTransferTcpServer));
    }
    // Receives the first `upTo` bytes of the offer into folder/a.txt and cancels; the path of
    // the resume record the cancelled session names.
    std::string ReceiveThenCancel(const CFileShareInfo& offer, const std::string& folder,
                                  const std::string& bytes, std::size_t upTo) {
        auto r = Receiver(offer);
        Accept(*r, folder, "a.txt");
        WriteRange(*r, bytes, 0, upTo);
        // Cancelling is what leaves the partial file and its record behind for a later session on
        // the same offer.
        r->Cancel();
        return U(r->GetBreakResumeInfoFileName());
    }
    CFakeClock clock_;
};

// Both the final name and its .tmp name are taken beforehand, so the session has to number its own
// files and leave the other two untouched. The number goes in front of the name, and the
// description and the last event carry the numbered name too.
TEST_F(FileSessionReceiver, NumberedNamesWhenTheFolderAlreadyHoldsTheFile) {
    const std::string src = TempFile::Random(70000);
    const std::string dir = NewFolder("in");
    write_file(dir + "/a.txt.tmp", "someone else's partial file");
    write_file(dir + "/a.txt", "an older a.txt");
    auto r = Receiver(Offer(src));
    Accept(*r, dir, "a.txt");
    EXPECT_TRUE(Exists(dir + "/(1)a.txt.tmp"));
    WriteRange(*r, read_file(src), 0, 70000);
    EXPECT_TRUE(r->IsFinished());
    EXPECT_EQ(r->GetFileShareInfo().m_fileName, L"(1)a.txt");
    EXPECT_EQ(read_file(dir + "/(1)a.txt"), read_file(src));
    EXPECT_EQ(read_file(dir + "/a.txt"), "an older a.txt");
    EXPECT_EQ(read_file(dir + "/a.txt.tmp"), "someone else's partial file");
    EXPECT_FALSE(Exists(dir + "/(1)a.txt.tmp"));
    Drain();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front().m_eventType, 8);
    EXPECT_EQ(events_.back().m_eventType, 6);
    EXPECT_EQ(events_.back().m_transferredSize, 70000u);
    EXPECT_EQ(events_.back().m_shareInfo.m_fileName, L"(1)a.txt");
    // Bytes after the end change nothing.
    EXPECT_TRUE(r->WriteFileData("late", FileTransferTcpServer));
    EXPECT_EQ(read_file(dir + "/(1)a.txt"), read_file(src));
}

// The four writes show each case of the limit: the first raises the start event, the second is
// silent, the third comes a full second later and reports progress, and the fourth reports
// completion without waiting for another second.
TEST_F(FileSessionReceiver, ProgressIsStartedThenOncePerSecondThenReceived) {
    const std::string src = TempFile::Random(4 * 32768);
    const std::string bytes = read_file(src);
    auto r = Receiver(Offer(src));
    Accept(*r, NewFolder("p"), "a.txt");
    WriteRange(*r, bytes, 0, 32768);
    WriteRange(*r, bytes, 32768, 65536);  // within the second: no event
    clock_.Advance(std::chrono::milliseconds(1000));
    WriteRange(*r, bytes, 65536, 98304);
    WriteRange(*r, bytes, 98304, 131072);  // the last byte reports at once
    Drain();
    EXPECT_EQ(EventTypes(), (std::vector<int>{8, 4, 6}));

    events_.clear();
    auto info = Offer(src, L"b.png");
    info.m_directSendImage = 1;
    auto image = Receiver(info);
    Accept(*image, NewFolder("img"), "b.png");
    // Five seconds go by before the writes, so it is not the one-second limit that keeps the image
    // quiet.
    clock_.Advance(std::chrono::milliseconds(5000));
    WriteRange(*image, bytes, 0, 131072);
    Drain();
    EXPECT_EQ(EventTypes(), (std::vector<int>{6})) << "an image reports its completion only";
}

TEST_F(FileSessionReceiver, CancelKeepsAResumeRecordThatTheNextAcceptContinuesFrom) {
    const std::string src = TempFile::Random(100000);
    const std::string bytes = read_file(src);
    // The accented letters check that the folder survives being written to the record as UTF-8 and
    // read back.
    const std::string dir = NewFolder("Files \xc3\xa9t\xc3\xa9");
    const CFileShareInfo offer = Offer(src);
    const std::string record = ReceiveThenCancel(offer, dir, bytes, 40000);
    ASSERT_TRUE(Exists(record));
    EXPECT_EQ(std::filesystem::path(record).parent_path(), cache_.path() / "temp");
    // The record is a UTF-8 byte order mark followed by four fields separated by commas: folder,
    // final name, partial name and check text. It has no newline at the end; the one in the
    // comparison below comes from print.
    const std::string py = qzsys_test::python(
                               "import sys; b=open(sys.stdin.read(),'rb').read(); "
                               "assert b[:3]==b'\\xef\\xbb\\xbf' and not b.endswith(b'\\n'); "
                               "print('|'.join(b[3:].decode('utf-8').split(',')))",
                               record)
                               .out;
    EXPECT_EQ(py, dir + "|a.txt|a.txt.tmp|" + U(offer.m_md5) + "\n");

    // The same share offered again: the record gives the place and the length so far.
    auto again = Receiver(offer);
    EXPECT_EQ(again->GetFileShareInfo().m_completedSize, 40000u);
    EXPECT_EQ(again->GetFileShareInfo().m_resumedFromSize, 40000u);
    std::uint64_t start = 0;
    // An empty path means continuing where the record says, and start then tells the caller which
    // byte to ask the peer for next, here 40000.
    ASSERT_TRUE(again->AcceptFileShareContent(L"", false, start));
    EXPECT_EQ(start, 40000u);
    EXPECT_FALSE(Exists(record)) << "a resumed download drops its record";
    WriteRange(*again, bytes, 40000, 100000);
    EXPECT_EQ(read_file(dir + "/a.txt"), bytes);
    Drain();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().m_eventType, 6);
    EXPECT_EQ(events_.back().m_startSize, 40000u) << "the record says where it went on from";
    EXPECT_TRUE(events_.back().m_resume.m_usable);
}

// There is no record for this offer, so an empty path leaves nowhere to save and is refused. A
// path ending in .. is refused as well, although the folder before it exists.
TEST_F(FileSessionReceiver, AnEmptySavePathNeedsAUsableRecord) {
    auto r = Receiver(Offer(TempFile::Random(1000)));
    std::uint64_t start = 0;
    EXPECT_FALSE(r->AcceptFileShareContent(L"", false, start));
    EXPECT_FALSE(r->AcceptFileShareContent(W(NewFolder("x") + "/.."), false, start))
        << "the name part must be a plain name";
}

// Restarting begins at 0 although 32768 bytes were kept. The old a.txt.tmp still occupies its
// name, so the new partial file is numbered, yet the finished file is plain a.txt because that
// name is free: the two names are chosen separately.
TEST_F(FileSessionReceiver, RestartingIgnoresTheRecordAndEmptiesTheFile) {
    const std::string src = TempFile::Random(50000);
    const std::string dir = NewFolder("r");
    const CFileShareInfo offer = Offer(src);
    ReceiveThenCancel(offer, dir, read_file(src), 32768);
    auto again = Receiver(offer);
    Accept(*again, dir, "a.txt", 0, true);
    EXPECT_TRUE(Exists(dir + "/(1)a.txt.tmp")) << "the kept partial file is not overwritten";
    WriteRange(*again, read_file(src), 0, 50000);
    EXPECT_EQ(read_file(dir + "/a.txt"), read_file(src));
}

// With several receivers a cancelled share cannot be resumed, so the partial file goes as well as
// the record.
TEST_F(FileSessionReceiver, CancellingAShareToSeveralDeletesItsFileAndKeepsNoRecord) {
    const std::string src = TempFile::Random(50000);
    const std::string dir = NewFolder("m");
    auto info = Offer(src);
    info.m_multiReceiver = true;
    auto r = Receiver(info);
    Accept(*r, dir, "a.txt");
    WriteRange(*r, read_file(src), 0, 32768);
    r->Cancel();
    EXPECT_FALSE(Exists(dir + "/a.txt.tmp"));
    EXPECT_FALSE(Exists(U(r->GetBreakResumeInfoFileName())));
}

// The comma is also the field separator, so a folder named a,b would split the record into five
// fields instead of four. The record is then ignored as a whole, and the next accept starts from
// 0.
TEST_F(FileSessionReceiver, ACommaInTheFolderMakesTheRecordUnusable) {
    const std::string src = TempFile::Random(50000);
    const std::string dir = NewFolder("a,b");
    const CFileShareInfo offer = Offer(src);
    ReceiveThenCancel(offer, dir, read_file(src), 32768);
    auto again = Receiver(offer);
    EXPECT_FALSE(again->GetBreakResumeInfo());
    EXPECT_EQ(again->GetFileShareInfo().m_completedSize, 0u);
    Accept(*again, dir, "a.txt", 0);  // starts anew beside the old partial file
    EXPECT_TRUE(Exists(dir + "/(1)a.txt.tmp"));
}

TEST_F(FileSessionReceiver, PeerNamesNeverLeaveTheSaveFolder) {
    const std::string src = TempFile::Random(2000);
    const std::string dir = NewFolder("deep/inside");
    for (const std::wstring& hostile :
         {std::wstring(L"../../escaped.txt"), std::wstring(L".."), std::wstring(L"/etc/passwd"),
          std::wstring(L"line\nbreak\x01.txt"), std::wstring(L""),
          // 90 wide characters: 274 bytes, more than a name may hold.
          std::wstring(90, L'\x6587') + L".pdf"}) {
        auto r = Receiver(Offer(src, hostile));
        const std::wstring name = r->GetFileShareInfo().m_fileName;
        EXPECT_TRUE(qzsys::file::is_plain_name(name)) << U(name);
        // The limit works out at 244 bytes, counted in UTF-8. A name that long still fits into 255
        // once a number such as (1) and the .tmp ending are added: 244 + 3 + 4 = 251.
        EXPECT_LE(U(name).size(), 255u - 7 - 4) << U(name);
        std::uint64_t start = 0;
        ASSERT_TRUE(r->AcceptFileShareContent(W(dir) + L"/" + name, true, start)) << U(name);
        r->SetTransState(CFileReceiverSession::StateReceiving, true);
        ASSERT_TRUE(r->WriteFileData(read_file(src), FileTransferTcpServer));
        // The name is read again here because accepting may have put a number in front of it.
        EXPECT_TRUE(Exists(dir + "/" + U(r->GetFileShareInfo().m_fileName)));
    }
    // The save folder lies two levels below files_, so ../../escaped.txt would land directly in
    // files_ and be counted here.
    std::size_t outside = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(files_.path()))
        if (e.is_regular_file() && e.path().parent_path() != dir) ++outside;
    EXPECT_EQ(outside, 0u);
}

// The other file is one byte longer and is cut to 40000, so the size matches the offer and only
// the check text can tell them apart. The comparison happens inside the write that completes the
// file, which is why that write is the one to fail.
TEST_F(FileSessionReceiver, AFileThatIsNotTheOfferedOneIsNotKept) {
    const std::string src = TempFile::Random(40000);
    const std::string other = TempFile::Random(40001);
    const std::string dir = NewFolder("c");
    auto r = Receiver(Offer(src));
    Accept(*r, dir, "a.txt");
    const auto records = qzbiz_test::LoggedBy([&] {
        EXPECT_FALSE(r->WriteFileData(read_file(other).substr(0, 40000), FileTransferTcpServer));
    });
    EXPECT_TRUE(Logged(records, L"文件写入失败"));
    EXPECT_FALSE(Exists(dir + "/a.txt"));
    EXPECT_TRUE(r->IsFinished()) << "no later write reaches the file";

    // A check text in a form this client does not make cannot be compared: the size decides.
    auto info = Offer(src, L"b.txt");
    // This text is not a digest, so it cannot be compared, and the very bytes refused above are
    // accepted because their count is right.
    info.m_md5 = L"not-a-check-text";
    auto other_kind = Receiver(info);
    Accept(*other_kind, dir, "b.txt");
    EXPECT_TRUE(
        other_kind->WriteFileData(read_file(other).substr(0, 40000), FileTransferTcpServer));
    EXPECT_TRUE(Exists(dir + "/b.txt"));
}

// The failure can be reported before anything is accepted. The second call adds no event, so
// several failing writes on one connection tell the user once.
TEST_F(FileSessionReceiver, AWriteFailureOnTheDirectPathIsReportedOnce) {
    auto r = Receiver(Offer(TempFile::Random(100)));
    r->OnPeerWriteFailed();
    r->OnPeerWriteFailed();
    Drain();
    ASSERT_EQ(EventTypes(), (std::vector<int>{1}));
    EXPECT_EQ(events_[0].m_reasonCode, ShareReasonWriteFailed);
}

// Sharing by wap push, to several receivers or to the user forces block mode whatever the modes
// say. Otherwise the modes text must be exactly block: a list that merely contains it, or a
// capital letter, does not count.
TEST_F(FileSessionReceiver, BlockModeFollowsTheOffer) {
    struct Case {
        bool wap, multi, self;
        const wchar_t* modes;
        bool block;
    };
    for (const Case& c :
         {Case{false, false, false, L"block;relay;p2p", false},
          Case{false, false, false, L"block", true}, Case{false, false, false, L"Block", false},
          Case{true, false, false, L"p2p", true}, Case{false, true, false, L"p2p", true},
          Case{false, false, true, L"p2p", true}}) {
        auto info = Offer(TempFile::Random(10));
        info.m_wapPush = c.wap;
        info.m_multiReceiver = c.multi;
        info.m_sendToSelf = c.self;
        info.m_modes = c.modes;
        EXPECT_EQ(Receiver(info)->IsBlockMode(), c.block) << U(c.modes);
    }
}

// A small tmpfs as the save folder's volume (needs root; skipped otherwise).
class FileSessionFullDisk : public FileSessionReceiver {
protected:
    // The mount covers the new folder only, which leaves the rest of files_ on the normal volume.
    // When it fails, mount_ is emptied so that TearDown, which also runs after a skip, does not
    // unmount anything.
    void SetUp() override {
        FileSessionReceiver::SetUp();
        mount_ = NewFolder("small");
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            mount_.clear();
            GTEST_SKIP() << "tmpfs cannot be mounted here (needs root)";
        }
    }
    void TearDown() override {
        // Detaching works even while a file on the volume is still open. It is done before the
        // base TearDown, and so before the fixture's folders are destroyed.
        if (!mount_.empty()) ::umount2(mount_.c_str(), MNT_DETACH);
        FileSessionReceiver::TearDown();
    }
    std::string mount_;
};

// The offer is 1 MiB and the volume 256 KiB, so the accept itself is refused and no partial file
// is created.
TEST_F(FileSessionFullDisk, TooLittleSpaceRefusesTheAccept) {
    auto r = Receiver(Offer(TempFile::Random(1 << 20)));
    std::uint64_t start = 0;
    const auto records = qzbiz_test::LoggedBy(
        [&] { EXPECT_FALSE(r->AcceptFileShareContent(W(mount_ + "/big.bin"), false, start)); });
    EXPECT_TRUE(Logged(records, W(mount_) + L" 磁盘空间不够"));
    EXPECT_FALSE(Exists(mount_ + "/big.bin.tmp"));
}

TEST_F(FileSessionFullDisk, AWriteThatFindsTheDiskFullFailsAndStopsLaterWrites) {
    const std::string src = TempFile::Random(200000);
    auto r = Receiver(Offer(src));
    Accept(*r, mount_, "a.bin");
    // The filler has to come after the accept, which checks the space. The 200000 bytes fit into
    // 262144 at that point, but with 150000 more the total is 350000, so the disk runs out during
    // the writes.
    write_file(mount_ + "/filler", std::string(150000, 'x'));  // someone else fills the disk
    const std::string bytes = read_file(src);
    bool failed = false;
    std::vector<std::wstring> records = qzbiz_test::LoggedBy([&] {
        for (std::size_t at = 0; at < bytes.size() && !failed; at += 32768)
            failed = !r->WriteFileData(bytes.substr(at, 32768), FileTransferHttpRelay);
    });
    EXPECT_TRUE(failed);
    EXPECT_TRUE(Logged(records, L"a.bin.tmp 文件写入失败"));
    // A failed write also puts the session into its finished state, which is why the next write
    // returns true without touching the disk.
    EXPECT_TRUE(r->IsFinished());
    EXPECT_TRUE(r->WriteFileData(bytes.substr(0, 10), FileTransferHttpRelay))
        << "later writes do nothing";
    EXPECT_FALSE(Exists(mount_ + "/a.bin"));
}

}  // namespace
}  // namespace qzbiz
