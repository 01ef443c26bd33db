// Capability masks: the hexadecimal reading, the grant tests and
// "_Capability.dat" decoded by python3 and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/CapabilityManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzbiz;
namespace txt = qzsys::txtutil;

// Reading stops at the first character that is no hexadecimal digit, so "3cx7" gives 0x3c, or 60,
// while "gz" stops before any digit and gives 0, the same as empty text. Sixteen digits fill the
// 64 bits; a seventeenth in front still gives all ones.
TEST(CapabilityHex, ReadsDigitsUpToTheFirstOtherCharacter) {
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"1f"), 31u);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"1F"), 31u);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L""), 0u);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"gz"), 0u);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"3cx7"), 0x3cu);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"ffffffffffffffff"), ~0ull);
    EXPECT_EQ(CCapabilityManager::wcsToUint64(L"1ffffffffffffffff"), ~0ull);
}

// Each test gets a session whose own id is "5" and a temporary directory as its cache. The queue
// and the directory are declared before the session, so they are destroyed after it.
class CapabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path has to be in place before anything is saved or loaded; files of user "5" then
        // land in the "5" folder below it.
        persistence::init_cache_path(txt::convert_utf8_to_wcs(dir_.path().string()) + L"/");
        TAccountData account;
        ASSERT_EQ(session_.Initialize(41, account), 0);
        // The id serves twice: it names the user's cache folder, and it lets a test turn a person
        // into the signed-in user by giving it the same id.
        session_.GetUserManager().GetCurrentUser()->SetInternalId(L"5");
    }
    void TearDown() override {
        // The session ends first, then the work it left on the queue runs, and only then is the
        // path cleared, so late work still sees the temporary directory.
        session_.UnInitialize();
        main_.Drain();
        persistence::init_cache_path(std::wstring());
    }
    // The document is kept in a member because the element handed over belongs to it; the next
    // call replaces it. The result is the answer of LoodCapability.
    bool Load(const std::wstring& text) {
        doc_ = std::make_unique<qzsys::xml::CXmlDocument>();
        doc_->LoadXml(text);
        return Caps().LoodCapability(doc_->RootElement());
    }
    CCapabilityManager& Caps() { return session_.GetCapabilityManager(); }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    CSession session_;
    std::unique_ptr<qzsys::xml::CXmlDocument> doc_;
};

TEST_F(CapabilityTest, GrantTestsAndCarrierMasks) {
    // CORVANE is listed twice and the later mask, 0f, is the one that counts. X has no
    // contact-caps and so gets no table entry.
    ASSERT_TRUE(
        Load(L"<user-info><capability-list basic-caps=\"1f\" contact-caps=\"3c\" "
             L"extended-caps=\"\"><contact carrier=\"CORVANE\" contact-caps=\"1\"/>"
             L"<contact carrier=\"CORVANE\" contact-caps=\"0f\"/><contact carrier=\"X\"/>"
             L"</capability-list></user-info>"));
    CPerson person;
    EXPECT_TRUE(Caps().IsBaseCapabilityEnable(person, 0));
    // A grant needs every bit asked for: 0x11 lies within 0x1f, 0x20 does not. Asking for no bits
    // is granted, even where the mask itself is 0, as with the extended one below.
    EXPECT_TRUE(Caps().IsBaseCapabilityEnable(person, 0x11));
    EXPECT_FALSE(Caps().IsBaseCapabilityEnable(person, 0x20));
    EXPECT_EQ(Caps().GetExtendedCaps(), 0u);
    EXPECT_TRUE(Caps().IsExtendedCapability(person, 0));
    person.SetCarrier(L"CORVANE");  // table 0x0f & contact 0x3c: 0x0c
    EXPECT_TRUE(Caps().IsContactCapabilityEnable(person, 0x0c));
    // 0x30 is in the contact mask 0x3c but not in the carrier's 0x0f, so the carrier takes it
    // away.
    EXPECT_FALSE(Caps().IsContactCapabilityEnable(person, 0x30));
    // A carrier without a table entry restricts nothing, and the whole contact mask applies.
    person.SetCarrier(L"ELSE");
    EXPECT_TRUE(Caps().IsContactCapabilityEnable(person, 0x3c));
    person.SetCarrier(L"CORVANE");
    person.SetInternalId(L"5");  // the signed-in user: no carrier mask
    EXPECT_TRUE(Caps().IsContactCapabilityEnable(person, 0x3c));
    EXPECT_EQ(Caps().GetCarrierCaps().count(L"X"), 0u);

    // No list: false, masks kept, carrier table emptied.
    EXPECT_FALSE(Load(L"<user-info/>"));
    EXPECT_EQ(Caps().GetBasicCaps(), 0x1fu);
    EXPECT_TRUE(Caps().GetCarrierCaps().empty());
    // A null element is answered like a missing list.
    EXPECT_FALSE(Caps().LoodCapability(nullptr));
}

