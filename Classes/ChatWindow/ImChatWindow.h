// The one-to-one chat window on Qt Widgets: the received-message view above, the input below,
// the send and nudge buttons. The rules live in ChatSendLogic; this class turns the input into
// a MarkupInput and the rules' lines into text of the received-message view.
//
// Contract: main thread only; made and owned by the conversation controller through its window
// factory. A window made for a received message stays hidden until Show(). The received view
// draws a peer's markup only through ReadMarkup's runs: it never takes markup as HTML, never
// follows a link and loads no resource except pictures read from the user's picture folder.
#pragma once

#include <QPointer>
#include <QTextBrowser>
#include <QTextEdit>
#include <QWidget>
#include <memory>

#include "Classes/ChatWindow/ImChatSendLogic.h"
#include "Classes/Controller/CConversationController.h"

namespace chatwnd {

class ImReceivedView : public QTextBrowser {
public:
    explicit ImReceivedView(QWidget* parent = nullptr);
    void setPictureFolder(const QString& folder) { m_pictures = folder; }
    // Appends a received or echoed body (markup, or text for content type 0) as inert runs;
    // `read` is the body's markup when the caller has read it already.
    void appendBody(const std::wstring& body, int contentType,
                    const chatmarkup::ReceivedMessage* read = nullptr);
    void appendLine(const QString& text, const QColor& color);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_pictures;
};

// The client interface for the window's contact, over the current agent.
class QzChatSendHost : public IChatSendHost {
public:
    explicit QzChatSendHost(ImChatWndController& window) : m_window(window) {}
    std::optional<ContactRecord> Contact(int contact) override;
    SmsCounters UserSms() override { return {}; }
    bool UserOffline() override;
    int CurrentDialog() override;
    int SendIm(int dialog, const std::wstring& text, int contentType, int receiver,
               const std::vector<std::wstring>& pictures) override;
    int SendSms(int dialog, const std::wstring& text) override;
    int SendNudge(int dialog) override;
    bool Confirm(const std::wstring& text) override;
    void Alert(const std::wstring& text) override;
    std::optional<uint64_t> FileSize(const std::wstring& path) override;
    std::time_t Now() override { return std::time(nullptr); }

private:
    ImChatWndController& m_window;
};

class ImChatWindow : public ImChatWndController {
public:
    // host: nullptr for the client interface.
    explicit ImChatWindow(std::unique_ptr<IChatSendHost> host = nullptr);
    ~ImChatWindow() override;

    void InitConversation(int contact, int block) override;
    void SetMessageType(int type) override { m_logic->SetMessageType(type); }
    void Show() override;
    void Close() override;
    bool isVisible() const override;
    bool OnMessageReceived(const _QzMessageReceivedArgs& args) override;
    void OnMessageSendFailed(const _QzMessageSendFailedArgs& args) override;
    void OnNudgeReceived(const _QzNudgeReceivedArgs& args) override;

    // The send button and the Return key.
    void OnSendMsg();
    void OnNudge();
    chatmarkup::MarkupInput inputContent() const;

    QWidget* window() { return m_widget.get(); }
    ImReceivedView* receivedView() { return m_received; }
    QTextEdit* inputView() { return m_input; }
    ChatSendLogic& logic() { return *m_logic; }
    std::wstring lastReceivedPlainText() const { return m_lastPlain; }
    int shakes() const { return m_shakes; }

private:
    void show(const std::vector<TranscriptLine>& lines);
    QString peerName() const;
    void shake();

    std::unique_ptr<IChatSendHost> m_host;
    std::unique_ptr<ChatSendLogic> m_logic;
    std::unique_ptr<QWidget> m_widget;
    ImReceivedView* m_received = nullptr;
    QTextEdit* m_input = nullptr;
    std::wstring m_lastPlain;
    int m_shakes = 0;
};

// Makes the conversation controller create these windows.
void InstallChatWindowFactory();

}  // namespace chatwnd
