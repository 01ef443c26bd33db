// Stranger conversations (ability query and picture-code validation) and the
// two abuse reports, posted to a loopback stand-in whose python side reads
// the forms and documents.
#include <chrono>
#include <thread>

#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "testing/ChildProcess.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;
using contact_test::Code;

TEST_F(ConversationTest, AStrangerChatIsQueriedOnceAndOpensAsTheServiceAnswers) {
    auto conversation = manager().OpenStrangerConversation(L"sip:800@d.example");
    ASSERT_TRUE(conversation);
    // The second call finds the conversation by its uri and sends no query of its own: one request
    // in all.
    EXPECT_EQ(manager().OpenStrangerConversation(L"sip:800@d.example"), conversation);
    ASSERT_EQ(SentCount(), 1u);
    const auto& query = Request(0);
    EXPECT_EQ(U8(query.Method()), "O");
    EXPECT_EQ(HeaderOf(query, L"T"), "sip:800@d.example");
    EXPECT_EQ(HeaderOf(query, L"N"), "XenoIM");
    EXPECT_EQ(HeaderOf(query, L"SO"), "sip:900@d.example");
    EXPECT_EQ(HeaderOf(query, L"SN"), "Me");
    auto dialog = conversation->GetCurrentDialog();
    EXPECT_TRUE(dialog->IsXenoConversation());

    AnswerMain(0, 100);  // provisional: not the outcome
    AnswerMain(0, 202);
    // 202 admits the chat only on condition: the status moves from 0 to 1, which is still
    // starting, and the reason carries the answer's status.
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 0>1 r" + std::to_string(Code(3017, 2, 202))}));
    // Waiting for validation: messages queue and the client is asked for the picture code.
    manager().AsyncSendImMessage(dialog, L"hello stranger", 0, false);
    EXPECT_EQ(clog_->Take(), (Lines{"validate 4097"}));
    int code = -1;
    manager().AsyncValidateStrangerConversation(
        dialog, L"pic-1", L"ab12", [&](const CAsyncResult& r) { code = r.GetStatusCode(); });
    ASSERT_EQ(SentCount(), 2u);
    EXPECT_EQ(HeaderOf(Request(1), L"A"),
              "XenoIM algorithm=\"picc\",chid=\"pic-1\",response=\"ab12\"");
    EXPECT_EQ(AllOf(Request(1), L"N"), "XenoIM");
    // Accepts the validation: X becomes the expiry of 600, the status goes 1>2, and the held
    // message leaves without a further call by the test.
    AnswerMain(1, 200, {{L"X", L"600"}});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialog->GetExpires().value_or(-1), 600);
    // Established: the queued message goes out with the stranger headers.
    ASSERT_EQ(SentCount(), 3u);
    EXPECT_EQ(Body(2), "hello stranger");
    EXPECT_EQ(AllOf(Request(2), L"N"), "XenoIM");
    EXPECT_EQ(HeaderOf(Request(2), L"SN"), "Me");
    EXPECT_EQ(clog_->Take(), (Lines{"status 4097 1>2 r0"}));
    // Closing the window keeps an established stranger chat.
    manager().CloseConversation(conversation, false);
    EXPECT_EQ(manager().FindConversationByUri(L"sip:800@d.example"), conversation);
}

TEST_F(ConversationTest, StrangerQueryOutcomes) {
    struct Case {
        int answer;  // 0 time-out, 1 not sent
        bool validate;
        int status;
        // Combines the operation, 3017 for the query and 3016 for the validation, with the
        // outcome: 2 for a time-out, 1 for a request not sent, else the answer's status. Success
        // is plain 0.
        int code;
    };
    // 202 is a failure for a validation, though the same status on a query only asks for one; the
    // last two cases pin down that a validation needs 200.
    const std::vector<Case> cases{
        {0, false, 3, Code(3017, 2, 2)},
        {1, false, 3, Code(3017, 2, 1)},
        {403, false, 3, Code(3017, 2, 403)},
        {202, true, 3, Code(3016, 2, 202)},
        {200, true, 2, 0},
    };
    // Gives each case its own uri, sip:810 up to sip:814, as opening a known uri would return the
    // conversation of an earlier case.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto conversation = manager().OpenStrangerConversation(
            L"sip:8" + std::to_wstring(10 + n++) + L"@d.example");
        auto dialog = conversation->GetCurrentDialog();
        int code = -1;
        if (c.validate) {
            manager().AsyncValidateStrangerConversation(
                dialog, L"p", L"a", [&](const CAsyncResult& r) { code = r.GetStatusCode(); });
        } else {
            manager().AsyncGetStrangerAbilities(
                dialog, [&](const CAsyncResult& r) { code = r.GetStatusCode(); });
        }
        AnswerMain(SentCount() - 1, c.answer);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(dialog->GetDialogStatus(), c.status);
    }
}

