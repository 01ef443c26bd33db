// The own user: text forms, the own-profile XML and "_UserInfo.dat" (decoded by
// python3), notifications, and the presence change over a fake connection.
#include "qzbiz/login/User.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/UserText.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
namespace txt = qzsys::txtutil;

TEST(UserText, BirthDatesAndSmsOffTimes) {
    // Parts below the lowest allowed value are raised to it: 1850 becomes 1900 and the zero month
    // and day become 1. Numbers are written without padding.
    EXPECT_EQ(user_text::BirthDateToText({1850, 0, 0}), L"1900-1-1");
    EXPECT_EQ(user_text::BirthDateToText({2001, 12, 31}), L"2001-12-31");
    EXPECT_EQ(user_text::TextToBirthDate(L"1990-07-15"), (_QzSimpleDate{1990, 7, 15}));
    // Empty pieces between dashes are skipped, so the doubled dash does no harm. What counts is
    // finding exactly three pieces; two or four give the all-zero date.
    EXPECT_EQ(user_text::TextToBirthDate(L"1990--07-15"), (_QzSimpleDate{1990, 7, 15}));
    EXPECT_EQ(user_text::TextToBirthDate(L"1990-07"), (_QzSimpleDate{0, 0, 0}));
    EXPECT_EQ(user_text::TextToBirthDate(L"1990-07-15-1"), (_QzSimpleDate{0, 0, 0}));

    // Spans checked against python's own reading of days, hours, minutes, seconds.
    const std::vector<long long> spans = {0, 90061, 86399, 3 * 86400 + 7, 40000LL * 86400 + 59};
    for (long long s : spans) {
        const auto span = qzsys::CPcTimeDelta::FromSeconds(s);
        const std::wstring text = user_text::SmsStatusToText(span);
        const auto py = qzsys_test::python(
            "import sys,datetime\n"
            "t=datetime.timedelta(seconds=int(sys.stdin.read()))\n"
            "h,r=divmod(t.seconds,3600)\n"
            "sys.stdout.write(f'{t.days}.{h:02}:{r//60:02}:{r%60:02}')\n",
            std::to_string(s));
        EXPECT_EQ(txt::convert_wcs_to_utf8(text), py.out);
        EXPECT_EQ(user_text::TextToSmsStatus(text).InSeconds(), s);
    }
    // A lone number without a time part is read as days, not seconds.
    EXPECT_EQ(user_text::TextToSmsStatus(L"2").InSeconds(), 2 * 86400);
    // A day count whose seconds overflow 32 bits stays positive.
    EXPECT_EQ(user_text::TextToSmsStatus(L"30000.00:00:00").InSeconds(), 30000LL * 86400);
    EXPECT_GT(user_text::TextToSmsStatus(L"2147483647.23:59:59").InSeconds(), 0);
}

TEST(UserText, GlobalPermissionText) {
    CGlobalPermission record = MakeDefaultGlobalPermission();
    // Spaces around names and values are dropped and empty pieces are skipped. A permission the
    // text does not name keeps the value the record already had.
    EXPECT_TRUE(user_text::LoadGlobalPermission(L" birthday = 2 ;phone=1;;", record));
    EXPECT_EQ(record.GetBirthdayPermission(), 2);
    EXPECT_EQ(record.GetPhonePermission(), 1);
    EXPECT_EQ(record.GetBuddyPermission(), DEFAULT_BUDDY);
    CGlobalPermission unchanged = MakeDefaultGlobalPermission();
    // True means that a piece was found, not that something changed: a name without "=" is
    // accepted and leaves the record as it was. Text with no piece at all gives false.
    EXPECT_TRUE(user_text::LoadGlobalPermission(L"phone", unchanged));
    EXPECT_EQ(unchanged.GetPhonePermission(), DEFAULT_PHONE);
    EXPECT_FALSE(user_text::LoadGlobalPermission(L"", unchanged));
    EXPECT_FALSE(user_text::LoadGlobalPermission(L";;", unchanged));

    CGlobalPermission held = MakeDefaultGlobalPermission();  // birthday 1, phone 0
    CGlobalPermission changed;
    changed.SetBirthdayPermission(1);
    changed.SetPhonePermission(1);
    // Only differences from the held record are written. Birthday is 1 on both sides and drops
    // out, phone goes from 0 to 1 and stays, and fields never set on changed do not appear.
    EXPECT_EQ(user_text::GetGlobalPermissionString(changed, held), L"phone=1;");
    CGlobalPermission other;
    other.SetBirthdayPermission(2);
    other.SetContactPermission(0);
    other.SetLocationPermission(5);
    // The location set above does not show up in this text; only birthday and contact do.
    EXPECT_EQ(user_text::GetGlobalPermissionString(other, held), L"birthday=2;contact=0;");
}

