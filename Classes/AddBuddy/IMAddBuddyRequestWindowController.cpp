/*
 * Drives a single add-buddy window from a typed or handed-in account to a sent request.
 * updateControlsWithAccountValue sorts the account into kinds, records the outcome in m_findType
 * and m_idType and starts the look-up; the person found is then read back from the contact reader,
 * at once and again when a notification arrives. addNewBuddy relies on those two fields and does
 * not examine the account text again. Observers are registered in updateWindow and dropped when
 * the dialog finishes, so every opening has to pass through updateWindow before the window is
 * shown.
 */
#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Classes/AddBuddy/IMBuddyListPopUp.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMServiceUtility.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

IMContactReader* Contacts() { return IMContactReader::getContactReader(); }

// Two missing accounts count as equal.
bool SameAccount(const QString& a, const QString& b) {
    return (a.isEmpty() && b.isEmpty()) || a == b;
}

// Each call makes a new formatter, which the caller keeps in a member because the field is handed
// only the pointer. The three fields therefore have separate limits: 50 for the account, 20 for
// the local name, 10 for the user's own name.
IMFormatter* Limit(int bytes, bool digits = false) {
    auto* f = new IMFormatter;
    f->isHaveLengthLimit = true;
    f->maxLength = bytes;
    f->isOnlyNumber = digits;
    return f;
}

// The buddy lists a buddy record is in, when it is neither blocked nor a stranger.
const std::vector<int>* ListsOf(const IMBuddyInfo* info) {
    // The result points into the record itself, so use it before the record can change. It is
    // never an empty vector, which lets the caller take front() unchecked. One -1 rules out the
    // whole record: {3, -1} gives null although 3 stands first.
    if (!info || info->isInBlacklist() || info->belongToGroups.empty()) return nullptr;
    const auto& g = info->belongToGroups;
    if (std::find(g.begin(), g.end(), -1) != g.end()) return nullptr;
    return &g;
}

}  // namespace

IMAddBuddyRequestWindowController*
IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController() {
    // Never deleted, so the `this` captured by the signal and notification handlers stays valid
    // until the process ends.
    static IMAddBuddyRequestWindowController* controller = new IMAddBuddyRequestWindowController;
    return controller;
}

const QStringList& IMAddBuddyRequestWindowController::invitePhrases() {
    // The order is part of the data: the combo box index goes out as the phrase id, and phraseText
    // in the verify controller turns an incoming id back into a sentence from this same list.
    // Reordering would change what an id says; new phrases belong at the end.
    static const QStringList phrases = {
        U("想加你为Talvex好友，沟通更安全，更方便。"), U("成为我的Talvex好友，随时随地保持联系。"),
        U("一起用Talvex吧，免费短信随便发。"), U("我在Talvex上，加我为好友，保持联系。"),
        U("我的新家在Talvex，一起来聊天吧。")};
    return phrases;
}

QDialog* IMAddBuddyRequestWindowController::window() {
    // m_window is a QPointer and reads null again should the dialog be destroyed, in which case
    // the next call builds a new one.
    if (!m_window) windowDidLoad();
    return m_window;
}

IBuddyRequests* IMAddBuddyRequestWindowController::requests() const {
    return m_requests ? m_requests : CQzBuddyRequests::shared();
}

