/*
 * Shows a group manager who invited whom into a group and passes the decision on to the group
 * model. The controller derives a key from each request, finds or makes the window for it, fills
 * it and brings it to the front. The window copies the request, because its buttons need it long
 * after the event's record is gone. An answer button sends the decision and closes the window, and
 * closing takes it out of the controller's table. Clicks on the inviter or on an invitee open
 * profiles and leave the window open.
 */
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace {
// The literals hold Chinese text, so they are decoded as UTF-8 explicitly.
QString U(const char* s) { return QString::fromUtf8(s); }
const char* const kInviteeProperty = "inviteeHandle";
constexpr int kButtonGap = 12;
}  // namespace

// Controller ----------------------------------------------------------------------------------

IMGroupBuddyInviteVerifyController*
IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController() {
    // Never deleted, so static destruction at exit does not tear down the window table when the
    // QApplication may already be gone.
    static IMGroupBuddyInviteVerifyController* instance = new IMGroupBuddyInviteVerifyController;
    return instance;
}

// Group 5, inviter 7 and invitees 1 and 23 give "5:7:1,23". The order of the invitees counts: 23
// and 1 make another key. Without invitees the key ends at the second colon.
QString IMGroupBuddyInviteVerifyController::keyOf(const _QzApproveInviteJoinInput& input) {
    QString key = QString("%1:%2:").arg(input.handle).arg(input.inviter);
    for (uint32_t i = 0; input.users && i < input.count; ++i) {
        if (i) key += QLatin1Char(',');
        key += QString::number(input.users[i]);
    }
    return key;
}

