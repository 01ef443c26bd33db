/*
 * Shows the user's own profile in an editable window and saves the changes through
 * IMUserInfoReader. Opening it while hidden reloads the reader and fills the controls, then flips
 * from the calling window; closing it flips back to the main window. The birthday is shown as a
 * text or as three boxes, and an application-wide event filter ends the editing when a press lands
 * elsewhere in the window. m_isUpdateControlValue ties this together: it is true only while box
 * changes count as the user's, so filling the controls must keep it false. Saving reads the
 * controls, hands them to the reader and closes without waiting for the result.
 */
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/CustomControl/IMButtonCell.h"
#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/IMLevelView.h"
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"
#include "Classes/CustomControl/MainWindow/IMTouchBackgroundView.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMServiceUtility.h"
#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/Utility/IMWindowGeometry.h"
#include "Classes/Utility/IMWorldAreaParser.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const QColor kTextColor(96, 94, 79);
const QColor kHoverColor(223, 211, 190);
// A year's place in the box is its distance from this year: in 2024, index 0 is 2024 and index 110
// is 1914. updateControlValue uses the same 110 as its lower bound, so the two must change
// together.
const int kYears = 111;  // this year and the 110 before it

std::unique_ptr<IMUserInfoWindowController>& Instance() {
    // The single instance is owned here, so releasing it destroys the window and the next request
    // builds a new one.
    static std::unique_ptr<IMUserInfoWindowController> window;
    return window;
}

// Reads the number in front of a box's unit: "1990年" gives 1990. A text without leading digits, or
// an empty one, gives 0.
int LeadingInt(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isDigit()) ++i;
    return text.left(i).toInt();
}

void SetIcon(QLabel* label, const QString& name) {
    label->setPixmap(name.isEmpty() ? QPixmap() : IMImages::image(name));
    // The picture's name is kept as the description too, so the label tells which icon it shows;
    // an empty name clears both.
    label->setAccessibleDescription(name);
}

}  // namespace

IMUserInfoWindowController* IMUserInfoWindowController::getUserInfoWindowController() {
    auto& window = Instance();
    if (!window) window.reset(new IMUserInfoWindowController);
    return window.get();
}

void IMUserInfoWindowController::releaseUserInfoWindowController() { Instance().reset(); }

IMUserInfoWindowController::IMUserInfoWindowController() {
    setObjectName("IMUserInfoWindow");
    setWindowTitle(U("个人资料"));
    setControlPattern();
    // Installed on the application and not on this window, because presses go to the child
    // widgets, which a filter on the window alone would not see.
    qApp->installEventFilter(this);
}

IMUserInfoWindowController::~IMUserInfoWindowController() {
    // The static owner may destroy the window after the application object is gone, hence the
    // check.
    if (qApp) qApp->removeEventFilter(this);
}

QLabel* IMUserInfoWindowController::field(const char* name) const {
    const auto it = m_fields.find(QString::fromLatin1(name));
    // An unknown key gives null, and the callers here use the result unchecked, so the keys they
    // pass must match those registered through add in setControlPattern.
    return it == m_fields.end() ? nullptr : it->second;
}

