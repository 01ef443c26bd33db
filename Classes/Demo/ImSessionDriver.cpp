/*
 * Plays a chat script on the program's own windows by sending mouse and key events to their
 * widgets, driven by one 50 ms timer. Each tick() checks the time limit and calls step(), which
 * either finds its condition unmet and leaves m_step for the next tick, or acts and moves on. A
 * buddy request goes from sign-in to buddyStep(); other scripts open the chat when they have
 * something to send, wait for the expected text and go on to transferStep() when files are
 * involved. Windows and contacts are looked up afresh on each tick, because they come and go
 * between ticks. Both fail() and finish() end in Done, which stops the timer and calls m_quit.
 */
#include "Classes/Demo/ImSessionDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <cstdio>

#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"

// The delegate is kept by reference, so it must outlive the driver. Nothing is clicked here: the
// first step runs once the event loop delivers the timer.
ImSessionDriver::ImSessionDriver(TSessionScript script, TalvexAppDelegate& delegate,
                                 std::function<void()> quit)
    : m_script(std::move(script)), m_delegate(delegate), m_quit(std::move(quit)) {
    // Started before the timer, since tick() reads it at once. The limit therefore covers the
    // whole session, sign-in included, and is not renewed for each step.
    m_clock.start();
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
}

// The account in front tells apart the output of two instances. The flush matters when stdout is a
// pipe: it is then buffered in blocks, and a process reading it would see the lines late.
void ImSessionDriver::say(const QString& line) {
    std::printf("[%s] %s\n", qPrintable(m_script.account), qPrintable(line));
    std::fflush(stdout);
}

// Sets m_error first, so failed() is already true when finish() calls m_quit. In between it prints
// and grabs what the windows and contacts hold at that moment, as this is gone after the quit.
void ImSessionDriver::fail(const QString& why) {
    m_error = why;
    say("gave up: " + why);
    for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts())
        say("open alert: " + a->contentTextField()->text());
    say(QString("chat windows: %1").arg(CConversationController::GetInstance()->windowCount()));
    // The last 400 characters are enough to show the newest messages without flooding the log.
    if (chatwnd::ImChatWindow* w = peerWindow())
        say("the conversation ends: " + w->receivedView()->toPlainText().right(400));
    // A contact that belongs to no group prints -99, since front() on an empty list is undefined.
    // Of several groups the first is printed.
    for (const IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
        say(QString("contact %1 \"%2\" relation %3 blocked %4 groups %5")
                .arg(b->handle)
                .arg(b->showName)
                .arg(b->relationStatus)
                .arg(b->blockedHandle)
                .arg(b->belongToGroups.empty() ? -99 : b->belongToGroups.front()));
    auto* add = IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController();
    // The window's fields are read just when it is loaded and on screen. The find result may be
    // null even then, and prints as "none".
    if (QDialog* w = add->loadedWindow(); w && w->isVisible()) {
        const IMBuddyInfo* found = IMContactReader::getContactReader()->findBuddyInfo();
        say(QString("add-buddy window: find type %1, account kind %2, name \"%3\", record %4")
                .arg(add->findType())
                .arg(add->idType())
                .arg(add->showNameTextField()->text())
                .arg(found ? QString("%1 valid=%2").arg(found->handle).arg(found->isValid())
                           : QString("none")));
        grab(w, "add_buddy_at_failure.png");
    }
    if (IMMainWindowController* main = m_delegate.mainWindowController())
        grab(main->window(), "main_at_failure.png");
    finish();
}

// Done is set before m_quit runs, so a tick that came during the quit would return at once and not
// act on windows being closed.
void ImSessionDriver::finish() {
    m_step = Done;
    m_timer.stop();
    m_quit();
}

