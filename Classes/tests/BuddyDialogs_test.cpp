// The name, delete and settings dialogs on their own: what each sends, what it refuses with
// which text, that a modal run ends however the dialog goes, and what the settings window
// reads and saves.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <functional>

#include "Classes/AlertWindow/IMBuddyDialogs.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/Model/IMBuddyOperations.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPropertyList.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

namespace {

using windowtest::U;

// Takes the place of the model behind the dialogs and writes each request it records as a line of
// text. Tests compare the whole list, so a surplus call fails as surely as a missing one. The
// first four overrides record nothing, so a dialog calling them would go unnoticed.
class COps : public IBuddyOperations {
public:
    void moveBuddyFromGroup(std::optional<int>, std::optional<int>, int) override {}
    void copyBuddyToGroup(std::optional<int>, int) override {}
    void deleteBuddyFromGroup(std::optional<int>, int) override {}
    void setBuddyBlackList(int) override {}
    void deleteBuddy(int buddy, bool me) override {
        calls << QString("delete %1 %2").arg(buddy).arg(me);
    }
    bool addNewGroup(const QString& name) override {
        calls << "add group " + name;
        return accept;
    }
    bool renameGroup(int group, const QString& name) override {
        // The name is appended after arg has run, so a percent sign typed in a name is not taken
        // for a place marker.
        calls << QString("rename %1 ").arg(group) + name;
        return accept;
    }
    void deleteGroup(int group) override { calls << QString("delete group %1").arg(group); }
    void addShowName(const QString& name, int buddy) override {
        calls << QString("show name %1 ").arg(buddy) + name;
    }
    // The answer given to adding and renaming a group; false plays a model that refuses. Each test
    // gets a new fixture, so it starts out true again.
    bool accept = true;
    QStringList calls;
};

// Runs the dialog modally and, once its run has begun, the step; ends the run afterwards with
// the cancel button when the step left it open. Answers whether the step left it open.
bool RunModalWith(QDialog* dialog, const std::function<void()>& run, QPushButton* cancel,
                  const std::function<void()>& step) {
    bool started = false, leftOpen = false;
    // run blocks in the dialog's own event loop, so the step has to be called from inside that
    // loop. A timer with interval 0 fires as soon as the loop has nothing else to do.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (started || !dialog->isVisible()) return;
        // Set before the step, because the step may open an alert with a loop of its own, and a
        // tick arriving there must not run the step again.
        started = true;
        step();
        leftOpen = dialog->isVisible();
        // Without this a dialog that refused its input would stay up and run would not return.
        if (leftOpen) cancel->click();
    });
    poll.start();
    run();
    // Catches a run that returned without the dialog ever being seen, in which case the step's
    // checks were skipped.
    EXPECT_TRUE(started);
    EXPECT_FALSE(dialog->isVisible());
    return leftOpen;
}

class BuddyDialogsTest : public ::testing::Test {
protected:
    // The dialogs and readers are singletons that outlive the test, so they are pointed at this
    // fixture's members. The table is filled before updateContactData so that the reader finds
    // group 1 and buddy 11 in it.
    void SetUp() override {
        m_source.groups = {{1, U("同学")}};
        m_source.contacts = {{11, shelltest::TableBuddy(11, "王小明", {1})}};
        m_source.contacts[11].mobileNum = "13800000011";
        IMContactReader::getContactReader()->setContactSource(&m_source);
        IMContactReader::getContactReader()->updateContactData();
        name()->setBuddyOperations(&m_ops);
        IMDeleteWindowController::getDeleteWindowController()->setBuddyOperations(&m_ops);
    }
    // Undoes each link made by SetUp or by a test. The operations, the contact table and the
    // delegates die with the test, and a singleton still holding one would point at a destroyed
    // object.
    void TearDown() override {
        name()->setBuddyOperations(nullptr);
        IMDeleteWindowController::getDeleteWindowController()->setBuddyOperations(nullptr);
        IMDeleteWindowController::getDeleteWindowController()->setDelegate(nullptr);
        IMContactReader::getContactReader()->clearContactData();
        IMContactReader::getContactReader()->setContactSource(nullptr);
        IMAlertController::alertController()->stopAllAlerts();
    }
    static IMInputNameWindowController* name() {
        return IMInputNameWindowController::getInputNameWindowController();
    }
    shelltest::CTableSource m_source;
    COps m_ops;
};

