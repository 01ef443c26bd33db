// The flip between two windows and the frame morph: what they refuse, where they leave the
// windows, and that a window closed or destroyed during one leaves nothing on the screen. The
// logic runs offscreen; the whole flip runs again under Xvfb with a window manager, where the
// focus and the real frames are checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "Classes/Utility/IMWindowAnimation.h"
#include "Classes/Utility/IMWindowGeometry.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/XvfbChild.h"

namespace {

// A window with a field that takes the focus when the window is in front.
std::unique_ptr<QWidget> Window(const QString& name, const QColor& color, const QSize& size) {
    auto w = std::make_unique<QWidget>();
    w->setObjectName(name);
    w->setWindowTitle(name);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    auto* layout = new QVBoxLayout(w.get());
    layout->addWidget(new QLabel(name));
    auto* field = new QLineEdit;
    field->setObjectName(name + "Field");
    layout->addWidget(field);
    w->setFocusProxy(field);
    w->resize(size);
    return w;
}

struct Outcome {
    int ends = 0, cancels = 0;
};

class WindowAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = Window("chat", QColor(200, 220, 255), QSize(300, 500));
        b = Window("profile", QColor(255, 230, 200), QSize(400, 600));
        c = Window("other", QColor(220, 255, 220), QSize(300, 300));
        a->move(200, 100);
        a->show();
    }
    void TearDown() override {
        if (flip()->isAnimating()) shelltest::ProcessUntil([&] { return !flip()->isAnimating(); });
        QCoreApplication::processEvents();
    }
    static IMFlipAnimation* flip() { return IMFlipAnimation::flipAnimation(); }
    bool Start(QWidget* from, QWidget* to, int direction = IMFlipAnimation::Forward,
               double seconds = 0.5) {
        flip()->setDelegate(&m_context, [this](IMFlipAnimation* f, bool finished) {
            EXPECT_EQ(f, flip());
            ++(finished ? m_outcome.ends : m_outcome.cancels);
        });
        flip()->setCurrentWindow(from);
        flip()->setNextWindow(to);
        return flip()->flipWithDirection(direction, seconds);
    }
    // A flip asked for with no delegate of its own.
    static bool Ask(QWidget* from, QWidget* to, int direction = IMFlipAnimation::Forward) {
        flip()->setCurrentWindow(from);
        flip()->setNextWindow(to);
        return flip()->flipWithDirection(direction, 0.5);
    }
    bool WaitForTheEnd() {
        return shelltest::ProcessUntil([&] { return !flip()->isAnimating(); });
    }
    // This test's windows on the screen, the flip's own included.
    static QStringList Shown() {
        static const QStringList ours = {"chat", "profile", "other", "d", "flipAnimationWindow"};
        QStringList names;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ours.contains(w->objectName())) names << w->objectName();
        names.sort();
        return names;
    }

    std::unique_ptr<QWidget> a, b, c;
    QObject m_context;
    Outcome m_outcome;
};

TEST(WindowAnimationFrames, TheNextWindowIsCentredWhereTheCurrentWasAndBothFitTheBox) {
    struct Case {
        QRect current;
        QSize next;
        QRect box, currentIn, nextAt;
    } cases[] = {
        // Larger on both axes: the box is the next window's size about the same centre.
        {{200, 100, 300, 500},
         {400, 600},
         {150, 50, 400, 600},
         {200, 100, 300, 500},
         {150, 50, 400, 600}},
        // And back: the smaller window takes the middle of the larger one's place.
        {{150, 50, 400, 600},
         {300, 500},
         {150, 50, 400, 600},
         {150, 50, 400, 600},
         {200, 100, 300, 500}},
        // Wider but lower: the box takes the larger of each.
        {{0, 0, 300, 500},
         {500, 300},
         {-100, 0, 500, 500},
         {0, 0, 300, 500},
         {-100, 100, 500, 300}},
    };
    for (const Case& t : cases) {
        const IMWindowGeometry::FlipFrames f = IMWindowGeometry::flipFrames(t.current, t.next);
        EXPECT_EQ(f.box, t.box);
        EXPECT_EQ(f.current, t.currentIn);
        EXPECT_EQ(f.next, t.nextAt);
        EXPECT_EQ(f.next.center(), t.current.center());
    }
}

