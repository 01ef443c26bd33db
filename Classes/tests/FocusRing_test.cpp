// Keyboard focus on the offscreen platform: every control Tab reaches draws its focus (the
// drawn controls their ring, the standard widgets the style's frame), none does when the
// mouse gave the focus, and the login panel outlines the half of the field that has it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/AccountInputControl/IMLoginViews.h"
#include "Classes/CustomControl/IMButtonCell.h"
#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"
#include "Classes/CustomControl/MainWindow/IMSegmentedControl.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuView.h"

namespace {

// Grabs go through one pixel format, so values from different grabs compare directly. The picture
// covers the widget and its children only, not the window around it.
QImage Grab(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Counts the pixels that differ, each comparison adding 0 or 1. Pictures of unequal size give -1,
// which fails both kinds of check made here: equal to 0 and greater than 0.
int Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A one-colour picture made in memory, so the portrait cases need no image file for their face.
QPixmap Filled(const QColor& colour, int w = 40, int h = 40) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

// The widget the focus lands on when the control takes it.
QWidget* FocusTarget(QWidget* control) {
    // The in-place editor hands the keyboard to the line edit inside it, so keys, clicks and
    // hasFocus go to that field while the grabs still show the whole control.
    if (auto* view = dynamic_cast<IMInputView*>(control)) return view->inputTextField();
    return control;
}

// One row of the table. make builds the control as a child of the window it is given, and that
// window deletes it.
struct FocusCase {
    const char* name;
    QSize size;
    std::function<QWidget*(QWidget*)> make;
    bool clickTakesFocus;  // a real click is the mouse's way in; otherwise setFocus says so
    bool ring = true;      // our ring; the style's own look of a standard widget may differ
};

}  // namespace

TEST(FocusRing, TabShowsTheFocusAndTheMouseDoesNot) {
    const FocusCase cases[] = {
        {"image button",
         {28, 26},
         [](QWidget* p) { return new IMImageButton("no_image", p); },
         false},
        {"button cell with an image",
         {80, 28},
         [](QWidget* p) {
             auto* b = new IMButtonCell(p);
             b->setNormalImage("login_btn_login_normal");
             b->setText("OK");
             return b;
         },
         false},
        {"button cell with the plain face",
         {80, 28},
         [](QWidget* p) {
             auto* b = new IMButtonCell(p);
             b->setText("OK");
             return b;
         },
         false},
        {"main tool button",
         {32, 28},
         [](QWidget* p) {
             auto* b = new IMMainButtonCell(p);
             b->setNormalImage("login_input_icon_user");
             return b;
         },
         false},
        {"login button", {200, 32}, [](QWidget* p) { return new IMLoginButton(p); }, true},
        {"presence button", {40, 24}, [](QWidget* p) { return new IMStatusPopUpButton(p); }, false},
        {"segment",
         {60, 30},
         [](QWidget* p) {
             auto* b = new IMSegmentedButton(p);
             b->setText("Tab");
             return b;
         },
         true},
        {"round portrait",
         {64, 64},
         [](QWidget* p) {
             auto* b = new IMPortraitButtonCell(p);
             b->setImage(Filled(Qt::darkCyan));
             return b;
         },
         false},
        {"rounded portrait",
         {40, 40},
         [](QWidget* p) {
             auto* b = new IMRoundRectPortraitButtonCell(p);
             b->setImage(Filled(Qt::darkCyan));
             return b;
         },
         false},
        {"profile pop-up",
         {120, 24},
         [](QWidget* p) {
             auto* b = new IMProfilePopUpButtonCell(p);
             b->addItem("Profile");
             return b;
         },
         false},
        {"in-place editor",
         {160, 24},
         [](QWidget* p) {
             auto* v = new IMInputView(p);
             v->setTitle("value");
             return v;
         },
         false},
        {"chat tool button",
         {28, 26},
         [](QWidget* p) { return new chatwnd::ImFourStatusButton("chat_toolbar_icon_font", p); },
         false},
        {"chat portrait",
         {48, 48},
         [](QWidget* p) {
             auto* b = new chatwnd::ImChatPortraitButton(p);
             // A 40 pixel icon in the 48 pixel button leaves eight pixels across and eight down
             // that the icon does not cover.
             b->setIconSize(QSize(40, 40));
             b->setIcon(QIcon(Filled(Qt::darkCyan)));
             return b;
         },
         false},
        // The standard widgets follow the same rule through the style.
        {"push button", {80, 28}, [](QWidget* p) { return new QPushButton("OK", p); }, true},
        {"check box",
         {100, 24},
         [](QWidget* p) { return new QCheckBox("Remember", p); },
         false,
         false},
    };
    // Each case gets a window of its own, so no focus or leftover drawing passes from one control
    // to the next. All later grabs of a control are measured against the same resting picture.
    for (const FocusCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(260, 120);
        // Created before the control because Qt's default Tab order follows creation: one Tab from
        // here must land on the control.
        auto* before = new QLineEdit(&window);
        before->setGeometry(4, 4, 80, 22);
        QWidget* control = c.make(&window);
        // The line edit ends at y 26, so a control at y 40 stays clear of it. The widest, 200
        // pixels, ends at x 210 and the tallest, 64 pixels, at y 104, both inside the 260 by 120
        // window.
        control->setGeometry(QRect(QPoint(10, 40), c.size));
        QWidget* target = FocusTarget(control);
        window.show();
        window.activateWindow();
        // A widget has the keyboard focus only while its window is active; without this wait the
        // hasFocus checks could fail on timing alone.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Showing a window may put the focus on some child by itself. Setting it here makes sure
        // the resting picture is taken with the focus elsewhere.
        before->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(before->hasFocus());
        const QImage resting = Grab(control);

        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(target->hasFocus()) << "Tab does not reach it";
        const QImage tabbed = Grab(control);
        EXPECT_GT(Differing(resting, tabbed), 0) << "no focus drawn after Tab";
        // A ring, not a fill: the middle of the control is as it was.
        const QPoint middle(c.size.width() / 2, c.size.height() / 2);
        if (c.ring) EXPECT_EQ(resting.pixel(middle), tabbed.pixel(middle));

        // The mouse moves the focus away and back: no ring is left behind.
        QTest::mouseClick(before, Qt::LeftButton);
        ASSERT_TRUE(before->hasFocus());
        // A control that does not take the focus on a click would leave it in the line edit and
        // fail the next check, so such cases set it directly with the reason a click would give.
        if (c.clickTakesFocus)
            QTest::mouseClick(target, Qt::LeftButton, {}, middle);
        else
            target->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(target->hasFocus());
        EXPECT_EQ(Differing(resting, Grab(control)), 0) << "a ring after the mouse gave focus";

        // Backtab comes back with the ring.
        before->setFocus(Qt::MouseFocusReason);
        // The line edit is first in the chain, so Backtab wraps round to its end and reaches the
        // same control from the other side.
        QTest::keyClick(before, Qt::Key_Backtab);
        ASSERT_TRUE(target->hasFocus());
        EXPECT_GT(Differing(resting, Grab(control)), 0) << "no focus drawn after Backtab";
    }
}

// Follows the editor through its states: Tab focuses the inner field without editing, the first
// Return starts the edit, and the second ends it and reports the new title.
TEST(FocusRing, TheInPlaceEditorReachedByTabEditsOnReturn) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    before->setGeometry(4, 4, 80, 22);
    auto* view = new IMInputView(&window);
    view->setGeometry(10, 40, 160, 24);
    view->setTitle("value");
    std::vector<QString> told;
    // Keeps the title as it stands at each call, so the comparison at the end checks both the text
    // and that there was exactly one report.
    view->setDelegate([&](IMInputView* v) { told.push_back(v->title()); });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::MouseFocusReason);
    const QImage resting = Grab(view);
    QTest::keyClick(before, Qt::Key_Tab);
    QLineEdit* field = view->inputTextField();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_FALSE(view->isEditing()) << "Tab alone must not start an edit";
    // The select-all Tab brings stays unseen: the ring differs, never the text or a band.
    const QRect inner = QRect(QPoint(0, 0), view->size()).adjusted(4, 4, -4, -4);
    const QImage tabbed = Grab(view);
    EXPECT_GT(Differing(resting, tabbed), 0);
    // For the 160 by 24 view the inner area is 152 by 16, starting at (4, 4). The change found
    // above must therefore lie wholly in the four pixel border.
    EXPECT_EQ(Differing(resting.copy(inner), tabbed.copy(inner)), 0);

    // This Return may only open the edit. Had it reported as well, the list would hold a second
    // entry and the final comparison would fail.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(view->isEditing());
    field->setText("typed");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(told, std::vector<QString>{"typed"});

    // A disabled view is not reached at all.
    view->setIsEnable(false);
    // The focus may still be in the field after the edit, so it is moved away first; otherwise the
    // last check would say nothing about Tab.
    before->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_FALSE(field->hasFocus());
}

