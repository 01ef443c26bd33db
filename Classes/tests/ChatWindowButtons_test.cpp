// The chat window's toolbar, switch and portrait buttons: which picture each state shows, and
// how the portrait is framed. Offscreen.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QTest>

#include "Classes/ChatViews/ImChatWndButtons.h"

namespace {

using chatwnd::ImFourStatusButton;

// Base name of the pictures: the tests append "_hover" or "_press" to it, and the bare name is the
// normal picture.
const QString kFont = "chat_toolbar_icon_font";

// The event goes straight to the widget and is handled before the call returns, so no real pointer
// or event loop is needed. The point (5, 5) is the one the presses use too, inside the 28 by 26
// button.
void Enter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w, &e);
}
void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// `shown` is the suffix expected after the step, so "" means the normal picture.
struct Step {
    char what;  // e enter, l leave, p press, r release
    const char* shown;
};

struct Case {
    const char* name;
    bool enabled, keepOld;
    std::vector<Step> steps;
};

TEST(ChatWindowButtons, ToolbarButtonShowsTheStatesPicture) {
    // What a release restores depends on the picture at the time of the press. Pressed from
    // "_hover", the third case returns to "_hover"; pressed from the normal picture, the fourth
    // returns to "", although the pointer has entered meanwhile.
    const Case cases[] = {
        {"hover comes and goes", true, true, {{'e', "_hover"}, {'l', ""}}},
        {"a disabled button shows no hover", false, true, {{'e', ""}, {'l', ""}}},
        {"a click inside puts the hover back, leaving the normal one",
         true,
         true,
         {{'e', "_hover"}, {'p', "_press"}, {'r', "_hover"}, {'l', ""}}},
        {"entering while down shows no hover; the release puts back the picture before the press",
         true,
         true,
         {{'p', "_press"}, {'l', "_press"}, {'e', "_press"}, {'r', ""}}},
        {"dragged out while down: the release leaves the normal picture",
         true,
         true,
         {{'e', "_hover"}, {'p', "_press"}, {'l', ""}, {'r', ""}}},
        {"told not to keep the old picture, the pressed one stays",
         true,
         false,
         {{'p', "_press"}, {'r', "_press"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh button for each case, so no hover or pressed state carries over from the one
        // before.
        ImFourStatusButton b(kFont);
        b.resize(28, 26);
        b.setHoverImage(kFont + "_hover");
        b.setPressImage(kFont + "_press");
        b.setKeepOldPressImage(c.keepOld);
        b.setEnabled(c.enabled);
        int at = 0;
        for (const Step& s : c.steps) {
            if (s.what == 'e') Enter(&b);
            if (s.what == 'l') Leave(&b);
            if (s.what == 'p') QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
            if (s.what == 'r') QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
            // Checked after every step, not just at the end, so a wrong picture in between fails
            // too; `at` counts from 0.
            EXPECT_EQ(b.imageName(), kFont + s.shown) << "step " << at;
            ++at;
        }
    }
}

TEST(ChatWindowButtons, UnusablePicturesChangeNothingAndTheClickStillCounts) {
    ImFourStatusButton b(kFont);
    b.setHoverImage(kFont + "_hover");
    // An empty name is ignored and the earlier hover picture stays.
    b.setHoverImage("");
    b.setPressImage("");
    EXPECT_EQ(b.hoverImage(), kFont + "_hover");
    EXPECT_TRUE(b.pressImage().isEmpty());
    int clicks = 0;
    QObject::connect(&b, &QToolButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b.imageName(), kFont);  // no pressed picture: nothing to show or put back
}

TEST(ChatWindowButtons, SwitchEndKeepsItsPressedPicture) {
    chatwnd::ImSwitchButton b("chat_toolbar_icon_pc");
    b.setPressImage("chat_toolbar_icon_pc_active");
    Enter(&b);
    EXPECT_EQ(b.imageName(), "chat_toolbar_icon_pc");  // no hover on the switch
    int clicks = 0;
    QObject::connect(&b, &QToolButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    // The pressed picture must survive both the release inside the click and the pointer leaving.
    Leave(&b);
    EXPECT_EQ(b.imageName(), "chat_toolbar_icon_pc_active");
    EXPECT_EQ(clicks, 1);
}

TEST(ChatWindowButtons, PortraitHasRoundedCornersInsideAGreyBorder) {
    chatwnd::ImChatPortraitButton b;
    b.setFixedSize(54, 54);
    b.setIconSize(QSize(48, 48));
    QPixmap red(48, 48);
    // One solid colour lets single pixels be compared exactly.
    red.fill(Qt::red);
    b.setIcon(QIcon(red));
    const QImage shot = b.grab().toImage();
    const int f = 3;  // the frame's left and top edge: (54 - 48) / 2
    const QRgb grey = qRgb(164, 164, 164);
    // 27 is the middle of the 54 pixel side, well away from the rounded corners.
    EXPECT_EQ(shot.pixel(f, 27), grey);              // the border, left
    // The frame is 48 wide, so its last column is 3 + 47 = 50.
    EXPECT_EQ(shot.pixel(f + 47, 27), grey);         // and right
    EXPECT_EQ(shot.pixel(27, f), grey);              // top
    EXPECT_EQ(shot.pixel(27, 27), qRgb(255, 0, 0));  // the picture inside
    // One pixel in from the left edge is already red, so the border is one pixel wide there.
    EXPECT_EQ(shot.pixel(f + 1, 27), qRgb(255, 0, 0));
    // The corners are cut: neither the border nor the picture fills them.
    EXPECT_NE(shot.pixel(f, f), grey);
    EXPECT_NE(shot.pixel(f + 1, f + 1), qRgb(255, 0, 0));
}

}  // namespace