TEST_F(BuddyDialogsTest, NameDialogRefusesOrSendsByItsType) {
    // Type 1 adds a group, 2 renames one and 3 sets a buddy's local name. Surrounding spaces are
    // removed before any check, so three spaces count as no name, and the old group name with a
    // leading space counts as unchanged. An unchanged name is refused with an alert for a group,
    // but for a buddy it simply closes the dialog with nothing sent. Clearing a buddy's existing
    // name is a real change and is sent.
    const struct {
        int type;
        const char* oldName;  // null: no old name
        int id;
        const char* typed;
        const char* alert;  // null: none
        const char* call;   // null: nothing sent
        bool closes;
    } cases[] = {
        {1, nullptr, 0, "", "请输入分组名称。", nullptr, false},
        {1, nullptr, 0, "   ", "请输入分组名称。", nullptr, false},
        {1, nullptr, 0, "黑名单", "该分组已经存在。", nullptr, false},
        {1, nullptr, 0, "朋友", nullptr, "add group 朋友", true},
        {1, nullptr, 0, "  朋友 ", nullptr, "add group 朋友", true},
        {2, "同学", 1, "未分组", "不能修改为和系统默认组名称相同的组。", nullptr, false},
        {2, "同学", 1, " 同学", "与当前名称相同，请重新输入。", nullptr, false},
        {2, "同学", 1, "老同学", nullptr, "rename 1 老同学", true},
        {3, "王小明", 11, "王小明", nullptr, nullptr, true},
        {3, nullptr, 11, "", nullptr, nullptr, true},
        {3, "王小明", 11, "陌生人", nullptr, "show name 11 陌生人", true},
        {3, "王小明", 11, "", nullptr, "show name 11 ", true},
    };
    const char* const titles[] = {"添加分组", "重命名分组", "添加备注名称"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The rows share one recorder, so the previous row's request has to go before this one is
        // compared.
        m_ops.calls.clear();
        IMInputNameWindowController* d = name();
        d->setOldName(c.oldName ? U(c.oldName) : QString());
        d->setContactID(c.id);
        d->setWindowType(c.type);
        EXPECT_EQ(d->window()->windowTitle(), U(titles[c.type - 1]));
        // Once the type is set, the field must already show the old name, or be blank when there
        // is none.
        EXPECT_EQ(d->inputTextField()->text(), c.oldName ? U(c.oldName) : QString());
        // Must be in place before the click, because the alert comes up inside it and has to be
        // answered for the click to return. A new one for each row keeps the texts of earlier rows
        // out of contents.
        windowtest::CAlertAnswerer answer;
        const bool open = RunModalWith(
            d->window(), [d] { d->runModal(); }, d->cancelButton(),
            [&] {
                d->inputTextField()->setText(U(c.typed));
                d->confirmButton()->click();
            });
        EXPECT_EQ(answer.contents(), c.alert ? QStringList{U(c.alert)} : QStringList{});
        EXPECT_EQ(m_ops.calls, c.call ? QStringList{U(c.call)} : QStringList{});
        // Still open after the click means the input was refused; the helper then presses cancel,
        // so the resets below are checked for both ways of closing.
        EXPECT_EQ(open, !c.closes);
        // Closing resets the dialog for its next use.
        EXPECT_EQ(d->windowType(), 0);
        // With the type and the id both gone, the next caller has to set them again before running
        // the dialog.
        EXPECT_EQ(d->contactID(), IMInputNameWindowController::kNone);
    }
}

