/*
 * Builds and drives the window of one group chat. The constructor makes the widgets, all but the
 * emoticon picker, then loads the members and fills the header; later changes come in through the
 * update and handle methods, and user actions through Qt signals and the input view's callbacks.
 * Group and member data are asked of the host by handle at each refresh, while this class keeps
 * just the header's full texts. Received, sent and failed messages all end as pieces appended to
 * the same received view. Closing passes through windowWillClose, which acts once however often it
 * is reached.
 */
#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>
#include <QVBoxLayout>

#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatViews/ImMessageMarkup.h"
#include "Classes/ChatViews/ImReceivedView.h"
#include "Classes/ChatViews/ImSendRichEditView.h"
#include "Classes/Controller/IMShellClock.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/GroupChatWindow/IMGroupMemberList.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPendingWindow.h"

namespace {

// The received view's text attributes.
QTextCharFormat attr(int pixelSize, const QColor& colour) {
    return chatwnd::TextAttr(pixelSize, colour);
}
QTextCharFormat ownNameAttr() { return attr(12, QColor(121, 167, 33)); }
QTextCharFormat senderNameAttr() { return attr(12, QColor(17, 121, 174)); }
QTextCharFormat timeAttr() { return attr(12, QColor(153, 153, 153)); }
QTextCharFormat warningAttr() { return attr(12, QColor(179, 59, 29)); }

// How much of a service text the header and the view show: enough for any real name, never
// a megabyte laid out in a label.
constexpr int kShownNameLength = 256;
// Bounds both the header line and its tip. A longer bulletin is cut in both places, while
// m_fullBulletin keeps it whole for bulletinText.
constexpr int kShownBulletinLength = 2000;

// The window tells its controller when it is closing, whoever closes it.
class GroupChatFrame : public QWidget {
public:
    // May be empty, so closeEvent tests it before the call.
    std::function<void()> willClose;

protected:
    // The event is accepted first, so the close goes through whatever the callback does; the
    // callback is the last step here.
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (willClose) willClose();
    }
};

// A label that shows a service text as plain text on one line, cut with an ellipsis to its
// width.
class ElidedLabel : public QLabel {
public:
    // Keeps the whole text, because text() returns just the part that fits and a later, wider
    // layout needs the rest again.
    void setFullText(const QString& text) {
        m_full = text;
        refit();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }

private:
    void refit() {
        // A width of zero or less is taken as 0, so elidedText never gets a negative width.
        const QString shown =
            fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        // Setting a label's text asks its layout to work again, which can bring another
        // resizeEvent and so another refit. Setting it just when the cut text differs ends that
        // circle.
        if (shown != text()) setText(shown);
    }
    QString m_full;
};

// Line breaks are dropped, not turned into blanks: "a", a break and "b" become "ab".
QString oneLine(QString text) {
    text.remove(QChar('\n')).remove(QChar('\r'));
    return text;
}

// A tip shows the text as it is: escaped, so markup from the service stays text.
QString plainTip(const QString& text, int limit) {
    // The cut comes before the escaping, so the limit counts the service's characters and can't
    // split an escaped entity in half. The escaping comes before the breaks are put in, or the
    // break tags would themselves be escaped and shown as text.
    QString shown = text.left(limit).toHtmlEscaped();
    // The pair goes first; replaced one by one, a carriage return with its line feed would give
    // two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    shown.replace(QChar('\n'), QStringLiteral("<br>")).replace(QChar('\r'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + shown + QStringLiteral("</qt>");
}

}  // namespace

IMGroupMemberDrawer::IMGroupMemberDrawer(QWidget* parent)
    : chatwnd::IMSlidingDrawer(kWidth, parent) {
    setObjectName("memberListDrawer");
    // A plain QWidget subclass paints a style sheet background only with this attribute; the
    // header and the toolbar set it for the same reason.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#memberListDrawer{background:#f4f8fb;border-left:1px solid #c9dae6}"
        "#memberListTitle{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #f7fbfe,stop:1 "
        "#dcebf5);color:#1a1a1a;font-weight:bold;padding:6px 10px;border-bottom:1px solid "
        "#c9dae6}"
        "QListView{background:transparent;border:none}");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("群成员"));
    title->setObjectName("memberListTitle");
    column->addWidget(title);
    m_list = new QListView;
    m_list->setObjectName("memberListOutlineView");
    // Holds because the delegate gives every row the same height; the view may then measure one
    // row for all. A delegate with varying heights would need this off.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(m_list, 1);
}

