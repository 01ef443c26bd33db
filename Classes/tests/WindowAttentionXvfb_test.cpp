// The message center's attention request on a real X server with a window manager: made on the
// shown window, it puts the demands-attention state and the urgency flag on it; withdrawn, both
// go, and a request after that is made again (Qt's own alert, once made, ignores a second one
// until its timer ends). Each property is read back from the X server.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/XvfbChild.h"
#include "platform/WindowAttention.h"

namespace {

const char* const kChild = "TALVEX_WINDOW_ATTENTION_CHILD";

TEST(WindowAttentionXvfbTest, TheRequestIsMadeAndWithdrawnOnTheWindow) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the window";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    shelltest::RunChildUnderXvfb(kChild, "WindowAttentionXvfbChildTest.*", {}, "1280x800x24", true);
}

// Runs under Xvfb only, started by WindowAttentionXvfbTest.
TEST(WindowAttentionXvfbChildTest, RequestWithdrawAndRequestAgain) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by its parent";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "not on X11";
    xcb_connection_t* c = x11->connection();

    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto id = static_cast<uint32_t>(window.winId());
    // Another window holds the focus, as when a message arrives while the user works elsewhere;
    // a window manager takes the state off a window the user is looking at.
    QWidget other;
    other.resize(200, 100);
    other.move(600, 400);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    auto attention = [&] { return platform::ReadWindowAttention(c, id); };
    EXPECT_FALSE(attention().demandsAttention);
    EXPECT_FALSE(attention().urgent);

    msgcenter::IMMessageCenterQtHost host;
    // The host asks on a shown window the user is not looking at: ours.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host.RequestAttention();
        EXPECT_EQ(host.attentionWindow(), &window);
        // The window manager sets the state once it has read the request.
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return attention().demandsAttention; }, 20000));
        EXPECT_TRUE(attention().urgent);
        host.CancelAttention();
        EXPECT_EQ(host.attentionWindow(), nullptr);
        EXPECT_FALSE(attention().urgent) << "the hints change at once";
        EXPECT_TRUE(shelltest::ProcessUntil([&] { return !attention().demandsAttention; }, 20000));
    }
    // Withdrawing with no request running changes nothing and fails nothing.
    host.CancelAttention();
    EXPECT_FALSE(attention().urgent);
    // A window that is gone is refused, not crashed on.
    EXPECT_FALSE(platform::SetWindowAttention(c, 0x3fffffff, true));
    EXPECT_FALSE(platform::ReadWindowAttention(c, 0x3fffffff).demandsAttention);
}

}  // namespace