// Records what the user agent sends and lets the test answer it.
class FakeConnection : public pelq::IPelqConnection {
public:
    // InnerOpen does nothing here, so the connection marks itself as connected from the start.
    FakeConnection() { m_connected = true; }
    // Requests in sending order, each with its callback, so a test can answer them by index and in
    // whatever order it likes.
    std::vector<std::pair<pelq::PelqRequestPtr, pelq::PelqCallback>> sent;

protected:
    void InnerOpen(const pelq::TPelqConnectionConfig&) override {}
    void InnerDisconnect() override {}
    void InnerSend(pelq::PelqRequestPtr request, pelq::PelqCallback callback) override {
        sent.emplace_back(std::move(request), std::move(callback));
    }
    void InnerSend(pelq::PelqResponsePtr) override {}
};

// Runs sessions for one account over a temporary cache folder. Change masks from every session
// land in masks_, so a test clears it before the step it wants to measure.
class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the first session exists, so nothing a session stores can land outside the
        // temporary folder.
        persistence::init_cache_path(txt::convert_utf8_to_wcs(dir_.path().string()) + L"/");
        session_ = NewSession();
    }
    void TearDown() override {
        // The order matters: sessions are shut down first, then calls still queued are run while
        // the session objects exist, and only then are the objects destroyed.
        for (auto& s : sessions_) s->UnInitialize();
        main_.Drain();
        sessions_.clear();
        persistence::init_cache_path(std::wstring());
    }
    CSession* NewSession() {
        sessions_.push_back(std::make_unique<CSession>());
        TAccountData account;
        account.m_accountId = L"9001";
        // The size already counts the new session, so the first gets 31 and the second 32.
        EXPECT_EQ(sessions_.back()->Initialize(30 + static_cast<int>(sessions_.size()), account),
                  0);
        CSession* s = sessions_.back().get();
        s->GetUserManager().GetUserInfoChangedSignal().connect(
            [this](std::uint8_t mask) { masks_.push_back(mask); });
        // The fixture keeps ownership. The pointer stays valid when sessions_ grows, because the
        // vector moves only the unique_ptr and not the session.
        return s;
    }
    CUserManager& Users() { return session_->GetUserManager(); }
    CUser& Me() { return *Users().GetCurrentUser(); }

    // Gives the caller ownership of the document; the tests keep it in a local for as long as they
    // use its root element.
    static std::unique_ptr<qzsys::xml::CXmlDocument> Doc(const std::wstring& text) {
        auto doc = std::make_unique<qzsys::xml::CXmlDocument>();
        doc->LoadXml(text);
        return doc;
    }

    // Members are destroyed in reverse order, so the queue and the folder, declared first, outlive
    // the sessions.
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    std::vector<std::unique_ptr<CSession>> sessions_;
    CSession* session_ = nullptr;
    std::vector<int> masks_;
};

