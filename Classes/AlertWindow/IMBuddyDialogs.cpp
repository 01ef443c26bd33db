/*
 * Runs three dialogs, each behind a controller that is created once and builds its window on first
 * use: naming a group or contact, confirming a deletion, and the settings. The first two are
 * modal; the caller sets type and target, then runs them, and the confirm button passes the result
 * to the buddy operations. The settings window loads its choices when it is opened and writes
 * changed ones back when it closes. The finished signal is the common end for the name and
 * settings windows, so clearing and saving happen however they are closed.
 */
#include "Classes/AlertWindow/IMBuddyDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/Model/IMBuddyOperations.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The dialog has no Qt parent, so nothing deletes it with another window; its controller reuses it
// from one run to the next.
QDialog* NewDialog(const char* name) {
    auto* d = new QDialog;
    d->setObjectName(name);
    d->setModal(true);
    return d;
}

// Rejecting a visible dialog emits finished and ends its exec loop. A null or hidden one is left
// alone, so no close handling runs for it.
void Stop(QDialog* d) {
    if (d && d->isVisible()) d->reject();
}

// Two missing names count as equal.
bool SameName(const QString& a, const QString& b) { return (a.isEmpty() && b.isEmpty()) || a == b; }

}  // namespace

// The name dialog ------------------------------------------------------------------------

IMInputNameWindowController* IMInputNameWindowController::getInputNameWindowController() {
    static IMInputNameWindowController* controller = new IMInputNameWindowController;
    return controller;
}

QDialog* IMInputNameWindowController::window() {
    if (!m_window) windowDidLoad();
    return m_window;
}

void IMInputNameWindowController::windowDidLoad() {
    m_window = NewDialog("inputNameWindow");
    auto* layout = new QVBoxLayout(m_window);
    m_tag = new QLabel(m_window);
    m_input = new IMFormattedTextField(m_window);
    m_input->setObjectName("inputTextField");
    // A formatter that already exists is kept and attached to the new field.
    if (!m_formatter) m_formatter = new IMFormatter;
    m_input->setFormatter(m_formatter);
    m_confirm = new QPushButton(U("确定"), m_window);
    m_cancel = new QPushButton(U("取消"), m_window);
    m_confirm->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_tag);
    layout->addWidget(m_input);
    layout->addLayout(buttons);
    m_window->setFixedWidth(300);
    connect(m_confirm, &QPushButton::clicked, this, [this] { buttonPressed(m_confirm); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { buttonPressed(m_cancel); });
    connect(m_window, &QDialog::finished, this, [this] { windowWillClose(); });
}

// Set the old name before calling this, because the field is filled from it, and call it again
// before each run, because closing resets the type to 0.
void IMInputNameWindowController::setWindowType(int type) {
    QDialog* w = window();
    m_windowType = type;
    w->setWindowTitle(QString());
    m_tag->clear();
    m_formatter->isHaveLengthLimit = true;
    // Limits in bytes of the name's GB 18030 form, as the service counts them.
    static const struct {
        int limit;
        const char *title, *prompt;
    } kTypes[] = {{64, "添加分组", "请输入分组名称："},
                  {64, "重命名分组", "请输入分组名称："},
                  {20, "添加备注名称", "请输入备注名称："}};
    // Type 3 reads entry 2, a limit of 20 bytes. Common Chinese characters take two bytes each in
    // GB 18030, so that holds 10 of them, and 64 holds 32. Another type leaves title and prompt
    // empty and the previous limit in force.
    if (type >= 1 && type <= 3) {
        m_formatter->maxLength = kTypes[type - 1].limit;
        w->setWindowTitle(U(kTypes[type - 1].title));
        m_tag->setText(U(kTypes[type - 1].prompt));
    }
    m_input->setText(m_oldName);
    m_input->selectAll();
}

void IMInputNameWindowController::runModal() { window()->exec(); }

IBuddyOperations* IMInputNameWindowController::operations() const {
    return m_operations ? m_operations : CQzBuddyOperations::shared();
}

