/*
 * Builds and runs a one-to-one chat window, from its header, transcript, toolbar and input to the
 * file drawer. User actions go to the ChatSendLogic held in m_logic, which answers with transcript
 * lines that show() draws; the logic reaches the core through the QzChatSendHost methods, or
 * through another host given to the constructor. InitConversation binds the window to a contact
 * and replaces the logic. Contact, blacklist and logon events lead back to InitRemoteInfo, which
 * works out m_nChatStatus and m_blockHandle and lets UpdateUI set the controls from them.
 * InstallChatWindowFactory hands the window type to the conversation controller.
 */
#include "Classes/ChatWindow/ImChatWindow.h"

#include <QAbstractAnimation>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/Controller/IMShellClock.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPlainText.h"
#include "qzbiz/transfer/InlinePicture.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzMessage.h"

namespace chatwnd {

namespace {

// Returns an empty string while no user ID is known. The insert methods take that as having
// nowhere to keep a picture and return false, so no file is written outside a user's own folder.
QString pictureFolder() {
    const QString user = IMUserInfoReader::getUserInfoReader()->userID;
    if (user.isEmpty()) return {};
    return TalvexPaths::cacheFolder() + user + "/tmp";
}

// Where the transfer manager keeps the pictures a contact sent: a folder of the sender's own
// under the picture folder, named by the manager's one rule.
QString peerPictureFolder(const QString& senderUri) {
    // Without an own folder or a sender the result is empty, which keeps a bare "/" plus folder
    // name from being built as an absolute path.
    const QString own = pictureFolder();
    if (own.isEmpty() || senderUri.isEmpty()) return {};
    return own + "/" +
           ApplicationUtility::convertwcharString(
               qzbiz::PictureSenderFolder(ApplicationUtility::toWide(senderUri)));
}

// The received view's text attributes.
QTextCharFormat attr(int pixelSize, const QColor& colour) {
    return chatwnd::TextAttr(pixelSize, colour);
}
QTextCharFormat splashTextAttr() { return attr(11, QColor(153, 102, 0)); }
QTextCharFormat selfTextAttr() { return attr(12, QColor(121, 167, 33)); }
QTextCharFormat otherTextAttr() { return attr(12, QColor(17, 121, 174)); }
QTextCharFormat dateAttr() { return attr(12, QColor(153, 153, 153)); }
QTextCharFormat sendFailedAttr() { return attr(12, QColor(179, 59, 29)); }

// Used by redrawPortrait for a contact that cannot be reached. Works on a converted copy, so the
// contact's stored portrait keeps its colours.
QImage grey(const QImage& image) {
    // The loop below reads each scan line as 32-bit QRgb values. An image in another format, such
    // as an indexed or 24-bit one, has to be converted first or its bytes would be misread.
    QImage g = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < g.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(g.scanLine(y));
        for (int x = 0; x < g.width(); ++x) {
            // qGray weighs the channels as (11 red + 16 green + 5 blue) / 32, so a pixel of 200,
            // 100, 50 becomes 126 in all three channels. The alpha is carried over, which keeps
            // rounded or transparent edges.
            const int v = qGray(line[x]);
            line[x] = qRgba(v, v, v, qAlpha(line[x]));
        }
    }
    return g;
}

// The window asks before it lets the user close it, and is released once closed.
class ChatFrame : public QWidget {
public:
    // Left unset, this lets the window close without a question.
    std::function<bool()> shouldClose;
    std::function<void()> closed;

protected:
    // Runs for a close event, such as the title bar button. Hiding the widget, as
    // ImChatWindow::Close does, sends no such event, so neither callback runs then.
    void closeEvent(QCloseEvent* e) override {
        if (shouldClose && !shouldClose()) {
            e->ignore();
            return;
        }
        // The event is accepted before the callback, because closed() hands the window over to be
        // released. Nothing here may touch the frame's members after that call.
        e->accept();
        if (closed) closed();
    }
};

// The picture check of a stranger chat: the verification window's pictures come from the
// client interface as for sign-in, its answer goes to the stranger dialog instead.
class CStrangerCodeCore : public IIdentifyCodeCore {
public:
    // Keeps a reference to the given core, which must outlive this object. DoValidate passes the
    // core it takes from the verification window and restores it afterwards.
    CStrangerCodeCore(IIdentifyCodeCore& pictures, std::function<void(QString, QString)> answer)
        : m_pictures(pictures), m_answer(std::move(answer)) {}
    int getPicCode(int agent, const QString& algorithm,
                   std::function<void(int, QString, QByteArray)> done) override {
        return m_pictures.getPicCode(agent, algorithm, std::move(done));
    }
    // The agent and the two numbers after it are ignored: the callback already knows its chat.
    // Returning 0 at once says nothing about whether the service accepts the code.
    int inputCode(int, uint32_t, uint8_t, const QString&, const QString& pictureId,
                  const QString& code) override {
        m_answered = true;
        m_answer(pictureId, code);
        return 0;
    }
    // A cancelled check reports success and does not call m_answer, so no code is submitted for
    // the chat.
    int cancelCode(int, uint32_t) override { return 0; }
    bool answered() const { return m_answered; }

private:
    IIdentifyCodeCore& m_pictures;
    std::function<void(QString, QString)> m_answer;
    bool m_answered = false;
};

// What the tip of a control says while the window it opens is not there yet.
QString notYet(const QString& window) { return window + QStringLiteral("（尚未提供）"); }

}  // namespace

// ---- the client interface ----

std::optional<ContactRecord> QzChatSendHost::Contact(int contact) {
    // Builds a fresh record at each call from what the contact reader holds now, so the logic
    // works with current presence. A contact the reader does not know gives nullopt, which callers
    // must tell apart from an offline one.
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    if (!b) return std::nullopt;
    ContactRecord r;
    r.carrierCategory = b->carrierCategory;
    r.carrierStatus = b->carrierStatus;
    r.receiveSms = b->isReceiveSMS;
    // A contact that is a mobile number is reached by SMS only, whatever its presence says.
    r.numberOnly = b->uri.startsWith(QLatin1String("tel:"));
    // For a "tel:" contact whose presence says online, numberOnly makes smsOnly true and online
    // false. InitRemoteInfo then arrives at status -1, SMS only.
    r.smsOnly = b->isSMSOnline() || r.numberOnly;
    r.online = b->isOnline() && !r.numberOnly;
    r.blocked = b->blockedHandle != 0;
    r.contactType = b->contactType;
    r.clientType = b->clientType;
    return r;
}

// The arguments start zeroed, so limits and counts the core does not fill in are handed on as 0.
SmsCounters QzChatSendHost::UserSms() {
    // The account's counters as the core keeps them; nothing without a session (no SMS then).
    _QzSmsChangeArgs a{};
    a.m_contactHandle = m_window.m_ContactHandle;
    CConversationController::GetInstance()->GetUserSmsAvailable(a);
    return {a.m_dayLimit, a.m_monthLimit, a.m_dayCount, a.m_monthCount};
}

bool QzChatSendHost::UserOffline() { return IMUserInfoReader::getUserInfoReader()->isOffline(); }

