// Portraits against a loopback HTTPS stand-in of the portrait addresses; the
// stored files are read back with python's struct.
#include "qzbiz/contact/PortraitManager.h"
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/tests/PeripheryResponder.h"
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzsys/QzFile.h"

namespace contact_test {
namespace {

using periphery_test::CResponder;
using periphery_test::TSeen;

// Runs the portrait manager of a ContactTest session against real HTTPS requests. The package side
// is still answered by hand, while portrait results arrive from other threads and are handled when
// the test drains the main queue.
class PortraitTest : public ContactTest {
protected:
    // The HTTP layer is set up once for the whole suite and released in the matching call below,
    // not per test.
    static void SetUpTestSuite() { ASSERT_TRUE(qzsys::http::CHttpRequest::Initialize()); }
    static void TearDownTestSuite() { qzsys::http::CHttpRequest::UnInitialize(); }
    void SetUp() override {
        std::string why;
        servers_ = talvex::testing::SharedLocalServers(&why);
        // A fatal failure here makes gtest skip the test body, so the tests can use servers_ and
        // responder_ without checking them.
        ASSERT_NE(servers_, nullptr) << why;
        // This setting belongs to the class, not to one request, so it would outlast the test;
        // TearDown clears it.
        qzsys::http::CHttpRequest::SetCaBundle(servers_->Get("ca_file"));
        responder_ = std::make_unique<CResponder>(servers_->Get("dir"));
        UseApps("/portrait/img", "/portrait/upload");
        qzsys::xml::CXmlDocument credentials;
        // After XML unescaping the credential is cr&=1. The & and = are there on purpose: left
        // unescaped in a query they would split the value, and the tests expect it back whole.
        credentials.LoadXml(
            L"<credentials><credential domain=\"talvex.example\" c=\"cr&amp;=1\"/></credentials>");
        session_.GetLoginManager().LoadCredentials(credentials.RootElement(), false);
        slots_.push_back(portraits().m_contactPortraitSignal.connect(
            [this](const ContactPortraitChangedEventArgs& a) {
                events_.push_back("contact " + U8(a.m_contact->GetId()) + " " +
                                  std::to_string(a.m_entry->m_checksum));
                last_ = a.m_entry->m_image;
            }));
        slots_.push_back(portraits().m_myPortraitSignal.connect(
            [this](const CurrentUserPortraitChangedEventArgs& a) {
                events_.push_back("me " + std::to_string(a.m_entry->m_checksum));
                last_ = a.m_entry->m_image;
            }));
        slots_.push_back(portraits().m_groupPortraitSignal.connect(
            [this](const GroupPortraitChangedEventArgs& a) {
                events_.push_back("group " + U8(a.m_group->GetId()) + " " +
                                  std::to_string(a.m_entry->m_checksum));
                last_ = a.m_entry->m_image;
            }));
    }
    void TearDown() override {
        // Dropping the scoped connections disconnects the handlers while the session still exists;
        // the ContactTest destructor shuts it down later.
        slots_.clear();
        qzsys::http::CHttpRequest::SetCaBundle("");
    }
    void UseApps(const std::string& get, const std::string& set) {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(L"<http-applications><get-portrait>" + responder_->Https(get) +
                    L"</get-portrait><set-portrait>" + responder_->Https(set) +
                    L"</set-portrait></http-applications>");
        session_.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetHttpApplicationsConfiguration()
            .LoadFromXml(*doc.RootElement());
    }
    CPortraitManager& portraits() { return session_.GetPortraitManager(); }
    // The contact is not added to the contact list; the portrait manager works from the object it
    // is given. The id also becomes the name of the stored file.
    std::shared_ptr<CContact> NewContact(const std::wstring& id, int crc) {
        auto c = std::make_shared<CContact>();
        c->SetUri(L"sip:" + id + L"@talvex.example");
        c->SetInternalId(id);
        c->SetPortraitCrc(crc);
        return c;
    }
    bool WaitIdle() {
        return qzbiz::testing::DrainUntil([&] { return portraits().GetPendingCount() == 0; });
    }
    // The file of a participant as python reads it: "checksum hex-of-rest".
    std::string File(const std::string& id) {
        persistence::wait_for_background_saves();
        const std::string path = dir_.file("9001/Portrait/" + id + ".dat");
        auto read = qzsys_test::run(
            {TALVEX_PYTHON, "-c",
             "import struct,sys\nd=open(sys.argv[1],'rb').read()\n"
             "sys.stdout.write('%d %s' % (struct.unpack('<i', d[:4])[0], d[4:].hex()))",
             path});
        return read.exit_code == 0 ? read.out : "<none>";
    }
    static std::string Hex(const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Unsigned, so that bytes from 0x80 up give shifts and masks within 0 to 15.
        for (unsigned char b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    // Shared between tests and not owned here, unlike the responder, which is created anew for
    // each test.
    const talvex::testing::CLocalServers* servers_ = nullptr;
    std::unique_ptr<CResponder> responder_;
    std::vector<boost::signals2::scoped_connection> slots_;
    std::vector<std::string> events_;
    std::string last_;
};

// The registration list in the test gives this contact no checksum, so 77 counts as a change the
// first time and as none when the same answer is repeated.
const char kAnnDetails[] =
    R"(<results><contact version="12" user-id="501" uri="sip:501@d.example" )"
    R"(portrait-crc="77"/></results>)";

TEST_F(PortraitTest, AChangedChecksumInDetailsDownloadsOnceThenReadsTheFile) {
    LoadFromReg(R"(<contact-list version="1"><buddies><b i="501" u="sip:501@d.example"/>
        </buddies></contact-list>)");
    auto ann = list().FindContactById(L"501");
    Result r;
    manager().AsyncGetContactInfo(ann, Into(r));
    // Answer runs the callback on this thread, so the download has been requested by the time it
    // returns. Its result cannot be handled before the queue is drained, which makes the count of
    // 1 below stable.
    Answer(200, kAnnDetails);
    EXPECT_EQ(portraits().GetPendingCount(), 1u) << "the new checksum asked for its image";
    PortraitEntryPtr entry;
    EXPECT_FALSE(portraits().GetContactPortrait(ann, entry)) << "a second get joins the download";
    ASSERT_TRUE(WaitIdle());
    // Runs what is still queued before the exact comparison, so that a second signal would be
    // seen.
    main_.Drain();
    EXPECT_EQ(events_, std::vector<std::string>{"contact 501 77"});
    TSeen seen = responder_->Next();
    // The query is compared after decoding: the credential must come back as one value, which
    // shows that its & and = were escaped.
    EXPECT_EQ(seen.Py("r['m'], r['p'], r['q']"),
              "('GET', '/portrait/img', {'Uri': ['sip:501@d.example'], 'Size': ['120'], "
              "'c': ['cr&=1']})");
    // Makes sure that a real image arrived; otherwise the file check below could compare one empty
    // value with another.
    ASSERT_NE(last_.find("IMG-"), std::string::npos);
    EXPECT_EQ(File("501"), "77 " + Hex(last_)) << "the checksum, little-endian, then the bytes";

    // From disk, then from memory; no request either way.
    ASSERT_TRUE(portraits().GetContactPortrait(ann, entry));
    EXPECT_EQ(entry->m_image, last_);
    EXPECT_EQ(entry->m_checksum, 77);
    PortraitEntryPtr again;
    ASSERT_TRUE(portraits().GetContactPortrait(ann, again));
    // Pointer equality: the entry loaded from the file is kept and handed out again.
    EXPECT_EQ(again, entry);
    EXPECT_EQ(portraits().GetPendingCount(), 0u);
    // The same details again: no change, no download.
    manager().AsyncGetContactInfo(ann, Into(r));
    Answer(200, kAnnDetails);
    EXPECT_EQ(portraits().GetPendingCount(), 0u);

    // A file of another checksum is not used and is replaced.
    ann->SetPortraitCrc(78);
    // The stored file carries 77 and the contact now has 78, so the get returns false and starts a
    // new download.
    EXPECT_FALSE(portraits().GetContactPortrait(ann, entry));
    ASSERT_TRUE(WaitIdle());
    main_.Drain();
    responder_->Next();
    // By now last_ holds the image from the second signal, so this checks the new content together
    // with the new checksum.
    EXPECT_EQ(File("501"), "78 " + Hex(last_));
    EXPECT_EQ(events_.back(), "contact 501 78");
}

TEST_F(PortraitTest, ADownloadLandingAfterTheChecksumChangedIsFetchedAgain) {
    auto bob = NewContact(L"602", 5);
    PortraitEntryPtr entry;
    EXPECT_FALSE(portraits().GetContactPortrait(bob, entry));
    bob->SetPortraitCrc(6);  // before the first image arrives
    // The answer for checksum 5 raises no signal, so waiting for the first event spans both
    // downloads.
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return !events_.empty(); }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(events_, std::vector<std::string>{"contact 602 6"});
    // Takes the two requests off the responder, the one made for checksum 5 and the repeat for 6.
    responder_->Next();
    responder_->Next();
    EXPECT_NE(last_.find("IMG-"), std::string::npos);
    EXPECT_EQ(File("602"), "6 " + Hex(last_)) << "stored only once, as the image of 6";
}

TEST_F(PortraitTest, NothingIsStoredForEmptyBodiesNoChecksumOrUnsafeIds) {
    UseApps("/portrait/empty", "/portrait/upload");
    auto c = NewContact(L"703", 9);
    PortraitEntryPtr entry;
    EXPECT_FALSE(portraits().GetContactPortrait(c, entry));
    ASSERT_TRUE(WaitIdle());
    main_.Drain();
    responder_->Next();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(File("703"), "<none>");
    // The empty answer left neither a file nor a cached entry that would satisfy this get, so it
    // has to ask the service again.
    EXPECT_FALSE(portraits().GetContactPortrait(c, entry));
    EXPECT_EQ(portraits().GetPendingCount(), 1u) << "the next get tries again";
    ASSERT_TRUE(WaitIdle());
    responder_->Next();

    EXPECT_FALSE(portraits().GetContactPortrait(NewContact(L"704", 0), entry));
    EXPECT_EQ(portraits().GetPendingCount(), 0u) << "checksum 0: no portrait";
    // Back to the address that returns an image, so that an id let through by mistake would really
    // produce a file.
    UseApps("/portrait/img", "/portrait/upload");
    // The id is part of a path: "../x" would climb out of the Portrait folder, "a/b" would name a
    // subfolder and ".." is a folder itself. Each must be refused before a request is made, hence
    // the pending count of 0.
    for (const wchar_t* id : {L"../x", L"a/b", L".."}) {
        auto bad = NewContact(id, 3);
        ASSERT_FALSE(qzsys::file::is_plain_name(bad->GetId()));
        EXPECT_FALSE(portraits().GetContactPortrait(bad, entry));
        EXPECT_EQ(portraits().GetPendingCount(), 0u);
    }
    // From 9001/Portrait, the id "../x" would end up as 9001/x.dat; the next line looks one level
    // higher.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "9001" / "x.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.dat"));
}

TEST_F(PortraitTest, UploadsSetTheChecksumOrFailAndGroupsUseTheirOwnAddresses) {
    // Four leading bytes, the six letters of "upload" and two closing bytes make the length of 12.
    std::string image("\xff\xd8\x01\x02upload\xff\xd9", 12);
    Result r;
    ASSERT_TRUE(portraits().AsyncUploadMyPortrait(image, Into(r)));
    // The completion count is awaited because the callback writes into r, which has to stay alive
    // until it has run.
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return r.runs == 1; }));
    EXPECT_EQ(r.code, 0);
    TSeen seen = responder_->Next();
    EXPECT_EQ(seen.Py("r['m'], r['p'], r['h']['content-type'], r['h']['cookie'], r['b']"),
              "('POST', '/portrait/upload', 'image/jpeg', 'ssic=cr&=1', '" + Hex(image) + "')");
    EXPECT_EQ(user_->GetPortraitCrc(), 424242);
    EXPECT_EQ(events_, std::vector<std::string>{"me 424242"});
    EXPECT_EQ(last_, image);
    EXPECT_EQ(File("9001"), "424242 " + Hex(image));
    PortraitEntryPtr entry;
    ASSERT_TRUE(portraits().GetMyPortrait(entry));
    EXPECT_EQ(entry->m_image, image);

