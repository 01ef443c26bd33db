// The own profile window on the offscreen platform: filled from the own-profile model, the
// birthday boxes and their day counts, what a commit sends, the alerts that stop one, and a
// refused change leaving the model's values in place.
#include <gtest/gtest.h>

#include <QTest>

#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/MainWindow/IMTouchBackgroundView.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "Classes/tests/WindowTestSupport.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Plays the profile service from memory. What setPersonalInfo writes into record is what
// personalInfo hands out next, so a test can follow a value from the window to the source and
// back.
class CProfileSource : public IUserInfoSource {
public:
    std::optional<TUserInfoRecord> personalInfo() override { return record; }
    std::optional<int> presence() override { return 400; }
    // The change is logged before result is looked at, so a refused commit counts in changes too.
    // done runs before this returns, which lets a test check the outcome right after the click
    // without turning the event loop. The return value stays 0; a refusal travels only through
    // done.
    int setPersonalInfo(const TProfileChange& change, std::function<void(int)> done) override {
        changes.push_back(change);
        if (result == 0) {
            // Absent fields keep their old value. Nickname, gender and birthday are the only ones
            // written back; anything else in a change can be checked in changes but does not show
            // up in record.
            if (change.nickname) record.nickname = *change.nickname;
            if (change.gender) record.gender = *change.gender;
            if (change.birthday) {
                record.isBirthdayValid = true;
                record.birthdayYear = change.year;
                record.birthdayMonth = change.month;
                record.birthdayDay = change.day;
            }
        }
        done(result);
        return 0;
    }
    TUserInfoRecord record;
    std::vector<TProfileChange> changes;
    // The code passed to done: 0 applies the change to record, any other value leaves record as it
    // was.
    int result = 0;
};

class UserInfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        IMWorldAreaParser::getWorldAreaParser()->initializeDefault();
        m_source.record.uniqueId = "100001";
        m_source.record.sid = "916000001";
        m_source.record.nickname = "Alice";
        m_source.record.moodPhrase = "at work";
        m_source.record.gender = 2;
        m_source.record.bloodType = 1;
        m_source.record.isBirthdayValid = true;
        m_source.record.birthdayYear = 1991;
        m_source.record.birthdayMonth = 2;
        m_source.record.birthdayDay = 4;
        m_source.record.nation = "CN";
        m_source.record.province = "SH";
        m_source.record.experienceLevel = 4;
        // The reader is given a plain pointer to a member of this fixture, so TearDown has to take
        // it back before the fixture is destroyed.
        reader()->setSource(&m_source);
        // 4 lets a commit go through in these tests; CommitStoppedByAlerts swaps in 0 to get the
        // sign-in alert.
        reader()->setLoginStateProvider([] { return 4; });
        // The callback captures this and is registered under this, the key TearDown removes it by.
        IMNotificationCenter::defaultCenter().addObserver(
            this, "buddy error string",
            [this](const IMNotification& n) { m_errors << n.object.toString(); });
    }
    void TearDown() override {
        // The window goes first, while the reader that fills it still has its source.
        IMUserInfoWindowController::releaseUserInfoWindowController();
        IMNotificationCenter::defaultCenter().removeObserver(this);
        IMAlertController::alertController()->stopAllAlerts();
        reader()->clearUserData();
        reader()->setSource(nullptr);
        reader()->setLoginStateProvider(nullptr);
    }
    static IMUserInfoReader* reader() { return IMUserInfoReader::getUserInfoReader(); }
    // Refills the window before showing it, so calling this again after a commit shows what the
    // model holds now. The wait uses EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    IMUserInfoWindowController* open() {
        IMUserInfoWindowController* w = IMUserInfoWindowController::getUserInfoWindowController();
        w->updateWindow();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    CProfileSource m_source;
    QStringList m_errors;
};

