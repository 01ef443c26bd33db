/*
 * Builds the buddy profile windows, fills them from the contact model and swaps them with chat
 * windows. The controller keeps a table from contact handle to window; showing a profile creates
 * or finds its window, refreshes it while it is hidden, then flips or shows it. A refresh looks
 * the person up through getCurrentBuddyInfo(), asks the service for details and fills the fields;
 * newer details return through the notifications that observe() subscribes to. Closing either
 * turns to the chat first or drops the table entry at once, and the event loop does the
 * destruction.
 */
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"

#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/IMLevelView.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMServiceUtility.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "qzlib/QzContact.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const QColor kTextColor(96, 94, 79);
const QColor kHoverColor(223, 211, 190);
// A local name holds at most 20 bytes of GB 18030 (10 Chinese characters).
const int kShowNameLimit = 20;

IMContactReader* Contacts() { return IMContactReader::getContactReader(); }
bool UserOffline() { return IMUserInfoReader::getUserInfoReader()->isOffline(); }

// Reports a failed rename only for the agent still in use: a completion for agent 0 or for an
// earlier agent is dropped, and so is result 0, which means success.
void RenameCompleted(_QzAsyncArgs args) {
    if (args.agent == 0 || args.agent != qzadapter::get_agent_handle() || args.result == 0) return;
    IMNotificationCenter::defaultCenter().postNotification(
        "buddy error string", U("添加备注名称信息提交失败，请稍后再试。"));
}

void DetailsCompleted(_QzAsyncArgs) {}

// The program's requests, over the client interface for the current agent.
class CQzBuddyInfoRequests : public IBuddyInfoRequests {
public:
    void addShowName(const QString& name, int handle) override {
        if (!Contacts()->getBuddyInfoWithBuddyID(handle)) return;
        // input.local_name points into this string, so it has to stay a named local until
        // QzSetContactInfo() has returned; a temporary would leave a dangling pointer.
        const std::wstring text = ApplicationUtility::toWide(name);
        _QzContactInfoInput input;
        input.local_name = text.c_str();
        input.flags = 1;  // the local name only
        const _QzAsyncArgs args{qzadapter::get_agent_handle(), 0, 0};
        // A nonzero return means the request was not taken, so the callback is called by hand with
        // -1 and an immediate failure ends in the same message as a later one.
        if (QzSetContactInfo(args, handle, &input, &RenameCompleted) != 0)
            RenameCompleted({args.agent, 0, -1});
    }
    void sendAsyncBuddyInfoRequestWithBuddyHandle(int handle) override {
        QzGetContactInfo({qzadapter::get_agent_handle(), 0, 0}, handle, &DetailsCompleted);
    }
    bool isOfflineBrowsing() override {
        CLoginController* login = CLoginController::GetInstance();
        return login && static_cast<int>(login->GetCurrentState()) == 7;
    }
};

// Every field shows the buddy's own words: plain text only.
QLabel* TextField(QWidget* parent) {
    auto* label = IMPlainText::plain(new QLabel(parent));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kTextColor);
    label->setPalette(p);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* Icon(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(20, 20);
    label->setScaledContents(true);
    return label;
}