void ImSessionDriver::tick() {
    if (m_step == Done) return;
    // The limit is looked at between steps and does not interrupt one. With limitMs 90000, the
    // first tick at 90001 ms or later gives up.
    if (m_clock.elapsed() > m_script.limitMs) {
        // Indexed by Step, so the texts must keep the enum's order: WaitChat is 3 and gives "the
        // chat window". Done has no entry because it returned above; a new step put before it
        // needs its own text at the same place.
        static const char* const kWaiting[] = {"the login window",           "the main window",
                                               "the peer in the buddy list", "the chat window",
                                               "the peer's message",         "the transfers",
                                               "the buddy request's step"};
        QString why = QString("no %1 after %2 ms").arg(kWaiting[m_step]).arg(m_script.limitMs);
        // transferStep() leaves in m_missing the conditions still unmet at its last full pass over
        // the rows.
        if (m_step == Files && !m_missing.isEmpty()) why += ": " + m_missing;
        fail(why);
        return;
    }
    // One step a tick at most, so every change is painted before the next acts on it.
    step();
}

// Finds the peer by its shown name, and the first match wins when two buddies share one. 0 means
// there is no such buddy yet, which callers take as a reason to wait.
int ImSessionDriver::peerHandle() const {
    for (IMBuddyInfo* b : IMContactReader::getContactReader()->getAllBuddy())
        if (b->showName == m_script.peer) return b->handle;
    return 0;
}

// Returns false, without a click, while there is no main window, peer, row or visible rectangle;
// OpenChat then tries again at the next tick. A buddy with several rows is clicked at the first
// one.
bool ImSessionDriver::doubleClickPeer() {
    IMMainWindowController* main = m_delegate.mainWindowController();
    const int handle = peerHandle();
    if (!main || handle == 0) return false;
    const auto rows = main->dataSource()->indexesForBuddy(handle);
    if (rows.empty()) return false;
    IMOutlineView* view = main->mainOutlineView();
    // A row under a collapsed parent has an empty rectangle, and scrolling moves the rectangles.
    // So the order is expand, scroll, then measure.
    view->expand(rows.front().parent());
    view->scrollTo(rows.front());
    const QRect at = view->visualRect(rows.front());
    if (at.isEmpty()) return false;
    view->setCurrentIndex(rows.front());
    // As the window system delivers a double click (QtTest's own leaves the view mid-press).
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    // With the click before and the release after, the view gets press, release, double click,
    // release. The event goes to the viewport because visualRect() is in the viewport's
    // coordinates.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at.center(),
                    view->viewport()->mapToGlobal(at.center()), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &dbl);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    return true;
}

// Gives nullptr when the peer is unknown, has no window or has one of another class. A window
// returned here may still be hidden, so callers that need it on screen check isVisible()
// themselves.
chatwnd::ImChatWindow* ImSessionDriver::peerWindow() const {
    const int handle = peerHandle();
    if (handle == 0) return nullptr;
    return dynamic_cast<chatwnd::ImChatWindow*>(
        CConversationController::GetInstance()->FindByContact(handle));
}

// Sets the style first and types afterwards, because a format chosen at the cursor applies to the
// text typed next. It serves both the script's opening message and its reply.
void ImSessionDriver::type(chatwnd::ImChatWindow* w, const QString& text) {
    QTextEdit* input = w->inputView();
    input->setFocus();
    if (m_script.bold) QTest::keyClick(input, Qt::Key_B, Qt::ControlModifier);
    if (m_script.italic) QTest::keyClick(input, Qt::Key_I, Qt::ControlModifier);
    if (m_script.color.isValid() || m_script.size > 0) {
        QTest::mouseClick(w->toolButton("m_fontBtn"), Qt::LeftButton);
        chatwnd::ImFontPanel* panel = w->fontPanel();
        if (m_script.size > 0) {
            QComboBox* sizes = panel->sizeBox();
            // findText() gives -1 for a size the box does not offer; the size then stays as it
            // was.
            const int at = sizes->findText(QString::number(m_script.size));
            if (at >= 0) sizes->setCurrentIndex(at);
        }
        if (m_script.color.isValid()) {
            // name() gives "#rrggbb" and mid(1) drops the "#", so pure red looks for the button
            // "color_ff0000". A colour without such a button is applied to the input directly.
            const QString swatch = "color_" + m_script.color.name().mid(1);
            if (QToolButton* b = panel->findChild<QToolButton*>(swatch))
                QTest::mouseClick(b, Qt::LeftButton);
            else
                w->inputView()->applyColor(m_script.color);
        }
        grab(panel, "font_panel.png");
        panel->hide();
        input->setFocus();
    }
    QTest::keyClicks(input, text);
    // Looked up by object name from the top-level window, since the button need not be a child of
    // w itself.
    QPushButton* send = w->window()->findChild<QPushButton*>("sendButton");
    if (send) QTest::mouseClick(send, Qt::LeftButton);
    say("sent: " + text);
}