// The alert over the dialog; the dialog stays open and modal so the user can correct it.
bool IMInputNameWindowController::reject(const char* text) {
    // This call returns only after the user has dismissed the alert, so the typed name is still in
    // the field for correction.
    IMAlertController::alertController()->showAlertWithAlertType(0, U("提示"), U(text), true,
                                                                 m_window);
    return false;
}

void IMInputNameWindowController::buttonPressed(QObject* sender) {
    if (sender == m_cancel) {
        m_window->reject();
        return;
    }
    if (sender != m_confirm) return;
    // Trimming comes first, so a name of spaces counts as empty and padding cannot get past the
    // reserved or same-name checks.
    const QString name = m_input->text().trimmed();
    const bool group = m_windowType == 1 || m_windowType == 2;
    if (group && name.isEmpty()) {
        reject("请输入分组名称。");
        return;
    }
    // These names belong to the built-in lists, so neither a new nor a renamed group may take
    // them; only the message differs between the two.
    if (group && (name == U("未分组") || name == U("陌生人") || name == U("黑名单"))) {
        reject(m_windowType == 1 ? "该分组已经存在。" : "不能修改为和系统默认组名称相同的组。");
        return;
    }
    // An unchanged contact name just closes the dialog without an operation, and two empty names
    // count as unchanged. For a group the same case is refused and the dialog stays open.
    if (SameName(name, m_oldName)) {
        if (group)
            reject("与当前名称相同，请重新输入。");
        else
            m_window->accept();
        return;
    }
    // Renaming or adding a group can return false, which keeps the dialog open for another try.
    // Naming a contact closes it regardless, and an empty name is passed on when there was an old
    // one. For type 2, m_contactID carries the group's id.
    bool close = true;
    if (m_windowType == 3)
        operations()->addShowName(name, m_contactID);
    else if (m_windowType == 2)
        close = operations()->renameGroup(m_contactID, name);
    else if (m_windowType == 1)
        close = operations()->addNewGroup(name);
    // Accepting runs windowWillClose, which clears the type and the id, so the operation has to
    // come before it.
    if (close) m_window->accept();
}

// Clears the request after every ending, cancel included, so that the next run cannot act on an
// old target.
void IMInputNameWindowController::windowWillClose() {
    m_windowType = 0;
    m_contactID = kNone;
    m_oldName = QString();
}

// The delete dialog ----------------------------------------------------------------------

IMDeleteWindowController* IMDeleteWindowController::getDeleteWindowController() {
    static IMDeleteWindowController* controller = new IMDeleteWindowController;
    return controller;
}

QDialog* IMDeleteWindowController::window() {
    if (!m_window) windowDidLoad();
    return m_window;
}

void IMDeleteWindowController::windowDidLoad() {
    m_window = NewDialog("deleteWindow");
    auto* layout = new QVBoxLayout(m_window);
    m_groupTag = new QLabel(U("确定要删除该分组吗？"), m_window);
    m_buddyTag = new QLabel(U("确定要删除以下好友吗？"), m_window);
    auto* row = new QHBoxLayout;
    m_portrait = new QLabel(m_window);
    m_portrait->setFixedSize(48, 48);
    m_portrait->setScaledContents(true);
    auto* texts = new QVBoxLayout;
    m_name = new QLabel(m_window);
    m_mobile = new QLabel(m_window);
    // Names come from contact data; plain text format keeps any markup in them from being
    // rendered.
    for (QLabel* l : {m_name, m_mobile}) l->setTextFormat(Qt::PlainText);
    texts->addWidget(m_name);
    texts->addWidget(m_mobile);
    row->addWidget(m_portrait);
    row->addLayout(texts, 1);
    m_deleteMe = new QCheckBox(U("同时将我从对方的好友列表中删除"), m_window);
    m_confirm = new QPushButton(U("确定"), m_window);
    m_cancel = new QPushButton(U("取消"), m_window);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_groupTag);
    layout->addWidget(m_buddyTag);
    layout->addLayout(row);
    layout->addWidget(m_deleteMe);
    layout->addStretch();
    layout->addLayout(buttons);
    m_window->setFixedWidth(320);
    connect(m_confirm, &QPushButton::clicked, this, [this] { buttonPressed(m_confirm); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { buttonPressed(m_cancel); });
    // The type and id may have been set before the window existed, so they are applied now. The
    // stored kNone is turned back into an absent id.
    setDeleteWindowType(m_windowType, m_deleteNum == IMInputNameWindowController::kNone
                                          ? std::nullopt
                                          : std::optional<int>(m_deleteNum));
}