// Builds the controls once, without any user data; updateControlValue fills them at each opening.
// The order matters around the birthday, where all three boxes must exist before their signals are
// connected, since the handler touches each of them.
void IMUserInfoWindowController::setControlPattern() {
    auto add = [this](const char* key) {
        auto* l = IMPlainText::plain(new QLabel(this));
        l->setObjectName(QString::fromLatin1(key));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kTextColor);
        l->setPalette(p);
        // Registered under its key so that field can find it later; the window owns the label as
        // its parent.
        m_fields[QString::fromLatin1(key)] = l;
        return l;
    };
    auto editor = [this](const char* name, int points, bool bold, int limit) {
        auto* v = new IMInputView(this);
        v->setObjectName(QString::fromLatin1(name));
        v->setTitleFont(IMDrawing::systemFont(points, bold));
        v->setTitleColor(kTextColor);
        v->setCornerRadius(5);
        v->setMarginOffset(2);
        v->setHoverBackgroundColor(kHoverColor);
        v->setMaxInputLength(limit);  // bytes of GB 18030
        v->setFixedHeight(points + 14);
        // The texts are read at commit.
        v->setDelegate([](IMInputView*) {});
        return v;
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 12);
    auto* head = new QHBoxLayout;
    m_portrait = new IMRoundRectPortraitButtonCell(this);
    m_portrait->setObjectName("portraitButton");
    m_portrait->setFixedSize(80, 80);
    m_portrait->setToolTip(U("返回主窗口"));
    // Closing is the way back: closeEvent does the flip to the main window, so the portrait and
    // the return button need nothing more.
    connect(m_portrait, &QToolButton::clicked, this, [this] { close(); });
    head->addWidget(m_portrait, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    m_nickname = editor("nicknameInputView", 16, true, 20);
    m_nickname->setLineBreakMode(2);  // the nickname clips its line breaks
    names->addWidget(m_nickname);
    m_levelView = new IMLevelView(kTextColor, this);
    names->addWidget(m_levelView);
    m_mood = editor("moodPhraseInputView", 12, false, 200);
    names->addWidget(m_mood);
    head->addLayout(names, 1);
    outer->addLayout(head);

    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one captioned row and moves row on, so the order of the calls below is the order on
    // screen.
    auto line = [&](const char* caption, QWidget* value, QLabel* icon = nullptr) {
        QLabel* c = new QLabel(U(caption), this);
        grid->addWidget(c, row, 0, Qt::AlignRight);
        auto* cell = new QHBoxLayout;
        if (icon) cell->addWidget(icon);
        cell->addWidget(value, 1);
        grid->addLayout(cell, row++, 1);
    };
    line("积分：", add("creditsTextField"));
    line("手机号码：", add("mobileTextField"));
    line("Talvex号：", add("talvexIDTextField"));
    // The birthday reads as a text until clicked; then the three boxes edit it.
    m_birthdayArea = new IMTouchBackgroundView(this);
    m_birthdayArea->setObjectName("birthdayTouchBackgroundView");
    m_birthdayArea->setToolTip(U("点击修改生日"));
    auto* birthday = new QHBoxLayout(m_birthdayArea);
    birthday->setContentsMargins(4, 2, 4, 2);
    birthday->addWidget(add("birthdayTextField"));
    m_year = new QComboBox(m_birthdayArea);
    m_month = new QComboBox(m_birthdayArea);
    m_day = new QComboBox(m_birthdayArea);
    const int thisYear = QDate::currentDate().year();
    // The years run downwards from this year, which is what lets birthdayChanged and
    // updateControlValue convert between index and year by subtraction.
    for (int i = 0; i < kYears; ++i) m_year->addItem(QString::asprintf("%d年", thisYear - i));
    for (int i = 0; i < 12; ++i) m_month->addItem(QString::asprintf("%d月", i + 1));
    for (QComboBox* box : {m_year, m_month, m_day}) {
        box->setMaxVisibleItems(5);
        box->hide();
        birthday->addWidget(box);
        connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
            // A new year or month can change the number of days, so the day list is corrected
            // before birthdayChanged reads the day. The day box itself must not refill its own
            // list.
            if (box != m_day) fillDays();
            birthdayChanged();
        });
    }
    // The first fill, once year and month have a current entry; the day box takes its first entry
    // as current by itself.
    fillDays();
    m_birthdayArea->setHoverBackgroundColor(kHoverColor);
    m_birthdayArea->setCornerRadius(5);
    m_birthdayArea->setEventDelegate([this](QMouseEvent*) { setBirthdayEditing(true); });
    line("生日：", m_birthdayArea);
    m_gender = new IMProfilePopUpButtonCell(this);
    m_gender->setObjectName("genderPopUpButton");
    // The position is the stored value: updateControlValue sets the index from the reader's gender
    // and updateUserInfo sends the index back, so entries cannot be reordered freely. The blood
    // types below work the same way.
    m_gender->addItems({U("未公开"), U("男"), U("女")});
    line("性别：", m_gender);
    m_blood = new IMProfilePopUpButtonCell(this);
    m_blood->setObjectName("bloodPopUpButton");
    m_blood->addItems({U("未知"), "A", "B", "AB", "O", U("其他")});
    line("血型：", m_blood);
    m_zodiacImage = new QLabel(this);
    m_zodiacImage->setFixedSize(20, 20);
    m_zodiacImage->setScaledContents(true);
    line("生肖：", add("zodiacTextField"), m_zodiacImage);
    m_constellationImage = new QLabel(this);
    m_constellationImage->setFixedSize(20, 20);
    m_constellationImage->setScaledContents(true);
    line("星座：", add("constellationTextField"), m_constellationImage);
    line("地区：", add("regionTextField"));
    outer->addLayout(grid);
    outer->addStretch();
    auto* buttons = new QHBoxLayout;
    // The profile's buttons: warm faces, darker while pressed, white titles spaced out.
    auto button = [this](const char* name, const char* title) {
        auto* b = new IMButtonCell(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(U(title));
        b->setNormalImage("profile_btn_normal");
        b->setHoverImage("profile_btn_hover");
        b->setHighlightedImage("profile_btn_active");
        b->setTitleColor(Qt::white);
        b->setWordSpacing(6);
        b->setCornerRadius(5);
        b->setFont(IMDrawing::systemFont(13, true));
        return b;
    };
    m_return = button("returnButton", "返回");
    connect(m_return, &QAbstractButton::clicked, this, [this] { close(); });
    m_commit = button("commitButton", "保存");
    // Saves from the controls as they stand; the texts are not tracked while typing.
    connect(m_commit, &QAbstractButton::clicked, this, [this] { updateUserInfo(); });
    buttons->addStretch();
    buttons->addWidget(m_return);
    buttons->addWidget(m_commit);
    outer->addLayout(buttons);
    resize(380, 480);
}

