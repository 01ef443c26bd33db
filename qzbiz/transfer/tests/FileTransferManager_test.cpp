// The transfer manager in a signed-in session: offers, accepts, inline
// pictures and cancels as TransferV4 INFOs on the conversation's dialog, the
// engine calls they lead to, and the four signals.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "qzbiz/core/Persistence.h"
#include "qzbiz/transfer/InlinePicture.h"
#include "qzbiz/transfer/TransferReportRouter.h"
#include "qzbiz/transfer/tests/TransferTestSupport.h"
#include "qzsys/tests/Counterpart.h"

namespace transfer_test {
namespace {

// Address of contact 501. Infos() puts the recipient's address and a space before a sent body, and
// the recorded engine calls carry the address too, so expected lines are built from it.
const std::string kPeer = "sip:501@d.example";

// Serves both as the expected text of a sent offer and as the body of a received one. Sent bodies
// are compared as strings, so attribute order counts. Values go in unescaped, so a name must not
// hold quotes or markup characters.
std::string Ask(const std::string& element, const std::string& id, const std::string& name,
                std::uint64_t size, bool direct = false) {
    return "<args action=\"ask\"><" + element + (direct ? " method=\"direct\"" : "") +
           " transfer-id=\"" + id + "\" name=\"" + name + "\" size=\"" + std::to_string(size) +
           "\" /></args>";
}
// The element is "file" for pictures too: the inline picture test expects this same text as the
// answer to an "image" offer.
std::string Accept(const std::string& id) {
    return "<args action=\"accept\"><file transfer-id=\"" + id + "\" /></args>";
}
std::string Cancel(const std::string& id, int reason) {
    return "<args action=\"cancel\"><item transfer-id=\"" + id + "\" reason=\"" +
           std::to_string(reason) + "\" /></args>";
}
// A file that cannot be opened also reads as an empty string, so a comparison with "" holds for a
// missing file as well as for an empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileTransferManagerTest : public TransferTest {
protected:
    TParticipantsInput To(const std::string& sid) { return {{Buddy(sid)->GetHandle()}}; }