// One registration answer with the forms that need care in parsing: an escaped ampersand, a region
// with two empty parts, a permission text that names only some fields, capabilities in hex and a
// carrier without a number of its own.
constexpr wchar_t kUserInfo[] =
    L"<user-info><personal version=\"12\" user-id=\"5\" sid=\"9001\" "
    L"uri=\"sip:9001@talvex.example;p=1\" "
    L"mobile-no=\"13800000000\" name=\"Ann &amp; Bo\" nickname=\"ann\" gender=\"2\" impresa=\"hi\" "
    L"portrait-crc=\"77\" birth-date=\"1990-07-15\" birthday-valid=\"1\" carrier=\"CORVANE\" "
    L"carrier-region=\"CN.bj.x\" user-region=\"..sh\" carrier-status=\"3\" blood-type=\"4\" "
    L"job-title=\"dev\" work-phone=\"1\" work-email=\"w@e\" company=\"co\" company-website=\"w\" "
    L"global-permission=\"birthday=0;phone=1;\" sms-online-status=\"1.01:01:01\" "
    L"save-xeno-msg=\"257\" "
    L"email-binding-status=\"2\" email-binding-alias=\"al\" set-pwd-question=\"1\" "
    L"register-email=\"r@e\" nation=\"CN\"/>"
    L"<score value=\"10\" level=\"2\" level-score=\"30\"/>"
    L"<services><service id=\"3\"/><service id=\"51\"/></services>"
    L"<capability-list basic-caps=\"1F\" extended-caps=\"3\" restricted-caps=\"a\" "
    L"contact-caps=\"7\">"
    L"<contact carrier=\"CORVANE\" contact-caps=\"f\"/><contact "
    L"carrier=\"OTHER\"/></capability-list>"
    L"</user-info>";

TEST_F(UserManagerTest, RegistrationAnswerFillsTheUserAndTheFileReadsBackEqual) {
    ASSERT_NE(Users().GetCurrentUser(), nullptr);
    EXPECT_EQ(Me().GetType(), PARTICIPANT_USER);
    auto doc = Doc(kUserInfo);
    Users().LoadUserInfoFromReg(doc->RootElement());
    // The whole answer raises one signal with the bits joined. Many other fields change as well,
    // but only nickname and mood phrase show in the mask.
    EXPECT_EQ(masks_, std::vector<int>{USERINFO_CHANGED_NICKNAME | USERINFO_CHANGED_MOOD_PHRASE});
    EXPECT_EQ(Me().GetInternalId(), L"5");
    EXPECT_EQ(Me().GetVersion(), L"12");
    EXPECT_EQ(Me().GetName(), L"Ann & Bo");
    // The region text splits at its dots: CN.bj.x gives CN, bj and x as parts 0, 1 and 2.
    EXPECT_EQ(Me().GetCarrierRegion().m_parts[1], L"bj");
    EXPECT_EQ(Me().GetUserRegion(), (TRegion{{L"", L"", L"sh"}})) << "each piece in its place";
    // The attribute says 257, so the stored value is not simply the number sent.
    EXPECT_EQ(Me().GetSaveStrangerMessages(), 1);
    // The answer lists services 3 and 51; the level comes from 51, not from the first entry.
    EXPECT_EQ(Me().GetVipLevel(), 51);
    EXPECT_EQ(Me().GetScoreInfo().m_levelScore, 30);
    // Capability numbers are hexadecimal: 1F is 31, and the restricted "a" below is 10.
    EXPECT_EQ(Users().QueryBasicOperationCapability(), 31);
    EXPECT_EQ(Users().QueryExtendOperationCapability(), 3);
    EXPECT_EQ(Users().QueryRestrictedcaps(), 10);
    // CORVANE has its own value, hex f, which is 15. OTHER is listed without one and takes the 7
    // of the whole list, while a carrier not listed gets 0.
    EXPECT_EQ(Users().QueryCarrierOperationCapability(L"CORVANE"), 15);
    EXPECT_EQ(Users().QueryCarrierOperationCapability(L"OTHER"), 7);
    EXPECT_EQ(Users().QueryCarrierOperationCapability(L"NONE"), 0);
    EXPECT_EQ(Users().GetGlobalPermission().GetBirthdayPermission(), 0);
    // The permission text names only birthday and phone, so buddy keeps its default.
    EXPECT_EQ(Users().GetGlobalPermission().GetBuddyPermission(), DEFAULT_BUDDY);

    // The file decodes with python and holds the profile.
    const std::string path = dir_.path().string() + "/5/_UserInfo.dat.xml";
    // Undoes the file's layers in turn: a UTF-8 byte order mark, the marker character 1, then
    // base64 around gzip data. The script cuts off the 10-byte gzip header and 8-byte trailer and
    // inflates the rest as raw deflate. If a check in it fails, Python ends with a non-zero code,
    // which the assertion below catches.
    const auto py = qzsys_test::python(
        "import base64,sys,zlib,xml.etree.ElementTree as E\n"
        "raw=open(sys.stdin.read(),'rb').read()\n"
        "assert raw[:3]==b'\\xef\\xbb\\xbf'\n"
        "t=raw[3:].decode()\n"
        "assert t[0]=='\\x01'\n"
        "d=base64.b64decode(t[1:])\n"
        "r=E.fromstring(zlib.decompressobj(-15).decompress(d[10:-8]).decode())\n"
        "p=r.find('user-info/personal'); s=r.find('user-info/score')\n"
        "sys.stdout.write('|'.join([p.get('version'),p.get('name'),p.get('sms-online-status'),"
        "p.get('global-permission'),p.get('birth-date'),s.get('value'),s.get('level-score'),"
        "str(p.get('nation'))]))\n",
        path);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    // The birth date is written back without padding, so 1990-07-15 has become 1990-7-15. The
    // nation is not stored in the file, hence None.
    EXPECT_EQ(py.out, "12|Ann & Bo|1.01:01:01|birthday=0;phone=1;|1990-7-15|10|30|None");

    // A second session of the same user reads it back equal.
    CSession* other = NewSession();
    CUser& copy = *other->GetUserManager().GetCurrentUser();
    // The file lies in a folder named after the internal id, which a new session does not know
    // before it registers, so the id is set by hand ahead of loading.
    copy.SetInternalId(L"5");
    ASSERT_TRUE(other->GetUserManager().LoadUserInfoFromLocal());
    EXPECT_EQ(copy.GetVersion(), Me().GetVersion());
    EXPECT_EQ(copy.GetName(), Me().GetName());
    EXPECT_EQ(copy.GetNickName(), Me().GetNickName());
    EXPECT_EQ(copy.GetMoodPhrase(), Me().GetMoodPhrase());
    EXPECT_EQ(copy.GetUri()->GetRaw(), Me().GetUri()->GetRaw());
    EXPECT_EQ(copy.GetBirthDate(), Me().GetBirthDate());
    EXPECT_EQ(copy.GetCarrierRegion(), Me().GetCarrierRegion());
    EXPECT_EQ(copy.GetUserRegion(), Me().GetUserRegion());
    EXPECT_EQ(copy.GetPresence().GetSmsStatus(), Me().GetPresence().GetSmsStatus());
    EXPECT_EQ(copy.GetGlobalPermission(), Me().GetGlobalPermission());
    EXPECT_EQ(copy.GetMobileMailInfo().m_bindingAlias, L"al");
    EXPECT_EQ(copy.GetPasswordQuestion(), 1);
    EXPECT_EQ(copy.GetScoreInfo().m_value, 10);
}