// Gregorian month lengths with the full leap rule: February has 29 days in 2000 and 2024 but 28 in
// 1900. A month outside 1 to 12, such as the 0 read from an empty box, falls to the default of 30.
int IMUserInfoWindowController::daysOfMonth(int year, int month) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 2:
            return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
        default:
            return 30;
    }
}

void IMUserInfoWindowController::fillDays() {
    // Taken from the boxes' texts, so both must already show the new year and month when this
    // runs.
    const int wanted =
        daysOfMonth(LeadingInt(m_year->currentText()), LeadingInt(m_month->currentText()));
    const bool filling = m_isUpdateControlValue;
    m_isUpdateControlValue = false;  // a shorter month is not the user's choice
    // Remembered before the list shrinks, because removing the current entry makes the box pick
    // another one. From 31 January to February 2023 the index is 30, wanted is 28, and the day
    // ends at index 27, the 28th.
    const int day = m_day->currentIndex();
    while (m_day->count() > wanted) m_day->removeItem(m_day->count() - 1);
    while (m_day->count() < wanted) m_day->addItem(QString::asprintf("%d日", m_day->count() + 1));
    if (day >= 0) m_day->setCurrentIndex(std::min(day, wanted - 1));
    // Put back to its earlier value and not simply to true: during updateControlValue it was false
    // and has to stay so until all controls are filled.
    m_isUpdateControlValue = filling;
}

void IMUserInfoWindowController::updateWindow() {
    // A window already on screen is not reloaded, since that would overwrite what the user has
    // typed but not saved.
    if (isVisible()) return;
    IMUserInfoReader* reader = IMUserInfoReader::getUserInfoReader();
    // Both loads are needed before filling: this one brings the names, portrait and login status,
    // the next the birthday, gender, region and credits.
    reader->getUserInfo();
    reader->getDetailUserInfo();
    updateControlValue(reader);
}

void IMUserInfoWindowController::showWindowFrom(QWidget* from) {
    updateWindow();
    // The flip needs a visible start and a hidden target. When it does not apply or does not
    // start, the window is simply shown and raised below.
    if (!isVisible() && from && from->isVisible() &&
        flipBetween(from, this, IMFlipAnimation::Forward, from))
        return;
    show();
    raise();
    activateWindow();
}

namespace {
QWidget* MainWindow() {
    IMNavigation* nav = IMNavigation::shared();
    return nav ? nav->mainWindow() : nullptr;
}
}  // namespace

void IMUserInfoWindowController::showWindowFromMainWindow() { showWindowFrom(MainWindow()); }

bool IMUserInfoWindowController::flipBetween(QWidget* from, QWidget* to, int direction,
                                             QWidget* restore) {
    // Guarded by `restore`: a window destroyed meanwhile has nothing to bring back.
    return IMFlipAnimation::flip(
        from, to, direction, restore, [restore](IMFlipAnimation*, bool finished) {
            IMNavigation* nav = IMNavigation::shared();
            // Runs when the animation ends. A completed flip needs nothing, and during exit no
            // window may be brought back; otherwise an interrupted flip could leave the user with
            // neither window.
            if (finished || restore->isVisible() || (nav && nav->isExiting())) return;
            IMWindowGeometry::bringToFront(restore);
        });
}