TEST_F(BuddyDialogsTest, NameDialogStaysOpenWhenTheModelRefusesAndLimitsTheLength) {
    IMInputNameWindowController* d = name();
    // The name itself is acceptable, so it reaches the model, and it is the model's answer that
    // keeps the dialog open for another try.
    m_ops.accept = false;
    d->setOldName(QString());
    d->setContactID(std::nullopt);
    d->setWindowType(1);
    const bool open = RunModalWith(
        d->window(), [d] { d->runModal(); }, d->cancelButton(),
        [&] {
            d->inputTextField()->setText(U("同学"));
            d->confirmButton()->click();
        });
    EXPECT_TRUE(open);
    EXPECT_EQ(m_ops.calls, QStringList{U("add group 同学")});
    // 64 bytes of GB 18030 for a group (32 Chinese characters), 20 for a local name.
    const struct {
        int type;
        int kept;
    } limits[] = {{1, 32}, {2, 32}, {3, 10}};
    for (const auto& l : limits) {
        // Empties the field first, so that the length counted below comes only from what is typed.
        d->setOldName(QString());
        d->setWindowType(l.type);
        d->inputTextField()->setFocus();
        // U+4E2D takes two bytes in GB 18030, so 40 of them are 80 bytes, over either limit: 64 /
        // 2 keeps 32 and 20 / 2 keeps 10.
        windowtest::Type(d->inputTextField(), QString(40, QChar(0x4E2D)));
        EXPECT_EQ(d->inputTextField()->text().size(), l.kept) << l.type;
    }
}

// Records what the delete dialog reports when it is done. A missing id is written as -1, so "-1
// 11" reads as no group and buddy 11.
class CDelegate : public IMDeleteWindowProtocol {
public:
    void deleteWindowDidFinishedWithDeleteGroupID(std::optional<int> group,
                                                  std::optional<int> buddy) override {
        calls << QString("%1 %2").arg(group.value_or(-1)).arg(buddy.value_or(-1));
    }
    QStringList calls;
};

TEST_F(BuddyDialogsTest, DeleteDialogAsksForAGroupOrABuddyAndEndsHoweverClosed) {
    IMDeleteWindowController* d = IMDeleteWindowController::getDeleteWindowController();
    CDelegate delegate;
    d->setDelegate(&delegate);
    // The meaning of the second argument follows the first: with type 2 it is a buddy, with type 1
    // a group.
    d->setDeleteWindowType(2, 11);
    QDialog* w = d->window();
    EXPECT_EQ(w->windowTitle(), U("删除好友"));
    EXPECT_EQ(w->height(), 210);
    EXPECT_EQ(d->buddyNameTextField()->text(), U("王小明"));
    EXPECT_EQ(d->buddyMobileNumTextField()->text(), "13800000011");
    // The window has not been shown yet, and isVisible would be false for any of its children, so
    // the check asks whether this field was hidden on purpose.
    EXPECT_TRUE(d->deleteGroupTagTextField()->isHidden());
    RunModalWith(
        w, [d] { d->runModal(); }, d->cancelButton(),
        [&] {
            // The ticked box is the second value in the request, so the recorder writes "delete 11
            // 1".
            d->deleteMeButton()->setChecked(true);
            d->confirmButton()->click();
        });
    EXPECT_EQ(m_ops.calls, QStringList{"delete 11 1"});
    EXPECT_EQ(delegate.calls, QStringList{"-1 11"});

    // The group question: the check box is switched off again and hidden.
    m_ops.calls.clear();
    // Reuses the controller whose box was ticked in the run before. A tick left over would carry
    // an earlier choice into a question that does not even show the box.
    d->setDeleteWindowType(1, 1);
    EXPECT_EQ(w->windowTitle(), U("提示"));
    EXPECT_EQ(w->height(), 122);
    EXPECT_FALSE(d->deleteMeButton()->isChecked());
    EXPECT_TRUE(d->deleteMeButton()->isHidden());
    RunModalWith(
        w, [d] { d->runModal(); }, d->cancelButton(), [&] { d->confirmButton()->click(); });
    EXPECT_EQ(m_ops.calls, QStringList{"delete group 1"});

    // Cancel, the title bar's close and closeAll send nothing and end the run.
    m_ops.calls.clear();
    // In these three runs the step closes the dialog itself, so the helper does not press cancel.
    // Each run has to end by that one action, or the test would hang here.
    RunModalWith(
        w, [d] { d->runModal(); }, d->cancelButton(), [&] { d->cancelButton()->click(); });
    RunModalWith(
        w, [d] { d->runModal(); }, d->cancelButton(), [&] { w->close(); });
    // Takes the dialog down from within its own event loop, so runModal has to unwind normally
    // after its window has been closed beneath it.
    RunModalWith(
        w, [d] { d->runModal(); }, d->cancelButton(), [&] { IMBuddyDialogs::closeAll(); });
    EXPECT_TRUE(m_ops.calls.isEmpty());
    // closeAll drops the delegate before the dialog goes.
    EXPECT_EQ(d->delegate(), nullptr);
}