// Returns the dialog to send in, opening a conversation if there is none. It drops a remembered
// handle that no longer has a dialog, then looks for a conversation the core already has with this
// contact, and only then opens a new one. A result of 0 means there is no dialog now, and callers
// must check for it.
int QzChatSendHost::CurrentDialog() {
    const int agent = qzadapter::get_agent_handle();
    // A reference, so each assignment below also updates the window's own handle and the next call
    // can start from it.
    int& conv = m_window.m_ConversationHandle;
    if (conv != 0 && QzQueryCurrentDialog(agent, conv) == 0) conv = 0;
    if (conv == 0) conv = QzFindConversationByContact(agent, m_window.m_ContactHandle);
    if (conv == 0) {
        const int32_t contact = m_window.m_ContactHandle;
        // A chat friend who is not a buddy is a stranger to the service, which admits the chat
        // (and may ask for the picture check first).
        const IMBuddyInfo* b =
            IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
        // Contact type 3 goes through the stranger call. Everyone else, including a contact the
        // reader does not know, gets an ordinary conversation opened with a list of one
        // participant.
        conv = b && b->contactType == 3 ? QzOpenStrangerConversation(agent, contact)
                                        : QzOpenConversation(agent, 1, &contact);
        // A negative result is an error, not a handle. Storing 0 instead lets the next call try
        // again.
        if (conv < 0) conv = 0;
    }
    return conv == 0 ? 0 : QzQueryCurrentDialog(agent, conv);
}

int QzChatSendHost::SendIm(int dialog, const std::wstring& text, int contentType, int receiver,
                           const std::vector<std::wstring>& pictures) {
    // The participants structure takes a pointer, so the handle is kept in a local that lives
    // until the call returns.
    const int32_t to = receiver;
    return QzSendImMessage(qzadapter::get_agent_handle(), dialog, text.c_str(), contentType,
                           _QzParticipantsInput{1, &to}, &pictures);
}

int QzChatSendHost::SendSms(int dialog, const std::wstring& text) {
    return QzSendSmsMessage(qzadapter::get_agent_handle(), dialog, text.c_str());
}

int QzChatSendHost::SendNudge(int dialog) {
    return QzSendNudge(qzadapter::get_agent_handle(), dialog);
}

// Only the confirm button counts as yes. Any other result of the alert is a refusal.
bool QzChatSendHost::Confirm(const std::wstring& text) {
    return IMAlertController::alertController()->showAlertWithAlertType(
               0, QString(), ApplicationUtility::fromWide(text), QStringLiteral("确定"),
               QStringLiteral("取消"), true, nullptr) == IMAlertWindowController::kConfirm;
}

void QzChatSendHost::Alert(const std::wstring& text) {
    IMAlertController::alertController()->showAlertWithAlertType(
        0, QStringLiteral("提示"), ApplicationUtility::fromWide(text), true, nullptr);
}

// A missing path and a folder both give nullopt, while an empty file gives 0, so the caller can
// tell "no such file" from "nothing in it".
std::optional<uint64_t> QzChatSendHost::FileSize(const std::wstring& path) {
    const QFileInfo info(ApplicationUtility::fromWide(path));
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return static_cast<uint64_t>(info.size());
}

// ---- the window ----

ImChatWindow::ImChatWindow(std::unique_ptr<IChatSendHost> host) : m_host(std::move(host)) {
    // The default host keeps a reference to this window and writes its conversation handle, so it
    // is owned here and is not meant to be shared with another window.
    if (!m_host) m_host = std::make_unique<QzChatSendHost>(*this);
    // A logic for contact 0 exists from the start because the callbacks set up below dereference
    // m_logic. InitConversation replaces it with the contact's own.
    m_logic = std::make_unique<ChatSendLogic>(*m_host, 0, nullptr);
    auto frame = std::make_unique<ChatFrame>();
    frame->shouldClose = [this] { return windowShouldClose(); };
    // Closed by the user, the window goes for real: off the controller's list, its robot or
    // multi-party conversation closed in the core, and itself released after this event.
    frame->closed = [this] { CConversationController::GetInstance()->WindowClosedByUser(this); };
    m_widget = std::move(frame);
    m_widget->setObjectName("chatWindow");
    m_widget->resize(520, 520);
    m_widget->setStyleSheet(
        "#chatWindow{background:#eaf2f8}"
        "#chatHeader{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #f7fbfe,stop:1 #dcebf5);"
        "border-bottom:1px solid #bcd3e3}"
        "#remoteLocalNameLabel{font-size:15px;font-weight:bold;color:#1a1a1a}"
        "#chatToolbar{background:#f3f7fa;border-top:1px solid #c9dae6;border-bottom:1px solid "
        "#dde6ee}"
        "#receivedView,#inputView{border:none;background:white}"
        "QSplitter::handle{background:#c9dae6}");
    // The conversation on the left, the file drawer sliding out on the right.
    auto* sides = new QHBoxLayout(m_widget.get());
    sides->setContentsMargins(0, 0, 0, 0);
    sides->setSpacing(0);
    auto* conversation = new QWidget;
    sides->addWidget(conversation, 1);
    auto* layout = new QVBoxLayout(conversation);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName("chatHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    buildHeader(header);
    layout->addWidget(header);

    m_received = new ImReceivedView;
    m_received->setObjectName("receivedView");
    m_received->setPictureFolder(pictureFolder());
    m_input = new ImSendRichEditView;
    m_input->setObjectName("inputView");
    m_input->onSend = [this] { OnSendMsg(); };
    // The callbacks look m_logic up when they run instead of capturing the object, so they follow
    // the replacement made in InitConversation.
    m_input->lengthLimit = [this] { return m_logic->LengthLimit(); };
    m_input->InitSendTextAttribute();
    m_input->pastePicture = [this](const QImage& image) {
        return insertPictureImage(image, "paste");
    };
    m_input->dropPicture = [this](const QString& path) { return insertPictureFile(path); };

    // Made inside the window at once, so the toolbar finds its buttons by name.
    auto* bar = new QWidget(m_widget.get());
    bar->setObjectName("chatToolbar");
    bar->setAttribute(Qt::WA_StyledBackground);
    buildToolbar(bar);
    const chatwnd::InputPanel inputPanel = chatwnd::BuildInputPanel(bar, m_input);
    QWidget* bottom = inputPanel.panel;
    QPushButton* send = inputPanel.send;

    // The divider keeps 174 pixels above it and 96 below.
    m_split = new QSplitter(Qt::Vertical);
    m_split->setObjectName("splitView");
    // Without this a drag could collapse either side to nothing in spite of the minimum heights
    // set below.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(3);
    m_received->setMinimumHeight(174);
    bottom->setMinimumHeight(96);
    m_split->addWidget(m_received);
    m_split->addWidget(bottom);
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({300, 170});
    // Moving the divider changes the height of the transcript. Scrolling to the end keeps the
    // newest lines in sight.
    QObject::connect(m_split, &QSplitter::splitterMoved, [this] {
        QScrollBar* v = m_received->verticalScrollBar();
        v->setValue(v->maximum());
    });
    layout->addWidget(m_split, 1);
    QObject::connect(send, &QPushButton::clicked, [this] { OnSendMsg(); });

    m_fontPanel = new ImFontPanel(*m_input, m_widget.get());
    buildDrawer(m_widget.get());
    m_input->dropFile = [this](const QString& path) { DraggedStartTransfer(path); };
    QObject::connect(toolButton("m_fileBtn"), &QToolButton::clicked,
                     [this] { StartTransferChosen(); });
    // The button's picture is not tied to the drawer, so updateDrawerButton has to follow each
    // change of it. OrderOut, Show and windowShouldClose do the same.
    QObject::connect(m_drawerBtn, &QToolButton::clicked, [this] {
        m_drawer->toggle();
        updateDrawerButton();
    });
    updateDrawerButton();
    // A replaceable member, so the sending of a typed code can be exchanged. The c_str() pointers
    // belong to temporaries that last until the core call returns; they must not be kept for
    // longer.
    validate = [](int dialog, const QString& pictureId, const QString& code) {
        return QzValidateStrangerConversation(_QzAsyncArgs{qzadapter::get_agent_handle(), 0, 0},
                                              dialog, ApplicationUtility::toWide(pictureId).c_str(),
                                              ApplicationUtility::toWide(code).c_str(), nullptr);
    };
    wireLogic();
    m_audio = ImAudioPlayer::createWithApplicationSounds(IShellClock::qtClock());
}

// The observers registered for this object capture it in their lambdas. Removing them here keeps a
// later notification from running on a destroyed window.
ImChatWindow::~ImChatWindow() { IMNotificationCenter::defaultCenter().removeObserver(this); }

void ImChatWindow::facebtn_click() {
    // The picker is made at the first click and then kept, so later clicks only move it and show
    // it again.
    if (!m_faceWindowController)
        m_faceWindowController = std::make_unique<ImCollectWndController>();
    ImCollectWndController* picker = m_faceWindowController.get();
    // Removed before it is added, because a click while the picker is still open would otherwise
    // leave two observers and insert the chosen emoticon twice.
    IMNotificationCenter::defaultCenter().removeObserver(this, kCollectionSelection);
    IMNotificationCenter::defaultCenter().addObserver(
        this, kCollectionSelection,
        [this](const IMNotification& n) { OnEmoticonSelected(n.object); });
    // Above the button, its left edge at the button's, kept on the button's screen.
    QWidget* button = toolButton("m_faceBtn");
    // With the button's top at y 600 and a picker 200 high, the picker starts at 398, which leaves
    // a gap of 2 pixels.
    QPoint at = button->mapToGlobal(QPoint(0, 0)) - QPoint(0, picker->height() + 2);
    if (const QScreen* screen = button->screen()) {
        const QRect free = screen->availableGeometry();
        // On a screen running from 0 to 1919, a picker 400 wide may start at 1519 at most. The
        // inner std::max matters when the picker is larger than the screen: std::clamp needs an
        // upper bound that is not below the lower one.
        at.setX(
            std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - picker->width())));
        at.setY(
            std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - picker->height())));
    }
    picker->move(at);
    picker->show();
    picker->raise();
    picker->activateWindow();
}