void IMDeleteWindowController::setDeleteWindowType(int type, std::optional<int> id) {
    m_windowType = type;
    m_deleteNum = id.value_or(IMInputNameWindowController::kNone);
    if (!m_window) return;  // loading the window applies the stored values
    const bool groupType = type == 1;
    m_groupTag->setVisible(groupType);
    // A type other than 1 shows the buddy widgets, though only type 2 fills them.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_buddyTag, m_name, m_mobile, m_portrait, m_deleteMe})
        w->setVisible(!groupType);
    if (type == 1) {
        m_window->setWindowTitle(U("提示"));
        m_window->setFixedHeight(122);
    } else if (type == 2) {
        m_window->setWindowTitle(U("删除好友"));
        m_window->setFixedHeight(210);
        // A contact that is not found leaves name, number and portrait blank instead of showing
        // those of the previous one.
        const IMBuddyInfo* b =
            IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_deleteNum);
        m_name->setText(b ? b->showName : QString());
        m_mobile->setText(b ? b->mobileNum : QString());
        m_portrait->setPixmap(b ? QPixmap::fromImage(b->portraitImage) : QPixmap());
    } else {
        m_window->setWindowTitle(QString());
    }
    // Cleared on each setup, so a tick from an earlier deletion does not carry over to the next
    // contact.
    m_deleteMe->setChecked(false);
}

void IMDeleteWindowController::runModal() { window()->exec(); }

void IMDeleteWindowController::buttonPressed(QObject* sender) {
    if (sender == m_confirm) {
        IBuddyOperations* ops = m_operations ? m_operations : CQzBuddyOperations::shared();
        // The deletion is requested before the delegate hears of it, and the delegate is told
        // about buddies only. A group is deleted only when an id was given.
        if (m_windowType == 2) {
            ops->deleteBuddy(m_deleteNum, m_deleteMe->isChecked());
            if (m_delegate)
                m_delegate->deleteWindowDidFinishedWithDeleteGroupID(std::nullopt, m_deleteNum);
        } else if (m_windowType == 1 && m_deleteNum != IMInputNameWindowController::kNone) {
            ops->deleteGroup(m_deleteNum);
        }
    }
    // Confirm ends here as well, so the dialog's result does not tell a deletion from a cancel.
    if (m_window) m_window->reject();
}

// The settings window --------------------------------------------------------------------

IMSettingWindowController* IMSettingWindowController::getSettingWindowController() {
    static IMSettingWindowController* controller = new IMSettingWindowController;
    return controller;
}

QDialog* IMSettingWindowController::window() {
    if (!m_window) windowDidLoad();
    return m_window;
}

int IMSettingWindowController::permissionForRow(int row) {
    // Rows 0, 1 and 2 stand for anyone, ask first and nobody, stored as 1, 2 and 0. A row outside
    // that range, such as the -1 of a button group with nothing checked, gives 2, ask first.
    static const int kValues[] = {1, 2, 0};
    return row >= 0 && row < 3 ? kValues[row] : 2;
}

int IMSettingWindowController::rowForPermission(int value) {
    // The inverse of permissionForRow: 0 gives row 2, 1 gives row 0, and 2 or an unknown value
    // gives row 1.
    return value == 0 ? 2 : value == 1 ? 0 : 1;
}

QString IMSettingWindowController::getUserLoginStatusDescription(int presence) {
    switch (presence) {
        case 0:
            return U("隐身");
        case 100:
            return U("离开");
        case 400:
            return U("在线");
        case 600:
            return U("忙碌");
        case -2:
            return U("脱机");
        default:
            return QString("");
    }
}

