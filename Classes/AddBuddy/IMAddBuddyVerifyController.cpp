/*
 * Shows incoming buddy requests, one window for each asker, and sends back the user's answer. The
 * controller owns the open windows in a map keyed by contact handle and keeps further requests in
 * m_waiting until a place is free. A window fills itself from the core's catalog record, and on
 * closing reports its handle to closeWindowController, which lets the next request in. Changed
 * contact data goes through updateBuddyInfoChanged, which refreshes the record and posts a
 * notification that this same controller observes, so initializeAddBuddyVerifyController must have
 * run for the change to reach the screen.
 */
#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGlobal>
#include <algorithm>

#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AddBuddy/IMBuddyListPopUp.h"
#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

IMContactReader* Contacts() { return IMContactReader::getContactReader(); }

// Names from the service are short already; the bound only keeps a hostile one in the window.
constexpr int kNameLimit = 64;

}  // namespace

// One window ------------------------------------------------------------------------------

IMAddBuddyVerifyWindowController::IMAddBuddyVerifyWindowController(IBuddyRequests* requests)
    : m_requests(requests) {}

// The dialog has no parent, so it is deleted here. Members are destroyed after this body, so the
// name formatter outlives the text field that points to it.
IMAddBuddyVerifyWindowController::~IMAddBuddyVerifyWindowController() { delete m_window.data(); }

QDialog* IMAddBuddyVerifyWindowController::window() {
    if (!m_window) windowDidLoad();
    return m_window;
}

void IMAddBuddyVerifyWindowController::windowDidLoad() {
    m_window = new QDialog;
    m_window->setObjectName("IMAddBuddyVerifyWindowController");
    m_window->setModal(false);
    // Closing only hides the dialog; the destructor above is what deletes it.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* outer = new QVBoxLayout(m_window);
    outer->setContentsMargins(16, 14, 16, 12);
    outer->setSpacing(8);

    auto* top = new QHBoxLayout;
    m_portrait = new QToolButton(m_window);
    m_portrait->setObjectName("portraitButton");
    m_portrait->setFixedSize(64, 64);
    m_portrait->setIconSize(QSize(56, 56));
    m_portrait->setAutoRaise(true);
    m_portrait->setToolTip(U("查看资料"));
    auto* side = new QVBoxLayout;
    side->addWidget(m_portrait);
    m_viewInfo = new QPushButton(U("查看资料"), m_window);
    m_viewInfo->setObjectName("viewInfoButton");
    m_viewInfo->setFlat(true);
    side->addWidget(m_viewInfo);
    top->addLayout(side);
    m_descriptionLabel = new QLabel(m_window);
    m_descriptionLabel->setObjectName("descriptionTextField");
    // By default a QLabel decides for itself whether text is rich text. This one carries the
    // asker's own words, which have to appear as typed.
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_descriptionLabel->setMinimumWidth(260);
    top->addWidget(m_descriptionLabel, 1);
    outer->addLayout(top);

    m_warning =
        new QLabel(U("对方通过手机号添加您为好友。接受后，对方将能看到您的手机号。"), m_window);
    m_warning->setObjectName("warningTextField");
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet("color: #b05000;");
    outer->addWidget(m_warning);

    auto* choice = new QButtonGroup(m_window);
    m_accept = new QRadioButton(U("接受，并添加对方为好友"), m_window);
    m_accept->setObjectName("acceptButton");
    m_refuse = new QRadioButton(U("拒绝"), m_window);
    m_refuse->setObjectName("refuseButton");
    choice->addButton(m_accept);
    choice->addButton(m_refuse);
    outer->addWidget(m_accept);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 0, 0);
    m_showNameTag = new QLabel(U("备注名称："), m_window);
    m_showName = new IMFormattedTextField(m_window);
    m_showName->setObjectName("showNameTextField");
    // The field receives a bare pointer, so the member has to hold the formatter for as long as
    // the field exists.
    m_showNameFormat = std::make_unique<IMFormatter>();
    m_showNameFormat->isHaveLengthLimit = true;
    m_showNameFormat->maxLength = 20;
    m_showName->setFormatter(m_showNameFormat.get());
    m_addGroupTag = new QLabel(U("分组："), m_window);
    m_groups = new QComboBox(m_window);
    m_groups->setObjectName("groupPopUpButton");
    m_lists = new IMBuddyListPopUp(m_groups);
    m_addGroup = new QPushButton(U("新建分组"), m_window);
    m_addGroup->setObjectName("addGroupButton");
    grid->addWidget(m_showNameTag, 0, 0);
    grid->addWidget(m_showName, 0, 1, 1, 2);
    grid->addWidget(m_addGroupTag, 1, 0);
    grid->addWidget(m_groups, 1, 1);
    grid->addWidget(m_addGroup, 1, 2);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);
    outer->addWidget(m_refuse);
    auto* refuseRow = new QVBoxLayout;
    refuseRow->setContentsMargins(24, 0, 0, 0);
    m_refuseLabel = new QLabel(U("拒绝后，对方不能再向您发出请求，可以选择："), m_window);
    m_refuseLabel->setObjectName("refuseDescriptionTextField");
    m_block = new QCheckBox(U("将对方加入黑名单"), m_window);
    m_block->setObjectName("refuseContactButton");
    refuseRow->addWidget(m_refuseLabel);
    refuseRow->addWidget(m_block);
    outer->addLayout(refuseRow);
    outer->addStretch();

    auto* buttons = new QHBoxLayout;
    m_confirm = new QPushButton(U("确定"), m_window);
    m_confirm->setObjectName("confirmButton");
    m_confirm->setDefault(true);
    m_cancel = new QPushButton(U("以后再说"), m_window);
    m_cancel->setObjectName("cancelButton");
    buttons->addStretch();
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    outer->addLayout(buttons);
    // Only the width is settled here; the height depends on the mobile warning and is set in
    // updateControlFrame.
    m_window->setFixedWidth(380);

    // clicked comes from the user and not from setChecked, so setAcceptRefuseControlsEnabled can
    // set the two radio buttons without ending up in buttonPressed again.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             m_portrait, m_viewInfo, m_accept, m_refuse, m_addGroup, m_confirm, m_cancel})
        connect(b, &QAbstractButton::clicked, this, [this, b] { buttonPressed(b); });
    connect(m_window, &QDialog::finished, this, [this] { windowWillClose(); });
}

