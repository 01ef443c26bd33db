// The drawn controls on the offscreen platform: the login window's drag area and close-button
// images, the segmented tabs, the image buttons, the login button's looks and the image table
// (every name the windows use comes from the theme or is drawn, none is the placeholder).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/AccountInputControl/IMLoginViews.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/MainWindow/IMSegmentedControl.h"
#include "Classes/Utility/IMServiceUtility.h"

namespace {

// The placeholder square image() gives for a name nobody drew.
bool IsPlaceholder(const QPixmap& p) {
    const QImage i = p.toImage();
    return i.size() == QSize(12, 12) && i.pixel(6, 6) == qRgb(200, 200, 200);
}

TEST(CustomControls, EveryImageTheWindowsNameIsThemedOrDrawn) {
    for (const char* name : {"chat_toolbar_icon_font_normal",
                             "chat_toolbar_icon_smiley_hover",
                             "chat_toolbar_icon_shake_press",
                             "chat_toolbar_icon_pic",
                             "chat_toolbar_icon_screenshot",
                             "chat_toolbar_icon_file",
                             "chat_toolbar_icon_log",
                             "chat_toolbar_icon_pc_active",
                             "chat_toolbar_icon_phone_normal",
                             "chat_note_icon_shake",
                             "chat_note_icon_warning",
                             "title_btn_close_normal",
                             "title_btn_close_hover",
                             "login_input_icon_user",
                             "login_input_icon_password",
                             "icon_tab_buddy_active",
                             "icon_tab_group_normal",
                             "state_icon_available",
                             "state_icon_busy",
                             "state_icon_away",
                             "state_icon_invisible",
                             "state_icon_offline",
                             "avatar_default",
                             "state_btn_normal",
                             "state_btn_hover",
                             "state_btn_active_msk",
                             "state_popup_hr",
                             "buddy_group_bg",
                             "login_btn_login_normal",
                             "login_btn_cancel_active",
                             "profile_btn_normal",
                             "profile_btn_hover",
                             "profile_btn_active",
                             "main_tool_icon_add_press",
                             "main_tool_icon_pref_hover"})
        EXPECT_FALSE(IsPlaceholder(IMImages::image(name))) << name;
    // The profiles' icons: every gender, animal, star sign and medal the windows can name is
    // drawn, each sign and animal a picture of its own.
    QStringList profile = {"profile_icon_zodiac_00default"};
    for (int code = 0; code <= 2; ++code) profile << IMServiceUtility::getGenderImageName(code);
    for (int code = 1; code <= 12; ++code)
        profile << IMServiceUtility::getZodiacImageNameWithZodiac(code)
                << IMServiceUtility::getConstellationImageNameWithConstellation(code);
    profile << IMServiceUtility::getLevelImageStringArrayWithLevel(40);
    QSet<qint64> pictures;
    for (const QString& name : profile) {
        EXPECT_FALSE(IsPlaceholder(IMImages::image(name))) << name.toStdString();
        pictures << IMImages::image(name).cacheKey();
    }
    EXPECT_EQ(pictures.size(), 1 + 3 + 24 + 4);  // level 40: a cup, a gold, a silver, a bronze
    EXPECT_TRUE(IsPlaceholder(IMImages::image("no_such_image")));
    // The chosen end of the message switch stands on a plate: it differs from the normal one.
    EXPECT_NE(IMImages::image("chat_toolbar_icon_pc_active").size(),
              IMImages::image("chat_toolbar_icon_pc_normal").size());
}

TEST(CustomControls, GeneratedPortraitsTellPeopleApart) {
    const QImage alice = IMImages::generatedPortrait("100001", "Alice").toImage();
    const QImage bob = IMImages::generatedPortrait("100002", "Bob").toImage();
    EXPECT_EQ(alice.size(), QSize(40, 40));
    EXPECT_NE(alice, bob);
    // The same person always looks the same; a name without letters falls back.
    EXPECT_EQ(alice, IMImages::generatedPortrait("100001", "Alice").toImage());
    EXPECT_EQ(IMImages::generatedPortrait("x", "  ").toImage(),
              IMImages::image("avatar_default").toImage());
    EXPECT_FALSE(IMImages::generatedPortrait("y", QString::fromUtf8("😀 smile")).isNull());
}

TEST(CustomControls, LoginViewDragsByItsTitleFrameAndSwapsTheCloseImage) {
    IMLoginView view;
    view.setWindowTitle("Talvex");
    view.resize(280, 400);
    view.setTitleFrame(QRect(0, 0, 0, 30));
    auto* close = new QToolButton(&view);
    close->setGeometry(250, 4, 24, 24);
    view.setCloseButton(close);
    view.move(100, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(close->accessibleDescription(), "title_btn_close_normal");
    const QPoint before = view.pos();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(40, 15));
    QTest::mouseMove(&view, QPoint(90, 45));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(90, 45));
    EXPECT_EQ(view.pos() - before, QPoint(50, 30));
    // Below the title frame the window stays where it is.
    const QPoint at = view.pos();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(40, 200));
    QTest::mouseMove(&view, QPoint(90, 260));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(90, 260));
    EXPECT_EQ(view.pos(), at);

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->accessibleDescription(), "title_btn_close_hover");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(close, &leave);
    EXPECT_EQ(close->accessibleDescription(), "title_btn_close_normal");
}