// Receives either the word kCollectionHide or the ID of the chosen emoticon. The notification
// reaches every chat window with an open picker, so the observer is removed once it has been
// handled and one opening gives at most one emoticon.
void ImChatWindow::OnEmoticonSelected(const QVariant& object) {
    // Another window's picker losing the keyboard to this one's is not about this picker.
    const bool hide =
        object.toString().compare(QLatin1String(kCollectionHide), Qt::CaseInsensitive) == 0;
    if (hide && m_faceWindowController && m_faceWindowController->isActiveWindow()) return;
    IMNotificationCenter::defaultCenter().removeObserver(this, kCollectionSelection);
    if (m_faceWindowController) m_faceWindowController->hide();
    // An object that is not a string still closes the picker, but it inserts nothing and leaves
    // the focus where it was.
    if (object.typeId() != QMetaType::QString) return;
    if (!hide) {
        ImFaceManager& faces = ImFaceManager::sharedInstance();
        // An ID the face manager does not know inserts nothing. The focus returns to the input all
        // the same.
        if (const ImCustomEmotion* e =
                faces.GetTalvexEmoticonByID(ApplicationUtility::toWide(object.toString())))
            m_input->insertEmoticon(ApplicationUtility::fromWide(e->faceID), faces.picture(*e));
    }
    m_input->setFocus();
}

void ImChatWindow::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 10, 8);
    m_portrait = new ImChatPortraitButton;
    m_portrait->setObjectName("buddyPortraitBtn");
    m_portrait->setIconSize(QSize(48, 48));
    m_portrait->setFixedSize(54, 54);
    m_portrait->setAutoRaise(true);
    m_portrait->setToolTip(QStringLiteral("查看资料"));
    // The contact handle is read at the click, so a handle changed by OnContactsInfoChanged is
    // followed. Until a shared navigation exists the click does nothing.
    QObject::connect(m_portrait, &QToolButton::clicked, m_widget.get(), [this] {
        if (IMNavigation* nav = IMNavigation::shared())
            nav->showBuddyProfile(m_ContactHandle, 0, 1);
    });
    row->addWidget(m_portrait);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(5);
    m_stateImage = new QLabel;
    m_stateImage->setObjectName("remoteStateImage");
    m_stateImage->setFixedSize(16, 16);
    m_nameLabel = IMPlainText::plain(new QLabel);
    m_nameLabel->setObjectName("remoteLocalNameLabel");
    nameRow->addWidget(m_stateImage);
    nameRow->addWidget(m_nameLabel);
    nameRow->addStretch();
    m_moodLabel = IMPlainText::plain(new QLabel);
    m_moodLabel->setObjectName("remoteMoonPhraseLabel");
    QPalette p = m_moodLabel->palette();
    p.setColor(QPalette::WindowText, QColor(74, 74, 74));
    m_moodLabel->setPalette(p);
    texts->addStretch();
    texts->addLayout(nameRow);
    texts->addWidget(m_moodLabel);
    texts->addStretch();
    row->addLayout(texts, 1);
    auto* drawerBtn = new ImFourStatusButton(QStringLiteral("title_icon_drawer_open_normal.png"));
    // Kept as a QToolButton pointer, but updateDrawerButton casts it back to ImFourStatusButton,
    // so the object made here must stay of that type.
    m_drawerBtn = drawerBtn;
    m_drawerBtn->setObjectName("m_drawerBtn");
    m_drawerBtn->setToolTip(QStringLiteral("打开或关闭文件传输列表"));
    row->addWidget(m_drawerBtn, 0, Qt::AlignTop);
}