TEST_F(BuddyDialogsTest, CloseAllEndsTheNameDialogWithAnAlertOverIt) {
    IMInputNameWindowController* d = name();
    d->setOldName(QString());
    d->setContactID(std::nullopt);
    d->setWindowType(1);
    // The confirm click does not return while the alert is up, so code after it cannot close
    // anything. This timer fires inside the alert's loop instead.
    QTimer takeDown;
    takeDown.setInterval(0);
    QObject::connect(&takeDown, &QTimer::timeout, [&] {
        if (IMAlertController::alertController()->openAlerts().empty()) return;
        // Stopped first, so that events handled during the teardown cannot start a second one.
        takeDown.stop();
        // What the application delegate does at sign-out and quit.
        IMAlertController::alertController()->stopAllAlerts();
        IMBuddyDialogs::closeAll();
    });
    bool refused = false;
    RunModalWith(
        d->window(), [d] { d->runModal(); }, d->cancelButton(),
        [&] {
            takeDown.start();
            d->inputTextField()->setText(QString());
            d->confirmButton()->click();  // the empty name's alert, taken down from inside
            // Reached only if the click returned after both the alert and the dialog beneath it
            // were taken down, which is what the test is about.
            refused = true;
        });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(IMAlertController::alertController()->openAlerts().empty());
    EXPECT_TRUE(m_ops.calls.isEmpty());
}

// The settings window over a stored account, the user's settings file and a table of the
// service's privacy values.
class SettingWindowTest : public ::testing::Test {
protected:
    // The providers are in place before initializeConfigHandler runs, so the handler starts out
    // with this fixture's user. The lambdas read the members at each call, which lets a test
    // change the state or the permissions later on.
    void SetUp() override {
        IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
        user->mobileNum = "13800000001";
        user->talvexID = "916000001";
        user->loginStatus = 400;
        user->setLoginStateProvider([this] { return m_state; });
        TStoredAccount a;
        a.accountId = "13800000001";
        // Differs on purpose from the user's loginStatus of 400: the window is expected to show
        // the text for 600, which proves that it reads the stored account.
        a.presence = 600;
        a.rememberPassword = false;
        m_store.list = {a};
        IMAccountHandler::getAccountHandler()->setStore(&m_store);
        IMConfigHandler* config = IMConfigHandler::getConfigHandler();
        config->setUserIDProvider([] { return QString("100001"); });
        // Fills both values and answers true, or leaves them alone and answers false, as when the
        // service cannot be read.
        config->setPermissionReader([this](int* buddy, bool* refuse) {
            if (!m_readable) return false;
            *buddy = m_buddy;
            *refuse = m_refuse;
            return true;
        });
        // Besides recording the request, it keeps the values for the reader, so a window opened
        // again shows what was last sent.
        config->setPermissionWriter([this](int buddy, bool refuse) {
            m_sent << QString("%1 %2").arg(buddy).arg(refuse);
            m_buddy = buddy;
            m_refuse = refuse;
            return true;
        });
        config->initializeConfigHandler();
        IMNotificationCenter::defaultCenter().addObserver(
            this, "buddy error string",
            [this](const IMNotification& n) { m_errors << n.object.toString(); });
    }
    void TearDown() override {
        // Comes first because closing the settings window saves, and that needs the store and the
        // permission writer still attached. Only then are the links to this fixture cut.
        IMBuddyDialogs::closeAll();
        IMNotificationCenter::defaultCenter().removeObserver(this);
        IMConfigHandler* config = IMConfigHandler::getConfigHandler();
        config->setPermissionReader(nullptr);
        config->setPermissionWriter(nullptr);
        config->setUserIDProvider(nullptr);
        IMAccountHandler::getAccountHandler()->setStore(nullptr);
        IMAccountHandler::getAccountHandler()->disposeAccountHandler();
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
    }
    // updateWindow loads the current values before the window appears. The controller is shared,
    // so without it a second opening could show the choices of the first.
    IMSettingWindowController* open() {
        IMSettingWindowController* s = IMSettingWindowController::getSettingWindowController();
        s->updateWindow();
        s->window()->show();
        return s;
    }
    // The folder is named after the id from the provider set in SetUp. The id is appended
    // directly, so cacheFolder has to end with a separator.
    QString ringFile() const { return TalvexPaths::cacheFolder() + "100001/config.plist"; }