int IMAddBuddyVerifyWindowController::curGroupID() const {
    return m_lists ? m_lists->curGroupID() : 0;
}

void IMAddBuddyVerifyWindowController::reloadBuddyInfo() {
    // The record is made once and afterwards refreshed in place. Without a catalog entry it keeps
    // the data it had, and isValid() later decides whether there is anything to show.
    if (!m_info) m_info = std::make_unique<IMBuddyInfo>();
    m_info->handle = m_handle;
    if (IContactSource* source = Contacts()->contactSource())
        if (const auto catalog = source->catalog(m_handle)) m_info->setBuddyInfoData(&*catalog);
    // The picture is remembered because the update may leave none; in that case the earlier one is
    // put back and the portrait does not fall back to the default.
    const QImage kept = m_info->portraitImage;
    Contacts()->updatePortraitImage(m_info.get());
    if (m_info->portraitImage.isNull()) m_info->setPortraitImage(kept);
}

void IMAddBuddyVerifyWindowController::updateWindow() {
    // Called for its effect: the controls used below, m_lists among them, are null until the
    // window has been built.
    window();
    // The lists change also while the window is put away behind others.
    m_lists->startObserving();
    // Runs for an open window too, when the same person asks again: the choice goes back to
    // accepting and the lists are reset.
    setAcceptRefuseControlsEnabled(true);
    updateControlFrame();
    // Only the first pass reads the catalog and asks for the asker's details; a repeated request
    // reuses the record already held.
    if (!m_info) {
        reloadBuddyInfo();
        if (m_requests) m_requests->requestBuddyInfo(m_handle);
    }
    m_lists->reset();
    updateControlValue();
}

