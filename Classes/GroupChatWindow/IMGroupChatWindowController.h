// One personal group's chat window: the header with the group's portrait, name, one-line
// bulletin (its tip the whole bulletin) and member count, the member list in a drawer that
// slides out of the window's right edge, the received-message view, the toolbar with the font
// and emoticon buttons and the input view, where Return sends.
//
// Contract: main thread only; made and owned by IMGroupChatController, which learns of the
// window's closing through onWillClose. A window made for a received message or a send
// failure stays hidden until the controller shows it. Everything the service sent (names,
// bulletins, messages) is shown as plain text or as the received view's inert runs, cut to
// the room it has; nothing from the service is ever taken as markup of the window.
#pragma once

#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QTextCharFormat>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "Classes/ChatViews/IMSlidingDrawer.h"
#include "Classes/GroupChatWindow/IMGroupChatHost.h"
#include "qzlib/QzLib.h"

class ImAudioPlayer;
class ImCollectWndController;
class IMGroupMemberOutlineViewDataSource;
class IMGroupMemberOutlineViewDelegate;
class IMGroupChatPortraitButton;
namespace chatwnd {
class ImReceivedView;
class ImSendRichEditView;
class ImFontPanel;
}  // namespace chatwnd

// The member drawer: the member list in a side panel sliding out of the window's right edge.
class IMGroupMemberDrawer : public chatwnd::IMSlidingDrawer {
public:
    static constexpr int kWidth = 190;
    explicit IMGroupMemberDrawer(QWidget* parent = nullptr);
    QListView* listView() const { return m_list; }

private:
    QListView* m_list;
};

class IMGroupChatWindowController {
public:
    static constexpr int kInputLimit = 400;
    static constexpr int kMaxEmoticons = 15;

    IMGroupChatWindowController(IGroupChatHost& host, int groupHandle);
    ~IMGroupChatWindowController();
    IMGroupChatWindowController(const IMGroupChatWindowController&) = delete;
    IMGroupChatWindowController& operator=(const IMGroupChatWindowController&) = delete;

    int groupHandle() const { return m_group; }
    // Called once the window is closing (by the user or by closeWindow).
    std::function<void()> onWillClose;

    // Loads the members, fills the list and opens the drawer, or writes the missing-list
    // warning; then the focus goes to the input.
    void updateChatWindowUI();
    void updateMemberList();
    void updateGroupInfoUI();
    void updateMemberCountTextField();
    void updateGroupChatWindowWithUserChangedStatus(bool changed);
    // The shown plain text of the message, or none when its sender is unknown.
    std::optional<QString> updateReceiveMessageWithReceiveMessageArgs(
        const _QzPGroupReceiveMessageArgs& args);
    void handleSendMessageWithSendMessageFailureArgs(const _QzPGroupMessageSendFailedArgs& args);

    // Return in the input view.
    void sendMessage();
    void openSpaceURL();
    void showFontPanel();
    void showExpressionPanel();
    void emoticonSelected(const QVariant& object);
    void memberListDoubleClickCell(const QModelIndex& index);
    void displayOfflineTip();
    void displayNoMemberListWarningMessage();

    void showWindow();
    void closeWindow();
    bool isVisible() const;
    bool isActiveWindow() const;

    QWidget* window() const { return m_widget.get(); }
    chatwnd::ImReceivedView* receivedView() const { return m_received; }
    chatwnd::ImSendRichEditView* inputView() const { return m_input; }
    chatwnd::ImFontPanel* fontPanel() const { return m_fontPanel; }
    IMGroupMemberDrawer* memberDrawer() const { return m_drawer; }
    IMGroupMemberOutlineViewDataSource* memberDataSource() const { return m_dataSource.get(); }
    IMGroupMemberOutlineViewDelegate* memberDelegate() const { return m_delegate.get(); }
    IMGroupChatPortraitButton* portraitButton() const { return m_portrait; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* bulletinLabel() const { return m_bulletin; }
    QLabel* memberCountLabel() const { return m_count; }
    QToolButton* button(const char* name) const;
    QSplitter* splitView() const { return m_split; }
    ImCollectWndController* emoticonPicker() const { return m_picker.get(); }
    ImAudioPlayer* audioPlayer() const { return m_audio.get(); }
    // The full (uncut) texts the header shows.
    QString groupName() const { return m_fullName; }
    QString bulletinText() const { return m_fullBulletin; }

    // The window has been closed: detach from the model and the shared panels.
    void windowWillClose();

private:
    void buildHeader(QWidget* header);
    void buildToolbar(QWidget* bar);
    void placePanel(QWidget* button, QWidget* panel);
    void appendWarningIcon();
    void appendMarkup(const std::wstring& markup, const QTextCharFormat& format, QString* plain);

    IGroupChatHost& m_host;
    int m_group;
    std::unique_ptr<QWidget> m_widget;
    std::unique_ptr<IMGroupMemberOutlineViewDataSource> m_dataSource;
    std::unique_ptr<IMGroupMemberOutlineViewDelegate> m_delegate;
    std::unique_ptr<ImCollectWndController> m_picker;
    std::unique_ptr<ImAudioPlayer> m_audio;
    IMGroupChatPortraitButton* m_portrait = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_bulletin = nullptr;
    QLabel* m_count = nullptr;
    QSplitter* m_split = nullptr;
    chatwnd::ImReceivedView* m_received = nullptr;
    chatwnd::ImSendRichEditView* m_input = nullptr;
    chatwnd::ImFontPanel* m_fontPanel = nullptr;
    IMGroupMemberDrawer* m_drawer = nullptr;
    QString m_fullName, m_fullBulletin;
    bool m_closing = false;
};