TEST_F(UserManagerTest, VersionsMoodPhrasesAndRefusedIds) {
    auto first =
        Doc(L"<user-info><personal version=\"1\" user-id=\"5\" impresa=\"a\"/></user-info>");
    Users().LoadUserInfoFromReg(first->RootElement());
    masks_.clear();
    // The version equals the one already held, so the answer is skipped as a whole: the new
    // nickname is not taken and no signal is raised.
    auto same = Doc(L"<user-info><personal version=\"1\" nickname=\"zz\"/></user-info>");
    Users().LoadUserInfoFromReg(same->RootElement());
    EXPECT_EQ(Me().GetNickName(), L"");
    EXPECT_TRUE(masks_.empty());

    auto& recent = session_->GetConfigurationManager()
                       .GetConfiguration()
                       .GetUserConfiguration()
                       .GetMoodPhrases();
    // recent refers to the live list in the user's configuration, newest first, and starts out at
    // its full length of five.
    recent = {L"e", L"d", L"c", L"b", L"a"};
    int version = 2;
    // Raises the version with each call, since an answer with the version already held would be
    // skipped.
    auto apply = [&](const std::wstring& attrs) {
        auto d = Doc(L"<user-info><personal version=\"" + std::to_wstring(version++) + L"\" " +
                     attrs + L"/></user-info>");
        Users().LoadUserInfoFromReg(d->RootElement());
    };
    // A new phrase goes to the front and pushes out the oldest, a.
    apply(L"impresa=\"f\"");
    EXPECT_EQ(recent, (std::list<std::wstring>{L"f", L"e", L"d", L"c", L"b"}));
    // A phrase already listed moves to the front; it is not entered twice, so nothing drops off
    // the end.
    apply(L"impresa=\"c\"");
    EXPECT_EQ(recent, (std::list<std::wstring>{L"c", L"f", L"e", L"d", L"b"}));
    masks_.clear();
    // An empty phrase is a real change, not a missing value: it clears the mood and raises the
    // signal, and the list still has five entries.
    apply(L"impresa=\"\"");
    EXPECT_EQ(Me().GetMoodPhrase(), L"");
    EXPECT_EQ(masks_, std::vector<int>{USERINFO_CHANGED_MOOD_PHRASE});
    EXPECT_EQ(recent.size(), 5u);

    // An id that would name a folder outside the cache is not taken.
    apply(L"user-id=\"../../x\"");
    EXPECT_EQ(Me().GetInternalId(), L"5");
    // This id would stay below the cache folder, but it is refused too because it contains a
    // slash.
    apply(L"user-id=\"6/7\"");
    EXPECT_EQ(Me().GetInternalId(), L"5");

    // A later capability list is the service's current word for a carrier.
    auto caps1 =
        Doc(L"<user-info><capability-list><contact carrier=\"C\" "
            L"contact-caps=\"1\"/></capability-list></user-info>");
    // These answers have no personal element and thus no version, and their capability list is
    // still read.
    Users().LoadUserInfoFromReg(caps1->RootElement());
    auto caps2 =
        Doc(L"<user-info><capability-list><contact carrier=\"C\" "
            L"contact-caps=\"2\"/></capability-list></user-info>");
    Users().LoadUserInfoFromReg(caps2->RootElement());
    EXPECT_EQ(Users().QueryCarrierOperationCapability(L"C"), 2);
}