// What the user sends before the service answered the chat's ability query waits for that
// answer: it goes once the chat is admitted, asks for the picture code when the service wants
// one, and fails with a refused query; nothing leaves before the answer.
TEST_F(ConversationTest, AMessageSentBeforeTheAbilityAnswerWaitsForIt) {
    struct Case {
        int answer;
        std::string raised;  // after the answer and its status change; "%d" is the dialog
        bool sent;           // the message left after the answer
    };
    const std::vector<Case> cases{
        {200, "", true},
        {202, "validate %d", false},
        {403, "failed %d first words " + std::to_string(SEND_FAILED_OTHER), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto conversation =
            manager().OpenStrangerConversation(L"sip:83" + std::to_wstring(n++) + L"@d.example");
        auto dialog = conversation->GetCurrentDialog();
        const std::string handle = std::to_string(dialog->GetHandle());
        // Opening sends the query at once, so it is the last request sent; its index is the base
        // for the counts below.
        const size_t query = SentCount() - 1;
        manager().AsyncSendImMessage(dialog, L"first words", 0, false);
        EXPECT_EQ(SentCount(), query + 1) << "held while the query is unanswered";
        EXPECT_TRUE(clog_->Take().empty()) << "no picture check before the answer";
        AnswerMain(query, c.answer);
        Lines raised = clog_->Take();
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.front().rfind("status " + handle, 0), 0u) << raised.front();
        std::string expected = c.raised;
        // Fills in the handle, which is known only at run time: the 403 case then expects
        // "failed", the handle, "first words" and the reason. The 200 case has no mark and no
        // second line.
        if (const size_t at = expected.find("%d"); at != std::string::npos)
            expected.replace(at, 2, handle);
        // The status line is taken over as raised, so the comparison checks what follows it and
        // that nothing else was raised.
        Lines want{raised.front()};
        if (!expected.empty()) want.push_back(expected);
        EXPECT_EQ(raised, want);
        // query is an index and the count is one higher: the query alone gives query + 1, a
        // released message query + 2.
        ASSERT_EQ(SentCount(), query + (c.sent ? 2 : 1));
        if (c.sent) EXPECT_EQ(Body(query + 1), "first words");
        // Closing may raise lines of its own; they are dropped, because the next case expects an
        // empty log before its answer.
        manager().CloseConversation(conversation, true);
        clog_->Take();
    }
}

TEST_F(ConversationTest, TheServicesStrangerValidationNeedsItsExactParameter) {
    auto conversation = manager().OpenStrangerConversation(L"sip:820@d.example");
    AnswerMain(0, 202);
    auto dialog = conversation->GetCurrentDialog();
    // The service's requests must carry this call id to reach the dialog, and MakeRequest parses
    // it as a decimal number.
    const std::wstring callId = std::to_wstring(conversation->GetCallID());
    auto options = [&](const std::wstring& a) {
        Serve(L"O", {{L"F", L"sip:820@d.example"},
                     {L"I", callId},
                     {L"N", L"XenoIM"},
                     {L"A", a},
                     {L"SO", L"src-1"}});
    };
    // Unescaped, the header has one parameter x whose quoted value contains auth="server". A plain
    // text search would accept it, but the dialog must stay in its starting state.
    options(L"XenoIM x=\"auth=\\\"server\\\"\"");  // the text, but not the parameter
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_STARTING);
    ASSERT_EQ(connection_->responses.size(), 1u);
    EXPECT_EQ(connection_->responses[0]->StatusCode(), 202);
    options(L"XenoIM auth=\"server\"");
    EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
    EXPECT_EQ(dialog->GetXenoSource(), L"src-1");
    EXPECT_EQ(connection_->responses.back()->StatusCode(), 200);
}