IMGroupBuddyInviteVerifyWindowController*
IMGroupBuddyInviteVerifyController::showVerifyWindowWithInviteJoinInput(
    const _QzApproveInviteJoinInput* input) {
    if (!input) return nullptr;
    const QString key = keyOf(*input);
    IMGroupBuddyInviteVerifyWindowController* window = windowDictionary_.findOrMake(
        key, [&] { return std::make_unique<IMGroupBuddyInviteVerifyWindowController>(key); });
    // Filled before it is shown, so a new window never appears empty; for a window already open
    // this is the refresh.
    window->updateWindowWithInputJoinInput(input);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

IMGroupBuddyInviteVerifyWindowController* IMGroupBuddyInviteVerifyController::windowWithKey(
    const QString& key) const {
    return windowDictionary_.find(key);
}

void IMGroupBuddyInviteVerifyController::closeVerifyWindowWithWindowKey(const QString& key) {
    if (!key.isEmpty()) windowDictionary_.forget(key);
}

void IMGroupBuddyInviteVerifyController::closeAllWindow() { windowDictionary_.forgetAll(); }

// Window --------------------------------------------------------------------------------------

IMGroupBuddyInviteVerifyWindowController::IMGroupBuddyInviteVerifyWindowController(
    const QString& windowKey)
    : windowKey_(windowKey) {
    setObjectName("IMGroupBuddyInviteVerifyWindow");
    setWindowTitle(U("邀请审核"));
    // The window was handed to the table as a unique_ptr, so Qt must not delete it as well when it
    // closes.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(420, 250);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 12);
    outer->setSpacing(8);
    auto* head = new QHBoxLayout;
    inviterPortraitButton_ = new QToolButton(this);
    inviterPortraitButton_->setObjectName("inviterPortraitButton");
    inviterPortraitButton_->setAutoRaise(true);
    inviterPortraitButton_->setIconSize(QSize(48, 48));
    inviterPortraitButton_->setFixedSize(52, 52);
    inviterPortraitButton_->setToolTip(U("查看资料"));
    connect(inviterPortraitButton_, &QToolButton::clicked, this,
            [this] { buttonPressed(inviterPortraitButton_); });
    head->addWidget(inviterPortraitButton_, 0, Qt::AlignTop);
    inviteTextView_ = new QTextBrowser(this);
    inviteTextView_->setObjectName("inviteTextView");
    inviteTextView_->setFixedHeight(52);
    IMGroupApproval::prepareMessageView(inviteTextView_);
    connect(inviteTextView_, &QTextBrowser::anchorClicked, this, [this] { showInviterProfile(); });
    head->addWidget(inviteTextView_, 1);
    outer->addLayout(head);

    outer->addWidget(new QLabel(U("邀请的好友："), this));
    invitedBuddyScrollView_ = new QScrollArea(this);
    invitedBuddyScrollView_->setObjectName("invitedBuddyScrollView");
    // The content keeps the width that layoutInvitedBuddies() gives it, so a long row of names
    // scrolls and is not squeezed into the visible area.
    invitedBuddyScrollView_->setWidgetResizable(false);
    invitedBuddyScrollView_->setFixedHeight(44);
    invitedBuddyScrollView_->setFrameShape(QFrame::NoFrame);
    invitedBuddyScrollView_->setStyleSheet("QScrollArea { background: transparent; }");
    invitedBuddyScrollView_->viewport()->setAutoFillBackground(false);
    invitedBuddyContentView_ = new QWidget;
    invitedBuddyContentView_->setObjectName("invitedBuddyContentView");
    invitedBuddyContentView_->setAutoFillBackground(false);
    // The height of 24 is read back by layoutInvitedBuddies() and kept; only the width grows with
    // the buttons.
    invitedBuddyContentView_->resize(0, 24);
    invitedBuddyScrollView_->setWidget(invitedBuddyContentView_);
    outer->addWidget(invitedBuddyScrollView_);

    outer->addWidget(new QLabel(U("邀请说明："), this));
    descriptionTextField_ = IMGroupApproval::makeNoteView(this, "descriptionTextField");
    outer->addWidget(descriptionTextField_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    refuseButton_ = new QPushButton(U("拒绝"), this);
    refuseButton_->setObjectName("refuseButton");
    confirmButton_ = new QPushButton(U("同意"), this);
    confirmButton_->setObjectName("confirmButton");
    confirmButton_->setDefault(true);
    for (QPushButton* b : {refuseButton_, confirmButton_}) {
        // Both buttons share one handler, so the captured pointer tells it which was pressed.
        connect(b, &QPushButton::clicked, this, [this, b] { buttonPressed(b); });
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
}

namespace {

// The shown name of a contact that may not be a buddy: the buddy's, else the one the core's
// record gives. Read without the contact model's looked-up record, which the add-buddy and
// profile windows may be showing.
QString ContactShowName(int contact) {
    IMContactReader* contacts = IMContactReader::getContactReader();
    if (const IMBuddyInfo* b = contacts->getBuddyInfoWithBuddyID(contact)) return b->showName;
    IContactSource* source = contacts->contactSource();
    // A missing contact source is treated like a missing record: the result is an empty name, and
    // callers show the number instead.
    const auto catalog = source ? source->catalog(contact) : std::nullopt;
    if (!catalog) return QString();
    // A temporary record works out the shown name from the core's data; only the name leaves this
    // function.
    IMBuddyInfo known;
    known.setBuddyInfoData(&*catalog);
    return known.showName;
}

}  // namespace

// Can run again on an open window: the text, portrait, note and invitee row are all set anew from
// the fresh copy.
void IMGroupBuddyInviteVerifyWindowController::updateWindowWithInputJoinInput(
    const _QzApproveInviteJoinInput* input) {
    if (!input) return;
    inviteJoinInput_ = TApproveInviteJoinInput::copyOf(*input);
    IGroupApprovalModel* model = IMGroupApproval::model();

    // A group that is not loaded, or has no name, is shown by its number.
    const auto loadedGroup = model->loadedGroupName(inviteJoinInput_.handle);
    const QString groupName = loadedGroup && !loadedGroup->isEmpty()
                                  ? IMGroupApproval::cut(*loadedGroup, IMGroupApproval::kNameLimit)
                                  : QString::number(inviteJoinInput_.handle);

    // The loaded members come first; the core is asked only when the inviter is not among them.
    auto inviter = model->loadedMember(inviteJoinInput_.inviter);
    if (!inviter) inviter = model->queryMember(inviteJoinInput_.inviter);
    QString name;
    QPixmap portrait = IMImages::image("avatar_default");
    if (inviter) {
        inviterBuddyHandle_ = inviter->buddyHandle;
        name = inviter->displayName;
        // A member without a display name in the group falls back to the contact's own name.
        if (name.isEmpty()) name = ContactShowName(inviter->buddyHandle);
        if (!inviter->portrait.isNull()) portrait = inviter->portrait;
    } else {
        IMGroupApproval::logIgnored("invitee approval from an unknown member",
                                    QString::number(inviteJoinInput_.inviter));
    }
    // Cut before the text is built, because setMessageText() searches for exactly this string; an
    // uncut name would not be found and would lose its link. The number fallback keeps the link
    // from being empty.
    name = IMGroupApproval::cut(name, IMGroupApproval::kNameLimit);
    if (name.isEmpty()) name = QString::number(inviteJoinInput_.inviter);

    // All three values go into a single arg() call, so a name that itself contains "%2" is not
    // taken for a placeholder. Three invitees of Ann give "Ann 邀请 3 位好友加入群“…”".
    IMGroupApproval::setMessageText(
        inviteTextView_,
        U("%1 邀请 %2 位好友加入群“%3”")
            .arg(name, QString::number(inviteJoinInput_.users.size()), groupName),
        name);
    inviterPortraitButton_->setIcon(QIcon(portrait));

    // A null note and an empty one both show the placeholder text.
    descriptionTextField_->setPlainText(
        inviteJoinInput_.hasNote && !inviteJoinInput_.note.empty()
            ? IMGroupApproval::cut(ApplicationUtility::convertwcharString(inviteJoinInput_.note),
                                   IMGroupApproval::kNoteLimit)
            : U("(无申请说明)"));
    layoutInvitedBuddies();
}

// Rebuilds the row of invitee buttons from scratch, placing them by hand from left to right in the
// order of the request.
void IMGroupBuddyInviteVerifyWindowController::layoutInvitedBuddies() {
    // findChildren() returns a list of its own, so deleting the buttons does not disturb the loop.
    for (QWidget* child :
         invitedBuddyContentView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    invitedBuddyViewOffset_ = 0;
    QFont font = invitedBuddyContentView_->font();
    font.setPointSize(13);
    const QFontMetrics metrics(font);
    const int height = invitedBuddyContentView_->height();
    for (int32_t handle : inviteJoinInput_.users) {
        QString title = IMGroupApproval::cut(ContactShowName(handle), IMGroupApproval::kNameLimit);
        if (title.isEmpty()) title = QString::number(handle);
        auto* button = new QPushButton(title, invitedBuddyContentView_);
        button->setFlat(true);
        button->setFont(font);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            "QPushButton { color: rgb(17,121,174); border: none; padding: 0; text-align: left; }");
        // buttonPressed() reads the contact back from this property, so the button needs no entry
        // in a separate table.
        button->setProperty(kInviteeProperty, handle);
        button->setToolTip(U("查看资料"));
        const QSize text = metrics.size(Qt::TextSingleLine, title);
        // Each button is its text width plus 5, followed by a gap of 12. Texts of 40 and 60 pixels
        // give buttons at 0 (width 45) and 57 (width 65), and a content width of 134.
        button->setGeometry(invitedBuddyViewOffset_, 2, text.width() + 5, text.height());
        connect(button, &QPushButton::clicked, this, [this, button] { buttonPressed(button); });
        // Children added to a parent that is already visible stay hidden until shown, as happens
        // on a refresh.
        button->show();
        invitedBuddyViewOffset_ += button->width() + kButtonGap;
        invitedBuddyContentView_->resize(invitedBuddyViewOffset_, height);
    }
}

void IMGroupBuddyInviteVerifyWindowController::buttonPressed(QWidget* sender) {
    if (sender == confirmButton_ || sender == refuseButton_) {
        // Decision 1 approves and 2 refuses. The whole stored request goes back with it, without a
        // description.
        IMGroupApproval::model()->approveInviteGroupJoin(
            inviteJoinInput_, sender == confirmButton_ ? 1 : 2, QString());
        // Must stay the last step: closing runs closeEvent(), which takes this window out of the
        // table.
        close();
    } else if (sender == inviterPortraitButton_) {
        showInviterProfile();
    } else if (sender) {
        // Any other sender is taken for an invitee button; a widget without the property reads as
        // 0 and is ignored.
        const int contact = sender->property(kInviteeProperty).toInt();
        if (contact) IMGroupApproval::showBuddyProfile(contact, 1);
    }
}

void IMGroupBuddyInviteVerifyWindowController::showInviterProfile() {
    // The handle is 0 until an inviter has been found, and then neither the link nor the portrait
    // opens anything.
    if (inviterBuddyHandle_) IMGroupApproval::showBuddyProfile(inviterBuddyHandle_, 1);
}

// Also reached from the title bar, in which case no decision is sent.
void IMGroupBuddyInviteVerifyWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController()
        ->closeVerifyWindowWithWindowKey(windowKey_);
}