    shelltest::CTempHome m_home;
    windowtest::CTableAccountStore m_store;
    int m_state = 4;
    bool m_readable = true;
    // These starting values put the choice in row 1 and tick the strangers box, which is what the
    // first opening is checked for.
    int m_buddy = 2;
    bool m_refuse = true;
    QStringList m_sent, m_errors;
};

TEST_F(SettingWindowTest, RowsValuesAndPresenceTexts) {
    // Rows and stored values are in different orders: rows 0, 1 and 2 stand for 1, 2 and 0. Code
    // must convert between them and not use a row number as a value. An unknown value selects row
    // 1.
    const int values[] = {1, 2, 0};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(IMSettingWindowController::permissionForRow(row), values[row]);
        EXPECT_EQ(IMSettingWindowController::rowForPermission(values[row]), row);
    }
    EXPECT_EQ(IMSettingWindowController::rowForPermission(-1), 1);
    EXPECT_EQ(IMSettingWindowController::rowForPermission(7), 1);
    const struct {
        int presence;
        const char* text;
    } texts[] = {{0, "隐身"}, {100, "离开"}, {400, "在线"}, {600, "忙碌"}, {-2, "脱机"}, {5, ""}};
    for (const auto& t : texts)
        EXPECT_EQ(IMSettingWindowController::getUserLoginStatusDescription(t.presence), U(t.text));
}

TEST_F(SettingWindowTest, ChoicesAreReadShownAndSavedWhenTheWindowCloses) {
    IMSettingWindowController* s = open();
    EXPECT_EQ(s->window()->windowTitle(), U("基本"));
    EXPECT_EQ(s->loginStatusTextField()->text(), U("忙碌"));
    EXPECT_FALSE(s->autoLoginButton()->isChecked());
    EXPECT_EQ(s->buddyRequestButton()->checkedId(), 1);  // value 2
    // The tick means refusing strangers, so it follows the refuse flag directly.
    EXPECT_TRUE(s->contactStrangerButton()->isChecked());
    s->privacyToolbarItem()->click();
    EXPECT_EQ(s->window()->windowTitle(), U("隐私"));
    EXPECT_EQ(s->tabView()->currentIndex(), 1);

    // Only the sound changes: the settings file is written, no permission is sent.
    const bool ringBefore = IMConfigHandler::getConfigHandler()->ringOnReceivingMessage();
    // The box works in reverse: ticked means no sound. Passing the old setting therefore always
    // flips it: if sound was on, the box is ticked and "ring" is written as false.
    s->ringButton()->setChecked(ringBefore);
    // Choices are saved on closing, not as they are clicked, so the checks come after this.
    s->window()->close();
    EXPECT_TRUE(m_sent.isEmpty());
    EXPECT_EQ(IMPropertyList::Read(ringFile()).toMap().value("ring").toBool(), !ringBefore);
    EXPECT_TRUE(m_store.saves.empty());

    // The first row and strangers allowed go out together; automatic sign-in is stored with
    // the password remembered.
    s = open();
    s->buddyRequestButton()->button(0)->setChecked(true);
    s->contactStrangerButton()->setChecked(false);
    s->autoLoginButton()->setChecked(true);
    s->window()->close();
    // Row 0 stands for 1 and the cleared strangers box for 0. One entry for two changes shows that
    // both travel in a single request.
    EXPECT_EQ(m_sent, QStringList{"1 0"});
    // Has to stop the test when it fails, as the next line reads the first element.
    ASSERT_EQ(m_store.saves.size(), 1u);
    EXPECT_EQ(m_store.saves[0], std::make_pair(true, true));
    // Read back: the window shows what the service now holds.
    s = open();
    EXPECT_EQ(s->buddyRequestButton()->checkedId(), 0);
    EXPECT_FALSE(s->contactStrangerButton()->isChecked());
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join("|").toStdString();
}

