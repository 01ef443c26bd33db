// The drawn controls on the offscreen platform: the image button's state table, the in-place
// editor's frame, hover and window rules, the hover list, the touch background, the portrait
// cells, the profile pop-up and the slim scroller, the presence button and its drawn menu
// (sizes, placement, the press rule, choosing), and the cube turn between two windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPointer>
#include <QTest>

#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMButtonCell.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/MainWindow/IMHoverTableView.h"
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"
#include "Classes/CustomControl/MainWindow/IMScroller.h"
#include "Classes/CustomControl/MainWindow/IMTouchBackgroundView.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuView.h"
#include "Classes/Utility/IMCubeAnimationController.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;

namespace {

// Sends the event straight to the widget, so its handler has run by the time this returns and the
// next line can check the hover state. The real cursor is not moved.
void Enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &e);
}
// Counterpart of Enter(). A leave carries no position, so a plain QEvent of that type is enough.
void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
// Renders the widget anew on each call, so the colour reflects its state at that moment. The
// widget need not be on screen for this. `at` is in the widget's own coordinates.
QColor Pixel(QWidget* w, const QPoint& at) { return w->grab().toImage().pixelColor(at); }

// --- Image button --------------------------------------------------------------------------

TEST(DrawnControls, ButtonCellDrawsTheImageOfItsState) {
    // One row is a combination of settings and the image name expected from it. With
    // `disableImage` false the disabled image is left unset, which exercises the fallback.
    struct {
        bool enabled, pressed, hover, interact, disableImage;
        const char* drawn;
    } const cases[] = {
        {true, false, false, true, true, "b_normal"},
        {true, true, false, true, true, "b_active"},
        {true, false, true, true, true, "b_hover"},
        {true, true, true, true, true, "b_active"},  // pressing wins over hovering
        {false, true, true, true, true, "b_disabled"},
        {false, false, false, true, false, "b_normal"},  // no disabled image: the normal one
        {true, true, true, false, true, "b_normal"},     // interaction off: always normal
    };
    for (const auto& c : cases) {
        // A fresh button for each row keeps hover, press and image settings from leaking into the
        // next one.
        IMButtonCell b;
        b.resize(80, 28);
        b.setNormalImage("b_normal");
        b.setHighlightedImage("b_active");
        b.setHoverImage("b_hover");
        if (c.disableImage) b.setDisableImage("b_disabled");
        b.setEnableUserInteract(c.interact);
        // Hover and press are applied while the button is still enabled, and disabling comes last.
        // The fifth row therefore checks that being disabled wins over both.
        if (c.hover) Enter(&b);
        b.setDown(c.pressed);
        b.setEnabled(c.enabled);
        // The streamed flags name the failing row: 11101, for example, is the one with interaction
        // switched off.
        EXPECT_EQ(b.drawnImageName(), c.drawn)
            << c.enabled << c.pressed << c.hover << c.interact << c.disableImage;
    }
    // Leaving ends the hover look.
    IMButtonCell b;
    b.setNormalImage("b_normal");
    b.setHoverImage("b_hover");
    Enter(&b);
    EXPECT_TRUE(b.isHover());
    Leave(&b);
    EXPECT_EQ(b.drawnImageName(), "b_normal");
}

TEST(DrawnControls, ButtonCellTitleAndCorners) {
    IMButtonCell b;
    b.resize(80, 28);
    b.setNormalImage("profile_btn_normal");
    b.setTitleColor(Qt::white);
    b.setCornerRadius(5);
    // Taken before any title is set, so the two samples below show the button image alone: (0, 0)
    // lies in the cut corner, (40, 14) is the middle of the 80 by 28 button.
    const QImage empty = b.grab().toImage();
    // The rounded corner shows what is behind the button, not the image.
    EXPECT_EQ(empty.pixelColor(0, 0), b.palette().color(QPalette::Window));
    EXPECT_NE(empty.pixelColor(40, 14), b.palette().color(QPalette::Window));
    b.setText(U("保存个人资料"));
    const QImage titled = b.grab().toImage();
    int white = 0;
    // The comparison adds 0 or 1 for each pixel, so `white` ends as the number of nearly white
    // pixels. A loose lower bound is used because glyph shapes depend on the installed font.
    for (int y = 0; y < titled.height(); ++y)
        for (int x = 0; x < titled.width(); ++x) white += titled.pixelColor(x, y).lightness() > 240;
    EXPECT_GT(white, 10);  // the white title
    // Letter spacing widens the title.
    const int narrow = b.sizeHint().width();
    b.setWordSpacing(6);
    EXPECT_GT(b.sizeHint().width(), narrow);
    // The button keeps its 80 by 28 size, since a larger size hint does not resize it by itself.
    // The two pictures can thus be compared, and they differ by the spacing of the title.
    EXPECT_NE(b.grab().toImage(), titled);

    // The main window's tool button draws its image only: a title changes nothing.
    IMMainButtonCell tool;
    tool.resize(32, 28);
    tool.setNormalImage("main_tool_icon_add");
    const QImage plain = tool.grab().toImage();
    tool.setText(U("添加好友"));
    EXPECT_EQ(tool.grab().toImage(), plain);
    tool.setHighlightedImage("main_tool_icon_add_press");
    tool.setDown(true);
    EXPECT_EQ(tool.drawnImageName(), "main_tool_icon_add_press");
    EXPECT_NE(tool.grab().toImage(), plain);
}

