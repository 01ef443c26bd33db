// Portraits end to end against the loopback service after a real sign-in: a contact's new
// portrait checksum in its details, the download from the service's portrait address, the
// file read back with python's struct, and the own upload whose answer is the new checksum.
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/ServiceSignIn.h"

namespace service_test {
namespace {

using namespace qzbiz;

// Writes two lowercase digits for each byte, high half first, so 0xd8 gives "d8". That is the form
// python's hex() prints, so the result compares directly with what File returns. The loop variable
// is unsigned because a signed 0xff would be -1 and index in front of the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Turns the contact and own-portrait signals into text lines in events_, in the order they are
// raised, and keeps the image of the latest one in last_. Signing in is left to the test bodies.
class PortraitServiceThreaded : public CServiceSignInTest {
protected:
    void SetUp() override {
        CServiceSignInTest::SetUp();
        // A fatal assertion in the base SetUp ends that function alone, so its outcome has to be
        // checked here before the session is used.
        if (HasFatalFailure()) return;
        slots_.push_back(Portraits().m_contactPortraitSignal.connect(
            [this](const ContactPortraitChangedEventArgs& a) {
                events_.push_back("contact " + U8(a.m_contact->GetId()) + " " +
                                  std::to_string(a.m_entry->m_checksum));
                last_ = a.m_entry->m_image;
            }));
        slots_.push_back(Portraits().m_myPortraitSignal.connect(
            [this](const CurrentUserPortraitChangedEventArgs& a) {
                events_.push_back("me " + std::to_string(a.m_entry->m_checksum));
                last_ = a.m_entry->m_image;
            }));
    }
    void TearDown() override {
        // The handlers capture this fixture, so they are disconnected before the base class takes
        // its own state down.
        slots_.clear();
        CServiceSignInTest::TearDown();
    }
    CPortraitManager& Portraits() { return session_.GetPortraitManager(); }
    CContactManager& Contacts() { return session_.GetContactManager(); }
    // Gives Bob a portrait at the service; its checksum.
    int BobsPortrait(const std::string& image) {
        // Spaces and zero bytes in an image would not survive a command whose fields are separated
        // by spaces, so it travels as hex. The checksum is whatever the service reports in its
        // reply, not one computed here.
        return static_cast<int>(
            CLoginService::Number(Ok("portrait " + kBob + " " + Hex(image)), "crc"));
    }
    // A participant's portrait file as python reads it: "checksum hex-of-the-rest".
    std::string File(const std::string& id) {
        persistence::wait_for_background_saves();
        const std::string path = dir_.file("100001/Portrait/" + id + ".dat");
        auto read = qzsys_test::run(
            {TALVEX_PYTHON, "-c",
             "import struct,sys\nd=open(sys.argv[1],'rb').read()\n"
             "sys.stdout.write('%d %s' % (struct.unpack('<i', d[:4])[0], d[4:].hex()))",
             path});
        return read.exit_code == 0 ? read.out : "<none>";
    }
    // False means that a download was still pending when the wait gave up.
    bool Idle() {
        return RunUntil([&] { return Portraits().GetPendingCount() == 0; });
    }

    std::vector<boost::signals2::scoped_connection> slots_;
    std::vector<std::string> events_;
    std::string last_;
};

// Follows one checksum from the details answer through the download, the signal and the file to
// the cached entry, then checks that asking again costs no further request.
TEST_F(PortraitServiceThreaded, ANewChecksumInDetailsGivesOneDownloadAndOneSignal) {
    SignIn();
    auto bob = Contacts().GetContactList()->FindContactById(L"100002");
    ASSERT_NE(bob, nullptr);
    PortraitEntryPtr entry;
    // The space after \xe0 ends the escape; without it the b of "bob" would be read as another hex
    // digit. The array holds a zero byte, so the string below is built with an explicit length,
    // less the terminator.
    static const char kImage[] = "\xff\xd8\xff\xe0 bob's face\x00\x01\xff\xd9";
    const std::string image(kImage, sizeof kImage - 1);
    const int crc = BobsPortrait(image);
    // Checksum 0 stands for no portrait, and a value equal to the contact's present one would be
    // no change, so either would leave the details with nothing to download.
    ASSERT_NE(crc, 0);
    ASSERT_NE(bob->GetPortraitCrc(), crc);

    // Both start as true so that the checks for false further down also prove that the callback
    // ran.
    bool first = true, second = true;
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  Contacts().AsyncGetContactInfo(bob, [&, cb](const CAsyncResult& r) {
                      // The download the details started is still running: two more gets join it.
                      first = Portraits().GetContactPortrait(bob, entry);
                      second = Portraits().GetContactPortrait(bob, entry);
                      // Ends the wait in Once, so it comes after both gets have been made.
                      cb(r);
                  });
              }).GetStatusCode(),
              0);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // The signal may arrive while other work is open, so the pending count is awaited too before
    // the exact comparisons; a second download would then show up in them.
    ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
    ASSERT_TRUE(Idle());
    Settle();
    EXPECT_EQ(events_, std::vector<std::string>{"contact 100002 " + std::to_string(crc)});
    EXPECT_EQ(last_, image);
    EXPECT_EQ(Records("portrait_get").size(), 1u) << "three gets, one GET";
    EXPECT_EQ(FromLast("portrait_get", "r['uri'], r['size'], r['account'], r['owner']"),
              "('sip:916000002@talvex.corvane.example', '120', '" + kAlice + "', '" + kBob + "')");
    EXPECT_EQ(File("100002"), std::to_string(crc) + " " + Hex(image));

    // From disk, then from memory; the same details again change nothing. No request.
    ASSERT_TRUE(Portraits().GetContactPortrait(bob, entry));
    EXPECT_EQ(entry->m_image, image);
    PortraitEntryPtr again;
    ASSERT_TRUE(Portraits().GetContactPortrait(bob, again));
    // Compares the pointers: the second get must hand out the very same entry, not an equal copy
    // read from the file again.
    EXPECT_EQ(again, entry);
    Once<CAsyncResult>([&](AsyncCallback cb) { Contacts().AsyncGetContactInfo(bob, cb); });
    Settle();
    EXPECT_EQ(Portraits().GetPendingCount(), 0u);
    EXPECT_EQ(Records("portrait_get").size(), 1u);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(PortraitServiceThreaded, ADownloadLandingAfterTheChecksumChangedIsFetchedAgain) {
    SignIn();
    auto bob = Contacts().GetContactList()->FindContactById(L"100002");
    ASSERT_NE(bob, nullptr);
    const std::string image = "\xff\xd8 current\xff\xd9";
    const int crc = BobsPortrait(image);
    // The get asks for the image of a checksum that is out of date by the time its answer is
    // handled (the main thread is the test's: nothing is handled before it drains).
    bob->SetPortraitCrc(crc + 1);
    PortraitEntryPtr entry;
    // Starts a download for crc + 1. Its answer waits in the queue while the next line puts the
    // real checksum back, so it lands for a checksum the contact no longer has.
    EXPECT_FALSE(Portraits().GetContactPortrait(bob, entry));
    bob->SetPortraitCrc(crc);
    ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
    ASSERT_TRUE(Idle());
    Settle();
    // One GET was for crc + 1 and one for crc. The first answer raises no signal, which is why a
    // single event with the current checksum is expected.
    EXPECT_EQ(Records("portrait_get").size(), 2u) << "the landing asked again";
    EXPECT_EQ(events_, std::vector<std::string>{"contact 100002 " + std::to_string(crc)});
    EXPECT_EQ(File("100002"), std::to_string(crc) + " " + Hex(image));
}