void IMUserInfoWindowController::flipToMainWindow() {
    QWidget* window = MainWindow();
    if (!window) return;
    // The main window is both target and restore, so it comes back even when the flip is cut
    // short. If it is visible already, or the flip does not start, it is just brought to the
    // front.
    if (!window->isVisible() && flipBetween(this, window, IMFlipAnimation::Back, window)) return;
    IMWindowGeometry::bringToFront(window);
}

void IMUserInfoWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    // Qt hides the window only after this handler returns, so it is still visible here and can
    // serve as the start of the flip. A close of a hidden window leaves the main window alone.
    if (isVisible()) flipToMainWindow();
}

void IMUserInfoWindowController::updateControlValue(IMUserInfoReader* reader) {
    // Setting the boxes below fires their change signals; while this is false, birthdayChanged
    // ignores them and the birthday is not marked as modified.
    m_isUpdateControlValue = false;
    m_portrait->setImage(reader->portraitImage.isNull()
                             ? IMImages::generatedPortrait(reader->userID, reader->userNickname())
                             : QPixmap::fromImage(reader->portraitImage));
    m_nickname->setTitle(reader->userNickname());
    field("creditsTextField")->setText(QString::number(reader->credits));
    m_levelView->updateLevelControlWithLevel(reader->experienceLevel);
    m_mood->setTitle(reader->userMoodPhrase());
    field("talvexIDTextField")->setText(reader->talvexID);
    field("mobileTextField")
        ->setText(reader->mobileNum.isEmpty() ? U("未绑定手机") : reader->mobileNum);
    // Saving sends the birthday only when this is set, so each filling starts from unmodified.
    m_isBirthdayModified = false;
    const int thisYear = QDate::currentDate().year();
    int year = thisYear - 110;
    if (reader->isBirthdayValid) {
        // Years older than the list are raised to its first year: in 2024 a birth year of 1900
        // becomes 1914, at index 110.
        year = std::max<int>(reader->birthdayYear, year);
        m_year->setCurrentIndex(thisYear - year);
        m_month->setCurrentIndex(reader->birthdayMonth - 1);
        // Called explicitly because a box whose index stays the same sends no signal. It must
        // follow the year and month and precede the day: 29 February can be selected only once the
        // list has 29 entries.
        fillDays();
        m_day->setCurrentIndex(reader->birthdayDay - 1);
        // The texts are set directly, as birthdayChanged is muted during the filling.
        updateAgeZodiacConstellationControlValueWithYear(year, reader->birthdayMonth,
                                                         reader->birthdayDay);
    } else {
        // With no valid birthday the boxes start at 1 January of the oldest year, while the texts
        // say that it is not public. Nothing of this is sent as a birthday unless the user changes
        // a box.
        m_year->setCurrentIndex(thisYear - year);
        m_month->setCurrentIndex(0);
        fillDays();
        m_day->setCurrentIndex(0);
        for (const char* f : {"birthdayTextField", "zodiacTextField", "constellationTextField"})
            field(f)->setText(U("未公开"));
        SetIcon(m_zodiacImage, QString());
        SetIcon(m_constellationImage, QString());
    }
    // Limited to the entries the list has, so an unexpected value still selects one; likewise for
    // the blood type.
    m_gender->setCurrentIndex(std::clamp(reader->gender, 0, 2));
    m_blood->setCurrentIndex(std::clamp(reader->bloodType, 0, 5));
    const QString region = IMWorldAreaParser::getWorldAreaParser()->regionText(
        reader->nation, reader->province, reader->city);
    field("regionTextField")->setText(region.isEmpty() ? U("未公开") : region);
    setBirthdayEditing(false);
    // Set last, after the final box has been filled: from here on a box change is the user's.
    m_isUpdateControlValue = true;
    updateControlStatusWithIsLogOff(reader->isOffline());
}

void IMUserInfoWindowController::updateControlStatusWithIsLogOff(bool logOff) {
    m_commit->setEnabled(!logOff);
}