// --- In-place editor -----------------------------------------------------------------------

TEST(DrawnControls, InputViewFieldIsInsetByItsMargin) {
    QWidget window;
    IMInputView view(&window);
    view.setMarginOffset(2);
    // Qt delivers a resize at once to a visible widget but holds it back for a hidden one until it
    // is shown. Showing the window first lets the field's geometry be read right after each
    // change.
    window.show();
    view.setGeometry(0, 0, 100, 20);
    // Two points come off at each side: 100 - 4 = 96 wide and 20 - 4 = 16 high.
    EXPECT_EQ(view.inputTextField()->geometry(), QRect(2, 2, 96, 16));
    view.resize(140, 30);  // the inset follows the view
    EXPECT_EQ(view.inputTextField()->geometry(), QRect(2, 2, 136, 26));
}

TEST(DrawnControls, DisabledInputViewIgnoresHoverClicksAndClicksElsewhere) {
    QWidget window;
    window.resize(300, 100);
    IMInputView view(&window);
    view.setGeometry(10, 10, 200, 24);
    view.setHoverBackgroundColor(QColor(223, 211, 190));
    view.setTitle("mood");
    // A QLabel takes no focus when clicked, so an edit cannot end here through lost focus. The
    // click itself has to be noticed by the view.
    QLabel other("elsewhere", &window);
    other.setGeometry(10, 50, 100, 20);
    int told = 0;
    view.setDelegate([&](IMInputView*) { ++told; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    Enter(&view);
    EXPECT_TRUE(view.drawsHoverBackground());
    // Checks the paint as well as the flag, at the left edge halfway down the 24 point high view.
    EXPECT_EQ(Pixel(&view, QPoint(1, 12)), QColor(223, 211, 190));
    Leave(&view);
    EXPECT_FALSE(view.drawsHoverBackground());

    view.setIsEnable(false);
    Enter(&view);
    EXPECT_FALSE(view.isHover());
    EXPECT_FALSE(view.drawsHoverBackground());
    EXPECT_NE(Pixel(&view, QPoint(1, 12)), QColor(223, 211, 190));
    QTest::mouseClick(view.inputTextField(), Qt::LeftButton);
    EXPECT_FALSE(view.isEditing());
    // No edit is running, so a click elsewhere has nothing to end and the delegate must stay
    // silent.
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(told, 0);

    // Enabled again, a click elsewhere in the window ends an edit and tells once.
    view.setIsEnable(true);
    QTest::mouseClick(view.inputTextField(), Qt::LeftButton);
    ASSERT_TRUE(view.isEditing());
    // Changes the field while the edit is running. The view's title is compared after the click
    // elsewhere, which is what commits the text.
    view.inputTextField()->setText("changed");
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_FALSE(view.isEditing());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(view.title(), "changed");
}

TEST(DrawnControls, AClickInAnotherWindowDoesNotEndTheEdit) {
    QWidget window, another;
    IMInputView view(&window);
    view.setGeometry(10, 10, 200, 24);
    QLabel there("there", &another);
    there.resize(100, 20);
    int told = 0;
    view.setDelegate([&](IMInputView*) { ++told; });
    window.show();
    another.move(400, 0);
    another.show();
    QTest::mouseClick(view.inputTextField(), Qt::LeftButton);
    ASSERT_TRUE(view.isEditing());
    // The first click lands on a child of the other window. The second, at x = 150, is past the
    // 100 point wide label and hits the bare window.
    QTest::mouseClick(&there, Qt::LeftButton);
    QTest::mouseClick(&another, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_TRUE(view.isEditing());
    EXPECT_EQ(told, 0);
    // Return ends the same edit, and the count going from 0 to 1 shows it was still live after
    // both clicks.
    QTest::keyClick(view.inputTextField(), Qt::Key_Return);
    EXPECT_EQ(told, 1);
}

TEST(DrawnControls, TabEndsTheEditLikeAClickAndEscDropsIt) {
    QWidget window;
    IMInputView view(&window);
    view.setGeometry(10, 10, 200, 24);
    QLineEdit next(&window);
    next.setGeometry(10, 50, 100, 20);
    std::vector<QString> told;
    // Records the title as it stands during the call, so the list also proves that the new value
    // is stored before the delegate is told.
    view.setDelegate([&](IMInputView* v) { told.push_back(v->title()); });
    view.setTitle("old");
    window.show();
    // Keyboard focus moves between widgets only in the active window. Without activation, the
    // later setFocus() would not take the focus away from the field.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QLineEdit* field = view.inputTextField();
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(view.isEditing());
    field->setText("typed");
    // Esc has to undo both copies of the value, the view's title and the text in the field, and
    // must not tell the delegate.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(view.isEditing());
    EXPECT_EQ(view.title(), "old");
    EXPECT_EQ(field->text(), "old");
    EXPECT_TRUE(told.empty());

    QTest::mouseClick(field, Qt::LeftButton);
    field->setText("tabbed");
    // Stands in for the Tab key by moving the focus with the Tab reason. The wait allows the edit
    // to end in a later pass of the event loop.
    next.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !view.isEditing(); }));
    // Comparing the whole list also catches a second report for the same edit.
    EXPECT_EQ(told, std::vector<QString>{"tabbed"});
    EXPECT_EQ(view.title(), "tabbed");
}

