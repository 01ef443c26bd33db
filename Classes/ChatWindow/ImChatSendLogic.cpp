/*
 * Decides what a one-to-one chat does with input, received messages, nudges and failures, and
 * answers with transcript lines for the window to show. SendMessage checks and echoes the input,
 * then hands it to doSendMessage, which picks the host call from the mode that SetMessageType
 * settled. Sending and receiving share m_replyType (0 after a received message, 1 after an own
 * one, 2 after a notice or failure), m_lastTime and m_anyShown, which together decide whether the
 * next message needs a name line.
 */
#include "Classes/ChatWindow/ImChatSendLogic.h"

#include <algorithm>
#include <utility>

#include "Classes/Controller/CConversationController.h"

namespace chatwnd {

namespace {

// Text counts by wchar_t unit and any other piece counts as one, so "hello" plus a picture is 6.
int countOf(const chatmarkup::MarkupInput& in) {
    int n = 0;
    for (const auto& p : in.pieces)
        n += p.kind == chatmarkup::MarkupPiece::Text ? static_cast<int>(p.text.size()) : 1;
    return n;
}

int emoticonsOf(const chatmarkup::MarkupInput& in) {
    return static_cast<int>(std::count_if(in.pieces.begin(), in.pieces.end(), [](const auto& p) {
        return p.kind == chatmarkup::MarkupPiece::Attachment && p.emoticonKind >= 0;
    }));
}

// Leaves the input unchanged. A picture used twice is listed once, at its first position, and a
// file whose size the host cannot tell is left out.
std::vector<std::wstring> takePictures(chatmarkup::MarkupInput& in, IChatSendHost& host) {
    std::vector<std::wstring> out;
    for (const auto& p : in.pieces)
        if (p.kind == chatmarkup::MarkupPiece::Attachment && p.emoticonKind < 0 &&
            !p.fileName.empty() && host.FileSize(p.fileName) &&
            std::find(out.begin(), out.end(), p.fileName) == out.end())
            out.push_back(p.fileName);
    return out;
}

}  // namespace

const char* ChatSendLogic::GetMessageTypeName(int mode) {
    return mode == kModeIm ? "ims" : mode == kModeSms ? "sms" : nullptr;
}

// An unknown contact counts as reachable. The number-only test comes before the carrier fields, so
// these are not consulted for a bare number.
bool ChatSendLogic::IsRemoteUserReceiveSMSAvailable() {
    const auto c = m_host.Contact(m_contact);
    if (!c) return true;
    if (c->numberOnly) return true;
    return c->carrierCategory != 0 && c->carrierStatus == 0 && c->receiveSms;
}

// Both comparisons are strict: with a daily limit of 10, the tenth message already sent makes this
// false, and a limit of 0 never allows SMS.
bool ChatSendLogic::IsSendSmsAvailable() {
    const SmsCounters s = m_host.UserSms();
    return s.sentThisMonth < s.monthlyLimit && s.sentToday < s.dailyLimit;
}

bool ChatSendLogic::isMessageEnabled() {
    return !m_stranger && m_chatStatus != 0 && IsRemoteUserReceiveSMSAvailable() &&
           IsSendSmsAvailable();
}

void ChatSendLogic::SetMessageType(int mode, chatmarkup::MarkupInput* input) {
    m_switchEnabled = isMessageEnabled();
    // A bare mobile number can take nothing but SMS.
    const auto c = m_host.Contact(m_contact);
    if (c && c->numberOnly) mode = kModeSms;
    // The fallback is applied last, so it wins over both the requested mode and the SMS mode set
    // for a bare number.
    const int next = m_switchEnabled ? mode : kModeIm;
    // The count includes objects: 340 characters and 20 pictures make 360, so the pictures go and
    // all 340 characters stay. At exactly 350 the input is left as it is, objects included.
    if (m_mode == kModeIm && next == kModeSms && input && countOf(*input) > kSmsLimit) {
        // Only the plain characters survive the cut: styles and objects are dropped.
        std::wstring plain;
        for (const auto& p : input->pieces)
            if (p.kind == chatmarkup::MarkupPiece::Text) plain += p.text;
        plain.resize(std::min<size_t>(plain.size(), kSmsLimit));
        input->pieces = {chatmarkup::MarkupPiece::text_(plain)};
    }
    m_mode = next;
}

int ChatSendLogic::SliderMoved(double value, chatmarkup::MarkupInput* input) {
    const int wanted = value > 48 ? kModeSms : kModeIm;
    if (wanted != m_mode) SetMessageType(wanted, input);
    // Answers from the mode actually reached, not the one wanted: a slider at 60 snaps back to 0
    // when SMS is unavailable.
    return m_mode == kModeSms ? 100 : 0;
}

EditDecision ChatSendLogic::ShouldChangeText(int n, const std::wstring& replacement) const {
    const int limit = LengthLimit();
    // Deleting must work even when the input is already at or over the limit, so this test comes
    // first.
    if (replacement.empty()) return {true, {}};
    if (n >= limit) return {false, {}};
    if (n + static_cast<int>(replacement.size()) <= limit) return {true, {}};
    // With limit 350, 345 present and 10 pasted, the edit is refused and the first 5 characters
    // are handed back. The test for n >= limit above keeps this difference positive before the
    // cast.
    return {false, replacement.substr(0, static_cast<size_t>(limit - n))};
}

std::vector<TranscriptLine> ChatSendLogic::SendMessage(chatmarkup::MarkupInput& input,
                                                       const std::wstring& ownName) {
    std::vector<TranscriptLine> lines;
    if (m_host.UserOffline()) {
        lines.push_back(
            {TranscriptLine::Warning, L" 您已处于脱机状态，无法发送消息，请上线后再次尝试。\r\n"});
        m_replyType = 2;
        return lines;
    }
    if (countOf(input) == 0) return lines;
    if (emoticonsOf(input) > kMaxEmoticons) {
        m_host.Alert(L"每次发送表情的数量不能超过20个。");
        return lines;
    }
    const std::time_t now = m_host.Now();
    // A name line is left out only when the last entry was an own message at most 9 seconds old; a
    // gap of 10 brings it back.
    if (!m_anyShown || m_replyType != 1 || now - m_lastTime > kNameLineGapSeconds)
        lines.push_back({TranscriptLine::NameLine, ownName});
    m_lastTime = now;
    m_anyShown = true;
    lines.push_back({TranscriptLine::Echo, chatmarkup::GetPlainText(input) + L"\r\n"});
    // Set before the send, because doSendMessage changes it to 2 when there is no dialog. The
    // pieces are cleared only afterwards, since the send still reads them.
    m_replyType = 1;
    doSendMessage(input);
    input.pieces.clear();
    return lines;
}

int ChatSendLogic::doSendMessage(chatmarkup::MarkupInput& input) {
    const int dialog = m_host.CurrentDialog();
    if (dialog == 0) {
        m_replyType = 2;
        return -1;
    }
    // Counts attempts that had a dialog, whatever the host answers.
    ++m_sent;
    if (m_mode == kModeIm) {
        std::vector<std::wstring> filters = {L"font", L"b", L"i", L"u", L"s", L"weight"};
        const std::wstring markup = chatmarkup::GetHtml(input, filters);
        return m_host.SendIm(dialog, markup, 1, m_contact, takePictures(input, m_host));
    }
    if (m_mode == kModeSms) {
        const std::wstring plain = chatmarkup::GetPlainText(input);
        const auto c = m_host.Contact(m_contact);
        // An account reachable by SMS only gets the text as a message it reads as SMS; a bare
        // mobile number has no account to hold one and gets the SMS itself.
        if (c && c->smsOnly && !c->numberOnly)
            return m_host.SendIm(dialog, plain, 2, m_contact, takePictures(input, m_host));
        return m_host.SendSms(dialog, plain);
    }
    return -1;
}

// True means the picture may go inline, which includes one of exactly 1048576 bytes. An unknown
// size gives false without asking the user.
bool ChatSendLogic::CheckBeforeUploadImageFile(const std::wstring& path) {
    const auto size = m_host.FileSize(path);
    if (!size) return false;
    if (*size <= kMaxInlinePicture) return true;
    // Never inline: confirmed, it goes as a file transfer instead.
    if (m_host.Confirm(L"图片文件过大，将以文件传输方式发送。") && offerAsFile) offerAsFile(path);
    return false;
}

std::vector<TranscriptLine> ChatSendLogic::OnNudge() {
    // Set before any check, so even a refused nudge makes the next message start with a name line.
    m_replyType = 2;
    const auto c = m_host.Contact(m_contact);
    if (!c || !c->online || m_stranger || c->blocked || c->removed)
        return {{TranscriptLine::Nudge, L" 您现在不能给对方发送窗口闪屏\r\n"}};
    if (c->contactType == 5) return {{TranscriptLine::Nudge, L" 对方的终端不具备闪屏能力\r\n"}};
    // The session is asked only once the contact checks have passed; without a session there is no
    // frequency limit.
    if (m_session && !m_session->IsAllowSendSplash(m_host.Now()))
        return {{TranscriptLine::Nudge, L" 您不能频繁地发送窗口闪屏，请稍候再试。\r\n"}};
    const int dialog = m_host.CurrentDialog();
    if (dialog != 0 && m_host.SendNudge(dialog) == 0)
        return {{TranscriptLine::Nudge, L" 您发送了一个窗口闪屏\r\n"}};
    return {{TranscriptLine::Nudge, L" 发送闪屏失败\r\n"}};
}

std::vector<TranscriptLine> ChatSendLogic::OnMessageReceived(
    const std::wstring& body, int contentType, const std::wstring& peerName,
    std::wstring* plainText, const chatmarkup::ReceivedMessage* read) {
    std::vector<TranscriptLine> lines;
    // A time given through setReceivedAt serves one message only: the exchange resets it to 0, and
    // later messages use the clock again.
    const std::time_t now = m_receivedAt != 0 ? std::exchange(m_receivedAt, 0) : m_host.Now();
    const bool continues =
        m_anyShown && now - m_lastTime <= kNameLineGapSeconds && m_replyType == 0;
    if (!continues) lines.push_back({TranscriptLine::NameLine, peerName});
    // Plain-text bodies never go through the markup reader: a '<' in them is text.
    const std::wstring shown =
        contentType == 0
            ? body
            : chatmarkup::RunsText(read ? read->runs : chatmarkup::ReadMarkup(body).runs);
    // The line carries the body as received, markup included; the readable text goes out only
    // through plainText.
    lines.push_back({TranscriptLine::Received, body});
    if (plainText) *plainText = shown;
    m_lastTime = now;
    m_replyType = 0;
    m_anyShown = true;
    return lines;
}

std::vector<TranscriptLine> ChatSendLogic::SendMessageFailed(const std::wstring& body, int kind) {
    if (body.empty()) return {};
    m_replyType = 2;
    m_anyShown = true;
    const std::wstring text = chatmarkup::RunsText(chatmarkup::ReadMarkup(body).runs);
    // Records where the quoted text sits so the view can find it: for kind 2 the lead-in is 5
    // characters, so a message "abc" gets quoteAt 5 and quoteLength 3, while quoted keeps the
    // original markup.
    const auto quoting = [&](const std::wstring& before, const std::wstring& after) {
        TranscriptLine l{TranscriptLine::Warning, before + text + after};
        l.quoteAt = before.size();
        l.quoteLength = text.size();
        l.quoted = body;
        return std::vector<TranscriptLine>{l};
    };
    switch (kind) {
        case 2:
            return quoting(L" 消息 “", L"” 发送失败：您今天发送的短信数量超过了限额。\r\n");
        case 3:
            return quoting(L" 消息 “", L"” 发送失败：您这个月发送短信的数量超出了限额。\r\n");
        case 6: {
            TranscriptLine l{TranscriptLine::Warning, L" " + body + L"\r\n"};
            // Skips the leading space. The body is quoted as it is here, without passing through
            // the markup reader.
            l.quoteAt = 1;
            l.quoteLength = body.size();
            l.quoted = body;
            l.fileNotice = true;
            return {l};
        }
        default:
            return quoting(L" 由于网络原因，消息 “", L"” 可能未成功到达。\r\n");
    }
}

// Leaves m_replyType and m_lastTime alone, so a nudge between two quick messages from the peer
// does not bring a new name line.
std::vector<TranscriptLine> ChatSendLogic::OnNudgeReceived(const std::wstring& peerName) {
    m_anyShown = true;
    return {{TranscriptLine::Nudge, L" " + peerName + L"给您发送了一个窗口闪屏\r\n"}};
}

std::vector<TranscriptLine> ChatSendLogic::OnSendlimitedSms(const SmsCounters& c,
                                                            bool ordinarySubscriber) {
    if (ordinarySubscriber) return {};
    m_replyType = 2;
    if (c.monthlyLimit == c.sentThisMonth) {
        SetMessageType(kModeIm);
        return {};
    }
    // Clamped because the count may already be past the limit: 100 allowed and 97 sent leaves 3,
    // while 102 sent gives 0 rather than -2.
    const int left = std::max(0, c.monthlyLimit - c.sentThisMonth);
    m_anyShown = true;
    return {{TranscriptLine::Notice, L"您还可发送" + std::to_wstring(left) + L"条免费短信。\r\n"}};
}

ShakeAnimation NudgeShake(double windowWidth) {
    ShakeAnimation a;
    // The swing scales with the window: a width of 400 gives offsets of -20 and 20.
    a.xOffsets = {-0.05 * windowWidth, 0.05 * windowWidth};
    return a;
}

}  // namespace chatwnd
