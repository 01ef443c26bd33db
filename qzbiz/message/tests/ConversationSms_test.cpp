// The conversation manager's SMS paths: an SMS typed in a dialog (filed and
// reported), the copy of a chat message to the own phone while away (only
// when all its conditions hold, and well-formed), and direct SMS received.
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/message/tests/SmsTestSupport.h"

namespace message_test {
namespace {

using Lines = std::vector<std::string>;

// Turns what the manager signals about SMS into text lines, so that a test compares whole vectors:
// content, order and number are checked at once.
class ConversationSmsTest : public SmsTest {
protected:
    ConversationSmsTest() {
        failedSlot_ = manager().m_smsSendFailed.connect(
            [this](const CConversationManager::DialogPtr&,
                   const CConversationManager::SmsMessagePtr& m, int reason) {
                failed_.push_back(U8(m->m_body) + " " + std::to_string(reason));
            });
        // The answers are counted inside the slot, at the moment of the signal; counted after
        // Serve returned, they would not show which came first.
        directSlot_ = manager().m_directSmsReceived.connect(
            [this](const CConversationManager::ImMessagePtr& m, const std::wstring& number) {
                // The request was answered before anybody hears of it.
                direct_.push_back(U8(number) + " " + U8(m->m_body) + " " +
                                  U8(m->m_sender->GetUri()->GetRaw()) + " answered " +
                                  std::to_string(connection_->responses.size()));
            });
    }
    CUserConfiguration& Settings() {
        return session_.GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    }
    // The indexes of the requests with that event.
    std::vector<size_t> WithEvent(const std::string& event) const {
        // The whole event text must match, so "SendSMS" does not pick up "SendCatSMS". The indexes
        // come out in sending order.
        std::vector<size_t> out;
        for (size_t i = 0; i < SentCount(); ++i)
            if (Events(i) == event) out.push_back(i);
        return out;
    }