TEST(CustomControls, SegmentedControlSelectsTheClickedSegmentThenTells) {
    IMSegmentedControl c;
    c.resize(240, 32);
    c.setSegmentedCount(2);
    c.setSegmentedImageWithSegmentedIndex(0, "icon_tab_buddy_normal", "icon_tab_buddy_active");
    c.setSegmentedImageWithSegmentedIndex(1, "icon_tab_group_normal", "icon_tab_group_active");
    c.setSegmentedImageWithSegmentedIndex(5, "x", "y");  // no such segment: nothing
    c.show();
    EXPECT_EQ(c.selectedSegment(), 0);
    EXPECT_EQ(c.button(0)->imageName(), "icon_tab_buddy_active");
    EXPECT_EQ(c.button(1)->imageName(), "icon_tab_group_normal");
    std::vector<int> told;
    c.segmentedControlClicked = [&](IMSegmentedControl* s) {
        told.push_back(s->selectedSegment());
    };
    QTest::mouseClick(c.button(1), Qt::LeftButton);
    EXPECT_EQ(told, std::vector<int>{1});
    EXPECT_EQ(c.button(0)->statusType(), 0);
    EXPECT_EQ(c.button(1)->statusType(), 1);
    // Segments share the width.
    EXPECT_LE(std::abs(c.button(0)->width() - c.button(1)->width()), 1);
    c.setControlEnable(false);
    QTest::mouseClick(c.button(0), Qt::LeftButton);
    EXPECT_EQ(told.size(), 1u);
    // An index past the end is stored but selects no button.
    c.setSelectedSegment(7);
    EXPECT_EQ(c.selectedSegment(), 7);
    EXPECT_EQ(c.button(1)->statusType(), 1);
    c.setSegmentedCount(0);
    EXPECT_EQ(c.button(0), nullptr);
}

TEST(CustomControls, LoginButtonAndImageButtonLooks) {
    IMLoginButton login;
    login.resize(200, 32);
    EXPECT_EQ(login.imageName(), "login_btn_login_normal");
    login.setDown(true);
    EXPECT_EQ(login.imageName(), "login_btn_login_active");
    login.setDown(false);
    login.setIsCancelButtonCell(true);
    EXPECT_EQ(login.imageName(), "login_btn_cancel_normal");
    const QImage cancel = login.grab().toImage();
    login.setIsCancelButtonCell(false);
    EXPECT_NE(login.grab().toImage(), cancel);  // the two looks differ

    IMImageButton b("chat_toolbar_icon_font");
    b.resize(28, 26);
    const QImage enabled = b.grab().toImage();
    b.setEnabled(false);
    EXPECT_NE(b.grab().toImage(), enabled);  // greyed when disabled
    b.setImageName("chat_toolbar_icon_pc_active");
    EXPECT_EQ(b.imageName(), "chat_toolbar_icon_pc_active");
    EXPECT_EQ(b.accessibleDescription(), "chat_toolbar_icon_pc_active");
}

}  // namespace