void IMAddBuddyVerifyWindowController::updateControlValue() {
    window();
    const IMBuddyInfo* b = m_info.get();
    // Without a valid record the texts are blanked and the profile buttons disabled, but the
    // confirm button is left as it is, since an answer needs only the handle.
    if (!b || !b->isValid()) {
        m_portrait->setIcon(IMImages::image("avatar_default"));
        m_portrait->setEnabled(false);
        m_viewInfo->setEnabled(false);
        m_showName->setText(QString(""));
        m_descriptionLabel->setText(QString(""));
        m_window->setWindowTitle(QString(""));
        return;
    }
    using C = IMAddBuddyVerifyController;
    // The cut name serves the name field and the window title alike, so line breaks and overlong
    // names reach neither.
    const QString name =
        C::plainCutText(!b->nickname.isEmpty() ? b->nickname : b->showName, kNameLimit);
    m_portrait->setIcon(b->portraitImage.isNull() ? IMImages::image("avatar_default")
                                                  : QIcon(QPixmap::fromImage(b->portraitImage)));
    m_portrait->setEnabled(true);
    m_viewInfo->setEnabled(true);
    m_showName->setText(name);
    QString account;
    // A mobile number goes before the Talvex number. With both empty, account stays empty and no
    // brackets appear.
    if (b->mobileNum.isEmpty()) {
        if (!b->sID.isEmpty())
            account = U("(Talvex号：%1)").arg(C::plainCutText(b->sID, kNameLimit));
    } else {
        account = U("(手机号：%1)").arg(C::plainCutText(b->mobileNum, kNameLimit));
    }
    const QString intro = m_description.isEmpty() ? b->sID : m_description;
    // With description "Li", sID "123456789" and no mobile number this reads
    // 您好，我是Li(Talvex号：123456789)， followed by the phrase. One arg() call fills all three places,
    // so a "%2" in the asker's words stays as it is.
    m_descriptionLabel->setText(
        U("您好，我是%1%2，%3").arg(C::plainCutText(intro, kDescriptionLimit), account, m_phrase));
    m_window->setWindowTitle(U("来自%1的邀请函").arg(name));
}

void IMAddBuddyVerifyWindowController::updateControlFrame() {
    m_warning->setVisible(m_byMobile);
    m_window->setFixedHeight(m_byMobile ? kHeightWithWarning : kHeight);
}

void IMAddBuddyVerifyWindowController::setAcceptRefuseControlsEnabled(bool accept) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_showName, m_groups, m_addGroup,
                                                      m_showNameTag, m_addGroupTag})
        w->setEnabled(accept);
    m_refuseLabel->setEnabled(!accept);
    m_block->setEnabled(!accept);
    // In an exclusive group the checked button cannot be unchecked directly, so for a refusal this
    // call does nothing, and checking m_refuse below is what clears m_accept.
    m_accept->setChecked(accept);
    m_refuse->setChecked(!accept);
}

void IMAddBuddyVerifyWindowController::buttonPressed(QObject* sender) {
    if (sender == m_accept) {
        setAcceptRefuseControlsEnabled(true);
    } else if (sender == m_refuse) {
        setAcceptRefuseControlsEnabled(false);
    } else if (sender == m_addGroup) {
        IMInputNameWindowController* d =
            IMInputNameWindowController::getInputNameWindowController();
        d->setOldName(QString());
        d->setContactID(0);
        d->setWindowType(1);
        d->runModal();
    } else if (sender == m_portrait || sender == m_viewInfo) {
        if (IMNavigation* nav = IMNavigation::shared()) nav->showBuddyProfile(m_handle, 2, 0);
    } else if (sender == m_cancel) {
        // Closes without sending any answer.
        close();
    } else if (sender == m_confirm) {
        const bool accept = m_accept->isChecked();
        // A disabled check box no longer blocks, whatever its mark.
        const bool block = !accept && m_block->isEnabled() && m_block->isChecked();
        // The answer has to go out before close(): closing takes this window out of the
        // controller's map, after which getInviteBuddyInfo returns null for the handle.
        if (m_requests)
            m_requests->handleInviteBuddy(m_handle, m_byMobile, accept, m_showName->text(),
                                          curGroupID(), block);
        close();
    }
}

