// Drives the real windows through one personal group's conversation, as a member would: signs
// in through the login window, finds the group in the group model, opens its chat window (or
// lets a message of another member make it hidden and opens it as the message center would),
// sends its lines, waits for the others' lines and for members to go offline, grabs the
// window with its member drawer, dissolves the group or waits for its window to close, writes
// what the window showed to a JSON report and quits through the program's own handshake.
// The group tests start it; the program itself never does.
//
// Contract: main thread only; one driver per process, polling from a timer of the event loop;
// past its time limit it gives up, says why and quits.
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class TalvexAppDelegate;
class IMGroupChatWindowController;
class QWidget;

struct TGroupSessionScript {
    QString account, password;
    QString group;            // the group's name
    bool open = false;        // opens the window at once (else a received message makes it)
    int online = 0;           // members online (in the model) before anything is sent
    QStringList after;        // texts waited for in the window before sending
    QStringList send;         // sent one after the other
    QStringList expect;       // texts waited for in the window after sending
    QStringList offline;      // members (display names) waited for to show offline
    bool dissolve = false;    // the owner dissolves the group at the end
    bool waitClosed = false;  // waits for the group's window to close by itself
    QString shots, report;
    int limitMs = 90000;
};

class ImGroupSessionDriver : public QObject {
public:
    ImGroupSessionDriver(TGroupSessionScript script, TalvexAppDelegate& delegate,
                         std::function<void()> quit);
    bool failed() const { return !m_error.isEmpty(); }

private:
    enum Step {
        WaitLogin,
        WaitGroup,
        WaitWindow,
        WaitOnline,
        WaitAfter,
        Send,
        WaitExpected,
        WaitOffline,
        Dissolve,
        WaitClosed,
        Done
    };
    void tick();
    bool step();
    void fail(const QString& why);
    void finish();
    void say(const QString& line);
    IMGroupChatWindowController* window() const;
    bool shows(const QString& text) const;
    // The member list's rows as the drawer paints them.
    QJsonArray memberRows() const;
    void grab(QWidget* w, const QString& name);
    // What the window shows now; kept for the report once the window has gone.
    void snapshot();
    void writeReport();

    TGroupSessionScript m_script;
    TalvexAppDelegate& m_delegate;
    std::function<void()> m_quit;
    QTimer m_timer;
    QElapsedTimer m_clock;
    Step m_step = WaitLogin;
    int m_group = 0;
    int m_sent = 0;
    bool m_counted = false;     // the message center counted the group's first message
    bool m_madeHidden = false;  // that message made the window, hidden
    bool m_closedByItself = false;
    QString m_error;
    QJsonObject m_shown;
};