void IMAddBuddyRequestWindowController::windowDidLoad() {
    m_window = new QDialog;
    m_window->setObjectName("IMAddBuddyRequestWindowController");
    m_window->setWindowTitle(U("添加好友"));
    m_window->setModal(false);
    auto* outer = new QVBoxLayout(m_window);
    outer->setContentsMargins(16, 14, 16, 12);
    outer->setSpacing(10);

    auto* top = new QHBoxLayout;
    m_portrait = new QToolButton(m_window);
    m_portrait->setObjectName("portraitButton");
    m_portrait->setFixedSize(64, 64);
    m_portrait->setIconSize(QSize(56, 56));
    m_portrait->setAutoRaise(true);
    m_portrait->setToolTip(U("查看资料"));
    top->addWidget(m_portrait, 0, Qt::AlignTop);
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    auto label = [this](const char* text) {
        auto* l = new QLabel(U(text), m_window);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    m_account = new IMFormattedTextField(m_window);
    m_account->setObjectName("accountTextField");
    m_account->setPlaceholderText(U("Talvex号或手机号"));
    // The limit is wider than the 9 or 11 characters that updateControlsWithAccountValue accepts;
    // text of another length can be typed but leaves m_findType at 0.
    m_accountFormat = Limit(50, true);
    m_account->setFormatter(m_accountFormat);
    m_showName = new IMFormattedTextField(m_window);
    m_showName->setObjectName("showNameTextField");
    m_showNameFormat = Limit(20);
    m_showName->setFormatter(m_showNameFormat);
    m_groups = new QComboBox(m_window);
    m_groups->setObjectName("groupPopUpButton");
    m_lists = new IMBuddyListPopUp(m_groups);
    m_addGroup = new QPushButton(U("新建分组"), m_window);
    m_addGroup->setObjectName("addGroupButton");
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(m_groups, 1);
    groupRow->addWidget(m_addGroup);
    fields->addWidget(label("对方帐号："), 0, 0);
    fields->addWidget(m_account, 0, 1);
    fields->addWidget(label("备注名称："), 1, 0);
    fields->addWidget(m_showName, 1, 1);
    fields->addWidget(label("分组："), 2, 0);
    fields->addLayout(groupRow, 2, 1);
    top->addLayout(fields, 1);
    outer->addLayout(top);

    auto* intro = new QGridLayout;
    intro->setHorizontalSpacing(8);
    m_userName = new IMFormattedTextField(m_window);
    m_userName->setObjectName("userNameTextField");
    m_userNameFormat = Limit(10);
    m_userName->setFormatter(m_userNameFormat);
    m_phrases = new QComboBox(m_window);
    m_phrases->setObjectName("descriptionPopUpButton");
    // Nothing may be put before or between these entries, since currentIndex() is sent as the
    // phrase id.
    m_phrases->addItems(invitePhrases());
    intro->addWidget(label("我是："), 0, 0);
    intro->addWidget(m_userName, 0, 1);
    intro->addWidget(label("邀请语："), 1, 0);
    intro->addWidget(m_phrases, 1, 1);
    intro->setColumnStretch(1, 1);
    outer->addLayout(intro);
    outer->addStretch();

    auto* buttons = new QHBoxLayout;
    m_confirm = new QPushButton(U("确定"), m_window);
    m_confirm->setObjectName("confirmButton");
    m_confirm->setDefault(true);
    m_cancel = new QPushButton(U("取消"), m_window);
    m_cancel->setObjectName("cancelButton");
    buttons->addStretch();
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    outer->addLayout(buttons);
    m_window->setFixedSize(400, 215);

    // The buttons share one handler that tells them apart by pointer. b is captured by value
    // because the loop variable is gone by the time a click arrives.
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{m_portrait, m_addGroup, m_confirm, m_cancel})
        connect(b, &QAbstractButton::clicked, this, [this, b] { buttonPressed(b); });
    // textEdited comes from typing only, not from setText. updateWindow can thus fill the field
    // without starting a look-up and then ask for it once itself.
    connect(m_account, &QLineEdit::textEdited, this, [this] { accountTextDidChange(); });
    // Cancel, a request that went out and the title-bar close all end in finished, so the clean-up
    // stands in one place.
    connect(m_window, &QDialog::finished, this, [this] { windowWillClose(); });
}

void IMAddBuddyRequestWindowController::setReaddBuddyInfo(const IMBuddyInfo* info) {
    // updateWindow fetches the record again by handle, so the caller's pointer need not outlive
    // this call. 0 stands for nobody.
    m_readdHandle = info ? info->handle : 0;
}

void IMAddBuddyRequestWindowController::observe() {
    // updateWindow gets here again when an open window is given another account; the flag keeps
    // the handlers from being registered twice.
    if (m_observing) return;
    m_observing = true;
    auto& c = IMNotificationCenter::defaultCenter();
    m_lists->startObserving([this] { return m_window->isVisible(); });
    c.addObserver(this, "update buddy info from server",
                  [this](const IMNotification& n) { updateShowName(n.object); });
    c.addObserver(this, "update add buddy info",
                  [this](const IMNotification&) { updateBuddyInfoControls(); });
}

void IMAddBuddyRequestWindowController::windowWillClose() {
    IMNotificationCenter::defaultCenter().removeObserver(this);
    m_lists->stopObserving();
    // Has to be cleared together with the removal above, or the next opening would skip
    // registration and the window would miss its updates.
    m_observing = false;
    // Keeps a later opening from preselecting the list of the buddy asked again this time.
    m_readdHandle = 0;
}

int IMAddBuddyRequestWindowController::curGroupID() const {
    return m_lists ? m_lists->curGroupID() : 0;
}

void IMAddBuddyRequestWindowController::selectFirstListOf(const IMBuddyInfo* info) {
    // The combo box holds one choice, so a buddy in several lists is shown by the first: {5, 2}
    // selects 5. Without usable lists the present selection stays.
    if (const std::vector<int>* lists = ListsOf(info)) m_lists->selectGroup(lists->front());
}