// Creates the buttons from a table and connects them by object name afterwards. The bar must
// already sit inside m_widget, because toolButton searches from there.
void ImChatWindow::buildToolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(2);
    struct Tool {
        const char* name;
        const char* image;
        const char* tip;
        bool built;
    };
    // The names are keys as well: UpdateUI lists the same seven and dereferences what toolButton
    // finds. A name changed or dropped here has to change there and in the connections too.
    const Tool tools[] = {
        {"m_fontBtn", "chat_toolbar_icon_font", "字体和颜色", true},
        {"m_faceBtn", "chat_toolbar_icon_smiley", "表情选择窗口", true},
        {"m_nudgeBtn", "chat_toolbar_icon_shake", "发送窗口闪屏", true},
        {"m_pictureBtn", "chat_toolbar_icon_pic", "发送图片", true},
        {"m_grapBtn", "chat_toolbar_icon_screenshot", "截取屏幕", true},
        {"m_fileBtn", "chat_toolbar_icon_file", "发送文件", true},
        {"m_logBtn", "chat_toolbar_icon_log", "消息记录", true},
    };
    for (const Tool& t : tools) {
        auto* b = new ImFourStatusButton(QString(t.image), bar);
        b->setHoverImage(QString(t.image) + "_hover");
        b->setPressImage(QString(t.image) + "_press");
        b->setObjectName(t.name);
        b->setToolTip(t.built ? QString::fromUtf8(t.tip) : notYet(QString::fromUtf8(t.tip)));
        // UpdateUI reads this property and leaves a button marked false alone, so a change of
        // status does not enable it.
        b->setProperty("built", t.built);
        b->setEnabled(t.built);
        row->addWidget(b);
    }
    row->addStretch();
    auto* pc = new ImSwitchButton("chat_toolbar_icon_pc", bar);
    pc->setPressImage("chat_toolbar_icon_pc_active");
    m_pcBtn = pc;
    m_pcBtn->setObjectName("m_msgSwitchPcBtn");
    m_pcBtn->setToolTip(QStringLiteral("即时消息"));
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName("m_msgSwitchSlider");
    // The slider has two resting places, 0 for instant messages and 100 for SMS, and updateSwitch
    // puts it on one of them. Values between occur during a drag.
    m_slider->setRange(0, 100);
    m_slider->setFixedWidth(40);
    auto* phone = new ImSwitchButton("chat_toolbar_icon_phone", bar);
    phone->setPressImage("chat_toolbar_icon_phone_active");
    m_phoneBtn = phone;
    m_phoneBtn->setObjectName("m_msgSwitchPhoneBtn");
    m_phoneBtn->setToolTip(QStringLiteral("短信"));
    row->addWidget(m_pcBtn);
    row->addWidget(m_slider);
    row->addWidget(m_phoneBtn);

    QObject::connect(toolButton("m_fontBtn"), &QToolButton::clicked,
                     [this] { m_fontPanel->popUpAt(toolButton("m_fontBtn")); });
    QObject::connect(toolButton("m_faceBtn"), &QToolButton::clicked, [this] { facebtn_click(); });
    QObject::connect(toolButton("m_nudgeBtn"), &QToolButton::clicked, [this] { OnNudge(); });
    QObject::connect(toolButton("m_pictureBtn"), &QToolButton::clicked, [this] {
        const QString path = QFileDialog::getOpenFileName(
            m_widget.get(), QStringLiteral("发送图片"), QDir::homePath(),
            QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp)"));
        // A cancelled file dialog returns an empty path, which must not be taken for a picture.
        if (!path.isEmpty()) insertPictureFile(path);
    });
    QObject::connect(toolButton("m_grapBtn"), &QToolButton::clicked, [this] { takeScreenshot(); });
    QObject::connect(toolButton("m_logBtn"), &QToolButton::clicked, [this] {
        if (IMNavigation* nav = IMNavigation::shared()) nav->showHistory(m_ContactHandle);
    });
    // Reacts to the release by the user, not to each change of value. The setValue calls here and
    // in updateSwitch therefore do not trigger it again.
    QObject::connect(m_slider, &QSlider::sliderReleased, [this] {
        chatmarkup::MarkupInput in = inputContent();
        m_slider->setValue(m_logic->SliderMoved(m_slider->value(), &in));
        updateSwitch();
    });
    QObject::connect(m_pcBtn, &QToolButton::clicked, [this] { SetMessageType(kModeIm); });
    QObject::connect(m_phoneBtn, &QToolButton::clicked, [this] { SetMessageType(kModeSms); });
}

// Finds children at any depth below m_widget. It returns null for an unknown name or for a widget
// that is not a QToolButton, and its callers do not check for that.
QToolButton* ImChatWindow::toolButton(const char* name) const {
    return m_widget->findChild<QToolButton*>(name);
}

// Binds the window to a contact and may run again for another one, so it first resets the state
// and the subscriptions of the previous binding. The base class comes first, as the lines below
// rely on the handles it keeps.
void ImChatWindow::InitConversation(int contact, int block) {
    ImChatWndController::InitConversation(contact, block);
    m_oldBlockHandle = 0;
    // -2 stands for a status not worked out yet. It differs from the three real values, so the
    // first InitRemoteInfo that finds the contact counts as a change and sets up all controls.
    m_nChatStatus = -2;
    m_oldChatStatus = 0;
    m_logic = std::make_unique<ChatSendLogic>(
        *m_host, contact, CConversationController::GetInstance()->GetContactSession(contact));
    // The new logic object has no callback yet, so it is wired again as in the constructor.
    wireLogic();
    IMNotificationCenter& center = IMNotificationCenter::defaultCenter();
    // Drops every observer of this window at once, including a picker's selection observer. It has
    // to stand before addObserver, or a second binding would redraw the portrait twice.
    center.removeObserver(this);
    // The notification is sent for any contact, so the handle is compared before redrawing.
    center.addObserver(this, "buddy portrait image changed", [this](const IMNotification& n) {
        if (n.object.toInt() == m_ContactHandle) redrawPortrait();
    });
    // A portrait arriving later replaces the shown one; the subscription ends with the window.
    CPortraitController* portraits = CPortraitController::GetInstance();
    portraits->StopLoadContactPortrait(m_portraitWatch);
    m_portraitWatch = IMContactReader::getContactReader()->watchBuddyPortrait(
        contact, m_widget.get(), [this] { redrawPortrait(); });
    // Needs the new logic, which it tells the status and the stranger flag. It also sets
    // m_ContactType, which the robot test below reads, so it cannot move further down.
    InitRemoteInfo();
    // A robot's conversation is fetched at once: its service talks first.
    if (m_ContactType == 5) m_host->CurrentDialog();
}

void ImChatWindow::wireLogic() {
    m_logic->offerAsFile = [this](const std::wstring& path) {
        offerPictureAsFile(ApplicationUtility::fromWide(path));
    };
}

// Runs when the logic finds that a picture should go as a file instead. Without a dialog or an
// offerFile handler it ends without a message.
void ImChatWindow::offerPictureAsFile(const QString& path) {
    const int dialog = m_host->CurrentDialog();
    if (dialog == 0 || !offerFile) return;
    // -1 is the answer for a file that is already on its way to this contact. The user gets a
    // notice in place of a second transfer.
    if (offerFile(dialog, path) == -1) {
        DisplayTransferInfo(QFileInfo(path).fileName() +
                            QStringLiteral(" 正在发送中，不能重复发送。"));
        return;
    }
    // Opens the drawer, or says why the contact cannot take files now.
    StartTransfer();
}

// The picture shows what a click will do: an open drawer gets the close icon, a closed one the
// open icon. It copes with a drawer that has not been built yet, which counts as closed.
void ImChatWindow::updateDrawerButton() {
    auto* b = static_cast<ImFourStatusButton*>(m_drawerBtn);
    const bool open = m_drawer && m_drawer->isOpen();
    b->setImageName(open ? "title_icon_drawer_close_normal.png"
                         : "title_icon_drawer_open_normal.png");
    b->setPressImage(open ? "title_icon_drawer_close_press.png"
                          : "title_icon_drawer_open_press.png");
}

// The first name that is not empty wins. With no nickname, the talvexID is used, and the mobile
// number only if that is empty too.
QString ImChatWindow::getLocalName() const {
    const IMUserInfoReader* u = IMUserInfoReader::getUserInfoReader();
    for (const QString& n : {u->userNickname(), u->talvexID, u->mobileNum})
        if (!n.isEmpty()) return n;
    return QString("");
}

// A local name set for the contact goes before the contact's own nickname, then the sID, the
// mobile number and at last showName. An unknown contact gives an empty string, for which
// InitRemoteInfo puts the handle number in the title.
QString ImChatWindow::peerName() const {
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    if (!b) return QString();
    for (const QString& n : {b->localName, b->nickname, b->sID, b->mobileNum})
        if (!n.isEmpty()) return n;
    return b->showName;
}