void ImSessionDriver::grabMessageCenter() {
    // The pop-up of waiting senders as the tray click would show it (with two or more; one
    // sender opens at once), drawn without changing what waits.
    auto* center = msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
    auto* host = dynamic_cast<msgcenter::IMMessageCenterQtHost*>(center->host());
    // WaitExpected calls this at each tick on which the message still waits, so the flag keeps it
    // to one picture. A host of another class is skipped and leaves the flag unset.
    if (!host || m_grabbedMessageCenter) return;
    m_grabbedMessageCenter = true;
    host->popup()->setEntries(center->messageCollectionArray());
    grab(host->popup(), "messagecenter.png");
}

// With no folder in the script this does nothing, so callers grab without asking first. A null
// widget is ignored, a picture of the same name is overwritten, and a failed save is printed but
// does not end the session.
void ImSessionDriver::grab(QWidget* w, const QString& name) {
    if (m_script.shots.isEmpty() || !w) return;
    QDir().mkpath(m_script.shots);
    const QString path = m_script.shots + "/" + name;
    if (w->grab().save(path))
        say("saved " + path);
    else
        say("could not save " + path);
}

// Writes the peer's conversation as runs of equal format, so that a reader can check the styling
// as well as the text. A line with one bold word in its middle gives three runs: before, bold and
// after.
void ImSessionDriver::writeReport(chatwnd::ImChatWindow* w) {
    if (m_script.report.isEmpty()) return;
    QJsonArray runs;
    QTextDocument* doc = w->receivedView()->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // A fragment is a stretch of text with one format. An inline image is a fragment too,
            // with its file in "image"; "pixels" is -1 when the font size was set in points.
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            runs.append(
                QJsonObject{{"text", f.text()},
                            {"bold", c.font().bold()},
                            {"italic", c.font().italic()},
                            {"pixels", c.font().pixelSize()},
                            {"color", c.foreground().color().name()},
                            {"image", c.isImageFormat() ? c.toImageFormat().name() : QString()}});
        }
    QJsonObject out{{"peer", m_script.peer},
                    {"visible", w->isVisible()},
                    {"last_received", ApplicationUtility::fromWide(w->lastReceivedPlainText())},
                    {"plain", doc->toPlainText()},
                    {"runs", runs}};
    QFile f(m_script.report);
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(out).toJson());
}