TEST(DrawnControls, InputViewLaysItsValueOutByBreakModeAndAlignment) {
    QWidget window;
    IMInputView view(&window);
    view.setGeometry(0, 0, 120, 20);
    view.setTitleColor(Qt::black);
    const QString longText = "a rather long mood phrase that will not fit";
    view.setTitle(longText);
    // The field keeps the whole value; the label's look follows the settings.
    EXPECT_EQ(view.inputTextField()->text(), longText);
    // The values in force before any setter is called: break mode 1 and alignment 0.
    EXPECT_EQ(view.lineBreakMode(), 1u);
    EXPECT_EQ(view.textAlignment(), 0u);
    view.setLineBreakMode(2);
    // Both pictures are taken at the same width with the same title, so a difference between them
    // can come only from the break mode.
    const QImage clipped = view.grab().toImage();
    view.setLineBreakMode(4);
    const QImage tail = view.grab().toImage();
    EXPECT_NE(tail, clipped);  // the tail ellipsis
    // Centred: a short value leaves both ends empty; left-aligned, it starts at the left.
    view.setTitle("mid");
    view.setTextAlignment(2);
    EXPECT_EQ(view.inputTextField()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // Tells whether columns `from` to `to - 1` hold a dark, mostly opaque pixel. The alpha test is
    // needed because a fully transparent black pixel also has a lightness of 0. It renders the
    // view on each call, so it sees the latest settings.
    auto inkAt = [&](int from, int to) {
        const QImage img = view.grab().toImage();
        for (int x = from; x < to; ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y).lightness() < 128 && img.pixelColor(x, y).alpha() > 128)
                    return true;
        return false;
    };
    // The view is 120 wide with its middle at 60, so a short centred word falls within columns 45
    // to 74 and leaves 0 to 29 empty.
    EXPECT_FALSE(inkAt(0, 30));
    EXPECT_TRUE(inkAt(45, 75));
    view.setTextAlignment(0);
    EXPECT_TRUE(inkAt(0, 30));
    view.setBezelStyle(3);
    EXPECT_EQ(view.bezelStyle(), 3);
    // An empty value shows the placeholder in grey while showing.
    view.setTitle(QString());
    view.setPlaceholder(U("编辑心情短语"));
    EXPECT_TRUE(view.inputTextField()->text().isEmpty());
    // Dark means a lightness below 128, so this passes as long as the placeholder is drawn lighter
    // than that.
    EXPECT_FALSE(inkAt(0, 120));  // grey, not dark
}

// --- Lists and views -----------------------------------------------------------------------

