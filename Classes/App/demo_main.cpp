// The program with a driver of its windows: signs in, chats with one buddy and quits (see
// ImSessionDriver). The run command shows a conversation with it; the two-instance test runs
// it twice. Exits 0 when the script ran to its end, 1 when the driver gave up, 2 on bad
// arguments.
#include <signal.h>

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>

#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/App/TalvexAppController.h"
#include "Classes/App/TalvexApplication.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/Demo/ImGroupSessionDriver.h"
#include "Classes/Demo/ImSessionDriver.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "qzftlib/DirectMethodEnvironment.h"
#include "qzsys/HttpRequest.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt keeps fontconfig's pattern caches for the life of the process and never hands them back
// (no FcFini at exit); the first text that needs a fallback font, such as a Chinese notice in
// a window, makes them. They are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

// Builds a script from the command line, starts the program as the desktop one starts, and lets a
// driver act the script out from inside the event loop. The exit code joins the loop's result with
// the driver's.
int main(int argc, char** argv) {
    // By default, writing to a socket or pipe whose other end has closed kills the process. With
    // the signal ignored the write fails with EPIPE instead, and the code that made it can deal
    // with the error.
    signal(SIGPIPE, SIG_IGN);
    TalvexPaths::ensureRuntimeFolder();
    // Qt takes the options it knows itself, such as -platform, out of the arguments here, so the
    // parser below sees only the rest.
    QApplication app(argc, argv);
    TalvexAppSetup::installLanguageAndIdentity();
    TalvexAppSetup::installKeyboardConventions();
    IMMainThreadQueue::initialize();
    QCoreApplication::setApplicationName("Talvex");
    QCoreApplication::setApplicationVersion(TALVEX_VERSION);

    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption ca("ca", "CA bundle the HTTPS requests verify against.", "file");
    const QCommandLineOption account("account", "Account to sign in as.", "id");
    const QCommandLineOption password("password", "Its password.", "text");
    const QCommandLineOption peer("peer", "The buddy's shown name.", "name");
    const QCommandLineOption send("send", "Text sent once signed in.", "text");
    const QCommandLineOption bold("bold", "Type the text in bold.");
    const QCommandLineOption italic("italic", "Type the text in italics.");
    const QCommandLineOption color("color", "Colour of the typed text (#rrggbb).", "colour");
    const QCommandLineOption size("size", "Size of the typed text in points.", "points");
    const QCommandLineOption expect("expect", "Text waited for from the peer.", "text");
    const QCommandLineOption reply("reply", "Text sent once the expected text arrived.", "text");
    const QCommandLineOption shots("shots", "Folder of the PNG grabs.", "folder");
    const QCommandLineOption report("report", "JSON file of the peer's chat window.", "file");
    // The last argument is the default: without the option value() gives "90000", so the limit is
    // 90 seconds.
    const QCommandLineOption limit("limit-ms", "Give up after this long.", "ms", "90000");
    const QCommandLineOption sendFile("send-file", "Offered through the file button.", "path");
    const QCommandLineOption dropFile("drop-file", "Dropped on the input view.", "path");
    const QCommandLineOption acceptInto("accept-into", "Folder received offers go to.", "folder");
    const QCommandLineOption refuse("refuse", "A received offer refused by name.", "name");
    const QCommandLineOption leave("leave", "A received offer left alone by name.", "name");
    const QCommandLineOption withdraw("withdraw", "An own offer cancelled by name.", "name");
    const QCommandLineOption withdrawAfter(
        "withdraw-after", "Withdrawals wait for this text in the chat window.", "text");
    const QCommandLineOption cancel("cancel", "An own transfer cancelled by name.", "name");
    const QCommandLineOption cancelWhen("cancel-when", "Cancelling waits for this file.", "file");
    const QCommandLineOption notice("notice", "A text waited for in the chat window.", "text");
    const QCommandLineOption files("files", "Finished transfers waited for.", "count", "0");
    const QCommandLineOption loopback("loopback-peers",
                                      "Both accounts on this machine: transfers over loopback.");
    // A personal group's conversation instead of a buddy's (ImGroupSessionDriver).
    const QCommandLineOption group("group", "The personal group's name.", "name");
    const QCommandLineOption open("open", "Open the group's window at once.");
    const QCommandLineOption online("online", "Members online before sending.", "count", "0");
    const QCommandLineOption after("after", "A text waited for before sending.", "text");
    const QCommandLineOption offline("offline", "A member waited for to go offline.", "name");
    const QCommandLineOption dissolve("dissolve", "Dissolve the group at the end.");
    const QCommandLineOption waitClosed("wait-closed", "Wait for the group's window to close.");
    // An option has to be added before process() runs, or its use on the command line counts as an
    // unknown option. A new one needs its declaration, a place in one of these lists and a line
    // that copies it into a script.
    p.addOptions({group, open, online, after, offline, dissolve, waitClosed});
    const QCommandLineOption addBuddy("add-buddy", "Account added as a buddy.", "account");
    const QCommandLineOption answer("answer", "Answer to a buddy request.", "accept|refuse-block");
    const QCommandLineOption list("list", "The buddy list of the new buddy.", "name");
    const QCommandLineOption refused("expect-refused", "The added buddy refuses.");
    const QCommandLineOption expectAlert("expect-alert", "An alert waited for after adding.",
                                         "text");
    p.addOptions({addBuddy, answer, list, refused, expectAlert});
    p.addOptions({ca,       account,    password,   peer,   send,    bold,     italic,
                  color,    size,       expect,     reply,  shots,   report,   limit,
                  sendFile, dropFile,   acceptInto, refuse, leave,   withdraw, withdrawAfter,
                  cancel,   cancelWhen, notice,     files,  loopback});
    // Does not return for --help, an unknown option or a missing value: it prints a message and
    // ends the process, so the check below sees only a command line that parsed.
    p.process(app);
    const bool groupMode = p.isSet(group);
    // The peer is needed only without --group. Account, password and group are enough together,
    // while account and password alone end with 2. isSet() tests that an option was given, not
    // that its value has text.
    if (!p.isSet(account) || !p.isSet(password) || (!p.isSet(peer) && !groupMode)) {
        std::fprintf(stderr, "--account, --password and --peer or --group are needed\n");
        return 2;
    }
    // Set before Run() so that it is in place before the core starts; without the option the
    // request class keeps its own setting.
    if (p.isSet(ca)) qzsys::http::CHttpRequest::SetCaBundle(p.value(ca).toStdString());
    // Both scripts are filled whatever the mode, but only one reaches a driver. An option that
    // only the other script knows is accepted without effect, as --reply is together with --group.
    TGroupSessionScript groupScript;
    groupScript.account = p.value(account);
    groupScript.password = p.value(password);
    groupScript.group = p.value(group);
    groupScript.open = p.isSet(open);
    // toInt() gives 0 for text that is not a number, so "--online abc" acts like the default "0".
    groupScript.online = p.value(online).toInt();
    // values() keeps each occurrence in the order given, so "--send a --send b" gives the group
    // script two texts, a and then b.
    groupScript.after = p.values(after);
    groupScript.send = p.values(send);
    groupScript.expect = p.values(expect);
    groupScript.offline = p.values(offline);
    groupScript.dissolve = p.isSet(dissolve);
    groupScript.waitClosed = p.isSet(waitClosed);
    groupScript.shots = p.value(shots);
    groupScript.report = p.value(report);
    groupScript.limitMs = p.value(limit).toInt();
    TSessionScript script;
    script.account = p.value(account);
    script.password = p.value(password);
    script.peer = p.value(peer);
    // value() keeps only the last occurrence, so "--send a --send b" sends just b here, unlike in
    // the group script.
    script.send = p.value(send);
    script.bold = p.isSet(bold);
    script.italic = p.isSet(italic);
    // No default is declared for this option, so leaving it out gives an empty string and a size
    // of 0.
    script.size = p.value(size).toInt();
    // Assigned only when given, so that the script's own initial colour otherwise stays. "#ff0000"
    // becomes red 255, green 0, blue 0; text that QColor cannot read gives an invalid colour.
    if (p.isSet(color)) script.color = QColor(p.value(color));
    script.expect = p.value(expect);
    script.reply = p.value(reply);
    script.shots = p.value(shots);
    script.report = p.value(report);
    script.limitMs = p.value(limit).toInt();
    script.sendFiles = p.values(sendFile);
    script.dropFiles = p.values(dropFile);
    script.acceptInto = p.value(acceptInto);
    script.refuse = p.values(refuse);
    script.leave = p.values(leave);
    script.withdraw = p.values(withdraw);
    script.withdrawAfter = p.value(withdrawAfter);
    script.cancel = p.values(cancel);
    script.cancelWhen = p.value(cancelWhen);
    script.notices = p.values(notice);
    script.files = p.value(files).toInt();
    script.addBuddy = p.value(addBuddy);
    script.answer = p.value(answer);
    script.list = p.value(list);
    script.expectRefused = p.isSet(refused);
    script.expectAlert = p.value(expectAlert);
    if (p.isSet(loopback)) qzftlib::SetLoopbackPeersForTests(true);

    // Both installs come before Run(), which asks msgcenter::HasTrayIcon() while it wires the
    // delegate, ahead of the event loop.
    chatwnd::InstallChatWindowFactory();
    msgcenter::InstallMessageCenter();
    // The owners live outside the hook because it returns before the event loop starts: a driver
    // held inside it would be destroyed before it could act. Here it also outlasts Run(), so its
    // outcome can still be read.
    std::unique_ptr<ImSessionDriver> driver;
    std::unique_ptr<ImGroupSessionDriver> groupDriver;
    const int rc =
        TalvexApplication::Run(app, [&](TalvexAppDelegate& delegate, std::function<void()> quit) {
            // Exactly one driver is made. The delegate is a local of Run() and quit refers to it,
            // so a driver must use neither once Run() has returned; after that only failed() and
            // the destructor are called.
            if (groupMode)
                groupDriver =
                    std::make_unique<ImGroupSessionDriver>(groupScript, delegate, std::move(quit));
            else
                driver = std::make_unique<ImSessionDriver>(script, delegate, std::move(quit));
        });
    // Has to be read before the resets, since an empty pointer counts as not failed and a failure
    // would be lost. The driver that was not made is null, hence the tests.
    const bool failed = (driver && driver->failed()) || (groupDriver && groupDriver->failed());
    driver.reset();
    groupDriver.reset();
    // The event loop's code wins: 3 stays 3 even if the driver failed. With 0 from the loop, a
    // failed driver gives 1 and a finished script 0.
    return rc != 0 ? rc : failed ? 1 : 0;
}