// Recomputes everything that depends on the contact's record and is called after each event that
// may change it. Status 1 means online, -1 SMS only, 0 unreachable, and -2 remains while the
// contact has not been found.
void ImChatWindow::InitRemoteInfo() {
    IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    const std::optional<ContactRecord> record = m_host->Contact(m_ContactHandle);
    // Taken before the status is rewritten, since UpdateUI is told below whether it changed.
    const int oldStatus = m_nChatStatus;
    if (record) {
        m_ContactType = record->contactType;
        if (b) {
            m_userId = b->uID;
            m_received->setPeerPictureFolder(peerPictureFolder(b->uri));
        }
        m_oldChatStatus = m_nChatStatus;
        // smsOnly is tested before online, so a contact with both flags is treated as SMS only.
        if (!record->online && !record->smsOnly)
            m_nChatStatus = 0;
        else if (record->smsOnly)
            m_nChatStatus = -1;
        else
            m_nChatStatus = 1;
        // These conditions override what presence says, so they come last. A blocked contact who
        // is online gets 1 above and ends with 0 here.
        if (record->blocked || m_host->UserOffline() || m_bDelFromMainList || record->removed)
            m_nChatStatus = 0;
    }
    // While the contact is still unknown the logic is told 1, so the chat works as with an online
    // contact instead of refusing to send.
    m_logic->setChatStatus(m_nChatStatus == -2 ? 1 : m_nChatStatus);
    const bool blocked = record && record->blocked;
    // A known entry handle is kept, and 1 is used when the record says blocked but no handle has
    // arrived. So blocked with handle 37 stays 37, blocked with 0 becomes 1, and not blocked gives
    // 0 whatever the handle was.
    const int blockNow = blocked ? (m_blockHandle ? m_blockHandle : 1) : 0;
    const bool blockChanged = blockNow != m_oldBlockHandle;
    m_oldBlockHandle = blockNow;
    m_blockHandle = blockNow;
    // The state icon sits left of the name while the contact can be reached.
    const QString stateName = b ? b->getBuddyStatusImageName() : QString();
    // Without a record and without an icon name the label is left as it was, since nothing new is
    // known.
    if (!stateName.isEmpty() && m_nChatStatus != 0) {
        m_stateImage->setPixmap(IMImages::image(stateName));
        m_stateImage->show();
    } else if (record) {
        m_stateImage->hide();
    }
    // The logic gets the status and this flag before UpdateUI runs, because UpdateUI asks it for
    // the message type and whether the switch may be used.
    m_logic->setStranger(IsStrangerConv());
    UpdateUI(blockChanged, oldStatus != m_nChatStatus);
    const QString name = peerName();
    m_nameLabel->setText(name);
    m_moodLabel->setText(b ? b->moodPhrase : QString());
    m_widget->setWindowTitle(name.isEmpty() ? QString::number(m_ContactHandle) : name);
}

// A blocked contact turns the whole input side off and ends early. Otherwise the tools are set
// again only when something changed, so that a routine refresh does not put the user's choice
// between instant message and SMS back to the default.
void ImChatWindow::UpdateUI(bool blockChanged, bool statusChanged) {
    static const char* const kTools[] = {"m_fontBtn", "m_faceBtn", "m_nudgeBtn", "m_pictureBtn",
                                         "m_grapBtn", "m_fileBtn", "m_logBtn"};
    const bool blocked = m_blockHandle != 0;
    m_input->setReadOnly(blocked);
    m_input->setPlaceholderText(blocked ? QStringLiteral("对方已被加入黑名单，不能发送消息")
                                        : QString());
    if (blocked) {
        for (const char* t : kTools) toolButton(t)->setEnabled(false);
        for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_pcBtn),
                           static_cast<QWidget*>(m_phoneBtn)})
            w->setEnabled(false);
        redrawPortrait();
        return;
    }
    if (blockChanged || statusChanged || m_nChatStatus == -2) {
        // An SMS-only contact, status -1, keeps the font, face and log buttons but loses nudge,
        // picture, screenshot and file.
        const bool reachable = m_nChatStatus == 1 || m_nChatStatus == -2;
        // The screenshot needs a screen the window system lets the client read.
        const bool screen = QGuiApplication::platformName() == "xcb";
        for (const char* t : kTools) {
            QToolButton* b = toolButton(t);
            if (!b->property("built").toBool()) continue;
            const std::string n = t;
            const bool needsReach =
                n == "m_nudgeBtn" || n == "m_pictureBtn" || n == "m_grapBtn" || n == "m_fileBtn";
            b->setEnabled((!needsReach || reachable) && (n != "m_grapBtn" || screen));
        }
        // The mode starts from what the contact can receive: SMS for status -1, instant messages
        // for anything else. SetMessageType ends in updateSwitch, which is why the other branch
        // calls that alone.
        SetMessageType(m_nChatStatus == -1 ? kModeSms : kModeIm);
    } else {
        updateSwitch();
    }
    // Needed even when no control changed, since the portrait turns grey or coloured with the
    // status.
    redrawPortrait();
}

// Takes the contact's own portrait, else one generated from the uID and showName, else the default
// avatar for an unknown contact. The colour depends on m_nChatStatus, so that must be up to date
// first.
void ImChatWindow::redrawPortrait() {
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    QImage image;
    if (b && !b->portraitImage.isNull())
        image = b->portraitImage;
    else if (b)
        image = IMImages::generatedPortrait(b->uID.isEmpty() ? b->showName : b->uID, b->showName)
                    .toImage();
    else
        image = IMImages::image("avatar_default").toImage();
    if (m_nChatStatus == 0) image = grey(image);
    // The button stays in colour while it has nothing to open: grey means unreachable here.
    const QPixmap shown = QPixmap::fromImage(image);
    QIcon icon;
    icon.addPixmap(shown, QIcon::Normal);
    icon.addPixmap(shown, QIcon::Disabled);
    m_portrait->setIcon(icon);
}

// The logic has the last word on the mode, so the result is asked back and not taken from the
// argument. The content is read before the switch because the logic may shorten it for an SMS.
void ImChatWindow::SetMessageType(int type) {
    chatmarkup::MarkupInput in = inputContent();
    const int before = m_logic->GetMessageType();
    m_logic->SetMessageType(type, &in);
    ImChatWndController::SetMessageType(m_logic->GetMessageType());
    // The input is rewritten only on a real step from instant message to SMS with too much text. A
    // text within kSmsLimit stays in the view untouched, and so does one typed while already in
    // SMS mode.
    if (before == kModeIm && m_logic->GetMessageType() == kModeSms &&
        m_input->characterCount() > kSmsLimit) {
        // Only the plain characters survive the cut to an SMS.
        m_input->Clear();
        // With no piece left after the cut, the input stays empty.
        if (!in.pieces.empty())
            m_input->insertPlainText(ApplicationUtility::fromWide(in.pieces[0].text));
    }
    updateSwitch();
}