// Does at most one stage. False means the condition is not met yet, true that something was done;
// tick() ignores the value, so what carries the session forward is m_step.
bool ImSessionDriver::step() {
    switch (m_step) {
        case WaitLogin: {
            IMLoginWindowController* login = m_delegate.loginWindowController();
            if (!m_delegate.isInitSuccess() || !login || !login->window()->isVisible())
                return false;
            // Key clicks insert at the cursor, so an account already in the field would be mixed
            // with the typed one.
            login->accountTextField()->clear();
            QTest::keyClicks(login->accountTextField(), m_script.account);
            QTest::keyClicks(login->passwordTextField(), m_script.password);
            // Grabbed before the click, while the filled form is still on screen.
            grab(login->window(), "login.png");
            QTest::mouseClick(login->loginButton(), Qt::LeftButton);
            say("signing in");
            m_step = WaitMain;
            return true;
        }
        case WaitMain: {
            CLoginController* machine = CLoginController::GetInstance();
            IMMainWindowController* main = m_delegate.mainWindowController();
            // In a buddy request the peer may not be a contact yet, so waiting for it in the list
            // could last until the time limit. Other scripts need the peer there first.
            const bool request = !m_script.addBuddy.isEmpty() || !m_script.answer.isEmpty();
            if (!machine || machine->GetCurrentState() != 4 || !main ||
                !main->window()->isVisible() || (!request && peerHandle() == 0))
                return false;
            // A script with addBuddy or answer goes to Buddy and ends there; its send, expect and
            // file entries are then not used.
            if (request) {
                say("signed in");
                m_step = Buddy;
                return true;
            }
            main->mainOutlineView()->expandAll();
            say("signed in; " + m_script.peer + " is in the buddy list");
            // The window is opened from here just to send something. A script with only expect and
            // reply goes straight to WaitExpected, where the peer's message brings the window; one
            // with only sendFiles opens it but types nothing.
            m_step = m_script.send.isEmpty() && m_script.sendFiles.isEmpty() &&
                             m_script.dropFiles.isEmpty()
                         ? WaitExpected
                         : OpenChat;
            return true;
        }
        case OpenChat: {
            // A message to a peer who is away waits on the service; the script wants an
            // answer, so it writes once the peer is online.
            const IMBuddyInfo* b =
                IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(peerHandle());
            // The double click comes last in the test, so it is not sent while the peer is
            // offline. If it finds no row, the step stays here and is tried again.
            if (!b || !b->isOnline() || !doubleClickPeer()) return false;
            m_step = WaitChat;
            return true;
        }
        case WaitChat: {
            chatwnd::ImChatWindow* w = peerWindow();
            if (!w || !w->isVisible()) return false;
            if (!m_script.send.isEmpty()) type(w, m_script.send);
            m_sent = true;
            m_step = WaitExpected;
            return true;
        }
        // With nothing to expect this goes straight on to the reply, the report and the pictures.
        // Otherwise it returns at each tick until the text is in and its window is visible.
        case WaitExpected: {
            chatwnd::ImChatWindow* w = peerWindow();
            if (!m_script.expect.isEmpty()) {
                if (!w) {
                    // The message waits for its window, which the user opens from the buddy
                    // list as the message center counts it.
                    if (CConversationController::GetInstance()->waitingCount(peerHandle()) > 0) {
                        say("message waiting from " + m_script.peer);
                        grabMessageCenter();
                        doubleClickPeer();
                    }
                    return false;
                }
                // Looks at the last received message alone, and a part of it is enough: "hello" is
                // found in "well, hello there". An earlier message with that text does not count
                // once a newer one has come.
                const QString got = ApplicationUtility::fromWide(w->lastReceivedPlainText());
                if (!got.contains(m_script.expect)) return false;
                if (!w->isVisible()) {
                    // The message center holds it in a hidden window: the user opens it
                    // from the buddy list.
                    say("message waiting from " + m_script.peer);
                    grabMessageCenter();
                    doubleClickPeer();
                    return false;
                }
                say("received from " + m_script.peer + ": " + got);
            }
            if (w && !m_script.reply.isEmpty()) type(w, m_script.reply);
            // The report and pictures come before finish(), as the windows may be gone after it.
            // They follow the reply, so the window has already been given it.
            if (w) {
                writeReport(w);
                grab(w->window(), "chat.png");
            }
            if (IMMainWindowController* main = m_delegate.mainWindowController())
                grab(main->window(), "main.png");
            // transferStep() later writes the report again under the same name, with the transfers
            // added.
            if (hasFiles()) {
                m_step = Files;
                return true;
            }
            say("done; quitting");
            finish();
            return true;
        }
        case Files:
            return transferStep();
        case Buddy:
            return buddyStep();
        case Done:
            return false;
    }
    return false;
}

// Decides whether the session goes on to Files. acceptInto, refuse or withdraw alone do not count:
// a receiver also has to name a number of finished rows or a notice to wait for.
bool ImSessionDriver::hasFiles() const {
    return m_script.files > 0 || !m_script.notices.isEmpty() || !m_script.sendFiles.isEmpty() ||
           !m_script.dropFiles.isEmpty();
}

