// Drives the real windows through one short conversation, as a user would: types the account
// and password into the login window, signs in, double-clicks the peer in the buddy list,
// types styled text into the chat input and sends it, waits for the peer's message (opening
// it from the buddy list when the message center holds it), answers, grabs the windows to
// PNG files and quits through the program's own handshake. The run command's demonstration
// and the two-instance test use it; the program itself never does.
//
// Contract: main thread only; one driver per process. It polls the windows from a timer of
// the event loop, so nothing blocks; past its time limit it gives up, says why and quits.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class TalvexAppDelegate;
class QWidget;
namespace chatwnd {
class ImChatWindow;
}

struct TSessionScript {
    QString account, password;
    QString peer;  // the buddy's shown name
    QString send;  // typed and sent once signed in (none when empty)
    // The typed text's style: bold and italic through the keyboard (Ctrl+B, Ctrl+I), the
    // colour and the size through the toolbar's font panel.
    bool bold = false, italic = false;
    QColor color;    // invalid: the input's own
    int size = 0;    // points; 0: the input's own
    QString expect;  // waited for in a message from the peer (none when empty)
    QString reply;   // typed and sent once the expected message is in (none when empty)
    QString shots;   // folder of the PNG grabs (none when empty)
    QString report;  // JSON file: what the peer's chat window shows (none when empty)
    int limitMs = 90000;
    // Files: offered through the file button (the open panel's choice) and dropped on the
    // input view; received offers accepted into a folder, refused or left alone by name; an
    // own offer withdrawn by name; done once `files` rows finished and the notices are in.
    QStringList sendFiles, dropFiles;
    QString acceptInto;
    QStringList refuse, leave, withdraw, notices;
    int files = 0;
    // Buddy requests: the account added through the add-buddy window (the peer is then the
    // local name given, in `list`), or the answer given in the request window ("accept": the
    // asker becomes the peer in `list`; "refuse-block": refused and blocked). expectRefused:
    // the adder waits for the refusal instead.
    QString addBuddy, answer, list;
    bool expectRefused = false;
    // The adder sends at once and waits for this alert (a failure the service reports later).
    QString expectAlert;
};

class ImSessionDriver : public QObject {
public:
    ImSessionDriver(TSessionScript script, TalvexAppDelegate& delegate, std::function<void()> quit);
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    enum Step { WaitLogin, WaitMain, OpenChat, WaitChat, WaitExpected, Files, Buddy, Done };
    void tick();
    bool step();
    void fail(const QString& why);
    void finish();
    void say(const QString& line);
    int peerHandle() const;
    bool doubleClickPeer();
    chatwnd::ImChatWindow* peerWindow() const;
    void type(chatwnd::ImChatWindow* w, const QString& text);
    void grabMessageCenter();
    void grab(QWidget* w, const QString& name);
    void writeReport(chatwnd::ImChatWindow* w);
    bool hasFiles() const;
    void offerFiles(chatwnd::ImChatWindow* w);
    bool transferStep();
    void clickRow(chatwnd::ImChatWindow* w, int row, bool accept);
    bool buddyStep();
    bool peerInList(int relation) const;
    void writeBuddyReport(const QJsonObject& extra);

    TSessionScript m_script;
    TalvexAppDelegate& m_delegate;
    std::function<void()> m_quit;
    QTimer m_timer;
    QElapsedTimer m_clock;
    Step m_step = WaitLogin;
    bool m_sent = false;
    bool m_grabbedMessageCenter = false;
    bool m_offered = false;
    bool m_grabbedProgress = false;
    QSet<QString> m_handled;                // transfer ids already clicked
    QMap<QString, QStringList> m_progress;  // the running state texts seen, by name
    QString m_error;
    int m_buddyPhase = 0;
    qint64 m_phaseStart = 0;  // when the current phase began, on m_clock
    QJsonObject m_buddyReport;
};
