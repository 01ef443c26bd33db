// The chat window's sending rules: modes and the switch, the length limit, what reaches the
// client interface, the picture size check and nudges, with a recording host and a set clock.
#include <gtest/gtest.h>

#include "Classes/ChatWindow/ImChatSendLogic.h"
#include "Classes/Controller/CConversationController.h"

using namespace chatwnd;
using chatmarkup::MarkupInput;
using chatmarkup::MarkupPiece;

namespace {

// One message as it left the logic. SendIm and SendSms append to the same list, so the order
// across both channels is kept and sent.back() is the latest message whichever way it went.
struct Sent {
    int dialog;
    std::wstring text;
    int contentType;  // -1 for SMS
    // Stays empty for SMS, since SendSms has no picture argument.
    std::vector<std::wstring> pictures;
};

// Its defaults let everything through: a known contact, unused SMS quotas, the user online, a
// dialog open. A test spoils one field at a time, and because the overrides read the fields when
// called, a change made mid-test takes effect at the next call on the logic.
struct Host : IChatSendHost {
    std::optional<ContactRecord> contact = ContactRecord{};
    // In order: daily limit, monthly limit, sent today, sent this month.
    SmsCounters sms{10, 100, 0, 0};
    bool offline = false;
    int dialog = 33;
    int nudgeResult = 0;
    // The clock moves only when a test adds to it, so the intervals between messages and nudges
    // are exact.
    std::time_t now = 1000000;
    // Size by path. A path that is not listed counts as a missing file.
    std::map<std::wstring, uint64_t> files;
    std::vector<Sent> sent;
    std::vector<std::wstring> alerts, questions;
    int nudges = 0;

