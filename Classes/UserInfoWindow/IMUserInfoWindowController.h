// The own profile window: one for the process, filled from the own-profile model
// (IMUserInfoReader) each time it is shown while hidden, letting the user change nickname,
// mood phrase, gender, blood type and birthday; the commit goes back through the model, which
// reports a refusal itself ("buddy error string", shown by the main window). Main thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <map>

#include "Classes/CustomControl/IMButtonCell.h"
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"
#include "Classes/CustomControl/MainWindow/IMTouchBackgroundView.h"

class IMInputView;
class IMLevelView;
class IMUserInfoReader;

class IMUserInfoWindowController : public QWidget {
public:
    static IMUserInfoWindowController* getUserInfoWindowController();
    // Destroys the one window (the tests, and the application before it quits).
    static void releaseUserInfoWindowController();
    ~IMUserInfoWindowController() override;

    // A hidden window reloads the own profile and fills itself; a visible one is left alone.
    void updateWindow();
    // Opened from a window (the main window): filled, then it takes that window's place with
    // the flip; brought forward when it is shown already, simply shown when the flip is refused.
    void showWindowFrom(QWidget* from);
    // The same from the main window, when there is one (the add-buddy window's own portrait).
    void showWindowFromMainWindow();
    // Turns back into the main window; brought forward at once instead when it is shown already
    // or the flip is refused. A hidden window is never taken for the shown one, though Qt may
    // still count it as the active window until the window manager moves the focus.
    void flipToMainWindow();
    void updateControlValue(IMUserInfoReader* reader);
    void updateControlStatusWithIsLogOff(bool logOff);
    // Reads the editors and the boxes and hands them to the model, then closes.
    void updateUserInfo();
    void setBirthdayEditing(bool editing);
    bool isBirthdayModified() const { return m_isBirthdayModified; }
    // Days of a month: 31, 30, or February's 28 or 29 (Gregorian leap years).
    static int daysOfMonth(int year, int month);

    IMInputView* nicknameInputView() const { return m_nickname; }
    IMInputView* moodPhraseInputView() const { return m_mood; }
    QComboBox* yearBox() const { return m_year; }
    QComboBox* monthBox() const { return m_month; }
    QComboBox* dayBox() const { return m_day; }
    QComboBox* genderBox() const { return m_gender; }
    QComboBox* bloodBox() const { return m_blood; }
    IMTouchBackgroundView* birthdayTouchBackgroundView() const { return m_birthdayArea; }
    IMButtonCell* commitButton() const { return m_commit; }
    QLabel* field(const char* name) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    IMUserInfoWindowController();
    void setControlPattern();
    void fillDays();
    void birthdayChanged();
    void updateAgeZodiacConstellationControlValueWithYear(int year, int month, int day);
    // The flip between this window and another; should anything cut it short (a window closed
    // or destroyed during it), `restore` comes back, so the user is never left without one.
    bool flipBetween(QWidget* from, QWidget* to, int direction, QWidget* restore);

    bool m_isBirthdayModified = false, m_isUpdateControlValue = false;
    quint64 m_lastPress = ~quint64(0);
    IMRoundRectPortraitButtonCell* m_portrait = nullptr;
    IMInputView* m_nickname = nullptr;
    IMInputView* m_mood = nullptr;
    QComboBox *m_year = nullptr, *m_month = nullptr, *m_day = nullptr;
    QComboBox *m_gender = nullptr, *m_blood = nullptr;
    IMTouchBackgroundView* m_birthdayArea = nullptr;
    IMLevelView* m_levelView = nullptr;
    QLabel *m_zodiacImage = nullptr, *m_constellationImage = nullptr;
    std::map<QString, QLabel*> m_fields;
    IMButtonCell* m_commit = nullptr;
    IMButtonCell* m_return = nullptr;
};