IMGroupChatWindowController::IMGroupChatWindowController(IGroupChatHost& host, int groupHandle)
    : m_host(host), m_group(groupHandle) {
    // Held by its own type until willClose is set, since m_widget is a plain QWidget pointer and
    // doesn't show that field.
    auto frame = std::make_unique<GroupChatFrame>();
    frame->willClose = [this] { windowWillClose(); };
    m_widget = std::move(frame);
    m_widget->setObjectName("groupChatWindow");
    m_widget->resize(520, 540);
    m_widget->setStyleSheet(
        "#groupChatWindow{background:#eaf2f8}"
        "#groupChatHeader{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #f7fbfe,stop:1 "
        "#dcebf5);border-bottom:1px solid #bcd3e3}"
        "#groupNameTextField{font-size:15px;font-weight:bold;color:#1a1a1a}"
        "#groupBulletinTextField{color:#4a4a4a}#memberCountTextField{color:#666}"
        "#groupChatToolbar{background:#f3f7fa;border-top:1px solid #c9dae6;border-bottom:1px "
        "solid #dde6ee}"
        "#receivedView,#inputView{border:none;background:white}"
        "QSplitter::handle{background:#c9dae6}");
    // The outer row has two parts: the conversation, which takes the spare width, and the member
    // drawer added at its right further down.
    auto* sides = new QHBoxLayout(m_widget.get());
    sides->setContentsMargins(0, 0, 0, 0);
    sides->setSpacing(0);
    auto* conversation = new QWidget;
    sides->addWidget(conversation, 1);
    auto* layout = new QVBoxLayout(conversation);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The parent is given at once, because buildHeader looks its buttons up by name through
    // m_widget. With no parent yet the header would lie outside that search and the lookups would
    // return null.
    auto* header = new QWidget(m_widget.get());
    header->setObjectName("groupChatHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    buildHeader(header);
    layout->addWidget(header);

    m_received = new chatwnd::ImReceivedView;
    m_received->setObjectName("receivedView");
    // Group messages carry no picture files: a picture object shows "[图片]".
    m_received->setShowDirectImage(false);
    // Made before the input panel and the font panel, which both take it as an argument.
    m_input = new chatwnd::ImSendRichEditView;
    m_input->setObjectName("inputView");
    m_input->onSend = [this] { sendMessage(); };
    // Asked through a callback, so the view needs no knowledge of this class. The same limit of
    // 400 is tested again in emoticonSelected.
    m_input->lengthLimit = [] { return kInputLimit; };
    m_input->InitSendTextAttribute();

    auto* bar = new QWidget(m_widget.get());
    bar->setObjectName("groupChatToolbar");
    bar->setAttribute(Qt::WA_StyledBackground);
    buildToolbar(bar);
    const chatwnd::InputPanel inputPanel = chatwnd::BuildInputPanel(bar, m_input);
    QWidget* bottom = inputPanel.panel;
    QPushButton* send = inputPanel.send;
    // With m_widget as the context object the connection ends with the window, so the lambda can't
    // run on a window that is gone. The other connections here do the same.
    QObject::connect(send, &QPushButton::clicked, m_widget.get(), [this] { sendMessage(); });

    // The divider keeps 174 pixels above it and 98 below.
    m_split = new QSplitter(Qt::Vertical);
    m_split->setObjectName("chatSplitView");
    // A collapsible child can be dragged to nothing in spite of its minimum height; with this off,
    // the two minimums below hold.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(3);
    m_received->setMinimumHeight(174);
    bottom->setMinimumHeight(98);
    m_split->addWidget(m_received);
    m_split->addWidget(bottom);
    // The messages get the larger factor, so they take the greater part of any height the window
    // gains.
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({300, 170});
    // Dragging the divider changes the height of the view; going to the maximum each time keeps
    // the newest message in sight.
    QObject::connect(m_split, &QSplitter::splitterMoved, m_widget.get(), [this] {
        QScrollBar* v = m_received->verticalScrollBar();
        v->setValue(v->maximum());
    });
    layout->addWidget(m_split, 1);

    m_fontPanel = new chatwnd::ImFontPanel(*m_input, m_widget.get());
    m_drawer = new IMGroupMemberDrawer(m_widget.get());
    sides->addWidget(m_drawer);

    // The model starts without rows; it copies the handles at reloadData, not here.
    m_dataSource = std::make_unique<IMGroupMemberOutlineViewDataSource>(m_host, m_group);
    m_delegate = std::make_unique<IMGroupMemberOutlineViewDelegate>(m_host);
    m_drawer->listView()->setModel(m_dataSource.get());
    m_drawer->listView()->setItemDelegate(m_delegate.get());
    QObject::connect(m_drawer->listView(), &QListView::doubleClicked, m_widget.get(),
                     [this](const QModelIndex& index) { memberListDoubleClickCell(index); });
    // The order matters: the host loads the members, the model copies their handles, and then the
    // header counts them.
    m_host.LoadMemberList(m_group);
    m_dataSource->reloadData();
    updateGroupInfoUI();
    // The result may be null; the message sound tests it before playing.
    m_audio = ImAudioPlayer::createWithApplicationSounds(IShellClock::qtClock());
    m_input->setFocus();
    // Comes last because it sorts the members again and then refreshes both the count and the
    // rows, so model, list and label must exist by now.
    updateGroupChatWindowWithUserChangedStatus(false);
}

// Members are destroyed in the reverse of their declaration order, so the delegate and the data
// source would go while m_widget still holds a list pointing at them. Taking them off the list
// first prevents that. The observer is removed here too, for a controller destroyed without its
// window having been closed.
IMGroupChatWindowController::~IMGroupChatWindowController() {
    IMNotificationCenter::defaultCenter().removeObserver(this);
    // The list's model and delegate go before the list itself.
    if (m_drawer) {
        m_drawer->listView()->setItemDelegate(nullptr);
        m_drawer->listView()->setModel(nullptr);
    }
}

void IMGroupChatWindowController::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    m_portrait = new IMGroupChatPortraitButton(header);
    m_portrait->setObjectName("groupPortraitButton");
    m_portrait->setFixedSize(48, 48);
    row->addWidget(m_portrait);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    auto* name = new ElidedLabel;
    name->setObjectName("groupNameTextField");
    // Fixed to plain text, since a QLabel by default guesses the format and would render a name
    // that looks like markup.
    name->setTextFormat(Qt::PlainText);
    name->setMinimumWidth(40);
    // Ignored lets the layout set the width without regard to the text. Otherwise a long name
    // would ask for more room and widen the window, and the shortened text would feed back into
    // the width. The minimum of 40 set above keeps some of the name in view.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Kept as a plain QLabel pointer, but updateGroupInfoUI casts it back to ElidedLabel, as it
    // does m_bulletin. Both must stay of that class.
    m_name = name;
    m_count = new QLabel;
    m_count->setObjectName("memberCountTextField");
    m_count->setTextFormat(Qt::PlainText);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_count);
    auto* bulletin = new ElidedLabel;
    bulletin->setObjectName("groupBulletinTextField");
    bulletin->setTextFormat(Qt::PlainText);
    bulletin->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bulletin = bulletin;
    texts->addStretch();
    texts->addLayout(nameRow);
    texts->addWidget(m_bulletin);
    texts->addStretch();
    row->addLayout(texts, 1);
    struct Tool {
        const char* name;
        const char* image;
        const char* tip;
    };
    const Tool tools[] = {
        {"spaceButton", "icon_chat_space", "群空间"},
        {"addMemberButton", "icon_chat_addppl", "邀请成员"},
        {"memberListButton", "icon_chat_list", "打开或关闭群成员列表"},
    };
    // The object names set in this loop are what button() searches for, so the connections have to
    // follow it.
    for (const Tool& t : tools) {
        auto* b = new IMImageButton(QString(t.image), header);
        b->setObjectName(t.name);
        // The tips are narrow string literals with Chinese text, so they are decoded as UTF-8
        // explicitly.
        b->setToolTip(QString::fromUtf8(t.tip));
        row->addWidget(b, 0, Qt::AlignTop);
    }
    QObject::connect(button("spaceButton"), &QToolButton::clicked, m_widget.get(),
                     [this] { openSpaceURL(); });
    QObject::connect(button("memberListButton"), &QToolButton::clicked, m_widget.get(),
                     [this] { m_drawer->toggle(); });
    IMPendingWindow::markPending(button("addMemberButton"), QStringLiteral("邀请成员窗口"));
}