void IMAddBuddyRequestWindowController::showPortrait(const QImage& image, bool enabled) {
    const QIcon icon =
        image.isNull() ? IMImages::image("avatar_default") : QIcon(QPixmap::fromImage(image));
    m_portrait->setIcon(icon);
    // The enabled state decides whether a profile can be opened at all: with nobody to show the
    // button is off, so buttonPressed sees no portrait click while m_findType is 0.
    m_portrait->setEnabled(enabled);
}

void IMAddBuddyRequestWindowController::updateWindow() {
    QDialog* w = window();
    // A closed window is always prepared afresh, an open one only when the account differs. Asking
    // again for the same account while the window is up therefore keeps the chosen list, the
    // user's own name and the phrase.
    if (!w->isVisible() || !SameAccount(m_accountFromList, m_lastAccountFromList)) {
        observe();
        m_findType = 0;
        showPortrait(QImage(), false);
        m_lists->reset();
        m_userName->setText(IMUserInfoReader::getUserInfoReader()->userNickname());
        m_phrases->setCurrentIndex(0);
    }
    // Comes after m_lists->reset() so that the buddy's own list is chosen on top of the fresh
    // state.
    if (m_readdHandle != 0) selectFirstListOf(Contacts()->getBuddyInfoWithBuddyID(m_readdHandle));
    m_lastAccountFromList = m_accountFromList;
    m_account->setText(m_accountFromList.isNull() ? QString("") : m_accountFromList);
    if (!m_account->text().isEmpty()) {
        m_account->selectAll();
        m_account->setCursorPosition(m_account->text().size());
    }
    if (!m_accountFromList.isEmpty()) updateControlsWithAccountValue(m_accountFromList);
    m_showName->setText(QString(""));
}

void IMAddBuddyRequestWindowController::showWithAccount(const QString& account,
                                                        const IMBuddyInfo* readd) {
    // Both values must be stored before updateWindow reads them, and show() must follow it:
    // updateWindow takes a visible window for one already in use and would skip the preparation.
    setAddBuddyAccountFromList(account);
    setReaddBuddyInfo(readd);
    updateWindow();
    window()->show();
    window()->raise();
    window()->activateWindow();
}

void IMAddBuddyRequestWindowController::updateControlStatusWithIsLogOff(bool logOff) {
    // A window that was never opened is not built just to switch its buttons. Cancel is left
    // alone, so the window can be closed while logged off.
    if (!m_window) return;
    m_addGroup->setEnabled(!logOff);
    m_confirm->setEnabled(!logOff);
}

void IMAddBuddyRequestWindowController::accountTextDidChange() {
    // For the user's own account the call below returns without touching m_idType, so the type of
    // the previous text is cleared here first.
    m_idType = -1;
    updateControlsWithAccountValue(m_account->text());
}

void IMAddBuddyRequestWindowController::updateControlsWithAccountValue(const QString& account) {
    IMUserInfoReader* me = IMUserInfoReader::getUserInfoReader();
    // The own account is tested before any length rule and gives m_findType 1. The isEmpty checks
    // matter: without them an own number that is not set would equal an emptied field, and a blank
    // entry would show the user himself.
    if ((!me->talvexID.isEmpty() && account == me->talvexID) ||
        (!me->mobileNum.isEmpty() && account == me->mobileNum)) {
        m_showName->setText(QString(""));
        showPortrait(me->portraitImage, true);
        m_findType = 1;
        return;
    }
    const auto mobile = isMobileNum ? isMobileNum : &IMServiceUtility::isMobileNum;
    // Nine characters are taken by length alone, eleven must also pass the mobile test.
    // "123456789" gives type 1, an accepted 11-digit number type 2, and ten digits give -1, which
    // ends in m_findType 0 and a disabled portrait.
    if (account.size() == 9)
        m_idType = 1;
    else if (account.size() == 11 && mobile(account))
        m_idType = 2;
    else
        m_idType = -1;
    if (m_idType == -1) {
        m_findType = 0;
        m_showName->setText(QString(""));
        showPortrait(QImage(), false);
        return;
    }
    // The look-up is started first and the result read straight after, which covers an answer that
    // is already there; a later one arrives through "update add buddy info". m_findType 2 thus
    // says that a well-formed account was looked up, not that somebody was found.
    requests()->findBuddyInfoByUserID(account, m_idType);
    updateBuddyInfoControls();
    m_findType = 2;
}