void IMUserInfoWindowController::updateAgeZodiacConstellationControlValueWithYear(int year,
                                                                                  int month,
                                                                                  int day) {
    field("birthdayTextField")
        ->setText(QString::asprintf("%d年%d月%d日   (%d岁)", year, month, day,
                                    IMServiceUtility::getAgeWithYear(year, month, day)));
    field("zodiacTextField")->setText(IMServiceUtility::getZodiacStringWithYear(year, month, day));
    // The zodiac, like the constellation, gets the whole date and not just the year or month; text
    // and icon are set from the same date so that they agree.
    SetIcon(m_zodiacImage, IMServiceUtility::getZodiacImageNameWithYear(year, month, day));
    field("constellationTextField")
        ->setText(IMServiceUtility::getConstellationStringWithYear(year, month, day));
    SetIcon(m_constellationImage,
            IMServiceUtility::getConstellationImageNameWithYear(year, month, day));
}

void IMUserInfoWindowController::birthdayChanged() {
    if (!m_isUpdateControlValue) return;
    m_isBirthdayModified = true;
    const int thisYear = QDate::currentDate().year();
    // Turns the place back into a year: in 2024, index 24 is 2000. Without a current entry the
    // text is read instead.
    const int year = m_year->currentIndex() >= 0 ? thisYear - m_year->currentIndex()
                                                 : LeadingInt(m_year->currentText());
    const int month = m_month->currentIndex() + 1;
    const int day = m_day->currentIndex() + 1;
    // Refreshes the hidden text as well, so it is already right when the editing ends, and
    // updateUserInfo can read the zodiac and constellation from their labels.
    updateAgeZodiacConstellationControlValueWithYear(year, month, day);
}

void IMUserInfoWindowController::setBirthdayEditing(bool editing) {
    // The text and the boxes share the area and take turns. Nothing is copied between them here,
    // so ending the editing neither saves nor discards the chosen date.
    field("birthdayTextField")->setVisible(!editing);
    for (QComboBox* box : {m_year, m_month, m_day}) box->setVisible(editing);
    // While the boxes edit it, the area is no longer a thing to click.
    m_birthdayArea->setShouldDrawHoverBackgroundColor(!editing);
}

bool IMUserInfoWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the events of the whole application, so it leaves early, and it answers
    // false throughout so that no press is swallowed.
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    // Only presses in this window count: the boxes' lists are windows of their own.
    if (!target || target->window() != this) return false;
    // A press its widget leaves unhandled travels up to the parents: the first one decides.
    const quint64 stamp = static_cast<QMouseEvent*>(event)->timestamp();
    // A press on the birthday text may reach the area and then the window itself; without the
    // stamp, that last step would count as outside and close the editor just opened.
    if (stamp == m_lastPress) return false;
    m_lastPress = stamp;
    // A press inside the area changes nothing here: the area itself opens the editor.
    const bool inside = target == m_birthdayArea || m_birthdayArea->isAncestorOf(target);
    if (!inside) setBirthdayEditing(false);
    return false;
}

void IMUserInfoWindowController::updateUserInfo() {
    IMUserInfoReader* reader = IMUserInfoReader::getUserInfoReader();
    IMAlertController* alerts = IMAlertController::alertController();
    // Checked again at the click: the button's state dates from when the window was filled, and
    // the user may have gone offline since.
    if (reader->isOffline()) {
        alerts->showAlertWithAlertType(0, U("提示"), U("您需要登录后才能进行操作。"), true, this);
        return;
    }
    // An empty name stops the saving and leaves the window open with the other edits intact.
    if (m_nickname->title().isEmpty()) {
        alerts->showAlertWithAlertType(0, U("提示"), U("请您输入姓名。"), true, this);
        return;
    }
    // Read from the labels, which follow the boxes, and turned back into numbers for the reader.
    const QString zodiac = field("zodiacTextField")->text();
    const QString star = field("constellationTextField")->text();
    // The reader compares these with its own values and sends nothing when they are unchanged and
    // no birthday was modified.
    reader->modifyUserInfo(m_nickname->title(), m_mood->title(), m_gender->currentIndex(),
                           m_isBirthdayModified, LeadingInt(m_year->currentText()),
                           LeadingInt(m_month->currentText()), LeadingInt(m_day->currentText()),
                           m_blood->currentIndex(),
                           IMServiceUtility::getZodiacWithZodiacString(zodiac),
                           IMServiceUtility::getConstellationWithConstellationString(star));
    // The answer may still be on its way; a failure is announced by the reader as a notification
    // and does not need this window.
    close();
}
