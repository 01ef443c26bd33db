// The service's notices: which are shown and saved, the shown-id file across
// sign-ins (read back with python), the sender check, the link style and the
// sign-on link's credentials.
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzbiz/message/tests/SmsTestSupport.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Feeds notices to a session's system-message manager and checks what is shown, saved and
// remembered. Notice builds the XML, leaving out show-once when it is given as empty, and Send
// delivers it on the signed-in connection under a fresh call id. A notice that gets through
// reaches the signal slot and becomes a line in shown_. Saved rows come from the history file
// through Rows, which closes the fixture's history manager, so nothing more is sent on that
// session afterwards. Two table tests at the end need no session: one for the link style and one
// for the sign-on link.
std::string Notice(const std::string& id, const std::string& showOnce,
                   const std::string& extra = "<content>Hello &amp; welcome</content>") {
    return "<notice><msg id=\"" + id + "\" type=\"3\"" +
           (showOnce.empty() ? "" : " show-once=\"" + showOnce + "\"") + ">" + extra +
           "</msg></notice>";
}

// slot_ is declared last and so is destroyed first, which cuts the connection before shown_, the
// list its handler writes to, goes away.
class SystemMessageTest : public SmsTest {
protected:
    SystemMessageTest() {
        slot_ = sys().GetReceiveSystemMessageSignal().connect(
            [this](const CSystemMessageManager::SystemMessagePtr& m) {
                shown_.push_back(U8(m->GetId()) + " " + U8(m->GetContent()));
            });
    }
    CSystemMessageManager& sys() { return session_.GetSystemMessageManager(); }
    // A notice as the service sends it on the signed-in connection.
    void Send(const std::string& body, const std::wstring& from = L"d.example") {
        Serve(L"M", {{L"F", from}, {L"I", std::to_wstring(++callId_)}, {L"N", L"system-message"}},
              body);
    }
    // Rows with the same time are sorted by id, so the result does not depend on how fast the
    // notices came.
    std::string SavedIds() {
        return Rows("select messageid || ' ' || MessageType from Message order by Time, messageid");
    }
    // Empties the list as it returns it, so each call reports only what was shown since the one
    // before.
    Lines Shown() { return std::exchange(shown_, {}); }

    int callId_ = 0;
    Lines shown_;
    boost::signals2::scoped_connection slot_;
};

TEST_F(SystemMessageTest, AShowOnceNoticeIsShownAndSavedOnceAlsoAfterSigningInAgain) {
    const std::string id = "SystemMessage:1234567890123";
    Send(Notice(id, "1"));
    // This copy carries another call id, so it can be recognised as a repeat only by the notice's
    // own id.
    Send(Notice(id, "1"));
    EXPECT_EQ(Shown(), (Lines{"SystemMessage:1234567890123 Hello & welcome"}));
    ASSERT_EQ(sys().GetSysMsgList().size(), 1u);
    const auto& m = *sys().GetSysMsgList().front();
    // m_id holds the part after the "SystemMessage:" key, while GetId, as the shown line above
    // proves, gives the id with the key.
    EXPECT_EQ(U8(m.m_id), "1234567890123");
    EXPECT_EQ(U8(m.GetMsgType()), "3");
    EXPECT_EQ(m.GetType(), MESSAGE_TYPE_SYSTEM);
    EXPECT_EQ(U8(m.m_sender->GetInternalId()), "0");
    EXPECT_EQ(m.m_sender->GetType(), PARTICIPANT_SYSTEM);
    EXPECT_NE(U8(m.GetBody()).find("<msg id="), std::string::npos);
    EXPECT_TRUE(sys().IsExistLocalSysMsg(L"SystemMessage:1234567890123"));
    EXPECT_EQ(SavedIds(), "SystemMessage:1234567890123 65536\n");

    // A new sign-in reads the id file: the notice stays shown.
    CSession again;
    // The same internal id as the fixture's user leads the second session to the same data folder,
    // and with it to the id file. The current user is set by hand because no sign-in runs here.
    TAccountData account;
    account.m_internalId = L"9001";
    ASSERT_EQ(again.Initialize(18, account), 0);
    again.GetUserManager().SetCurrentUser(user_);
    int seen = 0;
    auto slot = again.GetSystemMessageManager().GetReceiveSystemMessageSignal().connect(
        [&](const CSystemMessageManager::SystemMessagePtr&) { ++seen; });
    auto request =
        MakeRequest(L"M", {{L"F", L"d.example"}, {L"N", L"system-message"}}, Notice(id, "1"));
    again.GetSystemMessageManager().DoReceiveSystemMsg(pelq::TDownlinkPelqPackage{request});
    EXPECT_EQ(seen, 0);
    // A counter-check: an id not seen before gets through, so the 0 above comes from the
    // remembered id and not from a signal that never fires.
    auto other =
        MakeRequest(L"M", {{L"F", L"d.example"}, {L"N", L"system-message"}}, Notice("777", "1"));
    again.GetSystemMessageManager().DoReceiveSystemMsg(pelq::TDownlinkPelqPackage{other});
    EXPECT_EQ(seen, 1);
    again.UnInitialize();
    // The file holds the full ids joined by CR LF, nothing after the last.
    EXPECT_EQ(contact_test::PythonDecode(DataFilePath("_SystemMessage.dat")),
              "SystemMessage:1234567890123\r\nSystemMessage:777");
}