TEST(DrawnControls, HoverTableViewFollowsTheRowUnderTheMouse) {
    IMHoverTableView list;
    list.resize(200, 120);
    for (int i = 0; i < 3; ++i) {
        // Passing the list as parent hands it the item, so the test does not delete it. Rows 30
        // high put row 1 at y 30 to 59, and the three rows end at 90.
        auto* item = new QListWidgetItem(QString("row %1").arg(i), &list);
        item->setSizeHint(QSize(0, 30));
    }
    std::vector<int> told;
    list.setHoverDelegate([&](int row) { told.push_back(row); });
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // -1 stands for no row, both in hoverCellRow() and in what the delegate is told.
    EXPECT_EQ(list.hoverCellRow(), -1);
    QTest::mouseMove(list.viewport(), QPoint(100, 45));
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return list.hoverCellRow() == 1; }));
    EXPECT_EQ(told.back(), 1);
    // The viewport is grabbed rather than the list, so the coordinates match those of the mouse
    // move without the frame's offset. x = 195 is near the right edge, away from the short row
    // text.
    EXPECT_EQ(list.viewport()->grab().toImage().pixelColor(195, 45), IMHoverTableView::kHoverColor);
    QTest::mouseMove(list.viewport(), QPoint(100, 110));  // below the rows
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return list.hoverCellRow() == -1; }));
    // Leaving the rows is reported as well, so a listener can clear whatever it showed for the
    // last row.
    EXPECT_EQ(told.back(), -1);
    EXPECT_NE(list.viewport()->grab().toImage().pixelColor(195, 45), IMHoverTableView::kHoverColor);
}

TEST(DrawnControls, TouchBackgroundLightsUpAndReportsPresses) {
    QWidget window;
    IMTouchBackgroundView view(&window);
    view.setGeometry(0, 0, 120, 24);
    const QColor hover(223, 211, 190);
    view.setHoverBackgroundColor(hover);
    view.setCornerRadius(5);
    int presses = 0;
    view.setEventDelegate([&](QMouseEvent*) { ++presses; });
    window.show();
    Enter(&view);
    EXPECT_EQ(Pixel(&view, QPoint(60, 12)), hover);
    EXPECT_NE(Pixel(&view, QPoint(0, 0)), hover);  // the rounded corner
    // The mouse still counts as inside here; what changes is whether the hover colour is painted.
    view.setShouldDrawHoverBackgroundColor(false);
    EXPECT_NE(Pixel(&view, QPoint(60, 12)), hover);
    // Painting is switched back on before the press, so that a false drawsHoverBackground()
    // afterwards is due to the press and not to this setting.
    view.setShouldDrawHoverBackgroundColor(true);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(60, 12));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(view.isHover());  // a press ends the hover look
    EXPECT_FALSE(view.drawsHoverBackground());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(60, 12));
}

TEST(DrawnControls, PortraitCellsAndTheProfilePopUp) {
    // The ring is a centred square, 4 points clear of the shorter side at both ends. For 100 by 60
    // its side is 60 - 8 = 52 and its left edge (100 - 52) / 2 = 24. The image square lies 2
    // points further in, here (26, 6, 48, 48).
    struct {
        QSizeF size;
        QRectF ring;
    } const squares[] = {
        {{100, 60}, {24, 4, 52, 52}},
        {{60, 100}, {4, 24, 52, 52}},
        {{40, 40}, {4, 4, 32, 32}},
    };
    for (const auto& s : squares) {
        EXPECT_EQ(IMPortraitButtonCell::ringSquare(s.size), s.ring) << s.size.width();
        EXPECT_EQ(IMPortraitButtonCell::imageSquare(s.size), s.ring.adjusted(2, 2, -2, -2));
    }
    QPixmap red(40, 40);
    red.fill(Qt::red);
    IMPortraitButtonCell round;
    round.resize(80, 80);
    round.setImage(red);
    QImage img = round.grab().toImage();
    // At 80 by 80 the ring square is (4, 4, 72, 72) and the image starts at 6, so (40, 5) falls
    // within the 2 point ring. (12, 12) is about 39.6 from the centre, beyond the outer radius of
    // 36.
    EXPECT_EQ(img.pixelColor(40, 40), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(40, 5), QColor(Qt::white));  // the ring
    EXPECT_NE(img.pixelColor(12, 12), QColor(Qt::red));   // outside the circle
    round.setDown(true);
    // The picture is pure red, 255, so a value below 200 at the centre shows the pressed look
    // darkening it.
    EXPECT_LT(round.grab().toImage().pixelColor(40, 40).red(), 200);  // darkened

    IMRoundRectPortraitButtonCell rounded;
    rounded.resize(60, 60);
    rounded.setImage(red);
    img = rounded.grab().toImage();
    EXPECT_EQ(img.pixelColor(30, 30), QColor(Qt::red));
    EXPECT_NE(img.pixelColor(0, 0), QColor(Qt::red));  // the corner

    QWidget window;
    IMProfilePopUpButtonCell popUp(&window);
    popUp.addItems({U("未公开"), U("男"), U("女")});
    popUp.setGeometry(0, 0, 120, 24);
    window.show();
    EXPECT_NE(Pixel(&popUp, QPoint(60, 12)), IMProfilePopUpButtonCell::kHoverColor);
    Enter(&popUp);
    EXPECT_TRUE(popUp.isHover());
    // Sampled near the top right corner, away from the middle of the row where the text sits, so
    // that a glyph does not hide the hover colour.
    EXPECT_EQ(Pixel(&popUp, QPoint(110, 4)), IMProfilePopUpButtonCell::kHoverColor);
    Leave(&popUp);
    EXPECT_NE(Pixel(&popUp, QPoint(110, 4)), IMProfilePopUpButtonCell::kHoverColor);
}