TEST_F(CapabilityTest, FileDecodesWithPythonAndReadsBackEqual) {
    // The input is deliberately not in the form the file uses: upper case, leading zeros and
    // carriers out of order. Ten f digits make 40 bits, more than a 32-bit mask could hold.
    ASSERT_TRUE(
        Load(L"<user-info><capability-list basic-caps=\"00AB\" contact-caps=\"0\" "
             L"extended-caps=\"ffffffffff\"><contact carrier=\"Z\" contact-caps=\"10\"/>"
             L"<contact carrier=\"A\" contact-caps=\"2\"/></capability-list></user-info>"));
    // Logging out is what writes the cache file that python opens next.
    EXPECT_TRUE(Caps().DoAfterLogout());
    // The script takes off the three-byte UTF-8 mark and the \x01 character, decodes the Base64,
    // cuts 10 bytes in front and 8 behind, the sizes of a plain gzip header and trailer, and
    // inflates the rest as raw deflate. A failed assert shows up as a non-zero exit code.
    const auto py = qzsys_test::python(
        "import base64,sys,zlib\n"
        "raw=open(sys.stdin.read(),'rb').read()\n"
        "t=raw[3:].decode(); assert raw[:3]==b'\\xef\\xbb\\xbf' and t[0]=='\\x01'\n"
        "d=base64.b64decode(t[1:])\n"
        "sys.stdout.write(zlib.decompressobj(-15).decompress(d[10:-8]).decode())\n",
        dir_.path().string() + "/5/_Capability.dat.xml");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(
        py.out,
        "<results><user-info><capability-list basic-caps=\"ab\" contact-caps=\"0\" "
        "extended-caps=\"ffffffffff\"><contact carrier=\"A\" contact-caps=\"2\" />"
        "<contact carrier=\"Z\" contact-caps=\"10\" /></capability-list></user-info></results>");

    // These are copies, so emptying the live table below leaves the expected values alone.
    const auto basic = Caps().GetBasicCaps();
    const auto extended = Caps().GetExtendedCaps();
    const auto carriers = Caps().GetCarrierCaps();
    // This load fails but empties the carrier table, so the carriers compared at the end can only
    // have come from the file.
    ASSERT_FALSE(Load(L"<user-info/>"));
    ASSERT_TRUE(Caps().LoadCapabilityFromLocal());
    EXPECT_EQ(Caps().GetBasicCaps(), basic);
    EXPECT_EQ(Caps().GetExtendedCaps(), extended);
    EXPECT_EQ(Caps().GetContactCaps(), 0u);
    EXPECT_EQ(Caps().GetCarrierCaps(), carriers);
}

TEST_F(CapabilityTest, MissingOrDamagedFileIsNoCache) {
    EXPECT_FALSE(Caps().LoadCapabilityFromLocal());
    // A document that is not well-formed, in a valid envelope.
    ASSERT_TRUE(persistence::save_persistence_user_data(8, L"<results><user-info>", L"5"));
    EXPECT_FALSE(Caps().LoadCapabilityFromLocal());
    // Well-formed this time, but the root is not "results", which counts as no cache too.
    ASSERT_TRUE(persistence::save_persistence_user_data(8, L"<other><user-info/></other>", L"5"));
    EXPECT_FALSE(Caps().LoadCapabilityFromLocal());
    // Without an own id nothing is written.
    session_.GetUserManager().GetCurrentUser()->SetInternalId(L"");
    // Saving reports success although it skipped the write, so the check for the file is what
    // proves the skip.
    EXPECT_TRUE(Caps().SaveCapabilityToLocal());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "_Capability.dat.xml"));
}

}  // namespace
