// Going online from the main window's presence pop-up after the service has stopped, on the
// offscreen platform with the real client interface: the lost connection drops the window to
// offline browsing with its alert and the pop-up on the offline item; each later choice of a
// presence tries to sign in again, and while nothing answers each try ends with the failure's
// alert and the pop-up back on the offline item. Nothing waits for a deadline: the stopped
// service's ports refuse at once.
#include <gtest/gtest.h>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/tests/ServiceShellTest.h"

namespace {

using windowtest::U;

class GoingOnlineServiceTest : public shelltest::CServiceShellTest {
protected:
    void SetUp() override { startShell(talvex::testing::CLoginService::SampleAccounts()); }
    void TearDown() override {
        IMAlertController::alertController()->stopAllAlerts();
        CServiceShellTest::TearDown();
    }
    static int State() { return CLoginController::GetInstance()->GetCurrentState(); }
};

TEST_F(GoingOnlineServiceTest, AfterTheServiceStoppedEachChoiceTriesAgainAndShowsTheFailure) {
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    IMMainWindowController* main = signIn("916000001", "alice-pass1");
    ASSERT_NE(main, nullptr);
    m_service.reset();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return State() == 7; }, 30000));
    EXPECT_EQ(windowtest::OpenAlertTexts(), QStringList{U("您的Talvex已经离线。")});
    EXPECT_TRUE(shelltest::ProcessUntil(
        [&] { return menu->getCurMenuItemID() == IMStatusMenuController::kOffline; }, 10000))
        << menu->getCurMenuItemID();
    EXPECT_TRUE(IMUserInfoReader::getUserInfoReader()->isOffline());
    IMAlertController::alertController()->stopAllAlerts();

    for (int attempt = 0; attempt < 2; ++attempt) {
        const size_t before = main->statuses().size();
        menu->statusMenuItemChanged(attempt == 0 ? IMStatusMenuController::kOnline
                                                 : IMStatusMenuController::kBusy);
        // The sign-in runs (7 -> 8) and fails (8 -> 7).
        ASSERT_TRUE(shelltest::ProcessUntil(
            [&] {
                const auto& s = main->statuses();
                return s.size() >= before + 2 && s.back().from == 8 && s.back().to == 7;
            },
            30000))
            << "attempt " << attempt << ": state " << State();
        EXPECT_EQ(main->statuses()[before].from, 7) << attempt;
        EXPECT_EQ(main->statuses()[before].to, 8) << attempt;
        EXPECT_EQ(State(), 7) << attempt;
        EXPECT_FALSE(main->isRelogin()) << attempt;
        EXPECT_EQ(menu->getCurMenuItemID(), IMStatusMenuController::kOffline) << attempt;
        const QStringList alerts = windowtest::OpenAlertTexts();
        ASSERT_EQ(alerts.size(), 1) << attempt << ": " << alerts.join("|").toStdString();
        EXPECT_FALSE(alerts[0].isEmpty()) << attempt;
        IMAlertController::alertController()->stopAllAlerts();
    }
    quit();
}

}  // namespace