    Lines failed_, direct_;
    // Declared after the two vectors and so destroyed before them: no slot can write to a vector
    // that is gone.
    boost::signals2::scoped_connection failedSlot_, directSlot_;
};

TEST_F(ConversationSmsTest, ADialogSmsGoesToEachContactIsFiledPerAnswerAndRefusalsAreReported) {
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    // A second contact joined: a multi-party chat.
    dialog->GetParticipants().push_back(Buddy("502"));
    ASSERT_TRUE(dialog);
    // Opening the chat has sent its own requests by now. The first SMS must sit exactly at this
    // index, with nothing sent in between.
    const size_t before = SentCount();
    // With true the requests carry the event SendCatSMS; the next test passes false and gets
    // SendSMS.
    auto sms = manager().AsyncSendSmsMessage(dialog, L"call me", true);
    ASSERT_EQ(sms->m_receivers.size(), 2u);
    const auto sends = WithEvent("SendCatSMS");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends.front(), before);
    EXPECT_EQ(HeaderOf(Request(sends[0]), L"T"), "sip:501@d.example");
    EXPECT_EQ(HeaderOf(Request(sends[1]), L"T"), "sip:502@d.example");
    EXPECT_EQ(Request(sends[0]).GetHeaders(L"T").size(), 1u);
    EXPECT_NE(HeaderOf(Request(sends[0]), L"I"), HeaderOf(Request(sends[1]), L"I"));
    clog_->Take();
    // A provisional 100 must leave no trace: the checks below allow just one quota line, one
    // failure and one row.
    AnswerMain(sends[0], 100);
    // The accepting answer brings the quota: day-count 4 and month-count 9 become the "4 9" of the
    // log line, after the handle of contact 501.
    AnswerMain(sends[0], 280, {},
               R"(<results><quota-frequency><frequency name="send-sms" day-count="4" )"
               R"(month-count="9"/></quota-frequency></results>)");
    AnswerMain(sends[1], 486, {}, R"(<results><error reason="sms-daily-limit"/></results>)");
    EXPECT_EQ(clog_->Take(), (Lines{"sms " + std::to_string(Buddy("501")->GetHandle()) + " 4 9"}));
    EXPECT_EQ(failed_, (Lines{"call me 2"}));
    // A single row, for 501: the message to 502 was refused and is not filed, though the other
    // receiver's copy is.
    EXPECT_EQ(SmsRows(), "501 \"Me\"<9001>>\"N501\"<501> 4 0 call me\n");
}

TEST_F(ConversationSmsTest, ADialogSmsOfAClosedDialogSendsNothingAndTimeOutsAreReported) {
    UseTunnel();
    auto conversation = manager().OpenConversation(Buddy("501")->GetHandle());
    auto dialog = conversation->GetCurrentDialog();
    auto sms = manager().AsyncSendSmsMessage(dialog, L"one", false);
    const auto sends = WithEvent("SendSMS");
    ASSERT_EQ(sends.size(), 1u);
    // Status 0 stands for a time-out in AnswerOn; it is reported with reason 1, where the daily
    // limit above gave 2.
    AnswerMain(sends[0], 0);
    EXPECT_EQ(failed_, (Lines{"one 1"}));
    manager().CloseConversation(conversation, true);
    const size_t before = SentCount();
    auto none = manager().AsyncSendSmsMessage(dialog, L"two", false);
    ASSERT_TRUE(none);
    // Still 1, the request from before the close. The second call returns a message object all the
    // same, recognisable by its empty receiver list.
    EXPECT_EQ(WithEvent("SendSMS").size(), 1u);
    EXPECT_GE(SentCount(), before);
    EXPECT_TRUE(none->m_receivers.empty());
}

// One condition of the copy to SMS broken at a time.
struct CopyCase {
    std::string name;
    int presence;
    // Either one is enough: ForcedByTheClient has the setting off and the client's ability bit on,
    // and is copied.
    bool setting, force;
    std::wstring mobile;
    int carrierStatus;
    int senderType;
    bool copied;
};

class ConversationCopyTest : public ConversationSmsTest,
                             public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ConversationCopyTest, GoesOnlyWhenEveryConditionHolds) {
    const CopyCase& c = GetParam();
    manager().SetOwnPresenceSource([p = c.presence] { return p; });
    Settings().SetMessageToSMS(c.setting);
    // Starts from the saved ability, without the bits the fixture added, and sets or clears the
    // one bit in question. Clearing matters because the bit alone would allow the copy. The
    // fixture's destructor restores the saved value.
    Ability().SetClientConstantAbility(c.force ? (savedAbility_ | 0x4000000)
                                               : (savedAbility_ & ~0x4000000u));
    user_->SetMobileNo(c.mobile);
    user_->SetCarrierStatus(c.carrierStatus);
    Settings().SetLongSMSSetting(false);
    // A chat already open, so that a chat friend's message reaches it too.
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    AnswerMain(0, 200);
    Buddy("501")->SetContactType(c.senderType);
    // Request 0 opened the chat; its call id is what ties the served message to this dialog.
    const std::string callId = HeaderOf(Request(0), L"I");
    // The text holds characters that XML must escape, so a copy made by plain pasting would not
    // parse.
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", W(callId)}, {L"C", L"text/plain"}},
          "a < b & \"c\"");
    const auto copies = WithEvent("CCToSms");
    ASSERT_EQ(copies.size(), c.copied ? 1u : 0u);
    if (!c.copied) return;
    EXPECT_EQ(U8(Request(copies[0]).Method()), "S");
    // An independent reader gets the text back.
    auto run = qzsys_test::python(
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.fromstring(sys.stdin.buffer.read())\n"
        "f, m = r.find('from'), r.find('msg')\n"
        "sys.stdout.write('|'.join([r.tag, f.get('sid'), f.get('nickname'), m.get('is-cat-sms'),"
        " m.text]))",
        Body(copies[0]));
    ASSERT_EQ(run.exit_code, 0) << run.err << Body(copies[0]);
    EXPECT_EQ(run.out, "arg|501|N501|0|a < b & \"c\"");
}