// Brings the slider and both buttons in line with the logic's mode, so it must follow any change
// of mode, counters or block. It only displays and does not change the mode.
void ImChatWindow::updateSwitch() {
    // Both must hold: the logic allows a choice between the two modes, and the contact is not
    // blocked.
    const bool enabled = m_logic->switchEnabled() && m_blockHandle == 0;
    for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_pcBtn),
                       static_cast<QWidget*>(m_phoneBtn)})
        w->setEnabled(enabled);
    if (!enabled) {
        const QString tip = QStringLiteral("对方或您现在不能使用短信");
        m_slider->setToolTip(tip);
        m_phoneBtn->setToolTip(tip);
    }
    const bool sms = m_logic->GetMessageType() == kModeSms;
    m_slider->setValue(sms ? 100 : 0);
    static_cast<IMImageButton*>(m_pcBtn)->setImageName(sms ? "chat_toolbar_icon_pc_normal"
                                                           : "chat_toolbar_icon_pc_active");
    static_cast<IMImageButton*>(m_phoneBtn)
        ->setImageName(sms ? "chat_toolbar_icon_phone_active" : "chat_toolbar_icon_phone_normal");
}

// The window has to be visible and active before the focus is set, or the keyboard would not reach
// the input.
void ImChatWindow::Show() {
    ImChatWndController::Show();
    m_IsSetFocus = true;
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
    m_input->setFocus();
    // Back from a flip: the drawer opens again when it was open as the window went.
    if (m_isFliped && m_isDrawerShowed != 0 && m_drawer) {
        // Reached only after a flip that began with the drawer open, as flipAnimationDidEnd noted
        // it. An ordinary Show leaves the drawer as it is.
        m_drawer->open();
        updateDrawerButton();
    }
    m_isFliped = false;
}

// Closes the drawer and marks the window as flipped away, which Show later reads and resets. It
// does not hide the widget itself.
void ImChatWindow::OrderOut() {
    if (m_drawer) m_drawer->close();
    updateDrawerButton();
    m_isFliped = true;
}

void ImChatWindow::flipAnimationDidEnd(int direction) {
    if (direction == 1) {
        // Noted before OrderOut, because that closes the drawer and the answer would then be 0
        // each time. Show tests only whether the value differs from 0.
        m_isDrawerShowed = m_drawer && m_drawer->isOpen() ? 2 : 0;
        OrderOut();
    } else if (direction == 2) {
        Show();
    }
}

// Takes the keyboard only when m_IsSetFocus is set, which Show does.
void ImChatWindow::UpdateFocus() {
    if (m_IsSetFocus) m_input->setFocus();
}

// Hides the window from the program's side. No close event arises, so there is no question about
// running transfers and the window is not released.
void ImChatWindow::Close() {
    ImChatWndController::Close();
    m_fontPanel->hide();
    if (m_faceWindowController) m_faceWindowController->hide();
    m_widget->hide();
}

void ImChatWindow::messageSendNeedValid() { DoValidate(); }

// Lends the shared verification window to this chat for one check: its core is swapped for a
// CStrangerCodeCore, the window is shown, and the old core is put back.
void ImChatWindow::DoValidate() {
    IMIdentifyCodeWindowController* w =
        IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    // One check at a time: a check already up answers for its own chat.
    if (w->window() && w->window()->isVisible()) return;
    // Pictures as for sign-in; the typed code answers this chat's dialog. The window may be
    // gone when the modal check ends: it is found again by its contact.
    const int contact = m_ContactHandle;
    IIdentifyCodeCore* before = w->core();
    // The callback captures the contact handle and not this window. dynamic_cast gives null when
    // the controller finds no window, or one of another type, and the code is then dropped.
    CStrangerCodeCore core(*before, [contact](const QString& id, const QString& code) {
        if (auto* chat = dynamic_cast<ImChatWindow*>(
                CConversationController::GetInstance()->FindByContact(contact)))
            chat->OnIdentifyCodeWindowClose(id, code);
    });
    w->setCore(&core);
    w->setAgent(qzadapter::get_agent_handle());
    w->setIdentifyValue(QString(""));
    w->setTipText(QStringLiteral("由于对方不是您的好友，您需要输入验证字符才能发起会话"));
    w->setReason(0);
    w->updateIdentifyCode();
    w->showIdentifyWindow();
    // The core set above is a local of this function. The old one must be restored before
    // returning, or the shared window would be left with a pointer to a destroyed object.
    w->setCore(before);
}

// Called with the answer of the check. An empty code sends nothing to the service.
void ImChatWindow::OnIdentifyCodeWindowClose(const QString& pictureId, const QString& code) {
    if (code.isEmpty()) return;
    // The core holds the message until the service admits the chat; it sends it then.
    const int dialog = m_host->CurrentDialog();
    if (dialog != 0 && validate) validate(dialog, pictureId, code);
}

bool ImChatWindow::isVisible() const { return m_widget->isVisible(); }

// A contact that cannot be found is not treated as a stranger, and a conversation with several
// members is ruled out before the record is read.
bool ImChatWindow::IsStrangerConv() {
    if (IsMultiConversation()) return false;
    const std::optional<ContactRecord> c = m_host->Contact(m_ContactHandle);
    // A chat friend who is not a buddy.
    return c && c->contactType == 3;
}

// Decides on a close by the user and, if it is granted, does the clearing up as well. A refusal
// returns before anything has been changed.
bool ImChatWindow::windowShouldClose() {
    if (m_unfinished && m_unfinished() > 0) {
        const int answer = IMAlertController::alertController()->showAlertWithAlertType(
            0, QString(),
            QStringLiteral("文件或图片还在传输，关闭窗口后将取消传输！确定要关闭窗口吗?"),
            QStringLiteral("确定"), QStringLiteral("取消"), true, m_widget.get());
        // Any result other than confirm keeps the window open and its transfers running.
        if (answer != IMAlertWindowController::kConfirm) return false;
        // Closing ends this conversation's transfers, as the question said.
        if (m_fileList) m_fileList->ClearTransfer(408);
    }
    if (m_drawer) m_drawer->close();
    if (m_fileList) m_fileList->ClearCompleteTransfer();
    updateDrawerButton();
    m_fontPanel->hide();
    if (m_faceWindowController) m_faceWindowController->hide();
    // Calls the base version, not this class's own Close, which would hide the widget as well.
    // Here the accepted close event takes the widget off the screen.
    ImChatWndController::Close();
    return true;
}

// Draws the lines the logic answers with, in their order. The self flag only chooses the colour of
// the name line. Lines with a message body are passed over, because OnMessageReceived and
// OnSendMsg draw the body with its formatting.
void ImChatWindow::show(const std::vector<TranscriptLine>& lines, bool self) {
    const auto shown = [](const std::wstring& text) {
        QString t = ApplicationUtility::fromWide(text);
        // The logic ends its lines with "\r\n", and the view gets a plain "\n". Offsets such as
        // quoteAt count in the unconverted text, so cutting has to come before this step.
        t.replace("\r\n", "\n");
        return t;
    };
    for (const auto& l : lines) {
        // A body is drawn by the caller: its text is not converted here.
        const bool body = l.kind == TranscriptLine::Received || l.kind == TranscriptLine::Echo;
        const QString text = body ? QString() : shown(l.text);
        switch (l.kind) {
            case TranscriptLine::NameLine:
                m_received->appendLine(text, self ? selfTextAttr() : otherTextAttr(),
                                       MsgMode::Name);
                // A waiting message shows the time in m_lineTime, any other line the present time,
                // as in "    09:05:07" followed by a line break.
                m_received->appendLine(
                    (m_lineTime.isValid() ? m_lineTime.time() : QTime::currentTime())
                        .toString("    hh:mm:ss\n"),
                    dateAttr(), MsgMode::Name);
                break;
            case TranscriptLine::Received:
            case TranscriptLine::Echo:
                break;  // drawn by the caller from the markup
            case TranscriptLine::Nudge:
                m_received->appendImage("chat_note_icon_shake", MsgMode::Notice);
                m_received->appendLine(text, splashTextAttr(), MsgMode::Notice);
                break;
            case TranscriptLine::Notice:
                m_received->appendLine(text, splashTextAttr(), MsgMode::Notice);
                break;
            case TranscriptLine::Warning: {
                const QTextCharFormat warning = sendFailedAttr();
                m_received->appendImage("chat_note_icon_warning", MsgMode::Notice);
                // A quote that does not fit inside the text, or an empty one, falls back to
                // drawing the whole line. This also protects the substr calls below, which throw
                // when they start past the end.
                if (l.quoteAt + l.quoteLength > l.text.size() || l.quoted.empty()) {
                    m_received->appendLine(text, warning, MsgMode::Notice);
                    break;
                }
                // The window's own words whole; only the quoted message or file notice is cut.
                m_received->appendLine(shown(l.text.substr(0, l.quoteAt)), warning,
                                       MsgMode::Notice);
                if (l.fileNotice)
                    m_received->appendLine(shown(l.quoted), warning, MsgMode::TransferInfo);
                else
                    m_received->appendQuote(l.quoted, warning, MsgMode::SendFailed);
                // For the text "A [hi] B" with quoteAt 3 and quoteLength 2, the part before is "A
                // [", the quote is drawn from l.quoted, and the rest from index 5 is "] B".
                m_received->appendLine(shown(l.text.substr(l.quoteAt + l.quoteLength)), warning,
                                       MsgMode::Notice);
                break;
            }
        }
    }
}