void IMGroupChatWindowController::buildToolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(2);
    auto* font = new IMImageButton(QStringLiteral("chat_toolbar_icon_font"), bar);
    font->setObjectName("fontButton");
    font->setToolTip(QStringLiteral("字体和颜色"));
    auto* face = new IMImageButton(QStringLiteral("chat_toolbar_icon_smiley"), bar);
    face->setObjectName("emoticonButton");
    face->setToolTip(QStringLiteral("表情选择窗口"));
    row->addWidget(font);
    row->addWidget(face);
    row->addStretch();
    QObject::connect(font, &QToolButton::clicked, m_widget.get(), [this] { showFontPanel(); });
    QObject::connect(face, &QToolButton::clicked, m_widget.get(),
                     [this] { showExpressionPanel(); });
}

// Searches the whole tree below the window and gives null for a name that no tool button carries.
// Renaming an object therefore breaks its callers at run time, not when compiling.
QToolButton* IMGroupChatWindowController::button(const char* name) const {
    return m_widget->findChild<QToolButton*>(name);
}

// ---- header and members ----

void IMGroupChatWindowController::updateGroupInfoUI() {
    // Without group info the portrait, texts and title keep what they last showed; the count below
    // is cleared instead.
    if (const std::optional<TGroupChatInfo> info = m_host.GroupInfo(m_group)) {
        m_portrait->setPortrait(info->portrait.isNull()
                                    ? IMImages::image("avatar_default_group").toImage()
                                    : info->portrait);
        m_fullName = info->name;
        m_fullBulletin = info->bulletin;
        // The cut comes before the breaks are removed, so the breaks count towards the 256
        // characters and the shown name can be a little shorter.
        static_cast<ElidedLabel*>(m_name)->setFullText(oneLine(m_fullName.left(kShownNameLength)));
        static_cast<ElidedLabel*>(m_bulletin)
            ->setFullText(oneLine(m_fullBulletin.left(kShownBulletinLength)));
        m_bulletin->setToolTip(
            m_fullBulletin.isEmpty() ? QString() : plainTip(m_fullBulletin, kShownBulletinLength));
        m_widget->setWindowTitle(oneLine(m_fullName.left(kShownNameLength)));
    }
    updateMemberCountTextField();
}