TEST_F(UserInfoWindowTest, FilledFromTheModel) {
    IMUserInfoWindowController* w = open();
    EXPECT_EQ(w->nicknameInputView()->title(), "Alice");
    EXPECT_EQ(w->moodPhraseInputView()->title(), "at work");
    EXPECT_EQ(w->field("talvexIDTextField")->text(), "916000001");
    EXPECT_EQ(w->field("mobileTextField")->text(), U("未绑定手机"));
    EXPECT_EQ(w->genderBox()->currentIndex(), 2);
    EXPECT_EQ(w->bloodBox()->currentText(), "A");
    // 1991-02-04 is before that lunar year's new year (15 February): still the horse.
    EXPECT_TRUE(w->field("birthdayTextField")->text().startsWith(U("1991年2月4日")));
    EXPECT_EQ(w->field("zodiacTextField")->text(), U("马"));
    EXPECT_EQ(w->field("constellationTextField")->text(), U("水瓶"));
    EXPECT_EQ(w->field("regionTextField")->text(), U("中国    上海市"));
    EXPECT_FALSE(w->isBirthdayModified());  // filling the boxes is not an edit
    EXPECT_EQ(w->yearBox()->count(), 111);
    // 1991 is not a leap year, so February offers 28 days.
    EXPECT_EQ(w->dayBox()->count(), 28);
}

// The birthday area reads as a thing to click: it lights up in the profiles' hover colour under
// the mouse, not while its boxes edit it, and a click inside the open editor keeps it open.
// The commit button is the profiles' image button: white spaced title, darker when pressed.
TEST_F(UserInfoWindowTest, BirthdayAreaLightsUpAndTheButtonsHaveTheProfileLook) {
    IMUserInfoWindowController* w = open();
    IMTouchBackgroundView* area = w->birthdayTouchBackgroundView();
    const QColor hover(223, 211, 190);
    EXPECT_EQ(area->hoverBackgroundColor(), hover);
    EXPECT_EQ(area->cornerRadius(), 5);
    // The enter event is sent by hand, so the hover look does not depend on where a real pointer
    // is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), area->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(area, &enter);
    EXPECT_TRUE(area->drawsHoverBackground());
    // The sample is taken 3 pixels from the right edge at half height, where the 5-pixel rounding
    // of the corners does not reach.
    EXPECT_EQ(area->grab().toImage().pixelColor(area->width() - 3, area->height() / 2), hover);
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(area->width() - 3, area->height() / 2));
    EXPECT_TRUE(w->monthBox()->isVisible());
    QCoreApplication::sendEvent(area, &enter);
    EXPECT_FALSE(area->drawsHoverBackground());  // editing: no hover look
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(area->width() - 3, 2));
    EXPECT_TRUE(w->monthBox()->isVisible());  // a click inside keeps the editor open
    QTest::mouseClick(w->field("regionTextField"), Qt::LeftButton);
    EXPECT_FALSE(w->monthBox()->isVisible());
    QCoreApplication::sendEvent(area, &enter);
    EXPECT_TRUE(area->drawsHoverBackground());

    IMButtonCell* commit = w->commitButton();
    EXPECT_EQ(commit->highlightedImage(), "profile_btn_active");
    EXPECT_EQ(commit->titleColor(), QColor(Qt::white));
    EXPECT_EQ(commit->wordSpacing(), 6);
    // setDown gives the pressed look without a click, so no commit is sent. It is released again
    // before the enabled picture is grabbed; otherwise the comparison below could differ because
    // of the press and not the disabling.
    commit->setDown(true);
    EXPECT_EQ(commit->drawnImageName(), "profile_btn_active");
    commit->setDown(false);
    // Signed out, the commit button is disabled and drawn so.
    const QImage enabled = commit->grab().toImage();
    w->updateControlStatusWithIsLogOff(true);
    EXPECT_FALSE(commit->isEnabled());
    EXPECT_NE(commit->grab().toImage(), enabled);
}