void IMAddBuddyRequestWindowController::updateBuddyInfoControls() {
    if (!m_window || !m_window->isVisible()) return;
    const IMBuddyInfo* found = Contacts()->findBuddyInfo();
    QString name;
    if (found && found->isValid()) {
        // The name the user gave this person goes before the person's own nickname.
        name = !found->localName.isEmpty() ? found->localName : found->nickname;
        showPortrait(found->portraitImage, true);
        // For somebody who is a buddy already the lists are taken from the contact record, fetched
        // by handle, and not from the look-up result.
        if (Contacts()->verifyFindBuddyIsInBuddyList())
            selectFirstListOf(Contacts()->getBuddyInfoWithBuddyID(found->handle));
    } else {
        showPortrait(QImage(), false);
    }
    // Replaces whatever stands in the field, and empties it when nobody was found.
    m_showName->setText(name.isNull() ? QString("") : name);
}

void IMAddBuddyRequestWindowController::updateShowName(const QVariant& nodes) {
    if (m_findType != 2 || !m_window || !m_window->isVisible()) return;
    const IMBuddyInfo* found = Contacts()->findBuddyInfo();
    if (!found) return;
    for (const QVariant& v : nodes.toList()) {
        // The notification carries a list of maps, each with a "buddy" handle, and may concern
        // other people. With 12 looked up, a list of 7 and 12 changes the field for 12 only.
        const int handle = v.toMap().value("buddy").toInt();
        const IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(handle);
        if (!b || handle != found->handle) continue;
        m_showName->setText(!b->localName.isEmpty() ? b->localName : b->nickname);
    }
}

void IMAddBuddyRequestWindowController::alert(const QString& text) {
    IMAlertController::alertController()->showAlertWithAlertType(0, U("提示"), text, true,
                                                                 m_window);
}

QString IMAddBuddyRequestWindowController::alreadyBuddyText(const IMBuddyInfo& info) const {
    // Both values go into one arg() call, so a nickname that itself contains "%2" is not filled in
    // a second time.
    QString text = U("“%1(%2)”已经是您的Talvex好友，所在组").arg(info.nickname, info.sID);
    // Being blocked outranks the lists. Otherwise every list is named: a buddy in Friends and Work
    // ends the sentence with “Friends”，“Work”。 A list id without a record shows as empty quotes.
    if (info.isInBlacklist()) {
        text += U("“%1”").arg(U("黑名单"));
    } else {
        QStringList lists;
        for (int id : info.belongToGroups) {
            const IMGroupInfo* g = Contacts()->getGroupInfoWithGroupID(id);
            lists << U("“%1”").arg(g ? g->groupName : QString());
        }
        text += lists.join(U("，"));
    }
    return text + U("。");
}

void IMAddBuddyRequestWindowController::addNewBuddy() {
    // m_findType is checked first because the later steps use the look-up result, which belongs to
    // the entered account only when it is 2. Every refusal returns with the window open and the
    // entries kept.
    if (m_findType == 0) return alert(U("请输入正确的帐号。"));
    if (m_findType == 1) return alert(U("您不能添加自己为好友。"));
    if (m_userName->text().isEmpty()) return alert(U("请输入您的姓名。"));
    if (Contacts()->verifyFindBuddyIsInBuddyList()) {
        const IMBuddyInfo* found = Contacts()->findBuddyInfo();
        const IMBuddyInfo* buddy = Contacts()->getBuddyInfoWithBuddyID(found->handle);
        return alert(alreadyBuddyText(buddy ? *buddy : *found));
    }
    const QString refusal =
        requests()->addNewBuddy(m_idType, m_account->text(), m_showName->text(), m_userName->text(),
                                curGroupID(), m_phrases->currentIndex());
    // An empty text means the request was taken. reject() is only the way to close here; it emits
    // finished and so runs windowWillClose.
    if (refusal.isEmpty())
        m_window->reject();
    else
        alert(refusal);
}

void IMAddBuddyRequestWindowController::buttonPressed(QObject* sender) {
    if (sender == m_addGroup) {
        IMInputNameWindowController* d =
            IMInputNameWindowController::getInputNameWindowController();
        // The dialog is obtained, not made, here, so its fields are set before each run instead of
        // counting on what the last use left.
        d->setOldName(QString());
        d->setContactID(0);
        d->setWindowType(1);
        d->runModal();
    } else if (sender == m_portrait) {
        if (m_findType == 2) {
            const IMBuddyInfo* found = Contacts()->findBuddyInfo();
            if (!found) return;
            if (IMNavigation* nav = IMNavigation::shared())
                nav->showBuddyProfile(found->handle, 1, 0);
        } else if (m_findType == 1) {
            // Brought forward when shown; else it takes the main window's place with the flip.
            if (IMNavigation* nav = IMNavigation::shared()) nav->showOwnProfileFromMainWindow();
        }
    } else if (sender == m_confirm) {
        addNewBuddy();
    } else if (sender == m_cancel) {
        m_window->reject();
    }
}