TEST_F(WindowAnimationTest, RefusedFlipsChangeNothing) {
    QWidget* none = nullptr;
    struct Case {
        const char* why;
        QWidget *from, *to;
        int direction;
        double seconds;
    } cases[] = {
        {"no direction", a.get(), b.get(), IMFlipAnimation::None, 0.5},
        {"no duration", a.get(), b.get(), IMFlipAnimation::Forward, 0},
        {"negative duration", a.get(), b.get(), IMFlipAnimation::Forward, -1},
        {"no current window", none, b.get(), IMFlipAnimation::Forward, 0.5},
        {"hidden current window", c.get(), b.get(), IMFlipAnimation::Forward, 0.5},
        {"no next window", a.get(), none, IMFlipAnimation::Forward, 0.5},
        {"shown next window", a.get(), a.get(), IMFlipAnimation::Forward, 0.5},
    };
    for (const Case& t : cases) {
        EXPECT_FALSE(Start(t.from, t.to, t.direction, t.seconds)) << t.why;
        EXPECT_FALSE(flip()->isAnimating()) << t.why;
        EXPECT_EQ(Shown(), QStringList{"chat"}) << t.why;
    }
    EXPECT_EQ(m_outcome.ends + m_outcome.cancels, 0);
}

TEST_F(WindowAnimationTest, AFlipHidesTheCurrentWindowTurnsAndShowsOnlyTheNext) {
    const QRect from = a->geometry();
    ASSERT_TRUE(Start(a.get(), b.get()));
    EXPECT_EQ(flip()->animationDuration(), 0.5);
    EXPECT_EQ(flip()->flipDirection(), IMFlipAnimation::Forward);
    // From the start the current window is gone and the pictures turn in a window of their own.
    EXPECT_EQ(Shown(), QStringList{"flipAnimationWindow"});
    // A second flip while one runs is refused, whichever windows it names.
    EXPECT_FALSE(Ask(b.get(), c.get()));
    EXPECT_FALSE(Ask(a.get(), c.get(), IMFlipAnimation::Back));
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(Shown(), QStringList{"profile"});
    EXPECT_EQ(b->geometry().center(), from.center());
    EXPECT_EQ(b->size(), QSize(400, 600));
    EXPECT_EQ(m_outcome.ends, 1);
    EXPECT_EQ(m_outcome.cancels, 0);
    // The delegate was for that flip only; the way back works the same.
    ASSERT_TRUE(Ask(b.get(), a.get(), IMFlipAnimation::Back));
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(Shown(), QStringList{"chat"});
    EXPECT_EQ(a->geometry(), from);
    EXPECT_EQ(m_outcome.ends, 1);
}

TEST_F(WindowAnimationTest, AWindowClosedOrDestroyedDuringTheFlipLeavesNothingBehind) {
    // The next window closed (a sign-out closing every window): nothing is shown at the end.
    ASSERT_TRUE(Start(a.get(), b.get()));
    b->close();
    EXPECT_FALSE(flip()->isAnimating());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shown().isEmpty()) << Shown().join(",").toStdString();
    EXPECT_EQ(m_outcome.cancels, 1);
    // The next window destroyed, and the delegate's owner with it.
    a->show();
    auto owner = std::make_unique<QObject>();
    int told = 0;
    flip()->setDelegate(owner.get(), [&](IMFlipAnimation*, bool) { ++told; });
    flip()->setCurrentWindow(a.get());
    flip()->setNextWindow(b.get());
    ASSERT_TRUE(flip()->flipWithDirection(IMFlipAnimation::Forward, 0.5));
    owner.reset();
    b.reset();
    EXPECT_FALSE(flip()->isAnimating());
    EXPECT_EQ(told, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shown().isEmpty()) << Shown().join(",").toStdString();
    // The current window destroyed while hidden: the flip stops and nothing is left either.
    c->show();
    auto d = Window("d", Qt::white, QSize(200, 200));
    ASSERT_TRUE(Start(c.get(), d.get()));
    c.reset();
    EXPECT_FALSE(flip()->isAnimating());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shown().isEmpty()) << Shown().join(",").toStdString();
    EXPECT_EQ(m_outcome.cancels, 2);
}