void IMGroupChatWindowController::updateMemberCountTextField() {
    if (!m_host.GroupInfo(m_group)) {
        m_count->clear();
        return;
    }
    // While the own user is offline the members' states are not counted. With 30 members of whom
    // 12 are online the label reads (12 / 30), and after going offline (0 / 30).
    const int online = m_host.UserOffline() ? 0 : m_host.OnlineMemberCount(m_group);
    const int total = static_cast<int>(m_host.MemberHandles(m_group).size());
    m_count->setText(QStringLiteral("(%1 / %2)").arg(online).arg(total));
}

void IMGroupChatWindowController::updateMemberList() {
    updateMemberCountTextField();
    m_dataSource->reloadData();
}

void IMGroupChatWindowController::updateGroupChatWindowWithUserChangedStatus(bool) {
    // Sorting must come before the reload, because the model copies the order it finds and
    // compares it with the one it holds.
    m_host.ResortMembers(m_group);
    updateMemberList();
}

void IMGroupChatWindowController::updateChatWindowUI() {
    m_host.LoadMemberList(m_group);
    m_dataSource->reloadData();
    updateMemberCountTextField();
    // Tested after the load, so an empty list here means that the load brought no members.
    if (m_host.MemberHandles(m_group).empty())
        displayNoMemberListWarningMessage();
    else
        m_drawer->open();
    m_input->setFocus();
}

void IMGroupChatWindowController::memberListDoubleClickCell(const QModelIndex& index) {
    // An invalid index has row -1, for which handleAt gives 0, so the lookup is harmless before
    // the validity test.
    const int handle = m_dataSource->handleAt(index.row());
    if (!index.isValid() || handle == 0) return;
    const std::optional<TGroupChatMember> member = m_host.Member(handle);
    if (!member) return;
    // An empty sID is never taken as the own one. Without that test, a member without an ID would
    // open the own profile whenever the own ID is empty as well.
    if (!member->sID.isEmpty() && member->sID == m_host.OwnTalvexID())
        m_host.ShowOwnProfile();
    else
        m_host.ShowMemberProfile(*member);
}