TEST_F(UserManagerTest, NotificationsAndPresenceEntries) {
    // There is no registration answer in this test, so the id under which the profile is stored is
    // set by hand.
    Me().SetInternalId(L"5");
    // Raises the package signal directly, as if the request had come over the network. The header
    // names SyncUserInfoV4 each time, while the event type in the body varies.
    auto notify = [&](const std::wstring& body) {
        auto request = std::make_shared<pelq::CPelqRequest>(L"BN", L"sip:9001@talvex.example");
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"SyncUserInfoV4"));
        request->SetBody(body);
        session_->GetSapManager().GetPackageSignal()(pelq::TDownlinkPelqPackage{request});
    };
    // The older form, with type SyncUserInfo and a userinfo element, is accepted as well. Its
    // personal element has no version and is applied all the same.
    notify(
        L"<events><event type=\"SyncUserInfo\"><userinfo><personal nickname=\"n1\"/>"
        L"<score value=\"4\"/></userinfo></event></events>");
    EXPECT_EQ(Me().GetNickName(), L"n1");
    EXPECT_EQ(masks_, std::vector<int>{USERINFO_CHANGED_NICKNAME});
    // Handling the notification also saved the profile, without a separate call.
    EXPECT_FALSE(persistence::load_persistence_user_data(3, L"5").empty());
    notify(
        L"<events><event type=\"SyncUserInfoV4\"><user-info><personal version=\"9\" impresa=\"m\"/>"
        L"</user-info></event></events>");
    EXPECT_EQ(Me().GetMoodPhrase(), L"m");
    // Broken XML and a list without events have to be survived; no result is checked after them.
    notify(L"not xml <");
    notify(L"<events/>");

    masks_.clear();
    // Set to the value the entry will bring, so the presence bit below comes from the new
    // description and not from the number.
    Me().GetPresence().SetMainPresence(400);
    auto entry = Doc(L"<c id=\"5\"><p n=\"n2\" p=\"12\"/><pr b=\"400\" d=\"busy\"/></c>");
    Users().LoadUserInfoFromPresenceV4(entry->RootElement());
    EXPECT_EQ(masks_, std::vector<int>{USERINFO_CHANGED_NICKNAME | USERINFO_CHANGED_PORTRAIT |
                                       USERINFO_CHANGED_PRESENCE});

    masks_.clear();
    // Logging out resets both number and description but raises a single signal for them.
    Users().DoAfterLogout();
    EXPECT_EQ(Me().GetPresence().GetMainPresence(), 0);
    EXPECT_EQ(Me().GetPresence().GetDescription(), L"");
    EXPECT_EQ(masks_, std::vector<int>{USERINFO_CHANGED_PRESENCE});
}