TEST(DrawnControls, ScrollerIsAWhiteTrackWithAGreyKnobLine) {
    IMScroller bar;
    bar.resize(10, 200);
    bar.setRange(0, 300);
    bar.setPageStep(100);
    bar.setValue(0);
    // Kept from value 0 as the reference for the move to 300 further down.
    const QRect knob = bar.knobRect();
    ASSERT_GT(knob.height(), 10);
    const QImage img = bar.grab().toImage();
    EXPECT_EQ(img.pixelColor(knob.center().x(), knob.center().y()), QColor(127, 127, 127));
    // x = 1 is beside the knob's thin line and the point is 20 below the knob's end, so this reads
    // bare track.
    EXPECT_EQ(img.pixelColor(1, knob.bottom() + 20), QColor(Qt::white));
    bar.setValue(300);  // the knob follows the value
    // At the far end of the range the knob starts below where it used to end, so it has moved by
    // more than its own length.
    EXPECT_GT(bar.knobRect().top(), knob.bottom());
}

// --- Presence button and its drawn menu ----------------------------------------------------

class StatusMenuViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        menu()->setDelegate(nullptr);
        // With no delay a choice still arrives through the event loop, just without the wait of
        // 200 ms that TearDown() puts back.
        menu()->setChoiceDelayMs(0);
        // A choice made in one test, such as 6002, would otherwise still be the current item in
        // the next one.
        menu()->setMenuItemID(400);
        // The main window's form: a login window shown earlier in the process left its own.
        menu()->setLoginStatusMenu(false);
        m_host.resize(200, 120);
        m_host.move(200, 150);
        menu()->view()->setParent(&m_host);
        menu()->view()->move(80, 20);
        // setParent() hides a widget, so the button has to be shown explicitly after being moved
        // into the host.
        menu()->view()->show();
        m_host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
        // The button reads this counter instead of real time, which makes press lengths exact and
        // needs no sleeping. The lambda captures the fixture, so TearDown() has to remove it.
        button()->setClock([this] { return m_now; });
    }
    void TearDown() override {
        if (QWidget* w = button()->menuWindow()) w->hide();
        button()->setClock(nullptr);
        // The host is destroyed after TearDown() and deletes its children with it. Taking the view
        // out first keeps the controller's button alive for the next test.
        menu()->view()->setParent(nullptr);
        menu()->setLoginStatusMenu(false);
        menu()->setDelegate(nullptr);
        menu()->setChoiceDelayMs(200);
    }
    static IMStatusMenuController* menu() { return IMStatusMenuController::statusMenuController(); }
    static IMStatusPopUpButton* button() { return menu()->statusPopUpButton(); }
    // Goes through the menu window without a null check, so use it once that window exists, for
    // example after popUpWindow() or after a press has opened the menu.
    IMStatusMenuView* view() { return button()->menuWindow()->view(); }
    // Separators count as items here: in the main form index 0 is a row, 1 a separator, 2 the next
    // row, and so on. The result is in global coordinates, ready for pressAndRelease().
    QPoint itemCentre(int visibleIndex) {
        return view()->mapToGlobal(view()->itemRects()[visibleIndex].center());
    }
    // A press on the button, and its release after `heldMs`, where the release goes (the menu
    // window takes it once it is open).
    void pressAndRelease(qint64 heldMs, const QPoint& releaseGlobal) {
        QTest::mousePress(button(), Qt::LeftButton, {}, QPoint(5, 5));
        m_now += heldMs;
        // Chosen after the press, because the press itself can open or close the menu and so
        // decide which widget gets the release.
        QWidget* target = button()->isMenuVisible() ? static_cast<QWidget*>(view()) : button();
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(releaseGlobal));
    }
    QWidget m_host;
    qint64 m_now = 1000;
};

// Records the chosen IDs in order, so a test can check both the value and that a choice was
// reported just once.
struct CTags : StatusMenuProtocol {
    void selectedMenuItemID(int tag) override { tags.push_back(tag); }
    std::vector<int> tags;
};