TEST_F(SettingWindowTest, UnreadPrivacyIsNeitherShownNorSentAndSignedOutShowsTheBasicPage) {
    m_readable = false;
    IMSettingWindowController* s = open();
    EXPECT_EQ(m_errors, QStringList{U("获得个人权限信息失败。")});
    EXPECT_FALSE(s->privacyToolbarItem()->isEnabled());
    // A choice made while the service's values are unknown must not be sent, or it would overwrite
    // settings that the user never saw.
    s->buddyRequestButton()->button(2)->setChecked(true);
    s->window()->close();
    EXPECT_TRUE(m_sent.isEmpty());

    // Signing out while the privacy page shows: back to the basic page, privacy disabled.
    m_readable = true;
    s = open();
    s->privacyToolbarItem()->click();
    // Without being on the second page first, the later check for the basic page would prove
    // nothing.
    ASSERT_EQ(s->tabView()->currentIndex(), 1);
    // Both the status and the provider's state change before the notification is posted, because
    // the window looks them up while handling it.
    IMUserInfoReader::getUserInfoReader()->loginStatus = -2;
    m_state = 7;
    IMNotificationCenter::defaultCenter().postNotification("user login status changed");
    EXPECT_FALSE(s->privacyToolbarItem()->isEnabled());
    EXPECT_EQ(s->tabView()->currentIndex(), 0);
    EXPECT_EQ(s->window()->windowTitle(), U("基本"));
    // closeAll takes it down, saving as any close does.
    IMBuddyDialogs::closeAll();
    // The settings window is not modal, so closeAll has to close it directly; there is no run to
    // end.
    EXPECT_FALSE(s->window()->isVisible());
}

// The three dialogs as the user sees them, to PNG files in the build tree.
TEST_F(SettingWindowTest, DialogsAreGrabbedToPictures) {
    const QString dir = QString(TALVEX_BUILD_DIR) + "/dialog_shots";
    // Creates missing parents and also succeeds when the folder is already there, so the test can
    // be repeated in the same build tree.
    QDir().mkpath(dir);
    IMSettingWindowController* s = open();
    s->privacyToolbarItem()->click();
    IMInputNameWindowController* name = IMInputNameWindowController::getInputNameWindowController();
    name->setOldName(U("同学"));
    name->setWindowType(2);
    IMDeleteWindowController* del = IMDeleteWindowController::getDeleteWindowController();
    del->setDeleteWindowType(2, std::nullopt);
    // The braces form an initializer list, which needs one element type, so window() must return
    // the same pointer type for all three controllers.
    for (auto [w, file] : {std::pair{s->window(), "setting_window.png"},
                           std::pair{name->window(), "input_name_window.png"},
                           std::pair{del->window(), "delete_window.png"}}) {
        w->show();
        // Lets pending layout and paint events run, so that the picture shows the finished window.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir + "/" + file)) << file;
        // The name and delete dialogs are shared with other tests and are hidden again here, while
        // the settings window is left for closeAll in TearDown.
        if (w != s->window()) w->hide();
    }
}

}  // namespace
