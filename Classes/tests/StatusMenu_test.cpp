// The shared presence control: the tag and presence table both ways, the login window's
// reduced menu, and a choice reaching the delegate only after the menu has closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::U;

namespace {

// Exercises the one shared status menu controller by setting presences, switching its mode and
// triggering items, then reading back its tag, icon name and texts. The controller outlives each
// test, so the fixture puts delegate, mode, delay and presence into a known state first. The
// recording delegate keeps the tags it is given in order, which shows whether a choice arrived and
// how often.
struct CRecordingDelegate : StatusMenuProtocol {
    void selectedMenuItemID(int tag) override { tags.push_back(tag); }
    std::vector<int> tags;
};

class StatusMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        menu()->setDelegate(nullptr);
        menu()->setLoginStatusMenu(false);
        // With no delay a choice still waits for the event loop, but the tests need not sit out
        // the 200 ms that TearDown puts back.
        menu()->setChoiceDelayMs(0);
        menu()->setMenuItemID(400);
    }
    void TearDown() override {
        // A delegate local to a test body is already destroyed here, so the shared controller must
        // drop its pointer before anything else triggers an item.
        menu()->setDelegate(nullptr);
        menu()->setChoiceDelayMs(200);
    }
    static IMStatusMenuController* menu() { return IMStatusMenuController::statusMenuController(); }
};

TEST_F(StatusMenuTest, TagsAndPresenceValues) {
    struct {
        int tag, presence;
        const char* title;
        const char* image;
    } const rows[] = {
        {6001, 400, "在线", "state_icon_available"}, {6002, 600, "忙碌", "state_icon_busy"},
        {6003, 100, "离开", "state_icon_away"},      {6004, 0, "隐身", "state_icon_invisible"},
        {6005, -2, "脱机", "state_icon_offline"},
    };
    // Each row goes both ways: tag 6002 gives presence 600, and setting 600 selects tag 6002
    // again.
    for (const auto& r : rows) {
        EXPECT_EQ(IMStatusMenuController::presenceForTag(r.tag), r.presence);
        menu()->setMenuItemID(r.presence);
        EXPECT_EQ(menu()->getCurMenuItemID(), r.tag);
        EXPECT_EQ(menu()->currentImageName(), r.image);
        EXPECT_EQ(menu()->itemWithTag(r.tag)->text(), U(r.title));
        EXPECT_EQ(menu()->statusPopUpButton()->accessibleName(), U(r.title));
    }
    // Presences without an item of their own show the offline item.
    for (int other : {150, 300, -2, 850, -1}) {
        menu()->setMenuItemID(other);
        EXPECT_EQ(menu()->getCurMenuItemID(), 6005) << other;
    }
}

TEST_F(StatusMenuTest, LoginModeOffersOnlineAndInvisible) {
    menu()->setLoginStatusMenu(true);
    QStringList visible;
    for (QAction* a : menu()->menu()->actions())
        if (a->isVisible()) visible << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(visible, (QStringList{U("在线"), "-", U("隐身")}));
    menu()->setLoginStatusMenu(false);
    int shown = 0;
    // Each visible action adds 1, so the 11 counts separators as well as items.
    for (QAction* a : menu()->menu()->actions()) shown += a->isVisible();
    EXPECT_EQ(shown, 11);
}

TEST_F(StatusMenuTest, AChoiceReachesTheDelegateAfterTheMenuClosed) {
    CRecordingDelegate d;
    menu()->setDelegate(&d);
    menu()->itemWithTag(6002)->trigger();
    // Not at once: the menu's own close comes first.
    EXPECT_TRUE(d.tags.empty());
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !d.tags.empty(); }));
    EXPECT_EQ(d.tags, std::vector<int>{6002});
    EXPECT_EQ(menu()->getCurMenuItemID(), 6002);
    EXPECT_EQ(menu()->currentImageName(), "state_icon_busy");
    // setMenuItemID never tells the delegate; separators are no choice.
    menu()->setMenuItemID(0);
    // 5003 is a separator's tag. Running the events afterwards gives a wrongly queued choice the
    // chance to show up before the count is checked.
    menu()->statusMenuItemChanged(5003);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.tags.size(), 1u);
    EXPECT_EQ(menu()->getCurMenuItemID(), 6004);
}

TEST_F(StatusMenuTest, WithoutADelegateOnlyTheTagAndIconChange) {
    menu()->itemWithTag(6004)->trigger();
    // With no delegate to watch, the tag itself is the signal. SetUp left it at 6001, so the wait
    // cannot succeed before the choice is handled.
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return menu()->getCurMenuItemID() == 6004; }));
    EXPECT_EQ(menu()->currentImageName(), "state_icon_invisible");
}

}  // namespace