// ---- the received view ----

void IMGroupChatWindowController::appendWarningIcon() {
    m_received->appendImage(QStringLiteral("chat_note_icon_warning"), chatwnd::MsgMode::SendFailed);
}

void IMGroupChatWindowController::appendMarkup(const std::wstring& markup,
                                               const QTextCharFormat& format, QString* plain) {
    // A failed message is quoted, cut short, not drawn again.
    m_received->appendQuote(markup, format, chatwnd::MsgMode::SendFailed);
    const QString text = plain ? ApplicationUtility::fromWide(
                                     chatmarkup::RunsText(chatmarkup::ReadMarkup(markup).runs))
                               : QString();
    if (plain) *plain = text;
}

std::optional<QString> IMGroupChatWindowController::updateReceiveMessageWithReceiveMessageArgs(
    const _QzPGroupReceiveMessageArgs& args) {
    // A member who joined after the list loaded is asked of the core before the message is
    // given up.
    std::optional<TGroupChatMember> sender = m_host.Member(args.memberHandle);
    // Runs just when the first lookup finds nothing, so known members cost no query.
    if (!sender) sender = m_host.QueryMember(args.memberHandle);
    if (!sender) {
        qWarning("group %d: a message from unknown member %d is not shown", m_group,
                 args.memberHandle);
        return std::nullopt;
    }
    // The name carries no line break; the break at the end of the time text closes the heading,
    // which puts both on one line.
    m_received->appendLine(oneLine(sender->displayName.left(kShownNameLength)), senderNameAttr(),
                           chatwnd::MsgMode::Name);
    // Each number gets at least two digits: 9, 5 and 7 give "09 : 05 : 07" after four blanks.
    const QString time = QString::asprintf("    %.2d : %.2d : %.2d\n", args.time.hour,
                                           args.time.minute, args.time.second);
    m_received->appendLine(time, timeAttr(), chatwnd::MsgMode::Name);
    // A null body counts as an empty message: the heading is still shown and the returned text is
    // empty.
    const std::wstring body = args.body ? args.body : L"";
    // Read once and used twice, for the view and for the returned text, so what the caller gets
    // matches what was shown.
    const chatmarkup::ReceivedMessage read = chatmarkup::ReadMarkup(body);
    m_received->appendBody(body, 1, &read, true);
    // Comes after the unknown sender's early return, so a message that isn't shown makes no sound.
    if (m_host.RingOnReceivingMessage() && m_audio) m_audio->playMsgMusic();
    return ApplicationUtility::fromWide(chatmarkup::RunsText(read.runs));
}

void IMGroupChatWindowController::handleSendMessageWithSendMessageFailureArgs(
    const _QzPGroupMessageSendFailedArgs& args) {
    // Without a body nothing is written, not even for code 4, whose text doesn't quote the
    // message.
    if (!args.body) return;
    const std::wstring markup = args.body;
    appendWarningIcon();
    const QTextCharFormat w = warningAttr();
    // For most codes the line is put together from an opening text, the quoted message and a
    // closing text, all in the warning format. The closing text brings the line break, so a new
    // case has to end with one too.
    switch (args.failureCode) {
        case 2:
            m_received->appendLine(QStringLiteral(" 消息 “"), w, chatwnd::MsgMode::Notice);
            appendMarkup(markup, w, nullptr);
            m_received->appendLine(QStringLiteral("” 发送失败：您今天发送的短信数量超过了限额。\n"),
                                   w, chatwnd::MsgMode::Notice);
            break;
        case 3:
            m_received->appendLine(QStringLiteral(" 消息 “"), w, chatwnd::MsgMode::Notice);
            appendMarkup(markup, w, nullptr);
            m_received->appendLine(
                QStringLiteral("” 发送失败：您这个月发送短信的数量超出了限额。\n"), w,
                chatwnd::MsgMode::Notice);
            break;
        case 4:
            // Sending too fast gets a fixed sentence, with no quote of the message.
            m_received->appendLine(QStringLiteral(" 您说的太快了，喝口水歇一下吧。 \n"), w,
                                   chatwnd::MsgMode::Normal);
            break;
        case 6:
            // Here the body is itself the notice to show and not the message that failed, so it
            // isn't read as markup.
            m_received->appendLine(QStringLiteral(" "), w, chatwnd::MsgMode::Notice);
            // A carried notice is cut as the one-to-one window cuts file notices.
            m_received->appendLine(ApplicationUtility::fromWide(markup), w,
                                   chatwnd::MsgMode::TransferInfo);
            m_received->appendLine(QStringLiteral("\n"), w, chatwnd::MsgMode::Notice);
            break;
        // Takes every code not listed above, among them the 0 that sendMessage leaves when the
        // host refuses a message.
        default:
            m_received->appendLine(QStringLiteral(" 由于网络原因，消息 “"), w,
                                   chatwnd::MsgMode::Notice);
            appendMarkup(markup, w, nullptr);
            m_received->appendLine(QStringLiteral("” 可能未成功到达。\n"), w,
                                   chatwnd::MsgMode::Notice);
            break;
    }
}