void SetIcon(QLabel* label, const QString& name) {
    if (name.isEmpty()) {
        label->clear();
        label->setAccessibleDescription(QString());
        return;
    }
    label->setPixmap(IMImages::image(name));
    label->setAccessibleDescription(name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

IMBuddyInfoController* IMBuddyInfoController::getBuddyInfoController() {
    static IMBuddyInfoController controller;
    return &controller;
}

IBuddyInfoRequests* IMBuddyInfoController::requests() {
    static CQzBuddyInfoRequests program;
    // Requests given to setRequests() win over the program's own. The controller does not own
    // them, so they have to outlive their use here; setting null brings the program's back.
    return m_requests ? m_requests : &program;
}

IMBuddyInfoWindowController* IMBuddyInfoController::showBuddyInfoWindowWithBuddyID(
    int buddyID, int buddyType, int entranceType) {
    initializeBuddyInfoController();
    // An existing window keeps the buddyType and entranceType it has; the arguments count only
    // when operator[] has just made an empty slot.
    auto& slot = m_windows[buddyID];
    if (!slot)
        slot = std::make_unique<IMBuddyInfoWindowController>(buddyID, buddyType, entranceType);
    IMBuddyInfoWindowController* window = slot.get();
    // Refreshes only a hidden window, so this has to come before the flip or show() below; a
    // visible one is kept current by its observers.
    window->updateWindow();
    // From a visible chat window the profile takes its place with the flip; a flip refused
    // (another one running, or the profile already shown) changes nothing visible.
    ImChatWndController* chat = CConversationController::GetInstance()->FindByContact(buddyID);
    if (chat && chat->isVisible()) {
        // Entrance type 1 makes closeEvent() turn back to the chat. A profile already on screen
        // keeps the type it has.
        if (!window->isVisible()) window->setEntranceType(1);
        // The chat window keeps its drawer's state for the way back.
        const auto ended = [buddyID](IMFlipAnimation*, bool) {
            // Looked up again by handle, since the chat window may have gone while the flip ran.
            if (ImChatWndController* c =
                    CConversationController::GetInstance()->FindByContact(buddyID))
                c->flipAnimationDidEnd(IMFlipAnimation::Forward);
        };
        // Falls through to a plain show() only when the flip was refused and the profile is still
        // hidden; otherwise the window is returned as it stands.
        if (IMFlipAnimation::flip(chat->window(), window, IMFlipAnimation::Forward, window,
                                  ended) ||
            window->isVisible())
            return window;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool IMBuddyInfoController::showChatWindowFromProfile(int buddyID) {
    IMBuddyInfoWindowController* window = getBuddyInfoWindowControllerWithBuddyID(buddyID);
    // The visibility test matters: flipToChatWindow() on a hidden profile would still show the
    // chat window, so a hidden one gives false and leaves the showing to the caller.
    return window && window->isVisible() && window->flipToChatWindow();
}

IMBuddyInfoWindowController* IMBuddyInfoController::getBuddyInfoWindowControllerWithBuddyID(
    int buddyID) const {
    const auto it = m_windows.find(buddyID);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void IMBuddyInfoController::updateControlStatusWithIsLogOff(bool logOff) {
    for (auto& [id, window] : m_windows) window->updateControlStatusWithIsLogOff(logOff);
}

// Handles without a window are skipped. The local name field is not refilled on this path, so text
// the user is typing stays.
void IMBuddyInfoController::updateBuddyInfoWindows(const std::vector<int>& handles) {
    for (int handle : handles)
        if (IMBuddyInfoWindowController* w = getBuddyInfoWindowControllerWithBuddyID(handle))
            w->updateImmutableControlsValue();
}

void IMBuddyInfoController::closeWindowWithBuddyID(int handle) {
    const auto it = m_windows.find(handle);
    if (it == m_windows.end()) return;
    // The window may be closing from its own event: let the event loop destroy it.
    IMBuddyInfoWindowController* window = it->second.release();
    // The slot was released above and holds null, so erasing it destroys no window. From here a
    // new show builds a new window, even while the old one waits for deletion.
    m_windows.erase(it);
    window->hide();
    window->deleteLater();
}

void IMBuddyInfoController::closeAllBuddyInfoWindows() {
    // The table is emptied before the loop, so code that runs while a window hides finds no entry
    // and cannot change the map being walked.
    auto windows = std::move(m_windows);
    m_windows.clear();
    for (auto& [id, window] : windows) {
        window->hide();
        window.release()->deleteLater();
    }
}

// ---------------------------------------------------------------------------------------------

IMBuddyInfoWindowController::IMBuddyInfoWindowController(int buddyID, int buddyType,
                                                         int entranceType)
    : m_buddyID(buddyID), m_buddyType(buddyType), m_entranceType(entranceType) {
    setObjectName("IMBuddyInfoWindow");
    setWindowTitle(U("好友资料"));
    // The controller's unique_ptr owns the window, so Qt must not delete it on close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setControlPattern();
    handleUserStatusChanged();
}

IMBuddyInfoWindowController::~IMBuddyInfoWindowController() {
    // The observers capture this. A window dropped by the controller without a close event still
    // has them, and a later notification would call into a destroyed object.
    IMNotificationCenter::defaultCenter().removeObserver(this);
}

QLabel* IMBuddyInfoWindowController::field(const char* name) const {
    const auto it = m_fields.find(QString::fromLatin1(name));
    return it == m_fields.end() ? nullptr : it->second;
}

void IMBuddyInfoWindowController::setControlPattern() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 12);
    auto* head = new QHBoxLayout;
    m_portrait = new QToolButton(this);
    m_portrait->setObjectName("portraitButton");
    m_portrait->setIconSize(QSize(80, 80));
    m_portrait->setFixedSize(88, 88);
    m_portrait->setAutoRaise(true);
    m_portrait->setToolTip(U("发送即时消息"));
    connect(m_portrait, &QToolButton::clicked, this, [this] { flipToChatWindow(); });
    head->addWidget(m_portrait, 0, Qt::AlignTop);

    auto* names = new QVBoxLayout;
    // Registers the label under its key, which is also its object name; field() finds it by that
    // key when the values are filled in.
    auto add = [this](const char* key) {
        QLabel* l = TextField(this);
        l->setObjectName(QString::fromLatin1(key));
        m_fields[QString::fromLatin1(key)] = l;
        return l;
    };
    QLabel* nickname = add("nicknameTextField");
    QFont bold = nickname->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    nickname->setFont(bold);
    names->addWidget(nickname);
    m_showName = new IMInputView(this);
    m_showName->setObjectName("showNameInputView");
    m_showName->setPlaceholder(U("添加备注名称"));
    m_showName->setTitleColor(kTextColor);
    QFont small = font();
    small.setPointSize(13);
    m_showName->setTitleFont(small);
    m_showName->setCornerRadius(5);
    m_showName->setMarginOffset(2);
    m_showName->setHoverBackgroundColor(kHoverColor);
    m_showName->setMaxInputLength(kShowNameLimit);
    m_showName->setFixedHeight(28);
    m_showName->setDelegate([this](IMInputView*) { inputViewTextDidEndEditing(); });
    names->addWidget(m_showName);
    m_levelView = new IMLevelView(kTextColor, this);
    names->addWidget(m_levelView);
    names->addWidget(add("moodPhraseTextField"));
    m_fields["moodPhraseTextField"]->setWordWrap(true);
    head->addLayout(names, 1);
    outer->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    int row = 0;
    // Adds one row of caption, optional icon and value. The row counter is captured by reference
    // and moves on only in the last statement, so caption and cell share a row: the phone number
    // lands in row 0, the region in row 7.
    auto line = [&](const char* caption, QLabel* icon, QLabel* value) {
        QLabel* c = TextField(this);
        c->setText(U(caption));
        grid->addWidget(c, row, 0, Qt::AlignRight);
        auto* cell = new QHBoxLayout;
        if (icon) cell->addWidget(icon);
        cell->addWidget(value, 1);
        grid->addLayout(cell, row++, 1);
    };
    line("手机号码：", nullptr, add("mobileNumTextField"));
    line("Talvex号：", nullptr, add("talvexIDTextField"));
    line("生日：", nullptr, add("birthdayTextField"));
    m_genderImage = Icon(this);
    line("性别：", m_genderImage, add("genderTextField"));
    line("血型：", nullptr, add("bloodTextField"));
    m_zodiacImage = Icon(this);
    line("生肖：", m_zodiacImage, add("zodiacTextField"));
    m_constellationImage = Icon(this);
    line("星座：", m_constellationImage, add("constellationTextField"));
    line("地区：", nullptr, add("regionTextField"));
    outer->addLayout(grid);
    outer->addStretch();

    auto* buttons = new QHBoxLayout;
    m_addBuddy = new QPushButton(U("加为好友"), this);
    m_addBuddy->setObjectName("addBuddyButton");
    // The add-buddy request window comes with its own work.
    connect(m_addBuddy, &QPushButton::clicked, this, [this] {
        const IMBuddyInfo* b = getCurrentBuddyInfo();
        if (!b) return;
        // The sID is preferred and the mobile number stands in for it; with neither there is no
        // account to pass on and the click does nothing.
        const QString account = !b->sID.isEmpty() ? b->sID : b->mobileNum;
        if (account.isEmpty()) return;
        if (IMNavigation* nav = IMNavigation::shared()) nav->showAddBuddy(account, nullptr);
    });
    m_return = new QPushButton(U("返回聊天"), this);
    m_return->setObjectName("returnButton");
    connect(m_return, &QPushButton::clicked, this, [this] { flipToChatWindow(); });
    m_close = new QPushButton(U("关 闭"), this);
    m_close->setObjectName("closeButton");
    connect(m_close, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(m_addBuddy);
    buttons->addStretch();
    buttons->addWidget(m_return);
    buttons->addWidget(m_close);
    outer->addLayout(buttons);
    resize(360, 440);
}

// Chooses the source of the record by buddy type. The result may be null, and the lookup may
// change m_buddyType, so canTurnToChat() is asked only after it.
IMBuddyInfo* IMBuddyInfoWindowController::getCurrentBuddyInfo() {
    switch (m_buddyType) {
        case 0:
            return Contacts()->getBuddyInfoWithBuddyID(m_buddyID);
        case 1:
            if (IMBuddyInfo* b = Contacts()->getBuddyInfoWithBuddyID(m_buddyID)) {
                // Opens the way to chat and renaming, which both need type 0. Nothing sets the
                // type back, so later lookups go straight to the first case.
                m_buddyType = 0;  // the person has become a buddy
                return b;
            }
            return Contacts()->findBuddyInfo();
        default:
            // The asker of a buddy request: its answer window holds the record.
            if (IMNavigation* nav = IMNavigation::shared())
                return nav->buddyRequestAsker(m_buddyID);
            return nullptr;
    }
}

void IMBuddyInfoWindowController::observe() {
    if (m_observing) return;
    // Keeps a refresh from subscribing a second time. closeEvent() clears the flag when it removes
    // the observers, so a later updateWindow() subscribes anew.
    m_observing = true;
    auto& c = IMNotificationCenter::defaultCenter();
    c.addObserver(this, "update buddy info from server", [this](const IMNotification& n) {
        bool mine = false;
        for (const QVariant& v : n.object.toList())
            mine = mine || v.toMap().value("buddy").toInt() == m_buddyID;
        if (!mine) return;
        // The contact model announces the details the service sent here too (the shell's
        // bridge sits below the windows and does not call them).
        updateImmutableControlsValue();
        // The read-only refresh leaves the name field alone, so the local name from the record is
        // set separately.
        if (IMBuddyInfo* b = getCurrentBuddyInfo()) m_showName->setTitle(b->localName);
    });
    c.addObserver(this, "delete buddy from server", [this](const IMNotification& n) {
        if (n.object.toInt() == m_buddyID) updateControlsValue();
    });
    c.addObserver(this, "buddy portrait image changed", [this](const IMNotification& n) {
        if (n.object.toInt() == m_buddyID) updatePortrait();
    });
    // A portrait arriving while the window is open replaces the shown one; the subscription
    // ends with the window.
    Contacts()->watchBuddyPortrait(m_buddyID, this, [this] { updatePortrait(); });
}

void IMBuddyInfoWindowController::updateWindow() {
    if (isVisible()) return;
    // Subscribes before updateControlsValue() sends the details request, so the answer cannot slip
    // past.
    observe();
    updateControlsValue();
}

void IMBuddyInfoWindowController::updateControlsValue() {
    IMBuddyInfo* info = getCurrentBuddyInfo();
    if (!info) return;
    IBuddyInfoRequests* requests = IMBuddyInfoController::getBuddyInfoController()->requests();
    if (!requests->isOfflineBrowsing())
        requests->sendAsyncBuddyInfoRequestWithBuddyHandle(info->handle);
    // Fills the record from the contact source now, so the window has values to show without
    // waiting for the answer to the request above.
    if (IContactSource* source = Contacts()->contactSource()) info->getDetailInfo(*source);
    setImmutableControlsValueWithBuddyInfo(info);
    m_showName->setTitle(info->localName);
    updateControlStatusWithIsLogOff(UserOffline());
}

// Refreshes the read-only part and sends no request: it runs when details have arrived, and a
// request from here could bring the next notification and so go round without end.
void IMBuddyInfoWindowController::updateImmutableControlsValue() {
    IMBuddyInfo* info = getCurrentBuddyInfo();
    if (!info) return;
    if (IContactSource* source = Contacts()->contactSource()) info->getDetailInfo(*source);
    setImmutableControlsValueWithBuddyInfo(info);
}

void IMBuddyInfoWindowController::updatePortrait() {
    IMBuddyInfo* info = getCurrentBuddyInfo();
    if (!info) return;
    const QPixmap pixmap = info->portraitImage.isNull()
                               ? IMImages::generatedPortrait(info->uID, info->showName)
                               : QPixmap::fromImage(info->portraitImage);
    m_portrait->setIcon(QIcon(pixmap));
    m_portrait->setAccessibleDescription(info->portraitImage.isNull() ? "avatar_default"
                                                                      : "portrait");
}

void IMBuddyInfoWindowController::setImmutableControlsValueWithBuddyInfo(IMBuddyInfo* info) {
    updatePortrait();
    field("nicknameTextField")->setText(info->nickname.isEmpty() ? info->showName : info->nickname);
    // An empty number has two readings: where isNotCorvaneUser() holds, the text says that none is
    // bound, otherwise that it is not public.
    field("mobileNumTextField")
        ->setText(!info->mobileNum.isEmpty() ? info->mobileNum
                  : info->isNotCorvaneUser() ? U("未绑定手机号")
                                             : U("未公开手机号"));
    field("talvexIDTextField")->setText(info->sID.isEmpty() ? U("未知") : info->sID);
    m_levelView->updateLevelControlWithLevel(info->scoreLevel);
    field("moodPhraseTextField")->setText(info->moodPhrase);
    field("genderTextField")->setText(IMServiceUtility::getGenderString(info->gender));
    SetIcon(m_genderImage, IMServiceUtility::getGenderImageName(info->gender));
    field("bloodTextField")->setText(IMServiceUtility::getBloodTypeString(info->bloodType));
    if (info->isBirthdayValid) {
        // Nobody on the list is older than 110 years.
        const int year = std::max(info->birthdayYear, QDate::currentDate().year() - 110);
        // The floor on the year limits the age: in 2020 it is 1910, so a birthdayYear of 0 counts
        // as 1910, while 1990 passes unchanged.
        const int age =
            IMServiceUtility::getAgeWithYear(year, info->birthdayMonth, info->birthdayDay);
        // %2d pads with a space: month 3, day 7 and age 30 give " 3月 7日   (30岁)".
        field("birthdayTextField")
            ->setText(QString::asprintf("%2d月%2d日   (%d岁)", info->birthdayMonth,
                                        info->birthdayDay, age));
        field("zodiacTextField")
            ->setText(IMServiceUtility::getZodiacStringWithZodiac(info->zodiac));
        SetIcon(m_zodiacImage, IMServiceUtility::getZodiacImageNameWithZodiac(info->zodiac));
        field("constellationTextField")
            ->setText(
                IMServiceUtility::getConstellationStringWithConstellation(info->constellation));
        SetIcon(m_constellationImage,
                IMServiceUtility::getConstellationImageNameWithConstellation(info->constellation));
    } else {
        // Without a valid birthday the zodiac animal and the sign are withheld too, and fixed
        // images replace the icons, so that none from an earlier value stays.
        field("birthdayTextField")->setText(U("未公开"));
        field("zodiacTextField")->setText(U("未公开"));
        SetIcon(m_zodiacImage, "profile_icon_shengxiao_03tiger");
        field("constellationTextField")->setText(U("未公开"));
        SetIcon(m_constellationImage, "profile_icon_zodiac_00default");
    }
    const QString region = IMWorldAreaParser::getWorldAreaParser()->regionText(
        info->nation, info->province, info->city);
    field("regionTextField")->setText(region.isEmpty() ? U("未公开") : region);

    // Hides or disables the ways to the chat; turnToChatWindow() still tests the condition again,
    // since the record may have changed by the time of a click.
    const bool chat = canTurnToChat(info);
    m_return->setVisible(chat);
    m_portrait->setEnabled(chat);
    const bool stranger = !Contacts()->getBuddyInfoWithBuddyID(m_buddyID) ||
                          Contacts()->isDeleteBuddyWithBuddyID(m_buddyID) ||
                          Contacts()->isInStrangerGroupWithBuddyHandle(m_buddyID);
    m_addBuddy->setVisible(stranger);
    handleUserStatusChanged();
}

// Accepts null. The type has to be 0, so a person opened as type 1 qualifies only after
// getCurrentBuddyInfo() has found them among the contacts.
bool IMBuddyInfoWindowController::canTurnToChat(const IMBuddyInfo* info) const {
    return info && m_buddyType == 0 && !info->isServiceClosed() &&
           !info->isWaitingForAcceptingBuddyRequest() && !info->isRefuseBuddy();
}

// The argument drives only the mood phrase. The name field asks UserOffline() itself, so the user
// info has to hold the new state before this call.
void IMBuddyInfoWindowController::updateControlStatusWithIsLogOff(bool logOff) {
    field("moodPhraseTextField")->setEnabled(!logOff);
    handleUserStatusChanged();
}

void IMBuddyInfoWindowController::handleUserStatusChanged() {
    const IMBuddyInfo* info =
        m_buddyType == 0 ? Contacts()->getBuddyInfoWithBuddyID(m_buddyID) : nullptr;
    // Group -1 marks a stranger here: groups {3, -1} lock the name field, while {3} leaves it open
    // for a buddy who is not deleted, as long as the user is online.
    const bool stranger =
        info && std::find(info->belongToGroups.begin(), info->belongToGroups.end(), -1) !=
                    info->belongToGroups.end();
    m_showName->setIsEnable(info && !UserOffline() && !stranger &&
                            !Contacts()->isDeleteBuddyWithBuddyID(m_buddyID));
}

void IMBuddyInfoWindowController::inputViewTextDidEndEditing() {
    IMBuddyInfo* info = getCurrentBuddyInfo();
    if (!info) return;
    const QString typed = m_showName->title();
    const QString stored = info->localName.isNull() ? QString("") : info->localName;
    if (typed == stored) return;
    // An emptied field keeps the name the buddy has: removing a name is not an edit here.
    if (typed.trimmed().isEmpty()) {
        m_showName->setTitle(stored);
        return;
    }
    // The name goes out as typed: the trimming above serves only the test for blank, so " ab "
    // keeps its spaces.
    IMBuddyInfoController::getBuddyInfoController()->requests()->addShowName(typed, m_buddyID);
}

bool IMBuddyInfoWindowController::flipToChatWindow() {
    return turnToChatWindow(false) != kNotTurned;
}

// kFlipping tells the caller that the turn is still running and the profile has to live until the
// end callback, which drops it if closing is set; kShown means the exchange is complete.
IMBuddyInfoWindowController::ETurn IMBuddyInfoWindowController::turnToChatWindow(bool closing) {
    IMBuddyInfo* info = getCurrentBuddyInfo();
    if (!canTurnToChat(info)) return kNotTurned;
    CConversationController* conversations = CConversationController::GetInstance();
    ImChatWndController* chat = conversations->FindByContact(info->handle);
    if (!chat)
        chat = conversations->CreateConversationWnd(nullptr, info->handle, info->blockedHandle,
                                                    info->isSMSOnline() ? 0 : 1);
    if (!chat) return kNotTurned;
    // Copied because the end callback runs later, when neither the record nor this window can be
    // relied on.
    const int handle = info->handle;
    const int buddyID = m_buddyID;
    // At the end of the turn the chat window takes the keyboard as when it is shown; a closing
    // profile goes only then, since the turn ends when either of its windows is destroyed.
    const bool turned =
        isVisible() && !chat->isVisible() &&
        IMFlipAnimation::flip(
            this, chat->window(), IMFlipAnimation::Back, this,
            [handle, buddyID, closing](IMFlipAnimation*, bool finished) {
                ImChatWndController* c =
                    CConversationController::GetInstance()->FindByContact(handle);
                // A flip cut short does not show the chat here, but a closing profile is dropped
                // either way, as closeEvent() has left that to this callback.
                if (finished && c) c->Show();
                if (closing)
                    IMBuddyInfoController::getBuddyInfoController()->closeWindowWithBuddyID(
                        buddyID);
            });
    if (turned) return kFlipping;
    chat->Show();
    hide();
    return kShown;
}

void IMBuddyInfoWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    // From here these notifications no longer refresh the window, though it may stay alive for the
    // length of a flip.
    IMNotificationCenter::defaultCenter().removeObserver(this);
    m_observing = false;
    // Opened from a chat, the profile turns back to it. Only a running flip puts off the drop; if
    // the chat was shown directly, or there is none to turn to, the window is dropped at once.
    if (m_entranceType == 1 && turnToChatWindow(true) == kFlipping) return;
    IMBuddyInfoController::getBuddyInfoController()->closeWindowWithBuddyID(m_buddyID);
}
