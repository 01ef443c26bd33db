// The network settings window on the offscreen platform over a fake core: what it shows for
// each stored choice, how changing the choice fills the fields, and what applying stores and
// tells the user.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "Classes/LoginWindow/IMNetworkCfgWindowController.h"
#include "Classes/Utility/IMPendingWindow.h"
#include "Classes/tests/NetworkCfgFake.h"
#include "Classes/tests/WindowTestSupport.h"

using windowtest::CFakeNetworkCfgCore;
using windowtest::U;

namespace {

struct TShown {
    int index;
    QString server, port, user, pwd;
    bool fieldsEnabled;
};

TShown Shown(const IMNetworkCfgWindowController& w) {
    return {w.comboNetworkType()->currentIndex(), w.server(), w.port(), w.user(), w.pwd(),
            w.textServer()->isEnabled()};
}

void ExpectShown(const IMNetworkCfgWindowController& w, const TShown& want) {
    const TShown got = Shown(w);
    EXPECT_EQ(got.index, want.index);
    EXPECT_EQ(w.use_proxy(), want.index);
    EXPECT_EQ(got.server, want.server);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.user, want.user);
    EXPECT_EQ(got.pwd, want.pwd);
    EXPECT_EQ(got.fieldsEnabled, want.fieldsEnabled);
    for (QLineEdit* f : {w.textPort(), w.textUser(), w.textPwd()})
        EXPECT_EQ(f->isEnabled(), want.fieldsEnabled) << f->objectName().toStdString();
}

void Choose(IMNetworkCfgWindowController& w, int index) {
    w.comboNetworkType()->setCurrentIndex(index);
    w.comboNetworkType()->activated(index);  // as a choice of the user
}

// Applies and answers the modal alert; the alert's title and content, empty when none opened.
QStringList Apply(IMNetworkCfgWindowController& w) {
    QStringList seen;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts()) {
            if (!a->isModal() || !a->window()->isVisible()) continue;
            seen << a->titleTextField()->text() << a->contentTextField()->text();
            a->confirmButton()->click();
        }
    });
    poll.start();
    w.applyButton()->click();
    return seen;
}

const QString kStoredOk = U("代理方式修改成功!");
const QString kRefused = U("服务器地址或端口格式有误，请重新输入!");

