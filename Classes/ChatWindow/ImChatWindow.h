// The one-to-one chat window on Qt Widgets: the header (portrait, state icon, name, mood
// phrase), the received-message view above a splitter, the toolbar with the message-mode
// switch, the input view and the send button. The rules live in ChatSendLogic; this class
// turns the input into a MarkupInput and the rules' lines into text of the received view.
//
// Contract: main thread only; made and owned by the conversation controller through its window
// factory. A window made for a received message stays hidden until Show(). A peer's text and
// pictures are shown only through the received view (ImReceivedView.h), which never takes
// markup as HTML; its picture folders are the user's own and the contact's.
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "Classes/ChatViews/ImReceivedView.h"
#include "Classes/ChatViews/ImSendRichEditView.h"
#include "Classes/ChatWindow/ImChatSendLogic.h"
#include "Classes/Controller/CConversationController.h"

class ImAudioPlayer;
class ImCollectWndController;

namespace chatwnd {

class FileListDrawer;
class FileListTableDelegate;

// The client interface for the window's contact, over the current agent.
class QzChatSendHost : public IChatSendHost {
public:
    explicit QzChatSendHost(ImChatWndController& window) : m_window(window) {}
    std::optional<ContactRecord> Contact(int contact) override;
    SmsCounters UserSms() override;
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
    void SetMessageType(int type) override;
    void Show() override;
    void Close() override;
    void UpdateFocus() override;
    bool isVisible() const override;
    bool OnMessageReceived(const _QzMessageReceivedArgs& args) override;
    bool OnWaitingMessageReceived(const _QzMessageReceivedArgs& args, std::time_t at) override;
    void OnWaitingMessagesDropped(int count) override;
    void OnMessageSendFailed(const _QzMessageSendFailedArgs& args) override;
    void OnNudgeReceived(const _QzNudgeReceivedArgs& args) override;
    void OnSendlimitedSms(const _QzSmsChangeArgs& args) override;
    void OnBlacklistModified(const _QzBlacklistModifiedArgs& args) override;
    void OnContactModified(const _QzContactModifiedArgs& args) override;
    bool OnContactsInfoChanged(const _QzContactsChangedArgs& args) override;
    void OnLogonStatusChanged(int status) override;
    void OnDirectImageFinish(const QString& path, const QString& id) override;
    // The core holds the first message to a stranger: the picture check asks for the code.
    void messageSendNeedValid() override;
    void DoValidate();
    // The picture window closed: with a code, the core is given it and sends what it held.
    void OnIdentifyCodeWindowClose(const QString& pictureId, const QString& code);
    // The stranger check's call to the core (replaceable in tests): 0 when it went.
    std::function<int(int dialog, const QString& pictureId, const QString& code)> validate;
    // The flip into the contact's profile (1) or back (2) ended.
    void flipAnimationDidEnd(int direction) override;
    // Hides the window for a flip, closing the drawer; Show opens it again.
    void OrderOut();
    bool isFliped() const { return m_isFliped; }
    int drawerStateWhenFlipped() const { return m_isDrawerShowed; }
    // The user's own name as the window writes it.
    QString getLocalName() const;

    // ---- files and folders (ImChatWndDrawer.cpp) ----
    void AppendNewFile(const TTransferReport& r) override;
    void OnUpFileList() override;
    void ClearTransferList() override;
    void OnTransferProcess(const TTransferReport& r) override;
    void OnReceiveFile(const TTransferReport& r) override;
    void OnCancelTransfer(const TTransferReport& r, int reason, bool fromPeer) override;
    // The checks before files may be sent; on success the drawer opens. A refusal is written
    // as a file notice and nothing is offered.
    bool StartTransfer();
    // The file button and the drawer's "发送文件": the checks, then the open panel's choice.
    void StartTransferChosen();
    // A file or folder dropped on the input view.
    void DraggedStartTransfer(const QString& path);
    // A file notice in the received view (nothing for an empty text).
    void DisplayTransferInfo(const QString& text);
    // The drawer's "清除完成".
    void ClearFinished();
    // The open panel (files, and folders through its own choice) and the core's offer of one
    // path to the dialog (-1: that path is being sent there already); replaceable in tests.
    std::function<QStringList()> chooseFiles;
    std::function<int(int dialog, const QString& path)> offerFile;
    FileListTableDelegate* fileList() { return m_fileList.get(); }
    FileListDrawer* drawer() { return m_drawer; }