// The user's setting for incoming messages governs nudges as well. Without an audio player the
// window stays silent.
void ImChatWindow::playSound(bool nudge) {
    if (!IMConfigHandler::getConfigHandler()->ringOnReceivingMessage() || !m_audio) return;
    if (nudge)
        m_audio->playLudgeMusic();
    else
        m_audio->playMsgMusic();
}

// Handles live and waiting messages alike. A null body is read as an empty text, and content type
// 0 is plain text, for which no markup is parsed.
bool ImChatWindow::OnMessageReceived(const _QzMessageReceivedArgs& args) {
    const std::wstring body = args.body ? args.body : L"";
    std::wstring plain;
    // Read once, for the plain text and for the view.
    const chatmarkup::ReceivedMessage read =
        args.contentType == 0 ? chatmarkup::ReceivedMessage{} : chatmarkup::ReadMarkup(body);
    // Goes before appendBody so that the name line stands above its message. The call also fills
    // plain, which is stored in m_lastPlain below.
    show(m_logic->OnMessageReceived(body, args.contentType, ApplicationUtility::toWide(peerName()),
                                    &plain, &read));
    m_received->appendBody(body, args.contentType, &read, true);
    m_lastPlain = plain;
    playSound(false);
    return true;
}

bool ImChatWindow::OnWaitingMessageReceived(const _QzMessageReceivedArgs& args, std::time_t at) {
    // Shown as it came: its name line carries the time it arrived.
    m_lineTime = QDateTime::fromSecsSinceEpoch(at);
    // Set before the message is handed on, so that the logic knows the arrival time while it
    // processes it.
    m_logic->setReceivedAt(at);
    const bool shown = OnMessageReceived(args);
    // Reset at once: a valid m_lineTime would put the old time on the name line of the next live
    // message.
    m_lineTime = QDateTime();
    return shown;
}

void ImChatWindow::OnWaitingMessagesDropped(int count) {
    m_received->appendImage("chat_note_icon_warning");
    m_received->appendLine(
        QStringLiteral(" 另有%1条较早的消息未在此显示，请查看消息记录。\n").arg(count),
        sendFailedAttr());
}

void ImChatWindow::OnMessageSendFailed(const _QzMessageSendFailedArgs& args) {
    show(m_logic->SendMessageFailed(args.body ? args.body : L"", args.failureCode));
}

// The window is brought up first so that the shaking can be seen. The notice is drawn after the
// movement has started, since shake() does not wait for the animation.
void ImChatWindow::OnNudgeReceived(const _QzNudgeReceivedArgs&) {
    Show();
    playSound(true);
    shake();
    show(m_logic->OnNudgeReceived(ApplicationUtility::toWide(peerName())));
}

void ImChatWindow::OnSendlimitedSms(const _QzSmsChangeArgs& args) {
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    // True for a user who has a carrier and whose carrier status is 0. The logic receives it along
    // with the counters.
    const bool ordinary = user->carrierCategory != 0 && user->carrierStatus == 0;
    SmsCounters c;
    c.dailyLimit = args.m_dayLimit;
    c.monthlyLimit = args.m_monthLimit;
    c.sentToday = args.m_dayCount;
    c.sentThisMonth = args.m_monthCount;
    show(m_logic->OnSendlimitedSms(c, ordinary));
    // New counters may change whether SMS can be used, so the switch is drawn again.
    updateSwitch();
}

void ImChatWindow::OnBlacklistModified(const _QzBlacklistModifiedArgs& args) {
    if (!m_Is2Conversation || args.contact != m_ContactHandle) return;
    // Kind 2 removes the entry, and any other kind brings its handle. InitRemoteInfo then checks
    // the handle against the contact's record and updates the controls.
    m_blockHandle = args.kind == 2 ? 0 : args.entry;
    InitRemoteInfo();
}

void ImChatWindow::OnContactModified(const _QzContactModifiedArgs& args) {
    if (args.contact != m_ContactHandle) return;
    // Set before InitRemoteInfo, which forces the status to 0 for a contact removed from the list.
    // Any other kind of change clears the flag again.
    m_bDelFromMainList = args.kind == 2;
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    const std::optional<ContactRecord> record = m_host->Contact(m_ContactHandle);
    // Covers both ways of becoming a stranger: the record now has type 3, or the contact has just
    // been deleted.
    const bool stranger = (record && record->contactType == 3) || m_bDelFromMainList;
    if (stranger && m_fileList && m_fileList->UnfinishedTransferCount() > 0) {
        // Files go between buddies only: the transfers with a new stranger end here.
        if (b) m_fileList->ClearTransferByUri(ApplicationUtility::toWide(b->uri), 501);
        DisplayTransferInfo(QStringLiteral(" 对方成为你的陌生人，已经取消了与他／她的文件传输。"));
    }
    InitRemoteInfo();
}

// Goes through the changes until one concerns this chat's person, refreshes the window and stops
// there. The result tells whether another known contact came up before that point, or anywhere in
// the list if no entry matched.
bool ImChatWindow::OnContactsInfoChanged(const _QzContactsChangedArgs& args) {
    if (!m_Is2Conversation) return false;
    bool other = false;
    for (int i = 0; i < args.count; ++i) {
        const int handle = args.changes[i].contact;
        if (handle == m_ContactHandle) {
            InitRemoteInfo();
            return other;
        }
        const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(handle);
        if (!b) continue;
        // The check for an empty m_userId is needed because two contacts without an ID would
        // compare equal and the chat would move to the wrong person.
        if (!m_userId.isEmpty() && b->uID == m_userId) {
            // The same person under a new handle.
            m_ContactHandle = handle;
            InitRemoteInfo();
            return other;
        }
        other = true;
    }
    return other;
}