void IMGroupChatWindowController::displayOfflineTip() {
    appendWarningIcon();
    m_received->appendLine(QStringLiteral(" 您已处于脱机状态，无法发送消息，请上线后再次尝试。\n"),
                           warningAttr(), chatwnd::MsgMode::Notice);
}

void IMGroupChatWindowController::displayNoMemberListWarningMessage() {
    appendWarningIcon();
    m_received->appendLine(QStringLiteral("   群组信息获取失败，请重新登录。\n"), warningAttr(),
                           chatwnd::MsgMode::Notice);
}

// ---- sending ----

void IMGroupChatWindowController::sendMessage() {
    // The content is read once, and the checks and the markup work from this copy. Each early
    // return below leaves the input as it is, so the user can correct it or send again.
    chatmarkup::MarkupInput in = chatwnd::inputContentOf(*m_input);
    int emoticons = 0;
    for (const auto& p : in.pieces)
        if (p.kind == chatmarkup::MarkupPiece::Attachment) ++emoticons;
    // Exactly 15 emoticons still go out; 16 bring the alert and nothing is sent.
    if (emoticons > kMaxEmoticons) {
        m_host.Alert(QStringLiteral("每次发送表情的数量不能超过%1个。").arg(kMaxEmoticons),
                     m_widget.get());
        return;
    }
    // Also tested before the offline check, so Return in an empty input gives no offline tip.
    if (in.pieces.empty()) return;
    if (m_host.UserOffline()) {
        displayOfflineTip();
        return;
    }
    std::vector<std::wstring> filters = {L"font", L"b", L"i", L"u", L"s", L"weight"};
    const std::wstring markup = chatmarkup::GetHtml(in, filters);
    // Shown as sent only once the model took it; a refused send keeps the text to try again.
    if (!m_host.SendMessage(m_group, markup, 1)) {
        // Zeroed, so failureCode is 0 and the handler takes its default branch, which says the
        // message may not have arrived.
        _QzPGroupMessageSendFailedArgs failed{};
        failed.groupHandle = m_group;
        // Points into the local markup, which outlives the call; the handler makes its own copy.
        failed.body = markup.c_str();
        handleSendMessageWithSendMessageFailureArgs(failed);
        return;
    }
    m_received->appendLine(oneLine(m_host.OwnNickname().left(kShownNameLength)), ownNameAttr(),
                           chatwnd::MsgMode::Name);
    // The local clock at the moment of sending, whereas a received message shows the time carried
    // in its arguments.
    m_received->appendLine(QTime::currentTime().toString(QStringLiteral("    HH:mm:ss\n")),
                           timeAttr());
    m_received->appendBody(markup, 1);
    m_input->Clear();
}

// ---- panels ----

void IMGroupChatWindowController::placePanel(QWidget* anchor, QWidget* panel) {
    // button() gives null for an unknown name, and then the panel stays where it is.
    if (!anchor || !panel) return;
    // Centred above the button, kept 10 pixels inside the screen's sides.
    const QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    // With no screen to ask, a fixed area of 1024 by 768 stands in, so the sums below still work.
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The 10 pixel margin applies just when the centred panel would cross a side. On a screen from
    // 0 to 1919 with a panel 400 wide, a button centred at 100 gives -100, moved to 10; one
    // centred at 1800 gives 1600, moved to 1919 - 400 - 10 = 1509.
    int x = at.x() - panel->width() / 2;
    if (x < free.left())
        x = free.left() + 10;
    else if (x + panel->width() > free.right())
        x = free.right() - panel->width() - 10;
    // Leaves 2 pixels between panel and button. A button at height 900 puts a panel 300 high at
    // 598; one at 200 would give -102, so the panel stays at the top of the free area and may
    // cover the button.
    panel->move(x, std::max(free.top(), at.y() - panel->height() - 2));
}