    // The send button and the Return key.
    void OnSendMsg();
    void OnNudge();
    // The picture button's work once a file is chosen; false when it was refused.
    bool insertPictureFile(const QString& path);
    void takeScreenshot();
    // The emoticon button: the picker opens next to it; its choice goes into the input.
    void facebtn_click();
    void OnEmoticonSelected(const QVariant& object);
    ImCollectWndController* facePicker() { return m_faceWindowController.get(); }
    // A screenshot or pasted picture data: saved into the picture folder, checked, inserted.
    bool insertPictureImage(const QImage& image, const QString& kind);
    chatmarkup::MarkupInput inputContent() const;
    // Header and controls from the contact's record, the blacklist and the own presence.
    void InitRemoteInfo();
    int chatStatus() const { return m_nChatStatus; }
    // A chat with a chat friend who is not a buddy; the window serves two-person chats only.
    bool IsStrangerConv();
    bool IsMultiConversation() const { return false; }
    // The close question asks while transfers run; the file list reports how many do.
    void setUnfinishedTransferCount(std::function<int()> count) { m_unfinished = std::move(count); }
    // What the user's close does: false when the window stays open.
    bool windowShouldClose();

    QWidget* window() override { return m_widget.get(); }
    ImReceivedView* receivedView() { return m_received; }
    ImSendRichEditView* inputView() { return m_input; }
    ImFontPanel* fontPanel() { return m_fontPanel; }
    QToolButton* toolButton(const char* name) const;
    QSplitter* splitView() { return m_split; }
    QSlider* messageSwitch() { return m_slider; }
    QLabel* nameLabel() { return m_nameLabel; }
    QLabel* moodLabel() { return m_moodLabel; }
    QLabel* stateImage() { return m_stateImage; }
    ChatSendLogic& logic() { return *m_logic; }
    ImAudioPlayer* audioPlayer() { return m_audio.get(); }
    std::wstring lastReceivedPlainText() const override { return m_lastPlain; }
    int shakes() const { return m_shakes; }

private:
    void buildHeader(QWidget* header);
    void buildToolbar(QWidget* bar);
    void show(const std::vector<TranscriptLine>& lines, bool self = false);
    QString peerName() const;
    void shake();
    void UpdateUI(bool blockChanged, bool statusChanged);
    void updateSwitch();
    void redrawPortrait();
    void playSound(bool nudge);
    void buildDrawer(QWidget* frame);
    // The drawer button's pictures follow the drawer's state.
    void updateDrawerButton();
    // A picture over the inline limit, confirmed: offered as a file transfer instead.
    void offerPictureAsFile(const QString& path);
    void wireLogic();
    // Offers one path after its own checks; false when nothing was offered.
    bool offer(const QString& given, const QString& duplicateText);
    // Why files may not go to the contact now; empty when they may, null without a record.
    QString fileRefusal();

    std::unique_ptr<IChatSendHost> m_host;
    std::unique_ptr<ChatSendLogic> m_logic;
    std::unique_ptr<QWidget> m_widget;
    std::unique_ptr<ImAudioPlayer> m_audio;
    ImReceivedView* m_received = nullptr;
    ImSendRichEditView* m_input = nullptr;
    ImFontPanel* m_fontPanel = nullptr;
    std::unique_ptr<ImCollectWndController> m_faceWindowController;
    QSplitter* m_split = nullptr;
    QToolButton* m_portrait = nullptr;
    uint64_t m_portraitWatch = 0;  // the portrait controller's subscription for the contact
    QToolButton* m_drawerBtn = nullptr;
    QLabel* m_stateImage = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_moodLabel = nullptr;
    QSlider* m_slider = nullptr;
    QToolButton* m_pcBtn = nullptr;
    QToolButton* m_phoneBtn = nullptr;
    std::function<int()> m_unfinished;
    std::unique_ptr<FileListTableDelegate> m_fileList;
    FileListDrawer* m_drawer = nullptr;
    std::vector<TTransferReport> m_fileListRecoder;
    std::wstring m_lastPlain;
    QString m_userId;
    int m_oldBlockHandle = 0;
    int m_nChatStatus = -2;
    int m_oldChatStatus = 0;
    bool m_bDelFromMainList = false;
    int m_shakes = 0;
    // The running shake and where the window stood before it, so a second nudge during the
    // first starts from there and the window never drifts.
    QPointer<QPropertyAnimation> m_shake;
    QPoint m_shakeOrigin;
    bool m_isFliped = false;
    int m_isDrawerShowed = 0;  // the drawer's state when the window flipped away: 0 or 2
    QDateTime m_lineTime;      // a waiting message's arrival, for its name line
};

// The plain text of a received body as the window shows it (what a waiting message's entry
// in the message center shows before the window exists).
std::wstring ReceivedPlainText(const std::wstring& body, int contentType);

// Makes the conversation controller create these windows.
void InstallChatWindowFactory();

}  // namespace chatwnd
