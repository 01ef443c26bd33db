// The sending side of a one-to-one chat window without its widgets: the two message modes and
// their switch, the input's length limit, the send down to the client interface, the picture
// size check and nudges. The window feeds it the input's content and shows what it answers.
//
// Contract: main thread only. The client interface, the models, alerts and the clock are
// reached through IChatSendHost, so every rule can be driven without a display. Nothing here
// blocks or shows anything by itself; transcript lines come back through the host.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/ChatViews/ImMessageMarkup.h"

class ConversationSession;

namespace chatwnd {

constexpr int kModeSms = 0;
constexpr int kModeIm = 1;
constexpr int kImLimit = 4000;
constexpr int kSmsLimit = 350;
constexpr int kMaxEmoticons = 20;
constexpr uint64_t kMaxInlinePicture = 1048576;
constexpr int kNameLineGapSeconds = 9;

struct ContactRecord {
    int carrierCategory = 1;
    int carrierStatus = 0;
    bool receiveSms = true;
    bool smsOnly = false;     // reachable by SMS only
    bool numberOnly = false;  // a mobile number without an account: SMS is all it takes
    bool online = true;
    bool blocked = false;
    bool removed = false;
    int contactType = 0;  // 5 robot
    int clientType = 0;   // 6 the web client, 1 the mobile client
};

struct SmsCounters {
    int dailyLimit = 0, monthlyLimit = 0, sentToday = 0, sentThisMonth = 0;
};

class IChatSendHost {
public:
    virtual ~IChatSendHost() = default;
    virtual std::optional<ContactRecord> Contact(int contact) = 0;
    virtual SmsCounters UserSms() = 0;
    virtual bool UserOffline() = 0;
    // The conversation's current dialog, made sure of first; 0 when there is none.
    virtual int CurrentDialog() = 0;
    virtual int SendIm(int dialog, const std::wstring& text, int contentType, int receiver,
                       const std::vector<std::wstring>& pictures) = 0;
    virtual int SendSms(int dialog, const std::wstring& text) = 0;
    virtual int SendNudge(int dialog) = 0;
    // A modal question with confirm and cancel; true when confirmed.
    virtual bool Confirm(const std::wstring& text) = 0;
    virtual void Alert(const std::wstring& text) = 0;
    virtual std::optional<uint64_t> FileSize(const std::wstring& path) = 0;
    virtual std::time_t Now() = 0;
};

// One line the window appends to the received-message view.
struct TranscriptLine {
    enum Kind { NameLine, Echo, Warning, Nudge, Received, Notice } kind;
    TranscriptLine(Kind k, std::wstring t = {}) : kind(k), text(std::move(t)) {}
    std::wstring text;
    // A warning that quotes: text[quoteAt, quoteAt + quoteLength) stands for `quoted`, the
    // failed message's markup, or for a file notice its plain text, which the view shows cut
    // short.
    size_t quoteAt = 0, quoteLength = 0;
    std::wstring quoted;
    bool fileNotice = false;
};

// The outcome of an edit of the input under the length limit.
struct EditDecision {
    bool allow = false;
    std::wstring appendAtEnd;  // appended in place of a refused, too long replacement
};

class ChatSendLogic {
public:
    ChatSendLogic(IChatSendHost& host, int contact, std::shared_ptr<ConversationSession> session)
        : m_host(host), m_contact(contact), m_session(std::move(session)) {}

    static const char* GetMessageTypeName(int mode);
    int GetMessageType() const { return m_mode; }
    int LengthLimit() const { return m_mode == kModeSms ? kSmsLimit : kImLimit; }

    bool IsRemoteUserReceiveSMSAvailable();
    bool IsSendSmsAvailable();
    bool isMessageEnabled();
    // Sets the mode (falling back to 1 when SMS is not available); the input is cut to 350
    // plain characters when it changes from 1 to 0 with more.
    void SetMessageType(int mode, chatmarkup::MarkupInput* input = nullptr);
    bool switchEnabled() const { return m_switchEnabled; }
    // Slider value above 48 means SMS; answers the value it snaps to.
    int SliderMoved(double value, chatmarkup::MarkupInput* input = nullptr);

    EditDecision ShouldChangeText(int currentCount, const std::wstring& replacement) const;

    // Echoes and sends the input; answers the lines for the transcript. The input is cleared
    // when it was sent (also when there was no dialog to send it on).
    std::vector<TranscriptLine> SendMessage(chatmarkup::MarkupInput& input,
                                            const std::wstring& ownName);
    int replyType() const { return m_replyType; }
    bool CheckBeforeUploadImageFile(const std::wstring& path);
    std::vector<TranscriptLine> OnNudge();

    // The receiving side shares the reply type and the time of the last message shown.
    // A received body (markup, or plain text for content type 0) and its plain text; a caller
    // that has read the markup already passes it, so the body is read once.
    std::vector<TranscriptLine> OnMessageReceived(
        const std::wstring& body, int contentType, const std::wstring& peerName,
        std::wstring* plainText = nullptr, const chatmarkup::ReceivedMessage* read = nullptr);
    // The notice of a failed send of `body` with the core's failure kind (6: a file notice).
    std::vector<TranscriptLine> SendMessageFailed(const std::wstring& body, int kind);
    std::vector<TranscriptLine> OnNudgeReceived(const std::wstring& peerName);
    // After an SMS went out: switches to instant messages at the monthly limit, else tells
    // how many free ones are left. Nothing for an ordinary operator subscriber.
    std::vector<TranscriptLine> OnSendlimitedSms(const SmsCounters& counters,
                                                 bool ordinarySubscriber);

    // A confirmed picture over the inline limit goes here to be offered as a file transfer.
    std::function<void(const std::wstring& path)> offerAsFile;
    // The next received message arrived at `t` (a message that waited for its window).
    void setReceivedAt(std::time_t t) { m_receivedAt = t; }
    void setStranger(bool stranger) { m_stranger = stranger; }
    void setChatStatus(int status) { m_chatStatus = status; }
    int sentCount() const { return m_sent; }

private:
    int doSendMessage(chatmarkup::MarkupInput& input);

    IChatSendHost& m_host;
    int m_contact;
    std::shared_ptr<ConversationSession> m_session;
    int m_mode = kModeIm;
    bool m_switchEnabled = false;
    bool m_stranger = false;
    int m_chatStatus = 1;
    int m_replyType = 0;
    bool m_anyShown = false;
    std::time_t m_lastTime = 0;
    int m_sent = 0;
    std::time_t m_receivedAt = 0;
};

// The shake of a nudge: the frame's x offsets of one key-frame cycle, its duration and repeats.
struct ShakeAnimation {
    std::vector<double> xOffsets;
    double seconds = 0.05;
    int repeats = 6;
};
ShakeAnimation NudgeShake(double windowWidth);

}  // namespace chatwnd