// The rows after the first two each change one field of AllHold, so a failing row points to the
// condition that is no longer respected.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConversationCopyTest,
    ::testing::Values(CopyCase{"AllHold", 100, true, false, L"13900000001", 0, 2, true},
                      CopyCase{"ForcedByTheClient", 100, false, true, L"13900000001", 0, 2, true},
                      CopyCase{"Online", 400, true, false, L"13900000001", 0, 2, false},
                      CopyCase{"SettingOff", 100, false, false, L"13900000001", 0, 2, false},
                      CopyCase{"NoMobile", 100, true, false, L"", 0, 2, false},
                      CopyCase{"CarrierStopped", 100, true, false, L"13900000001", 1, 2, false},
                      CopyCase{"ChatFriend", 100, true, false, L"13900000001", 0, 3, false},
                      CopyCase{"Stranger", 100, true, false, L"13900000001", 0, 6, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConversationSmsTest, NoCopyIsSentFromAMultiPartyDialog) {
    // Presence, setting and number are those of the AllHold case, so they are not what stops the
    // copy here.
    manager().SetOwnPresenceSource([] { return 100; });
    Settings().SetMessageToSMS(true);
    user_->SetMobileNo(L"13900000001");
    UseTunnel();
    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    // A second contact joined: a multi-party chat.
    dialog->GetParticipants().push_back(Buddy("502"));
    ASSERT_FALSE(dialog->EnableCCToSms());
    AnswerMain(0, 200);
    // Drops the lines raised while the chat opened, so that the one line counted below comes from
    // the served message.
    clog_->Take();
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", W(HeaderOf(Request(0), L"I"))}}, "all");
    EXPECT_EQ(clog_->Take().size(), 1u);  // shown in the multi-party chat
    EXPECT_TRUE(WithEvent("CCToSms").empty());
}

TEST_F(ConversationSmsTest, ADirectSmsIsAnsweredFirstSignalledAndFiledUnderItsNumber) {
    Serve(L"M",
          {{L"F", L"tel:13900000007"},
           {L"I", L"31"},
           {L"N", L"DirectSMS"},
           {L"SO", L"sip:501@d.example"}},
          "hi from a phone");
    ASSERT_EQ(connection_->responses.size(), 1u);
    EXPECT_EQ(connection_->responses[0]->StatusCode(), 200);
    // The Source header names no other sender.
    EXPECT_EQ(direct_, (Lines{"13900000007 hi from a phone tel:13900000007 answered 1"}));
    // The number serves as both id and name of the sender; the own user is the receiver.
    EXPECT_EQ(SmsRows(),
              "13900000007 \"13900000007\"<13900000007>>\"Me\"<9001> 16777216 0 hi from a phone\n");
}

TEST_F(ConversationSmsTest, ADirectSmsWithAnUnreadableSenderIsAnsweredAndDropped) {
    // Three requests to turn down: one without a sender, one from a group, one with another event.
    // Only the first is answered, and none is signalled or filed.
    Serve(L"M", {{L"F", L""}, {L"I", L"32"}, {L"N", L"DirectSMS"}}, "x");
    Serve(L"M", {{L"F", L"sip:PG5@d.example"}, {L"I", L"33"}, {L"N", L"DirectSMS"}}, "group");
    Serve(L"M", {{L"F", L"sip:501@d.example"}, {L"I", L"34"}, {L"N", L"SMS2Talvex"}}, "relay");
    EXPECT_EQ(connection_->responses.size(), 1u);  // the group's and the relay are not ours
    EXPECT_TRUE(direct_.empty());
    EXPECT_TRUE(clog_->Take().empty());
    EXPECT_EQ(SmsRows(), "");
}

}  // namespace
}  // namespace message_test