void IMSettingWindowController::windowDidLoad() {
    // Unlike the other two dialogs this one is not made modal, so the rest of the program stays
    // usable and the login status can change while it is open.
    m_window = new QDialog;
    m_window->setObjectName("settingWindow");
    m_window->setMinimumSize(360, 260);
    auto* layout = new QVBoxLayout(m_window);
    auto* bar = new QHBoxLayout;
    m_basicItem = new QToolButton(m_window);
    m_basicItem->setText(U("基本"));
    m_privacyItem = new QToolButton(m_window);
    m_privacyItem->setText(U("隐私"));
    for (QToolButton* b : {m_basicItem, m_privacyItem}) {
        b->setCheckable(true);
        // Both buttons share one parent, so checking either unchecks the other.
        b->setAutoExclusive(true);
        bar->addWidget(b);
    }
    bar->addStretch();
    layout->addLayout(bar);

    m_tabs = new QStackedWidget(m_window);
    auto* basic = new QWidget(m_tabs);
    auto* basicLayout = new QVBoxLayout(basic);
    m_autoLogin = new QCheckBox(U("启动时自动登录"), basic);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(new QLabel(U("登录状态："), basic));
    m_loginStatus = new QLabel(basic);
    statusRow->addWidget(m_loginStatus, 1);
    m_ring = new QCheckBox(U("收到新消息时不播放提示音"), basic);
    basicLayout->addWidget(m_autoLogin);
    basicLayout->addLayout(statusRow);
    basicLayout->addWidget(m_ring);
    basicLayout->addStretch();

    auto* privacy = new QWidget(m_tabs);
    auto* privacyLayout = new QVBoxLayout(privacy);
    privacyLayout->addWidget(new QLabel(U("添加我为好友时："), privacy));
    m_buddyRequest = new QButtonGroup(privacy);
    const char* const rows[] = {"允许任何人添加我为好友", "需要经过我的验证",
                                "不允许任何人添加我为好友"};
    for (int r = 0; r < 3; ++r) {
        auto* b = new QRadioButton(U(rows[r]), privacy);
        // The button id equals the row number, which lets checkedId go straight into
        // permissionForRow.
        m_buddyRequest->addButton(b, r);
        privacyLayout->addWidget(b);
    }
    m_stranger = new QCheckBox(U("拒绝陌生人与我联系"), privacy);
    privacyLayout->addWidget(m_stranger);
    privacyLayout->addStretch();
    m_tabs->addWidget(basic);
    m_tabs->addWidget(privacy);
    layout->addWidget(m_tabs, 1);

    connect(m_basicItem, &QToolButton::clicked, this, [this] { toolbarItemPressed(m_basicItem); });
    connect(m_privacyItem, &QToolButton::clicked, this,
            [this] { toolbarItemPressed(m_privacyItem); });
    connect(m_window, &QDialog::finished, this, [this] { windowWillClose(); });
    IMNotificationCenter::defaultCenter().addObserver(
        this, "user login status changed",
        [this](const IMNotification&) { handleUserStatusChanged(); });
    // Runs last because it may call showPage, which needs both toolbar items and the pages to
    // exist.
    handleUserStatusChanged();
}

void IMSettingWindowController::showPage(bool privacy) {
    m_window->setWindowTitle(U(privacy ? "隐私" : "基本"));
    (privacy ? m_privacyItem : m_basicItem)->setChecked(true);
    m_tabs->setCurrentIndex(privacy ? m_tabs->count() - 1 : 0);
}

void IMSettingWindowController::toolbarItemPressed(QObject* sender) {
    if (sender == m_basicItem) showPage(false);
    // The test also covers direct calls; a disabled item opens nothing.
    if (sender == m_privacyItem && m_privacyItem->isEnabled()) showPage(true);
}

void IMSettingWindowController::handleUserStatusChanged() {
    if (!m_window) return;
    const bool signedIn = !IMUserInfoReader::getUserInfoReader()->isOffline();
    // The privacy page needs both a signed-in user and settings that were read. The tooltip
    // appears only when the user is signed in but the read failed.
    m_privacyItem->setEnabled(signedIn && m_privacyRead);
    m_privacyItem->setToolTip(
        signedIn && !m_privacyRead ? U("未能读取隐私设置，请重新打开设置窗口。") : QString());
    // Going offline while the privacy page is showing moves the window back to the basic page.
    if (!m_privacyItem->isEnabled()) showPage(false);
}