    std::optional<ContactRecord> Contact(int) override { return contact; }
    SmsCounters UserSms() override { return sms; }
    bool UserOffline() override { return offline; }
    int CurrentDialog() override { return dialog; }
    // The fourth argument is dropped here, so no expectation in these tests covers it.
    int SendIm(int d, const std::wstring& t, int type, int,
               const std::vector<std::wstring>& p) override {
        sent.push_back({d, t, type, p});
        return 0;
    }
    int SendSms(int d, const std::wstring& t) override {
        sent.push_back({d, t, -1, {}});
        return 0;
    }
    int SendNudge(int) override {
        // Counted before the result is returned, so a nudge that fails still adds to the number.
        ++nudges;
        return nudgeResult;
    }
    // The answer is yes each time; the questions are kept so that a test can tell whether one was
    // asked.
    bool Confirm(const std::wstring& t) override {
        questions.push_back(t);
        return true;
    }
    void Alert(const std::wstring& t) override { alerts.push_back(t); }
    std::optional<uint64_t> FileSize(const std::wstring& p) override {
        auto it = files.find(p);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::time_t Now() override { return now; }
};

// Builds input of one text piece. The font is fixed so that the markup test can compare the whole
// string: size 14 leaves as Size='10', and the true flag goes with the <B> tag.
MarkupInput text(const std::wstring& t) {
    MarkupInput in;
    in.pieces.push_back(MarkupPiece::text_(t));
    in.font = chatmarkup::MarkupFont{L"Helvetica-Bold", 14, 9, true, 0};
    return in;
}

}  // namespace

TEST(ChatSendLogic, ModesFallBackWithoutSms) {
    Host host;
    ChatSendLogic logic(host, 5, nullptr);
    EXPECT_STREQ(ChatSendLogic::GetMessageTypeName(1), "ims");
    EXPECT_STREQ(ChatSendLogic::GetMessageTypeName(0), "sms");
    // An unknown type gives a null pointer, not an empty string, so a caller has to check before
    // using the name.
    EXPECT_EQ(ChatSendLogic::GetMessageTypeName(7), nullptr);
    logic.SetMessageType(kModeSms);
    EXPECT_EQ(logic.GetMessageType(), kModeSms);
    EXPECT_EQ(logic.LengthLimit(), 350);

    // Each row breaks a single condition on a host that otherwise permits SMS, so a failing row
    // names the check that was lost.
    struct {
        const char* why;
        std::function<void(Host&, ChatSendLogic&)> spoil;
    } refusals[] = {
        {"monthly count at limit", [](Host& h, ChatSendLogic&) { h.sms.sentThisMonth = 100; }},
        {"daily count at limit", [](Host& h, ChatSendLogic&) { h.sms.sentToday = 10; }},
        {"no carrier", [](Host& h, ChatSendLogic&) { h.contact->carrierCategory = 0; }},
        {"carrier down", [](Host& h, ChatSendLogic&) { h.contact->carrierStatus = 1; }},
        {"no SMS receipt", [](Host& h, ChatSendLogic&) { h.contact->receiveSms = false; }},
        {"stranger", [](Host&, ChatSendLogic& l) { l.setStranger(true); }},
        {"chat status 0", [](Host&, ChatSendLogic& l) { l.setChatStatus(0); }},
    };
    for (auto& r : refusals) {
        // A fresh host and logic for each row; with shared ones an earlier spoiled field would
        // keep SMS refused and hide a missing check.
        Host h;
        ChatSendLogic l(h, 5, nullptr);
        r.spoil(h, l);
        l.SetMessageType(kModeSms);
        // Asking for SMS when it is refused is no error: the mode quietly ends as IM, so callers
        // must read it back.
        EXPECT_EQ(l.GetMessageType(), kModeIm) << r.why;
        EXPECT_FALSE(l.switchEnabled()) << r.why;
    }
    // A contact the model does not know can receive SMS.
    Host unknown;
    unknown.contact.reset();
    ChatSendLogic u(unknown, 5, nullptr);
    u.SetMessageType(kModeSms);
    EXPECT_EQ(u.GetMessageType(), kModeSms);
}

TEST(ChatSendLogic, SwitchAndLengthLimit) {
    Host host;
    ChatSendLogic logic(host, 5, nullptr);
    // The slider snaps to one of its ends, and the mode follows: 48 goes back to 0 (IM), 48.5 goes
    // on to 100 (SMS).
    EXPECT_EQ(logic.SliderMoved(48), 0);
    EXPECT_EQ(logic.GetMessageType(), kModeIm);
    MarkupInput long_ = text(std::wstring(400, L'x'));
    // Passing the input lets the switch cut what was typed under the larger IM limit: 400
    // characters become 350.
    EXPECT_EQ(logic.SliderMoved(48.5, &long_), 100);
    EXPECT_EQ(logic.GetMessageType(), kModeSms);
    ASSERT_EQ(long_.pieces.size(), 1u);
    EXPECT_EQ(long_.pieces[0].text.size(), 350u);

    // With 300 characters present and 100 arriving, only 350 - 300 = 50 fit. The edit as a whole
    // is refused and the part that fits is handed back for the caller to append.
    const EditDecision cut = logic.ShouldChangeText(300, std::wstring(100, L'y'));
    EXPECT_FALSE(cut.allow);
    EXPECT_EQ(cut.appendAtEnd, std::wstring(50, L'y'));
    // An empty replacement must pass even at the limit, or a full input could not be shortened.
    EXPECT_TRUE(logic.ShouldChangeText(350, L"").allow);
    EXPECT_FALSE(logic.ShouldChangeText(350, L"z").allow);
    EXPECT_TRUE(logic.ShouldChangeText(349, L"z").allow);
    logic.SetMessageType(kModeIm);
    // The IM limit is 4000 inclusive: 3999 + 1 fits, 4000 + 1 does not.
    EXPECT_TRUE(logic.ShouldChangeText(3999, L"z").allow);
    EXPECT_FALSE(logic.ShouldChangeText(4000, L"z").allow);
}

TEST(ChatSendLogic, SendsMarkupOrPlainTextByMode) {
    Host host;
    host.files[L"/p/abc.png"] = 10;
    ChatSendLogic logic(host, 5, nullptr);
    MarkupInput in = text(L"hi <you>");
    in.pieces.push_back(MarkupPiece::picture(L"/p/abc.png"));
    // This path has no entry in the host's files: its tag still goes into the markup, but the path
    // is left out of the pictures passed to the host.
    in.pieces.push_back(MarkupPiece::picture(L"/p/gone.png"));
    const auto lines = logic.SendMessage(in, L"me");
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].dialog, 33);
    EXPECT_EQ(host.sent[0].contentType, 1);
    EXPECT_EQ(host.sent[0].text,
              L"<Font Face='Helvetica-Bold' Color='16777216' weight = '9' Size='10'><B>hi "
              L"&lt;you&gt;<OBJECT TYPE=\"IMG\" ID=\"abc.png\">[图片]</OBJECT>"
              L"<OBJECT TYPE=\"IMG\" ID=\"gone.png\">[图片]</OBJECT></B></Font>");
    EXPECT_EQ(host.sent[0].pictures, std::vector<std::wstring>{L"/p/abc.png"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, TranscriptLine::NameLine);
    // SendMessage takes the input by reference and empties it once the message is accepted.
    EXPECT_TRUE(in.pieces.empty());

    logic.SetMessageType(kModeSms);
    MarkupInput sms = text(L"plain <b>");
    logic.SendMessage(sms, L"me");
    EXPECT_EQ(host.sent.back().contentType, -1);
    // SMS carries the raw characters: no font wrapper and no escaping of the angle brackets.
    EXPECT_EQ(host.sent.back().text, L"plain <b>");
    // With smsOnly alone the text still leaves through SendIm, as content type 2. It takes
    // numberOnly as well to reach SendSms, as the mobile number test below shows.
    host.contact->smsOnly = true;
    MarkupInput only = text(L"to phone");
    logic.SendMessage(only, L"me");
    EXPECT_EQ(host.sent.back().contentType, 2);
}