void ImChatWindow::OnLogonStatusChanged(int status) {
    if (status == 7 && m_ConversationHandle != 0) {
        // Offline, the conversation's transfers end; their cancels come back as events.
        const int agent = qzadapter::get_agent_handle();
        // Must run before the handle is cleared below, since the dialog is looked up through it. A
        // dialog of 0 means there is nothing to cancel.
        if (const int dialog = QzQueryCurrentDialog(agent, m_ConversationHandle))
            QzClearTransferByDialog(agent, dialog, 409);
    }
    // The handle does not outlive these changes of logon status. With 0 stored, the next
    // CurrentDialog finds or opens a conversation again.
    if (status == 4 || status == 7 || status == 2) m_ConversationHandle = 0;
    if (status == 4 || status == 7) InitRemoteInfo();
}

void ImChatWindow::OnDirectImageFinish(const QString& path, const QString& id) {
    // The saved file may carry a free name of its own: the offered name is the picture's id.
    m_received->updateFinishDirectImage(path, id.isEmpty() ? QFileInfo(path).fileName() : id);
}

void ImChatWindow::shake() {
    ++m_shakes;
    const ShakeAnimation a = NudgeShake(m_widget->width());
    // A nudge during a running shake first puts the window back. Otherwise, with the window at x
    // 100 and shifted to 110 at that moment, 110 would become the new origin and the window would
    // wander with each nudge.
    if (m_shake) {
        m_shake->stop();  // deletes itself
        m_widget->move(m_shakeOrigin);
    }
    auto* anim = new QPropertyAnimation(m_widget.get(), "pos", m_widget.get());
    m_shake = anim;
    const QPoint at = m_widget->pos();
    m_shakeOrigin = at;
    // The duration is that of one loop in milliseconds, so 0.1 seconds becomes 100, and three
    // loops would take 300 in all.
    anim->setDuration(static_cast<int>(a.seconds * 1000));
    anim->setLoopCount(a.repeats);
    anim->setKeyValueAt(0, at + QPoint(static_cast<int>(a.xOffsets[0]), 0));
    anim->setKeyValueAt(0.5, at + QPoint(static_cast<int>(a.xOffsets[1]), 0));
    // Each loop ends on the starting point, so the window comes to rest where it stood.
    anim->setKeyValueAt(1, at);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

chatmarkup::MarkupInput ImChatWindow::inputContent() const { return inputContentOf(*m_input); }

// Returns true only when the picture stands in the input. The message refers to a copy in the
// user's picture folder, so the source may be moved or deleted afterwards.
bool ImChatWindow::insertPictureFile(const QString& path) {
    const QString folder = pictureFolder();
    // A file Qt cannot read as an image loads as a null image of width 0 and is turned away here,
    // whatever its extension says.
    if (folder.isEmpty() || !QImage(path).width()) return false;
    if (!m_logic->CheckBeforeUploadImageFile(ApplicationUtility::toWide(path))) return false;
    QDir().mkpath(folder);
    // The picture travels under the digest of its source path, with its own extension.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString target = folder + "/" + ApplicationUtility::MD5String(path) +
                           (suffix.isEmpty() ? QString() : "." + suffix);
    // A picture chosen from the folder may already be the target. Removing the target would then
    // delete the source itself before the copy.
    if (QFileInfo(path).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        // QFile::copy does not overwrite. The same source path gives the same name each time, so
        // an earlier copy has to go first.
        QFile::remove(target);
        if (!QFile::copy(path, target)) return false;
    }
    m_input->insertPicture(target);
    m_input->setFocus();
    return true;
}

void ImChatWindow::takeScreenshot() {
    QScreen* screen = m_widget->screen() ? m_widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Window 0 stands for the whole screen. If the platform gives no picture the pixmap is null
    // and nothing is inserted.
    const QPixmap shot = screen->grabWindow(0);
    if (!shot.isNull()) insertPictureImage(shot.toImage(), "screenshot");
}

// Serves pasted pictures and screenshots, which have no file yet. The name comes from the kind and
// the time in milliseconds, so a paste and a screenshot in the same millisecond still differ.
bool ImChatWindow::insertPictureImage(const QImage& image, const QString& kind) {
    const QString folder = pictureFolder();
    if (folder.isEmpty() || image.isNull()) return false;
    QDir().mkpath(folder);
    // Saved as a real PNG, whatever the source's format, under a name of its own.
    const QString path =
        folder + "/" +
        ApplicationUtility::MD5String(kind + "-" +
                                      QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) +
        ".png";
    if (!image.save(path, "png")) return false;
    // The check takes a path, so the picture has to be written to disk before it can be judged.
    if (!m_logic->CheckBeforeUploadImageFile(ApplicationUtility::toWide(path))) return false;
    m_input->insertPicture(path);
    m_input->setFocus();
    return true;
}

// Sends what is in the input and draws the answer of the logic, which may be the message's echo, a
// notice or a warning.
void ImChatWindow::OnSendMsg() {
    chatmarkup::MarkupInput in = inputContent();
    const QString own = getLocalName();
    // Copied before SendMessage, which changes its argument; the echo has to show the message as
    // it was typed.
    const chatmarkup::MarkupInput echo = in;
    const auto lines = m_logic->SendMessage(in, ApplicationUtility::toWide(own));
    for (const auto& l : lines) {
        if (l.kind == TranscriptLine::Echo) {
            std::vector<std::wstring> filters = {L"font", L"b", L"i", L"u", L"s"};
            // A further copy whose file names may be shortened for display. An attachment with a
            // negative emoticonKind is a picture, so "/cache/u/tmp/ab.png" becomes "ab.png", while
            // emoticons keep their names.
            chatmarkup::MarkupInput shown = echo;
            // The echo shows pictures by their names in the picture folder.
            for (auto& p : shown.pieces)
                if (p.kind == chatmarkup::MarkupPiece::Attachment && p.emoticonKind < 0)
                    p.fileName = ApplicationUtility::toWide(
                        QFileInfo(ApplicationUtility::fromWide(p.fileName)).fileName());
            m_received->appendBody(chatmarkup::GetHtml(shown, filters), 1);
        } else {
            show({l}, true);
        }
    }
    // An emptied content is the logic's sign that it has taken the message. If pieces remain, the
    // text stays in the input for the user to change or send again.
    if (in.pieces.empty()) m_input->Clear();
}

void ImChatWindow::OnNudge() {
    const auto lines = m_logic->OnNudge();
    // The logic reports success only through its text, so this literal must match its wording
    // exactly, with the leading space and the line end. If it differs, the nudge is still reported
    // but without sound or shaking.
    if (!lines.empty() && lines[0].text == L" 您发送了一个窗口闪屏\r\n") {
        playSound(true);
        shake();
    }
    show(lines);
}

// Gives the text of a message without needing a window, so the controller can use it for chats
// that are not open. Type 0 is already plain, and other types lose their markup.
std::wstring ReceivedPlainText(const std::wstring& body, int contentType) {
    return contentType == 0 ? body : chatmarkup::RunsText(chatmarkup::ReadMarkup(body).runs);
}

// Connects the controller with this window type, so it can create windows without knowing the
// class. It has to run before the controller is asked for a chat window.
void InstallChatWindowFactory() {
    CConversationController* c = CConversationController::GetInstance();
    c->setWindowFactory([] { return std::make_unique<ImChatWindow>(); });
    c->setPlainTextReader(&ReceivedPlainText);
    // Answers false while there is no shared navigation, which tells the controller that no
    // profile was flipped to the chat.
    c->setProfileFlip([](int contact) {
        IMNavigation* nav = IMNavigation::shared();
        return nav && nav->showChatFromProfile(contact);
    });
}

}  // namespace chatwnd