void IMAddBuddyVerifyWindowController::close() {
    // reject() on a visible dialog emits finished, which leads to windowWillClose. A hidden or
    // never built window takes the direct call, so either way the controller is told.
    if (m_window && m_window->isVisible())
        m_window->reject();
    else
        windowWillClose();
}

void IMAddBuddyVerifyWindowController::windowWillClose() {
    // Never reset, because the object is about to be deleted. A second pass would report the
    // handle again and could remove a newer window opened for the same person in the meantime.
    if (m_closing) return;
    m_closing = true;
    if (m_lists) m_lists->stopObserving();
    IMAddBuddyVerifyController::getAddBuddyVerifyController()->closeWindowController(m_handle);
}

// The controller ---------------------------------------------------------------------------

IMAddBuddyVerifyController* IMAddBuddyVerifyController::getAddBuddyVerifyController() {
    static IMAddBuddyVerifyController* controller = new IMAddBuddyVerifyController;
    return controller;
}

// Asked when a window is opened and handed to it, so a later change does not reach windows that
// are already open.
IBuddyRequests* IMAddBuddyVerifyController::requests() const {
    return m_requests ? m_requests : CQzBuddyRequests::shared();
}

void IMAddBuddyVerifyController::initializeAddBuddyVerifyController() {
    // Guards against registering the observer twice. The notification carries a contact handle,
    // and one without an open window is ignored.
    if (m_isInit) return;
    m_isInit = true;
    IMNotificationCenter::defaultCenter().addObserver(
        this, "update invite buddy info", [this](const IMNotification& n) {
            if (IMAddBuddyVerifyWindowController* w = windowController(n.object.toInt()))
                w->updateControlValue();
        });
}

QString IMAddBuddyVerifyController::phraseText(int id) {
    const QStringList& phrases = IMAddBuddyRequestWindowController::invitePhrases();
    // The id arrives with the request and is not trusted to be a valid place: with five phrases 0
    // to 4 give a sentence, while -1 or 5 gives an empty text.
    return id >= 0 && id < phrases.size() ? phrases[id] : QString();
}

// Turns foreign text into one plain line of at most limit characters, plus an ellipsis when
// something was cut. A surrogate pair counts as one character; controls and line or paragraph
// separators become spaces. With limit 3, "abcd" gives "abc…", "abc" stays whole and "a\nb"
// becomes "a b".
QString IMAddBuddyVerifyController::plainCutText(const QString& text, int limit) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), limit + 1));
    int characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Tested before a character is added, so the ellipsis appears only when there really is
        // more text: input of exactly limit characters ends the loop first.
        if (characters == limit) {
            out += QChar(0x2026);
            break;
        }
        // Whole pairs must be caught before the isSurrogate test below, which would turn each half
        // into a space. Only a half without its partner is meant to get there.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control ||
                   c.category() == QChar::Separator_Line ||
                   c.category() == QChar::Separator_Paragraph) {
            out += QChar(' ');
        } else {
            out += c;
        }
        ++characters;
    }
    return out;
}

// True means that the request is on screen or in line; false is returned only for a contact the
// core does not know. The open window is looked for first, so a repeated request brings it forward
// and never makes a second one.
bool IMAddBuddyVerifyController::showAddBuddyVerifyWindow(const TBuddyApplication& a) {
    const auto it = m_windows.find(a.handle);
    if (it != m_windows.end()) {
        IMAddBuddyVerifyWindowController* w = it->second.get();
        w->updateWindow();
        w->window()->show();
        w->window()->raise();
        w->window()->activateWindow();
        return true;
    }
    IContactSource* source = Contacts()->contactSource();
    if (a.handle == 0 || !source || !source->catalog(a.handle)) {
        qWarning("buddy request for contact %d, which the core does not know: not shown", a.handle);
        return false;
    }
    // A request in line keeps the first request's words, as an open window does.
    if (std::any_of(m_waiting.begin(), m_waiting.end(),
                    [&](const TBuddyApplication& w) { return w.handle == a.handle; }))
        return true;
    // A newcomer also waits when others are in line already, so that nobody is overtaken.
    // showWaiting below opens it at once if there is room.
    if (m_windows.size() >= kMaxOpenWindows || !m_waiting.empty()) {
        TBuddyApplication kept = a;
        // Only what a window shows is kept of the asker's words.
        kept.sid = kept.sid.left(kNameLimit);
        // The limit counts characters, left() counts UTF-16 units, and a character may take two.
        // The extra 2 keep one character beyond the limit so that plainCutText still adds its
        // ellipsis: for a limit of 10, 22 units hold 11 pairs, shown as 10 and "…".
        kept.description =
            kept.description.left(2 * IMAddBuddyVerifyWindowController::kDescriptionLimit + 2);
        m_waiting.push_back(std::move(kept));
        showWaiting();
        return true;
    }
    openWindow(a);
    return true;
}