TEST(ChatSendLogic, RefusalsAndNameLines) {
    Host host;
    ChatSendLogic logic(host, 5, nullptr);
    MarkupInput empty;
    EXPECT_TRUE(logic.SendMessage(empty, L"me").empty());

    // The helper adds an empty text piece, so there are 22 pieces, but the limit counts emoticons
    // only: 21 is one too many.
    MarkupInput faces = text(L"");
    for (int i = 0; i < 21; ++i) faces.pieces.push_back(MarkupPiece::emoticon(L"s", L"e1", L"/:)"));
    logic.SendMessage(faces, L"me");
    EXPECT_EQ(host.alerts, std::vector<std::wstring>{L"每次发送表情的数量不能超过20个。"});
    EXPECT_TRUE(host.sent.empty());
    // The refusal left the input untouched, so dropping one emoticon leaves exactly 20, which is
    // accepted.
    faces.pieces.pop_back();
    logic.SendMessage(faces, L"me");
    EXPECT_EQ(host.sent.size(), 1u);

    // Within 9 seconds of the last own message no second name line.
    host.now += 9;
    MarkupInput a = text(L"a");
    EXPECT_EQ(logic.SendMessage(a, L"me").size(), 1u);
    host.now += 10;
    // Ten seconds after the previous message the name line is back, giving two lines instead of
    // one.
    MarkupInput b = text(L"b");
    EXPECT_EQ(logic.SendMessage(b, L"me").size(), 2u);

    host.offline = true;
    MarkupInput c = text(L"c");
    const auto lines = logic.SendMessage(c, L"me");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, TranscriptLine::Warning);
    EXPECT_FALSE(c.pieces.empty());  // the input stays
    EXPECT_EQ(logic.replyType(), 2);

    // No dialog: echoed and cleared, nothing sent.
    host.offline = false;
    host.dialog = 0;
    const size_t before = host.sent.size();
    // The input still holds the text kept by the offline refusal, so this call has something to
    // echo and clear.
    logic.SendMessage(c, L"me");
    EXPECT_EQ(host.sent.size(), before);
    EXPECT_TRUE(c.pieces.empty());
    EXPECT_EQ(logic.replyType(), 2);
}