TEST_F(WindowAnimationTest, TheFrameMorphEndsInItsTargetAndStopsWithItsWindow) {
    auto* morph = IMFrameAnimationController::frameAnimationController();
    int ends = 0;
    morph->setDelegate([&] { ++ends; });
    morph->setFrameWindow(nullptr);
    EXPECT_FALSE(morph->frameWindowFromFrame({}, {0, 0, 10, 10}, 1.0));
    morph->setFrameWindow(a.get());
    EXPECT_FALSE(morph->frameWindowFromFrame(a->geometry(), {0, 0, 10, 10}, -0.1));
    EXPECT_FALSE(morph->isRun());
    // No time: placed at once and ended.
    EXPECT_TRUE(morph->frameWindowFromFrame(a->geometry(), {50, 60, 320, 480}, 0));
    EXPECT_EQ(a->geometry(), QRect(50, 60, 320, 480));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(morph->isRun());
    // A morph under way passes between its ends; stopping it tells no one.
    const QRect target(300, 200, 280, 600);
    ASSERT_TRUE(morph->frameWindowFromFrame(a->geometry(), target, 0.3));
    EXPECT_TRUE(morph->isRun());
    morph->stopAnimation();
    EXPECT_FALSE(morph->isRun());
    EXPECT_EQ(ends, 1);
    ASSERT_TRUE(morph->frameWindowFromFrame(a->geometry(), target, 0.3));
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !morph->isRun(); }));
    EXPECT_EQ(a->geometry(), target);
    EXPECT_EQ(ends, 1 + 1);
    // The window destroyed during its morph: the morph goes with it, nothing is told.
    ASSERT_TRUE(morph->frameWindowFromFrame(target, {0, 0, 300, 300}, 0.3));
    a.reset();
    EXPECT_FALSE(morph->isRun());
    morph->setDelegate(nullptr);
    EXPECT_EQ(ends, 2);
}

// The same flips with real windows: the parent starts this file again on a virtual display
// with a window manager.
const char* const kFlipChild = "TALVEX_FLIP_CHILD";

TEST(WindowAnimationXvfb, FlipsUnderAWindowManager) {
    if (getenv(kFlipChild)) GTEST_SKIP() << "the child runs the windows";
    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(
        kFlipChild, "WindowAnimationTest.ChildFlips*", {}, "1024x768x24", true));
}

TEST_F(WindowAnimationTest, ChildFlipsOnRealFrames) {
    if (!getenv(kFlipChild)) GTEST_SKIP() << "runs under Xvfb only";
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.get()));
    const QRect from = a->geometry();
    const QString shots = QString(TALVEX_BUILD_DIR) + "/window_animation";
    QDir().mkpath(shots);

    ASSERT_TRUE(Start(a.get(), b.get()));
    QPointer<QWidget> card = flip()->animationWindow();
    ASSERT_FALSE(card.isNull());
    // For a person to look at: the picture turning in front of the desktop, past half way on
    // an idle machine.
    QTest::qWait(300);
    if (card && card->isVisible())
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/flip_half_way.png");
    // A second flip during the first changes nothing.
    EXPECT_FALSE(Ask(b.get(), c.get()));
    ASSERT_TRUE(WaitForTheEnd());
    ASSERT_TRUE(QTest::qWaitForWindowActive(b.get()));
    EXPECT_EQ(Shown(), QStringList{"profile"});
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), b.get());
    EXPECT_TRUE(b->findChild<QLineEdit*>("profileField")->hasFocus());
    EXPECT_EQ(b->geometry().center(), from.center());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(b->frameGeometry()));
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/flip_end.png");

    // And back to the first window, which gets its place and the focus again.
    ASSERT_TRUE(Start(b.get(), a.get(), IMFlipAnimation::Back));
    ASSERT_TRUE(WaitForTheEnd());
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.get()));
    EXPECT_EQ(Shown(), QStringList{"chat"});
    EXPECT_EQ(a->geometry(), from);
    EXPECT_EQ(m_outcome.ends, 2);

    // Closed during the flip: no window and no turning picture stay on the screen.
    ASSERT_TRUE(Start(a.get(), b.get()));
    QTest::qWait(100);
    b->close();
    EXPECT_TRUE(shelltest::ProcessUntil([&] { return Shown().isEmpty(); }))
        << Shown().join(",").toStdString();
    QTest::qWait(600);  // past the flip's own end: nothing comes back
    EXPECT_TRUE(Shown().isEmpty()) << Shown().join(",").toStdString();
    EXPECT_EQ(m_outcome.cancels, 1);
}

}  // namespace