void ImSessionDriver::offerFiles(chatwnd::ImChatWindow* w) {
    if (!m_script.sendFiles.isEmpty()) {
        // The open panel answers with the script's choice; the button runs the checks.
        const QStringList chosen = m_script.sendFiles;
        // The window's own chooser is kept and put back after the click. The click is delivered
        // before mouseClick() returns, so the script's answer serves this one press and later
        // presses ask the user again.
        auto panel = w->chooseFiles;
        w->chooseFiles = [chosen] { return chosen; };
        QTest::mouseClick(w->toolButton("m_fileBtn"), Qt::LeftButton);
        w->chooseFiles = panel;
        say("offered by the file button: " + chosen.join(", "));
    }
    // Each path is a drop of its own, carrying one URL. Enter, move and drop follow in the order
    // of a real drag, and the data can live on the stack because sendEvent() returns after
    // delivery.
    for (const QString& path : m_script.dropFiles) {
        QWidget* target = w->inputView()->viewport();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &drop);
        say("dropped on the input view: " + path);
    }
}

// The row's buttons are painted and not widgets, so the click goes to the place the cell computes
// for them. The cancel button serves to refuse an offer as well as to withdraw or cancel an own
// one. The row number holds for the current tick alone.
void ImSessionDriver::clickRow(chatwnd::ImChatWindow* w, int row, bool accept) {
    QListView* view = w->drawer()->tableView();
    const QModelIndex index = w->fileList()->index(row);
    view->scrollTo(index);
    const QRect r = view->visualRect(index);
    const QRect button = accept ? chatwnd::TransferFileInfoCell::acceptRect(r)
                                : chatwnd::TransferFileInfoCell::cancelRect(r);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
}