IMAccountData* IMSettingWindowController::ownAccount() const {
    const IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    IMAccountHandler* accounts = IMAccountHandler::getAccountHandler();
    // Looks the account up by mobile number first and then by talvexID. The result is null when
    // neither matches, so callers have to check it.
    IMAccountData* a = accounts->getAccountDataByAccountID(user->mobileNum);
    return a ? a : accounts->getAccountDataByAccountID(user->talvexID);
}

void IMSettingWindowController::updateWindow() {
    QDialog* w = window();
    // A window already on screen is left as it is, since reloading would overwrite choices the
    // user has not saved yet.
    if (w->isVisible()) return;
    showPage(false);
    // Refreshes the accounts before the lookup below, so the page shows current values.
    IMAccountHandler::getAccountHandler()->updateAccount();
    const IMAccountData* account = ownAccount();
    m_autoLogin->setChecked(account && account->autoLogin);
    m_autoLogin->setEnabled(account != nullptr);
    // Without an account the status falls back to -2, which reads as offline.
    m_loginStatus->setText(getUserLoginStatusDescription(account ? account->presenceValue : -2));

    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    config->initializeConfigHandler();
    config->getConfigPlistData();
    // A failed read announces itself; its choices are then neither shown nor sent back.
    m_privacyRead =
        !IMUserInfoReader::getUserInfoReader()->isOffline() && config->getGlobalPermission();
    // The box is worded as not playing a sound, so it is the inverse of the stored setting;
    // closing inverts it again.
    m_ring->setChecked(!config->ringOnReceivingMessage());
    m_stranger->setChecked(config->refuseStrangerContact());
    m_buddyRequest->button(rowForPermission(config->addBuddyRequestType()))->setChecked(true);
    // Must follow the assignment of m_privacyRead, which decides whether the privacy item is
    // enabled.
    handleUserStatusChanged();
}

void IMSettingWindowController::windowWillClose() {
    // The box was disabled if no account was found on opening; its state then means nothing and is
    // not saved.
    if (IMAccountData* account = ownAccount(); account && m_autoLogin->isEnabled()) {
        const bool on = m_autoLogin->isChecked();
        // Turning automatic login on also saves the password as remembered, while turning it off
        // keeps the present choice for the password.
        if (on != account->autoLogin)
            IMAccountHandler::getAccountHandler()->saveAccountData(
                on ? true : account->rememberPassword, on);
    }
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    if (m_privacyRead) {
        const int permission = permissionForRow(m_buddyRequest->checkedId());
        const bool refuse = m_stranger->isChecked();
        // Both values are sent together, and only if at least one differs from what the
        // configuration holds, so closing without changes sends nothing.
        if (permission != config->addBuddyRequestType() ||
            refuse != config->refuseStrangerContact()) {
            config->setAddBuddyRequestType(permission);
            config->setRefuseStrangerContact(refuse);
            config->saveGlobalPermission();
        }
    }
    // With the sound on and the box ticked, true differs from false, so the sound is stored as
    // off; with the box clear, both sides are true and nothing is written.
    if (config->ringOnReceivingMessage() != !m_ring->isChecked()) {
        config->setRingOnReceivingMessage(!m_ring->isChecked());
        config->saveConfigPlistData();
    }
}

namespace IMBuddyDialogs {

void closeAll() {
    Stop(IMInputNameWindowController::getInputNameWindowController()->loadedWindow());
    IMDeleteWindowController* del = IMDeleteWindowController::getDeleteWindowController();
    // Dropped before the dialog is stopped and not restored, so a later user of the dialog has to
    // set its delegate again.
    del->setDelegate(nullptr);
    Stop(del->loadedWindow());
    QDialog* settings = IMSettingWindowController::getSettingWindowController()->loadedWindow();
    // Closing a visible dialog goes through reject and finished, so changed settings are still
    // saved here. A hidden window is skipped because its choices were handled when it closed.
    if (settings && settings->isVisible()) settings->close();
}

}  // namespace IMBuddyDialogs