TEST(NetworkCfgWindowTest, OpeningShowsTheStoredChoice) {
    struct TCase {
        const char* name;
        INetworkCfgCore::TStoredProxy stored;
        INetworkCfgCore::TSystemProxy system;
        TShown want;
    };
    const INetworkCfgCore::TSystemProxy systemProxy{true, "proxy.corp.example", 8080};
    const TCase cases[] = {
        {"none", {0, "", "", ""}, systemProxy, {0, "", "", "", "", false}},
        {"system without a system proxy", {1, "", "", ""}, {}, {0, "", "", "", "", false}},
        {"system", {1, "", "", ""}, systemProxy, {1, "proxy.corp.example", "8080", "", "", false}},
        {"manual",
         {2, "10.1.2.3:3128", "squid", "s3cret"},
         systemProxy,
         {2, "10.1.2.3", "3128", "squid", "s3cret", true}},
        {"manual without an address", {2, "", "", ""}, systemProxy, {0, "", "", "", "", false}},
        {"unknown mode", {7, "10.1.2.3:3128", "", ""}, systemProxy, {0, "", "", "", "", false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeNetworkCfgCore core;
        core.stored = c.stored;
        core.system = c.system;
        IMNetworkCfgWindowController w(&core);
        ExpectShown(w, c.want);
        EXPECT_TRUE(core.updates.empty()) << "opening stores nothing";
    }
}

TEST(NetworkCfgWindowTest, ChangingTheChoiceRefillsFromTheStoredAndTheSystemSettings) {
    CFakeNetworkCfgCore core;
    core.stored = {2, "10.1.2.3:3128", "squid", "s3cret"};
    IMNetworkCfgWindowController w(&core);
    QTest::keyClicks(w.textServer(), "9");
    w.textPort()->setText("1");
    // The system has no proxy: nothing to fill, the fields closed.
    Choose(w, 1);
    ExpectShown(w, {1, "", "", "", "", false});
    // Back to manual: the stored manual proxy, not what was typed before.
    Choose(w, 2);
    ExpectShown(w, {2, "10.1.2.3", "3128", "squid", "s3cret", true});
    Choose(w, 0);
    ExpectShown(w, {0, "", "", "", "", false});
    core.system = {true, "192.168.0.1", 3128};
    Choose(w, 1);
    ExpectShown(w, {1, "192.168.0.1", "3128", "", "", false});
    EXPECT_TRUE(core.updates.empty()) << "choosing alone stores nothing";

    // With no stored manual proxy the manual choice opens empty fields to type into.
    core.stored = {0, "", "", ""};
    Choose(w, 2);
    ExpectShown(w, {2, "", "", "", "", true});
}

TEST(NetworkCfgWindowTest, ApplyingStoresTheChoiceAndTellsTheOutcome) {
    CFakeNetworkCfgCore core;
    // The core's rule, reduced: a dotted quad and a port.
    core.refuse = [](const QString& a) {
        return !QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+:\\d+$").match(a).hasMatch();
    };
    IMNetworkCfgWindowController w(&core);
    Choose(w, 2);
    w.setServer("127.0.0.1");
    w.setPort("8888");
    QTest::keyClicks(w.textUser(), "squid");
    QTest::keyClicks(w.textPwd(), "s3cret");
    EXPECT_EQ(Apply(w), (QStringList{U("提示"), kStoredOk}));
    ASSERT_EQ(core.updates.size(), 1u);
    EXPECT_EQ(core.updates[0].mode, 2);
    EXPECT_EQ(core.updates[0].address, "127.0.0.1:8888");
    // The proxy's credentials are stored with it.
    EXPECT_EQ(core.updates[0].user, "squid");
    EXPECT_EQ(core.updates[0].password, "s3cret");
    EXPECT_TRUE(w.window()->findChild<QLineEdit*>("textServer")->isEnabled());

    // A refused address is told, and the window stays as it was for another try.
    w.setPort("");
    EXPECT_EQ(Apply(w), (QStringList{U("提示"), kRefused}));
    EXPECT_EQ(core.stored.address, "127.0.0.1:8888");
    EXPECT_EQ(w.server(), "127.0.0.1");

    // The system's settings succeed whatever the fields hold, and carry no credentials.
    Choose(w, 1);
    w.setServer("not a host");
    EXPECT_EQ(Apply(w), (QStringList{U("提示"), kStoredOk}));
    EXPECT_EQ(core.updates.back().mode, 1);
    EXPECT_TRUE(core.updates.back().user.isEmpty());
    EXPECT_TRUE(core.updates.back().password.isEmpty());
    Choose(w, 0);
    EXPECT_EQ(Apply(w), (QStringList{U("提示"), kStoredOk}));
    EXPECT_EQ(core.updates.back().mode, 0);

    // Any other answer of the core shows nothing.
    core.answer = -1;
    EXPECT_TRUE(Apply(w).isEmpty());
    EXPECT_TRUE(IMAlertController::alertController()->openAlerts().empty());
}

TEST(NetworkCfgWindowTest, TheTestButtonSaysWhichWindowItWaitsFor) {
    CFakeNetworkCfgCore core;
    IMNetworkCfgWindowController w(&core);
    EXPECT_FALSE(w.testButton()->isEnabled());
    EXPECT_FALSE(IMPendingWindow::pendingWindow(w.testButton()).isEmpty());
}

// The window with a stored manual proxy, grabbed for a look.
TEST(NetworkCfgWindowTest, GrabOfTheWindow) {
    CFakeNetworkCfgCore core;
    core.stored = {2, "127.0.0.1:8888", "squid", "s3cret"};
    IMNetworkCfgWindowController w(&core);
    w.window()->show();
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(TALVEX_BUILD_DIR) + "/shots/network";
    QDir().mkpath(dir);
    EXPECT_TRUE(w.window()->grab().save(dir + "/network_settings.png"));
    w.window()->close();
}

}  // namespace