TEST_F(UserManagerTest, PresenceChangeIsAdoptedOnlyWhenTheServiceConfirms) {
    Me().SetUri(L"sip:9001@talvex.example;p=1");
    Me().GetPresence().SetMainPresence(400);
    Me().GetPresence().SetDescription(L"old");
    std::vector<int> codes;
    auto record = [&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); };
    // The change holds only a pointer to this record, so it must stay alive until the last request
    // made with it.
    _QzMyPresence mine{450, L"lunch"};
    _QzUserPresence change;
    change.myPresence = &mine;

    // No connection: a failure on a later turn, nothing changed.
    Users().AsyncChangePresence(change, record);
    EXPECT_TRUE(codes.empty());
    // The failure is delivered through the main queue. The empty list just before shows that the
    // callback is not run inside the call itself.
    main_.Drain();
    EXPECT_EQ(codes, std::vector<int>{20042001});
    EXPECT_EQ(Me().GetPresence().GetDescription(), L"old");

    auto connection = std::make_shared<FakeConnection>();
    auto agent = std::make_shared<pelq::CPelqUserAgent>(connection);
    session_->GetSapManager().SetUserAgent(agent);
    // With the agent set and the session signed in, the same call that failed above now reaches
    // the connection.
    session_->GetSapManager().SetSignedIn(true);
    Users().AsyncChangePresence(change, record);
    ASSERT_EQ(connection->sent.size(), 1u);
    // A reference into sent, good only until the next request is recorded, because the vector may
    // then move its elements.
    const auto& request = connection->sent[0].first;
    EXPECT_EQ(request->Method(), L"S");
    EXPECT_EQ(request->Event()->Value(), L"SetPresenceV4");
    EXPECT_EQ(request->GetBody(),
              L"<args><presence><basic value=\"450\" desc=\"lunch\" /></presence></args>");
    // Hands the stored request back with a response of the given status to its own callback, so
    // answers can be given in any order.
    const auto answer = [&](size_t i, int status) {
        pelq::TUplinkPelqPackage package;
        package.type = pelq::eUplinkReceive;
        package.request = connection->sent[i].first;
        package.response = std::make_shared<pelq::CPelqResponse>(status, L"x");
        connection->sent[i].second(package);
    };
    masks_.clear();
    answer(0, 486);
    // A refusal is passed on as 20042000 plus the service's status, here 486. Presence stays at
    // 400 and no signal is raised.
    EXPECT_EQ(codes.back(), 20042486);
    EXPECT_EQ(Me().GetPresence().GetMainPresence(), 400);
    EXPECT_TRUE(masks_.empty());

    // No description is given here; once confirmed, this clears the old text instead of keeping
    // it.
    _QzMyPresence quiet{100, nullptr};
    _QzUserPresence second;
    second.myPresence = &quiet;
    Users().AsyncChangePresence(change, record);  // 1
    Users().AsyncChangePresence(second, record);  // 2
    answer(2, 200);
    answer(1, 200);  // the older answer arrives last and must not undo the newer
    EXPECT_EQ(codes.back(), 0);
    EXPECT_EQ(Me().GetPresence().GetMainPresence(), 100);
    EXPECT_EQ(Me().GetPresence().GetDescription(), L"");
    // Each confirmed answer raises one signal, even the outdated one that leaves the presence as
    // it is.
    EXPECT_EQ(masks_, (std::vector<int>{9, 9}));
    // Takes the agent out of the session before TearDown shuts it down.
    session_->GetSapManager().SetUserAgent(nullptr);
}

}  // namespace