TEST(ChatSendLogic, PictureSizeAndNudges) {
    Host host;
    // The inline limit is 1024 * 1024 = 1048576 bytes inclusive; one byte more leads to the
    // question.
    host.files = {{L"/ok", 1048576}, {L"/big", 1048577}};
    auto session = std::make_shared<ConversationSession>();
    ChatSendLogic logic(host, 5, session);
    std::vector<std::wstring> offered;
    logic.offerAsFile = [&](const std::wstring& p) { offered.push_back(p); };
    EXPECT_TRUE(logic.CheckBeforeUploadImageFile(L"/ok"));
    EXPECT_FALSE(logic.CheckBeforeUploadImageFile(L"/big"));  // never inline
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(offered, std::vector<std::wstring>{L"/big"}) << "confirmed: offered as a file";
    EXPECT_FALSE(logic.CheckBeforeUploadImageFile(L"/missing"));

    EXPECT_EQ(logic.OnNudge()[0].text, L" 您发送了一个窗口闪屏\r\n");
    host.now += 9;
    // Nine seconds after the first nudge is too soon, and the host is not called. Ten seconds
    // later the next one passes, hence two nudges counted.
    EXPECT_EQ(logic.OnNudge()[0].text, L" 您不能频繁地发送窗口闪屏，请稍候再试。\r\n");
    host.now += 10;
    EXPECT_EQ(logic.OnNudge()[0].text, L" 您发送了一个窗口闪屏\r\n");
    EXPECT_EQ(host.nudges, 2);
    host.now += 10;
    host.nudgeResult = -1;
    EXPECT_EQ(logic.OnNudge()[0].text, L" 发送闪屏失败\r\n");
    host.contact->contactType = 5;
    EXPECT_EQ(logic.OnNudge()[0].text, L" 对方的终端不具备闪屏能力\r\n");
    // The contact type is still 5, so this text also shows that being offline is reported ahead of
    // a terminal without nudges. Neither refusal reaches the host, and the count stays at 3 with
    // the failed one included.
    host.contact->online = false;
    EXPECT_EQ(logic.OnNudge()[0].text, L" 您现在不能给对方发送窗口闪屏\r\n");
    EXPECT_EQ(host.nudges, 3);

    const ShakeAnimation shake = NudgeShake(400);
    EXPECT_EQ(shake.xOffsets, (std::vector<double>{-20, 20}));
    EXPECT_DOUBLE_EQ(shake.seconds, 0.05);
    EXPECT_EQ(shake.repeats, 6);
}