TEST_F(SystemMessageTest, AnIdWithoutTheKeyIsComparedInFull) {
    Send(Notice("123", "1"));
    Send(Notice("123", "1"));
    // An id sent without the key is shown, saved and compared with the key put in front: "123"
    // becomes "SystemMessage:123".
    EXPECT_EQ(Shown(), (Lines{"SystemMessage:123 Hello & welcome"}));
    EXPECT_EQ(SavedIds(), "SystemMessage:123 65536\n");
}

TEST_F(SystemMessageTest, AShowEveryTimeNoticeIsShownEachTimeAndSavedOnce) {
    Send(Notice("SystemMessage:0000000000042", "0"));
    Send(Notice("SystemMessage:0000000000042", "0"));
    EXPECT_EQ(Shown().size(), 2u);
    // Both copies stay in the list in memory, but the history has one row, so saving goes by id
    // even when showing does not.
    EXPECT_EQ(sys().GetSysMsgCount(), 2);
    EXPECT_EQ(SavedIds(), "SystemMessage:0000000000042 65536\n");
}

TEST_F(SystemMessageTest, NoticesThatAreNotTheServicesOrNotNoticesAreDropped) {
    Send(Notice("1", ""));                         // no show-once
    Send(Notice("2", "yes"));                      // unknown show-once
    Send(Notice("3", "1"), L"sip:501@d.example");  // a contact's
    Send(Notice("4", "1"), L"evil.example");       // another service's
    // The right domain is not enough: an address with a user part is a contact's. In the last case
    // below, "sip:D.EXAMPLE" has no user part and differs only in prefix and letter case, so it
    // passes.
    Send(Notice("5", "1"), L"sip:x@d.example");
    Send("not xml at all");
    Send("<notice/>");
    Send("<notice><other/></notice>");
    Send(Notice("6", "1"), L"sip:D.EXAMPLE");  // the service, written another way
    EXPECT_EQ(Shown(), (Lines{"SystemMessage:6 Hello & welcome"}));
    EXPECT_EQ(SavedIds(), "SystemMessage:6 65536\n");
}

TEST_F(SystemMessageTest, WithSavingOffNoticesAreShownAndRecordedButNotSaved) {
    session_.GetConfigurationManager().GetConfiguration().GetUserConfiguration().SetSaveMessage(
        false);
    // The save setting governs only the history rows. The second copy is still held back and the
    // id still goes into the file, or the notice would return at the next sign-in.
    Send(Notice("9", "1"));
    Send(Notice("9", "1"));
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_EQ(SavedIds(), "");
    EXPECT_EQ(contact_test::PythonDecode(DataFilePath("_SystemMessage.dat")), "SystemMessage:9");
}

TEST_F(SystemMessageTest, TheNoticeBodyGivesContentLinkEndAndWindow) {
    Send(Notice("8", "1",
                R"(<validity end="2030-01-02 03:04:05"/><content></content>)"
                R"(<url style="mini:300,200;auto:1">http://news.d.example/a?b=1</url>)"));
    ASSERT_EQ(sys().GetSysMsgList().size(), 1u);
    const auto& m = *sys().GetSysMsgList().front();
    EXPECT_EQ(U8(m.GetContent()), "");
    EXPECT_EQ(U8(m.GetLink()), "http://news.d.example/a?b=1");
    // The style names no sign-on text, so the extended link is the plain link unchanged.
    EXPECT_EQ(U8(m.GetExtend()), "http://news.d.example/a?b=1");
    EXPECT_TRUE(m.GetAutoMiniShow());
    EXPECT_TRUE(m.GetAutoPop());
    EXPECT_EQ(m.GetShowWidth(), 300);
    EXPECT_EQ(m.GetShowHeight(), 200);
    EXPECT_EQ(m.GetEndTime().ToLocalDateTime().year, 2030);
    // An end time that cannot be read gives a null time and an empty url an empty link; neither
    // stops the notice from being listed.
    Send(Notice("7", "1", R"(<validity end="whenever"/><url/>)"));
    EXPECT_TRUE(sys().GetSysMsgList().back()->GetEndTime().IsNull());
    EXPECT_EQ(U8(sys().GetSysMsgList().back()->GetLink()), "");
}