    struct Case {
        const char* path;
        int code;
    };
    // Code packs its parts as op * 10000 + kind * 1000 + detail, so the page gives 20061001 and
    // the 500 status 20061500. A negative number is still a valid checksum, so the last case
    // succeeds.
    for (const Case& c : std::vector<Case>{{"/portrait/upload-page", Code(2006, 1, 1)},
                                           {"/status/500", Code(2006, 1, 500)},
                                           {"/portrait/upload-neg", 0}}) {
        UseApps("/portrait/img", c.path);
        Result u;
        ASSERT_TRUE(portraits().AsyncUploadMyPortrait("x", Into(u)));
        ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return u.runs == 1; }));
        responder_->Next();
        EXPECT_EQ(u.code, c.code) << c.path;
    }
    EXPECT_EQ(user_->GetPortraitCrc(), -7) << "only a number changes the checksum";

    // A group: its own addresses, its size, nothing of the user changes.
    auto group = std::make_shared<CPersonalGroup>();
    group->SetUri(L"sip:PG8801@talvex.example");
    group->SetInternalId(L"8801");
    group->SetPortraitCrc(3);
    // The configured upload address is still the one answering with a negative number; the group's
    // own addresses must be used instead of it.
    group->SetPortraitAddresses(responder_->Https("/portrait/img"),
                                responder_->Https("/portrait/upload"));
    // Drops the user's event so that the counts below concern the group alone.
    events_.clear();
    EXPECT_FALSE(portraits().GetGroupPortrait(group, entry));
    ASSERT_TRUE(WaitIdle());
    main_.Drain();
    // Groups ask for size 96, where contacts ask for 120.
    EXPECT_EQ(responder_->Next().Py("r['q']['Size']"), "['96']");
    EXPECT_EQ(events_, std::vector<std::string>{"group 8801 3"});
    Result g;
    ASSERT_TRUE(portraits().AsyncUploadGroupPortrait(image, group, Into(g)));
    ASSERT_TRUE(qzbiz::testing::DrainUntil([&] { return g.runs == 1; }));
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(responder_->Next().Py("r['q']"), "{'group-uri': ['sip:PG8801@talvex.example']}");
    // The upload was answered successfully, yet the user's checksum must keep the -7 from the last
    // case above.
    EXPECT_EQ(user_->GetPortraitCrc(), -7);
    EXPECT_EQ(events_.size(), 1u) << "a group upload announces nothing";
    group->SetPortraitAddresses(L"", L"");
    // With no upload address the call returns false at once and no upload is started.
    EXPECT_FALSE(portraits().AsyncUploadGroupPortrait(image, group, Into(g)));
}

}  // namespace
}  // namespace contact_test