TEST(ChatReceiveLogic, NameLinesNoticesAndQuota) {
    Host host;
    ChatSendLogic logic(host, 5, nullptr);
    std::wstring plain;
    // Content type 1 is parsed as markup: the plain text loses the tags but keeps the words inside
    // the OBJECT element.
    auto lines = logic.OnMessageReceived(
        L"<Font Face='A'><B>hi<OBJECT TYPE=\"IMG\" ID=\"x.png\">[图片]</OBJECT></B></Font>", 1,
        L"Bob", &plain);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, TranscriptLine::NameLine);
    EXPECT_EQ(plain, L"hi[图片]");
    host.now += 9;
    EXPECT_EQ(logic.OnMessageReceived(L"a", 0, L"Bob").size(), 1u);  // continues
    host.now += 10;
    EXPECT_EQ(logic.OnMessageReceived(L"a<b", 0, L"Bob", &plain).size(), 2u);
    EXPECT_EQ(plain, L"a<b");  // plain bodies are text, never markup
    // After an own message the next received one gets a name line again.
    MarkupInput in = text(L"mine");
    logic.SendMessage(in, L"me");
    // The clock has not moved since Bob's last message, so the change of sender alone brings the
    // name line.
    EXPECT_EQ(logic.OnMessageReceived(L"b", 0, L"Bob").size(), 2u);

    struct {
        int kind;
        const wchar_t* text;
    } failures[] = {
        {2, L" 消息 “x<y” 发送失败：您今天发送的短信数量超过了限额。\r\n"},
        {3, L" 消息 “x<y” 发送失败：您这个月发送短信的数量超出了限额。\r\n"},
        {0, L" 由于网络原因，消息 “x<y” 可能未成功到达。\r\n"},
        {5, L" 由于网络原因，消息 “x<y” 可能未成功到达。\r\n"},
    };
    // Kinds 2 and 3 name the daily and monthly quota; 0 and 5 share the network text. The failed
    // body comes back as markup, and the notice quotes it with tags removed and entities decoded,
    // so x&lt;y reads x<y.
    for (const auto& f : failures) {
        const auto notice = logic.SendMessageFailed(L"<Font>x&lt;y</Font>", f.kind);
        ASSERT_EQ(notice.size(), 1u);
        EXPECT_EQ(notice[0].text, f.text) << f.kind;
        EXPECT_EQ(logic.replyType(), 2);
    }
    EXPECT_TRUE(logic.SendMessageFailed(L"", 0).empty());
    EXPECT_EQ(logic.OnNudgeReceived(L"Bob")[0].text, L" Bob给您发送了一个窗口闪屏\r\n");

    logic.SetMessageType(kModeSms);
    EXPECT_TRUE(logic.OnSendlimitedSms({10, 100, 1, 97}, true).empty());
    EXPECT_EQ(logic.GetMessageType(), kModeSms);
    // The same counters with false give a line: 100 - 97 = 3 left this month, fewer than the 10 -
    // 1 = 9 left today.
    EXPECT_EQ(logic.OnSendlimitedSms({10, 100, 1, 97}, false)[0].text,
              L"您还可发送3条免费短信。\r\n");
    host.sms.sentThisMonth = 100;  // the core's counters now say the month is used up
    // With nothing left there is no line about remaining messages; the mode drops from SMS to IM
    // instead.
    EXPECT_TRUE(logic.OnSendlimitedSms({10, 100, 1, 100}, false).empty());
    EXPECT_EQ(logic.GetMessageType(), kModeIm);
}

// A contact that is a mobile number is written to by SMS: the mode is SMS whatever the caller
// asked, and the text leaves through the SMS call, not as a message to an account.
TEST(ChatSendLogic, AMobileNumberContactIsWrittenToBySms) {
    Host host;
    host.contact->numberOnly = true;
    host.contact->smsOnly = true;
    host.contact->online = false;
    // For an ordinary contact this value alone refuses SMS, as the refusals table shows; a
    // number-only contact is exempt.
    host.contact->carrierCategory = 0;  // nothing is known of its operator
    ChatSendLogic logic(host, 5, nullptr);
    logic.setChatStatus(-1);
    logic.SetMessageType(kModeIm);
    EXPECT_EQ(logic.GetMessageType(), kModeSms);
    EXPECT_EQ(logic.LengthLimit(), 350);
    MarkupInput in = text(L"hello number");
    logic.SendMessage(in, L"Me");
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].contentType, -1) << "sent as SMS";
    EXPECT_EQ(host.sent[0].text, L"hello number");
    // Out of SMS: the mode falls back and nothing pretends to be an SMS.
    host.sms = {10, 100, 10, 0};
    // The exemption does not cover the quotas: 10 of 10 sent today refuses SMS even for a bare
    // number.
    logic.SetMessageType(kModeSms);
    EXPECT_EQ(logic.GetMessageType(), kModeIm);
    EXPECT_FALSE(logic.switchEnabled());
}
