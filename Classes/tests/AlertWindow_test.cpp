// The alert service on the offscreen platform: modal answers, the non-modal answer, titles
// and buttons, placement over a parent, and taking every alert down, also nested modal ones.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;

namespace {

// Exercises the alert service through the one shared controller that alertController() hands out,
// so alerts opened in one test would still be listed in the next. TearDown therefore takes down
// whatever is left and lets pending events run. Modal calls return the answer once the alert ends,
// while non-modal ones return at once and are inspected through openAlerts().
class AlertWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        IMAlertController::alertController()->stopAllAlerts();
        QCoreApplication::processEvents();
    }
    IMAlertController* alerts() { return IMAlertController::alertController(); }
};

TEST_F(AlertWindowTest, ModalQuestionAnswersConfirmAndCancel) {
    for (bool confirm : {true, false}) {
        // Must exist before the call below, which blocks until the alert is answered.
        windowtest::CAlertAnswerer answer(confirm);
        const int result = alerts()->showAlertWithAlertType(0, U("提示"), U("删除吗？"), U("确定"),
                                                            U("取消"), true, nullptr);
        EXPECT_EQ(result, confirm ? -1000 : -1001);
        ASSERT_EQ(answer.contents().size(), 1);
        EXPECT_EQ(answer.contents()[0], U("删除吗？"));
        // The closed alert has left the list.
        EXPECT_TRUE(alerts()->openAlerts().empty());
    }
}

TEST_F(AlertWindowTest, NonModalAnswersAtOnceAndStaysListedUntilClosed) {
    EXPECT_EQ(
        alerts()->showAlertWithAlertType(0, "Talvex", U("您的Talvex已经离线。"), false, nullptr),
        -1);
    ASSERT_EQ(alerts()->openAlerts().size(), 1u);
    // Not to be used after the click, which takes the alert off the list.
    IMAlertWindowController* a = alerts()->openAlerts()[0];
    EXPECT_TRUE(a->window()->isVisible());
    a->confirmButton()->click();
    EXPECT_TRUE(alerts()->openAlerts().empty());
}

TEST_F(AlertWindowTest, TitlesAndButtons) {
    // With an empty title the window title falls back by type, 提示 for 0 and 警告 for 1, while the
    // title label stays empty; a given title appears in both.
    struct {
        int type;
        const char* title;
        const char* cancel;
        const char* windowTitle;
        bool cancelShown;
    } const cases[] = {
        {0, "", nullptr, "提示", false},
        {1, "", nullptr, "警告", false},
        {0, "Talvex", "取消", "Talvex", true},
    };
    for (const auto& c : cases) {
        alerts()->showAlertWithAlertType(c.type, U(c.title), U("内容"), U("好"),
                                         c.cancel ? U(c.cancel) : QString(), false, nullptr);
        // Alerts from earlier rounds are still open, so only the last entry belongs to this case.
        IMAlertWindowController* a = alerts()->openAlerts().back();
        EXPECT_EQ(a->window()->windowTitle(), U(c.windowTitle));
        EXPECT_EQ(a->titleTextField()->text(), U(c.title));
        EXPECT_EQ(a->confirmButton()->text(), U("好"));
        EXPECT_EQ(a->cancelButton()->isVisibleTo(a->window()), c.cancelShown);
    }
}

TEST_F(AlertWindowTest, CentredOverItsParent) {
    // The spare space is halved on each axis: x = 100 + (400 - 200) / 2 = 200 and y = 100 + (300 -
    // 100) / 2 = 200.
    EXPECT_EQ(IMAlertController::centredFrame(QRect(100, 100, 400, 300), QSize(200, 100)),
              QRect(200, 200, 200, 100));
    EXPECT_TRUE(IMAlertController::centredFrame(QRect(), QSize(200, 100)).isNull());
    QWidget parent;
    parent.setGeometry(100, 100, 400, 300);
    parent.show();
    alerts()->showAlertWithAlertType(0, "", U("x"), false, &parent);
    IMAlertWindowController* a = alerts()->openAlerts().back();
    const QRect expected =
        IMAlertController::centredFrame(parent.frameGeometry(), a->window()->size());
    EXPECT_EQ(a->window()->pos(), expected.topLeft());
}

TEST_F(AlertWindowTest, StopAllAlertsUnwindsNestedModalAlertsAndStartsANewList) {
    std::vector<int> answers;
    alerts()->showAlertWithAlertType(0, "", U("non-modal"), false, nullptr);
    // Inside the first modal alert's loop a second modal alert opens; inside that one every
    // alert is taken down.
    QTimer::singleShot(0, [&] {
        // Queued before the inner alert blocks, so it fires inside that alert's own event loop,
        // when the non-modal, outer and inner alerts are all listed.
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(alerts()->openAlerts().size(), 3u);
            alerts()->stopAllAlerts();
        });
        answers.push_back(alerts()->showAlertWithAlertType(0, "", U("inner"), true, nullptr));
    });
    answers.push_back(alerts()->showAlertWithAlertType(0, "", U("outer"), true, nullptr));
    // The inner call returns first and pushes its answer, then the outer one; both give -1001, the
    // same value as a cancel.
    EXPECT_EQ(answers, (std::vector<int>{-1001, -1001}));
    EXPECT_FALSE(alerts()->hasAlertList());
    EXPECT_TRUE(alerts()->openAlerts().empty());
    // The list dropped by stopAllAlerts is made anew by the next alert, which is its only entry.
    alerts()->showAlertWithAlertType(0, "", U("again"), false, nullptr);
    EXPECT_TRUE(alerts()->hasAlertList());
    EXPECT_EQ(alerts()->openAlerts().size(), 1u);
}

}  // namespace