TEST_F(PortraitServiceThreaded, AnEmptyBodyIsNotStoredAndTheNextGetTriesAgain) {
    SignIn();
    auto bob = Contacts().GetContactList()->FindContactById(L"100002");
    ASSERT_NE(bob, nullptr);
    const std::string image = "\xff\xd8 second\xff\xd9";
    const int crc = BobsPortrait(image);
    // The fault has to be used up by one request, because the second get below expects the real
    // image.
    Ok("account_fault portrait_get empty");
    Once<CAsyncResult>([&](AsyncCallback cb) { Contacts().AsyncGetContactInfo(bob, cb); });
    // An empty body raises no signal, so the test waits for the service to record the request and
    // then for the pending count to drop.
    ASSERT_TRUE(RunUntil([&] { return Records("portrait_get").size() == 1; }));
    ASSERT_TRUE(Idle());
    Settle();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(File("100002"), "<none>");
    PortraitEntryPtr entry;
    // Nothing was stored, so this get returns false as well, but it starts the second download
    // whose signal is awaited next.
    EXPECT_FALSE(Portraits().GetContactPortrait(bob, entry));
    ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(File("100002"), std::to_string(crc) + " " + Hex(image));
    EXPECT_EQ(Records("portrait_get").size(), 2u);
}

TEST_F(PortraitServiceThreaded, TheOwnUploadTakesTheServicesChecksumOrFails) {
    SignIn();
    CUser& me = *session_.GetUserManager().GetCurrentUser();
    static const char kImage[] = "\xff\xd8\x00 alice\xff\xd9";
    // The explicit length keeps the zero byte in the third place; built from the bare pointer, the
    // string would stop after two bytes.
    const std::string image(kImage, sizeof kImage - 1);
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  ASSERT_TRUE(Portraits().AsyncUploadMyPortrait(image, cb));
              }).GetStatusCode(),
              0);
    // Asks the service for the checksum it keeps, so the client's value is compared with an
    // independent source.
    const std::string info = service_.Command("account_info " + kAlice);
    const long crc = CLoginService::Number(info, "portrait_crc");
    EXPECT_EQ(me.GetPortraitCrc(), crc);
    EXPECT_EQ(FromLast("portrait_set", "r['account'], r['bytes']"),
              "('" + kAlice + "', '" + Hex(image) + "')");
    EXPECT_EQ(events_, std::vector<std::string>{"me " + std::to_string(crc)});
    EXPECT_EQ(File("100001"), std::to_string(crc) + " " + Hex(image));
    PortraitEntryPtr entry;
    ASSERT_TRUE(Portraits().GetMyPortrait(entry));
    EXPECT_EQ(entry->m_image, image);
    EXPECT_TRUE(Records("portrait_get").empty()) << "read again with no request";

    // An error page is no checksum: a failure, and nothing changes.
    Ok("account_fault portrait_set page 500");
    // The single fault command covers two uploads in turn: the page is reported with detail 1, the
    // HTTP error with its status 500 as detail.
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  ASSERT_TRUE(Portraits().AsyncUploadMyPortrait("other", cb));
              }).GetStatusCode(),
              Code(2006, 1, 1));
    EXPECT_EQ(Once<CAsyncResult>([&](AsyncCallback cb) {
                  ASSERT_TRUE(Portraits().AsyncUploadMyPortrait("other", cb));
              }).GetStatusCode(),
              Code(2006, 1, 500));
    // Neither failed upload may touch the checksum, the stored file or the event list, so the
    // values of the successful one must still be there.
    EXPECT_EQ(me.GetPortraitCrc(), crc);
    EXPECT_EQ(File("100001"), std::to_string(crc) + " " + Hex(image));
    EXPECT_EQ(events_.size(), 1u);
}

}  // namespace
}  // namespace service_test
