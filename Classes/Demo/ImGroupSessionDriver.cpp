/*
 * Plays a scripted group chat session against the running application: it signs in through the
 * real widgets, finds a group by name, sends lines, waits for expected texts and greyed members,
 * and can dissolve the group. A 50 ms timer runs one pass of a state machine per tick; a state
 * whose condition is not met yet returns and is tried again on the next tick, so the event loop
 * keeps running in between. The group's handle, found once after sign-in, is the key to the later
 * look-ups, and the window is looked up afresh each time because it can appear late or go away.
 * Success and failure both write the JSON report first and then end through finish().
 */
#include "Classes/Demo/ImGroupSessionDriver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <cstdio>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/ChatViews/ImReceivedView.h"
#include "Classes/ChatViews/ImSendRichEditView.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"
#include "Classes/GroupChatWindow/IMGroupMemberList.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"

namespace {
IMGroupChatController* Chats() { return IMGroupChatController::groupChatController(); }
IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }
}  // namespace

ImGroupSessionDriver::ImGroupSessionDriver(TGroupSessionScript script, TalvexAppDelegate& delegate,
                                           std::function<void()> quit)
    : m_script(std::move(script)), m_delegate(delegate), m_quit(std::move(quit)) {
    // Started once, so limitMs covers the whole run from construction, not each step.
    m_clock.start();
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
}

void ImGroupSessionDriver::say(const QString& line) {
    std::printf("[%s] %s\n", qPrintable(m_script.account), qPrintable(line));
    // Flushed per line, since stdout is block-buffered when piped and a killed run would lose its
    // last lines.
    std::fflush(stdout);
}

// Ends the run with diagnostics. The error is stored first because writeReport() copies it, and
// finish() comes last because it calls the quit callback.
void ImGroupSessionDriver::fail(const QString& why) {
    m_error = why;
    say("gave up: " + why);
    for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts())
        say("open alert: " + a->contentTextField()->text());
    CLoginController* machine = CLoginController::GetInstance();
    QStringList groups;
    for (int i = 0; i < Groups()->getGroupCount(); ++i)
        if (const IMGroupNodeObject* node = Groups()->getGroupNodeObjectWithIndex(i))
            if (const IMPGroupInfo* g = Groups()->getGroupInfoWithGroupHandle(node->handle()))
                groups << g->name().left(40);
    say(QString("login state %1, group list loaded %2, groups: %3")
            .arg(machine ? machine->GetCurrentState() : -1)
            .arg(Groups()->isLoadGroupSuccess())
            .arg(groups.join(", ")));
    if (IMGroupChatWindowController* w = window())
        say("the window shows: " + w->receivedView()->document()->toPlainText().left(2000));
    writeReport();
    finish();
}

void ImGroupSessionDriver::finish() {
    // Done is set and the timer stopped before quitting, so a tick that still arrives during
    // shutdown does nothing.
    m_step = Done;
    m_timer.stop();
    m_quit();
}

void ImGroupSessionDriver::tick() {
    if (m_step == Done) return;
    // Checked before the step, so a run past its limit fails even if the awaited condition has
    // just come true.
    if (m_clock.elapsed() > m_script.limitMs) {
        fail(QString("stuck at step %1 after %2 ms").arg(m_step).arg(m_script.limitMs));
        return;
    }
    // A message that made the window: was it counted, and was the window hidden?
    if (m_group && !m_madeHidden && window() && !window()->isVisible() && !m_script.open) {
        // Latched, so the entry is read only on the first tick that finds the hidden window. This
        // has to precede step(), whose Send state may show the window in the same tick.
        m_madeHidden = true;
        const auto* center =
            msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
        const auto* e = center->entry(m_group);
        m_counted = e && e->messageSource == 1 && e->messageCount >= 1;
        say(QString("a message made the window hidden; counted: %1").arg(m_counted));
    }
    step();
}

// Null until WaitGroup has found the group, so callers in earlier states, fail() included, must
// expect no window.
IMGroupChatWindowController* ImGroupSessionDriver::window() const {
    return m_group ? Chats()->queryGroupChatWindowControllerWithGroupHandle(m_group) : nullptr;
}

// A substring search over the whole document; a hidden window counts too, and without a window the
// answer is false.
bool ImGroupSessionDriver::shows(const QString& text) const {
    const IMGroupChatWindowController* w = window();
    return w && w->receivedView()->document()->toPlainText().contains(text);
}

