/*
 * Shows an invitation from a contact to join a group and lets the user accept it or just close the
 * window. The controller keeps windows under a key of group and inviter, and updateWindow()
 * decides whether there is enough to show. Inviter and group name are looked up on each refresh,
 * so a repeated invitation picks up changed names. Accepting goes through the shared approval
 * model, and every close ends in closeEvent(), which removes the window from the table.
 */
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMContactReader.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Controller ----------------------------------------------------------------------------------

IMGroupInviteController* IMGroupInviteController::groupInviteController() {
    // Never deleted, so static destruction does not reach the windows in its table.
    static IMGroupInviteController* instance = new IMGroupInviteController;
    return instance;
}

// Group 5 and inviter 12 give "5:12", which the colon keeps apart from "51:2".
QString IMGroupInviteController::keyOf(int group, int inviteHandle) {
    return QString("%1:%2").arg(group).arg(inviteHandle);
}

// Returns null when inviter or group cannot be resolved, so callers must be ready for no window.
IMGroupInviteWindowController* IMGroupInviteController::showGroupInviteWindow(int group,
                                                                              int inviteHandle) {
    const QString key = keyOf(group, inviteHandle);
    IMGroupInviteWindowController* window = windowDictionary.findOrMake(
        key, [&] { return std::make_unique<IMGroupInviteWindowController>(group, inviteHandle); });
    // On failure a window that is already visible stays open with its earlier text. After
    // closeWindowController() the window pointer must not be used again.
    if (!window->updateWindow()) {
        // Nothing to show: a hidden window would only wait for a sign-out.
        if (!window->isVisible()) closeWindowController(group, inviteHandle);
        return nullptr;
    }
    // updateWindow() has already shown the window by now; what is left is to bring it to the
    // front.
    window->raise();
    window->activateWindow();
    return window;
}

IMGroupInviteWindowController* IMGroupInviteController::windowWithKey(const QString& key) const {
    return windowDictionary.find(key);
}

void IMGroupInviteController::closeWindowController(int group, int inviteHandle) {
    windowDictionary.forget(keyOf(group, inviteHandle));
}

void IMGroupInviteController::closeAllWindow() { windowDictionary.forgetAll(); }

// Window --------------------------------------------------------------------------------------

IMGroupInviteWindowController::IMGroupInviteWindowController(int group, int buddy)
    : _group(group), _buddy(buddy) {
    setObjectName("IMGroupInviteWindow");
    setWindowTitle(U("群邀请"));
    // The table received this window as a unique_ptr, so deletion on close must stay off.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(380, 170);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 12);
    auto* body = new QHBoxLayout;
    _btnImage = new QLabel(this);
    _btnImage->setObjectName("groupImage");
    _btnImage->setPixmap(IMImages::image("avatar_default_group")
                             .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    _btnImage->setFixedSize(52, 52);
    body->addWidget(_btnImage, 0, Qt::AlignTop);
    _textView = new QTextBrowser(this);
    _textView->setObjectName("textView");
    IMGroupApproval::prepareMessageView(_textView);
    connect(_textView, &QTextBrowser::anchorClicked, this, [this] { textViewClickedOnLink(); });
    body->addWidget(_textView, 1);
    outer->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _btnRefuse = new QPushButton(U("关闭"), this);
    _btnRefuse->setObjectName("refuseButton");
    _btnConfirm = new QPushButton(U("接受"), this);
    _btnConfirm->setObjectName("confirmButton");
    _btnConfirm->setDefault(true);
    for (QPushButton* b : {_btnRefuse, _btnConfirm}) {
        connect(b, &QPushButton::clicked, this, [this, b] { buttonPressed(b); });
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
}

// Needs both the inviter among the contacts and a name for the group. If either is missing it logs
// the pair, changes nothing on screen and returns false.
bool IMGroupInviteWindowController::updateWindow() {
    IMBuddyInfo* inviter = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(_buddy);
    // Asks the core and not the loaded groups, since a group one is only invited to need not be
    // among those.
    const auto group = IMGroupApproval::model()->queriedGroupName(_group);
    if (!inviter || !group) {
        // When both are missing, the log names the unknown contact.
        IMGroupApproval::logIgnored(
            inviter ? "invitation into an unknown group" : "invitation from an unknown contact",
            QString("%1:%2").arg(_group).arg(_buddy));
        return false;
    }
    show();
    // The same cut name serves as text and as link, so setMessageText() can find it; an empty name
    // is replaced by the contact's number.
    QString name = IMGroupApproval::cut(inviter->showName, IMGroupApproval::kNameLimit);
    if (name.isEmpty()) name = QString::number(_buddy);
    const QString groupName = IMGroupApproval::cut(*group, IMGroupApproval::kNameLimit);
    // One arg() call fills both places, so a "%2" inside the inviter's name stays as typed.
    IMGroupApproval::setMessageText(_textView, U("%1邀请您加入群\"%2\"").arg(name, groupName),
                                    name);
    return true;
}

void IMGroupInviteWindowController::buttonPressed(QPushButton* sender) {
    // The other button sends nothing to the model: it closes the window and leaves the invitation
    // unanswered.
    if (sender == _btnConfirm) IMGroupApproval::model()->acceptGroupInvitation(_group, _buddy);
    // Last on purpose, since closeEvent() removes this window from the table.
    close();
}

void IMGroupInviteWindowController::textViewClickedOnLink() {
    // Type 0 skips the extra look-up, because updateWindow() shows the window only for an inviter
    // the contact reader already holds.
    IMGroupApproval::showBuddyProfile(_buddy, 0);
}

void IMGroupInviteWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    // Passes the same two numbers the window was made with, from which the controller rebuilds the
    // key it was stored under.
    IMGroupInviteController::groupInviteController()->closeWindowController(_group, _buddy);
}