    // An offer of the file to 501 in an established dialog; its transfer id.
    std::string Offer(const CConversationManager::DialogPtr& dialog, const std::string& path,
                      int contentType = 0) {
        // Infos() hands over what was sent since it was last read, so INFOs left unread by the
        // caller would break the count of one. ASSERT needs a void function; EXPECT goes on after
        // a failure, hence the guard for an empty list before the id is taken.
        EXPECT_EQ(transfers().NotifyPeerEndRecvFile(dialog, W(path), To("501"), contentType), 0);
        const Lines infos = Infos();
        EXPECT_EQ(infos.size(), 1u);
        return infos.empty() ? std::string() : IdOf(infos[0]);
    }
    // An offer from the peer, with the answer and the signals it raised cleared.
    void Offered(const std::string& sid, const CConversationManager::DialogPtr& dialog,
                 const std::string& body) {
        // Only the answers are read here. Signals, engine calls and INFOs the offer caused stay
        // queued, and the caller checks or drops them.
        FromPeer(sid, dialog, body);
        EXPECT_EQ(Answers(), (Lines{"200 OK"}));
    }
    // Callers append "9001/tmp/..." directly, so this path has to end in a separator.
    std::string Cache() { return U8(persistence::GetCachePath()); }
};

TEST_F(FileTransferManagerTest, AnOfferGoesToThePeerAndOnlyThePeersAcceptStartsTheSend) {
    auto dialog = Established("501");
    const std::string path = MakeFile("a.txt", 5000);
    const std::string id = Offer(dialog, path);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
    const auto* r = Record(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(U8(r->peerUri), kPeer);
    // The offer passed content type 0 and the record holds 3, the value that also ends the
    // QueryUnFinishInfo lines of received files.
    EXPECT_EQ(r->fileContentType, 3);
    EXPECT_TRUE(r->isAsked);
    EXPECT_FALSE(r->isDirect);
    EXPECT_TRUE(transfers().HaveUnFinishedTransfer(dialog));
    // The same path to the same dialog is pending: refused, nothing sent.
    EXPECT_EQ(transfers().NotifyPeerEndRecvFile(dialog, W(path), To("501"), 0), -1);
    EXPECT_TRUE(Infos().empty());

    // Another contact who names the id in its own dialog starts nothing.
    auto other = Established("502");
    // The id is valid, but the INFO comes through 502's dialog. It is still answered 200 OK,
    // because the answer acknowledges the message and not its effect; the empty engine list is
    // what shows that the send did not start.
    FromPeer("502", other, Accept(id));
    EXPECT_EQ(Answers(), (Lines{"200 OK"}));
    EXPECT_TRUE(Engine().empty());

    FromPeer("501", dialog, Accept(id));
    EXPECT_EQ(Answers(), (Lines{"200 OK"}));
    // The whole list is compared, so the order counts too: credential and local config are
    // registered before the send starts. Nothing reached the engine earlier, neither at the offer
    // nor at 502's accept.
    EXPECT_EQ(Engine(), (Lines{"RegisterCredential empty", "RegisterLocalConfig 900 " + Cache(),
                               "SenderStartTransfer " + kPeer + " " + id + " " + path}));
}

TEST_F(FileTransferManagerTest, TheAskBodyNamesTheKindAndSmallPicturesGoInline) {
    auto dialog = Established("501");
    // The expected folder size is 300 + 700 = 1000: files in subfolders count, while the 50 bytes
    // of .DS_Store and the symlink add nothing.
    const std::string folder = dir_.file("photos");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    MakeFile("photos/one.jpg", 300);
    MakeFile("photos/sub/two.jpg", 700);
    MakeFile("photos/.DS_Store", 50);
    // Following this link would add the size of a file outside the folder and push the total past
    // 1000.
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/link").c_str()), 0);
    struct Case {
        std::string path;
        int contentType;
        std::string body;  // with ID for the transfer id
        bool direct;
    };
    // The two sizes sit on either side of kDirectPictureLimit. 204800 is not below the limit and
    // goes the normal way; 204799 is the largest size that travels inline.
    const std::string big = MakeFile("big.png", 204800);
    const std::string small = MakeFile("small.png", 204799);
    // The last case offers a path that does not exist: the call still returns 0, and the size sent
    // is the largest 64-bit value, 18446744073709551615.
    const Case cases[] = {
        {folder, 0, Ask("folder", "ID", "photos", 1000), false},
        {small, 1, Ask("image", "ID", "small.png", 204799, true), true},
        {big, 1, Ask("image", "ID", "big.png", 204800), false},
        {small, 0, Ask("file", "ID", "small.png", 204799), false},  // a picture offered as a file
        {dir_.file("gone"), 0, Ask("file", "ID", "gone", ~std::uint64_t{0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // small.png is already pending in 501's dialog from the second case, and a repeated path
        // in one dialog is refused with -1. The file variant therefore goes through 502's dialog.
        auto d = c.contentType == 0 && c.path == small ? Established("502") : dialog;
        ASSERT_EQ(transfers().NotifyPeerEndRecvFile(d, W(c.path), To("501"), c.contentType), 0);
        const Lines infos = Infos();
        ASSERT_EQ(infos.size(), 1u);
        const std::string id = IdOf(infos[0]);
        std::string expected = c.body;
        // Transfer ids are generated, so the placeholder is filled in after sending. The first
        // "ID" found is the right one, because transfer-id comes before the name and the attribute
        // name itself is lower case.
        expected.replace(expected.find("ID"), 2, id);
        // Cuts off the recipient's address and the space, leaving the body.
        EXPECT_EQ(infos[0].substr(infos[0].find(' ') + 1), expected);
        ASSERT_TRUE(Record(id));
        EXPECT_EQ(Record(id)->isDirect, c.direct);
    }
}

TEST_F(FileTransferManagerTest, AnOfferWaitsForItsDialogAndGoesOutOnceEstablished) {
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    // The INVITE is the last message sent at this point. Its index must be taken before anything
    // else goes out, as AnswerMain needs it later to answer that very request.
    const size_t invite = SentCount() - 1;
    SkipSent();
    const std::string path = MakeFile("late.bin", 10);
    // A return of 0 means the offer was taken on, not that it was sent: the record exists, but
    // isAsked stays false until the dialog is established.
    ASSERT_EQ(transfers().NotifyPeerEndRecvFile(dialog, W(path), To("501"), 0), 0);
    EXPECT_TRUE(Infos().empty());
    EXPECT_FALSE(transfers().GetRecords()[0].isAsked);
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
    // The 200 establishes the dialog, which sends the waiting offer, sets isAsked and raises the
    // list signal a second time.
    AnswerMain(invite, 200);
    const Lines infos = Infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], kPeer + " " + Ask("file", IdOf(infos[0]), "late.bin", 10));
    EXPECT_TRUE(transfers().GetRecords()[0].isAsked);
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
}

TEST_F(FileTransferManagerTest, AReceivedOfferIsRecordedAndAcceptedIntoTheChosenFolder) {
    auto dialog = Established("501");
    // The offered name carries a folder. Only its last part, a.txt, reaches the signal, the record
    // and the engine, so a peer cannot choose a subfolder.
    Offered("501", dialog, Ask("file", "t-1", "docs/a.txt", 5000));
    EXPECT_EQ(Signals(), (Lines{"offered a.txt 5000", "list 1"}));
    // No folder has been chosen yet, so the path before the first bar is empty. The question at
    // this stage is whether an unfinished receive matches by name, size, peer and type.
    EXPECT_EQ(Engine(), (Lines{"RegisterLocalConfig 900 " + Cache(),
                               "QueryUnFinishInfo |a.txt|5000|" + kPeer + "|3"}));
    const auto* r = Record("t-1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->transferEndType, 1);
    EXPECT_EQ(r->fileHandle, -1);
    EXPECT_FALSE(r->isResume);

    transfers().AcceptFile(L"/home/me/in", L"t-1", true);
    // The query is repeated, now with the full target path, since an earlier receive may only be
    // continued at the same place. Nothing is found, so the receive starts with done=0.
    EXPECT_EQ(Engine(), (Lines{"RegisterCredential empty",
                               "QueryUnFinishInfo /home/me/in/a.txt|a.txt|5000|" + kPeer + "|3",
                               "RegisterLocalConfig 900 " + Cache(),
                               "ReceiverStartTransfer " + kPeer +
                                   " t-1 found=0 size=5000 done=0 name=a.txt "
                                   "path=/home/me/in/a.txt"}));
    EXPECT_EQ(Infos(), (Lines{kPeer + " " + Accept("t-1")}));
    // savePath is the chosen folder with the name added, filePath the folder alone. The pointer r
    // was fetched before the accept, so this also relies on the record staying where it is.
    EXPECT_EQ(U8(r->savePath), "/home/me/in/a.txt");
    EXPECT_EQ(U8(r->filePath), "/home/me/in");
    EXPECT_TRUE(r->isStarted);
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
    // A second accept would start a second receive: ignored.
    transfers().AcceptFile(L"/elsewhere", L"t-1", true);
    EXPECT_TRUE(Engine().empty());
    EXPECT_TRUE(Infos().empty());
}

TEST_F(FileTransferManagerTest, OffersThatMustNotActAreAnsweredAndOtherwiseIgnored) {
    auto dialog = Established("501");
    // "up/.." is refused because its last part is "..", and n6 because of its backslashes. The n5
    // literal is split because a hex escape takes in all hex digits that follow: written as one
    // string, the "b" would become part of \x85. The bytes C2 85 are the UTF-8 form of the control
    // character U+0085.
    const std::string bodies[] = {
        "<other action=\"ask\"/>",                  // no args
        "<args><file transfer-id=\"x\" /></args>",  // no action
        "<args action=\"dance\"><file transfer-id=\"x\" /></args>",
        Ask("file", "", "a.txt", 1),  // no transfer id
        Ask("file", "n1", "", 1),     // names that would leave the folder
        Ask("folder", "n2", "..", 1),
        Ask("folder", "n3", "up/..", 1),
        Ask("file", "n4", ".", 1),
        Ask("file", "n5",
            "a\xC2\x85"
            "b",
            1),  // a control character
        Ask("file", "n6", "a\\..\\b", 1),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        FromPeer("501", dialog, body);
        EXPECT_EQ(Answers(), (Lines{"200 OK"})) << "each INFO is answered once";
    }
    // Checked once after the loop: records, signals and INFOs pile up when unread, so a trace left
    // by one of the bodies would still show here.
    EXPECT_TRUE(transfers().GetRecords().empty());
    EXPECT_TRUE(Signals().empty());
    EXPECT_TRUE(Infos().empty());

    // While the own presence is offline, offers are only answered.
    user_->GetPresence().SetMainPresence(0);
    // This offer is well formed and would be recorded while online, so the presence alone keeps it
    // out.
    FromPeer("501", dialog, Ask("file", "t-1", "a.txt", 1));
    EXPECT_EQ(Answers(), (Lines{"200 OK"}));
    EXPECT_TRUE(transfers().GetRecords().empty());
}

TEST_F(FileTransferManagerTest, AnUnfinishedReceiveContinuesOnlyAtItsOwnTarget) {
    auto dialog = Established("501");
    TTransferQueryInfo earlier;
    earlier.name = L"a.bin";
    earlier.size = 9000;
    earlier.transferred = 1200;
    earlier.peer = W(kPeer);
    earlier.path = L"/old/in/a.bin";
    // From here on the engine knows of a receive that stopped at 1200 of 9000 bytes. Name, size
    // and peer match both offers below, so both records are marked as resumable.
    engine_->SetUnfinished(earlier);
    Offered("501", dialog, Ask("file", "t-1", "a.bin", 9000));
    Offered("501", dialog, Ask("file", "t-2", "a.bin", 9000));
    ASSERT_TRUE(Record("t-1") && Record("t-2"));
    EXPECT_TRUE(Record("t-1")->isResume);
    EXPECT_EQ(Record("t-1")->currentRecv, 1200u);
    // Before an accept, filePath shows the full path of the earlier receive; in the plain accept
    // test above it ends up holding just the folder.
    EXPECT_EQ(U8(Record("t-1")->filePath), "/old/in/a.bin");
    Engine();

    // /old/in plus a.bin is exactly the earlier path, so the receive goes on from byte 1200.
    transfers().AcceptFile(L"/old/in", L"t-1", true);
    EXPECT_EQ(Engine().back(),
              "ReceiverStartTransfer " + kPeer +
                  " t-1 found=1 size=9000 done=1200 name=a.bin path=/old/in/a.bin");
    // The record is marked resumable, but /new/a.bin is not where the 1200 bytes lie. The second
    // query finds nothing and the receive starts from 0; carrying on at 1200 would leave a file
    // without its beginning.
    transfers().AcceptFile(L"/new", L"t-2", true);
    // Engine() empties its list when read, so the calls are kept to look at two of them.
    const Lines calls = Engine();
    EXPECT_EQ(calls[1], "QueryUnFinishInfo /new/a.bin|a.bin|9000|" + kPeer + "|3");
    EXPECT_EQ(calls.back(), "ReceiverStartTransfer " + kPeer +
                                " t-2 found=0 size=9000 done=0 name=a.bin path=/new/a.bin");
}

// Sent by one end and played into the other, a picture arrives byte for byte.
class InlinePictureTest : public FileTransferManagerTest,
                          public ::testing::WithParamInterface<std::size_t> {};

TEST_P(InlinePictureTest, ArrivesEqualInChunksAndIsAnsweredComplete) {
    const std::size_t size = GetParam();
    auto sending = Established("501");
    const std::string source = MakeFile("pic.png", size);
    const std::string id = Offer(sending, source, 1);
    FromPeer("501", sending, Accept(id));
    EXPECT_EQ(Answers(), (Lines{"200 OK"}));
    Lines chunks = Infos();
    // Rounds up to whole chunks: 40960 bytes give (40960 + 40959) / 40960 = 1, and 40961 bytes
    // give 2.
    ASSERT_EQ(chunks.size(), (size + kDirectChunkSize - 1) / kDirectChunkSize);
    // The end offset is inclusive: a picture of 1 byte goes as 0 to 0, a full first chunk as 0 to
    // 40959.
    EXPECT_NE(chunks[0].find("start=\"0\" end=\"" +
                             std::to_string(std::min(size, kDirectChunkSize) - 1) + "\""),
              std::string::npos);
    if (size > kDirectChunkSize) {
        EXPECT_NE(chunks[1].find("start=\"40960\""), std::string::npos);
    }
    // The sending side shows no finished state yet, although the chunks are out: the peer's
    // "complete" has not been played in.
    EXPECT_EQ(Signals(), (Lines{"list 1", "progress pic.png 0 0"}));
    EXPECT_EQ(Record(id)->fileHandle, 0);

    // The receiving end: the offer of 502 is taken at once into the per-user folder.
    auto receiving = Established("502");
    // The same session now plays the receiving end, with 502 as the sender so that the two
    // transfers do not share a dialog.
    Offered("502", receiving, Ask("image", "r-1", "pic.png", size, true));
    EXPECT_EQ(Infos(), (Lines{"sip:502@d.example " + Accept("r-1")}));
    EXPECT_TRUE(Signals().empty()) << "no offer signal for a picture taken at once";
    // The sender's address names the folder, with the colon escaped as %3A.
    const std::string target = Cache() + "9001/tmp/sip%3A502@d.example/pic.png";
    struct stat st {};
    // The file exists before the first chunk arrives: taking the offer creates it, readable and
    // writable by the owner alone.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (auto& chunk : chunks) {
        const std::string body = chunk.substr(chunk.find(' ') + 1);
        // The chunks carry the id of the sending record and must name r-1 to reach the receiving
        // one. The id serves as a regex pattern here, so it must hold no characters that are
        // special in one.
        FromPeer("502", receiving, std::regex_replace(body, std::regex(id), "r-1"));
    }
    EXPECT_EQ(qzsys_test::run({"cmp", source, target}).exit_code, 0);
    EXPECT_EQ(Infos(), (Lines{"sip:502@d.example <args action=\"direct-data\"><complete "
                              "transfer-id=\"r-1\" /></args>"}));
    // However many chunks came in, there is a single progress signal, with state 2 and the full
    // size. The finished record is dropped.
    EXPECT_EQ(Signals(), (Lines{"progress pic.png 2 " + std::to_string(size)}));
    EXPECT_FALSE(Record("r-1"));
}

// One byte, exactly one full chunk, one byte more than a chunk, and the largest inline picture: 1,
// 1, 2 and 5 chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, InlinePictureTest, ::testing::Values(1, 40960, 40961, 204799));

TEST_F(FileTransferManagerTest, InlineChunksOffTheRunningOffsetOrOfTheWrongLengthAreRefused) {
    auto dialog = Established("501");
    Offered("501", dialog, Ask("image", "p", "p.png", 10, true));
    // Drops the accept that was sent when the picture was taken.
    Infos();
    const std::string target = Cache() + "9001/tmp/sip%3A501@d.example/p.png";
    // start and end are given apart from the bytes, so that a chunk can contradict its own length.
    auto data = [](int start, int end, const std::string& bytes) {
        return "<args action=\"direct-data\"><data transfer-id=\"p\" start=\"" +
               std::to_string(start) + "\" end=\"" + std::to_string(end) + "\">" +
               qzsys::txtutil::convert_to_base64(bytes) + "</data></args>";
    };
    const std::string refused[] = {
        data(4, 7, "abcd"),          // not where the file stands
        data(0, 5, "abcd"),          // end disagrees with the length
        data(0, 10, "abcdefghijk"),  // past the offered size
        data(0, 3, std::string()),   // no text
    };
    for (const auto& body : refused) {
        SCOPED_TRACE(body);
        FromPeer("501", dialog, body);
        // Nothing may be written, and the running offset must stay at 0; otherwise the valid chunk
        // 0 to 3 further down would be refused.
        EXPECT_EQ(ReadAll(target), "");
    }
    auto other = Established("502");
    // This chunk would complete the picture if it came from 501; the sender alone makes it fail.
    FromPeer("502", other, data(0, 9, "0123456789"));  // not the transfer's peer
    EXPECT_EQ(ReadAll(target), "");
    FromPeer("501", dialog, data(0, 3, "0123"));
    FromPeer("501", dialog, data(4, 9, "456789"));
    EXPECT_EQ(ReadAll(target), "0123456789");
    // Signals were not read before in this test, so this one line also shows that neither the
    // offer nor the refused chunks raised any.
    EXPECT_EQ(Signals(), (Lines{"progress p.png 2 10"}));
    EXPECT_FALSE(Record("p"));
}

// Carries a whole picture in one chunk: "first" goes as 0 to 4. The bytes must not be empty, as
// size() - 1 would wrap round to a huge end offset.
std::string PictureChunk(const std::string& id, const std::string& bytes) {
    return "<args action=\"direct-data\"><data transfer-id=\"" + id + "\" start=\"0\" end=\"" +
           std::to_string(bytes.size() - 1) + "\">" + qzsys::txtutil::convert_to_base64(bytes) +
           "</data></args>";
}

// Two contacts send a picture of the same name: each keeps its own, the later
// one neither cuts nor replaces the earlier. A blocked sender's "picture" named
// like a document of the user's, accepted by hand, lands beside it.
TEST_F(FileTransferManagerTest, APictureNeverCutsOrReplacesAnotherFile) {
    auto first = Established("501");
    auto second = Established("502");
    Offered("501", first, Ask("image", "p1", "same.png", 5, true));
    FromPeer("501", first, PictureChunk("p1", "first"));
    // Offered() expects exactly one answer, so the one for the chunk has to be read away before
    // the next offer.
    Answers();
    Offered("502", second, Ask("image", "p2", "same.png", 6, true));
    const std::string one = Cache() + "9001/tmp/" + U8(PictureSenderFolder(W(kPeer))) + "/same.png";
    EXPECT_EQ(ReadAll(one), "first");  // not cut when the second offer came
    FromPeer("502", second, PictureChunk("p2", "second"));
    Answers();
    EXPECT_EQ(ReadAll(one), "first");
    EXPECT_EQ(ReadAll(Cache() + "9001/tmp/sip%3A502@d.example/same.png"), "second");
    // Characters are escaped, not replaced: if the colon simply became an underscore, these two
    // senders would share a folder.
    EXPECT_NE(PictureSenderFolder(L"sip:501@d.example"), PictureSenderFolder(L"sip_501@d.example"));
    // Escaping the first dot is enough to keep the name from meaning the parent folder.
    EXPECT_EQ(PictureSenderFolder(L".."), L"%2E.");

    // Again from 501, the same name: the earlier picture stays as it is.
    Offered("501", first, Ask("image", "p3", "same.png", 5, true));
    FromPeer("501", first, PictureChunk("p3", "third"));
    Answers();
    EXPECT_EQ(ReadAll(one), "first");
    // A taken name gets a number in front, and the new picture is written beside the old one.
    EXPECT_EQ(ReadAll(Cache() + "9001/tmp/sip%3A501@d.example/(1)same.png"), "third");

    auto entry = std::make_shared<CBlockContact>();
    entry->m_uri = W(kPeer);
    // Blocking 501 stops its pictures from being taken at once, so the next offer waits for
    // AcceptFile and a folder the user picks.
    list().AddToBlackList(entry);
    ::mkdir(dir_.file("docs").c_str(), 0700);
    const std::string document = MakeFile("docs/report.doc", 300);
    const std::string before = ReadAll(document);
    Offered("501", first, Ask("image", "b", "report.doc", 4, true));
    Signals();
    transfers().AcceptFile(W(dir_.file("docs")), L"b", true);
    // Checked before data arrives as well, because opening the target for writing could already
    // cut an existing file.
    EXPECT_EQ(ReadAll(document), before);
    FromPeer("501", first, PictureChunk("b", "evil"));
    Answers();
    EXPECT_EQ(ReadAll(document), before);
    EXPECT_EQ(ReadAll(dir_.file("docs/(1)report.doc")), "evil");
}

TEST_F(FileTransferManagerTest, PicturesAreTakenWithoutAskingOnlyFromTheUnblockedUpToACap) {
    auto dialog = Established("501");
    // 501 is not blocked yet, so the size, one byte over the cap, is the sole reason this picture
    // is offered to the user.
    Offered("501", dialog, Ask("image", "big", "big.png", kAutoAcceptPictureCap + 1));
    EXPECT_EQ(Signals(),
              (Lines{"offered big.png " + std::to_string(kAutoAcceptPictureCap + 1), "list 1"}));
    auto entry = std::make_shared<CBlockContact>();
    entry->m_uri = W(kPeer);
    list().AddToBlackList(entry);
    Offered("501", dialog, Ask("image", "small", "s.png", 10, true));
    // Ten bytes are far below the cap, so here the block decides. The list counts 2 because the
    // big picture is still waiting.
    EXPECT_EQ(Signals(), (Lines{"offered s.png 10", "list 2"}));
    EXPECT_TRUE(Infos().empty()) << "nothing accepted";
}

TEST_F(FileTransferManagerTest, CancelsReachThePeerUnlessItEndedTheTransferItself) {
    auto dialog = Established("501");
    const std::string a = Offer(dialog, MakeFile("a.txt", 5));
    const std::string b = Offer(dialog, MakeFile("b.txt", 5));
    const std::string c = Offer(dialog, MakeFile("c.txt", 5));
    Signals();
    Engine();

    // The last number of the cancel signal tells who ended the transfer: 0 here for the own side,
    // 1 below where the peer did. The own cancel also closes both engine directions, while the
    // peer's cancel of b closes just the sending one.
    transfers().CancelTransfer({W(a)}, TransferCancelCode_UserCancel);
    EXPECT_EQ(Infos(), (Lines{kPeer + " " + Cancel(a, 408)}));
    EXPECT_EQ(Signals(), (Lines{"cancel a.txt 408 0", "list 2"}));
    EXPECT_EQ(Engine(), (Lines{"SenderCloseTransfer " + kPeer + " " + a,
                               "ReceiverCloseTransfer " + kPeer + " " + a}));

    // Not from the peer, or naming an unknown transfer first: nothing changes.
    auto other = Established("502");
    FromPeer("502", other, Cancel(b, 502));
    // The second item is valid and comes from the right peer, yet b survives: an unknown id in the
    // first item ends the handling of the whole action.
    FromPeer("501", dialog,
             "<args action=\"cancel\"><item transfer-id=\"nope\" reason=\"502\" /><item "
             "transfer-id=\"" +
                 b + "\" reason=\"502\" /></args>");
    EXPECT_EQ(Answers(), (Lines{"200 OK", "200 OK"}));
    EXPECT_TRUE(Record(b));

    FromPeer("501", dialog, Cancel(b, 502));
    EXPECT_EQ(Signals(), (Lines{"cancel b.txt 502 1", "list 1"}));
    EXPECT_EQ(Engine(), (Lines{"SenderCloseTransfer " + kPeer + " " + b}));
    EXPECT_TRUE(Infos().empty());

    // The peer leaving the conversation ends what is left, without telling it.
    manager().m_participantLeft(dialog, Buddy("501"));
    // Reason 500 with the peer as the one who ended it. No INFO follows, since the peer has
    // already left.
    EXPECT_EQ(Signals(), (Lines{"cancel c.txt 500 1", "list 0"}));
    EXPECT_TRUE(Infos().empty());
    EXPECT_FALSE(transfers().HaveUnFinishedTransfer(dialog));
}

TEST_F(FileTransferManagerTest, APeersByeEndsTheTransfersOfTheClosedDialog) {
    auto dialog = Established("501");
    auto other = Established("502");
    Offer(dialog, MakeFile("a.txt", 5));
    ASSERT_EQ(transfers().NotifyPeerEndRecvFile(other, W(MakeFile("b.txt", 5)), To("502"), 0), 0);
    Infos();
    Signals();
    Serve(L"B", {{L"F", W(kPeer)}, {L"I", std::to_wstring(dialog->GetCallID())}});
    EXPECT_EQ(Signals(), (Lines{"cancel a.txt 500 1", "list 1"}));
    EXPECT_TRUE(Infos().empty());
    EXPECT_TRUE(transfers().HaveUnFinishedTransfer(other));
}

TEST_F(FileTransferManagerTest, SignOutEndsEveryTransferOnceAndStopsThisSessionsReports) {
    auto dialog = Established("501");
    Offer(dialog, MakeFile("a.txt", 5));
    Offer(dialog, MakeFile("b.txt", 5));
    Signals();
    Engine();
    EXPECT_EQ(CTransferReportRouter::Instance().Current(), &session_);
    LoginStatus(LOGIN_STATUS_ONLINE, 0);
    // Two transfers end, but there is one cancel signal, with "-" in place of a file name.
    EXPECT_EQ(Signals(), (Lines{"cancel - 409 0", "list 0"}));
    // Two transfers with a sender close and a receiver close apiece, as in a cancel by the user.
    EXPECT_EQ(Engine().size(), 4u);
    EXPECT_TRUE(Infos().empty());
    EXPECT_EQ(CTransferReportRouter::Instance().Current(), nullptr);

    // With nothing unfinished there is no cancel signal, only the empty list.
    transfers().CancelTransfer({}, TransferCancelCode_OffLine);
    EXPECT_EQ(Signals(), (Lines{"list 0"}));
}

TEST_F(FileTransferManagerTest, ClearingKeepsWhatIsNotFinished) {
    auto dialog = Established("501");
    const std::string a = Offer(dialog, MakeFile("a.txt", 5));
    Offer(dialog, MakeFile("b.txt", 5));
    // State 2 is the finished one, here with 5 of 5 bytes, so a is complete while b is still open.
    transfers().ApplyStatus(true, W(a), {2, 5});
    Signals();
    EXPECT_TRUE(transfers().HaveUnFinishedTransfer(dialog));
    transfers().ClearAllCompleteTask();
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
    transfers().ClearAllCompleteTask();
    // The second call finds nothing to remove and still raises the list signal.
    EXPECT_EQ(Signals(), (Lines{"list 1"}));
    // By dialog, finished or not; an error report for a finished transfer tells nobody.
    transfers().CancelTransferByDialog(dialog->GetHandle(), TransferCancelCode_UserCancel);
    Infos();
    Signals();
    const std::string c = Offer(dialog, MakeFile("c.txt", 5));
    transfers().ApplyStatus(true, W(c), {2, 5});
    Signals();
    // The finished record leaves the list, but there is neither an INFO to the peer nor a cancel
    // signal.
    transfers().CancelTransfer({W(c)}, TransferCancelCode_Unknown);
    EXPECT_TRUE(Infos().empty());
    EXPECT_EQ(Signals(), (Lines{"list 0"}));
}

}  // namespace
}  // namespace transfer_test