TEST_F(StatusMenuViewTest, MenuSizeAndItemsFollowTheVisibleItems) {
    const int hr = IMImages::image("state_popup_hr").height();
    menu()->popUpWindow();
    // Main-window form: six presence rows of 30 points and five separators, under the pointer.
    EXPECT_EQ(view()->itemRects().size(), 11u);
    // Six rows, five separators as high as their image, and 8 points on top for the pointer, which
    // is why the content frame starts at 8.
    EXPECT_EQ(view()->height(), 6 * 30 + 5 * hr + 8);
    EXPECT_EQ(view()->contentFrame().top(), 8);
    const QPixmap icon = IMImages::image("state_icon_available");
    for (const QRect& r : view()->itemRects()) EXPECT_EQ(r.width(), view()->width());
    // Login form: "在线", a separator and "隐身"; the hidden items take no room.
    menu()->setLoginStatusMenu(true);
    // The menu is popped up again so that its items and size are worked out for the login form.
    menu()->popUpWindow();
    // An assertion rather than an expectation, since the lines below index items 0 to 2.
    ASSERT_EQ(view()->itemRects().size(), 3u);
    EXPECT_EQ(view()->visibleItem(0)->title, U("在线"));
    EXPECT_TRUE(view()->visibleItem(1)->isSeparateLine);
    EXPECT_EQ(view()->visibleItem(2)->title, U("隐身"));
    EXPECT_EQ(view()->height(), 30 + hr + 30 + 8);
    // The title decides the width: image + 20, 12, the title, 26.
    QFont f = QApplication::font();
    f.setPixelSize(12);
    const int online = icon.width() + 20 + 12 + QFontMetrics(f).horizontalAdvance(U("在线")) + 26;
    const int hidden = icon.width() + 20 + 12 + QFontMetrics(f).horizontalAdvance(U("隐身")) + 26;
    // The wider title sets the width for all rows; the icon's width is the same term in both sums.
    EXPECT_EQ(view()->width(), std::max(online, hidden));
}

TEST_F(StatusMenuViewTest, MenuDropsFourPointsBelowItsButtonCentred) {
    QWidget* window = menu()->popUpWindow();
    const QRect b(button()->mapToGlobal(QPoint(0, 0)), button()->size());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 4. A
    // button with top 170 and height 20 has its bottom at 189, which would put the menu at 194.
    EXPECT_EQ(window->geometry().top(), b.bottom() + 1 + 4);
    // One point of slack, because QRect::center() rounds to whole points when a width is even.
    EXPECT_LE(std::abs(window->geometry().center().x() - b.center().x()), 1);
    EXPECT_EQ(window->size(), view()->size());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // The body is rounded and the pointer stands at the top centre.
    const QPainterPath outline = view()->outline();
    // At y = 2 the outline consists of the pointer alone, as the body begins at 8. The middle is
    // therefore inside and (2, 2) beside it is not.
    EXPECT_TRUE(outline.contains(QPointF(view()->width() / 2.0, 2)));
    EXPECT_FALSE(outline.contains(QPointF(2, 2)));
    EXPECT_FALSE(outline.contains(QPointF(0.5, 8.5)));  // the rounded corner
}

TEST_F(StatusMenuViewTest, AClickOpensTheMenuAndAChoiceArrivesAfterTheFlash) {
    CTags d;
    menu()->setDelegate(&d);
    // A quick click: the menu opens and stays open; the button looks pressed meanwhile.
    pressAndRelease(100, button()->mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(button()->isMenuVisible());
    EXPECT_EQ(button()->backgroundImageName(), "state_btn_active_msk");
    // Hovering an item fills it; the release on it chooses it once the flash is over.
    const QPoint busy = itemCentre(2);
    QTest::mouseMove(view(), view()->mapFromGlobal(busy));
    EXPECT_EQ(view()->currentSelectedIndex(), 2);
    const QRect busyRow = view()->itemRects()[2];
    // Three points in from the row's left edge, to read the fill rather than the icon or the
    // title.
    EXPECT_EQ(view()->grab().toImage().pixelColor(busyRow.x() + 3, busyRow.center().y()),
              IMStatusMenuView::kHoverColor);
    QTest::mousePress(view(), Qt::LeftButton, {}, view()->mapFromGlobal(busy));
    QTest::mouseRelease(view(), Qt::LeftButton, {}, view()->mapFromGlobal(busy));
    // Holds even with the delay set to 0, because the choice is delivered by a later pass of the
    // event loop.
    EXPECT_TRUE(d.tags.empty());  // not at once
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !d.tags.empty(); }));
    EXPECT_EQ(d.tags, std::vector<int>{6002});
    EXPECT_FALSE(button()->isMenuVisible());
    EXPECT_EQ(menu()->getCurMenuItemID(), 6002);
    EXPECT_EQ(button()->currentButtonStatus(), IMStatusPopUpButton::kNormal);
}