void IMAddBuddyVerifyController::openWindow(const TBuddyApplication& a) {
    auto made = std::make_unique<IMAddBuddyVerifyWindowController>(requests());
    // All values must be set before updateWindow, which reads the handle to find the record and
    // builds the texts from the rest.
    made->setBuddyHandle(a.handle);
    made->setSID(a.sid);
    made->setIsByMobileNum(a.byMobileNumber);
    made->setDescription(a.description);
    made->setInvitePhrase(phraseText(a.phraseId));
    // The window enters the map before updateWindow asks for details, so a refresh coming in
    // during that call can already find it by handle.
    IMAddBuddyVerifyWindowController* w =
        m_windows.emplace(a.handle, std::move(made)).first->second.get();
    w->updateWindow();
    w->window()->show();
    w->window()->raise();
    w->window()->activateWindow();
}

void IMAddBuddyVerifyController::showWaiting() {
    // A loop, because a dropped request takes no place and the next one then gets its chance.
    while (m_windows.size() < kMaxOpenWindows && !m_waiting.empty()) {
        // Taken out of the line before its window opens, so a nested call cannot show the same
        // request twice.
        const TBuddyApplication next = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The asker may have gone from the core while it waited.
        IContactSource* source = Contacts()->contactSource();
        if (!source || !source->catalog(next.handle)) {
            qWarning("buddy request for contact %d, which the core no longer knows: dropped",
                     next.handle);
            continue;
        }
        openWindow(next);
    }
}

IMAddBuddyVerifyWindowController* IMAddBuddyVerifyController::windowController(int handle) const {
    const auto it = m_windows.find(handle);
    return it == m_windows.end() ? nullptr : it->second.get();
}

IMBuddyInfo* IMAddBuddyVerifyController::getInviteBuddyInfo(int handle) const {
    const IMAddBuddyVerifyWindowController* w = windowController(handle);
    // The record stays the window's property; the pointer is good only while that window exists.
    return w ? w->buddyInfo() : nullptr;
}

void IMAddBuddyVerifyController::updateBuddyInfoChanged(const std::vector<int>& handles) {
    for (int h : handles)
        if (IMAddBuddyVerifyWindowController* w = windowController(h)) {
            // The record has to be renewed before the notification, whose observer only redraws
            // from it. Handles without a window are skipped; a waiting request reads its data when
            // it is opened.
            w->reloadBuddyInfo();
            IMNotificationCenter::defaultCenter().postNotification("update invite buddy info", h);
        }
}

void IMAddBuddyVerifyController::closeWindowController(int handle) {
    const auto it = m_windows.find(handle);
    if (it == m_windows.end()) return;
    // Called from the window's own close: it goes once the event loop is back.
    it->second.release()->deleteLater();
    // The entry must be gone before showWaiting counts the open windows, or the place just freed
    // would still look taken.
    m_windows.erase(it);
    showWaiting();
}

void IMAddBuddyVerifyController::closeAllWindow() {
    // Emptied first, because every close below ends in showWaiting, which would otherwise open the
    // next request in line.
    m_waiting.clear();
    // Closing a window erases its map entry, so the loop runs over a copy of the pointers. They
    // stay valid meanwhile since deletion waits for the event loop.
    std::vector<IMAddBuddyVerifyWindowController*> open;
    for (const auto& [h, w] : m_windows) open.push_back(w.get());
    for (IMAddBuddyVerifyWindowController* w : open) w->close();
}