// Reads the cells from the delegate instead of the screen, so the drawer need not be open. Rows
// without a cell are left out.
QJsonArray ImGroupSessionDriver::memberRows() const {
    QJsonArray rows;
    const IMGroupChatWindowController* w = window();
    if (!w) return rows;
    const IMGroupMemberOutlineViewDataSource* model = w->memberDataSource();
    for (int r = 0; r < model->rowCount(); ++r) {
        const auto cell = w->memberDelegate()->cellFor(model->handleAt(r));
        if (!cell) continue;
        // Grey: no pixel of the portrait has a colour.
        const QImage portrait = cell->portraitImage.convertToFormat(QImage::Format_ARGB32);
        // A missing portrait is not grey; the first coloured pixel ends both loops.
        bool grey = !portrait.isNull();
        for (int y = 0; grey && y < portrait.height(); ++y)
            for (int x = 0; grey && x < portrait.width(); ++x) {
                const QRgb p = portrait.pixel(x, y);
                // Equal channels are grey: (120,120,120) passes, (120,121,120) does not. Fully
                // transparent pixels are passed over, as their colour is not seen.
                grey = qAlpha(p) == 0 || (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
            }
        rows.append(QJsonObject{
            {"name", cell->name}, {"badge", !cell->levelImage.isNull()}, {"grey", grey}});
    }
    return rows;
}

void ImGroupSessionDriver::grab(QWidget* w, const QString& name) {
    if (m_script.shots.isEmpty() || !w) return;
    QDir().mkpath(m_script.shots);
    const QString path = m_script.shots + "/" + name;
    say((w->grab().save(path) ? "saved " : "could not save ") + path);
}

void ImGroupSessionDriver::snapshot() {
    const IMGroupChatWindowController* w = window();
    // Without a window the previous m_shown is kept, which lets the report made after closing
    // still describe the window's last contents.
    if (!w) return;
    m_shown = QJsonObject{{"visible", w->isVisible()},
                          {"plain", w->receivedView()->document()->toPlainText()},
                          {"count", w->memberCountLabel()->text()},
                          {"name", w->nameLabel()->text()},
                          {"bulletin", w->bulletinLabel()->text()},
                          {"members", memberRows()}};
}

// Can run twice, after WaitOffline and again after WaitClosed; opening with WriteOnly truncates,
// so the later report replaces the earlier one.
void ImGroupSessionDriver::writeReport() {
    if (m_script.report.isEmpty()) return;
    snapshot();
    QJsonArray alerts;
    for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts())
        alerts.append(a->contentTextField()->text());
    // The window's keys may come from an older snapshot, or be absent if there never was one;
    // "window" tells whether it exists now.
    QJsonObject out = m_shown;
    out["group"] = m_script.group;
    out["window"] = window() != nullptr;
    out["made_hidden"] = m_madeHidden;
    out["counted"] = m_counted;
    out["closed_by_itself"] = m_closedByItself;
    out["alerts"] = alerts;
    out["error"] = m_error;
    QFile f(m_script.report);
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(out).toJson());
}