class ConversationReportThreaded : public ConversationTest {
protected:
    ConversationReportThreaded() : server_("qzbiz/message/tests/report_server.py") {
        manager().SetCredentialSource([] { return std::wstring(L"sso-secret"); });
    }
    // Only the two paths vary: they select the loopback server's answer. They are pasted into the
    // XML as they are and so must not contain & or <. A later call puts new addresses in place of
    // the old.
    void UseAddresses(const std::string& contactPath, const std::string& urlPath) {
        const std::string base = server_.Base();
        qzsys::xml::CXmlDocument apps;
        apps.LoadXml(W("<http-applications><inform-xenoim-url>" + base + contactPath +
                       "</inform-xenoim-url><complain-info-url>" + base + urlPath +
                       "</complain-info-url></http-applications>"));
        session_.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetHttpApplicationsConfiguration()
            .LoadFromXml(*apps.RootElement());
    }
    template <class Start>
    int Run(Start start) {
        bool done = false;
        int code = -1;
        start([&](const CAsyncResult& r) {
            code = r.GetStatusCode();
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return code;
    }
    std::string LastRequest() { return server_.LastRequest(); }
    contact_test::LoopbackScript server_;
};

TEST_F(ConversationReportThreaded, AContactReportIsAFormThatPythonReadsBack) {
    UseAddresses("/ok", "/ok/");
    TInformContactArgs args;
    args.m_sourceUri = L"sip:700@d.example";
    args.m_content = L"buy now & save 100%";
    args.m_desc = L"\u5783\u573E";
    args.m_ss = L"s=1";
    // Bits 0 and 2 are set, and each is sent as its position counted from 1: 0x5 becomes
    // "Type=1,3".
    args.m_types = 0x5;
    EXPECT_EQ(Run([&](auto cb) { manager().AsyncInformContact(args, cb); }), 0);
    // Over plain HTTP the single-sign-in credential stays home.
    EXPECT_EQ(LastRequest(),
              "/ok\napplication/x-www-form-urlencoded; charset=utf-8\n-\n"
              "SourceUri=sip:700@d.example\nContent=buy now & save 100%\nType=1,3\nSS=s=1\n"
              "Desc=\xE5\x9E\x83\xE5\x9C\xBE");
    // With no bit set the field is still sent, only empty.
    args.m_types = 0;
    EXPECT_EQ(Run([&](auto cb) { manager().AsyncInformContact(args, cb); }), 0);
    EXPECT_NE(LastRequest().find("\nType=\n"), std::string::npos);
}

TEST_F(ConversationReportThreaded, ContactReportAnswers) {
    // The path picks the server's answer; /status/404, for one, must come back with 404 in the
    // code.
    const std::vector<std::pair<std::string, int>> cases{
        {"/refused", Code(3019, 1, 403)},
        {"/other", Code(3019, 1, 1)},
        {"/e506", Code(3019, 1, 506)},
        {"/status/404", Code(3019, 1, 404)},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        UseAddresses(path, "/ok/");
        EXPECT_EQ(Run([&](auto cb) { manager().AsyncInformContact(TInformContactArgs{}, cb); }),
                  code);
    }
}

TEST_F(ConversationReportThreaded, AnAddressReportIsWellFormedXmlWhateverTheUserTyped) {
    UseAddresses("/ok", "/ok/");
    TInformUrlArgs args;
    args.m_toUri = L"sip:700@d.example";
    args.m_url = L"http://bad.example/?a=1&b=<2>";
    // Pasted in raw, this would close the msg element early and add a second url. Read back, it
    // must be one msg with the text unchanged.
    args.m_msg = L"look & see </msg><url>x</url>";
    args.m_toUserType = L"1";
    EXPECT_EQ(Run([&](auto cb) { manager().AsyncInformUrl(args, cb); }), 0);
    EXPECT_EQ(LastRequest(),
              "/ok/SendUrlComplainInfo.aspx\ntext/xml; charset=utf-8\n-\nargs\n"
              "touri=sip:700@d.example\ntousertype=1\nmsg=look & see </msg><url>x</url>\n"
              "url=http://bad.example/?a=1&b=<2>");
    // The page name is appended to the configured address, so another path gives another answer;
    // any failure code will do here.
    UseAddresses("/ok", "/other/");
    EXPECT_NE(Run([&](auto cb) { manager().AsyncInformUrl(args, cb); }), 0);
}

TEST_F(ConversationReportThreaded, WithoutAnAddressAContactReportSendsNothing) {
    bool called = false;
    manager().AsyncInformContact(TInformContactArgs{}, [&](const CAsyncResult&) { called = true; });
    // Runs what was queued for the main thread before looking, so that a late callback would be
    // noticed. Without an address not even a failure is called back.
    main_.Drain();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace message_test