TEST(SystemMessageLinkStyle, SetsTheWindowAndTheSignOnText) {
    struct Case {
        std::wstring style;
        bool mini, autoPop;
        int width, height;
        std::string signOn;
    };
    // Without a usable part the window stays 400 by 400 with both flags off. A mini part always
    // turns the mini flag on: "300" gives 300 by 300, "300,x" also falls back to the width,
    // "x,200" gives 0 by 200, and an empty value gives 0 by 0. Only the first colon of a part ends
    // its key, so "c:[c:d.example]" keeps the colon inside its value.
    const Case cases[] = {
        {L"mini:300,200;auto:1", true, true, 300, 200, ""},
        {L"mini:300", true, false, 300, 300, ""},
        {L"mini:300,x", true, false, 300, 300, ""},
        {L"mini:x,200", true, false, 0, 200, ""},
        {L"auto:x", false, false, 400, 400, ""},
        {L"auto:0;mini:", true, false, 0, 0, ""},
        {L"c:[c:d.example];mini:10,20", true, false, 10, 20, "[c:d.example]"},
        {L"xc:mini:5", false, false, 400, 400, "mini:5"},  // the first key of a part wins
        {L";;;", false, false, 400, 400, ""},
        {L"", false, false, 400, 400, ""},
    };
    for (const auto& c : cases) {
        // A new message for each case, so no size or flag is carried over from the row before.
        CSystemMessage m(L"1", L"", L"", qzsys::CPcTime());
        m.ApplyLinkStyle(c.style);
        EXPECT_EQ(m.GetAutoMiniShow(), c.mini) << U8(c.style);
        EXPECT_EQ(m.GetAutoPop(), c.autoPop) << U8(c.style);
        EXPECT_EQ(m.GetShowWidth(), c.width) << U8(c.style);
        EXPECT_EQ(m.GetShowHeight(), c.height) << U8(c.style);
        EXPECT_EQ(U8(m.GetMsgSso()), c.signOn) << U8(c.style);
    }
}

TEST(SystemMessageSignOnLink, CredentialsGoOnlyIntoHttpsLinksOfTheirDomain) {
    // Takes the place of the credential lookup. The value is already percent-encoded and must come
    // out as it is, not encoded again.
    auto replace = [](const std::wstring& text) {
        std::wstring out = text;
        qzsys::txtutil::wcs_replace(out, L"[c:d.example]", L"SECRET%2B");
        return out;
    };
    struct Case {
        std::wstring link, signOn;
        std::string extend;
    };
    const Case cases[] = {
        {L"https://www.d.example/go", L"[c:d.example]", "https://www.d.example/go/c=SECRET%2B"},
        {L"HTTPS://D.example:443/go", L"[c:d.example]", "HTTPS://D.example:443/go/c=SECRET%2B"},
        {L"http://www.d.example/go", L"[c:d.example]", "http://www.d.example/go"},
        {L"https://evil.example/go", L"[c:d.example]", "https://evil.example/go"},
        {L"https://evild.example/go", L"[c:d.example]", "https://evild.example/go"},
        {L"https://d.example@evil.example/", L"[c:d.example]", "https://d.example@evil.example/"},
        {L"https://d.example.evil.example/", L"[c:d.example]", "https://d.example.evil.example/"},
        {L"https://www.d.example/go", L"[c:d.example][c:e.example]", "https://www.d.example/go"},
        {L"http://any.example/", L"plain", "http://any.example//c=plain"},
        {L"", L"[c:d.example]", ""},
        {L"https://www.d.example/go", L"", "https://www.d.example/go"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(CSystemMessageManager::SignOnLink(c.link, c.signOn, replace)), c.extend)
            << U8(c.link) << " " << U8(c.signOn);
}

TEST_F(SystemMessageTest, TheSignOnLinkHoldsTheCredentialButHistoryDoesNot) {
    qzsys::xml::CXmlDocument credentials;
    credentials.LoadXml(
        LR"(<credentials><credential domain="d.example" c="s3cr3t/+"/>)"
        LR"(</credentials>)");
    // Loaded before the notice arrives, so that the placeholder for d.example has a value to take.
    // The slash and plus in it come out as %2F and %2B in the link.
    session_.GetLoginManager().LoadCredentials(credentials.RootElement(), false);
    Send(Notice(
        "5", "1",
        R"(<content>c</content><url style="c:[c:d.example]">https://sso.d.example/x</url>)"));
    ASSERT_EQ(sys().GetSysMsgList().size(), 1u);
    EXPECT_EQ(U8(sys().GetSysMsgList().front()->GetExtend()),
              "https://sso.d.example/x/c=s3cr3t%2F%2B");
    const std::string rows = Rows("select Body || '|' || ifnull(Extend, '') from Message");
    // The saved row keeps the placeholder in place of the value, so the history file can be read
    // without giving the credential away.
    EXPECT_EQ(rows.find("s3cr3t"), std::string::npos) << rows;
    EXPECT_NE(rows.find("[c:d.example]"), std::string::npos) << rows;
}

}  // namespace
}  // namespace message_test