TEST_F(StatusMenuViewTest, ThePressRuleAndTheWaysTheMenuCloses) {
    CTags d;
    menu()->setDelegate(&d);
    // The first two rows pin the limit: a release after 150 ms leaves the menu open, one after 151
    // ms closes it. The last two go by the item under the release, where a separator closes the
    // menu without a choice.
    struct {
        const char* what;
        qint64 heldMs;
        int releaseOn;  // visible item index; -1 the button, -2 outside the content
        bool open;
        std::vector<int> tags;
    } const cases[] = {
        {"a click of 0.15 s", 150, -1, true, {}},
        {"a press held longer, released on the button", 151, -1, false, {}},
        {"a press held onto an item", 400, 4, false, {6003}},
        {"a press held onto a separator", 400, 1, false, {}},
    };
    for (const auto& c : cases) {
        d.tags.clear();
        // itemCentre() needs the menu window and its item rectangles, so they are prepared before
        // the press.
        menu()->popUpWindow();
        const QPoint at =
            c.releaseOn >= 0 ? itemCentre(c.releaseOn) : button()->mapToGlobal(QPoint(5, 5));
        pressAndRelease(c.heldMs, at);
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return button()->isMenuVisible() == c.open; }))
            << c.what;
        if (!c.tags.empty()) {
            ASSERT_TRUE(shelltest::ProcessUntil([&] { return !d.tags.empty(); })) << c.what;
        }
        // Lets a stray choice arrive before the comparison. Without it the rows that expect no
        // tags could pass merely because nothing had been delivered yet.
        QCoreApplication::processEvents();
        EXPECT_EQ(d.tags, c.tags) << c.what;
        // A press with the menu open closes it, so a menu left over from one row would turn the
        // next row's result around.
        if (button()->isMenuVisible()) button()->menuWindow()->hide();
    }
    // Open, a press on the button closes the menu; a release outside the items closes it too.
    pressAndRelease(50, button()->mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(button()->isMenuVisible());
    // The press closes the menu, so the helper sends this release to the button and not to the
    // menu view.
    pressAndRelease(50, button()->mapToGlobal(QPoint(5, 5)));
    EXPECT_FALSE(button()->isMenuVisible());
    pressAndRelease(50, button()->mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(button()->isMenuVisible());
    // y = 2 lies above the content frame, which starts at 8, so no item is hit.
    view()->releaseAt(QPoint(view()->width() / 2, 2));  // on the pointer, not an item
    EXPECT_FALSE(button()->isMenuVisible());
    EXPECT_TRUE(d.tags.empty());
    // A disabled button opens nothing.
    menu()->setEnabled(false);
    QTest::mousePress(button(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(button()->isMenuVisible());
    QTest::mouseRelease(button(), Qt::LeftButton, {}, QPoint(5, 5));
    // The controller is shared and TearDown() does not enable it again, so the test has to.
    menu()->setEnabled(true);
}

TEST_F(StatusMenuViewTest, ButtonBackgroundsFollowHoverAndPress) {
    EXPECT_EQ(button()->backgroundImageName(), "state_btn_normal");
    Enter(button());
    EXPECT_EQ(button()->backgroundImageName(), "state_btn_hover");
    const QImage hover = button()->grab().toImage();
    Leave(button());
    EXPECT_EQ(button()->backgroundImageName(), "state_btn_normal");
    EXPECT_NE(button()->grab().toImage(), hover);
    // The icon stands 5 points in from the background's left edge.
    const QImage normal = button()->grab().toImage();
    const QImage icon = IMImages::image("state_icon_available").toImage();
    // The background is centred in the button, and the max() keeps the edge at 0 when the image is
    // wider than the button. For a button of 60, a background of 40 and an icon of 16, the left
    // edge is 10 and the sampled x is 10 + 5 + 8 = 23.
    const int bgLeft =
        std::max(0, (button()->width() - IMImages::image("state_btn_normal").width()) / 2);
    const QPoint c(bgLeft + 5 + icon.width() / 2, button()->height() / 2);
    EXPECT_EQ(normal.pixelColor(c), icon.pixelColor(icon.width() / 2, icon.height() / 2));
}

// --- Cube turn ------------------------------------------------------------------------------

TEST(CubeAnimation, FacesTurnAQuarterAndTheMasksFade) {
    const QSizeF size(300, 200);
    const QPolygonF whole({QPointF(0, 0), QPointF(300, 0), QPointF(300, 200), QPointF(0, 200)});
    // Compares corner by corner in the same order, allowing half a point for rounding in the
    // projection. An empty polygon fails on the count.
    auto near = [](const QPolygonF& a, const QPolygonF& b) {
        if (a.size() != b.size()) return false;
        for (int i = 0; i < a.size(); ++i)
            if (QLineF(a[i], b[i]).length() > 0.5) return false;
        return true;
    };
    for (int direction : {1, 2}) {
        const auto start = IMCubeAnimationController::facesAt(0, direction, size);
        EXPECT_TRUE(near(start.current, whole)) << direction;
        EXPECT_TRUE(start.next.isEmpty()) << direction;  // the side face looks away
        // A mask of 1 is fully dark and 0 is clear. The next face clears by the halfway point,
        // where both masks are 0, and the current one has gone fully dark by the end.
        EXPECT_EQ(start.nextMask, 1.0);
        EXPECT_EQ(start.currentMask, 0.0);
        const auto mid = IMCubeAnimationController::facesAt(0.5, direction, size);
        ASSERT_FALSE(mid.current.isEmpty());
        ASSERT_FALSE(mid.next.isEmpty());
        EXPECT_EQ(mid.nextMask, 0.0);
        EXPECT_EQ(mid.currentMask, 0.0);
        // Direction 1 brings the next face in from the right, 2 from the left.
        if (direction == 1)
            EXPECT_GT(mid.next.boundingRect().center().x(),
                      mid.current.boundingRect().center().x());
        else
            EXPECT_LT(mid.next.boundingRect().center().x(),
                      mid.current.boundingRect().center().x());
        const auto end = IMCubeAnimationController::facesAt(1, direction, size);
        EXPECT_TRUE(near(end.next, whole)) << direction;
        EXPECT_TRUE(end.current.isEmpty()) << direction;
        EXPECT_EQ(end.currentMask, 1.0);
    }
    // The side face comes out of the dark easing in: slower at first.
    EXPECT_GT(IMCubeAnimationController::facesAt(0.1, 1, size).nextMask, 0.9);
}

TEST(CubeAnimation, RefusesLikeTheFlipAndEndsWithTheNextWindowInPlace) {
    IMCubeAnimationController* cube = IMCubeAnimationController::cubeAnimationController();
    QWidget current, next;
    current.setGeometry(100, 100, 300, 200);
    next.resize(500, 400);
    cube->setCurrentWindow(&current);
    cube->setNextWindow(&next);
    EXPECT_FALSE(cube->cubeTransitionWithDirection(1, 0.2));  // the current window is hidden
    current.show();
    next.show();
    EXPECT_FALSE(cube->cubeTransitionWithDirection(1, 0.2));  // the next window is shown
    // Both windows are now as a turn needs them, so the next two refusals can come only from the
    // direction 0 and the duration 0.
    next.hide();
    EXPECT_FALSE(cube->cubeTransitionWithDirection(0, 0.2));
    EXPECT_FALSE(cube->cubeTransitionWithDirection(1, 0));
    EXPECT_FALSE(cube->isAnimating());

    bool started = false, ended = false, finished = false;
    // The pair holds a callback for the start and one for the end, whose flag tells a completed
    // turn from one cut short.
    cube->setDelegate(nullptr, {[&](IMCubeAnimationController*) { started = true; },
                                [&](IMCubeAnimationController*, bool f) {
                                    ended = true;
                                    finished = f;
                                }});
    // Read before the turn, because the next window has to take over exactly this frame.
    const QRect frame = current.geometry();
    ASSERT_TRUE(cube->cubeTransitionWithDirection(2, 0.2));
    // Checked without running the event loop, so the start callback must come from within the call
    // itself.
    EXPECT_TRUE(started);
    EXPECT_TRUE(cube->isAnimating());
    EXPECT_FALSE(current.isVisible());
    EXPECT_FALSE(cube->cubeTransitionWithDirection(1, 0.2));  // one at a time
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return ended; }));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(next.isVisible());
    EXPECT_EQ(next.geometry(), frame);  // the current window's frame
    EXPECT_EQ(cube->animationWindow(), nullptr);

    // A window closed during the turn cuts it short: nothing of it stays.
    ended = false;
    // The roles are swapped: after the first turn `next` is the visible window and `current` the
    // hidden one, which is what a new turn requires.
    cube->setCurrentWindow(&next);
    cube->setNextWindow(&current);
    cube->setDelegate(nullptr, {nullptr, [&](IMCubeAnimationController*, bool f) {
                                    ended = true;
                                    finished = f;
                                }});
    // Five seconds is long enough for the close below to fall within the turn.
    ASSERT_TRUE(cube->cubeTransitionWithDirection(1, 5.0));
    // A QPointer turns null if the animation window is deleted, so the last check can accept
    // either a deleted or a hidden window.
    QPointer<QWidget> card = cube->animationWindow();
    // In this turn `current` is the window being turned to. The end callback is checked straight
    // after the close, so it has to arrive during close() and report the turn as unfinished.
    current.close();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(cube->isAnimating());
    EXPECT_TRUE(!card || !card->isVisible());
}

}  // namespace