// First waits for the window, then offers the script's files once, then walks the rows at each
// tick. A pass that clicks returns at once; a pass without a click goes on to check whether
// everything awaited has come.
bool ImSessionDriver::transferStep() {
    chatwnd::ImChatWindow* w = peerWindow();
    if (!w) {
        // An offer from a contact without a window waits in the message center: opening it
        // makes the window with its drawer.
        auto* center = msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
        // Showing the window does not continue the step: the next tick finds it through
        // peerWindow().
        if (center->entry(peerHandle())) {
            say("file offer waiting from " + m_script.peer);
            center->showChatWindowWithBuddyID(peerHandle());
        }
        return false;
    }
    if (!m_offered) {
        // Set before the offers, so a tick that ran during them would not offer the files twice.
        m_offered = true;
        offerFiles(w);
        return true;
    }
    chatwnd::FileListTableDelegate* list = w->fileList();
    int finished = 0;
    for (int i = 0; i < list->TransferCount(); ++i) {
        const TTransferReport& r = list->record(i);
        const QString id = ApplicationUtility::fromWide(r.transferId);
        const QString name = ApplicationUtility::fromWide(r.fileName);
        if (r.status == 2) ++finished;
        // Keyed by transfer id and not by name, since two transfers may carry the same file name.
        if (!m_seen.contains(id)) {
            m_seen.insert(id);
            say(QString("row %1: %2").arg(r.endType == 0 ? "sending" : "offered", name));
        }
        if (r.status != 2 && r.currentRecv > 0) {
            // The same text usually holds for several ticks, so a state is added just when it
            // differs from the last: A, A, B is kept as A, B. The key is the file name, so
            // transfers with the same name share one list.
            QStringList& seen = m_progress[name];
            const QString state = chatwnd::TransferStateText(r);
            if (seen.isEmpty() || seen.back() != state) seen << state;
            // The drawer while a transfer runs, once it slid out whole.
            if (!m_grabbedProgress && w->drawer()->width() >= chatwnd::FileListDrawer::kWidth) {
                m_grabbedProgress = true;
                grab(w->window(), "chat_progress.png");
            }
        }
        // An accept that did not take (the row moved under the click) is tried again.
        if (m_handled.contains(id) && r.endType == 1 && !r.started && m_accepted.contains(id) &&
            m_clock.elapsed() - m_accepted[id] > 3000) {
            say("the accept of " + name + " did not take; again");
            // Without the id in m_handled the accept branch below clicks again, in this same pass
            // if the drawer is out, and stores a new time. An accept at 10000 ms is thus repeated
            // after 13000 ms. Refused rows have no entry in m_accepted and are not clicked again.
            m_handled.remove(id);
        }
        // Clicks wait for the drawer to have slid out whole: its rows move until then.
        if (m_handled.contains(id) || r.status == 2 || !w->isVisible() ||
            w->drawer()->width() < chatwnd::FileListDrawer::kWidth)
            continue;
        // An empty acceptInto leaves every offer alone, even one named in refuse, because refusing
        // is decided inside this branch. A name in leave also wins over refuse.
        if (r.endType == 1 && !r.started && !m_script.acceptInto.isEmpty() &&
            !m_script.leave.contains(name)) {
            m_handled.insert(id);
            if (m_script.refuse.contains(name)) {
                say("refusing " + name);
                clickRow(w, i, false);
            } else {
                say("accepting " + name + " into " + m_script.acceptInto);
                // Has to be in place before the click, so that the accept gets its folder from the
                // script and no dialog stops the session.
                w->drawer()->cell()->chooseFolder = [this] { return m_script.acceptInto; };
                clickRow(w, i, true);
                m_accepted[id] = m_clock.elapsed();
                say("accepted " + name);
            }
            return true;  // one click a tick: the list changes under it
        }
        // An own offer is withdrawn at once when withdrawAfter is empty, else when that text shows
        // anywhere in the conversation, so the script can let the peer react first.
        if (r.endType == 0 && m_script.withdraw.contains(name) &&
            (m_script.withdrawAfter.isEmpty() ||
             w->receivedView()->toPlainText().contains(m_script.withdrawAfter))) {
            m_handled.insert(id);
            say("withdrawing " + name);
            clickRow(w, i, false);
            return true;
        }
        // Here the signal is a file on disk: the cancel waits until cancelWhen exists, which lets
        // another process choose the moment. An empty path cancels at the first chance.
        if (r.endType == 0 && m_script.cancel.contains(name) &&
            (m_script.cancelWhen.isEmpty() || QFile::exists(m_script.cancelWhen))) {
            m_handled.insert(id);
            clickRow(w, i, false);
            say(QString("cancelled %1 at %2 of %3 bytes")
                    .arg(name)
                    .arg(r.currentRecv)
                    .arg(r.fileSize));
            return true;
        }
    }
    // What is still missing, so that a give-up says which condition never came.
    const QString text = w->receivedView()->toPlainText();
    QStringList missing;
    for (const QString& n : m_script.notices)
        if (!text.contains(n)) missing << "the notice \"" + n + "\"";
    // Rows in both directions count, and more than the script asks for is enough too. The list of
    // names and states goes into the text to show how far each row got.
    if (finished < m_script.files) {
        QStringList rows;
        for (int i = 0; i < list->TransferCount(); ++i)
            rows << ApplicationUtility::fromWide(list->record(i).fileName) + "=" +
                        chatwnd::TransferStateText(list->record(i));
        missing << QString("%1 of %2 finished rows (the list: %3)")
                       .arg(finished)
                       .arg(m_script.files)
                       .arg(rows.isEmpty() ? "empty" : rows.join(", "));
    }
    m_missing = missing.join("; ");
    if (!missing.isEmpty()) return false;
    say(QString("transfers done: %1 finished").arg(finished));
    QJsonArray rows;
    for (int i = 0; i < list->TransferCount(); ++i) {
        const TTransferReport& r = list->record(i);
        // The size becomes a double because of JSON numbers; that is exact up to 2^53 bytes.
        rows.append(QJsonObject{{"name", ApplicationUtility::fromWide(r.fileName)},
                                {"state", chatwnd::TransferStateText(r)},
                                {"saved", r.savePath},
                                {"size", static_cast<double>(r.fileSize)}});
    }
    writeReport(w);
    // writeReport() has just written the conversation, so the file is read back and extended,
    // which keeps its other keys the same as in a session without files.
    if (!m_script.report.isEmpty()) {
        QFile f(m_script.report);
        if (f.open(QIODevice::ReadOnly)) {
            QJsonObject out = QJsonDocument::fromJson(f.readAll()).object();
            // A QFile that is still open cannot be opened again, so it is closed before the write,
            // which then replaces the whole content.
            f.close();
            out["transfers"] = rows;
            QJsonObject progress;
            for (auto it = m_progress.cbegin(); it != m_progress.cend(); ++it)
                progress[it.key()] = QJsonArray::fromStringList(it.value());
            out["progress"] = progress;
            out["progress_reports"] = list->progressReports();
            if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(out).toJson());
        }
    }
    grab(w->window(), "chat_files.png");
    if (IMMainWindowController* main = m_delegate.mainWindowController())
        grab(main->window(), "main.png");
    say("done; quitting");
    finish();
    return true;
}