void IMGroupChatWindowController::showFontPanel() {
    m_fontPanel->popUpAt(button("fontButton"));
    // The focus returns to the input, so typing can go on while the panel is up.
    m_input->setFocus();
}

void IMGroupChatWindowController::showExpressionPanel() {
    // Made at the first use and kept, so a window that never opens the picker doesn't pay for it.
    if (!m_picker) m_picker = std::make_unique<ImCollectWndController>();
    IMNotificationCenter& center = IMNotificationCenter::defaultCenter();
    // An earlier registration is dropped first. Otherwise a second click on the button while the
    // picker is open would leave two, and one choice would insert the emoticon twice.
    center.removeObserver(this, kCollectionSelection);
    center.addObserver(this, kCollectionSelection,
                       [this](const IMNotification& n) { emoticonSelected(n.object); });
    placePanel(button("emoticonButton"), m_picker.get());
    m_picker->show();
    m_picker->raise();
    m_picker->activateWindow();
}

void IMGroupChatWindowController::emoticonSelected(const QVariant& object) {
    const bool hide =
        object.toString().compare(QLatin1String(kCollectionHide), Qt::CaseInsensitive) == 0;
    // Another window's picker losing the keyboard to this one's is not about this picker.
    if (hide && m_picker && m_picker->isActiveWindow()) return;
    // One showing of the picker serves one choice: whether an emoticon was chosen or the picker
    // was dismissed, this window stops listening until showExpressionPanel registers it again.
    IMNotificationCenter::defaultCenter().removeObserver(this, kCollectionSelection);
    if (m_picker) m_picker->hide();
    // A full input takes no emoticon, though the picker has closed by now. At 399 characters one
    // still goes in, at 400 none does.
    if (!hide && object.typeId() == QMetaType::QString && m_input->characterCount() < kInputLimit) {
        ImFaceManager& faces = ImFaceManager::sharedInstance();
        // An ID the face manager doesn't know gives null and nothing is inserted.
        if (const ImCustomEmotion* e =
                faces.GetTalvexEmoticonByID(ApplicationUtility::toWide(object.toString())))
            m_input->insertEmoticon(ApplicationUtility::fromWide(e->faceID), faces.picture(*e));
    }
    m_input->setFocus();
}

void IMGroupChatWindowController::openSpaceURL() {
    const QUrl url = m_host.SpaceUrl(m_group);
    // Only a web address goes to the browser, whatever the service sent.
    const QString scheme = url.scheme().toLower();
    // The host test also turns away addresses that have an accepted scheme but name no server.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) return;
    m_host.OpenUrl(url);
}

// ---- the window ----

void IMGroupChatWindowController::showWindow() {
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
    m_input->setFocus();
}

bool IMGroupChatWindowController::isVisible() const { return m_widget->isVisible(); }

bool IMGroupChatWindowController::isActiveWindow() const { return m_widget->isActiveWindow(); }

void IMGroupChatWindowController::closeWindow() {
    // A window that was never shown is taken through the same clean-up directly, so the owner is
    // told in both cases.
    if (m_widget->isVisible())
        m_widget->close();  // runs windowWillClose through the close event
    else
        windowWillClose();
}

void IMGroupChatWindowController::windowWillClose() {
    // The hide, the owner's callback or a later closeWindow can lead here again. The flag is never
    // set back, so one controller serves one closing.
    if (m_closing) return;
    m_closing = true;
    IMNotificationCenter::defaultCenter().removeObserver(this);
    if (m_picker) m_picker->hide();
    m_fontPanel->hide();
    m_widget->hide();
    // The next opening loads the members again.
    m_host.ClearMemberList(m_group);
    // Called last, when the window is hidden and no longer observes anything, so the owner finds
    // the closing done.
    if (onWillClose) onWillClose();
}