// Handles the current state once. True means it acted or moved on, false that it will be retried;
// tick() ignores the result.
bool ImGroupSessionDriver::step() {
    switch (m_step) {
        case WaitLogin: {
            IMLoginWindowController* login = m_delegate.loginWindowController();
            if (!m_delegate.isInitSuccess() || !login || !login->window()->isVisible())
                return false;
            // keyClicks adds to what the field holds, so an account already filled in would be
            // mixed with the typed one.
            login->accountTextField()->clear();
            QTest::keyClicks(login->accountTextField(), m_script.account);
            QTest::keyClicks(login->passwordTextField(), m_script.password);
            QTest::mouseClick(login->loginButton(), Qt::LeftButton);
            say("signing in");
            m_step = WaitGroup;
            return true;
        }
        case WaitGroup: {
            CLoginController* machine = CLoginController::GetInstance();
            if (!machine || machine->GetCurrentState() != 4 || !Groups()->isLoadGroupSuccess())
                return false;
            for (int i = 0; i < Groups()->getGroupCount(); ++i) {
                const IMGroupNodeObject* node = Groups()->getGroupNodeObjectWithIndex(i);
                const IMPGroupInfo* g =
                    node ? Groups()->getGroupInfoWithGroupHandle(node->handle()) : nullptr;
                // The search does not stop at a match, so of several groups with the same name the
                // last one is used.
                if (g && g->name() == m_script.group) m_group = g->handle();
            }
            // A loaded list without the group is not an error yet: it is searched again each tick
            // until the time limit.
            if (!m_group) return false;
            say("signed in; the group " + m_script.group + " is loaded");
            // What the group tab's double click does.
            if (m_script.open) Chats()->showGroupChatWindowWithGroupHandle(m_group);
            // Without open, the window and online waits are skipped: WaitAfter then holds until a
            // message has made the window and the texts are in it, or passes at once if no texts
            // are listed.
            m_step = m_script.open ? WaitWindow : WaitAfter;
            return true;
        }
        case WaitWindow: {
            IMGroupChatWindowController* w = window();
            // The window can be visible before its members arrive, so at least one row is
            // required.
            if (!w || !w->isVisible() || w->memberDataSource()->rowCount() == 0) return false;
            w->memberDrawer()->setAnimated(false);
            say("the window is open with " + w->memberCountLabel()->text());
            m_step = WaitOnline;
            return true;
        }
        case WaitOnline:
            // A minimum, not an exact match: with online at 2, a count of 3 passes.
            if (Groups()->getGroupMemberOnlineCountWithGroupHandle(m_group) < m_script.online)
                return false;
            m_step = WaitAfter;
            return true;
        case WaitAfter:
            for (const QString& t : m_script.after)
                if (!shows(t)) return false;
            m_step = Send;
            return true;
        case Send: {
            // One line goes out per tick. With two lines, m_sent 0 and 1 each send, and the third
            // tick finds 2 >= 2 and moves on.
            if (m_sent >= m_script.send.size()) {
                m_step = WaitExpected;
                return true;
            }
            IMGroupChatWindowController* w = window();
            // Showing the window and typing happen on different ticks; m_sent is unchanged, so no
            // line is skipped.
            if (!w) {
                Chats()->showGroupChatWindowWithGroupHandle(m_group);
                return false;
            }
            if (!w->isVisible()) {
                // Opened from the message center's entry, as the user would.
                msgcenter::IMMessageCenterWindowController::messageCenterWindowController()
                    ->showChatWindowWithBuddyID(m_group);
                if (!w->isVisible()) Chats()->showGroupChatWindowWithGroupHandle(m_group);
                return false;
            }
            // Repeated here because a run without open never passes through WaitWindow.
            w->memberDrawer()->setAnimated(false);
            w->inputView()->setFocus();
            QTest::keyClicks(w->inputView(), m_script.send[m_sent]);
            // The button is found by its object name, which must stay in step with the window's.
            QTest::mouseClick(w->window()->findChild<QPushButton*>("sendButton"), Qt::LeftButton);
            say("sent: " + m_script.send[m_sent]);
            ++m_sent;
            return true;
        }
        case WaitExpected:
            for (const QString& t : m_script.expect)
                if (!shows(t)) return false;
            say("the expected lines are in");
            m_step = WaitOffline;
            return true;
        case WaitOffline: {
            // Every listed name needs a grey row in the same tick; a member missing from the list
            // keeps the wait going.
            const QJsonArray rows = memberRows();
            for (const QString& name : m_script.offline) {
                bool grey = false;
                for (const QJsonValue& r : rows)
                    grey = grey || (r["name"].toString() == name && r["grey"].toBool());
                if (!grey) return false;
            }
            if (IMGroupChatWindowController* w = window()) {
                // Opened before the grab so that the picture includes the members; with animation
                // off it need not wait for a slide.
                w->memberDrawer()->open();
                grab(w->window(), "group_chat.png");
            }
            writeReport();
            // Dissolve wins when both flags are set, and leads to WaitClosed anyway. waitClosed
            // alone waits for a closing this driver does not start.
            m_step = m_script.dissolve ? Dissolve : m_script.waitClosed ? WaitClosed : Done;
            // Setting Done alone would leave the program running, since only finish() calls the
            // quit callback.
            if (m_step == Done) finish();
            return true;
        }
        case Dissolve:
            // A refused request leaves the state as it is, so it is made again on the next tick.
            if (!Groups()->deleteGroupWithGroupHandle(m_group)) return false;
            say("dissolving the group");
            m_step = WaitClosed;
            return true;
        case WaitClosed:
            // Both the window and the group's info must be gone. Until then each tick refreshes
            // the snapshot, so the final report holds the last state seen before closing.
            if (window() || Groups()->getGroupInfoWithGroupHandle(m_group)) {
                snapshot();
                return false;
            }
            m_closedByItself = true;
            say("the group's window has closed");
            writeReport();
            finish();
            return true;
        case Done:
            return false;
    }
    return false;
}