// Checks the panel in two ways at each stop: the rectangle it computes for the outline, and the
// pixels, which show that it repainted when the focus moved.
TEST(FocusRing, TheLoginPanelOutlinesTheFocusedFieldsHalf) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Made without a parent: adding the panel, the fields and the button to the layouts gives them
    // one, and the window on the stack deletes them all in the end.
    auto* panel = new IMAccountInputView;
    auto* fields = new QVBoxLayout(panel);
    fields->setContentsMargins(IMAccountInputView::kIconColumn, 6, 6, 6);
    // The gap gives the upper outline room to end below the account field and still above the
    // password field.
    fields->setSpacing(10);
    auto* account = new QLineEdit;
    auto* password = new QLineEdit;
    for (QLineEdit* f : {account, password}) {
        f->setFrame(false);
        fields->addWidget(f);
    }
    auto* button = new QPushButton("OK");
    layout->addWidget(panel);
    layout->addWidget(button);
    window.resize(240, 140);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // With the focus outside the panel there is nothing to outline; this picture is the baseline
    // for the first and last comparisons.
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(panel->focusRingRect().isEmpty());
    const QImage none = Grab(panel);

    // A text field shows its focus however it came, the mouse's included.
    account->setFocus(Qt::MouseFocusReason);
    // The fields are children of the panel, so their geometry and this rectangle share the panel's
    // coordinates and can be compared directly.
    const QRectF upper = panel->focusRingRect();
    ASSERT_FALSE(upper.isEmpty());
    EXPECT_LT(upper.top(), account->geometry().top());
    EXPECT_LT(upper.bottom(), password->geometry().top());
    const QImage onAccount = Grab(panel);
    EXPECT_GT(Differing(none, onAccount), 0);

    QTest::keyClick(account, Qt::Key_Tab);
    ASSERT_TRUE(password->hasFocus());
    const QRectF lower = panel->focusRingRect();
    // Together the two checks put the outline below the account field and round the lower edge of
    // the password field, so it has moved rather than grown.
    EXPECT_GT(lower.top(), account->geometry().bottom());
    EXPECT_GT(lower.bottom(), password->geometry().bottom());
    EXPECT_GT(Differing(onAccount, Grab(panel)), 0);

    QTest::keyClick(password, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_TRUE(panel->focusRingRect().isEmpty());
    // Equality over the whole panel shows that leaving it erases the outline, not just that the
    // rectangle is empty.
    EXPECT_EQ(Differing(none, Grab(panel)), 0);
}