namespace {
// Limits the wait for a picture that may never come: after 15 s the step goes on without it, well
// before the default limit of 90 s.
constexpr qint64 kPortraitWaitMs = 15000;
bool Portrait(const IMBuddyInfo* b) { return b && !b->portraitImage.isNull(); }
}  // namespace

// The peer is a buddy with that relation (1 accepted, 2 refused), in the script's list when
// it was accepted.
bool ImSessionDriver::peerInList(int relation) const {
    // Also false while the peer is unknown, so it can be asked at each tick. A refusal is settled
    // by the relation alone; an accepted buddy must also be in a group with the script's list
    // name, and groups without data are passed over.
    IMContactReader* contacts = IMContactReader::getContactReader();
    const IMBuddyInfo* b = contacts->getBuddyInfoWithBuddyID(peerHandle());
    if (!b || b->relationStatus != relation) return false;
    if (relation != 1) return true;
    for (int g : b->belongToGroups)
        if (const IMGroupInfo* info = contacts->getGroupInfoWithGroupID(g))
            if (info->groupName == m_script.list) return true;
    return false;
}

// Adds to what earlier phases put into m_buddyReport, such as "found_name" or "title", and writes
// it all as one object. A key given again replaces the older value.
void ImSessionDriver::writeBuddyReport(const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) m_buddyReport[it.key()] = it.value();
    if (m_script.report.isEmpty()) return;
    QFile f(m_script.report);
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(m_buddyReport).toJson());
}