TEST_F(UserInfoWindowTest, DaysOfTheMonth) {
    struct {
        // 1900 divides by 100 but not by 400, so February has 28 days; 2000 divides by 400 and has
        // 29. Months outside 1 to 12, here 0 and 13, give 30.
        int year, month, days;
    } cases[] = {{1900, 2, 28}, {2000, 2, 29},  {2024, 2, 29}, {2023, 2, 28},
                 {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 30}, {2023, 13, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(IMUserInfoWindowController::daysOfMonth(c.year, c.month), c.days)
            << c.year << "-" << c.month;
}

TEST_F(UserInfoWindowTest, BirthdayEditedAndCommitted) {
    IMUserInfoWindowController* w = open();
    // A click on the birthday opens the boxes; one elsewhere closes them.
    QTest::mouseClick(w->field("birthdayTextField"), Qt::LeftButton);
    EXPECT_TRUE(w->monthBox()->isVisible());
    QTest::mouseClick(w->field("regionTextField"), Qt::LeftButton);
    EXPECT_FALSE(w->monthBox()->isVisible());
    // The 15th of February 1991 is the lunar new year: the goat.
    w->dayBox()->setCurrentIndex(14);
    // The box counts from 0, so index 14 is the 15th. Unlike the filling done in open(), this
    // choice counts as an edit.
    EXPECT_TRUE(w->isBirthdayModified());
    EXPECT_EQ(w->field("zodiacTextField")->text(), U("羊"));
    w->genderBox()->setCurrentIndex(1);
    w->commitButton()->click();
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(m_source.changes.size(), 1u);
    const TProfileChange& c = m_source.changes[0];
    EXPECT_TRUE(c.birthday);
    // Packs the date into one number: 1991 * 10000 + 2 * 100 + 15 = 19910215.
    EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 19910215);
    // An absent gender would compare unequal to 1, so this also proves the field was sent.
    EXPECT_EQ(c.gender, 1);
    EXPECT_EQ(c.zodiac, 8);
    EXPECT_EQ(c.constellation, 2);
    // The name was not touched, so it is left out of the change.
    EXPECT_FALSE(c.nickname.has_value());
    EXPECT_FALSE(w->isVisible());
    // Reopened, the window shows what came back.
    w = open();
    EXPECT_EQ(w->genderBox()->currentIndex(), 1);
    EXPECT_TRUE(w->field("birthdayTextField")->text().startsWith(U("1991年2月15日")));
}

TEST_F(UserInfoWindowTest, RefusedChangeKeepsTheOldValues) {
    m_source.result = 1;  // the service answers an error
    IMUserInfoWindowController* w = open();
    w->nicknameInputView()->setTitle("Alicia");
    w->genderBox()->setCurrentIndex(1);
    w->commitButton()->click();
    // The refused change did reach the source; only its answer was an error.
    ASSERT_EQ(m_source.changes.size(), 1u);
    EXPECT_EQ(m_errors, QStringList({U("更新个人信息失败!")}));
    EXPECT_EQ(reader()->userNickname(), "Alice");
    // The typed name and chosen gender are dropped here, because open() fills the window from the
    // unchanged model.
    w = open();
    EXPECT_EQ(w->nicknameInputView()->title(), "Alice");
    EXPECT_EQ(w->genderBox()->currentIndex(), 2);
}

TEST_F(UserInfoWindowTest, CommitStoppedByAlerts) {
    IMUserInfoWindowController* w = open();
    {
        // Each block has its own answerer, so the expected list holds just the alert raised inside
        // that block.
        windowtest::CAlertAnswerer answer;
        w->nicknameInputView()->setTitle("");
        w->commitButton()->click();
        EXPECT_EQ(answer.contents(), QStringList({U("请您输入姓名。")}));
    }
    EXPECT_TRUE(m_source.changes.empty());
    EXPECT_TRUE(w->isVisible());
    // Both the provider and the status kept in the reader are set to 0, so the two agree that the
    // user is signed out.
    reader()->setLoginStateProvider([] { return 0; });
    reader()->loginStatus = 0;
    {
        windowtest::CAlertAnswerer answer;
        // Called directly, since the commit button can be disabled when signed out. The name is
        // still empty from the block above, yet the sign-in alert is the only one: that check
        // stops the commit before the name is complained about.
        w->updateUserInfo();
        EXPECT_EQ(answer.contents(), QStringList({U("您需要登录后才能进行操作。")}));
    }
    EXPECT_TRUE(m_source.changes.empty());
}

}  // namespace