// Plays one of two roles, with m_buddyPhase counting for both. With addBuddy set it is the asker:
// phase 0 looks the account up, 1 sends the request, then 2 waits for the answer or 3 for an
// alert. That switch returns in every case, so the second one serves the answering side alone.
bool ImSessionDriver::buddyStep() {
    IMMainWindowController* main = m_delegate.mainWindowController();
    auto* add = IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController();
    auto* requests = IMAddBuddyVerifyController::getAddBuddyVerifyController();
    // Setting the index from code does not emit activated(), which a user's choice does, so it is
    // emitted by hand for whoever listens to it. False means no list has that name.
    auto pick = [this](QComboBox* lists) {
        const int place = lists->findText(m_script.list);
        if (place < 0) return false;
        lists->setCurrentIndex(place);
        Q_EMIT lists->activated(place);
        return true;
    };
    if (!m_script.addBuddy.isEmpty()) {
        switch (m_buddyPhase) {
            case 0:
                QTest::mouseClick(main->toolButtons()[0], Qt::LeftButton);
                add->accountTextField()->setFocus();
                QTest::keyClicks(add->accountTextField(), m_script.addBuddy);
                say("looking up " + m_script.addBuddy);
                m_buddyPhase = 1;
                // The portrait wait is counted from here, so the time the look-up takes is part of
                // the 15 s.
                m_phaseStart = m_clock.elapsed();
                return true;
            case 1:
                // The person's data has arrived: the name shows.
                if (add->findType() == 2 && !m_script.expectAlert.isEmpty()) {
                    // When an alert is expected the request goes out as soon as findType() is 2,
                    // without waiting for the name or portrait and with the window's entries left
                    // as they are.
                    QTest::mouseClick(add->confirmButton(), Qt::LeftButton);
                    say("request sent");
                    m_buddyPhase = 3;
                    return true;
                }
                if (add->findType() != 2 || add->showNameTextField()->text().isEmpty() ||
                    !add->portraitButton()->isEnabled())
                    return false;
                // The portrait comes on its own; the grab waits a while for it.
                if (!Portrait(IMContactReader::getContactReader()->findBuddyInfo()) &&
                    m_clock.elapsed() - m_phaseStart < kPortraitWaitMs)
                    return false;
                // Read before the next line replaces it with the local name. That name is the
                // script's peer, by which peerHandle() later finds the new contact.
                m_buddyReport["found_name"] = add->showNameTextField()->text();
                add->showNameTextField()->setText(m_script.peer);
                if (!pick(add->groupPopUpButton())) {
                    fail("no buddy list " + m_script.list);
                    return true;
                }
                add->descriptionPopUpButton()->setCurrentIndex(3);
                grab(add->window(), "add_buddy.png");
                QTest::mouseClick(add->confirmButton(), Qt::LeftButton);
                say("request sent");
                m_buddyPhase = 2;
                return true;
            case 3:
                // The alert must be visible and its text equal to the script's, not just contain
                // it. Other alerts are left open and the wait goes on.
                for (IMAlertWindowController* a :
                     IMAlertController::alertController()->openAlerts())
                    if (a->window()->isVisible() &&
                        a->contentTextField()->text() == m_script.expectAlert) {
                        say("alert: " + m_script.expectAlert);
                        grab(a->window(), "alert.png");
                        writeBuddyReport({{"alert", m_script.expectAlert}});
                        // The return follows directly, because the click may change the list of
                        // open alerts this loop is walking.
                        a->confirmButton()->click();
                        finish();
                        return true;
                    }
                return false;
            default:
                // Phase 2 needs both: the add-buddy window has closed, and the peer's relation is
                // 2 for an expected refusal or 1 in the script's list for an acceptance.
                if (add->window()->isVisible() || !peerInList(m_script.expectRefused ? 2 : 1))
                    return false;
                say(m_script.expectRefused ? "refused by " + m_script.peer
                                           : m_script.peer + " accepted, in " + m_script.list);
                main->mainOutlineView()->expandAll();
                grab(main->window(), "main.png");
                writeBuddyReport({{"peer_in_list", true}});
                finish();
                return true;
        }
    }
    switch (m_buddyPhase) {
        case 0: {
            // Waits for exactly one request window; with two or more it would not be clear which
            // to answer.
            if (requests->windowCount() != 1) return false;
            IMAddBuddyVerifyWindowController* w = nullptr;
            // Windows are fetched by the asker's handle, which the script does not know, so the
            // handles from 1 to 65535 are tried until one has a window.
            for (int h = 1; !w && h < 1 << 16; ++h) w = requests->windowController(h);
            // The asker's data is in once the window has its title.
            if (!w || !w->window()->isVisible() || w->window()->windowTitle().isEmpty())
                return false;
            // 0 means the wait has not begun. On this side it starts when the window first shows
            // its title, not when the session starts.
            if (m_phaseStart == 0) m_phaseStart = m_clock.elapsed();
            if (!Portrait(w->buddyInfo()) && m_clock.elapsed() - m_phaseStart < kPortraitWaitMs)
                return false;
            grab(w->window(), "request.png");
            // The texts are taken before the answer, since the window closes after it; the last
            // phase writes them out with "answered".
            m_buddyReport["title"] = w->window()->windowTitle();
            m_buddyReport["description"] = w->descriptionTextField()->text();
            m_buddyReport["warning"] = w->warningTextField()->isVisible();
            if (m_script.answer == "accept") {
                // Gives the asker the script's peer name, without which peerInList() could not
                // find it in the next phase.
                w->showNameTextField()->setText(m_script.peer);
                if (!pick(w->groupPopUpButton())) {
                    fail("no buddy list " + m_script.list);
                    return true;
                }
            } else {
                // Every answer other than "accept" takes this branch.
                w->refuseButton()->click();  // the radio takes clicks on its label only
                w->refuseContactButton()->setChecked(true);
            }
            QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
            say("answered: " + m_script.answer);
            m_buddyPhase = 1;
            return true;
        }
        default:
            // An acceptance is done once the asker is in the list and the request window has gone;
            // a refusal needs just the window gone. Until then the step is repeated at each tick.
            if (m_script.answer == "accept" && !peerInList(1)) return false;
            if (requests->windowCount() != 0) return false;
            main->mainOutlineView()->expandAll();
            grab(main->window(), "main.png");
            writeBuddyReport({{"answered", m_script.answer}});
            say("done; quitting");
            finish();
            return true;
    }
}
